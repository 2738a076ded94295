/*
 * Builds reproducible I420 test pictures from per-scene formulas evaluated at pixel centres, and
 * scores decoded frames against them by PSNR. MakeScene seeds one mt19937 from the seed and the
 * scene, then fills luma in one pass and both chroma planes in a second pass at half size. Natural
 * and Noise draw from that generator, so their pixels depend on this fill order as well as on the
 * size. Psnr and PsnrLuma sum squared errors plane by plane, reading the decoded frame with its
 * own width as stride.
 */
#include "tests/encode/test_pictures.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace enctest {

// These names appear in the quality table rows; "?" is only reached for a value outside the enum.
const char* SceneName(Scene s) {
  switch (s) {
    case Scene::Flat: return "flat";
    case Scene::Gradient: return "gradient";
    case Scene::Natural: return "natural";
    case Scene::Texture: return "texture";
    case Scene::Noise: return "noise";
    case Scene::Checker: return "checker";
    case Scene::ZonePlate: return "zoneplate";
  }
  return "?";
}

namespace {

// Rounds to the nearest integer and clamps: 255.6 gives 255 and -3.2 gives 0.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A scene as three functions of continuous coordinates in [0,1)^2: luma and two chroma.
struct Sample {
  double y, u, v;
};

// Layers are painted in order and later ones overwrite earlier ones: sky, sun, house, window, then
// grass below fy 0.8, then the road stripe on luma only. Each call draws three normal samples,
// even in the chroma pass.
Sample Natural(double fx, double fy, std::mt19937& rng, uint32_t seed) {
  // Sky-to-ground gradient, a sun disc, a few hard-edged objects, a textured wall and grain.
  const double s = seed * 0.37;
  double y = 170 - 90 * fy + 20 * std::sin(3.1 * fx + s);
  double u = 128 + 25 * (0.5 - fy), v = 128 - 10 * (0.5 - fx);
  const double dx = fx - 0.72, dy = fy - 0.22;
  if (dx * dx + dy * dy < 0.012) {
    y = 235;
    u = 110;
    v = 150;
  }
  if (fx > 0.1 && fx < 0.38 && fy > 0.45 && fy < 0.9) {  // a house front with brick texture
    // The wall is 40 bricks across and 60 rows high, and alternate rows are offset by half a
    // brick. Mortar (luma 190) is where bx < 0.1 or by < 0.15.
    const double bx = std::fmod(fx * 40 + (static_cast<int>(fy * 60) % 2) * 0.5, 1.0);
    const double by = std::fmod(fy * 60, 1.0);
    y = (bx < 0.1 || by < 0.15) ? 190 : 95 + 15 * std::sin(fx * 300);
    u = 115;
    v = 160;
  }
  if (fx > 0.15 && fx < 0.22 && fy > 0.6 && fy < 0.9) {  // a dark window
    y = 30;
    u = 130;
    v = 125;
  }
  if (fy > 0.8) {  // grass: fine random texture
    y = 90 + 40 * std::sin(fx * 500 + std::sin(fy * 300) * 3);
    u = 100;
    v = 105;
  }
  const double diag = fx * 0.8 + fy - 1.1;  // a road edge
  // The stripe lies between fy = 1.1-0.8fx and 1.15-0.8fx; at fx=0.5 that is fy 0.7 to 0.75.
  if (diag > 0 && diag < 0.05) y = 220;
  std::normal_distribution<double> grain(0.0, 3.0);
  return {y + grain(rng), u + grain(rng) * 0.5, v + grain(rng) * 0.5};
}

}  // namespace

