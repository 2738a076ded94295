// Capture windows: a child window backed by the capture driver. It connects,
// reports the driver's status and formats, previews by taking the newest
// frame at the preview rate and painting it, saves the frame it shows, and
// runs the driver's video format dialog.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vfw/capture_driver.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/user_internal.h"

namespace {

constexpr const char* kClass = "ClsCapWin";
// Timer id for the preview; WM_TIMER with any other id is ignored.
constexpr UINT_PTR kPreviewTimer = 1;

// Per-window state. It is created at WM_NCCREATE, kept in the window's extra bytes and deleted at
// WM_NCDESTROY.
struct CapWindow {
    vfwcap::CaptureDriver driver;
    // The window's own view of the driver. Tick and Status compare it with DeviceRemoved to catch
    // a removal.
    bool connected = false;
    bool previewing = false;
    bool scale = false;
    // Timer period in milliseconds, set by WM_CAP_SET_PREVIEWRATE; 0 is raised to 1 when the timer
    // is set.
    UINT previewRateMs = 15;
    // Only stored here and handed back by the sequence-setup messages.
    CAPTUREPARMS parms{};
    CAPYIELDCALLBACK yield = nullptr;
    CAPVIDEOCALLBACK frameCallback = nullptr;
    CAPERRORCALLBACKA errorCallback = nullptr;
    CAPSTATUSCALLBACKA statusCallback = nullptr;
    LONG_PTR userData = 0;
    // Tick passes frame.sequence as newerThan, so resetting the frame makes the next published
    // frame count as new.
    vfwcap::Frame frame;  // the one shown
    // False until a frame arrives, and false again after a loss, a disconnect or a format change;
    // painting then fills the window black.
    bool haveFrame = false;
    DWORD framesShown = 0;
    DWORD startedMs = 0;
};

// The CapWindow pointer sits at extra-byte offset 0. It is null before WM_NCCREATE and after
// WM_NCDESTROY.
CapWindow* StateOf(HWND h) { return reinterpret_cast<CapWindow*>(GetWindowLongPtrA(h, 0)); }

// What WM_CAP_GET_SEQUENCE_SETUP returns until the caller sets its own parameters.
CAPTUREPARMS DefaultParms() {
    CAPTUREPARMS p{};
    p.dwRequestMicroSecPerFrame = 66667;
    p.wPercentDropForError = 10;
    p.fYield = FALSE;
    p.dwIndexSize = 34952;
    p.wChunkGranularity = 0;
    p.fUsingDOSMemory = FALSE;
    p.wNumVideoRequested = 10;
    p.fCaptureAudio = FALSE;
    p.wNumAudioRequested = 0;
    p.vKeyAbort = VK_ESCAPE;
    p.fAbortLeftMouse = TRUE;
    p.fAbortRightMouse = TRUE;
    p.fLimitEnabled = FALSE;
    p.wTimeLimit = 30;
    p.dwMCIStartTime = 10000;
    p.dwMCIStopTime = 20000;
    p.wStepCaptureAverageFrames = 3;
    p.AVStreamMaster = AVSTREAMMASTER_AUDIO;
    return p;
}

// The frame as a device-independent bitmap: header and rows padded to 4 bytes.
void FrameDib(const vfwcap::Frame& f, BITMAPINFOHEADER* h, std::vector<uint8_t>* padded) {
    // Example: width 321 gives 963 bytes per row, padded to a stride of 964. Width 320 gives 960,
    // already a multiple of 4, so no padded copy is made.
    const size_t row = static_cast<size_t>(f.size.width) * 3;
    const size_t stride = (row + 3) & ~size_t(3);
    *h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), f.size.width, f.size.height, 1, 24, BI_RGB,
                          static_cast<DWORD>(stride * static_cast<size_t>(f.size.height)), 0, 0, 0, 0};
    // When no padding is needed, padded stays empty, and callers use the frame's bits directly.
    if (stride == row) {
        padded->clear();
        return;
    }
    // Rows are copied in order; the positive biHeight keeps them bottom row first, as the driver
    // delivers them.
    padded->assign(stride * static_cast<size_t>(f.size.height), 0);
    for (int y = 0; y < f.size.height; ++y) {
        std::memcpy(padded->data() + stride * static_cast<size_t>(y), f.bits.data() + row * static_cast<size_t>(y), row);
    }
}

