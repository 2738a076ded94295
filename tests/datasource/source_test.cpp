// TQ4800.ds loaded as a source manager loads it, driven through DS_Entry:
// identity, the state machine, failures and their boxes, the camera dialog,
// the transfers, and the notifications it sends back to the manager.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "platform/nt/kernel_control.h"
#include "platform/twain/twain.h"
#include "platform/win32/machine.h"
#include "platform/win32/windows.h"
#include "sim/session/install.h"
#include "sim/session/pc.h"

namespace fs = std::filesystem;

namespace {

// One call the source made to the manager: the origin and destination Ids (0xFFFFFFFF for a null
// identity), the origin's product name, the triplet, and whether the data pointer was null.
struct Notice {
    TW_UINT32 origin, dest;
    std::string originName;
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    bool nullData;
};
// Filled by TestManagerCalled and read by Notices. It is cleared in SetUp and between sessions so
// counts cover only the current session.
std::vector<Notice> g_notices;

}  // namespace

// Has C linkage under the name the fake manager declares, so each DSM_Entry call the loaded source
// makes becomes one Notice here.
extern "C" void TestManagerCalled(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                  TW_MEMREF data) {
    g_notices.push_back({origin ? origin->Id : 0xFFFFFFFFu, dest ? dest->Id : 0xFFFFFFFFu,
                         origin ? origin->ProductName : "", dg, dat, msg, data == nullptr});
}

namespace {

constexpr const char* kSourcePath = "C:\\WINDOWS\\twain_32\\TQ4800\\TQ4800.ds";
constexpr const char* kCameraFile = "C:\\WINDOWS\\twain_32\\TQ4800\\camera.bmp";
constexpr const char* kInfoDat = "C:\\WINDOWS\\system32\\drivers\\info.dat";
// This is also the dialog's default title, which Dialog() searches for.
constexpr const char* kProduct = "Zelto TQ4800 Digital Video Camera";
// kAppId is the test application's identity, and kSourceId is the Id that Open hands the source,
// as a manager would.
constexpr TW_UINT32 kAppId = 1, kSourceId = 7;

// Builds a sequence-error box text: the triplet-specific prefix followed by the fixed sequence
// sentence.
std::string SeqBox(const char* prefix) { return std::string(prefix) + "DG DAT MSG is out of expected sequence."; }

// A raw snapshot as the driver leaves it: 8-bit samples, unit gains, the
// camera matrix 16 x identity, a picture with structure in both directions.
std::vector<uint8_t> RawSnapshot() {
    // Format 2 with the total length in bytes 1 to 4, unit gains and a 16 x identity matrix. The
    // sample pattern changes along both x and y, so a reversed row or a swapped channel in a
    // transfer shows up as a mismatch.
    std::vector<uint8_t> s(30 + 640 * 480, 0);
    s[0] = 2;
    DibWr32(&s[1], static_cast<uint32_t>(s.size()));
    for (int i = 0; i < 4; ++i) s[9 + i] = 64;
    s[13] = s[17] = s[21] = 16;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) s[30 + y * 640 + x] = static_cast<uint8_t>((x / 3 + y * 2 + (x * y) % 7) & 0xFF);
    return s;
}

LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(h, m, wp, lp); }

class Source : public testing::Test {
protected:
    void SetUp() override {
        // Restored to 1.0 in TearDown. The calls that follow put simulated user state, records and
        // notices back to empty.
        ntsim::SetClockScale(20.0);
        win32sim::ResetUser();
        win32sim::SetScreenSize(800, 600);
        win32sim::ClearRecords();
        g_notices.clear();
        // The user reads each box and presses its button; every box must be
        // a real window with one.
        answered_ = 0;
        // Every box is answered with IDOK and counted. TearDown and Clear compare the count with
        // the recorded boxes, so a box that was recorded but never shown as a visible window with
        // an OK button fails the test.
        win32sim::SetMessageBoxHandler([this](HWND box) {
            EXPECT_TRUE(IsWindowVisible(box));
            win32sim::ClickButton(box, IDOK);
            ++answered_;
        });
    }
    void TearDown() override {
        // The source is unloaded first, then the manager DLL and user state are restored. The
        // machine goes last, so its pool leak report covers everything the session allocated.
        EXPECT_EQ(static_cast<size_t>(answered_), win32sim::MessageBoxes().size()) << "a box nobody answered";
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
        win32sim::SetMessageBoxHandler(nullptr);
        win32sim::SetDialogHandler(nullptr);
        win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", true);
        win32sim::ResetUser();
        UnregisterClassA("TwainApp", nullptr);
        pc_.reset();
        EXPECT_EQ(tqsim::Pc::PoolLeakReport(), "leaks: 0\n");
        ntsim::SetClockScale(1.0);
    }

