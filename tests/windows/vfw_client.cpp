// A Video for Windows application's view of the decompressor: installs
// RHdecode.dll as a setup program does (the file in the system folder, one
// Drivers32 value per camera format), then, through the system's compression
// manager, opens it by FourCC, negotiates and decodes one frame per request.
// Each frame is decoded twice, through the plain and the EX messages; each
// bitmap (OUT, OUT-ex) must equal, byte for byte, what the native build makes
// of the same frame.
//   vfw_client DLL [FOURCC WxH up|down IN EXPECTED OUT]...
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/windows/client_util.h"

namespace {

using client::ReadAll;
using client::WriteAll;

const char* const kFourCCs[] = {"RHC1", "RHC2", "RHS1", "RHS2"};
const char kDrivers32[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
const char kDriverFile[] = "RHdecode.dll";

int Fail(const std::string& text) {
    std::fprintf(stderr, "vfw_client: %s\n", text.c_str());
    return 1;
}

DWORD FourCC(const char* s) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// The file in the system folder and its four registry values.
bool Install(const char* dll, std::string* error) {
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    if (n == 0 || n >= sizeof system) return *error = "no system folder", false;
    std::string target = std::string(system) + "\\" + kDriverFile;
    if (!CopyFileA(dll, target.c_str(), FALSE))
        return *error = "cannot copy " + std::string(dll) + " to " + target + ", error " +
                        std::to_string(GetLastError()),
               false;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDrivers32, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return *error = "cannot create the Drivers32 key", false;
    bool ok = true;
    for (const char* fcc : kFourCCs) {
        std::string name = std::string("vidc.") + fcc;
        ok = ok && RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kDriverFile),
                                  sizeof kDriverFile) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!ok) *error = "cannot write the Drivers32 values";
    return ok;
}

// What a setup program reads from the file: the version resource's description
// names the formats; the configure dialog is in the module too.
int CheckResources() {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    std::string file = std::string(system) + "\\" + kDriverFile;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0) return Fail("no version resource in " + file);
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return Fail("cannot read the version resource");
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        length < sizeof *translation)
        return Fail("no translation in the version resource");
    char path[64];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileDescription", translation->language,
                  translation->codePage);
    char* description = nullptr;
    if (!VerQueryValueA(block.data(), path, reinterpret_cast<void**>(&description), &length))
        return Fail("no FileDescription in the version resource");
    const char kDescription[] = "VIDC.RHC1, VIDC.RHC2 : Rhenvale T274 Decompression Driver";
    if (std::strcmp(description, kDescription) != 0)
        return Fail(std::string("FileDescription is \"") + description + "\"");

    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return Fail("cannot load " + file + " as data");
    bool dialog = FindResourceA(module, "Configure", RT_DIALOG) != nullptr;
    FreeLibrary(module);
    if (!dialog) return Fail("no dialog \"Configure\" in " + file);
    return 0;
}

struct Frame {
    std::string fourcc;
    int width = 0, height = 0;
    bool topDown = false;
    std::string in, expected, out;
};

