// Image settings on the camera path (colour matrix, sharpness register) and
// on the video-input path (decoder controls over I2C).
#include <cstring>

#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

constexpr unsigned CCD = 6, IP = 1, USB = 2, I2C = 7;
using Setter = NTSTATUS (*)(PDEVICE_OBJECT, PWORD);

// Takes the value by copy and passes its address, because every setter reads its argument through
// a PWORD; this lets the tests pass literals.
NTSTATUS Set(Setter f, PDEVICE_OBJECT fdo, WORD v) { return f(fdo, &v); }

// Builds the expected trace of nine writes to registers 8 to 16 of the given bank from the current
// ColorMat, so it must be called after the setter under test. The 0xFFFF mask turns a negative
// coefficient into its 16-bit two's-complement word.
std::vector<W> ColorMatWrites(unsigned bank) {
    std::vector<W> w;
    for (unsigned i = 0; i < 9; i++) w.push_back({bank, 8 + i, static_cast<unsigned>(ColorMat[i]) & 0xFFFF});
    return w;
}

class Settings : public ChipTest {
protected:
    // ZoomPar.VideoIn is not reset by ChipTest, and the sharpness and video-input tests set it to
    // 1; left at 1, every later test would take the video-input path.
    void TearDown() override {
        ZoomPar.VideoIn = 0;
        ChipTest::TearDown();
    }
};

// Each value lies outside its setter's accepted range and must be refused with
// STATUS_NOT_SUPPORTED. The stored value, the three component matrices and the chip must all stay
// untouched.
TEST_F(Settings, OutOfRangeValuesAreRefusedBeforeAnythingChanges) {
    Cam(Variant::PZ140);
    // Turning on automatic exposure routes brightness to the exposure reference, so the final
    // AeRef check also covers a refused brightness value.
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE;
    const struct { Setter f; WORD value; WORD* stored; } cases[] = {
        {IOREG_SETTING_HUE, 360, &HueValue},         {IOREG_SETTING_SATURATION, 401, &SaturationValue},
        {IOREG_SETTING_WB, 21, &WBValue},            {IOREG_SETTING_SHARPNESS, 256, &SharpnessValue},
        {IOREG_SETTING_BRIGHTNESS, 256, &BrightnessValue}, {IOREG_SETTING_CONTRAST, 10001, &ContrastValue},
    };
    for (auto& c : cases) {
        // Snapshots are taken per case so that a change made by any one setter is caught by that
        // setter's case.
        const WORD before = *c.stored;
        LONG hue[9], sat[9], wb[9];
        std::memcpy(hue, Hue_M, sizeof hue);
        std::memcpy(sat, Sat_M, sizeof sat);
        std::memcpy(wb, WB_M, sizeof wb);
        EXPECT_EQ(Set(c.f, Fdo(), c.value), STATUS_NOT_SUPPORTED) << c.value;
        EXPECT_EQ(*c.stored, before);
        // The OR of the three memcmp results is zero only when all three matrices are unchanged.
        EXPECT_EQ(std::memcmp(hue, Hue_M, sizeof hue) | std::memcmp(sat, Sat_M, sizeof sat) | std::memcmp(wb, WB_M, sizeof wb), 0);
    }
    EXPECT_TRUE(Ctrl().empty());
    EXPECT_EQ(Ext()->AeRef, 135);
}

