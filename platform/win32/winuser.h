// USER: window classes, the window tree, per-thread message queues with the
// platform's ordering, timers on the platform clock, painting, dialogs and
// the standard controls, the cursor and mouse input. Headless: windows paint
// on the screen surface GDI keeps, and a screenshot shows what a user sees.
// Included from windows.h only.
#pragma once

using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void(CALLBACK*)(HWND window, UINT message, UINT_PTR id, DWORD time);
using LPCRECT = const RECT*;

// ---- messages ----
inline constexpr UINT WM_NULL = 0x0000;
// Message numbers are the platform's values; a class's private messages start at WM_USER (0x0400)
// and application-wide ones at WM_APP (0x8000), which keeps them apart from these.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
// WM_CLOSE is with the dialog declarations of windows.h.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
// DM_GETDEFID below is WM_USER + 0, so a dialog class's own messages must start above WM_USER to
// avoid sharing its number.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Key-state bits in wParam of mouse messages; they combine with OR, so both buttons down reads
// 0x0003.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
// Virtual-key codes in wParam of key messages; these four equal the character codes of tab,
// carriage return, escape and space.
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;

// One queued message as GetMessageA and PeekMessageA return it: hwnd is null for a thread message
// from PostThreadMessageA, time is the GetTickCount millisecond value when it was posted, and pt
// is the cursor position in screen coordinates.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// PM_NOREMOVE is 0, so it cannot be tested with &; a remove argument without the PM_REMOVE bit
// leaves the message queued, and PM_NOYIELD may be ORed onto either.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Returns zero only for WM_QUIT, so a loop `while (GetMessageA(...))` ends there; a window or a
// filter range narrows which messages it takes, and 0, 0 as the range means all.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// SendMessageA is with the dialog declarations of windows.h.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT with exitCode in wParam for the calling thread; a GetMessageA loop ends once it
// reaches it.
void PostQuitMessage(int exitCode);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Chains to a window procedure saved from GetWindowLongPtrA(GWLP_WNDPROC) before the window was
// subclassed.
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WaitMessage();
DWORD GetCurrentThreadId();
BOOL InSendMessage();
DWORD GetMessageTime();

// ---- window classes ----
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
// Without CS_DBLCLKS a class's windows get a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK.
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// Registration data for RegisterClassA; cbWndExtra reserves per-window bytes read with nonnegative
// GetWindowLong indices, and a dialog class needs at least DLGWINDOWEXTRA of them.
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
ATOM RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* wc);
int GetClassNameA(HWND window, LPSTR name, int size);

// ---- windows ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
// WS_OVERLAPPED is 0: a window is overlapped when neither WS_POPUP nor WS_CHILD is set, and `style
// & WS_OVERLAPPED` is always zero.
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000), so test `(style & WS_CAPTION)
// == WS_CAPTION`; either bit alone also gives a nonzero AND.
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX: on a control in
// a dialog they mark tab groups and stops, on a top-level window the caption boxes.
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
// 0x00C00000 | 0x00080000 | 0x00040000 | 0x00020000 | 0x00010000 = 0x00CF0000: caption, system
// menu, sizing frame and both boxes.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// 0x80000000 | 0x00800000 | 0x00080000 = 0x80880000; without WS_DLGFRAME it has no caption unless
// WS_CAPTION is added.
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001u;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004u;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000u;

// The bit pattern 0x80000000 as an int, -2147483648 with 32-bit two's complement ints; given as x
// or width to CreateWindowExA it asks for a default position or size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// What WM_NCCREATE and WM_CREATE carry in lParam; lpCreateParams is the param argument of
// CreateWindowExA.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Declared in the reverse order of CreateWindowExA's x, y, width, height arguments, so
    // initialising by position puts cy first.
    int cy, cx, y, x;
    // LONG where CreateWindowExA takes a DWORD: WS_POPUP (0x80000000) stored here reads as
    // negative, so test bits with & rather than by comparison.
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// The same call with exStyle 0.
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsChild(HWND parent, HWND window);
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND newParent);
HWND GetDesktopWindow();
// GetWindow relations: the first four walk a window's siblings in z-order, GW_OWNER gives the
// owner and GW_CHILD the topmost child.
inline constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5;
HWND GetWindow(HWND window, UINT relation);
HWND GetTopWindow(HWND window);
// The first top-level window (in z-order) of the class and with the title
// given; a null name matches any.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

