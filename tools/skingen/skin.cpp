#include "tools/skingen/skin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <unordered_map>

namespace tqskin {
namespace {

// Geometry uses doubles with only + - * / and sqrt, which IEEE rounds exactly
// on every machine (and the build turns off FMA contraction), so the output is
// the same bytes everywhere.

struct Color {
  int r = 0, g = 0, b = 0;
};

constexpr Color Rgb(uint32_t v) {
  return {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
}
constexpr uint32_t Pack(Color c) {
  return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
}

Color Mix(Color a, Color b, int t, int n) {
  if (n <= 0) return a;
  t = std::clamp(t, 0, n);
  return {(a.r * (n - t) + b.r * t + n / 2) / n, (a.g * (n - t) + b.g * t + n / 2) / n,
          (a.b * (n - t) + b.b * t + n / 2) / n};
}

struct Canvas {
  int w, h;
  std::vector<Color> px;
  Canvas(int width, int height, Color fill)
      : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}
  Color& At(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
  void Blend(int x, int y, Color c, int a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    At(x, y) = Mix(At(x, y), c, a, 255);
  }
};

using Sdf = std::function<double(double, double)>;
using Paint = std::function<Color(double, double)>;

double Len(double x, double y) { return std::sqrt(x * x + y * y); }

// Coverage of a pixel by a shape from its signed distance at the pixel centre:
// a one-pixel ramp across the edge, which is all the smoothing small art needs.
int Cover(double d) {
  const double a = 0.5 - d;
  if (a <= 0) return 0;
  if (a >= 1) return 255;
  return static_cast<int>(a * 255.0 + 0.5);
}

void Fill(Canvas& c, const Sdf& sdf, const Paint& paint, int alpha = 255) {
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const int a = Cover(sdf(px, py));
      if (a > 0) c.Blend(x, y, paint(px, py), a * alpha / 255);
    }
  }
}

Paint Solid(Color c) {
  return [c](double, double) { return c; };
}

// Vertical gradient from y0 to y1.
Paint VGrad(Color top, Color bottom, double y0, double y1) {
  return [=](double, double y) {
    const double t = std::clamp((y - y0) / (y1 - y0), 0.0, 1.0);
    return Mix(top, bottom, static_cast<int>(t * 1024.0 + 0.5), 1024);
  };
}

Sdf RoundRect(double x0, double y0, double x1, double y1, double r) {
  return [=](double x, double y) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double qx = std::abs(x - cx) - ((x1 - x0) / 2 - r);
    const double qy = std::abs(y - cy) - ((y1 - y0) / 2 - r);
    return Len(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  };
}

Sdf Circle(double cx, double cy, double r) {
  return [=](double x, double y) { return Len(x - cx, y - cy) - r; };
}

Sdf Capsule(double ax, double ay, double bx, double by, double r) {
  return [=](double x, double y) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return Len(x - ax - t * dx, y - ay - t * dy) - r;
  };
}

struct Pt {
  double x, y;
};

