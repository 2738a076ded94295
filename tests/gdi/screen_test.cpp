// The screen and its DCs as USER uses them, and GDI from two threads.
#include <atomic>
#include <thread>

#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

// ScreenPixels returns pixels in this layout, so untouched parts of the screen compare equal to
// it.
constexpr uint32_t kDesktop = 0x008080;  // COLOR_DESKTOP, 0x00RRGGBB

// SetUp's ResetScreen makes an 800 x 600 screen, and its bottom-right pixel must already show the
// desktop colour.
TEST_F(GdiTest, TheScreenStartsInTheDesktopColour) {
    EXPECT_EQ(gdiinternal::ScreenWidth(), 800);
    EXPECT_EQ(gdiinternal::ScreenHeight(), 600);
    EXPECT_EQ(gdiinternal::ScreenPixels({799, 599, 800, 600}), std::vector<uint32_t>({kDesktop}));
    gdiinternal::SetScreenSize(100, 50);
    EXPECT_EQ(gdiinternal::ScreenWidth(), 100);
    EXPECT_EQ(gdiinternal::ScreenHeight(), 50);
    // The rectangle (90, 45, 110, 60) on a 100 x 50 screen clips to columns 90..99 and rows
    // 45..49, which is 10 x 5 = 50 pixels. The rectangle (100, 0, 110, 10) starts at the right
    // edge and yields nothing.
    EXPECT_EQ(gdiinternal::ScreenPixels({90, 45, 110, 60}).size(), 50u) << "clipped to the screen";
    EXPECT_TRUE(gdiinternal::ScreenPixels({100, 0, 110, 10}).empty());
}

TEST_F(GdiTest, AScreenDcDrawsOnlyInsideItsClipRectangles) {
    // The window handle is a plain integer cast to HWND. It is only stored and handed back.
    const HWND window = reinterpret_cast<HWND>(uintptr_t(0x4242));
    HDC dc = gdiinternal::CreateScreenDC(window, {10, 10}, {{10, 10, 20, 20}, {30, 10, 40, 20}});
    EXPECT_EQ(gdiinternal::WindowOfDC(dc), window);
    EXPECT_EQ(GetObjectType(dc), DWORD(OBJ_DC));
    ASSERT_TRUE(PatBlt(dc, 0, 0, 40, 20, BLACKNESS));  // logical (0, 0) is screen (10, 10)
    // Screen row 15 lies inside both rectangles, so only columns 10..19 and 30..39 turn black.
    const std::vector<uint32_t> row = gdiinternal::ScreenPixels({0, 15, 50, 16});
    ASSERT_EQ(row.size(), 50u);
    for (int x = 0; x < 50; ++x) {
        const bool inside = (x >= 10 && x < 20) || (x >= 30 && x < 40);
        EXPECT_EQ(row[x], inside ? 0u : kDesktop) << x;
    }
    // Bottom edges are exclusive, so row 20 keeps the desktop colour.
    EXPECT_EQ(gdiinternal::ScreenPixels({15, 20, 16, 21}), std::vector<uint32_t>({kDesktop}));
    RECT box{};
    // The box is in logical coordinates: the union (10, 10)-(40, 20) minus origin (10, 10) gives
    // (0, 0)-(30, 10). The two separate rectangles make it COMPLEXREGION.
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 30);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    // Logical x 12 is screen x 22, which falls in the gap between the rectangles, so it cannot be
    // read.
    EXPECT_EQ(GetPixel(dc, 12, 0), CLR_INVALID) << "between the rectangles";
    // The DC's own clip narrows it further, in its own coordinates.
    EXPECT_EQ(IntersectClipRect(dc, 5, 0, 25, 10), COMPLEXREGION);
    // Logical (5, 0)-(25, 10) is screen x 15..34. Only screen 15..19 and 30..34 stay visible.
    ASSERT_TRUE(PatBlt(dc, 0, 0, 40, 20, WHITENESS));
    const std::vector<uint32_t> after = gdiinternal::ScreenPixels({10, 15, 40, 16});
    for (int x = 0; x < 30; ++x) {
        // Index x is screen x 10 + x. Indices 5..9 and 20..24 turn white. The rest of 0..9 and
        // 20..29 stay black from the BLACKNESS blit, and 10..19, the gap, stays desktop.
        const uint32_t want = (x >= 5 && x < 10) || (x >= 20 && x < 25) ? 0xFFFFFFu : x < 10 || x >= 20 ? 0u : kDesktop;
        EXPECT_EQ(after[x], want) << x;
    }
    // Only ReleaseScreenDC ends a screen DC, and only once. After that the handle maps to no
    // window.
    EXPECT_FALSE(DeleteDC(dc)) << "screen DCs end through USER";
    EXPECT_TRUE(gdiinternal::ReleaseScreenDC(dc));
    EXPECT_FALSE(gdiinternal::ReleaseScreenDC(dc));
    EXPECT_EQ(gdiinternal::WindowOfDC(dc), nullptr);
}

