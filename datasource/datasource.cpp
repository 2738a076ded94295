// Product-key values and the still-picture pipeline of the data source.
#include "datasource/datasource.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "datasource/imports.h"
#include "datasource/snapshot.h"
#include "decode/tone.h"
#include "dib/dib.h"

// Set only at the end of DS_ProcessSnapshot, after every early return has been passed; nothing
// here clears it.
bool g_DS_PictureProcessed = false;

// Left factor of the product DS_ConversionMatrix forms with the camera's nine coefficients.
const int kDS_BaseMatrix[3][3] = {
    {608, 1212, 228},
    {1056, -891, -165},
    {-363, -693, 1056},
};

// A DWORD under the product key: 0xFFFFFFFF when the key cannot be opened, 0 when the value is
// missing, and zero-filled high bytes when the stored value is shorter than four bytes.
DWORD DS_ReadProductValue(const char* name) {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof(v);
    // The "Can't open Registry" box appears only when this version test passes; the return value
    // is the same either way.
    bool report = GetVersionExA(&v) && v.dwMajorVersion >= 4 && v.dwMinorVersion > 3;
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) {
        if (report) MessageBoxA(nullptr, "Can't open Registry", "TQ4800", MB_OK);
        return 0xFFFFFFFFu;
    }
    uint8_t buffer[4] = {0, 0, 0, 0};
    DWORD type = 0, size = sizeof(buffer);
    if (RegQueryValueExA(key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS)
        std::memset(buffer, 0, sizeof(buffer));
    RegCloseKey(key);
    return DibRd32(buffer);
}

// Creates the key when it is missing; returns 1 only when the value was written.
int DS_WriteProductValue(const char* name, DWORD value) {
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return 0;
    uint8_t data[4];
    DibWr32(data, value);
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, data, sizeof(data));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// Byte 0 is the format, bytes 5–8 the offsets, 9–12 the gains, 13–21 the signed camera matrix, and
// 22 the black level; bytes 1–4 are not read, so `raw` needs at least 23 bytes.
DS_SnapHeader DS_DecodeSnapHeader(const uint8_t* raw) {
    DS_SnapHeader h{};
    h.format = raw[0];
    for (int i = 0; i < 4; ++i) {
        // Signed division truncates toward zero: a raw 0xF9 (−7) gives an offset of −1, and 0x07
        // gives 1.
        h.offset[i] = static_cast<int8_t>(raw[5 + i]) / 4;
        h.gain[i] = raw[9 + i];
    }
    for (int i = 0; i < 9; ++i) h.camera[i] = static_cast<int8_t>(raw[13 + i]);
    // For example, a raw 200 gives a black level of 50.
    h.black = raw[22] / 4;
    return h;
}

// A saturation step between the base matrix and the camera's would be the
// identity at the camera's fixed setting, so the base matrix is used as is.
void DS_ConversionMatrix(const int8_t camera[9], int out[9]) {
    // Each entry is row i of the base matrix times column j of the camera matrix, divided by 16
    // with truncation toward zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = (kDS_BaseMatrix[i][0] * camera[0 * 3 + j] + kDS_BaseMatrix[i][1] * camera[1 * 3 + j] +
                              kDS_BaseMatrix[i][2] * camera[2 * 3 + j]) /
                             16;
}

// Format 0 takes two bytes per pixel, format 2 one byte, and any other format none; for example,
// 640 × 480 in format 0 is 614400 bytes.
size_t DS_SampleBytes(int format, int width, int height) {
    size_t pixels = size_t(width) * size_t(height);
    return format == 0 ? 2 * pixels : format == 2 ? pixels : 0;
}

void DS_UnpackSamples(int format, const uint8_t* samples, size_t bytes, uint8_t* plane, int width, int height) {
    // Too few bytes leaves the plane as allocated. An unknown format needs 0 bytes, passes this
    // check, and writes nothing.
    if (bytes < DS_SampleBytes(format, width, height)) return;
    if (format == 0) {
        for (size_t i = 0, n = size_t(width) * height; i < n; ++i)
            plane[i] = static_cast<uint8_t>((samples[2 * i] | (samples[2 * i + 1] << 8)) / 4);
    } else if (format == 2) {
        for (int r = 0; r < height; ++r) {
            const uint8_t* in = samples + size_t(r) * width;
            uint8_t* out = plane + size_t(r) * width;
            if (r % 2 == 0) {
                std::memcpy(out, in, width);
            } else {
                // The sensor reads odd rows in swapped pairs.
                for (int c = 0; c + 1 < width; c += 2) {
                    out[c] = in[c + 1];
                    out[c + 1] = in[c];
                }
            }
        }
    }
}

