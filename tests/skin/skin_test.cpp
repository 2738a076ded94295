/*
 * Checks the committed skin bitmaps against the generator's tables in two independent ways:
 * regenerating every bitmap into a temporary directory must reproduce the committed bytes exactly,
 * and each committed file is parsed by a small standalone BMP reader and checked for size, colour
 * and layout. ReadFile feeds Parse, which validates the headers and fills a Bmp whose Pixel looks
 * up colours top-down. The background and glyph tables supply the ids, sizes and video and button
 * rectangles each test checks, and the resource script must list every bitmap exactly once by
 * name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/skingen/skin.h"

namespace {

namespace fs = std::filesystem;

// A missing file yields an empty vector, which Parse then rejects as having no header.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Shifts bytes in from the most significant one down, so bytes 0x36 0x04 at at read as 0x0436.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// An 8-bit BI_RGB bitmap read with no help from the generator.
struct Bmp {
  // offset is where pixel data begins and stride the padded length of one row.
  int width = 0, height = 0, bits = 0;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> bytes;
  uint32_t offset = 0, stride = 0;
  // x, y from the top-left corner, as the picture is seen.
  uint32_t Pixel(int x, int y) const {
    // Rows are stored bottom-up, so the top row y = 0 is the last one in the file.
    const size_t row = static_cast<size_t>(height - 1 - y);
    return palette.at(bytes.at(offset + row * stride + static_cast<size_t>(x)));
  }
};

::testing::AssertionResult Parse(const std::vector<uint8_t>& b, Bmp* out) {
  // A 14-byte file header and a 40-byte BITMAPINFOHEADER make 54 bytes the least a valid file
  // holds.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return ::testing::AssertionFailure() << "no BM header";
  if (Le(b, 2, 4) != b.size()) return ::testing::AssertionFailure() << "file size field " << Le(b, 2, 4);
  if (Le(b, 14, 4) != 40) return ::testing::AssertionFailure() << "not a BITMAPINFOHEADER";
  out->width = static_cast<int>(Le(b, 18, 4));
  out->height = static_cast<int>(Le(b, 22, 4));
  out->bits = static_cast<int>(Le(b, 28, 2));
  // A negative height would mean a top-down bitmap, which Pixel does not handle.
  if (out->width <= 0 || out->height <= 0) return ::testing::AssertionFailure() << "not bottom-up";
  if (Le(b, 26, 2) != 1 || Le(b, 30, 4) != 0) return ::testing::AssertionFailure() << "planes or compression";
  if (out->bits != 8) return ::testing::AssertionFailure() << out->bits << " bits per pixel";
  // A colours-used field of 0 means the full 256-entry table for 8 bits per pixel.
  const uint32_t colours = Le(b, 46, 4) == 0 ? 256 : Le(b, 46, 4);
  if (colours > 256) return ::testing::AssertionFailure() << colours << " colours";
  // Rows are padded to a multiple of four bytes: width 327 gives (330 & ~3) = 328.
  out->stride = (static_cast<uint32_t>(out->width) + 3) & ~3u;
  out->offset = Le(b, 10, 4);
  // Pixels must follow the colour table directly: 54 + 4 * 256 = 1078 for a full table.
  if (out->offset != 54 + 4 * colours) return ::testing::AssertionFailure() << "pixel offset " << out->offset;
  if (Le(b, 34, 4) != out->stride * static_cast<uint32_t>(out->height))
    return ::testing::AssertionFailure() << "biSizeImage " << Le(b, 34, 4);
  if (b.size() != out->offset + out->stride * static_cast<uint32_t>(out->height))
    return ::testing::AssertionFailure() << "file holds " << b.size() << " bytes";
  for (uint32_t i = 0; i < colours; ++i) {
    out->palette.push_back(Le(b, 54 + 4 * i, 3));  // BGR little-endian reads as 0xRRGGBB
  }
  out->bytes = b;
  // Every index, padding excluded, must name a palette entry, or Pixel's at() would throw.
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) {
      if (b[out->offset + static_cast<size_t>(y) * out->stride + static_cast<size_t>(x)] >= colours)
        return ::testing::AssertionFailure() << "pixel index beyond the colour table";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<int> AllIds() {
  std::vector<int> ids;
  for (const auto& b : tqskin::Backgrounds()) ids.push_back(b.id);
  for (const auto& g : tqskin::Glyphs()) ids.push_back(g.id);
  return ids;
}

Bmp Committed(int id) {
  Bmp bmp;
  // EXPECT rather than ASSERT, so a bad file is reported and the caller goes on with whatever
  // Parse filled in.
  EXPECT_TRUE(Parse(ReadFile(fs::path(SKIN_DIR) / tqskin::FileName(id)), &bmp)) << id;
  return bmp;
}

TEST(Skin, TablesCoverEveryBitmapOnce) {
  const std::vector<int> ids = AllIds();
  // 48 bitmaps in all, with no id shared between backgrounds and glyphs.
  EXPECT_EQ(ids.size(), 48u);
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
  // Every glyph a background's column names exists, at the column's size.
  for (const auto& b : tqskin::Backgrounds()) {
    for (int id : b.glyphIds) {
      bool found = false;
      for (const auto& g : tqskin::Glyphs()) {
        if (g.id != id) continue;
        found = true;
        // A glyph must be exactly as wide as the button column that shows it.
        EXPECT_EQ(g.width, b.buttonRight - b.buttonLeft) << id;
      }
      EXPECT_TRUE(found) << id;
    }
  }
}

TEST(Skin, RegeneratingGivesTheCommittedBytes) {
  // The process id keeps concurrent runs from sharing one directory.
  const fs::path dir = fs::temp_directory_path() / ("skin_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  ASSERT_TRUE(tqskin::WriteSkin(tqskin::Render(), dir.string(), &error)) << error;
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++written;
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(ReadFile(entry.path()), ReadFile(fs::path(SKIN_DIR) / name)) << name << " differs; rerun skingen";
  }
  // A generator writing too few or extra files fails here; the committed count below catches stale
  // files left beside them.
  EXPECT_EQ(written, AllIds().size());
  // Nothing stale is committed beside the generated files.
  size_t committed = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(SKIN_DIR)) ++committed;
  EXPECT_EQ(committed, written);
  fs::remove_all(dir);
}

TEST(Skin, BackgroundsHaveTheStripSizesAndABlackVideoArea) {
  // Expected pixel sizes of the six backgrounds, by id.
  const std::vector<std::pair<int, std::pair<int, int>>> sizes = {
      {114, {327, 231}}, {125, {344, 248}}, {150, {356, 288}}, {109, {441, 322}}, {120, {489, 367}}, {130, {790, 590}}};
  for (const auto& [id, size] : sizes) {
    const Bmp bmp = Committed(id);
    EXPECT_EQ(bmp.width, size.first) << id;
    EXPECT_EQ(bmp.height, size.second) << id;
  }
  for (const auto& b : tqskin::Backgrounds()) {
    const Bmp bmp = Committed(b.id);
    // Palette value 0 is black; the right and bottom edges of the video rectangle are exclusive,
    // hence the - 1.
    EXPECT_EQ(bmp.Pixel(b.videoLeft, b.videoTop), 0u) << b.id;
    EXPECT_EQ(bmp.Pixel(b.videoRight - 1, b.videoBottom - 1), 0u) << b.id;
    // The bezel around the picture is not black, so the frame shows.
    EXPECT_NE(bmp.Pixel(b.videoLeft - 5, b.videoTop - 5), 0u) << b.id;
  }
}

TEST(Skin, GlyphsHaveTheirSizesAndAFaceColouredBackground) {
  // Glyph sizes checked by id, including ones that are not square.
  const std::vector<std::pair<int, std::pair<int, int>>> odd = {{144, {42, 43}}, {140, {42, 43}}, {168, {42, 43}},
                                                               {139, {42, 42}}, {122, {33, 33}}, {163, {31, 31}}};
  for (const auto& [id, size] : odd) {
    const Bmp bmp = Committed(id);
    EXPECT_EQ(bmp.width, size.first) << id;
    EXPECT_EQ(bmp.height, size.second) << id;
  }
  for (const auto& g : tqskin::Glyphs()) {
    const Bmp bmp = Committed(g.id);
    ASSERT_EQ(bmp.width, g.width) << g.id;
    ASSERT_EQ(bmp.height, g.height) << g.id;
    int face = 0, ink = 0;
    for (int y = 0; y < bmp.height; ++y) {
      for (int x = 0; x < bmp.width; ++x) {
        const uint32_t c = bmp.Pixel(x, y);
        // The outer three pixels on each side must be the button face colour.
        const bool margin = x < 3 || y < 3 || x >= bmp.width - 3 || y >= bmp.height - 3;
        if (margin) {
          EXPECT_EQ(c, tqskin::kButtonFace) << g.id << " at " << x << "," << y;
        }
        (c == tqskin::kButtonFace ? face : ink) += 1;
      }
    }
    // A symbol, not an empty square nor a filled one.
    EXPECT_GT(ink, bmp.width * bmp.height / 8) << g.id;
    // For a 42 by 43 glyph (1806 pixels), more than 225 must be ink and more than 451 face.
    EXPECT_GT(face, bmp.width * bmp.height / 4) << g.id;
  }
}

TEST(Skin, GreyedGlyphsAreGrey) {
  for (int id : {163, 167, 168, 157, 161, 162}) {
    const Bmp bmp = Committed(id);
    for (int y = 0; y < bmp.height; ++y) {
      for (int x = 0; x < bmp.width; ++x) {
        const uint32_t c = bmp.Pixel(x, y);
        const int r = static_cast<int>(c >> 16 & 0xFF), g = static_cast<int>(c >> 8 & 0xFF),
                  b = static_cast<int>(c & 0xFF);
        // Grey here means the red, green and blue channels differ by at most 8.
        EXPECT_LE(std::max({r, g, b}) - std::min({r, g, b}), 8) << id << " at " << x << "," << y;
      }
    }
  }
}

TEST(Skin, ResourceScriptListsEveryBitmap) {
  std::ifstream f(RC_FILE);
  ASSERT_TRUE(f.good());
  std::set<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.insert(line);
  for (int id : AllIds()) {
    const std::string want = std::to_string(id) + " BITMAP \"skin\\\\" + tqskin::FileName(id) + "\"";
    EXPECT_TRUE(lines.count(want)) << want;
    EXPECT_TRUE(fs::exists(fs::path(SKIN_DIR) / tqskin::FileName(id))) << id;
  }
}

}  // namespace
