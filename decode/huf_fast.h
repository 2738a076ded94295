// The fast entropy decoder, compiled once for any x86-64 processor
// (tb140_decomp.cpp) and once more where BMI2, MOVBE and 256-bit stores
// shorten its step (dsp_avx512.cpp). Internal linkage on purpose, as in
// dsp_internal.h: each copy serves only its own table.
//
// The fast entropy decoder: a 64-bit cache topped up without branches once per
// step, and a table on the next 12 bits that takes a whole group of codes at once:
// any zero codes, a value code (a 6-bit escape included), more zero codes and
// a second value, then an end of block, as far as they lie complete within the
// 12 bits. 8-bit escapes go through the 8-bit tables. A step that ends a block
// also opens the next one, so block boundaries cost no mispredicted branch.
//
// It decodes optimistically, for streams whose blocks stay within their 32
// positions (every encoder's do). The block after the current one is then
// untouched, so each step clears it and stores its plain bytes as the cache
// holds them; the step that ends the block stores the right ones last. That
// replaces clearing the whole buffer first, and a value a group lacks is a
// zero stored at its end. A block that steps past its 32 positions, like any
// failure, sends the frame to the reference decoder, which also gives the
// exact reason: grouped steps may read on past the code where it stops.
// The payload end is checked lazily: bytes past it load as zero, and since
// the bit position only grows, a frame that consumed any of them is decoded
// again when it stops, whatever stopped it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "decode/tb140_decomp.h"

