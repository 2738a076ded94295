// The window manager's rules: message order, timers, destruction order,
// classes, z-order, painting on the screen and mouse input.
#include <atomic>
#include <thread>

#include "user_fixture.h"

namespace usertest {
namespace {

// Private message numbers above WM_USER, so they cannot clash with messages the window manager
// sends by itself.
constexpr UINT kA = WM_USER + 1, kB = WM_USER + 2, kC = WM_USER + 3;

TEST_F(UserTest, SentMessagesComeBeforePostedOnes) {
    HWND w = Make(WS_POPUP, 0, 0, 10, 10);
    ASSERT_NE(w, nullptr);
    // The window was created on this thread, so sends to it from another thread have to wait until
    // this thread pulls messages.
    const DWORD me = GetCurrentThreadId();
    std::atomic<LRESULT> answer{0};
    // The post comes before the send, so once the send is seen waiting, both messages are pending
    // for this thread.
    std::thread other([&] {
        PostMessageA(w, kA, 1, 0);
        // Recorder hands kB to DefWindowProcA, which returns 0 for an unknown message; that is the
        // value checked at the end.
        answer = SendMessageA(w, kB, 2, 0);  // waits for this thread's loop
    });
    while (win32sim::SentMessagesWaiting(me) == 0) std::this_thread::yield();
    MSG m;
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, kA) << "the posted message is returned after the sent one ran";
    DispatchMessageA(&m);
    // The join returns because GetMessage has already run the sent message and released the
    // sender.
    other.join();
    EXPECT_EQ(Seen({kA, kB}), (std::vector<UINT>{kB, kA}));
    // The sent message ran on the window's own thread, inside GetMessage.
    EXPECT_EQ(answer.load(), 0);
}

TEST_F(UserTest, QueueOrderIsPostedInputPaintTimer) {
    // The clock scale outlives this test, so it is set back to 1.0 at the end.
    ntsim::SetClockScale(50.0);
    HWND w = Make(WS_POPUP | WS_VISIBLE, 100, 100, 50, 50);
    // Handle the first paint now, so the invalidation below is the only paint pending; the log is
    // cleared afterwards.
    win32sim::PumpMessages();  // the first paint
    log_.clear();
    ASSERT_EQ(SetTimer(w, 7, 20, nullptr), 7u);
    // 40 ms is two 20 ms periods, so the timer is due before anything else is queued.
    ntsim::SleepPlatformMs(40);  // the timer is due
    InvalidateRect(w, nullptr, TRUE);
    win32sim::MouseMove(110, 110);
    PostMessageA(w, kA, 0, 0);
    std::vector<UINT> order;
    MSG m;
    // Stop after four messages so anything arriving later is not counted; PeekMessageA returns
    // false once the queue is empty.
    while (order.size() < 4 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        DispatchMessageA(&m);
    }
    // The posted message comes first although it was queued last, and the timer comes last
    // although it was due first.
    EXPECT_EQ(order, (std::vector<UINT>{kA, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}));
    // Once fetched, the timer waits its period again.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    KillTimer(w, 7);
    ntsim::SetClockScale(1.0);
}

TEST_F(UserTest, TimerFollowsThePlatformClockAndStopsWhenKilled) {
    ntsim::SetClockScale(100.0);
    HWND w = Make(WS_POPUP, 0, 0, 10, 10);
    SetTimer(w, 3, 500, nullptr);
    // 400 platform ms is less than the 500 ms period, so no tick may have come yet.
    win32sim::PumpMessages(400);  // platform milliseconds
    EXPECT_TRUE(Seen({WM_TIMER}).empty()) << "not before its period";
    win32sim::PumpMessages(1700);
    // Never more often than its period; how many came depends on how busy
    // the machine was.
    const auto ticks = Seen({WM_TIMER}).size();
    // By this point 2100 ms have passed in all, which is four whole periods, so the count lies
    // between 1 and 4.
    EXPECT_GE(ticks, 1u);
    EXPECT_LE(ticks, 4u);
    // The first kill finds the timer, and the second finds nothing left to kill.
    EXPECT_TRUE(KillTimer(w, 3));
    EXPECT_FALSE(KillTimer(w, 3));
    log_.clear();
    // 1000 ms is two periods, so any timer still running would have ticked.
    win32sim::PumpMessages(1000);
    EXPECT_TRUE(Seen({WM_TIMER}).empty());
    ntsim::SetClockScale(1.0);
}

// WM_DESTROY runs top-down through the tree in creation order (p, c1, its child g, c2);
// WM_NCDESTROY runs bottom-up, and p comes last.
TEST_F(UserTest, DestroyingAParentDestroysItsChildrenFirstToLast) {
    HWND p = Make(WS_POPUP, 0, 0, 100, 100);
    HWND c1 = Make(WS_CHILD, 0, 0, 10, 10, p, 1);
    HWND g = Make(WS_CHILD, 0, 0, 5, 5, c1, 3);
    HWND c2 = Make(WS_CHILD, 20, 0, 10, 10, p, 2);
    log_.clear();
    ASSERT_TRUE(DestroyWindow(p));
    std::vector<std::pair<HWND, UINT>> got;
    // Only the two destroy messages are kept, each paired with its window, so creation and other
    // traffic cannot disturb the comparison.
    for (const Logged& l : log_) {
        if (l.msg == WM_DESTROY || l.msg == WM_NCDESTROY) got.push_back({l.hwnd, l.msg});
    }
    const std::vector<std::pair<HWND, UINT>> want = {
        {p, WM_DESTROY},     {c1, WM_DESTROY},    {g, WM_DESTROY},    {c2, WM_DESTROY},
        {g, WM_NCDESTROY},   {c1, WM_NCDESTROY},  {c2, WM_NCDESTROY}, {p, WM_NCDESTROY},
    };
    EXPECT_EQ(got, want);
    for (HWND h : {p, c1, g, c2}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(UserTest, CreationSendsItsMessagesInOrderAndChildrenStackInCreationOrder) {
    HWND p = Make(WS_POPUP, 0, 0, 100, 100);
    HWND a = Make(WS_CHILD, 0, 0, 10, 10, p, 1);
    HWND b = Make(WS_CHILD, 0, 0, 10, 10, p, 2);
    // The first child in the list is the one created first, and the next sibling is the one
    // created after it.
    EXPECT_EQ(GetWindow(p, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    std::vector<UINT> forA;
    for (const Logged& l : log_) {
        if (l.hwnd == a) forA.push_back(l.msg);
    }
    // These four messages, in this order, are all that a child gets while it is being created;
    // WM_SIZE comes before WM_MOVE.
    EXPECT_EQ(forA, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_EQ(GetDlgCtrlID(b), 2);
    EXPECT_EQ(GetParent(b), p);
}

TEST_F(UserTest, ClassesAreRegisteredOnceAndAgainAfterUnregistering) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = Instance();
    wc.lpszClassName = "Again";
    // Four extra bytes give room for a single LONG at offset 0.
    wc.cbWndExtra = 4;
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0) << "a class name is taken once per instance";
    // The class is looked up as "again" although it was registered as "Again".
    HWND w = CreateWindowExA(0, "again", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(w, nullptr) << "class names compare without case";
    // SetWindowLongA returns the old value, and new extra bytes start at 0.
    EXPECT_EQ(SetWindowLongA(w, 0, 0x12345678), 0);
    EXPECT_EQ(GetWindowLongA(w, 0), 0x12345678);
    EXPECT_FALSE(UnregisterClassA("Again", Instance())) << "a class with windows stays";
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("Again", Instance()));
    EXPECT_FALSE(UnregisterClassA("Again", Instance()));
    // After unregistering, the name no longer resolves, so creation fails until the class is
    // registered again.
    EXPECT_EQ(CreateWindowExA(0, "Again", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
    EXPECT_NE(RegisterClassA(&wc), 0);
    EXPECT_TRUE(UnregisterClassA("Again", Instance()));
}

TEST_F(UserTest, ZOrderKeepsTopmostWindowsAbove) {
    HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND b = Make(WS_POPUP | WS_VISIBLE, 50, 50, 100, 100);
    // Both windows cover (60,60); b was created later and lies above a.
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), b);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), a);
    HWND c = Make(WS_POPUP | WS_VISIBLE, 40, 40, 100, 100);
    // At (60,60), a, b and c all overlap; a was made topmost, so it stays above c, which is newer.
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), a) << "a new window goes below the topmost one";
    EXPECT_EQ(WindowFromPoint(POINT{45, 45}), a);
    // (120,120) lies outside a (0..99) but inside b (50..149) and c (40..139); c is newer, so it
    // is on top.
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), c);
    // Sending c to the bottom places it under b at the same point.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), b);
    ShowWindow(b, SW_HIDE);
    // A hidden window is not hit, so the point falls to c underneath.
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), c);
    // No window covers (500,500), and the result is null rather than the desktop.
    EXPECT_EQ(WindowFromPoint(POINT{500, 500}), nullptr);
}

