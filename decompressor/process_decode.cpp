// RHdecode's decoding: camera frames as the driver passes them through
// (compressed or raw, with contrast and gamma embedded) to 24-bit RGB of the
// negotiated size. Entropy decoding, the inverse wavelet, scaling and the
// contrast curve are the shared decoder's; the colour tables (built at load
// time) and the gamma curves (built when first needed) are this module's own,
// computed in floating point.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "decode/colour.h"
#include "decode/decode_mem.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"
#include "decode/tone.h"
#include "decompressor/rhcodec.h"

namespace {

constexpr size_t kFrameBytes = 921600;  // 640x480x3: the largest picture in any form
// RH_DecodeFrame rejects any output wider than kMaxW or taller than kMaxH, so one kFrameBytes
// buffer always holds a full output picture: 640 * 480 * 3 = 921600.
constexpr int kMaxW = 640, kMaxH = 480;
const char kRegistryKey[] = "SOFTWARE\\Rhenvale\\GENCAM1";

// Work memory, shared by all instances: decoded picture, crop scratch, scaled
// picture.
enum { kDecoded, kCrop, kScaled, kFrames };
// Each entry is either null or a kFrameBytes block, whatever the frame size. EnsureBuffers
// allocates all of them or none, and RH_FreeBuffers releases them.
BYTE* g_frame[kFrames] = {};
// The input format the buffers were last allocated for. RH_FreeBuffers resets these to zero, so
// the next frame allocates again.
DWORD g_bufFourCC = 0;
LONG g_bufW = 0, g_bufH = 0;

// Parameters the decoder is set up for.
struct DecoderParams {
    // SetupDecoder compares a whole DecoderParams with memcmp, so a change in any field triggers a
    // new TB140_Decomp_Initial.
    int kind, width, height, th1, th2, th3, q1d, q2d, q3d, q3a, t3a;
};
DecoderParams g_decoder{};
// This is cleared before each TB140_Decomp_Initial and by RH_FreeBuffers. A failed or released
// setup is therefore never reused.
bool g_decoderValid = false;

// Remembered settings, and the tone table built for them.
int g_contrast = 0, g_gamma = 0;
// These start at -1 so that the first BuildToneTable call with non-negative settings builds the
// table instead of reusing the empty one.
int g_toneContrast = -1, g_toneGamma = -1;
uint8_t g_toneTbl[256];
// There is one row per gamma index 0..9, with gamma = 1 + 0.2 * index. Each row is built lazily by
// GammaCurve and kept until unload.
uint8_t g_gammaCurve[10][256];
bool g_gammaReady[10] = {};

// The size hint is ignored. LMEM_FIXED gives a pointer that can be used directly and later
// released by DecoderFree.
void* DecoderAlloc(size_t bytes, uint32_t) { return LocalAlloc(LMEM_FIXED, bytes); }
void DecoderFree(void* block) { LocalFree(block); }

void Debug(const char* text) { OutputDebugStringA(text); }

// The buffers are kept while fourcc, width and height all match. Otherwise everything is released
// first, and RH_FreeBuffers also uninitialises the decoder. If any allocation fails midway, the
// ones already made are freed, so g_frame is never left half allocated.
bool EnsureBuffers(DWORD fourcc, LONG w, LONG h) {
    if (g_frame[0] && fourcc == g_bufFourCC && w == g_bufW && h == g_bufH) return true;
    RH_FreeBuffers();
    for (BYTE*& f : g_frame) {
        f = static_cast<BYTE*>(LocalAlloc(LPTR, kFrameBytes));
        if (!f) {
            RH_FreeBuffers();
            return false;
        }
    }
    g_bufFourCC = fourcc;
    g_bufW = w;
    g_bufH = h;
    return true;
}

// This maps the input width to the size the compressed or raw picture is decoded at. For example,
// 176 decodes at 160x120, and Finish later scales that to the requested output. Unlisted widths
// fail the frame.
bool DecodedSizeRHC(LONG w, int* W, int* H) {
    switch (w) {
        case 80: case 128: case 160: case 176: *W = 160, *H = 120; return true;
        case 240: case 320: case 352: *W = 320, *H = 240; return true;
        case 640: *W = 640, *H = 480; return true;
    }
    return false;
}

// Unlike RHC, most RHS widths decode at their own size. Only 80 is widened to 160x120.
bool DecodedSizeRHS(LONG w, int* W, int* H) {
    switch (w) {
        case 80: case 160: *W = 160, *H = 120; return true;
        case 176: *W = 176, *H = 144; return true;
        case 240: *W = 240, *H = 180; return true;
        case 320: *W = 320, *H = 240; return true;
        case 352: *W = 352, *H = 288; return true;
        case 640: *W = 640, *H = 480; return true;
    }
    return false;
}

// Sets the shared decoder up for these parameters unless it already is. The
// decoder reads its coding parameters from a mode word; quantiser indices 5-7
// mean 1 here, which is index 0's value. The picture size is set afterwards,
// since a decoding width and height need not form a size code.
bool SetupDecoder(const DecoderParams& p) {
    if (g_decoderValid && std::memcmp(&p, &g_decoder, sizeof p) == 0) return true;
    g_decoderValid = false;
    auto q = [](int index) { return static_cast<uint32_t>(index >= 5 ? 0 : index); };
    // Bit 8 is always set. th1, th2 and th3 occupy bits 9-11, 12-14 and 15-17. The five quantiser
    // indices occupy 3 bits each from bit 18 up to bit 29, and t3a sits at bit 30. For example,
    // q1d = 6 becomes 0 through q.
    const uint32_t mode = 1u << 8 | static_cast<uint32_t>(p.th1) << 9 | static_cast<uint32_t>(p.th2) << 12 |
                          static_cast<uint32_t>(p.th3) << 15 | q(p.q1d) << 18 | q(p.q2d) << 21 | q(p.q3d) << 24 |
                          q(p.q3a) << 27 | static_cast<uint32_t>(p.t3a) << 30;
    if (!TB140_Decomp_Initial(p.kind, mode)) return false;
    TB140_Params& t = g_tb140;
    t.width = p.width;
    t.height = p.height;
    // These are derived from the decoding width. For width 320 they give 160, 80, 40, 640, 20 luma
    // blocks and 10 chroma blocks.
    t.width_2 = p.width / 2;
    t.width_4 = p.width / 4;
    t.width_8 = p.width / 8;
    t.width_2x = p.width * 2;
    t.y_blocks = p.width / 16;
    t.uv_blocks = p.width / 32;
    g_decoder = p;
    g_decoderValid = true;
    return true;
}

bool Decode(const DecoderParams& p, const BYTE* payload, size_t len, BYTE* out) {
    if (!SetupDecoder(p)) return false;
    return TB140_Decompress(payload, len, out);
}

// g must be 0..9. BuildToneTable clamps it before calling. Row 0 has exponent 1 and is the
// identity.
const uint8_t* GammaCurve(int g) {
    if (!g_gammaReady[g]) {
        const double gamma = 1.0 + 0.2 * g;
        for (int i = 0; i < 256; ++i) {
            // The tiny bias keeps exact results (row 0, i = 255) from landing just below an integer.
            const double v = 255.0 * std::pow(i / 255.0, 1.0 / gamma) + 1e-9;
            g_gammaCurve[g][i] = static_cast<uint8_t>(v > 255.0 ? 255.0 : std::floor(v));
        }
        g_gammaReady[g] = true;
    }
    return g_gammaCurve[g];
}

void BuildToneTable(int contrast, int gamma) {
    // The cache is keyed on the raw arguments, before gamma is clamped.
    if (contrast == g_toneContrast && gamma == g_toneGamma) return;
    g_toneContrast = contrast;
    g_toneGamma = gamma;
    uint8_t curve[256];
    if (contrast == 0) {
        for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(i);
    } else {
        // After this call, the contrast curve is read from rgbCurveMap. A contrast of 0 skips the
        // call and uses the identity instead.
        CONTRAST_MakeTable(&contrast);
        std::memcpy(curve, rgbCurveMap, sizeof curve);
    }
    const uint8_t* g = GammaCurve(gamma < 0 ? 0 : (gamma > 9 ? 9 : gamma));
    // Contrast is applied first and gamma to its result, so tbl[i] = gamma[contrast[i]].
    for (int i = 0; i < 256; ++i) g_toneTbl[i] = g[curve[i]];
}

// RHC1 lines: W luma bytes then W/2 chroma bytes; even lines feed U, odd
// lines V. Samples are signed.
void RawRHC1(const BYTE* src, BYTE* dst, int W, int H) {
    // The output is planar 4:2:0: W*H luma bytes, then a W/2 x H/2 U plane, then the V plane.
    BYTE* Y = dst;
    BYTE* U = dst + W * H;
    BYTE* V = U + W * H / 4;
    for (int i = 0; i < H; ++i) {
        // Adding 128 turns signed samples into unsigned ones. Stored 0x80 (-128) becomes 0, and
        // stored 0 becomes 128.
        for (int x = 0; x < W; ++x) Y[i * W + x] = static_cast<BYTE>(*src++ + 128);
        BYTE* c = ((i & 1) ? V : U) + (i / 2) * (W / 2);
        for (int x = 0; x < W / 2; ++x) c[x] = static_cast<BYTE>(*src++ + 128);
    }
}

// RHS1 line pairs: two luma lines, then W/2 U bytes, then W/2 V bytes.
void RawRHS1(const BYTE* src, BYTE* dst, int W, int H) {
    BYTE* Y = dst;
    BYTE* U = dst + W * H;
    BYTE* V = U + W * H / 4;
    for (int i = 0; i < H; i += 2) {
        // The two luma lines of a pair are contiguous in the Y plane, so one loop of 2W writes
        // rows i and i+1. Each pair consumes 3W bytes, 1.5 * W * H in all.
        for (int x = 0; x < 2 * W; ++x) Y[i * W + x] = static_cast<BYTE>(*src++ + 128);
        for (int x = 0; x < W / 2; ++x) U[(i / 2) * (W / 2) + x] = static_cast<BYTE>(*src++ + 128);
        for (int x = 0; x < W / 2; ++x) V[(i / 2) * (W / 2) + x] = static_cast<BYTE>(*src++ + 128);
    }
}

// Bits 0..n-1 from the least significant bits of n bytes.
uint32_t LowBits(const BYTE* p, int n) {
    uint32_t v = 0;
    // For example, bytes 0x03, 0x02, 0x01 give bits 1, 0, 1, which is the value 5.
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i] & 1) << i;
    return v;
}

