// Plug, add, start, stop and removal of the camera through the class driver.
#include <cstring>

#include "driver/imgcls/imgcls_cb.h"
#include "fixture.h"

namespace tqtest {
namespace {

using tqsim::EepromKind;
using tqsim::Variant;

// Reports USBDI version 0x200 to the driver, so the add must fail with STATUS_NOT_SUPPORTED before
// it attaches to the PDO or takes an instance slot, and no reentry count may remain.
TEST_F(DriverTest, AddDeviceRefusesUsbdiVersionOtherThan100) {
    tqsim::Session& s = NewSession();
    usbsim::Bus::SetUsbdiVersion(0x200);
    ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
    EXPECT_EQ(s.Plug(), STATUS_NOT_SUPPORTED);
    // Restored right after the plug, so the checks below and later tests run with version 0x100
    // again.
    usbsim::Bus::SetUsbdiVersion(0x100);
    EXPECT_FALSE(s.classDriver().HasDevice());
    EXPECT_EQ(s.bus().Pdo()->AttachedDevice, nullptr);
    EXPECT_EQ(l_instance, 0u);
    EXPECT_EQ(l_status[0], 0u);
    EXPECT_EQ(l_reentry, 0);
}

// Checks the record left by add alone: OpenCount 1 means no channel is open yet (a create raises
// it to 2), the FDO sits one stack location above the PDO it attached to, and add already writes
// DriverStatus 1.
TEST_F(DriverTest, AddDeviceInitialisesTheRecord) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
    PDEVICE_EXTENSION ext = s.Record();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(std::memcmp(ext->Signature, "RHTI", 4), 0);
    EXPECT_EQ(ext->PicMode, 2u);
    EXPECT_EQ(ext->AutoFlags, 0x8003u);
    EXPECT_EQ(ext->OpenCount, 1);
    EXPECT_EQ(ext->InterfaceReady, 1);
    EXPECT_EQ(ext->IdlePowerDown, 1);
    EXPECT_EQ(ext->VideoPresent, 1);
    EXPECT_EQ(ext->PhysicalDevice, s.bus().Pdo());
    EXPECT_EQ(ext->LowerDevice, s.bus().Pdo());
    // Of the two flags, DO_DEVICE_INITIALIZING must be cleared and DO_DIRECT_IO set.
    EXPECT_EQ(s.Fdo()->Flags & (DO_DEVICE_INITIALIZING | DO_DIRECT_IO), static_cast<ULONG>(DO_DIRECT_IO));
    EXPECT_EQ(s.Fdo()->StackSize, s.bus().Pdo()->StackSize + 1);
    EXPECT_EQ(l_status[ext->Instance], static_cast<DWORD>(LST_SLOT | LST_RECORD));
    EXPECT_EQ(l_instance, 1u);
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 1u);
    EXPECT_EQ(l_reentry, 0);
}

