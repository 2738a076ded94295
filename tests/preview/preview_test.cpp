// The preview library as the camera dialog uses it: strips and layouts,
// visibility, the buttons and their drawing, tool tips, the capture context
// and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>

#include "dib/dib.h"
#include "platform/nt/kernel_control.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "preview/preview.h"
#include "preview/strip.h"
#include "sim/session/pc.h"

namespace {

namespace fs = std::filesystem;

// Holds the WM_USER+2 to WM_USER+4 messages the owner received, in order, each with its wParam and
// lParam. SetUp clears it.
std::vector<std::pair<UINT, std::pair<WPARAM, LPARAM>>> g_owner;  // what the owner got

// Records only the preview's three notification messages and passes every message on to the
// default procedure.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_USER + 2 && m <= WM_USER + 4) g_owner.push_back({m, {wp, lp}});
    return DefWindowProcA(h, m, wp, lp);
}

// SetUp sets the simulated clock scale to 10 and resets the window system to an 800 x 600 screen
// with no records. TearDown destroys any preview left in preview_ and undoes every injected
// failure, dialog handler and registry observer. It then unloads the library and drops the PC, and
// fails the test if the pool reports leaks. Looping tests call both per case, so each must be safe
// to run repeatedly.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        ntsim::SetClockScale(10.0);
        win32sim::ResetUser();
        win32sim::SetScreenSize(800, 600);
        win32sim::ClearRecords();
        g_owner.clear();
    }
    void TearDown() override {
        if (preview_) VM_Destroy(preview_);
        preview_ = nullptr;
        win32sim::SetDialogHandler(nullptr);
        win32sim::FailGlobalAllocAfter(-1);
        regsim::Store::Machine().SetObserver(nullptr);
        win32sim::ResetUser();
        UnregisterClassA("Owner", Instance());
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
        // pc_ is dropped before the leak report, so pool memory it still held is freed by then.
        pc_.reset();
        EXPECT_EQ(tqsim::Pc::PoolLeakReport(), "leaks: 0\n");
        ntsim::SetClockScale(1.0);
    }

    // This fixed handle is the instance for the owner class, for VM_Create and for the strip
    // classes. PreviewClasses looks the strip classes up under it.
    static HINSTANCE Instance() { return reinterpret_cast<HINSTANCE>(0x10000000); }

    // The machine, the library installed as its setup would, and the owner
    // window (a dialog's stand-in). `camera`: plugged and started.
    void Machine(bool camera, bool installSkin = true) {
        pc_ = std::make_unique<tqsim::Pc>();
        if (camera) {
            ASSERT_TRUE(pc_->PlugAndStart());
        }
        // LoadLibraryA below gets only the bare file name, so the library and its resource file
        // must already be in the simulated system32.
        const fs::path sys = machine::MapPath("C:\\WINDOWS\\system32");
        fs::copy_file(PREVIEW_MODULE_FILE, sys / "tq4800v.dll", fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(PREVIEW_RESOURCES) / "tq4800v.rc", sys / "tq4800v.rc",
                      fs::copy_options::overwrite_existing);
        // The recursive copy brings the whole skin folder. CreateFailsCleanly later deletes single
        // bitmaps from this copy.
        if (installSkin) fs::copy(fs::path(PREVIEW_RESOURCES) / "skin", sys / "skin", fs::copy_options::recursive);
        fs::copy_file(fs::path(PREVIEW_RESOURCES) / "zm612lan.ini", machine::MapPath("C:\\WINDOWS") / "zm612lan.ini");
        module_ = LoadLibraryA("tq4800v.dll");
        ASSERT_NE(module_, nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.hInstance = Instance();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = "Owner";
        RegisterClassA(&wc);
        // The owner is visible and fills the 800 x 600 area from the origin. The preview's
        // notifications arrive here and end up in g_owner.
        owner_ = CreateWindowExA(0, "Owner", "Camera", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                 nullptr, Instance(), nullptr);
        ASSERT_NE(owner_, nullptr);
    }

    // Asks the capture window for its status, passing the struct's size as wParam. The preview
    // must have a capture window.
    CAPSTATUS Status() {
        CAPSTATUS s{};
        SendMessageA(vmpreview::CaptureWindow(preview_), WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        return s;
    }

    // Finds a button's child window through the control id that the layout table lists for that
    // layout and slot. Button(0, 3), for example, is the video size button that the size test
    // clicks.
    HWND Button(int layout, int index) {
        return GetDlgItem(vmpreview::StripWindow(preview_, layout), vmstrip::kLayoutTable[layout].glyphs[index]);
    }

    // Records the preview's writes of "TWAINUI95" (the driver clears it when
    // a stream starts, so the value alone tells little).
    void WatchTwainUi() {
        twainui_.clear();
        regsim::Store::Machine().SetObserver([this](const std::string&, const std::string& name, const regsim::Value& v) {
            if (name == "TWAINUI95" && v.data.size() == 4) {
                uint32_t x;
                std::memcpy(&x, v.data.data(), 4);
                if (x) twainui_.push_back(x);
            }
        });
    }
    std::vector<uint32_t> twainui_;

    void Click(HWND button) {
        const POINT c = win32sim::CentreOf(button);
        win32sim::MouseClick(c.x, c.y);
        win32sim::PumpMessages(50);
    }

    // Picks a size in the capture driver's video format dialog.
    void ChooseSize(const char* size) {
        win32sim::SetDialogHandler([size](HWND dlg) {
            const int n = static_cast<int>(SendDlgItemMessageA(dlg, 200, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                char t[32];
                SendDlgItemMessageA(dlg, 200, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
                if (std::string(t) == size) SendDlgItemMessageA(dlg, 200, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
            }
            win32sim::ClickButton(dlg, IDOK);
        });
    }

    // Strip classes registered now.
    static int PreviewClasses() {
        int n = 0;
        for (int i = 1; i <= 7; ++i) {
            WNDCLASSA wc;
            n += GetClassInfoA(Instance(), ("VidWnd_Class" + std::to_string(i)).c_str(), &wc) != 0;
        }
        return n;
    }

    std::unique_ptr<tqsim::Pc> pc_;
    HMODULE module_ = nullptr;
    HWND owner_ = nullptr;
    // TearDown destroys whatever preview this still holds, so tests that destroy one themselves
    // reset it to null.
    HGLOBAL preview_ = nullptr;
};

TEST_F(Preview, CreatesSevenStripsWithTheirClassesAndTheFirstLayout) {
    Machine(true);
    preview_ = VM_Create(Instance(), owner_, 0);
    ASSERT_NE(preview_, nullptr);
    EXPECT_EQ(vmpreview::CurrentLayout(preview_), 0) << "the camera starts at 160 x 120";
    for (int i = 0; i < vmstrip::kLayouts; ++i) {
        char cls[32];
        GetClassNameA(vmpreview::StripWindow(preview_, i), cls, sizeof cls);
        EXPECT_EQ(std::string(cls), "VidWnd_Class" + std::to_string(i + 1));
        RECT r;
        GetWindowRect(vmpreview::StripWindow(preview_, i), &r);
        EXPECT_EQ(r.right - r.left, vmstrip::kLayoutTable[i].bgWidth) << i;
        EXPECT_EQ(r.bottom - r.top, vmstrip::kLayoutTable[i].bgHeight) << i;
    }
    HWND cap = vmpreview::CaptureWindow(preview_);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(GetParent(cap), vmpreview::StripWindow(preview_, 0));
    RECT c, s;
    GetWindowRect(cap, &c);
    GetWindowRect(vmpreview::StripWindow(preview_, 0), &s);
    // The capture window sits at 112, 62 inside the first strip and is 160 wide, the camera's
    // starting width.
    EXPECT_EQ(c.left - s.left, 112);
    EXPECT_EQ(c.top - s.top, 62);
    EXPECT_EQ(c.right - c.left, 160);
    // Texts from the language file.
    char tip[64];
    GetWindowTextA(Button(0, 0), tip, sizeof tip);
    EXPECT_STREQ(tip, "Take a Picture");
    // A second preview after this one names its classes from the first again.
    VM_Destroy(preview_);
    preview_ = nullptr;
    EXPECT_EQ(PreviewClasses(), 0) << "the strips' classes are gone";
    // A third argument of 1 creates no capture window, as the last check shows. This is also how
    // the no-camera tests still get a preview.
    preview_ = VM_Create(Instance(), owner_, 1);
    ASSERT_NE(preview_, nullptr);
    char cls[32];
    GetClassNameA(vmpreview::StripWindow(preview_, 0), cls, sizeof cls);
    EXPECT_STREQ(cls, "VidWnd_Class1");
    EXPECT_EQ(vmpreview::CaptureWindow(preview_), nullptr) << "no capture when asked for none";
}

TEST_F(Preview, SetVisibleShowsTheCurrentStripAndTogglesThePreview) {
    Machine(true);
    preview_ = VM_Create(Instance(), owner_, 0);
    ASSERT_NE(preview_, nullptr);
    EXPECT_FALSE(Status().fLiveWindow);
    g_owner.clear();
    // The first call shows only strip 0, the current layout, starts the live preview and sends one
    // WM_USER+2 with the two sizes checked below.
    EXPECT_EQ(VM_SetVisible(preview_, 1), 1);
    EXPECT_TRUE(Status().fLiveWindow);
    for (int i = 0; i < vmstrip::kLayouts; ++i) {
        EXPECT_EQ(IsWindowVisible(vmpreview::StripWindow(preview_, i)) != 0, i == 0) << i;
    }
    ASSERT_EQ(g_owner.size(), 1u);
    EXPECT_EQ(g_owner[0].first, WM_USER + 2u);
    EXPECT_EQ(g_owner[0].second.first, 327u);
    EXPECT_EQ(g_owner[0].second.second, 231);
    // Modes 1 and 2 both toggle the live preview, but 2 hides every strip as well. Mode 0 keeps
    // the preview as it is, and a null handle returns 0.
    EXPECT_EQ(VM_SetVisible(preview_, 1), 1);
    EXPECT_FALSE(Status().fLiveWindow) << "a second 1 switches the preview off again";
    EXPECT_EQ(VM_SetVisible(preview_, 2), 1);
    EXPECT_TRUE(Status().fLiveWindow) << "2 still toggles";
    for (int i = 0; i < vmstrip::kLayouts; ++i) EXPECT_FALSE(IsWindowVisible(vmpreview::StripWindow(preview_, i))) << i;
    EXPECT_EQ(VM_SetVisible(preview_, 0), 1);
    EXPECT_TRUE(Status().fLiveWindow) << "0 leaves the preview as it is";
    EXPECT_EQ(VM_SetVisible(nullptr, 1), 0);
    EXPECT_EQ(VM_SetBrightness(preview_, 50), 0);
    EXPECT_EQ(VM_GetBrightness(preview_, 50), 0);
    EXPECT_EQ(VM_GetBrightness(nullptr, 0), 0);
    int pairs[4] = {-1, -1, -1, -1};
    // VM_GetAllMovieWH writes width and height pairs, here only 160 x 120, and leaves the rest at
    // -1. It returns 1 even for a null array.
    EXPECT_EQ(VM_GetAllMovieWH(pairs), 1);
    EXPECT_EQ(std::vector<int>(pairs, pairs + 4), (std::vector<int>{160, 120, -1, -1}));
    EXPECT_EQ(VM_GetAllMovieWH(nullptr), 1);
}

// Each case gives the screen size, the size chosen in the dialog, the layout expected and the
// sizes expected in the last WM_USER+2. A 640 x 480 video gets layout 6 on an 800 x 600 screen but
// layout 5 on a 640 x 480 one, so the layout depends on the screen as well as the video size.
TEST_F(Preview, VideoSizeButtonSwitchesToTheLayoutOfTheNewSize) {
    struct Case {
        int screenW, screenH;
        const char* size;
        int layout;
        WPARAM w;
        LPARAM h;
    };
    const Case cases[] = {
        {800, 600, "352 x 288", 4, 489, 367},
        {800, 600, "640 x 480", 6, 790, 590},
        {640, 480, "640 x 480", 5, 441, 322},
        {800, 600, "320 x 240", 3, 441, 322},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh machine, owner and preview. The loop's own TearDown leaves
        // preview_, module_ and pc_ empty for the fixture's final TearDown.
        SetUp();
        win32sim::SetScreenSize(c.screenW, c.screenH);
        Machine(true);
        preview_ = VM_Create(Instance(), owner_, 0);
        ASSERT_NE(preview_, nullptr);
        VM_SetVisible(preview_, 1);
        g_owner.clear();
        // Watching starts after the preview is shown, so only writes caused by the size button are
        // recorded.
        WatchTwainUi();
        ChooseSize(c.size);
        // Slot 3 opens the capture driver's format dialog, which ChooseSize's handler answers.
        Click(Button(0, 3));
        EXPECT_EQ(vmpreview::CurrentLayout(preview_), c.layout) << c.size;
        ASSERT_FALSE(g_owner.empty());
        EXPECT_EQ(g_owner.back().first, WM_USER + 2u);
        EXPECT_EQ(g_owner.back().second.first, c.w);
        EXPECT_EQ(g_owner.back().second.second, c.h);
        EXPECT_EQ(GetParent(vmpreview::CaptureWindow(preview_)), vmpreview::StripWindow(preview_, c.layout));
        EXPECT_TRUE(IsWindowVisible(vmpreview::StripWindow(preview_, c.layout)));
        EXPECT_FALSE(IsWindowVisible(vmpreview::StripWindow(preview_, 0)));
        EXPECT_EQ(twainui_, (std::vector<uint32_t>{1})) << "written before the dialog opens";
        TearDown();
    }
}

// Slot 0 takes a picture and tells the owner with WM_USER+4. Slots 1 and 2 play and pause. Slot 5
// sends WM_USER+3, and slot 4 writes 2 to TWAINUI95.
TEST_F(Preview, ButtonsTakeAPicturePlayPauseAndExit) {
    Machine(true);
    preview_ = VM_Create(Instance(), owner_, 0);
    ASSERT_NE(preview_, nullptr);
    VM_SetVisible(preview_, 1);
    win32sim::PumpMessages(100);
    g_owner.clear();
    Click(Button(0, 0));
    ASSERT_EQ(g_owner.size(), 1u);
    EXPECT_EQ(g_owner[0].first, WM_USER + 4u);
    // Play while playing does nothing.
    Click(Button(0, 1));
    EXPECT_TRUE(Status().fLiveWindow);
    EXPECT_TRUE(vmpreview::Playing());
    // Pause: the preview stops and the picture button shows its greyed glyph.
    Click(Button(0, 2));
    EXPECT_FALSE(Status().fLiveWindow);
    EXPECT_FALSE(vmpreview::Playing());
    Click(Button(0, 2));
    EXPECT_FALSE(Status().fLiveWindow) << "pause while paused does nothing";
    g_owner.clear();
    Click(Button(0, 0));
    EXPECT_TRUE(g_owner.empty()) << "no picture while paused";
    Click(Button(0, 1));
    EXPECT_TRUE(Status().fLiveWindow);
    EXPECT_TRUE(vmpreview::Playing());
    Click(Button(0, 5));
    ASSERT_EQ(g_owner.size(), 1u);
    EXPECT_EQ(g_owner[0].first, WM_USER + 3u);
    WatchTwainUi();
    Click(Button(0, 4));
    EXPECT_EQ(twainui_, std::vector<uint32_t>{2});
}

// With no camera, a third argument of 1 still gives a preview. The tip is found by reading one
// screenshot pixel just above the button.
TEST_F(Preview, ToolTipShowsOverAButtonAndGoes) {
    Machine(false);
    preview_ = VM_Create(Instance(), owner_, 1);
    ASSERT_NE(preview_, nullptr);
    VM_SetVisible(preview_, 1);
    win32sim::PumpMessages(100);
    HWND b = Button(0, 3);
    RECT r;
    GetWindowRect(b, &r);
    const uint32_t tipColour = 0xFFFF7F;  // 0x7FFFFF as red-green-blue
    // The probe is 2 pixels above the button's top edge and 4 in from its left.
    auto tipAt = [&] { return win32sim::Screenshot().At(r.left + 4, r.top - 2); };
    const uint32_t before = tipAt();
    EXPECT_NE(before, tipColour);
    win32sim::MouseMove(r.left + 5, r.top + 5);
    // 600 ms of hovering is enough for the tip to appear.
    win32sim::PumpMessages(600);
    EXPECT_EQ(tipAt(), tipColour) << "the tip sits above the button";
    // The cursor stays: after five seconds the tip goes, and stays away.
    win32sim::PumpMessages(5600);
    EXPECT_EQ(tipAt(), before);
    win32sim::PumpMessages(1000);
    EXPECT_EQ(tipAt(), before);
    // Moving brings it back; moving off the button takes it away.
    win32sim::MouseMove(r.left + 6, r.top + 6);
    win32sim::PumpMessages(600);
    EXPECT_EQ(tipAt(), tipColour);
    RECT video;
    // When there is no capture window, the first strip's rectangle stands for the video area. The
    // cursor goes near its bottom-right corner, away from the button.
    GetWindowRect(vmpreview::CaptureWindow(preview_) ? vmpreview::CaptureWindow(preview_)
                                                     : vmpreview::StripWindow(preview_, 0),
                  &video);
    win32sim::MouseMove(video.right - 5, video.bottom - 5);
    win32sim::PumpMessages(600);
    EXPECT_EQ(tipAt(), before);
}

// Draws one 31 x 29 button with a 9 x 9 glyph in each of three states onto an off-screen bitmap,
// then probes single pixels.
TEST_F(Preview, ButtonDrawingFollowsItsRules) {
    // Value-initialising zeroes every field not set below.
    vmstrip::Button b{};
    b.width = 31;
    b.height = 29;
    b.glyphWidth = 9;
    b.glyphHeight = 9;
    HDC screen = GetDC(nullptr);
    b.glyph = CreateCompatibleBitmap(screen, 9, 9);
    ReleaseDC(nullptr, screen);
    b.glyphDC = CreateCompatibleDC(nullptr);
    b.maskDC = CreateCompatibleDC(nullptr);
    b.highlight = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    b.shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    // The glyph: face colour around a 3 x 3 black square at (3, 3).
    {
        HGDIOBJ old = SelectObject(b.glyphDC, b.glyph);
        RECT all{0, 0, 9, 9}, ink{3, 3, 6, 6};
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        FillRect(b.glyphDC, &all, face);
        DeleteObject(face);
        FillRect(b.glyphDC, &ink, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // The glyph is deselected again, so glyphDC does not hold it when it is deleted at the
        // end.
        SelectObject(b.glyphDC, old);
    }
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME), face = GetSysColor(COLOR_BTNFACE),
                   hi = GetSysColor(COLOR_BTNHIGHLIGHT), lo = GetSysColor(COLOR_BTNSHADOW), black = RGB(0, 0, 0),
                   untouched = RGB(1, 2, 3);
    HDC dc = CreateCompatibleDC(nullptr);
    HDC ref = GetDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(ref, 31, 29);
    ReleaseDC(nullptr, ref);
    HGDIOBJ oldTarget = SelectObject(dc, target);
    // dx = (31 - 2 - 9 - 1) / 2 = 9, dy = (29 - 2 - 9) / 2 = 9; glyph at (10, 10).
    struct Probe {
        int x, y;
        COLORREF want;
    };
    struct Case {
        int state;
        std::vector<Probe> probes;
    };
    // In the normal state the corners are skipped and the frame covers the outer ring. A highlight
    // sits at the top left, a two-pixel shadow runs along the right and bottom, and the ink lands
    // at 10 + 3 = 13. When pressed, the shadow moves to the top left and the glyph shifts one
    // pixel right and down, so the ink starts at 14 and the old right shadow becomes face.
    const Case cases[] = {
        {vmstrip::kStateNormal,
         {{0, 0, untouched}, {1, 0, frame}, {0, 1, frame}, {30, 28, untouched}, {1, 1, hi}, {29, 5, lo}, {28, 5, lo},
          {5, 27, lo}, {5, 26, lo}, {5, 5, face}, {13, 13, black}, {12, 12, face}, {16, 16, face}}},
        {vmstrip::kStatePressed,
         {{1, 0, frame}, {1, 1, lo}, {5, 1, lo}, {1, 5, lo}, {29, 5, face}, {14, 14, black}, {13, 13, face}}},
        {vmstrip::kStateDisabled,
         // Ink at (13..15, 13..15): shadow there, highlight where only the
         // down-right copy reaches, the face elsewhere.
         {{1, 1, hi}, {13, 13, lo}, {15, 15, lo}, {16, 16, hi}, {16, 14, hi}, {12, 12, face}}},
    };
    for (const Case& c : cases) {
        // Each state starts from a fill of RGB(1, 2, 3), so pixels that DrawButton leaves alone
        // can be told from those it paints.
        HBRUSH fill = CreateSolidBrush(untouched);
        RECT all{0, 0, 31, 29};
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        vmstrip::DrawButton(&b, dc, c.state);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(GetPixel(dc, p.x, p.y), p.want) << "state " << c.state << " at " << p.x << "," << p.y;
        }
    }
    SelectObject(dc, oldTarget);
    DeleteObject(target);
    DeleteDC(dc);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(b.glyph), static_cast<HGDIOBJ>(b.highlight), static_cast<HGDIOBJ>(b.shadow)})
        DeleteObject(o);
    DeleteDC(b.glyphDC);
    DeleteDC(b.maskDC);
}

// Every failed VM_Create must leave the counts of windows, global blocks and GDI objects as
// before. It must also leave no strip class registered and show no message box.
TEST_F(Preview, CreateFailsCleanly) {
    // No camera: the capture context cannot connect.
    Machine(false);
    const size_t windows = win32sim::LiveWindows(), blocks = win32sim::LiveGlobalBlocks(),
                 gdi = win32sim::LiveGdiObjects();
    EXPECT_EQ(VM_Create(Instance(), owner_, 0), nullptr);
    EXPECT_EQ(win32sim::LiveWindows(), windows);
    EXPECT_EQ(PreviewClasses(), 0);
    EXPECT_EQ(win32sim::LiveGlobalBlocks(), blocks);
    EXPECT_EQ(win32sim::LiveGdiObjects(), gdi);
    // A glyph, then a background, missing from the skin.
    for (const char* gone : {"b154.bmp", "b109.bmp"}) {
        fs::remove(machine::MapPath("C:\\WINDOWS\\system32\\skin") / gone);
        EXPECT_EQ(VM_Create(Instance(), owner_, 1), nullptr) << gone;
        EXPECT_EQ(win32sim::LiveWindows(), windows) << gone;
        EXPECT_EQ(PreviewClasses(), 0) << gone;
        EXPECT_EQ(win32sim::LiveGlobalBlocks(), blocks) << gone;
        EXPECT_EQ(win32sim::LiveGdiObjects(), gdi) << gone;
    }
    EXPECT_TRUE(win32sim::MessageBoxes().empty()) << "no box for a failed creation";
}

// The stored capture settings are written first, so each failed creation can be checked for
// leaving them as they were.
TEST_F(Preview, EveryGlobalAndPoolAllocationFailedInTurn) {
    Machine(true);
    // The user's stored capture settings survive every failed creation.
    HKEY settings;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia Tools\\", &settings), ERROR_SUCCESS);
    const DWORD rate = 33333;
    RegSetValueExA(settings, "MicroSecPerFrame", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate), sizeof rate);
    RegSetValueExA(settings, "MCIDevice", 0, REG_SZ, reinterpret_cast<const BYTE*>("Laser"), 6);
    RegCloseKey(settings);
    const auto storedSettingsKept = [] {
        HKEY key;
        if (RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia Tools\\", &key) != ERROR_SUCCESS)
            return false;
        DWORD v = 0, size = sizeof v, type = 0;
        char device[32] = "";
        DWORD dsize = sizeof device;
        const bool kept =
            RegQueryValueExA(key, "MicroSecPerFrame", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
            v == 33333 &&
            RegQueryValueExA(key, "MCIDevice", nullptr, &type, reinterpret_cast<BYTE*>(device), &dsize) == ERROR_SUCCESS &&
            std::strcmp(device, "Laser") == 0;
        RegCloseKey(key);
        return kept;
    };
    const size_t windows = win32sim::LiveWindows(), blocks = win32sim::LiveGlobalBlocks(),
                 gdi = win32sim::LiveGdiObjects();
    int failures = 0;
    // n counts up from 0, and each pass fails a later global allocation until one lets VM_Create
    // finish. Every failed pass must leave the counts, the classes and the stored settings as
    // before.
    for (long n = 0;; ++n) {
        win32sim::FailGlobalAllocAfter(n);
        HGLOBAL p = VM_Create(Instance(), owner_, 0);
        // Injection is switched off at once, so VM_Destroy and the checks run without it.
        win32sim::FailGlobalAllocAfter(-1);
        if (p) {
            VM_Destroy(p);
            break;
        }
        ++failures;
        ASSERT_TRUE(storedSettingsKept()) << n;
        ASSERT_EQ(win32sim::LiveWindows(), windows) << n;
        ASSERT_EQ(PreviewClasses(), 0) << n;
        ASSERT_EQ(win32sim::LiveGlobalBlocks(), blocks) << n;
        ASSERT_EQ(win32sim::LiveGdiObjects(), gdi) << n;
    }
    EXPECT_GT(failures, 7) << "the object, the strips and the capture context all allocate";
    // The pool allocations a creation makes (the driver's, for the capture
    // context's connection), each failed in turn.
    const uint64_t before = ntsim::PoolAllocationCount();
    VM_Destroy(VM_Create(Instance(), owner_, 0));
    const uint64_t made = ntsim::PoolAllocationCount() - before;
    ASSERT_GT(made, 0u);
    int poolFailures = 0;
    for (uint64_t n = 1; n <= made; ++n) {
        ntsim::PoolFailAllocationOnThisThread(n);
        HGLOBAL p = VM_Create(Instance(), owner_, 0);
        const bool failed = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        // A failure counts only when the injected one happened and VM_Create returned null, since
        // the driver may get past some failed allocations.
        poolFailures += failed && !p;
        if (p) VM_Destroy(p);  // the driver went on past that allocation
        if (!failed) break;    // this thread made fewer allocations than that
        ASSERT_EQ(win32sim::LiveWindows(), windows) << n;
        ASSERT_EQ(win32sim::LiveGlobalBlocks(), blocks) << n;
        ASSERT_EQ(win32sim::LiveGdiObjects(), gdi) << n;
    }
    EXPECT_GT(poolFailures, 0);
}

// TimeLimit is stored as 45 before creation. After a create and destroy, only the two string
// values have been written, and TimeLimit still reads 45.
TEST_F(Preview, StoredCaptureSettingsAreReadAndOnlyChangedOnesWritten) {
    Machine(true);
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia Tools\\", &key), ERROR_SUCCESS);
    const DWORD limit = 45;
    RegSetValueExA(key, "TimeLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&limit), sizeof limit);
    RegCloseKey(key);
    std::vector<std::string> written;
    // Records each write under a key whose path holds "Multimedia Tools", as its name plus ":d"
    // for a DWORD and ":s" for any other type.
    regsim::Store::Machine().SetObserver([&](const std::string& k, const std::string& name, const regsim::Value& v) {
        if (k.find("Multimedia Tools") != std::string::npos) written.push_back(name + (v.type == REG_DWORD ? ":d" : ":s"));
    });
    preview_ = VM_Create(Instance(), owner_, 0);
    ASSERT_NE(preview_, nullptr);
    VM_Destroy(preview_);
    preview_ = nullptr;
    regsim::Store::Machine().SetObserver(nullptr);
    // Nothing changed, so no number is written back; the two strings are.
    EXPECT_EQ(written, (std::vector<std::string>{"CaptureFile:s", "MCIDevice:s"}));
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia Tools\\", &key), ERROR_SUCCESS);
    char device[32] = "";
    DWORD size = sizeof device, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "MCIDevice", nullptr, &type, reinterpret_cast<BYTE*>(device), &size), ERROR_SUCCESS);
    // MCIDevice now holds the string that the preview wrote.
    EXPECT_STREQ(device, "VideoDisc");
    DWORD v = 0;
    size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(key, "TimeLimit", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 45u);
    RegCloseKey(key);
}

// A stray window of the first strip's class makes the preview's UnregisterClass fail during
// destroy. The preview then shows exactly one OK box captioned "Dbg", naming the call and the
// error number.
TEST_F(Preview, AClassThatWillNotGoShowsTheDebugBox) {
    Machine(false);
    preview_ = VM_Create(Instance(), owner_, 1);
    ASSERT_NE(preview_, nullptr);
    // Another window of the first strip's class keeps it registered.
    HWND stray = CreateWindowExA(0, "VidWnd_Class1", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(stray, nullptr);
    // Records are cleared just before the destroy, so only the boxes it shows are counted.
    win32sim::ClearRecords();
    VM_Destroy(preview_);
    preview_ = nullptr;
    const auto boxes = win32sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "UnregisterClass :1412");
    EXPECT_EQ(boxes[0].caption, "Dbg");
    EXPECT_EQ(boxes[0].type, MB_OK);
    DestroyWindow(stray);
}

TEST_F(Preview, CaptureImageIsTheShownPictureAsA24BitBitmap) {
    Machine(true);
    preview_ = VM_Create(Instance(), owner_, 0);
    ASSERT_NE(preview_, nullptr);
    VM_SetVisible(preview_, 1);
    // Until the preview has shown a frame (slow builds take longer).
    for (int i = 0; i < 200 && Status().dwCurrentVideoFrame == 0; ++i) win32sim::PumpMessages(50);
    ASSERT_GT(Status().dwCurrentVideoFrame, 0u);
    // The image comes as a locked pointer into a global block. GlobalHandle recovers that block so
    // the caller can unlock and free it.
    char* dib = static_cast<char*>(VM_GetCaptureImg(preview_));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(DIBWidth(dib), 160u);
    EXPECT_EQ(DIBHeight(dib), 120u);
    EXPECT_EQ(DibRd16(dib + bih::biBitCount), 24);
    // The picture is handed over in memory, and no file is left at that path on the drive.
    EXPECT_FALSE(fs::exists(machine::MapPath("C:\\VLXT274.BMP")));
    HGLOBAL h = GlobalHandle(dib);
    GlobalUnlock(h);
    GlobalFree(h);
    // A 32-bit picture becomes 24-bit of the same size, the fourth byte gone.
    HGLOBAL b32 = GlobalAlloc(GHND, 40 + 3 * 2 * 4);
    char* p = static_cast<char*>(GlobalLock(b32));
    DibWr32(p, 40);
    DibWr32(p + bih::biWidth, 3);
    DibWr32(p + bih::biHeight, 2);
    DibWr16(p + bih::biPlanes, 1);
    DibWr16(p + bih::biBitCount, 32);
    // The pixel bytes run from 1 to 24, so each output byte shows which input byte it came from.
    for (int i = 0; i < 24; ++i) p[40 + i] = static_cast<char>(i + 1);
    char* out = static_cast<char*>(vmpreview::Dib32To24(p));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(DIBWidth(out), 3u);
    EXPECT_EQ(DIBHeight(out), 2u);
    EXPECT_EQ(DibRd16(out + bih::biBitCount), 24);
    // Each 4-byte pixel keeps its first three bytes, so 1, 2, 3, 4 becomes 1, 2, 3. A row of 3 x 3
    // = 9 bytes is padded with 3 zero bytes to reach 12, a multiple of 4.
    const uint8_t want[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 0, 0, 0, 13, 14, 15, 17, 18, 19, 21, 22, 23, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out + 40, out + 40 + 24), std::vector<uint8_t>(want, want + 24));
    h = GlobalHandle(out);
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace
