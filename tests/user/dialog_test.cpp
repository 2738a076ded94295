// Dialogs on the window manager: templates in dialog units, modeless dialogs
// and IsDialogMessage, modal runs that disable their owner, message boxes.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/machine.h"
#include "user_fixture.h"

namespace usertest {
namespace {

namespace fs = std::filesystem;

// The resource script that the module loads its resources from. Modeless has WS_VISIBLE and Hidden
// does not. Bitmap 7 comes from pic.bmp, and the string table is there to be skipped.
const char kScript[] = R"(
Modeless DIALOG 10, 20, 100, 50
STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE
CAPTION "Modeless"
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Text", 100, 4, 4, 40, 8
    DEFPUSHBUTTON "OK", IDOK, 4, 30, 40, 14
    PUSHBUTTON "Cancel", IDCANCEL, 50, 30, 40, 14
    CONTROL "", 101, "ListBox", LBS_NOTIFY | WS_BORDER, 50, 4, 40, 20
END

Hidden DIALOG 0, 0, 40, 16
STYLE WS_POPUP
BEGIN
END

7 BITMAP "pic.bmp"

STRINGTABLE
BEGIN
    1, "a string the dialog reader passes over"
END
)";

class Dialogs : public UserTest {
protected:
    // Each test gets a fresh temporary root. mkdtemp fills in the Xs, and the module DLL and its
    // script are written into system32 before the DLL is loaded.
    void SetUp() override {
        UserTest::SetUp();
        char tmpl[] = "/tmp/user-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_TRUE(machine::SetRoot(root_));
        fs::copy_file(USER_MODULE_FILE, machine::MapPath("C:\\WINDOWS\\system32\\usermod.dll"));
        std::ofstream(machine::MapPath("C:\\WINDOWS\\system32\\usermod.rc")) << kScript;
        module_ = LoadLibraryA("usermod.dll");
        ASSERT_NE(module_, nullptr);
        // commands_ is static, so it is emptied here to keep one test's commands out of the next.
        commands_.clear();
    }
    void TearDown() override {
        win32sim::SetMessageBoxHandler(nullptr);
        win32sim::SetDialogHandler(nullptr);
        win32sim::ResetUser();
        if (module_) FreeLibrary(module_);
        machine::Detach();
        // The error_code overload keeps a failed cleanup from throwing during teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
        UserTest::TearDown();
    }
    // Records every WM_COMMAND wParam. IDOK ends the dialog with result 7, which the modal test
    // checks. It returns TRUE for WM_INITDIALOG and FALSE for any other message.
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM) {
        if (m == WM_COMMAND) {
            commands_.push_back(wp);
            if (LOWORD(wp) == IDOK) EndDialog(dlg, 7);
            return TRUE;
        }
        return m == WM_INITDIALOG;
    }
    // Declared inline static so the static DlgProc can reach it without an instance.
    static inline std::vector<WPARAM> commands_;
    fs::path root_;
    HMODULE module_ = nullptr;
};

