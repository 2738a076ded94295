// Bring-up from the EEPROM image on both chips, the running-status rule, the
// snapshot and default images, and shutdown.
#include <cstring>

#include "tests/chip/chip_fixture.h"

#include "sim/camera/eeprom.h"

namespace tqtest {
namespace {

using tqsim::EepromImage;
using tqsim::Variant;
namespace ee = tqsim::eeprom;

// Bank numbers of the PZ140 register map, used as the first field of each W.
constexpr unsigned G = 3, COMP = 4, TG = 5, CCD = 6, TV = 8;  // PZ140 banks
// Bank numbers of the base chip.
constexpr unsigned FE = 0, IP = 1, USB = 2;                     // base banks

// The PZ140 register writes of a bring-up from `img`, step by step as the
// chip's programming sequence lists them (the final COMPRESS 1 write is
// `compress1`).
std::vector<W> Pz140Writes(const EepromImage& img, unsigned compress1) {
    // The opening writes are the same for every image. The third one, G 1 = 0x00, is the one the
    // failure test makes fail.
    std::vector<W> w = {{G, 3, 0x20}, {G, 3, 0x00}, {G, 1, 0x00}, {G, 0, 0x01}, {TG, 0x10, 0x01}, {TG, 0x11, 0x0F},
                        {G, 1, 0x04},
                        {G, 1, 0x00}, {G, 3, 0x08}, {TV, 0, 0x0A}, {COMP, 1, 0x10}, {TG, 0x10, 0}, {TG, 0x11, 0}};
    // Appends registers first..last of a bank in order. If the image overrides a register, the
    // image's value is written; otherwise the layout's init value is written if the register has
    // one, and nothing if not. Registers that GetPz140Packed does not hold are skipped.
    auto fromImage = [&](unsigned bank, unsigned first, unsigned last) {
        const tqsim::BankLayout* layout = tqsim::FindBank(Variant::PZ140, static_cast<uint8_t>(bank));
        for (unsigned r = first; r <= last; r++) {
            uint8_t value = 0;
            bool override = false;
            if (!tqsim::GetPz140Packed(img, static_cast<uint8_t>(bank), static_cast<uint16_t>(r), &value, &override))
                continue;
            if (override) w.push_back({bank, r, value});
            else if (layout->regs[r].init) w.push_back({bank, r, layout->regs[r].initValue});
        }
    };
    fromImage(TG, 0, 9);
    uint8_t b0 = 0, bf = 0;
    bool b0Override = false;
    // Only B0's override flag is consulted: it decides whether the TG B0 and BF writes and G 6 =
    // 0x02 happen, and BF's own flag is ignored.
    tqsim::GetPz140Packed(img, TG, 0xB0, &b0, &b0Override);
    tqsim::GetPz140Packed(img, TG, 0xBF, &bf, nullptr);
    if (b0Override) {
        w.push_back({TG, 0xB0, b0});
        w.push_back({TG, 0xBF, bf});
        w.push_back({G, 6, 0x02});
    }
    for (W x : {W{TG, 0x12, 0}, W{TG, 0x0F, 2}, W{TG, 0x46, 0x10}, W{TG, 0x4A, 0x08}, W{G, 0, 0x21}, W{G, 0, 0x21}})
        w.push_back(x);
    fromImage(CCD, 0, 127);
    for (W x : {W{G, 3, 0x0C}, W{G, 1, 0x08}, W{TG, 0xC0, 1}, W{TG, 0xCB, 0x10}}) w.push_back(x);
    // The step count from the image is cut to 16. Each 4-byte step writes its first three bytes to
    // TG C1, C2 and CA. The fourth byte, the step's delay, is waited rather than written.
    const unsigned steps = tqsim::Load16(img, ee::kStepCount);
    for (unsigned s = 0; s < steps && s < 16; s++) {
        const uint8_t* p = img.data() + ee::kSteps + 4 * s;
        w.push_back({TG, 0xC1, p[0]});
        w.push_back({TG, 0xC2, p[1]});
        w.push_back({TG, 0xCA, p[2]});
    }
    w.push_back({G, 3, 0x4C});
    w.push_back({G, 1, 0x18});
    // COMPRESS 1 is written last, with the value the caller expects.
    w.push_back({COMP, 1, compress1});
    return w;
}

class BringUp : public ChipTest {
protected:
    // Brings the chip up from `img` and returns the status.
    NTSTATUS Run(const EepromImage& img) {
        // The 512-byte image goes into the extension's EEPROM buffer, and the trace is cleared so
        // Writes() holds only this bring-up.
        std::memcpy(Ext()->Eeprom, img.data(), 512);
        ClearTrace();
        return IOREG_InitialDeviceWithEeprom(Fdo(), Ext()->Eeprom);
    }
};

TEST_F(BringUp, Pz140FactoryImage) {
    Cam(Variant::PZ140);
    const EepromImage img = tqsim::FactoryEeprom(Variant::PZ140);
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    const int64_t took = ntsim::Now100ns() - before;
    EXPECT_EQ(Writes(), Lines(Pz140Writes(img, 0x10)));
    // Waits: 10 + 2 ms and the step delays 35, 35, 35, 35, 68, 0.
    EXPECT_GE(took, 220 * 10000);
    // The image tables were imported; the step list is kept for the video input.
    EXPECT_EQ(TGRegData[9].ImageValue, 0x06);
    EXPECT_EQ(TGRegData[9].ImageOverride, 1);
    // Six steps are kept. Step 4's fourth byte, its delay, is 68.
    EXPECT_EQ(CDSAGCSTEPNO, 6);
    EXPECT_EQ(CdsStepData[4 * 4 + 3], 68);
    EXPECT_EQ(Chip().Peek(CCD, 8), 0x14);
    // G 6 = 0x02 comes from the B0 override step.
    EXPECT_EQ(Chip().Peek(G, 6), 0x02);
}

TEST_F(BringUp, Pz140WithoutTheB0OverrideLeavesOutThatStep) {
    Cam(Variant::PZ140);
    EepromImage img = tqsim::FactoryEeprom(Variant::PZ140);
    // Clearing the B0 override takes out the TG B0/BF writes and the G 6 write.
    tqsim::SetPz140Packed(img, TG, 0xB0, 0x03, false);
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    auto writes = Writes();
    EXPECT_EQ(writes, Lines(Pz140Writes(img, 0x10)));
    for (const std::string& l : writes) {
        // In trace lines, req is the bank, val the value and idx the register, so these are TG B0
        // = 3 and G 6 = 2.
        EXPECT_EQ(l.find("req=05 val=0003 idx=00b0"), std::string::npos);
        EXPECT_EQ(l.find("req=03 val=0002 idx=0006"), std::string::npos);
    }
}

// One case: the image's override flag and value for COMPRESS 1, the content of USB register 8,
// whether that register is read, and the value finally written.
struct Compress1Case {
    bool override;
    uint8_t imageValue;
    uint16_t usb8;
    bool readsUsb8;
    unsigned written;
};

TEST_F(BringUp, Pz140CompressionBitComesFromTheImageOrUsbRegister8) {
    // Without an override, USB 8 decides the value: 2 gives 0x10 and 3 gives 0x00, whatever the
    // image holds. With an override, the image's value is written and USB 8 is never read.
    const Compress1Case cases[] = {
        {false, 0x10, 2, true, 0x10},  // board code 2: second compression mode
        {false, 0x10, 3, true, 0x00},
        {false, 0x00, 2, true, 0x10},
        {true, 0x00, 2, false, 0x00},  // the image decides
        {true, 0x10, 3, false, 0x10},
    };
    for (const Compress1Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "override " << c.override << " image " << int(c.imageValue) << " usb8 "
                                        << c.usb8);
        Cam(Variant::PZ140);
        ASSERT_TRUE(Chip().Poke(USB, 8, c.usb8));
        EepromImage img = tqsim::FactoryEeprom(Variant::PZ140);
        tqsim::SetPz140Packed(img, COMP, 1, c.imageValue, c.override);
        EXPECT_EQ(Run(img), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), Lines(Pz140Writes(img, c.written)));
        EXPECT_EQ(Matching(Reads(), InPrefix(USB, 8)).size(), c.readsUsb8 ? 1u : 0u);
        // The session is dropped so the next case's Cam starts from a fresh chip.
        session_.reset();
    }
}

