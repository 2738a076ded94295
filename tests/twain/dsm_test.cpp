// The source manager as an application and its data sources see it. Each test
// gets a fresh machine root with the fake sources installed under
// C:\WINDOWS\twain_32, a hidden application window and a fresh manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/twain/twain_dsm.h"
#include "platform/win32/machine.h"
#include "platform/win32/windows.h"
#include "tests/twain/fake_source.h"

namespace {

// One triplet as a fake source received it, recorded by FakeSourceCall. Tests filter these records
// with CallsOf.
struct Call {
    std::string product;
    pTW_IDENTITY origin;
    // Copied at call time, because the origin identity is live and its Id can be rewritten by
    // later triplets.
    TW_UINT32 originId;
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    TW_MEMREF data;
    TW_IDENTITY identity;  // a copy of the data for DAT_IDENTITY triplets
};
// Cleared in SetUp, and by tests just before the span they check, so counts cover only that span.
std::vector<Call> g_calls;
// (product, dat, msg) -> what the source answers instead of its own answer.
std::map<std::tuple<std::string, TW_UINT16, TW_UINT16>, TW_UINT16> g_answers;
// Filled by AppProc. RunLoop clears it first, so after a pass it holds only that pass's
// dispatches.
std::vector<UINT> g_dispatched;  // messages that reached the application's window

LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    g_dispatched.push_back(m);
    return DefWindowProcA(h, m, wp, lp);
}

// Both paths lie under twain_32. The second sits two folders deep, and enumeration is expected to
// find it too.
constexpr char kFakePath[] = "C:\\WINDOWS\\twain_32\\Fake\\fake.ds";
constexpr char kOtherPath[] = "C:\\WINDOWS\\twain_32\\Other\\Deep\\other.ds";

std::string NameOf(const TW_IDENTITY& id) { return std::string(id.ProductName); }
// By value: the structures are packed, so their 32-bit fields may sit where
// no reference to them may point.
TW_UINT32 IdOf(const TW_IDENTITY& id) { return id.Id; }

// A zeroed identity carrying only the product name, so its Id is 0. Copying at most size minus one
// bytes into zeroed storage keeps the name terminated even when the product is longer.
TW_IDENTITY Named(const char* product) {
    TW_IDENTITY id{};
    std::strncpy(id.ProductName, product, sizeof id.ProductName - 1);
    return id;
}

