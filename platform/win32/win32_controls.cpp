// The standard controls (buttons, static text, scroll bars, list boxes) and
// the window frame, drawn in the classic three-dimensional look with the
// system colours.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/win32/user_internal.h"

using namespace userinternal;

namespace {

// Fills the half-open rectangle from (l, t) to (r, b) with a solid colour. It does nothing when
// the rectangle is empty or inverted, so callers may pass widths worked out to zero or less. A new
// brush is created and deleted on each call.
void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
    if (r <= l || b <= t) return;
    HBRUSH br = CreateSolidBrush(c);
    RECT rc{l, t, r, b};
    FillRect(dc, &rc, br);
    DeleteObject(br);
}

// One ring of a raised or sunken edge: top and left in one colour, bottom
// and right in the other.
void Ring(HDC dc, RECT r, int topLeft, int bottomRight) {
    // The top and left strokes stop one pixel short of the far corner, so the bottom-right colour
    // owns both shared corners. For r = {0,0,10,10}, the top row covers x 0..8 and the right
    // column covers y 0..9 at x 9.
    const COLORREF tl = GetSysColor(topLeft), br = GetSysColor(bottomRight);
    Fill(dc, r.left, r.top, r.right - 1, r.top + 1, tl);
    Fill(dc, r.left, r.top, r.left + 1, r.bottom - 1, tl);
    Fill(dc, r.left, r.bottom - 1, r.right, r.bottom, br);
    Fill(dc, r.right - 1, r.top, r.right, r.bottom, br);
}

