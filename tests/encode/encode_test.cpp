// Encoder tests. Frames are decoded by the test-side reference decoder (tests/encode/ref_decoder),
// which is written from the frame format alone and shares no code with the encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encode/tq_encode.h"
#include "encode/tq_encode_detail.h"
#include "tests/encode/ref_decoder.h"
#include "tests/encode/test_pictures.h"

namespace {

using enctest::Image420;
using enctest::Scene;
using tqenc::Kind;

// Maps the kind to the number the reference decoder expects: 0 for RHC2 and 1 for RHS2.
int KindId(Kind k) { return k == Kind::RHC2 ? 0 : 1; }

// Packs a mode word from explicit fields, looking up the size code for w x h. An unknown size
// fails the test through EXPECT_TRUE, but a packed word is still returned. t3a defaults to 0, the
// only value RHC2 accepts.
uint32_t Mode(Kind kind, int w, int h, int th1, int th2, int th3, int q1d, int q2d, int q3d, int q3a, int t3a = 0) {
  tqenc::ModeFields f;
  EXPECT_TRUE(tqenc::SizeCodeFor(kind, w, h, &f.sizeCode));
  f.th1 = th1; f.th2 = th2; f.th3 = th3;
  f.q1d = q1d; f.q2d = q2d; f.q3d = q3d; f.q3a = q3a; f.t3a = t3a;
  return tqenc::PackModeWord(f);
}

// Holds the outcome of a reference decode: whether it worked, the decoded size (the coded width
// for narrow RHS2 pictures), the I420 samples, how often each code appeared, and the reason for
// any failure.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> i420;
  refdec::Counts counts{};
  std::string why;
};

Decoded RefDecode(Kind kind, const std::vector<uint8_t>& frame) {
  Decoded d;
  d.ok = refdec::DecodeFrame(KindId(kind), frame, d.i420, &d.width, &d.height, &d.counts, &d.why);
  return d;
}

// ------------------------------------------------------------------------------------------------
// Mode word and headers.

TEST(EncodeHeader, ModeWordSurvivesTheHeaderOfEitherKind) {
  // There are 500 random field sets per kind. RHC2 size codes run 0 to 2 and RHS2 codes 0 to 5, so
  // the sizes refused in the bad-mode test below never appear.
  std::mt19937 rng(5);
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    for (int trial = 0; trial < 500; ++trial) {
      tqenc::ModeFields f;
      f.sizeCode = static_cast<int>(rng() % (kind == Kind::RHC2 ? 3 : 6));
      if (kind == Kind::RHC2) f.sizeCode |= static_cast<int>(rng() % 4) << 2;  // still-size bits ride along
      f.th1 = rng() % 8; f.th2 = rng() % 8; f.th3 = rng() % 8;
      f.q1d = rng() % 8; f.q2d = rng() % 8; f.q3d = rng() % 8; f.q3a = rng() % 8;
      // Only RHS2 carries t3a; for RHC2 it stays 0 so the word remains valid.
      f.t3a = kind == Kind::RHS2 ? static_cast<int>(rng() % 4) : 0;
      const uint32_t m = tqenc::PackModeWord(f);
      std::vector<uint8_t> hdr;
      std::string err;
      ASSERT_TRUE(tqenc::WriteHeader(kind, m, hdr, &err)) << err;
      // RHC2 headers are 7 bytes and RHS2 headers 9. The reference decoder must read back the same
      // word, and unpacking must give back the fields.
      ASSERT_EQ(hdr.size(), kind == Kind::RHC2 ? 7u : 9u);
      EXPECT_EQ(refdec::ModeWordFromHeader(KindId(kind), hdr.data()), m);
      const tqenc::ModeFields back = tqenc::UnpackModeWord(m);
      EXPECT_EQ(back.q1d, f.q1d);
      EXPECT_EQ(back.t3a, f.t3a);
      EXPECT_EQ(back.th3, f.th3);
    }
  }
}

TEST(EncodeHeader, FieldPositionsOfTheTwoLayouts) {
  // th1=1 th2=2 th3=3 q1d=4 q2d=1 q3d=2 q3a=3 t3a=2 on 352x288 (RHS2 code 1).
  tqenc::ModeFields f;
  f.sizeCode = 1; f.th1 = 1; f.th2 = 2; f.th3 = 3; f.q1d = 4; f.q2d = 1; f.q3d = 2; f.q3a = 3; f.t3a = 2;
  std::vector<uint8_t> h;
  ASSERT_TRUE(tqenc::WriteHeader(Kind::RHS2, tqenc::PackModeWord(f), h, nullptr));
  // The expected RHS2 bytes are built from the field values with explicit shifts, so a field
  // written at the wrong position shows up as a wrong byte. The last four bytes are zero.
  const std::vector<uint8_t> rhs = {0x01, 0x01 | (2 << 2) | (3 << 4), 0x01 | (2 << 4), 0x03 | (2 << 4), 0x01 | (4 << 4),
                                    0, 0, 0, 0};
  EXPECT_EQ(h, rhs);
  // RHC2: T = flag | th1<<1 | th2<<4 | th3<<7 | q1d<<10 | q2d<<13 | q3d<<16 | q3a<<19, bytes 4-6.
  f.t3a = 0;
  f.sizeCode = 2;
  h.clear();
  ASSERT_TRUE(tqenc::WriteHeader(Kind::RHC2, tqenc::PackModeWord(f), h, nullptr));
  // With these values t is 0x1A31A3, stored low byte first as A3 31 1A in bytes 4 to 6. Byte 1
  // carries size code 2.
  const uint32_t t = 1 | 1 << 1 | 2 << 4 | 3 << 7 | 4 << 10 | 1 << 13 | 2 << 16 | 3 << 19;
  const std::vector<uint8_t> rhc = {0, 2, 0, 0, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16)};
  EXPECT_EQ(h, rhc);
}