TEST_F(BringUp, Pz140FailureInTheFirstStepStopsWritingButKeepsEveryDelay) {
    Cam(Variant::PZ140);
    const EepromImage img = tqsim::FactoryEeprom(Variant::PZ140);
    std::memcpy(Ext()->Eeprom, img.data(), 512);
    ClearTrace();
    Chip().FailNthControl(3);  // GLOBAL 1 = 0x00, the third write
    const int64_t before = ntsim::Now100ns();
    NTSTATUS st = IOREG_InitialDeviceWithEeprom(Fdo(), Ext()->Eeprom);
    const int64_t took = ntsim::Now100ns() - before;
    EXPECT_FALSE(NT_SUCCESS(st));
    auto ctrl = Ctrl();
    ASSERT_EQ(ctrl.size(), 6u) << "two writes, the failed one, and the compression-mode read of COMPRESS 1";
    EXPECT_EQ(ctrl[0], Out(G, 3, 0x20));
    EXPECT_EQ(ctrl[1], Out(G, 3, 0x00));
    // The failed transfer is logged with its own result after "->", so it differs from a
    // successful Out line.
    EXPECT_EQ(ctrl[2].rfind("CTRL OUT req=03 val=0000 idx=0001 len=0 -> ", 0), 0u);
    EXPECT_NE(ctrl[2], Out(G, 1, 0));
    // COMPRESS 1 is read through the map whatever the status; nothing is written.
    EXPECT_EQ(ctrl[3].rfind(InPrefix(COMP, 0), 0), 0u);
    EXPECT_EQ(ctrl[4].rfind(InPrefix(COMP, 7), 0), 0u);
    EXPECT_EQ(ctrl[5].rfind(InPrefix(COMP, 1), 0), 0u);
    EXPECT_GE(took, 220 * 10000) << "10 + 2 ms and the step delays are still waited";
}