RECT Shrink(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// A raised edge is two rings: outer highlight over dark shadow, inner light over shadow. It uses
// the two pixels just inside r.
void Raised(HDC dc, RECT r) {
    Ring(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
    Ring(dc, Shrink(r, 1), COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

// The reverse of Raised: shadow on top and left, highlight on bottom and right, with the inner
// ring darker. This makes the area look pressed in.
void Sunken(HDC dc, RECT r) {
    Ring(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    Ring(dc, Shrink(r, 1), COLOR_3DDKSHADOW, COLOR_3DLIGHT);
}

// Finds the window record; the caller must hold Lock().
Wnd* Self(HWND h) { return Find(h); }

// Takes the lock only long enough to read the record. It falls back to the dialog font when the
// window is gone or has no font set.
HFONT FontOf(HWND h) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Self(h);
    return w && w->font ? w->font : DialogFont();
}

// Returns a copy of the caption, so the text can be drawn after the lock is released; it is empty
// for a dead handle.
std::string TextOf(HWND h) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Self(h);
    return w ? w->text : std::string();
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// Draws with a transparent background so the fill already laid down shows between glyphs. It
// restores the previously selected font before returning.
void Text(HDC dc, HFONT font, const std::string& s, RECT r, UINT format, COLORREF colour) {
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &r, format);
    SelectObject(dc, old);
}

// Disabled text is etched: white one pixel down-right, then grey.
void EtchedText(HDC dc, HFONT font, const std::string& s, RECT r, UINT format) {
    // The grey pass is drawn second, over the white one, so white stays visible only along the
    // lower-right edges of each stroke.
    RECT shifted{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    Text(dc, font, s, shifted, format, GetSysColor(COLOR_BTNHIGHLIGHT));
    Text(dc, font, s, r, format, GetSysColor(COLOR_BTNSHADOW));
}

// Sends WM_COMMAND to the parent: the control ID in the low word, the notification code in the
// high word, and the control's handle as lParam. A control without a parent notifies no one.
void Notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// ---- buttons ----

void PaintButton(HWND h, HDC dc, UINT action) {
    // Every value the drawing needs is read first; the button state is read under the lock, which
    // is released before any drawing or message sending.
    RECT r;
    GetClientRect(h, &r);
    const DWORD style = StyleOf(h);
    const DWORD type = style & BS_TYPEMASK;
    UINT state;
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Self(h);
        state = w ? w->buttonState : 0;
    }
    const bool disabled = (style & WS_DISABLED) != 0;
    const bool pushed = (state & BST_PUSHED) != 0;
    const std::string text = TextOf(h);
    HFONT font = FontOf(h);
    // Owner-drawn buttons are not painted here. The parent gets WM_DRAWITEM with the selected,
    // disabled and focus states, and the action the caller passed in: ODA_DRAWENTIRE for WM_PAINT,
    // ODA_SELECT for a push change.
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        dis.itemAction = action;
        dis.itemState = (pushed ? ODS_SELECTED : 0) | (disabled ? ODS_DISABLED : 0) | (GetFocus() == h ? ODS_FOCUS : 0);
        dis.hwndItem = h;
        dis.hDC = dc;
        dis.rcItem = r;
        HWND parent = GetParent(h);
        // The button's area is first filled with the brush its parent gives
        // for WM_CTLCOLORBTN (the button face without one), as the platform
        // does: what the drawing leaves out shows that, not what lay beneath.
        HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORBTN,
                                                                      reinterpret_cast<WPARAM>(dc),
                                                                      reinterpret_cast<LPARAM>(h)))
                              : nullptr;
        FillRect(dc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        if (parent) SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    // From here on each button type paints its whole client area itself. This is why ButtonProc
    // can skip WM_ERASEBKGND.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (type == BS_GROUPBOX) {
        Fill(dc, r.left, r.top, r.right, r.bottom, face);
        // The frame starts 6 pixels down, so the 13-pixel caption band crosses its top edge. The
        // caption's background is then cleared over the frame line, from left + 7 to 2 pixels past
        // the text.
        RECT frame{r.left, r.top + 6, r.right, r.bottom};
        Ring(dc, frame, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
        Ring(dc, Shrink(frame, 1), COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
        SIZE s{0, 0};
        HGDIOBJ old = SelectObject(dc, font);
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
        SelectObject(dc, old);
        if (!text.empty()) {
            Fill(dc, r.left + 7, r.top, r.left + 9 + s.cx + 2, r.top + 13, face);
            Text(dc, font, text, RECT{r.left + 9, r.top, r.right, r.top + 13}, DT_LEFT | DT_SINGLELINE,
                 GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        }
        return;
    }
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
        type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        Fill(dc, r.left, r.top, r.right, r.bottom, face);
        // Centres the 13-pixel check box vertically in the client area. For a 20-pixel-high
        // button, top = (20 - 13) / 2 = 3.
        const int top = (r.bottom - r.top - 13) / 2;
        RECT box{r.left, top, r.left + 13, top + 13};
        Sunken(dc, box);
        // The inside of the box turns to button face while the mouse holds it down or the control
        // is disabled, and uses the window colour otherwise.
        Fill(dc, box.left + 2, box.top + 2, box.right - 2, box.bottom - 2,
             GetSysColor(pushed || disabled ? COLOR_BTNFACE : COLOR_WINDOW));
        if (state & BST_CHECKED) {
            const COLORREF ink = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                // A 3-by-5 and a 5-by-3 rectangle overlap to make a small rounded dot in the
                // middle of the box.
                Fill(dc, box.left + 5, box.top + 4, box.left + 8, box.top + 9, ink);
                Fill(dc, box.left + 4, box.top + 5, box.left + 9, box.top + 8, ink);
            } else {
                // A tick: down-right three steps, then up-right four.
                for (int i = 0; i < 7; ++i) {
                    // Each column is 3 pixels tall. With i = 0..6, the top row runs box.top + 5,
                    // 6, 7, 6, 5, 4, 3, starting 3 pixels in from the box's left edge.
                    const int x = box.left + 3 + i;
                    const int y = i < 3 ? box.top + 5 + i : box.top + 7 - (i - 2);
                    Fill(dc, x, y, x + 1, y + 3, ink);
                }
            }
        }
        // The label starts 17 pixels from the left, leaving the 13-pixel box plus a 4-pixel gap.
        RECT tr{r.left + 17, r.top, r.right, r.bottom};
        if (disabled) {
            EtchedText(dc, font, text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        } else {
            Text(dc, font, text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE, GetSysColor(COLOR_BTNTEXT));
        }
        return;
    }
    // Push buttons.
    Fill(dc, r.left, r.top, r.right, r.bottom, face);
    // A default push button gets an extra one-pixel frame ring, and the bevel is drawn inside it.
    RECT e = r;
    if (type == BS_DEFPUSHBUTTON) {
        Ring(dc, e, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
        e = Shrink(e, 1);
    }
    // While pushed, the bevel collapses to a flat shadow ring. The label also moves down-right by
    // one pixel.
    if (pushed) {
        Ring(dc, e, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    } else {
        Raised(dc, e);
    }
    RECT tr = r;
    if (pushed) OffsetRect(&tr, 1, 1);
    if (disabled) {
        EtchedText(dc, font, text, tr, centred);
    } else {
        Text(dc, font, text, tr, centred, GetSysColor(COLOR_BTNTEXT));
    }
}

// Updates only the BST_PUSHED bit and keeps any check bits. It repaints straight away through a
// window DC, not through an invalidation, and only when the bit actually changed. A mouse move
// that stays on the same side of the edge therefore draws nothing.
void SetPushed(HWND h, bool pushed) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Self(h);
        if (!w) return;
        const UINT s = pushed ? (w->buttonState | BST_PUSHED) : (w->buttonState & ~BST_PUSHED);
        changed = s != w->buttonState;
        w->buttonState = s;
    }
    if (changed) {
        HDC dc = GetDC(h);
        PaintButton(h, dc, ODA_SELECT);
        ReleaseDC(h, dc);
    }
}

bool Inside(HWND h, LPARAM lp) {
    RECT r;
    GetClientRect(h, &r);
    // Mouse coordinates are taken as signed 16-bit words. A captured mouse to the left of or above
    // the button then gives negative values and falls outside the rectangle.
    const POINT p{static_cast<int16_t>(LOWORD(lp)), static_cast<int16_t>(HIWORD(lp))};
    return PtInRect(&r, p);
}

void Clicked(HWND h) {
    // Auto check boxes toggle. An indeterminate box is not BST_CHECKED, so it becomes checked.
    // Auto radio buttons check themselves after unchecking every other auto radio button among the
    // parent's children. All types then report BN_CLICKED.
    const DWORD type = StyleOf(h) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) {
        SendMessageA(h, BM_SETCHECK, (SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED) ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (type == BS_AUTORADIOBUTTON) {
        HWND parent = GetParent(h);
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (c != h && (StyleOf(c) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageA(c, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
    }
    Notify(h, BN_CLICKED);
}

// ---- scroll bars ----

struct BarGeometry {
    // Lengths in client pixels: length runs along the bar and breadth across it. Each arrow button
    // is a breadth-by-breadth square at one end.
    bool vertical;
    int length, breadth;  // along and across
    int thumbAt, thumbLength;
};

BarGeometry Geometry(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    BarGeometry g{};
    g.vertical = (StyleOf(h) & SBS_VERT) != 0;
    g.length = g.vertical ? r.bottom : r.right;
    g.breadth = g.vertical ? r.right : r.bottom;
    int lo, hi, pos;
    {
        std::lock_guard<std::mutex> lk(Lock());
        Wnd* w = Self(h);
        lo = w ? w->scrollMin : 0;
        hi = w ? w->scrollMax : 0;
        pos = w ? w->scrollPos : 0;
    }
    // Worked example for a vertical bar 16 wide and 100 long with range 0..10 and position 5. The
    // track is 100 - 32 = 68 and the thumb is min(68, max(8, 16)) = 16. The thumb starts at 16 +
    // (68 - 16) * 5 / 10 = 42.
    const int track = std::max(0, g.length - 2 * g.breadth);
    g.thumbLength = std::min(track, std::max(8, g.breadth));
    // span is at least 1 so the division is defined. An empty or reversed range (hi <= lo) puts
    // the thumb right after the first arrow.
    const int span = std::max(1, hi - lo);
    g.thumbAt = g.breadth + (hi > lo ? (track - g.thumbLength) * (pos - lo) / span : 0);
    return g;
}

void PaintScrollBar(HWND h, HDC dc) {
    const BarGeometry g = Geometry(h);
    // Turns a span along the bar into a client rectangle, so the same drawing code serves both
    // orientations.
    auto rect = [&](int from, int to) {
        return g.vertical ? RECT{0, from, g.breadth, to} : RECT{from, 0, to, g.breadth};
    };
    const RECT all = rect(0, g.length);
    Fill(dc, all.left, all.top, all.right, all.bottom, GetSysColor(COLOR_SCROLLBAR));
    const bool enabled = !(StyleOf(h) & WS_DISABLED);
    const COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // end 0 is the up or left arrow button; end 1 is the down or right one.
    for (int end = 0; end < 2; ++end) {
        const RECT b = end == 0 ? rect(0, g.breadth) : rect(g.length - g.breadth, g.length);
        Fill(dc, b.left, b.top, b.right, b.bottom, GetSysColor(COLOR_BTNFACE));
        Raised(dc, b);
        // A small solid arrow in the middle of the button.
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        for (int i = 0; i < 4; ++i) {
            // Four rows of widths 1, 3, 5 and 7 pixels. At end 0 the narrow row comes first, so
            // the arrow points toward the start; end 1 reverses the order.
            const int half = end == 0 ? i : 3 - i;
            if (g.vertical) {
                Fill(dc, cx - half, cy - 2 + i, cx + half + 1, cy - 1 + i, ink);
            } else {
                Fill(dc, cx - 2 + i, cy - half, cx - 1 + i, cy + half + 1, ink);
            }
        }
    }
    // The thumb is drawn only when the bar is enabled and longer than its two arrow buttons. A
    // disabled bar shows just the track and grey arrows.
    if (enabled && g.length > 2 * g.breadth) {
        const RECT t = rect(g.thumbAt, g.thumbAt + g.thumbLength);
        Fill(dc, t.left, t.top, t.right, t.bottom, GetSysColor(COLOR_BTNFACE));
        Raised(dc, t);
    }
}

void ScrollNotify(HWND h, int code, int pos) {
    HWND parent = GetParent(h);
    if (!parent) return;
    // The parent receives WM_VSCROLL or WM_HSCROLL according to the bar's SBS_VERT style. The code
    // is in the low word, the position in the high word, and the bar's handle is lParam.
    const UINT msg = (StyleOf(h) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageA(parent, msg, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(h));
}

// ---- message-box icons ----

void PaintIcon(HWND h, HDC dc) {
    // The icon kind comes from the window's user data, masked to the MB_ICON bits. The defaults, a
    // red disc with white ink, apply to every kind not matched below.
    const UINT kind = static_cast<UINT>(GetWindowLongPtrA(h, GWL_USERDATA)) & MB_ICONMASK;
    COLORREF disc = RGB(255, 0, 0), ink = RGB(255, 255, 255);
    if (kind == MB_ICONINFORMATION || kind == MB_ICONQUESTION) disc = RGB(255, 255, 255), ink = RGB(0, 0, 255);
    if (kind == MB_ICONEXCLAMATION) disc = RGB(255, 255, 0), ink = RGB(0, 0, 0);
    RECT r;
    GetClientRect(h, &r);
    Fill(dc, 0, 0, r.right, r.bottom, GetSysColor(COLOR_BTNFACE));
    for (int y = 0; y < 32; ++y) {
        if (kind == MB_ICONEXCLAMATION) {
            // The exclamation triangle widens by about half a pixel per row: half = y * 15 / 31
            // goes from 0 at y = 0 to 15 at y = 31. Each row's two end pixels are black.
            const int half = (y * 15) / 31;
            Fill(dc, 16 - half - 1, y, 16 + half + 1, y + 1, disc);
            Fill(dc, 16 - half - 1, y, 16 - half, y + 1, RGB(0, 0, 0));
            Fill(dc, 16 + half, y, 16 + half + 1, y + 1, RGB(0, 0, 0));
        } else {
            // A circle of diameter 31 worked out row by row: half grows while (2 * half + 2)^2 +
            // dy^2 <= 31^2. At y = 15 (dy = -1) this gives half = 15, so the row is black from x 0
            // to 31 with the disc colour from 1 to 30. At y = 0 (dy = -31) half stays 0, leaving a
            // 2-pixel black cap.
            const int dy = 2 * y - 31;
            int half = 0;
            while ((2 * half + 2) * (2 * half + 2) + dy * dy <= 31 * 31) ++half;
            Fill(dc, 16 - half - 1, y, 16 + half + 1, y + 1, RGB(0, 0, 0));
            if (half > 0) Fill(dc, 16 - half, y, 16 + half, y + 1, disc);
        }
    }
    if (kind == MB_ICONHAND) {
        // The hand icon's mark is a cross of two 2-pixel-wide diagonals, 12 steps long, over the
        // disc.
        for (int i = 0; i < 12; ++i) {
            Fill(dc, 10 + i, 10 + i, 12 + i, 12 + i, ink);
            Fill(dc, 20 - i, 10 + i, 22 - i, 12 + i, ink);
        }
    } else if (kind == MB_ICONEXCLAMATION) {
        Fill(dc, 15, 9, 18, 22, ink);
        Fill(dc, 15, 24, 18, 27, ink);
    } else if (kind == MB_ICONQUESTION) {
        Fill(dc, 12, 8, 20, 10, ink);
        Fill(dc, 19, 10, 21, 15, ink);
        Fill(dc, 15, 15, 20, 17, ink);
        Fill(dc, 15, 17, 17, 20, ink);
        Fill(dc, 15, 22, 17, 25, ink);
    } else {
        // Any kind not matched above gets an "i": a dot, a stem, and short serifs at the top left
        // and at the bottom.
        Fill(dc, 15, 7, 18, 10, ink);
        Fill(dc, 15, 12, 18, 25, ink);
        Fill(dc, 13, 12, 15, 14, ink);
        Fill(dc, 13, 23, 20, 25, ink);
    }
}

}  // namespace

namespace userinternal {

// The stock GUI font is shared and is never deleted here.
HFONT DialogFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

HFONT CaptionFont() {
    // Created once, on first use. C++ guarantees the static's initialisation runs once even with
    // several threads. The negative height asks GDI for an 11-pixel character height.
    static HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Caption");
    return font;
}

LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint can return no DC, but EndPaint is still called so the paint request is
            // always closed.
            HDC dc = BeginPaint(h, &ps);
            if (dc) PaintButton(h, dc, ODA_DRAWENTIRE);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            // Pressing captures the mouse, so the button keeps receiving moves and the release
            // even outside its rectangle. Moves then push or release the button as the pointer
            // crosses its edge.
            SetCapture(h);
            SetFocus(h);
            SetPushed(h, true);
            return 0;
        case WM_MOUSEMOVE:
            if (GetCapture() == h) SetPushed(h, Inside(h, lp));
            return 0;
        case WM_LBUTTONUP: {
            if (GetCapture() != h) return 0;
            ReleaseCapture();
            // Whether the button was pushed is read before SetPushed clears the bit. A click needs
            // both: pushed at release, and released inside the button.
            bool was;
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                was = w && (w->buttonState & BST_PUSHED);
            }
            SetPushed(h, false);
            if (was && Inside(h, lp)) Clicked(h);
            return 0;
        }
        case BM_CLICK:
            // A disabled button ignores BM_CLICK. Otherwise it flashes pushed and released and
            // then acts like a mouse click, including the auto check and radio handling.
            if (!IsWindowEnabled(h)) return 0;
            SetPushed(h, true);
            SetPushed(h, false);
            Clicked(h);
            return 0;
        case BM_GETSTATE: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            // The focus bit is not stored in buttonState; it is added here from the current focus
            // window.
            return w ? w->buttonState | (GetFocus() == h ? BST_FOCUS : 0) : 0;
        }
        case BM_SETSTATE:
            SetPushed(h, wp != 0);
            return 0;
        case BM_GETCHECK: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            return w ? (w->buttonState & (BST_CHECKED | BST_INDETERMINATE)) : 0;
        }
        case BM_SETCHECK: {
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                if (!w) return 0;
                // Only the checked and indeterminate bits are replaced, so a button held down
                // keeps BST_PUSHED. Other bits in wParam are ignored.
                w->buttonState = (w->buttonState & ~(BST_CHECKED | BST_INDETERMINATE)) |
                                 (static_cast<UINT>(wp) & (BST_CHECKED | BST_INDETERMINATE));
            }
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case BM_SETSTYLE:
            // Only the low 16 bits of the style, where the BS_ type and flags live, are replaced.
            // A non-zero lParam asks for a repaint.
            SetWindowLongA(h, GWL_STYLE, static_cast<LONG>((StyleOf(h) & ~0xFFFFu) | (wp & 0xFFFF)));
            if (lp) InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_ENABLE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Enable and focus changes affect how the button looks, so they schedule a full
            // repaint without erasing.
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_GETDLGCODE:
            return 0;
        case WM_SETTEXT: {
            // The default procedure stores the new text first, and the repaint then picks it up
            // through TextOf.
            const LRESULT r = DefWindowProcA(h, m, wp, lp);
            InvalidateRect(h, nullptr, FALSE);
            return r;
        }
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (!dc) {
                EndPaint(h, &ps);
                return 0;
            }
            RECT r;
            GetClientRect(h, &r);
            const DWORD style = StyleOf(h);
            const DWORD type = style & SS_TYPEMASK;
            // Each SS_ type is painted by a separate branch below. The rectangle and frame types
            // ignore the window text entirely.
            switch (type) {
                case SS_BLACKRECT:
                    Fill(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_WINDOWFRAME));
                    break;
                case SS_GRAYRECT:
                    Fill(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_BTNSHADOW));
                    break;
                case SS_WHITERECT:
                    Fill(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_WINDOW));
                    break;
                case SS_BLACKFRAME:
                    Ring(dc, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
                    break;
                case SS_ETCHEDFRAME:
                    Ring(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
                    break;
                case SS_ICON:
                    PaintIcon(h, dc);
                    break;
                default: {
                    Fill(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_BTNFACE));
                    // Text alignment follows the SS_ type. SS_SIMPLE and SS_LEFTNOWORDWRAP draw
                    // one line; the other text types wrap at word breaks.
                    UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
                    format |= (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) ? DT_SINGLELINE : DT_WORDBREAK;
                    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
                    const std::string text = TextOf(h);
                    if (style & WS_DISABLED) {
                        EtchedText(dc, FontOf(h), text, r, format);
                    } else {
                        Text(dc, FontOf(h), text, r, format, GetSysColor(COLOR_WINDOWTEXT));
                    }
                }
            }
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_NCHITTEST:
            return -1;  // HTTRANSPARENT: clicks fall through to the dialog
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcA(h, m, wp, lp);
            // Unlike buttons, static controls invalidate with erase on text and enable changes.
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

LRESULT CALLBACK ScrollBarProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) PaintScrollBar(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN: {
            const BarGeometry g = Geometry(h);
            // Only the coordinate along the bar matters; it is taken as a signed 16-bit value. The
            // checks run in order: arrow ends first, then the track on either side of the thumb.
            const int at = g.vertical ? static_cast<int16_t>(HIWORD(lp)) : static_cast<int16_t>(LOWORD(lp));
            int code;
            if (at < g.breadth) {
                code = SB_LINEUP;
            } else if (at >= g.length - g.breadth) {
                code = SB_LINEDOWN;
            } else if (at < g.thumbAt) {
                code = SB_PAGEUP;
            } else if (at >= g.thumbAt + g.thumbLength) {
                code = SB_PAGEDOWN;
            } else {
                // A press on the thumb captures the mouse without notifying the parent. Mouse
                // moves are ignored, so the only later message is SB_ENDSCROLL on release.
                SetCapture(h);
                return 0;
            }
            SetCapture(h);
            // Line and page presses report position 0; the parent decides the new position and
            // sets it through SetScrollPos.
            ScrollNotify(h, code, 0);
            return 0;
        }
        case WM_MOUSEMOVE:
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == h) {
                ReleaseCapture();
                ScrollNotify(h, SB_ENDSCROLL, 0);
            }
            return 0;
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // Every item row is 13 pixels high and rows start at the top of the client area. Painting and
    // hit testing both rely on that.
    constexpr int kRow = 13;
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (!dc) {
                EndPaint(h, &ps);
                return 0;
            }
            RECT r;
            GetClientRect(h, &r);
            Fill(dc, r.left, r.top, r.right, r.bottom, GetSysColor(COLOR_WINDOW));
            // The items are copied under the lock so that drawing, which calls GDI, runs with the
            // lock released.
            std::vector<std::string> items;
            int sel;
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                items = w ? w->items : std::vector<std::string>{};
                sel = w ? w->curSel : -1;
            }
            for (size_t i = 0; i < items.size(); ++i) {
                const int top = static_cast<int>(i) * kRow;
                // Drawing stops at the first row that starts below the client area. No scrolling
                // offset is applied.
                if (top >= r.bottom) break;
                RECT row{r.left, top, r.right, top + kRow};
                const bool on = static_cast<int>(i) == sel;
                if (on) Fill(dc, row.left, row.top, row.right, row.bottom, GetSysColor(COLOR_HIGHLIGHT));
                row.left += 2;
                Text(dc, FontOf(h), items[i], row, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                     GetSysColor(on ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            }
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN: {
            // Row index = y / 13. For example, a click at y = 30 selects item 2. Clicks below the
            // last item, or on the row already selected, change nothing and send no notification.
            const int row = static_cast<int16_t>(HIWORD(lp)) / kRow;
            bool changed = false;
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                if (w && row >= 0 && row < static_cast<int>(w->items.size()) && w->curSel != row) {
                    w->curSel = row;
                    changed = true;
                }
            }
            if (changed) {
                InvalidateRect(h, nullptr, FALSE);
                // LBN_SELCHANGE goes to the parent only for list boxes with the LBS_NOTIFY style.
                if (StyleOf(h) & LBS_NOTIFY) Notify(h, LBN_SELCHANGE);
            }
            return 0;
        }
        case LB_ADDSTRING: {
            LRESULT index;
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                if (!w || !lp) return LB_ERR;
                // Items are appended at the end, with item data 0. The returned index is the new
                // item's position; a null string gives LB_ERR.
                w->items.emplace_back(reinterpret_cast<LPCSTR>(lp));
                w->itemData.push_back(0);
                index = static_cast<LRESULT>(w->items.size() - 1);
            }
            InvalidateRect(h, nullptr, FALSE);
            return index;
        }
        case LB_RESETCONTENT: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            if (w) w->items.clear(), w->itemData.clear(), w->curSel = -1;
            return 0;
        }
        case LB_GETCOUNT: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            return w ? static_cast<LRESULT>(w->items.size()) : LB_ERR;
        }
        case LB_SETCURSEL: {
            {
                std::lock_guard<std::mutex> g(Lock());
                Wnd* w = Self(h);
                if (!w) return LB_ERR;
                const int i = static_cast<int>(wp);
                // Index -1 clears the selection and succeeds. Any other index out of range also
                // clears the selection but returns LB_ERR.
                w->curSel = (i >= 0 && i < static_cast<int>(w->items.size())) ? i : -1;
                if (w->curSel < 0 && i != -1) return LB_ERR;
            }
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case LB_GETCURSEL: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            return w ? w->curSel : LB_ERR;
        }
        case LB_GETTEXTLEN:
        case LB_GETTEXT: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            const size_t i = static_cast<size_t>(wp);
            if (!w || i >= w->items.size()) return LB_ERR;
            // LB_GETTEXT copies the item text with its terminator into the caller's buffer. Both
            // messages return the length without the terminator.
            if (m == LB_GETTEXT && lp) std::strcpy(reinterpret_cast<LPSTR>(lp), w->items[i].c_str());
            return static_cast<LRESULT>(w->items[i].size());
        }
        case LB_SETITEMDATA:
        case LB_GETITEMDATA: {
            std::lock_guard<std::mutex> g(Lock());
            Wnd* w = Self(h);
            const size_t i = static_cast<size_t>(wp);
            // Item data lives in a vector parallel to items, indexed the same way. An index past
            // the end gives LB_ERR.
            if (!w || i >= w->itemData.size()) return LB_ERR;
            if (m == LB_SETITEMDATA) {
                w->itemData[i] = lp;
                return 0;
            }
            return w->itemData[i];
        }
        default:
            return DefWindowProcA(h, m, wp, lp);
    }
}