// SW_NORMAL is the same command as SW_SHOWNORMAL; SW_HIDE is 0.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
BOOL ShowWindow(HWND window, int command);

// Pseudo-handles for SetWindowPos's insertAfter; HWND_TOP is the null pointer, so passing null
// there means the top.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
// Flags combine with OR; SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER (0x0007) leaves position, size and
// z-order alone, for example to apply SWP_FRAMECHANGED after a style change.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// The position request that WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED carry in lParam; flags
// holds the SWP_ bits.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND window);

// The client rectangle in client coordinates: left and top are 0, and right and bottom give width
// and height.
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
// A null window stands for the screen; the result holds the horizontal offset in its low word and
// the vertical one in its high word.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
HWND WindowFromPoint(POINT point);
HWND ChildWindowFromPoint(HWND parent, POINT point);

BOOL EnableWindow(HWND window, BOOL enable);  // whether it was disabled before
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
// Returns the window that held the capture before, or null.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
int GetWindowTextLengthA(HWND window);

// Window data.
inline constexpr int GWL_WNDPROC = -4;
// Negative indices address system slots; nonnegative ones are byte offsets into the cbWndExtra
// area.
inline constexpr int GWL_HINSTANCE = -6;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;
// Dialog slots laid out by size: DWLP_DLGPROC follows an LRESULT and DWLP_USER follows a DLGPROC,
// so with 8-byte LRESULT and pointers they are 8 and 16, and the user slot ends at byte 24, inside
// DLGWINDOWEXTRA (30).
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
// The same offset as DWLP_MSGRESULT: a dialog procedure stores a message's result there when it
// returns TRUE.
inline constexpr int DWL_MSGRESULT = 0;
inline constexpr int DLGWINDOWEXTRA = 30;
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
// Pointer-sized forms; a procedure or pointer kept in GWLP_WNDPROC or GWLP_USERDATA needs these
// wherever LONG is narrower than a pointer.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// ---- painting ----
struct PAINTSTRUCT {
    // Filled by BeginPaint: hdc clips to the area to repaint, rcPaint is that area in client
    // coordinates, and fErase says whether the background still needs erasing.
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;
// Validates the update region; each BeginPaint wants its EndPaint with the same PAINTSTRUCT.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);  // null: the whole screen
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A null rect marks the whole client area; erase makes the next BeginPaint erase the background.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL UpdateWindow(HWND window);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Flags combine: RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN = 0x0181 invalidates a window
// with its children and paints them before returning.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

// ---- rectangles ----
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL CopyRect(LPRECT to, const RECT* from);
// RECT's right and bottom are exclusive: PtInRect holds for left <= x < right and top <= y <
// bottom, and IsRectEmpty is true when right <= left or bottom <= top.
BOOL IsRectEmpty(const RECT* rect);
BOOL PtInRect(const RECT* rect, POINT point);
// {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; rectangles that don't overlap give an empty out
// and FALSE.
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b);
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL EqualRect(const RECT* a, const RECT* b);

// ---- timers (platform clock) ----
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
// A timer is named by window and id together; for a null window, pass the id SetTimer returned.
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- system metrics ----
inline constexpr int SM_CXSCREEN = 0;
// Indices for GetSystemMetrics; SM_MOUSEPRESENT answers nonzero when a mouse is there, the rest
// are sizes in pixels.
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_MOUSEPRESENT = 19;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
// Aliases: the fixed-frame metrics are the dialog-frame ones.
inline constexpr int SM_CXFIXEDFRAME = SM_CXDLGFRAME;
inline constexpr int SM_CYFIXEDFRAME = SM_CYDLGFRAME;
int GetSystemMetrics(int index);