TEST_F(Dialogs, TemplatesAreLaidOutInDialogUnits) {
    // Base units of 6 by 13 convert x as x * 6 / 4 and y as y * 13 / 8, rounded to nearest.
    EXPECT_EQ(LOWORD(GetDialogBaseUnits()), 6);
    EXPECT_EQ(HIWORD(GetDialogBaseUnits()), 13);
    HWND d = CreateDialogParamA(module_, "Modeless", nullptr, DlgProc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(IsWindowVisible(d));
    RECT c;
    GetClientRect(d, &c);
    EXPECT_EQ(c.right, 150);  // 100 * 6 / 4
    EXPECT_EQ(c.bottom, 81);  // 50 * 13 / 8
    RECT ok;
    GetWindowRect(GetDlgItem(d, IDOK), &ok);
    POINT o{0, 0};
    ClientToScreen(d, &o);
    // 4 DLU gives 4 * 6 / 4 = 6, and 30 DLU gives 48.75, which rounds to 49. Likewise 14 DLU gives
    // 22.75, which rounds to 23.
    EXPECT_EQ(ok.left - o.x, 6);    // 4 DLU
    EXPECT_EQ(ok.top - o.y, 49);    // 30 DLU
    EXPECT_EQ(ok.right - ok.left, 60);
    EXPECT_EQ(ok.bottom - ok.top, 23);  // 14 DLU
    EXPECT_EQ(win32sim::ControlText(d, 100), "Text");
    // LB_ADDSTRING returns the new item's index, so the items land at 0 and 1.
    EXPECT_EQ(SendDlgItemMessageA(d, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one")), 0);
    EXPECT_EQ(SendDlgItemMessageA(d, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two")), 1);
    EXPECT_EQ(SendDlgItemMessageA(d, 101, LB_GETCOUNT, 0, 0), 2);
    HWND hidden = CreateDialogParamA(module_, "Hidden", nullptr, DlgProc, 0);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden)) << "without WS_VISIBLE a modeless dialog waits to be shown";
    // A template name that is not in the script makes creation fail with a null handle.
    EXPECT_EQ(CreateDialogParamA(module_, "Missing", nullptr, DlgProc, 0), nullptr);
}

TEST_F(Dialogs, IsDialogMessageRoutesKeysToTheModelessDialog) {
    HWND other = Make(WS_POPUP | WS_VISIBLE, 500, 500, 50, 50);
    HWND d = CreateDialogParamA(module_, "Modeless", nullptr, DlgProc, 0);
    ASSERT_NE(d, nullptr);
    // A mouse click on the list box selects the row under it.
    win32sim::PumpMessages();
    SendDlgItemMessageA(d, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
    SendDlgItemMessageA(d, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
    RECT lb;
    GetWindowRect(GetDlgItem(d, 101), &lb);
    commands_.clear();
    // Aims 3 pixels into the second row, counting a 1-pixel border and 13-pixel rows, so the click
    // selects item 1.
    win32sim::MouseClick(lb.left + 5, lb.top + 1 + 13 + 3);
    win32sim::PumpMessages();
    EXPECT_EQ(SendDlgItemMessageA(d, 101, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(commands_, std::vector<WPARAM>{MAKEWPARAM(101, LBN_SELCHANGE)});
    commands_.clear();
    // Escape becomes IDCANCEL, even when the key is addressed to the static text.
    MSG esc{GetDlgItem(d, 100), WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageA(d, &esc));
    // Return clicks the default OK button, even when the key is addressed to the list box.
    MSG ret{GetDlgItem(d, 101), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageA(d, &ret));
    EXPECT_EQ(commands_, (std::vector<WPARAM>{MAKEWPARAM(IDCANCEL, BN_CLICKED), MAKEWPARAM(IDOK, BN_CLICKED)}));
    // Keys for a window outside the dialog are left unhandled.
    MSG elsewhere{other, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessageA(d, &elsewhere));
    // Through the thread's loop as an application runs it.
    commands_.clear();
    // Posted to the OK button, yet Escape still yields IDCANCEL. This shows the thread's loop
    // handed the key to the dialog.
    PostMessageA(GetDlgItem(d, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
    win32sim::PumpMessages();
    EXPECT_EQ(commands_, std::vector<WPARAM>{MAKEWPARAM(IDCANCEL, BN_CLICKED)});
}

TEST_F(Dialogs, ModalDialogDisablesItsOwnerWhileItRuns) {
    HWND owner = Make(WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
    bool ownerEnabled = true;
    // Runs while the modal dialog is up. It records whether the owner was enabled, then clicks OK,
    // which ends the run with 7.
    win32sim::SetDialogHandler([&](HWND dlg) {
        ownerEnabled = IsWindowEnabled(owner);
        EXPECT_EQ(GetParent(dlg), owner);
        win32sim::ClickButton(dlg, IDOK);
    });
    EXPECT_EQ(DialogBoxParamA(module_, "Modeless", owner, DlgProc, 0), 7);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Only the owner is left.
    EXPECT_EQ(win32sim::LiveWindows(), 1u) << "the dialog is gone after its run";
}

TEST_F(Dialogs, MessageBoxesAreWindowsTheHookAnswers) {
    struct Case {
        UINT type;
        int click;  // 0: leave it to Escape
        int want;
    };
    // With click 0, the box is closed by Escape: MB_OK returns IDOK and MB_OKCANCEL returns
    // IDCANCEL.
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, 0, IDOK},
        {MB_OKCANCEL, 0, IDCANCEL},
        {MB_OKCANCEL, IDOK, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES, IDYES},
    };
    for (const Case& c : cases) {
        std::string seenText;
        int buttons = 0;
        win32sim::SetMessageBoxHandler([&](HWND box) {
            char caption[32];
            GetWindowTextA(box, caption, sizeof caption);
            EXPECT_STREQ(caption, "TQ4800");
            // The message text is read from the child with ID 0xFFFF.
            seenText = win32sim::ControlText(box, 0xFFFF);
            for (HWND k = GetWindow(box, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT)) {
                char cls[16];
                GetClassNameA(k, cls, sizeof cls);
                buttons += std::string(cls) == "Button";
            }
            EXPECT_TRUE(IsWindowVisible(box));
            if (c.click) win32sim::ClickButton(box, c.click);
        });
        // Clearing the records first leaves only this call's box in MessageBoxes.
        win32sim::ClearRecords();
        EXPECT_EQ(MessageBoxA(nullptr, "Please plug camera in", "TQ4800", c.type), c.want) << c.type;
        EXPECT_EQ(seenText, "Please plug camera in");
        // MB_OK shows one button, while OK/Cancel and Yes/No show two each.
        EXPECT_EQ(buttons, (c.type & MB_TYPEMASK) == MB_OK ? 1 : 2);
        ASSERT_EQ(win32sim::MessageBoxes().size(), 1u);
        EXPECT_EQ(win32sim::MessageBoxes()[0].type, c.type);
    }
    // Every message box window is gone once its call returns.
    EXPECT_EQ(win32sim::LiveWindows(), 0u);
}

// A 4 x 2 8-bit bitmap: stored rows bottom first, palette index = x + 4 * row.
std::vector<uint8_t> SmallBmp() {
    // 14-byte file header, 40-byte info header, 8 palette entries of 4 bytes and 8 pixel bytes, 94
    // in all. Rows 4 bytes wide are already DWORD-aligned.
    std::vector<uint8_t> f(14 + 40 + 8 * 4 + 8, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    // Pixel data starts after both headers and the 32-byte palette, at offset 86.
    put32(10, 14 + 40 + 32);
    put32(14, 40);
    put32(18, 4);
    put32(22, 2);
    // One plane, 8 bits per pixel.
    f[26] = 1;
    f[28] = 8;
    put32(46, 8);  // colours used
    for (int i = 0; i < 8; ++i) {
        // Palette entry i is blue 10i, green 20+i, red 200-i, with the fourth byte left 0.
        f[54 + 4 * i + 0] = static_cast<uint8_t>(10 * i);       // blue
        f[54 + 4 * i + 1] = static_cast<uint8_t>(20 + i);       // green
        f[54 + 4 * i + 2] = static_cast<uint8_t>(200 - i);      // red
    }
    // Byte k holds index k: stored row 0 (the bottom) holds 0 to 3 and stored row 1 holds 4 to 7.
    for (int i = 0; i < 8; ++i) f[86 + i] = static_cast<uint8_t>(i);
    return f;
}

TEST_F(Dialogs, BitmapResourcesLoadAsBitmaps) {
    const std::vector<uint8_t> bmp = SmallBmp();
    std::ofstream(machine::MapPath("C:\\WINDOWS\\system32\\pic.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    HBITMAP b = LoadBitmapA(module_, MAKEINTRESOURCEA(7));
    ASSERT_NE(b, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmHeight, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    // The top row on screen is the second stored row: indexes 4..7.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(200 - 4, 20 + 4, 40));
    EXPECT_EQ(GetPixel(dc, 3, 1), RGB(200 - 3, 20 + 3, 30));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(b);
    // The script defines no bitmap 8, so loading it fails.
    EXPECT_EQ(LoadBitmapA(module_, MAKEINTRESOURCEA(8)), nullptr);
}

}  // namespace
}  // namespace usertest
