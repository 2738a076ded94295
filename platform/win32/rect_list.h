// Regions as lists of rectangles that do not overlap: the one implementation
// behind USER's update and visible regions and GDI's region objects and clips.
#pragma once

#include <vector>

#include "platform/win32/windows.h"

namespace rectlist {

bool Empty(const RECT& r);
// The overlap of two rectangles; empty (possibly inverted) when they miss.
RECT Intersect(const RECT& a, const RECT& b);
// Every non-empty overlap of a rectangle of `a` with one of `b`.
std::vector<RECT> IntersectList(const std::vector<RECT>& a, const std::vector<RECT>& b);
// `rects` less `cut`: each rectangle it meets leaves up to four pieces (above,
// below, left, right).
void SubtractRect(std::vector<RECT>& rects, const RECT& cut);
std::vector<RECT> Subtract(const std::vector<RECT>& a, const std::vector<RECT>& b);
// The smallest rectangle holding them all; all zero for none.
RECT Bounds(const std::vector<RECT>& rects);

}  // namespace rectlist