    // The package installed on a machine; `camera`: plugged and started;
    // `manager`: a TWAIN_32.DLL that records what the source sends it.
    void Machine(bool camera, bool manager = true, bool pz140 = false) {
        tqsim::Pc::Options o;
        o.pz140 = pz140;
        // A fresh machine is made on each call; with camera set, the camera must plug in and start
        // before the package is installed.
        pc_ = std::make_unique<tqsim::Pc>(o);
        if (camera) {
            ASSERT_TRUE(pc_->PlugAndStart());
        }
        tqsim::PackageFiles files{DS_MODULE_FILE, DS_RESOURCE_FILE, PREVIEW_MODULE_FILE, PREVIEW_RESOURCES,
                                  PIXMEND_FILE};
        ASSERT_TRUE(tqsim::InstallPackage(files));
        // Copying the fake manager into system32 routes the source's DSM_Entry calls to
        // TestManagerCalled; without the copy the source has no manager to call.
        if (manager)
            fs::copy_file(FAKE_MANAGER_FILE, machine::MapPath("C:\\WINDOWS\\system32") / "TWAIN_32.DLL",
                          fs::copy_options::overwrite_existing);
        module_ = LoadLibraryA(kSourcePath);
        ASSERT_NE(module_, nullptr);
        // DS_Entry is looked up by name as a source manager would, and every triplet below goes
        // through it.
        entry_ = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module_, "DS_Entry"));
        ASSERT_NE(entry_, nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = AppProc;
        wc.lpszClassName = "TwainApp";
        RegisterClassA(&wc);
        // A visible application window that serves as hParent for the user-interface triplets.
        app_ = CreateWindowExA(0, "TwainApp", "Application", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600,
                               nullptr, nullptr, nullptr, nullptr);
        appIdentity_.Id = kAppId;
        std::strcpy(appIdentity_.ProductName, "Test application");
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        // Every call here comes from appIdentity_ (Id 1). Tests that need another origin call
        // entry_ directly.
        return entry_(&appIdentity_, dg, dat, msg, data);
    }
    TW_UINT16 Condition() {
        TW_STATUS s{};
        // Reserved is preset so the check below proves the source clears it.
        s.Reserved = 0xBEEF;
        EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
        EXPECT_EQ(s.Reserved, 0);
        return s.ConditionCode;
    }
    TW_IDENTITY SourceIdentity() {
        TW_IDENTITY id{};
        EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
        return id;
    }
    void Open() {
        TW_IDENTITY id = SourceIdentity();
        // MSG_OPENDS receives the identity the source reports, with the Id a manager would assign.
        id.Id = kSourceId;
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    }
    TW_UINT16 Enable(bool showUi = true) {
        TW_USERINTERFACE ui{};
        ui.ShowUI = showUi;
        ui.hParent = app_;
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 Disable(bool showUi = true) {
        TW_USERINTERFACE ui{};
        ui.ShowUI = showUi;
        ui.hParent = app_;
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    int answered_ = 0;
    void Clear() {
        // Every box recorded so far must have been answered before the records are dropped.
        EXPECT_EQ(static_cast<size_t>(answered_), win32sim::MessageBoxes().size()) << "a box nobody answered";
        win32sim::ClearRecords();
        answered_ = 0;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : win32sim::MessageBoxes()) out.push_back(b.caption + ": " + b.text);
        return out;
    }
    int Notices(TW_UINT16 msg) {
        int n = 0;
        // Counts by message only, whatever the other fields of the notice.
        for (const Notice& x : g_notices) n += x.msg == msg;
        return n;
    }
    HWND Dialog() { return FindWindowA(nullptr, kProduct); }

    // Does what the driver does when the camera has taken a picture.
    void DriverTookPicture() {
        std::ofstream f(machine::MapPath(kInfoDat), std::ios::binary);
        const std::vector<uint8_t> raw = RawSnapshot();
        f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        // The file is closed before the SnapShot flag is set, so its bytes are all written by the
        // time anything reads the flag.
        f.close();
        tqsim::Pc::SetModelValue("SnapShot", 1);
    }
    // Runs the application's loop until the source has asked for `msg`.
    bool WaitFor(TW_UINT16 msg, double platformMs = 3000) {
        // Pumps in 100 ms steps and stops as soon as one such notice exists. The result is whether
        // any arrived within platformMs.
        for (double t = 0; t < platformMs && Notices(msg) == 0; t += 100) win32sim::PumpMessages(100);
        return Notices(msg) > 0;
    }
    // Open, enable and a picture handed over: state 6.
    void ToStateSix() {
        Open();
        ASSERT_EQ(Enable(), TWRC_SUCCESS);
        DriverTookPicture();
        ASSERT_TRUE(WaitFor(MSG_XFERREADY));
        // Without a camera the preview failed at the start, with its box and
        // close request; what follows starts from here.
        std::erase_if(g_notices, [](const Notice& n) { return n.msg == MSG_CLOSEDSREQ; });
        Clear();
    }
    std::vector<uint8_t> Host(const char* windowsPath) {
        std::ifstream f(machine::MapPath(windowsPath), std::ios::binary);
        // A missing file gives an empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    std::unique_ptr<tqsim::Pc> pc_;
    HMODULE module_ = nullptr;
    DSENTRYPROC entry_ = nullptr;
    HWND app_ = nullptr;
    TW_IDENTITY appIdentity_{};
};

TEST_F(Source, IdentityFromItsStringTable) {
    Machine(false);
    TW_IDENTITY id = SourceIdentity();
    // The Id is 0 until an open gives the source one.
    EXPECT_EQ(TW_UINT32{id.Id}, 0u);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 1);
    EXPECT_EQ(id.Version.Language, TWLG_USA);
    EXPECT_EQ(id.Version.Country, TWCY_USA);
    EXPECT_STREQ(id.Version.Info, kProduct);
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 8);
    EXPECT_EQ(TW_UINT32{id.SupportedGroups}, 3u);  // a packed field, read by value
    EXPECT_STREQ(id.Manufacturer, kProduct);
    EXPECT_STREQ(id.ProductFamily, kProduct);
    EXPECT_STREQ(id.ProductName, kProduct);
    // The 156 bytes of the standard's layout, and no more.
    std::vector<uint8_t> buffer(200, 0xAB);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, buffer.data()), TWRC_SUCCESS);
    // ProductName is the last 34-byte string of the identity, so offset 156 - 34 holds the product
    // name's first letter. The untouched byte at 156 shows nothing was written past the structure.
    EXPECT_EQ(buffer[156 - 34], 'Z');  // ProductName
    EXPECT_EQ(buffer[156], 0xAB);
}

