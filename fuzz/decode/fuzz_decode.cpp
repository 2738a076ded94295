// Fuzzes the conversion front end with arbitrary camera frames.
//
// Input layout: byte 0 picks the kind (bit 0), the output format (bits 1-2),
// whether the tone table is on (bit 3) and the routine table (bits 4-5); bytes
// 1-2 pick the source and output sizes from the sizes the driver uses plus a
// few it never asks for; the rest is the camera frame from its header on.
// The output buffer is exactly as long as the caller claims, so any write past
// it is caught by the address sanitizer. With a set-up for one of the small
// pictures in force, the two entropy decoders must also agree on the payload:
// verdict, reason and coefficients. (Their logic does not depend on the size
// beyond the limits; the large pictures would cost most of the run time.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/decode_mem.h"
#include "decode/dsp.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"

namespace {

const int kSizes[][2] = {{640, 480}, {352, 288}, {320, 240}, {256, 180}, {240, 180}, {192, 144},
                         {176, 144}, {160, 120}, {128, 96},  {80, 60},   {16, 2},    {2, 2},
                         {0, 0},     {1, 1},     {644, 480}, {660, 8}};
constexpr size_t kMaxOut = 660 * 480 * 3 + 1;  // largest output the sizes below ask for
const uint32_t kFourCCs[4] = {FOURCC_RGB24, FOURCC_I420, FOURCC_YVU9, FOURCC_RHS2};

// Almost every input carries a new mode word, so the decoder frees and takes
// its buffers again each run. Keeping one freed block per size spares fresh
// pages every time; the blocks keep their exact sizes, so overflows are still
// caught.
struct Block {
    void* p = nullptr;
    size_t bytes = 0;
};
Block g_cached[4];  // freed, kept for reuse
Block g_live[8];    // handed out (the decoder holds three at most)

void Remember(Block* table, size_t n, void* p, size_t bytes) {
    for (size_t i = 0; i < n; ++i) {
        if (table[i].p == nullptr) {
            table[i] = {p, bytes};
            return;
        }
    }
    __builtin_trap();  // more live blocks than the decoder ever holds
}

void* CachingAlloc(size_t bytes, uint32_t) {
    void* p = nullptr;
    for (Block& c : g_cached) {
        if (c.p != nullptr && c.bytes == bytes) {
            p = c.p;
            c = {};
            break;
        }
    }
    if (p == nullptr) p = std::malloc(bytes);
    if (p != nullptr) Remember(g_live, 8, p, bytes);
    return p;
}

void CachingFree(void* p) {
    size_t bytes = 0;
    for (Block& b : g_live) {
        if (b.p == p) {
            bytes = b.bytes;
            b = {};
        }
    }
    for (Block& c : g_cached) {
        if (c.p == nullptr) {
            c = {p, bytes};
            return;
        }
    }
    std::free(p);
}

// The plain entropy decoder and the fast ones (the generic copy, and the
// chosen routine table's) on the same payload (which sits at the end of its
// block, so none may read past it).
void CompareEntropyDecoders(const uint8_t* payload, size_t len) {
    static std::vector<uint8_t> ref(TB140_HUF_BYTES), fast(TB140_HUF_BYTES);
    const bool okRef = huf_decode_ref(payload, len, ref.data());
    const TB140_Error whyRef = TB140_LastError;
    const size_t coefficients = static_cast<size_t>(g_tb140.width) * g_tb140.height * 3 / 2;
    for (auto* decode : {huf_decode_fast, TQDEC_Dsp().huf_decode}) {
        const bool okFast = decode(payload, len, fast.data());
        if (okRef != okFast || whyRef != TB140_LastError) __builtin_trap();
        if (okRef && std::memcmp(ref.data(), fast.data(), coefficients) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool allocatorSet = (TQDEC_SetAllocator(CachingAlloc, CachingFree), true);
    (void)allocatorSet;
    if (size < 3) return 0;
    const int kind = data[0] & 1;
    const uint32_t fourcc = kFourCCs[(data[0] >> 1) & 3];
    RHX2Fmt_Prop_Contrast_Gamma((data[0] & 8) ? 5000 : 0, (data[0] & 8) ? 3 : 0);
    TQDEC_SetLevel(((data[0] >> 4) & 3) % (TQDEC_MaxLevel() + 1));
    const int* src = kSizes[data[1] & 15];
    const int* dst = (data[1] & 0x80) ? src : kSizes[data[2] & 15];
    uint64_t need = static_cast<uint64_t>(dst[0]) * dst[1] * (fourcc == FOURCC_RGB24 ? 3 : 1);
    if (fourcc != FOURCC_RGB24) need = need * (fourcc == FOURCC_RHS2 ? 0 : 3) / 2;
    if (fourcc == FOURCC_RHS2) need = 7;
    if (data[2] & 0x80) need += 1;  // a wrong length must be refused
    // Frame and output sit at the very end of long-lived blocks, so a read or
    // write past either is caught without a fresh large allocation per run.
    static std::vector<uint8_t> inBlock(1 << 20);
    static std::vector<uint8_t> outBlock(kMaxOut);
    const size_t frameLen = size - 3;
    if (frameLen > inBlock.size() || need > outBlock.size()) return 0;
    uint8_t* frame = inBlock.data() + inBlock.size() - frameLen;
    if (frameLen) std::memcpy(frame, data + 3, frameLen);
    uint8_t* out = outBlock.data() + outBlock.size() - need;
    uint32_t len = static_cast<uint32_t>(need);
    if (kind == 0) {
        RHX2Fmt_RHC2_TO_FourCC(frame, static_cast<uint32_t>(frameLen), out, &len, src[0], src[1], dst[0], dst[1],
                               fourcc);
    } else {
        RHX2Fmt_RHS2_TO_FourCC(frame, static_cast<uint32_t>(frameLen), out, &len, src[0], src[1], dst[0], dst[1],
                               fourcc);
    }
    if (len > need) __builtin_trap();
    const size_t header = kind == 0 ? RHC2_HEADER_BYTES : RHS2_HEADER_BYTES;
    if (InitializeFlag && TB140_CoefficientBuffer() != nullptr && frameLen >= header && g_tb140.width <= 192) {
        CompareEntropyDecoders(frame + header, frameLen - header);
    }
    // Mostly keep the set-up (the driver's steady state); sometimes start over.
    if ((data[2] & 0x70) == 0x70) RHX2Fmt_Free();
    return 0;
}
