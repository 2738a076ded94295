// Procedural test pictures for the encoder's tests and its quality table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/tq_encode.h"

namespace enctest {

struct Image420 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  tqenc::Picture420 View() const { return {width, height, y.data(), u.data(), v.data(), width, width / 2}; }
};

enum class Scene { Flat, Gradient, Natural, Texture, Noise, Checker, ZonePlate };
const char* SceneName(Scene s);

// Deterministic for (scene, size, seed). `level` is the value of the flat scene.
Image420 MakeScene(Scene scene, int width, int height, uint32_t seed = 1, int level = 128);

// PSNR of the top-left width x height window of `decoded` (an I420 frame decodedWidth wide)
// against `ref`, over all three planes; 99 when identical.
double Psnr(const Image420& ref, const std::vector<uint8_t>& decoded, int decodedWidth, int decodedHeight);
double PsnrLuma(const Image420& ref, const std::vector<uint8_t>& decoded, int decodedWidth);

}  // namespace enctest