// Convex polygon: the farthest edge line, which keeps corners sharp.
Sdf Polygon(std::vector<Pt> p) {
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Pt a = p[i], b = p[(i + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(p.begin(), p.end());
  return [p](double x, double y) {
    double d = -1e9;
    for (size_t i = 0; i < p.size(); ++i) {
      const Pt a = p[i], b = p[(i + 1) % p.size()];
      const double ex = b.x - a.x, ey = b.y - a.y, l = Len(ex, ey);
      d = std::max(d, ((x - a.x) * ey - (y - a.y) * ex) / l);
    }
    return d;
  };
}

Sdf Union(Sdf a, Sdf b) {
  return [a, b](double x, double y) { return std::min(a(x, y), b(x, y)); };
}
Sdf Inset(Sdf a, double k) {
  return [a, k](double x, double y) { return a(x, y) + k; };
}
Sdf Shift(Sdf a, double dx, double dy) {
  return [a, dx, dy](double x, double y) { return a(x - dx, y - dy); };
}

// A shape with a one-pixel outline in a darker colour, so it reads when small.
void Outlined(Canvas& c, const Sdf& sdf, const Paint& fill, Color outline) {
  Fill(c, sdf, Solid(outline));
  Fill(c, Inset(sdf, 1.0), fill);
}

constexpr Color kWhite{255, 255, 255}, kBlack{0, 0, 0};

// ---- Lettering: a small proportional pixel font, rows top first, with two
// rows below the baseline for descenders.

struct FontGlyph {
  char c;
  const char* rows[9];
};

constexpr FontGlyph kFont[] = {
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#", ".....", "....."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", ".....", "....."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###.", ".....", "....."}},
    {'0', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####.", ".....", "....."}},
    {'V', {"#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", "..#..", ".....", "....."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", ".....", "....."}},
    {'i', {"#", ".", "#", "#", "#", "#", "#", ".", "."}},
    {'g', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {'t', {".#..", ".#..", "###.", ".#..", ".#..", ".#..", "..##", "....", "...."}},
    {'a', {"....", "....", ".###", "...#", ".###", "#..#", ".###", "....", "...."}},
    {'l', {"#", "#", "#", "#", "#", "#", "#", ".", "."}},
    {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####", ".....", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'m', {".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
    {'r', {"....", "....", "#.##", "##..", "#...", "#...", "#...", "....", "...."}},
};

const FontGlyph* FindGlyph(char c) {
  for (const FontGlyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

int GlyphWidth(const FontGlyph& g) { return static_cast<int>(std::char_traits<char>::length(g.rows[0])); }

int TextWidth(const std::string& s, int scale, int tracking) {
  int w = 0;
  for (char ch : s) {
    const FontGlyph* g = FindGlyph(ch);
    w += (g != nullptr ? GlyphWidth(*g) : 2) * scale + tracking;
  }
  return w > 0 ? w - tracking : 0;
}

// Raised lettering: a dark drop shadow, then a top-to-bottom metallic ramp.
void DrawText(Canvas& c, int x, int y, const std::string& s, int scale, int tracking, Color top, Color bottom,
              int shadowAlpha) {
  for (int pass = 0; pass < 2; ++pass) {
    int cx = x;
    for (char ch : s) {
      const FontGlyph* g = FindGlyph(ch);
      if (g == nullptr) {
        cx += 2 * scale + tracking;
        continue;
      }
      const int gw = GlyphWidth(*g);
      for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < gw; ++col) {
          if (g->rows[row][col] != '#') continue;
          for (int sy = 0; sy < scale; ++sy) {
            for (int sx = 0; sx < scale; ++sx) {
              const int px = cx + col * scale + sx, py = y + row * scale + sy;
              if (pass == 0) {
                c.Blend(px + 1, py + 1, kBlack, shadowAlpha);
              } else {
                c.Blend(px, py, Mix(top, bottom, row * scale + sy, 7 * scale - 1), 255);
              }
            }
          }
        }
      }
      cx += gw * scale + tracking;
    }
  }
}

// ---- The model name in smooth, slanted strokes: only its six characters are
// needed. Cells are `h` high and 0.6 h wide; strokes are 2 r thick.

Sdf Ring(Sdf a, double r) {
  return [a, r](double x, double y) { return std::abs(a(x, y)) - r; };
}

Sdf BrandChar(char ch, double x, double y, double h, double r) {
  const double w = 0.6 * h;
  auto bar = [&](double x0, double y0, double x1, double y1) { return RoundRect(x0, y0, x1, y1, r * 0.35); };
  auto seg = [&](double ax, double ay, double bx, double by) { return Capsule(ax, ay, bx, by, r); };
  const Sdf zero = Ring(RoundRect(x + r, y + r, x + w - r, y + h - r, 0.26 * h), r);
  switch (ch) {
    case 'T':
      return Union(bar(x, y, x + w, y + 2 * r), bar(x + w / 2 - r, y, x + w / 2 + r, y + h));
    case 'Q':
      return Union(zero, seg(x + 0.62 * w, y + 0.68 * h, x + w - r * 0.6, y + h - r * 0.6));
    case '4':
      return Union(Union(bar(x + 0.72 * w - r, y, x + 0.72 * w + r, y + h), seg(x + 0.72 * w, y + r, x + r, y + 0.66 * h)),
                   bar(x, y + 0.66 * h - r, x + w, y + 0.66 * h + r));
    case '8':
      return Union(Ring(RoundRect(x + 0.08 * w + r, y + r, x + 0.92 * w - r, y + 0.5 * h + r * 0.5, 0.2 * h), r),
                   Ring(RoundRect(x + r, y + 0.5 * h - r * 0.5, x + w - r, y + h - r, 0.22 * h), r));
    default:
      return zero;
  }
}

// Returns the drawn width.
int DrawBrand(Canvas& c, double x, double y, double h, const std::string& s) {
  const double r = h / 11.0 + 0.1, slant = 0.16, advance = 0.6 * h + 0.24 * h;
  Sdf shape = BrandChar(s[0], x, y, h, r);
  for (size_t i = 1; i < s.size(); ++i) shape = Union(shape, BrandChar(s[i], x + advance * static_cast<double>(i), y, h, r));
  const double base = y + h;
  const Sdf italic = [shape, slant, base](double px, double py) { return shape(px + (py - base) * slant, py); };
  Fill(c, Shift(italic, 1, 1), Solid(kBlack), 170);
  Fill(c, italic, VGrad(Color{246, 248, 252}, Color{150, 162, 182}, y, y + h));
  return static_cast<int>(advance * static_cast<double>(s.size() - 1) + 0.6 * h + h * slant + 0.5);
}

// The product line in the same smooth strokes, for the largest strip where
// a pixel font would look coarse. Cap height h, x-height 0.7 h.
Sdf Minus(Sdf a, Sdf cut) {
  return [a, cut](double x, double y) { return std::max(a(x, y), -cut(x, y)); };
}
Sdf Below(Sdf a, double line) {  // the part of a below y = line
  return [a, line](double x, double y) { return std::max(a(x, y), line - y); };
}
Sdf Above(Sdf a, double line) {
  return [a, line](double x, double y) { return std::max(a(x, y), y - line); };
}

Sdf LineChar(char ch, double x, double b, double h, double r, double* width) {
  const double t = b - h, xh = 0.7 * h, m = b - xh;
  auto bar = [](double x0, double y0, double x1, double y1) { return RoundRect(x0, y0, x1, y1, 0.3); };
  auto bowl = [&](double w) { return Ring(RoundRect(x + r, m + r, x + w - r, b - r, xh * 0.42), r); };
  auto hump = [&](double x0, double x1) { return Above(Ring(RoundRect(x0 + r, m + r, x1 - r, b + xh, xh * 0.4), r), b); };
  double w = 0.56 * h;
  Sdf out;
  switch (ch) {
    case 'D':
      w = 0.66 * h;
      out = Union(Union(Ring(RoundRect(x + r, t + r, x + w - r, b - r, 0.36 * h), r), bar(x, t, x + 2 * r, b)),
                  Union(bar(x, t, x + w / 2, t + 2 * r), bar(x, b - 2 * r, x + w / 2, b)));
      break;
    case 'C':
      w = 0.64 * h;
      out = Minus(Ring(RoundRect(x + r, t + r, x + w - r, b - r, 0.3 * h), r),
                  bar(x + w * 0.55, t + 0.34 * h, x + w + 2, b - 0.34 * h));
      break;
    case 'V':
      w = 0.66 * h;
      out = Union(Capsule(x + r, t + r, x + w / 2, b - r, r), Capsule(x + w - r, t + r, x + w / 2, b - r, r));
      break;
    case 'i':
      w = 2 * r;
      out = Union(bar(x, m, x + w, b), Circle(x + r, t + r * 1.1, r * 1.1));
      break;
    case 'l':
      w = 2 * r;
      out = bar(x, t, x + w, b);
      break;
    case 't':
      w = 0.4 * h;
      out = Union(bar(x + 0.1 * h, t + 0.1 * h, x + 0.1 * h + 2 * r, b), bar(x, m, x + w, m + 2 * r));
      break;
    case 'o': out = bowl(w); break;
    case 'a': out = Union(bowl(w), bar(x + w - 2 * r, m, x + w, b)); break;
    case 'd': out = Union(bowl(w), bar(x + w - 2 * r, t, x + w, b)); break;
    case 'g':
      out = Union(Union(bowl(w), bar(x + w - 2 * r, m, x + w, b + 0.08 * h)),
                  Below(Ring(RoundRect(x + r, b - 0.3 * h, x + w - r, b + 0.3 * h - r, 0.22 * h), r), b + 0.02 * h));
      break;
    case 'e':
      out = Union(Minus(bowl(w), bar(x + w * 0.5, m + xh * 0.56, x + w + 2, m + xh * 0.74)),
                  bar(x + r * 0.5, m + xh * 0.5 - r, x + w - r * 0.5, m + xh * 0.5 + r));
      break;
    case 'm':
      w = 0.92 * h;
      out = Union(hump(x, x + w / 2 + r), hump(x + w / 2 - r, x + w));
      break;
    case 'r':
      w = 0.42 * h;
      out = Union(bar(x, m, x + 2 * r, b),
                  Above(Minus(Ring(RoundRect(x + r, m + r, x + 0.62 * h - r, b + xh, xh * 0.4), r),
                              bar(x - 2, m - 2, x + r, b + 2)), m + xh * 0.42));
      break;
    default:
      w = 0.3 * h;
      out = [](double, double) { return 1e9; };
      break;
  }
  *width = w;
  return out;
}

// Returns the width the line takes.
int DrawLine(Canvas& c, double x, double base, double h, const std::string& s, bool measureOnly) {
  const double r = h / 12.0 + 0.05, gap = 0.2 * h;
  Sdf shape = [](double, double) { return 1e9; };
  double cx = x;
  for (char ch : s) {
    double w = 0;
    shape = Union(shape, LineChar(ch, cx, base, h, r, &w));
    cx += w + gap;
  }
  if (!measureOnly) {
    Fill(c, Shift(shape, 1, 1), Solid(kBlack), 150);
    Fill(c, shape, VGrad(Color{206, 214, 228}, Color{150, 162, 182}, base - h, base));
  }
  return static_cast<int>(cx - gap - x + 0.5);
}

// ---- Backgrounds

// Body colours: a deep blue-grey with a soft sheen near the top.
constexpr Color kBodyTop{92, 102, 118}, kBodyMid{70, 79, 94}, kBodyBottom{42, 48, 59};

Color BodyAt(int y, int h) {
  const int knee = h * 30 / 100;
  return y < knee ? Mix(kBodyTop, kBodyMid, y, knee) : Mix(kBodyMid, kBodyBottom, y - knee, h - 1 - knee);
}

// A sunken panel: a shadowed upper-left rim, a lit lower-right rim, and an
// inner shadow along the top and left.
void Recess(Canvas& c, double x0, double y0, double x1, double y1, double r, const Paint& floor, int depth) {
  Fill(c, Shift(RoundRect(x0, y0, x1, y1, r), 1, 1), Solid(kWhite), 60);
  Fill(c, Shift(RoundRect(x0, y0, x1, y1, r), -1, -1), Solid(kBlack), 150);
  Fill(c, RoundRect(x0, y0, x1, y1, r), [&](double x, double y) { return Mix(floor(x, y), kBlack, 60, 255); });
  Fill(c, RoundRect(x0 + depth, y0 + depth, x1, y1, std::max(r - 1, 1.0)), floor);
}

void DrawBackground(Canvas& c, const BackgroundSpec& s) {
  const int W = s.width, H = s.height;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) c.At(x, y) = BodyAt(y, H);
  }
  // Fine horizontal hairlines every few rows give the brushed-metal hint
  // without noise.
  for (int y = 4; y < H - 4; y += 3) {
    for (int x = 3; x < W - 3; ++x) c.Blend(x, y, kWhite, 5);
  }

  // Outer edge: a dark outline, then a two-step raised bevel.
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int ring = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
      if (ring == 0) {
        c.At(x, y) = Color{14, 16, 20};
        continue;
      }
      if (ring > 2) continue;
      const bool lit = (x == ring && y < H - 1 - ring) || (y == ring && x < W - 1 - ring);
      if (lit) {
        c.Blend(x, y, kWhite, ring == 1 ? 110 : 45);
      } else {
        c.Blend(x, y, kBlack, ring == 1 ? 120 : 55);
      }
    }
  }

  const Paint body = [H](double, double y) { return BodyAt(static_cast<int>(y), H); };

  // The button column's well with a dark seat around every button.
  const int firstTop = s.buttonTops[0], lastBottom = s.buttonTops[5] + s.buttonHeight;
  const int wm = std::clamp(std::min(std::min(s.buttonLeft - 5, H - 4 - lastBottom), firstTop - 5), 3, 7);
  const Paint wellFloor = [body](double x, double y) { return Mix(body(x, y), kBlack, 85, 255); };
  const double wellX0 = s.buttonLeft - wm, wellY0 = firstTop - wm, wellX1 = s.buttonRight + wm, wellY1 = lastBottom + wm;
  Recess(c, wellX0, wellY0, wellX1, wellY1, wm >= 6 ? 5 : 4, wellFloor, 2);
  for (int top : s.buttonTops) {
    const double x0 = s.buttonLeft, y0 = top, x1 = s.buttonRight, y1 = top + s.buttonHeight;
    Fill(c, Shift(RoundRect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 2), 1, 1), Solid(kWhite), 45);
    Fill(c, RoundRect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 2), Solid(Color{12, 14, 18}));
  }

  // The video bezel: a dark sunken frame, and a second step down to the picture.
  const int rightRoom = W - s.videoRight, bottomRoom = H - s.videoBottom;
  const int m = std::clamp(std::min(rightRoom, bottomRoom) / 3, 6, 10);
  const double bx0 = s.videoLeft - m, by0 = s.videoTop - m, bx1 = s.videoRight + m, by1 = s.videoBottom + m;
  Recess(c, bx0, by0, bx1, by1, m >= 9 ? 7 : 5, VGrad(Color{40, 45, 55}, Color{28, 32, 40}, by0, by1), 2);
  const double vx0 = s.videoLeft, vy0 = s.videoTop, vx1 = s.videoRight, vy1 = s.videoBottom;
  Fill(c, Shift(RoundRect(vx0 - 3, vy0 - 3, vx1 + 3, vy1 + 3, 3), 1, 1), Solid(kWhite), 50);
  Fill(c, RoundRect(vx0 - 3, vy0 - 3, vx1 + 3, vy1 + 3, 3), Solid(Color{10, 11, 14}));
  for (int y = s.videoTop; y < s.videoBottom; ++y) {
    for (int x = s.videoLeft; x < s.videoRight; ++x) c.At(x, y) = kBlack;
  }

  // A cross-head screw in each corner that has room, sunk into the panel.
  const double sr = W >= 700 ? 4.5 : 3.5, si = W >= 700 ? 10 : 8;
  for (const auto& [sx, sy] : {std::pair{si, si}, std::pair{W - si, si}, std::pair{si, H - si}, std::pair{W - si, H - si}}) {
    // Only where it clears the button well and the bezel.
    auto clear = [&](double x0, double y0, double x1, double y1) {
      return sx + sr + 3 < x0 || sx - sr - 3 > x1 || sy + sr + 3 < y0 || sy - sr - 3 > y1;
    };
    if (!clear(wellX0, wellY0, wellX1, wellY1) || !clear(bx0, by0, bx1, by1)) continue;
    Fill(c, Circle(sx + 0.5, sy + 0.5, sr + 1), Solid(kWhite), 60);
    Fill(c, Circle(sx, sy, sr + 1), Solid(Color{16, 18, 24}), 220);
    Fill(c, Circle(sx, sy, sr), VGrad(Color{176, 184, 198}, Color{84, 92, 108}, sy - sr, sy + sr));
    const double k = sr * 0.62;
    Fill(c, Capsule(sx - k, sy - k, sx + k, sy + k, 0.45), Solid(Color{30, 34, 42}), 200);
    Fill(c, Capsule(sx - k, sy + k, sx + k, sy - k, 0.45), Solid(Color{30, 34, 42}), 200);
  }

  // Lettering: the model name above the picture, the product line below it.
  const bool large = W >= 700;
  const int brandScale = large ? 3 : 2, lineScale = large ? 2 : 1;
  const std::string brand = "TQ4800", line = "Digital Video Camera";
  const int brandH = large ? 21 : 14;
  const int topBand0 = 3, topBand1 = static_cast<int>(by0) - 1;
  const int brandY = (topBand0 + topBand1 - brandH) / 2;
  const int brandX = static_cast<int>(bx0) + 2;
  const int brandW = DrawBrand(c, brandX, brandY, brandH, brand);

  // An accent rule after the model name, ending at a small status lamp.
  const int lampR = large ? 5 : 4;
  const int lampX = static_cast<int>(bx1) - 2 - lampR, lampY = brandY + brandH / 2;
  const int ruleX0 = brandX + brandW + 4 * brandScale, ruleX1 = lampX - lampR - 3 * brandScale;
  for (int x = ruleX0; x < ruleX1; ++x) {
    c.Blend(x, lampY, Color{230, 140, 40}, 200);
    c.Blend(x, lampY + 1, kBlack, 110);
  }
  Fill(c, Circle(lampX + 0.5, lampY + 0.5, lampR + 1.0), Solid(kWhite), 50);
  Fill(c, Circle(lampX, lampY, lampR + 1.0), Solid(Color{12, 14, 18}));
  Fill(c, Circle(lampX, lampY, lampR - 0.5), [=](double x, double y) {
    const double d = Len(x - (lampX - lampR * 0.35), y - (lampY - lampR * 0.35)) / (lampR * 1.6);
    return Mix(Color{190, 255, 170}, Color{30, 150, 50}, static_cast<int>(std::min(d, 1.0) * 100.0 + 0.5), 100);
  });

  const int botBand0 = static_cast<int>(by1) + 1, botBand1 = H - 3;
  if (large) {
    const double lineH = 12;
    const int lineW = DrawLine(c, 0, 0, lineH, line, true);
    DrawLine(c, bx1 - 2 - lineW, std::floor((botBand0 + botBand1 + lineH) / 2), lineH, line, false);
  } else {
    const int lineW = TextWidth(line, lineScale, lineScale);
    const int lineY = (botBand0 + botBand1 - 7 * lineScale) / 2;
    DrawText(c, static_cast<int>(bx1) - 2 - lineW, lineY, line, lineScale, lineScale, Color{190, 200, 216},
             Color{150, 162, 182}, 150);
  }
}

// ---- Glyphs, drawn in a unit square mapped onto the glyph's inner box.

struct Box {
  double x, y, s;
  double X(double u) const { return x + u * s; }
  double Y(double v) const { return y + v * s; }
  double L(double k) const { return k * s; }
};

struct CameraInk {
  Color outline, bodyTop, bodyBottom, ring, ringDark, glassTop, glassBottom, shine, shutter, flash;
  bool shiny;
};

void DrawCamera(Canvas& c, const Box& b, const CameraInk& k) {
  const Sdf body = RoundRect(b.X(0.0), b.Y(0.26), b.X(1.0), b.Y(0.92), b.L(0.12));
  const Sdf hump = Polygon({{b.X(0.30), b.Y(0.30)}, {b.X(0.37), b.Y(0.10)}, {b.X(0.67), b.Y(0.10)},
                            {b.X(0.74), b.Y(0.30)}});
  Outlined(c, RoundRect(b.X(0.07), b.Y(0.16), b.X(0.25), b.Y(0.32), 1.0), Solid(k.shutter), k.outline);
  Outlined(c, Union(body, hump), VGrad(k.bodyTop, k.bodyBottom, b.Y(0.10), b.Y(0.92)), k.outline);
  Outlined(c, RoundRect(b.X(0.76), b.Y(0.36), b.X(0.92), b.Y(0.48), 1.0), Solid(k.flash), k.outline);
  const double cx = b.X(0.5), cy = b.Y(0.60);
  Outlined(c, Circle(cx, cy, b.L(0.27)), VGrad(k.ring, k.ringDark, cy - b.L(0.27), cy + b.L(0.27)), k.outline);
  Outlined(c, Circle(cx, cy, b.L(0.17)), VGrad(k.glassTop, k.glassBottom, cy - b.L(0.17), cy + b.L(0.17)),
           k.outline);
  if (k.shiny) Fill(c, Circle(cx - b.L(0.06), cy - b.L(0.06), std::max(b.L(0.05), 1.0)), Solid(k.shine));
}

void DrawPlay(Canvas& c, const Box& b) {
  const Sdf tri = Polygon({{b.X(0.18), b.Y(0.06)}, {b.X(0.92), b.Y(0.5)}, {b.X(0.18), b.Y(0.94)}});
  Outlined(c, tri, VGrad(Color{120, 230, 110}, Color{20, 140, 45}, b.Y(0.06), b.Y(0.94)), Color{10, 75, 25});
}

void DrawPause(Canvas& c, const Box& b) {
  const Paint amber = VGrad(Color{255, 214, 90}, Color{232, 138, 0}, b.Y(0.08), b.Y(0.92));
  const Color edge{125, 65, 0};
  Outlined(c, RoundRect(b.X(0.14), b.Y(0.08), b.X(0.42), b.Y(0.92), 1.5), amber, edge);
  Outlined(c, RoundRect(b.X(0.58), b.Y(0.08), b.X(0.86), b.Y(0.92), 1.5), amber, edge);
}

struct SizeInk {
  Color outline, screenTop, screenBottom, arrow, arrowEdge;
};

void DrawSize(Canvas& c, const Box& b, const SizeInk& k) {
  Outlined(c, RoundRect(b.X(0.0), b.Y(0.10), b.X(1.0), b.Y(0.90), b.L(0.08)),
           VGrad(k.screenTop, k.screenBottom, b.Y(0.10), b.Y(0.90)), k.outline);
  // A double-headed arrow along the screen's diagonal.
  const double ax = b.X(0.16), ay = b.Y(0.76), zx = b.X(0.84), zy = b.Y(0.24);
  const double ux = (zx - ax), uy = (zy - ay), ul = Len(ux, uy);
  const double dx = ux / ul, dy = uy / ul, nx = -dy, ny = dx;
  const double head = b.L(0.30), half = b.L(0.17), shaft = std::max(b.L(0.055), 1.2);
  auto headAt = [&](double tx, double ty, double sx, double sy) {
    return Polygon({{tx, ty},
                    {tx - sx * head + nx * half, ty - sy * head + ny * half},
                    {tx - sx * head - nx * half, ty - sy * head - ny * half}});
  };
  const Sdf arrow = Union(Union(headAt(zx, zy, dx, dy), headAt(ax, ay, -dx, -dy)),
                          Capsule(ax + dx * head * 0.5, ay + dy * head * 0.5, zx - dx * head * 0.5,
                                  zy - dy * head * 0.5, shaft));
  Outlined(c, arrow, Solid(k.arrow), k.arrowEdge);
}

void DrawSun(Canvas& c, const Box& b) {
  const double cx = b.X(0.5), cy = b.Y(0.5);
  const Color edge{150, 70, 0};
  // Eight directions without trigonometry, whose last bits vary between libraries.
  constexpr double kD = 0.70710678118654752;
  const double dirs[8][2] = {{1, 0}, {kD, kD}, {0, 1}, {-kD, kD}, {-1, 0}, {-kD, -kD}, {0, -1}, {kD, -kD}};
  const double r0 = b.L(0.34), r1 = b.L(0.47), w = std::max(b.L(0.055), 1.15);
  Sdf rays = Capsule(cx + r0, cy, cx + r1, cy, w);
  for (int i = 1; i < 8; ++i) {
    rays = Union(rays, Capsule(cx + dirs[i][0] * r0, cy + dirs[i][1] * r0, cx + dirs[i][0] * r1,
                               cy + dirs[i][1] * r1, w));
  }
  Outlined(c, rays, Solid(Color{255, 190, 20}), edge);
  Outlined(c, Circle(cx, cy, b.L(0.24)), [=](double x, double y) {
    const double d = Len(x - (cx - b.L(0.08)), y - (cy - b.L(0.08))) / b.L(0.34);
    return Mix(Color{255, 246, 150}, Color{250, 150, 0}, static_cast<int>(std::min(d, 1.0) * 100.0 + 0.5), 100);
  }, edge);
}

void DrawExit(Canvas& c, const Box& b) {
  const double cx = b.X(0.5), cy = b.Y(0.5);
  Outlined(c, Circle(cx, cy, b.L(0.5)), [=](double x, double y) {
    const double d = Len(x - (cx - b.L(0.15)), y - (cy - b.L(0.18))) / b.L(0.75);
    return Mix(Color{250, 110, 95}, Color{175, 18, 18}, static_cast<int>(std::min(d, 1.0) * 100.0 + 0.5), 100);
  }, Color{95, 0, 0});
  const double a = b.L(0.20), w = std::max(b.L(0.07), 1.3);
  const Sdf cross = Union(Capsule(cx - a, cy - a, cx + a, cy + a, w), Capsule(cx - a, cy + a, cx + a, cy - a, w));
  Outlined(c, cross, Solid(kWhite), Color{120, 0, 0});
}

constexpr CameraInk kCamera{{18, 20, 26},    {104, 112, 128}, {46, 50, 60},    {214, 220, 230}, {120, 128, 142},
                            {40, 80, 180},   {20, 30, 80},    {255, 255, 255}, {225, 45, 35},   {255, 244, 190},
                            true};
// Inactive: flat, low-contrast greys, none of them the button face itself.
constexpr CameraInk kCameraOff{{118, 118, 118}, {150, 150, 150}, {150, 150, 150}, {172, 172, 172}, {172, 172, 172},
                               {136, 136, 136}, {136, 136, 136}, {0, 0, 0},       {160, 160, 160}, {176, 176, 176},
                               false};
constexpr SizeInk kSizeInk{{16, 28, 64}, {90, 160, 240}, {28, 70, 170}, {255, 255, 255}, {10, 24, 60}};
constexpr SizeInk kSizeOff{{118, 118, 118}, {150, 150, 150}, {150, 150, 150}, {174, 174, 174}, {118, 118, 118}};

void DrawGlyph(Canvas& c, Role role) {
  const double margin = 4;
  const double side = c.w - 2 * margin;
  const Box b{margin, std::floor((c.h - side) / 2), side};
  switch (role) {
    case Role::kTake: DrawCamera(c, b, kCamera); break;
    case Role::kTakeOff: DrawCamera(c, b, kCameraOff); break;
    case Role::kPlay: DrawPlay(c, b); break;
    case Role::kPause: DrawPause(c, b); break;
    case Role::kSize: DrawSize(c, b, kSizeInk); break;
    case Role::kSizeOff: DrawSize(c, b, kSizeOff); break;
    case Role::kImage: DrawSun(c, b); break;
    case Role::kExit: DrawExit(c, b); break;
  }
}

// ---- Palette: the twenty colours Windows keeps fixed on a 256-colour
// display (the button face among them), then 236 colours chosen for the
// artwork by variance-splitting median cut and a few k-means passes.

constexpr uint32_t kStatic[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                  0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                                  0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

struct Entry {
  uint32_t color;
  uint64_t weight;
};

int Channel(uint32_t c, int axis) { return static_cast<int>(c >> (16 - 8 * axis) & 0xFF); }

struct BoxStats {
  uint64_t weight = 0;
  unsigned __int128 sse[3] = {0, 0, 0};
  uint32_t mean = 0;
};

BoxStats Stats(const std::vector<Entry>& e, size_t begin, size_t end) {
  BoxStats s;
  uint64_t sum[3] = {0, 0, 0};
  unsigned __int128 sq[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    s.weight += e[i].weight;
    for (int a = 0; a < 3; ++a) {
      const uint64_t v = static_cast<uint64_t>(Channel(e[i].color, a));
      sum[a] += v * e[i].weight;
      sq[a] += static_cast<unsigned __int128>(v * v) * e[i].weight;
    }
  }
  uint32_t mean = 0;
  for (int a = 0; a < 3; ++a) {
    const unsigned __int128 s2 = static_cast<unsigned __int128>(sum[a]) * sum[a] / s.weight;
    s.sse[a] = sq[a] > s2 ? sq[a] - s2 : 0;
    mean = mean << 8 | static_cast<uint32_t>((sum[a] + s.weight / 2) / s.weight);
  }
  s.mean = mean;
  return s;
}

int Dist(uint32_t a, uint32_t b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) {
    const int k = Channel(a, i) - Channel(b, i);
    // Green counts most to the eye, blue least.
    d += k * k * (i == 0 ? 3 : i == 1 ? 4 : 2);
  }
  return d;
}

// Nearest entry, lowest index on ties; glyph ink never lands on the face
// colour, which the button code would take for background.
int Nearest(const std::array<uint32_t, 256>& pal, uint32_t c, bool allowFace) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    if (!allowFace && pal[static_cast<size_t>(i)] == kButtonFace) continue;
    const int d = Dist(pal[static_cast<size_t>(i)], c);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

std::array<uint32_t, 256> MakePalette(const std::map<uint32_t, uint64_t>& histogram) {
  std::array<uint32_t, 256> pal{};
  for (int i = 0; i < 10; ++i) pal[static_cast<size_t>(i)] = kStatic[i];
  for (int i = 0; i < 10; ++i) pal[static_cast<size_t>(246 + i)] = kStatic[10 + i];

  std::vector<Entry> e;
  for (const auto& [color, weight] : histogram) {
    if (std::find(std::begin(kStatic), std::end(kStatic), color) == std::end(kStatic)) e.push_back({color, weight});
  }
  constexpr size_t kFree = 236;
  std::vector<std::pair<size_t, size_t>> boxes;
  if (!e.empty()) boxes.push_back({0, e.size()});
  while (boxes.size() < kFree) {
    size_t pick = boxes.size();
    unsigned __int128 bestSse = 0;
    int axis = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].second - boxes[i].first < 2) continue;
      const BoxStats s = Stats(e, boxes[i].first, boxes[i].second);
      const unsigned __int128 total = s.sse[0] + s.sse[1] + s.sse[2];
      if (pick == boxes.size() || total > bestSse) {
        pick = i;
        bestSse = total;
        axis = s.sse[1] >= s.sse[0] && s.sse[1] >= s.sse[2] ? 1 : s.sse[0] >= s.sse[2] ? 0 : 2;
      }
    }
    if (pick == boxes.size()) break;
    auto [begin, end] = boxes[pick];
    std::sort(e.begin() + static_cast<long>(begin), e.begin() + static_cast<long>(end),
              [axis](const Entry& a, const Entry& b) {
                const int ca = Channel(a.color, axis), cb = Channel(b.color, axis);
                return ca != cb ? ca < cb : a.color < b.color;
              });
    uint64_t total = 0, run = 0;
    for (size_t i = begin; i < end; ++i) total += e[i].weight;
    size_t cut = begin + 1;
    for (size_t i = begin; i < end - 1; ++i) {
      run += e[i].weight;
      cut = i + 1;
      if (run * 2 >= total) break;
    }
    boxes[pick] = {begin, cut};
    boxes.push_back({cut, end});
  }
  size_t next = 10;
  for (const auto& [begin, end] : boxes) pal[next++] = Stats(e, begin, end).mean;
  for (; next < 246; ++next) pal[next] = 0;

  // Refinement: move each free entry to the mean of the colours nearest it.
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<uint64_t> w(256, 0), sr(256, 0), sg(256, 0), sb(256, 0);
    for (const Entry& x : e) {
      const size_t i = static_cast<size_t>(Nearest(pal, x.color, true));
      w[i] += x.weight;
      sr[i] += static_cast<uint64_t>(Channel(x.color, 0)) * x.weight;
      sg[i] += static_cast<uint64_t>(Channel(x.color, 1)) * x.weight;
      sb[i] += static_cast<uint64_t>(Channel(x.color, 2)) * x.weight;
    }
    for (size_t i = 10; i < 246; ++i) {
      if (w[i] == 0) continue;
      pal[i] = static_cast<uint32_t>((sr[i] + w[i] / 2) / w[i]) << 16 |
               static_cast<uint32_t>((sg[i] + w[i] / 2) / w[i]) << 8 |
               static_cast<uint32_t>((sb[i] + w[i] / 2) / w[i]);
    }
  }
  return pal;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

