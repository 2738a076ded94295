// Entropy decoding: the code table, the failure rules of the bit stream, and
// agreement of the reference and fast decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/dsp.h"
#include "decode/tb140_decomp.h"
#include "tests/decode/stream_writer.h"

using dectest::BitWriter;

namespace {

// 160x120 RHC2: 28800 coefficients, 900 blocks.
constexpr uint32_t kSmallMode = dectest::ModeWord(2, 0, 0, 0, 0, 0, 0, 0);
// 160 * 120 * 3/2 = 28800 coefficient bytes, which split into 28800 / 32 = 900 blocks of 32.
constexpr size_t kSmallFrame = 160 * 120 * 3 / 2;
constexpr size_t kSmallBlocks = kSmallFrame / 32;

using Decoder = bool (*)(const uint8_t*, size_t, uint8_t*);

// The fast decoder and every copy of it the routine tables this processor runs hold.
std::vector<Decoder> FastDecoders() {
    // The standalone fast decoder comes first. Entries from the SSE2 level up are added only when
    // their pointer is new, so a routine shared by several levels is run once.
    std::vector<Decoder> v{huf_decode_fast};
    for (int l = TQDEC_LEVEL_SSE2; l <= TQDEC_MaxLevel(); ++l) {
        const Decoder d = TQDEC_DspForLevel(l)->huf_decode;
        if (std::find(v.begin(), v.end(), d) == v.end()) v.push_back(d);
    }
    return v;
}

class Entropy : public ::testing::Test {
protected:
    void SetUp() override {
        // Every Entropy test starts from a 160x120 RHC2 set-up. buf_ is filled with 0xEE so that
        // positions a decoder never writes stay visible.
        ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, kSmallMode));
        buf_.assign(TB140_HUF_BYTES, 0xEE);
    }
    // Releases the set-up. This includes the 640x480 one FrameOfMoreThan461824BytesFails installs
    // over the fixture's set-up.
    void TearDown() override { TB140_Decomp_Uninitial(); }

    // Runs the reference and the fast decoders; they must agree on the verdict
    // and the reason. buf_ keeps the last fast decoder's coefficients.
    bool Decode(const std::vector<uint8_t>& payload, TB140_Error* why = nullptr, size_t len = SIZE_MAX) {
        // A len other than SIZE_MAX hands the decoders a length shorter than the bytes present in
        // memory.
        if (len == SIZE_MAX) len = payload.size();
        std::vector<uint8_t> ref(TB140_HUF_BYTES, 0xEE);
        const bool okRef = huf_decode_ref(payload.data(), len, ref.data());
        // The reason is read straight after the reference call, before any fast decoder overwrites
        // TB140_LastError.
        const TB140_Error eRef = TB140_LastError;
        for (const Decoder fast : FastDecoders()) {
            std::fill(buf_.begin(), buf_.end(), 0xEE);
            const bool okFast = fast(payload.data(), len, buf_.data());
            EXPECT_EQ(okRef, okFast);
            EXPECT_EQ(eRef, TB140_LastError);
            if (okRef && okFast) {
                // Only the first kSmallFrame bytes are compared; bytes past them in the buffers
                // are not.
                EXPECT_EQ(0, std::memcmp(ref.data(), buf_.data(), kSmallFrame));
            }
        }
        // The reason handed back is the reference's, since every fast decoder was already required
        // to report the same one.
        if (why) *why = eRef;
        return okRef;
    }

    std::vector<uint8_t> buf_;
};

// Block 0 carries `codes` after plain bytes 7, 9; every other block is empty.
std::vector<uint8_t> FirstBlockFrame(const char* codes) {
    // Each block is two 8-bit plain bytes, then its codes, then an end-of-block code. The 900th
    // block ends with the end-of-frame code instead.
    BitWriter w;
    w.Plain(7);
    w.Plain(9);
    w.Code(codes);
    w.EndOfBlock();
    for (size_t b = 1; b < kSmallBlocks; ++b) {
        w.Plain(0);
        w.Plain(0);
        if (b + 1 == kSmallBlocks) w.EndOfFrame(); else w.EndOfBlock();
    }
    return w.Bytes();
}

struct CodeCase {
    const char* name;
    const char* codes;
    std::vector<uint8_t> expect;  // positions 2.. of block 0
};

