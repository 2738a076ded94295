// Automatic exposure: statistics, back-light target, shutter control, gain
// control with the frame-rate ladder, low-light switches and the actuators.
#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

// Bank numbers for the PZ140 paths, used as the req field of the trace lines: its shutter, gain
// and rate words go to bank 5 and its five statistics reads come from bank 6.
constexpr unsigned TG = 5, CCD = 6;
// Bank numbers for the base chip: its shutter, gain and rate words go to bank 0, its statistics
// and register 22 use bank 1, and the low-light test looks for the mode word in bank 2.
constexpr unsigned FE = 0, IP = 1, USB = 2;

// The front end's serial gain word, bit 0 first.
unsigned Reversed(unsigned g) {
    // Mirrors the low 10 bits, so bit i lands on bit 9 - i and higher bits are dropped; for
    // example 1 becomes 0x200 and 256 (bit 8) becomes 2.
    unsigned r = 0;
    for (int i = 0; i < 10; i++) r |= ((g >> i) & 1u) << (9 - i);
    return r;
}

// PZ140 writes the complement 1021 - s, high byte to register 0 and low byte to register 1; base
// writes s >> 2 and then the low two bits. For s = 760 that is 1 and 5 on PZ140, and 190 and 0 on
// base.
std::vector<W> ShutterWrites(Variant v, unsigned s) {
    if (v == Variant::PZ140) return {{TG, 0, (1021 - s) >> 8}, {TG, 1, (1021 - s) & 0xFF}};
    return {{FE, 0, (s >> 2) & 0xFF}, {FE, 1, s & 3}};
}

// The reversed word is split into its top six bits and its low four bits moved into the high
// nibble, and PZ140 adds a zero write to 0xCA. For g = 256, r = 2, so the words are 0 and 0x20.
std::vector<W> GainWrites(Variant v, unsigned g) {
    const unsigned r = Reversed(g);
    if (v == Variant::PZ140) return {{TG, 0xC1, r >> 4}, {TG, 0xC2, (r & 0xF) << 4}, {TG, 0xCA, 0}};
    return {{FE, 12, r >> 4}, {FE, 13, (r & 0xF) << 4}};
}

// Every TEST_P below runs once for each variant listed in the INSTANTIATE line.
class Exposure : public ChipTest, public ::testing::WithParamInterface<Variant> {
protected:
    // The global NotFullScreenZoom is cleared here so that each test measures the full picture
    // unless it sets the zoom itself.
    void Start(DWORD flags = AUTOFLAG_EXPOSURE) {
        Cam(GetParam());
        Ext()->AutoFlags = flags;
        NotFullScreenZoom = 0;
    }
    bool Pz() const { return GetParam() == Variant::PZ140; }
    // Bank of the five zone reads and of the register 22 write that the gain ceiling test expects.
    unsigned StatBank() const { return Pz() ? CCD : IP; }
    // Values for measurement registers 33 to 36 and 38, in that order; the sums in the back-light
    // comments are computed from these five.
    void Zones(int z1, int z2, int z3, int z4, int c) {
        const int z[5] = {z1, z2, z3, z4, c};
        const uint16_t regs[5] = {33, 34, 35, 36, 38};
        for (int i = 0; i < 5; i++) Chip().PinMeasurement(regs[i], z[i]);
    }
    void Uniform(int v) { Zones(v, v, v, v, v); }
    // Shutter mode (AeGainMode 0). With reference 135 the target also stays at 135 when the zones
    // are uniform.
    void ShutterState(WORD shutter, WORD ref = 135) {
        Ext()->AeGainMode = 0;
        Ext()->AeShutter = shutter;
        Ext()->AeRef = ref;
    }
    // Gain mode with a position on the frame-rate ladder, the gain option and the floor at which
    // the gain hands back to the shutter; the reference is fixed at 135.
    void GainState(WORD gain, WORD rate, WORD option = 0, WORD minGain = 256) {
        Ext()->AeGainMode = 1;
        Ext()->AeGain = gain;
        Ext()->AeRateState = rate;
        Ext()->AeGainOption = option;
        Ext()->AeMinGain = minGain;
        Ext()->AeRef = 135;
    }
    // The trace is cleared first, so the result holds only the CTRL OUT lines of this one
    // AutoExpor step.
    std::vector<std::string> StepWrites() {
        ClearTrace();
        AutoExpor(Fdo());
        return Writes();
    }
};