// The list box of the selection dialog and its lines.
HWND SourceList(HWND dialog) {
    // Walks the dialog's template for the first LISTBOX control. It returns nullptr when the
    // dialog has no template or no list box.
    const win32sim::DialogTemplate* t = win32sim::DialogTemplateOf(dialog);
    if (!t) return nullptr;
    for (const win32sim::DialogControl& c : t->controls) {
        if (c.cls == "LISTBOX") return GetDlgItem(dialog, c.id);
    }
    return nullptr;
}
// Reads every line of a list box. Each string is sized from LB_GETTEXTLEN plus one for the
// terminator, then cut at the first terminator. For example, "Fake Camera" (11 characters) gets a
// 12-byte buffer and is stored as 11 characters.
std::vector<std::string> Lines(HWND list) {
    std::vector<std::string> out;
    const auto n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (WPARAM i = 0; static_cast<LRESULT>(i) < n; ++i) {
        std::string s(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        out.push_back(s.c_str());
    }
    return out;
}

class DsmTest : public testing::Test {
protected:
    // The machine root is named after the process id and the test name, so concurrent runs and
    // tests do not share files. It is emptied before use and removed in TearDown.
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("tq-twain-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        ASSERT_TRUE(machine::SetRoot(root_));
        win32sim::ResetUser();
        // The source manager, the dialog handler and the built-in module's presence are all
        // global, and tests change them. Each test starts from the same state.
        win32sim::ResetSourceManager();
        win32sim::SetDialogHandler(nullptr);
        win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", true);
        g_calls.clear();
        g_answers.clear();
        g_dispatched.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = AppProc;
        wc.lpszClassName = "DsmTestApp";
        // TearDown unregisters the class, so each test can register it again.
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, "DsmTestApp", "App", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // The application's identity announces the control and image groups. Its Id stays 0 until
        // MSG_OPENDSM assigns one.
        app_ = Named("Test Application");
        app_.ProtocolMajor = TWON_PROTOCOLMAJOR;
        app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        // Copies the two fake source modules into the machine root at their twain_32 paths.
        Install(FAKE_SOURCE_FILE, kFakePath);
        Install(OTHER_SOURCE_FILE, kOtherPath);
    }
    void TearDown() override {
        win32sim::ResetSourceManager();
        win32sim::SetDialogHandler(nullptr);
        win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", true);
        win32sim::ResetUser();
        UnregisterClassA("DsmTestApp", nullptr);
        // Every test must close the sources it opened. A module still loaded at this point fails
        // the test.
        EXPECT_EQ(GetModuleHandleA("fake.ds"), nullptr);
        EXPECT_EQ(GetModuleHandleA("other.ds"), nullptr);
        // Detaches from the machine root before deleting the folder behind it.
        machine::Detach();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path Host(const std::string& windowsPath) { return machine::MapPath(windowsPath); }
    void Install(const std::string& hostFile, const std::string& windowsPath) {
        const std::filesystem::path to = Host(windowsPath);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(hostFile, to, std::filesystem::copy_options::overwrite_existing);
    }
    void WriteText(const std::string& windowsPath, const std::string& text) {
        const std::filesystem::path to = Host(windowsPath);
        std::filesystem::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary) << text;
    }

    // Every triplet is sent from app_, so the manager can write app_'s Id in place.
    TW_UINT16 Dsm(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DSM_Entry(&app_, dest, dg, dat, msg, data);
    }
    // Asks for the manager's own condition, with no destination. The 0xFFFF preset makes an
    // unfilled answer visible, and the call itself must succeed.
    TW_UINT16 Condition() {
        TW_STATUS s{0xFFFF, 0};
        EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
        return s.ConditionCode;
    }
    // The parent window is passed by address, as DAT_PARENT's data.
    void OpenDsm() { ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS); }
    // Only the product name goes in. The returned copy carries whatever the manager and source
    // filled in, including the assigned Id.
    TW_IDENTITY OpenDs(const char* product) {
        TW_IDENTITY source = Named(product);
        EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS) << product;
        return source;
    }
    // Lists sources with GETFIRST, then GETNEXT until a call stops returning success. Each listed
    // identity must have Id 0, so this helper only suits times when no source is open.
    std::vector<std::string> Enumerate() {
        std::vector<std::string> names;
        TW_IDENTITY id{};
        for (TW_UINT16 rc = Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
             rc = Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
            EXPECT_EQ(IdOf(id), 0u) << NameOf(id);
            names.push_back(NameOf(id));
        }
        return names;
    }
    std::vector<Call> CallsOf(const std::string& product, TW_UINT16 dat, TW_UINT16 msg) {
        std::vector<Call> out;
        for (const Call& c : g_calls) {
            if (c.product == product && c.dat == dat && c.msg == msg) out.push_back(c);
        }
        return out;
    }
    // The application's loop: every message goes to MSG_PROCESSEVENT for each
    // open source in turn; one a source claims is not dispatched. Ends with
    // the quit message posted after what is already queued; g_dispatched then
    // holds what reached the application's window meanwhile.
    struct Claimed {
        // Fields: the Id of the source that claimed the message, the TWAIN message the manager
        // reported, and the raw message, so a test can pass it in again.
        TW_UINT32 source;
        TW_UINT16 twMessage;
        MSG msg;
    };
    // The quit is posted before the loop starts, and GetMessageA returns 0 for it, which ends the
    // loop.
    std::vector<Claimed> RunLoop(const std::vector<pTW_IDENTITY>& sources) {
        PostQuitMessage(0);
        g_dispatched.clear();
        std::vector<Claimed> claimed;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            bool taken = false;
            // Sources are tried in the order given, and the first to answer TWRC_DSEVENT takes the
            // message. Every source asked before it must answer TWRC_NOTDSEVENT.
            for (pTW_IDENTITY s : sources) {
                // TWMessage is preset to 0xFFFF so a claim that leaves it unset shows up.
                TW_EVENT event{&msg, 0xFFFF};
                const TW_UINT16 rc = Dsm(s, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
                if (rc == TWRC_DSEVENT) {
                    claimed.push_back({s->Id, event.TWMessage, msg});
                    taken = true;
                    break;
                }
                EXPECT_EQ(rc, TWRC_NOTDSEVENT);
            }
            if (!taken) {
                // Only messages no source claimed reach AppProc and so g_dispatched.
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        return claimed;
    }

    std::filesystem::path root_;
    HWND window_ = nullptr;
    TW_IDENTITY app_{};
};

}  // namespace