// A screen DC with no visible rectangles accepts drawing but changes no pixel, reports NULLREGION
// and cannot be read.
TEST_F(GdiTest, ScreenDcsWithNothingVisibleDrawNothing) {
    HDC dc = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {});
    EXPECT_TRUE(PatBlt(dc, 0, 0, 800, 600, BLACKNESS));
    EXPECT_EQ(gdiinternal::ScreenPixels({0, 0, 1, 1}), std::vector<uint32_t>({kDesktop}));
    RECT box{1, 1, 1, 1};
    EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
    EXPECT_TRUE(gdiinternal::ReleaseScreenDC(dc));
    MemDc mem(1, 1);
    // ReleaseScreenDC rejects a memory DC, and a memory DC has no window.
    EXPECT_FALSE(gdiinternal::ReleaseScreenDC(mem)) << "not a screen DC";
    EXPECT_EQ(gdiinternal::WindowOfDC(mem), nullptr);
}

TEST_F(GdiTest, BlitsBetweenTheScreenAndMemory) {
    HDC whole = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 800, 600}});
    EXPECT_EQ(gdiinternal::WindowOfDC(whole), nullptr);
    MemDc picture(3, 1);
    SetPixel(picture, 0, 0, RGB(1, 2, 3));
    SetPixel(picture, 2, 0, RGB(4, 5, 6));
    // Columns 798 and 799 get the picture's first two pixels, (1, 2, 3) and the white fill. Its
    // third pixel would land on column 800, past the right edge.
    ASSERT_TRUE(BitBlt(whole, 798, 10, 3, 1, picture, 0, 0, SRCCOPY));  // the last column falls off
    EXPECT_EQ(gdiinternal::ScreenPixels({797, 10, 800, 11}), std::vector<uint32_t>({kDesktop, 0x010203, 0xFFFFFF}));
    // Reading the screen back (a screen grab) in a window's coordinates.
    HDC window = gdiinternal::CreateScreenDC(nullptr, {790, 5}, {{790, 5, 800, 15}});
    MemDc grab(3, 1, true, RGB(9, 9, 9));
    // With the DC origin at (790, 5), logical (8, 5) is screen (798, 10). The three reads hit 798,
    // 799 and 800, and the last one is off the screen.
    ASSERT_TRUE(BitBlt(grab, 0, 0, 3, 1, window, 8, 5, SRCCOPY));
    EXPECT_EQ(GetPixel(grab, 0, 0), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(grab, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(grab, 2, 0), RGB(9, 9, 9)) << "off the screen: nothing to copy";
    gdiinternal::ReleaseScreenDC(window);
    gdiinternal::ReleaseScreenDC(whole);
}

TEST_F(GdiTest, LiveObjectsCountDcsAndObjectsButNotStockOnes) {
    const size_t before = win32sim::LiveGdiObjects();
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 800, 600}});
    HDC mem = CreateCompatibleDC(screen);
    HBRUSH b = CreateSolidBrush(0);
    HRGN r = CreateRectRgn(0, 0, 1, 1);
    // The screen DC, memory DC, brush and region add one each.
    EXPECT_EQ(win32sim::LiveGdiObjects(), before + 4);
    // Stock and system-colour brushes add nothing to the count.
    GetStockObject(GRAY_BRUSH);
    GetSysColorBrush(COLOR_MENU);
    EXPECT_EQ(win32sim::LiveGdiObjects(), before + 4);
    DeleteObject(r);
    DeleteObject(b);
    DeleteDC(mem);
    gdiinternal::ReleaseScreenDC(screen);
    EXPECT_EQ(win32sim::LiveGdiObjects(), before);
}

TEST_F(GdiTest, TwoThreadsDrawWhileHandlesComeAndGo) {
    // One thread paints the screen as a window would; the other makes and
    // drops bitmaps and DCs and pokes at handles it has already deleted.
    std::atomic<bool> stop{false};
    // The painter makes 300 screen DCs, moving the origin by i % 50, and frees everything each
    // pass. It sets stop only after the last pass.
    std::thread painter([&] {
        for (int i = 0; i < 300; ++i) {
            HDC dc = gdiinternal::CreateScreenDC(nullptr, {i % 50, 0}, {{0, 0, 400, 300}});
            HBRUSH brush = CreateSolidBrush(RGB(i, 0, 0));
            HGDIOBJ old = SelectObject(dc, brush);
            PatBlt(dc, 0, 0, 40, 40, PATCOPY);
            TextOutA(dc, 0, 0, "paint", 5);
            SelectObject(dc, old);
            DeleteObject(brush);
            gdiinternal::ReleaseScreenDC(dc);
        }
        stop = true;
    });
    std::vector<HDC> dead;
    // Until the painter finishes, each pass creates and frees a DC and bitmap and reads the screen
    // area the painter writes.
    while (!stop) {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bm = CreateBitmap(8, 8, 1, 32, nullptr);
        HGDIOBJ old = SelectObject(dc, bm);
        PatBlt(dc, 0, 0, 8, 8, WHITENESS);
        (void)gdiinternal::ScreenPixels({0, 0, 40, 40});
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
        // dead holds at most the 21 most recently deleted DCs. Every call on them must fail even
        // while the other thread is issuing new handles.
        dead.push_back(dc);
        for (HDC d : dead) EXPECT_FALSE(PatBlt(d, 0, 0, 1, 1, BLACKNESS));
        if (dead.size() > 20) dead.erase(dead.begin());
    }
    // A joinable std::thread ends the program when destroyed. Joining also means the painter's
    // objects are freed before TearDown counts them.
    painter.join();
}

}  // namespace
