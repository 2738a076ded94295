// Helpers shared by the GDI tests: memory DCs over fresh bitmaps, and a
// fixture that fails a test that leaves GDI objects behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/gdi_internal.h"
#include "platform/win32/windows.h"

namespace gditest {

// A memory DC holding a w x h bitmap (32-bit colour or monochrome) filled
// with `fill`.
class MemDc {
public:
    MemDc(int w, int h, bool colour = true, COLORREF fill = RGB(255, 255, 255)) : w_(w), h_(h) {
        dc_ = CreateCompatibleDC(nullptr);
        bm_ = colour ? CreateBitmap(w, h, 1, 32, nullptr) : CreateBitmap(w, h, 1, 1, nullptr);
        old_ = SelectObject(dc_, bm_);
        Fill(fill);
    }
    ~MemDc() {
        SelectObject(dc_, old_);
        DeleteObject(bm_);
        DeleteDC(dc_);
    }
    MemDc(const MemDc&) = delete;
    MemDc& operator=(const MemDc&) = delete;
    operator HDC() const { return dc_; }
    HBITMAP bitmap() const { return bm_; }
    void Fill(COLORREF c) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) SetPixel(dc_, x, y, c);
    }
    // Rows top first, one character a pixel: '#' for `ink`, '.' for `paper`,
    // '?' for anything else.
    std::vector<std::string> Art(COLORREF ink, COLORREF paper) const {
        std::vector<std::string> rows;
        for (int y = 0; y < h_; ++y) {
            std::string r;
            for (int x = 0; x < w_; ++x) {
                COLORREF c = GetPixel(dc_, x, y);
                r.push_back(c == ink ? '#' : c == paper ? '.' : '?');
            }
            rows.push_back(r);
        }
        return rows;
    }

private:
    int w_, h_;
    HDC dc_;
    HBITMAP bm_;
    HGDIOBJ old_;
};

class GdiTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32sim::ResetScreen(800, 600);
        live_ = win32sim::LiveGdiObjects();
    }
    void TearDown() override { EXPECT_EQ(win32sim::LiveGdiObjects(), live_) << "GDI objects leaked"; }
    size_t live_ = 0;
};

}  // namespace gditest