const std::vector<BackgroundSpec>& Backgrounds() {
  static const std::vector<BackgroundSpec> kList = {
      {114, 327, 231, 112, 62, 272, 182, 16, 47, {24, 58, 92, 126, 160, 194}, 29, {117, 115, 131, 118, 135, 119}},
      {125, 344, 248, 119, 60, 295, 204, 13, 44, {38, 72, 106, 140, 174, 208}, 29, {127, 126, 132, 128, 136, 129}},
      {150, 356, 288, 91, 62, 331, 242, 15, 46, {51, 85, 119, 153, 187, 221}, 29, {152, 151, 156, 153, 155, 154}},
      {109, 441, 322, 95, 54, 415, 294, 22, 53, {48, 93, 138, 183, 228, 273}, 31, {111, 110, 133, 112, 137, 113}},
      {120, 489, 367, 104, 51, 456, 339, 22, 55, {68, 113, 158, 203, 248, 293}, 33, {122, 121, 134, 123, 138, 124}},
      {130, 790, 590, 99, 65, 739, 545, 15, 57, {103, 171, 239, 307, 375, 443}, 42, {144, 140, 139, 142, 143, 141}},
  };
  return kList;
}

const std::vector<GlyphSpec>& Glyphs() {
  static const std::vector<GlyphSpec> kList = [] {
    std::vector<GlyphSpec> v;
    auto add = [&v](Role role, std::initializer_list<int> ids31, int id33, int id42, int h42) {
      for (int id : ids31) v.push_back({id, role, 31, 31});
      v.push_back({id33, role, 33, 33});
      v.push_back({id42, role, 42, h42});
    };
    add(Role::kTake, {117, 127, 152, 111}, 122, 144, 43);
    add(Role::kPlay, {115, 126, 151, 110}, 121, 140, 43);
    add(Role::kPause, {131, 132, 156, 133}, 134, 139, 42);
    add(Role::kSize, {118, 128, 153, 112}, 123, 142, 42);
    add(Role::kImage, {135, 136, 155, 137}, 138, 143, 42);
    add(Role::kExit, {119, 129, 154, 113}, 124, 141, 42);
    add(Role::kTakeOff, {163}, 167, 168, 43);
    add(Role::kSizeOff, {157}, 161, 162, 42);
    return v;
  }();
  return kList;
}