TEST_F(BringUp, BaseFactoryImage) {
    Cam(Variant::Base);
    const EepromImage img = tqsim::FactoryEeprom(Variant::Base);
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    const int64_t took = ntsim::Now100ns() - before;
    // USB mask 0x0021, IP mask 0x0E012786, FE mask 0x000085F1.
    const std::vector<W> expected = {
        {USB, 0, 0x50}, {USB, 0, 0x40}, {USB, 0, 0x40}, {USB, 5, 0x02}, {USB, 5, 0x03},
        {IP, 1, 0x60}, {IP, 2, 0x18}, {IP, 7, 0x6E},
        {IP, 21, 0x00}, {IP, 22, 0x90}, {IP, 63, 0x03},
        {IP, 8, 0x0014}, {IP, 9, 0xFFFE}, {IP, 10, 0xFFFE}, {IP, 11, 0xFFFD}, {IP, 12, 0x0014},
        {IP, 13, 0xFFFF}, {IP, 14, 0xFFFF}, {IP, 15, 0xFFFA}, {IP, 16, 0x0017},
        {IP, 17, 0xFC}, {IP, 18, 0x09}, {IP, 19, 0xFC}, {IP, 20, 0x00},
        {IP, 39, 0x50}, {IP, 40, 0x40}, {IP, 41, 0x80}, {IP, 42, 0x40},
        {FE, 0, 0xFC}, {FE, 1, 0x01}, {FE, 4, 0xE4}, {FE, 5, 0x08}, {FE, 6, 0x03}, {FE, 7, 0x00},
        {FE, 8, 0x38}, {FE, 10, 0x88}, {FE, 15, 0x03},
        {FE, 12, 0x80}, {FE, 13, 0x00}, {FE, 12, 0x80}, {FE, 13, 0x04}, {FE, 12, 0x00}, {FE, 13, 0x00},
        {FE, 12, 0x40}, {FE, 13, 0x00}, {FE, 12, 0xC0}, {FE, 13, 0x00}, {FE, 12, 0x80}, {FE, 13, 0x06},
        {FE, 12, 0x80}, {FE, 13, 0x04},
    };
    EXPECT_EQ(Writes(), Lines(expected));
    // The waits add up to 50 + 20 + 5 + 50 + 16 + 64 = 205 ms at least.
    EXPECT_GE(took, (50 + 20 + 5 + 50 + 16 + 64) * 10000);
}

