// A TWAIN application and the source manager's part for TQ4800.ds, under the
// system's own USER. As a manager does, it looks for sources of its own width
// in the folders under the Windows directory's twain_32 (32-bit) or twain_64
// (64-bit), asks each for its identity, takes the camera's by name and calls
// its DS_Entry. (Wine's TWAIN_32.DLL knows only its own two sources and
// looks in no folder.) It checks the identity, capability cases
// and DAT_STATUS sequencing; then, once per transfer mode, it enables the
// source (the camera dialog opens; with no capture device the preview fails
// and the box "Please check if camera is OK" is answered as a user would),
// places the raw snapshot as the driver does and sets "SnapShot" = 1, waits
// for MSG_XFERREADY from the dialog's timer, transfers the picture and writes
// it as a bitmap file (OUTDIR\native.bmp, memory.bmp, file.bmp). Each mode
// has its own raw snapshot (the one the native run of that mode developed);
// the driver's file is removed again at the end.
//   ds_client OUTDIR NATIVE.DAT MEMORY.DAT FILE.DAT
// The test script compares the pictures with the native build's.
#include "platform/twain/twain.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/client_util.h"

namespace {

using client::BitmapFile;
using client::Check;
using client::Get32;
using client::Put32;
using client::ReadAll;
using client::SetProductValue;
using client::TakeBoxes;
using client::WriteAll;

constexpr const char kName[] = "Zelto TQ4800 Digital Video Camera";

// The sources a manager of this width finds: every .ds file in the folders
// under <windows>\twain_32 or twain_64, with the identity each gives.
struct Found {
    std::string path;
    HMODULE module = nullptr;
    DSENTRYPROC entry = nullptr;
};
void FindSources(const std::string& dir, std::vector<std::string>* out) {
    WIN32_FIND_DATAA f;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = f.cFileName;
        if (name == "." || name == "..") continue;
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FindSources(dir + "\\" + name, out);
        else if (name.size() > 3 && _stricmp(name.c_str() + name.size() - 3, ".ds") == 0)
            out->push_back(dir + "\\" + name);
    } while (FindNextFileA(h, &f));
    FindClose(h);
}
Found FindCamera(const std::string& windows) {
    const std::string root = windows + (sizeof(void*) == 8 ? "\\twain_64" : "\\twain_32");
    std::vector<std::string> paths;
    FindSources(root, &paths);
    Found camera;
    for (const auto& path : paths) {
        HMODULE m = LoadLibraryA(path.c_str());
        auto entry = m ? reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(m, "DS_Entry"))) : nullptr;
        TW_IDENTITY origin{}, id{};
        const bool named = entry && entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) == TWRC_SUCCESS;
        std::printf("     source %s: %s\n", path.c_str(), named ? id.ProductName : "(no identity)");
        if (named && std::strcmp(id.ProductName, kName) == 0 && !camera.module) {
            camera = {path, m, entry};
            continue;
        }
        if (m) FreeLibrary(m);
    }
    return camera;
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
    Check(client::AnswerBoxes(), "the hook that answers the boxes is set");

    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string driversDir = std::string(windows) + "\\system32\\drivers";

    // The manager's part: its notifications are recorded by the TWAIN_32.DLL
    // beside this program; the source is loaded by its full path.
    HMODULE recorder = LoadLibraryA("TWAIN_32.DLL");
    Check(recorder && GetProcAddress(recorder, "RecordedCount"), "the recording TWAIN_32.DLL is the one loaded");
    const Found found = FindCamera(windows);
    HMODULE source = found.module;
    auto entry = found.entry;
    Check(source != nullptr, "the camera's source found: " + (source ? found.path : std::string("none")));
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
    DeleteFileA((driversDir + "\\info.dat").c_str());
    if (client::g_hook) UnhookWindowsHookEx(client::g_hook);
    std::printf("ds_client: %d failures\n", client::g_failures);
    return client::g_failures == 0 ? 0 : 1;
}