// Draws at the client origin, stretched over the whole client area when scaling is on; otherwise
// at the frame's own size with black around it.
void PaintFrame(HWND h, HDC dc, CapWindow* s) {
    RECT client;
    GetClientRect(h, &client);
    if (!s->haveFrame) {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return;
    }
    BITMAPINFOHEADER bih;
    std::vector<uint8_t> padded;
    FrameDib(s->frame, &bih, &padded);
    // Whichever buffer FrameDib left usable; both live through the draw call.
    const void* bits = padded.empty() ? s->frame.bits.data() : padded.data();
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&bih);
    const int w = s->frame.size.width, fh = s->frame.size.height;
    if (s->scale) {
        // COLORONCOLOR drops rows and columns when shrinking instead of blending them.
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, w, fh, bits, info, DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    // Draws all fh scan lines, starting at scan 0, at the frame's own size.
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(fh), 0, 0, 0, static_cast<UINT>(fh), bits,
                      info, DIB_RGB_COLORS);
    // What the picture does not cover stays black.
    if (client.right > w) {
        RECT r{w, 0, client.right, client.bottom};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    if (client.bottom > fh) {
        // This strip spans only the picture's width, because the right-hand strip already covers
        // the rest.
        RECT r{0, fh, std::min<LONG>(w, client.right), client.bottom};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
}

// The timer is killed first, so no Tick reaches a preview that is being stopped.
void StopPreview(HWND h, CapWindow* s) {
    if (!s->previewing) return;
    KillTimer(h, kPreviewTimer);
    s->driver.StopPreview();
    s->previewing = false;
}

// The camera went away: the preview ends and the window stays black.
void Lost(HWND h, CapWindow* s) {
    // Disconnect also clears the driver's removed flag, and connected goes false, so a removal is
    // handled only once.
    KillTimer(h, kPreviewTimer);
    s->previewing = false;
    s->connected = false;
    s->haveFrame = false;
    s->driver.Disconnect();
    if (s->errorCallback) s->errorCallback(h, 434, "The capture device was removed.");
    InvalidateRect(h, nullptr, TRUE);
}

// On each preview tick it checks for removal, takes a frame only if it is newer than the one
// shown, paints it at once and passes it to the frame callback.
void Tick(HWND h, CapWindow* s) {
    if (s->driver.DeviceRemoved()) {
        Lost(h, s);
        return;
    }
    // TakeFrame changes s->frame only on success, so the shown frame stays when nothing newer
    // exists.
    if (!s->driver.TakeFrame(s->frame.sequence, &s->frame)) return;
    s->haveFrame = true;
    ++s->framesShown;
    // Paints straight into a window DC rather than invalidating, so frames appear at the timer
    // rate.
    HDC dc = GetDC(h);
    if (dc) {
        PaintFrame(h, dc, s);
        ReleaseDC(h, dc);
    }
    if (s->frameCallback) {
        VIDEOHDR vh{};
        vh.lpData = s->frame.bits.data();
        vh.dwBufferLength = static_cast<DWORD>(s->frame.bits.size());
        vh.dwBytesUsed = vh.dwBufferLength;
        // GetTickCount wraps around, but unsigned subtraction still gives the elapsed milliseconds
        // across a wrap.
        vh.dwTimeCaptured = GetTickCount() - s->startedMs;
        s->frameCallback(h, &vh);
    }
}

// Returns true if a preview is already running. The timer is set only after the driver has
// started.
bool StartPreview(HWND h, CapWindow* s) {
    if (!s->connected) return false;
    if (s->previewing) return true;
    if (!s->driver.StartPreview()) return false;
    s->previewing = true;
    s->startedMs = GetTickCount();
    // SetTimer with an existing id replaces its period; the period is at least 1 ms.
    SetTimer(h, kPreviewTimer, std::max<UINT>(s->previewRateMs, 1), nullptr);
    return true;
}

// Writes a .bmp file: a 14-byte file header, the 40-byte info header, then rows padded to 4 bytes.
// For 320 x 240 that is 14 + 40 + 230400 = 230454 bytes.
bool SaveDib(CapWindow* s, LPCSTR file) {
    if (!s->haveFrame || !file) return false;
    BITMAPINFOHEADER bih;
    std::vector<uint8_t> padded;
    FrameDib(s->frame, &bih, &padded);
    const std::vector<uint8_t>& bits = padded.empty() ? s->frame.bits : padded;
    // The file header is "BM", then the total size at offset 2 and the pixel offset (54) at offset
    // 10; the bytes in between stay zero from the initializer.
    uint8_t fh[14] = {'B', 'M'};
    const DWORD total = 14 + sizeof bih + static_cast<DWORD>(bits.size());
    const DWORD offset = 14 + sizeof bih;
    std::memcpy(fh + 2, &total, 4);
    std::memcpy(fh + 10, &offset, 4);
    // CREATE_ALWAYS replaces an existing file, and sharing mode 0 keeps other opens out while
    // writing.
    HANDLE f = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    // Each write must write every byte, or the save fails.
    bool ok = WriteFile(f, fh, 14, &n, nullptr) && n == 14;
    ok = ok && WriteFile(f, &bih, sizeof bih, &n, nullptr) && n == sizeof bih;
    ok = ok && WriteFile(f, bits.data(), static_cast<DWORD>(bits.size()), &n, nullptr) && n == bits.size();
    CloseHandle(f);
    return ok;
}

// ---- the video format dialog ----

constexpr int kSizeList = 200;

// Reaches FormatProc by address through the dialog's LPARAM. current is the list index of the size
// in use and chosen is the index picked at OK; -1 means none.
struct FormatDialog {
    std::vector<vfwcap::VideoSize> sizes;
    int current = -1;
    int chosen = -1;
};

INT_PTR CALLBACK FormatProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
    // DWLP_USER holds the FormatDialog pointer from WM_INITDIALOG onward.
    auto* f = reinterpret_cast<FormatDialog*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (m) {
        case WM_INITDIALOG: {
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            f = reinterpret_cast<FormatDialog*>(lp);
            for (const vfwcap::VideoSize& v : f->sizes) {
                const std::string t = std::to_string(v.width) + " x " + std::to_string(v.height);
                SendDlgItemMessageA(dlg, kSizeList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
            }
            // A current of -1, meaning the size in use is not listed, leaves no item selected.
            SendDlgItemMessageA(dlg, kSizeList, LB_SETCURSEL, static_cast<WPARAM>(f->current), 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK) {
                // Gives LB_ERR (-1) when nothing is selected, and VideoFormatDialog then changes
                // nothing.
                f->chosen = static_cast<int>(SendDlgItemMessageA(dlg, kSizeList, LB_GETCURSEL, 0, 0));
                EndDialog(dlg, IDOK);
                return TRUE;
            }
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Returns whether the user chose OK.
bool VideoFormatDialog(HWND h, CapWindow* s) {
    // When a size is chosen, it is applied with the preview stopped, and the preview restarts if
    // it was running.
    if (!s->connected) return false;
    FormatDialog f;
    f.sizes = s->driver.VideoSizes();
    vfwcap::VideoSize cur;
    // No dialog is shown when the driver lists no RGB24 sizes or cannot report the current size.
    if (f.sizes.empty() || !s->driver.CurrentSize(&cur)) return false;
    for (size_t i = 0; i < f.sizes.size(); ++i) {
        // VideoSizes returns no duplicate sizes, so at most one entry matches.
        if (f.sizes[i] == cur) f.current = static_cast<int>(i);
    }
    win32sim::DialogTemplate t;
    t.name = "VideoFormat";
    t.caption = "Video Format";
    t.font = "MS Sans Serif";
    t.fontSize = 8;
    t.styles = {"DS_MODALFRAME", "DS_CENTER", "WS_POPUP", "WS_CAPTION", "WS_SYSMENU"};
    t.cx = 160;
    t.cy = 96;
    t.controls = {
        {-1, "STATIC", "&Image size (pixels):", "LTEXT", {}, 7, 7, 90, 8},
        {kSizeList, "LISTBOX", "", "CONTROL", {"LBS_NOTIFY", "WS_BORDER", "WS_TABSTOP"}, 7, 18, 90, 71},
        {IDOK, "BUTTON", "OK", "DEFPUSHBUTTON", {}, 105, 18, 48, 14},
        {IDCANCEL, "BUTTON", "Cancel", "PUSHBUTTON", {}, 105, 36, 48, 14},
    };
    // Modal: it returns only after EndDialog, so the local f outlives every FormatProc call.
    const INT_PTR r = userinternal::DialogBoxTemplate(t, h, FormatProc, reinterpret_cast<LPARAM>(&f));
    if (r != IDOK) return false;
    // Choosing the size already in use changes nothing, and OK still returns true.
    if (f.chosen >= 0 && f.chosen < static_cast<int>(f.sizes.size()) && f.chosen != f.current) {
        const bool was = s->previewing;
        StopPreview(h, s);
        // The old frame is dropped because its size no longer matches. Its sequence returns to 0,
        // so the first frame of the new preview passes TakeFrame.
        s->haveFrame = false;
        s->frame = vfwcap::Frame{};
        const bool ok = s->driver.SetVideoSize(f.sizes[static_cast<size_t>(f.chosen)]);
        // Restarts even if the size change failed, so the preview resumes at the old size.
        if (was) StartPreview(h, s);
        if (!ok) return false;
    }
    return true;
}

// Fills CAPSTATUS only when the buffer is large enough. A detected removal tears down the window's
// preview and reports failure.
LRESULT Status(HWND h, CapWindow* s, WPARAM size, LPARAM lp) {
    auto* out = reinterpret_cast<CAPSTATUS*>(lp);
    if (!out || size < sizeof(CAPSTATUS) || !s->connected) return FALSE;
    if (s->driver.DeviceRemoved()) {
        Lost(h, s);
        return FALSE;
    }
    CAPSTATUS st{};
    vfwcap::VideoSize v;
    // Width and height stay 0 when the size cannot be read.
    if (s->driver.CurrentSize(&v)) {
        st.uiImageWidth = static_cast<UINT>(v.width);
        st.uiImageHeight = static_cast<UINT>(v.height);
    }
    st.fLiveWindow = s->previewing;
    st.fOverlayWindow = FALSE;
    st.fScale = s->scale;
    st.fUsingDefaultPalette = TRUE;
    // waveInGetNumDevs reports 0, so this is FALSE.
    st.fAudioHardware = waveInGetNumDevs() > 0;
    st.dwCurrentVideoFrame = s->framesShown;
    st.dwCurrentTimeElapsedMS = s->previewing ? GetTickCount() - s->startedMs : 0;
    *out = st;
    return TRUE;
}

LRESULT CALLBACK CapProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    CapWindow* s = StateOf(h);
    // Until WM_NCCREATE there is no state, and messages go to the default procedure. WM_NCCREATE
    // creates the state before its own default handling.
    if (!s) {
        if (m == WM_NCCREATE) {
            auto* n = new CapWindow;
            n->parms = DefaultParms();
            SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(n));
        }
        return DefWindowProcA(h, m, wp, lp);
    }
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) PaintFrame(h, dc, s);
            EndPaint(h, &ps);
            return 0;
        }
        // Non-zero marks the background as erased; every paint covers the whole client area
        // itself.
        case WM_ERASEBKGND:
            return 1;
        case WM_TIMER:
            if (wp == kPreviewTimer) Tick(h, s);
            return 0;
        // Stops and disconnects while the window still exists. The state itself goes at
        // WM_NCDESTROY.
        case WM_DESTROY:
            StopPreview(h, s);
            s->driver.Disconnect();
            return 0;
        case WM_NCDESTROY:
            // The pointer is cleared before the delete, so any later message finds no state.
            SetWindowLongPtrA(h, 0, 0);
            delete s;
            return 0;
        case WM_CAP_DRIVER_CONNECT:
            // Only driver index 0 exists.
            if (wp != 0) return FALSE;
            if (s->connected) return TRUE;
            s->connected = s->driver.Connect();
            return s->connected;
        case WM_CAP_DRIVER_DISCONNECT:
            StopPreview(h, s);
            s->driver.Disconnect();
            s->connected = false;
            s->haveFrame = false;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case WM_CAP_DRIVER_GET_NAMEA:
        case WM_CAP_DRIVER_GET_VERSIONA: {
            // wp is the buffer size; the text is cut to wp - 1 characters plus the terminator, so
            // wp 10 copies at most 9.
            if (!s->connected || !lp || wp == 0) return FALSE;
            const char* t = m == WM_CAP_DRIVER_GET_NAMEA ? vfwcap::CaptureDriver::kName : vfwcap::CaptureDriver::kVersion;
            const size_t n = std::min(std::strlen(t), static_cast<size_t>(wp) - 1);
            std::memcpy(reinterpret_cast<char*>(lp), t, n);
            reinterpret_cast<char*>(lp)[n] = '\0';
            return TRUE;
        }
        case WM_CAP_DRIVER_GET_CAPS: {
            auto* c = reinterpret_cast<CAPDRIVERCAPS*>(lp);
            if (!s->connected || !c || wp < sizeof(CAPDRIVERCAPS)) return FALSE;
            *c = CAPDRIVERCAPS{};
            c->wDeviceIndex = 0;
            c->fHasOverlay = FALSE;
            c->fHasDlgVideoSource = FALSE;
            c->fHasDlgVideoFormat = TRUE;
            c->fHasDlgVideoDisplay = FALSE;
            c->fCaptureInitialized = TRUE;
            return TRUE;
        }
        case WM_CAP_GET_STATUS:
            return Status(h, s, wp, lp);
        case WM_CAP_GET_SEQUENCE_SETUP: {
            auto* p = reinterpret_cast<CAPTUREPARMS*>(lp);
            if (!p || wp < sizeof(CAPTUREPARMS)) return FALSE;
            *p = s->parms;
            return TRUE;
        }
        case WM_CAP_SET_SEQUENCE_SETUP: {
            auto* p = reinterpret_cast<const CAPTUREPARMS*>(lp);
            if (!p || wp < sizeof(CAPTUREPARMS)) return FALSE;
            s->parms = *p;
            return TRUE;
        }
        case WM_CAP_SET_PREVIEWRATE:
            // Takes effect at once on a running preview; 0 becomes 1 ms.
            s->previewRateMs = static_cast<UINT>(wp);
            if (s->previewing) SetTimer(h, kPreviewTimer, std::max<UINT>(s->previewRateMs, 1), nullptr);
            return TRUE;
        case WM_CAP_SET_PREVIEW:
            if (!s->connected) return FALSE;
            if (wp) return StartPreview(h, s);
            StopPreview(h, s);
            return TRUE;
        case WM_CAP_SET_OVERLAY:
            return FALSE;  // the driver has no overlay
        case WM_CAP_SET_SCALE:
            // Invalidates without erasing, since the paint covers every pixel.
            s->scale = wp != 0;
            InvalidateRect(h, nullptr, FALSE);
            return TRUE;
        case WM_CAP_SET_CALLBACK_YIELD:
            s->yield = reinterpret_cast<CAPYIELDCALLBACK>(lp);
            return TRUE;
        case WM_CAP_SET_CALLBACK_FRAME:
            s->frameCallback = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
            return TRUE;
        case WM_CAP_SET_CALLBACK_ERRORA:
            s->errorCallback = reinterpret_cast<CAPERRORCALLBACKA>(lp);
            return TRUE;
        case WM_CAP_SET_CALLBACK_STATUSA:
            s->statusCallback = reinterpret_cast<CAPSTATUSCALLBACKA>(lp);
            return TRUE;
        case WM_CAP_GET_USER_DATA:
            return s->userData;
        case WM_CAP_SET_USER_DATA:
            s->userData = lp;
            return TRUE;
        case WM_CAP_GET_AUDIOFORMAT: {
            // A fixed PCM format: one channel, 11025 samples per second, 8 bits. A null lp asks
            // for the size, and a shorter buffer gets only the first wp bytes.
            WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
            if (!lp) return sizeof pcm;
            const size_t n = std::min<size_t>(wp, sizeof pcm);
            std::memcpy(reinterpret_cast<void*>(lp), &pcm, n);
            return static_cast<LRESULT>(n);
        }
        case WM_CAP_SET_AUDIOFORMAT:
            return FALSE;  // no audio input to set
        // Answers with the header FrameDib builds for the current size. With no buffer, it returns
        // the size needed.
        case WM_CAP_GET_VIDEOFORMAT: {
            vfwcap::VideoSize v;
            if (!s->connected || !s->driver.CurrentSize(&v)) return 0;
            if (!lp) return sizeof(BITMAPINFOHEADER);
            if (wp < sizeof(BITMAPINFOHEADER)) return 0;
            vfwcap::Frame f;
            f.size = v;
            BITMAPINFOHEADER bih;
            std::vector<uint8_t> unused;
            FrameDib(f, &bih, &unused);
            std::memcpy(reinterpret_cast<void*>(lp), &bih, sizeof bih);
            return sizeof bih;
        }
        case WM_CAP_SET_VIDEOFORMAT: {
            auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(lp);
            // Only uncompressed 24-bit headers are accepted; any other header returns FALSE and
            // leaves everything as it was.
            if (!s->connected || !bih || wp < sizeof(BITMAPINFOHEADER) || bih->biBitCount != 24 ||
                bih->biCompression != BI_RGB)
                return FALSE;
            const bool was = s->previewing;
            StopPreview(h, s);
            // A negative (top-down) height is taken as its magnitude, so -240 selects 240.
            const bool ok = s->driver.SetVideoSize(vfwcap::VideoSize{bih->biWidth, std::abs(bih->biHeight)});
            // On failure the shown frame stays, because the size did not change.
            if (ok) s->haveFrame = false, s->frame = vfwcap::Frame{};
            if (was) StartPreview(h, s);
            return ok;
        }
        case WM_CAP_FILE_SAVEDIBA:
            return SaveDib(s, reinterpret_cast<LPCSTR>(lp));
        case WM_CAP_DLG_VIDEOFORMAT:
            return VideoFormatDialog(h, s);
        case WM_CAP_DLG_VIDEOSOURCE:
        case WM_CAP_DLG_VIDEODISPLAY:
        case WM_CAP_DLG_VIDEOCOMPRESSION:
            return FALSE;
        case WM_CAP_GRAB_FRAME:
        case WM_CAP_GRAB_FRAME_NOSTOP: {
            if (!s->connected) return FALSE;
            const bool was = s->previewing;
            // A grab on a stopped window starts a preview just for the grab.
            if (!was && !StartPreview(h, s)) return FALSE;
            // Wait (platform time) for one fresh frame.
            const uint64_t seen = s->frame.sequence;
            // Up to 200 tries, sleeping 5 ms after each try that finds no frame, so about one
            // second at most. It ends early when a frame arrives or the camera is removed.
            for (int i = 0; i < 200 && s->frame.sequence == seen && !s->driver.DeviceRemoved(); ++i) {
                if (!s->driver.TakeFrame(seen, &s->frame)) Sleep(5);
            }
            const bool got = s->frame.sequence != seen;
            if (got) {
                s->haveFrame = true;
                InvalidateRect(h, nullptr, FALSE);
            }
            // WM_CAP_GRAB_FRAME always stops the preview afterwards; the NOSTOP form keeps a
            // preview that was already running.
            if (!was || m == WM_CAP_GRAB_FRAME) StopPreview(h, s);
            return got;
        }
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

}  // namespace

HWND VFWAPI capCreateCaptureWindowA(LPCSTR name, DWORD style, int x, int y, int width, int height, HWND parent,
                                    int id) {
    // Registered on first use, and again after a fresh window manager.
    WNDCLASSA probe;
    if (!GetClassInfoA(nullptr, kClass, &probe)) {
        WNDCLASSA wc{};
        wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = CapProc;
        // Room for the CapWindow pointer that StateOf reads at offset 0.
        wc.cbWndExtra = sizeof(void*);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc);
    }
    // A null name becomes an empty title, and the child id goes in the menu parameter, as child
    // windows expect.
    return CreateWindowExA(0, kClass, name ? name : "", style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}