void ReadRegistrySettings() {
    HKEY key = nullptr;
    // If the key or a value is missing, or the value is not a DWORD, the previous g_contrast and
    // g_gamma are kept. These may be settings embedded in an earlier frame.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, "Contrast", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        size == sizeof value)
        g_contrast = static_cast<int>(value);
    // RegQueryValueExA overwrites size with the stored length, so it must be reset before the
    // second query.
    size = sizeof value;
    if (RegQueryValueExA(key, "Gamma", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        size == sizeof value)
        g_gamma = static_cast<int>(value);
    RegCloseKey(key);
}

// What a decode writes, and where.
struct Output {
    int w, h;
    RH_OUTPUT_KIND kind;
    BYTE* bits;
    // A decoded W x H picture can go straight into a planar output of its size.
    BYTE* PlanarTarget(int W, int H, BYTE* work) const { return kind == RH_OUTPUT_I420 && w == W && h == H ? bits : work; }
    size_t PlanarBytes() const { return static_cast<size_t>(w) * h * 3 / 2; }
};

// A uniform picture: every pixel in BGR, or its full-range Y, U, V.
void Fill(const Output& out, const BYTE bgr[3], const BYTE yuv[3]) {
    const size_t pixels = static_cast<size_t>(out.w) * out.h;
    if (out.kind == RH_OUTPUT_I420) {
        std::memset(out.bits, yuv[0], pixels);
        // The U and V planes are a quarter of the pixel count each, matching the W/2 x H/2 layout
        // that RH_ConvertYUVtoRGBRows reads.
        std::memset(out.bits + pixels, yuv[1], pixels / 4);
        std::memset(out.bits + pixels + pixels / 4, yuv[2], pixels / 4);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) std::memcpy(out.bits + 3 * i, bgr, 3);
}

// Tone, size adaptation, conversion: the decoded W x H picture to the output.
RH_RESULT Finish(BYTE* picture, int W, int H, const Output& out) {
    // Both settings at zero leave the picture untouched, so no table is built.
    if (g_contrast != 0 || g_gamma != 0) {
        BuildToneTable(g_contrast, g_gamma);
        // Only the first W*H bytes are mapped, which is the luma plane. Chroma is left as decoded.
        TONE_TableMapping(picture, static_cast<long>(W) * H, g_toneTbl);
    }
    if (out.w != W || out.h != H) {
        if (!ScaleUpOrDown(picture, g_frame[kScaled], W, H, out.w, out.h)) return RH_FAILED;
        picture = g_frame[kScaled];
    }
    // The check comes after scaling because 4:2:0 output and the 2x2 conversion loop both need
    // even dimensions.
    if ((out.w & 1) || (out.h & 1)) return RH_FAILED;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(out.w) * 3;
    switch (out.kind) {
        case RH_OUTPUT_BGR_BOTTOM_UP: RH_ConvertYUVtoRGB(picture, out.bits, out.w, out.h); break;
        case RH_OUTPUT_BGR_TOP_DOWN: RH_ConvertYUVtoRGBRows(picture, out.bits, stride, out.w, out.h); break;
        case RH_OUTPUT_I420:
            if (picture != out.bits) std::memcpy(out.bits, picture, out.PlanarBytes());
            break;
    }
    return RH_DECODED;
}

RH_RESULT ProcessRHC(const BITMAPINFOHEADER* in, const BYTE* src, size_t len, const Output& out) {
    // At least 10 bytes are needed because the all-zero test below reads src[0..9].
    if (len < 10) return RH_FAILED;
    static const BYTE kEmpty[7] = {0, 1, 2, 3, 4, 5, 6};
    if (std::memcmp(src, kEmpty, 7) == 0) {
        Debug("RHCodec : nullBuf 0, 1, 2, 3, 4, 5, 6\n");
        return RH_FAILED;
    }
    const bool rhc2 = (src[2] & 1) != 0;
    Debug(rhc2 ? "RHCodec : RHC2 format\n" : "RHCodec : RHC1 format\n");
    if (!EnsureBuffers(in->biCompression, in->biWidth, in->biHeight)) return RH_FAILED;
    int W = 0, H = 0;
    if (!DecodedSizeRHC(in->biWidth, &W, &H)) return RH_FAILED;
    BYTE* picture = out.PlanarTarget(W, H, g_frame[kDecoded]);
    bool embedded = false;
    // The compressed path is taken for RHC2 frames, and also for any frame whose output is
    // 240x180, whatever the flag bit says.
    if (rhc2 || (out.w == 240 && out.h == 180)) {
        static const BYTE kZero[10] = {};
        if (std::memcmp(src, kZero, 10) == 0) {
            // Black, exactly the output's size.
            static const BYTE kBlack[3] = {0, 0, 0}, kBlackYuv[3] = {0, 128, 128};
            Fill(out, kBlack, kBlackYuv);
            return RH_DECODED;
        }
        if (in->biWidth == 160 || in->biWidth == 320 || in->biWidth == 640) {
            // When bit 0x10 of src[1] is set, the size code is its low 3 bits; otherwise it is the
            // low 2 bits. A 160-wide stream expects code 2, 320 expects 1 and 640 expects 0.
            const int code = (src[1] & 0x10) ? (src[1] & 7) : (src[1] & 3);
            const int expected = in->biWidth == 160 ? 2 : (in->biWidth == 320 ? 1 : 0);
            if (code != expected) return RH_KEPT;  // a frame of another size: skipped
        }
        // T is a 24-bit little-endian value from src[4..6]. Its 3-bit fields start at bit 1: th1,
        // th2, th3, then q1d, q2d, q3d and q3a.
        const uint32_t T = src[4] | static_cast<uint32_t>(src[5]) << 8 | static_cast<uint32_t>(src[6]) << 16;
        const DecoderParams p{TB140_MODEL_RHC2,
                              W,
                              H,
                              static_cast<int>((T >> 1) & 7),
                              static_cast<int>((T >> 4) & 7),
                              static_cast<int>((T >> 7) & 7),
                              static_cast<int>((T >> 10) & 7),
                              static_cast<int>((T >> 13) & 7),
                              static_cast<int>((T >> 16) & 7),
                              static_cast<int>((T >> 19) & 7),
                              0};
        // The compressed payload follows the 7-byte header.
        if (!Decode(p, src + 7, len - 7, picture)) return RH_FAILED;
        // Settings are embedded when bits 1-3 of src[0] equal 5. For example, src[0] = 0x3A gives
        // 5 and gamma 3. Contrast drops bit 0 of src[2], which is the RHC2 flag, so src[2] = 0x65
        // with src[3] = 0 gives 50.
        if (((src[0] >> 1) & 7) == 5) {
            g_contrast = (src[2] | src[3] << 8) >> 1;
            g_gamma = src[0] >> 4;
            embedded = true;
        }
    } else {
        // A raw frame must hold 1.5 * W * H bytes, the size RawRHC1 reads.
        if (len < static_cast<size_t>(W) * H * 3 / 2) return RH_FAILED;
        RawRHC1(src, picture, W, H);
        // Raw frames can hide settings in sample low bits. A marker of alternating 1,0 bits across
        // bytes 3..34 announces 16 contrast bits from byte 35 and 8 gamma bits from byte 51.
        if (LowBits(src + 3, 32) == 0x55555555u) {
            g_contrast = static_cast<int>(LowBits(src + 35, 16));
            g_gamma = static_cast<int>(LowBits(src + 51, 8));
            embedded = true;
        }
    }
    // The registry is consulted only when the frame carried no settings.
    if (!embedded) ReadRegistrySettings();
    const RH_RESULT r = Finish(picture, W, H, out);
    if (r == RH_DECODED) Debug("RHCodec : exit ProcessDecode\n");
    return r;
}

RH_RESULT ProcessRHS(const BITMAPINFOHEADER* in, const BYTE* src, size_t len, const Output& out) {
    if (len < 7) return RH_FAILED;
    static const BYTE kEmpty[7] = {0, 1, 2, 3, 4, 5, 6};
    static const BYTE kNull[7] = {6, 5, 4, 3, 2, 1, 0};
    if (std::memcmp(src, kEmpty, 7) == 0) return RH_FAILED;
    // This header is accepted as a frame and drawn as a solid fill of the output size, without
    // touching the buffers or the decoder.
    if (std::memcmp(src, kNull, 7) == 0) {
        // The blue screen of a camera without a picture.
        static const BYTE kBlue[3] = {0xFF, 0, 0}, kBlueYuv[3] = {29, 255, 107};
        Fill(out, kBlue, kBlueYuv);
        return RH_DECODED;
    }
    const bool rhs2 = (src[1] & 1) != 0;
    if (!EnsureBuffers(in->biCompression, in->biWidth, in->biHeight)) return RH_FAILED;
    int W = 0, H = 0;
    if (!DecodedSizeRHS(in->biWidth, &W, &H)) return RH_FAILED;
    BYTE* picture = g_frame[kDecoded];
    if (rhs2) {
        if (len < 25) return RH_FAILED;
        // A 0 entry marks a width code that fails the frame.
        static const int kWidths[8] = {640, 352, 320, 256, 192, 160, 0, 0};
        const BYTE b0 = src[0];
        int decW = 0;
        // With bit 7 clear, the low nibble selects: 0-7 index kWidths, 8-11 mean 640, and 12-15
        // fail. With bit 7 set, bit 6 chooses between kWidths[low 3 bits] and 640. For example, b0
        // = 0x03 selects 256.
        if (!(b0 & 0x80)) {
            const int code = b0 & 0x0F;
            decW = code < 8 ? kWidths[code] : (code <= 11 ? 640 : 0);
        } else if (!(b0 & 0x40)) {
            decW = kWidths[b0 & 7];
        } else {
            decW = 640;
        }
        if (decW == 0) return RH_FAILED;
        const DecoderParams p{TB140_MODEL_RHS2,
                              decW,
                              H,
                              src[2] & 7,
                              (src[2] >> 4) & 7,
                              (src[1] >> 4) & 7,
                              (src[4] >> 4) & 7,
                              src[4] & 7,
                              (src[3] >> 4) & 7,
                              src[3] & 7,
                              (src[1] >> 2) & 3};
        // Widths 256 and 192 are decoded whole into the work buffer, then their left 240 or 176
        // columns are cut out.
        const bool cropped = decW == 256 || decW == 192;
        if (!cropped) picture = out.PlanarTarget(decW, H, picture);
        if (!Decode(p, src + 25, len - 25, picture)) return RH_FAILED;
        W = decW;
        if (cropped) {
            const int keep = decW == 256 ? 240 : 176;
            BYTE* target = out.PlanarTarget(keep, H, g_frame[kCrop]);
            if (!RHX2Fmt_Crop_I420(picture, target, decW, H, 0, 0, keep, H)) return RH_FAILED;
            picture = target;
            W = keep;
        }
        // RHS frames always carry their settings, in the header for RHS2 and in sample low bits
        // for RHS1, so the registry is never read on this path.
        g_contrast = src[9] | src[10] << 8;
        g_gamma = src[11];
    } else {
        if (len < static_cast<size_t>(W) * H * 3 / 2) return RH_FAILED;
        picture = out.PlanarTarget(W, H, picture);
        RawRHS1(src, picture, W, H);
        g_contrast = static_cast<int>(LowBits(src + 2, 16));
        g_gamma = static_cast<int>(LowBits(src + 18, 8));
    }
    return Finish(picture, W, H, out);
}

RH_RESULT DecodeTo(const BITMAPINFOHEADER* in, const BYTE* src, size_t len, const Output& out) {
    // Any FOURCC other than the two RHS ones is treated as RHC.
    if (in->biCompression == RH_FOURCC_RHS1 || in->biCompression == RH_FOURCC_RHS2)
        return ProcessRHS(in, src, len, out);
    return ProcessRHC(in, src, len, out);
}

}  // namespace

