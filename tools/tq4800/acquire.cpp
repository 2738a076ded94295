// tq4800 acquire: a TWAIN application in the usual shape. It opens the
// source manager and the camera's data source, enables it, runs its message
// loop through MSG_PROCESSEVENT while "the user" takes a picture, transfers
// the picture in the chosen mode and writes it as a bitmap file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "platform/nt/kernel_control.h"
#include "platform/twain/twain.h"
#include "platform/win32/machine.h"
#include "platform/win32/windows.h"
#include "sim/session/install.h"
#include "sim/session/pc.h"
#include "tools/png/png.h"
#include "tools/tq4800/args.h"

namespace tq4800 {

namespace {

namespace fs = std::filesystem;

// The product name OpenSource places in an otherwise zeroed identity for MSG_OPENDS.
constexpr const char* kSourceName = "Zelto TQ4800 Digital Video Camera";

// What the application's loop heard from the source manager.
struct Events {
    // Pump sets this when the source reports MSG_XFERREADY, and nothing clears it. Once it is
    // true, every later wait that tests it ends at once.
    bool xferReady = false;
    // Pump sets this on MSG_CLOSEDSREQ. Acquire treats it as the end of the source's session.
    bool closeRequest = false;
};


// Returns true only if opening and writing both succeeded, since the stream's state carries either
// failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A packed DIB (header, colour table, pixels) as a bitmap file.
std::vector<uint8_t> BitmapFile(const uint8_t* dib, size_t size) {
    // Puts a 14-byte file header before the DIB; the reserved bytes stay zero. bfSize at offset 2
    // is the whole length. bfOffBits at offset 10 is 14, plus a 40-byte info header, plus four
    // bytes per biClrUsed entry. An 8-bit DIB with 256 colours therefore puts its pixels at byte
    // 1078.
    std::vector<uint8_t> f(14 + size, 0);
    f[0] = 'B';
    f[1] = 'M';
    DibWr32(f.data() + 2, static_cast<uint32_t>(14 + size));
    DibWr32(f.data() + 10, 14 + 40 + DibRd32(dib + bih::biClrUsed) * 4);
    std::memcpy(f.data() + 14, dib, size);
    return f;
}

// Top-first RGB rows of a memory transfer as a 24-bit bottom-up bitmap file.
std::vector<uint8_t> BitmapFromRows(const std::vector<uint8_t>& rgb, int width, int height, int dpi) {
    // Rows are padded to a multiple of four bytes: a width of 101 gives 303 bytes, rounded up to
    // 304.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> dib(40 + stride * height, 0);
    DibWr32(dib.data() + bih::biSize, 40);
    DibWr32(dib.data() + bih::biWidth, static_cast<uint32_t>(width));
    DibWr32(dib.data() + bih::biHeight, static_cast<uint32_t>(height));
    DibWr16(dib.data() + bih::biPlanes, 1);
    DibWr16(dib.data() + bih::biBitCount, 24);
    DibWr32(dib.data() + bih::biSizeImage, static_cast<uint32_t>(stride * height));
    // Converts dots per inch to pixels per metre, with one inch being 0.0254 m. For example, 100
    // dpi gives 3937.
    const uint32_t ppm = static_cast<uint32_t>(dpi * 10000 / 254);
    DibWr32(dib.data() + bih::biXPelsPerMeter, ppm);
    DibWr32(dib.data() + bih::biYPelsPerMeter, ppm);
    // Source row y goes to DIB row height-1-y, because the DIB is bottom-up. Red and blue swap,
    // because the DIB stores each pixel as blue, green, red.
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* dst = dib.data() + 40 + (height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return BitmapFile(dib.data(), dib.size());
}

// The acquired picture as a packed DIB (kept apart from its file header, so
// the header is aligned as GDI wants it), shown in the application's window.
std::vector<uint32_t> g_shown;

// Paints a one-line menu caption. Once g_shown holds a DIB, it also paints the picture stretched
// below the caption. Every other message goes to the default procedure.
LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        RECT text = r;
        text.top += 8;
        text.left += 8;
        SetBkMode(dc, TRANSPARENT);
        DrawTextA(dc, g_shown.empty() ? "File  Acquire..." : "File  Acquire...   (picture acquired)", -1, &text,
                  DT_LEFT | DT_TOP | DT_SINGLELINE);
        // Ten words is 40 bytes, so more than ten guarantees a whole info header is there to read.
        if (g_shown.size() > 10) {
            // Scaled to the window's width below the menu line, aspect kept.
            const auto* dib = reinterpret_cast<const uint8_t*>(g_shown.data());
            const auto* info = reinterpret_cast<const BITMAPINFO*>(dib);
            const int w = static_cast<int>(DibRd32(dib + bih::biWidth)), ht = static_cast<int>(DibRd32(dib + bih::biHeight));
            // The picture takes the client width minus two 8-pixel margins, with its height scaled
            // to keep the aspect ratio. A 640 by 480 picture in a 632-wide client area is drawn
            // 616 by 462.
            const int dw = r.right - 16, dh = w > 0 ? dw * ht / w : 0;
            SetStretchBltMode(dc, COLORONCOLOR);
            // The pixels start after the 40-byte header and the colour table, which has four bytes
            // per biClrUsed entry.
            StretchDIBits(dc, 8, 32, dw, dh, 0, 0, w, ht, dib + 40 + DibRd32(dib + bih::biClrUsed) * 4, info, DIB_RGB_COLORS,
                          SRCCOPY);
        }
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
}

// Walks the dialog's visible children in order and returns the first child of class Button under
// the first one that has such a child. If there is none, it returns null.
HWND TakePictureButton(HWND dialog) {
    // The visible strip's first button.
    for (HWND s = GetWindow(dialog, GW_CHILD); s; s = GetWindow(s, GW_HWNDNEXT)) {
        if (!IsWindowVisible(s)) continue;
        for (HWND b = GetWindow(s, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
            char cls[16];
            GetClassNameA(b, cls, sizeof cls);
            if (std::strcmp(cls, "Button") == 0 || std::strcmp(cls, "button") == 0) return b;
        }
    }
    return nullptr;
}

// Holds this application's identity and the opened source's identity, and sends each operation
// through the manager's entry point. The calls go in order: OpenManager, OpenSource, an optional
// SetTransferMechanism, Enable, Pump until the events arrive, Disable, CloseSource, then
// CloseManager.
class Application {
public:
    Application(DSMENTRYPROC dsm, HWND window) : dsm_(dsm), window_(window) {
        self_.Version.MajorNum = 1;
        self_.Version.Language = TWLG_USA;
        self_.Version.Country = TWCY_USA;
        std::strcpy(self_.Version.Info, "tq4800 acquire");
        self_.ProtocolMajor = 1;
        self_.ProtocolMinor = 8;
        self_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(self_.Manufacturer, "tq4800 tools");
        std::strcpy(self_.ProductFamily, "tq4800 tools");
        std::strcpy(self_.ProductName, "tq4800 acquire");
    }

    // Addresses the opened source. source_ is meaningful only after OpenSource has succeeded and
    // the manager has filled it in.
    TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return dsm_(&self_, &source_, dg, dat, msg, data);
    }
    // Reads the condition code through DAT_STATUS; the callers use it just after an operation has
    // failed.
    TW_UINT16 Condition() {
        TW_STATUS s{};
        Source(DG_CONTROL, DAT_STATUS, MSG_GET, &s);
        return s.ConditionCode;
    }
    bool OpenManager() { return dsm_(&self_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_) == TWRC_SUCCESS; }
    void CloseManager() { dsm_(&self_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_); }
    bool OpenSource() {
        // The identity is zeroed so that the product name is the only field set. On success, the
        // manager writes the source's identity back into source_.
        std::memset(&source_, 0, sizeof source_);
        std::strcpy(source_.ProductName, kSourceName);
        return dsm_(&self_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) == TWRC_SUCCESS;
    }
    void CloseSource() { dsm_(&self_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_); }

    // Builds a one-value container in a movable global block, as DAT_CAPABILITY takes it. The
    // block is freed right after MSG_SET, whatever the result.
    bool SetTransferMechanism(TW_UINT16 mechanism) {
        TW_CAPABILITY cap{};
        cap.Cap = ICAP_XFERMECH;
        cap.ConType = TWON_ONEVALUE;
        cap.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        if (!cap.hContainer) return false;
        auto* one = static_cast<pTW_ONEVALUE>(GlobalLock(cap.hContainer));
        one->ItemType = TWTY_UINT16;
        one->Item = mechanism;
        GlobalUnlock(cap.hContainer);
        const TW_UINT16 rc = Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
        GlobalFree(cap.hContainer);
        return rc == TWRC_SUCCESS;
    }

    bool Enable(bool showUi) {
        ui_.ShowUI = showUi;
        // A modeless source UI runs inside this application's message loop, so Pump has to keep
        // running for as long as the source is enabled.
        ui_.ModalUI = 0;
        ui_.hParent = window_;
        return Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui_) == TWRC_SUCCESS;
    }
    void Disable() { Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui_); }