// The 129th device added in one load finds no instance slot.
TEST_F(DriverTest, The129thDeviceIsRefused) {
    // Calls USBCAM_PnPAddDevice directly on bare device objects, without the session's plug;
    // resetting the driver image first makes the instance count start from zero for this loop.
    NewSession();
    USBCAM_ResetDriverImage();
    DRIVER_OBJECT driver{};
    std::vector<PDEVICE_OBJECT> pdos, fdos;
    NTSTATUS last = STATUS_SUCCESS;
    for (int i = 0; i < 129; i++) {
        PDEVICE_OBJECT pdo = IoCreateDeviceObject(&driver, 0, 1);
        ASSERT_NE(pdo, nullptr);
        pdos.push_back(pdo);
        last = USBCAM_PnPAddDevice(&driver, pdo);
        // Only the first 128 adds succeed; the 129th returns STATUS_DEVICE_NOT_READY without
        // attaching, and the instance count stays at 128.
        if (i < 128) {
            ASSERT_EQ(last, STATUS_SUCCESS) << "device " << i;
            fdos.push_back(pdo->AttachedDevice);
        }
    }
    EXPECT_EQ(last, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(pdos.back()->AttachedDevice, nullptr);
    EXPECT_EQ(l_instance, 128u);
    // The FDOs are destroyed through the class driver before the PDOs they are attached to are
    // deleted.
    for (PDEVICE_OBJECT fdo : fdos) ImgClsDestroyDevice(fdo);
    for (PDEVICE_OBJECT pdo : pdos) IoDeleteDevice(pdo);
}

TEST_F(DriverTest, StartWritesStatusesOneTwoSevenThreeWithTheirActions) {
    // The five action values are set to 1 beforehand so that their reset to 0 during start shows
    // up as writes.
    tqsim::Session& s = NewSession();
    for (const char* n : {"TimerTrigger", "SnapShoot", "SnapShot", "StillShoot", "StillShot"})
        tqsim::Session::SetModelValue(n, 1);
    // Created after the presets, so the journal holds only what plug and start write.
    RegistryJournal journal;
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    std::vector<RegWrite> expected = {
        {"DriverStatus", 1}, {"DriverStatus", 2}, {"TimerTrigger", 0}, {"SnapShoot", 0}, {"SnapShot", 0},
        {"StillShoot", 0},   {"StillShot", 0},    {"DriverStatus", 7}, {"DriverStatus", 3},
    };
    auto writes = journal.Writes();
    // Later writes, such as those of the running poll routine, may follow, so only the leading
    // writes are compared, in order: 1 on add, 2, the five resets, 7, then 3.
    ASSERT_GE(writes.size(), expected.size());
    writes.resize(expected.size());
    EXPECT_EQ(writes, expected);
    for (const char* n : {"TimerTrigger", "SnapShoot", "SnapShot", "StillShoot", "StillShot"})
        EXPECT_EQ(tqsim::Session::ModelValue(n), 0u) << n;
}

TEST_F(DriverTest, StartReadsALongConfigurationDescriptorAgainAtItsTotalLength) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Stopped first so the trace stops growing while it is read.
    USBSTI_Stop(s.Fdo());
    auto reads = Matching(s.bus().Trace(), "GET_DESCRIPTOR");
    unsigned total = s.Record()->ConfigDesc->wTotalLength;
    // The camera's configuration descriptor must exceed 265 bytes, or the second configuration
    // read at its total length would not be exercised.
    ASSERT_GT(total, 265u);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], "GET_DESCRIPTOR type=01 idx=00 lang=0000 len=18 -> 00000000 got=18");
    EXPECT_EQ(reads[1], "GET_DESCRIPTOR type=02 idx=00 lang=0000 len=265 -> 00000000 got=265");
    EXPECT_EQ(reads[2], "GET_DESCRIPTOR type=02 idx=00 lang=0000 len=" + std::to_string(total) +
                            " -> 00000000 got=" + std::to_string(total));
}

// pending selects SessionOptions::completePending, so each variant is started once with and once
// without it.
struct StartCase {
    Variant variant;
    bool pending;
};
// Names cases such as "pz140 pending" in test output.
void PrintTo(const StartCase& c, std::ostream* o) {
    tqsim::PrintTo(c.variant, o);
    *o << (c.pending ? " pending" : " synchronous");
}

