// Closed loops on the simulated scene: automatic exposure steers shutter,
// gain and frame rate until the measured brightness meets the target;
// automatic white balance steers the red and blue gains until the colour
// statistics are balanced.
#include <cstdlib>

#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

struct State {
    WORD shutter, gain, mode, rate;
    bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* o) {
    *o << "shutter " << s.shutter << " gain " << s.gain << " mode " << s.mode << " rate " << s.rate;
}

class Loop : public ChipTest {
protected:
    void Start(Variant v, tqsim::SceneParams scene, DWORD flags = AUTOFLAG_EXPOSURE) {
        Cam(v);
        Chip().SetScene(scene);
        Ext()->AutoFlags = flags;
        Ext()->PicMode = 2;  // a 320 x 240 picture: the ladder with state 0
        AEAWB_default(Fdo());
        ASSERT_EQ(InitialAEAWB(Fdo()), STATUS_SUCCESS);
    }
    int Mean() {
        const int z1 = Chip().Measure(33), z2 = Chip().Measure(34), z3 = Chip().Measure(35), z4 = Chip().Measure(36);
        const int c = Chip().Measure(38);
        return (z1 + z2 + z3 + z4 + 4 * c) / 8;
    }
    State Now() { return {Ext()->AeShutter, Ext()->AeGain, Ext()->AeGainMode, Ext()->AeRateState}; }
};


// Base chip, scene luminance 10. The brightness the chip reports is
// 10 x t(ms) / 10 x gain / 256 x rate stretch (1.2 at state 2, 1.4 at 3).
TEST_F(Loop, DarkSceneHandsOverToGainAndClimbsTheLadder) {
    Start(Variant::Base, {10, 100, 100, -1});
    ASSERT_EQ(Mean(), 16);  // 16.68 ms at unit gain
    const State expected[] = {
        {1021, 256, 1, 0},  // E = 140767 us: shutter pinned, gain takes over
        {1021, 320, 1, 0},  // mean 33: +64
        {1021, 513, 1, 0},  // mean 41: +64 lands on 384, inside 354..512
        {1021, 577, 1, 0},  // mean 66
        {1021, 641, 1, 0},  // mean 74
        {1021, 673, 1, 0},  // mean 83: +32
        {1021, 705, 1, 0},  // mean 87
        {1021, 737, 1, 2},  // mean 91: 737 reaches 730 -> state 2, no gain write
        {1021, 747, 1, 2},  // mean 114: +10
    };
    for (const State& s : expected) {
        AutoExpor(Fdo());
        EXPECT_EQ(Now(), s);
    }
    EXPECT_EQ(Chip().Peek(0, 17), 2) << "the sensor clock state";
    for (int i = 0; i < 60; i++) AutoExpor(Fdo());
    // Needs 865 at state 2: the ladder goes on to state 3 at 800, then the gain
    // settles where 10 x 3.3272 x gain / 256 x 1.4 meets 135.
    EXPECT_EQ(Ext()->AeRateState, 3);
    EXPECT_EQ(Ext()->AeGainMode, 1);
    EXPECT_NEAR(Ext()->AeGain, 742, 2);
    EXPECT_NEAR(Mean(), 135, 2);
    EXPECT_EQ(Chip().Peek(0, 17), 3);
}

TEST_F(Loop, BrightSceneReturnsToShutterControlAtMinimumGain) {
    Start(Variant::Base, {10, 100, 100, -1});
    for (int i = 0; i < 70; i++) AutoExpor(Fdo());
    ASSERT_EQ(Ext()->AeRateState, 3);
    Chip().SetScene({250, 100, 100, -1});
    ASSERT_EQ(Mean(), 255);
    const WORD g0 = Ext()->AeGain;
    const State expected[] = {
        {1021, static_cast<WORD>(g0 - 64), 1, 3},
        {1021, static_cast<WORD>(g0 - 128), 1, 2},   // below 650: state 2, no gain write
        {1021, static_cast<WORD>(g0 - 192), 1, 2},
        {1021, 353, 1, 0},                           // into 354..512 -> 353; below 512: state 0
        {1021, 289, 1, 0},
        {1021, 256, 0, 0},                           // at the minimum: back to the shutter
        {957, 256, 0, 0},                            // E = 17615 us -> 774: at most 64 a step
        {893, 256, 0, 0},
    };
    for (const State& s : expected) {
        AutoExpor(Fdo());
        EXPECT_EQ(Now(), s);
    }
    for (int i = 0; i < 30; i++) AutoExpor(Fdo());
    EXPECT_EQ(Ext()->AeGainMode, 0);
    EXPECT_EQ(Ext()->AeGain, 256);
    EXPECT_EQ(Ext()->AeRateState, 0);
    // 135 / 250 of 10 ms: shutter about 582.
    EXPECT_NEAR(Ext()->AeShutter, 582, 3);
    EXPECT_NEAR(Mean(), 135, 3);
    EXPECT_EQ(Chip().Peek(0, 17), 0);
}