struct BadMode {
  const char* name;
  Kind kind;
  uint32_t mode;
};

TEST(EncodeHeader, RefusesModeWordsTheFormatCannotCarry) {
  const Image420 img = enctest::MakeScene(Scene::Gradient, 160, 120);
  const uint32_t good = tqenc::DefaultModeWord(Kind::RHC2, 160, 120);
  // Each word breaks one rule of a valid RHC2 160x120 word; clearing the size bits gives code 0,
  // which does not belong to 160x120. In every case the encoder must fail, give a reason, and
  // leave the output empty even though it started with three bytes.
  const BadMode cases[] = {
      {"compression flag clear", Kind::RHC2, good & ~0x100u},
      {"RHC2 size code 3", Kind::RHC2, (good & ~3u) | 3u},
      {"RHC2 with t3a", Kind::RHC2, good | (1u << 30)},
      {"RHC2 size bit 4", Kind::RHC2, good | 0x10u},
      {"size code of another picture", Kind::RHC2, good & ~3u},
      {"RHS2 size code 6", Kind::RHS2, 0x106},
      {"RHS2 size code 7", Kind::RHS2, 0x107},
      {"RHS2 size bit 3", Kind::RHS2, 0x10D},
  };
  for (const BadMode& c : cases) {
    std::vector<uint8_t> out = {1, 2, 3};
    std::string err;
    EXPECT_FALSE(tqenc::EncodeFrame(c.kind, c.mode, img.View(), out, &err)) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(EncodeHeader, RefusesPicturesOfOtherSizesOrMissingPlanes) {
  struct Case { Kind kind; int w, h; };
  const Case sizes[] = {{Kind::RHC2, 352, 288}, {Kind::RHC2, 240, 180}, {Kind::RHC2, 176, 144}, {Kind::RHS2, 320, 200},
                        {Kind::RHS2, 648, 480}, {Kind::RHC2, 0, 0}};
  // Scenes are made at least 2x2 and then given a wrong size in the view, 0x0 included. The
  // encoder must refuse each one, and DefaultModeWord must return 0 for it.
  for (const Case& c : sizes) {
    const Image420 img = enctest::MakeScene(Scene::Flat, std::max(c.w, 2), std::max(c.h, 2));
    tqenc::Picture420 p = img.View();
    p.width = c.w;
    p.height = c.h;
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(tqenc::EncodeFrame(c.kind, 0x100, p, out, &err)) << c.w << "x" << c.h;
    EXPECT_EQ(tqenc::DefaultModeWord(c.kind, c.w, c.h), 0u);
  }
  const Image420 img = enctest::MakeScene(Scene::Flat, 160, 120);
  tqenc::Picture420 p = img.View();
  // A missing V plane, and then a luma stride of 100 that is shorter than the 160-pixel row, must
  // each be refused.
  p.v = nullptr;
  std::vector<uint8_t> out;
  EXPECT_FALSE(tqenc::EncodeFrame(Kind::RHC2, tqenc::DefaultModeWord(Kind::RHC2, 160, 120), p, out, nullptr));
  p = img.View();
  p.yStride = 100;
  EXPECT_FALSE(tqenc::EncodeFrame(Kind::RHC2, tqenc::DefaultModeWord(Kind::RHC2, 160, 120), p, out, nullptr));
}

TEST(EncodeHeader, NullFrameSignature) {
  std::vector<uint8_t> f;
  tqenc::WriteNullFrame(f);
  ASSERT_EQ(f.size(), 7u);
  // Byte i of the null frame equals 6 − i, so the seven bytes count down from 6 to 0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i] + i, 6);
}

// ------------------------------------------------------------------------------------------------
// Forward transform.

// Unrounded synthesis level, written from the filter definitions.
void SynthLevel(Kind kind, const double* l, const double* h, int n, double* x) {
  // Inverts one analysis level for even n, with m = n/2 low and high coefficients. Even samples
  // come from s. Odd samples are the mean of the neighbouring evens less 2*h[k], and the last
  // sample follows a boundary rule. RHC2 and RHS2 differ only at s[0] and at that last sample.
  const int m = n / 2;
  std::vector<double> s(m);
  s[0] = kind == Kind::RHC2 ? l[0] + h[0] / 2 : l[0] + h[0];
  for (int k = 1; k < m; ++k) s[k] = l[k] + (h[k - 1] + h[k]) / 2;
  for (int k = 0; k < m; ++k) x[2 * k] = s[k];
  for (int k = 0; k + 1 < m; ++k) x[2 * k + 1] = (s[k] + s[k + 1]) / 2 - 2 * h[k];
  x[n - 1] = kind == Kind::RHC2 ? l[m - 1] - h[m - 1] + (h[m - 2] - 2 * h[m - 1]) / 4
                                : l[m - 1] - h[m - 1] + (h[m - 2] - h[m - 1]) / 2;
}

TEST(EncodeAnalysis, LevelIsTheInverseOfTheSynthesisLevel) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> val(-128, 127);
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    // Lengths start at 4, so the boundary rule, which reads h[m-2], always has two high
    // coefficients.
    for (int n : {4, 6, 20, 40, 80, 160, 640}) {
      std::vector<double> x(n), l(n / 2), h(n / 2), back(n);
      for (double& v : x) v = val(rng);
      tqenc::detail::AnalyseLevel(kind, x.data(), n, l.data(), h.data());
      SynthLevel(kind, l.data(), h.data(), n, back.data());
      // The tolerance of 1e-9 means analysis followed by this synthesis must be exact apart from
      // double rounding.
      for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], x[i], 1e-9) << "n=" << n << " i=" << i;
    }
  }
}

