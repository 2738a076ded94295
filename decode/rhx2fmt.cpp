/*
 * Turns one camera frame into the format an application asked for. The FourCC entry points first
 * check for the RHS2 null frame; ToFourCC then skips the header, sets the decoder up through
 * RHX2Fmt_Init and passes the payload to ToI420 or ToRGB24. Those two check the output length,
 * decode with TB140_Decompress (into dst or a work frame), adapt the size, apply the tone table
 * and clear bit 0 of dst[2]. The set-up, mode word, kind and work frames are driver-wide globals
 * kept between frames, so RHX2Fmt_Init must succeed before any per-format routine runs, and
 * RHX2Fmt_Free drops all of it. g_lastError holds the reason for the latest failure and goes back
 * to "ok" after each successful conversion.
 */
#include "decode/rhx2fmt.h"

#include <cstring>

#include "decode/colour.h"
#include "decode/decode_mem.h"
#include "decode/dsp.h"
#include "decode/tb140_decomp.h"
#include "decode/tone.h"

uint32_t CurPhyMode = 0;
uint8_t InitializeFlag = 0;
uint8_t ApplyContrastGamma = 0;
uint8_t* TempFrame = nullptr;
uint8_t* TempFrame1 = nullptr;

namespace {

int g_curKind = -1;  // kind of the held set-up: equal mode words mean other sizes in the two formats
const char* g_lastError = "ok";

// Luma of the eight colour bars (white, yellow, cyan, green, magenta, red,
// blue, black); the blue screen uses bar 6 with its chroma.
const uint8_t NTSCColorBars100Amp100SatI420[8] = {254, 224, 178, 150, 106, 76, 30, 0};
constexpr int kBlueBar = 6;
constexpr uint8_t kBlueU = 236;
constexpr uint8_t kBlueV = 127;

// Zeroes *dstLen when there is one, records the reason and returns 0, so callers can end with
// `return FailWith(...)`.
uint8_t FailWith(uint32_t* dstLen, const char* why) {
    if (dstLen != nullptr) *dstLen = 0;
    g_lastError = why;
    return 0;
}

// Widened to 64 bits so a large w*h cannot overflow before the length comparison; 176x144 gives
// 38016.
inline uint64_t I420Bytes(int w, int h) { return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 / 2; }
inline uint64_t Rgb24Bytes(int w, int h) { return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3; }

// A zero or negative size makes the callers' expected length 0, and that always fails their length
// check.
bool SizesValid(int srcW, int srcH, int dstW, int dstH) { return srcW > 0 && srcH > 0 && dstW > 0 && dstH > 0; }

// The header decides the decoded size; a caller's differing idea of it would
// make the decode write past the frame it prepared.
bool MatchesSetup(int srcW, int srcH) { return g_tb140.width == srcW && g_tb140.height == srcH; }

// Size adaptation from a decoded src into dst; false when no rule covers the pair.
bool Adapt(bool rhs2, const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH) {
    // RHC2 goes through the scaler. RHS2 is only cropped from the top-left corner (x = y = 0), and
    // only from a 192 or 256 wide decode.
    if (!rhs2) return ScaleUpOrDown(src, dst, srcW, srcH, dstW, dstH);
    if (srcW != 256 && srcW != 192) return false;
    return RHX2Fmt_Crop_I420(src, dst, srcW, srcH, 0, 0, dstW, dstH) != 0;
}

// Applies the same rules as Adapt before decoding, so an unsupported size pair is rejected before
// any decode work. For RHS2 these are the conditions RHX2Fmt_Crop_I420 checks when x = y = 0.
bool Adaptable(bool rhs2, int srcW, int srcH, int dstW, int dstH) {
    if (!rhs2) return ScaleSupported(srcW, srcH, dstW, dstH);
    return (srcW == 256 || srcW == 192) && dstW % 4 == 0 && dstH % 2 == 0 && dstW > 0 && dstH > 0 &&
           dstW <= srcW && dstH <= srcH;
}

uint8_t ToI420(bool rhs2, const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
               int srcH, int dstW, int dstH) {
    if (dstLen == nullptr) return FailWith(dstLen, "no output length");
    const uint64_t L = SizesValid(srcW, srcH, dstW, dstH) ? I420Bytes(dstW, dstH) : 0;
    // *dstLen must equal the exact I420 size of dstW x dstH. For example, 160x120 needs 28800
    // bytes, and any other value fails.
    if (L == 0 || *dstLen != L) return FailWith(dstLen, "output length does not match the output size");
    if (!MatchesSetup(srcW, srcH)) return FailWith(dstLen, "frame header size differs from the source size");
    bool ok;
    // With equal sizes the decode goes straight into dst. Otherwise it goes into TempFrame (room
    // for 640x480 4:2:0), and Adapt writes the result into dst.
    if (srcW == dstW && srcH == dstH) {
        ok = TB140_Decompress(payload, payloadLen, dst);
        if (!ok) g_lastError = TB140_ErrorText(TB140_LastError);
    } else {
        if (!Adaptable(rhs2, srcW, srcH, dstW, dstH) || TempFrame == nullptr) {
            return FailWith(dstLen, "no scaling or crop for these sizes");
        }
        ok = TB140_Decompress(payload, payloadLen, TempFrame);
        if (!ok) g_lastError = TB140_ErrorText(TB140_LastError);
        if (ok) ok = Adapt(rhs2, TempFrame, dst, srcW, srcH, dstW, dstH);
    }
    if (!ok) return FailWith(dstLen, g_lastError);
    if (ApplyContrastGamma) TONE_ApplyTbl(dst, dstW, dstH);
    // Cleared after the tone pass, so the tone table cannot set the bit again.
    dst[2] &= 0xFE;
    *dstLen = static_cast<uint32_t>(L);
    g_lastError = "ok";
    return 1;
}

uint8_t ToRGB24(bool rhs2, const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                int srcH, int dstW, int dstH) {
    if (dstLen == nullptr) return FailWith(dstLen, "no output length");
    const uint64_t L = SizesValid(srcW, srcH, dstW, dstH) ? Rgb24Bytes(dstW, dstH) : 0;
    if (L == 0 || *dstLen != L) return FailWith(dstLen, "output length does not match the output size");
    if (!MatchesSetup(srcW, srcH)) return FailWith(dstLen, "frame header size differs from the source size");
    if (TempFrame == nullptr || TempFrame1 == nullptr) return FailWith(dstLen, "decoder not set up");
    bool ok;
    // The row-at-a-time path is taken only when sizes match and the active routine table is not
    // the reference one. It applies the tone table itself, so TempFrame is not used.
    if (srcW == dstW && srcH == dstH && &TQDEC_Dsp() != &tqdec_dsp_c) {
        // Accelerated: decode, tone and conversion a few rows at a time.
        if (!TB140_DecompressRGB24(payload, payloadLen, dst, ApplyContrastGamma ? gApplyTbl : nullptr)) {
            return FailWith(dstLen, TB140_ErrorText(TB140_LastError));
        }
        dst[2] &= 0xFE;
        g_lastError = "ok";
        return 1;
    }
    // Reference path: decode the whole frame into TempFrame, then convert it to BGR24 in one pass
    // at the end.
    if (srcW == dstW && srcH == dstH) {
        ok = TB140_Decompress(payload, payloadLen, TempFrame);
        if (!ok) g_lastError = TB140_ErrorText(TB140_LastError);
    } else {
        // A scaled or cropped frame is decoded into TempFrame1 (at most 152064 bytes, 352x288
        // 4:2:0) and adapted into TempFrame, so the source picture must fit TempFrame1.
        if (!Adaptable(rhs2, srcW, srcH, dstW, dstH) || I420Bytes(srcW, srcH) > RHX2_TEMPFRAME1_BYTES) {
            return FailWith(dstLen, "no scaling or crop for these sizes");
        }
        ok = TB140_Decompress(payload, payloadLen, TempFrame1);
        if (!ok) g_lastError = TB140_ErrorText(TB140_LastError);
        if (ok) ok = Adapt(rhs2, TempFrame1, TempFrame, srcW, srcH, dstW, dstH);
    }
    if (!ok) return FailWith(dstLen, g_lastError);
    // The tone pass runs on the adapted frame at the destination size, before colour conversion.
    if (ApplyContrastGamma) TONE_ApplyTbl(TempFrame, dstW, dstH);
    Vorlex_ConvertYUVtoRGB(TempFrame, dst, dstW, dstH);
    dst[2] &= 0xFE;
    g_lastError = "ok";
    return 1;
}

uint8_t ToFourCC(int kind, uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, int srcW, int srcH,
                 int dstW, int dstH, uint32_t outFourCC) {
    const bool rhs2 = kind == RHX2_KIND_RHS2;
    const uint32_t headerBytes = rhs2 ? RHS2_HEADER_BYTES : RHC2_HEADER_BYTES;
    // The header length is checked before RHX2Fmt_Init reads header bytes.
    if (src == nullptr || srcLen < headerBytes) return FailWith(dstLen, "frame shorter than its header");
    if (!RHX2Fmt_Init(kind, src)) return FailWith(dstLen, g_lastError);
    const uint8_t* payload = src + headerBytes;
    const uint32_t payloadLen = srcLen - headerBytes;
    switch (outFourCC) {
        case FOURCC_RGB24:
            return ToRGB24(rhs2, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
        case FOURCC_I420:
        case FOURCC_IYUV:
            return ToI420(rhs2, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
        case FOURCC_YVU9: {
            const uint8_t ok = ToI420(rhs2, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
            // The swap runs only after a successful decode. At that point ToI420 has set *dstLen
            // to the I420 size.
            if (ok) RHX2FMT_SwapUV(dst, *dstLen, dstW, dstH);
            return ok;
        }
        default:
            return FailWith(dstLen, "unsupported output format");
    }
}

}  // namespace

const char* RHX2Fmt_LastError() { return g_lastError; }

// Packs the RHC2 header into a mode word: the low 6 bits of h[6] go to bits 24-29, h[5] to bits
// 16-23, h[4] to bits 8-15 and the low nibble of h[1] to bits 0-3. Bit 8, which RHX2Fmt_Init
// tests, is therefore bit 0 of h[4].
uint32_t RHX2Fmt_ModeWordRHC2(const uint8_t* h) {
    return static_cast<uint32_t>(h[6] & 0x3F) << 24 | static_cast<uint32_t>(h[5]) << 16 |
           static_cast<uint32_t>(h[4]) << 8 | static_cast<uint32_t>(h[1] & 0x0F);
}

// The RHS2 fields are packed at 3-bit spacing from bit 9 up. Bit 0 of h[1] goes to bit 8, the same
// compressed bit that RHX2Fmt_Init tests for RHC2, and t3a fills bits 30-31.
uint32_t RHX2Fmt_ModeWordRHS2(const uint8_t* h) {
    const uint32_t size = h[0] & 0x1F;
    const uint32_t flag = h[1] & 1;
    const uint32_t th1 = h[2] & 7, th2 = (h[2] >> 4) & 7, th3 = (h[1] >> 4) & 7;
    const uint32_t q1d = (h[4] >> 4) & 7, q2d = h[4] & 7, q3d = (h[3] >> 4) & 7, q3a = h[3] & 7;
    const uint32_t t3a = (h[1] >> 2) & 3;
    return size | flag << 8 | th1 << 9 | th2 << 12 | th3 << 15 | q1d << 18 | q2d << 21 | q3d << 24 | q3a << 27 |
           t3a << 30;
}

uint8_t RHX2Fmt_Init(int kind, const uint8_t* header) {
    if (header == nullptr || (kind != RHX2_KIND_RHC2 && kind != RHX2_KIND_RHS2)) {
        g_lastError = "bad frame kind";
        return 0;
    }
    const uint32_t mode = kind == RHX2_KIND_RHC2 ? RHX2Fmt_ModeWordRHC2(header) : RHX2Fmt_ModeWordRHS2(header);
    if ((mode & 0x100) == 0) {
        g_lastError = "raw frame: not compressed";
        return 0;
    }
    // The held set-up is reused only when the decoder is set up and both the mode word and the
    // kind match.
    if (InitializeFlag && mode == CurPhyMode && kind == g_curKind) return 1;
    // The old set-up is released first, so its work frames are freed before new ones are
    // allocated.
    if (InitializeFlag) RHX2Fmt_Free();
    if (!TB140_Decomp_Initial(kind, mode)) {
        g_lastError = TB140_ErrorText(TB140_LastError);
        return 0;
    }
    TempFrame = static_cast<uint8_t*>(TQDEC_Alloc(RHX2_TEMPFRAME_BYTES));
    TempFrame1 = static_cast<uint8_t*>(TQDEC_Alloc(RHX2_TEMPFRAME1_BYTES));
    // If either allocation fails, both frames and the decoder set-up are released, leaving
    // InitializeFlag at 0 so the next frame tries again.
    if (TempFrame == nullptr || TempFrame1 == nullptr) {
        RHX2Fmt_Free();
        g_lastError = "out of memory";
        return 0;
    }
    initdecoder();
    Vorlex_init_dither_tab();
    // The mode and kind are recorded only after every step has succeeded, so a partial set-up is
    // never matched later.
    CurPhyMode = mode;
    g_curKind = kind;
    InitializeFlag = 1;
    return 1;
}

void RHX2Fmt_Free() {
    TB140_Decomp_Uninitial();
    TQDEC_Free(TempFrame);
    TQDEC_Free(TempFrame1);
    TempFrame = nullptr;
    TempFrame1 = nullptr;
    CurPhyMode = 0xFFFFFFFFu;
    g_curKind = -1;
    InitializeFlag = 0;
}

uint8_t RHX2FMT_ValidNullFrame(const uint8_t* src) {
    if (src == nullptr) return 0;
    // Accepts only the seven bytes 6, 5, 4, 3, 2, 1, 0. BlueScreen writes this same signature for
    // the RHS FourCCs.
    for (int i = 0; i < 7; ++i) {
        if (src[i] + i != 6) return 0;
    }
    return 1;
}

void RHX2FMT_SwapUV(uint8_t* dst, uint32_t, int W, int H) {
    if (TempFrame == nullptr || dst == nullptr || W <= 0 || H <= 0) return;
    // Q is the size of one quarter-size chroma plane. TempFrame holds V while V is overwritten by
    // U, which is why it needs a set-up decoder. The dstLen argument is not used.
    const size_t Q = static_cast<size_t>(W) * static_cast<size_t>(H) / 4;
    if (Q > RHX2_TEMPFRAME_BYTES) return;
    uint8_t* u = dst + static_cast<size_t>(W) * static_cast<size_t>(H);
    uint8_t* v = u + Q;
    std::memcpy(TempFrame, v, Q);
    std::memcpy(v, u, Q);
    std::memcpy(u, TempFrame, Q);
}

uint8_t RHX2Fmt_Crop_I420(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int x, int y, int dstW, int dstH) {
    // Requiring x to be a multiple of 4 and y, dstW and dstH to be even makes x/2, y/2 and the
    // chroma sizes whole numbers.
    if (x % 4 != 0 || y % 2 != 0 || dstW % 4 != 0 || dstH % 2 != 0) return 0;
    if (x < 0 || y < 0 || !(x < dstW) || !(y < dstH)) return 0;
    if (x + dstW > srcW || y + dstH > srcH) return 0;
    // Copies the luma rows first, then each chroma row from both planes at the halved offset. For
    // example, cropping 256 wide to 176 copies 176 luma bytes and 88 bytes per chroma row.
    for (int r = 0; r < dstH; ++r) {
        std::memcpy(dst + static_cast<long>(r) * dstW, src + static_cast<long>(y + r) * srcW + x,
                    static_cast<size_t>(dstW));
    }
    const uint8_t* su = src + static_cast<long>(srcW) * srcH;
    const uint8_t* sv = su + static_cast<long>(srcW / 2) * (srcH / 2);
    uint8_t* du = dst + static_cast<long>(dstW) * dstH;
    uint8_t* dv = du + static_cast<long>(dstW / 2) * (dstH / 2);
    for (int r = 0; r < dstH / 2; ++r) {
        const long so = static_cast<long>(y / 2 + r) * (srcW / 2) + x / 2;
        std::memcpy(du + static_cast<long>(r) * (dstW / 2), su + so, static_cast<size_t>(dstW / 2));
        std::memcpy(dv + static_cast<long>(r) * (dstW / 2), sv + so, static_cast<size_t>(dstW / 2));
    }
    return 1;
}

uint32_t BlueScreen(uint8_t* dst, int W, int H, uint32_t fourCC) {
    // A non-positive W or H gives n = 0, so nothing is written and 0 is returned for the picture
    // formats.
    const size_t n = W > 0 && H > 0 ? static_cast<size_t>(W) * static_cast<size_t>(H) : 0;
    switch (fourCC) {
        case FOURCC_RGB24:
            for (size_t i = 0; i < n; ++i) {
                // Writes bytes FF, 00, 00 for each pixel, in BGR order.
                dst[3 * i] = 0xFF;
                dst[3 * i + 1] = 0x00;
                dst[3 * i + 2] = 0x00;
            }
            return static_cast<uint32_t>(n * 3);
        case FOURCC_I420:
        case FOURCC_IYUV:
            // Fills luma with bar kBlueBar and the two chroma planes with the constant U and V
            // values.
            std::memset(dst, NTSCColorBars100Amp100SatI420[kBlueBar], n);
            std::memset(dst + n, kBlueU, n / 4);
            std::memset(dst + n + n / 4, kBlueV, n / 4);
            return static_cast<uint32_t>(n * 3 / 2);
        case FOURCC_RHS1:
        case FOURCC_RHS2:
            for (int i = 0; i < 7; ++i) dst[i] = static_cast<uint8_t>(6 - i);
            return 8;
        default:
            // Any other FourCC writes nothing and returns the FourCC value.
            return fourCC;
    }
}

uint8_t RHX2Fmt_RHC2_TO_I420(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                             int srcH, int dstW, int dstH) {
    return ToI420(false, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
}
uint8_t RHX2Fmt_RHC2_TO_RGB24(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                              int srcH, int dstW, int dstH) {
    return ToRGB24(false, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
}
uint8_t RHX2Fmt_RHS2_TO_I420(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                             int srcH, int dstW, int dstH) {
    return ToI420(true, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
}
uint8_t RHX2Fmt_RHS2_TO_RGB24(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                              int srcH, int dstW, int dstH) {
    return ToRGB24(true, payload, payloadLen, dst, dstLen, srcW, srcH, dstW, dstH);
}

uint8_t RHX2Fmt_RHC2_TO_FourCC(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, int srcW, int srcH,
                               int dstW, int dstH, uint32_t outFourCC) {
    return ToFourCC(RHX2_KIND_RHC2, src, srcLen, dst, dstLen, srcW, srcH, dstW, dstH, outFourCC);
}

uint8_t RHX2Fmt_RHS2_TO_FourCC(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, int srcW, int srcH,
                               int dstW, int dstH, uint32_t outFourCC) {
    // The null frame is checked before any header parsing, so it needs neither a set-up decoder
    // nor matching sizes.
    if (src != nullptr && srcLen >= 7 && RHX2FMT_ValidNullFrame(src)) {
        // The blue screen goes out only when the caller's buffer holds it.
        uint64_t need = 0;
        if (outFourCC == FOURCC_RGB24) need = Rgb24Bytes(dstW, dstH);
        else if (outFourCC == FOURCC_I420 || outFourCC == FOURCC_IYUV) need = I420Bytes(dstW, dstH);
        else if (outFourCC == FOURCC_RHS1 || outFourCC == FOURCC_RHS2) need = 7;
        // need stays 0 for other FourCCs, so those pass this check and BlueScreen writes nothing
        // for them.
        if (dstW < 0 || dstH < 0 || dstLen == nullptr || need > *dstLen) {
            return FailWith(dstLen, "output buffer too small for the blue screen");
        }
        BlueScreen(dst, dstW, dstH, outFourCC);
        g_lastError = "ok";
        return 1;
    }
    // The width is replaced before ToFourCC, so MatchesSetup compares the decoded width; Adapt
    // then crops to the caller's dstW.
    if (srcW == 176) srcW = 192;
    if (srcW == 240) srcW = 256;
    return ToFourCC(RHX2_KIND_RHS2, src, srcLen, dst, dstLen, srcW, srcH, dstW, dstH, outFourCC);
}

void RHX2Fmt_EmbedCodecInfo(uint8_t* src, uint8_t* dst, uint32_t len, int contrast, int gamma) {
    if (src == nullptr || dst == nullptr) return;
    // Bit 0 of src[4] is the bit that the RHC2 mode word places at bit 8, the compressed flag.
    if (src[4] & 1) {
        if (len < RHC2_HEADER_BYTES) return;
        src[2] |= 1;
        std::memcpy(dst, src, RHC2_HEADER_BYTES);
        // Keeps bit 0 of src[0], puts gamma in the high nibble and 0x0A in the low bits.
        dst[0] = static_cast<uint8_t>((src[0] & 1) | (gamma << 4) | 0x0A);
        // Contrast is shifted up over a set bit 0 and stored little-endian in dst[2] and dst[3].
        const uint32_t word = (static_cast<uint32_t>(contrast) << 1) | 1;
        dst[2] = static_cast<uint8_t>(word);
        dst[3] = static_cast<uint8_t>(word >> 8);
        std::memcpy(dst + RHC2_HEADER_BYTES, src + RHC2_HEADER_BYTES, len - RHC2_HEADER_BYTES);
        return;
    }
    // A raw frame loses its header: dst gets the len payload bytes that follow it.
    if (len > 2) src[RHC2_HEADER_BYTES + 2] &= 0xFE;
    std::memcpy(dst, src + RHC2_HEADER_BYTES, len);
    auto putBit = [&](uint32_t index, uint32_t bit) {
        if (index < len) dst[index] = static_cast<uint8_t>((dst[index] & 0xFE) | (bit & 1));
    };
    // Writes a fixed 32-bit pattern, then 16 contrast bits, then 8 gamma bits, one bit into the
    // low bit of each byte from byte 3 on, lowest bit first. putBit skips positions at or past
    // len.
    for (uint32_t i = 0; i < 32; ++i) putBit(3 + i, 0x55555555u >> i);
    for (uint32_t i = 0; i < 16; ++i) putBit(35 + i, static_cast<uint32_t>(contrast) >> i);
    for (uint32_t i = 0; i < 8; ++i) putBit(51 + i, static_cast<uint32_t>(gamma) >> i);
}

void RHX2Fmt_Prop_Contrast_Gamma(int contrast, int gamma) {
    // The table is rebuilt even when both values are 0. Only the flag decides whether decoding
    // uses it.
    TONE_MakeCGTbl(contrast, gamma);
    ApplyContrastGamma = (contrast != 0 || gamma != 0) ? 1 : 0;
}
