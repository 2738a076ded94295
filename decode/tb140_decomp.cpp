/*
 * Sets up and runs the frame decoder. TB140_Decomp_Initial reads the threshold, quantiser, knee
 * and size fields of a mode word into g_tb140, fills the four dequantisation tables and allocates
 * the shared coefficient buffer g_huf. TB140_Decompress and TB140_DecompressRGB24 entropy-decode
 * one payload into g_huf and hand it to the inverse wavelet transform. huf_decode_ref reads codes
 * through a 32-bit window using stateTable0 and stateTable1, which are generated at compile time
 * from one code table. All state is global, so a set-up must succeed before any decode, and frames
 * go one at a time.
 */
#include "decode/tb140_decomp.h"

#include <cstring>

#include "decode/decode_mem.h"
#include "decode/dsp.h"
#include "decode/huf_fast.h"
#include "decode/iwt.h"

TB140_Params g_tb140{};
int16_t m_1d[256], m_2d[256], m_3d[256], m_3a[256];
TB140_Error TB140_LastError = TB140_OK;

// Indexed by 3-bit fields of the mode word in TB140_Decomp_Initial. Threshold indices 6 and 7, and
// quantization indices 5 to 7, give 0.
const int threshold[8] = {0, 2, 4, 8, 16, 32, 0, 0};
const int quantization[8] = {1, 2, 4, 8, 16, 0, 0, 0};
// Knee of the lowest-band curve, picked by the top two bits of the mode word. RHC2 always
// overrides it with 0.
const int tp3atable[4] = {0, 32, 64, 96};

namespace {

struct CodeTables {
    int32_t value[256];
    int32_t length[256];
};

// Maps each 8-bit lookahead to its code by prefix. 00 is one zero (2 bits), 01 is a zero run (4
// bits), 10 is end of block (-1, 2 bits), 1100 is coefficient 1 and 1101 is 255 (4 bits). 111sss
// is a 6-bit code whose three selector bits pick 2, 3, 4, 254, 253, 252 or the escapes -3 and -2.
// For example 0xEC has selector (0xEC >> 2) & 7 = 3, so it is the 8-bit escape -3.
constexpr CodeTables MakeCodeTables() {
    CodeTables t{};
    for (int v = 0; v < 256; ++v) {
        int32_t value = 0, length = 2;
        if (v < 0x40) {
            value = 0, length = 2;
        } else if (v < 0x80) {
            value = 0, length = 4;
        } else if (v < 0xC0) {
            value = -1, length = 2;
        } else if (v < 0xD0) {
            value = 1, length = 4;
        } else if (v < 0xE0) {
            value = 255, length = 4;
        } else {
            length = 6;
            switch ((v >> 2) & 7) {
                case 0: value = 2; break;
                case 1: value = 3; break;
                case 2: value = 4; break;
                case 3: value = -3; break;
                case 4: value = 254; break;
                case 5: value = 253; break;
                case 6: value = 252; break;
                default: value = -2; break;
            }
        }
        t.value[v] = value;
        t.length[v] = length;
    }
    return t;
}

constexpr CodeTables kCodes = MakeCodeTables();

// Allocated by the first set-up, reused by later ones and freed only by TB140_Decomp_Uninitial.
uint8_t* g_huf = nullptr;
// True only after a set-up that left a positive width and height; both decode entry points refuse
// to run otherwise.
bool g_setup_done = false;

// Slot i & 0xFF holds q*i pushed th further from zero for the signed byte i, and 0 for i = 0. With
// q = 2 and th = 4, i = 3 gives 10 and i = -3 (slot 0xFD) gives -10.
void FillDetailTable(int16_t* table, int q, int th) {
    for (int i = -128; i < 128; ++i) {
        int v = 0;
        if (i > 0) v = q * i + th;
        if (i < 0) v = q * i - th;
        table[i & 0xFF] = static_cast<int16_t>(v);
    }
}

// Beyond the knee t the slope doubles, and 2u - t keeps the curve continuous at ±t. With q = 4 and
// t = 32, i = 10 gives u = 40 and v = 48. With t = 0, as RHC2 always has, every entry is 2*q*i.
void FillLowTable(int16_t* table, int q, int t) {
    for (int i = -128; i < 128; ++i) {
        int u = q * i;
        int v = u;
        if (u > t) v = 2 * u - t;
        else if (u < -t) v = 2 * u + t;
        table[i & 0xFF] = static_cast<int16_t>(v);
    }
}

// The size code is the low two bits of mode for RHC2 and the low three for RHS2. The zero rows
// mark codes without a size, and they make set-up fail.
bool FrameSize(int kind, uint32_t mode, int* w, int* h) {
    static const int kRhc2[4][2] = {{640, 480}, {320, 240}, {160, 120}, {0, 0}};
    static const int kRhs2[8][2] = {{640, 480}, {352, 288}, {320, 240}, {256, 180},
                                    {192, 144}, {160, 120}, {0, 0},     {0, 0}};
    const int* wh = (kind == TB140_MODEL_RHC2) ? kRhc2[mode & 3] : kRhs2[mode & 7];
    if (wh[0] == 0) return false;
    *w = wh[0];
    *h = wh[1];
    return true;
}

bool Fail(TB140_Error e) {
    TB140_LastError = e;
    return false;
}

}  // namespace

