// Times RawToRGB per 640x480 frame beside OpenCV's single-threaded
// edge-aware and bilinear demosaicing of the same mosaic. Rounds alternate
// between the contenders and the fastest round of each counts, so a busy
// neighbour on the machine hurts all of them alike. Thread CPU time of each
// call; RawToRGB gets its input back before each call, untimed.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/demosaic/mosaic.h"
#include "rawrgb/rawrgb_internal.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Contender {
    std::string name;
    std::function<void()> run;
    std::function<void()> prepare;  // before each frame, not timed
    double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15, frames = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
        else {
            std::printf("usage: compare_demosaic [--rounds R] [--frames N]\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    cv::setNumThreads(1);
    // The scalar level leaves OpenCV its plain C++ too.
    const char* level = std::getenv("TQ_SIMD_LEVEL");
    if (level && std::strcmp(level, "scalar") == 0) cv::setUseOptimized(false);
    std::printf("OpenCV dispatch: SSE4.1 %s, AVX2 %s, AVX-512 %s%s\n",
                cv::checkHardwareSupport(CV_CPU_SSE4_1) ? "yes" : "no",
                cv::checkHardwareSupport(CV_CPU_AVX2) ? "yes" : "no",
                cv::checkHardwareSupport(CV_CPU_AVX_512F) ? "yes" : "no",
                cv::useOptimized() ? "" : " (optimisations off)");
    const std::vector<uint8_t> mosaic = TestMosaic();
    std::vector<uint8_t> raw(mosaic.size());
    cv::Mat src(480, 640, CV_8UC1, const_cast<uint8_t*>(mosaic.data()));
    // Both sides write into a picture allocated the same way (OpenCV's, which
    // aligns it to 64 bytes) and read a mosaic held the same way.
    cv::Mat dst(480, 640, CV_8UC3), out(480, 640, CV_8UC3);

    // RawToRGB overwrites its input: the mosaic is put back before each
    // frame, outside the timed part (its cost is listed on its own line).
    auto restore = [&] { std::memcpy(raw.data(), mosaic.data(), raw.size()); };
    auto rawToRgb = [&] {
        RawToRGB(0, 0, 0, 0, 64, 64, 64, 64, 1, 0, 1.0f, 128, 5, 608, 1212, 228, 1056, -891, -165, -363, -693, 1056,
                 raw.data(), out.data);
    };
    std::vector<Contender> cs;
    auto name = [](pixmend::Path p) {
        switch (p) {
            case pixmend::Path::Avx512: return "AVX-512";
            case pixmend::Path::Avx2: return "AVX2";
            case pixmend::Path::Sse2: return "SSE2";
            case pixmend::Path::Scalar: break;
        }
        return "scalar";
    };
    const pixmend::Path best = pixmend::BestPath();
    cs.push_back({std::string("RawToRGB (") + name(best) + ")", [&] { pixmend::SetPath(best); rawToRgb(); }, restore});
    // The slower twins for reference.
    for (pixmend::Path p : {pixmend::Path::Avx2, pixmend::Path::Sse2})
        if (int(p) < int(best))
            cs.push_back(
                {std::string("RawToRGB (") + name(p) + ")", [&, p] { pixmend::SetPath(p); rawToRgb(); }, restore});
    cs.push_back({"RawToRGB (scalar)", [&] { pixmend::SetPath(pixmend::Path::Scalar); rawToRgb(); }, restore});
    // The mosaic's top-left 2x2 is A G / G C: OpenCV's names count from the second row and column.
    cs.push_back({"OpenCV edge-aware", [&] { cv::cvtColor(src, dst, cv::COLOR_BayerGB2BGR_EA); }, {}});
    cs.push_back({"OpenCV bilinear", [&] { cv::cvtColor(src, dst, cv::COLOR_BayerGB2BGR); }, {}});
    cs.push_back({"input restore (memcpy)", restore, {}});

    for (auto& c : cs) {  // warm caches and one-time set-up
        if (c.prepare) c.prepare();
        c.run();
    }
    for (int r = 0; r < rounds; ++r)
        for (auto& c : cs) {
            double spent = 0;
            for (int f = 0; f < frames; ++f) {
                if (c.prepare) c.prepare();
                double t0 = Now();
                c.run();
                spent += Now() - t0;
            }
            c.best = std::min(c.best, spent / frames);
        }
    pixmend::SetPath(pixmend::BestPath());

    std::printf("640x480 mosaic, one thread, fastest of %d rounds of %d frames (thread CPU time per frame)\n", rounds,
                frames);
    for (auto& c : cs) std::printf("  %-22s %8.3f ms/frame\n", c.name.c_str(), c.best * 1e3);
    const double ours = cs[0].best;
    for (auto& c : cs)
        if (c.name.rfind("OpenCV", 0) == 0)
            std::printf("ratio RawToRGB / %-18s %6.2f\n", c.name.c_str(), ours / c.best);
    return 0;
}
