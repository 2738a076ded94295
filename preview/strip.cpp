// Strips: the skin, the six owner-drawn buttons with their embossed disabled
// look, the hover check and the tool tips drawn straight on the screen.
#include "preview/strip.h"

#include <cstdio>
#include <cstring>

namespace vmstrip {

// One row per layout in Layout's field order, indexed by Create's layout argument; the background
// and glyph entries are resource ids in ResourceModule, and rows 3 and 5 differ only in their
// video size.
const Layout kLayoutTable[kLayouts] = {
    {160, 120, 114, 327, 231, {112, 62, 272, 182}, {117, 115, 131, 118, 135, 119}, 16, 47, 29, {24, 58, 92, 126, 160, 194}},
    {176, 144, 125, 344, 248, {119, 60, 295, 204}, {127, 126, 132, 128, 136, 129}, 13, 44, 29, {38, 72, 106, 140, 174, 208}},
    {240, 180, 150, 356, 288, {91, 62, 331, 242}, {152, 151, 156, 153, 155, 154}, 15, 46, 29, {51, 85, 119, 153, 187, 221}},
    {320, 240, 109, 441, 322, {95, 54, 415, 294}, {111, 110, 133, 112, 137, 113}, 22, 53, 31, {48, 93, 138, 183, 228, 273}},
    {352, 288, 120, 489, 367, {104, 51, 456, 339}, {122, 121, 134, 123, 138, 124}, 22, 55, 33, {68, 113, 158, 203, 248, 293}},
    {640, 480, 109, 441, 322, {95, 54, 415, 294}, {111, 110, 133, 112, 137, 113}, 22, 53, 31, {48, 93, 138, 183, 228, 273}},
    {640, 480, 130, 790, 590, {99, 65, 739, 545}, {144, 140, 139, 142, 143, 141}, 15, 57, 42, {103, 171, 239, 307, 375, 443}},
};

// Indexed by GlyphGroup: row 0 holds the ids that kLayoutTable row 0 gives buttons 0 and 3 (117
// and 118), and rows 1 and 2 match layouts 4 and 6 the same way.
const int kPlayGlyphs[3][2] = {{117, 118}, {122, 123}, {144, 142}};
// None of these ids appear in kLayoutTable, so a button shows them only after SetGlyph.
const int kPauseGlyphs[3][2] = {{163, 157}, {167, 161}, {168, 162}};

// Worked: layout 2 gives 0, layout 4 gives 1, and 5 or 6 gives 2; any value above 4 gives 2 and
// any negative one gives 0.
int GlyphGroup(int layout) { return layout <= 3 ? 0 : layout == 4 ? 1 : 2; }

namespace {

// One profile key per button, in button order, with the text used when the profile lacks that key.
struct TextKey {
    const char* key;
    const char* fallback;
};
const TextKey kTexts[kButtons] = {{"rec", "Take a Picture"},          {"Play", "Play"},
                                  {"Pause", "Pause"},                 {"ChangeVideoSize", "Video Size..."},
                                  {"ImageProcess", "Image Process..."}, {"Stop", "Exit"}};

// Advances with every strip made and every strip destroyed, so a preview
// made after another was destroyed names its classes from the first again.
int g_classIndex = 0;

// Slot 0 of the window's extra bytes holds the strip; it is null until Create's last step and is
// cleared first in Destroy, so outside that span StripProc hands every message to DefWindowProcA.
Strip* StripOf(HWND h) { return reinterpret_cast<Strip*>(GetWindowLongPtrA(h, 0)); }

// A fresh one-pixel pen is made for each call and deleted afterwards, leaving the DC's own pen
// selected again; LineTo leaves out the end point, so (x1, y1) itself is not drawn.
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Fails for a null handle or when GetObjectA does not fill a whole BITMAP; on failure *w and *h
// are left untouched.
bool GlyphSize(HBITMAP glyph, int* w, int* h) {
    BITMAP b{};
    if (!glyph || GetObjectA(glyph, sizeof b, &b) != static_cast<int>(sizeof b)) return false;
    *w = b.bmWidth;
    *h = b.bmHeight;
    return true;
}

// HideTip runs first so the screen is put back while the saved bitmap still exists; each handle is
// freed only if set, and the final zeroing means a second call frees nothing twice.
void FreeButton(Button* b) {
    HideTip(b);
    if (b->window) DestroyWindow(b->window);
    if (b->glyph) DeleteObject(b->glyph);
    if (b->glyphDC) DeleteDC(b->glyphDC);
    if (b->maskDC) DeleteDC(b->maskDC);
    if (b->highlight) DeleteObject(b->highlight);
    if (b->shadow) DeleteObject(b->shadow);
    if (b->dither) DeleteObject(b->dither);
    if (b->ditherBitmap) DeleteObject(b->ditherBitmap);
    std::memset(b, 0, sizeof *b);
}

// Makes the GDI objects DrawButton selects: memory DCs for glyph and mask, highlight and shadow
// brushes in the current system colours, and the dither brush. Returns false if any is null;
// whatever was made stays in the button for FreeButton to release.
bool MakeHelper(Button* b) {
    b->glyphDC = CreateCompatibleDC(nullptr);
    b->maskDC = CreateCompatibleDC(nullptr);
    b->highlight = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    b->shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    // Rows alternate 0x55 and 0xAA: a checkerboard of face and highlight.
    static const WORD kDither[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
    // Monochrome bitmap rows are padded to 16 bits, hence one WORD per row of the 8x8 pattern.
    b->ditherBitmap = CreateBitmap(8, 8, 1, 1, kDither);
    b->dither = b->ditherBitmap ? CreatePatternBrush(b->ditherBitmap) : nullptr;
    return b->glyphDC && b->maskDC && b->highlight && b->shadow && b->dither;
}

LRESULT CALLBACK StripProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Strip* s = StripOf(h);
    if (!s) return DefWindowProcA(h, m, wp, lp);
    switch (m) {
        // The background bitmap is copied to the client origin at its own size. After EndPaint
        // each button is invalidated without erasing, so it redraws through WM_DRAWITEM on top of
        // the fresh background.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) {
                HDC mem = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(mem, s->background);
                BitBlt(dc, 0, 0, s->bgWidth, s->bgHeight, mem, 0, 0, SRCCOPY);
                SelectObject(mem, old);
                DeleteDC(mem);
            }
            EndPaint(h, &ps);
            for (Button& b : s->buttons) {
                if (b.window) InvalidateRect(b.window, nullptr, FALSE);
            }
            return 0;
        }
        case WM_DRAWITEM: {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            const int i = d ? ButtonIndex(s, static_cast<int>(d->CtlID)) : -1;
            // A control that is not one of the six buttons is left unhandled with FALSE.
            if (i < 0) return FALSE;
            // Pressed outranks disabled, so checked and indeterminate never come from here; the
            // state is stored in the button before drawing.
            const int state = (d->itemState & ODS_SELECTED) ? kStatePressed
                              : (d->itemState & ODS_DISABLED) ? kStateDisabled
                                                              : kStateNormal;
            s->buttons[i].state = state;
            DrawButton(&s->buttons[i], d->hDC, state);
            return TRUE;
        }
        case WM_COMMAND: {
            // wParam carries the notification code in its high word, so ButtonIndex matches only
            // when that word is zero, as for a click.
            const int i = ButtonIndex(s, static_cast<int>(wp));
            if (i < 0) return DefWindowProcA(h, m, wp, lp);
            // The hovered button's tip is removed first, so no tip is left on the screen while the
            // handler runs.
            if (s->hovered >= 0) HideTip(&s->buttons[s->hovered]);
            // The handler gets lParam, the control's window, as its WPARAM argument.
            if (s->handler) s->handler(s, static_cast<int>(wp), static_cast<WPARAM>(lp), s->preview);
            return 0;
        }
        case WM_TIMER:
            // Only the hover timer started in Show is acted on; other timer ids are swallowed.
            if (wp == kHoverTimer) HoverCheck(s);
            return 0;
        // These messages return 0 without default handling; the buttons still get their own clicks
        // as child windows.
        case WM_CREATE:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return 0;
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

// Draws the tip straight onto the screen DC just above the button's top-left corner, after copying
// what it covers into b->saved for HideTip. Worked: a button at (100, 50) with 60x16 text gives
// the box (97, 31)-(163, 50), 66x19, with the text at y 32. Near the top or left screen edge the
// box is pinned at 0, and a box with no area draws nothing.
void ShowTip(Button* b) {
    RECT r;
    GetWindowRect(b->window, &r);
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    SIZE text{0, 0};
    const int n = static_cast<int>(std::strlen(b->tip));
    GetTextExtentPointA(screen, b->tip, n, &text);
    RECT t;
    t.left = r.left < 4 ? 0 : r.left - 3;
    t.right = (r.left < 0 ? 0 : r.left) + text.cx + 3;
    t.bottom = r.top < 0 ? 0 : r.top;
    t.top = t.bottom - text.cy - 3;
    if (t.top < 0) t.top = 0;
    const int w = t.right - t.left, h = t.bottom - t.top;
    if (w <= 0 || h <= 0) {
        ReleaseDC(nullptr, screen);
        return;
    }
    // What the tip covers comes back when it goes.
    HDC mem = CreateCompatibleDC(screen);
    b->saved = CreateCompatibleBitmap(screen, w, h);
    if (mem && b->saved) {
        HGDIOBJ old = SelectObject(mem, b->saved);
        BitBlt(mem, 0, 0, w, h, screen, t.left, t.top, SRCCOPY);
        SelectObject(mem, old);
        b->savedRect = t;
        HBRUSH fill = CreateSolidBrush(kTipColour);
        HGDIOBJ oldBrush = SelectObject(screen, fill);
        Rectangle(screen, t.left, t.top, t.right, t.bottom);
        SelectObject(screen, oldBrush);
        DeleteObject(fill);
        SetBkColor(screen, kTipColour);
        SetBkMode(screen, OPAQUE);
        SetTextColor(screen, RGB(0, 0, 0));
        TextOutA(screen, t.left + 3, t.top + (h - text.cy) / 2, b->tip, n);
        // Cursor position and tick let HoverCheck tell whether the cursor moved and how long the
        // tip has been up.
        b->tipShown = true;
        GetCursorPos(&b->tipCursor);
        b->tipTick = GetTickCount();
    } else if (b->saved) {
        DeleteObject(b->saved);
        b->saved = nullptr;
    }
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

}  // namespace

// Looks the module up among those already loaded without loading it, so the result is null when it
// is absent.
HMODULE ResourceModule() { return GetModuleHandleA("tq4800v.dll"); }

// Buttons without a window never match, and the first match wins.
int ButtonIndex(const Strip* strip, int controlId) {
    for (int i = 0; i < kButtons; ++i) {
        if (strip->buttons[i].window && strip->buttons[i].id == controlId) return i;
    }
    return -1;
}

// tipShown is cleared before anything else, so a second call does nothing. The copy is drawn back
// at savedRect when a screen DC can be had, and the saved bitmap is deleted either way.
void HideTip(Button* b) {
    if (!b->tipShown) return;
    b->tipShown = false;
    if (!b->saved) return;
    HDC screen = GetDC(nullptr);
    HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
    if (mem) {
        HGDIOBJ old = SelectObject(mem, b->saved);
        const RECT& r = b->savedRect;
        BitBlt(screen, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    if (screen) ReleaseDC(nullptr, screen);
    DeleteObject(b->saved);
    b->saved = nullptr;
}

// hoverBusy makes a nested call return at once. A shown tip goes when the cursor has moved or
// kTipMs has passed, and unsigned tick subtraction keeps that age right when GetTickCount wraps.
// Otherwise the first button under the cursor, with no other window on top at that point, gets a
// tip that replaces the previous button's; each call shows at most one new tip.
void HoverCheck(Strip* s) {
    if (s->hoverBusy) return;
    s->hoverBusy = true;
    POINT p;
    GetCursorPos(&p);
    for (int i = 0; i < kButtons; ++i) {
        Button& b = s->buttons[i];
        if (!b.window) continue;
        if (b.tipShown) {
            const bool moved = p.x != b.tipCursor.x || p.y != b.tipCursor.y;
            if (moved || GetTickCount() - b.tipTick >= kTipMs) {
                HideTip(&b);
                // True only when time, not movement, hid the tip; together with tipCursor this
                // keeps the tip away until the cursor moves.
                b.tipTimedOut = !moved;
            }
            continue;
        }
        RECT r;
        GetWindowRect(b.window, &r);
        if (WindowFromPoint(p) != b.window || !PtInRect(&r, p)) continue;
        // A tip that ran out of time stays away until the cursor moves.
        if (b.tipTimedOut && p.x == b.tipCursor.x && p.y == b.tipCursor.y) continue;
        b.tipTimedOut = false;
        if (s->hovered >= 0 && s->hovered != i) HideTip(&s->buttons[s->hovered]);
        ShowTip(&b);
        s->hovered = i;
        break;
    }
    s->hoverBusy = false;
}

// Frame, face and bevel come first, then the glyph centred in the face. With W 31 and H 29 (row 0
// of kLayoutTable) and a 24x22 glyph, dx = (31-2-24-1)>>1 = 2 and dy = (29-2-22)>>1 = 2, so the
// glyph sits at (3, 3), or (4, 4) when pressed. Pressed and checked stop after the plain glyph;
// disabled draws only the embossed outline; indeterminate draws glyph, outline and dither.
void DrawButton(Button* b, HDC dc, int state) {
    const int W = b->width, H = b->height, w = b->glyphWidth, h = b->glyphHeight;
    const int x0 = 1, y0 = 1;
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME), face = GetSysColor(COLOR_BTNFACE);
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), lo = GetSysColor(COLOR_BTNSHADOW);
    // The frame, corners left out, and the face inside it.
    Line(dc, 1, 0, W - 1, 0, frame);
    Line(dc, 1, H - 1, W - 1, H - 1, frame);
    Line(dc, 0, 1, 0, H - 1, frame);
    Line(dc, W - 1, 1, W - 1, H - 1, frame);
    HBRUSH faceBrush = CreateSolidBrush(face);
    RECT inside{1, 1, W - 1, H - 1};
    FillRect(dc, &inside, faceBrush);
    DeleteObject(faceBrush);
    int dx = (W - 2 - w - 1) >> 1, dy = (H - 2 - h) >> 1;
    const bool pressed = state == kStatePressed || state == kStateChecked;
    // Pressed shows a shadow only on the top and left edges and moves the glyph one pixel down and
    // right.
    if (pressed) {
        Line(dc, 1, 1, W - 1, 1, lo);
        Line(dc, 1, 1, 1, H - 1, lo);
        ++dx;
        ++dy;
    } else {
        // Raised look: highlight on top and left, and a two-pixel shadow on the right and bottom.
        Line(dc, 1, 1, W - 2, 1, hi);
        Line(dc, 1, 1, 1, H - 2, hi);
        Line(dc, W - 2, 1, W - 2, H - 1, lo);
        Line(dc, W - 3, 2, W - 3, H - 2, lo);
        Line(dc, 1, H - 2, W - 1, H - 2, lo);
        Line(dc, 2, H - 3, W - 2, H - 3, lo);
    }
    HGDIOBJ oldGlyph = SelectObject(b->glyphDC, b->glyph);
    if (state != kStateDisabled || pressed) {
        BitBlt(dc, x0 + dx, y0 + dy, w, h, b->glyphDC, 0, 0, SRCCOPY);
        if (pressed) {
            SelectObject(b->glyphDC, oldGlyph);
            return;
        }
    }
    if (state == kStateDisabled || state == kStateIndeterminate) {
        // The mask: white where the glyph shows the face colour.
        HBITMAP mono = CreateBitmap(w, h, 1, 1, nullptr);
        if (mono) {
            HGDIOBJ oldMask = SelectObject(b->maskDC, mono);
            PatBlt(b->maskDC, 0, 0, w, h, WHITENESS);
            // In a colour-to-monochrome copy, pixels matching the source DC's background colour
            // become white and all others black.
            SetBkColor(b->glyphDC, face);
            BitBlt(b->maskDC, 0, 0, w, h, b->glyphDC, 0, 0, SRCCOPY);
            if (state == kStateIndeterminate) {
                // Indeterminate also whitens highlight-coloured pixels, so they get no outline.
                SetBkColor(b->glyphDC, hi);
                BitBlt(b->maskDC, 0, 0, w, h, b->glyphDC, 0, 0, SRCPAINT);
            }
            // Through the mask the brush lands where the glyph has ink:
            // highlight one pixel down-right, then shadow.
            const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
            const COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
            HGDIOBJ oldBrush = SelectObject(dc, b->highlight);
            BitBlt(dc, x0 + dx + 1, y0 + dy + 1, w, h, b->maskDC, 0, 0, 0xB8074A);
            SelectObject(dc, b->shadow);
            BitBlt(dc, x0 + dx, y0 + dy, w, h, b->maskDC, 0, 0, 0xB8074A);
            SelectObject(dc, oldBrush);
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBk);
            SelectObject(b->maskDC, oldMask);
            DeleteObject(mono);
        }
    }
    if (state == kStateChecked || state == kStateIndeterminate) {
        const COLORREF oldText = SetTextColor(dc, face);
        const COLORREF oldBk = SetBkColor(dc, hi);
        HGDIOBJ oldBrush = SelectObject(dc, b->dither);
        BitBlt(dc, x0 + dx, y0 + dy, w, h, b->maskDC, 0, 0, 0xE20746);
        SelectObject(dc, oldBrush);
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBk);
    }
    SelectObject(b->glyphDC, oldGlyph);
}