TEST(EncodeAnalysis, SmoothRowsPutTheirEnergyInTheLowestBand) {
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    std::vector<double> x(320), out(320);
    for (int i = 0; i < 320; ++i) x[i] = -60 + 0.3 * i;  // a ramp
    // AnalyseRow writes every level into out. The finest detail band fills the upper half, and the
    // lowest band fills the first 40 entries, one per 8 input samples.
    tqenc::detail::AnalyseRow(kind, x.data(), 320, out.data());
    // Interior detail of a ramp is exactly zero for this predictor; only the row ends may differ.
    for (int i = 320 / 2 + 1; i < 320 - 1; ++i) EXPECT_NEAR(out[i], 0.0, 1e-9) << i;
    // The lowest band follows the ramp (every 8th sample).
    for (int k = 1; k < 40 - 1; ++k) EXPECT_NEAR(out[k], x[8 * k], 1.0) << k;
  }
}

// ------------------------------------------------------------------------------------------------
// Quantisation.

TEST(EncodeQuantiser, TablesMatchTheDecoderAndNearestIsOptimal) {
  // Covers every q and th index from 0 to 7 and, for RHS2, t3a from 0 to 3; for RHC2 the t3 loop
  // repeats the same word, since t3a stays 0. The encoder's four band tables must match the
  // reference decoder's tables at every 8-bit index.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> val(-5000, 5000);
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    for (int qi = 0; qi < 8; ++qi) {
      for (int ti = 0; ti < 8; ++ti) {
        for (int t3 = 0; t3 < 4; ++t3) {
          tqenc::ModeFields f;
          f.q1d = qi; f.q2d = (qi + 1) % 8; f.q3d = (qi + 2) % 8; f.q3a = qi;
          f.th1 = ti; f.th2 = (ti + 3) % 8; f.th3 = (ti + 5) % 8; f.t3a = kind == Kind::RHS2 ? t3 : 0;
          const uint32_t m = tqenc::PackModeWord(f) | 0x100u;
          refdec::Setup s;
          ASSERT_TRUE(refdec::Initial(KindId(kind), m, &s));
          const tqenc::detail::Quantisers qs = tqenc::detail::QuantisersFor(kind, f);
          const int16_t* tables[4] = {s.m1d, s.m2d, s.m3d, s.m3a};
          for (int b = 0; b < 4; ++b)
            for (int i = -128; i < 128; ++i)
              ASSERT_EQ(qs.band[b].Reconstruct(i), tables[b][static_cast<uint8_t>(i)]) << "band " << b << " i " << i;
          for (int trial = 0; trial < 40; ++trial) {
            // Half the trials are divided by 100, so small values near zero are covered as well as
            // large ones.
            const double c = trial < 20 ? val(rng) : val(rng) / 100;
            for (int b = 0; b < 4; ++b) {
              const int got = qs.band[b].Nearest(c);
              ASSERT_GE(got, -128);
              ASSERT_LE(got, 127);
              // A brute-force search over all 256 codes must find the same smallest error as
              // Nearest; on a tie, Nearest may pick a different code.
              double best = 1e18;
              for (int i = -128; i < 128; ++i) best = std::min(best, std::fabs(c - tables[b][static_cast<uint8_t>(i)]));
              ASSERT_DOUBLE_EQ(std::fabs(c - tables[b][static_cast<uint8_t>(got)]), best) << "band " << b << " c " << c;
            }
          }
        }
      }
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Entropy coder.

std::vector<int8_t> RandomBlocks(std::mt19937& rng, size_t nblocks, int style) {
  // Builds nblocks blocks of 32 signed values. The first two values of each block are any byte.
  // The rest are empty (fill 0), sparse (1 in 8, fill 1) or about half filled (fill 2 or 3). Style
  // chooses the range: −4 to 4, −32 to 31, or the full byte. pos is never used.
  std::vector<int8_t> c(nblocks * 32, 0);
  std::uniform_int_distribution<int> any(-128, 127), small(-4, 4), mid(-32, 31), pos(0, 31);
  for (size_t b = 0; b < nblocks; ++b) {
    int8_t* blk = &c[b * 32];
    blk[0] = static_cast<int8_t>(any(rng));
    blk[1] = static_cast<int8_t>(any(rng));
    const int fill = static_cast<int>(rng() % 4);
    for (int i = 2; i < 32; ++i) {
      if (fill == 0) continue;  // empty block
      if (rng() % (fill == 1 ? 8 : 2) != 0) continue;
      const int v = style == 0 ? small(rng) : (style == 1 ? mid(rng) : any(rng));
      blk[i] = static_cast<int8_t>(v);
    }
    // OR-ing in 1 makes the value odd, so it is never zero, and one block in five ends with a set
    // last value.
    if (rng() % 5 == 0) blk[31] = static_cast<int8_t>(any(rng) | 1);  // a full block
  }
  return c;
}

// Four mode words set the size and so the block count. With 3 styles each, that makes 12 runs.
// Each run's values must come back unchanged from the reference Huffman decoder with equal
// per-code counts, and over all runs every code must appear at least once.
TEST(EncodeEntropy, PayloadDecodesToTheSameCoefficientsWithTheSameCodes) {
  std::mt19937 rng(17);
  tqenc::CodeCounts total{};
  struct Frame { int kind; uint32_t mode; };
  const Frame frames[] = {{0, 0x102}, {1, 0x105}, {1, 0x104}, {0, 0x101}};
  for (const Frame& fr : frames) {
    for (int style = 0; style < 3; ++style) {
      refdec::Setup s;
      ASSERT_TRUE(refdec::Initial(fr.kind, fr.mode, &s));
      // The block count is the I420 sample count divided by 32; for example, 320x240 would give
      // 115200 / 32 = 3600 blocks.
      const size_t nblocks = static_cast<size_t>(s.width) * s.height * 3 / 2 / 32;
      const std::vector<int8_t> coef = RandomBlocks(rng, nblocks, style);
      std::vector<uint8_t> payload;
      tqenc::CodeCounts counts{};
      std::string err;
      ASSERT_TRUE(tqenc::EncodePayload(coef, payload, &counts, &err)) << err;
      std::vector<uint8_t> dec;
      refdec::Counts seen{};
      ASSERT_TRUE(refdec::HufDecode(s, payload.data(), payload.size(), dec, &seen, &err)) << err;
      for (size_t i = 0; i < coef.size(); ++i) ASSERT_EQ(static_cast<int8_t>(dec[i]), coef[i]) << i;
      for (int k = 0; k < tqenc::kCodeCount; ++k) {
        EXPECT_EQ(counts[k], seen[k]) << tqenc::CodeName(static_cast<tqenc::Code>(k));
        total[k] += counts[k];
      }
      // One end-of-frame code closes the last block, and every other block closes with
      // end-of-block, so there are nblocks − 1 of those.
      EXPECT_EQ(counts[static_cast<int>(tqenc::Code::EndOfFrame)], 1u);
      EXPECT_EQ(counts[static_cast<int>(tqenc::Code::EndOfBlock)], nblocks - 1);
    }
  }
  for (int k = 0; k < tqenc::kCodeCount; ++k)
    EXPECT_GT(total[k], 0u) << "never emitted: " << tqenc::CodeName(static_cast<tqenc::Code>(k));
}

struct CodeCase {
  const char* name;
  std::vector<int> values;  // positions 2.. of a single block
  std::string bits;         // expected bits after the two plain bytes, up to and including the closing code
};

// Returns count bits starting at bit from, taking the most significant bit of each byte first, as
// a string of '0' and '1'.
std::string Bits(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string s;
  for (size_t i = from; i < from + count; ++i) s.push_back(((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0');
  return s;
}

TEST(EncodeEntropy, ExactBitsOfEachCode) {
  // Two blocks: the first carries the case and closes with end of block, the second is empty and
  // closes the frame.
  const CodeCase cases[] = {
      {"empty block", {}, "10"},
      {"one zero then +1", {0, 1}, "00" "1100" "10"},
      {"run of three", {0, 0, 0, -1}, "0100" "1101" "10"},
      {"run of four", {0, 0, 0, 0, 2}, "0101" "111000" "10"},
      {"run of five", {0, 0, 0, 0, 0, 3}, "0110" "111001" "10"},
      {"run of six", {0, 0, 0, 0, 0, 0, 4}, "0111" "111010" "10"},
      {"run of seven", {0, 0, 0, 0, 0, 0, 0, -2}, "0111" "00" "111100" "10"},
      {"run of two", {0, 0, -3}, "00" "00" "111101" "10"},
      {"minus four", {-4}, "111110" "10"},
      {"minus 32 uses the 6-bit escape", {-32}, "111111" "100000" "10"},
      {"31 uses the 6-bit escape", {31}, "111111" "011111" "10"},
      {"+100 uses the 8-bit escape", {100}, "111011" "01100100" "10"},
      {"-33 uses the 8-bit escape", {-33}, "111011" "11011111" "10"},
      {"-128", {-128}, "111011" "10000000" "10"},
      {"5 uses the 6-bit escape", {5}, "111111" "000101" "10"},
  };
  for (const CodeCase& c : cases) {
    std::vector<int8_t> coef(64, 0);
    coef[0] = 0x12;
    coef[1] = -1;
    for (size_t i = 0; i < c.values.size(); ++i) coef[2 + i] = static_cast<int8_t>(c.values[i]);
    std::vector<uint8_t> p;
    ASSERT_TRUE(tqenc::EncodePayload(coef, p, nullptr, nullptr));
    // The plain bytes 0x12 and −1 come out unchanged, with −1 as 0xFF, and the case's codes start
    // at bit 16.
    EXPECT_EQ(p[0], 0x12) << c.name;
    EXPECT_EQ(p[1], 0xFF) << c.name;
    EXPECT_EQ(Bits(p, 16, c.bits.size()), c.bits) << c.name;
    // Second block: two zero plain bytes and the end-of-frame code, then zero padding.
    const size_t at = 16 + c.bits.size();
    // The second block takes 16 zero bits for its plain bytes, then 111011 and eight zeros. That
    // has the same form as the 8-bit escape with value 0 (compare the +100 case).
    EXPECT_EQ(Bits(p, at, 30), std::string(16, '0') + "111011" + "00000000") << c.name;
    // Bits are rounded up to whole bytes, then kPayloadTailBytes are added. For the empty-block
    // case that is 16 + 2 + 30 = 48 bits, so used is 6.
    const size_t used = (at + 30 + 7) / 8;
    EXPECT_EQ(p.size(), used + tqenc::kPayloadTailBytes) << c.name;
  }
}

TEST(EncodeEntropy, RefusesBuffersThatAreNotWholeBlocks) {
  std::vector<uint8_t> p;
  std::string err;
  // 33 bytes is one block plus a spare byte; an empty buffer holds no block at all. Both must be
  // refused.
  EXPECT_FALSE(tqenc::EncodePayload(std::vector<int8_t>(33, 0), p, nullptr, &err));
  EXPECT_FALSE(tqenc::EncodePayload(std::vector<int8_t>(), p, nullptr, &err));
}

TEST(EncodeEntropy, EveryCodeOfTheTableAppearsOverCraftedPictures) {
  // Real frames, not crafted coefficients: noise at the finest mode reaches the escapes, flat
  // areas the end-of-block code and zero runs.
  tqenc::CodeCounts total{};
  struct Case { Kind kind; Scene scene; uint32_t mode; };
  const Case cases[] = {
      {Kind::RHC2, Scene::Noise, Mode(Kind::RHC2, 160, 120, 0, 0, 0, 0, 0, 0, 0)},
      {Kind::RHC2, Scene::Natural, Mode(Kind::RHC2, 160, 120, 1, 1, 0, 2, 1, 0, 0)},
      {Kind::RHS2, Scene::Checker, Mode(Kind::RHS2, 160, 120, 0, 0, 0, 0, 0, 0, 0)},
      {Kind::RHS2, Scene::Gradient, Mode(Kind::RHS2, 160, 120, 0, 0, 0, 1, 1, 1, 1, 1)},
  };
  for (const Case& c : cases) {
    const Image420 img = enctest::MakeScene(c.scene, 160, 120, 9);
    std::vector<uint8_t> frame;
    tqenc::EncodeStats st;
    std::string err;
    // With default options, the encoder reports which codes it wrote, and these must match what
    // the reference decoder counts in the finished frame.
    ASSERT_TRUE(tqenc::EncodeFrameEx(c.kind, c.mode, img.View(), {}, frame, &st, &err)) << err;
    const Decoded d = RefDecode(c.kind, frame);
    ASSERT_TRUE(d.ok) << d.why;
    for (int k = 0; k < tqenc::kCodeCount; ++k) {
      EXPECT_EQ(st.codes[k], d.counts[k]);
      total[k] += st.codes[k];
    }
  }
  for (int k = 0; k < tqenc::kCodeCount; ++k)
    EXPECT_GT(total[k], 0u) << "never emitted: " << tqenc::CodeName(static_cast<tqenc::Code>(k));
}

// ------------------------------------------------------------------------------------------------
// Round trips through the reference decoder.

struct RoundTrip {
  Kind kind;
  int w, h;
  Scene scene;
  int modeKind;  // 0 = default, 1 = finest, 2 = coarse
  double minPsnr;
};

// Coarse mode raises every threshold and quantiser index and, for RHS2 only, sets t3a to 1.
uint32_t ModeFor(const RoundTrip& c) {
  switch (c.modeKind) {
    case 1: return Mode(c.kind, c.w, c.h, 0, 0, 0, 0, 0, 0, 0);
    case 2: return Mode(c.kind, c.w, c.h, 2, 2, 1, 4, 3, 2, 1, c.kind == Kind::RHS2 ? 1 : 0);
    default: return tqenc::DefaultModeWord(c.kind, c.w, c.h);
  }
}

class EncodeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeRoundTrip, DecodesWithinTheQualityFloor) {
  const RoundTrip& c = GetParam();
  const Image420 img = enctest::MakeScene(c.scene, c.w, c.h, 3);
  const uint32_t mode = ModeFor(c);
  std::vector<uint8_t> frame;
  tqenc::EncodeStats st;
  std::string err;
  ASSERT_TRUE(tqenc::EncodeFrameEx(c.kind, mode, img.View(), {}, frame, &st, &err)) << err;
  int code = 0;
  ASSERT_TRUE(tqenc::SizeCodeFor(c.kind, c.w, c.h, &code));
  // The payload is the frame less its 7- or 9-byte header, and it must fit MaxPayloadBytes for the
  // size code.
  EXPECT_LE(frame.size() - (c.kind == Kind::RHC2 ? 7 : 9), tqenc::MaxPayloadBytes(c.kind, code));
  const Decoded d = RefDecode(c.kind, frame);
  ASSERT_TRUE(d.ok) << d.why;
  int cw = 0, ch = 0;
  // The decoded size must equal CodedSize for the code, which for narrow RHS2 pictures is wider
  // than the shown picture.
  ASSERT_TRUE(tqenc::CodedSize(c.kind, code, &cw, &ch));
  EXPECT_EQ(d.width, cw);
  EXPECT_EQ(d.height, ch);
  const double psnr = enctest::Psnr(img, d.i420, d.width, d.height);
  EXPECT_GE(psnr, c.minPsnr) << "bytes " << frame.size();
}

// Floors sit a few dB under the measured figures (see the quality table), so a real loss fails.
const RoundTrip kRoundTrips[] = {
    {Kind::RHC2, 640, 480, Scene::Natural, 0, 37.0},   {Kind::RHC2, 640, 480, Scene::Natural, 1, 45.5},
    {Kind::RHC2, 640, 480, Scene::Gradient, 0, 48.0},  {Kind::RHC2, 320, 240, Scene::Natural, 0, 36.0},
    {Kind::RHC2, 320, 240, Scene::Texture, 2, 38.0},   {Kind::RHC2, 160, 120, Scene::Natural, 0, 34.0},
    {Kind::RHC2, 160, 120, Scene::ZonePlate, 1, 40.0}, {Kind::RHS2, 640, 480, Scene::Natural, 0, 37.0},
    {Kind::RHS2, 352, 288, Scene::Natural, 0, 36.0},   {Kind::RHS2, 352, 288, Scene::Gradient, 2, 44.0},
    {Kind::RHS2, 320, 240, Scene::Natural, 1, 45.5},   {Kind::RHS2, 240, 180, Scene::Natural, 0, 34.0},
    {Kind::RHS2, 256, 180, Scene::Texture, 0, 40.0},   {Kind::RHS2, 176, 144, Scene::Natural, 0, 34.0},
    {Kind::RHS2, 192, 144, Scene::Gradient, 1, 48.0},  {Kind::RHS2, 160, 120, Scene::Natural, 2, 30.0},
    {Kind::RHS2, 160, 120, Scene::Checker, 1, 60.0},   {Kind::RHC2, 160, 120, Scene::Checker, 0, 38.0},
};

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& i) {
  const RoundTrip& c = i.param;
  static const char* modes[] = {"default", "finest", "coarse"};
  return std::string(c.kind == Kind::RHC2 ? "RHC2_" : "RHS2_") + std::to_string(c.w) + "x" + std::to_string(c.h) +
         "_" + enctest::SceneName(c.scene) + "_" + modes[c.modeKind];
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncodeRoundTrip, ::testing::ValuesIn(kRoundTrips), RoundTripName);

TEST(EncodeEdges, FlatPicturesDecodeFlat) {
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    // The levels cover both ends of the range and the middle. q3a 0 and 2 allow errors of 1 and 4.
    for (int level : {0, 1, 16, 127, 128, 129, 200, 254, 255}) {
      const Image420 img = enctest::MakeScene(Scene::Flat, 160, 120, 1, level);
      for (int q3a : {0, 2}) {
        std::vector<uint8_t> frame;
        std::string err;
        ASSERT_TRUE(tqenc::EncodeFrame(kind, Mode(kind, 160, 120, 0, 0, 0, 0, 0, 0, q3a), img.View(), frame, &err));
        const Decoded d = RefDecode(kind, frame);
        ASSERT_TRUE(d.ok) << d.why;
        // The lowest band is coded in steps of 2*q3a; anything else would be a bias of the coder.
        const int tol = q3a == 0 ? 1 : 4;
        for (uint8_t v : d.i420) ASSERT_NEAR(v, level, tol) << "level " << level << " q3a " << q3a;
        // A flat 128 picture must decode exactly, with no error at all.
        if (level == 128) {
          for (uint8_t v : d.i420) ASSERT_EQ(v, 128);
        }
      }
    }
  }
}

TEST(EncodeEdges, SaturatedPicturesStayInRange) {
  // Hard 0/255 edges overshoot in the synthesis; the decoder clamps, and the error must stay small.
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    const Image420 img = enctest::MakeScene(Scene::Checker, 320, 240, 2);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(tqenc::EncodeFrame(kind, tqenc::DefaultModeWord(kind, 320, 240), img.View(), frame, nullptr));
    const Decoded d = RefDecode(kind, frame);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_GE(enctest::Psnr(img, d.i420, d.width, d.height), 35.0);
  }
}

TEST(EncodeEdges, StridedPicturesEncodeLikeTightOnes) {
  const Image420 img = enctest::MakeScene(Scene::Natural, 320, 240, 4);
  // Rows are copied into buffers 400 and 200 bytes wide, with the padding filled with 7. If the
  // encoder read past the row width, the padding would change its output and a would differ from
  // b.
  const int ys = 400, cs = 200;
  std::vector<uint8_t> y(static_cast<size_t>(ys) * 240, 7), u(static_cast<size_t>(cs) * 120, 7), v(u.size(), 7);
  for (int r = 0; r < 240; ++r) std::copy_n(&img.y[r * 320], 320, &y[r * ys]);
  for (int r = 0; r < 120; ++r) {
    std::copy_n(&img.u[r * 160], 160, &u[r * cs]);
    std::copy_n(&img.v[r * 160], 160, &v[r * cs]);
  }
  // The strided view uses the shown size, the three plane pointers, and then the luma and chroma
  // strides.
  const tqenc::Picture420 strided{320, 240, y.data(), u.data(), v.data(), ys, cs};
  for (Kind kind : {Kind::RHC2, Kind::RHS2}) {
    std::vector<uint8_t> a, b;
    const uint32_t m = tqenc::DefaultModeWord(kind, 320, 240);
    ASSERT_TRUE(tqenc::EncodeFrame(kind, m, img.View(), a, nullptr));
    ASSERT_TRUE(tqenc::EncodeFrame(kind, m, strided, b, nullptr));
    EXPECT_EQ(a, b);
  }
}

TEST(EncodeEdges, NarrowRhs2PicturesAreWidenedBySixteenColumns) {
  struct Case { int w, h, coded; };
  // Shown widths of 240 and 176 are coded as 256 and 192, 16 columns more, while the height stays
  // the same.
  for (const Case c : {Case{240, 180, 256}, Case{176, 144, 192}}) {
    const Image420 img = enctest::MakeScene(Scene::Natural, c.w, c.h, 6);
    std::vector<uint8_t> frame;
    const uint32_t m = tqenc::DefaultModeWord(Kind::RHS2, c.w, c.h);
    ASSERT_TRUE(tqenc::EncodeFrame(Kind::RHS2, m, img.View(), frame, nullptr));
    const Decoded d = RefDecode(Kind::RHS2, frame);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.width, c.coded);
    EXPECT_EQ(d.height, c.h);
    EXPECT_GE(enctest::Psnr(img, d.i420, d.width, d.height), 34.0);
  }
}

