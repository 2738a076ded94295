/*
 * Tests the tqpng writer and reader for RGB pictures held as one 0xRRGGBB value per uint32_t.
 * Covered are a round trip through WriteRgb and ReadRgb, reading files that libpng's simplified
 * API wrote, and the inputs each function must refuse. Files go into the test temp directory under
 * names carrying the process id and are removed once checked. ReadRgb must leave all three outputs
 * untouched whenever it fails. WriteRgb must leave no file behind for a bad size, pixel pointer or
 * stride.
 */
#include "tools/png/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string TempPath(const std::string& name) {
  // The process id keeps runs that share a temp directory from overwriting each other's files.
  return ::testing::TempDir() + "png_test_" + std::to_string(::getpid()) + "_" + name;
}

// Writes a file through libpng's own simplified interface, so the reader is
// checked against files it did not write itself.
bool WriteWithLibpng(const std::string& path, int width, int height, png_uint_32 format,
                     const std::vector<png_byte>& bytes) {
  // libpng's simplified API needs the png_image zeroed, with opaque null, before version and size
  // are set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  // A row stride of 0 tells libpng that the rows are packed at width times the format's channel
  // count. The 0 before the buffer is convert_to_8bit, which does not matter for 8-bit input.
  return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

TEST(Png, RoundTripKeepsEveryPixelAndHonoursTheStride) {
  // 3x2 picture in rows of 4; the fourth pixel of each row is padding and
  // must not show up in the file.
  const uint32_t pixels[] = {
      0x000000, 0xFF0000, 0x00FF00, 0xDEADBE,  //
      0x0000FF, 0x123456, 0xFFFFFF, 0xDEADBE,
  };
  const std::string path = TempPath("roundtrip.png");
  // The stride is counted in pixels, not bytes. With width 3 and stride 4, elements 3 and 7 are
  // skipped, and ReadRgb hands the rows back packed at width.
  ASSERT_TRUE(tqpng::WriteRgb(path, 3, 2, pixels, 4));

  int w = 0, h = 0;
  std::vector<uint32_t> back;
  ASSERT_TRUE(tqpng::ReadRgb(path, &w, &h, &back));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, (std::vector<uint32_t>{0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF}));
  std::remove(path.c_str());
}

TEST(Png, ReadsRgbaAndDropsTheAlpha) {
  const std::string path = TempPath("rgba.png");
  // Two pixels: opaque orange, and half-transparent 0x102030 whose colour must
  // come back as stored, not blended with anything.
  ASSERT_TRUE(WriteWithLibpng(path, 2, 1, PNG_FORMAT_RGBA, {0xFF, 0x80, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x80}));
  int w = 0, h = 0;
  std::vector<uint32_t> back;
  ASSERT_TRUE(tqpng::ReadRgb(path, &w, &h, &back));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(back, (std::vector<uint32_t>{0xFF8000, 0x102030}));
  std::remove(path.c_str());
}

// There are four unreadable inputs: a grayscale PNG, a file of plain text, a PNG cut short, and a
// path that does not exist.
TEST(Png, RefusesWhatItCannotReadWithoutTouchingTheOutputs) {
  const std::string gray = TempPath("gray.png");
  ASSERT_TRUE(WriteWithLibpng(gray, 2, 1, PNG_FORMAT_GRAY, {0x00, 0xFF}));
  const std::string text = TempPath("text.png");
  std::ofstream(text) << "not a picture at all";
  const std::string truncated = TempPath("truncated.png");
  {
    const uint32_t pixels[64] = {};
    ASSERT_TRUE(tqpng::WriteRgb(truncated, 8, 8, pixels, 8));
    std::ifstream in(truncated, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Dropping the last 20 bytes removes the 12-byte IEND chunk and the tail of the chunk before
    // it.
    std::ofstream(truncated, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 20);
  }

  for (const std::string& path : {gray, text, truncated, TempPath("missing.png")}) {
    SCOPED_TRACE(path);
    // The sentinels -1 and {7} show that a failed read writes none of w, h or back.
    int w = -1, h = -1;
    std::vector<uint32_t> back = {7};
    EXPECT_FALSE(tqpng::ReadRgb(path, &w, &h, &back));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(back, std::vector<uint32_t>{7});
    std::remove(path.c_str());
  }
}

TEST(Png, WriteFailsForAnImpossiblePathOrPicture) {
  const uint32_t pixels[4] = {1, 2, 3, 4};
  EXPECT_FALSE(tqpng::WriteRgb("/nonexistent-dir/for/sure/x.png", 2, 2, pixels, 2));
  EXPECT_FALSE(tqpng::WriteRgb(::testing::TempDir(), 2, 2, pixels, 2));  // a directory
  const std::string path = TempPath("bad.png");
  EXPECT_FALSE(tqpng::WriteRgb(path, 0, 2, pixels, 2));
  EXPECT_FALSE(tqpng::WriteRgb(path, 2, -1, pixels, 2));
  EXPECT_FALSE(tqpng::WriteRgb(path, 2, 2, nullptr, 2));
  EXPECT_FALSE(tqpng::WriteRgb(path, 2, 2, pixels, 1));  // stride shorter than a row
  // None of the refused writes to path may have created the file.
  EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
