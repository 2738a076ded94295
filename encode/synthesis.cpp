// The decoder's integer synthesis, run by the encoder to see what its coefficients really
// reconstruct (floor shifts, 16-bit stores, clamping) and to correct for it.
#include <algorithm>
#include <cstdint>

#include "encode/tq_encode_detail.h"

namespace tqenc::detail {

namespace {

// This is one inverse lifting level: n/2 low values l and n/2 high values h become n samples. The
// shift >> floors negative values. The level reads h[m-2], so it needs n >= 4, and s only has room
// for n up to 640. With outFinal, samples are clamped to [-128,127]. Otherwise they are cut to
// int16 for the next level.
void Level(Kind kind, const int16_t* l, const int16_t* h, int n, int16_t* out16, double* outFinal) {
  const int m = n / 2;
  int32_t s[320 + 1];
  s[0] = kind == Kind::RHC2 ? l[0] + (h[0] >> 1) : l[0] + h[0];
  // Even samples add half the sum of the two neighbouring highs. The first sample has only h[0],
  // used in a way that depends on the kind.
  for (int k = 1; k < m; ++k) s[k] = l[k] + ((h[k - 1] + h[k]) >> 1);
  auto store = [&](int i, int32_t x) {
    if (outFinal)
      outFinal[i] = std::clamp(x, -128, 127);
    else
      out16[i] = static_cast<int16_t>(x);
  };
  for (int k = 0; k < m; ++k) store(2 * k, s[k]);
  // Odd samples except the last: the mean of the two neighbouring even samples minus twice the
  // high value.
  for (int k = 0; k + 1 < m; ++k) store(2 * k + 1, ((s[k] + s[k + 1]) >> 1) - 2 * h[k]);
  // The last odd sample has no right neighbour, so it uses its own boundary formula for each kind.
  const int32_t last = kind == Kind::RHC2 ? l[m - 1] - h[m - 1] + ((h[m - 2] - 2 * h[m - 1]) >> 2)
                                          : l[m - 1] - h[m - 1] + ((h[m - 2] - h[m - 1]) >> 1);
  store(n - 1, last);
}

// Rebuilds two rows of r samples from r/16 blocks of 32 indices. Each row is laid out as band 3 in
// [0, r/8), band 2 in [r/8, r/4), band 1 in [r/4, r/2) and band 0 in [r/2, r). Per block,
// positions 0-1 and 2-3 fill band 3 of each row, 4-7 band 2, 8-15 band 1 and 16-31 band 0.
void Strip(Kind kind, const Quantisers& qs, const int8_t* blocks, int r, double* row0, double* row1) {
  int16_t r0[640], r1[640];
  auto deq = [&](int band, int8_t v) { return static_cast<int16_t>(qs.band[band].Reconstruct(v)); };
  for (int j = 0; j < r / 16; ++j) {
    const int8_t* c = blocks + kBlockCoefficients * j;
    for (int t = 0; t < 2; ++t) {
      r0[2 * j + t] = deq(3, c[t]);
      r1[2 * j + t] = deq(3, c[2 + t]);
      r0[r / 8 + 2 * j + t] = deq(2, c[4 + t]);
      r1[r / 8 + 2 * j + t] = deq(2, c[6 + t]);
    }
    for (int t = 0; t < 4; ++t) {
      r0[r / 4 + 4 * j + t] = deq(1, c[8 + t]);
      r1[r / 4 + 4 * j + t] = deq(1, c[12 + t]);
    }
    for (int t = 0; t < 8; ++t) {
      r0[r / 2 + 8 * j + t] = deq(0, c[16 + t]);
      r1[r / 2 + 8 * j + t] = deq(0, c[24 + t]);
    }
  }
  // Vertical step: the difference and sum of the two rows, wrapped to int16.
  for (int i = 0; i < r; ++i) {
    const int16_t a = r0[i], b = r1[i];
    r0[i] = static_cast<int16_t>(a - b);
    r1[i] = static_cast<int16_t>(a + b);
  }
  int16_t d1[640 / 4], d2[640 / 2];
  // Three horizontal levels per row: r/4 samples, then r/2, then r. Only the last level writes the
  // clamped output.
  for (int k = 0; k < 2; ++k) {
    const int16_t* row = k == 0 ? r0 : r1;
    Level(kind, row, row + r / 8, r / 4, d1, nullptr);
    Level(kind, d1, row + r / 4, r / 2, d2, nullptr);
    Level(kind, d2, row + r / 2, r, nullptr, k == 0 ? row0 : row1);
  }
}

}  // namespace

// Reads idx in order. Each group of four luma rows takes two luma strips and one strip of each
// chroma plane. RHC2 interleaves them as luma, u, luma, v, while the other kind takes both luma
// strips first.
void SynthesisePicture(Kind kind, const Quantisers& qs, const std::vector<int8_t>& idx, Planes& out) {
  const int w = out.width, h = out.height, cw = w / 2;
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(cw) * (h / 2));
  out.v.resize(out.u.size());
  const int8_t* p = idx.data();
  auto luma = [&](int row) {
    Strip(kind, qs, p, w, &out.y[static_cast<size_t>(row) * w], &out.y[static_cast<size_t>(row + 1) * w]);
    p += w / 16 * kBlockCoefficients;
  };
  auto chroma = [&](std::vector<double>& plane, int g) {
    Strip(kind, qs, p, cw, &plane[static_cast<size_t>(2 * g) * cw], &plane[static_cast<size_t>(2 * g + 1) * cw]);
    p += cw / 16 * kBlockCoefficients;
  };
  for (int g = 0; g < h / 4; ++g) {
    if (kind == Kind::RHC2) {
      luma(4 * g);
      chroma(out.u, g);
      luma(4 * g + 2);
      chroma(out.v, g);
    } else {
      luma(4 * g);
      luma(4 * g + 2);
      chroma(out.u, g);
      chroma(out.v, g);
    }
  }
}

}  // namespace tqenc::detail