void PaintNonClient(HWND h) {
    RECT wr;
    // The frame rings and caption are derived from the style bits copied under the lock. Drawing
    // then happens through a window DC, in window-relative coordinates.
    if (!GetWindowRect(h, &wr)) return;
    DWORD style, exStyle;
    RECT inset;
    std::string text;
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Find(h);
        if (!w) return;
        style = w->style;
        exStyle = w->exStyle;
        inset = w->inset;
        text = w->text;
    }
    // A window with no non-client area has nothing to draw here.
    if (!inset.left && !inset.top && !inset.right && !inset.bottom) return;
    HDC dc = GetWindowDC(h);
    if (!dc) return;
    RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    // Each border style eats its own width, and r is shrunk after each layer so the next one nests
    // inside. A thick frame takes 4 pixels, a dialog frame 3 and a plain border 1; the client edge
    // adds 2 and the static edge 1.
    if (style & WS_THICKFRAME) {
        Ring(dc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
        Ring(dc, Shrink(r, 1), COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
        Ring(dc, Shrink(r, 2), COLOR_BTNFACE, COLOR_BTNFACE);
        Ring(dc, Shrink(r, 3), COLOR_BTNFACE, COLOR_BTNFACE);
        r = Shrink(r, 4);
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        Ring(dc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
        Ring(dc, Shrink(r, 1), COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
        Ring(dc, Shrink(r, 2), COLOR_BTNFACE, COLOR_BTNFACE);
        r = Shrink(r, 3);
    } else if (style & WS_BORDER) {
        Ring(dc, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
        r = Shrink(r, 1);
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        Sunken(dc, r);
        r = Shrink(r, 2);
    }
    if (exStyle & WS_EX_STATICEDGE) {
        Ring(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
        r = Shrink(r, 1);
    }
    // WS_CAPTION is the pair WS_BORDER | WS_DLGFRAME, so both bits must be set. A dialog frame
    // alone gets no caption bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        const int ch = GetSystemMetrics(SM_CYCAPTION);
        // The caption fills one pixel less than SM_CYCAPTION. The last line is painted button face
        // to separate it from the client area.
        const RECT bar{r.left, r.top, r.right, r.top + ch - 1};
        Fill(dc, bar.left, bar.top, bar.right, bar.bottom, GetSysColor(COLOR_ACTIVECAPTION));
        Fill(dc, bar.left, bar.bottom, bar.right, bar.bottom + 1, GetSysColor(COLOR_BTNFACE));
        int right = bar.right;
        if (style & WS_SYSMENU) {
            // The close box: a raised 16 x 14 button with a cross.
            const RECT b{bar.right - 2 - 16, bar.top + 2, bar.right - 2, bar.top + 2 + 14};
            Fill(dc, b.left, b.top, b.right, b.bottom, GetSysColor(COLOR_BTNFACE));
            Raised(dc, b);
            const COLORREF ink = GetSysColor(COLOR_BTNTEXT);
            for (int i = 0; i < 6; ++i) {
                // Six rows, each two pixels wide, form two crossing diagonals.
                Fill(dc, b.left + 4 + i, b.top + 3 + i, b.left + 6 + i, b.top + 4 + i, ink);
                Fill(dc, b.left + 10 - i, b.top + 3 + i, b.left + 12 - i, b.top + 4 + i, ink);
            }
            // The title text then stops 2 pixels left of the close box.
            right = b.left - 2;
        }
        Text(dc, CaptionFont(), text, RECT{bar.left + 3, bar.top, right, bar.bottom},
             DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, GetSysColor(COLOR_CAPTIONTEXT));
    }
    ReleaseDC(h, dc);
}

}  // namespace userinternal

// ---- scroll-bar controls (SB_CTL only) ----

namespace {

Wnd* Bar(HWND window, int bar) {
    Wnd* w = Find(window);
    // Only SB_CTL on a window whose class procedure is ScrollBarProc is served. Any other bar or
    // window makes the callers below return 0 or FALSE.
    if (!w || bar != SB_CTL || !w->cls || w->cls->wc.lpfnWndProc != ScrollBarProc) return nullptr;
    return w;
}

}  // namespace

int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
    int previous;
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Bar(window, bar);
        if (!w) return 0;
        previous = w->scrollPos;
        // std::clamp needs its lower bound no greater than its upper, so a reversed range clamps
        // to its minimum. For example, range 10..5 with pos 3 gives 10. The previous position is
        // returned even when the new one was clamped.
        w->scrollPos = std::clamp(pos, w->scrollMin, std::max(w->scrollMin, w->scrollMax));
    }
    if (redraw) InvalidateRect(window, nullptr, FALSE);
    return previous;
}

int GetScrollPos(HWND window, int bar) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Bar(window, bar);
    return w ? w->scrollPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minPos, int maxPos, BOOL redraw) {
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Bar(window, bar);
        if (!w) return FALSE;
        w->scrollMin = minPos;
        w->scrollMax = maxPos;
        // The current position is re-clamped into the new range. For example, position 50 with a
        // new range 0..20 becomes 20.
        w->scrollPos = std::clamp(w->scrollPos, minPos, std::max(minPos, maxPos));
    }
    if (redraw) InvalidateRect(window, nullptr, FALSE);
    return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, LPINT minPos, LPINT maxPos) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Bar(window, bar);
    // Both output pointers are required; a missing one fails the call without writing either.
    if (!w || !minPos || !maxPos) return FALSE;
    *minPos = w->scrollMin;
    *maxPos = w->scrollMax;
    return TRUE;
}
