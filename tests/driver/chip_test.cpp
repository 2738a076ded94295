// The chip routines the driver spine calls, and the poll routine's idle branch.
#include <cstring>

#include "fixture.h"

namespace tqtest {
namespace {

using tqsim::EepromKind;
using tqsim::Variant;

TEST(EepromField, AnswersOnlyTheFieldsOfTheVariant) {
    // Bytes are placed at the offsets each lookup reads. The bank-5 field is the little-endian
    // word 0x8002 at 0x104 under both variants. Bank 2 index 0 reads the single byte at 0x0C2 only
    // on PZ140, and bank 2 index 9 reads the word at 0x0D6 only on the base chip. Any other
    // pairing returns -1.
    UCHAR image[512] = {};
    image[0x0C2] = 0x87;
    image[0x0D6] = 0x34;
    image[0x0D7] = 0x12;
    image[0x104] = 0x02;
    image[0x105] = 0x80;
    const struct { DWORD pz; DWORD bank, index; LONG expected; } cases[] = {
        {1, 2, 0, 0x87}, {1, 5, 0, 0x8002}, {1, 2, 9, -1}, {1, 5, 1, -1},
        {0, 2, 9, 0x1234}, {0, 5, 0, 0x8002}, {0, 2, 0, -1}, {0, 5, 1, -1}, {0, 3, 0, -1},
    };
    for (auto& c : cases) {
        IsPZ140 = c.pz;
        EXPECT_EQ(IOREG_GetEepromField(image, c.bank, c.index), c.expected) << c.pz << " " << c.bank << "," << c.index;
    }
    // IsPZ140 is global state read by the driver code, so it goes back to 0 for later tests.
    IsPZ140 = 0;
}

TEST(EepromValidity, MarkerAndChecksum) {
    UCHAR image[512] = {};
    // Validity needs the 0x55, 0xAA marker at 0x22 and a 16-bit word sum of zero. The marker stays
    // valid with every other byte zero, so it sits outside the sum.
    image[0x22] = 0x55;
    image[0x23] = 0xAA;
    EXPECT_TRUE(IOREG_eeprom_valid(nullptr, image));  // all zero words sum to 0
    // A single 1 in the summed range makes the sum nonzero.
    image[0x100] = 1;
    EXPECT_FALSE(IOREG_eeprom_valid(nullptr, image));
    image[0x1FE] = 0xFF;  // -1: the checksum word restores a zero sum
    image[0x1FF] = 0xFF;
    EXPECT_TRUE(IOREG_eeprom_valid(nullptr, image));
    // A wrong marker is refused even though the sum is still zero.
    image[0x23] = 0xAB;
    EXPECT_FALSE(IOREG_eeprom_valid(nullptr, image));
    // Words 0..0x22 are outside the sum.
    image[0x23] = 0xAA;
    image[0x10] = 0x77;
    EXPECT_TRUE(IOREG_eeprom_valid(nullptr, image));
}

// One case for each variant and simulated EEPROM content, with the validity expected after
// start-up.
struct EepromCase {
    Variant variant;
    EepromKind kind;
    bool valid;
};
// Lets gtest name each parameter by variant and kind instead of raw bytes.
void PrintTo(const EepromCase& c, std::ostream* o) {
    tqsim::PrintTo(c.variant, o);
    *o << " ";
    tqsim::PrintTo(c.kind, o);
}

class EepromStart : public DriverTest, public ::testing::WithParamInterface<EepromCase> {};

TEST_P(EepromStart, TheImageIsReadAndJudged) {
    tqsim::Session& s = NewSession(GetParam().variant, GetParam().kind);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    USBSTI_Stop(s.Fdo());
    PDEVICE_EXTENSION ext = s.Record();
    EXPECT_EQ(IOREG_eeprom_valid(s.Fdo(), ext->Eeprom) != 0, GetParam().valid);
    // Whatever the EEPROM holds, the identity words are the descriptor's.
    EXPECT_EQ(ext->Eeprom[0] | ext->Eeprom[1] << 8, ext->DeviceDesc->idVendor);
    EXPECT_EQ(ext->Eeprom[2] | ext->Eeprom[3] << 8, ext->DeviceDesc->idProduct);
    // 256 word reads from the variant's EEPROM port.
    auto reads = Matching(s.bus().Trace(),
                          GetParam().variant == Variant::PZ140 ? "CTRL IN  req=00 val=0001" : "CTRL IN  req=03 val=0001");
    // 256 reads of two bytes fill the 512-byte image.
    EXPECT_EQ(reads.size(), 256u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EepromStart,
                         ::testing::Values(EepromCase{Variant::Base, EepromKind::Factory, true},
                                           EepromCase{Variant::Base, EepromKind::Blank, false},
                                           EepromCase{Variant::Base, EepromKind::Corrupt, false},
                                           EepromCase{Variant::PZ140, EepromKind::Factory, true},
                                           EepromCase{Variant::PZ140, EepromKind::Blank, false},
                                           EepromCase{Variant::PZ140, EepromKind::Corrupt, false}));

TEST_F(DriverTest, EepromReadStopsAtTheFirstFailureAndKeepsTheRest) {
    tqsim::Session& s = Started(Variant::Base);
    PDEVICE_EXTENSION ext = s.Record();
    // The image is pre-filled with 0x5A so untouched bytes show apart from the zeros written for
    // the failed word.
    std::memset(ext->Eeprom, 0x5A, sizeof ext->Eeprom);
    // Only the read of word 10 fails. The 11 reads counted below are words 0 through 10, after
    // which reading stops.
    s.camera().FailControl([](const usbsim::SetupPacket& p) { return p.bRequest == 3 && p.wIndex == 10; });
    EXPECT_FALSE(NT_SUCCESS(IOREG_eeprom_read_all(s.Fdo(), ext->Eeprom)));
    tqsim::EepromImage image = s.camera().Eeprom();
    EXPECT_EQ(std::memcmp(ext->Eeprom + 4, image.data() + 4, 16), 0);  // words 2..9 read
    EXPECT_EQ(ext->Eeprom[20], 0);                                       // the failed word: zeros
    EXPECT_EQ(ext->Eeprom[22], 0x5A);                                    // never read
    EXPECT_EQ(ext->Eeprom[511], 0x5A);
    // Word 1 is checked against a fixed value rather than the camera image, in line with the
    // identity-word rule above.
    EXPECT_EQ(ext->Eeprom[2] | ext->Eeprom[3] << 8, 0x0B21);
    EXPECT_EQ(Matching(s.bus().Trace(), "CTRL IN").size(), 11u);
}

struct ShutdownCase {
    Variant variant;
    std::vector<std::string> trace;
};
void PrintTo(const ShutdownCase& c, std::ostream* o) { tqsim::PrintTo(c.variant, o); }

class Shutdown : public DriverTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(Shutdown, StopsTheStreamThenPowersDown) {
    tqsim::Session& s = Started(GetParam().variant);
    bool pz = GetParam().variant == Variant::PZ140;
    // Each variant's stream register gets a value with the enable bits set. The first Poke
    // argument matches the req field seen in the traces.
    ASSERT_TRUE(s.camera().Poke(2, pz ? 0 : 1, pz ? 0x0083 : 0x001E));
    EXPECT_EQ(IOREG_UninitialDevice(s.Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Matching(s.bus().Trace(), "CTRL"), GetParam().trace);
    EXPECT_FALSE(s.camera().StreamEnabled());
    EXPECT_EQ(IsPZ140, pz ? 1u : 0u);
}

// The stream register is read, then written back with one bit cleared (0x1e to 0x1c on the base
// chip, 0x83 to 0x82 on PZ140). A final write differs per variant.
INSTANTIATE_TEST_SUITE_P(
    Variants, Shutdown,
    ::testing::Values(ShutdownCase{Variant::Base,
                                   {"CTRL IN  req=02 val=0000 idx=0001 len=2 -> 00000000 data=1e00",
                                    "CTRL OUT req=02 val=001c idx=0001 len=0 -> 00000000",
                                    "CTRL OUT req=02 val=0000 idx=0005 len=0 -> 00000000"}},
                      ShutdownCase{Variant::PZ140,
                                   {"CTRL IN  req=02 val=0000 idx=0000 len=2 -> 00000000 data=8300",
                                    "CTRL OUT req=02 val=0082 idx=0000 len=0 -> 00000000",
                                    "CTRL OUT req=03 val=0000 idx=0003 len=0 -> 00000000"}}));

TEST_F(DriverTest, ShutdownWritesNothingWhenTheStreamRegisterCannotBeRead) {
    tqsim::Session& s = Started(Variant::Base);
    // Every vendor IN request (0xC0) fails, so the stream register read fails first and shutdown
    // stops before any write.
    s.camera().FailControl([](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0; });
    EXPECT_FALSE(NT_SUCCESS(IOREG_UninitialDevice(s.Fdo())));
    EXPECT_TRUE(Matching(s.bus().Trace(), "CTRL OUT").empty());
}

TEST_F(DriverTest, CompressionReadMapRebuildsRegisterOne) {
    tqsim::Session& s = Started(Variant::PZ140);
    // PZ140 register 1 is rebuilt from reads of map addresses 0 and 7, closed by a read of 1, and
    // still comes out as the poked 0x35.
    ASSERT_TRUE(s.camera().Poke(4, 1, 0x35));  // bits 0-2 = 5, bit 4, bit 5
    WORD v = 0;
    EXPECT_EQ(Compress_MapTable_Read(s.Fdo(), 1, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0x35);
    auto reads = Matching(s.bus().Trace(), "CTRL IN");
    ASSERT_EQ(reads.size(), 3u);  // addresses 0, 7 and the closing read of 1
    EXPECT_NE(reads[0].find("idx=0000"), std::string::npos);
    EXPECT_NE(reads[1].find("idx=0007"), std::string::npos);
    EXPECT_NE(reads[2].find("idx=0001"), std::string::npos);
    // Register 2 has no read address: no request, value 0.
    s.bus().ClearTrace();
    EXPECT_EQ(Compress_MapTable_Read(s.Fdo(), 2, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(s.bus().Trace().empty());
    ASSERT_TRUE(s.camera().Poke(4, 9, 0xA7));
    // Register 9 returns the poked 0xA7 unchanged.
    EXPECT_EQ(Compress_MapTable_Read(s.Fdo(), 9, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0xA7);
}

TEST_F(DriverTest, DelayTakesPlatformTime) {
    NewSession();
    int64_t before = ntsim::Now100ns();
    delayms(30);
    // 30 ms is 300000 units of 100 ns, and the delay must take at least that much platform time.
    EXPECT_GE(ntsim::Now100ns() - before, 30 * 10000);
}

// The poll routine while the camera does not stream: button presses become
// registry events.
TEST_F(DriverTest, ButtonPressWhileIdleCountsAndTriggersTheClient) {
    ntsim::SetClockScale(4.0);
    tqsim::Session& s = NewSession(Variant::PZ140);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    EXPECT_EQ(tqsim::Session::ModelValue("TimerTrigger"), 0u);
    s.camera().PressSnapButton();
    // Two registry writes, one after the other: wait for both.
    EXPECT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("TimerTrigger") == 1u; }));
    EXPECT_EQ(tqsim::Session::ModelValue("zButton"), 1u);
    // The press is counted once, not on every pass.
    ntsim::SleepPlatformMs(200);
    EXPECT_EQ(tqsim::Session::ModelValue("zButton"), 1u);
    s.camera().PressSnapButton();
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("zButton") == 2u; }));
}

TEST_F(DriverTest, ButtonPressWhileStreamingChangesNoRegistryValue) {
    ntsim::SetClockScale(4.0);
    tqsim::Session& s = NewSession(Variant::PZ140);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Between two passes of the poll routine, so no pass still sees it idle.
    USBCAM_LockSettings(s.Record());
    WriteUCharRelease(&s.Record()->Streaming, 1);
    USBCAM_UnlockSettings(s.Record());
    // The journal is created after Streaming is set, so what it holds comes from the poll passes
    // that see streaming.
    RegistryJournal journal;
    s.camera().PressSnapButton();
    ntsim::SleepPlatformMs(200);
    EXPECT_TRUE(journal.Writes().empty());
    // Streaming is cleared again before the session is torn down.
    WriteUCharRelease(&s.Record()->Streaming, 0);
}

TEST_F(DriverTest, TheBaseChipReportsNoButtonOverUsb) {
    ntsim::SetClockScale(4.0);
    tqsim::Session& s = NewSession(Variant::Base);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    s.camera().PressSnapButton();
    // Waiting for three reads of req 02 idx 5 ensures the poll has run past the press.
    ASSERT_TRUE(WaitUntil([&] { return Matching(s.bus().Trace(), "CTRL IN  req=02 val=0000 idx=0005").size() >= 3; }));
    EXPECT_EQ(tqsim::Session::ModelValue("zButton"), std::nullopt);
    // 0xFF is a sentinel that the call must overwrite, and the base chip reports 0.
    BYTE pressed = 0xFF;
    IOREG_ReadSnapButton(s.Fdo(), &pressed);
    EXPECT_EQ(pressed, 0);
}

TEST_F(DriverTest, ThePollRunsEveryTwentyMillisecondsUntilRemoval) {
    ntsim::SetClockScale(4.0);
    tqsim::Session& s = NewSession(Variant::PZ140);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    s.bus().ClearTrace();
    ntsim::SleepPlatformMs(400);
    // Each pass reads COMPRESS 1 through the map: three reads.
    size_t passes = Matching(s.bus().Trace(), "CTRL IN  req=04 val=0000 idx=0007").size();
    // About one pass in 20 ms; a loaded machine may run fewer, never more.
    EXPECT_GE(passes, 2u);
    EXPECT_LE(passes, 21u);
    EXPECT_EQ(s.Remove(), STATUS_SUCCESS);
    size_t after = s.bus().Trace().size();
    ntsim::SleepPlatformMs(100);
    // The trace stops growing after Remove, which shows the poll ended with the device.
    EXPECT_EQ(s.bus().Trace().size(), after);
}

}  // namespace
}  // namespace tqtest
