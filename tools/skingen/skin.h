// The preview strip's skin: six backgrounds and the button glyphs, drawn in
// code and written as 8-bit BMP files sharing one 256-colour palette.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tqskin {

enum class Role { kTake, kPlay, kPause, kSize, kImage, kExit, kTakeOff, kSizeOff };

struct BackgroundSpec {
  int id, width, height;
  int videoLeft, videoTop, videoRight, videoBottom;  // right and bottom exclusive
  int buttonLeft, buttonRight;                        // right exclusive
  std::array<int, 6> buttonTops;
  int buttonHeight;
  // Take, Play, Pause, Video size, Image settings, Exit: the column's order.
  std::array<int, 6> glyphIds;
};

struct GlyphSpec {
  int id;
  Role role;
  int width, height;
};

const std::vector<BackgroundSpec>& Backgrounds();
const std::vector<GlyphSpec>& Glyphs();

// The glyphs' background colour: the button face, treated as transparent.
inline constexpr uint32_t kButtonFace = 0xC0C0C0;

struct Bitmap {
  int id = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;  // top row first
};

struct Skin {
  std::array<uint32_t, 256> palette{};  // 0x00RRGGBB
  std::vector<Bitmap> bitmaps;
  const Bitmap* Find(int id) const;
};

Skin Render();
std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap, const std::array<uint32_t, 256>& palette);
std::string FileName(int id);  // "b109.bmp"
bool WriteSkin(const Skin& skin, const std::string& dir, std::string* error);

}  // namespace tqskin
