// Still capture through the registry handshake, and the raw snapshot file.
#include <algorithm>
#include <fstream>

#include "datasource/datasource.h"
#include "driver/core/usbsti.h"
#include "platform/win32/machine.h"
#include "sim/camera/stream.h"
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
    // The announcement and the cleared request are two writes in that order.
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("StillShot") == 1u; }, 60000));
    EXPECT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("StillShoot") == 0u; }));
    EXPECT_EQ(s.camera().StillTriggers(), triggers + 1) << "one capture for both requests";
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

// The still path fed directly, with the camera sending only null packets so
// that the completion routine does not touch the still buffer meanwhile.
class StillPackets : public Still {
protected:
    PDEVICE_EXTENSION Start() {
        tqsim::Session& s = Open();
        s.video().SetFault(tqsim::VideoStream::Fault::NoPicture);
        EXPECT_EQ(PrepareAndStart(), STATUS_SUCCESS);
        return s.Record();
    }
    static std::vector<UCHAR> Pattern(size_t n, size_t from) {
        std::vector<UCHAR> p(n);
        for (size_t i = 0; i < n; i++) p[i] = static_cast<UCHAR>((from + i) * 7 + 3);
        return p;
    }
};

TEST_F(StillPackets, AStillEndingAtRaisedIrqlIsPublishedByTheNextPollPass) {
    PDEVICE_EXTENSION ext = Start();
    RegistryJournal journal;
    std::vector<UCHAR> data = Pattern(1000, 0);
    // Hold the poll routine between two passes while the frame ends.
    USBCAM_LockSettings(ext);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(USBSTI_CapturePacket(ext, data.data(), 1000, PKT_STILL_START), STATUS_SUCCESS);
    EXPECT_EQ(USBSTI_CapturePacket(ext, data.data(), 0, PKT_STILL_DONE), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(ReadUCharAcquire(&ext->StillDonePending), 1);
    EXPECT_TRUE(journal.WritesOf("SnapShot").empty()) << "nothing announced at raised IRQL";
    USBCAM_UnlockSettings(ext);
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }));
    EXPECT_TRUE(WaitUntil([&] { return ReadUCharAcquire(&ext->StillDonePending) == 0; })) << "cleared by that pass";
    std::vector<uint8_t> file = SnapshotFile();
    ASSERT_EQ(file.size(), 307230u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 30, file.begin() + 1023), std::vector<uint8_t>(data.begin() + 7, data.end()));
}

TEST_F(StillPackets, AStillLongerThanItsBufferIsCut) {
    PDEVICE_EXTENSION ext = Start();
    constexpr size_t kPacket = 1000, kSent = 307230 - 23 + 5 * kPacket + 123;
    USBCAM_LockSettings(ext);
    for (size_t at = 0; at < kSent; at += kPacket) {
        size_t n = std::min(kPacket, kSent - at);
        std::vector<UCHAR> data = Pattern(n, at);
        EXPECT_EQ(USBSTI_CapturePacket(ext, data.data(), static_cast<DWORD>(n), at == 0 ? PKT_STILL_START : PKT_STILL_MORE),
                  STATUS_SUCCESS);
    }
    EXPECT_EQ(ext->StillLeft, 0);
    EXPECT_EQ(ext->StillPos, 307230);
    USBCAM_UnlockSettings(ext);
    // Ended at passive level: published at once.
    EXPECT_EQ(USBSTI_CapturePacket(ext, nullptr, 0, PKT_STILL_DONE), STATUS_SUCCESS);
    EXPECT_EQ(tqsim::Session::ModelValue("SnapShot"), 1u);
    std::vector<uint8_t> file = SnapshotFile();
    ASSERT_EQ(file.size(), 307230u);
    std::vector<UCHAR> want = Pattern(307230 - 30, 7);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 30, file.end()), want) << "every byte up to the cut, none after";
}

