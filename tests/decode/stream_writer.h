// Hand-made coefficient streams for decoder tests, written from the code table
// alone so the tests do not lean on the encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace dectest {

// Packs bits most significant first. A zero byte is appended each time the bit count reaches a
// byte boundary, so the last byte is padded with zero bits.
class BitWriter {
public:
    // Writes the low bits of value, highest first; e.g. Put(5, 3) on an empty writer gives the
    // byte 0xA0 and Bits() of 3.
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (nbits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
            ++nbits_;
        }
    }
    // "01", "111011" ...: bits as text, for codes straight from the table.
    void Code(const char* text) {
        for (const char* c = text; *c; ++c) {
            // Characters other than 0 and 1 are skipped, so spaces may separate fields; "111011
            // 00000000" writes 14 bits.
            if (*c == '0' || *c == '1') Put(static_cast<uint32_t>(*c - '0'), 1);
        }
    }
    void Plain(uint8_t b) { Put(b, 8); }
    void EndOfBlock() { Code("10"); }
    // The escape prefix followed by an 8-bit zero. PutValue uses the escape only for values
    // outside -32..31, so this pattern never stands for a coefficient.
    void EndOfFrame() { Code("111011 00000000"); }
    size_t Bits() const { return nbits_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t nbits_ = 0;
};

// Shortest code for one signed coefficient value (not zero).
inline void PutValue(BitWriter& w, int v) {
    switch (v) {
        case 1: w.Code("1100"); return;
        case -1: w.Code("1101"); return;
        case 2: w.Code("111000"); return;
        case 3: w.Code("111001"); return;
        case 4: w.Code("111010"); return;
        case -2: w.Code("111100"); return;
        case -3: w.Code("111101"); return;
        case -4: w.Code("111110"); return;
        default: break;
    }
    // Values in -32..31 without their own code get "111111" and 6-bit two's complement, e.g. -5 is
    // 111111 111011. All others get "111011" and 8 bits, e.g. 100 is 111011 01100100.
    if (v >= -32 && v <= 31) {
        w.Code("111111");
        w.Put(static_cast<uint32_t>(v) & 0x3F, 6);
    } else {
        w.Code("111011");
        w.Put(static_cast<uint32_t>(v) & 0xFF, 8);
    }
}

// Each run of six zeros uses "0111". A remainder of 3 to 5 becomes one 4-bit code, 0100..0110,
// carrying n-3, and 1 or 2 left over are written as "00" each. E.g. 10 zeros give 0111 0101.
inline void PutZeros(BitWriter& w, int n) {
    while (n >= 6) { w.Code("0111"); n -= 6; }
    if (n >= 3) { w.Put(0x4 | static_cast<uint32_t>(n - 3), 4); n = 0; }
    while (n > 0) { w.Code("00"); --n; }
}

// Codes a whole coefficient buffer (blocks of 32 signed bytes) as a payload.
inline std::vector<uint8_t> EncodeBlocks(const std::vector<int8_t>& coeffs) {
    BitWriter w;
    const size_t nblocks = coeffs.size() / 32;
    for (size_t b = 0; b < nblocks; ++b) {
        const int8_t* c = &coeffs[b * 32];
        w.Plain(static_cast<uint8_t>(c[0]));
        w.Plain(static_cast<uint8_t>(c[1]));
        // Starting at 1 means a block with nothing non-zero after index 1 emits no codes before
        // its end code.
        int last = 1;
        for (int i = 2; i < 32; ++i) {
            if (c[i] != 0) last = i;
        }
        int zeros = 0;
        for (int i = 2; i <= last; ++i) {
            if (c[i] == 0) {
                ++zeros;
                continue;
            }
            PutZeros(w, zeros);
            zeros = 0;
            PutValue(w, c[i]);
        }
        if (b + 1 == nblocks) {
            w.EndOfFrame();
        } else {
            w.EndOfBlock();
        }
    }
    return w.Bytes();
}

// RHC2 header for a mode word (bytes 0, 2, 3 zero).
inline std::vector<uint8_t> Rhc2Header(uint32_t mode) {
    // Byte 1 takes the low nibble of the mode word, and bytes 4 to 6 take its bits 8-15, 16-23 and
    // 24-29. Bits 4-7, 30 and 31 are not carried.
    return {0, static_cast<uint8_t>(mode & 0x0F), 0, 0, static_cast<uint8_t>(mode >> 8),
            static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>((mode >> 24) & 0x3F)};
}

struct Rhs2Fields {
    int size = 0, th1 = 0, th2 = 0, th3 = 0, q1d = 0, q2d = 0, q3d = 0, q3a = 0, t3a = 0;
};

inline std::vector<uint8_t> Rhs2Header(const Rhs2Fields& f) {
    // Byte 1 always has bit 0 set. Fields are not masked, so each must fit its slot or it spills
    // into the neighbouring one.
    return {static_cast<uint8_t>(f.size),
            static_cast<uint8_t>(1 | f.t3a << 2 | f.th3 << 4),
            static_cast<uint8_t>(f.th1 | f.th2 << 4),
            static_cast<uint8_t>(f.q3a | f.q3d << 4),
            static_cast<uint8_t>(f.q2d | f.q1d << 4),
            0, 0, 0, 0};
}

// Mode word with the compression flag and the given field indices.
constexpr uint32_t ModeWord(int size, int th1, int th2, int th3, int q1d, int q2d, int q3d, int q3a, int t3a = 0) {
    // Layout: size in bits 0-7, the flag at bit 8, th1 through q3a as 3-bit fields from bit 9 in
    // steps of 3, and t3a from bit 30. E.g. ModeWord(2,0,0,0,0,0,0,0) is 0x102, which Rhc2Header
    // turns into byte 1 = 2 and byte 4 = 1.
    return static_cast<uint32_t>(size) | 1u << 8 | static_cast<uint32_t>(th1) << 9 | static_cast<uint32_t>(th2) << 12 |
           static_cast<uint32_t>(th3) << 15 | static_cast<uint32_t>(q1d) << 18 | static_cast<uint32_t>(q2d) << 21 |
           static_cast<uint32_t>(q3d) << 24 | static_cast<uint32_t>(q3a) << 27 | static_cast<uint32_t>(t3a) << 30;
}

}  // namespace dectest
