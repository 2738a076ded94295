// Automatic white balance: readings, window positions, fast and slow
// corrections, limits, and the gain and colour-block accessors.
#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

constexpr unsigned CCD = 6, IP = 1;

class WhiteBalance : public ChipTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool Pz() const { return GetParam() == Variant::PZ140; }
    unsigned Bank() const { return Pz() ? CCD : IP; }
    uint16_t RedReg() const { return Pz() ? 81 : 39; }
    uint16_t BlueReg() const { return Pz() ? 83 : 41; }
    void Start() {
        Cam(GetParam());
        AEAWB_default(Fdo());
    }
    void Stats(int red, int blue) {
        // Signed statistics travel as their byte.
        Chip().PinMeasurement(47, static_cast<uint8_t>(red));
        Chip().PinMeasurement(48, static_cast<uint8_t>(blue));
    }
    void Gains(unsigned red, unsigned blue) {
        ASSERT_TRUE(Chip().Poke(static_cast<uint8_t>(Bank()), RedReg(), static_cast<uint16_t>(red)));
        ASSERT_TRUE(Chip().Poke(static_cast<uint8_t>(Bank()), BlueReg(), static_cast<uint16_t>(blue)));
    }
    void SlowPhase() {
        Ext()->AwbPeriod = 3;
        Ext()->AwbRuns = 12;
        Ext()->AwbPhase = 0;
        Ext()->AwbSumR = 0;
        Ext()->AwbSumB = 0;
    }
    // Runs calls until the next correction (inclusive) and returns the gains.
    std::pair<unsigned, unsigned> Cycle(int calls) {
        for (int i = 0; i < calls; i++) AWB(Fdo());
        return {Chip().Peek(static_cast<uint8_t>(Bank()), RedReg()), Chip().Peek(static_cast<uint8_t>(Bank()), BlueReg())};
    }
};

TEST_P(WhiteBalance, AReadingIsSignedAndMovesTheWindow) {
    Start();
    Stats(0x80, 0x7F);
    ClearTrace();
    AWB(Fdo());
    EXPECT_EQ(Ext()->AwbStatR, -128);
    EXPECT_EQ(Ext()->AwbStatB, 127);
    EXPECT_EQ(Ext()->AwbSumR, -128);
    auto reads = Reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].rfind(InPrefix(Bank(), 47), 0), 0u);
    EXPECT_EQ(reads[1].rfind(InPrefix(Bank(), 48), 0), 0u);
    EXPECT_EQ(Writes(), Lines({{Bank(), 31, 0x16}, {Bank(), 32, 0x00}}));
    const unsigned windows[3][2] = {{0xAA, 0x00}, {0x16, 0x70}, {0xAA, 0x70}};
    Stats(0, 0);
    for (auto& w : windows) {
        ClearTrace();
        AWB(Fdo());
        auto writes = Writes();
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes[0], Out(Bank(), 31, w[0]));
        EXPECT_EQ(writes[1], Out(Bank(), 32, w[1]));
    }
}

TEST_P(WhiteBalance, FastStartCorrectsFourfoldAtCallsFourAndEight) {
    Start();
    Gains(100, 100);
    Stats(10, -3);
    for (int call = 1; call <= 3; call++) AWB(Fdo());
    EXPECT_EQ(Chip().Peek(static_cast<uint8_t>(Bank()), RedReg()), 100) << "no correction before the fourth reading";
    ClearTrace();
    AWB(Fdo());
    // eR = 10, eB = -3 (the sums divided by four): 100 - 40, 100 + 12.
    EXPECT_EQ(Writes(), Lines({{Bank(), 31, 0xAA}, {Bank(), 32, 0x70}, {Bank(), RedReg(), 60}, {Bank(), BlueReg(), 112}}));
    EXPECT_EQ(Ext()->AwbPhase, 0u);
    EXPECT_EQ(Ext()->AwbSumR, 0);
    Stats(1, 1);
    EXPECT_EQ(Cycle(4), std::make_pair(56u, 108u));
    // Call 12 switches to the slow phase: the readings of calls 9-11 and then
    // every third call count towards the next correction, at call 20.
    Stats(-8, 8);
    for (int call = 9; call <= 19; call++) AWB(Fdo());
    EXPECT_EQ(Chip().Peek(static_cast<uint8_t>(Bank()), RedReg()), 56);
    EXPECT_EQ(Ext()->AwbPeriod, 3u);
    AWB(Fdo());
    // Six readings of -8 summed and divided by four: eR = -12 -> +8.
    EXPECT_EQ(Chip().Peek(static_cast<uint8_t>(Bank()), RedReg()), 64);
    EXPECT_EQ(Chip().Peek(static_cast<uint8_t>(Bank()), BlueReg()), 100);
}

TEST_P(WhiteBalance, FastStartClampsAtSixteen) {
    Start();
    Gains(20, 250);
    Stats(10, -100);
    if (!Pz()) {
        // Keep the base chip's limits out of the way of the clamp.
        Ext()->Eeprom[0x044 + 39] = 40;
        Ext()->Eeprom[0x044 + 41] = 250;
    }
    EXPECT_EQ(Cycle(4), std::make_pair(16u, 255u));
    Gains(20, 250);
    Stats(127, 127);
    EXPECT_EQ(Cycle(4).first, 16u) << "a negative result becomes 16 too";
}