// Triplets failing in the state the source is in: the code DAT_STATUS
// reports once (then success), and the box shown, if any.
struct Refusal {
    const char* name;
    int state;  // 3: loaded, 4: opened, 5: enabled
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    TW_UINT16 condition;
    const char* box;  // nullptr: none
};

class Refusals : public Source, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ConditionAndBox) {
    const Refusal& r = GetParam();
    Machine(false);
    // The source is brought to the state the case names before the failing call: 4 after opening,
    // and 5 after enabling as well.
    if (r.state >= 4) Open();
    if (r.state >= 5) {
        ASSERT_EQ(Enable(), TWRC_SUCCESS);
    }
    Clear();
    // Zeroed and large enough for any triplet's structure; user-interface triplets also get a real
    // parent window.
    uint8_t data[1100] = {};
    if (r.dat == DAT_USERINTERFACE) reinterpret_cast<TW_USERINTERFACE*>(data)->hParent = app_;
    EXPECT_EQ(Call(r.dg, r.dat, r.msg, data), TWRC_FAILURE);
    std::vector<std::string> boxes;
    if (r.box) boxes.push_back(std::string("TQ4800: ") + r.box);
    EXPECT_EQ(Boxes(), boxes);
    if (r.box) {
        // A box, when there is one, carries the error icon.
        EXPECT_EQ(win32sim::MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
    }
    EXPECT_EQ(Condition(), r.condition);
    // The condition is reported once, and the second query finds it reset to success.
    EXPECT_EQ(Condition(), TWCC_SUCCESS);
}

const std::string kEnableSeq = SeqBox("General failure in response to MSG_ENABLEDS.  ");
const std::string kDisableSeq = SeqBox("General failure in response to MSG_DISABLEDS.  ");
const std::string kOpenSeq = SeqBox("General failure in response to MSG_OPENDS.  ");
const std::string kCloseSeq = SeqBox("General failure in response to MSG_CLOSEDS.  ");
const std::string kInfoSeq = SeqBox("General failure in transfer.  ");
const std::string kPendingSeq = SeqBox("General failure in response to DAT_PENDINGXFER.  ");
const std::string kNativeSeq = SeqBox("General failure in response to DAT_IMAGENATIVEXFER.  ");
const std::string kSetupMemSeq = SeqBox("General failure in response to DAT_SETUPMEMXFER, not supported.  ");
const std::string kPaletteSeq = SeqBox("General failure in response to DAT_PALETTE8.  ");

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Source, Refusals,
    testing::Values(
        Refusal{"EnableBeforeOpen", 3, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWCC_SEQERROR, kEnableSeq.c_str()},
        Refusal{"DisableWhenOpen", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWCC_SEQERROR, kDisableSeq.c_str()},
        Refusal{"OpenTwice", 4, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TWCC_SEQERROR, kOpenSeq.c_str()},
        Refusal{"CloseBeforeOpen", 3, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWCC_SEQERROR, kCloseSeq.c_str()},
        Refusal{"IdentitySet", 3, DG_CONTROL, DAT_IDENTITY, MSG_SET, TWCC_BADPROTOCOL,
                "General failure in response to DAT_IDENTITY.  Bad protocol error."},
        Refusal{"UserInterfaceGet", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_GET, TWCC_BADPROTOCOL,
                "General failure in response to DAT_USERINTERFACE.  Bad protocol error."},
        Refusal{"StatusSet", 3, DG_CONTROL, DAT_STATUS, MSG_SET, TWCC_BADPROTOCOL,
                "General failure in response to DAT_STATUS.  Bad protocol error."},
        Refusal{"GroupFour", 4, 4, DAT_IDENTITY, MSG_GET, TWCC_BADPROTOCOL, nullptr},
        Refusal{"UnknownControlDat", 4, DG_CONTROL, 0x0ABC, MSG_GET, TWCC_BADPROTOCOL, nullptr},
        Refusal{"UnknownImageDat", 4, DG_IMAGE, 0x01FF, MSG_GET, TWCC_BADPROTOCOL, nullptr},
        Refusal{"ImageInfoWhenEnabled", 5, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWCC_SEQERROR, kInfoSeq.c_str()},
        Refusal{"PendingGetBeforeOpen", 3, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWCC_SEQERROR, kPendingSeq.c_str()},
        Refusal{"PendingResetWhenEnabled", 5, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, TWCC_SEQERROR,
                kPendingSeq.c_str()},
        Refusal{"NativeWhenEnabled", 5, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWCC_SEQERROR, kNativeSeq.c_str()},
        Refusal{"SetupMemBeforeOpen", 3, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, TWCC_SEQERROR, kSetupMemSeq.c_str()},
        Refusal{"SetupMemSet", 4, DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, TWCC_BADPROTOCOL,
                "General failure in response to DAT_SETUPMEMXFER, not supported.  Bad protocol error."},
        Refusal{"XferGroupBeforeOpen", 3, DG_CONTROL, DAT_XFERGROUP, MSG_GET, TWCC_SEQERROR,
                "General failure in response to DAT_XFERGROUP, not supported.  DG DAT MSG is out of expected "
                "sequence."},
        Refusal{"LayoutEndXfer", 3, DG_IMAGE, DAT_IMAGELAYOUT, MSG_ENDXFER, TWCC_BADPROTOCOL,
                "General failure in response to DAT_IMAGELAYOUT.  Bad protocol error."},
        Refusal{"PaletteBeforeOpen", 3, DG_IMAGE, DAT_PALETTE8, MSG_GET, TWCC_SEQERROR, kPaletteSeq.c_str()},
        Refusal{"CapabilityUnknownMessage", 4, DG_CONTROL, DAT_CAPABILITY, MSG_ENDXFER, TWCC_BADPROTOCOL,
                "General failure in response to DAT_CAPS.  Bad protocol error."}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(Source, ConditionCodeLifetime) {
    Machine(false);
    // A control failure's code survives a successful control triplet...
    EXPECT_EQ(Enable(), TWRC_FAILURE);
    SourceIdentity();
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    // ...but an image triplet starts from success, even one that succeeds.
    EXPECT_EQ(Enable(), TWRC_FAILURE);
    TW_IMAGELAYOUT layout{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    EXPECT_EQ(Condition(), TWCC_SUCCESS);
    EXPECT_EQ(layout.Frame.Left.Whole, 22);
    EXPECT_EQ(layout.Frame.Bottom.Frac, 33);
    EXPECT_EQ(TW_UINT32{layout.DocumentNumber}, 4u);
    EXPECT_EQ(TW_UINT32{layout.PageNumber}, 88u);
    EXPECT_EQ(TW_UINT32{layout.FrameNumber}, 1u);
}

TEST_F(Source, OpenAndCloseKeepTheIdentities) {
    Machine(false);
    // A trace file left from before the open must be deleted by the open.
    std::ofstream(machine::MapPath("C:\\") / "twsrc.log") << "old trace";
    Open();
    EXPECT_FALSE(fs::exists(machine::MapPath("C:\\") / "twsrc.log"));
    EXPECT_EQ(TW_UINT32{SourceIdentity().Id}, kSourceId);  // the manager's copy, with its Id
    // Another application's calls are not dispatched at all.
    TW_IDENTITY other{};
    other.Id = 99;
    TW_IDENTITY got{};
    // A caller other than the opening application gets a failure, and its structure stays
    // untouched.
    EXPECT_EQ(entry_(&other, DG_CONTROL, DAT_IDENTITY, MSG_GET, &got), TWRC_FAILURE);
    EXPECT_EQ(TW_UINT32{got.Id}, 0u);
    // A second open fails, deletes the log again, keeps the application.
    std::ofstream(machine::MapPath("C:\\") / "twsrc.log") << "old trace";
    TW_IDENTITY id = SourceIdentity();
    EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_FALSE(fs::exists(machine::MapPath("C:\\") / "twsrc.log"));
    EXPECT_EQ(TW_UINT32{SourceIdentity().Id}, kSourceId);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    // Closed: anyone may call again.
    EXPECT_EQ(entry_(&other, DG_CONTROL, DAT_IDENTITY, MSG_GET, &got), TWRC_SUCCESS);
}

TEST_F(Source, ProcessEventWithoutDialogIsNotTheSources) {
    Machine(false);
    MSG m{};
    m.hwnd = app_;
    m.message = WM_KEYDOWN;
    TW_EVENT e{&m, 0x1234};
    // With no dialog open the event is not the source's, and TWMessage is left as given.
    EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e), TWRC_NOTDSEVENT);
    EXPECT_EQ(e.TWMessage, 0x1234);
}

TEST_F(Source, EnableShowsTheCameraDialogWithItsPreview) {
    // Each ShowUI value runs a whole session. The end of the loop body tears it down the same way
    // TearDown does, so the second session starts on a fresh machine.
    for (bool showUi : {true, false}) {
        SCOPED_TRACE(showUi ? "ShowUI 1" : "ShowUI 0");
        Machine(true);
        tqsim::Pc::SetModelValue("SnapShot", 1);  // a stale answer from another session
        Open();
        ASSERT_EQ(Enable(showUi), TWRC_SUCCESS);
        win32sim::PumpMessages(200);
        HWND dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsWindowVisible(dialog));  // the template's style shows it either way
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        // Enabling sets TwainDS to 1 and SnapType to 2 and clears the stale SnapShot.
        EXPECT_EQ(tqsim::Pc::ModelValue("TwainDS"), 1u);
        EXPECT_EQ(tqsim::Pc::ModelValue("SnapType"), 2u);
        EXPECT_EQ(tqsim::Pc::ModelValue("SnapShot"), 0u);
        // The preview sized the dialog and made it topmost.
        RECT r;
        GetWindowRect(dialog, &r);
        EXPECT_GT(r.right - r.left, 100);
        EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
        // Counted now, so the disable below can be shown to free the preview's GDI objects.
        const size_t gdi = win32sim::LiveGdiObjects();
        // Keyboard messages for the dialog are the source's.
        MSG m{};
        m.hwnd = dialog;
        m.message = WM_KEYDOWN;
        m.wParam = VK_TAB;
        TW_EVENT e{&m, 0x1234};
        EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e), TWRC_DSEVENT);
        // The source takes the dialog's own key message and tells the application there is nothing
        // for it.
        EXPECT_EQ(e.TWMessage, MSG_NULL);
        EXPECT_EQ(Disable(showUi), TWRC_SUCCESS);
        EXPECT_LT(win32sim::LiveGdiObjects(), gdi);  // the preview's skin is gone
        // After disabling, the dialog stays visible only when ShowUI was 1; with ShowUI 0 it is
        // hidden.
        EXPECT_EQ(IsWindowVisible(dialog) != 0, showUi);
        EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
        // Closing destroys the dialog window.
        EXPECT_FALSE(IsWindow(dialog));
        FreeLibrary(module_);
        module_ = nullptr;
        win32sim::ResetUser();
        UnregisterClassA("TwainApp", nullptr);
        pc_.reset();
        EXPECT_EQ(tqsim::Pc::PoolLeakReport(), "leaks: 0\n");
        g_notices.clear();
        Clear();
    }
}