// The first byte of each 3-byte pixel is copied out to `luma`, passed through the tone table, and
// copied back; `luma` must hold width × height bytes.
void DS_ToneLuma(uint8_t* pixels, uint8_t* luma, int width, int height) {
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) luma[i] = pixels[3 * i];
    TONE_ApplyTbl(luma, width, height);
    for (size_t i = 0; i < count; ++i) pixels[3 * i] = luma[i];
}

void DS_YuvToBgr(uint8_t* pixels, size_t count) {
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + 3 * i;
        // The second byte is read as signed V and the third as signed U. The coefficients are
        // scaled by 1024 and the shift removes that scale; Y = 128 with U = V = 0 gives 128 in all
        // three channels.
        int y = p[0], v = static_cast<int8_t>(p[1]), u = static_cast<int8_t>(p[2]);
        int red = (1024 * y + 1436 * v) >> 10;
        int green = (1024 * y - 352 * u - 731 * v) >> 10;
        int blue = (1024 * y + 1815 * u) >> 10;
        p[0] = clamp(blue);
        p[1] = clamp(green);
        p[2] = clamp(red);
    }
}

namespace {

// Smallest size allocated for the luma block; larger frames get width × height bytes instead.
constexpr int kLumaPlaneBytes = 460800;

// Frees whatever was allocated, in one place for every exit.
struct Blocks {
    // Each non-null handle is unlocked and then freed by the destructor, so any early return
    // releases the blocks.
    HGLOBAL raw = nullptr, plane = nullptr, picture = nullptr, luma = nullptr;
    ~Blocks() {
        for (HGLOBAL* h : {&raw, &plane, &picture, &luma})
            if (*h) {
                GlobalUnlock(*h);
                GlobalFree(*h);
            }
    }
};

// Reads the raw snapshot into a new block; false when there is none.
bool ReadRawSnapshot(Blocks& b, DWORD* length) {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof(v);
    GetVersionExA(&v);
    // When this test fails, a "SnapImage" of 0 stops the read. A missing key reads as 0xFFFFFFFF,
    // which is not 0, so the read goes on.
    bool fileSystem = v.dwMajorVersion == 5 || (v.dwMajorVersion >= 4 && v.dwMinorVersion >= 10);
    // Older systems announce a snapshot through "SnapImage"; its address is
    // never followed, the still buffer arrives in the same file there too.
    if (!fileSystem && DS_ReadProductValue("SnapImage") == 0) return false;

    char dir[129];
    UINT n = GetWindowsDirectoryA(dir, sizeof(dir));
    // A return of sizeof(dir) or more means the directory name did not fit.
    if (n == 0 || n >= sizeof(dir)) return false;
    std::string path = std::string(dir) + "\\system32\\drivers\\info.dat";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(f, &high);
    // Files of 4 GiB or more, and a failed size query, are refused.
    if (high != 0 || size == INVALID_FILE_SIZE) {
        CloseHandle(f);
        return false;
    }
    b.raw = GlobalAlloc(GHND, size);
    uint8_t* raw = b.raw ? static_cast<uint8_t*>(GlobalLock(b.raw)) : nullptr;
    DWORD read = 0;
    // A zero-byte read counts as failure. The message box appears only when the block was locked;
    // the block itself is freed by Blocks.
    if (!raw || !ReadFile(f, raw, size, &read, nullptr) || read == 0) {
        CloseHandle(f);
        if (raw) MessageBoxA(nullptr, "Raw data read error", "TQ4800", MB_OK);
        return false;
    }
    CloseHandle(f);
    *length = read;
    return true;
}

}  // namespace