TEST_F(UserTest, PaintingReachesTheScreenClippedToTheWindow) {
    const COLORREF desk = GetSysColor(COLOR_DESKTOP);
    HWND p = Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 100);
    // In screen terms the child spans 250..349 by 150..249, but only 250..299 by 150..199 lies
    // inside the parent (100..299 by 100..199).
    HWND c = Make(WS_CHILD | WS_VISIBLE, 150, 50, 100, 100, p, 1);  // half outside the parent
    paintColour_[p] = RGB(255, 0, 0);
    paintColour_[c] = RGB(0, 0, 255);
    win32sim::PumpMessages();
    win32sim::Picture s = win32sim::Screenshot();
    EXPECT_EQ(s.At(100, 100), Px(RGB(255, 0, 0)));
    // (299,199) is the parent's last pixel, and it lies inside the child.
    EXPECT_EQ(s.At(299, 199), Px(RGB(0, 0, 255)));
    EXPECT_EQ(s.At(251, 151), Px(RGB(0, 0, 255)));
    // (300,160) lies in the child's rectangle but one pixel past the parent's right edge.
    EXPECT_EQ(s.At(300, 160), Px(desk)) << "the child is clipped to its parent";
    EXPECT_EQ(s.At(99, 100), Px(desk));
    // Hiding the child shows the parent under it once it repaints.
    ShowWindow(c, SW_HIDE);
    // The parent's area under the child is invalidated, and only the pump repaints it.
    win32sim::PumpMessages();
    s = win32sim::Screenshot();
    EXPECT_EQ(s.At(299, 199), Px(RGB(255, 0, 0)));
    // A window moved away leaves the desktop behind.
    SetWindowPos(p, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    win32sim::PumpMessages();
    s = win32sim::Screenshot();
    // The old spot at (150,150) is no longer under any window.
    EXPECT_EQ(s.At(150, 150), Px(desk));
    EXPECT_EQ(s.At(450, 350), Px(RGB(255, 0, 0)));
    // What a window draws past its own area never reaches the screen.
    HDC dc = GetDC(p);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    // In client coordinates of p, which now sits at 400,300 with size 200x100, so on screen it is
    // cut to 400..599 by 300..399.
    RECT huge{-50, -50, 400, 400};
    FillRect(dc, &huge, green);
    DeleteObject(green);
    ReleaseDC(p, dc);
    // No pump is needed: drawing through GetDC reaches the screen straight away.
    s = win32sim::Screenshot();
    EXPECT_EQ(s.At(400, 300), Px(RGB(0, 255, 0)));
    EXPECT_EQ(s.At(599, 399), Px(RGB(0, 255, 0)));
    // (399,300) and (600,350) lie just outside p, so the parts of the rectangle at negative
    // coordinates and beyond 200 were dropped.
    EXPECT_EQ(s.At(399, 300), Px(desk));
    EXPECT_EQ(s.At(600, 350), Px(desk));
}