class CodeTable : public Entropy, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeTable, DecodesBlockZero) {
    const CodeCase& c = GetParam();
    // Positions 0 and 1 of block 0 are the plain bytes 7 and 9. Every position the codes leave
    // alone must read 0, not the 0xEE fill.
    ASSERT_TRUE(Decode(FirstBlockFrame(c.codes)));
    EXPECT_EQ(7, buf_[0]);
    EXPECT_EQ(9, buf_[1]);
    // Positions 2 to 31 are compared. In value_at_position_31, four six-zero runs and one
    // five-zero run cover positions 2 to 30, so +1 lands at 31. In zeros_past_the_block, 36 zeros
    // walk to position 38 without an error and with nothing written.
    std::vector<uint8_t> got(buf_.begin() + 2, buf_.begin() + 32);
    std::vector<uint8_t> want = c.expect;
    want.resize(30, 0);
    EXPECT_EQ(want, got);
    // Nothing leaks into the next block.
    EXPECT_EQ(0, buf_[32]);
}

// Codes as the cases use them: "00" is one zero, and "0100" to "0111" are three to six zeros.
// "1100" and "1101" are +1 and -1. "111000" to "111010" are +2 to +4, and "111100" to "111110" are
// -2 to -4. "111011" prefixes an 8-bit value and "111111" a 6-bit two's-complement value, so
// "111111 100000" gives -32, stored as 0xE0, and a 6-bit zero is still written as a coefficient.
INSTANTIATE_TEST_SUITE_P(
    Codes, CodeTable,
    ::testing::Values(
        CodeCase{"empty_block", "", {}},
        CodeCase{"zero1", "00 1100", {0, 1}},
        CodeCase{"zero3", "0100 1100", {0, 0, 0, 1}},
        CodeCase{"zero4", "0101 1100", {0, 0, 0, 0, 1}},
        CodeCase{"zero5", "0110 1100", {0, 0, 0, 0, 0, 1}},
        CodeCase{"zero6", "0111 1100", {0, 0, 0, 0, 0, 0, 1}},
        CodeCase{"six_zero1_codes", "00 00 00 00 00 00 1100", {0, 0, 0, 0, 0, 0, 1}},
        CodeCase{"two_zero3_codes", "0100 0100 1100", {0, 0, 0, 0, 0, 0, 1}},
        CodeCase{"plus1", "1100", {1}},
        CodeCase{"minus1", "1101", {255}},
        CodeCase{"plus2_3_4", "111000 111001 111010", {2, 3, 4}},
        CodeCase{"minus2_3_4", "111100 111101 111110", {254, 253, 252}},
        CodeCase{"esc6_minus32", "111111 100000", {0xE0}},
        CodeCase{"esc6_plus31", "111111 011111", {31}},
        CodeCase{"esc6_zero_is_a_coefficient", "111111 000000 1100", {0, 1}},
        CodeCase{"esc8_plus100", "111011 01100100", {100}},
        CodeCase{"esc8_minus128", "111011 10000000", {0x80}},
        CodeCase{"full_block", "1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100"
                               "1101 1101 1101 1101 1101 1101 1101 1101 1101 1101 1101 1101 1101 1101 1101",
                 {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        CodeCase{"mixed", "1100 00 111101 0101 111111 000111", {1, 0, 253, 0, 0, 0, 0, 7}},
        // A value in the block's last position, and zero runs that step past it.
        CodeCase{"value_at_position_31", "0111 0111 0111 0111 0110 1100",
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        CodeCase{"zeros_past_the_block", "0111 0111 0111 0111 0111 0111", {}},
        CodeCase{"esc8_after_zeros", "0111 0111 0111 0111 0110 111011 01100100",
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Entropy, EmptyBlockIsTwoPlainBytesAndEndOfBlock) {
    // 900 blocks of 18 bits, the last one 30 bits.
    const auto f = FirstBlockFrame("");
    // 899 * 18 + 30 = 16212 bits, rounded up to 2027 bytes. The last block's 30 bits are 16 plain
    // bits plus a 14-bit end code: the "111011" prefix and a zero byte, as
    // BytesPastThePayloadNeverCompleteACode builds it by hand.
    EXPECT_EQ((899 * 18 + 30 + 7) / 8, f.size());
    ASSERT_TRUE(Decode(f));
}

TEST_F(Entropy, OverrunningBlockLeavesValuesTheNextBlockSkips) {
    // Block 0 writes 36 positions; block 1 starts at 32 regardless, writes its
    // plain bytes over 32 and 33, skips 34 with a zero and writes 35.
    BitWriter w;
    w.Plain(1);
    w.Plain(2);
    for (int i = 0; i < 34; ++i) w.Code("111001");  // +3 at positions 2..35
    w.EndOfBlock();
    w.Plain(5);
    w.Plain(6);
    // The "00" zero advances past position 34 without writing it, so block 0's +3 survives there.
    // The -1 then lands at 35 as 255.
    w.Code("00 1101");
    w.EndOfBlock();
    for (size_t b = 2; b < kSmallBlocks; ++b) {
        w.Plain(0);
        w.Plain(0);
        if (b + 1 == kSmallBlocks) w.EndOfFrame(); else w.EndOfBlock();
    }
    ASSERT_TRUE(Decode(w.Bytes()));
    for (int i = 2; i < 32; ++i) EXPECT_EQ(3, buf_[i]) << i;
    EXPECT_EQ(5, buf_[32]);
    EXPECT_EQ(6, buf_[33]);
    EXPECT_EQ(3, buf_[34]);    // left over from block 0
    EXPECT_EQ(255, buf_[35]);  // overwritten by block 1
    // Neither block reached position 36, yet it reads 0 and not the 0xEE fill, so positions are
    // cleared by the decoder itself.
    EXPECT_EQ(0, buf_[36]);
}

struct FailCase {
    const char* name;
    TB140_Error error;
};

// Builds count blocks whose plain bytes are 0, 0 and which carry no codes. endCodeOnLast chooses
// whether the last block closes with the end-of-frame code or an ordinary end-of-block.
std::vector<uint8_t> EmptyBlocks(size_t count, bool endCodeOnLast) {
    BitWriter w;
    for (size_t b = 0; b < count; ++b) {
        w.Plain(0);
        w.Plain(0);
        if (b + 1 == count && endCodeOnLast) w.EndOfFrame(); else w.EndOfBlock();
    }
    return w.Bytes();
}

TEST_F(Entropy, EndCodeBeforeTheLastBlockFails) {
    TB140_Error why;
    // An end code after 899 blocks, or after the very first block, is reported as misplaced, not
    // as a short frame.
    EXPECT_FALSE(Decode(EmptyBlocks(kSmallBlocks - 1, true), &why));
    EXPECT_EQ(TB140_ERR_END_PLACE, why);
    EXPECT_FALSE(Decode(EmptyBlocks(1, true), &why));
    EXPECT_EQ(TB140_ERR_END_PLACE, why);
}

TEST_F(Entropy, ExtraBlockFails) {
    TB140_Error why;
    BitWriter w;
    // 901 blocks are each closed normally, then a bare end code follows. The extra block itself is
    // the failure, reported as a block count error.
    for (size_t b = 0; b < kSmallBlocks + 1; ++b) {
        w.Plain(0);
        w.Plain(0);
        w.EndOfBlock();
    }
    w.EndOfFrame();
    EXPECT_FALSE(Decode(w.Bytes(), &why));
    EXPECT_EQ(TB140_ERR_BLOCKS, why);
}

TEST_F(Entropy, EndCodeAfterAnExtraBlockFails) {
    TB140_Error why;
    // When the end code sits on the 901st block instead, the reason is END_PLACE, as in
    // EndCodeBeforeTheLastBlockFails.
    EXPECT_FALSE(Decode(EmptyBlocks(kSmallBlocks + 1, true), &why));
    EXPECT_EQ(TB140_ERR_END_PLACE, why);
}

TEST_F(Entropy, BlockRunningPastTheBudgetFails) {
    // Zero runs alone can walk a block past framesize + 1024 positions.
    BitWriter w;
    w.Plain(0);
    w.Plain(0);
    // (28800 + 1024) / 6 + 1 = 4971 six-zero runs carry block 0 from position 2 to 2 + 29826 =
    // 29828, past the limit of 29824. The stream has no end code, so the budget must trip before
    // the payload runs out.
    for (size_t i = 0; i < (kSmallFrame + 1024) / 6 + 1; ++i) w.Code("0111");
    w.EndOfBlock();
    TB140_Error why;
    EXPECT_FALSE(Decode(w.Bytes(), &why));
    EXPECT_EQ(TB140_ERR_BUDGET, why);
}

TEST_F(Entropy, BudgetCrossedByThePayloadsLastCodeIsABudgetFailure) {
    // Block 0 walks up to the budget (framesize + 1024 - 2 positions after its
    // plain bytes) and the payload's last code crosses it. The zero bits a
    // decoder reads on past the end must not turn the reason into an
    // exhausted payload. Two leading "00" codes align the end with a byte.
    const size_t budget = kSmallFrame + 1024 - 2;
    const size_t lead = 2;
    const size_t runs = (budget - lead) / 6 + 1;  // the last run crosses the budget
    BitWriter w;
    w.Plain(0);
    w.Plain(0);
    for (size_t i = 0; i < lead; ++i) w.Code("00");
    for (size_t i = 0; i < runs; ++i) w.Code("0111");
    ASSERT_EQ(0u, w.Bits() % 8);
    ASSERT_LE(lead + 6 * (runs - 1), budget);
    TB140_Error why;
    EXPECT_FALSE(Decode(w.Bytes(), &why));
    EXPECT_EQ(TB140_ERR_BUDGET, why);
    // One more run inside the payload: still the budget.
    w.Code("0111");
    w.Code("0111");
    EXPECT_FALSE(Decode(w.Bytes(), &why));
    EXPECT_EQ(TB140_ERR_BUDGET, why);
}

TEST_F(Entropy, LastBlockMayOverrunWithinTheBudget) {
    // The last block starts with 1024 + 32 positions of budget left.
    BitWriter w;
    for (size_t b = 0; b + 1 < kSmallBlocks; ++b) {
        w.Plain(0);
        w.Plain(0);
        w.EndOfBlock();
    }
    w.Plain(0);
    w.Plain(0);
    for (int i = 0; i < 1054; ++i) w.Code("00");
    w.EndOfFrame();
    EXPECT_TRUE(Decode(w.Bytes()));

    BitWriter over;
    for (size_t b = 0; b + 1 < kSmallBlocks; ++b) {
        over.Plain(0);
        over.Plain(0);
        over.EndOfBlock();
    }
    over.Plain(0);
    over.Plain(0);
    for (int i = 0; i < 1055; ++i) over.Code("00");
    over.EndOfFrame();
    TB140_Error why;
    EXPECT_FALSE(Decode(over.Bytes(), &why));
    EXPECT_EQ(TB140_ERR_BUDGET, why);
}

TEST_F(Entropy, PayloadEndingBeforeTheEndCodeFails) {
    const auto f = EmptyBlocks(kSmallBlocks, true);
    TB140_Error why;
    // Cuts remove 1 byte, 2 bytes, half the frame, or all but one byte. Each must stop for lack of
    // data before the end code.
    for (size_t cut : {size_t{1}, size_t{2}, f.size() / 2, f.size() - 1}) {
        std::vector<uint8_t> shortened(f.begin(), f.begin() + static_cast<long>(f.size() - cut));
        EXPECT_FALSE(Decode(shortened, &why)) << cut;
        EXPECT_EQ(TB140_ERR_EXHAUSTED, why) << cut;
    }
    // An empty payload fails the same way.
    EXPECT_FALSE(Decode({}, &why));
    EXPECT_EQ(TB140_ERR_EXHAUSTED, why);
}

TEST_F(Entropy, BytesPastThePayloadNeverCompleteACode) {
    // The end code's last byte is all zeros: readable past the end but not
    // part of the payload.
    BitWriter w;
    for (size_t b = 0; b + 1 < kSmallBlocks; ++b) {
        w.Plain(0);
        w.Plain(0);
        w.EndOfBlock();
    }
    w.Plain(0);
    w.Plain(0);
    while ((w.Bits() + 6) % 8 != 0) w.Code("00");  // the end code's zero byte then stands alone
    w.Code("111011");
    const size_t bitsBeforeZeros = w.Bits();
    w.Put(0, 8);
    std::vector<uint8_t> f = w.Bytes();
    ASSERT_EQ(0u, w.Bits() % 8);
    ASSERT_EQ(0u, bitsBeforeZeros % 8);
    EXPECT_TRUE(Decode(f));
    f.resize(f.size() + 8, 0);  // zeros readable in memory after a shortened length
    TB140_Error why;
    // The given length stops before the end code's zero byte. The eight zero bytes after it in
    // memory must not be taken as that byte, so the decode ends as exhausted.
    EXPECT_FALSE(Decode(f, &why, bitsBeforeZeros / 8));
    EXPECT_EQ(TB140_ERR_EXHAUSTED, why);
}

TEST_F(Entropy, TrailingBytesAfterTheEndCodeAreIgnored) {
    auto f = EmptyBlocks(kSmallBlocks, true);
    // Bytes after the end code, all-ones included, are never decoded.
    f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x12});
    EXPECT_TRUE(Decode(f));
}

// A 640x480 frame of exactly `bits` bits (even, within reach of the fill).
std::vector<uint8_t> Vga(size_t bits) {
    // 640 * 480 * 3/2 / 32 = 14400 blocks. Empty, they take base = 14399 * 18 + 30 = 259212 bits.
    const size_t nblocks = 640 * 480 * 3 / 2 / 32;
    const size_t base = (nblocks - 1) * 18 + 30;
    size_t extra = bits - base;
    // Each "111011 01111111" escape adds 14 bits and each "00" adds 2. For 461824 * 8 = 3694592
    // bits, extra is 3435380, which gives 245384 escapes with a remainder of 4 bits, filled by 2
    // zeros.
    size_t escapes = extra / 14;
    const size_t zeros = (extra % 14) / 2;
    BitWriter w;
    for (size_t b = 0; b < nblocks; ++b) {
        w.Plain(0);
        w.Plain(0);
        // A block holds at most 30 escapes, one for each of positions 2 to 31, so 245384 escapes
        // fill the first 8180 blocks. The zeros go into the last block just before its end code.
        const size_t here = escapes < 30 ? escapes : 30;
        for (size_t i = 0; i < here; ++i) w.Code("111011 01111111");
        escapes -= here;
        if (b + 1 == nblocks) {
            for (size_t i = 0; i < zeros; ++i) w.Code("00");
            w.EndOfFrame();
        } else {
            w.EndOfBlock();
        }
    }
    EXPECT_EQ(bits, w.Bits());
    return w.Bytes();
}

TEST_F(Entropy, FrameOfMoreThan461824BytesFails) {
    // Switches to 640x480, replacing the fixture's 160x120 set-up.
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(0, 0, 0, 0, 0, 0, 0, 0)));
    std::vector<uint8_t> ref(TB140_HUF_BYTES);
    const auto fits = Vga(461824 * 8);
    EXPECT_EQ(461824u, fits.size());
    EXPECT_TRUE(huf_decode_ref(fits.data(), fits.size(), ref.data()));
    for (const Decoder fast : FastDecoders()) EXPECT_TRUE(fast(fits.data(), fits.size(), buf_.data()));

    // Two more bits give 3694594 bits, which round up to 461825 bytes, one past the limit. The
    // remainder of 6 becomes three zeros.
    const auto over = Vga(461824 * 8 + 2);
    EXPECT_FALSE(huf_decode_ref(over.data(), over.size(), ref.data()));
    EXPECT_EQ(TB140_ERR_BYTE_LIMIT, TB140_LastError);
    for (const Decoder fast : FastDecoders()) {
        EXPECT_FALSE(fast(over.data(), over.size(), buf_.data()));
        EXPECT_EQ(TB140_ERR_BYTE_LIMIT, TB140_LastError);
    }
}

TEST_F(Entropy, DecoderReturnsTheCoefficientsItWasGiven) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        std::vector<int8_t> c(kSmallFrame, 0);
        // density runs from 1 to 8, so each non-plain position gets a value with a 10 to 80
        // percent chance.
        const int density = 1 + round % 8;  // from sparse to dense detail
        for (size_t i = 0; i < c.size(); ++i) {
            if (i % 32 < 2) {
                c[i] = static_cast<int8_t>(rng());
            } else if (static_cast<int>(rng() % 10) < density) {
                const int r = static_cast<int>(rng() % 100);
                // 60 percent of values fall in -4..4 (zero included), 25 percent in -32..31, and
                // 15 percent in -128..127. This reaches the short codes, the 6-bit escape range
                // and the 8-bit escape.
                c[i] = static_cast<int8_t>(r < 60 ? static_cast<int>(rng() % 9) - 4
                                         : r < 85 ? static_cast<int>(rng() % 64) - 32
                                                  : static_cast<int>(rng() % 256) - 128);
            }
        }
        // EncodeBlocks builds the payload. The decode must return c byte for byte, plain positions
        // included.
        const auto payload = dectest::EncodeBlocks(c);
        ASSERT_TRUE(Decode(payload)) << round;
        ASSERT_EQ(0, std::memcmp(c.data(), buf_.data(), c.size())) << round;
    }
}