Image420 MakeScene(Scene scene, int w, int h, uint32_t seed, int level) {
  Image420 img;
  img.width = w;
  img.height = h;
  img.y.resize(static_cast<size_t>(w) * h);
  img.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  img.v.resize(img.u.size());
  // The scene is mixed into the seed, so two scenes with the same seed draw different sequences.
  std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(scene));
  std::uniform_int_distribution<int> byte(0, 255);
  // Luma at full resolution; chroma sampled at the centre of each 2x2 cell.
  for (int pass = 0; pass < 2; ++pass) {
    const int pw = pass == 0 ? w : w / 2, ph = pass == 0 ? h : h / 2;
    for (int r = 0; r < ph; ++r) {
      for (int c = 0; c < pw; ++c) {
        // In the chroma pass these coordinates land at the centre of each 2x2 luma cell.
        const double fx = (c + 0.5) / pw, fy = (r + 0.5) / ph;
        Sample s{128, 128, 128};
        switch (scene) {
          case Scene::Flat: s = {double(level), double(level), double(level)}; break;
          case Scene::Gradient:
            s = {30 + 190 * fx * 0.6 + 190 * fy * 0.4, 90 + 80 * fy, 170 - 70 * fx};
            break;
          case Scene::Natural: s = Natural(fx, fy, rng, seed); break;
          case Scene::Texture:
            s = {128 + 60 * std::sin(fx * 90 + seed) * std::cos(fy * 70), 128 + 30 * std::sin(fy * 40),
                 128 + 30 * std::cos(fx * 50)};
            break;
          case Scene::Noise: s = {double(byte(rng)), double(byte(rng)), double(byte(rng))}; break;
          case Scene::Checker: {
            // Squares are 8 luma pixels or 4 chroma pixels, so both grids cover the same areas.
            // Chroma is U=0, V=255 on "on" squares and the reverse elsewhere.
            const bool on = ((c / (pass == 0 ? 8 : 4)) + (r / (pass == 0 ? 8 : 4))) % 2 == 0;
            s = {on ? 255.0 : 0.0, on ? 0.0 : 255.0, on ? 255.0 : 0.0};
            break;
          }
          case Scene::ZonePlate: {
            const double x = fx - 0.5, yy = fy - 0.5;
            // The ring frequency grows with distance from the centre; chroma stays neutral.
            s = {128 + 127 * std::cos(400 * (x * x + yy * yy)), 128, 128};
            break;
          }
        }
        if (pass == 0) {
          img.y[static_cast<size_t>(r) * w + c] = Clamp(s.y);
        } else {
          img.u[static_cast<size_t>(r) * pw + c] = Clamp(s.u);
          img.v[static_cast<size_t>(r) * pw + c] = Clamp(s.v);
        }
      }
    }
  }
  return img;
}

namespace {

// Identical planes give 99 dB. A mean squared error of 65.025 gives 10*log10(1000) = 30 dB.
double PsnrOf(double sse, double n) {
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * n / sse);
}

double PlaneSse(const std::vector<uint8_t>& ref, int w, int h, const uint8_t* dec, int decW) {
  double sse = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // The reference is packed at width w, while the decoded plane uses stride decW.
      const double d = double(ref[static_cast<size_t>(r) * w + c]) - dec[static_cast<size_t>(r) * decW + c];
      sse += d * d;
    }
  return sse;
}

}  // namespace

// Only the top-left w x h window of the decoded frame is compared. Its chroma offsets come from
// the decoded size, and n counts all 1.5*w*h samples of a 4:2:0 picture.
double Psnr(const Image420& ref, const std::vector<uint8_t>& dec, int dw, int dh) {
  const int w = ref.width, h = ref.height;
  const uint8_t* y = dec.data();
  const uint8_t* u = y + static_cast<size_t>(dw) * dh;
  const uint8_t* v = u + static_cast<size_t>(dw / 2) * (dh / 2);
  const double sse = PlaneSse(ref.y, w, h, y, dw) + PlaneSse(ref.u, w / 2, h / 2, u, dw / 2) +
                     PlaneSse(ref.v, w / 2, h / 2, v, dw / 2);
  return PsnrOf(sse, double(w) * h * 1.5);
}

double PsnrLuma(const Image420& ref, const std::vector<uint8_t>& dec, int dw) {
  // The decoded height is not needed because the Y plane starts the buffer.
  return PsnrOf(PlaneSse(ref.y, ref.width, ref.height, dec.data(), dw), double(ref.width) * ref.height);
}

}  // namespace enctest
