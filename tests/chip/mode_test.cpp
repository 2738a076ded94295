// Picture mode, snapshot mode and button, flicker, alternate setting, stream
// enable and the zoom window.
#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

// Register banks and USB-side banks used in the expected writes.
constexpr unsigned G = 3, COMP = 4, TG = 5, CCD = 6;
constexpr unsigned FE = 0, USB = 2;

class Mode : public ChipTest {
protected:
    // ZoomPar.VideoIn is global. A leftover 1 would switch later tests to the video column of the
    // scaler table.
    void TearDown() override {
        ZoomPar.VideoIn = 0;
        ChipTest::TearDown();
    }
};

TEST_F(Mode, Pz140ModeWordGoesToTheCompressionRegistersAndTheScaler) {
    Cam(Variant::PZ140);
    PicFlag1 = 7;
    // One read of USB register 8, the board code, comes after the compression writes. Register 1
    // receives 0x10 here.
    EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0x81289500), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{COMP, 8, 1}, {COMP, 10, 0x21}, {COMP, 9, 0x12}, {COMP, 12, 0x21}, {COMP, 11, 0x10},
                               {COMP, 0, 0}, {COMP, 1, 0x10}, {COMP, 4, 0}, {COMP, 5, 0}, {COMP, 6, 16}, {COMP, 7, 16}}));
    EXPECT_EQ(Matching(Reads(), InPrefix(USB, 8)).size(), 1u);
    EXPECT_EQ(PicFlag1, 1) << "size 0 from the camera";
    EXPECT_EQ(IsPZ140, 1u);
}

// Board code 3: register 1 goes from 0x17 to 0x07, so only bit 0x10 is cleared. Size index 4 gives
// scales 53 and 52.
TEST_F(Mode, Pz140BoardCodeOtherThanTwoClearsTheCompressionBit) {
    Cam(Variant::PZ140);
    ASSERT_TRUE(Chip().Poke(COMP, 1, 0x17));
    ASSERT_TRUE(Chip().Poke(USB, 8, 3));
    EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0x00000004), STATUS_SUCCESS);
    auto w = Writes();
    ASSERT_EQ(w.size(), 11u);
    EXPECT_EQ(w[6], Out(COMP, 1, 0x07));
    EXPECT_EQ(w[9], Out(COMP, 6, 53));
    EXPECT_EQ(w[10], Out(COMP, 7, 52));
    EXPECT_EQ(PicFlag1, 0);
}

TEST_F(Mode, Pz140ScalerPerSizeFromCameraAndVideoInput) {
    // Per size index: the vertical scale goes to COMP 6, and the horizontal scale to COMP 7 from
    // the camera or video column.
    const struct { unsigned vertical, camera, video; } kScale[6] = {
        {16, 16, 18}, {26, 29, 32}, {32, 32, 36}, {42, 40, 44}, {53, 52, 60}, {64, 64, 72}};
    Cam(Variant::PZ140);
    for (unsigned video = 0; video < 2; video++) {
        for (unsigned index = 0; index < 6; index++) {
            SCOPED_TRACE(testing::Message() << "index " << index << " video " << video);
            ZoomPar.VideoIn = static_cast<WORD>(video);
            ASSERT_TRUE(Chip().Poke(COMP, 1, 0x00));
            ClearTrace();
            EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0x81289500 | index), STATUS_SUCCESS);
            auto w = Writes();
            // With video input and a size other than 0, an extra write sets bit 6 as well, so
            // register 1 ends at 0x50.
            const bool bit6 = video && index != 0;
            ASSERT_EQ(w.size(), bit6 ? 12u : 11u);
            EXPECT_EQ(w[9], Out(COMP, 6, kScale[index].vertical));
            EXPECT_EQ(w[10], Out(COMP, 7, video ? kScale[index].video : kScale[index].camera));
            if (bit6) {
                EXPECT_EQ(w[11], Out(COMP, 1, 0x50));
            }
            EXPECT_EQ(PicFlag1, index == 0 && !video ? 1 : 0);
        }
    }
}

