// RawToRGB per frame on each path (Google Benchmark).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/demosaic/mosaic.h"
#include "rawrgb/rawrgb_internal.h"

namespace {

void BM_RawToRGB(benchmark::State& state) {
    // Arguments 0 to 3 are cast to a path; a path SetPath refuses is skipped rather than timed.
    auto path = static_cast<pixmend::Path>(state.range(0));
    if (!pixmend::SetPath(path)) {
        state.SkipWithError("path not supported here");
        return;
    }
    const std::vector<uint8_t> mosaic = TestMosaic();
    std::vector<uint8_t> raw(mosaic.size()), out(640 * 480 * 3);
    for (auto _ : state) {
        // RawToRGB overwrites its input, so the mosaic is restored before every call; this copy is
        // inside the timed loop.
        std::memcpy(raw.data(), mosaic.data(), raw.size());
        RawToRGB(0, 0, 0, 0, 64, 64, 64, 64, 1, 0, 1.0f, 128, 5, 608, 1212, 228, 1056, -891, -165, -363, -693, 1056,
                 raw.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Puts the best path back so the forced path does not outlive this benchmark.
    pixmend::SetPath(pixmend::BestPath());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawToRGB)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