// ---- cursors ----
#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
// MAKEINTRESOURCEA keeps only the low 16 bits: 32512 is 0x7F00, a pointer value with no bits above
// 16, so IS_INTRESOURCE takes it as a number; 70000 would shrink to 4464.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_HAND MAKEINTRESOURCEA(32649)
// The same number as IDC_ARROW; whether LoadIconA or LoadCursorA is called decides which resource
// it names.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// A BITMAP resource of the module as a device-dependent bitmap; null when the
// module has no such bitmap.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Moves a counter by +1 or -1 and returns it; the cursor shows while it is 0 or more, so each
// FALSE call needs a TRUE call to undo it.
int ShowCursor(BOOL show);
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);

// ---- dialogs and controls ----
inline constexpr DWORD DS_ABSALIGN = 0x01;
inline constexpr DWORD DS_SYSMODAL = 0x02;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_NOIDLEMSG = 0x100;
inline constexpr DWORD DS_SETFOREGROUND = 0x200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_CENTER = 0x0800;

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam);
// initParam 0, so WM_INITDIALOG receives 0 in lParam.
inline HWND CreateDialogA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc) {
    return CreateDialogParamA(instance, templateName, parent, proc, 0);
}
// Modal: returns the value the dialog passes to EndDialog, with the same 0 init param.
inline INT_PTR DialogBoxA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc) {
    return DialogBoxParamA(instance, templateName, parent, proc, 0);
}
// Handles Tab, Enter and Escape for the dialog and returns TRUE when it consumed the message; a
// loop calls it first and then skips TranslateMessage and DispatchMessage.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits();
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// A dialog answers with the default button's id in the low word and DC_HASDEFID in the high word,
// so check HIWORD(result) == DC_HASDEFID before using LOWORD.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr LRESULT DC_HASDEFID = 0x534B;

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
// Button types are values in the low four bits, not flags: BS_AUTOCHECKBOX (3) shares bits with
// BS_DEFPUSHBUTTON and BS_CHECKBOX, so compare `(style & BS_TYPEMASK) == BS_...`.
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;
// Notification codes in the high word of the WM_COMMAND wParam a button sends its parent.
inline constexpr WORD BN_PAINT = 1;
inline constexpr WORD BN_DISABLE = 4;
inline constexpr WORD BN_DOUBLECLICKED = 5;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
// BM_GETCHECK returns one of the first three; BM_GETSTATE may add BST_PUSHED and BST_FOCUS as
// bits.
inline constexpr UINT BST_UNCHECKED = 0x0;
inline constexpr UINT BST_CHECKED = 0x1;
inline constexpr UINT BST_INDETERMINATE = 0x2;
inline constexpr UINT BST_PUSHED = 0x4;
inline constexpr UINT BST_FOCUS = 0x8;

// Owner drawing.
inline constexpr UINT ODT_MENU = 1;
// CtlType values of DRAWITEMSTRUCT; itemAction holds ODA_ bits for what changed and itemState ODS_
// bits for how to draw it.
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x1;
inline constexpr UINT ODA_SELECT = 0x2;
inline constexpr UINT ODA_FOCUS = 0x4;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;
// Sent in lParam of WM_DRAWITEM to an owner-drawn control's parent; hDC and rcItem, in the
// control's client coordinates, are for drawing during that message only.
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// Static controls.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BLACKRECT = 0x4;
inline constexpr DWORD SS_GRAYRECT = 0x5;
inline constexpr DWORD SS_WHITERECT = 0x6;
inline constexpr DWORD SS_BLACKFRAME = 0x7;
inline constexpr DWORD SS_SIMPLE = 0xB;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_ETCHEDFRAME = 0x12;
// Static types take the low five bits: SS_CENTER | SS_NOPREFIX is 0x81 and masking gives 1;
// SS_NOPREFIX and SS_SUNKEN lie outside the mask and combine with any type.
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// List boxes (single selection).
inline constexpr DWORD LBS_NOTIFY = 0x1;
// List-box indices start at 0, and failures return LB_ERR (-1).
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
// The length excludes the NUL, so the LB_GETTEXT buffer needs one byte more.
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr LRESULT LB_ERR = -1;
// Sent to the parent in WM_COMMAND's high word only when the list box has LBS_NOTIFY.
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;