TEST_P(Exposure, StatisticsAreTheFiveZoneRegisters) {
    Start();
    Uniform(100);
    ShutterState(760);
    StepWrites();
    auto reads = Reads();
    ASSERT_EQ(reads.size(), 5u);
    const unsigned regs[5] = {33, 34, 35, 36, 38};
    // rfind with position 0 is a prefix test, because the answer at the end of each read line
    // varies.
    for (int i = 0; i < 5; i++) EXPECT_EQ(reads[static_cast<size_t>(i)].rfind(InPrefix(StatBank(), regs[i]), 0), 0u);
}

TEST_P(Exposure, AllZonesZeroCountAsOneAndTheTargetIsTheReference) {
    Start();
    Uniform(0);
    ShutterState(760);
    // Mean 1: the needed exposure is far above 33370 us, so the gain takes over.
    EXPECT_EQ(StepWrites(), Lines(ShutterWrites(GetParam(), 1021)));
    EXPECT_EQ(Ext()->AeTarget, 135);
    EXPECT_EQ(Ext()->AeShutter, 1021);
    EXPECT_EQ(Ext()->AeGainMode, 1);
    // The next step controls the gain: default gain + 64, no shutter write.
    const unsigned gain = Ext()->AeGain + 64u;
    // AeGain is read after the first step, so the expected word follows whatever gain the
    // hand-over to gain mode left behind.
    EXPECT_EQ(StepWrites(), Lines(GainWrites(GetParam(), gain)));
}

TEST_P(Exposure, BackLightMeasureRaisesTheTarget) {
    Start();
    ShutterState(760);
    // S = 20 + 20 + 64 + 5 + 80 + 64 + 16 = 269 -> 255; target 135 + (268 - 135) / 6.
    Zones(200, 200, 50, 50, 50);
    StepWrites();
    EXPECT_EQ(Ext()->AeTarget, 157);
    // Dark top, bright bottom: S = 13+13+4+32+20+4+16 = 102 -> 135 + (107 - 135) / 6.
    Zones(50, 50, 200, 200, 200);
    StepWrites();
    // The same rule rounds toward zero below the reference: 102 * 135 / 128 = 107, and (107 - 135)
    // / 6 = -4 gives 131.
    EXPECT_EQ(Ext()->AeTarget, 131);
    // Third scene: 148 * 135 / 128 = 156, and (156 - 135) / 6 = 3, so the expected target is 138.
    Zones(30, 30, 200, 200, 100);
    StepWrites();
    // 24*230/330=16, 16, 24*60/500=2, 24*400/160=60, 8*460/100=36, 16*60/400=2, 16*230/230=16: S = 148.
    EXPECT_EQ(Ext()->AeTarget, 135 + (148 * 135 / 128 - 135) / 6);
}

TEST_P(Exposure, ProportionalShutterStepsAtMost64) {
    Start();
    const struct { WORD shutter; int zone; WORD next; } cases[] = {
        {760, 100, 824},  // E = 22522 us -> 851, limited to +64
        {760, 130, 770},  // E = 17325 us -> 770
        {760, 250, 696},  // E = 9009 us -> 638, limited to -64
        {990, 128, 1021}, // 1016 is above 1008
        {505, 255, 505},  // 501 is below the shortest exposure
    };
    // Each case sets its own shutter state, so no case depends on the one before; every case,
    // including the jump to 1021, stays in shutter mode.
    for (auto& c : cases) {
        SCOPED_TRACE(c.shutter);
        ShutterState(c.shutter);
        Uniform(c.zone);
        EXPECT_EQ(StepWrites(), Lines(ShutterWrites(GetParam(), c.next)));
        EXPECT_EQ(Ext()->AeShutter, c.next);
        EXPECT_EQ(Ext()->AeGainMode, 0);
    }
}