BOOL RH_LoadTables() {
    if (!RH_BuildColourTables()) return FALSE;
    // The decoder's coefficient buffer comes from this module's heap too.
    TQDEC_SetAllocator(DecoderAlloc, DecoderFree);
    return TRUE;
}

void RH_FreeTables() {
    // The buffers are freed before the allocator is reset, because RH_FreeBuffers uninitialises
    // the decoder, and the decoder releases its memory through DecoderFree.
    RH_FreeBuffers();
    TQDEC_SetAllocator(nullptr, nullptr);
    RH_FreeColourTables();
}

void RH_FreeBuffers() {
    for (BYTE*& f : g_frame) {
        LocalFree(f);
        f = nullptr;
    }
    g_bufFourCC = 0;
    g_bufW = g_bufH = 0;
    TB140_Decomp_Uninitial();
    g_decoderValid = false;
}

void RH_ToneTable(int contrast, int gamma, BYTE table[256]) {
    BuildToneTable(contrast, gamma);
    std::memcpy(table, g_toneTbl, 256);
}

BOOL RH_ProcessDecode(const BITMAPINFOHEADER* lpbiIn, const BYTE* lpIn, const BITMAPINFOHEADER* lpbiOut, BYTE* lpOut) {
    if (!lpbiOut) return FALSE;
    const int h = lpbiOut->biHeight;
    // A negative biHeight asks for a top-down picture. Only RH_FAILED yields FALSE, so a skipped
    // frame (RH_KEPT) still reports success.
    return RH_DecodeFrame(lpbiIn, lpIn, lpbiIn ? lpbiIn->biSizeImage : 0, lpbiOut->biWidth, h < 0 ? -h : h,
                          h < 0 ? RH_OUTPUT_BGR_TOP_DOWN : RH_OUTPUT_BGR_BOTTOM_UP, lpOut) != RH_FAILED;
}

RH_RESULT RH_DecodeFrame(const BITMAPINFOHEADER* lpbiIn, const BYTE* lpIn, size_t inBytes, int outW, int outH,
                         RH_OUTPUT_KIND kind, BYTE* lpOut) {
    // Nothing is decoded until RH_LoadTables has built the colour tables.
    if (!RH_ColourTablesReady() || !lpbiIn || !lpIn || !lpOut || outW <= 0 || outW > kMaxW || outH <= 0 ||
        outH > kMaxH)
        return RH_FAILED;
    return DecodeTo(lpbiIn, lpIn, inBytes, Output{outW, outH, kind, lpOut});
}
