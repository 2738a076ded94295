// The windows around the preview library as `tq4800 preview` and the Windows
// preview test both make them, so that their screens compare.
#pragma once

#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"

// The owner window, made as the camera dialog makes it (visible, at 0,0).
inline HWND CreatePreviewOwner(HINSTANCE instance, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "TQ4800Dialog";
    RegisterClassA(&wc);
    return CreateWindowExA(WS_EX_DLGMODALFRAME, "TQ4800Dialog", "Zelto TQ4800 Digital Video Camera",
                           WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
}

// Shows the strip of one layout alone: the class the preview library gives
// layout N's strip names it ("VidWnd_ClassN+1"); every other child of the
// owner is hidden and the owner is sized to hold the whole strip in its
// client area, whatever its frame. The strip window, or null.
inline HWND ShowStripAlone(HWND owner, int layout) {
    char want[32];
    std::snprintf(want, sizeof want, "VidWnd_Class%d", layout + 1);
    HWND strip = nullptr;
    for (HWND s = GetWindow(owner, GW_CHILD); s && !strip; s = GetWindow(s, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassNameA(s, cls, sizeof cls);
        if (std::strcmp(cls, want) == 0) strip = s;
    }
    if (!strip) return nullptr;
    for (HWND s = GetWindow(owner, GW_CHILD); s; s = GetWindow(s, GW_HWNDNEXT)) ShowWindow(s, SW_HIDE);
    RECT r, outer, client;
    GetWindowRect(strip, &r);
    GetWindowRect(owner, &outer);
    GetClientRect(owner, &client);
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, r.right - r.left + (outer.right - outer.left) - client.right,
                 r.bottom - r.top + (outer.bottom - outer.top) - client.bottom, SWP_SHOWWINDOW | SWP_NOMOVE);
    ShowWindow(strip, SW_SHOW);
    return strip;
}