TEST_F(BringUp, BaseMasksDecideWhatIsWritten) {
    Cam(Variant::Base);
    EepromImage img = tqsim::FactoryEeprom(Variant::Base);
    // IP bit 10 clear with 8, 9 and 13 set: none of IP 8-22 and 63.
    tqsim::Store32(img, ee::bs::kIpMask, (1u << 8) | (1u << 9) | (1u << 13) | (1u << 2));
    // FE bits 22/23 clear: the fixed values still go to FE 4 and 5.
    tqsim::Store32(img, ee::bs::kFeMask, 0);
    // With the USB mask and the step count both zero, there are no USB writes and no step writes.
    tqsim::Store16(img, ee::bs::kUsbMask, 0);
    tqsim::Store16(img, ee::kStepCount, 0);
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    // Only IP 2, from mask bit 2, and the fixed FE 4 and 5 values are written.
    EXPECT_EQ(Writes(), Lines({{IP, 2, 0x18}, {FE, 4, 0xE4}, {FE, 5, 0x08}}));

    // FE bits 22/23 set take the image bytes; USB mask bits 1, 2, 6, 7.
    img[ee::bs::kFeValues + 4] = 0x68;
    img[ee::bs::kFeValues + 5] = 0x11;
    tqsim::Store32(img, ee::bs::kFeMask, (1u << 22) | (1u << 23) | (1u << 2) | (1u << 21));
    tqsim::Store32(img, ee::bs::kIpMask, (1u << 12) | (1u << 20));
    tqsim::Store16(img, ee::bs::kUsbMask, 0x00C6);
    // Mask 0x00C6 sets bits 1, 2, 6 and 7. Each USB value is a 16-bit word at kUsbValues + 2 * r,
    // set here to 0x100 + r.
    for (unsigned r : {1u, 2u, 6u, 7u}) tqsim::Store16(img, ee::bs::kUsbValues + 2 * r, static_cast<uint16_t>(0x100 + r));
    // As the expected writes show, IP mask bit 12 covers registers 23 to 32 and bit 20 covers
    // register 62.
    for (unsigned r = 23; r <= 32; r++) img[ee::bs::kIpValues + r] = static_cast<uint8_t>(r);
    img[ee::bs::kIpValues + 62] = 0x62;
    img[ee::bs::kFeValues + 2] = 0x22;
    img[ee::bs::kFeValues + 21] = 0x21;
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    std::vector<W> expected = {{USB, 1, 0x101}, {USB, 2, 0x102}, {USB, 6, 0x106}, {USB, 7, 0x107}};
    for (unsigned r = 23; r <= 32; r++) expected.push_back({IP, r, r});
    for (W x : {W{IP, 62, 0x62}, W{FE, 2, 0x22}, W{FE, 4, 0x68}, W{FE, 5, 0x11}, W{FE, 21, 0x21}}) expected.push_back(x);
    EXPECT_EQ(Writes(), Lines(expected));
}

TEST_F(BringUp, StepListsLongerThanTheCopyAreCut) {
    Cam(Variant::PZ140);
    EepromImage img = tqsim::FactoryEeprom(Variant::PZ140);
    tqsim::Store16(img, ee::kStepCount, 40);
    // The filler steps are stored only while they end before offset 0x1D6. The count still says
    // 40.
    for (unsigned s = 0; s < 40 && ee::kSteps + 4 * s + 3 < 0x1D6; s++) {
        const uint8_t step[4] = {0x80, 0x01, 0x00, 0};
        std::memcpy(img.data() + ee::kSteps + 4 * s, step, 4);
    }
    EXPECT_EQ(Run(img), STATUS_SUCCESS);
    // The driver keeps at most CDS_MAX_STEPS steps and writes TG CA once for each one it keeps.
    EXPECT_EQ(CDSAGCSTEPNO, CDS_MAX_STEPS);
    EXPECT_EQ(Matching(Writes(), "CTRL OUT req=05 val=0000 idx=00ca").size(), size_t{CDS_MAX_STEPS});
}

// ---------------------------------------------------------------------------
// Invalid images

