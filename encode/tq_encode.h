// Encoder for the camera's compressed (RHC2 / RHS2) and raw (RHC1 / RHS1) frames.
// The simulated camera encodes every frame it sends with it; tests use it to make frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqenc {

enum class Kind { RHC2, RHS2 };

// Planar 4:2:0 picture, unsigned 8-bit samples. Chroma planes are (width/2) x (height/2).
struct Picture420 {
  int width;
  int height;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int yStride;
  int uvStride;
};

// Encodes one frame (header + payload) into `out`. Returns false and sets *error for an
// unusable size or mode word.
bool EncodeFrame(Kind kind, uint32_t modeWord, const Picture420& picture, std::vector<uint8_t>& out,
                 std::string* error);

// A sensible default mode word (good quality at the camera's bandwidth) for this kind and picture size.
uint32_t DefaultModeWord(Kind kind, int width, int height);

}  // namespace tqenc