// Scroll-bar styles.
inline constexpr DWORD SBS_HORZ = 0x0;
inline constexpr DWORD SBS_VERT = 0x1;

// Message boxes beyond those of windows.h.
inline constexpr UINT MB_YESNO = 0x4;
// MB_ICONERROR and MB_ICONSTOP are one value (0x10).
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONWARNING = 0x30;
// Buttons take the MB_TYPEMASK bits and icons the MB_ICONMASK bits: MB_YESNO | MB_ICONWARNING is
// 0x34, which splits into 4 and 0x30.
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
// Results of a message box; an MB_YESNO box returns IDYES or IDNO.
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
BOOL MessageBeep(UINT type);

// ---- simulation controls of USER (tests and tools) ----
namespace win32sim {

// The machine's screen: its size (800 x 600 unless set; 640 x 480 and others
// for tests), cleared to the desktop colour. Set it before creating windows.
void SetScreenSize(int width, int height);
// A screenshot: the screen's pixels (0x00RRGGBB, rows top first) inside the
// screen rectangle, or of one window's screen rectangle.
struct Picture {
    // pixels holds width * height values, row after row.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // The index y * width + x is computed in size_t; at width 800, (10, 2) is element 1610. There
    // is no bounds check, so callers keep 0 <= x < width and 0 <= y < height.
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// Each call copies the screen as it is then, so pump messages first to let pending paints reach
// it.
Picture Screenshot();
Picture WindowShot(HWND window, bool clientOnly = false);

// Mouse input as a user makes it: the cursor moves to a screen point, the
// left button goes down and up. Messages go to the queue of the window's
// thread (or of the window that captured the mouse); a click is both.
void MouseMove(int x, int y);
// Both act at the cursor's current point, so MouseMove comes first; what they queue is dispatched
// only when that thread pumps, for example through PumpMessages.
void MouseDown();
void MouseUp();
// Typical use is MouseClick(CentreOf(button).x, CentreOf(button).y) followed by PumpMessages to
// deliver the messages.
void MouseClick(int x, int y);
// The screen point at the centre of a window (for clicks on controls).
POINT CentreOf(HWND window);

// Runs the calling thread's message loop as GetMessage/DispatchMessage would,
// until the queue is empty and nothing is due (paints and timers included)
// or `platformMs` of platform time have passed (0: just what is pending).
// Dialog messages go through IsDialogMessageA for modeless dialogs.
void PumpMessages(double platformMs = 0);

// Message boxes: after the box is shown this handler acts as the user
// (ClickButton(box, IDOK) ...); without one, or when it leaves the box open,
// the user presses Escape (IDOK for a box without Cancel).
using MessageBoxHandler = std::function<void(HWND box)>;
// The handler acts on each box shown afterwards, so set it before the code that opens the box.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Messages other threads have sent to a thread and are waiting on.
size_t SentMessagesWaiting(DWORD threadId);

// Windows and classes alive (leak checks), and the cursor's show count.
size_t LiveWindows();
// Compared with LiveWindows before and after a test to find windows or classes that were not
// destroyed or unregistered.
size_t RegisteredClasses();
// The ShowCursor counter; the cursor shows while it is 0 or more.
int CursorShowCount();
HCURSOR CurrentCursor();
// Ends every window and class and clears the queues: a fresh machine for the
// next test.
void ResetUser();

}  // namespace win32sim
