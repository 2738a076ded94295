// The scene model and the measurements the simulated chip derives from it,
// and the chip's I2C master with its video decoder.
#include <gtest/gtest.h>

#include "sim/camera/scene.h"
#include "tests/sim/wire.h"

namespace tqsim {
namespace {

using test::In;
using test::ReadReg;
using test::WriteReg;

// The time is not linear in the value: 1021 gives 33272 us, 760 gives 16683 us and 505 only 475
// us, while 497 and below give no exposure.
TEST(Scene, ExposureTimeOfAShutterValue) {
    EXPECT_EQ(Scene::ShutterTimeUs(1021), 33272u);
    EXPECT_EQ(Scene::ShutterTimeUs(760), 16683u);
    EXPECT_EQ(Scene::ShutterTimeUs(505), 475u);
    EXPECT_EQ(Scene::ShutterTimeUs(497), 0u);
    EXPECT_EQ(Scene::ShutterTimeUs(0), 0u);
}

TEST(Scene, BrightnessIsLuminanceTimesExposureGainAndRate) {
    // Brightness is luma * timeUs * gain * rateTenths / (10000 * 256 * 10), truncated and capped
    // at 255; e.g. 10 * 33272 * 742 * 14 / 25600000 = 135.01 gives 135, and 135 at 5000 us gives
    // 67.5, truncated to 67.
    const struct { int luma; Exposure e; int expected; } cases[] = {
        {135, {10000, 256, 10}, 135},  {135, {5000, 256, 10}, 67},  {100, {10000, 512, 10}, 200},
        {100, {10000, 256, 12}, 120},  {100, {10000, 256, 14}, 140}, {200, {20000, 256, 10}, 255},
        {0, {33000, 850, 14}, 0},      {10, {33272, 742, 14}, 135},
    };
    for (auto& c : cases) EXPECT_EQ(Scene::Brightness(c.luma, c.e), c.expected) << c.luma;
    // Rate code 0 gives 10 tenths, 2 gives 12, 3 and 4 give 14, and an unlisted code such as 0x0F
    // falls back to 10.
    EXPECT_EQ(Scene::RateTenths(0), 10u);
    EXPECT_EQ(Scene::RateTenths(2), 12u);
    EXPECT_EQ(Scene::RateTenths(3), 14u);
    EXPECT_EQ(Scene::RateTenths(4), 14u);
    EXPECT_EQ(Scene::RateTenths(0x0F), 10u);
}

TEST(Scene, UpperZonesSeeTheTopOfABackLitScene) {
    // The fourth scene field is the brightness of the top third: zones 0 and 1 see it at 200,
    // zones 2-4 see the base 40, and with -1 zone 0 reads 40 as well.
    Scene s({40, 100, 100, 200});
    const Exposure e{10000, 256, 10};
    EXPECT_EQ(s.Zone(0, e), 200);
    EXPECT_EQ(s.Zone(1, e), 200);
    EXPECT_EQ(s.Zone(2, e), 40);
    EXPECT_EQ(s.Zone(3, e), 40);
    EXPECT_EQ(s.Zone(4, e), 40);
    s.Set({40, 100, 100, -1});
    EXPECT_EQ(s.Zone(0, e), 40);
}

TEST(Scene, AZoneMeasuresTheRowsItCovers) {
    Scene s({40, 100, 100, 200});
    const Exposure e{10000, 256, 10};
    // A zone covers 128 rows: row 32 spans 32..159, wholly in the top third, while row 96 is half
    // in it, giving (200 + 40) / 2 = 120; rows off the sensor clamp to its edge.
    const struct {
        int row, expected;
    } cases[] = {
        {0, 200},     // all in the bright top third
        {32, 200},    // rows 32..159
        {96, 120},    // half top, half below
        {160, 40},    // just below the top third
        {352, 40},    // the bottom corner
        {600, 40},    // below the sensor: measured at its bottom edge
        {-50, 200},   // above it: at its top edge
    };
    for (const auto& c : cases) EXPECT_EQ(s.ZoneAtRow(c.row, e), c.expected) << c.row;
    s.Set({40, 100, 100, -1});
    EXPECT_EQ(s.ZoneAtRow(0, e), 40);
}

TEST(Scene, ColourStatisticsFollowCastAndGain) {
    // The statistics are signed and depend on the cast fields and the gain passed in; a default
    // scene gives 0 for both, and a strong cast saturates red at 127.
    Scene s({80, 200, 50, -1});
    EXPECT_EQ(s.RedStatistic(125), 36);
    EXPECT_EQ(s.RedStatistic(32), 0);
    EXPECT_EQ(s.BlueStatistic(88), -3);
    EXPECT_EQ(s.BlueStatistic(128), 0);
    EXPECT_EQ(s.RedStatistic(255), 87);
    Scene strong({80, 400, 1, -1});
    EXPECT_EQ(strong.RedStatistic(255), 127) << "saturates";
    EXPECT_EQ(strong.BlueStatistic(16), -12);
    Scene neutral;
    EXPECT_EQ(neutral.RedStatistic(64), 0);
    EXPECT_EQ(neutral.BlueStatistic(64), 0);
}

// ---------------------------------------------------------------------------
// Measurements through the register interface

TEST(Measurements, Pz140ExposureComesFromTheTimingGenerator) {
    Camera cam(Variant::PZ140);
    cam.SetScene({100, 100, 100, -1});
    // Shutter 760: TG 0/1 hold 1021 - 760 = 261.
    WriteReg(cam, 5, 0, 0x01);
    WriteReg(cam, 5, 1, 0x05);
    EXPECT_EQ(cam.CurrentExposure().timeUs, 16683u);
    // CCDSP 33 is a measured zone: 100 * 16683 / 10000 = 166.83, truncated to 166.
    EXPECT_EQ(ReadReg(cam, 6, 33).Word(), 166);
    // Gain 512 is the serial word 0x001 (LSB first): C1 = 0, C2 = 0x10.
    WriteReg(cam, 5, 0xC1, 0x00);
    WriteReg(cam, 5, 0xC2, 0x10);
    EXPECT_EQ(cam.CurrentExposure().gain, 256u) << "latched by the TG 0xCA write";
    WriteReg(cam, 5, 0xCA, 0);
    EXPECT_EQ(cam.CurrentExposure().gain, 512u);
    // Doubling the gain makes 166 into 333, which caps at 255.
    EXPECT_EQ(ReadReg(cam, 6, 38).Word(), 255);
    // Front-end commands (bits 6-7 of the first byte) are not gains.
    WriteReg(cam, 5, 0xC1, 0x80);
    WriteReg(cam, 5, 0xC2, 0x04);
    WriteReg(cam, 5, 0xCA, 0);
    EXPECT_EQ(cam.CurrentExposure().gain, 512u);
    // TG 0x11 holds the rate code; code 4 gives 14 tenths.
    WriteReg(cam, 5, 0x11, 4);
    EXPECT_EQ(cam.CurrentExposure().rateTenths, 14u);
    // Colour statistics follow CCDSP 81 and 83.
    cam.SetScene({100, 150, 50, -1});
    WriteReg(cam, 6, 81, 64);
    WriteReg(cam, 6, 83, 64);
    // The statistic is also stored into the register, which Peek shows below.
    EXPECT_EQ(ReadReg(cam, 6, 47).Word(), 6);
    EXPECT_EQ(ReadReg(cam, 6, 48).Word(), 0xFA) << "-6 as a byte";
    EXPECT_EQ(cam.Peek(6, 47), 6);
    // Zone 37 is not a measurement: it keeps the read-only value.
    EXPECT_EQ(ReadReg(cam, 6, 37).Word(), 0);
}

TEST(Measurements, BaseExposureComesFromTheFrontEnd) {
    Camera cam(Variant::Base);
    cam.SetScene({20, 100, 100, -1});
    // Shutter 1021 is split into its high eight bits (255) in FE 0 and its low two bits (1) in FE
    // 1.
    WriteReg(cam, 0, 0, 1021 >> 2);
    WriteReg(cam, 0, 1, 1021 & 3);
    EXPECT_EQ(cam.CurrentExposure().timeUs, 33272u);
    // Gain 640 = 0b1010000000 -> serial 0b0000000101: FE 12 = 0, FE 13 = 0x50.
    WriteReg(cam, 0, 12, 0x00);
    WriteReg(cam, 0, 13, 0x50);
    // Unlike PZ140, the Base gain takes effect without a separate latch write.
    EXPECT_EQ(cam.CurrentExposure().gain, 640u);
    WriteReg(cam, 0, 17, 2);
    EXPECT_EQ(cam.CurrentExposure().rateTenths, 12u);
    // 20 * 33272 * 640 * 12 / 25600000 = 199.6, truncated to 199.
    EXPECT_EQ(ReadReg(cam, 1, 34).Word(), 20LL * 33272 * 640 * 12 / (10000LL * 256 * 10));
    WriteReg(cam, 1, 39, 128);
    // (12800 - 6400) / 512 = 12.5, read as 12.
    EXPECT_EQ(ReadReg(cam, 1, 47).Word(), (100 * 128 - 6400) / 512);
    // A pinned register ignores the scene; -1 releases the pin so the scene drives it again.
    cam.PinMeasurement(34, 7);
    EXPECT_EQ(ReadReg(cam, 1, 34).Word(), 7);
    cam.PinMeasurement(34, -1);
    EXPECT_NE(ReadReg(cam, 1, 34).Word(), 7);
}

TEST(Measurements, SnapshotModeBits) {
    Camera pz(Variant::PZ140);
    WriteReg(pz, 4, 1, 0x11);
    EXPECT_TRUE(pz.SnapshotMode());
    Camera base(Variant::Base);
    // On Base, 0x40 in bank 2 register 1 sets snapshot mode and 0x02 clears it while leaving the
    // stream enabled.
    WriteReg(base, 2, 1, 0x40);
    EXPECT_TRUE(base.SnapshotMode());
    WriteReg(base, 2, 1, 0x02);
    EXPECT_FALSE(base.SnapshotMode());
    EXPECT_TRUE(base.StreamEnabled());
}

// ---------------------------------------------------------------------------
// I2C master and video decoder

uint16_t I2cStatus(Camera& cam) { return In(cam, 0xC0, 7, 1, 3, 2).Word(); }

TEST(I2cMaster, WriteReachesTheDecoderAndReportsBusy) {
    Camera cam(Variant::PZ140);
    // With these counts the write below polls busy (1) twice and the read busy (2 in the low byte)
    // once, each then returning 0.
    cam.SetI2cBusyReads(2, 1);
    // Bank 7 register 4 takes the slave address, register 1 the decoder register, and a write to
    // register 0 sends the data byte.
    WriteReg(cam, 7, 4, Camera::kDecoderSlave);
    WriteReg(cam, 7, 1, 0x0D);
    WriteReg(cam, 7, 0, 0x5C);
    EXPECT_EQ(I2cStatus(cam), 1);
    EXPECT_EQ(I2cStatus(cam), 1);
    EXPECT_EQ(I2cStatus(cam), 0);
    EXPECT_EQ(cam.DecoderRegister(0x0D), 0x5C);
    EXPECT_EQ(cam.DecoderWrites(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x0D, 0x5C}}));
    // Read it back.
    WriteReg(cam, 7, 2, 1);
    EXPECT_EQ(I2cStatus(cam) & 0xFF, 2);
    EXPECT_EQ(I2cStatus(cam), 0);
    EXPECT_EQ(ReadReg(cam, 7, 0).Word(), 0x5C);
}

