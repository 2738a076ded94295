// The headless dialogs the configure dialog runs on: resource scripts,
// modal runs driven by the test hook, controls and scroll bars.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"

namespace fs = std::filesystem;

namespace {

// The same text is parsed directly by the first test and is written beside the module as
// dlgtest.rc for the modal tests. It mixes forms the parser must accept: a #define line, trailing
// // comments, doubled quotes in a caption, commas inside a quoted string, styles joined by |,
// both BEGIN/END and brace blocks, and a dialog named by a number.
const char kScript[] = R"(// two dialogs
#define NOTHING 1
Two DIALOG 0, 0, 100, 50
STYLE WS_POPUP | WS_CAPTION
CAPTION "Two ""quoted"""
FONT 9, "Helv"
BEGIN
    LTEXT "left, with comma", 10, 1, 2, 30, 8   // a comment
    SCROLLBAR 11, 1, 12, 60, 9, SBS_VERT | WS_TABSTOP
    CONTROL "", 12, "Static", SS_BLACKRECT, 0, 30, 100, 1
    DEFPUSHBUTTON "OK", IDOK, 60, 35, 30, 12
    PUSHBUTTON "Cancel", IDCANCEL, 20, 35, 30, 12
END

7 DIALOG 5, 5, 40, 20
{
    CTEXT "seven", IDC_STATIC, 0, 0, 40, 10
}
)";

// LTEXT and CTEXT come back as class STATIC, and the CONTROL line's "Static" is stored
// upper-cased. Styles are split at | into separate strings in order, IDC_STATIC becomes id -1, and
// the numeric dialog name is kept as the text "7".
TEST(DialogScript, ParsesTheSubsetItKnows) {
    std::vector<win32sim::DialogTemplate> t;
    std::string error;
    ASSERT_TRUE(win32sim::ParseDialogTemplates(kScript, &t, &error)) << error;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].name, "Two");
    EXPECT_EQ(t[0].caption, "Two \"quoted\"");
    EXPECT_EQ(t[0].font, "Helv");
    EXPECT_EQ(t[0].fontSize, 9);
    ASSERT_EQ(t[0].controls.size(), 5u);
    EXPECT_EQ(t[0].controls[0].text, "left, with comma");
    EXPECT_EQ(t[0].controls[0].cls, "STATIC");
    EXPECT_EQ(t[0].controls[1].cls, "SCROLLBAR");
    EXPECT_EQ(t[0].controls[1].styles, (std::vector<std::string>{"SBS_VERT", "WS_TABSTOP"}));
    EXPECT_EQ(t[0].controls[2].cls, "STATIC");
    EXPECT_EQ(t[0].controls[2].styles, std::vector<std::string>{"SS_BLACKRECT"});
    EXPECT_EQ(t[0].controls[3].id, IDOK);
    EXPECT_EQ(t[0].controls[4].id, IDCANCEL);
    EXPECT_EQ(t[1].name, "7");
    EXPECT_EQ(t[1].controls[0].id, -1);
}

