// Text with the one built-in bitmap font: every font a program asks for is
// drawn with it; a weight of 600 or more is a synthesized bold (each glyph
// twice, one pixel apart, one pixel wider).
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/font_data.h"
#include "platform/win32/gdi_state.h"

using namespace gdi;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// The row prefix and font underlines take: two below the baseline row.
constexpr int kUnderlineRow = gdifont::kAscent + 1;

// Font-derived drawing style; a bold face advances one pixel more per character because DrawRun
// paints each glyph pixel again one column to the right.
struct Face {
    bool bold = false;
    bool underline = false;
    int Advance(unsigned char c) const { return gdifont::GlyphFor(c).width + (bold ? 1 : 0); }
};

// With no font selected, or a font handle that is not a live font, the face is plain: not bold and
// not underlined.
Face FaceOf(const Dc* d) {
    Face f;
    if (const Font* font = FindFont(d->font)) {
        f.bold = font->Bold();
        f.underline = font->log.lfUnderline != 0;
    }
    return f;
}

// Sums per-character advances, so n bold characters measure n pixels wider than plain ones; any dx
// array is ignored here.
int Width(const Face& f, const char* s, int n) {
    int w = 0;
    for (int i = 0; i < n; ++i) w += f.Advance(static_cast<unsigned char>(s[i]));
    return w;
}

// Fills only the part of surface rectangle r inside the target's clip and the surface; since clip
// rectangles do not overlap, each pixel is written at most once, and a rectangle that misses
// writes nothing.
void Fill(Target& t, RECT r, uint32_t p) {
    for (const RECT& c : t.clip) {
        const RECT q = Intersect(Intersect(c, r), {0, 0, t.surf->w, t.surf->h});
        for (int y = q.top; y < q.bottom; ++y)
            std::fill_n(&t.surf->px[static_cast<size_t>(y) * t.surf->w + q.left], q.right - q.left, p);
    }
}

// Writes the pixel only when it lies on the surface and inside some clip rectangle; the first
// containing rectangle is enough.
void Plot(Target& t, int x, int y, uint32_t p) {
    if (x < 0 || y < 0 || x >= t.surf->w || y >= t.surf->h) return;
    for (const RECT& c : t.clip)
        if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) {
            t.surf->px[static_cast<size_t>(y) * t.surf->w + x] = p;
            return;
        }
}

// Draws a run whose cell's top-left is the surface point (x, y). `under`
// marks characters to underline (may be null). Returns the run's width.
int DrawRun(Target& t, const Face& f, int x, int y, const char* s, int n, const int* dx, const bool* under) {
    const Dc* d = t.dc;
    // DeviceColour converts both colours for this surface, so on a monochrome surface text and
    // background become black or white.
    const uint32_t fg = DeviceColour(*t.surf, d->textColour), bg = DeviceColour(*t.surf, d->bkColour);
    int width = 0;
    // The whole run's width is summed first so the opaque background is one fill under every cell,
    // kHeight rows tall, before any glyph is drawn over it.
    for (int i = 0; i < n; ++i) width += dx ? dx[i] : f.Advance(static_cast<unsigned char>(s[i]));
    if (d->bkMode == OPAQUE) Fill(t, {x, y, x + width, y + gdifont::kHeight}, bg);
    int cx = x;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const gdifont::Glyph& g = gdifont::GlyphFor(c);
        const int advance = dx ? dx[i] : f.Advance(c);
        for (int row = 0; row < gdifont::kHeight; ++row) {
            // Each glyph row is 16 bits with the leftmost column in the top bit (0x8000 >> col);
            // empty rows are skipped.
            const uint16_t bits = g.rows[row];
            if (!bits) continue;
            for (int col = 0; col < 16; ++col)
                if (bits & (0x8000 >> col)) {
                    Plot(t, cx + col, y + row, fg);
                    if (f.bold) Plot(t, cx + col + 1, y + row, fg);
                }
        }
        // The underline spans the character's whole advance, so neighbouring underlined characters
        // join into one line.
        if (f.underline || (under && under[i]))
            for (int col = 0; col < advance; ++col) Plot(t, cx + col, y + kUnderlineRow, fg);
        // With dx the pen moves by the caller's spacing instead of the glyph's advance, so glyphs
        // may overlap or spread apart.
        cx += advance;
    }
    return width;
}