TEST_F(Mode, Pz140SizesWithoutScalerValuesAreRefused) {
    Cam(Variant::PZ140);
    for (DWORD index : {6u, 7u}) {
        // Size indexes past the six table rows are refused before any transfer.
        EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0x81289500 | index), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(Ctrl().empty());
    }
}

TEST_F(Mode, Pz140FailedCompressionWriteStopsTheRest) {
    Cam(Variant::PZ140);
    // The second write fails, so the remaining writes and the board-code read never happen.
    Chip().FailNthControl(2);
    EXPECT_FALSE(NT_SUCCESS(IOREG_SetPicMode(Fdo(), 0x81289500)));
    EXPECT_EQ(Writes().size(), 2u);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(Mode, BaseModeWordGoesToUsbRegisters6And7) {
    Cam(Variant::Base);
    // Register 6 gets bits 8..17 of the word (0x01289500 gives 0x095), and register 7 gets word >>
    // 18 in its low bits (0x4A).
    EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0x01289500), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{USB, 6, 0x095}, {USB, 7, 0x004A}}));
    ClearTrace();
    EXPECT_EQ(IOREG_SetPicMode(Fdo(), 0xFFFFFF0B), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{USB, 6, 0x3FF}, {USB, 7, 0xB7FF}}));
}

TEST_F(Mode, SnapshotMode) {
    // session_.reset() between variants starts each chip from a fresh camera.
    for (auto v : {Variant::PZ140, Variant::Base}) {
        Cam(v);
        EXPECT_EQ(IOREG_SetSnapMode(Fdo(), 1), STATUS_SUCCESS);
        EXPECT_TRUE(Chip().SnapshotMode());
        EXPECT_EQ(IOREG_SetSnapMode(Fdo(), 0), STATUS_SUCCESS);
        EXPECT_FALSE(Chip().SnapshotMode());
        if (v == Variant::Base) {
            // The base chip sets and clears bit 0x40 of USB register 1 by read-modify-write. The
            // PZ140 uses bit 0 of COMP register 1.
            EXPECT_EQ(Writes(), Lines({{USB, 1, 0x40}, {USB, 1, 0x00}}));
            // The write follows only a good read.
            Chip().FailControl([](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0; });
            ClearTrace();
            EXPECT_FALSE(NT_SUCCESS(IOREG_SetSnapMode(Fdo(), 1)));
            EXPECT_TRUE(Writes().empty());
        } else {
            EXPECT_EQ(Writes(), Lines({{COMP, 1, 0x01}, {COMP, 1, 0x00}}));
        }
        session_.reset();
    }
}

TEST_F(Mode, SnapshotButton) {
    Cam(Variant::PZ140);
    BYTE pressed = 0xFF;
    EXPECT_EQ(IOREG_ReadSnapButton(Fdo(), &pressed), STATUS_SUCCESS);
    EXPECT_EQ(pressed, 0);
    Chip().PressSnapButton();
    EXPECT_EQ(IOREG_ReadSnapButton(Fdo(), &pressed), STATUS_SUCCESS);
    EXPECT_EQ(pressed, 2);
    ASSERT_TRUE(Chip().Poke(COMP, 1, 0x11));
    ClearTrace();
    // Sets bit 0x08 of COMP register 1 (0x11 becomes 0x19), which the simulator counts as one
    // still trigger.
    EXPECT_EQ(IOREG_SetSnapButton(Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{COMP, 1, 0x19}}));
    EXPECT_EQ(Chip().StillTriggers(), 1u);
    session_.reset();

    Cam(Variant::Base);
    Chip().PressSnapButton();
    pressed = 0xFF;
    EXPECT_EQ(IOREG_ReadSnapButton(Fdo(), &pressed), STATUS_SUCCESS);
    EXPECT_EQ(pressed, 0) << "the base chip never reports its button here";
    EXPECT_EQ(IOREG_SetSnapButton(Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{USB, 2, 0x40}}));
}

