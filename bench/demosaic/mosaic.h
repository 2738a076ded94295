// A reproducible 640x480 test mosaic: smooth shading, hard edges, fine
// stripes and sensor noise, sampled through a two-green colour filter.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> TestMosaic(int W = 640, int H = 480) {
    std::vector<uint8_t> m(size_t(W) * H);
    std::mt19937 rng(4800);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            double red = 120 + 90 * std::sin(c * 0.021) * std::cos(r * 0.017);
            double green = (c / 80 + r / 60) % 2 ? 200 : 60;
            double blue = 128 + 100 * std::sin((c + r) * 0.35);
            if (r > 300 && c > 400) red = green = blue = 128 + 120 * ((c / 3) % 2 ? 1 : -1);
            // Row 0: A G A G ..., row 1: G C G C ... (A red, C blue).
            bool gSite = ((r + c) & 1) == 1;
            double v = gSite ? green : (r & 1) ? blue : red;
            v += noise(rng);
            m[size_t(r) * W + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return m;
}
