// A TWAIN application and the source manager's part for TQ4800.ds, under the
// system's own USER: loads the source from C:\windows\twain_32\TQ4800\ and
// calls DS_Entry as a manager does. It checks the identity, capability cases
// and DAT_STATUS sequencing; then, once per transfer mode, it enables the
// source (the camera dialog opens; with no capture device the preview fails
// and the box "Please check if camera is OK" is answered as a user would),
// places the raw snapshot as the driver does and sets "SnapShot" = 1, waits
// for MSG_XFERREADY from the dialog's timer, transfers the picture and writes
// it as a bitmap file (OUTDIR\native.bmp, memory.bmp, file.bmp). Each mode
// has its own raw snapshot (the one the native run of that mode developed).
//   ds_client OUTDIR NATIVE.DAT MEMORY.DAT FILE.DAT
// The test script compares the pictures with the native build's.
#include "platform/twain/twain.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kProductKey[] = "Software\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera\\TQ4800";
constexpr const char kName[] = "Zelto TQ4800 Digital Video Camera";
constexpr const char kBoxCaption[] = "TQ4800";

int g_failures = 0;
void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failures;
}

// ---- the user at the message boxes: every box of the source is answered
// on this thread as it becomes active, keeping what each said. A hook, not
// a second thread: a thread polling the windows makes USER calls across
// threads (GetWindowTextA sends a message to the box's thread) and would
// start while this thread is loading the source under the loader lock ----
std::vector<std::string> g_boxes;
HHOOK g_hook = nullptr;

LRESULT CALLBACK AnswerBox(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wp);
        char cls[32] = {}, caption[64] = {};
        GetClassNameA(window, cls, sizeof cls);
        GetWindowTextA(window, caption, sizeof caption);
        if (std::strcmp(cls, "#32770") == 0 && std::strcmp(caption, kBoxCaption) == 0) {
            char text[512] = {};
            // The box's text is its static control 0xFFFF.
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            g_boxes.push_back(std::string(caption) + ": " + text);
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(g_hook, code, wp, lp);
}

std::vector<std::string> TakeBoxes() {
    std::vector<std::string> b;
    b.swap(g_boxes);
    return b;
}