TEST_F(Mode, Flicker) {
    // Selector 1 picks the second value on each chip. The other nonzero selectors shown behave
    // like 0.
    const struct { Variant v; DWORD selector; W write; } cases[] = {
        {Variant::PZ140, 0, {TG, 2, 1}}, {Variant::PZ140, 1, {TG, 2, 0}}, {Variant::PZ140, 0x100, {TG, 2, 1}},
        {Variant::Base, 0, {FE, 3, 3}},  {Variant::Base, 1, {FE, 3, 2}},  {Variant::Base, 0x200, {FE, 3, 3}},
    };
    for (auto& c : cases) {
        Cam(c.v);
        EXPECT_EQ(IOREG_SetFlickRate(Fdo(), c.selector), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), Lines({c.write})) << c.selector;
        session_.reset();
    }
}

TEST_F(Mode, AlternateSettingGoesToBaseUsbRegister1) {
    Cam(Variant::Base);
    ASSERT_TRUE(Chip().Poke(USB, 1, 0xC7));
    // Bits 3..5 of the register take setting & 7, and the other bits are kept: 0xC7 with 9 gives
    // 0xCF, then 0xCF with 5 gives 0xEF.
    IOREG_SelectAlternateSetting(Fdo(), 9);
    EXPECT_EQ(Writes(), Lines({{USB, 1, 0xCF}}));
    ClearTrace();
    IOREG_SelectAlternateSetting(Fdo(), 5);
    EXPECT_EQ(Writes(), Lines({{USB, 1, 0xEF}}));
    session_.reset();
    Cam(Variant::PZ140);
    IOREG_SelectAlternateSetting(Fdo(), 5);
    EXPECT_TRUE(Ctrl().empty());
}

TEST_F(Mode, StreamStartAndStop) {
    // Start clears the enable bits and then sets one: PZ140 0xF7 becomes 0xF4 then 0xF5, base 0xFF
    // becomes 0xF9 then 0xFB. Stop writes only the cleared value.
    const struct { Variant v; unsigned reg; uint16_t before; std::vector<W> start; std::vector<W> stop; } cases[] = {
        {Variant::PZ140, 0, 0x00F7, {{USB, 0, 0xF4}, {USB, 0, 0xF5}}, {{USB, 0, 0xF4}}},
        {Variant::Base, 1, 0x00FF, {{USB, 1, 0xF9}, {USB, 1, 0xFB}}, {{USB, 1, 0xF9}}},
    };
    for (auto& c : cases) {
        Cam(c.v);
        ASSERT_TRUE(Chip().Poke(USB, static_cast<uint16_t>(c.reg), c.before));
        EXPECT_EQ(IOREG_StartIso(Fdo()), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), Lines(c.start));
        EXPECT_TRUE(Chip().StreamEnabled());
        ClearTrace();
        EXPECT_EQ(IOREG_StopIso(Fdo()), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), Lines(c.stop));
        EXPECT_FALSE(Chip().StreamEnabled());
        session_.reset();
    }
}

TEST_F(Mode, ZoomWindowFullPictureLeavesTheVerticalPositionsAlone) {
    Cam(Variant::PZ140);
    for (uint16_t r : {24, 26, 28, 30}) ASSERT_TRUE(Chip().Poke(CCD, r, 0x33));
    NotFullScreenZoom = 1;
    // The full 640 x 480 window writes registers 23, 25, 27 and 29 plus 31 and 32, and clears the
    // zoom flag.
    IOREG_ZoomWindow(Fdo(), 0, 0, 640, 480);
    EXPECT_EQ(Writes(), Lines({{CCD, 23, 0x1C}, {CCD, 25, 0xE2}, {CCD, 27, 0x1C}, {CCD, 29, 0xE2}, {CCD, 31, 0xAA},
                               {CCD, 32, 0x70}}));
    for (uint16_t r : {24, 26, 28, 30}) EXPECT_EQ(Chip().Peek(CCD, r), 0x33);
    EXPECT_EQ(NotFullScreenZoom, 0);
}