TEST_F(Loop, BackLitSceneRaisesTheTarget) {
    Start(Variant::Base, {40, 100, 100, 200});
    AutoExpor(Fdo());
    // Top zones clipped at 255, the rest 66: S = 258 -> 255, target 135 + 133 / 6.
    EXPECT_EQ(Ext()->AeTarget, 157);
    for (int i = 0; i < 40; i++) AutoExpor(Fdo());
    const int z1 = Chip().Measure(33), z3 = Chip().Measure(35), c = Chip().Measure(38);
    EXPECT_GT(z1, z3);
    EXPECT_GT(Ext()->AeTarget, 135);
    EXPECT_NEAR(Mean(), Ext()->AeTarget, 3);
    // The same scene without its bright top settles on the plain reference.
    Chip().SetScene({40, 100, 100, -1});
    for (int i = 0; i < 40; i++) AutoExpor(Fdo());
    EXPECT_EQ(Ext()->AeTarget, 135);
    EXPECT_NEAR(Mean(), 135, 3);
    EXPECT_GT(Chip().Measure(38), c) << "the subject in the centre is brighter without the back light";
}

TEST_F(Loop, FullSizeLadderOnThePz140Chip) {
    Start(Variant::PZ140, {8, 100, 100, -1});
    Ext()->PicMode = 0;
    ASSERT_EQ(InitialAEAWB_1(Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->AeRateState, 2);
    for (int i = 0; i < 80; i++) AutoExpor_1(Fdo());
    EXPECT_EQ(Ext()->AeRateState, 4);
    EXPECT_EQ(Chip().Peek(5, 0x11), 4);
    EXPECT_EQ(Ext()->AeShutter, 1021);
    // 8 x 3.3272 x gain / 256 x 1.4 = 135 needs 928: the gain is held at 850,
    // where the mean is 123 (not below 80).
    EXPECT_EQ(Ext()->AeGain, 850);
    EXPECT_EQ(Mean(), 123);
    EXPECT_EQ(Chip().Peek(6, 22), 135 * 112 / 128 + 1);
}

// PZ140 chip from its factory gains (red 0x7D, blue 0x58), scene with a strong
// red cast (200 %) and a weak blue (50 %). Statistic = (cast x gain - 6400) / 512.
TEST_F(Loop, WhiteBalanceBalancesAColourCast) {
    Cam(Variant::PZ140);
    ASSERT_EQ(IOREG_InitialDevice(Fdo(), Ext()->Eeprom), STATUS_SUCCESS);
    AEAWB_default(Fdo());
    Chip().SetScene({80, 200, 50, -1});
    auto gains = [&] { return std::make_pair(Chip().Peek(6, 81), Chip().Peek(6, 83)); };
    ASSERT_EQ(gains(), std::make_pair(uint16_t{125}, uint16_t{88}));
    ASSERT_EQ(static_cast<int8_t>(Chip().Measure(47)), 36);
    ASSERT_EQ(static_cast<int8_t>(Chip().Measure(48)), -3);
    for (int i = 0; i < 4; i++) AWB(Fdo());
    // eR 36: 125 - 144 < 16; eB -3: 88 + 12.
    EXPECT_EQ(gains(), std::make_pair(uint16_t{16}, uint16_t{100}));
    for (int i = 0; i < 4; i++) AWB(Fdo());
    // Statistics -6 and -2: 16 + 24, 100 + 8.
    EXPECT_EQ(gains(), std::make_pair(uint16_t{40}, uint16_t{108}));
    for (int i = 0; i < 12; i++) AWB(Fdo());
    // Slow phase, six readings of 3 (red) and -1 (blue): eR 4 -> -1, eB -1 -> 0.
    EXPECT_EQ(gains(), std::make_pair(uint16_t{39}, uint16_t{108}));
    for (int i = 0; i < 300; i++) {
        AWB(Fdo());
        ASSERT_LE(std::abs(static_cast<int8_t>(Chip().Measure(47))), 2) << "call " << i;
        ASSERT_LE(std::abs(static_cast<int8_t>(Chip().Measure(48))), 2) << "call " << i;
    }
}

TEST_F(Loop, WhiteBalanceSlowPhaseWalksAFarCast) {
    // Base chip: the image's gains (red 0x50, blue 0x80) bound the gains to
    // 30..130 and 78..168. A weak red (55 %) is balanced by the slow steps
    // near red gain 116; a blue strong enough (160 %) to need 40 stops at 78.
    Cam(Variant::Base);
    ASSERT_EQ(IOREG_InitialDevice(Fdo(), Ext()->Eeprom), STATUS_SUCCESS);
    AEAWB_default(Fdo());
    for (int i = 0; i < 20; i++) AWB(Fdo());  // fast start and a first slow cycle on a neutral scene
    ASSERT_EQ(Ext()->AwbPeriod, 3u);
    ASSERT_EQ(Ext()->AwbPhase, 0u);
    Chip().SetScene({80, 55, 160, -1});
    const uint16_t gain0 = Chip().Peek(1, 39);
    const int red0 = static_cast<int8_t>(Chip().Measure(47));
    ASSERT_LT(red0, -4);
    for (int i = 0; i < 12; i++) AWB(Fdo());
    EXPECT_EQ(Chip().Peek(1, 39), gain0 + 8) << "one slow step of +8";
    for (int i = 0; i < 600; i++) AWB(Fdo());
    EXPECT_LE(std::abs(static_cast<int8_t>(Chip().Measure(47))), 2);
    EXPECT_GE(Chip().Peek(1, 39), (6400 - 3 * 512) / 55);
    EXPECT_LE(Chip().Peek(1, 39), (6400 + 3 * 512) / 55);
    EXPECT_EQ(Chip().Peek(1, 41), 78);
    EXPECT_GT(static_cast<int8_t>(Chip().Measure(48)), 2);
}

}  // namespace
}  // namespace tqtest