TEST_P(Exposure, FineShutterSteppingForShortExposuresAndLowReference) {
    Start();
    // With target 50 the step is 50 / 8 = 6: zones 10 and 39 lie below the band and lengthen the
    // shutter by 6, zone 100 shortens it by 6, and 41 and 50 lie inside 40..60 and leave it at
    // 560.
    const struct { int zone; WORD next; } cases[] = {{10, 566}, {100, 554}, {50, 560}, {41, 560}, {39, 566}};
    for (auto& c : cases) {
        ShutterState(560, 50);  // target 50, band 40..60, step 50 / 8
        Uniform(c.zone);
        EXPECT_EQ(StepWrites(), Lines(ShutterWrites(GetParam(), c.next))) << c.zone;
    }
}

TEST_P(Exposure, GainStepsByDistanceAndSkipsTheMiddleBandWithOptionZero) {
    Start();
    const struct { WORD gain; WORD option; int zone; WORD next; } cases[] = {
        {340, 0, 100, 513},  // +32 lands on 372: inside 354..512
        {340, 2, 100, 372},  // the band exists only with option 0
        {520, 0, 255, 353},  // -64 lands on 456
        {600, 0, 140, 599},  // distance 5: step 1 down
        {600, 0, 130, 601},  // distance 5: step 1 up
        {600, 0, 120, 610},  // distance 15: step 10
        {600, 0, 60, 664},   // distance 75: step 64
    };
    // Rate state 0 keeps these cases off the ladder, so every step writes just the new gain word.
    for (auto& c : cases) {
        SCOPED_TRACE(c.gain);
        GainState(c.gain, 0, c.option);
        Uniform(c.zone);
        EXPECT_EQ(StepWrites(), Lines(GainWrites(GetParam(), c.next)));
        EXPECT_EQ(Ext()->AeGain, c.next);
    }
}

TEST_P(Exposure, RateChangeEndsTheStepWithoutAGainWrite) {
    Start();
    // The top rung of the rate ladder is state 4 on PZ140 and state 3 on base.
    const WORD top = Pz() ? 4 : 3;
    const struct { bool full; WORD gain; WORD rate; int zone; WORD nextGain; WORD nextRate; } cases[] = {
        {false, 720, 0, 120, 730, 2},    // up to 730 from state 0
        {false, 790, 2, 120, 800, top},  // up to 800 from state 2
        {true, 720, 0, 120, 730, 0},     // the full-size ladder has no state 0 step
        {true, 790, 2, 120, 800, top},
        {false, 660, top, 180, 628, 2},  // down below 650
        {true, 660, top, 180, 628, 2},
        {false, 540, 2, 180, 508, 0},    // down below 512 to state 0
        {true, 540, 2, 180, 508, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full << " " << c.gain << " " << c.rate);
        GainState(c.gain, c.rate, 2);
        Uniform(c.zone);
        ClearTrace();
        // The full flag picks AutoExpor_1, whose ladder differs from AutoExpor's in the cases
        // marked above.
        c.full ? AutoExpor_1(Fdo()) : AutoExpor(Fdo());
        EXPECT_EQ(Ext()->AeGain, c.nextGain);
        EXPECT_EQ(Ext()->AeRateState, c.nextRate);
        // A rung change writes only the rate register, even though AeGain has moved; a step
        // without one writes only the gain word.
        if (c.nextRate != c.rate) {
            EXPECT_EQ(Writes(), Lines({Pz() ? W{TG, 0x11, c.nextRate} : W{FE, 17, c.nextRate}}));
        } else {
            EXPECT_EQ(Writes(), Lines(GainWrites(GetParam(), c.nextGain)));
        }
    }
}