TEST_F(Mode, ZoomWindowPutsTheZonesInItsCorners) {
    Cam(Variant::PZ140);
    IOREG_ZoomWindow(Fdo(), 100, 60, 320, 240);
    // Registers 23..30 are four x, y pairs: two x values (50 and 146) and two y values (30 and
    // 86), one pair for each corner.
    EXPECT_EQ(Writes(), Lines({{CCD, 23, 50}, {CCD, 24, 30}, {CCD, 25, 146}, {CCD, 26, 30}, {CCD, 27, 50},
                               {CCD, 28, 86}, {CCD, 29, 146}, {CCD, 30, 86}}));
    EXPECT_EQ(NotFullScreenZoom, 1);
    // A failure stops the window writes; the flag still says zoomed.
    ClearTrace();
    Chip().FailNthControl(2);
    IOREG_ZoomWindow(Fdo(), 0, 0, 320, 240);
    auto ctrl = Ctrl();
    ASSERT_EQ(ctrl.size(), 2u) << "one write and the failed second";
    EXPECT_EQ(ctrl[0], Out(CCD, 23, 0));
    EXPECT_NE(ctrl[1], Out(CCD, 24, 0));
    EXPECT_EQ(NotFullScreenZoom, 1);
    // The flag is global, so it is cleared for the tests that follow.
    NotFullScreenZoom = 0;
}

TEST_F(Mode, PanTiltZoomRegisters) {
    Cam(Variant::PZ140);
    WORD pan = 0x20, tilt = 0x10, scales[2] = {24, 28};
    EXPECT_EQ(IOREG_PZ140_PanOff(Fdo(), &pan), STATUS_SUCCESS);
    EXPECT_EQ(IOREG_PZ140_TiltOff(Fdo(), &tilt), STATUS_SUCCESS);
    EXPECT_EQ(IOREG_PZ140_ZoomFactor(Fdo(), scales), STATUS_SUCCESS);
    // Pan goes to COMP 5 and tilt to COMP 4. The zoom factor writes vertical then horizontal to
    // COMP 6 and 7.
    EXPECT_EQ(Writes(), Lines({{COMP, 5, 0x20}, {COMP, 4, 0x10}, {COMP, 6, 24}, {COMP, 7, 28}}));
    ClearTrace();
    Chip().FailNthControl(1);
    EXPECT_FALSE(NT_SUCCESS(IOREG_PZ140_ZoomFactor(Fdo(), scales)));
    EXPECT_EQ(Ctrl().size(), 1u) << "the horizontal scale only after the vertical one";
}

TEST_F(Mode, ImageOffAndShutdown) {
    Cam(Variant::PZ140);
    EXPECT_EQ(IOREG_PZ140_ImgOff(Fdo()), STATUS_SUCCESS);
    // Six writes to banks G and TG on the PZ140.
    EXPECT_EQ(Writes(), Lines({{G, 3, 0x20}, {G, 3, 0}, {G, 1, 0}, {G, 0, 1}, {TG, 0x10, 1}, {TG, 0x11, 0x0F}}));
    session_.reset();
    Cam(Variant::Base);
    EXPECT_EQ(IOREG_PZ140_ImgOff(Fdo()), STATUS_SUCCESS);
    EXPECT_TRUE(Ctrl().empty()) << "nothing of the PZ140 image path on the base chip";
    SetPicFlag(1);
    EXPECT_EQ(PicFlag1, 1);
    // PicFlag1 is global and is set back to 0 after the check.
    SetPicFlag(0);
}

}  // namespace
}  // namespace tqtest