BOOL TextOutCore(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, int count, const int* dx) {
    Dc* d = FindDc(dc);
    // A negative count fails, while a count of zero succeeds even without text, which still lets
    // ExtTextOutA fill its opaque rectangle.
    if (!d || count < 0 || (count > 0 && !text)) return FALSE;
    Target t = TargetOf(d);
    const Face f = FaceOf(d);
    RECT r{};
    // The caller's rectangle is logical; adding toSurface and pinning each edge gives surface
    // coordinates whose later sums cannot overflow.
    if (rect)
        r = {Pin(0ll + rect->left + t.toSurface.x), Pin(0ll + rect->top + t.toSurface.y),
             Pin(0ll + rect->right + t.toSurface.x), Pin(0ll + rect->bottom + t.toSurface.y)};
    // The opaque fill happens before ETO_CLIPPED narrows the clip, and it stays within the DC's
    // own clip.
    if (rect && (options & ETO_OPAQUE)) Fill(t, r, DeviceColour(*t.surf, d->bkColour));
    // Only this call's copy of the clip in t is narrowed; the DC's clip is untouched.
    if (rect && (options & ETO_CLIPPED)) t.clip = IntersectList(t.clip, {r});
    int width = 0;
    for (int i = 0; i < count; ++i) width += dx ? dx[i] : f.Advance(static_cast<unsigned char>(text[i]));
    const bool useCp = d->textAlign & TA_UPDATECP;
    // With TA_UPDATECP the given x and y are ignored and drawing starts at the DC's current
    // position.
    if (useCp) x = d->pos.x, y = d->pos.y;
    // TA_CENTER's bits include TA_RIGHT's, so the mask keeps both and TA_CENTER is tested first; x
    // 100 and width 30 give left 85 when centred and 70 when right-aligned.
    const UINT h = d->textAlign & (TA_CENTER | TA_RIGHT);
    // In the same way TA_BASELINE's bits include TA_BOTTOM's; baseline alignment lifts the cell by
    // kAscent so its baseline lands on y, and bottom alignment lifts it by kHeight.
    const UINT v = d->textAlign & TA_BASELINE;
    long long left = x;
    if (h == TA_CENTER)
        left = x - width / 2;
    else if (h == TA_RIGHT)
        left = x - width;
    long long top = y;
    if (v == TA_BASELINE)
        top = y - gdifont::kAscent;
    else if (v == TA_BOTTOM)
        top = y - gdifont::kHeight;
    // Alignment is worked out in long long and pinned only when converted to surface coordinates,
    // so extreme x or y cannot overflow LONG.
    if (count > 0)
        DrawRun(t, f, Pin(0ll + left + t.toSurface.x), Pin(0ll + top + t.toSurface.y), text, count, dx, nullptr);
    // The current position moves past the text: right-aligned text moves it left by the width,
    // left-aligned text moves it right, centred text leaves it, and y never changes.
    if (useCp) {
        if (h == TA_RIGHT)
            d->pos.x = Pin(0ll + x - width);
        else if (h != TA_CENTER)
            d->pos.x = Pin(0ll + x + width);
    }
    Written(d);
    return TRUE;
}

}  // namespace

// Plain text output: no options, no rectangle and no spacing array, so the run uses the face's own
// advances.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    Guard g(Lock());
    return TextOutCore(dc, x, y, 0, nullptr, text, count, nullptr);
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const int* dx) {
    Guard g(Lock());
    // A count above INT_MAX turns negative in the cast and is then rejected by TextOutCore.
    return TextOutCore(dc, x, y, options, rect, text, static_cast<int>(count), dx);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    // The height is always kHeight; zero characters give a size of {0, kHeight}.
    if (!d || !size || count < 0 || (count > 0 && !text)) return FALSE;
    *size = {Width(FaceOf(d), text, count), gdifont::kHeight};
    return TRUE;
}

