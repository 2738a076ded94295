/*
 * Implements rectangle-list regions with plain RECTs whose right and bottom edges are exclusive.
 * Intersection pairs every rectangle of one list with every rectangle of the other, and
 * subtraction cuts each rectangle by each cut in turn. Nothing merges adjacent pieces, so results
 * may hold more rectangles than needed.
 */
#include "platform/win32/rect_list.h"

#include <algorithm>

namespace rectlist {

// Zero width or zero height counts as empty, as does any inverted rectangle.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

std::vector<RECT> IntersectList(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> out;
    for (const RECT& x : a)
        for (const RECT& y : b) {
            RECT r = Intersect(x, y);
            if (!Empty(r)) out.push_back(r);
        }
    return out;
}

// Cutting {2,2,5,5} from {0,0,10,10} leaves {0,0,10,2} above, {0,5,10,10} below, {0,2,2,5} left
// and {5,2,10,5} right.
void SubtractRect(std::vector<RECT>& rects, const RECT& cut) {
    if (Empty(cut)) return;
    std::vector<RECT> out;
    for (const RECT& r : rects) {
        const RECT i = Intersect(r, cut);
        if (Empty(i)) {
            out.push_back(r);
            continue;
        }
        if (r.top < i.top) out.push_back({r.left, r.top, r.right, i.top});
        // The pieces above and below span the rectangle's full width, while the left and right
        // pieces cover only the intersection's rows, so no two pieces overlap.
        if (i.bottom < r.bottom) out.push_back({r.left, i.bottom, r.right, r.bottom});
        if (r.left < i.left) out.push_back({r.left, i.top, i.left, i.bottom});
        if (i.right < r.right) out.push_back({i.right, i.top, r.right, i.bottom});
    }
    rects.swap(out);
}

std::vector<RECT> Subtract(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> cur = a;
    for (const RECT& y : b) SubtractRect(cur, y);
    return cur;
}

RECT Bounds(const std::vector<RECT>& rects) {
    // Starts from the first rectangle, so an empty rectangle in the list still widens the bounds.
    if (rects.empty()) return {0, 0, 0, 0};
    RECT b = rects[0];
    for (const RECT& r : rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

}  // namespace rectlist