TEST_F(UserTest, ScreenPaintingStaysUntilAWindowRepaints) {
    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    paintColour_[w] = RGB(10, 20, 30);
    win32sim::PumpMessages();
    HDC screen = GetDC(nullptr);
    // A screen DC uses screen coordinates, and the pixel lands on top of w.
    SetPixel(screen, 50, 50, RGB(255, 255, 0));
    ReleaseDC(nullptr, screen);
    // Nothing is invalid, so the pump leaves the yellow pixel in place.
    win32sim::PumpMessages();
    EXPECT_EQ(win32sim::Screenshot().At(50, 50), Px(RGB(255, 255, 0)));
    // Even with FALSE (no erase), the repaint fills the whole client area from paintColour_ and
    // covers the pixel.
    InvalidateRect(w, nullptr, FALSE);
    win32sim::PumpMessages();
    EXPECT_EQ(win32sim::Screenshot().At(50, 50), Px(RGB(10, 20, 30)));
}

TEST_F(UserTest, ScreenSizeIsAMachineSetting) {
    win32sim::SetScreenSize(640, 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 640);
    EXPECT_EQ(win32sim::Screenshot().width, 640);
    // Restore the size the fixture set.
    win32sim::SetScreenSize(800, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

TEST_F(UserTest, MouseInputReachesTheWindowUnderTheCursorInClientCoordinates) {
    HWND p = Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
    HWND c = Make(WS_CHILD | WS_VISIBLE, 10, 20, 50, 50, p, 1);
    win32sim::PumpMessages();
    log_.clear();
    // p has no frame, so its client area starts at 100,100; c starts at 110,120, and (115,125)
    // becomes (5,5) in c's client coordinates.
    win32sim::MouseClick(115, 125);
    win32sim::PumpMessages();
    std::vector<Logged> mouse;
    for (const Logged& l : log_) {
        // The range from WM_MOUSEMOVE to WM_LBUTTONUP also takes in WM_LBUTTONDOWN.
        if (l.msg >= WM_MOUSEMOVE && l.msg <= WM_LBUTTONUP) mouse.push_back(l);
    }
    // A click is a move to the point, followed by a button down and a button up.
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].hwnd, c);
    EXPECT_EQ(mouse[0].msg, WM_MOUSEMOVE);
    EXPECT_EQ(LOWORD(mouse[0].lp), 5);
    EXPECT_EQ(HIWORD(mouse[0].lp), 5);
    EXPECT_EQ(mouse[1].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(mouse[2].msg, WM_LBUTTONUP);
    POINT pt;
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 115);
    // A disabled child lets the point fall to its parent.
    EnableWindow(c, FALSE);
    // A disabled window is passed over, so the point reaches its parent.
    EXPECT_EQ(WindowFromPoint(POINT{115, 125}), p);
}