void DS_ProcessSnapshot(int width, int height) {
    if (width <= 0 || height <= 0) return;
    Blocks b;
    DWORD length = 0;
    if (!ReadRawSnapshot(b, &length)) return;
    const uint8_t* raw = static_cast<const uint8_t*>(GlobalLock(b.raw));
    GlobalUnlock(b.raw);
    // A snapshot cut short has no trustworthy samples: no picture at all.
    if (length < kSnapHeaderBytes) return;

    const size_t pixels = size_t(width) * size_t(height);
    const size_t pixelBytes = pixels * 3;
    // Keeps header plus pixel bytes within a DWORD, since both biSizeImage and the allocation size
    // come from them.
    if (pixelBytes > 0xFFFFFFFFu - kBitmapInfoHeaderSize) return;

    char line[64];
    std::snprintf(line, sizeof(line), "Property Byte : %ld \n", static_cast<long>(raw[0]));
    OutputDebugStringA(line);
    const DS_SnapHeader h = DS_DecodeSnapHeader(raw);
    const size_t sampleBytes = DS_SampleBytes(h.format, width, height);
    // This subtraction cannot wrap, because `length` was already checked against the header size.
    if (length - kSnapHeaderBytes < sampleBytes) return;

    // A positive height follows the bottom-up DIB convention; the zero fields come from the
    // initializer.
    uint8_t header[kBitmapInfoHeaderSize] = {};
    DibWr32(header + bih::biSize, kBitmapInfoHeaderSize);
    DibWr32(header + bih::biWidth, static_cast<DWORD>(width));
    DibWr32(header + bih::biHeight, static_cast<DWORD>(height));
    DibWr16(header + bih::biPlanes, 1);
    DibWr16(header + bih::biBitCount, 24);
    DibWr32(header + bih::biCompression, BI_RGB);
    DibWr32(header + bih::biSizeImage, static_cast<DWORD>(pixelBytes));
    DibWr32(header + bih::biXPelsPerMeter, 4724);
    DibWr32(header + bih::biYPelsPerMeter, 4724);
    b.picture = GlobalAlloc(GHND, kBitmapInfoHeaderSize + pixelBytes);
    if (!b.picture) return;
    uint8_t* picture = static_cast<uint8_t*>(GlobalLock(b.picture));
    std::memcpy(picture, header, sizeof(header));
    uint8_t* pixelArea = picture + kBitmapInfoHeaderSize;

    int R[9];
    DS_ConversionMatrix(h.camera, R);

    // A key that cannot be opened gives 0xFFFFFFFF, which reads here as −1, so the tone step runs.
    const int contrast = static_cast<int>(DS_ReadProductValue("Contrast"));
    const int gamma = static_cast<int>(DS_ReadProductValue("Gamma"));

    b.plane = GlobalAlloc(GHND, pixels);
    if (!b.plane) return;
    uint8_t* plane = static_cast<uint8_t*>(GlobalLock(b.plane));
    DS_UnpackSamples(h.format, raw + kSnapHeaderBytes, sampleBytes, plane, width, height);

    // The development is fixed at the camera's 640 x 480; another size keeps a black picture.
    const bool fullFrame = width == 640 && height == 480;
    if ((h.format == 0 || h.format == 2) && fullFrame) {
        RawToRGB(h.offset[0], h.offset[1], h.offset[2], h.offset[3], h.gain[0], h.gain[1], h.gain[2], h.gain[3], 1,
                 h.black, 1.0f, 128, 5, R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8], plane, pixelArea);
    }

    // The table is always built, but it is applied only when contrast or gamma is nonzero.
    TONE_MakeCGTbl(contrast, gamma);
    if (contrast != 0 || gamma != 0) {
        b.luma = GlobalAlloc(GHND, pixels > size_t(kLumaPlaneBytes) ? pixels : size_t(kLumaPlaneBytes));
        if (!b.luma) return;
        DS_ToneLuma(pixelArea, static_cast<uint8_t*>(GlobalLock(b.luma)), width, height);
    }

    // Runs in place over the pixel area after the tone step, turning the three bytes of each pixel
    // into blue, green and red.
    DS_YuvToBgr(pixelArea, pixels);

    char dir[129];
    UINT n = GetWindowsDirectoryA(dir, sizeof(dir));
    if (n > 0 && n < sizeof(dir)) {
        std::string path = std::string(dir) + "\\twain_32\\TQ4800\\camera.bmp";
        // 640 x 480 is the first capture size, so the pixels pass unchanged.
        void* sized = ResampleImage_2(picture, 640, 480);
        if (sized) {
            // The result is handled as a locked global block: its handle is recovered from the
            // pointer, then unlocked and freed.
            DIB_SaveFile(static_cast<char*>(sized), path.data());
            HGLOBAL hs = GlobalHandle(sized);
            GlobalUnlock(hs);
            GlobalFree(hs);
        }
    }
    // Also reached when the directory name is too long or resampling returned nothing, so no file
    // was saved.
    g_DS_PictureProcessed = true;
}