TEST_F(Source, TitleFromTheLanguageFile) {
    Machine(false);
    // Without the language file, the dialog takes the product name as its title.
    fs::remove(machine::MapPath("C:\\WINDOWS\\zm612lan.ini"));
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    EXPECT_NE(Dialog(), nullptr);  // the default title
    Disable();
    Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
    std::ofstream(machine::MapPath("C:\\WINDOWS") / "zm612lan.ini")
        << "[" << GetSystemDefaultLangID() << "]\r\nTitleName=Kamera TQ4800\r\n";
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    EXPECT_NE(FindWindowA(nullptr, "Kamera TQ4800"), nullptr);
}

// What the dialog says at start for each driver status, and that the
// preview is made all the same.
TEST_F(Source, DriverStatusBoxes) {
    const struct {
        DWORD status;
        const char* box;
    } cases[] = {{0, nullptr}, {4, "Device in used"}, {5, "Device in used"}, {8, "Please plug camera in"}};
    Machine(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        g_notices.clear();
        Clear();
        Open();
        tqsim::Pc::SetModelValue("DriverStatus", c.status);
        ASSERT_EQ(Enable(), TWRC_SUCCESS);
        std::vector<std::string> boxes;
        if (c.box) boxes.push_back(std::string("TQ4800: ") + c.box);
        EXPECT_EQ(Boxes(), boxes);
        // Each status box comes with exactly one close request to the application.
        EXPECT_EQ(Notices(MSG_CLOSEDSREQ), c.box ? 1 : 0);
        // The preview exists: disabling tears it down and the skin goes.
        const size_t gdi = win32sim::LiveGdiObjects();
        Disable();
        EXPECT_LT(win32sim::LiveGdiObjects(), gdi);
        Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
        // The status goes back to 0 so the next case sees only its own value.
        tqsim::Pc::SetModelValue("DriverStatus", 0);
    }
}