TEST_F(Settings, HueSaturationAndWhiteBalanceWriteTheComposedMatrix) {
    // Both variants compose the same matrix, but the base chip keeps it in bank IP and the PZ140
    // keeps it in bank CCD.
    for (auto v : {Variant::Base, Variant::PZ140}) {
        Cam(v);
        const unsigned bank = v == Variant::PZ140 ? CCD : IP;
        EXPECT_EQ(Set(IOREG_SETTING_HUE, Fdo(), 200), STATUS_SUCCESS);
        EXPECT_EQ(HueValue, 200);
        LONG expected[9];
        // New_Hue computes the expected hue matrix independently, so Hue_M is checked against it
        // and not against itself.
        New_Hue(200, expected);
        EXPECT_EQ(std::memcmp(Hue_M, expected, sizeof expected), 0);
        EXPECT_EQ(Writes(), Lines(ColorMatWrites(bank)));
        // Each written coefficient is the composed Color_M shifted right by 10, so a unity entry
        // of 16384 reaches the chip as 16.
        for (int i = 0; i < 9; i++) EXPECT_EQ(ColorMat[i], Color_M[i] >> 10);

        ClearTrace();
        EXPECT_EQ(Set(IOREG_SETTING_SATURATION, Fdo(), 200), STATUS_SUCCESS);
        // Grey after any hue: every row is the luminance weights (>> 10: 4, 9, 1).
        EXPECT_EQ(Writes(), Lines({{bank, 8, 4}, {bank, 9, 9}, {bank, 10, 1}, {bank, 11, 4}, {bank, 12, 9},
                                   {bank, 13, 1}, {bank, 14, 4}, {bank, 15, 9}, {bank, 16, 1}}));
        // The expected white-balance matrix below contains only Def_M and the gain, so the hue and
        // saturation set here must contribute nothing to the product.
        Set(IOREG_SETTING_SATURATION, Fdo(), 300);
        Set(IOREG_SETTING_HUE, Fdo(), 180);
        ClearTrace();
        EXPECT_EQ(Set(IOREG_SETTING_WB, Fdo(), 20), STATUS_SUCCESS);
        EXPECT_EQ(WBValue, 20);
        // Base matrix times a first-channel gain of 32764 / 16384.
        std::vector<W> w;
        LONG product[9];
        // A unity gain is 16384, so white balance 20 nearly doubles the first channel (32764 /
        // 16384) and leaves the other two channels alone.
        const LONG tilt[9] = {32764, 0, 0, 0, 16384, 0, 0, 0, 16384};
        MatrixMultiply(Def_M, tilt, product);
        // This uses the same shift by 10 and the same 16-bit mask as ColorMatWrites.
        for (unsigned i = 0; i < 9; i++) w.push_back({bank, 8 + i, static_cast<unsigned>(product[i] >> 10) & 0xFFFF});
        EXPECT_EQ(Writes(), Lines(w));
        // Dropping the session lets the next Cam(v) start from a fresh chip and a fresh trace.
        session_.reset();
    }
}

TEST_F(Settings, BrightnessWithoutAutomaticExposureScalesTheMatrix) {
    Cam(Variant::Base);
    Ext()->AutoFlags = 0;
    Ext()->PicMode = 0x01289500;
    const struct { WORD value; unsigned diagonal; WORD stored; } cases[] = {
        {200, 25600 >> 10, 200}, {128, 16, 128}, {0, 8, 0}, {300, 32640 >> 10, 255}, {255, 32640 >> 10, 255}};
    // 0xFFFF is never a stored brightness, so the first case always expects writes.
    WORD previous = 0xFFFF;
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        ClearTrace();
        const int64_t before = ntsim::Now100ns();
        EXPECT_EQ(Set(IOREG_SETTING_BRIGHTNESS, Fdo(), c.value), STATUS_SUCCESS);
        EXPECT_EQ(BrightnessValue, c.stored);
        // Both 300 and 255 store 255, so the last case repeats the factor of the one before it.
        if (c.stored == previous) {
            EXPECT_TRUE(Ctrl().empty()) << "the same factor again writes nothing";
            continue;
        }
        previous = c.stored;
        // Factory base matrix (0x14 diagonal...) times the factor.
        std::vector<W> w = {{USB, 6, 0x094}};
        for (unsigned i = 0; i < 9; i++) w.push_back({IP, 8 + i, static_cast<unsigned>(ColorMat[i]) & 0xFFFF});
        w.push_back({USB, 6, 0x095});
        EXPECT_EQ(Writes(), Lines(w));
        // Worked through the rule: 200 gives 200*128 = 25600; 128 gives (128+128)*64 = 16384,
        // which is unity; 0 gives 128*64 = 8192; anything above 255 is clamped to 32640.
        EXPECT_EQ(Brg_M[0], static_cast<LONG>(c.value > 255 ? 32640 : c.value > 128 ? c.value * 128 : (c.value + 128) * 64));
        EXPECT_EQ(Brg_M[4], Brg_M[0]);
        EXPECT_EQ(Brg_M[1], 0);
        // Now100ns counts in units of 100 ns, so 33 * 10000 means the setter let at least 33 ms of
        // simulated time pass.
        EXPECT_GE(ntsim::Now100ns() - before, 33 * 10000);
    }
    EXPECT_EQ(Ext()->AeRef, 135) << "the exposure reference is left alone";
    // With an identity base matrix the factor itself reaches the chip.
    Set(IOREG_SETTING_HUE, Fdo(), 180);
    const LONG id[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    std::memcpy(Def_M, id, sizeof id);
    ClearTrace();
    Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 200);
    auto writes = Writes();
    // 11 writes are the framing write, nine coefficients and the closing framing write.
    ASSERT_EQ(writes.size(), 11u);
    EXPECT_EQ(writes[1], Out(IP, 8, 25));
    EXPECT_EQ(writes[5], Out(IP, 12, 25));
}