// Runs the thread's messages through the source, as an application's loop
// does, until `done` or about `ms` milliseconds.
template <typename Done>
bool Pump(DSENTRYPROC entry, pTW_IDENTITY app, Done done, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT e{};
            e.pEvent = &m;
            if (entry(app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e) != TWRC_DSEVENT) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

bool SetProductValue(const char* name, DWORD value) {
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return false;
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}
bool WriteAll(const std::string& path, const std::vector<unsigned char>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A packed DIB as a bitmap file, as the native acquisition writes it.
std::vector<unsigned char> BitmapFile(const unsigned char* dib, size_t size) {
    std::vector<unsigned char> f(14 + size, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, static_cast<uint32_t>(14 + size));
    Put32(f, 10, 14 + 40 + Get32(dib + 32) * 4);
    std::memcpy(f.data() + 14, dib, size);
    return f;
}
// Top-first RGB rows as a 24-bit bottom-up bitmap file, as the native
// acquisition writes a memory transfer.
std::vector<unsigned char> BitmapFromRows(const std::vector<unsigned char>& rgb, int width, int height, int dpi) {
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    std::vector<unsigned char> dib(40 + stride * height, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, uint32_t(width));
    Put32(dib, 8, uint32_t(height));
    dib[12] = 1;
    dib[14] = 24;
    Put32(dib, 20, uint32_t(stride * height));
    const uint32_t ppm = uint32_t(dpi * 10000 / 254);
    Put32(dib, 24, ppm);
    Put32(dib, 28, ppm);
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = rgb.data() + size_t(y) * width * 3;
        unsigned char* dst = dib.data() + 40 + (height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return BitmapFile(dib.data(), dib.size());
}

class Session {
public:
    Session(DSENTRYPROC entry) : entry_(entry) {
        app_.Id = 77;
        app_.ProtocolMajor = 1;
        app_.ProtocolMinor = 9;
        app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(app_.ProductName, "ds_client");
    }
    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return entry_(&app_, dg, dat, msg, data);
    }
    TW_UINT16 Condition() {
        TW_STATUS s{};
        Call(DG_CONTROL, DAT_STATUS, MSG_GET, &s);
        return s.ConditionCode;
    }
    pTW_IDENTITY App() { return &app_; }
    DSENTRYPROC Entry() { return entry_; }

private:
    DSENTRYPROC entry_;
    TW_IDENTITY app_{};
};

// One capability request; the container's bytes (locked copy) and the
// answer's type, or empty on failure.
struct CapAnswer {
    TW_UINT16 rc = 0, condition = 0, conType = 0;
    std::vector<unsigned char> bytes;
};
CapAnswer AskCap(Session& s, TW_UINT16 msg, TW_UINT16 cap, TW_UINT16 setType = 0, TW_UINT32 setValue = 0) {
    CapAnswer a;
    TW_CAPABILITY c{};
    c.Cap = cap;
    if (msg == MSG_SET) {
        c.ConType = TWON_ONEVALUE;
        c.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        auto* one = static_cast<pTW_ONEVALUE>(GlobalLock(c.hContainer));
        one->ItemType = setType;
        one->Item = setValue;
        GlobalUnlock(c.hContainer);
    }
    a.rc = s.Call(DG_CONTROL, DAT_CAPABILITY, msg, &c);
    a.condition = s.Condition();
    a.conType = c.ConType;
    if (a.rc == TWRC_SUCCESS && c.hContainer) {
        auto* p = static_cast<unsigned char*>(GlobalLock(c.hContainer));
        a.bytes.assign(p, p + GlobalSize(c.hContainer));
        GlobalUnlock(c.hContainer);
    }
    if (c.hContainer) GlobalFree(c.hContainer);
    return a;
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void CheckIdentityAndCapabilities(Session& s) {
    TW_IDENTITY id{};
    Check(s.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) == TWRC_SUCCESS, "identity: MSG_GET");
    Check(std::strcmp(id.ProductName, kName) == 0 && std::strcmp(id.ProductFamily, kName) == 0 &&
              std::strcmp(id.Manufacturer, kName) == 0 && std::strcmp(id.Version.Info, kName) == 0,
          std::string("identity: strings from the string table (product \"") + id.ProductName + "\")");
    Check(id.Version.MajorNum == 1 && id.Version.MinorNum == 1 && id.ProtocolMajor == 1 && id.ProtocolMinor == 8 &&
              id.SupportedGroups == (DG_CONTROL | DG_IMAGE) && id.Version.Language == TWLG_USA &&
              id.Version.Country == TWCY_USA,
          "identity: version 1.1, protocol 1.8, control and image groups, USA");

    // DAT_STATUS: the condition of the last failure, then success again.
    Check(s.Condition() == TWCC_SUCCESS, "status: success before any failure");
    Check(s.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr) == TWRC_FAILURE, "closing an unopened source fails");
    auto boxes = TakeBoxes();
    Pump(s.Entry(), s.App(), [&] { auto b = TakeBoxes(); boxes.insert(boxes.end(), b.begin(), b.end()); return !boxes.empty(); }, 0);
    Check(boxes.size() == 1 &&
              boxes[0] == "TQ4800: General failure in response to MSG_CLOSEDS.  DG DAT MSG is out of expected sequence.",
          "the sequence error's box: " + (boxes.empty() ? std::string("none") : boxes[0]));
    Check(s.Condition() == TWCC_SEQERROR, "status: TWCC_SEQERROR after the failure");
    Check(s.Condition() == TWCC_SUCCESS, "status: success once read");

    id.Id = 5;
    Check(s.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) == TWRC_SUCCESS, "MSG_OPENDS");
    TW_IDENTITY stranger{};
    stranger.Id = 99;
    TW_STATUS st{};
    Check(s.Entry()(&stranger, DG_CONTROL, DAT_STATUS, MSG_GET, &st) == TWRC_FAILURE,
          "another application's triplet is refused");

    CapAnswer a = AskCap(s, MSG_GET, ICAP_PIXELTYPE);
    Check(a.rc == TWRC_SUCCESS && a.conType == TWON_ONEVALUE && a.bytes.size() >= 6 && Get16(a.bytes.data()) == TWTY_UINT16 &&
              Get32(a.bytes.data() + 2) == TWPT_RGB,
          "ICAP_PIXELTYPE MSG_GET: one value, TWPT_RGB");
    a = AskCap(s, MSG_GETCURRENT, CAP_XFERCOUNT);
    Check(a.rc == TWRC_SUCCESS && a.conType == TWON_ONEVALUE && a.bytes.size() >= 6 && Get16(a.bytes.data()) == TWTY_INT16 &&
              Get32(a.bytes.data() + 2) == 1,
          "CAP_XFERCOUNT MSG_GETCURRENT: one value, 1");
    a = AskCap(s, MSG_GET, CAP_SUPPORTEDCAPS);
    Check(a.rc == TWRC_SUCCESS && a.conType == TWON_ARRAY && a.bytes.size() >= 12 && Get32(a.bytes.data() + 2) == 3 &&
              Get16(a.bytes.data() + 6) == CAP_AUTOFEED && Get16(a.bytes.data() + 8) == ICAP_XFERMECH &&
              Get16(a.bytes.data() + 10) == ICAP_BRIGHTNESS,
          "CAP_SUPPORTEDCAPS MSG_GET: the array of three");
    a = AskCap(s, MSG_SET, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
    Check(a.rc == TWRC_SUCCESS, "ICAP_XFERMECH MSG_SET TWSX_NATIVE");
    a = AskCap(s, MSG_GETCURRENT, ICAP_XFERMECH);
    Check(a.rc == TWRC_SUCCESS && a.conType == TWON_ONEVALUE && a.bytes.size() >= 6 && Get32(a.bytes.data() + 2) == TWSX_NATIVE,
          "ICAP_XFERMECH MSG_GETCURRENT after the set: TWSX_NATIVE");
    a = AskCap(s, MSG_GET, 0x8123);
    Check(a.rc == TWRC_FAILURE && a.condition == TWCC_BADCAP && TakeBoxes().empty(),
          "an unknown capability: TWCC_BADCAP, no box");
    a = AskCap(s, 0x0999, ICAP_PIXELTYPE);
    boxes.clear();
    Pump(s.Entry(), s.App(), [&] { auto b = TakeBoxes(); boxes.insert(boxes.end(), b.begin(), b.end()); return !boxes.empty(); }, 2000);
    Check(a.rc == TWRC_FAILURE && a.condition == TWCC_BADPROTOCOL && boxes.size() == 1 &&
              boxes[0] == "TQ4800: General failure in response to DAT_CAPS.  Bad protocol error.",
          "an unknown capability message: TWCC_BADPROTOCOL and its box");
}

// Enables the source, answers the preview's failure, places the snapshot and
// waits for the hand-over. True in state 6.
bool TakePicture(Session& s, HMODULE recorder, const std::string& infoDat, const std::string& driversDir) {
    using CountProc = LONG (*)();
    auto count = reinterpret_cast<CountProc>(reinterpret_cast<void*>(GetProcAddress(recorder, "RecordedCount")));
    auto last = reinterpret_cast<CountProc>(reinterpret_cast<void*>(GetProcAddress(recorder, "RecordedLast")));
    TakeBoxes();
    TW_USERINTERFACE ui{};
    ui.ShowUI = TRUE;
    // The box is modal inside the enable; the hook answers it.
    Check(s.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS, "MSG_ENABLEDS");
    std::vector<std::string> boxes = TakeBoxes();
    Check(boxes.size() == 1 && boxes[0] == "TQ4800: Please check if camera is OK",
          "no capture device: the box " + (boxes.empty() ? std::string("(none)") : boxes[0]));
    HWND dialog = FindWindowA("#32770", kName);
    Check(dialog != nullptr && IsWindowVisible(dialog), "the camera dialog is open and visible");

    // What the driver does when the camera's button is pressed.
    CreateDirectoryA(driversDir.c_str(), nullptr);
    Check(CopyFileA(infoDat.c_str(), (driversDir + "\\info.dat").c_str(), FALSE) != 0, "raw snapshot placed");
    const LONG before = count();
    // This system reports a version on which the source looks for the
    // snapshot's announcement; the driver sets both.
    Check(SetProductValue("SnapImage", 1) && SetProductValue("SnapShot", 1), "SnapShot = 1 under the product key");
    const bool ready = Pump(s.Entry(), s.App(), [&] { return count() > before && last() == MSG_XFERREADY; }, 20000);
    Check(ready, "MSG_XFERREADY from the dialog's timer");
    return ready;
}

bool Transfer(Session& s, const char* mode, const std::string& outDir) {
    TW_IMAGEINFO info{};
    Check(s.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS && info.ImageWidth == 640 &&
              info.ImageLength == 480 && info.BitsPerPixel == 24,
          std::string(mode) + ": image information 640 x 480, 24 bits");
    std::vector<unsigned char> picture;
    if (std::strcmp(mode, "native") == 0) {
        TW_HANDLE handle = nullptr;
        if (s.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) == TWRC_XFERDONE && handle) {
            const auto* dib = static_cast<const unsigned char*>(GlobalLock(handle));
            picture = BitmapFile(dib, GlobalSize(handle));
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    } else if (std::strcmp(mode, "memory") == 0) {
        TW_SETUPMEMXFER setup{};
        if (s.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) == TWRC_SUCCESS && setup.Preferred > 0) {
            std::vector<unsigned char> buffer(setup.Preferred), rgb;
            int strips = 0;
            for (;;) {
                TW_IMAGEMEMXFER x{};
                x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
                x.Memory.Length = setup.Preferred;
                x.Memory.TheMem = buffer.data();
                const TW_UINT16 rc = s.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
                if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
                rgb.insert(rgb.end(), buffer.begin(), buffer.begin() + x.BytesWritten);
                ++strips;
                if (rc == TWRC_XFERDONE) break;
            }
            std::printf("     memory: %d strips of at most %u bytes\n", strips, static_cast<unsigned>(setup.Preferred));
            if (rgb.size() == size_t(info.ImageWidth) * info.ImageLength * 3)
                picture = BitmapFromRows(rgb, info.ImageWidth, info.ImageLength, info.XResolution.Whole);
        }
    } else {
        TW_SETUPFILEXFER setup{};
        const std::string target = outDir + "\\file.bmp";
        std::snprintf(setup.FileName, sizeof setup.FileName, "%s", target.c_str());
        setup.Format = TWFF_BMP;
        if (s.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) == TWRC_SUCCESS &&
            s.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) == TWRC_XFERDONE)
            ReadAll(target, &picture);
    }
    Check(!picture.empty(), std::string(mode) + ": picture transferred");
    if (std::strcmp(mode, "file") != 0 && !picture.empty())
        Check(WriteAll(outDir + "\\" + mode + ".bmp", picture), std::string(mode) + ": written");
    TW_PENDINGXFERS pending{};
    Check(s.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS && pending.Count == 0,
          std::string(mode) + ": MSG_ENDXFER, none pending");
    TW_USERINTERFACE ui{};
    ui.ShowUI = TRUE;
    Check(s.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS, std::string(mode) + ": MSG_DISABLEDS");
    return !picture.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // Each line reaches the log at once, so a session that hangs shows where.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 5) {
        std::fprintf(stderr, "usage: ds_client OUTDIR NATIVE.DAT MEMORY.DAT FILE.DAT\n");
        return 2;
    }
    const std::string outDir = argv[1];
    g_hook = SetWindowsHookExA(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    Check(g_hook != nullptr, "the hook that answers the boxes is set");

    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string sourcePath = std::string(windows) + "\\twain_32\\TQ4800\\TQ4800.ds";
    const std::string driversDir = std::string(windows) + "\\system32\\drivers";

    // The manager's part: its notifications are recorded by the TWAIN_32.DLL
    // beside this program; the source is loaded by its full path.
    HMODULE recorder = LoadLibraryA("TWAIN_32.DLL");
    Check(recorder && GetProcAddress(recorder, "RecordedCount"), "the recording TWAIN_32.DLL is the one loaded");
    HMODULE source = LoadLibraryA(sourcePath.c_str());
    Check(source != nullptr, "TQ4800.ds loaded from " + sourcePath);
    auto entry = source ? reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(source, "DS_Entry"))) : nullptr;
    Check(entry != nullptr, "DS_Entry found by its plain name");
    if (entry && recorder) {
        Session s(entry);
        CheckIdentityAndCapabilities(s);
        const char* const modes[] = {"native", "memory", "file"};
        for (int i = 0; i < 3; ++i) {
            const char* mode = modes[i];
            const std::string infoDat = argv[2 + i];
            const TW_UINT16 mech = std::strcmp(mode, "native") == 0 ? TWSX_NATIVE
                                   : std::strcmp(mode, "memory") == 0 ? TWSX_MEMORY
                                                                      : TWSX_FILE;
            Check(AskCap(s, MSG_SET, ICAP_XFERMECH, TWTY_UINT16, mech).rc == TWRC_SUCCESS,
                  std::string(mode) + ": ICAP_XFERMECH set");
            if (TakePicture(s, recorder, infoDat, driversDir)) Transfer(s, mode, outDir);
        }
        Check(s.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr) == TWRC_SUCCESS, "MSG_CLOSEDS");
    }
    if (source) FreeLibrary(source);
    if (g_hook) UnhookWindowsHookEx(g_hook);
    std::printf("ds_client: %d failures\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
