// What USER needs of GDI: the screen's pixels and device contexts that draw
// on the screen through a window's visible region. Not for product code.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/windows.h"

namespace gdiinternal {

// The screen: one 32-bit surface (0x00RRGGBB per pixel, rows top first). A
// new size clears it to the desktop colour (GetSysColor(COLOR_DESKTOP)).
void SetScreenSize(int width, int height);
int ScreenWidth();
int ScreenHeight();
// The screen's pixels inside `area` (clipped to the screen), rows top first.
std::vector<uint32_t> ScreenPixels(const RECT& area);

// A device context drawing on the screen for `window` (null for the whole
// screen): logical (0, 0) is the screen point `origin`, and nothing is drawn
// outside `clip` (screen rectangles that do not overlap; empty = nothing
// visible). USER makes these for GetDC, GetWindowDC and BeginPaint.
HDC CreateScreenDC(HWND window, POINT origin, const std::vector<RECT>& clip);
// Ends a DC made by CreateScreenDC (ReleaseDC, EndPaint); false for other DCs.
bool ReleaseScreenDC(HDC dc);
// The window a screen DC was made for; null for memory DCs, GetDC(NULL) or none.
HWND WindowOfDC(HDC dc);

}  // namespace gdiinternal