class StartTest : public DriverTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, ConfiguresAndReadsTheCamera) {
    tqsim::Session& s = NewSession(GetParam().variant, EepromKind::Factory, GetParam().pending);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    USBSTI_Stop(s.Fdo());
    PDEVICE_EXTENSION ext = s.Record();
    bool pz = GetParam().variant == Variant::PZ140;
    ASSERT_NE(ext->DeviceDesc, nullptr);
    EXPECT_EQ(ext->DeviceDesc->idVendor, tqsim::kVendorId);
    EXPECT_EQ(ext->DeviceDesc->idProduct, pz ? 0x0B41 : 0x0B21);
    EXPECT_EQ(ext->IsPZ140Variant, pz ? 1 : 0);
    EXPECT_EQ(ext->Configured, 1);
    EXPECT_EQ(ext->AltSetting, 0);
    EXPECT_EQ(ext->Fdo, s.Fdo());
    EXPECT_EQ(s.camera().Configuration(), 1);
    ASSERT_NE(ext->InterfaceInfo, nullptr);
    ASSERT_NE(ext->PipeTable[0], nullptr);
    EXPECT_EQ(ext->PipeTable[0]->EndpointAddress, 0x81);
    EXPECT_EQ(ext->PipeTable[0]->PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(ext->PipeTable[0]->MaximumTransferSize, 65536u);
    // Exactly the first NumberOfPipes entries of the pipe table are filled; the rest stay null.
    for (ULONG i = 0; i < USBCAM_MAX_PIPES; i++)
        EXPECT_EQ(ext->PipeTable[i] != nullptr, i < ext->InterfaceInfo->NumberOfPipes) << i;
    // The image is the camera's, with the identity words from the descriptor.
    tqsim::EepromImage image = s.camera().Eeprom();
    // The 512-byte image matches the camera's from byte 4 on, while bytes 0..3 hold the vendor and
    // product IDs, little-endian, taken from the device descriptor.
    EXPECT_EQ(std::memcmp(ext->Eeprom + 4, image.data() + 4, 508), 0);
    EXPECT_EQ(ext->Eeprom[0] | ext->Eeprom[1] << 8, tqsim::kVendorId);
    EXPECT_EQ(ext->Eeprom[2] | ext->Eeprom[3] << 8, pz ? 0x0B41 : 0x0B21);
    EXPECT_TRUE(IOREG_eeprom_valid(s.Fdo(), ext->Eeprom));
    // Exposure defaults follow the image's option word.
    WORD option = static_cast<WORD>(image[0x104] | image[0x105] << 8);
    // The option word is little-endian at 0x104: any nonzero value gives gain 300, zero gives 256,
    // and the minimum gain starts equal to the gain.
    EXPECT_EQ(ext->AeGainOption, option);
    EXPECT_EQ(ext->AeGain, option ? 300 : 256);
    EXPECT_EQ(ext->AeMinGain, ext->AeGain);
    EXPECT_EQ(ext->AeShutter, 760);
    EXPECT_EQ(ext->AeRef, 135);
    EXPECT_EQ(ext->AwbPeriod, 1u);
    // Nothing was left waiting on the bus.
    EXPECT_EQ(l_status[ext->Instance] & LST_USB_PENDING, 0u);
    EXPECT_EQ(l_error[ext->Instance], 0u);
    // The class driver got its registration.
    const IMGCLS_REGISTRATION& reg = s.classDriver().Registration();
    // PZ140 registers two channels and drops the 0x8000 bit from AutoFlags, leaving 0x0003.
    EXPECT_EQ(reg.Size, 0x78u);
    EXPECT_EQ(reg.ChannelCount, pz ? 2u : 1u);
    EXPECT_EQ(reg.Version, 2u);
    EXPECT_EQ(ext->AutoFlags, pz ? 0x0003u : 0x8003u);
    EXPECT_EQ(s.bus().PnpSeen(), std::vector<UCHAR>{IRP_MN_START_DEVICE});
}

INSTANTIATE_TEST_SUITE_P(Variants, StartTest,
                         ::testing::Values(StartCase{Variant::Base, false}, StartCase{Variant::PZ140, false},
                                           StartCase{Variant::Base, true}, StartCase{Variant::PZ140, true}));

TEST_F(DriverTest, AFailedStartIsReportedAndLeavesADeviceThatRefusesOpens) {
    tqsim::Session& s = NewSession();
    // Fails only the standard device-to-host GET_DESCRIPTOR (bRequest 6) whose wValue high byte
    // names the configuration descriptor type; the device descriptor read still succeeds.
    s.camera().FailControl([](const usbsim::SetupPacket& p) {
        return p.bmRequestType == 0x80 && p.bRequest == 6 && (p.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE;
    });
    ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
    NTSTATUS st = s.Start();
    EXPECT_FALSE(NT_SUCCESS(st));
    PDEVICE_EXTENSION ext = s.Record();
    EXPECT_EQ(ext->InterfaceReady, 0);
    EXPECT_EQ(ext->Configured, 0);
    EXPECT_EQ(ext->DeviceDesc, nullptr);
    EXPECT_EQ(ext->ConfigDesc, nullptr);
    EXPECT_NE(l_error[ext->Instance] & LER_START_FAILED, 0u);
    EXPECT_TRUE(s.bus().PnpSeen().empty()) << "a failed start must not go down";
    // DriverStatus stops at 2: neither 7 nor 3 is written after a failed start.
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 2u);
    // A later open is refused with STATUS_DEVICE_DATA_ERROR and flagged in l_error.
    EXPECT_EQ(USBCAM_Create(s.Fdo(), nullptr), STATUS_DEVICE_DATA_ERROR);
    EXPECT_NE(l_error[ext->Instance] & LER_OPEN_REFUSED, 0u);
}

TEST_F(DriverTest, StopOfANeverConfiguredDeviceIsRefusedAndNotPassedDown) {
    tqsim::Session& s = NewSession();
    // Failing every GET_DESCRIPTOR leaves the device never configured, so the stop is answered
    // STATUS_UNSUCCESSFUL without going down.
    s.camera().FailControl([](const usbsim::SetupPacket& p) { return p.bRequest == 6; });
    ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
    ASSERT_FALSE(NT_SUCCESS(s.Start()));
    EXPECT_EQ(s.Stop(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(s.bus().PnpSeen().empty());
}

TEST_F(DriverTest, StopUnconfiguresKeepsTheCopiesAndARestartWorks) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    s.bus().ClearTrace();
    // Stop selects no configuration but keeps DeviceDesc, ConfigDesc and the Configured flag; the
    // leak check in TearDown covers the copies the restart replaces.
    EXPECT_EQ(s.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(s.camera().Configuration(), 0);
    auto configs = Matching(s.bus().Trace(), "SELECT_CONFIGURATION");
    EXPECT_EQ(configs, std::vector<std::string>{"SELECT_CONFIGURATION none -> 00000000"});
    PDEVICE_EXTENSION ext = s.Record();
    EXPECT_NE(ext->DeviceDesc, nullptr);
    EXPECT_NE(ext->ConfigDesc, nullptr);
    EXPECT_EQ(ext->Configured, 1);
    // A new start reconfigures; the old copies are replaced, not leaked.
    EXPECT_EQ(s.Start(), STATUS_SUCCESS);
    EXPECT_EQ(s.camera().Configuration(), 1);
    EXPECT_EQ(s.bus().PnpSeen(), (std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_START_DEVICE}));
}

TEST_F(DriverTest, RemoveTearsDownAndDestroysTheDevice) {
    tqsim::Session& s = NewSession(Variant::PZ140);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Read before removal, since the record goes away with the device while l_status keeps the
    // slot's flags.
    DWORD instance = s.Record()->Instance;
    // Created after start, so DriverStatus 8 must be the only status that removal writes.
    RegistryJournal journal;
    EXPECT_EQ(s.classDriver().RemoveDevice(), STATUS_SUCCESS);
    EXPECT_FALSE(s.classDriver().HasDevice());
    EXPECT_EQ(s.bus().Pdo()->AttachedDevice, nullptr);
    EXPECT_EQ(s.camera().Configuration(), 0);
    EXPECT_EQ(journal.WritesOf("DriverStatus"), (std::vector<RegWrite>{{"DriverStatus", 8}}));
    EXPECT_NE(l_status[instance] & LST_REMOVED, 0u);
    EXPECT_EQ(l_reentry, 0);
    // The poll routine has ended: nothing is left on the work queues.
    EXPECT_TRUE(ntsim::WaitForWorkQueuesIdle(1000));
}

TEST_F(DriverTest, RemoveWithAChannelOpenWaitsBrieflyThenTearsDown) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    ASSERT_EQ(USBCAM_Create(s.Fdo(), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(s.Record()->OpenCount, 2);
    int64_t before = ntsim::Now100ns();
    // With a channel still open, removal waits before tearing down; waited is in 100 ns units, so
    // 50 * 10000 is 50 ms of simulated time.
    EXPECT_EQ(s.classDriver().RemoveDevice(), STATUS_SUCCESS);
    int64_t waited = ntsim::Now100ns() - before;
    EXPECT_GE(waited, 50 * 10000);
    EXPECT_FALSE(s.classDriver().HasDevice());
}

TEST_F(DriverTest, OpenAndCloseCountAndCloseSelectsAlternateZeroAndShutsTheChipDown) {
    tqsim::Session& s = Started(Variant::Base);
    PDEVICE_EXTENSION ext = s.Record();
    ASSERT_EQ(USBCAM_Create(s.Fdo(), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ext->OpenCount, 2);
    // The create raises OpenCount from 1 to 2 and resets NoOpenEvent; the close below reverses
    // both.
    EXPECT_EQ(KeReadStateEvent(&ext->NoOpenEvent), 0);
    EXPECT_EQ(l_status[ext->Instance] & LST_OPENED, static_cast<DWORD>(LST_OPENED));
    // Alternate setting 5 is selected so that the close's return to alternate 0 is visible.
    ASSERT_EQ(USBCAM_SelectInterface(s.Fdo(), ext->ConfigDesc, ext->InterfaceInfo, 5), STATUS_SUCCESS);
    s.bus().ClearTrace();
    ASSERT_EQ(USBCAM_Close(s.Fdo(), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ext->OpenCount, 1);
    EXPECT_EQ(KeReadStateEvent(&ext->NoOpenEvent), 1);
    EXPECT_EQ(ext->AltSetting, 0);
    EXPECT_NE(l_status[ext->Instance] & LST_CLOSED, 0u);
    // The stream bit off (read-modify-write of USB 1), then USB 5 cleared.
    auto ctrl = Matching(s.bus().Trace(), "CTRL");
    // The middle write-back depends on the value read and is not compared, and of the read only
    // its first 40 characters, the request part, are checked.
    ASSERT_EQ(ctrl.size(), 3u);
    EXPECT_EQ(ctrl[0].substr(0, 40), "CTRL IN  req=02 val=0000 idx=0001 len=2 ");
    EXPECT_EQ(ctrl[2], "CTRL OUT req=02 val=0000 idx=0005 len=0 -> 00000000");
}

TEST_F(DriverTest, NonPnpRequestIsRefusedAndNotPassedDown) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    s.bus().ClearPnpSeen();
    // Each non-PnP major is answered STATUS_INVALID_PARAMETER, none goes down, and IoCount is back
    // to 0 afterwards.
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_DEVICE_CONTROL, IRP_MJ_POWER}) {
        EXPECT_EQ(s.classDriver().SendRequest(major, 0), STATUS_INVALID_PARAMETER) << int(major);
    }
    EXPECT_TRUE(s.bus().PnpSeen().empty());
    EXPECT_EQ(s.Record()->IoCount, 0);
}

TEST_F(DriverTest, OtherPnpMinorsArePassedDown) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    s.bus().ClearPnpSeen();
    // Both minors go down unchanged and return the lower driver's status.
    EXPECT_EQ(s.classDriver().SendPnp(IRP_MN_QUERY_CAPABILITIES), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().SendPnp(0x07), STATUS_SUCCESS);
    EXPECT_EQ(s.bus().PnpSeen(), (std::vector<UCHAR>{IRP_MN_QUERY_CAPABILITIES, 0x07}));
}

// Power requests (minors 0x17/0x18, device power type 1) by state and by
// whether the camera streams.
struct PowerCase {
    // minor, power type and state go into the request; status is the expected answer, and imageOff
    // says whether the six image-off writes are expected.
    UCHAR minor;
    ULONG type;
    ULONG state;
    bool streaming;
    NTSTATUS status;
    bool imageOff;
};
void PrintTo(const PowerCase& c, std::ostream* o) {
    *o << "minor 0x" << std::hex << int(c.minor) << std::dec << " type " << c.type << " state " << c.state
       << (c.streaming ? " streaming" : " idle");
}

class PowerTest : public DriverTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerTest, FollowsThePowerTable) {
    const PowerCase& c = GetParam();
    tqsim::Session& s = Started(Variant::PZ140);
    PDEVICE_EXTENSION ext = s.Record();
    // The streaming flag decides whether power-down requests fail with
    // STATUS_DEVICE_POWER_FAILURE.
    WriteUCharRelease(&ext->Streaming, c.streaming ? 1 : 0);
    ext->IdlePowerDown = c.streaming ? 1 : 0;  // opposite of what a 0x17 leaves
    s.bus().ClearPnpSeen();
    EXPECT_EQ(s.classDriver().SendPnp(c.minor, c.type, c.state), c.status);
    bool passedDown = NT_SUCCESS(c.status);
    // A request goes down only when it succeeds; a failing one is not forwarded.
    EXPECT_EQ(s.bus().PnpSeen(), passedDown ? std::vector<UCHAR>{c.minor} : std::vector<UCHAR>{});
    auto writes = Matching(s.bus().Trace(), "CTRL OUT");
    std::vector<std::string> imageOff = {
        "CTRL OUT req=03 val=0020 idx=0003 len=0 -> 00000000", "CTRL OUT req=03 val=0000 idx=0003 len=0 -> 00000000",
        "CTRL OUT req=03 val=0000 idx=0001 len=0 -> 00000000", "CTRL OUT req=03 val=0001 idx=0000 len=0 -> 00000000",
        "CTRL OUT req=05 val=0001 idx=0010 len=0 -> 00000000", "CTRL OUT req=05 val=000f idx=0011 len=0 -> 00000000",
    };
    // The image-off writes are compared as one ordered sequence; each case in the table issues all
    // six or none.
    EXPECT_EQ(writes, c.imageOff ? imageOff : std::vector<std::string>{});
    // Every 0x17 case, D0 and the unknown state included, leaves IdlePowerDown as the inverse of
    // streaming; 0x18 leaves it as set above.
    if (c.minor == 0x17) EXPECT_EQ(ext->IdlePowerDown, c.streaming ? 0 : 1);
    else EXPECT_EQ(ext->IdlePowerDown, c.streaming ? 1 : 0);
    // Cleared before TearDown removes the camera.
    WriteUCharRelease(&ext->Streaming, 0);
}