BOOL GetTextExtentPointA(HDC dc, LPCSTR text, int count, LPSIZE size) {
    // Takes no lock itself, because the call it forwards to takes one.
    return GetTextExtentPoint32A(dc, text, count, size);
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA tm) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !tm) return FALSE;
    const Font* font = FindFont(d->font);
    const Face f = FaceOf(d);
    int maxWidth = 0;
    bool fixed = true;
    // fixed stays true only if every character from kFirst to kLast has the same advance; any
    // advance that differs from the largest seen so far clears it.
    for (int c = gdifont::kFirst; c <= gdifont::kLast; ++c) {
        const int w = f.Advance(static_cast<unsigned char>(c));
        if (maxWidth && w != maxWidth) fixed = false;
        maxWidth = std::max(maxWidth, w);
    }
    *tm = TEXTMETRICA{};
    tm->tmHeight = gdifont::kHeight;
    tm->tmAscent = gdifont::kAscent;
    tm->tmDescent = gdifont::kHeight - gdifont::kAscent;
    // The average width is simply the advance of 'x'.
    tm->tmAveCharWidth = f.Advance('x');
    tm->tmMaxCharWidth = maxWidth;
    tm->tmWeight = f.bold ? FW_BOLD : FW_NORMAL;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = gdifont::kFirst;
    tm->tmLastChar = gdifont::kLast;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    // Italic and strike-out are reported from the LOGFONT as requested, although DrawRun draws
    // neither style.
    tm->tmItalic = font ? font->log.lfItalic : 0;
    tm->tmUnderlined = f.underline;
    tm->tmStruckOut = font ? font->log.lfStrikeOut : 0;
    // The flag named fixed pitch is set for a variable-pitch font.
    tm->tmPitchAndFamily = static_cast<BYTE>((fixed ? FF_MODERN : FF_SWISS | TMPF_FIXED_PITCH));
    tm->tmCharSet = ANSI_CHARSET;
    return TRUE;
}

int GetTextFaceA(HDC dc, int size, LPSTR face) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    const Font* font = d ? FindFont(d->font) : nullptr;
    if (!font) return 0;
    // An empty face name is reported as "System".
    const char* name = font->log.lfFaceName[0] ? font->log.lfFaceName : "System";
    const int len = static_cast<int>(std::strlen(name));
    // With no buffer the result is the length including the terminator; with one it is the number
    // of characters copied without it, so size 4 and "System" copy "Sys" and return 3; a size of 0
    // or less copies nothing.
    if (!face) return len + 1;
    if (size <= 0) return 0;
    const int n = std::min(len, size - 1);
    std::memcpy(face, name, static_cast<size_t>(n));
    face[n] = 0;
    return n;
}

// ---- DrawText ----
namespace {
// One display line after prefix handling; under runs parallel to text, with one flag per
// character.
struct Line {
    std::string text;
    std::vector<bool> under;  // per character: '&' prefix underline
};

// '&' escapes the next character: "&File" gives "File" with F underlined, "&&" gives a plain "&",
// and a lone '&' at the end is dropped; DT_NOPREFIX keeps every '&' as text, and DT_HIDEPREFIX
// removes prefixes without drawing underlines.
Line Prefixed(const char* s, size_t n, UINT format) {
    Line l;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '&' && !(format & DT_NOPREFIX)) {
            if (i + 1 >= n) break;
            c = s[++i];
            l.text.push_back(c);
            // "&&" is a plain ampersand.
            l.under.push_back(c != '&' && !(format & DT_HIDEPREFIX));
            continue;
        }
        l.text.push_back(c);
        l.under.push_back(false);
    }
    return l;
}

int LineWidth(const Face& f, const Line& l) { return Width(f, l.text.data(), static_cast<int>(l.text.size())); }