TEST(I2cMaster, NobodyAnswersAtAnotherAddress) {
    Camera cam(Variant::PZ140);
    // At 0x42 the write is lost and the later read returns 0xFF.
    WriteReg(cam, 7, 4, 0x42);
    WriteReg(cam, 7, 1, 0x0D);
    WriteReg(cam, 7, 0, 0x5C);
    EXPECT_EQ(cam.DecoderRegister(0x0D), 0);
    EXPECT_TRUE(cam.DecoderWrites().empty());
    WriteReg(cam, 7, 2, 1);
    EXPECT_EQ(ReadReg(cam, 7, 0).Word(), 0xFF);
}

TEST(I2cMaster, DecoderSignalStatusAndFrozenRegisters) {
    Camera cam(Variant::PZ140);
    WriteReg(cam, 7, 4, Camera::kDecoderSlave);
    // Each call selects the decoder's status register and starts a one-byte read of it.
    auto status = [&] {
        WriteReg(cam, 7, 1, Camera::kDecoderStatus);
        WriteReg(cam, 7, 2, 1);
        return ReadReg(cam, 7, 0).Word();
    };
    EXPECT_EQ(status(), 0x00);
    cam.SetDecoderSignal(Camera::DecoderSignal::Locked81);
    EXPECT_EQ(status(), 0x81);
    cam.SetDecoderSignal(Camera::DecoderSignal::LockedA1);
    EXPECT_EQ(status(), 0xA1);
    cam.SetDecoderSignal(Camera::DecoderSignal::Searching);
    // While searching, successive status reads alternate between 0x80 and 0xA0, starting with
    // either.
    const uint16_t a = status(), b = status();
    EXPECT_TRUE((a == 0x80 && b == 0xA0) || (a == 0xA0 && b == 0x80));
    // Register 3 stays 0 though the write is logged; the status reads above logged no data writes,
    // so it is the only one.
    cam.FreezeDecoderRegister(3);
    WriteReg(cam, 7, 1, 3);
    WriteReg(cam, 7, 0, 0x33);
    EXPECT_EQ(cam.DecoderRegister(3), 0);
    EXPECT_EQ(cam.DecoderWrites().size(), 1u) << "the write still went out on the bus";
}

}  // namespace
}  // namespace tqsim