// State n stands for D(n-1) for 1 to 4, and 5 is an unknown state.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerTest,
    ::testing::Values(
        // minor 0x17 (query): D1 idle nothing, D2/D3 idle image off, streaming fails.
        PowerCase{0x17, 1, 2, false, STATUS_SUCCESS, false}, PowerCase{0x17, 1, 3, false, STATUS_SUCCESS, true},
        PowerCase{0x17, 1, 4, false, STATUS_SUCCESS, true},
        PowerCase{0x17, 1, 2, true, STATUS_DEVICE_POWER_FAILURE, false},
        PowerCase{0x17, 1, 3, true, STATUS_DEVICE_POWER_FAILURE, false},
        PowerCase{0x17, 1, 4, true, STATUS_DEVICE_POWER_FAILURE, false},
        // minor 0x18 (set): only D3 idle switches the image off.
        PowerCase{0x18, 1, 2, false, STATUS_SUCCESS, false}, PowerCase{0x18, 1, 3, false, STATUS_SUCCESS, false},
        PowerCase{0x18, 1, 4, false, STATUS_SUCCESS, true},
        PowerCase{0x18, 1, 3, true, STATUS_DEVICE_POWER_FAILURE, false},
        // D0, system power and unknown states leave the request alone.
        PowerCase{0x17, 1, 1, true, STATUS_SUCCESS, false}, PowerCase{0x18, 0, 4, true, STATUS_SUCCESS, false},
        PowerCase{0x17, 1, 5, true, STATUS_SUCCESS, false}));

