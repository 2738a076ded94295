// tq4800 capture: a small capture application on the simulated PC. Its
// window holds a capture window that previews the camera through the
// capture driver; at the end the screen is saved as a picture.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/nt/kernel_control.h"
#include "platform/vfw/vfw.h"
#include "sim/session/pc.h"
#include "tools/png/png.h"
#include "tools/tq4800/args.h"

namespace tq4800 {

namespace {


// Posting quit on WM_DESTROY ends the message loop once the window goes away; every other message
// takes the default handling.
LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(h, m, wp, lp);
}

}  // namespace

// Capture's defaults (320x240, 2 seconds) are set before TakeWindowOptions runs, which overrides
// only the options that were given.
int Capture(Args& args) {
    WindowOptions w;
    w.width = 320;
    w.height = 240;
    w.seconds = 2.0;
    if (!TakeWindowOptions(args, &w)) return 2;
    tqsim::Pc::Options o;
    o.pz140 = w.pz140;
    o.machineRoot = w.machine;
    o.overUsb = w.overUsb;
    o.usb = w.usb;
    o.detachKernelDriver = w.detachKernelDriver;
    int width = w.width, height = w.height, screenW = w.screenWidth, screenH = w.screenHeight;
    const double seconds = w.seconds;
    std::string shot;
    if (!TakeOption(args, "screenshot", &shot)) {
        std::fprintf(stderr, "tq4800 capture: --screenshot OUT.png is needed\n");
        return 2;
    }
    // Only the first leftover is named, and options are named before operands.
    if (!args.options.empty() || !args.operands.empty()) {
        std::fprintf(stderr, "tq4800 capture: unexpected argument '%s'\n",
                     args.options.empty() ? args.operands[0].c_str() : args.options.begin()->first.c_str());
        return 2;
    }

    int rc = 0;
    {
        // Pc lives in this block, so it is destroyed before PoolLeakReport is printed at the end.
        tqsim::Pc pc(o);
        if (!pc.UsbError().empty()) {
            std::fprintf(stderr, "tq4800 capture: %s\n", pc.UsbError().c_str());
            return 1;
        }
        // Both early returns skip the screenshot and the leak report.
        if (!pc.PlugAndStart()) {
            std::fprintf(stderr, "tq4800 capture: the camera did not start\n");
            return 1;
        }
        // The screen size is set before any window is created on it.
        win32sim::SetScreenSize(screenW, screenH);
        WNDCLASSA wc{};
        wc.lpfnWndProc = AppProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = "TQ4800Capture";
        RegisterClassA(&wc);
        HWND app = CreateWindowExA(0, "TQ4800Capture", "TQ4800 Capture", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0, 0,
                                   width, height, nullptr, nullptr, nullptr, nullptr);
        // The window is as large as its client area needs, in the middle of the screen.
        RECT c, r;
        GetClientRect(app, &c);
        GetWindowRect(app, &r);
        // The window grows by the difference between the requested and actual client size. For
        // 320x240 with a 320x240 window whose client area is 314x211, this gives 326x269. On
        // 800x600 it is then placed at (237,165).
        const int ww = (r.right - r.left) + (width - c.right), wh = (r.bottom - r.top) + (height - c.bottom);
        SetWindowPos(app, nullptr, (screenW - ww) / 2, (screenH - wh) / 2, ww, wh, SWP_NOZORDER | SWP_SHOWWINDOW);
        // The capture window is child id 1 and covers the whole client area, from 0,0 at the
        // requested size.
        HWND cap = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, width, height, app, 1);
        char name[160] = "", version[80] = "";
        // The buffers start empty, so the driver line prints defined text even if nothing is
        // written to them.
        capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version);
        // Asks for 24-bit uncompressed frames with biSizeImage = width*height*3; 320x240 gives
        // 230400.
        BITMAPINFOHEADER bih{sizeof bih, width, height, 1, 24, BI_RGB, static_cast<DWORD>(width * height * 3), 0, 0, 0, 0};
        CAPSTATUS st{};
        // A failed connect or format still reaches the screenshot, but the exit code becomes 1.
        if (!SendMessageA(cap, WM_CAP_DRIVER_CONNECT, 0, 0)) {
            std::fprintf(stderr, "tq4800 capture: cannot connect to \"%s\"\n", name);
            rc = 1;
        } else if (!SendMessageA(cap, WM_CAP_SET_VIDEOFORMAT, sizeof bih, reinterpret_cast<LPARAM>(&bih))) {
            std::fprintf(stderr, "tq4800 capture: the camera offers no %dx%d\n", width, height);
            rc = 1;
        } else {
            // The preview rate is in milliseconds, so 33 is about 30 frames a second.
            SendMessageA(cap, WM_CAP_SET_PREVIEWRATE, 33, 0);
            SendMessageA(cap, WM_CAP_SET_PREVIEW, TRUE, 0);
            // Runs the message loop for the preview time in milliseconds, so 2 seconds gives 2000.
            win32sim::PumpMessages(seconds * 1000.0);
            // st is zero-initialised, so on the failure paths the report shows 0x0 and 0 frames.
            SendMessageA(cap, WM_CAP_GET_STATUS, sizeof st, reinterpret_cast<LPARAM>(&st));
        }
        // Runs pending messages before the screen is read, on every path.
        win32sim::PumpMessages();
        const win32sim::Picture screen = win32sim::Screenshot();
        if (!tqpng::WriteRgb(shot, screen.width, screen.height, screen.pixels.data(),
                             static_cast<size_t>(screen.width))) {
            std::fprintf(stderr, "tq4800 capture: cannot write %s\n", shot.c_str());
            rc = 1;
        }
        // The report lines are printed even when the capture or the file write failed.
        std::printf("driver: %s (%s)\n", name, version);
        std::printf("video: %ux%u, frames shown: %u\n", st.uiImageWidth, st.uiImageHeight, st.dwCurrentVideoFrame);
        std::printf("screenshot: %s (%dx%d)\n", shot.c_str(), screen.width, screen.height);
        DestroyWindow(app);
        UnregisterClassA("TQ4800Capture", nullptr);
    }
    // The leak report is printed whatever the outcome and does not change rc.
    std::printf("%s", tqsim::Pc::PoolLeakReport().c_str());
    return rc;
}

}  // namespace tq4800
