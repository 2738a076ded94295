// Per-stage decoder timings (entropy decoding, synthesis, colour conversion,
// whole frame) for each routine table this processor runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/colour.h"
#include "decode/dsp.h"
#include "decode/iwt.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"
#include "encode/tq_encode.h"

namespace {

// Frame size shared by the synthetic scene, the encoder input and every output buffer; the
// sequence benchmarks assume the TQ_BENCH_SEQ frames have this size too.
constexpr int W = 640, H = 480;

// A scene with smooth shading, edges and fine texture, like a room under a lamp.
std::vector<uint8_t> Scene(int frame) {
    // I420 layout: W*H luma bytes, then two quarter-size chroma planes, so 640*480*3/2 = 460800
    // bytes with U at offset 307200 (W*H) and V at 384000 (W*H*5/4).
    std::vector<uint8_t> p(W * H * 3 / 2);
    // Linear congruential generator seeded from the frame number, so the same frame index always
    // gives the same picture.
    uint32_t noise = 12345u + static_cast<uint32_t>(frame);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            noise = noise * 1664525u + 1013904223u;
            double v = 110 + 60 * std::sin((x + 3 * frame) / 71.0) * std::cos(y / 53.0) + 0.1 * (x - y);
            if ((x / 80 + y / 60) % 3 == 0) v += 35;  // panels with hard edges
            // noise >> 29 keeps the top 3 bits (0..7), so this adds integer noise from -4 to 3 on
            // top of the fine sine texture.
            v += 6.0 * std::sin(x * 0.9 + y * 0.4) + static_cast<double>(noise >> 29) - 4;
            // The sum can leave 0..255 (e.g. 110 + 60 + 35 + 6 + 3 = 214 plus the 0.1*(x-y) ramp
            // up to 64), so it is clamped before narrowing.
            p[y * W + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    for (int y = 0; y < H / 2; ++y) {
        for (int x = 0; x < W / 2; ++x) {
            // Chroma rows are W/2 bytes wide; U varies along x and with the frame, V only along y.
            p[W * H + y * W / 2 + x] = static_cast<uint8_t>(128 + 30 * std::sin(x / 40.0 + frame * 0.05));
            p[W * H * 5 / 4 + y * W / 2 + x] = static_cast<uint8_t>(128 + 25 * std::cos(y / 30.0));
        }
    }
    return p;
}

// Encodes Scene(0) once, on first use, and caches the result for every benchmark; an encoding
// failure aborts the run because no benchmark could be measured without it.
const std::vector<uint8_t>& Frame() {
    static const std::vector<uint8_t> frame = [] {
        const auto pic = Scene(0);
        // Plane pointers follow Scene's layout, with strides W for luma and W/2 for chroma.
        const tqenc::Picture420 p{W, H, pic.data(), pic.data() + W * H, pic.data() + W * H * 5 / 4, W, W / 2};
        std::vector<uint8_t> out;
        std::string err;
        if (!tqenc::EncodeFrame(tqenc::Kind::RHC2, tqenc::DefaultModeWord(tqenc::Kind::RHC2, W, H), p, out, &err)) {
            std::fprintf(stderr, "encode failed: %s\n", err.c_str());
            std::abort();
        }
        return out;
    }();
    return frame;
}

void SetUp(int level) {
    // RHX2Fmt_Init takes a non-const pointer, so it gets a local copy rather than the cached
    // frame.
    std::vector<uint8_t> f = Frame();
    // Init with the frame comes before the level is chosen; either failure aborts the whole run
    // rather than skipping one benchmark.
    if (!RHX2Fmt_Init(RHX2_KIND_RHC2, f.data())) std::abort();
    if (!TQDEC_SetLevel(level)) std::abort();
}

void BM_EntropyDecode(benchmark::State& st) {
    SetUp(static_cast<int>(st.range(0)));
    const auto& f = Frame();
    uint8_t* huf = TB140_CoefficientBuffer();
    for (auto _ : st) {
        // Decoding starts 7 bytes into the frame; the same offset is used by BM_Synthesis and
        // BM_SequenceEntropy.
        if (!fast_huf_decode(f.data() + 7, f.size() - 7, huf)) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(huf[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
    // The counter is the whole encoded frame, including the 7 bytes not passed to the decoder.
    st.counters["payload_bytes"] = static_cast<double>(f.size());
}

void BM_Synthesis(benchmark::State& st) {
    SetUp(static_cast<int>(st.range(0)));
    const auto& f = Frame();
    uint8_t* huf = TB140_CoefficientBuffer();
    // Coefficients are decoded once, untimed and unchecked, so the loop times synthesis alone on
    // the same input each time.
    fast_huf_decode(f.data() + 7, f.size() - 7, huf);
    std::vector<uint8_t> out(W * H * 3 / 2);
    for (auto _ : st) {
        iwt_frame(TQDEC_Dsp(), huf, out.data(), false);
        benchmark::DoNotOptimize(out[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
}

void BM_Conversion(benchmark::State& st) {
    SetUp(static_cast<int>(st.range(0)));
    // Conversion runs on a raw Scene(1) picture, not a decoded one, so no decoding cost enters
    // this figure.
    const auto pic = Scene(1);
    std::vector<uint8_t> rgb(W * H * 3);
    for (auto _ : st) {
        Vorlex_ConvertYUVtoRGB(pic.data(), rgb.data(), W, H);
        benchmark::DoNotOptimize(rgb[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
}

void BM_WholeFrameRgb24(benchmark::State& st) {
    SetUp(static_cast<int>(st.range(0)));
    std::vector<uint8_t> f = Frame();
    std::vector<uint8_t> rgb(W * H * 3);
    for (auto _ : st) {
        // Reset before each call because the call receives the length by pointer.
        uint32_t len = static_cast<uint32_t>(rgb.size());
        if (!RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), rgb.data(), &len, W, H, W, H,
                                    FOURCC_RGB24)) {
            st.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(rgb[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
}

// Frames of a length-prefixed RHC2 sequence of 640x480 frames (as
// 'rhc encode --seq' writes them) named by TQ_BENCH_SEQ; empty when unset.
const std::vector<std::vector<uint8_t>>& SequenceFrames() {
    // Each record is a 4-byte little-endian length then that many bytes; e.g. bytes 00 10 00 00
    // give n = 4096. Reading stops at end of file, at a zero length or at a short frame, which is
    // dropped.
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        const char* path = std::getenv("TQ_BENCH_SEQ");
        if (path == nullptr || *path == '\0') return out;
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) return out;
        uint8_t len[4];
        while (std::fread(len, 1, 4, f) == 4) {
            const uint32_t n = static_cast<uint32_t>(len[0]) | static_cast<uint32_t>(len[1]) << 8 |
                               static_cast<uint32_t>(len[2]) << 16 | static_cast<uint32_t>(len[3]) << 24;
            std::vector<uint8_t> frame(n);
            if (n == 0 || std::fread(frame.data(), 1, n, f) != n) break;
            out.push_back(std::move(frame));
        }
        std::fclose(f);
        return out;
    }();
    return frames;
}

// Entropy decoding over the sequence: per-frame time of the frames in turn,
// so content that differs from frame to frame is not learnt by the predictor.
void BM_SequenceEntropy(benchmark::State& st) {
    const auto& frames = SequenceFrames();
    if (frames.empty()) {
        st.SkipWithError("set TQ_BENCH_SEQ to an RHC2 640x480 sequence");
        return;
    }
    // Only the first frame initialises the format, so every frame in the file is expected to share
    // its set-up.
    if (!RHX2Fmt_Init(RHX2_KIND_RHC2, frames[0].data()) || !TQDEC_SetLevel(static_cast<int>(st.range(0)))) {
        st.SkipWithError("set-up failed");
        return;
    }
    uint8_t* huf = TB140_CoefficientBuffer();
    size_t i = 0;
    for (auto _ : st) {
        // Frames are taken round-robin, wrapping to the first after the last.
        const auto& f = frames[i++ % frames.size()];
        if (!fast_huf_decode(f.data() + 7, f.size() - 7, huf)) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(huf[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
}

void BM_SequenceRgb24(benchmark::State& st) {
    const auto& frames = SequenceFrames();
    if (frames.empty()) {
        st.SkipWithError("set TQ_BENCH_SEQ to an RHC2 640x480 sequence");
        return;
    }
    if (!RHX2Fmt_Init(RHX2_KIND_RHC2, frames[0].data()) || !TQDEC_SetLevel(static_cast<int>(st.range(0)))) {
        st.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> rgb(W * H * 3);
    size_t i = 0;
    for (auto _ : st) {
        // Decoding only reads the frame (as rhc does, without a copy).
        auto& f = const_cast<std::vector<uint8_t>&>(frames[i++ % frames.size()]);
        // Reset each iteration for the same reason as in BM_WholeFrameRgb24.
        uint32_t len = static_cast<uint32_t>(rgb.size());
        if (!RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), rgb.data(), &len, W, H, W, H,
                                    FOURCC_RGB24)) {
            st.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(rgb[0]);
    }
    st.SetLabel(TQDEC_Dsp().name);
}

void Levels(benchmark::internal::Benchmark* b) {
    // One instance per level from TQDEC_LEVEL_SCALAR up to TQDEC_MaxLevel(); each benchmark reads
    // its level back through st.range(0).
    for (int l = TQDEC_LEVEL_SCALAR; l <= TQDEC_MaxLevel(); ++l) b->Arg(l);
}

BENCHMARK(BM_EntropyDecode)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synthesis)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conversion)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFrameRgb24)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequenceEntropy)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequenceRgb24)->Apply(Levels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
