// PNG files of 0x00RRGGBB pixels, for tools and tests (not product code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqpng {

// pixels: 0x00RRGGBB per pixel, rows top first, `stride` pixels per row.
bool WriteRgb(const std::string& path, int width, int height, const uint32_t* pixels, size_t stride);
// Reads an 8-bit RGB or RGBA PNG back into 0x00RRGGBB pixels (for tests comparing screenshots).
bool ReadRgb(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels);

}  // namespace tqpng