// Breaks at spaces so lines fit `width`; a word wider than that stands alone.
std::vector<Line> Wrap(const Face& f, const Line& in, int width) {
    std::vector<Line> out;
    Line cur;
    size_t i = 0;
    const size_t n = in.text.size();
    // Each step takes one token: the spaces before a word together with the word, from i to k.
    while (i < n) {
        size_t j = i;
        while (j < n && in.text[j] == ' ') ++j;
        size_t k = j;
        while (k < n && in.text[k] != ' ') ++k;
        Line cand = cur;
        cand.text.append(in.text, i, k - i);
        cand.under.insert(cand.under.end(), in.under.begin() + static_cast<ptrdiff_t>(i),
                          in.under.begin() + static_cast<ptrdiff_t>(k));
        // When the token would overflow a non-empty line, that line is emitted and the next one
        // starts with the word minus its leading spaces; an empty line accepts any token, so an
        // overlong word gets a line to itself.
        if (!cur.text.empty() && LineWidth(f, cand) > width) {
            out.push_back(cur);
            cur.text.assign(in.text, j, k - j);
            cur.under.assign(in.under.begin() + static_cast<ptrdiff_t>(j),
                             in.under.begin() + static_cast<ptrdiff_t>(k));
        } else {
            cur = std::move(cand);
        }
        i = k;
    }
    // The last line is always emitted, so empty input gives one empty line.
    out.push_back(cur);
    return out;
}
}  // namespace

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !rect || !text) return 0;
    // A negative count means the text ends at its NUL.
    const size_t n = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    if (n == 0) return 0;
    const Face f = FaceOf(d);
    std::vector<Line> lines;
    if (format & DT_SINGLELINE) {
        lines.push_back(Prefixed(text, n, format));
    } else {
        size_t start = 0;
        // i runs up to n inclusive so the text after the last newline also forms a line; "a\nb"
        // gives two lines, while "a\n" and "\n" give one each.
        for (size_t i = 0; i <= n; ++i) {
            if (i < n && text[i] != '\n') continue;
            if (i == n && start == n && !lines.empty()) break;  // a final newline starts no line
            size_t end = i;
            // Lines ending in "\r\n" lose the '\r'.
            if (end > start && text[end - 1] == '\r') --end;
            Line l = Prefixed(text + start, end - start, format);
            if (format & DT_WORDBREAK) {
                // Wrapping uses the rectangle's width, and each source line wraps separately.
                for (Line& w : Wrap(f, l, rect->right - rect->left)) lines.push_back(std::move(w));
            } else {
                lines.push_back(std::move(l));
            }
            start = i + 1;
        }
    }
    const int lineHeight = gdifont::kHeight;
    const int total = lineHeight * static_cast<int>(lines.size());
    // DT_CALCRECT only measures: right and bottom are set to fit the widest line and all the
    // lines, nothing is drawn, and the total height is returned.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const Line& l : lines) widest = std::max(widest, LineWidth(f, l));
        rect->right = Pin(0ll + rect->left + widest);
        rect->bottom = Pin(0ll + rect->top + total);
        return total;
    }
    long long y = rect->top;
    // Vertical placement applies only to single-line text; with a line height of 16, top 0 and
    // bottom 40, DT_VCENTER gives y 12 and DT_BOTTOM gives y 24.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (0ll + rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = 0ll + rect->bottom - lineHeight;
    }
    Target t = TargetOf(d);
    // Unless DT_NOCLIP is set, drawing is limited to the rectangle, converted to surface
    // coordinates, within the DC's clip.
    if (!(format & DT_NOCLIP))
        t.clip =
            IntersectList(t.clip, {{Pin(0ll + rect->left + t.toSurface.x), Pin(0ll + rect->top + t.toSurface.y),
                                    Pin(0ll + rect->right + t.toSurface.x), Pin(0ll + rect->bottom + t.toSurface.y)}});
    long long lineY = y;
    for (const Line& l : lines) {
        const int w = LineWidth(f, l);
        long long x = rect->left;
        // Each line is aligned by its own width.
        if (format & DT_CENTER)
            x = rect->left + (0ll + rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT)
            x = 0ll + rect->right - w;
        // std::vector<bool> has no bool pointer to hand to DrawRun, hence this copy; the extra
        // element keeps the allocation non-empty for an empty line.
        std::unique_ptr<bool[]> under(new bool[l.under.size() + 1]);
        for (size_t i = 0; i < l.under.size(); ++i) under[i] = l.under[i];
        DrawRun(t, f, Pin(0ll + x + t.toSurface.x), Pin(0ll + lineY + t.toSurface.y), l.text.data(),
                static_cast<int>(l.text.size()), nullptr, under.get());
        lineY += lineHeight;
    }
    Written(d);
    // For a single line placed with DT_VCENTER or DT_BOTTOM, the result runs from the rectangle's
    // top to the bottom of the text instead of being the text height alone.
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return static_cast<int>(Pin(y + total - rect->top));
    return total;
}