// ------------------------------------------------------------------------------------------------
// Payload limits.

TEST(EncodeLimits, NoiseAtTheFinestModeIsMadeToFit) {
  // Uniform noise at quantiser 1 needs far more than a raw frame; the encoder must still hand the
  // decoder a frame it accepts, within the camera's frame buffer.
  struct Case { Kind kind; int w, h; bool keep; };
  // keep asks the encoder to keep the given mode word. In that case the test expects no coarser
  // steps, so the frame has to fit through dropping alone.
  const Case cases[] = {{Kind::RHC2, 640, 480, false}, {Kind::RHC2, 640, 480, true}, {Kind::RHS2, 176, 144, false},
                        {Kind::RHS2, 352, 288, true}, {Kind::RHC2, 160, 120, false}};
  for (const Case& c : cases) {
    const Image420 img = enctest::MakeScene(Scene::Noise, c.w, c.h, 8);
    const uint32_t finest = Mode(c.kind, c.w, c.h, 0, 0, 0, 0, 0, 0, 0);
    tqenc::EncodeOptions opt;
    opt.keepModeWord = c.keep;
    std::vector<uint8_t> frame;
    tqenc::EncodeStats st;
    ASSERT_TRUE(tqenc::EncodeFrameEx(c.kind, finest, img.View(), opt, frame, &st, nullptr));
    int code = 0;
    tqenc::SizeCodeFor(c.kind, c.w, c.h, &code);
    const size_t limit = tqenc::MaxPayloadBytes(c.kind, code);
    const size_t hdr = c.kind == Kind::RHC2 ? 7 : 9;
    EXPECT_LE(frame.size() - hdr, limit);
    EXPECT_LE(frame.size() - hdr, size_t{461824});
    EXPECT_TRUE(st.withinBudget);
    EXPECT_TRUE(st.coarserSteps > 0 || st.dropStage > 0);
    if (c.keep) {
      EXPECT_EQ(st.coarserSteps, 0);
      EXPECT_EQ(st.modeWord, finest);
    }
    const Decoded d = RefDecode(c.kind, frame);
    ASSERT_TRUE(d.ok) << d.why;
    // The header carries the mode word the encoder ended with, which may be coarser than the one
    // asked for.
    EXPECT_EQ(refdec::ModeWordFromHeader(KindId(c.kind), frame.data()), st.modeWord);
    // Raw-frame size limit: |frame| <= raw frame of the shown picture + header.
    EXPECT_LE(frame.size(), static_cast<size_t>(c.w) * c.h * 3 / 2 + hdr);
  }
}

