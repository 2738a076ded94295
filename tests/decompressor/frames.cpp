/*
 * Builds planar 4:2:0 test pictures, turns them into camera frames with the tqenc encoder, and
 * rewraps those frames into the four pass-through layouts with contrast and gamma placed in them.
 * The results a decompressor must match come from the decoder's own decode, tone, scale, crop and
 * colour routines; only ReferenceRgb computes from scratch, in 16.16 fixed point. Every failing
 * step throws through Check with a message, so a test fails with the encoder's or decoder's reason
 * rather than on bad data.
 */
#include "tests/decompressor/frames.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "decode/colour.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"
#include "decode/tone.h"
#include "encode/tq_encode.h"

namespace rhtest {

namespace {

// Wraps the picture without copying: Y sits at offset 0, U at w*h and V at w*h*5/4 (for 160x120,
// 19200 and 24000), with strides w and w/2. The picture must outlive the view.
tqenc::Picture420 View(const Yuv& p) {
    const uint8_t* y = p.data.data();
    return {p.w, p.h, y, y + p.w * p.h, y + p.w * p.h * 5 / 4, p.w, p.w / 2};
}

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Bits 0..n-1 of v into the least significant bits of n bytes.
void PutLowBits(uint8_t* p, uint32_t v, int n) {
    // Only bit 0 of each byte changes; for v 5 and n 3 the low bits become 1, 0, 1.
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] & ~1u) | ((v >> i) & 1));
}

}  // namespace

// Luma is a diagonal ramp held in 16..235 by the modulo, U varies across the chroma planes and V
// varies down them. The seed shifts all three, so different seeds give different frames.
Yuv Pattern(int w, int h, int seed) {
    Yuv p;
    p.w = w;
    p.h = h;
    p.data.resize(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* Y = p.data.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Y[y * w + x] = static_cast<uint8_t>(16 + (x * 3 + y * 2 + seed * 7) % 220);
    uint8_t* U = Y + w * h;
    uint8_t* V = U + w * h / 4;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            U[y * (w / 2) + x] = static_cast<uint8_t>(60 + (x * 2 + seed) % 140);
            V[y * (w / 2) + x] = static_cast<uint8_t>(200 - (y * 3 + seed) % 150);
        }
    return p;
}

std::vector<uint8_t> Rhc2Camera(const Yuv& pic) {
    std::vector<uint8_t> f;
    std::string err;
    Check(tqenc::EncodeFrame(tqenc::Kind::RHC2, tqenc::DefaultModeWord(tqenc::Kind::RHC2, pic.w, pic.h), View(pic), f,
                             &err),
          "encode RHC2: " + err);
    return f;
}

std::vector<uint8_t> Rhs2Camera(const Yuv& pic) {
    std::vector<uint8_t> f;
    std::string err;
    Check(tqenc::EncodeFrame(tqenc::Kind::RHS2, tqenc::DefaultModeWord(tqenc::Kind::RHS2, pic.w, pic.h), View(pic), f,
                             &err),
          "encode RHS2: " + err);
    return f;
}

std::vector<uint8_t> Layout1(const Yuv& pic, int contrast, int gamma) {
    std::vector<uint8_t> cam = Rhc2Camera(pic);
    std::vector<uint8_t> out(cam.size());
    RHX2Fmt_EmbedCodecInfo(cam.data(), out.data(), static_cast<uint32_t>(cam.size()), contrast, gamma);
    return out;
}

std::vector<uint8_t> Layout2(const Yuv& pic, int contrast, int gamma) {
    std::vector<uint8_t> cam;
    std::string err;
    Check(tqenc::EncodeRawFrame(tqenc::Kind::RHC2, View(pic), cam, &err), "raw RHC1: " + err);
    // The length given to the embedding step leaves out seven bytes, the same header length
    // ReferenceDecode skips for RHC2.
    const uint32_t len = static_cast<uint32_t>(cam.size() - 7);
    std::vector<uint8_t> out(len);
    RHX2Fmt_EmbedCodecInfo(cam.data(), out.data(), len, contrast, gamma);
    return out;
}

std::vector<uint8_t> RawRhc1(const Yuv& pic) {
    std::vector<uint8_t> cam;
    std::string err;
    Check(tqenc::EncodeRawFrame(tqenc::Kind::RHC2, View(pic), cam, &err), "raw RHC1: " + err);
    std::vector<uint8_t> out(cam.begin() + 7, cam.end());
    // Drops the seven-byte header and clears the low bit of byte 2.
    out[2] &= 0xFE;
    PutLowBits(out.data() + 3, 0, 32);  // certainly no signature
    return out;
}

std::vector<uint8_t> Layout3(const Yuv& pic, int contrast, int gamma) {
    std::vector<uint8_t> cam = Rhs2Camera(pic);
    // Keeps the nine-byte header and pads it with zeros to 25 bytes. Contrast goes into bytes 9
    // and 10, low byte first, and gamma into byte 11, ahead of the rest of the frame; contrast
    // 3000 (0x0BB8) gives 0xB8 then 0x0B.
    std::vector<uint8_t> out(cam.begin(), cam.begin() + 9);
    out.resize(25, 0);
    out[9] = static_cast<uint8_t>(contrast);
    out[10] = static_cast<uint8_t>(contrast >> 8);
    out[11] = static_cast<uint8_t>(gamma);
    out.insert(out.end(), cam.begin() + 9, cam.end());
    return out;
}

