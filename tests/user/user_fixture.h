// A fresh window manager on an 800 x 600 screen, with a recording window
// class whose windows log the messages they get.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/nt/kernel_control.h"
#include "platform/win32/windows.h"

namespace usertest {

// One record per message that Proc received; lp is kept only as a raw value, so anything it
// pointed to may be gone once the message has returned.
struct Logged {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

class UserTest : public ::testing::Test {
protected:
    // The logs and the colour map are static and shared by every test in the process, so they are
    // emptied here before Recorder is registered for this test.
    void SetUp() override {
        win32sim::ResetUser();
        win32sim::SetScreenSize(800, 600);
        log_.clear();
        draws_.clear();
        paintColour_.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = Instance();
        wc.lpszClassName = "Recorder";
        // A system colour index plus one stands for that colour's brush, so windows left out of
        // paintColour_ are erased to COLOR_WINDOW.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    // Tests may leave windows open: the check that none remain runs after the reset, and Recorder
    // is unregistered so the next SetUp can register it again.
    void TearDown() override {
        win32sim::ResetUser();
        UnregisterClassA("Recorder", Instance());
        EXPECT_EQ(win32sim::LiveWindows(), 0u);
    }
    static HINSTANCE Instance() { return reinterpret_cast<HINSTANCE>(0x400000); }
    // id travels in the HMENU slot, which for a child window is its control ID, as GetDlgCtrlID
    // reads it back; top-level windows pass 0.
    static HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, int id = 0) {
        return CreateWindowExA(0, "Recorder", "", style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), Instance(), nullptr);
    }
    // Messages of interest, in the order they arrived.
    static std::vector<UINT> Seen(const std::vector<UINT>& which) {
        std::vector<UINT> out;
        // Arrival order comes from the outer loop over log_; a message listed twice in which is
        // reported twice.
        for (const Logged& l : log_) {
            for (UINT w : which) {
                if (l.msg == w) out.push_back(l.msg);
            }
        }
        return out;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        log_.push_back({h, m, wp, lp});
        // lp points at a struct that is valid only during this call, so a copy is kept.
        if (m == WM_DRAWITEM) draws_.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        // BeginPaint and EndPaint validate the window, so a coloured window gets no further
        // WM_PAINT until it is invalidated again; other windows go to DefWindowProcA, which erases
        // them with the class brush.
        if (m == WM_PAINT && paintColour_.count(h)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r;
            GetClientRect(h, &r);
            HBRUSH b = CreateSolidBrush(paintColour_[h]);
            FillRect(dc, &r, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        }
        return DefWindowProcA(h, m, wp, lp);
    }
    static inline std::vector<Logged> log_;
    static inline std::vector<DRAWITEMSTRUCT> draws_;  // copies: the struct lives only during the message
    static inline std::map<HWND, COLORREF> paintColour_;
};

// 0x00RRGGBB of a COLORREF, as screenshots hold pixels.
inline uint32_t Px(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

}  // namespace usertest