TEST(EncodeLimits, CallerBudgetIsHonouredDownToTheFormatFloor) {
  const Image420 img = enctest::MakeScene(Scene::Natural, 320, 240, 5);
  const uint32_t m = tqenc::DefaultModeWord(Kind::RHC2, 320, 240);
  // The budget shrinks from 40000 to 10000. Every frame must fit and decode. Without keep, the
  // payload must never grow as the budget shrinks.
  size_t previous = SIZE_MAX;
  for (size_t budget : {size_t{40000}, size_t{25000}, size_t{15000}, size_t{10000}}) {
    for (bool keep : {false, true}) {
      tqenc::EncodeOptions opt;
      opt.maxPayloadBytes = budget;
      opt.keepModeWord = keep;
      std::vector<uint8_t> frame;
      tqenc::EncodeStats st;
      ASSERT_TRUE(tqenc::EncodeFrameEx(Kind::RHC2, m, img.View(), opt, frame, &st, nullptr));
      EXPECT_TRUE(st.withinBudget) << budget;
      EXPECT_LE(st.payloadBytes, budget);
      // The frame is the payload plus the 7-byte RHC2 header.
      EXPECT_EQ(frame.size(), st.payloadBytes + 7);
      const Decoded d = RefDecode(Kind::RHC2, frame);
      ASSERT_TRUE(d.ok) << d.why;
      if (!keep) {
        EXPECT_LE(st.payloadBytes, previous);
        previous = st.payloadBytes;
      }
    }
  }
  // Below the floor of the format (two plain bytes and a two-bit code per block): smallest frame,
  // still decodable, reported as over budget.
  tqenc::EncodeOptions opt;
  opt.maxPayloadBytes = 100;
  std::vector<uint8_t> frame;
  tqenc::EncodeStats st;
  ASSERT_TRUE(tqenc::EncodeFrameEx(Kind::RHC2, m, img.View(), opt, frame, &st, nullptr));
  EXPECT_FALSE(st.withinBudget);
  // 320x240 gives 3600 blocks. At 18 bits each (16 for the plain bytes, 2 for the closing code)
  // plus 12, the bound is (64800 + 19) / 8 = 8102 bytes plus the tail and 8, far over the budget
  // of 100.
  const size_t blocks = 320 * 240 * 3 / 2 / 32;
  EXPECT_LE(st.payloadBytes, (blocks * 18 + 12 + 7) / 8 + tqenc::kPayloadTailBytes + 8);
  EXPECT_TRUE(RefDecode(Kind::RHC2, frame).ok);
}