std::vector<uint8_t> Layout4(const Yuv& pic, int contrast, int gamma) {
    std::vector<uint8_t> cam;
    std::string err;
    Check(tqenc::EncodeRawFrame(tqenc::Kind::RHS2, View(pic), cam, &err), "raw RHS1: " + err);
    // Drops the nine-byte header and clears the low bit of byte 1. It then spreads contrast over
    // the low bits of bytes 2..17 and gamma over bytes 18..25, least significant bit first.
    std::vector<uint8_t> out(cam.begin() + 9, cam.end());
    out[1] &= 0xFE;
    PutLowBits(out.data() + 2, static_cast<uint32_t>(contrast), 16);
    PutLowBits(out.data() + 18, static_cast<uint32_t>(gamma), 8);
    return out;
}

Yuv ReferenceDecode(int kind, const std::vector<uint8_t>& camera) {
    // The mode word is read from the camera header. TB140_Decomp_Initial must run first because it
    // sets the g_tb140 width and height that size the picture, and decoding starts after the
    // 7-byte RHC2 or 9-byte RHS2 header.
    const uint32_t mode =
        kind == RHX2_KIND_RHC2 ? RHX2Fmt_ModeWordRHC2(camera.data()) : RHX2Fmt_ModeWordRHS2(camera.data());
    Check(TB140_Decomp_Initial(kind, mode), "reference set-up");
    Yuv p;
    p.w = g_tb140.width;
    p.h = g_tb140.height;
    p.data.resize(static_cast<size_t>(p.w) * p.h * 3 / 2);
    const size_t hb = kind == RHX2_KIND_RHC2 ? 7 : 9;
    Check(TB140_Decompress(camera.data() + hb, camera.size() - hb, p.data.data()), "reference decode");
    return p;
}

void ReferenceTone(Yuv& pic, int contrast, int gamma) {
    // Zero contrast and zero gamma leave the picture untouched; otherwise the cache is reset
    // before the table for these values is built and applied.
    if (contrast == 0 && gamma == 0) return;
    TONE_ResetCache();
    TONE_MakeCGTbl(contrast, gamma);
    TONE_ApplyTbl(pic.data.data(), pic.w, pic.h);
}

Yuv ReferenceScale(const Yuv& pic, int w, int h) {
    Yuv out;
    out.w = w;
    out.h = h;
    out.data.resize(static_cast<size_t>(w) * h * 3 / 2);
    Check(ScaleUpOrDown(pic.data.data(), out.data.data(), pic.w, pic.h, w, h), "reference scale");
    return out;
}

Yuv ReferenceCrop(const Yuv& pic, int w) {
    Yuv out;
    out.w = w;
    out.h = pic.h;
    out.data.resize(static_cast<size_t>(w) * pic.h * 3 / 2);
    // Keeps the left w columns at full height, starting from the top-left corner.
    Check(RHX2Fmt_Crop_I420(pic.data.data(), out.data.data(), pic.w, pic.h, 0, 0, w, pic.h), "reference crop");
    return out;
}

std::vector<uint8_t> ReferenceRgb(const Yuv& pic) {
    const int W = pic.w, H = pic.h;
    std::vector<uint8_t> out(static_cast<size_t>(W) * H * 3);
    const uint8_t* Y = pic.data.data();
    const uint8_t* U = Y + W * H;
    const uint8_t* V = U + W * H / 4;
    auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // One chroma sample serves each 2x2 block of luma.
            const int u = U[(y / 2) * (W / 2) + x / 2] - 128, v = V[(y / 2) * (W / 2) + x / 2] - 128;
            // Fixed point with 16 fraction bits: luma is scaled by 65536 and each chroma term is
            // truncated toward zero. For Y 100 and V 138, r is 918814, and (6553600 + 918814) >>
            // 16 gives red 114.
            const int32_t l = Y[y * W + x] * 65536;
            const int32_t r = static_cast<int32_t>(std::trunc(v * 91881.472));
            const int32_t b = static_cast<int32_t>(std::trunc(u * 116129.792));
            const int32_t g =
                static_cast<int32_t>(std::trunc(u * 22553.55904)) + static_cast<int32_t>(std::trunc(v * 46801.87904));
            // Row y is written at H-1-y, so the output is bottom-up, with bytes in blue, green,
            // red order.
            uint8_t* o = &out[(static_cast<size_t>(H - 1 - y) * W + x) * 3];
            o[0] = clamp((l + b) >> 16);
            o[1] = clamp((l - g) >> 16);
            o[2] = clamp((l + r) >> 16);
        }
    }
    return out;
}

std::vector<uint8_t> DriverRgb(const Yuv& pic) {
    // The driver's decoder and dither table are set up on every call before converting.
    initdecoder();
    Vorlex_init_dither_tab();
    std::vector<uint8_t> out(static_cast<size_t>(pic.w) * pic.h * 3);
    Vorlex_ConvertYUVtoRGB_c(pic.data.data(), out.data(), pic.w, pic.h);
    return out;
}

BITMAPINFOHEADER InHeader(DWORD fourcc, LONG w, LONG h, DWORD sizeImage) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 12;
    b.biCompression = fourcc;
    // A zero sizeImage becomes w*|h|*3/2, so a negative, top-down height counts by its size: 160
    // by -120 gives 28800.
    b.biSizeImage = sizeImage ? sizeImage : static_cast<DWORD>(w * (h < 0 ? -h : h) * 3 / 2);
    return b;
}

BITMAPINFOHEADER OutHeader(LONG w, LONG h) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 24;
    b.biCompression = BI_RGB;
    // w*|h|*3 with no row padding: 160 by 120 gives 57600.
    b.biSizeImage = static_cast<DWORD>(w * (h < 0 ? -h : h) * 3);
    return b;
}

}  // namespace rhtest
