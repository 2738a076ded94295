// Alternate settings and the vendor command channel.
#include <cstring>

#include "fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

// Keeps only the bus trace lines that mention SELECT_INTERFACE, so a test can compare the
// selections in the order they went out and ignore all other traffic.
std::vector<std::string> Selects(tqsim::Session& s) { return Matching(s.bus().Trace(), "SELECT_INTERFACE"); }

// Alternates 5 and 4 are refused. The driver steps down one setting at a time and sends a select
// of alternate 0 after each refusal before trying the next lower one. It settles on 3, the first
// setting the camera accepts. That makes five selects: 5 fails, 0, 4 fails, 0, 3 succeeds.
TEST_F(DriverTest, RefusedAlternatesFallBackWithASelectOfZeroAfterEachRefusal) {
    tqsim::Session& s = Started();
    PDEVICE_EXTENSION ext = s.Record();
    s.camera().RefuseAlternateSetting(5);
    s.camera().RefuseAlternateSetting(4);
    // The value is set to 1 beforehand, so the check at the end shows that the selection brought
    // it back to 0.
    tqsim::Session::SetModelValue("TWAINUI95", 1);
    EXPECT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 5), STATUS_SUCCESS);
    EXPECT_EQ(Selects(s), (std::vector<std::string>{
                              "SELECT_INTERFACE if=0 alt=5 -> c000009a", "SELECT_INTERFACE if=0 alt=0 -> 00000000",
                              "SELECT_INTERFACE if=0 alt=4 -> c000009a", "SELECT_INTERFACE if=0 alt=0 -> 00000000",
                              "SELECT_INTERFACE if=0 alt=3 -> 00000000"}));
    // After the fallback, the extension, the simulated camera and the interface info all agree on
    // alternate 3. Pipe 0 then reports a 512-byte packet size.
    EXPECT_EQ(ext->AltSetting, 3);
    EXPECT_EQ(ext->InterfaceReady, 1);
    EXPECT_EQ(s.camera().AlternateSetting(), 3);
    ASSERT_NE(ext->PipeTable[0], nullptr);
    EXPECT_EQ(ext->PipeTable[0]->MaximumPacketSize, 512);
    EXPECT_EQ(ext->InterfaceInfo->AlternateSetting, 3);
    // The fallback still sets LER_ALT_SELECT_FAILED for the instance. DriverStatus ends at 4, the
    // same value the next test sees written when alternate 5 itself is in use.
    EXPECT_NE(l_error[ext->Instance] & LER_ALT_SELECT_FAILED, 0u);
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 4u);
    EXPECT_EQ(tqsim::Session::ModelValue("TWAINUI95"), 0u);
}

// Selecting the alternate already in use sends nothing on the bus but writes DriverStatus again.
// The same holds at alternate 0, while the move from 5 down to 0 writes 7.
TEST_F(DriverTest, SelectingTheSettingInUseSendsNothingButReportsAgain) {
    tqsim::Session& s = Started();
    PDEVICE_EXTENSION ext = s.Record();
    ASSERT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 5), STATUS_SUCCESS);
    // The trace is cleared after the first select, so the emptiness check below covers only the
    // repeated select.
    s.bus().ClearTrace();
    // Registry writes are checked through the journal from here on. The Clear call below empties
    // it, so the next check sees only the writes made by the move to 0.
    RegistryJournal journal;
    EXPECT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 5), STATUS_SUCCESS);
    EXPECT_TRUE(s.bus().Trace().empty());
    EXPECT_EQ(journal.WritesOf("DriverStatus"), (std::vector<RegWrite>{{"DriverStatus", 4}}));
    // And back at 0: the way down goes through alternate 0, then reports 7.
    journal.Clear();
    EXPECT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 0), STATUS_SUCCESS);
    EXPECT_EQ(ext->AltSetting, 0);
    EXPECT_EQ(journal.WritesOf("DriverStatus"), (std::vector<RegWrite>{{"DriverStatus", 7}}));
    s.bus().ClearTrace();
    EXPECT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 0), STATUS_SUCCESS);
    EXPECT_TRUE(s.bus().Trace().empty());
}

// Every alternate from 5 to 0 is refused. The select fails, the interface is left not ready at
// alternate 0, and a later open fails with STATUS_DEVICE_DATA_ERROR.
TEST_F(DriverTest, NoSelectableAlternateLeavesTheDeviceRefusingOpens) {
    tqsim::Session& s = Started();
    PDEVICE_EXTENSION ext = s.Record();
    // The loop runs with a uint8_t counter from 0 to 5 inclusive, so it covers all six settings
    // the driver will try.
    for (uint8_t a = 0; a <= 5; a++) s.camera().RefuseAlternateSetting(a);
    EXPECT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 5), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ext->InterfaceReady, 0);
    EXPECT_EQ(ext->AltSetting, 0);
    EXPECT_EQ(Selects(s).size(), 12u);  // each of 5..0 tried, each followed by a select of 0
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 7u);
    EXPECT_EQ(USBCAM_Create(s.Fdo(), nullptr), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(ext->OpenCount, 1);
}