TEST_F(DriverTest, ImageOffIsSkippedOnTheBaseChip) {
    tqsim::Session& s = Started(Variant::Base);
    // On the base chip a D3 query while idle succeeds without any image-off write.
    EXPECT_EQ(s.classDriver().SendPnp(0x17, 1, 4), STATUS_SUCCESS);
    EXPECT_TRUE(Matching(s.bus().Trace(), "CTRL OUT").empty());
}

TEST_F(DriverTest, ImageOffStopsAtTheFirstFailingWrite) {
    tqsim::Session& s = Started(Variant::PZ140);
    // Fails the third write of the sequence (request 3 to index 1), so the trace holds the two
    // writes before it and the failed one, and the request is not forwarded.
    s.camera().FailControl([](const usbsim::SetupPacket& p) { return p.bRequest == 3 && p.wIndex == 1; });
    NTSTATUS st = s.classDriver().SendPnp(0x18, 1, 4);
    EXPECT_FALSE(NT_SUCCESS(st));
    EXPECT_EQ(Matching(s.bus().Trace(), "CTRL OUT").size(), 3u);
    EXPECT_TRUE(s.bus().PnpSeen().size() == 1);  // only the start went down
}

TEST_F(DriverTest, PropertySetsAndWriteChannel) {
    tqsim::Session& s = Started();
    // Expected 16-byte identifiers for property sets 0 and 1, compared at offset 4 of the answer.
    const UCHAR set0[16] = {0x60, 0x98, 0xED, 0xD8, 0x47, 0xB9, 0xCF, 0x11,
                            0x9E, 0x81, 0x00, 0xAA, 0x00, 0x60, 0x25, 0x7B};
    const UCHAR set1[16] = {0x00, 0x81, 0x3A, 0x7E, 0xF6, 0x1D, 0xD3, 0x11,
                            0x8E, 0xD7, 0x00, 0xA0, 0xFF, 0xFF, 0x60, 0x1C};
    for (ULONG set : {0u, 1u}) {
        UCHAR info[32];
        std::memset(info, 0xEE, sizeof info);
        // Both sets report 0x70 whether or not a buffer is given; the answer fills bytes 4..27,
        // with the identifier at 4 and a count of 21 at 24, while set 2 reports 0.
        EXPECT_EQ(s.classDriver().GetPropertySystemInfo(set, info), 0x70);
        EXPECT_EQ(std::memcmp(info + 4, set ? set1 : set0, 16), 0);
        ULONG count;
        std::memcpy(&count, info + 24, 4);
        EXPECT_EQ(count, 21u);
        EXPECT_EQ(info[0], 0xEE);  // bytes outside the answer stay as they were
        EXPECT_EQ(info[28], 0xEE);
        EXPECT_EQ(s.classDriver().GetPropertySystemInfo(set, nullptr), 0x70);
    }
    EXPECT_EQ(s.classDriver().GetPropertySystemInfo(2, nullptr), 0);
    // Writing to the camera is not supported.
    EXPECT_EQ(s.classDriver().Write(), STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace tqtest