bool ParseSize(const std::string& s, int* w, int* h) {
    return std::sscanf(s.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

// The manager lists the driver under each FourCC, and the driver describes itself.
int CheckInfo(DWORD fcc, const std::string& name) {
    ICINFO info{};
    info.dwSize = sizeof info;
    if (!ICInfo(ICTYPE_VIDEO, fcc, &info)) return Fail("ICInfo does not know vidc." + name);
    HIC hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_QUERY);
    if (!hic) return Fail("ICOpen(query) failed for " + name);
    ICINFO got{};
    LRESULT size = ICGetInfo(hic, &got, sizeof got);
    ICClose(hic);
    if (size != sizeof got) return Fail("ICGetInfo returned " + std::to_string(size) + " for " + name);
    if (got.fccType != ICTYPE_VIDEO || std::wcscmp(got.szName, L"RH-Codec") != 0 ||
        std::wcscmp(got.szDescription, L"Rhenvale RHC2 CODEC driver") != 0)
        return Fail("unexpected ICINFO from the driver for " + name);
    return 0;
}

// One frame through the plain messages, or with ex through the EX ones.
int Decode(const Frame& f, bool ex) {
    std::vector<unsigned char> data, expected;
    if (!ReadAll(f.in, &data)) return Fail("cannot read " + f.in);
    if (!ReadAll(f.expected, &expected)) return Fail("cannot read " + f.expected);
    const DWORD fcc = FourCC(f.fourcc.c_str());
    const size_t inSize = size_t(f.width) * f.height * 3 / 2;
    const size_t outSize = size_t(f.width) * f.height * 3;
    if (expected.size() != outSize)
        return Fail(f.expected + " holds " + std::to_string(expected.size()) + " bytes, not " +
                    std::to_string(outSize));
    // The input as a capture file holds it: the frame at the start of a buffer
    // of the format's image size.
    if (data.size() < inSize) data.resize(inSize, 0);

    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = f.width;
    in.biHeight = f.height;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = fcc;
    in.biSizeImage = DWORD(inSize);
    BITMAPINFOHEADER out = client::Rgb24Header(f.width, f.height, DWORD(outSize));

    HIC hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_DECOMPRESS);
    if (!hic) return Fail("ICOpen found no decompressor for vidc." + f.fourcc);
    const std::string what = f.fourcc + " " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                             (f.topDown ? " top-down" : "") + (ex ? " (ICDecompressEx)" : "");
    int rc = 0;
    LRESULT r;
    // The format the driver proposes is the bottom-up RGB24 bitmap of the input's size.
    BITMAPINFOHEADER proposed{};
    if ((r = ICDecompressGetFormatSize(hic, &in)) != LRESULT(sizeof proposed))
        rc = Fail("ICDecompressGetFormatSize gave " + std::to_string(r) + " for " + what);
    else if ((r = ICDecompressGetFormat(hic, &in, &proposed)) != ICERR_OK ||
             std::memcmp(&proposed, &out, sizeof out) != 0)
        rc = Fail("ICDecompressGetFormat proposed another format for " + what);
    // A top-down bitmap is taken within a sequence begun for its bottom-up twin
    // (the negotiation accepts positive heights only).
    BITMAPINFOHEADER target = out;
    if (f.topDown) target.biHeight = -f.height;
    // Guard bytes around the bitmap catch writes outside it.
    constexpr size_t kGuard = 64;
    std::vector<unsigned char> bits(outSize + 2 * kGuard, 0xA5);
    std::fill(bits.begin() + kGuard, bits.begin() + kGuard + outSize, 0);
    const int w = f.width, h = f.height;
    void* dst = bits.data() + kGuard;
    if (rc == 0 && (r = ex ? ICDecompressExQuery(hic, 0, &in, nullptr, 0, 0, w, h, &out, nullptr, 0, 0, w, h)
                           : ICDecompressQuery(hic, &in, &out)) != ICERR_OK)
        rc = Fail("the query refused " + what + ": " + std::to_string(r));
    if (rc == 0 && (r = ex ? ICDecompressExBegin(hic, 0, &in, nullptr, 0, 0, w, h, &out, nullptr, 0, 0, w, h)
                           : ICDecompressBegin(hic, &in, &out)) != ICERR_OK)
        rc = Fail("the begin refused " + what + ": " + std::to_string(r));
    if (rc == 0) {
        r = ex ? ICDecompressEx(hic, 0, &in, data.data(), 0, 0, w, h, &target, dst, 0, 0, w, h)
               : LRESULT(LONG(ICDecompress(hic, 0, &in, data.data(), &target, dst)));
        if (r != ICERR_OK) rc = Fail("decoding failed for " + what + ": " + std::to_string(r));
        r = ex ? ICDecompressExEnd(hic) : ICDecompressEnd(hic);
        if (r != ICERR_OK && rc == 0) rc = Fail("the end failed for " + what);
    }
    if (ICClose(hic) != ICERR_OK && rc == 0) rc = Fail("ICClose failed for " + what);
    if (rc) return rc;

    for (size_t i = 0; i < kGuard; ++i)
        if (bits[i] != 0xA5 || bits[kGuard + outSize + i] != 0xA5)
            return Fail("write outside the bitmap for " + what);
    const unsigned char* picture = bits.data() + kGuard;
    const std::string outName = ex ? f.out + "-ex" : f.out;
    if (!WriteAll(outName, picture, outSize)) return Fail("cannot write " + outName);
    for (size_t i = 0; i < outSize; ++i) {
        if (picture[i] != expected[i]) {
            size_t pixel = i / 3;
            return Fail(what + " differs from the native result at byte " + std::to_string(i) + " (bitmap row " +
                        std::to_string(pixel / f.width) + ", column " + std::to_string(pixel % f.width) +
                        "): " + std::to_string(picture[i]) + " instead of " + std::to_string(expected[i]));
        }
    }
    std::printf("vfw_client: %s: %zu bytes equal the native result\n", what.c_str(), outSize);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 6 != 0)
        return Fail("usage: vfw_client DLL [FOURCC WxH up|down IN EXPECTED OUT]...");
    std::string error;
    if (!Install(argv[1], &error)) return Fail(error);
    if (int rc = CheckResources()) return rc;
    for (const char* fcc : kFourCCs)
        if (int rc = CheckInfo(FourCC(fcc), fcc)) return rc;

    int failures = 0;
    for (int i = 2; i < argc; i += 6) {
        Frame f;
        f.fourcc = argv[i];
        std::string orient = argv[i + 2];
        if (f.fourcc.size() != 4 || !ParseSize(argv[i + 1], &f.width, &f.height) ||
            (orient != "up" && orient != "down"))
            return Fail("bad frame arguments at " + f.fourcc);
        f.topDown = orient == "down";
        f.in = argv[i + 3];
        f.expected = argv[i + 4];
        f.out = argv[i + 5];
        if (Decode(f, false)) ++failures;
        if (Decode(f, true)) ++failures;
    }
    return failures ? 1 : 0;
}