// The fake source modules call this for every triplet they get, naming their product; C linkage
// keeps the name unmangled. A -1 return means no override, and the source gives its own answer;
// otherwise the entry in g_answers is returned.
extern "C" int FakeSourceCall(const char* product, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                              TW_MEMREF data) {
    Call c{product, origin, origin ? origin->Id : 0, dg, dat, msg, data, {}};
    // DAT_IDENTITY data is copied at entry, except for MSG_GET, where the source fills the
    // identity in itself.
    if (dat == DAT_IDENTITY && msg != MSG_GET && data) c.identity = *static_cast<pTW_IDENTITY>(data);
    g_calls.push_back(c);
    auto it = g_answers.find({product, dat, msg});
    return it == g_answers.end() ? -1 : it->second;
}

// The Id is cleared so the check shows OPENDSM really assigns one.
TEST_F(DsmTest, OpenDsmAssignsTheApplicationAnIdAndCloseDsmEndsTheSession) {
    app_.Id = 0;
    OpenDsm();
    EXPECT_NE(IdOf(app_), 0u);
    EXPECT_EQ(Condition(), TWCC_SUCCESS);
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
    // A new session gets a new Id, and a second application one of its own.
    const TW_UINT32 first = app_.Id;
    OpenDsm();
    EXPECT_NE(IdOf(app_), first);
    TW_IDENTITY second = Named("Second Application");
    // A second application calls DSM_Entry with its own identity and must get an Id distinct from
    // app_'s.
    ASSERT_EQ(DSM_Entry(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
    EXPECT_NE(IdOf(second), IdOf(app_));
    EXPECT_NE(IdOf(second), 0u);
}

// Each step starts from a freshly reset manager and a cleared application Id, opens the manager
// only if openFirst says so, and must fail with TWCC_SEQERROR.
TEST_F(DsmTest, TripletsOutOfSequenceFailWithSeqError) {
    struct Step {
        const char* what;
        bool openFirst;
        std::function<TW_UINT16()> call;
    };
    const std::vector<Step> steps = {
        {"CLOSEDSM before OPENDSM", false,
         [this] { return Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_); }},
        {"OPENDSM twice", true,
         [this] { return Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_); }},
        {"GETFIRST before OPENDSM", false,
         [this] {
             TW_IDENTITY id{};
             return Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
         }},
        {"OPENDS before OPENDSM", false,
         [this] {
             TW_IDENTITY id = Named("Fake Camera");
             return Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id);
         }},
        {"CLOSEDS with no source open", true,
         [this] {
             TW_IDENTITY id = Named("Fake Camera");
             // Any Id fails here, because no source is open in this fresh session.
             id.Id = 99;
             return Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
         }},
        {"a triplet for a source with none open", true,
         [this] {
             TW_IDENTITY id = Named("Fake Camera");
             id.Id = 99;
             TW_CAPABILITY cap{CAP_XFERCOUNT, TWON_ONEVALUE, nullptr};
             return Dsm(&id, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
         }},
        {"CLOSEDSM with a source open", true,
         [this] {
             // The source is opened on purpose so CLOSEDSM has a source still open.
             OpenDs("Fake Camera");
             return Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        win32sim::ResetSourceManager();
        app_.Id = 0;
        if (s.openFirst) OpenDsm();
        EXPECT_EQ(s.call(), TWRC_FAILURE);
        EXPECT_EQ(Condition(), TWCC_SEQERROR);
    }
    // Nothing was opened by the failed steps: no source saw MSG_OPENDS but the
    // one the last step opened on purpose.
    EXPECT_EQ(CallsOf("Fake Camera", DAT_IDENTITY, MSG_OPENDS).size(), 1u);
}

// Three bad parent windows: no data pointer, a null handle, and the handle of a destroyed window.
// Each must fail with TWCC_BADVALUE.
TEST_F(DsmTest, OpenDsmWantsTheApplicationsWindow) {
    HWND none = nullptr;
    HWND gone = CreateWindowExA(0, "DsmTestApp", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));
    for (HWND* data : {static_cast<HWND*>(nullptr), &none, &gone}) {
        EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, data), TWRC_FAILURE);
        EXPECT_EQ(Condition(), TWCC_BADVALUE);
    }
    // Still closed: the next triplet is out of sequence.
    TW_IDENTITY id{};
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
}

