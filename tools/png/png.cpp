/*
 * Converts between arrays of 0xRRGGBB pixels and 8-bit, non-interlaced RGB PNG files through
 * libpng. WriteRgb packs pixels into RGB bytes and EncodeRows writes them out. ReadRgb checks the
 * PNG signature itself, ReadHeader accepts only RGB or RGBA, and ReadRows decodes into one buffer
 * before any alpha is dropped. libpng errors longjmp through QuietError back to the setjmp of
 * whichever helper is running, which returns false; the public functions then free the libpng
 * structures and close the file on their normal path.
 */
#include "tools/png/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace tqpng {
namespace {

// Failure reaches the caller as false; libpng's own messages on stderr would
// only clutter tool and test output.
[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped entirely; only errors change the result.
void QuietWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: the functions holding a setjmp keep only
// trivially destructible locals, so the jump skips no destructor.

bool EncodeRows(png_structp png, png_infop info, FILE* file, int width, int height, png_bytepp rows) {
  // A libpng error during any call below jumps back here, and the helper returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool ReadHeader(png_structp png, png_infop info, FILE* file, png_uint_32* width, png_uint_32* height,
                int* channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // ReadRgb has already read the 8 signature bytes, so libpng is told not to expect them again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, width, height, &depth, &colorType, &interlace, nullptr, nullptr);
  // 16-bit, palette, grey and interlaced images are refused.
  if (depth != 8 || interlace != PNG_INTERLACE_NONE) return false;
  if (colorType == PNG_COLOR_TYPE_RGB) {
    *channels = 3;
  } else if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    *channels = 4;
  } else {
    return false;
  }
  // Ensures that each row libpng writes fits exactly in the width x channels buffer ReadRgb
  // allocates.
  return png_get_rowbytes(png, info) == static_cast<size_t>(*width) * static_cast<size_t>(*channels);
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

}  // namespace

bool WriteRgb(const std::string& path, int width, int height, const uint32_t* pixels, size_t stride) {
  // stride is counted in pixels and must be at least width; the top byte of each pixel is ignored.
  if (width <= 0 || height <= 0 || pixels == nullptr || stride < static_cast<size_t>(width)) return false;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  std::vector<png_byte> bytes(w * h * 3);
  std::vector<png_bytep> rows(h);
  for (size_t y = 0; y < h; ++y) {
    png_bytep out = &bytes[y * w * 3];
    rows[y] = out;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t p = pixels[y * stride + x];
      // 0xE8D8B0 becomes the bytes E8, D8, B0 in red, green, blue order.
      out[3 * x] = static_cast<png_byte>(p >> 16);
      out[3 * x + 1] = static_cast<png_byte>(p >> 8);
      out[3 * x + 2] = static_cast<png_byte>(p);
    }
  }

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Each glyph row is a 16-bit mask with the leftmost pixel at bit 15, so x = 0 tests 0x8000 and x
  // = 3 tests 0x1000. Ink always wins; the background is tinted only on lines that ask for it.
  bool ok = info != nullptr && EncodeRows(png, info, file, width, height, rows.data());
  png_destroy_write_struct(&png, &info);
  // The close result counts, so a failed final flush also makes the write fail.
  ok = std::fclose(file) == 0 && ok;
  // A half-written file would only mislead whoever opens it next.
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool ReadRgb(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    std::fclose(file);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  png_uint_32 w = 0, h = 0;
  int channels = 0;
  bool ok = info != nullptr && ReadHeader(png, info, file, &w, &h, &channels);
  // Screenshots are small; anything this large is a damaged or hostile file.
  ok = ok && w > 0 && h > 0 && w <= 16384 && h <= 16384;
  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
  if (ok) {
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(channels);
    bytes.resize(rowBytes * h);
    rows.resize(h);
    for (size_t y = 0; y < h; ++y) rows[y] = &bytes[y * rowBytes];
    ok = ReadRows(png, info, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!ok) return false;

  pixels->resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < pixels->size(); ++i) {
    // Pixels are stepped by the channel count, so with 4 channels the alpha byte p[3] is skipped.
    const png_byte* p = &bytes[i * static_cast<size_t>(channels)];
    (*pixels)[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace tqpng
