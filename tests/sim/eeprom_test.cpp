// EEPROM images and the camera's EEPROM read port.
#include <gtest/gtest.h>

#include <random>

#include "sim/camera/eeprom.h"
#include "tests/sim/wire.h"

namespace tqsim {
namespace {

using test::InResult;
using test::ReadEeprom;

// The validity rule computed here from scratch, not through the helpers under
// test: marker 0xAA55 at byte 0x22, and the words at 0x24..0x1FC plus the
// checksum word at 0x1FE sum to 0 modulo 2^16.
uint16_t WordAt(const std::vector<uint16_t>& words, size_t byteOffset) { return words[byteOffset / 2]; }

uint32_t CoveredSum(const std::vector<uint16_t>& words) {
    uint32_t sum = 0;
    int n = 0;
    for (size_t off = 0x24; off <= 0x1FE; off += 2, ++n) sum += WordAt(words, off);
    EXPECT_EQ(n, 238);  // 237 covered words and the checksum
    return sum & 0xFFFF;
}

std::vector<uint16_t> Words(const EepromImage& img) {
    std::vector<uint16_t> w(256);
    for (size_t i = 0; i < 256; ++i) w[i] = static_cast<uint16_t>(img[2 * i] | img[2 * i + 1] << 8);
    return w;
}

// All 256 words as the driver reads them: one 2-byte IN request per word.
std::vector<uint16_t> ReadAll(Camera& cam, uint8_t bank) {
    std::vector<uint16_t> words;
    for (uint16_t a = 0; a < 256; ++a) {
        InResult r = ReadEeprom(cam, bank, a);
        EXPECT_EQ(r.status, usbsim::kUsbdSuccess) << "word " << a;
        EXPECT_EQ(r.bytes.size(), 2u) << "word " << a;
        words.push_back(r.Word());
    }
    return words;
}

struct KindCase {
    Variant variant;
    EepromKind kind;
    uint8_t bank;        // EEPROM bank code of the variant
    uint16_t product;
};

class EepromPortTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EepromPortTest, ReadsTheImageByWordAddress) {
    const KindCase& c = GetParam();
    Camera cam(c.variant, c.kind);
    const std::vector<uint16_t> words = ReadAll(cam, c.bank);
    ASSERT_EQ(words.size(), 256u);
    for (uint16_t a = 0; a < 256; ++a) ASSERT_EQ(words[a], cam.EepromWord(a)) << "word " << a;