TEST_F(Source, WithoutCameraThePreviewFailsAndTheUserIsToldSo) {
    Machine(false);
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    // With no camera the preview cannot start, which gives one box and one close request.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TQ4800: Please check if camera is OK"});
    ASSERT_EQ(Notices(MSG_CLOSEDSREQ), 1);
    const Notice& n = g_notices.back();
    // The close request goes from the source's identity to the application's, as DG_CONTROL with
    // DAT_NULL and no data.
    EXPECT_EQ(n.origin, kSourceId);
    EXPECT_EQ(n.originName, kProduct);
    EXPECT_EQ(n.dest, kAppId);
    EXPECT_EQ(n.dg, DG_CONTROL);
    EXPECT_EQ(n.dat, DAT_NULL);
    EXPECT_TRUE(n.nullData);
}

TEST_F(Source, PictureHandedOverOnce) {
    Machine(false);
    ToStateSix();
    EXPECT_EQ(Notices(MSG_XFERREADY), 1);
    const Notice& n = g_notices.back();
    EXPECT_EQ(n.origin, kSourceId);
    EXPECT_EQ(n.dest, kAppId);
    // The timer is gone: no second hand-over however long the loop runs.
    win32sim::PumpMessages(3000);
    EXPECT_EQ(Notices(MSG_XFERREADY), 1);
    // The camera file is complete (54-byte header plus 640 x 480 x 3 pixels), and the driver's
    // SnapShot flag is cleared.
    EXPECT_EQ(Host(kCameraFile).size(), 921654u);
    EXPECT_EQ(tqsim::Pc::ModelValue("SnapShot"), 0u);
    // ENDXFER leaves state 6; RESET goes back to 5.
    TW_PENDINGXFERS p{};
    p.Count = 5;
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    // ENDXFER sets the pending count to 0 whatever it held. Image info still succeeds afterwards,
    // so the source stays in state 6 until RESET.
    EXPECT_EQ(p.Count, 0);
    TW_IMAGEINFO info{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
    EXPECT_NE(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
}

TEST_F(Source, WithoutManagerTheStateStillMoves) {
    // With no TWAIN_32.DLL anywhere the source's notices go nowhere, but the picture still moves
    // it to state 6.
    win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", false);
    Machine(false, /*manager=*/false);
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    DriverTookPicture();
    win32sim::PumpMessages(2000);
    TW_IMAGEINFO info{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);  // state 6
}

TEST_F(Source, ImageInfoOfTheCameraPicture) {
    Machine(false);
    ToStateSix();
    TW_IMAGEINFO info{};
    // Preset so the check below shows that Compression is written.
    info.Compression = 77;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.XResolution.Whole, 100);
    EXPECT_EQ(info.YResolution.Frac, 0);
    EXPECT_EQ(TW_INT32{info.ImageWidth}, 640);
    EXPECT_EQ(TW_INT32{info.ImageLength}, 480);
    EXPECT_EQ(info.SamplesPerPixel, 3);
    EXPECT_EQ(info.BitsPerSample[0], 8);
    EXPECT_EQ(info.BitsPerSample[2], 8);
    // There are three 8-bit samples, and the fourth BitsPerSample entry is 0.
    EXPECT_EQ(info.BitsPerSample[3], 0);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.PixelType, TWPT_RGB);
    EXPECT_EQ(info.Planar, 0);
    EXPECT_EQ(info.Compression, TWCP_NONE);
}

