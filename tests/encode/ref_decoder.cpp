/*
 * Turns a coded frame back into an I420 picture. DecodeFrame reads the mode word from the header
 * and rejects frames whose bit 8 is clear. Initial then derives the dequantisation tables and the
 * coded size. HufDecode expands the variable-length payload into one byte per coefficient, in
 * 32-byte blocks. Synthesise consumes those blocks in order, inverse-transforming two rows at a
 * time into the Y, U and V planes. Setup is the only state shared between the steps, and
 * Synthesise depends on the buffer HufDecode filled.
 */
#include "tests/encode/ref_decoder.h"

#include <cstring>

namespace refdec {

namespace {

// Both tables are indexed by 3-bit fields of the mode word; entries 5 to 7 of kQuant and 6 to 7 of
// kThreshold read 0.
constexpr int kThreshold[8] = {0, 2, 4, 8, 16, 32, 0, 0};
constexpr int kQuant[8] = {1, 2, 4, 8, 16, 0, 0, 0};
// Approximation knee, indexed by the top two mode bits and used only for kind 1.
constexpr int kKnee[4] = {0, 32, 64, 96};

// The table is indexed by the coefficient byte read as int8. Zero stays 0, and other values move
// away from zero by the threshold. For example, with q=4 and th=2, byte 3 gives 14 and byte 0xFD
// (-3) gives -14.
void FillDetail(int16_t* t, int q, int th) {
  for (int i = -128; i < 128; ++i) {
    int v = i == 0 ? 0 : (i > 0 ? q * i + th : q * i - th);
    t[static_cast<uint8_t>(i)] = static_cast<int16_t>(v);
  }
}

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t len) : p_(p), len_(len) {}
  // False when the payload is exhausted.
  bool Get(int n, uint32_t* v) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= len_ * 8) return false;
      // Bits are taken most significant first: position 0 is bit 7 of byte 0, and position 9 is
      // bit 6 of byte 1.
      r = (r << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      ++pos_;
    }
    *v = r;
    return true;
  }
  // Partial bytes count as whole ones, so 9 bits read gives 2.
  size_t BytesTaken() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* p_;
  size_t len_;
  size_t pos_ = 0;
};

// One synthesis level; `last` produces clamped bytes into out8, otherwise 16-bit values into out16.
void Level(int kind, const int16_t* l, const int16_t* h, int n, int16_t* out16, uint8_t* out8) {
  // l holds the m low-band values and h the m high-band values. Even outputs add the mean of the
  // neighbouring highs to l, and odd outputs average two even neighbours minus 2*h. The first and
  // last samples lack a neighbour and use a per-kind rule. The last-sample rule reads h[m-2], so n
  // must be at least 4.
  const int m = n / 2;
  std::vector<int32_t> s(m), x(n);
  s[0] = kind == 0 ? l[0] + (h[0] >> 1) : l[0] + h[0];
  for (int k = 1; k < m; ++k) s[k] = l[k] + ((h[k - 1] + h[k]) >> 1);
  for (int k = 0; k < m; ++k) x[2 * k] = s[k];
  for (int k = 0; k + 1 < m; ++k) x[2 * k + 1] = ((s[k] + s[k + 1]) >> 1) - 2 * h[k];
  if (kind == 0)
    x[n - 1] = l[m - 1] - h[m - 1] + ((h[m - 2] - 2 * h[m - 1]) >> 2);
  else
    x[n - 1] = l[m - 1] - h[m - 1] + ((h[m - 2] - h[m - 1]) >> 1);
  for (int i = 0; i < n; ++i) {
    if (out8) {
      // Values are shifted by 128 and clamped: -130 gives 0, 0 gives 128, and 200 gives 255.
      out8[i] = x[i] < -128 ? 0 : (x[i] > 127 ? 255 : static_cast<uint8_t>(x[i] + 128));
    } else {
      out16[i] = static_cast<int16_t>(x[i]);
    }
  }
}