// Four decoys: a text file in a source folder, a non-module .ds directly in twain_32, a module
// without the .ds extension, and a .ds outside twain_32. Only the two installed sources may be
// listed, in the order shown.
TEST_F(DsmTest, EnumerationFindsSourceModulesInSubfoldersOnly) {
    WriteText("C:\\WINDOWS\\twain_32\\Fake\\readme.txt", "not a source");
    WriteText("C:\\WINDOWS\\twain_32\\broken.ds", "not a module");
    Install(FAKE_SOURCE_FILE, "C:\\WINDOWS\\twain_32\\Fake\\fake.dll");   // a module, but no .ds
    Install(FAKE_SOURCE_FILE, "C:\\WINDOWS\\system32\\elsewhere.ds");    // outside twain_32
    OpenDsm();
    EXPECT_EQ(Enumerate(), (std::vector<std::string>{"Fake Camera", "Other Scanner"}));
    TW_IDENTITY id{};
    // Asking past the end keeps returning TWRC_ENDOFLIST, and the condition stays TWCC_SUCCESS.
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
    EXPECT_EQ(Condition(), TWCC_SUCCESS);
    // Each source was asked its identity once, and let go again.
    EXPECT_EQ(CallsOf("Fake Camera", DAT_IDENTITY, MSG_GET).size(), 1u);
    EXPECT_EQ(CallsOf("Other Scanner", DAT_IDENTITY, MSG_GET).size(), 1u);
    EXPECT_EQ(GetModuleHandleA("fake.ds"), nullptr);
    EXPECT_EQ(GetModuleHandleA("other.ds"), nullptr);
    // GETFIRST looks again: a source removed is gone from the list.
    std::filesystem::remove(Host(kOtherPath));
    EXPECT_EQ(Enumerate(), (std::vector<std::string>{"Fake Camera"}));
}

TEST_F(DsmTest, GetDefaultIsTheFirstSourceUntilTheUserChoosesOne) {
    OpenDsm();
    TW_IDENTITY id{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
    EXPECT_EQ(NameOf(id), "Fake Camera");
    win32sim::SetDialogHandler([](HWND d) {
        SendMessageA(SourceList(d), LB_SETCURSEL, 1, 0);
        win32sim::ClickButton(d, IDOK);
    });
    id = TW_IDENTITY{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
    id = TW_IDENTITY{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
    EXPECT_EQ(NameOf(id), "Other Scanner");
    // The choice outlives the session and the manager, and opening with no name opens it.
    win32sim::ResetSourceManager();
    OpenDsm();
    TW_IDENTITY opened = OpenDs("");
    EXPECT_EQ(NameOf(opened), "Other Scanner");
    // Without sources there is no default.
    win32sim::ResetSourceManager();
    std::filesystem::remove_all(Host("C:\\WINDOWS\\twain_32"));
    OpenDsm();
    // id still holds Other Scanner's identity from the call above. Even so, GETDEFAULT fails once
    // the sources are gone.
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
}

TEST_F(DsmTest, UserSelectShowsTheSourcesAndReturnsTheChoice) {
    struct Case {
        const char* what;
        const char* prefilled;  // ProductName the application passes in
        int pick;               // line to select first, -1 to leave the selection
        int button;             // 0: the user closes nothing (Escape)
        TW_UINT16 rc;
        const char* chosen;
    };
    // Each row: the name prefilled by the application, the line to pick, the button to press, and
    // the expected return code and chosen name.
    const std::vector<Case> cases = {
        {"pick the second line", "", 1, IDOK, TWRC_SUCCESS, "Other Scanner"},
        {"accept the default", "", -1, IDOK, TWRC_SUCCESS, "Fake Camera"},
        {"accept the source the application named", "Other Scanner", -1, IDOK, TWRC_SUCCESS, "Other Scanner"},
        {"cancel", "", 1, IDCANCEL, TWRC_CANCEL, ""},
        {"escape", "", 1, 0, TWRC_CANCEL, ""},
    };
    OpenDsm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null key deletes the whole [TWAIN] section of TWAIN.INI. This clears any choice an
        // earlier case saved, so each case starts with the first source as default.
        WritePrivateProfileStringA("TWAIN", nullptr, nullptr, "TWAIN.INI");
        std::vector<std::string> shown;
        // -2 is neither a line nor LB_ERR, so a handler that never ran cannot look like a real
        // selection.
        int selected = -2;
        HWND owner = nullptr;
        win32sim::SetDialogHandler([&](HWND d) {
            owner = GetWindow(d, GW_OWNER);
            HWND list = SourceList(d);
            shown = Lines(list);
            selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
            if (c.pick >= 0) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(c.pick), 0);
            // With button 0 nothing is clicked, and the case expects the dialog to end cancelled.
            if (c.button) win32sim::ClickButton(d, c.button);
        });
        TW_IDENTITY id = Named(c.prefilled);
        EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), c.rc);
        EXPECT_EQ(shown, (std::vector<std::string>{"Fake Camera", "Other Scanner"}));
        EXPECT_EQ(selected, std::string(c.prefilled).empty() ? 0 : 1);
        EXPECT_EQ(owner, window_);
        // A chosen source comes back with Id 0, because choosing does not open it. On cancel the
        // application's identity is left as it was passed in.
        if (c.rc == TWRC_SUCCESS) {
            EXPECT_EQ(NameOf(id), c.chosen);
            EXPECT_EQ(IdOf(id), 0u);
        } else {
            EXPECT_EQ(NameOf(id), c.prefilled);
        }
    }
    // Nothing to choose from.
    std::filesystem::remove_all(Host("C:\\WINDOWS\\twain_32"));
    TW_IDENTITY id{};
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
}