// The camera file damaged after the hand-over: each failure of the header
// reader, with its box.
TEST_F(Source, ImageInfoFailures) {
    // Four damaged files: one removed, one of three bytes, one without the BM mark, and a 16-byte
    // file whose info header stops after its first two bytes.
    const struct {
        const char* name;
        std::vector<uint8_t> file;  // empty name: no file
        bool remove;
        TW_UINT16 condition;
        const char* box;
    } cases[] = {
        {"gone", {}, true, TWCC_OPERATIONERROR, "General failure in transfer file open.  An operation error just occurred."},
        {"short", {'B', 'M', 0}, false, TWCC_BUMMER, "General failure in transfer reading file header.  Bummer error."},
        {"type", std::vector<uint8_t>(60, 'X'), false, TWCC_BADVALUE,
         "General failure in transfer file is wrong type.  Bad value error."},
        {"info", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, false, TWCC_BUMMER,
         "General failure in transfer reading file info header.  Bummer error."},
    };
    Machine(false);
    ToStateSix();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        // Each case replaces the camera file while the source stays in state 6.
        if (c.remove) {
            fs::remove(machine::MapPath(kCameraFile));
        } else {
            std::ofstream f(machine::MapPath(kCameraFile), std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        }
        TW_IMAGEINFO info{};
        EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
        EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("TQ4800: ") + c.box});
        EXPECT_EQ(Condition(), c.condition);
        // The transfers fail without a box and use no picture.
        TW_UINT32 handle[2] = {};
        // After a failed info read, a native transfer fails with an operation error and shows no
        // box.
        EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, handle), TWRC_FAILURE);
        EXPECT_EQ(Condition(), TWCC_OPERATIONERROR);
    }
    // A header that is not the 40-byte one.
    std::vector<uint8_t> f = std::vector<uint8_t>(54, 0);
    // biSize is 108 instead of 40: a readable header of another kind, refused with its own box.
    f[0] = 'B', f[1] = 'M', f[14] = 108;
    std::ofstream(machine::MapPath(kCameraFile), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(f.data()), 54);
    Clear();
    TW_IMAGEINFO info{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TQ4800: General failure in transfer bad info header info.  Bad value "
                                                "error."});
}

TEST_F(Source, NativeTransferHandsTheApplicationThePackedPicture) {
    Machine(false);
    ToStateSix();
    const std::vector<uint8_t> file = Host(kCameraFile);
    HGLOBAL handle[2] = {};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, handle), TWRC_XFERDONE);
    ASSERT_NE(handle[0], nullptr);
    // The handle holds the file without its 14-byte file header, that is, the info header followed
    // by the pixels.
    ASSERT_EQ(GlobalSize(handle[0]), file.size() - 14);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(handle[0]));
    EXPECT_EQ(std::memcmp(p, file.data() + 14, file.size() - 14), 0);
    GlobalUnlock(handle[0]);
    GlobalFree(handle[0]);
    // 507 reaches the dialog through the loop: one close request.
    EXPECT_EQ(Notices(MSG_CLOSEDSREQ), 0);
    win32sim::PumpMessages(100);
    EXPECT_EQ(Notices(MSG_CLOSEDSREQ), 1);
    // After the transfer the driver's TwainDS is back to 0.
    EXPECT_EQ(tqsim::Pc::ModelValue("TwainDS"), 0u);
}