// The camera's own button while it streams: the camera sends a still without
// being asked, and the driver announces it through "SnapShot" alone.
TEST_F(Still, TheButtonWhileStreamingGivesAStillAnnouncedAsSnapShot) {
    tqsim::Session& s = Open();
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    uint64_t stills = s.video().StillsSent();
    RegistryJournal journal;
    s.camera().PressSnapButton();
    EXPECT_FALSE(s.camera().SnapButtonLatched()) << "the camera answered the press itself";
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }, 60000));
    EXPECT_EQ(s.video().StillsSent(), stills + 1);
    EXPECT_TRUE(journal.WritesOf("zButton").empty());
    EXPECT_TRUE(journal.WritesOf("TimerTrigger").empty());
    EXPECT_TRUE(journal.WritesOf("StillShot").empty());
    EXPECT_EQ(SnapshotFile().size(), 307230u);
}

// The developed still of the static scene looks like the scene: the mean
// colour of every 80x80 patch within a few levels of the scene's own, for
// both sample formats the data source develops.
class DevelopedStill : public Still, public ::testing::WithParamInterface<int> {};

TEST_P(DevelopedStill, PatchColoursMatchTheScene) {
    Open();
    tqsim::Session::SetModelValue("SnapType", static_cast<uint32_t>(GetParam()));
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    // The colour block is read when the still has arrived, which takes most
    // of a second: white balance held still, so the gains the picture was
    // taken with are the ones reported.
    ASSERT_EQ(Set(PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
    std::filesystem::create_directories(machine::MapPath(machine::WindowsDirectory() + "\\twain_32\\TQ4800"));
    tqsim::Session::SetModelValue("SnapShoot", 1);
    ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }, 60000));
    g_DS_PictureProcessed = false;
    DS_ProcessSnapshot(640, 480);
    ASSERT_TRUE(g_DS_PictureProcessed);
    std::ifstream f(machine::MapPath(machine::WindowsDirectory() + "\\twain_32\\TQ4800\\camera.bmp"),
                    std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bmp.size(), 921654u);

    std::vector<uint8_t> rgb;
    tqsim::StreamScene::Static().RenderRgb(640, 480, 0, rgb);
    auto scene = [&](int x, int y, int channel) { return rgb[3 * (y * 640 + x) + channel]; };
    // Bottom-up BGR after the 54 header bytes.
    auto developed = [&](int x, int y, int channel) { return bmp[54 + (479 - y) * 1920 + 3 * x + 2 - channel]; };
    // A patch of pixel-sized detail (the checkerboard) is left out: a mosaic
    // sensor cannot resolve it, so its mean depends on the demosaicing.
    auto detailed = [&](int px, int py) {
        long steps = 0;
        for (int y = py * 80; y < py * 80 + 80; y++)
            for (int x = px * 80 + 1; x < px * 80 + 80; x++) steps += std::abs(scene(x, y, 1) - scene(x - 1, y, 1));
        return steps > 80 * 79 * 4;
    };
    int compared = 0;
    for (int py = 0; py < 6; py++)
        for (int px = 0; px < 8; px++) {
            if (detailed(px, py)) continue;
            compared++;
            for (int channel = 0; channel < 3; channel++) {
                double want = 0, got = 0;
                for (int y = py * 80; y < py * 80 + 80; y++)
                    for (int x = px * 80; x < px * 80 + 80; x++) {
                        want += scene(x, y, channel);
                        got += developed(x, y, channel);
                    }
                EXPECT_NEAR(got / 6400, want / 6400, 6.0) << "patch " << px << "," << py << " channel " << channel;
            }
        }
    EXPECT_GE(compared, 30) << "most of the picture is smooth";
    tqsim::Session::SetModelValue("SnapShot", 0);
}

INSTANTIATE_TEST_SUITE_P(SampleFormats, DevelopedStill, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "SnapType" + std::to_string(i.param); });

}  // namespace
}  // namespace tqtest
