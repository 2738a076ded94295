// Still capture through the registry handshake, and the raw snapshot file.
#include <fstream>

#include "platform/win32/machine.h"
#include "stream_fixture.h"

namespace tqtest {
namespace {

class Still : public StreamTest {
protected:
    void SetUp() override { ntsim::SetClockScale(10.0); }

    std::vector<uint8_t> SnapshotFile() {
        std::ifstream f(machine::MapPath("C:\\WINDOWS\\system32\\drivers\\info.dat"), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

TEST_F(Still, SnapTypeThreeGivesItsBufferAtStreamStart) {
    tqsim::Session& s = Open();
    tqsim::Session::SetModelValue("SnapType", 3);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    PDEVICE_EXTENSION ext = s.Record();
    ASSERT_NE(ext->StillBuf, nullptr);
    EXPECT_EQ(ext->StillBuf[0], 3);
    EXPECT_EQ(ext->StillBuf[1] | ext->StillBuf[2] << 8 | ext->StillBuf[3] << 16, 460830);
    EXPECT_EQ(ext->StillLeft, 460830 - 23);
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 5u);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(ext->StillBuf, nullptr) << "freed with the stream";
    EXPECT_EQ(tqsim::Session::ModelValue("DriverStatus"), 6u);
}

TEST_F(Still, BothRequestsTriggerOneCaptureAnsweredThroughStillShot) {
    tqsim::Session& s = Open();
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    uint32_t triggers = s.camera().StillTriggers();
    // Both requests land between two poll passes, as one client's would.
    USBCAM_LockSettings(s.Record());
    tqsim::Session::SetModelValue("SnapShoot", 1);
    tqsim::Session::SetModelValue("StillShoot", 1);
    USBCAM_UnlockSettings(s.Record());
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("StillShot") == 1u; }, 60000));
    EXPECT_EQ(s.camera().StillTriggers(), triggers + 1) << "one capture for both requests";
    EXPECT_EQ(tqsim::Session::ModelValue("StillShoot"), 0u);
    EXPECT_EQ(tqsim::Session::ModelValue("SnapShoot"), 2u);
    EXPECT_EQ(tqsim::Session::ModelValue("SnapShot"), 0u);
    // The raw snapshot is on disk, whole, before it is announced.
    std::vector<uint8_t> file = SnapshotFile();
    ASSERT_EQ(file.size(), 307230u);
    EXPECT_EQ(file[0], 2);
    EXPECT_EQ((std::vector<uint8_t>(file.begin() + 23, file.begin() + 29)),
              (std::vector<uint8_t>{0x83, 0x99, 0x00, 0x68, 0x00, 0x40}));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 30, file.end()),
              std::vector<uint8_t>(s.Record()->StillBuf + 30, s.Record()->StillBuf + 307230));
}

TEST_F(Still, AnImageNotYetTakenIsNeitherOverwrittenNorAnnouncedAgain) {
    tqsim::Session& s = Open();
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    tqsim::Session::SetModelValue("SnapShoot", 1);
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }, 60000));
    std::vector<uint8_t> first(s.Record()->StillBuf + 30, s.Record()->StillBuf + 307230);
    // The client has not taken the picture; the camera sends another anyway.
    s.video().SetScene(tqsim::StreamScene::Moving());
    uint64_t stills = s.video().StillsSent();
    IOREG_SetSnapButton(s.Fdo());
    ASSERT_TRUE(WaitUntil([&] { return s.video().StillsSent() > stills; }, 60000));
    ntsim::SleepPlatformMs(1500);  // long enough for it to arrive whole
    EXPECT_EQ(std::vector<uint8_t>(s.Record()->StillBuf + 30, s.Record()->StillBuf + 307230), first);
    EXPECT_EQ(tqsim::Session::ModelValue("SnapShot"), 1u);
    // Taken: the next request fills the buffer again.
    tqsim::Session::SetModelValue("SnapShot", 0);
    tqsim::Session::SetModelValue("SnapShoot", 1);
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }, 60000));
    EXPECT_NE(std::vector<uint8_t>(s.Record()->StillBuf + 30, s.Record()->StillBuf + 307230), first);
}

}  // namespace
}  // namespace tqtest
