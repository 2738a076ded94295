// Entropy coder: two plain bytes per block, then variable-length codes for the other 30
// positions, closed by the end-of-block code (end-of-frame code on the last block).
#include <cstdlib>

#include "encode/tq_encode_detail.h"

namespace tqenc {

// Gives each code a label with its bit pattern. Code::Count, or any value outside the enum, gets
// "?".
const char* CodeName(Code code) {
  switch (code) {
    case Code::Zero1: return "zero x1 (00)";
    case Code::Zero3: return "zero x3 (0100)";
    case Code::Zero4: return "zero x4 (0101)";
    case Code::Zero5: return "zero x5 (0110)";
    case Code::Zero6: return "zero x6 (0111)";
    case Code::EndOfBlock: return "end of block (10)";
    case Code::Plus1: return "+1 (1100)";
    case Code::Minus1: return "-1 (1101)";
    case Code::Plus2: return "+2 (111000)";
    case Code::Plus3: return "+3 (111001)";
    case Code::Plus4: return "+4 (111010)";
    case Code::Minus2: return "-2 (111100)";
    case Code::Minus3: return "-3 (111101)";
    case Code::Minus4: return "-4 (111110)";
    case Code::Escape6: return "6-bit escape (111111)";
    case Code::Escape8: return "8-bit escape (111011)";
    case Code::EndOfFrame: return "end of frame (111011 00000000)";
    case Code::Count: break;
  }
  return "?";
}

namespace detail {

void BitWriter::Put(uint32_t bits, int count) {
  // Bits go in most significant first. The mask keeps only the low `count` bits of `bits`. For
  // example, after 7 pending bits, Put(0b10, 2) makes pending_ 9; one byte acc_ >> 1 is emitted
  // and one bit stays pending.
  acc_ = (acc_ << count) | (bits & ((1u << count) - 1));
  pending_ += count;
  written_ += static_cast<size_t>(count);
  // Bits already emitted stay in acc_ above pending_. Each emitted byte is cut down to its low 8
  // bits by the cast.
  while (pending_ >= 8) {
    pending_ -= 8;
    out_.push_back(static_cast<uint8_t>(acc_ >> pending_));
  }
}

void BitWriter::Flush() {
  if (pending_ > 0) {
    // The last partial byte is padded on the right with zero bits.
    out_.push_back(static_cast<uint8_t>(acc_ << (8 - pending_)));
    pending_ = 0;
  }
  acc_ = 0;
}

namespace {

inline void Count(CodeCounts* counts, Code code) {
  if (counts) ++(*counts)[static_cast<int>(code)];
}

}  // namespace

// ±1 costs 4 bits and ±2..±4 cost 6 bits. Everything else takes an escape. For int8 input the
// 8-bit escape only carries values below -32 or above 31, so its byte is never 00000000 and cannot
// be read as the end-of-frame code, which shares the prefix 111011.
void PutValue(BitWriter& w, int v, CodeCounts* counts) {
  switch (v) {
    case 1: w.Put(0b1100, 4); Count(counts, Code::Plus1); return;
    case -1: w.Put(0b1101, 4); Count(counts, Code::Minus1); return;
    case 2: w.Put(0b111000, 6); Count(counts, Code::Plus2); return;
    case 3: w.Put(0b111001, 6); Count(counts, Code::Plus3); return;
    case 4: w.Put(0b111010, 6); Count(counts, Code::Plus4); return;
    case -2: w.Put(0b111100, 6); Count(counts, Code::Minus2); return;
    case -3: w.Put(0b111101, 6); Count(counts, Code::Minus3); return;
    case -4: w.Put(0b111110, 6); Count(counts, Code::Minus4); return;
    default: break;
  }
  if (v >= -32 && v <= 31) {
    w.Put(0b111111, 6);
    // This is the two's-complement low 6 bits; -5 becomes 0x3B.
    w.Put(static_cast<uint32_t>(v) & 0x3F, 6);
    Count(counts, Code::Escape6);
  } else {
    w.Put(0b111011, 6);
    w.Put(static_cast<uint32_t>(v) & 0xFF, 8);
    Count(counts, Code::Escape8);
  }
}

// n = 0 writes nothing. A run of 2 has no code of its own, so it becomes two single-zero codes.
// For n = 14: two Zero6 codes (8 bits), then two Zero1 codes (4 bits).
void PutZeroRun(BitWriter& w, int n, CodeCounts* counts) {
  // Runs of 3..6 cost four bits, a single zero two: six at a time, then the remainder.
  for (; n >= 6; n -= 6) {
    w.Put(0b0111, 4);
    Count(counts, Code::Zero6);
  }
  switch (n) {
    case 5: w.Put(0b0110, 4); Count(counts, Code::Zero5); break;
    case 4: w.Put(0b0101, 4); Count(counts, Code::Zero4); break;
    case 3: w.Put(0b0100, 4); Count(counts, Code::Zero3); break;
    default:
      for (; n > 0; --n) {
        w.Put(0b00, 2);
        Count(counts, Code::Zero1);
      }
  }
}

}  // namespace detail

bool EncodePayload(std::span<const int8_t> c, std::vector<uint8_t>& payload, CodeCounts* counts,
                   std::string* error) {
  if (c.empty() || c.size() % kBlockCoefficients != 0) {
    if (error) *error = "coefficient count must be a non-zero multiple of 32";
    return false;
  }
  // Every int8 value is codable (0 through the zero codes), so values need no check.
  detail::BitWriter w(payload);
  const size_t nblocks = c.size() / kBlockCoefficients;
  for (size_t b = 0; b < nblocks; ++b) {
    const int8_t* blk = c.data() + b * kBlockCoefficients;
    // The first two coefficients are always written as raw 8-bit bytes, even when they are zero.
    w.Put(static_cast<uint8_t>(blk[0]), 8);
    w.Put(static_cast<uint8_t>(blk[1]), 8);
    // last becomes the index of the last non-zero coefficient among positions 2..31, or 1 if there
    // is none. The zeros after it are implied by the end code.
    int last = 1;
    for (int i = kBlockCoefficients - 1; i >= 2; --i) {
      if (blk[i] != 0) {
        last = i;
        break;
      }
    }
    int run = 0;
    // Zeros only build up a run. A run is written just before the next non-zero value, so the
    // trailing run after last is never coded.
    for (int i = 2; i <= last; ++i) {
      if (blk[i] == 0) {
        ++run;
        continue;
      }
      detail::PutZeroRun(w, run, counts);
      run = 0;
      detail::PutValue(w, blk[i], counts);
    }
    // Every block ends with end-of-block, except the last. That one gets the 6-bit prefix plus a
    // zero byte, which is the end-of-frame code.
    if (b + 1 < nblocks) {
      w.Put(0b10, 2);
      if (counts) ++(*counts)[static_cast<int>(Code::EndOfBlock)];
    } else {
      w.Put(0b111011, 6);
      w.Put(0, 8);
      if (counts) ++(*counts)[static_cast<int>(Code::EndOfFrame)];
    }
  }
  w.Flush();
  // The zero tail is added after the flush, so it starts on a byte boundary.
  payload.insert(payload.end(), kPayloadTailBytes, 0);
  return true;
}

}  // namespace tqenc