TEST_F(DsmTest, OpenDsAssignsIdsAndHandsTheSourceItsIdentity) {
    OpenDsm();
    // Only calls from this OPENDS onward are counted.
    g_calls.clear();
    TW_IDENTITY fake = Named("Fake Camera");
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &fake), TWRC_SUCCESS);
    EXPECT_NE(IdOf(fake), 0u);
    EXPECT_NE(IdOf(fake), IdOf(app_));
    // Manufacturer and groups are the fake source's own, so the manager filled the application's
    // structure from the source.
    EXPECT_STREQ(fake.Manufacturer, "Test Bench");
    EXPECT_EQ(TW_UINT32{fake.SupportedGroups}, DG_CONTROL | DG_IMAGE);
    const std::vector<Call> opens = CallsOf("Fake Camera", DAT_IDENTITY, MSG_OPENDS);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].origin, &app_);
    EXPECT_EQ(opens[0].originId, IdOf(app_));
    EXPECT_EQ(opens[0].dg, DG_CONTROL);
    // The source got the application's own structure, already carrying its new Id.
    EXPECT_EQ(opens[0].data, &fake);
    EXPECT_EQ(IdOf(opens[0].identity), IdOf(fake));
    EXPECT_EQ(NameOf(opens[0].identity), "Fake Camera");
    EXPECT_NE(GetModuleHandleA("fake.ds"), nullptr);
    EXPECT_EQ(GetModuleHandleA("other.ds"), nullptr);

    TW_IDENTITY other = OpenDs("Other Scanner");
    EXPECT_NE(IdOf(other), 0u);
    EXPECT_NE(IdOf(other), IdOf(fake));
    EXPECT_NE(IdOf(other), IdOf(app_));
    // An open source is listed with its Id and not loaded a second time.
    TW_IDENTITY id{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
    EXPECT_EQ(IdOf(id), IdOf(fake));
    EXPECT_EQ(CallsOf("Fake Camera", DAT_IDENTITY, MSG_GET).size(), 1u);  // only the OPENDS scan's
    // One session at a time per source.
    TW_IDENTITY again = Named("Fake Camera");
    // A second session on Fake Camera is refused while the first is open.
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_MAXCONNECTIONS);
    // Both sources are closed here, because TearDown requires both modules unloaded.
    for (TW_IDENTITY* s : {&fake, &other}) EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, s), TWRC_SUCCESS);
}

TEST_F(DsmTest, OpenDsOfAnUnknownSourceFailsWithNoDs) {
    OpenDsm();
    TW_IDENTITY id = Named("No Such Camera");
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
    EXPECT_TRUE(CallsOf("Fake Camera", DAT_IDENTITY, MSG_OPENDS).empty());
    EXPECT_TRUE(CallsOf("Other Scanner", DAT_IDENTITY, MSG_OPENDS).empty());
}