    // One turn of the loop: every message waiting goes to the source first.
    void Pump(Events* events) {
        MSG m;
        // Every waiting message, for any window, goes through MSG_PROCESSEVENT first. Only the
        // ones the source answers with TWRC_NOTDSEVENT are translated and dispatched here. The
        // source's own notices come back in TWMessage of that same call.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT e{&m, MSG_NULL};
            const TW_UINT16 rc = Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e);
            if (e.TWMessage == MSG_XFERREADY) events->xferReady = true;
            if (e.TWMessage == MSG_CLOSEDSREQ) events->closeRequest = true;
            if (rc == TWRC_NOTDSEVENT) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
    }

private:
    DSMENTRYPROC dsm_;
    HWND window_;
    TW_IDENTITY self_{};
    TW_IDENTITY source_{};
    TW_USERINTERFACE ui_{};
};

struct Options {
    WindowOptions window;
    std::string xfer = "native";
    std::string press = "button";
    bool showUi = true;
    std::string screenshots;
    std::string out;
};

// With no screenshot directory set, this does nothing and succeeds. Otherwise it writes the whole
// simulated screen as a PNG under the given name.
bool Shot(const Options& o, const char* name) {
    if (o.screenshots.empty()) return true;
    const win32sim::Picture screen = win32sim::Screenshot();
    const std::string file = (fs::path(o.screenshots) / name).string();
    if (!tqpng::WriteRgb(file, screen.width, screen.height, screen.pixels.data(), static_cast<size_t>(screen.width))) {
        std::fprintf(stderr, "tq4800 acquire: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("screenshot: %s\n", file.c_str());
    return true;
}

// Runs the loop for `platformMs` of platform time, or until `done` says so.
template <typename Done>
void RunFor(Application& app, Events* events, double platformMs, Done done) {
    // Platform time counts in 100 ns units, so 1000 ms is 10,000,000 units. done is checked before
    // and after each pump, so a flag set by a pumped message ends the wait without another 10 ms
    // sleep.
    const int64_t end = ntsim::Now100ns() + static_cast<int64_t>(platformMs * 10000);
    while (!done() && ntsim::Now100ns() < end) {
        app.Pump(events);
        if (done()) break;
        ntsim::SleepPlatformMs(10);
    }
}

// The transfer in the chosen mode; the picture as a bitmap file.
bool Transfer(Application& app, const Options& o, std::vector<uint8_t>* picture) {
    // Reads the image info, moves the picture by the mechanism named in o.xfer, then ends the
    // transfer with MSG_ENDXFER. On a failure it returns before reaching MSG_ENDXFER.
    TW_IMAGEINFO info{};
    if (app.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
        std::fprintf(stderr, "tq4800 acquire: DAT_IMAGEINFO failed (condition %u)\n", app.Condition());
        return false;
    }
    std::printf("image: %d x %d, %d bits per pixel, %d dpi\n", info.ImageWidth, info.ImageLength, info.BitsPerPixel,
                info.XResolution.Whole);
    TW_PENDINGXFERS pending{};
    if (o.xfer == "native") {
        TW_HANDLE handle = nullptr;
        // Success here is TWRC_XFERDONE. The handle holds a packed DIB, which this code copies
        // into a file image and then frees.
        if (app.Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) != TWRC_XFERDONE || !handle) {
            std::fprintf(stderr, "tq4800 acquire: the native transfer failed (condition %u)\n", app.Condition());
            return false;
        }
        const auto* dib = static_cast<const uint8_t*>(GlobalLock(handle));
        *picture = BitmapFile(dib, GlobalSize(handle));
        GlobalUnlock(handle);
        GlobalFree(handle);
    } else if (o.xfer == "memory") {
        TW_SETUPMEMXFER setup{};
        if (app.Source(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return false;
        // One buffer of the source's preferred size is reused for every strip. Each call reports
        // how much of it was filled in BytesWritten.
        std::vector<uint8_t> buffer(setup.Preferred);
        std::vector<uint8_t> rgb;
        TW_IMAGEMEMXFER x{};
        int strips = 0;
        for (;;) {
            // The structure is reset before each call. TWMF_APPOWNS with TWMF_POINTER hands the
            // source this application's own buffer as a plain pointer.
            std::memset(&x, 0, sizeof x);
            x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
            x.Memory.Length = setup.Preferred;
            x.Memory.TheMem = buffer.data();
            const TW_UINT16 rc = app.Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
            if (rc == TWRC_XFERDONE) break;
            if (rc != TWRC_SUCCESS) {
                std::fprintf(stderr, "tq4800 acquire: the memory transfer failed (condition %u)\n", app.Condition());
                return false;
            }
            // Strips are appended in the order they arrive. BitmapFromRows reads the result as
            // top-first rows of three bytes per pixel with no padding. The size check below
            // compares only the total.
            rgb.insert(rgb.end(), buffer.begin(), buffer.begin() + x.BytesWritten);
            std::printf("strip %d: rows %u from %u\n", ++strips, x.Rows, x.YOffset);
        }
        // For example, 640 by 480 needs exactly 921,600 bytes.
        if (rgb.size() != static_cast<size_t>(info.ImageWidth) * info.ImageLength * 3) {
            std::fprintf(stderr, "tq4800 acquire: the strips hold %zu bytes\n", rgb.size());
            return false;
        }
        *picture = BitmapFromRows(rgb, info.ImageWidth, info.ImageLength, info.XResolution.Whole);
    } else {
        TW_SETUPFILEXFER setup{};
        // The source writes to this simulated-machine path, and MapPath gives the host path to
        // read it back. If that file cannot be read, the picture stays empty and Transfer returns
        // false.
        std::strcpy(setup.FileName, "C:\\acquired.bmp");
        setup.Format = TWFF_BMP;
        if (app.Source(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) return false;
        if (app.Source(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) != TWRC_XFERDONE) return false;
        std::ifstream f(machine::MapPath("C:\\acquired.bmp"), std::ios::binary);
        picture->assign(std::istreambuf_iterator<char>(f), {});
    }
    app.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    // The result counts as good only if some bytes were obtained.
    return !picture->empty();
}

// Takes the window options, then --xfer (native, memory or file), --press (button or camera),
// --show-ui (0 or 1) and --screenshots (any directory). Any option left over is rejected, and
// exactly one operand, the output path, is required.
bool TakeOptions(Args& args, Options* o) {
    if (!TakeWindowOptions(args, &o->window)) return false;
    std::string v;
    if (TakeOption(args, "xfer", &v)) o->xfer = v;
    if (o->xfer != "native" && o->xfer != "memory" && o->xfer != "file") {
        std::fprintf(stderr, "tq4800 acquire: --xfer takes native, memory or file\n");
        return false;
    }
    if (TakeOption(args, "press", &v)) o->press = v;
    if (o->press != "button" && o->press != "camera") {
        std::fprintf(stderr, "tq4800 acquire: --press takes button or camera\n");
        return false;
    }
    if (TakeOption(args, "show-ui", &v)) {
        if (v != "0" && v != "1") {
            std::fprintf(stderr, "tq4800 acquire: --show-ui takes 0 or 1\n");
            return false;
        }
        o->showUi = v == "1";
    }
    TakeOption(args, "screenshots", &o->screenshots);
    if (!args.options.empty()) {
        std::fprintf(stderr, "tq4800 acquire: unexpected option --%s\n", args.options.begin()->first.c_str());
        return false;
    }
    if (args.operands.size() != 1) {
        std::fprintf(stderr, "tq4800 acquire: the output file is needed: tq4800 acquire [options] OUT.bmp\n");
        return false;
    }
    o->out = args.operands[0];
    return true;
}

}  // namespace

// Returns 2 for bad arguments. It returns 0 only when a picture was transferred, every screenshot
// asked for was written and the output file was saved; otherwise it returns 1.
int Acquire(Args& args) {
    Options o;
    if (!TakeOptions(args, &o)) return 2;
    if (!o.screenshots.empty()) {
        std::error_code ec;
        // A failure here is ignored; the first Shot that cannot write reports it and fails.
        fs::create_directories(o.screenshots, ec);
    }
    tqsim::Pc::Options po;
    po.pz140 = o.window.pz140;
    po.machineRoot = o.window.machine;
    po.overUsb = o.window.overUsb;
    po.usb = o.window.usb;
    po.detachKernelDriver = o.window.detachKernelDriver;
    ntsim::SetClockScale(4.0);
    int rc = 1;
    {
        tqsim::Pc pc(po);
        if (!pc.UsbError().empty()) {
            std::fprintf(stderr, "tq4800 acquire: %s\n", pc.UsbError().c_str());
            return 1;
        }
        const tqsim::PackageFiles files{TQ4800_DS_MODULE, TQ4800_DS_SCRIPT, TQ4800V_MODULE, TQ4800V_RESOURCES,
                                        PIXMEND_MODULE};
        if (!pc.PlugAndStart() || !tqsim::InstallPackage(files)) {
            std::fprintf(stderr, "tq4800 acquire: the camera or the package did not start\n");
            return 1;
        }
        win32sim::SetScreenSize(o.window.screenWidth, o.window.screenHeight);
        win32sim::ClearRecords();

        WNDCLASSA wc{};
        wc.lpfnWndProc = AppProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = "AcquireApp";
        RegisterClassA(&wc);
        const int sw = o.window.screenWidth, sh = o.window.screenHeight;
        // Beside the camera dialog, which the source opens near the top left.
        HWND window = CreateWindowExA(0, "AcquireApp", "Picture Acquire", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      sw * 9 / 20, sh / 8, sw * 21 / 40, sh * 3 / 4, nullptr, nullptr, nullptr, nullptr);
        HMODULE twain = LoadLibraryA("TWAIN_32.DLL");
        auto dsm = twain ? reinterpret_cast<DSMENTRYPROC>(GetProcAddress(twain, "DSM_Entry")) : nullptr;
        if (!dsm) {
            std::fprintf(stderr, "tq4800 acquire: no source manager (TWAIN_32.DLL)\n");
            return 1;
        }
        Application app(dsm, window);
        Events events;
        std::vector<uint8_t> picture;
        const TW_UINT16 mechanism = o.xfer == "native" ? TWSX_NATIVE : o.xfer == "memory" ? TWSX_MEMORY : TWSX_FILE;
        if (!app.OpenManager() || !app.OpenSource()) {
            std::fprintf(stderr, "tq4800 acquire: cannot open \"%s\"\n", kSourceName);
        } else {
            // This failure is not fatal, since Transfer still uses the mode named in o.xfer.
            if (!app.SetTransferMechanism(mechanism))
                std::printf("the source keeps its transfer mechanism (condition %u)\n", app.Condition());
            if (!app.Enable(o.showUi)) {
                std::fprintf(stderr, "tq4800 acquire: the source did not enable (condition %u)\n", app.Condition());
            } else {
                // Live preview for a second, then the picture is asked for.
                RunFor(app, &events, 1000, [&] { return events.closeRequest; });
                bool ok = Shot(o, "acquire-1-preview.png");
                if (!events.closeRequest) {
                    if (o.press == "camera") {
                        pc.PressSnapButton();
                        std::printf("pressed the camera's snapshot button\n");
                    } else {
                        // The source's camera dialog: the visible top-level window with the strip.
                        HWND dialog = nullptr;
                        // Walks the top-level windows from the top of the z order. It takes the
                        // first visible one, other than this window, that holds a strip with a
                        // button.
                        for (HWND w = GetTopWindow(nullptr); w && !dialog; w = GetWindow(w, GW_HWNDNEXT))
                            if (w != window && IsWindowVisible(w) && TakePictureButton(w)) dialog = w;
                        HWND button = TakePictureButton(dialog);
                        // If no button is found, nothing is pressed, and the 30-second wait below
                        // decides the outcome.
                        if (button) {
                            const POINT c = win32sim::CentreOf(button);
                            // The pointer moves first and the loop runs 100 ms before the click,
                            // so the move is handled before the press.
                            win32sim::MouseMove(c.x, c.y);
                            RunFor(app, &events, 100, [] { return false; });
                            win32sim::MouseClick(c.x, c.y);
                            std::printf("pressed \"Take a Picture\"\n");
                        }
                    }
                    // A short wait so the press screenshot shows how the source reacted.
                    RunFor(app, &events, 200, [&] { return events.xferReady || events.closeRequest; });
                    ok = Shot(o, "acquire-2-press.png") && ok;
                }
                // Waits up to 30 seconds of platform time for the picture. If xferReady or
                // closeRequest is already set, this returns at once.
                RunFor(app, &events, 30000, [&] { return events.xferReady || events.closeRequest; });
                if (events.xferReady) {
                    RunFor(app, &events, 100, [] { return false; });
                    ok = Shot(o, "acquire-3-handover.png") && ok;
                    if (Transfer(app, o, &picture)) rc = 0;
                    // After the transfer, this gives the source 2 seconds to ask to close before
                    // it is disabled.
                    RunFor(app, &events, 2000, [&] { return events.closeRequest; });
                    app.Disable();
                } else if (!events.closeRequest) {
                    std::fprintf(stderr, "tq4800 acquire: no picture came within 30 seconds\n");
                }
                if (!events.closeRequest) std::fprintf(stderr, "tq4800 acquire: the source did not ask to close\n");
                // The transfer branch has already disabled the source, so this covers only the
                // other paths.
                if (!events.xferReady) app.Disable();
                // A failed screenshot turns even a good transfer into a failed run.
                if (!ok) rc = 1;
            }
            app.CloseSource();
            // 54 is the 14-byte file header plus the 40-byte info header, so only a picture with
            // something past the headers is shown.
            if (rc == 0 && picture.size() > 54) {
                // The source is closed: the application shows what it got.
                g_shown.assign((picture.size() - 14 + 3) / 4, 0);
                std::memcpy(g_shown.data(), picture.data() + 14, picture.size() - 14);
                InvalidateRect(window, nullptr, TRUE);
                // Pumps 100 ms so WM_PAINT draws the picture before the screenshot. Clearing
                // g_shown afterwards makes later paints show the caption only.
                win32sim::PumpMessages(100);
                if (!Shot(o, "acquire-4-picture.png")) rc = 1;
                g_shown.clear();
            }
        }
        // CloseManager is sent whether or not the manager and source opened.
        app.CloseManager();
        FreeLibrary(twain);
        // The output file is written only after the source and manager are closed. A write failure
        // turns the result into 1.
        if (rc == 0) {
            if (WriteFile(o.out, picture)) {
                std::printf("acquired: %s transfer, %zu bytes written to %s\n", o.xfer.c_str(), picture.size(),
                            o.out.c_str());
            } else {
                std::fprintf(stderr, "tq4800 acquire: cannot write %s\n", o.out.c_str());
                rc = 1;
            }
        }
        // Boxes the user read and closed on the way.
        for (const auto& b : win32sim::MessageBoxes()) std::printf("message box \"%s\": %s\n", b.caption.c_str(), b.text.c_str());
        DestroyWindow(window);
        UnregisterClassA("AcquireApp", nullptr);
        win32sim::ResetUser();
    }
    // Runs after the simulated PC's block has ended.
    std::printf("%s", tqsim::Pc::PoolLeakReport().c_str());
    return rc;
}

}  // namespace tq4800