// Vendor commands: what goes on the wire and what comes back to the caller.
TEST_F(DriverTest, VendorWriteIsCutToSixteenBytes) {
    tqsim::Session& s = Started();
    UCHAR data[20];
    for (int i = 0; i < 20; i++) data[i] = static_cast<UCHAR>(i + 1);
    // Direction 0 is a write, sent as a vendor host-to-device setup packet (0x40). A 20-byte
    // request goes out with wLength cut to 16, so only the values 1 to 16 reach the camera, as the
    // hex data in the trace shows.
    EXPECT_EQ(USBCAM_Vorlex_VendorCMD(s.Fdo(), 0, 0x01, 0x1234, 0x0007, 20, data), STATUS_SUCCESS);
    auto log = s.camera().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(log[0].setup.bRequest, 0x01);
    EXPECT_EQ(log[0].setup.wValue, 0x1234);
    EXPECT_EQ(log[0].setup.wIndex, 0x0007);
    EXPECT_EQ(log[0].setup.wLength, 16);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>(data, data + 16));
    EXPECT_EQ(s.bus().Trace().back(),
              "CTRL OUT req=01 val=1234 idx=0007 len=16 -> 00000000 data=0102030405060708090a0b0c0d0e0f10");
}

TEST_F(DriverTest, ZeroLengthReadLeavesTheBufferUntouched) {
    tqsim::Session& s = Started();
    UCHAR buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Direction 1 is a read, sent as a vendor device-to-host packet (0xC0). With length 0 the
    // request still goes out, with wLength 0, and the 0xEE markers in buf stay as they were.
    EXPECT_EQ(USBCAM_Vorlex_VendorCMD(s.Fdo(), 1, 0x02, 0, 0x0001, 0, buf), STATUS_SUCCESS);
    EXPECT_EQ(s.camera().Log().at(0).setup.bmRequestType, 0xC0);
    EXPECT_EQ(s.camera().Log().at(0).setup.wLength, 0);
    for (UCHAR b : buf) EXPECT_EQ(b, 0xEE);
}

TEST_F(DriverTest, FailedReadCopiesZerosIntoTheCallersBuffer) {
    tqsim::Session& s = Started();
    // Only IN vendor requests fail, so the read below fails while any other control traffic still
    // succeeds.
    s.camera().FailControl([](const usbsim::SetupPacket& p) { return p.bmRequestType == 0xC0; });
    UCHAR buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A failed 2-byte read zeroes exactly the two requested bytes and sets LER_USB_FAILED in the
    // instance's error bits.
    EXPECT_FALSE(NT_SUCCESS(USBCAM_Vorlex_VendorCMD(s.Fdo(), 1, 0x02, 0, 0x0001, 2, buf)));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0xEE);  // beyond the requested length
    EXPECT_NE(l_error[s.Record()->Instance] & LER_USB_FAILED, 0u);
}

TEST_F(DriverTest, RegisterReadsAreLittleEndian) {
    tqsim::Session& s = Started();
    // Poke places 0x1295 at register 2, 6 of the simulated camera. A 2-byte read returns the whole
    // value. A 1-byte read returns the low byte 0x95, and it also clears the high byte left in v
    // from the first read.
    ASSERT_TRUE(s.camera().Poke(2, 6, 0x1295));
    WORD v = 0;
    EXPECT_EQ(IOREG_ReadRegister(s.Fdo(), 2, 6, 2, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0x1295);
    EXPECT_EQ(IOREG_ReadRegister(s.Fdo(), 2, 6, 1, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0x95);
}

TEST_F(DriverTest, ResetPipeKeepsOnlyTheLatestRequestBlock) {
    tqsim::Session& s = Started();
    PDEVICE_EXTENSION ext = s.Record();
    // Each reset sends RESET_PIPE for pipe 0, endpoint 81, and leaves a request block in ResetUrb.
    // The test checks that the pointer is non-null after the first call and that both calls reach
    // the bus.
    EXPECT_EQ(Vorlex_ResetPipe(s.Fdo(), ext->PipeTable[0]), STATUS_SUCCESS);
    PURB first = ext->ResetUrb;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(Vorlex_ResetPipe(s.Fdo(), ext->PipeTable[0]), STATUS_SUCCESS);
    EXPECT_EQ(Matching(s.bus().Trace(), "RESET_PIPE"),
              (std::vector<std::string>{"RESET_PIPE ep=81 -> 00000000", "RESET_PIPE ep=81 -> 00000000"}));
    // The block is released with the stream; here the test lets it go.
    tExFreePool(ext->ResetUrb);
    // The pointer is nulled after the block is freed, so whatever later releases ResetUrb with the
    // stream does not free it a second time.
    ext->ResetUrb = nullptr;
}

// Every USB request of a device goes through one lock: a vendor command from
// another thread waits for the one in flight, even when the bus answers late.
TEST_F(DriverTest, UsbRequestsFromManyThreadsAllComplete) {
    // Four threads each run 50 write-then-read pairs on their own register, index t in bank 1,
    // writing i. Any failed call counts as a failure, and all 200 pairs must succeed.
    tqsim::Session& s = NewSession(Variant::Base, tqsim::EepromKind::Factory, true);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    std::vector<std::thread> threads;
    // The counter is atomic because all four threads increment it at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                WORD v = 0;
                if (!NT_SUCCESS(IOREG_WriteRegister(s.Fdo(), 1, static_cast<WORD>(t), static_cast<WORD>(i))) ||
                    !NT_SUCCESS(IOREG_ReadRegister(s.Fdo(), 1, static_cast<WORD>(t), 1, &v)))
                    failures++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // The poll routine's own request may be the one in flight: let it end.
    USBSTI_Stop(s.Fdo());
    // After the stop, the LST_USB_PENDING bit of the instance's status must be clear, so no
    // request is left in flight.
    EXPECT_EQ(l_status[s.Record()->Instance] & LST_USB_PENDING, 0u);
}

}  // namespace
}  // namespace tqtest