TEST_F(Entropy, DecodersAgreeOnDamagedStreams) {
    std::mt19937 rng(99);
    std::vector<int8_t> c(kSmallFrame, 0);
    for (size_t i = 0; i < c.size(); ++i) {
        if (rng() % 4 == 0) c[i] = static_cast<int8_t>(static_cast<int>(rng() % 7) - 3);
    }
    const auto clean = dectest::EncodeBlocks(c);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        auto f = clean;
        // The three kinds of damage are one flipped bit, a cut to a random length (possibly
        // empty), and a payload of random bytes. Decode checks that the decoders agree in every
        // round.
        const int kind = round % 3;
        if (kind == 0) {
            f[rng() % f.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        } else if (kind == 1) {
            f.resize(rng() % f.size());
        } else {
            for (auto& b : f) b = static_cast<uint8_t>(rng());
        }
        failures += Decode(f) ? 0 : 1;
    }
    // Confirms that at least one damaged stream was actually rejected, so the agreement was not
    // only tested on successes.
    EXPECT_GT(failures, 0);
}

TEST(EntropySetup, InvalidSizeCodesFail) {
    // RHC2 takes size codes 0 to 2 and RHS2 codes 0 to 5, as SizesAndBlockCounts lists. Only the
    // first rejection's reason is checked.
    EXPECT_FALSE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(3, 0, 0, 0, 0, 0, 0, 0)));
    EXPECT_EQ(TB140_ERR_SIZE_CODE, TB140_LastError);
    EXPECT_FALSE(TB140_Decomp_Initial(TB140_MODEL_RHS2, dectest::ModeWord(6, 0, 0, 0, 0, 0, 0, 0)));
    EXPECT_FALSE(TB140_Decomp_Initial(TB140_MODEL_RHS2, dectest::ModeWord(7, 0, 0, 0, 0, 0, 0, 0)));
    TB140_Decomp_Uninitial();
}