// The window procedure has no state of its own, so the brush it returns lives here; the test
// clears it when done.
HBRUSH g_ctlColourBrush = nullptr;
LRESULT CALLBACK CtlColourParent(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CTLCOLORBTN) return reinterpret_cast<LRESULT>(g_ctlColourBrush);
    // Returning without drawing leaves the fill made before WM_DRAWITEM visible.
    if (m == WM_DRAWITEM) return TRUE;  // draws nothing: the fill shows
    return DefWindowProcA(h, m, wp, lp);
}

TEST_F(UserTest, OwnerDrawnButtonsAreFilledWithTheParentsButtonBrushFirst) {
    // Without a brush from the parent: the button face, not the parent's white.
    HWND p = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    // On screen the button spans 10..49 by 10..39, so (30,25) is inside it.
    CreateWindowExA(0, "button", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 30, p,
                    reinterpret_cast<HMENU>(116), Instance(), nullptr);
    win32sim::PumpMessages();
    // Recorder hands WM_CTLCOLORBTN to DefWindowProcA, and the button face is what shows.
    EXPECT_EQ(win32sim::Screenshot().At(30, 25), Px(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(win32sim::Screenshot().At(100, 100), Px(GetSysColor(COLOR_WINDOW)));
    // The first parent is destroyed so its button cannot cover the second one at the same spot.
    DestroyWindow(p);
    // With one: the parent's brush.
    g_ctlColourBrush = CreateSolidBrush(RGB(200, 10, 20));
    WNDCLASSA wc{};
    wc.lpfnWndProc = CtlColourParent;
    wc.hInstance = Instance();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "CtlColourParent";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND q = CreateWindowExA(0, "CtlColourParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                             Instance(), nullptr);
    CreateWindowExA(0, "button", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 30, q,
                    reinterpret_cast<HMENU>(117), Instance(), nullptr);
    win32sim::PumpMessages();
    EXPECT_EQ(win32sim::Screenshot().At(30, 25), Px(RGB(200, 10, 20)));
    // (49,39) is the button's last pixel and (50,40) the first outside it, so the brush fills
    // exactly the client area.
    EXPECT_EQ(win32sim::Screenshot().At(49, 39), Px(RGB(200, 10, 20))) << "the whole client area";
    EXPECT_EQ(win32sim::Screenshot().At(50, 40), Px(GetSysColor(COLOR_WINDOW)));
    DestroyWindow(q);
    // TearDown unregisters only Recorder, so this class is unregistered here.
    UnregisterClassA("CtlColourParent", Instance());
    DeleteObject(g_ctlColourBrush);
    g_ctlColourBrush = nullptr;
}

TEST_F(UserTest, OwnerDrawnButtonsDrawThroughTheirParentAndClick) {
    HWND p = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    HWND b = CreateWindowExA(0, "button", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 30, p,
                             reinterpret_cast<HMENU>(115), Instance(), nullptr);
    ASSERT_NE(b, nullptr);
    win32sim::PumpMessages();
    std::vector<UINT> states;
    // The fixture's Proc copied these when the parent received WM_DRAWITEM.
    for (const DRAWITEMSTRUCT& dis : draws_) {
        const DRAWITEMSTRUCT* d = &dis;
        EXPECT_EQ(d->CtlType, ODT_BUTTON);
        EXPECT_EQ(d->CtlID, 115u);
        EXPECT_EQ(d->hwndItem, b);
        // rcItem uses the button's client coordinates, so its right edge equals the width of 40.
        EXPECT_EQ(d->rcItem.right, 40);
        states.push_back(d->itemState & (ODS_SELECTED | ODS_DISABLED));
    }
    // The first paint gives exactly one draw, neither selected nor disabled.
    EXPECT_EQ(states, std::vector<UINT>{0});
    log_.clear();
    draws_.clear();
    win32sim::MouseMove(30, 25);
    win32sim::MouseDown();
    // Pumping between down and up lets the pressed state be drawn.
    win32sim::PumpMessages();
    win32sim::MouseUp();
    win32sim::PumpMessages();
    states.clear();
    for (const DRAWITEMSTRUCT& d : draws_) states.push_back(d.itemState & ODS_SELECTED);
    std::vector<WPARAM> commands;
    for (const Logged& l : log_) {
        if (l.msg == WM_COMMAND) {
            commands.push_back(l.wp);
            // lParam of WM_COMMAND is the button that sent it.
            EXPECT_EQ(reinterpret_cast<HWND>(l.lp), b);
        }
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), ODS_SELECTED) << "drawn pressed while the button is down";
    EXPECT_EQ(states.back(), 0u) << "and released after";
    // Exactly one command, with the control ID 115 in the low word and BN_CLICKED in the high
    // word.
    EXPECT_EQ(commands, std::vector<WPARAM>{MAKEWPARAM(115, BN_CLICKED)});
    // Released outside: no click.
    log_.clear();
    win32sim::MouseMove(30, 25);
    win32sim::MouseDown();
    win32sim::PumpMessages();
    // (150,150) lies outside 10..49 by 10..39, so releasing there sends no BN_CLICKED.
    win32sim::MouseMove(150, 150);
    win32sim::MouseUp();
    win32sim::PumpMessages();
    EXPECT_TRUE(Seen({WM_COMMAND}).empty());
    // Disabled: the parent's DRAWITEM says so, and clicks do nothing.
    log_.clear();
    draws_.clear();
    EnableWindow(b, FALSE);
    win32sim::PumpMessages();
    win32sim::MouseClick(30, 25);
    win32sim::PumpMessages();
    EXPECT_TRUE(Seen({WM_COMMAND}).empty());
    bool disabledSeen = false;
    // Any draw marked disabled is enough, because the number of redraws is not fixed.
    for (const DRAWITEMSTRUCT& d : draws_) disabledSeen |= (d.itemState & ODS_DISABLED) != 0;
    EXPECT_TRUE(disabledSeen);
}

TEST_F(UserTest, SetParentMovesAChildIntoAnotherWindow) {
    HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND b = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
    HWND c = Make(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, a, 5);
    // SetParent returns the previous parent.
    EXPECT_EQ(SetParent(c, b), a);
    EXPECT_EQ(GetParent(c), b);
    // c keeps its client-relative 10,10, so in b (at 200,0) it covers 210..229 by 10..29.
    EXPECT_EQ(WindowFromPoint(POINT{215, 15}), c);
    // c has left a, so a's own area is hit at (15,15).
    EXPECT_EQ(WindowFromPoint(POINT{15, 15}), a);
    RECT r;
    GetWindowRect(c, &r);
    EXPECT_EQ(r.left, 210);
}

TEST_F(UserTest, CaptionedWindowsHaveAFrameAndAClientInside) {
    HWND w = CreateWindowExA(0, "Recorder", "Title", WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE, 10, 10, 200,
                             100, nullptr, nullptr, Instance(), nullptr);
    RECT c, wr;
    GetClientRect(w, &c);
    GetWindowRect(w, &wr);
    // A 3-pixel frame on each side: 200 - 6 = 194.
    EXPECT_EQ(c.right, 200 - 2 * 3);
    EXPECT_EQ(c.bottom, 100 - 2 * 3 - GetSystemMetrics(SM_CYCAPTION));
    POINT o{0, 0};
    ClientToScreen(w, &o);
    EXPECT_EQ(o.x, 13);
    // 10 + 3 frame gives x 13; y also has the 19-pixel caption below the frame: 32.
    EXPECT_EQ(o.y, 13 + 19);
    win32sim::PumpMessages();
    const win32sim::Picture s = win32sim::Screenshot();
    // (100,15) lies in the caption strip, between the frame and the client top at 32.
    EXPECT_EQ(s.At(100, 15), Px(GetSysColor(COLOR_ACTIVECAPTION)));
    char text[16];
    // The count excludes the NUL.
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 5);
    EXPECT_STREQ(text, "Title");
}

}  // namespace
}  // namespace usertest