TEST_F(DsmTest, ASourceRefusingToOpenIsUnloadedAndItsConditionKept) {
    OpenDsm();
    // Forces the source's OPENDS to fail. The manager must then report the source's condition,
    // kFakeCondition, and unload the module.
    g_answers[{"Fake Camera", DAT_IDENTITY, MSG_OPENDS}] = TWRC_FAILURE;
    TW_IDENTITY id = Named("Fake Camera");
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(Condition(), kFakeCondition);
    EXPECT_EQ(GetModuleHandleA("fake.ds"), nullptr);
    // The session has no source: closing the manager is in order.
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(DsmTest, OtherTripletsReachTheSourceUnchanged) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    TW_IDENTITY other = OpenDs("Other Scanner");
    struct Case {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        TW_UINT16 answer;
    };
    // Each triplet is given a forced answer, including custom-base ones. The manager must pass it
    // through once, with the same group, triplet and data pointer, and return the source's answer
    // unchanged.
    const std::vector<Case> cases = {
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET, TWRC_SUCCESS},
        {DG_CONTROL, DAT_CAPABILITY, MSG_SET, TWRC_CHECKSTATUS},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWRC_FAILURE},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_SUCCESS},
        {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWRC_SUCCESS},
        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_XFERDONE},
        {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWRC_CANCEL},
        {DG_CONTROL, DAT_CUSTOMBASE + 7, MSG_CUSTOMBASE + 3, TWRC_CUSTOMBASE + 1},
    };
    for (const Case& c : cases) {
        for (TW_IDENTITY* dest : {&fake, &other}) {
            SCOPED_TRACE(NameOf(*dest) + " dat " + std::to_string(c.dat) + " msg " + std::to_string(c.msg));
            g_calls.clear();
            g_answers.clear();
            g_answers[{NameOf(*dest), c.dat, c.msg}] = c.answer;
            // A fresh zeroed stack buffer each time, so the pointer check proves the data was
            // handed on as is.
            char payload[64] = {};
            EXPECT_EQ(Dsm(dest, c.dg, c.dat, c.msg, payload), c.answer);
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].product, NameOf(*dest));
            EXPECT_EQ(g_calls[0].origin, &app_);
            EXPECT_EQ(g_calls[0].dg, c.dg);
            EXPECT_EQ(g_calls[0].dat, c.dat);
            EXPECT_EQ(g_calls[0].msg, c.msg);
            EXPECT_EQ(g_calls[0].data, static_cast<TW_MEMREF>(payload));
        }
    }
    // A destination that is no open source of this application goes nowhere.
    g_calls.clear();
    TW_IDENTITY stranger = Named("Fake Camera");
    // This Id is larger than both assigned Ids, so it matches no open source.
    stranger.Id = fake.Id + other.Id + 10;
    EXPECT_EQ(Dsm(&stranger, DG_CONTROL, DAT_CAPABILITY, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    EXPECT_TRUE(g_calls.empty());
    // Nor does a triplet the manager does not know without a destination.
    EXPECT_EQ(Dsm(nullptr, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);
    EXPECT_TRUE(g_calls.empty());
    for (TW_IDENTITY* s : {&fake, &other}) EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, s), TWRC_SUCCESS);
}

TEST_F(DsmTest, StatusWithoutDestinationIsTheManagersOwnAndWithOneTheSources) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    TW_IDENTITY unknown = Named("No Such Camera");
    // Leaves TWCC_NODS as the manager's condition. The next check must read it without asking any
    // source.
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &unknown), TWRC_FAILURE);
    g_calls.clear();
    EXPECT_EQ(Condition(), TWCC_NODS);
    EXPECT_TRUE(g_calls.empty());
    TW_STATUS s{0xFFFF, 0};
    // With a destination, DAT_STATUS is relayed to the source, which fills in kFakeCondition.
    EXPECT_EQ(Dsm(&fake, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
    EXPECT_EQ(s.ConditionCode, kFakeCondition);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].data, &s);
    // Reading the source's status left the manager's alone.
    EXPECT_EQ(Condition(), TWCC_SUCCESS);  // the relay itself succeeded
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_SUCCESS);
}

