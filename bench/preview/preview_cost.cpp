// What previewing costs on top of the driver's own delivery: the process's
// CPU time while the capture driver keeps its reads of 320 x 240 RGB24 frames
// going with nobody looking at them (the driver's own delivery), and while a
// capture window previews the same at 30 frames a second (taking the newest
// frame and painting it). Both run on the
// simulated camera in real time; the phases alternate so that the machine's
// drift touches both alike.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/vfw/capture_driver.h"
#include "platform/vfw/vfw.h"
#include "sim/session/pc.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
    double cpuPercent;  // of one core
    double framesPerSecond;
};

// The driver's delivery alone: the capture driver's reads, frames unused.
Result Plain(double seconds) {
    vfwcap::CaptureDriver d;
    if (!d.Connect() || !d.SetVideoSize({320, 240}) || !d.StartPreview()) {
        std::fprintf(stderr, "preview_cost: the capture driver did not start\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream settles
    vfwcap::Frame f;
    d.TakeFrame(0, &f);
    const uint64_t first = f.sequence;
    const double t0 = Now(), c0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double t = Now() - t0, c = CpuSeconds() - c0;
    d.TakeFrame(0, &f);
    d.StopPreview();
    return Result{100.0 * c / t, static_cast<double>(f.sequence - first) / t};
}

Result Windowed(double seconds) {
    HWND app = CreateWindowExA(0, "PreviewCost", "Preview", WS_POPUP | WS_VISIBLE, 100, 100, 320, 240, nullptr,
                               nullptr, nullptr, nullptr);
    HWND cap = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, app, 1);
    BITMAPINFOHEADER bih{sizeof bih, 320, 240, 1, 24, BI_RGB, 320 * 240 * 3, 0, 0, 0, 0};
    if (!SendMessageA(cap, WM_CAP_DRIVER_CONNECT, 0, 0) ||
        !SendMessageA(cap, WM_CAP_SET_VIDEOFORMAT, sizeof bih, reinterpret_cast<LPARAM>(&bih))) {
        std::fprintf(stderr, "preview_cost: the capture window did not connect\n");
        std::exit(1);
    }
    SendMessageA(cap, WM_CAP_SET_PREVIEWRATE, 33, 0);
    SendMessageA(cap, WM_CAP_SET_PREVIEW, TRUE, 0);
    win32sim::PumpMessages(500);  // the stream settles
    CAPSTATUS s0{}, s1{};
    SendMessageA(cap, WM_CAP_GET_STATUS, sizeof s0, reinterpret_cast<LPARAM>(&s0));
    const double t0 = Now(), c0 = CpuSeconds();
    win32sim::PumpMessages(seconds * 1000.0);
    const double t = Now() - t0, c = CpuSeconds() - c0;
    SendMessageA(cap, WM_CAP_GET_STATUS, sizeof s1, reinterpret_cast<LPARAM>(&s1));
    DestroyWindow(app);
    return Result{100.0 * c / t, (s1.dwCurrentVideoFrame - s0.dwCurrentVideoFrame) / t};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    tqsim::Pc pc;
    if (!pc.PlugAndStart()) {
        std::fprintf(stderr, "preview_cost: the camera did not start\n");
        return 1;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PreviewCost";
    RegisterClassA(&wc);
    std::vector<double> plain, windowed, fpsPlain, fpsWindowed;
    for (int r = 0; r < rounds; ++r) {
        const Result a = Plain(seconds);
        const Result b = Windowed(seconds);
        std::printf("round %d: delivery alone %.2f%% (%.1f frames/s), capture window preview %.2f%% (%.1f frames/s)\n", r + 1,
                    a.cpuPercent, a.framesPerSecond, b.cpuPercent, b.framesPerSecond);
        plain.push_back(a.cpuPercent);
        windowed.push_back(b.cpuPercent);
        fpsPlain.push_back(a.framesPerSecond);
        fpsWindowed.push_back(b.framesPerSecond);
    }
    const double p = Median(plain), w = Median(windowed);
    std::printf("median: delivery alone %.2f%% of one core at %.1f frames/s; preview %.2f%% at %.1f frames/s shown\n", p,
                Median(fpsPlain), w, Median(fpsWindowed));
    std::printf("preview cost on top of the driver's delivery: %.2f%% of one core (goal: at most 5%%)\n", w - p);
    return 0;
}