// The new glyph is loaded first and swapped in only if its size can be read; on failure the old
// glyph stays. The control id keeps the first glyph, so ButtonIndex still finds the button.
bool SetGlyph(Strip* s, int index, int glyphId) {
    Button& b = s->buttons[index];
    HBITMAP g = LoadBitmapA(ResourceModule(), MAKEINTRESOURCEA(glyphId));
    int w, h;
    if (!g || !GlyphSize(g, &w, &h)) {
        if (g) DeleteObject(g);
        return false;
    }
    if (b.glyph) DeleteObject(b.glyph);
    b.glyph = g;
    b.glyphWidth = w;
    b.glyphHeight = h;
    InvalidateRect(b.window, nullptr, FALSE);
    return true;
}

// GPTR memory is zeroed, so every handle and flag starts null or false, and Destroy can free a
// half-built strip at any failure below before null is returned.
Strip* Create(HWND owner, HINSTANCE instance, int layout, ButtonHandler handler, void* preview) {
    const Layout& L = kLayoutTable[layout];
    HGLOBAL mem = GlobalAlloc(GPTR, sizeof(Strip));
    if (!mem) return nullptr;
    auto* s = static_cast<Strip*>(GlobalLock(mem));
    s->owner = owner;
    s->instance = instance;
    s->layout = layout;
    s->hovered = -1;
    s->handler = handler;
    s->preview = preview;
    s->videoWidth = L.videoWidth;
    s->videoHeight = L.videoHeight;
    // The class name ends in a number from 1 to kLayouts, taken from g_classIndex.
    std::snprintf(s->className, sizeof s->className, "VidWnd_Class%d", g_classIndex + 1);
    g_classIndex = (g_classIndex + 1) % kLayouts;

    char section[16];
    // Tip texts come from the profile section named by the system language id in decimal, with the
    // fallbacks as defaults; each is read with a size of 80, so at most 79 characters even though
    // tip holds 256.
    std::snprintf(section, sizeof section, "%u", static_cast<unsigned>(GetSystemDefaultLangID()));
    for (int i = 0; i < kButtons; ++i) {
        GetPrivateProfileStringA(section, kTexts[i].key, kTexts[i].fallback, s->buttons[i].tip, 80, "zm612lan.ini");
    }
    HMODULE res = ResourceModule();
    s->background = LoadBitmapA(res, MAKEINTRESOURCEA(L.background));
    BITMAP bg{};
    if (!s->background || GetObjectA(s->background, sizeof bg, &bg) != static_cast<int>(sizeof bg)) {
        Destroy(s);
        return nullptr;
    }
    s->bgWidth = bg.bmWidth;
    s->bgHeight = bg.bmHeight;
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = StripProc;
    wc.cbWndExtra = sizeof(Strip*);  // the strip object (a pointer: 4 bytes on 32-bit Windows)
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH));
    wc.lpszClassName = s->className;
    // A failed registration, such as a name already registered, leaves registered false, so
    // Destroy will not unregister that class; the window below is still made if a class of that
    // name exists.
    s->registered = RegisterClassA(&wc) != 0;
    s->window = CreateWindowExA(0, s->className, "", WS_CHILD | WS_VISIBLE, 0, 0, s->bgWidth, s->bgHeight, owner,
                                nullptr, instance, nullptr);
    if (!s->window) {
        Destroy(s);
        return nullptr;
    }
    // Each control id is the button's first glyph id from the layout; all six buttons share one
    // left edge and size and differ only in their top.
    for (int i = 0; i < kButtons; ++i) {
        Button& b = s->buttons[i];
        b.id = L.glyphs[i];
        b.width = L.buttonRight - L.buttonLeft;
        b.height = L.buttonHeight;
        // Made without WS_VISIBLE and shown only after its glyph and drawing helpers exist.
        b.window = CreateWindowExA(0, "button", "", WS_CHILD | BS_OWNERDRAW, L.buttonLeft, L.buttonTops[i], b.width,
                                   b.height, s->window, reinterpret_cast<HMENU>(static_cast<intptr_t>(b.id)), instance,
                                   nullptr);
        b.glyph = LoadBitmapA(res, MAKEINTRESOURCEA(b.id));
        if (!b.window || !b.glyph || !GlyphSize(b.glyph, &b.glyphWidth, &b.glyphHeight) || !MakeHelper(&b)) {
            Destroy(s);
            return nullptr;
        }
        ShowWindow(b.window, SW_SHOW);
        // The window text is set to the tip, but owner-drawing never paints it.
        SetWindowTextA(b.window, b.tip);
    }
    // Stored last, so StripProc sees the strip only once it is complete.
    SetWindowLongPtrA(s->window, 0, reinterpret_cast<LONG_PTR>(s));
    return s;
}

