// The skinned strips of the preview: one child window per layout, painted
// with its background bitmap, a video rectangle for the capture window and a
// column of six owner-drawn bitmap buttons with tool tips.
#pragma once

#include "platform/win32/windows.h"

namespace vmstrip {

inline constexpr int kLayouts = 7;
inline constexpr int kButtons = 6;
inline constexpr UINT_PTR kHoverTimer = 2266;
inline constexpr UINT kHoverMs = 500;
inline constexpr DWORD kTipMs = 5000;
inline constexpr COLORREF kTipColour = 0x7FFFFF;

// Button states as the drawing knows them.
inline constexpr int kStateNormal = 0;
inline constexpr int kStateChecked = 256;
inline constexpr int kStateIndeterminate = 512;
inline constexpr int kStateDisabled = 1024;
inline constexpr int kStatePressed = 2048;

struct Layout {
    int videoWidth, videoHeight;
    int background;  // bitmap id
    int bgWidth, bgHeight;
    RECT video;
    int glyphs[kButtons];
    int buttonLeft, buttonRight, buttonHeight;
    int buttonTops[kButtons];
};
extern const Layout kLayoutTable[kLayouts];
// The glyph group of a layout (0: layouts 0-3, 1: layout 4, 2: layouts 5-6)
// and its two pairs of alternative glyphs for buttons 0 and 3.
int GlyphGroup(int layout);
extern const int kPlayGlyphs[3][2];
extern const int kPauseGlyphs[3][2];

struct Strip;
// The button handler: strip, control identifier, notification data, preview.
using ButtonHandler = void (*)(Strip* strip, int controlId, WPARAM notification, void* preview);

struct Button {
    HWND window;
    int id;  // control identifier = its first glyph
    HBITMAP glyph;
    int glyphWidth, glyphHeight;
    int width, height;  // client size
    int state;
    char tip[256];
    bool tipShown;
    bool tipTimedOut;  // hidden after its time with the cursor still
    HBITMAP saved;     // the screen under the tip
    RECT savedRect;
    POINT tipCursor;
    DWORD tipTick;
    // drawing helper
    HDC glyphDC, maskDC;
    HBRUSH highlight, shadow, dither;
    HBITMAP ditherBitmap;
};

struct Strip {
    HWND owner;
    HWND window;
    int layout;
    HBITMAP background;
    int bgWidth, bgHeight;
    int videoWidth, videoHeight;
    char className[32];
    HINSTANCE instance;
    bool registered;  // the class is this strip's to unregister
    Button buttons[kButtons];
    int hovered;  // -1: none
    bool hoverBusy;
    UINT_PTR timer;
    ButtonHandler handler;
    void* preview;
};

// The module whose resources (skin bitmaps) the strips use.
HMODULE ResourceModule();

// Builds the strip for `layout` as a child of `owner`; null when a bitmap is
// missing or a window cannot be made (what was built is destroyed).
Strip* Create(HWND owner, HINSTANCE instance, int layout, ButtonHandler handler, void* preview);
void Destroy(Strip* strip);
// 1: start the hover timer, size it to its background, tell the owner its
// size (WM_USER+2) and show it; otherwise stop the timer and hide it.
void Show(Strip* strip, int visible);
// Gives button `index` another glyph (Play and Pause swap them).
bool SetGlyph(Strip* strip, int index, int glyphId);
// Which button has this control identifier; -1 for none.
int ButtonIndex(const Strip* strip, int controlId);
// The drawing of one button state into a device context (for tests too).
void DrawButton(Button* button, HDC dc, int state);
// The hover check the timer runs (public so tests can run it at will).
void HoverCheck(Strip* strip);
void HideTip(Button* button);

}  // namespace vmstrip
