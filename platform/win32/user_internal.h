// The window manager's records, shared by the USER files (windows and
// queues, dialogs, controls). One lock guards them all; window procedures,
// hooks and GDI drawing always run with it released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"

namespace userinternal {

// A region as rectangles that do not overlap.
struct Region {
    std::vector<RECT> rects;
    bool Empty() const { return rects.empty(); }
    void Add(const RECT& r);
    void Subtract(const RECT& r);
    void Intersect(const RECT& r);
    void Offset(int dx, int dy);
    RECT Bounds() const;
};
bool RectEmpty(const RECT& r);
RECT Intersection(const RECT& a, const RECT& b);

struct Queue;

struct WndClass {
    std::string name;
    WNDCLASSA wc{};
    bool system = false;
    int windows = 0;  // alive windows of this class
};

struct Wnd {
    HWND handle = nullptr;
    WndClass* cls = nullptr;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    std::string text;
    Wnd* parent = nullptr;  // null for top-level windows
    Wnd* owner = nullptr;
    std::vector<Wnd*> children;  // z-order, topmost first
    RECT rect{};                 // window rectangle in the parent's client coordinates (screen for top-level)
    RECT inset{};                // non-client widths: left, top, right, bottom
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    std::vector<uint8_t> extra;
    LONG_PTR userData = 0;
    Queue* queue = nullptr;
    Region update;  // client coordinates
    bool erase = false;
    bool ncDirty = false;
    bool destroying = false;
    HFONT font = nullptr;
    // dialogs
    bool isDialog = false;
    DLGPROC dlgProc = nullptr;
    LRESULT msgResult = 0;
    LONG_PTR dlgUser = 0;
    bool ended = false;
    INT_PTR result = 0;
    // controls
    UINT buttonState = 0;  // BST_* bits
    std::vector<std::string> items;
    std::vector<LONG_PTR> itemData;
    int curSel = -1;
    int scrollMin = 0, scrollMax = 0, scrollPos = 0;
};

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    Queue* from = nullptr;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    int64_t period;  // 100 ns units of platform time
    int64_t due;
    TIMERPROC proc;
};

struct Queue {
    DWORD threadId = 0;
    std::deque<SentMessage*> sent;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    std::condition_variable cv;
    std::vector<HWND> modeless;  // dialogs IsDialogMessage is tried with
    int sendDepth = 0;
};

std::mutex& Lock();
// The window behind a handle, or null (lock held).
Wnd* Find(HWND h);

// Calls a window's procedure on this thread (no lock held).
LRESULT CallProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam);

// Screen rectangles (lock held).
RECT WindowScreenRect(const Wnd* w);
RECT ClientScreenRect(const Wnd* w);
bool VisibleChain(const Wnd* w);

// Dialog units and templates (win32_dialog.cpp).
POINT DialogBaseUnits();
// Window procedures of the system classes (win32_controls.cpp).
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogClassProc(HWND, UINT, WPARAM, LPARAM);
// The frame and caption of a window with a non-client area.
void PaintNonClient(HWND h);
// Non-client widths for a style.
RECT InsetFor(DWORD style, DWORD exStyle, bool child);
// Registers the system classes once.
void EnsureSystemClasses();
// The dialog font (the built-in font, bold for captions as needed).
HFONT DialogFont();
HFONT CaptionFont();
// A modal dialog from a template built in code (the platform's own dialogs),
// run like DialogBoxParamA: the dialog hook plays the user.
INT_PTR DialogBoxTemplate(const win32sim::DialogTemplate& tpl, HWND parent, DLGPROC proc, LPARAM param);
// The test hook that answers message boxes (win32sim::SetMessageBoxHandler).
win32sim::MessageBoxHandler BoxHandler();

}  // namespace userinternal