TEST_F(Source, MemoryTransferInStrips) {
    Machine(false);
    ToStateSix();
    const std::vector<uint8_t> file = Host(kCameraFile);
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32{setup.MinBufSize}, 51200u);
    EXPECT_EQ(TW_UINT32{setup.MaxBufSize}, 409600u);
    EXPECT_EQ(TW_UINT32{setup.Preferred}, 409600u);

    // The 16 guard bytes of 0xCD past the 409600 usable ones show that no strip writes beyond
    // Memory.Length.
    std::vector<uint8_t> buffer(409600 + 16, 0xCD);
    TW_IMAGEMEMXFER x{};
    x.Memory.TheMem = buffer.data();
    // Too small or too large a buffer: refused, nothing delivered.
    for (TW_UINT32 length : {51199u, 409601u}) {
        x.Memory.Length = length;
        EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
        EXPECT_EQ(buffer[0], 0xCD);
    }
    x.Memory.Length = 409600;
    std::vector<uint8_t> picture;
    // 409600 / 1920 bytes per row is 213.3, so the strips hold 213 rows: 213 + 213 + 54 = 480. The
    // fourth call succeeds with 0 rows at offset 480, and only the next call reports the end.
    const TW_UINT32 rows[] = {213, 213, 54, 0};
    for (int strip = 0; strip < 4; ++strip) {
        SCOPED_TRACE(strip);
        ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
        EXPECT_EQ(TW_UINT32{x.Rows}, rows[strip]);
        EXPECT_EQ(TW_UINT32{x.BytesPerRow}, 1920u);
        EXPECT_EQ(TW_UINT32{x.Columns}, 640u);
        EXPECT_EQ(TW_UINT32{x.XOffset}, 0u);
        EXPECT_EQ(TW_UINT32{x.YOffset}, strip == 3 ? 480u : 213u * strip);
        EXPECT_EQ(TW_UINT32{x.BytesWritten}, 1920u * rows[strip]);
        EXPECT_EQ(buffer[409600], 0xCD);
        picture.insert(picture.end(), buffer.begin(), buffer.begin() + x.BytesWritten);
    }
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_XFERDONE);
    EXPECT_EQ(TW_UINT32{x.BytesWritten}, 0u);
    // Top row first, red green blue: the file's rows reversed and swapped.
    ASSERT_EQ(picture.size(), 921600u);
    size_t wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int i = 0; i < 640; ++i)
            for (int c = 0; c < 3; ++c)
                wrong += picture[(y * 640 + i) * 3 + c] != file[54 + ((479 - y) * 640 + i) * 3 + (2 - c)];
    EXPECT_EQ(wrong, 0u);
    win32sim::PumpMessages(100);
    EXPECT_EQ(Notices(MSG_CLOSEDSREQ), 1);
}

TEST_F(Source, MemoryTransferAbortsAfterAThousandCalls) {
    Machine(false);
    ToStateSix();
    std::vector<uint8_t> buffer(409600);
    TW_IMAGEMEMXFER x{};
    x.Memory.TheMem = buffer.data();
    x.Memory.Length = 1000;  // refused, but each call counts
    // A thousand refused calls within one transfer pass without any box.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_TRUE(Boxes().empty());
    // Preset so the check shows BytesWritten is cleared on the abort.
    x.BytesWritten = 5;
    // The 1001st call ends the transfer with XFERDONE and one box.
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_XFERDONE);
    EXPECT_EQ(TW_UINT32{x.BytesWritten}, 0u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TQ4800: The source aborts a memory transfer"});
    // The next transfer starts afresh.
    x.Memory.Length = 409600;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
    // The count and the position start over, so the first strip is at the top again.
    EXPECT_EQ(TW_UINT32{x.YOffset}, 0u);
}

TEST_F(Source, FileTransferCopiesTheCameraFile) {
    Machine(false);
    ToStateSix();
    TW_SETUPFILEXFER setup{};
    std::strcpy(setup.FileName, "C:\\pictures.bmp");
    setup.Format = 7;  // ignored: always a BMP
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_TRUE(fs::exists(machine::MapPath("C:\\") / "pictures.bmp"));  // made empty at once
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        TW_SETUPFILEXFER got{};
        ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, msg, &got), TWRC_SUCCESS);
        // Whatever name was set, the three get messages report this fixed name and the BMP format.
        EXPECT_STREQ(got.FileName, "c:\\twain.bmp");
        EXPECT_EQ(got.Format, TWFF_BMP);
        EXPECT_EQ(got.VRefNum, 0);
    }
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    // The transfer copies the camera file byte for byte to the name set earlier.
    EXPECT_EQ(Host("C:\\pictures.bmp"), Host(kCameraFile));
    win32sim::PumpMessages(100);
    EXPECT_EQ(Notices(MSG_CLOSEDSREQ), 1);
    // A name the machine cannot hold.
    std::strcpy(setup.FileName, "D:\\elsewhere.bmp");
    Clear();
    EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TQ4800: Unable to create file <<DAT_SETUPFILEXFER>>Bad value error."});
}

TEST_F(Source, FixedAnswers) {
    Machine(false);
    Open();
    TW_UINT32 group = 0xFFFF0000u;
    ASSERT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    // The source ORs DG_IMAGE into the value it was given and keeps the preset high bits.
    EXPECT_EQ(group, 0xFFFF0000u | DG_IMAGE);
    TW_PALETTE8 palette{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_RESET, &palette), TWRC_SUCCESS);
    EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_FAILURE);  // no picture yet
    EXPECT_EQ(Condition(), TWCC_OPERATIONERROR);
    // These settings are accepted without any data.
    for (TW_UINT16 dat : {DAT_GRAYRESPONSE, DAT_RGBRESPONSE, DAT_JPEGCOMPRESSION})
        EXPECT_EQ(Call(DG_IMAGE, dat, MSG_SET, nullptr), TWRC_SUCCESS);
    // The colour description fills the structure it is given and not a byte more.
    std::vector<uint8_t> cie(sizeof(TW_CIECOLOR) + 12, 0xEE);
    ASSERT_EQ(Call(DG_IMAGE, DAT_CIECOLOR, MSG_GET, cie.data()), TWRC_SUCCESS);
    const auto* c = reinterpret_cast<const TW_CIECOLOR*>(cie.data());
    EXPECT_EQ(c->ColorSpace, TWPT_RGB);
    EXPECT_EQ(c->DeviceDependent, 1);
    EXPECT_EQ(c->StageABC.Mix[2][1].Whole, 2);
    EXPECT_EQ(c->StageLMN.Decode[0].StartIn.Whole, 1);
    EXPECT_EQ(c->WhitePoint.Z.Whole, 6);
    EXPECT_EQ(c->BlackInk.X.Whole, 1);
    EXPECT_EQ(c->Samples[0].Whole, 99);
    for (size_t i = sizeof(TW_CIECOLOR); i < cie.size(); ++i) EXPECT_EQ(cie[i], 0xEE);
}