// Rebuilds two rows of r pixels from r/16 blocks. Within each 32-byte block, bytes 0-3 are
// approximation, 4-7 level-3 detail, 8-15 level-2 detail and 16-31 level-1 detail, split evenly
// between the two rows. Each row buffer is laid out as approx [0,r/8), level 3 [r/8,r/4), level 2
// [r/4,r/2) and level 1 [r/2,r).
void Strip(const Setup& s, const uint8_t* blocks, int r, uint8_t* row0, uint8_t* row1) {
  std::vector<int16_t> r0(r), r1(r);
  for (int j = 0; j < r / 16; ++j) {
    const uint8_t* c = blocks + 32 * j;
    for (int t = 0; t < 2; ++t) {
      r0[2 * j + t] = s.m3a[c[t]];
      r1[2 * j + t] = s.m3a[c[2 + t]];
      r0[r / 8 + 2 * j + t] = s.m3d[c[4 + t]];
      r1[r / 8 + 2 * j + t] = s.m3d[c[6 + t]];
    }
    for (int t = 0; t < 4; ++t) {
      r0[r / 4 + 4 * j + t] = s.m2d[c[8 + t]];
      r1[r / 4 + 4 * j + t] = s.m2d[c[12 + t]];
    }
    for (int t = 0; t < 8; ++t) {
      r0[r / 2 + 8 * j + t] = s.m1d[c[16 + t]];
      r1[r / 2 + 8 * j + t] = s.m1d[c[24 + t]];
    }
  }
  // Inverse vertical step: a=10 and b=3 give 7 for the upper row and 13 for the lower.
  for (int i = 0; i < r; ++i) {
    const int16_t a = r0[i], b = r1[i];
    r0[i] = static_cast<int16_t>(a - b);
    r1[i] = static_cast<int16_t>(a + b);
  }
  std::vector<int16_t> d1(r / 4), d2(r / 2);
  // Three horizontal levels double the length each time: r/8 values to r/4 into d1, then to r/2
  // into d2, then to r clamped bytes.
  for (int k = 0; k < 2; ++k) {
    const int16_t* row = k == 0 ? r0.data() : r1.data();
    Level(s.kind, row, row + r / 8, r / 4, d1.data(), nullptr);
    Level(s.kind, d1.data(), row + r / 4, r / 2, d2.data(), nullptr);
    Level(s.kind, d2.data(), row + r / 2, r, nullptr, k == 0 ? row0 : row1);
  }
}

}  // namespace

// Detail quantiser indices sit in bits 18, 21 and 24, and their thresholds in bits 9, 12 and 15.
// q3a sits at bit 27 and the knee at bit 30. The size code is the low 2 bits for kind 0 and the
// low 3 bits otherwise; a code whose table entry is 0x0 returns false.
bool Initial(int kind, uint32_t m, Setup* s) {
  s->kind = kind;
  FillDetail(s->m1d, kQuant[(m >> 18) & 7], kThreshold[(m >> 9) & 7]);
  FillDetail(s->m2d, kQuant[(m >> 21) & 7], kThreshold[(m >> 12) & 7]);
  FillDetail(s->m3d, kQuant[(m >> 24) & 7], kThreshold[(m >> 15) & 7]);
  const int q3a = kQuant[(m >> 27) & 7];
  const int t3a = kind == 1 ? kKnee[(m >> 30) & 3] : 0;
  for (int i = -128; i < 128; ++i) {
    const int u = q3a * i;
    // Past the knee the slope doubles while the curve stays continuous. With t3a=32, u=20 stays
    // 20, u=40 gives 48 and u=-40 gives -48. Kind 0 simply doubles u.
    const int v = u > t3a ? 2 * u - t3a : (u < -t3a ? 2 * u + t3a : u);
    s->m3a[static_cast<uint8_t>(i)] = static_cast<int16_t>(kind == 0 ? 2 * u : v);
  }
  static constexpr int kRhc[4][2] = {{640, 480}, {320, 240}, {160, 120}, {0, 0}};
  static constexpr int kRhs[8][2] = {{640, 480}, {352, 288}, {320, 240}, {256, 180}, {192, 144}, {160, 120}, {0, 0}, {0, 0}};
  const int* wh = kind == 0 ? kRhc[m & 3] : kRhs[m & 7];
  if (wh[0] == 0) return false;
  s->width = wh[0];
  s->height = wh[1];
  return true;
}