// ------------------------------------------------------------------------------------------------
// Raw frames.

TEST(EncodeRaw, Rhc1InterleavesChromaByLineParity) {
  const Image420 img = enctest::MakeScene(Scene::Natural, 160, 120, 2);
  std::vector<uint8_t> f;
  std::string err;
  ASSERT_TRUE(tqenc::EncodeRawFrame(Kind::RHC2, img.View(), f, &err)) << err;
  // A raw RHC2 frame is the 7-byte header, then for each luma row its 160 luma bytes and 80 chroma
  // bytes, with U on even rows and V on odd rows. Each byte stores the sample minus 128.
  ASSERT_EQ(f.size(), 7u + 160 * 120 * 3 / 2);
  // Raw frames show size bits 2 in byte 1 and a clear bit 0 in byte 4, the flag position of the
  // RHC2 header field.
  EXPECT_EQ(f[1] & 3, 2);
  EXPECT_EQ(f[4] & 1, 0);
  const uint8_t* p = f.data() + 7;
  for (int i = 0; i < 120; ++i) {
    for (int x = 0; x < 160; ++x) ASSERT_EQ(static_cast<uint8_t>(*p++ + 128), img.y[i * 160 + x]);
    const std::vector<uint8_t>& plane = (i % 2 == 0) ? img.u : img.v;
    for (int x = 0; x < 80; ++x) ASSERT_EQ(static_cast<uint8_t>(*p++ + 128), plane[(i / 2) * 80 + x]);
  }
}