TEST_F(Settings, BrightnessWithAutomaticExposureSteersTheReference) {
    Cam(Variant::PZ140);
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE;
    EXPECT_EQ(Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 100), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->AeRef, 100);
    EXPECT_EQ(BrightnessValue, 100);
    EXPECT_TRUE(Ctrl().empty()) << "the factor was already 1.0";
    // A factor left from manual exposure is reset and written, even for a refused value.
    Ext()->AutoFlags = 0;
    // Under manual exposure, 60 leaves a non-neutral factor of (60+128)*64 = 12032.
    Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 60);
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE;
    ClearTrace();
    // Going by the checks that follow, the refused value still puts the factor back to unity
    // (16384) but sends nothing, and AeRef keeps its last accepted value.
    EXPECT_EQ(Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 300), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Brg_M[0], 16384);
    EXPECT_EQ(Ext()->AeRef, 100);
    EXPECT_TRUE(Ctrl().empty());
    // This first call runs with automatic exposure still on. The manual call after it leaves the
    // factor non-neutral again, so the accepted automatic call at 149 has to reset it and send it.
    Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 60);  // back to a non-neutral factor
    Ext()->AutoFlags = 0;
    Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 60);
    Ext()->AutoFlags = AUTOFLAG_EXPOSURE;
    ClearTrace();
    EXPECT_EQ(Set(IOREG_SETTING_BRIGHTNESS, Fdo(), 120), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->AeRef, 120);
    EXPECT_EQ(Writes().size(), 11u) << "USB 6, the matrix, USB 6";
    // On the automatic path the framing write to USB register 6 carries 0, not the 0x094 used on
    // the manual path.
    EXPECT_EQ(Writes()[0], Out(USB, 6, 0));
}