TEST(EntropySetup, SizesAndBlockCounts) {
    struct Row {
        int kind, code, w, h;
    };
    const Row rows[] = {{0, 0, 640, 480}, {0, 1, 320, 240}, {0, 2, 160, 120}, {1, 0, 640, 480},
                        {1, 1, 352, 288}, {1, 2, 320, 240}, {1, 3, 256, 180}, {1, 4, 192, 144},
                        {1, 5, 160, 120}};
    for (const Row& r : rows) {
        ASSERT_TRUE(TB140_Decomp_Initial(r.kind, dectest::ModeWord(r.code, 0, 0, 0, 0, 0, 0, 0)));
        EXPECT_EQ(r.w, g_tb140.width);
        EXPECT_EQ(r.h, g_tb140.height);
        // Counts follow from the width: 352 gives 22 luma blocks, 11 chroma blocks and a width_8
        // of 44.
        EXPECT_EQ(r.w / 16, g_tb140.y_blocks);
        EXPECT_EQ(r.w / 32, g_tb140.uv_blocks);
        EXPECT_EQ(r.w / 8, g_tb140.width_8);
    }
    TB140_Decomp_Uninitial();
}

TEST(EntropyTables, StateTablesMatchTheCodeTable) {
    struct Row {
        int look;
        int32_t value, length;
    };
    const Row rows[] = {{0x00, 0, 2},    {0x3F, 0, 2},    {0x40, 0, 4},    {0x7F, 0, 4},    {0x80, -1, 2},
                        {0xBF, -1, 2},   {0xC0, 1, 4},    {0xCF, 1, 4},    {0xD0, 255, 4},  {0xE0, 2, 6},
                        {0xE4, 3, 6},    {0xE8, 4, 6},    {0xEC, -3, 6},   {0xF0, 254, 6},  {0xF4, 253, 6},
                        {0xF8, 252, 6},  {0xFC, -2, 6},   {0xFF, -2, 6}};
    for (const Row& r : rows) {
        // look is the next eight stream bits. 0xC0 to 0xCF all begin with 1100, a +1 four bits
        // long. 0xD0 begins with 1101, a -1 stored as 255. 0x00 to 0x3F share the two-bit prefix
        // 00.
        EXPECT_EQ(r.value, stateTable0[r.look]) << r.look;
        EXPECT_EQ(r.length, stateTable1[r.look]) << r.look;
    }
}

}  // namespace