    switch (c.kind) {
    case EepromKind::Blank:
        for (uint16_t w : words) ASSERT_EQ(w, 0xFFFF);
        EXPECT_FALSE(EepromValid(cam.Eeprom()));
        break;
    case EepromKind::Factory:
        EXPECT_EQ(WordAt(words, 0x22), 0xAA55);
        EXPECT_EQ(CoveredSum(words), 0u);
        EXPECT_EQ(words[0], 0x0E2C);
        EXPECT_EQ(words[1], c.product);
        EXPECT_TRUE(EepromValid(cam.Eeprom()));
        break;
    case EepromKind::Corrupt: {
        EXPECT_EQ(WordAt(words, 0x22), 0xAA55);
        EXPECT_EQ(CoveredSum(words), 1u);  // checksum off by one
        EXPECT_FALSE(EepromValid(cam.Eeprom()));
        // Everything but the checksum is the factory image.
        const std::vector<uint16_t> factory = Words(FactoryEeprom(c.variant));
        for (size_t a = 0; a < 255; ++a) ASSERT_EQ(words[a], factory[a]) << "word " << a;
        EXPECT_EQ(static_cast<uint16_t>(words[255] - factory[255]), 1);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, EepromPortTest,
    ::testing::Values(KindCase{Variant::Base, EepromKind::Factory, 3, 0x0B21},
                      KindCase{Variant::Base, EepromKind::Blank, 3, 0x0B21},
                      KindCase{Variant::Base, EepromKind::Corrupt, 3, 0x0B21},
                      KindCase{Variant::PZ140, EepromKind::Factory, 0, 0x0B41},
                      KindCase{Variant::PZ140, EepromKind::Blank, 0, 0x0B41},
                      KindCase{Variant::PZ140, EepromKind::Corrupt, 0, 0x0B41}));

TEST(EepromPort, RejectsMalformedRequests) {
    Camera pz(Variant::PZ140);
    EXPECT_EQ(ReadEeprom(pz, 0, 256).status, usbsim::kUsbdStall);
    EXPECT_EQ(test::In(pz, 0xC0, 0, 0, 5, 2).status, usbsim::kUsbdStall);  // wValue must be 1
    EXPECT_EQ(ReadEeprom(pz, 3, 5).Word(), pz.Peek(3, 5));                // bank 3 is GLOBAL on PZ140

    Camera base(Variant::Base);
    EXPECT_EQ(ReadEeprom(base, 3, 256).status, usbsim::kUsbdStall);
    // A one-byte read gives the low byte of the word.
    InResult low = ReadEeprom(base, 3, 0x11, 1);  // marker word
    ASSERT_EQ(low.bytes.size(), 1u);
    EXPECT_EQ(low.bytes[0], 0x55);
}

TEST(EepromPort, WritesDoNotProgramTheEeprom) {
    for (Variant v : {Variant::Base, Variant::PZ140}) {
        Camera cam(v);
        const EepromImage before = cam.Eeprom();
        EXPECT_EQ(test::WriteReg(cam, EepromBank(v), 0x11, 0x1234), usbsim::kUsbdSuccess);
        EXPECT_EQ(cam.Eeprom(), before);
    }
}

TEST(EepromPort, BackDoorEditsAreServed) {
    Camera cam(Variant::Base, EepromKind::Blank);
    cam.SetEepromWord(0x40, 0xBEEF);
    EXPECT_EQ(ReadEeprom(cam, 3, 0x40).Word(), 0xBEEF);
    EepromImage img = FactoryEeprom(Variant::PZ140);
    cam.SetEeprom(img);
    EXPECT_EQ(ReadEeprom(cam, 3, 0x11).Word(), 0xAA55);
}

// Contents of the factory images, checked at the offsets of the image layouts.
TEST(FactoryImage, Pz140LayoutCarriesPackedRegistersAndMasks) {
    const EepromImage img = FactoryEeprom(Variant::PZ140);
    const std::vector<uint16_t> w = Words(img);
    // TG registers 0-8 are the first nine present ones: values from 0x024 and
    // override bits 0-8 of the first TG mask word at 0x1DE.
    const uint8_t tgDefaults[9] = {0, 0, 0, 0, 0, 0x80, 0xE0, 0x20, 0xA8};
    for (int r = 0; r < 9; ++r) EXPECT_EQ(img[0x024 + r], tgDefaults[r]) << "TG " << r;
    EXPECT_EQ(WordAt(w, 0x1DE) & 0x01FF, 0x01FF);
    // TG 0xB0 is present register number 32 (19 + 8 + 5): mask word 2, bit 0.
    uint8_t v = 0;
    bool ov = false;
    ASSERT_TRUE(GetPz140Packed(img, pz140::kTg, 0xB0, &v, &ov));
    EXPECT_EQ(img[0x024 + 32], v);
    EXPECT_EQ((WordAt(w, 0x1DE + 4) & 1) != 0, ov);
    // CCDSP 8 (the matrix) is present register 7 (0-5, then 7): value byte 0x058 + 7,
    // override bit 7 of the first CCDSP mask word.
    EXPECT_EQ(WordAt(w, 0x1E6) & 0x80, 0x80);
    ASSERT_TRUE(GetPz140Packed(img, pz140::kCcdsp, 8, &v, &ov));
    EXPECT_EQ(img[0x058 + 7], v);
    // CCDSP 81 (red gain) is present register 6 + 42 + 30 = 78: word 4, bit 14.
    EXPECT_EQ(img[0x058 + 78], 0x7D);
    EXPECT_NE(WordAt(w, 0x1E6 + 8) & 0x4000, 0);
    // COMPRESS 1 = 0x10 with its override bit; TV 0 = 0x0A.
    EXPECT_EQ(img[0x0E0 + 1], 0x10);
    EXPECT_EQ(WordAt(w, 0x1F8), 0x0002);
    EXPECT_EQ(img[0x0F8], 0x0A);
    // Second identity block, exposure option, front-end steps.
    EXPECT_EQ(WordAt(w, 0x0FC), 0x0E2C);
    EXPECT_EQ(WordAt(w, 0x0FE), 0x0B41);
    EXPECT_EQ(WordAt(w, 0x100), 0x0000);
    EXPECT_EQ(WordAt(w, 0x102), 0x0001);
    EXPECT_EQ(WordAt(w, 0x104), 2);
    ASSERT_EQ(WordAt(w, 0x106), 6);
    EXPECT_EQ(img[0x108 + 4 * 4 + 3], 68);  // fifth step waits 68 ms
    // Colour sets: set 2 is the low-light matrix; the enable mask uses bits 0-3 only.
    EXPECT_EQ(img[0x130 + 20], 0x0C);
    EXPECT_EQ(img[0x130 + 20 + 1], 0x02);
    EXPECT_EQ(WordAt(w, 0x1D6) & ~0x000Fu, 0u);
    EXPECT_NE(WordAt(w, 0x1D6), 0);
    // Write-only registers keep a zero byte: CCDSP 124 is present register 88.
    EXPECT_EQ(img[0x058 + 88], 0);
}

TEST(FactoryImage, Pz140InitMasksMarkEveryRegisterWithABringUpDefault) {
    // Bit positions counted by hand over the present registers of each bank.
    // CCDSP defaults: 1, 2, 7-20 (k = 1, 2, 6-19), 81-84 (k = 78-81), 87-90 (k = 84-87).
    const uint16_t ccdsp[6] = {0xFFC6, 0x000F, 0x0000, 0x0000, 0xC000, 0x00F3};
    // TG defaults 0-8, and the factory's own settings of TG 9 and TG 0xB0 (k = 32).
    const uint16_t tg[4] = {0x03FF, 0x0000, 0x0001, 0x0000};
    const std::vector<uint16_t> w = Words(FactoryEeprom(Variant::PZ140));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(WordAt(w, 0x1E6 + 2 * i), ccdsp[i]) << "CCDSP mask word " << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(WordAt(w, 0x1DE + 2 * i), tg[i]) << "TG mask word " << i;
    EXPECT_EQ(WordAt(w, 0x1F4), 0x0000);  // USB: no defaults
    EXPECT_EQ(WordAt(w, 0x1F6), 0x001B);  // GLOBAL 0, 1, 3, 4
    EXPECT_EQ(WordAt(w, 0x1F8), 0x0002);  // COMPRESS 1
    EXPECT_EQ(WordAt(w, 0x1FA), 0x0000);  // I2C: no defaults
    EXPECT_EQ(WordAt(w, 0x1FC), 0x0001);  // TV 0
}

TEST(FactoryImage, BaseLayoutCarriesRegistersMasksAndSteps) {
    const EepromImage img = FactoryEeprom(Variant::Base);
    const std::vector<uint16_t> w = Words(img);
    EXPECT_EQ(WordAt(w, 0x010), 0x0000);
    EXPECT_EQ(WordAt(w, 0x01E), 0x0001);
    EXPECT_EQ(img[0x024 + 0], 0xFC);  // FE 0, FE 1: the shutter
    EXPECT_EQ(img[0x024 + 1], 0x01);
    EXPECT_EQ(static_cast<uint32_t>(WordAt(w, 0x1E6) | WordAt(w, 0x1E8) << 16), 0x000085F1u);
    const uint32_t ipMask = static_cast<uint32_t>(WordAt(w, 0x1EA) | WordAt(w, 0x1EC) << 16);
    EXPECT_EQ(ipMask & 0xFFFFFF, 0x012786u);
    EXPECT_EQ(img[0x044 + 39], 0x50);  // red gain
    EXPECT_EQ(img[0x044 + 41], 0x80);  // blue gain
    // Matrix rows sum to 1.0 (0x10) so a grey scene stays grey.
    for (int row = 0; row < 3; ++row) {
        int sum = 0;
        for (int c = 0; c < 3; ++c) sum += static_cast<int8_t>(img[0x044 + 8 + 3 * row + c]);
        EXPECT_EQ(sum, 16) << "row " << row;
    }
    EXPECT_EQ(WordAt(w, 0x0C4), 0x0050);      // USB 0
    EXPECT_EQ(WordAt(w, 0x0C4 + 10), 0x0003);  // USB 5
    EXPECT_EQ(WordAt(w, 0x0D6), 0x0087);       // USB 9, the option word
    EXPECT_EQ(WordAt(w, 0x1FA), 0x0021);
    ASSERT_EQ(WordAt(w, 0x106), 7);
    EXPECT_EQ(WordAt(w, 0x108 + 4 * 2 + 2), 16);  // third step: 16 ms, 16-bit field
    EXPECT_EQ(WordAt(w, 0x108 + 4 * 5 + 2), 64);
    EXPECT_EQ(img[0x130 + 19], 0x0C);  // set 2 at stride 19: low-light matrix
}

TEST(EepromHelpers, ChecksumCoversExactlyTheDocumentedWords) {
    std::mt19937 rng(7);
    EepromImage img;
    for (auto& b : img) b = static_cast<uint8_t>(rng());
    SealEeprom(img);
    ASSERT_TRUE(EepromValid(img));
    EXPECT_EQ(CoveredSum(Words(img)), 0u);

    // Words outside 0x024..0x1FE do not count.
    for (size_t off : {0x000, 0x002, 0x010, 0x020}) {
        EepromImage m = img;
        m[off] ^= 0x5A;
        EXPECT_TRUE(EepromValid(m)) << off;
    }
    // Any covered byte, and the checksum itself, do.
    for (size_t off : {0x024, 0x025, 0x100, 0x1FC, 0x1FD, 0x1FE}) {
        EepromImage m = img;
        m[off] ^= 0x01;
        EXPECT_FALSE(EepromValid(m)) << off;
    }
    // The marker must be exactly 0xAA55.
    EepromImage m = img;
    Store16(m, 0x22, 0x55AA);
    EXPECT_FALSE(EepromValid(m));
    EXPECT_EQ(static_cast<uint16_t>(EepromSum(img) + EepromChecksum(img)), 0);
}

TEST(EepromHelpers, PackedAccessSkipsAbsentRegisters) {
    EepromImage img{};
    // COMPRESS 3 is absent, so COMPRESS 4 is the fourth packed byte.
    EXPECT_FALSE(SetPz140Packed(img, pz140::kCompress, 3, 0x11, true));
    ASSERT_TRUE(SetPz140Packed(img, pz140::kCompress, 4, 0x22, true));
    EXPECT_EQ(img[0x0E0 + 3], 0x22);
    EXPECT_EQ(Load16(img, 0x1F8), 1u << 3);
    // TG 32 follows TG 0-18: packed byte 19, mask bit 3 of the second word.
    ASSERT_TRUE(SetPz140Packed(img, pz140::kTg, 32, 0x33, true));
    EXPECT_EQ(img[0x024 + 19], 0x33);
    EXPECT_EQ(Load16(img, 0x1DE + 2), 1u << 3);
    ASSERT_TRUE(SetPz140Packed(img, pz140::kTg, 32, 0x34, false));
    EXPECT_EQ(Load16(img, 0x1DE + 2), 0u);
    // The USB bank has no packed byte list.
    EXPECT_FALSE(SetPz140Packed(img, pz140::kUsb, 0, 1, true));
}

}  // namespace
}  // namespace tqsim