// Gathers the header's scattered fields into the bit positions Initial reads, with bit 8 (coded
// versus raw) taken from b[1] bit 0 for kind 1. Kind 0 reads up to b[6] and kind 1 up to b[4];
// DecodeFrame checks the header length first.
uint32_t ModeWordFromHeader(int kind, const uint8_t* b) {
  if (kind == 0)
    return (static_cast<uint32_t>(b[6] & 0x3F) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
           (static_cast<uint32_t>(b[4]) << 8) | (b[1] & 0x0Fu);
  uint32_t m = b[0] & 0x1Fu;
  m |= static_cast<uint32_t>(b[1] & 1) << 8;
  m |= static_cast<uint32_t>(b[2] & 7) << 9;
  m |= static_cast<uint32_t>((b[2] >> 4) & 7) << 12;
  m |= static_cast<uint32_t>((b[1] >> 4) & 7) << 15;
  m |= static_cast<uint32_t>((b[4] >> 4) & 7) << 18;
  m |= static_cast<uint32_t>(b[4] & 7) << 21;
  m |= static_cast<uint32_t>((b[3] >> 4) & 7) << 24;
  m |= static_cast<uint32_t>(b[3] & 7) << 27;
  m |= static_cast<uint32_t>((b[1] >> 2) & 3) << 30;
  return m;
}

bool HufDecode(const Setup& s, const uint8_t* payload, size_t len, std::vector<uint8_t>& coef, Counts* counts,
               std::string* why) {
  auto fail = [why](const char* t) {
    if (why) *why = t;
    return false;
  };
  auto count = [counts](CodeId id) {
    if (counts) ++(*counts)[id];
  };
  const long framesize = static_cast<long>(s.width) * s.height * 3 / 2;
  // Room for a block running past its 32 positions within the position budget.
  coef.assign(static_cast<size_t>(framesize) + 2048, 0);
  const long nblocks = framesize / 32;
  // Each finished block costs exactly 32 positions net, because the end-of-block step charges or
  // refunds the gap to start+32. A block can therefore run past its 32 positions only into the
  // remaining slack, which is at most framesize+1024 positions.
  long budget = framesize + 1024;
  long start = 0, done = 0;
  BitReader br(payload, len);
  for (;;) {
    if (budget <= 0) return fail("position budget exhausted at a block start");
    uint32_t v = 0;
    // Each block opens with two raw 8-bit coefficients before its codes.
    for (int k = 0; k < 2; ++k) {
      if (!br.Get(8, &v)) return fail("payload exhausted");
      coef[static_cast<size_t>(start + k)] = static_cast<uint8_t>(v);
    }
    budget -= 2;
    long pos = start + 2;
    auto put = [&](int value) {
      coef[static_cast<size_t>(pos++)] = static_cast<uint8_t>(value);
      return --budget >= 0;
    };
    auto skip = [&](int n) {
      pos += n;
      budget -= n;
      return budget >= 0;
    };
    for (;;) {
      uint32_t b = 0, c = 0, d = 0;
      if (!br.Get(2, &b)) return fail("payload exhausted");
      // Codes: 10 ends the block, 00 skips one zero, 01cc skips 3 to 6 zeros, 1100 is +1 and 1101
      // is -1. Longer codes start 1110 or 1111.
      if (b == 0b10) {
        count(kEob);
        if (++done > nblocks) return fail("too many blocks");
        budget -= start + 32 - pos;
        if (budget < 0) return fail("position budget exhausted");
        start += 32;
        break;
      }
      if (b == 0b00) {
        count(kZero1);
        if (!skip(1)) return fail("position budget exhausted");
        continue;
      }
      if (!br.Get(2, &c)) return fail("payload exhausted");
      if (b == 0b01) {
        count(static_cast<CodeId>(kZero3 + c));
        if (!skip(3 + static_cast<int>(c))) return fail("position budget exhausted");
        continue;
      }
      if (c == 0b00 || c == 0b01) {
        count(c == 0 ? kP1 : kM1);
        if (!put(c == 0 ? 1 : -1)) return fail("position budget exhausted");
        continue;
      }
      if (!br.Get(2, &d)) return fail("payload exhausted");
      // This rebuilds the full 6-bit code; here c is 10 or 11.
      const uint32_t code = 0b110000 | (c << 2) | d;
      int value = 0;
      switch (code) {
        case 0b111000: value = 2; count(kP2); break;
        case 0b111001: value = 3; count(kP3); break;
        case 0b111010: value = 4; count(kP4); break;
        case 0b111100: value = -2; count(kM2); break;
        case 0b111101: value = -3; count(kM3); break;
        case 0b111110: value = -4; count(kM4); break;
        case 0b111111:
          if (!br.Get(6, &v)) return fail("payload exhausted");
          // Six-bit two's complement: v=40 has bit 0x20 set and gives -24.
          value = (v & 0x20) ? static_cast<int>(v) - 64 : static_cast<int>(v);
          count(kEsc6);
          break;
        default:  // 111011
          if (!br.Get(8, &v)) return fail("payload exhausted");
          value = static_cast<int8_t>(v);
          // An 8-bit escape of zero is the end-of-frame code rather than a value. It closes the
          // current block and must follow exactly nblocks-1 block ends.
          if (value == 0) {
            count(kEof);
            if (done + 1 != nblocks) return fail("end of frame in the wrong block");
            budget -= start + 32 - pos;
            if (budget < 0) return fail("position budget exhausted");
            if (br.BytesTaken() > 461824) return fail("payload byte limit");
            return true;
          }
          count(kEsc8);
          break;
      }
      if (!put(value)) return fail("position budget exhausted");
    }
  }
}

// For each group g, Synthesise decodes four luma rows and two rows of each chroma plane. Kind 0
// interleaves Y, U, Y, V, and kind 1 does Y, Y, U, V. A luma strip takes yb=2w bytes and a chroma
// strip takes cb bytes. For 640x480 that is 1280+1280+640+640=3840 bytes per group over 120
// groups, which equals framesize, 460800.
void Synthesise(const Setup& s, const uint8_t* coef, uint8_t* out) {
  const int w = s.width, h = s.height, cw = w / 2;
  uint8_t* y = out;
  uint8_t* u = out + w * h;
  uint8_t* v = out + w * h * 5 / 4;
  const int yb = w / 16 * 32, cb = w / 32 * 32;
  const uint8_t* p = coef;
  for (int g = 0; g < h / 4; ++g) {
    auto luma = [&](int row) {
      Strip(s, p, w, y + row * w, y + (row + 1) * w);
      p += yb;
    };
    auto chroma = [&](uint8_t* plane) {
      Strip(s, p, cw, plane + 2 * g * cw, plane + (2 * g + 1) * cw);
      p += cb;
    };
    if (s.kind == 0) {
      luma(4 * g);
      chroma(u);
      luma(4 * g + 2);
      chroma(v);
    } else {
      luma(4 * g);
      luma(4 * g + 2);
      chroma(u);
      chroma(v);
    }
  }
}

bool DecodeFrame(int kind, const std::vector<uint8_t>& frame, std::vector<uint8_t>& i420, int* width, int* height,
                 Counts* counts, std::string* why) {
  // The header is 7 bytes for kind 0 and 9 for kind 1; the payload follows it.
  const size_t hdr = kind == 0 ? 7 : 9;
  if (frame.size() < hdr) {
    if (why) *why = "short frame";
    return false;
  }
  const uint32_t mode = ModeWordFromHeader(kind, frame.data());
  if (((mode >> 8) & 1) == 0) {
    if (why) *why = "raw frame";
    return false;
  }
  Setup s;
  if (!Initial(kind, mode, &s)) {
    if (why) *why = "invalid size code";
    return false;
  }
  std::vector<uint8_t> coef;
  if (!HufDecode(s, frame.data() + hdr, frame.size() - hdr, coef, counts, why)) return false;
  // The output takes the size coded in the mode word, which may differ from the size the caller
  // expects.
  i420.assign(static_cast<size_t>(s.width) * s.height * 3 / 2, 0);
  Synthesise(s, coef.data(), i420.data());
  if (width) *width = s.width;
  if (height) *height = s.height;
  return true;
}

}  // namespace refdec