// The order matters. The timer stops so HoverCheck cannot run, tips put the screen back, and the
// window slot is cleared before DestroyWindow, so StripProc gets null during destruction and the
// button children go with their parent. The memory handle is recovered from the pointer, because
// Create kept only the locked pointer.
void Destroy(Strip* s) {
    if (!s) return;
    if (s->timer) KillTimer(s->window, kHoverTimer);
    s->timer = 0;
    for (Button& b : s->buttons) HideTip(&b);
    if (s->window) {
        SetWindowLongPtrA(s->window, 0, 0);
        DestroyWindow(s->window);
        s->window = nullptr;
    }
    g_classIndex = (g_classIndex + 1) % kLayouts;
    if (s->registered && !UnregisterClassA(s->className, s->instance)) {
        char text[40];
        std::snprintf(text, sizeof text, "UnregisterClass :%lu", static_cast<unsigned long>(GetLastError()));
        MessageBoxA(nullptr, text, "Dbg", MB_OK);
    }
    for (Button& b : s->buttons) FreeButton(&b);
    if (s->background) DeleteObject(s->background);
    HGLOBAL mem = GlobalHandle(s);
    GlobalUnlock(mem);
    GlobalFree(mem);
}

// Only 1 shows the strip; any other value hides it. Showing restarts the timer at kHoverMs and
// sends the owner the background size (width in wParam, height in lParam) before the strip
// appears. Hiding stops the timer first and puts back any tip.
void Show(Strip* s, int visible) {
    if (visible == 1) {
        s->timer = SetTimer(s->window, kHoverTimer, kHoverMs, nullptr);
        SetWindowPos(s->window, nullptr, 0, 0, s->bgWidth, s->bgHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(s->owner, WM_USER + 2, static_cast<WPARAM>(s->bgWidth), s->bgHeight);
        ShowWindow(s->window, SW_SHOW);
    } else {
        KillTimer(s->window, kHoverTimer);
        s->timer = 0;
        for (Button& b : s->buttons) HideTip(&b);
        ShowWindow(s->window, SW_HIDE);
    }
}

}  // namespace vmstrip
