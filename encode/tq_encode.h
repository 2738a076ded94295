// Encoder for the camera's compressed (RHC2 / RHS2) and raw (RHC1 / RHS1) frames.
// The simulated camera encodes every frame it sends with it; tests use it to make frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
// Returns 0 for a size the kind cannot carry.
uint32_t DefaultModeWord(Kind kind, int width, int height);

// ---------------------------------------------------------------------------------------------
// Extensions.

inline constexpr int kRhc2HeaderBytes = 7;
inline constexpr int kRhs2HeaderBytes = 9;
inline constexpr int kBlockCoefficients = 32;
// Zero bytes written after the end-of-frame code: the decoder's window may look that far ahead.
inline constexpr int kPayloadTailBytes = 4;

// The coding parameters of a mode word, as 3-bit (2-bit for t3a) table indices.
struct ModeFields {
  int sizeCode = 0;    // bits 0-4 (RHC2 keeps its still-size bits 2-3 here too)
  bool compressed = true;
  int th1 = 0, th2 = 0, th3 = 0;
  int q1d = 0, q2d = 0, q3d = 0, q3a = 0;
  int t3a = 0;         // RHS2 only
};
uint32_t PackModeWord(const ModeFields& fields);
ModeFields UnpackModeWord(uint32_t modeWord);

// Size code for a picture size. RHS2 accepts 240x180 / 176x144 as well as the coded 256x180 /
// 192x144 (the camera sends the narrower pictures 16 columns wider).
bool SizeCodeFor(Kind kind, int width, int height, int* sizeCode);
// Size of the coded picture (what the decoder reconstructs) and of the picture shown.
bool CodedSize(Kind kind, int sizeCode, int* width, int* height);
bool VisibleSize(Kind kind, int sizeCode, int* width, int* height);

// Largest payload (bytes after the header) a frame of this size may have: the camera's frame
// buffers hold no more than a raw frame of the picture, and the decoder's byte limit.
size_t MaxPayloadBytes(Kind kind, int sizeCode);

// The codes of the entropy coder, for instrumentation.
enum class Code : int {
  Zero1, Zero3, Zero4, Zero5, Zero6, EndOfBlock,
  Plus1, Minus1, Plus2, Plus3, Plus4, Minus2, Minus3, Minus4,
  Escape6, Escape8, EndOfFrame,
  Count
};
inline constexpr int kCodeCount = static_cast<int>(Code::Count);
using CodeCounts = std::array<uint64_t, kCodeCount>;
const char* CodeName(Code code);

struct EncodeOptions {
  // Payload budget in bytes; 0 means MaxPayloadBytes. A budget above MaxPayloadBytes is capped.
  size_t maxPayloadBytes = 0;
  // A frame over budget is first made to fit by coarser quantisers and thresholds (the header then
  // carries the coarser mode word); with this set the mode word is kept and only detail is dropped.
  bool keepModeWord = false;
  // Closed-loop passes that correct for the decoder's integer rounding (0 = open loop).
  int refineIterations = 1;
};

struct EncodeStats {
  CodeCounts codes{};
  size_t payloadBytes = 0;  // including the zero tail
  uint32_t modeWord = 0;    // the mode word in the header
  int coarserSteps = 0;     // how many times the quantisers were raised to fit
  // 0 when every coefficient was quantised to its nearest level; higher stages zeroed more detail
  // to fit the budget.
  int dropStage = 0;
  bool withinBudget = true;  // false only when a caller budget below the format's floor was asked
};

// As EncodeFrame, with a payload budget and statistics. The frame never exceeds MaxPayloadBytes;
// a smaller caller budget that cannot be met leaves the smallest frame and withinBudget false.
bool EncodeFrameEx(Kind kind, uint32_t modeWord, const Picture420& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out, EncodeStats* stats, std::string* error);

// Entropy-codes a coefficient buffer (blocks of 32 signed bytes, in buffer order) into a payload
// ending with the end-of-frame code and the zero tail. Appends to `payload`. Used to craft frames.
bool EncodePayload(std::span<const int8_t> coefficients, std::vector<uint8_t>& payload, CodeCounts* counts,
                   std::string* error);

// Writes the header of a compressed frame for this mode word (7 or 9 bytes) into `out` (appends).
bool WriteHeader(Kind kind, uint32_t modeWord, std::vector<uint8_t>& out, std::string* error);

// Raw frame: RHC1 (Kind::RHC2) or RHS1 (Kind::RHS2), header with the compression flag clear and
// signed samples. Takes the picture at its shown size (240x180 and 176x144 for RHS1).
bool EncodeRawFrame(Kind kind, const Picture420& picture, std::vector<uint8_t>& out, std::string* error);

// The seven-byte null frame (no picture).
void WriteNullFrame(std::vector<uint8_t>& out);

}  // namespace tqenc
