// tq4800 preview: the preview library in a window made as the camera dialog
// makes it, with live video from the simulated camera; the user may pick a
// video size, hover over a button and click buttons; then a screenshot.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/kernel_control.h"
#include "platform/win32/machine.h"
#include "platform/win32/windows.h"
#include "sim/session/pc.h"
#include "tools/png/png.h"
#include "tools/tq4800/args.h"
#include "tools/tq4800/preview_window.h"

namespace tq4800 {

namespace {

namespace fs = std::filesystem;

using CreateFn = HGLOBAL (*)(HINSTANCE, HWND, int);
using DestroyFn = void (*)(HGLOBAL);
using VisibleFn = int (*)(HGLOBAL, int);


// The preview tells its owner the size it needs; the dialog takes it as the
// camera dialog does (its width plus a border, its height plus a border and
// the caption), topmost.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // WM_USER + 2 carries the size the preview needs, the width in wParam and the height in
    // lParam. The owner is sized to it plus one border width, one border height and the caption
    // height, kept where it is (SWP_NOMOVE), shown and made topmost. For example, 320x240 with
    // borders of 1 and a caption of 18 gives a window of 321x259.
    if (m == WM_USER + 2) {
        SetWindowPos(h, HWND_TOPMOST, 0, 0, static_cast<int>(wp) + GetSystemMetrics(SM_CXBORDER),
                     static_cast<int>(lp) + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION),
                     SWP_SHOWWINDOW | SWP_NOMOVE);
        // Returning 0 marks the request as handled, so it never reaches DefWindowProcA.
        std::printf("preview asks for %dx%d\n", static_cast<int>(wp), static_cast<int>(lp));
        return 0;
    }
    // WM_USER + 3 and WM_USER + 4 are only logged, then passed on to DefWindowProcA like any other
    // message.
    if (m == WM_USER + 3) std::printf("exit pressed\n");
    if (m == WM_USER + 4) std::printf("picture requested\n");
    return DefWindowProcA(h, m, wp, lp);
}

