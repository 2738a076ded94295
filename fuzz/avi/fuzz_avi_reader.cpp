// Fuzzes the AVI reader with arbitrary files. libFuzzer hands over a block of
// exactly the input's size, so any read past it is caught by the address
// sanitizer; the checks below catch frames or formats the reader should never
// report.
#include <cstddef>
#include <cstdint>

#include "tools/avi/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tqavi::Movie movie;
    std::string error;
    if (!tqavi::Parse(data, size, &movie, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (!tqavi::IsCameraFourCC(movie.fourcc) || tqavi::Load32(movie.format.data() + 16) != movie.fourcc)
        __builtin_trap();
    if (movie.width <= 0 || movie.height == 0) __builtin_trap();
    unsigned sum = 0;
    for (const tqavi::Frame& f : movie.frames) {
        if (f.offset > size || f.bytes > size - f.offset) __builtin_trap();
        // Touch the first and last byte as a decoder would.
        if (f.bytes) sum += data[f.offset] + data[f.offset + f.bytes - 1];
    }
    return static_cast<int>(sum & 0);
}