TEST_F(Source, PaletteOfTheCameraPictureIsEmpty) {
    Machine(false);
    ToStateSix();
    TW_PALETTE8 palette{};
    // Preset so the check shows the count is written as 0.
    palette.NumColors = 9;
    ASSERT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
    EXPECT_EQ(palette.NumColors, 0);
    EXPECT_EQ(palette.PaletteType, TWPA_RGB);
}

TEST_F(Source, PictureRequestsAndTheDisabledDialog) {
    Machine(false);
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    HWND dialog = Dialog();
    // The picture button, twice: the driver is asked once.
    SendMessageA(dialog, WM_USER + 4, 0, 0);
    EXPECT_EQ(tqsim::Pc::ModelValue("SnapShoot"), 1u);
    tqsim::Pc::SetModelValue("SnapShoot", 0);
    // A second press while the first request is outstanding does not ask the driver again: the
    // flag the test cleared stays 0.
    SendMessageA(dialog, WM_USER + 4, 0, 0);
    EXPECT_EQ(tqsim::Pc::ModelValue("SnapShoot"), 0u);
    // The application's modal window disables the dialog: the driver's
    // answer is dropped at the next tick, no picture taken.
    EnableWindow(dialog, FALSE);
    DriverTookPicture();
    win32sim::PumpMessages(1200);
    // The driver's SnapShot answer is cleared, no transfer is offered and no camera file is
    // written.
    EXPECT_EQ(tqsim::Pc::ModelValue("SnapShot"), 0u);
    EXPECT_EQ(Notices(MSG_XFERREADY), 0);
    EXPECT_FALSE(fs::exists(machine::MapPath(kCameraFile)));
    // Resizing follows the preview's width only.
    EnableWindow(dialog, TRUE);
    // WM_USER + 2 carries the preview's width in wParam and its height in lParam. The window adds
    // a border to the width, and a border plus a caption to the height.
    SendMessageA(dialog, WM_USER + 2, 300, 100);
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.right - r.left, 300 + GetSystemMetrics(SM_CXBORDER));
    EXPECT_EQ(r.bottom - r.top, 100 + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION));
    // A second request with height 200 leaves the height as the first request set it.
    SendMessageA(dialog, WM_USER + 2, 300, 200);
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.bottom - r.top, 100 + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION));
    // The exit button ends the session.
    SendMessageA(dialog, WM_USER + 3, 0, 0);
    // At least one close request, because without a camera the failed preview already asked for
    // one at enable.
    EXPECT_GE(Notices(MSG_CLOSEDSREQ), 1);
}

TEST_F(Source, TwoSessionsInOneProcess) {
    Machine(true);
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        g_notices.clear();
        Open();
        ASSERT_EQ(Enable(), TWRC_SUCCESS);
        // Nothing is handed over before this session's own picture.
        win32sim::PumpMessages(1500);
        EXPECT_EQ(Notices(MSG_XFERREADY), 0);
        SendMessageA(Dialog(), WM_USER + 4, 0, 0);
        // This waits longer than the default, for a picture the simulated camera really takes.
        ASSERT_TRUE(WaitFor(MSG_XFERREADY, 20000));
        HGLOBAL handle[2] = {};
        // The application owns the returned handle and frees it here.
        ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, handle), TWRC_XFERDONE);
        GlobalFree(handle[0]);
        // The native transfer leads to a close request; the session is then disabled and closed
        // for the next round.
        ASSERT_TRUE(WaitFor(MSG_CLOSEDSREQ));
        EXPECT_EQ(Disable(), TWRC_SUCCESS);
        EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    }
}

}  // namespace

namespace {

TEST_F(Source, CameraUnpluggedWhileTheDialogIsOpen) {
    Machine(true);
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    win32sim::PumpMessages(500);
    ASSERT_TRUE(Boxes().empty());
    // The camera is unplugged while the dialog is open.
    ASSERT_TRUE(pc_->Unplug());
    win32sim::PumpMessages(1000);
    // The user asks for a picture that cannot come, then leaves.
    SendMessageA(Dialog(), WM_USER + 4, 0, 0);
    win32sim::PumpMessages(2000);
    EXPECT_EQ(Notices(MSG_XFERREADY), 0);
    SendMessageA(Dialog(), WM_USER + 3, 0, 0);
    EXPECT_EQ(Notices(MSG_CLOSEDSREQ), 1);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    EXPECT_TRUE(Boxes().empty());  // the preview itself says nothing
    // The driver status is left at 8, which the next enable turns into the plug-in box.
    EXPECT_EQ(tqsim::Pc::ModelValue("DriverStatus"), 8u);
    // The next session finds no camera and says so.
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    // Two boxes appear in this order: the status box first, then the failed preview's box.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"TQ4800: Please plug camera in", "TQ4800: Please check if camera is OK"}));
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
}

}  // namespace