TEST_F(DsmTest, NotificationsArriveThroughTheMessageLoopOnceEach) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    TW_IDENTITY other = OpenDs("Other Scanner");
    // The application's own messages and the source's own event are mixed in.
    PostMessageA(window_, WM_USER + 5, 0, 0);
    // Each kFakeNotify triplet to a source is expected to end up as a queued notification, named
    // by the message, for that source. They are mixed with the application's own messages in
    // posting order.
    ASSERT_EQ(Dsm(&other, DG_CONTROL, kFakeNotify, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    PostMessageA(window_, kFakeOwnMessage, 0, 0);
    ASSERT_EQ(Dsm(&other, DG_CONTROL, kFakeNotify, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Dsm(&fake, DG_CONTROL, kFakeNotify, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    g_calls.clear();
    // Fake Camera is tried first, so it sees all five queued messages. It claims its own event and
    // its XFERREADY; Other Scanner claims its two; WM_USER + 5 is dispatched. That makes 4 claims
    // and 1 dispatch.
    const std::vector<Claimed> claimed = RunLoop({&fake, &other});
    ASSERT_EQ(claimed.size(), 4u);
    // In posting order; each notification claimed for the source that sent it.
    EXPECT_EQ(claimed[0].source, IdOf(other));
    EXPECT_EQ(claimed[0].twMessage, MSG_XFERREADY);
    EXPECT_EQ(claimed[1].source, IdOf(fake));  // the source's own event
    EXPECT_EQ(claimed[1].twMessage, MSG_NULL);
    EXPECT_EQ(claimed[2].source, IdOf(other));
    EXPECT_EQ(claimed[2].twMessage, MSG_CLOSEDSREQ);
    EXPECT_EQ(claimed[3].source, IdOf(fake));
    EXPECT_EQ(claimed[3].twMessage, MSG_XFERREADY);
    // Only the application's own message reached its window.
    EXPECT_EQ(g_dispatched, (std::vector<UINT>{WM_USER + 5}));
    // Every event went to the source first.
    EXPECT_EQ(CallsOf("Fake Camera", DAT_EVENT, MSG_PROCESSEVENT).size(), 5u);
    for (const Call& c : CallsOf("Fake Camera", DAT_EVENT, MSG_PROCESSEVENT)) EXPECT_EQ(c.origin, &app_);
    // Delivered once: a second pass finds nothing.
    EXPECT_TRUE(RunLoop({&fake, &other}).empty());
    // The same messages passed again are no notifications any more.
    g_calls.clear();
    // Three notification messages are passed again to each of the two sources, which makes 6
    // calls. Each must answer TWRC_NOTDSEVENT and leave TWMessage at its preset.
    for (const Claimed& c : claimed) {
        if (c.twMessage == MSG_NULL) continue;
        for (TW_IDENTITY* s : {&fake, &other}) {
            MSG again = c.msg;
            TW_EVENT event{&again, 0xFFFF};
            EXPECT_EQ(Dsm(s, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
            EXPECT_EQ(event.TWMessage, 0xFFFF);
        }
    }
    EXPECT_EQ(g_calls.size(), 6u);  // each still shown to the source first
    for (TW_IDENTITY* s : {&fake, &other}) EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, s), TWRC_SUCCESS);
}

TEST_F(DsmTest, NotificationsAreRefusedFromStrangersAndForOtherApplications) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    TW_IDENTITY second = Named("Second Application");
    ASSERT_EQ(DSM_Entry(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
    TW_IDENTITY stranger = Named("Stranger");
    stranger.Id = 999;
    struct Case {
        const char* what;
        pTW_IDENTITY origin, dest;
        TW_UINT16 msg;
    };
    // Origins and destinations that do not match an open source and its own application, and a
    // message that is no notification. Each must fail.
    const std::vector<Case> cases = {
        {"origin is no open source", &stranger, &app_, MSG_XFERREADY},
        {"destination is not the source's application", &fake, &second, MSG_XFERREADY},
        {"no destination", &fake, nullptr, MSG_CLOSEDSREQ},
        {"not a notification", &fake, &app_, MSG_OPENDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source's side is called directly here, with the source as origin.
        EXPECT_EQ(DSM_Entry(c.origin, c.dest, DG_CONTROL, DAT_NULL, c.msg, nullptr), TWRC_FAILURE);
    }
    // None of the refused notifications left anything in the queue.
    EXPECT_TRUE(RunLoop({&fake}).empty());
    EXPECT_TRUE(g_dispatched.empty());
    // Nor can one be posted once the application's window is gone.
    ASSERT_TRUE(DestroyWindow(window_));
    // With the application's window destroyed, a notification has nowhere to be posted and fails.
    EXPECT_EQ(Dsm(&fake, DG_CONTROL, kFakeNotify, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_TRUE(RunLoop({&fake}).empty());
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_SUCCESS);
}

TEST_F(DsmTest, ASourceCannotNotifyWhenTwain32IsMissing) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    // While the built-in module is absent, the source's notification fails and nothing is queued.
    win32sim::SetBuiltinModulePresent("twain_32.dll", false);
    EXPECT_EQ(Dsm(&fake, DG_CONTROL, kFakeNotify, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_EQ(GetModuleHandleA("TWAIN_32.DLL"), nullptr);
    EXPECT_TRUE(RunLoop({&fake}).empty());
    EXPECT_TRUE(g_dispatched.empty());
    // Back on the machine, the same request gets through.
    win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", true);
    EXPECT_EQ(Dsm(&fake, DG_CONTROL, kFakeNotify, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    const std::vector<Claimed> claimed = RunLoop({&fake});
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].twMessage, MSG_XFERREADY);
    // The source loaded the built-in module only to notify and freed it afterwards, so no handle
    // remains.
    EXPECT_EQ(GetModuleHandleA("TWAIN_32.DLL"), nullptr);  // the source let it go
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_SUCCESS);
}

TEST_F(DsmTest, CloseDsRelaysThenUnloadsTheSource) {
    OpenDsm();
    TW_IDENTITY fake = OpenDs("Fake Camera");
    // A notification still in the queue when the source closes is dropped.
    ASSERT_EQ(Dsm(&fake, DG_CONTROL, kFakeNotify, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    // A source that refuses to close stays open and loaded.
    g_answers[{"Fake Camera", DAT_IDENTITY, MSG_CLOSEDS}] = TWRC_FAILURE;
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_FAILURE);
    EXPECT_NE(GetModuleHandleA("fake.ds"), nullptr);
    g_answers.clear();
    g_calls.clear();
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_SUCCESS);
    // A successful close relays CLOSEDS once, from app_ with the application's own identity, and
    // only then unloads the module.
    const std::vector<Call> closes = CallsOf("Fake Camera", DAT_IDENTITY, MSG_CLOSEDS);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].origin, &app_);
    EXPECT_EQ(closes[0].data, &fake);
    EXPECT_EQ(GetModuleHandleA("fake.ds"), nullptr);
    // The posted message is still queued, but no source is left to claim it.
    MSG msg;
    // The queued CLOSEDSREQ is taken by hand. Passing it in for the closed source fails with
    // TWCC_SEQERROR.
    ASSERT_TRUE(PeekMessageA(&msg, window_, 0, 0, PM_REMOVE));
    TW_EVENT event{&msg, 0xFFFF};
    EXPECT_EQ(Dsm(&fake, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    // Closed is closed, and the session can end.
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &fake), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

// ---- TWAIN_32.DLL as a built-in module ----

using BuiltinModuleTest = DsmTest;

TEST_F(BuiltinModuleTest, Twain32LoadsByItsBareNameAndExportsTheManager) {
    // The built-in module answers to its bare name in any case and to its full path, all giving
    // one handle.
    HMODULE h = LoadLibraryA("TWAIN_32.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadLibraryA("twain_32.dll"), h);
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\TWAIN_32.DLL"), h);
    EXPECT_EQ(GetModuleHandleA("Twain_32.Dll"), h);
    EXPECT_EQ(reinterpret_cast<DSMENTRYPROC>(GetProcAddress(h, "DSM_Entry")), &DSM_Entry);
    EXPECT_EQ(GetProcAddress(h, "DS_Entry"), nullptr);
    char path[260] = {};
    EXPECT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
    EXPECT_STREQ(path, "C:\\WINDOWS\\TWAIN_32.DLL");
    // Three loads are undone by three frees. After that the module is gone, and a fourth free
    // fails.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandleA("TWAIN_32.DLL"), nullptr);
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(LoadLibraryA("TWAIN_33.DLL"), nullptr);
}

// With the built-in module absent, nothing by that name loads.
TEST_F(BuiltinModuleTest, AFileOfTheSameNameComesFirstAndAnAbsentModuleDoesNotLoad) {
    win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", false);
    EXPECT_EQ(LoadLibraryA("TWAIN_32.DLL"), nullptr);
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\TWAIN_32.DLL"), nullptr);
    // A module file by that name is found whether or not the built-in one is there.
    Install(FAKE_SOURCE_FILE, "C:\\WINDOWS\\system32\\TWAIN_32.DLL");
    for (bool present : {false, true}) {
        win32sim::SetBuiltinModulePresent("TWAIN_32.DLL", present);
        HMODULE h = LoadLibraryA("TWAIN_32.DLL");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetProcAddress(h, "DSM_Entry"), nullptr);
        EXPECT_NE(GetProcAddress(h, "DS_Entry"), nullptr);
        EXPECT_TRUE(FreeLibrary(h));
    }
}