TEST(DialogScript, RefusesWhatItDoesNotKnow) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"A DIALOG 0, 0, 10\nBEGIN\nEND\n", "line 1"},
        {"A DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 5\nEND\n", "line 3"},
        {"A DIALOG 0, 0, 10, 10\nBEGIN\n  LISTBOX 1, 0, 0, 5, 5\nEND\n", "unknown control"},
        {"A DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"open, 1, 0, 0, 5, 5\nEND\n", "unterminated"},
        {"A DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 5, 5\n", "without END"},
        {"A MENU\n", "expected"},
        {"A DIALOG 0, 0, 10, 10\nMENU x\nBEGIN\nEND\n", "unexpected"},
    };
    for (const Case& c : cases) {
        std::vector<win32sim::DialogTemplate> t;
        std::string error;
        EXPECT_FALSE(win32sim::ParseDialogTemplates(c.text, &t, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A module with the script beside it, on a test machine.
class ModalDialog : public ::testing::Test {
protected:
    // Makes a temporary machine root and installs the recording driver there as dlgtest.dll. It
    // then writes kScript as dlgtest.rc in the same system directory before loading the module, so
    // DialogBoxParamA on module_ can find the two templates.
    void SetUp() override {
        char tmpl[] = "/tmp/dialog-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_TRUE(machine::SetRoot(root_));
        ASSERT_TRUE(vfwsim::InstallDriver(ICTYPE_VIDEO, mmioFOURCC('D', 'L', 'G', 'T'), "dlgtest.dll",
                                          RECORDING_DRIVER_FILE));
        std::ofstream(machine::MapPath("C:\\WINDOWS\\system32\\dlgtest.rc")) << kScript;
        module_ = LoadLibraryA("dlgtest.dll");
        ASSERT_NE(module_, nullptr);
        // messages_ is static and outlives each test, so it is emptied here.
        messages_.clear();
    }
    void TearDown() override {
        // Removing the handler keeps one test's lambda from running in a later test's dialog.
        win32sim::SetDialogHandler(nullptr);
        if (module_) FreeLibrary(module_);
        machine::Detach();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Ends the dialog with 42 on IDOK and otherwise returns TRUE without calling EndDialog,
    // IDCANCEL included; the Escape test relies on that to get -1.
    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
        // What the user's actions cause; the window manager's own traffic
        // (fonts, showing, painting) is not the subject here.
        if (msg == WM_INITDIALOG || msg == WM_COMMAND || msg == WM_HSCROLL || msg == WM_VSCROLL)
            messages_.push_back({msg, wp, lp});
        if (msg == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(dlg, 42);
        return TRUE;  // ignores Escape
    }
    struct Message {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
    };
    static std::vector<Message> messages_;
    fs::path root_;
    HMODULE module_ = nullptr;
};
std::vector<ModalDialog::Message> ModalDialog::messages_;

TEST_F(ModalDialog, RunsTheTemplateAndEndsWithTheResult) {
    // The handler runs while the dialog is up, in place of a user: it edits text, drives the
    // scroll bar and then presses OK and Cancel.
    win32sim::SetDialogHandler([](HWND dlg) {
        EXPECT_EQ(win32sim::ControlText(dlg, 10), "left, with comma");
        EXPECT_TRUE(SetDlgItemTextA(dlg, 10, "changed"));
        EXPECT_FALSE(SetDlgItemTextA(dlg, 99, "nothing"));
        char text[8];
        EXPECT_EQ(GetDlgItemTextA(dlg, 10, text, sizeof text), 7u);
        EXPECT_STREQ(text, "changed");
        HWND bar = GetDlgItem(dlg, 11);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(GetDlgCtrlID(bar), 11);
        int lo = -1, hi = -1;
        ASSERT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 0);
        // The position was 0, below the new range 3..9, so it is pulled up to 3.
        EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 3, 9, TRUE));
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), 3) << "the position follows the range";
        // SetScrollPos returns the old position 3 and stores 20 clamped to the top of the range,
        // 9.
        EXPECT_EQ(SetScrollPos(bar, SB_CTL, 20, TRUE), 3);
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), 9);
        EXPECT_EQ(SetScrollPos(bar, SB_HORZ, 5, TRUE), 0);
        EXPECT_EQ(GetScrollPos(GetDlgItem(dlg, 10), SB_CTL), 0) << "a static has no scroll position";
        // Bar 11 is SBS_VERT, so this reaches Proc as WM_VSCROLL with SB_THUMBTRACK in the low
        // word and 7 in the high word.
        win32sim::Scroll(dlg, 11, SB_THUMBTRACK, 7);
        win32sim::Scroll(dlg, 10, SB_LINEDOWN);  // not a scroll bar: nothing
        win32sim::ClickButton(dlg, IDOK);
        win32sim::ClickButton(dlg, IDCANCEL);  // the dialog has ended: nothing
    });
    // The lower-case "two" finds the template "Two", and 1234 arrives as the lParam of
    // WM_INITDIALOG. Three messages follow: INITDIALOG, the scroll and the OK command, since the
    // static and the late Cancel send nothing.
    EXPECT_EQ(DialogBoxParamA(module_, "two", nullptr, Proc, 1234), 42);
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[0].msg, WM_INITDIALOG);
    EXPECT_EQ(messages_[0].lp, 1234);
    EXPECT_EQ(messages_[1].msg, WM_VSCROLL);
    EXPECT_EQ(LOWORD(messages_[1].wp), SB_THUMBTRACK);
    EXPECT_EQ(HIWORD(messages_[1].wp), 7);
    EXPECT_EQ(messages_[2].msg, WM_COMMAND);
    EXPECT_EQ(win32sim::DialogRuns().back().name, "Two");
    EXPECT_EQ(win32sim::DialogRuns().back().result, 42);
}

TEST_F(ModalDialog, EscapeThatIsIgnoredEndsTheRunWithMinusOne) {
    // With no handler set, the run presses Escape itself. Proc takes the IDCANCEL command without
    // ending the dialog, so the run ends with -1 after two messages; MAKEINTRESOURCEA(7) finds the
    // template named 7.
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(7), nullptr, Proc, 0), -1);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].msg, WM_COMMAND);
    EXPECT_EQ(LOWORD(messages_[1].wp), IDCANCEL);
}

TEST_F(ModalDialog, MissingTemplateOrProcedure) {
    // An unknown template, a null procedure and a null module each fail with -1 before Proc sees
    // any message.
    EXPECT_EQ(DialogBoxParamA(module_, "Three", nullptr, Proc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(module_, "Two", nullptr, nullptr, 0), -1);
    EXPECT_EQ(DialogBoxParamA(nullptr, "Two", nullptr, Proc, 0), -1);
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