namespace tqdec {
namespace {


// A group: the bits it takes (0: an 8-bit escape comes first), 32 when it
// ends the block, each value's position from the step's first and the
// positions the step covers before any end of block. A missing value is a
// zero at that end.
struct Group {
    uint8_t shift;     // group bits, plus 16 for the next block's plain bytes
    uint8_t eob32;     // 32 when the group ends the block
    uint8_t off1, val1;
    uint8_t off2, val2;
    uint8_t advance;
    uint8_t plainAt;   // where the next block's plain bytes start in the cache
};

// The value of a short code (or a 6-bit escape) at the top of `rest` bits of
// v at offset `used`; its length, or 0 when none is complete there.
constexpr int ShortValue(uint32_t v, int used, uint32_t* value) {
    const int rest = 12 - used;
    auto bitsAt = [&](int n) { return (v >> (12 - used - n)) & ((1u << n) - 1); };
    if (rest >= 4 && bitsAt(4) == 0xC) return *value = 1, 4;
    if (rest >= 4 && bitsAt(4) == 0xD) return *value = 255, 4;
    if (rest >= 6 && (bitsAt(6) >> 3) == 7) {
        switch (bitsAt(6) & 7) {
            case 0: return *value = 2, 6;
            case 1: return *value = 3, 6;
            case 2: return *value = 4, 6;
            case 4: return *value = 254, 6;
            case 5: return *value = 253, 6;
            case 6: return *value = 252, 6;
            case 7:  // 6-bit escape, when its value bits are here too
                if (rest >= 12) {
                    uint32_t x = bitsAt(12) & 0x3F;
                    if (x >= 32) x += 0xC0;
                    return *value = x, 12;
                }
                return 0;
            default: return 0;  // 8-bit escape: slow path
        }
    }
    return 0;
}

constexpr int Zeros(uint32_t v, int* used) {
    int zeros = 0;
    while (true) {
        const int rest = 12 - *used;
        const uint32_t top2 = rest >= 2 ? (v >> (rest - 2)) & 3 : 4;
        if (top2 == 0) {
            zeros += 1;
            *used += 2;
        } else if (top2 == 1 && rest >= 4) {
            zeros += 3 + static_cast<int>((v >> (rest - 4)) & 3);
            *used += 4;
        } else {
            return zeros;
        }
    }
}

constexpr bool EobAt(uint32_t v, int used) {
    const int rest = 12 - used;
    return rest >= 2 && ((v >> (rest - 2)) & 3) == 2;
}

constexpr Group MakeGroup(uint32_t v) {
    Group g{};
    int used = 0;
    int covered = Zeros(v, &used);
    uint32_t v1 = 0, v2 = 0;
    int at1 = -1, at2 = -1;
    if (!EobAt(v, used)) {
        if (const int len1 = ShortValue(v, used, &v1); len1 > 0) {
            used += len1;
            at1 = covered++;
            int after = used;
            const int z2 = Zeros(v, &after);
            // A second value only with the zeros before it.
            if (const int len2 = ShortValue(v, after, &v2); len2 > 0) {
                used = after + len2;
                at2 = covered + z2;
                covered += z2 + 1;
            }
        }
    }
    const bool eob = EobAt(v, used);
    if (eob) used += 2;
    g.shift = static_cast<uint8_t>(used == 0 ? 0 : used + (eob ? 16 : 0));
    g.eob32 = eob ? 32 : 0;
    g.advance = static_cast<uint8_t>(covered);
    g.off1 = static_cast<uint8_t>(at1 < 0 ? covered : at1);
    g.val1 = static_cast<uint8_t>(at1 < 0 ? 0 : v1);
    g.off2 = static_cast<uint8_t>(at2 < 0 ? covered : at2);
    g.val2 = static_cast<uint8_t>(at2 < 0 ? 0 : v2);
    g.plainAt = static_cast<uint8_t>(used);
    return g;
}

struct GroupTable {
    Group e[4096];
};

constexpr GroupTable MakeGroupTable() {
    GroupTable t{};
    for (uint32_t v = 0; v < 4096; ++v) t.e[v] = MakeGroup(v);
    return t;
}

alignas(64) constexpr GroupTable kGroups = MakeGroupTable();

inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline bool HufDecodeFast(const uint8_t* payload, size_t payloadLen, uint8_t* buffer) {
    const TB140_Params& p = g_tb140;
    const size_t framesize = static_cast<size_t>(p.width) * p.height * 3 / 2;
    const size_t blocksEnd = framesize / 32 * 32;  // start of a block past the frame's count
    // Block 0 is cleared here; every other block by the steps of the one before it.
    std::memset(buffer, 0, 32);

    // Bytes are taken whole into the cache from `src` on, which may pass the
    // payload's end; below `wordStop` a whole word can be read.
    const uint8_t* src = payload;
    const uint8_t* const wordStop = payloadLen >= 8 ? payload + payloadLen - 7 : payload;
    uint64_t cache = 0;
    uint64_t bits = 0;     // valid bits at the top of the cache
    // Tops the cache up to 56..63 bits without a branch on the bit count.
    // Below the valid bits the cache may hold part of the next byte; it is the
    // same stream bits either way, so OR-ing them in again is harmless.
    auto refill = [&]() {
        uint64_t word;
        if (src < wordStop) [[likely]] {
            word = LoadBe64(src);
        } else {
            word = 0;
            const size_t taken = static_cast<size_t>(src - payload);
            for (size_t i = 0; i < 8; ++i) {
                const uint64_t b = taken + i < payloadLen ? payload[taken + i] : 0;
                word |= b << (56 - 8 * i);
            }
        }
        cache |= word >> bits;
        src += (bits ^ 63) >> 3;  // whole bytes now below the valid bits: (63 - bits) / 8
        bits |= 56;
    };
    auto finish = [&](bool ok) {
        const uint64_t used = static_cast<uint64_t>(src - payload) * 8 - bits;
        if (ok && used <= static_cast<uint64_t>(payloadLen) * 8) {
            std::memset(buffer + blocksEnd, 0, framesize - blocksEnd);  // no block covers these
            TB140_LastError = TB140_OK;
            return true;
        }
        return huf_decode_ref(payload, payloadLen, buffer);
    };

    // The current block, the position within it, and the bytes of whole
    // blocks still allowed after it.
    uint8_t* block = buffer;
    size_t at = 2;
    ptrdiff_t left = static_cast<ptrdiff_t>(blocksEnd) - 32;
    refill();
    buffer[0] = static_cast<uint8_t>(cache >> 56);
    buffer[1] = static_cast<uint8_t>(cache >> 48);
    cache <<= 16;
    bits -= 16;
    refill();

    // The cache holds 56 bits or more at the top of each step and a step takes
    // at most 28, so the next step's table index is known before the refill
    // lands: carrying it separately keeps the refill off the critical path.
    const Group* next = kGroups.e + (cache >> 52);
    for (;;) {
        const Group& g = *next;
        const uint64_t shift = g.shift;
        if (shift != 0) [[likely]] {
            uint8_t* const q = block + at;
            q[g.off1] = g.val1;
            q[g.off2] = g.val2;
            const size_t end = at + g.advance;
            const size_t eob32 = g.eob32;
            // The next block: cleared, with its plain bytes first.
            const uint16_t plain = __builtin_bswap16(static_cast<uint16_t>((cache << g.plainAt) >> 48));
            uint8_t* const after = block + 32;
#if defined(__AVX__)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(after), _mm256_setzero_si256());
            std::memcpy(after, &plain, 2);
#elif defined(__SSE2__)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(after), _mm_cvtsi32_si128(plain));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(after + 16), _mm_setzero_si128());
#else
            std::memset(after, 0, 32);
            std::memcpy(after, &plain, 2);
#endif
            cache <<= shift;
            bits -= shift;
            next = kGroups.e + (cache >> 52);
            refill();
            // A block stepping past its 32 positions leaves the optimistic
            // path, as does a block opening past the frame's count (which
            // lies within the budget).
            left -= static_cast<ptrdiff_t>(eob32);
            if ((static_cast<ptrdiff_t>(32 - end) | left) < 0) [[unlikely]] return finish(false);
            block += eob32;
            at = eob32 ? 2 : end;
            continue;
        }
        // An escape: 111111 + 6 bits or 111011 + 8 bits.
        const uint32_t look = static_cast<uint32_t>(cache >> 56);
        uint32_t value;
        if (stateTable0[look] == -2) {
            value = static_cast<uint32_t>(static_cast<int8_t>(static_cast<uint8_t>(cache >> 50) & 0xFC) >> 2) & 0xFF;
            cache <<= 12;
            bits -= 12;
        } else {
            value = static_cast<uint32_t>(cache >> 50) & 0xFF;
            cache <<= 14;
            bits -= 14;
            if (value == 0) {
                // The end code: only in the last block, and the payload up to
                // it within the byte limit.
                if (left != 0) return finish(false);
                const uint64_t used64 = static_cast<uint64_t>(src - payload) * 8 - bits;
                if ((used64 + 7) / 8 > TB140_MAX_PAYLOAD) return finish(false);
                return finish(true);
            }
        }
        block[at] = static_cast<uint8_t>(value);
        if (++at > 32) return finish(false);
        refill();
        next = kGroups.e + (cache >> 52);
    }
}

}  // namespace
}  // namespace tqdec
