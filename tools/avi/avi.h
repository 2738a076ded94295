// AVI 1.0 files holding one video stream in one of the camera's own formats:
// the writer a capture application uses to record delivered frames, and the
// reader the conversion tool uses to get them back.
//
// Everything on disk is little-endian and handled byte by byte through the
// load/store helpers below; no host structure is ever overlaid on file bytes.
// This library uses the standard library only, so the fuzzer (built with a
// compiler the platform layer does not support) can link it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tqavi {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void Store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline constexpr uint32_t kRHC1 = FourCC('R', 'H', 'C', '1');
inline constexpr uint32_t kRHC2 = FourCC('R', 'H', 'C', '2');
inline constexpr uint32_t kRHS1 = FourCC('R', 'H', 'S', '1');
inline constexpr uint32_t kRHS2 = FourCC('R', 'H', 'S', '2');

inline constexpr size_t kBitmapInfoHeaderBytes = 40;
inline constexpr uint32_t kAvihHasIndex = 0x10;
inline constexpr uint32_t kAvihIsInterleaved = 0x100;
inline constexpr uint32_t kAvihWasCaptureFile = 0x10000;
inline constexpr uint32_t kIndexKeyFrame = 0x10;
// RIFF sizes are 32-bit: the whole file must stay below 4 GiB.
inline constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

// True for RHC1, RHC2, RHS1 and RHS2.
bool IsCameraFourCC(uint32_t fourcc);
// "RHC2", or the code in hex when it is not printable.
std::string FourCCText(uint32_t fourcc);

// Records frames into a new file. Open writes the headers with placeholder
// sizes; Close appends the index and fixes up every size and frame count.
// A writer destroyed while open closes the file the same way.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // `format` is the stream's 40-byte bitmap information header (its
    // compression field is the FourCC); `rate`/`scale` frames per second.
    bool Open(const std::string& path, const uint8_t* format, uint32_t rate, uint32_t scale, std::string* error);
    // One '00dc' chunk. Refused (nothing written) when the file would pass 4 GiB.
    bool AddFrame(const uint8_t* data, size_t bytes, std::string* error);
    bool Close(std::string* error);

    bool is_open() const { return file_ != nullptr; }
    uint32_t frames() const { return static_cast<uint32_t>(index_.size()); }

private:
    struct Entry {
        uint32_t offset;  // from the 'movi' list type
        uint32_t bytes;
    };
    bool Fail(std::string* error, const std::string& why);

    std::FILE* file_ = nullptr;
    std::string path_;
    uint64_t position_ = 0;
    uint32_t largest_ = 0;
    uint32_t rate_ = 0, scale_ = 0;
    std::vector<Entry> index_;
};

// One video frame inside the file bytes handed to Parse.
struct Frame {
    uint64_t offset = 0;  // of the frame data (behind the chunk header)
    uint32_t bytes = 0;
};

struct Movie {
    // The stream's bitmap information header, 40 bytes, with biSize set to 40
    // and the FourCC in capitals.
    std::array<uint8_t, kBitmapInfoHeaderBytes> format{};
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t sizeImage = 0;
    uint32_t rate = 0, scale = 0;       // from the stream header (0 when absent)
    uint32_t microSecPerFrame = 0;      // from the main header (0 when absent)
    uint32_t stream = 0;                // number of the video stream ("00dc" is stream 0)
    bool indexUsed = false;             // frames come from idx1, not from scanning movi
    std::vector<Frame> frames;
    std::vector<std::string> notes;     // what was wrong with the file and tolerated
};

// Reads an AVI 1.0 file from memory. Accepts only a video stream in one of the
// camera FourCCs; tolerates a missing or broken index (the frames are then
// found by walking the movi list), JUNK and unknown chunks, 'rec ' lists,
// missing or stray padding bytes and a truncated end. False with a one-line
// reason in `error` for what it refuses. Never reads outside [data, data+size).
bool Parse(const uint8_t* data, size_t size, Movie* movie, std::string* error);

// Whole file into memory; false with a reason.
bool LoadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace tqavi