TEST_P(Exposure, GainHeldAt850WritesRegister22ByTheMean) {
    Start();
    const WORD top = Pz() ? 4 : 3;
    // The value expected in register 22 rises with the zone level; both cases expect it before the
    // gain words at the 850 ceiling.
    const struct { int zone; unsigned reg22; } cases[] = {{60, 135 * 48 / 128 + 1}, {100, 135 * 112 / 128 + 1}};
    for (auto& c : cases) {
        GainState(900, top, 2);
        Uniform(c.zone);
        std::vector<W> expected = {{StatBank(), 22, c.reg22}};
        for (W w : GainWrites(GetParam(), 850)) expected.push_back(w);
        EXPECT_EQ(StepWrites(), Lines(expected)) << c.zone;
        EXPECT_EQ(Ext()->AeGain, 850);
    }
    // Below the ceiling register 22 is left alone.
    GainState(700, top, 2);
    Uniform(120);
    EXPECT_EQ(StepWrites(), Lines(GainWrites(GetParam(), 710)));
}

TEST_P(Exposure, GainHandsBackToTheShutterAtTheBottom) {
    Start();
    // The gain sits at its floor of 300 on rate state 0, so a brighter-than-target scene writes
    // 300 and returns to shutter mode.
    GainState(300, 0, 2, 300);
    Uniform(140);
    EXPECT_EQ(StepWrites(), Lines(GainWrites(GetParam(), 300)));
    EXPECT_EQ(Ext()->AeGainMode, 0);
    // The full-size ladder's bottom is state 2.
    GainState(300, 0, 2, 300);
    ClearTrace();
    AutoExpor_1(Fdo());
    EXPECT_EQ(Ext()->AeGainMode, 1);
    EXPECT_EQ(Ext()->AeGain, 299);
    GainState(300, 2, 2, 300);
    AutoExpor_1(Fdo());
    EXPECT_EQ(Ext()->AeGainMode, 0);
    EXPECT_EQ(Ext()->AeGain, 300);
}

TEST_P(Exposure, LowLightMatrixAndCompressionSwitches) {
    Start(AUTOFLAG_EXPOSURE | AUTOFLAG_WHITEBALANCE);
    const WORD top = Pz() ? 4 : 3;
    // This mode word has bit 8 set; the next test shows that a word without it is never changed.
    Ext()->PicMode = 0x81289502;
    GainState(825, top, 2);
    Uniform(120);
    ClearTrace();
    AutoExpor(Fdo());
    EXPECT_EQ(Ext()->MatrixState, 1u);
    EXPECT_EQ(Ext()->LowLightState, 1u);
    EXPECT_EQ(Ext()->PicMode, Pz() ? 0x80000102u : 0x01249302u);
    // The mode word reached the chip.
    if (Pz()) {
        EXPECT_FALSE(Matching(Writes(), Out(4, 9, 0x02)).empty());
    } else {
        // On base the check looks for the mode word shifted right by 8 and cut to 10 bits, written
        // to register 6 of bank 2.
        EXPECT_FALSE(Matching(Writes(), Out(USB, 6, (0x01249302u >> 8) & 0x3FF)).empty());
    }
    // Below 700 both switch back.
    GainState(720, top, 2);
    Uniform(200);
    ClearTrace();
    AutoExpor(Fdo());
    EXPECT_EQ(Ext()->MatrixState, 0u);
    EXPECT_EQ(Ext()->LowLightState, 0u);
    EXPECT_EQ(Ext()->PicMode & 0xFFFFFF00u, Pz() ? 0x81289500u : 0x01289500u);
    // Between 700 and 830 nothing changes.
    GainState(760, top, 2);
    Uniform(120);
    AutoExpor(Fdo());
    EXPECT_EQ(Ext()->MatrixState, 0u);
}