// Copied eight entries per row from kCodes, so the lookup is a plain constant array.
const int32_t stateTable0[256] = {
#define ROW(b) kCodes.value[b], kCodes.value[b + 1], kCodes.value[b + 2], kCodes.value[b + 3], \
               kCodes.value[b + 4], kCodes.value[b + 5], kCodes.value[b + 6], kCodes.value[b + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

const int32_t stateTable1[256] = {
#define ROW(b) kCodes.length[b], kCodes.length[b + 1], kCodes.length[b + 2], kCodes.length[b + 3], \
               kCodes.length[b + 4], kCodes.length[b + 5], kCodes.length[b + 6], kCodes.length[b + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

const char* TB140_ErrorText(TB140_Error e) {
    switch (e) {
        case TB140_OK: return "ok";
        case TB140_ERR_NO_SETUP: return "decoder not set up";
        case TB140_ERR_SIZE_CODE: return "invalid size code";
        case TB140_ERR_NO_MEMORY: return "out of memory";
        case TB140_ERR_BUDGET: return "block overran the position budget";
        case TB140_ERR_BLOCKS: return "more blocks than the frame holds";
        case TB140_ERR_END_PLACE: return "end-of-frame code outside the last block";
        case TB140_ERR_BYTE_LIMIT: return "payload longer than 461824 bytes";
        case TB140_ERR_EXHAUSTED: return "payload ended before the end-of-frame code";
    }
    return "unknown error";
}

// On other architectures gMMX is always false, so only the plain C transforms run.
bool cpummx() {
#if defined(__x86_64__) || defined(__i386__)
    // Every x86-64 processor has CPUID and MMX; ask anyway, as the 32-bit build would.
    return __builtin_cpu_supports("mmx");
#else
    return false;
#endif
}

// Three thresholds come from bits 9-11, 12-14 and 15-17, four quantisers from bits 18-20 through
// 27-29, and the knee from bits 30-31. Tables and frame size are rebuilt only for RHC2 and RHS2;
// any other kind keeps the previous width and height. The call returns true even when no size is
// known yet, but g_setup_done then stays false and decodes are refused.
bool TB140_Decomp_Initial(int kind, uint32_t mode) {
    TQDEC_DspInit();
    if (g_huf == nullptr) {
        g_huf = static_cast<uint8_t*>(TQDEC_Alloc(TB140_HUF_BYTES));
        if (g_huf == nullptr) return Fail(TB140_ERR_NO_MEMORY);
    }
    TB140_Params& p = g_tb140;
    p.model = kind;
    p.th1 = threshold[(mode >> 9) & 7];
    p.th2 = threshold[(mode >> 12) & 7];
    p.th3 = threshold[(mode >> 15) & 7];
    p.q1d = quantization[(mode >> 18) & 7];
    p.q2d = quantization[(mode >> 21) & 7];
    p.q3d = quantization[(mode >> 24) & 7];
    p.q3a = quantization[(mode >> 27) & 7];
    p.t3a = tp3atable[(mode >> 30) & 3];
    if (kind == TB140_MODEL_RHC2) p.t3a = 0;  // the RHC2 header has no knee field
    if (kind == TB140_MODEL_RHC2 || kind == TB140_MODEL_RHS2) {
        FillDetailTable(m_1d, p.q1d, p.th1);
        FillDetailTable(m_2d, p.q2d, p.th2);
        FillDetailTable(m_3d, p.q3d, p.th3);
        FillLowTable(m_3a, p.q3a, p.t3a);
        int w = 0, h = 0;
        if (!FrameSize(kind, mode, &w, &h)) {
            // Clearing the flag makes later decodes fail with TB140_ERR_NO_SETUP instead of
            // pairing the new tables with the old frame size.
            g_setup_done = false;
            return Fail(TB140_ERR_SIZE_CODE);
        }
        p.width = w;
        p.height = h;
    }
    // For width 640 these are 320, 160, 80 and 1280, with y_blocks 40 and uv_blocks 20.
    p.width_2 = p.width / 2;
    p.width_4 = p.width / 4;
    p.width_8 = p.width / 8;
    p.width_2x = p.width * 2;
    p.y_blocks = p.width / 16;
    p.uv_blocks = p.width / 32;
    p.gMMX = cpummx();
    g_setup_done = p.width > 0 && p.height > 0;
    TB140_LastError = TB140_OK;
    return true;
}

// A decode after this and before the next TB140_Decomp_Initial fails with TB140_ERR_NO_SETUP.
void TB140_Decomp_Uninitial() {
    TQDEC_Free(g_huf);
    g_huf = nullptr;
    g_setup_done = false;
}

uint8_t* TB140_CoefficientBuffer() { return g_huf; }

// ---------------------------------------------------------------------------
// Reference entropy decoder: a 32-bit window read big-endian, refilled a byte
// at a time while it holds 24 bits or fewer. Bytes past the payload load as
// zero but a code that needs any of their bits fails the frame.

namespace {

// used counts only consumed bits. Lookahead may see zero bytes past the payload without error;
// only a code that takes such bits fails.
struct Window32 {
    const uint8_t* data;
    size_t len;
    size_t loaded = 0;     // bytes taken into the window (may pass len)
    uint32_t win = 0;      // next bits, most significant first
    int avail = 0;         // valid bits in win
    uint64_t used = 0;     // bits consumed

    // Each byte goes in just below the valid bits until more than 24 are held. With avail = 20,
    // the byte is shifted by 4 and avail becomes 28.
    void Fill() {
        while (avail <= 24) {
            uint32_t b = loaded < len ? data[loaded] : 0;
            ++loaded;
            win |= b << (24 - avail);
            avail += 8;
        }
    }
    uint32_t Peek8() {
        Fill();
        return win >> 24;
    }
    // Consumes n bits (1..24); false when any of them lies past the payload.
    bool Skip(int n, uint32_t* value) {
        Fill();
        *value = win >> (32 - n);
        win <<= n;
        avail -= n;
        used += static_cast<uint64_t>(n);
        // With len = 2, a skip that brings used to 17 fails even though the window held zeros
        // there.
        return used <= static_cast<uint64_t>(len) * 8;
    }
};

}  // namespace

// Each 32-byte block starts with two raw bytes. Codes then write coefficients or skip zeros until
// an end-of-block code. The frame ends with the 8-bit escape carrying 0, inside the last block.
// Within a block budget equals framesize + 1024 - pos, and every ended block costs exactly 32. So
// pos may run past its block, but no write lands beyond index framesize + 1024.
bool huf_decode_ref(const uint8_t* payload, size_t payloadLen, uint8_t* buffer) {
    const TB140_Params& p = g_tb140;
    // A 640x480 frame gives 460800 bytes and 14400 blocks.
    const long framesize = static_cast<long>(p.width) * p.height * 3 / 2;
    // Zero codes and unused positions only advance pos, so the buffer must start zeroed.
    std::memset(buffer, 0, static_cast<size_t>(framesize));
    const long nblocks = framesize / 32;
    long budget = framesize + 1024;
    long start = 0;
    long done = 0;
    Window32 w{payload, payloadLen};
    uint32_t bits = 0;

    for (;;) {
        // Two plain bytes open every block.
        if (budget <= 0) return Fail(TB140_ERR_BUDGET);
        if (!w.Skip(8, &bits)) return Fail(TB140_ERR_EXHAUSTED);
        buffer[start] = static_cast<uint8_t>(bits);
        if (!w.Skip(8, &bits)) return Fail(TB140_ERR_EXHAUSTED);
        buffer[start + 1] = static_cast<uint8_t>(bits);
        budget -= 2;
        long pos = start + 2;

        for (;;) {
            const uint32_t look = w.Peek8();
            if (look >= 0x80 && look < 0xC0) {  // 10: end of block
                if (!w.Skip(2, &bits)) return Fail(TB140_ERR_EXHAUSTED);
                ++done;
                if (done > nblocks) return Fail(TB140_ERR_BLOCKS);
                // Charges the block's unused positions, or refunds an overrun when pos passed
                // start + 32, so the whole block costs 32.
                budget -= start + 32 - pos;
                if (budget < 0) return Fail(TB140_ERR_BUDGET);
                start += 32;
                break;
            }
            if (look < 0x40) {  // 00: one zero
                if (!w.Skip(2, &bits)) return Fail(TB140_ERR_EXHAUSTED);
                pos += 1;
                budget -= 1;
                if (budget < 0) return Fail(TB140_ERR_BUDGET);
                continue;
            }
            if (look < 0x80) {  // 01rr: run of 3..6 zeros
                if (!w.Skip(4, &bits)) return Fail(TB140_ERR_EXHAUSTED);
                // rr = 2 gives a run of 5 zeros.
                const long run = 3 + (bits & 3);
                pos += run;
                budget -= run;
                if (budget < 0) return Fail(TB140_ERR_BUDGET);
                continue;
            }
            // Only lookahead 0xC0 and above gets here: single coefficients and the two escapes.
            int32_t value = stateTable0[look];
            if (!w.Skip(stateTable1[look], &bits)) return Fail(TB140_ERR_EXHAUSTED);
            if (value == -2) {  // 6-bit two's complement
                if (!w.Skip(6, &bits)) return Fail(TB140_ERR_EXHAUSTED);
                // A field of 0x21 becomes 0xE1, so 33 stands for -31 as a signed byte.
                value = static_cast<int32_t>(bits & 0x3F);
                if (value >= 32) value += 0xC0;  // sign-extend into a byte
            } else if (value == -3) {  // 8-bit value, or end of frame when 0
                if (!w.Skip(8, &bits)) return Fail(TB140_ERR_EXHAUSTED);
                value = static_cast<int32_t>(bits & 0xFF);
                if (value == 0) {
                    // The end code is accepted only in block nblocks - 1, after every earlier
                    // block has ended.
                    if (done + 1 != nblocks) return Fail(TB140_ERR_END_PLACE);
                    budget -= start + 32 - pos;
                    if (budget < 0) return Fail(TB140_ERR_BUDGET);
                    // Rounds consumed bits up to whole bytes: 17 bits count as 3.
                    if ((w.used + 7) / 8 > TB140_MAX_PAYLOAD) return Fail(TB140_ERR_BYTE_LIMIT);
                    TB140_LastError = TB140_OK;
                    return true;
                }
            }
            buffer[pos] = static_cast<uint8_t>(value);
            pos += 1;
            budget -= 1;
            if (budget < 0) return Fail(TB140_ERR_BUDGET);
        }
    }
}

// ---------------------------------------------------------------------------
// Fast entropy decoder: see huf_fast.h.

bool huf_decode_fast(const uint8_t* payload, size_t payloadLen, uint8_t* buffer) {
    return tqdec::HufDecodeFast(payload, payloadLen, buffer);
}

bool fast_huf_decode(const uint8_t* payload, size_t payloadLen, uint8_t* buffer) {
    return TQDEC_Dsp().huf_decode(payload, payloadLen, buffer);
}

// out is written only after the whole payload has decoded; with gMMX false the plain C table runs
// the transform.
bool TB140_Decompress(const uint8_t* payload, size_t payloadLen, uint8_t* out) {
    if (!g_setup_done || g_huf == nullptr) return Fail(TB140_ERR_NO_SETUP);
    if (!fast_huf_decode(payload, payloadLen, g_huf)) return false;
    // gMMX says the accelerated transforms may run; the table says which.
    const TQDEC_DspFuncs& dsp = g_tb140.gMMX ? TQDEC_Dsp() : tqdec_dsp_c;
    iwt_frame(dsp, g_huf, out, g_tb140.model == TB140_MODEL_RHS2);
    return true;
}

bool TB140_DecompressRGB24(const uint8_t* payload, size_t payloadLen, uint8_t* rgb, const uint8_t* lumaMap) {
    if (!g_setup_done || g_huf == nullptr) return Fail(TB140_ERR_NO_SETUP);
    if (!fast_huf_decode(payload, payloadLen, g_huf)) return false;
    const TQDEC_DspFuncs& dsp = g_tb140.gMMX ? TQDEC_Dsp() : tqdec_dsp_c;
    // The colour conversion always comes from the selected DSP table, whatever gMMX says.
    iwt_frame_rgb24(dsp, g_huf, rgb, g_tb140.model == TB140_MODEL_RHS2, lumaMap, TQDEC_Dsp().yuv_to_rgb);
    return true;
}