TEST_F(Settings, Sharpness) {
    Cam(Variant::Base);
    // The base chip does a read-modify-write on IP register 1: the 0xBF it writes is built from
    // the preset 0x1F, and the only read is of that register.
    ASSERT_TRUE(Chip().Poke(IP, 1, 0x1F));
    EXPECT_EQ(Set(IOREG_SETTING_SHARPNESS, Fdo(), 6), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{IP, 1, 0xBF}}));
    EXPECT_EQ(SharpnessValue, 6);
    ASSERT_EQ(Reads().size(), 1u);
    EXPECT_EQ(Reads()[0].rfind(InPrefix(IP, 1, 0, 1), 0), 0u);
    // Failed read: nothing written, the value is still kept.
    Chip().FailControl([](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0; });
    ClearTrace();
    EXPECT_FALSE(NT_SUCCESS(Set(IOREG_SETTING_SHARPNESS, Fdo(), 201)));
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(SharpnessValue, 201);
    session_.reset();

    // The PZ140 writes the value unchanged to CCD register 87 and needs no read.
    Cam(Variant::PZ140);
    EXPECT_EQ(Set(IOREG_SETTING_SHARPNESS, Fdo(), 0x60), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{CCD, 87, 0x60}}));
    ZoomPar.VideoIn = 1;
    ClearTrace();
    // On the video-input path sharpness is refused without any transfer, and the previous value is
    // kept.
    EXPECT_EQ(Set(IOREG_SETTING_SHARPNESS, Fdo(), 0x30), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(Ctrl().empty());
    EXPECT_EQ(SharpnessValue, 0x60);
}

TEST_F(Settings, ContrastOnTheCameraPathOnlyStoresTheValue) {
    Cam(Variant::Base);
    EXPECT_EQ(Set(IOREG_SETTING_CONTRAST, Fdo(), 4321), STATUS_SUCCESS);
    EXPECT_EQ(ContrastValue, 4321);
    EXPECT_TRUE(Ctrl().empty());
}

TEST_F(Settings, VideoInputPathSendsDecoderBytes) {
    Cam(Variant::PZ140);
    // Stores the decoder's slave address in I2C register 4 so that later decoder bytes reach the
    // simulated decoder.
    ASSERT_EQ(IOREG_WriteRegister(Fdo(), I2C, 4, TV_DECODER_SLAVE), STATUS_SUCCESS);
    ZoomPar.VideoIn = 1;
    // With automatic exposure off, brightness on this path goes to the decoder and not to AeRef.
    Ext()->AutoFlags = 0;
    // Each case names the decoder subaddress and the byte expected for that value, including the
    // range ends: hue 0 and 359, saturation 0 and 400, contrast 0 and 10000, and brightness 300
    // clamped to 255.
    const struct { Setter f; WORD value; uint8_t sub; uint8_t byte; } cases[] = {
        {IOREG_SETTING_HUE, 359, 13, 0x7F},          {IOREG_SETTING_HUE, 0, 13, 0x80},
        {IOREG_SETTING_HUE, 180, 13, 0x00},          {IOREG_SETTING_SATURATION, 300, 12, 63},
        {IOREG_SETTING_SATURATION, 0, 12, 0x81},     {IOREG_SETTING_SATURATION, 400, 12, 127},
        {IOREG_SETTING_CONTRAST, 10000, 11, 127},    {IOREG_SETTING_CONTRAST, 0, 11, 71},
        {IOREG_SETTING_BRIGHTNESS, 200, 10, 200},    {IOREG_SETTING_BRIGHTNESS, 300, 10, 255},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " -> sub " << int(c.sub));
        Chip().ClearDecoderWrites();
        ClearTrace();
        EXPECT_EQ(Set(c.f, Fdo(), c.value), STATUS_SUCCESS);
        EXPECT_EQ(Chip().DecoderWrites(), (std::vector<std::pair<uint8_t, uint8_t>>{{c.sub, c.byte}}));
        EXPECT_EQ(Chip().DecoderRegister(c.sub), c.byte);
        EXPECT_TRUE(Matching(Writes(), "CTRL OUT req=06").empty()) << "no matrix write";
    }
    // The stored values are those of the last case for each setting.
    EXPECT_EQ(HueValue, 180);
    EXPECT_EQ(ContrastValue, 0);
    // White balance always goes to the matrix.
    ClearTrace();
    EXPECT_EQ(Set(IOREG_SETTING_WB, Fdo(), 3), STATUS_SUCCESS);
    // Nine request-06 writes make up the full matrix, even though the other settings on this path
    // skip it.
    EXPECT_EQ(Matching(Writes(), "CTRL OUT req=06").size(), 9u);
}

}  // namespace
}  // namespace tqtest