TEST_P(WhiteBalance, SlowPhaseStepsByError) {
    const struct { int error; int step; } cases[] = {
        {0, 0}, {2, 0}, {-2, 0}, {3, -1}, {4, -1}, {5, -8}, {40, -8}, {-3, 1}, {-5, 8}, {-100, 8},
        // Four readings of 0xFC: eR = -4, which the step rule moves by +1.
        {-4, 1},
    };
    Start();
    if (!Pz()) {
        Ext()->Eeprom[0x044 + 39] = 100;
        Ext()->Eeprom[0x044 + 41] = 100;
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        Gains(100, 100);
        Stats(c.error, -c.error);
        SlowPhase();
        // The blue statistic carries the opposite error, so its step is the opposite.
        EXPECT_EQ(Cycle(12), std::make_pair(static_cast<unsigned>(100 + c.step), static_cast<unsigned>(100 - c.step)));
    }
}

TEST_P(WhiteBalance, NoRegisterIsTouchedBetweenReadings) {
    Start();
    SlowPhase();
    Ext()->AwbPhase = 4;  // the next call is the fifth: not a multiple of 3
    ClearTrace();
    AWB(Fdo());
    EXPECT_TRUE(Ctrl().empty());
    EXPECT_EQ(Ext()->AwbPhase, 5u);
    AWB(Fdo());
    EXPECT_EQ(Reads().size(), 2u) << "phase 6 is the second reading";
}

TEST_P(WhiteBalance, ResetsRestartTheCycle) {
    Start();
    Stats(3, 3);
    for (int i = 0; i < 14; i++) AWB(Fdo());
    EXPECT_EQ(Ext()->AwbPeriod, 3u);
    EXPECT_EQ(Ext()->AwbPhase, 6u);
    AEAWB_ChangeModeInit(Fdo());
    EXPECT_EQ(Ext()->AwbPeriod, 1u);
    EXPECT_EQ(Ext()->AwbPhase, 0u);
    EXPECT_EQ(Ext()->AwbRuns, 0u);
    EXPECT_EQ(Ext()->AwbSumR, 12) << "only the defaults clear the sums (readings at calls 9, 10, 11, 14)";
    AEAWB_default(Fdo());
    EXPECT_EQ(Ext()->AwbSumR, 0);
}

TEST_P(WhiteBalance, GainPairAndStillColourBlock) {
    Start();
    Gains(0x71, 0x52);
    UCHAR coef[2] = {0, 0};
    EXPECT_EQ(IOREG_Read_WB_Coef(Fdo(), coef), STATUS_SUCCESS);
    EXPECT_EQ(coef[0], 0x71);
    EXPECT_EQ(coef[1], 0x52);
    auto reads = Reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].rfind(InPrefix(Bank(), RedReg(), 0, 1), 0), 0u);
    const UCHAR put[2] = {0x44, 0x55};
    ClearTrace();
    EXPECT_EQ(IOREG_Write_WB_Coef(Fdo(), put), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{Bank(), RedReg(), 0x44}, {Bank(), BlueReg(), 0x55}}));
    EXPECT_EQ(IsPZ140, Pz() ? 1u : 0u);

    // The colour block: 17-20, the four gain registers, the matrix, register 2.
    std::vector<unsigned> regs = {17, 18, 19, 20};
    for (unsigned r = 0; r < 4; r++) regs.push_back(RedReg() + r);
    for (unsigned r = 8; r <= 16; r++) regs.push_back(r);
    regs.push_back(2);
    for (size_t i = 0; i < regs.size(); i++)
        ASSERT_TRUE(Chip().Poke(static_cast<uint8_t>(Bank()), static_cast<uint16_t>(regs[i]), static_cast<uint16_t>(0x30 + i)));
    UCHAR block[18] = {};
    EXPECT_EQ(IOREG_GetWhiteBalanceCoef(Fdo(), block), STATUS_SUCCESS);
    for (size_t i = 0; i < 18; i++) EXPECT_EQ(block[i], 0x30 + i) << i;
    // After a failed read the remaining bytes repeat the last value read.
    Chip().FailControl([this](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0 && p.wIndex == RedReg() + 1; });
    ClearTrace();
    EXPECT_FALSE(NT_SUCCESS(IOREG_GetWhiteBalanceCoef(Fdo(), block)));
    EXPECT_EQ(Reads().size(), 6u);
    for (size_t i = 5; i < 18; i++) EXPECT_EQ(block[i], 0x34) << i;
}

INSTANTIATE_TEST_SUITE_P(Variants, WhiteBalance, ::testing::Values(Variant::Base, Variant::PZ140),
                         [](const auto& info) { return info.param == Variant::PZ140 ? "pz140" : "base"; });

TEST_F(ChipTest, BaseGainsStayNearTheImagesGainBytes) {
    Cam(Variant::Base);  // factory image: red 0x50, blue 0x80
    AEAWB_default(Fdo());
    const struct { int stat; unsigned red, blue; } cases[] = {{127, 30, 78}, {-128, 130, 168}};
    for (auto& c : cases) {
        Chip().Poke(1, 39, 0x50);
        Chip().Poke(1, 41, 0x80);
        Chip().PinMeasurement(47, static_cast<uint8_t>(c.stat));
        Chip().PinMeasurement(48, static_cast<uint8_t>(c.stat));
        AEAWB_ChangeModeInit(Fdo());
        for (int i = 0; i < 4; i++) AWB(Fdo());
        EXPECT_EQ(Chip().Peek(1, 39), c.red) << c.stat;
        EXPECT_EQ(Chip().Peek(1, 41), c.blue) << c.stat;
        // Many slow steps never leave the band.
        for (int i = 0; i < 200; i++) AWB(Fdo());
        EXPECT_EQ(Chip().Peek(1, 39), c.red);
        EXPECT_EQ(Chip().Peek(1, 41), c.blue);
    }
}

}  // namespace
}  // namespace tqtest