// Installs the library as its setup does: the module and its skin in the
// system folder, the language file in the Windows folder.
bool Install() {
    // One error_code serves every copy and is checked after each one, so the first copy that fails
    // ends the install with false and no later file is copied.
    std::error_code ec;
    const fs::path sys = machine::MapPath("C:\\WINDOWS\\system32");
    // The module and resource locations come from the TQ4800V_MODULE and TQ4800V_RESOURCES macros;
    // only their destinations are Windows paths mapped by machine::MapPath.
    const fs::path res = TQ4800V_RESOURCES;
    // overwrite_existing lets a second run replace the files an earlier run installed instead of
    // failing on them.
    fs::copy_file(TQ4800V_MODULE, sys / "tq4800v.dll", fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::copy_file(res / "tq4800v.rc", sys / "tq4800v.rc", fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    // The skin is a folder and is copied with everything under it.
    fs::copy(res / "skin", sys / "skin", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    // Unlike the other files, the language file goes to the Windows folder, not system32.
    fs::copy_file(res / "zm612lan.ini", machine::MapPath("C:\\WINDOWS") / "zm612lan.ini",
                  fs::copy_options::overwrite_existing, ec);
    // True only if this last copy also worked.
    return !ec;
}

// Finds button number index, counting from 0, of a visible child of owner. The count restarts for
// each visible child, so the result comes from the first visible child that has more than index
// buttons. Returns null when none has.
HWND ButtonOf(HWND owner, int index) {
    // The visible strip is the owner's visible child; its buttons are in order.
    for (HWND s = GetWindow(owner, GW_CHILD); s; s = GetWindow(s, GW_HWNDNEXT)) {
        // Hidden children are skipped, so the index counts only buttons in a strip that is shown.
        if (!IsWindowVisible(s)) continue;
        int i = 0;
        for (HWND b = GetWindow(s, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
            // GetClassNameA cuts longer class names to fit the 16 bytes, and those then match
            // neither spelling.
            char cls[16];
            GetClassNameA(b, cls, sizeof cls);
            // The comparison is case-sensitive, so both spellings are listed. Children of any
            // other class do not count.
            if (std::string(cls) != "Button" && std::string(cls) != "button") continue;
            // i counts only buttons, so index 3 is the fourth button even when other controls sit
            // between them.
            if (i++ == index) return b;
        }
    }
    return nullptr;
}

}  // namespace

// Reads the options, starts the simulated PC with the camera, installs and loads the library, then
// drives its preview as a user would and writes a PNG. Returns 2 for bad options, 1 when a step of
// the run fails, and 0 otherwise.
int Preview(Args& args) {
    WindowOptions w;
    // Each option taken here is gone from args; whatever is still there at the check below counts
    // as unexpected.
    if (!TakeWindowOptions(args, &w)) return 2;
    tqsim::Pc::Options o;
    o.pz140 = w.pz140;
    o.machineRoot = w.machine;
    o.overUsb = w.overUsb;
    o.usb = w.usb;
    o.detachKernelDriver = w.detachKernelDriver;
    // A width of 0 means no --size was given, and only width is tested for that later.
    int width = w.width, height = w.height, screenW = w.screenWidth, screenH = w.screenHeight;
    const double seconds = w.seconds;
    std::string v;
    // -1 stands for no hover; the range check comes after all options are taken.
    int hover = -1;
    if (TakeOption(args, "hover", &v)) hover = std::atoi(v.c_str());
    std::vector<int> clicks;
    for (const std::string& c : args.clicks) {
        const int b = std::atoi(c.c_str());
        // Clicks must name buttons 0 to 5 and are rejected before anything starts.
        if (b < 0 || b > 5) {
            std::fprintf(stderr, "tq4800 preview: --click takes a button 0-5\n");
            return 2;
        }
        clicks.push_back(b);
    }
    std::string shot, crop;
    // "window" is the only value --crop takes. An empty crop means the whole screen is captured.
    if (TakeOption(args, "crop", &crop) && crop != "window") {
        std::fprintf(stderr, "tq4800 preview: --crop takes 'window'\n");
        return 2;
    }
    // --strip N: no capture, the strip of layout N alone, its pixels only.
    int stripLayout = -1;
    // In strip mode the lone strip is captured without any user steps, so a size, clicks, hover or
    // crop are refused with it. stripLayout stays -1 without --strip.
    if (TakeOption(args, "strip", &v)) {
        stripLayout = std::atoi(v.c_str());
        if (stripLayout < 0 || stripLayout > 6 || width || !clicks.empty() || hover >= 0 || !crop.empty()) {
            std::fprintf(stderr, "tq4800 preview: --strip takes a layout 0-6, without --size, --click, --hover or --crop\n");
            return 2;
        }
    }
    // The output path is required in every mode.
    if (!TakeOption(args, "screenshot", &shot)) {
        std::fprintf(stderr, "tq4800 preview: --screenshot OUT.png is needed\n");
        return 2;
    }
    // By now every known option has been taken, so anything left is unknown; only the first one is
    // named.
    if (!args.options.empty()) {
        std::fprintf(stderr, "tq4800 preview: unexpected option --%s\n", args.options.begin()->first.c_str());
        return 2;
    }
    if (hover > 5 || hover < -1) {
        std::fprintf(stderr, "tq4800 preview: --hover takes a button 0-5\n");
        return 2;
    }

    // Failures from here on set rc without stopping the run, so a screenshot is still written and
    // cleanup still runs.
    int rc = 0;
    {
        // The Pc lives only in this block, so it is gone before the pool leak report at the end.
        tqsim::Pc pc(o);
        if (!pc.UsbError().empty()) {
            std::fprintf(stderr, "tq4800 preview: %s\n", pc.UsbError().c_str());
            return 1;
        }
        // Install runs only if PlugAndStart succeeded, because || stops at the first failure.
        if (!pc.PlugAndStart() || !Install()) {
            std::fprintf(stderr, "tq4800 preview: the camera or the library did not start\n");
            return 1;
        }
        // The screen size is set before the library is loaded and the owner is created.
        win32sim::SetScreenSize(screenW, screenH);
        HMODULE lib = LoadLibraryA("tq4800v.dll");
        // The three exports are looked up by name; if any one is missing the run ends with 1.
        auto create = reinterpret_cast<CreateFn>(GetProcAddress(lib, "VM_Create"));
        auto destroy = reinterpret_cast<DestroyFn>(GetProcAddress(lib, "VM_Destroy"));
        auto visible = reinterpret_cast<VisibleFn>(GetProcAddress(lib, "VM_SetVisible"));
        if (!create || !destroy || !visible) {
            std::fprintf(stderr, "tq4800 preview: tq4800v.dll lacks its exports\n");
            return 1;
        }
        // The same instance handle registers the owner's class and unregisters it at the end, so
        // the two must match.
        auto instance = reinterpret_cast<HINSTANCE>(0x10000000);
        HWND owner = CreatePreviewOwner(instance, OwnerProc);
        // The last argument is 1 in strip mode and 0 otherwise.
        HGLOBAL preview = create(instance, owner, stripLayout >= 0 ? 1 : 0);
        // Stays null unless strip mode finds its strip; a non-null value makes the capture below a
        // shot of that window.
        HWND stripShown = nullptr;
        // When VM_Create fails, every user step is skipped, but the screenshot and the cleanup
        // still run.
        if (!preview) {
            std::fprintf(stderr, "tq4800 preview: VM_Create failed\n");
            rc = 1;
        } else {
            // Shows the preview, then handles 300 ms of messages before anything is looked up or
            // clicked.
            visible(preview, 1);
            win32sim::PumpMessages(300);
            if (stripLayout >= 0) {
                // For comparisons with another system's drawing of the strip.
                std::printf("system colours: frame %06lx, face %06lx, highlight %06lx, shadow %06lx (0xBBGGRR)\n",
                            static_cast<unsigned long>(GetSysColor(COLOR_WINDOWFRAME)),
                            static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)),
                            static_cast<unsigned long>(GetSysColor(COLOR_BTNHIGHLIGHT)),
                            static_cast<unsigned long>(GetSysColor(COLOR_BTNSHADOW)));
                // Hides every other child, resizes the owner around the strip and returns the
                // strip, or null if the layout has none.
                stripShown = ShowStripAlone(owner, stripLayout);
                if (!stripShown) {
                    std::fprintf(stderr, "tq4800 preview: no strip for layout %d\n", stripLayout);
                    rc = 1;
                }
            }
            if (width) {
                // The user picks the size in the driver's video format dialog.
                const std::string want = std::to_string(width) + " x " + std::to_string(height);
                bool found = false;
                // The handler runs for a dialog that opens while it is set, which happens during
                // the PumpMessages after the click. It captures found by reference. Every entry of
                // list control 200 whose text equals want is selected, and the dialog closes with
                // OK on a match. Otherwise it closes with Cancel, so the size is left as it was.
                win32sim::SetDialogHandler([&](HWND dlg) {
                    const int n = static_cast<int>(SendDlgItemMessageA(dlg, 200, LB_GETCOUNT, 0, 0));
                    for (int i = 0; i < n; ++i) {
                        char t[32];
                        SendDlgItemMessageA(dlg, 200, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
                        if (want == t) {
                            SendDlgItemMessageA(dlg, 200, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
                            found = true;
                        }
                    }
                    win32sim::ClickButton(dlg, found ? IDOK : IDCANCEL);
                });
                // The fourth button of the visible strip is the one clicked to open the video
                // format dialog.
                const POINT c = win32sim::CentreOf(ButtonOf(owner, 3));
                win32sim::MouseClick(c.x, c.y);
                win32sim::PumpMessages(100);
                // The handler is cleared so that later dialogs are not answered by it.
                win32sim::SetDialogHandler(nullptr);
                // found can only be set by the handler, so false means no entry matched or no
                // dialog appeared.
                if (!found) {
                    std::fprintf(stderr, "tq4800 preview: the camera offers no %dx%d\n", width, height);
                    rc = 1;
                }
            }
            // Live video for a while, then the user's clicks.
            win32sim::MouseMove(screenW - 1, screenH - 1);
            // seconds becomes milliseconds of message handling, during which the live video is
            // shown.
            win32sim::PumpMessages(seconds * 1000.0);
            // Clicks run in the order given, with 300 ms after each; an index the visible strip
            // lacks is skipped.
            for (int b : clicks) {
                HWND button = ButtonOf(owner, b);
                if (!button) continue;
                const POINT c = win32sim::CentreOf(button);
                win32sim::MouseClick(c.x, c.y);
                win32sim::PumpMessages(300);
            }
            // The pointer is moved off again so that no button is left in a hovered state from the
            // last click.
            win32sim::MouseMove(screenW - 1, screenH - 1);
            win32sim::PumpMessages(100);
            // Hover comes last and lasts 600 ms, so the picture shows that button hovered.
            if (hover >= 0) {
                const POINT c = win32sim::CentreOf(ButtonOf(owner, hover));
                win32sim::MouseMove(c.x, c.y);
                win32sim::PumpMessages(600);
            }
        }
        // The choice is the strip window in strip mode, the owner with --crop window, and the
        // whole screen otherwise.
        const win32sim::Picture screen = stripShown       ? win32sim::WindowShot(stripShown)
                                         : crop.empty() ? win32sim::Screenshot()
                                                        : win32sim::WindowShot(owner);
        if (!tqpng::WriteRgb(shot, screen.width, screen.height, screen.pixels.data(),
                             static_cast<size_t>(screen.width))) {
            std::fprintf(stderr, "tq4800 preview: cannot write %s\n", shot.c_str());
            rc = 1;
        }
        std::printf("screenshot: %s (%dx%d)\n", shot.c_str(), screen.width, screen.height);
        // The preview is destroyed before its owner. FreeLibrary comes last because destroy's code
        // is in the library.
        if (preview) destroy(preview);
        DestroyWindow(owner);
        // The class name and instance are those used by CreatePreviewOwner.
        UnregisterClassA("TQ4800Dialog", instance);
        FreeLibrary(lib);
    }
    // The Pc has been destroyed at the end of the block, so the report shows only what remained
    // allocated.
    std::printf("%s", tqsim::Pc::PoolLeakReport().c_str());
    return rc;
}

}  // namespace tq4800