const Bitmap* Skin::Find(int id) const {
  for (const Bitmap& b : bitmaps) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

Skin Render() {
  struct Drawn {
    int id;
    bool glyph;
    Canvas canvas;
  };
  std::vector<Drawn> drawn;
  for (const BackgroundSpec& s : Backgrounds()) {
    drawn.push_back({s.id, false, Canvas(s.width, s.height, kBlack)});
    DrawBackground(drawn.back().canvas, s);
  }
  for (const GlyphSpec& g : Glyphs()) {
    drawn.push_back({g.id, true, Canvas(g.width, g.height, Rgb(kButtonFace))});
    DrawGlyph(drawn.back().canvas, g.role);
  }

  // Glyph pixels weigh more so the small, colourful art is not starved of
  // entries by the large backgrounds.
  std::map<uint32_t, uint64_t> histogram;
  for (const Drawn& d : drawn) {
    for (const Color& c : d.canvas.px) histogram[Pack(c)] += d.glyph ? 24 : 1;
  }
  Skin skin;
  skin.palette = MakePalette(histogram);

  std::unordered_map<uint32_t, uint8_t> faceOk, faceBarred;
  for (const Drawn& d : drawn) {
    Bitmap b;
    b.id = d.id;
    b.width = d.canvas.w;
    b.height = d.canvas.h;
    b.indices.reserve(d.canvas.px.size());
    for (const Color& c : d.canvas.px) {
      const uint32_t v = Pack(c);
      const bool allowFace = !d.glyph || v == kButtonFace;
      auto& cache = allowFace ? faceOk : faceBarred;
      auto it = cache.find(v);
      if (it == cache.end()) it = cache.emplace(v, static_cast<uint8_t>(Nearest(skin.palette, v, allowFace))).first;
      b.indices.push_back(it->second);
    }
    skin.bitmaps.push_back(std::move(b));
  }
  return skin;
}

std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap, const std::array<uint32_t, 256>& palette) {
  const uint32_t stride = (static_cast<uint32_t>(bitmap.width) + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(bitmap.height);
  const uint32_t offset = 14 + 40 + 256 * 4;
  std::vector<uint8_t> out;
  out.reserve(offset + imageSize);
  out.push_back('B');
  out.push_back('M');
  PutLe(out, offset + imageSize, 4);
  PutLe(out, 0, 4);
  PutLe(out, offset, 4);
  PutLe(out, 40, 4);
  PutLe(out, static_cast<uint32_t>(bitmap.width), 4);
  PutLe(out, static_cast<uint32_t>(bitmap.height), 4);  // positive: rows bottom-up
  PutLe(out, 1, 2);
  PutLe(out, 8, 2);
  PutLe(out, 0, 4);  // BI_RGB
  PutLe(out, imageSize, 4);
  PutLe(out, 2835, 4);  // 72 dpi
  PutLe(out, 2835, 4);
  PutLe(out, 256, 4);
  PutLe(out, 0, 4);
  for (uint32_t c : palette) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c >> 16));
    out.push_back(0);
  }
  for (int y = bitmap.height - 1; y >= 0; --y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(bitmap.width);
    out.insert(out.end(), bitmap.indices.begin() + static_cast<long>(row),
               bitmap.indices.begin() + static_cast<long>(row + static_cast<size_t>(bitmap.width)));
    for (uint32_t x = static_cast<uint32_t>(bitmap.width); x < stride; ++x) out.push_back(0);
  }
  return out;
}

std::string FileName(int id) {
  std::string name = "b";  // not "b" + ...: a false -O3 warning of g++ 12
  name += std::to_string(id);
  name += ".bmp";
  return name;
}

bool WriteSkin(const Skin& skin, const std::string& dir, std::string* error) {
  for (const Bitmap& b : skin.bitmaps) {
    const std::string path = dir + "/" + FileName(b.id);
    const std::vector<uint8_t> bytes = EncodeBmp(b, skin.palette);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f.good()) {
      if (error != nullptr) *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace tqskin