TEST_P(Exposure, ModeWordWithoutBit8NeverChanges) {
    Start(AUTOFLAG_EXPOSURE);
    const WORD top = Pz() ? 4 : 3;
    Ext()->PicMode = 0x81289002;
    GainState(825, top, 2);
    Uniform(60);
    AutoExpor(Fdo());
    EXPECT_EQ(Ext()->PicMode, 0x81289002u);
    EXPECT_EQ(Ext()->LowLightState, 0u);
    EXPECT_EQ(Ext()->MatrixState, 0u) << "white balance is off: the matrix stays";
    // InitVideoAndComp also leaves the word without bit 8 untouched.
    EXPECT_EQ(InitVideoAndComp(Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->PicMode, 0x81289002u);
}

TEST_P(Exposure, DisabledExposureRunsOnlyTheWhiteBalance) {
    Start(AUTOFLAG_WHITEBALANCE);
    Uniform(0);
    ClearTrace();
    AutoExpor(Fdo());
    // With only white balance enabled the step reads no zones, writes two lines and moves AwbPhase
    // to 1; with no flags AutoExpor_1 makes no control transfer.
    EXPECT_TRUE(Writes().size() == 2u) << "white-balance window after its first reading";
    EXPECT_EQ(Matching(Reads(), InPrefix(StatBank(), 33)).size(), 0u);
    EXPECT_EQ(Ext()->AwbPhase, 1u);
    Ext()->AutoFlags = 0;
    ClearTrace();
    AutoExpor_1(Fdo());
    EXPECT_TRUE(Ctrl().empty());
}

TEST_P(Exposure, InitialApplication) {
    Start(AUTOFLAG_EXPOSURE);  // white balance off: no matrix
    struct InitCase {
        bool full;
        WORD gain;
        WORD state;
        unsigned clock;
    };
    const InitCase pz[] = {
        {false, 729, 0, 0}, {false, 730, 2, 0}, {false, 800, 4, 4}, {true, 799, 2, 0}, {true, 800, 4, 4}};
    const InitCase base[] = {
        {false, 729, 0, 0}, {false, 799, 2, 2}, {false, 800, 3, 3}, {true, 256, 2, 2}, {true, 850, 3, 3}};
    for (int i = 0; i < 5; i++) {
        const auto& c = Pz() ? pz[i] : base[i];
        SCOPED_TRACE(c.gain);
        Ext()->AeGain = c.gain;
        Ext()->AeShutter = 760;
        // 0xFFFF is not a ladder state, so the state checked below must have been set by the init
        // call.
        Ext()->AeRateState = 0xFFFF;
        ClearTrace();
        EXPECT_EQ(c.full ? InitialAEAWB_1(Fdo()) : InitialAEAWB(Fdo()), STATUS_SUCCESS);
        std::vector<W> expected;
        if (Pz()) {
            // The rate setup comes first: PZ140 writes the clock and then 1 to 0x10, and base
            // writes six bank-1 registers and then 16 and 17 of bank 0. The shutter words follow,
            // then the gain words.
            expected = {W{TG, 0x11, c.clock}, W{TG, 0x10, 1}};
        } else {
            expected = {W{IP, 23, 0x1C}, W{IP, 25, 0xE2}, W{IP, 27, 0x1C}, W{IP, 29, 0xE2}, W{IP, 31, 0xAA},
                        W{IP, 32, 0x70}, W{FE, 16, 1}, W{FE, 17, c.clock}};
        }
        for (W w : ShutterWrites(GetParam(), 760)) expected.push_back(w);
        for (W w : GainWrites(GetParam(), c.gain)) expected.push_back(w);
        EXPECT_EQ(Writes(), Lines(expected));
        EXPECT_EQ(Ext()->AeRateState, c.state);
    }
    // With white balance on, the matrix of MatrixState is selected before the actuators.
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE | AUTOFLAG_WHITEBALANCE;
    ClearTrace();
    InitialAEAWB(Fdo());
    // Only the presence of the matrix write is checked: any bank 6 write on PZ140, or one fixed
    // bank-1 line on base.
    EXPECT_FALSE(Matching(Writes(), Pz() ? "CTRL OUT req=06" : "CTRL OUT req=01 val=0014 idx=0008").empty());
}

TEST_P(Exposure, DefaultsFollowTheExposureOption) {
    Start();
    // AeGain is set to 1 first, so the check below shows that the defaults overwrite it.
    Ext()->AeGain = 1;
    AEAWB_default(Fdo());
    // The factory images carry option 2 (PZ140) and 0 (base).
    EXPECT_EQ(Ext()->AeGainOption, Pz() ? 2 : 0);
    EXPECT_EQ(Ext()->AeGain, Pz() ? 300 : 256);
    EXPECT_EQ(Ext()->AeMinGain, Ext()->AeGain);
    EXPECT_EQ(Ext()->AeShutter, 760);
    EXPECT_EQ(Ext()->AeRef, 135);
    EXPECT_EQ(Ext()->AwbPeriod, 1u);
}

INSTANTIATE_TEST_SUITE_P(Variants, Exposure, ::testing::Values(Variant::Base, Variant::PZ140),
                         [](const auto& info) { return info.param == Variant::PZ140 ? "pz140" : "base"; });

TEST_F(ChipTest, ZoomedPictureAveragesTheCornersWithoutBackLightCorrection) {
    Cam(Variant::PZ140);
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE;
    Ext()->AeGainMode = 0;
    Ext()->AeShutter = 760;
    const uint16_t regs[5] = {33, 34, 35, 36, 38};
    // Bright top, dark bottom and a very dark fifth zone: zoomed, only the four corner zones are
    // averaged and the target stays at the reference.
    const int z[5] = {200, 200, 50, 50, 10};
    for (int i = 0; i < 5; i++) Chip().PinMeasurement(regs[i], z[i]);
    NotFullScreenZoom = 1;
    AutoExpor(Fdo());
    EXPECT_EQ(Ext()->AeTarget, 135);
    // mean (200+200+50+50)/4 = 125: E = 1668352 * 135 / 12500 = 18018 -> 282 + 498.
    EXPECT_EQ(Ext()->AeShutter, 780);
    // NotFullScreenZoom is global and is reset so that later tests measure the full picture.
    NotFullScreenZoom = 0;
}

// The PZ140 chip measures its corner zones where the zoom window put them: a
// window below the bright top of a back-lit scene no longer sees it, while
// the base chip's zones stay in the picture's corners.
TEST_F(ChipTest, ZoomWindowMovesTheMeasuredZones) {
    struct Window {
        Variant variant;
        WORD x, y, width, height;
        int luma[4];  // what each corner zone covers
    };
    const Window cases[] = {
        {Variant::PZ140, 0, 0, 640, 480, {200, 200, 40, 40}},    // the picture's corners
        {Variant::PZ140, 160, 240, 320, 240, {40, 40, 40, 40}},  // the lower half
        {Variant::PZ140, 0, 96, 320, 240, {120, 120, 40, 40}},   // half of the top third
        {Variant::Base, 0, 0, 640, 480, {200, 200, 40, 40}},
    };
    for (const Window& c : cases) {
        Cam(c.variant);
        // The shutter is then fixed at 655, so every zone level maps to one known brightness
        // through CurrentExposure.
        Chip().SetScene({40, 100, 100, 200});
        ASSERT_EQ(SetShutter(Fdo(), 655), STATUS_SUCCESS);
        if (c.variant == Variant::PZ140) IOREG_ZoomWindow(Fdo(), c.x, c.y, c.width, c.height);
        const tqsim::Exposure e = Chip().CurrentExposure();
        // The two levels must give different brightness values, or the zone checks could not tell
        // the bright top from the dark bottom.
        ASSERT_GT(tqsim::Scene::Brightness(200, e), tqsim::Scene::Brightness(40, e));
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(Chip().Measure(static_cast<uint16_t>(33 + i)), tqsim::Scene::Brightness(c.luma[i], e))
                << "zone " << i + 1 << " of the window at row " << c.y;
        }
        // Each case starts a new camera, and the zoom global is cleared before the next one.
        NotFullScreenZoom = 0;
    }
}

}  // namespace
}  // namespace tqtest
