// Develops a raw frame with Pixmend.dll as the data source does: the library
// loaded at run time, RawToRGB found by name and called with its 24 arguments.
// The result must equal, byte for byte, the native library's for the same
// frame and arguments.
//   rawtorgb_client DLL a1,...,a22 RAW EXPECTED OUT
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/client_util.h"

namespace {

using client::ReadAll;
using client::WriteAll;

// C calling convention: the caller removes the arguments (on x64 every call
// works that way, so __cdecl only documents it).
using RawToRGBProc = void(__cdecl*)(int, int, int, int, int, int, int, int, int, int, float, int, int, int, int,
                                    int, int, int, int, int, int, int, unsigned char*, unsigned char*);

constexpr size_t kRawBytes = 640 * 480;
constexpr size_t kOutBytes = kRawBytes * 3;

int Fail(const std::string& text) {
    std::fprintf(stderr, "rawtorgb_client: %s\n", text.c_str());
    return 1;
}

// The 22 numbers before the two buffers; the 11th is the float contrast.
bool ParseArgs(const std::string& list, int v[22], float* contrast) {
    size_t start = 0;
    for (int i = 0; i < 22; ++i) {
        size_t comma = list.find(',', start);
        if ((comma == std::string::npos) != (i == 21)) return false;
        std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (part.empty()) return false;
        char* end = nullptr;
        if (i == 10) {
            *contrast = std::strtof(part.c_str(), &end);
            v[i] = 0;
        } else {
            v[i] = static_cast<int>(std::strtol(part.c_str(), &end, 10));
        }
        if (*end) return false;
        start = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return Fail("usage: rawtorgb_client DLL a1,...,a22 RAW EXPECTED OUT");
    int v[22];
    float contrast = 0;
    if (!ParseArgs(argv[2], v, &contrast)) return Fail(std::string("bad argument list ") + argv[2]);
    std::vector<unsigned char> raw, expected;
    if (!ReadAll(argv[3], &raw) || raw.size() != kRawBytes) return Fail(std::string("bad raw frame ") + argv[3]);
    if (!ReadAll(argv[4], &expected) || expected.size() != kOutBytes)
        return Fail(std::string("bad expected output ") + argv[4]);

    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) return Fail("LoadLibrary failed, error " + std::to_string(GetLastError()));
    auto proc = reinterpret_cast<RawToRGBProc>(reinterpret_cast<void*>(GetProcAddress(dll, "RawToRGB")));
    if (!proc) return Fail("no export RawToRGB");

    // Guard bytes around the output catch a write past its 921600 bytes.
    constexpr size_t kGuard = 64;
    std::vector<unsigned char> buffer(kOutBytes + 2 * kGuard, 0xA5);
    proc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], contrast, v[11], v[12], v[13], v[14], v[15],
         v[16], v[17], v[18], v[19], v[20], v[21], raw.data(), buffer.data() + kGuard);
    FreeLibrary(dll);
    for (size_t i = 0; i < kGuard; ++i)
        if (buffer[i] != 0xA5 || buffer[kGuard + kOutBytes + i] != 0xA5) return Fail("write outside the output buffer");

    std::vector<unsigned char> out(buffer.begin() + kGuard, buffer.begin() + kGuard + kOutBytes);
    if (!WriteAll(argv[5], out)) return Fail(std::string("cannot write ") + argv[5]);
    for (size_t i = 0; i < kOutBytes; ++i) {
        if (out[i] != expected[i]) {
            size_t pixel = i / 3;
            return Fail("differs from the native result at byte " + std::to_string(i) + " (output row " +
                        std::to_string(pixel / 640) + ", column " + std::to_string(pixel % 640) + ", component " +
                        std::to_string(i % 3) + "): " + std::to_string(out[i]) + " instead of " +
                        std::to_string(expected[i]));
        }
    }
    std::printf("rawtorgb_client: %zu bytes equal the native result\n", kOutBytes);
    return 0;
}