TEST(EncodeRaw, Rhs1GroupsTwoLumaLinesWithTheirChroma) {
  // After the 9-byte header, each pair of luma rows is followed by one half-width U row and one
  // half-width V row, each sample XOR 0x80. Byte 0 holds the size code, here 4, 3 or 1, and bit 0
  // of byte 1 is clear.
  for (const auto& [w, h, code] : {std::tuple{176, 144, 4}, std::tuple{240, 180, 3}, std::tuple{352, 288, 1}}) {
    const Image420 img = enctest::MakeScene(Scene::Texture, w, h, 2);
    std::vector<uint8_t> f;
    ASSERT_TRUE(tqenc::EncodeRawFrame(Kind::RHS2, img.View(), f, nullptr));
    ASSERT_EQ(f.size(), 9u + static_cast<size_t>(w) * h * 3 / 2);
    EXPECT_EQ(f[0], code);
    EXPECT_EQ(f[1] & 1, 0);
    const uint8_t* p = f.data() + 9;
    for (int i = 0; i < h; i += 2) {
      for (int k = 0; k < 2; ++k)
        for (int x = 0; x < w; ++x) ASSERT_EQ(static_cast<uint8_t>(*p++ ^ 0x80), img.y[(i + k) * w + x]);
      for (int x = 0; x < w / 2; ++x) ASSERT_EQ(static_cast<uint8_t>(*p++ ^ 0x80), img.u[(i / 2) * (w / 2) + x]);
      for (int x = 0; x < w / 2; ++x) ASSERT_EQ(static_cast<uint8_t>(*p++ ^ 0x80), img.v[(i / 2) * (w / 2) + x]);
    }
  }
}

TEST(EncodeRaw, RefusesSizesWithoutARawFormat) {
  const Image420 a = enctest::MakeScene(Scene::Flat, 256, 180);
  const Image420 b = enctest::MakeScene(Scene::Flat, 352, 288);
  std::vector<uint8_t> f;
  std::string err;
  EXPECT_FALSE(tqenc::EncodeRawFrame(Kind::RHS2, a.View(), f, &err));  // coded width, not the shown one
  // RHC2 has no raw format at 352x288, so this fails too and leaves a reason.
  EXPECT_FALSE(tqenc::EncodeRawFrame(Kind::RHC2, b.View(), f, &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
