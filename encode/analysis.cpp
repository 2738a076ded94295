// Forward wavelet analysis and quantisation.
//
// The decoder's synthesis level is a lifting pair (update then predict):
//   s[k]     = l[k] + (h[k-1] + h[k]) / 2          (h[-1] = 0, or h[0] for RHS2)
//   x[2k]    = s[k]
//   x[2k+1]  = (s[k] + s[k+1]) / 2 - 2 h[k]
// with its own last sample. We invert the unrounded form; the decoder's floor shifts cost at
// most a fraction of a level, well below any quantiser step.
#include <algorithm>
#include <cmath>

#include "encode/tq_encode_detail.h"

namespace tqenc::detail {

void AnalyseLevel(Kind kind, const double* x, int n, double* low, double* high) {
  const int m = n / 2;
  for (int k = 0; k + 1 < m; ++k) high[k] = ((x[2 * k] + x[2 * k + 2]) * 0.5 - x[2 * k + 1]) * 0.5;
  if (kind == Kind::RHC2) {
    // x[n-1] = l[m-1] - h[m-1] + (h[m-2] - 2 h[m-1]) / 4 = x[n-2] - h[m-2]/4 - 2 h[m-1]
    high[m - 1] = (x[n - 2] - high[m - 2] * 0.25 - x[n - 1]) * 0.5;
    low[0] = x[0] - high[0] * 0.5;
  } else {
    // x[n-1] = l[m-1] - h[m-1] + (h[m-2] - h[m-1]) / 2 = x[n-2] - 2 h[m-1]
    high[m - 1] = (x[n - 2] - x[n - 1]) * 0.5;
    low[0] = x[0] - high[0];
  }
  for (int k = 1; k < m; ++k) low[k] = x[2 * k] - (high[k - 1] + high[k]) * 0.5;
}

void AnalyseRow(Kind kind, const double* x, int r, double* out) {
  double l1[640 / 2], l2[640 / 4];
  AnalyseLevel(kind, x, r, l1, out + r / 2);
  AnalyseLevel(kind, l1, r / 2, l2, out + r / 4);
  AnalyseLevel(kind, l2, r / 4, out, out + r / 8);
}

int BandQuantiser::Reconstruct(int index) const {
  if (lowest) {
    const int u = q * index;
    if (kind == Kind::RHC2) return 2 * u;
    if (u > th) return 2 * u - th;
    if (u < -th) return 2 * u + th;
    return u;
  }
  if (index == 0) return 0;
  return index > 0 ? q * index + th : q * index - th;
}

int BandQuantiser::Nearest(double c) const {
  // First guess from the inverse of the reconstruction, then settle among the neighbours.
  int guess = 0;
  if (q > 0) {
    double u;
    if (lowest) {
      const double knee = kind == Kind::RHC2 ? 0.0 : th;
      u = kind == Kind::RHC2 ? c / 2 : (std::fabs(c) <= knee ? c : (c + (c > 0 ? knee : -knee)) / 2);
    } else {
      u = c > 0 ? c - th : c + th;
      if ((c > 0) != (u > 0)) u = 0;
    }
    guess = static_cast<int>(std::lround(u / q));
  } else {
    guess = c > 0 ? 1 : (c < 0 ? -1 : 0);
  }
  int best = 0;
  double bestErr = std::fabs(c);
  for (int i = guess - 1; i <= guess + 1; ++i) {
    const int idx = std::clamp(i, -128, 127);
    const double err = std::fabs(c - Reconstruct(idx));
    if (err < bestErr || (err == bestErr && std::abs(idx) < std::abs(best))) {
      best = idx;
      bestErr = err;
    }
  }
  return best;
}

Quantisers QuantisersFor(Kind kind, const ModeFields& f) {
  static constexpr int kThreshold[8] = {0, 2, 4, 8, 16, 32, 0, 0};
  static constexpr int kQuantization[8] = {1, 2, 4, 8, 16, 0, 0, 0};
  static constexpr int kKnee[4] = {0, 32, 64, 96};
  Quantisers qs;
  qs.band[0] = {false, kQuantization[f.q1d & 7], kThreshold[f.th1 & 7], kind};
  qs.band[1] = {false, kQuantization[f.q2d & 7], kThreshold[f.th2 & 7], kind};
  qs.band[2] = {false, kQuantization[f.q3d & 7], kThreshold[f.th3 & 7], kind};
  qs.band[3] = {true, kQuantization[f.q3a & 7], kind == Kind::RHS2 ? kKnee[f.t3a & 3] : 0, kind};
  return qs;
}

int BandOfPosition(int position) {
  if (position < 4) return 3;
  if (position < 8) return 2;
  if (position < 16) return 1;
  return 0;
}

namespace {

// Analyses the two rows starting at `row` of a plane and appends the strip's blocks.
void EmitStrip(Kind kind, const double* plane, int r, int row, std::vector<double>& out) {
  double v0[640], v1[640];
  AnalyseRow(kind, plane + static_cast<size_t>(row) * r, r, v0);
  AnalyseRow(kind, plane + static_cast<size_t>(row + 1) * r, r, v1);
  // The decoder forms rows a - b and a + b from strip rows a (r0) and b (r1).
  double c0[640], c1[640];
  for (int i = 0; i < r; ++i) {
    c0[i] = (v0[i] + v1[i]) * 0.5;
    c1[i] = (v1[i] - v0[i]) * 0.5;
  }
  const int b3 = r / 8, b2 = r / 4, b1 = r / 2;
  for (int j = 0; j < r / 16; ++j) {
    out.resize(out.size() + kBlockCoefficients);
    double* c = &out[out.size() - kBlockCoefficients];
    for (int t = 0; t < 2; ++t) {
      c[0 + t] = c0[2 * j + t];
      c[2 + t] = c1[2 * j + t];
      c[4 + t] = c0[b3 + 2 * j + t];
      c[6 + t] = c1[b3 + 2 * j + t];
    }
    for (int t = 0; t < 4; ++t) {
      c[8 + t] = c0[b2 + 4 * j + t];
      c[12 + t] = c1[b2 + 4 * j + t];
    }
    for (int t = 0; t < 8; ++t) {
      c[16 + t] = c0[b1 + 8 * j + t];
      c[24 + t] = c1[b1 + 8 * j + t];
    }
  }
}

}  // namespace

void AnalysePicture(Kind kind, const Planes& p, std::vector<double>& out) {
  const int w = p.width, h = p.height, cw = w / 2;
  out.clear();
  out.reserve(static_cast<size_t>(w) * h * 3 / 2);
  for (int g = 0; g < h / 4; ++g) {
    if (kind == Kind::RHC2) {
      EmitStrip(kind, p.y.data(), w, 4 * g, out);
      EmitStrip(kind, p.u.data(), cw, 2 * g, out);
      EmitStrip(kind, p.y.data(), w, 4 * g + 2, out);
      EmitStrip(kind, p.v.data(), cw, 2 * g, out);
    } else {
      EmitStrip(kind, p.y.data(), w, 4 * g, out);
      EmitStrip(kind, p.y.data(), w, 4 * g + 2, out);
      EmitStrip(kind, p.u.data(), cw, 2 * g, out);
      EmitStrip(kind, p.v.data(), cw, 2 * g, out);
    }
  }
}

}  // namespace tqenc::detail