TEST_F(ChipTest, BlankBaseEepromIsRebuiltIntoAValidDefaultImage) {
    Cam(Variant::Base, tqsim::EepromKind::Blank);
    PDEVICE_EXTENSION ext = Ext();
    ASSERT_FALSE(IOREG_eeprom_valid(Fdo(), ext->Eeprom));
    // The 0x99 shows up at FE offset 9 of the rebuilt image, so that byte is copied from the chip.
    ASSERT_TRUE(Chip().Poke(FE, 9, 0x99));  // a register the default leaves as the chip holds it
    EXPECT_EQ(IOREG_InitialDevice(Fdo(), ext->Eeprom), STATUS_SUCCESS);
    const UCHAR* img = ext->Eeprom;
    // Little-endian 16-bit and 32-bit readers over the image.
    auto word = [&](unsigned off) { return img[off] | img[off + 1] << 8; };
    auto dword = [&](unsigned off) { return static_cast<uint32_t>(word(off) | word(off + 2) << 16); };
    EXPECT_TRUE(IOREG_eeprom_valid(Fdo(), img));
    EXPECT_EQ(word(0x022), 0xAA55);
    EXPECT_EQ(word(0x000), 0x0E2C);
    EXPECT_EQ(word(0x002), 0x0B21);
    EXPECT_EQ(word(0x010), 0x0000);
    EXPECT_EQ(word(0x01E), 0x0001);
    EXPECT_EQ(word(0x0C4), 0x0050);
    EXPECT_EQ(word(0x0C4 + 10), 0x0003);
    EXPECT_EQ(word(0x0C4 + 18), 0x0087);
    EXPECT_EQ(word(0x1FA), 0x0021);
    EXPECT_EQ(dword(0x1EA), 0x00012786u);
    EXPECT_EQ(dword(0x1E6), 0x000085F1u);
    EXPECT_EQ(word(0x104), 0);
    EXPECT_EQ(word(0x106), 7);
    const uint8_t steps[7][4] = {{0x80, 0, 0, 0}, {0x80, 4, 0, 0}, {0, 0, 16, 0}, {0x40, 0, 0, 0},
                                 {0xC0, 0, 0, 0}, {0x80, 6, 64, 0}, {0x80, 4, 0, 0}};
    EXPECT_EQ(std::memcmp(img + 0x108, steps, sizeof steps), 0);
    const uint8_t fe[] = {0xFC, 0x01, 0, 0, 0x68, 0x00, 0x03, 0x00, 0x38, 0x99, 0x88};
    EXPECT_EQ(std::memcmp(img + 0x024, fe, sizeof fe), 0);
    EXPECT_EQ(img[0x024 + 15], 0x03);
    EXPECT_EQ(img[0x044 + 2], 0x18);
    EXPECT_EQ(img[0x044 + 7], 0x6E);
    EXPECT_EQ(img[0x044 + 22], 0x90);
    EXPECT_EQ(img[0x044 + 39], 0x50);
    EXPECT_EQ(img[0x044 + 41], 0x80);
    EXPECT_EQ(img[0x044 + 63], 0x03);
    const uint8_t identity[9] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
    const uint8_t lowLight[9] = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};
    EXPECT_EQ(std::memcmp(img + 0x044 + 8, identity, 9), 0);
    for (unsigned n = 1; n <= 4; n++) {
        // Four colour sets of 19 bytes follow 0x11D. Set 2 holds the low-light matrix, the others
        // the identity, and bytes 9 and 12 of each are zero.
        EXPECT_EQ(std::memcmp(img + 0x11D + 19 * n, n == 2 ? lowLight : identity, 9), 0) << n;
        EXPECT_EQ(img[0x11D + 19 * n + 9] | img[0x11D + 19 * n + 12], 0) << n;
    }
    // The rebuilt image was brought up: the FE mask's registers are written.
    EXPECT_FALSE(Matching(Writes(), Out(FE, 0, 0xFC)).empty());
    // The next bring-up uses the image as it is: no EEPROM or snapshot reads.
    ClearTrace();
    EXPECT_EQ(IOREG_InitialDevice(Fdo(), ext->Eeprom), STATUS_SUCCESS);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(ChipTest, Pz140DefaultImageNeverValidatesAndIsRebuiltEveryTime) {
    Cam(Variant::PZ140, tqsim::EepromKind::Corrupt);
    PDEVICE_EXTENSION ext = Ext();
    for (int round = 0; round < 2; round++) {
        ClearTrace();
        EXPECT_EQ(IOREG_InitialDevice(Fdo(), ext->Eeprom), STATUS_SUCCESS);
        EXPECT_FALSE(IOREG_eeprom_valid(Fdo(), ext->Eeprom));
        // Each round reads the EEPROM again, 256 reads.
        EXPECT_EQ(Matching(Reads(), "CTRL IN  req=00 val=0001").size(), 256u)
            << "the EEPROM is read again at every bring-up";
        // Snapshot: one-byte TG and CCDSP reads of every readable register.
        EXPECT_EQ(Matching(Reads(), "CTRL IN  req=05").size(), 49u);
        EXPECT_EQ(Matching(Reads(), "CTRL IN  req=06").size(), 91u);
        EXPECT_EQ(Matching(Reads(), "CTRL IN  req=07").size(), 2u);
    }
    const UCHAR* img = ext->Eeprom;
    auto word = [&](unsigned off) { return img[off] | img[off + 1] << 8; };
    // 0xFFFF where the valid base image holds 0xAA55, so the rebuilt PZ140 image never passes
    // validation.
    EXPECT_EQ(word(0x022), 0xFFFF);
    EXPECT_EQ(word(0x104), 2);
    EXPECT_EQ(word(0x106), 6);
    EXPECT_EQ(word(0x0C2), 0x0087);
    EXPECT_EQ(word(0x0FC), 0x0E2C);
    EXPECT_EQ(word(0x0FE), 0x0B41);
    EXPECT_EQ(word(0x100), 0x0000);
    EXPECT_EQ(word(0x102), 0x0001);
    EXPECT_EQ(word(0x1D6), 0) << "no colour set enabled";
    // Init masks: TG 0-8, GLOBAL 0, 1, 3, 4, COMPRESS 1 (second present), TV 0.
    EXPECT_EQ(word(0x1DE), 0x01FF);
    EXPECT_EQ(word(0x1E0) | word(0x1E2) | word(0x1E4), 0);
    EXPECT_EQ(word(0x1F4), 0);
    EXPECT_EQ(word(0x1F6), 0x001B);
    EXPECT_EQ(word(0x1F8), 0x0002);
    EXPECT_EQ(word(0x1FA), 0);
    EXPECT_EQ(word(0x1FC), 0x0001);
    // Packed defaults of registers with init: TG 5..8, CCDSP 17 (k = 16).
    EXPECT_EQ(img[0x024 + 5], 0x80);
    EXPECT_EQ(img[0x024 + 8], 0xA8);
    EXPECT_EQ(img[0x058 + 16], 0xFC);
    // CCDSP init mask: registers 1, 2, 7..20 (k 1, 2, 6..19), 81..84 and 87..90.
    EXPECT_EQ(word(0x1E6), 0xFFC6);
    EXPECT_EQ(word(0x1E8), 0x000F);
    EXPECT_EQ(word(0x1EE), 0xC000);
    EXPECT_EQ(word(0x1F0), 0x00F3);
    const uint8_t lowLight[9] = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};
    const uint8_t identity[9] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
    for (unsigned n = 1; n <= 4; n++)
        EXPECT_EQ(std::memcmp(img + 0x11C + 20 * n, n == 2 ? lowLight : identity, 9), 0) << n;
    const uint8_t steps[6][4] = {{0x80, 0x00, 0x00, 35}, {0x80, 0x04, 0x00, 35}, {0x00, 0x00, 0x00, 35},
                                 {0x40, 0x17, 0x00, 35}, {0x80, 0x06, 0x00, 68}, {0x80, 0x04, 0x00, 0}};
    EXPECT_EQ(std::memcmp(img + 0x108, steps, sizeof steps), 0);
}

TEST_F(ChipTest, SnapshotFailureStopsTheReadsButTheDefaultsAreStillStored) {
    Cam(Variant::Base, tqsim::EepromKind::Blank);
    // Fails IN requests with bRequest 1 and wIndex 5, which trace lines show as IP register 5
    // reads.
    Chip().FailControl([](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0 && p.bRequest == 1 && p.wIndex == 5; });
    ClearTrace();
    EXPECT_FALSE(NT_SUCCESS(IOREG_InitialDevice(Fdo(), Ext()->Eeprom)));
    EXPECT_TRUE(Writes().empty()) << "a failed default image prevents the bring-up";
    EXPECT_TRUE(Matching(Reads(), "CTRL IN  req=02 val=0000 idx=0000").empty()) << "USB reads come after IP 5";
    // The default image is still stored and valid, even though the bring-up never ran.
    EXPECT_TRUE(IOREG_eeprom_valid(Fdo(), Ext()->Eeprom));
}

}  // namespace
}  // namespace tqtest
