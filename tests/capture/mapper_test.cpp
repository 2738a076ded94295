// The capture driver (the mapper to image-class cameras): device choice,
// formats, preview frames, removal while previewing, allocation failures.
#include <functional>

#include "capture_fixture.h"

namespace tqtest {
namespace {

using vfwcap::Frame;
using vfwcap::VideoSize;

// The status LastStatus must report for calls made after the camera was removed.
constexpr NTSTATUS kDeviceRemoved = static_cast<NTSTATUS>(0xC00002B6);

class Mapper : public CaptureTest {};

// ------------------------------------------------------------ device choice

struct NoDeviceCase {
    // `name` becomes the parameter's test name. `arrange` runs after the session is made and
    // before Connect.
    const char* name;
    std::function<void(CaptureTest&, tqsim::Session&)> arrange;
    bool camera;  // plug and start the camera first
    NTSTATUS status;
};

class ConnectFails : public CaptureTest, public ::testing::WithParamInterface<NoDeviceCase> {};

// After Connect fails with the case's status, every query must report nothing and every action
// must fail; StartPreview reports STATUS_DEVICE_NOT_CONNECTED. A channel stays open only in the
// busy case, where the other client opened it.
TEST_P(ConnectFails, AndEveryLaterCallFailsToo) {
    tqsim::Session& s = GetParam().camera ? WithCamera() : Machine();
    GetParam().arrange(*this, s);
    EXPECT_FALSE(mapper_->Connect());
    EXPECT_EQ(mapper_->LastStatus(), GetParam().status);
    EXPECT_FALSE(mapper_->Connected());
    EXPECT_FALSE(mapper_->DeviceRemoved());
    EXPECT_EQ(mapper_->DeviceKey(), "");
    EXPECT_TRUE(mapper_->VideoSizes().empty());
    VideoSize size;
    EXPECT_FALSE(mapper_->CurrentSize(&size));
    EXPECT_FALSE(mapper_->SetVideoSize({320, 240}));
    EXPECT_FALSE(mapper_->StartPreview());
    EXPECT_EQ(mapper_->LastStatus(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(mapper_->Previewing());
    Frame f;
    EXPECT_FALSE(mapper_->TakeFrame(0, &f));
    EXPECT_EQ(s.classDriver().ChannelOpen(), GetParam().status == STATUS_DEVICE_BUSY) << "only the other client's";
}

// Device numbers count image-class devices from 0, so Device=1 with only our camera points past
// the list. A negative number is refused. In the foreign case only the foreign device exists; our
// camera is never plugged.
const NoDeviceCase kNoDevice[] = {
    {"NoCameraPlugged", [](CaptureTest&, tqsim::Session&) {}, false, STATUS_NO_SUCH_DEVICE},
    {"PluggedButNotStarted", [](CaptureTest&, tqsim::Session& s) {
         ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
         ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
     }, false, STATUS_NO_SUCH_DEVICE},
    {"DevicePastTheDevices", [](CaptureTest& t, tqsim::Session&) {
         t.WriteSystemIni("[boot]\r\nshell=Explorer.exe\r\n\r\n[VFWWDM.DRV]\r\nDevice=1\r\n");
     }, true, STATUS_NO_SUCH_DEVICE},
    {"DeviceNegative", [](CaptureTest& t, tqsim::Session&) {
         // The section is matched here in lower case with spaces around '=', and must be read the
         // same as the upper-case form.
         t.WriteSystemIni("[vfwwdm.drv]\nDevice = -1\n");
     }, true, STATUS_NO_SUCH_DEVICE},
    {"ForeignImageDeviceSelected", [](CaptureTest& t, tqsim::Session&) {
         t.AddForeign("USB\\VID_1234&PID_0001\\6&11&0&2", "Image");
     }, false, STATUS_NO_SUCH_DEVICE},
    {"ChannelHeldByAnotherClient", [](CaptureTest&, tqsim::Session& s) {
         ASSERT_EQ(s.classDriver().OpenChannel(u"TQ4800CH0"), STATUS_SUCCESS);
     }, true, STATUS_DEVICE_BUSY},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFails, ::testing::ValuesIn(kNoDevice),
                         [](const auto& info) { return std::string(info.param.name); });

// The channel the other client holds stays its own.
TEST_F(Mapper, AFailedConnectLeavesAnotherClientsChannelOpen) {
    tqsim::Session& s = WithCamera();
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    EXPECT_FALSE(mapper_->Connect());
    EXPECT_TRUE(s.classDriver().ChannelOpen());
    EXPECT_EQ(Get(PROP_BRIGHTNESS, PRB_KIND_DEFAULT), 135);
}

struct IndexCase {
    const char* ini;
    bool connects;
};

// Image-class devices in arrival order: a foreign camera, then ours; a
// device of another class in between does not count.
TEST_F(Mapper, DeviceCountsImageClassDevicesInArrivalOrder) {
    // The foreign camera is index 0, the network device is not counted, and ours is index 1. An
    // empty SYSTEM.INI means 0. Text after ';' and the key's case are ignored. A Device key in
    // another section does not count, and 2 points past the two image devices.
    const IndexCase cases[] = {
        {"", false},                              // default 0: the foreign camera
        {"[VFWWDM.DRV]\nDevice=0\n", false},
        {"[VFWWDM.DRV]\nDevice=1\n", true},
        {"[vfwwdm.drv]\r\ndevice=1 ; ours\r\n", true},
        {"[Other]\nDevice=1\n[VFWWDM.DRV]\nDevice=2\n", false},
        {"[Other]\nDevice=1\n", false},           // not our section: 0
    };
    tqsim::Session& s = Machine();
    AddForeign("USB\\VID_1234&PID_0001\\6&11&0&2", "Image");
    AddForeign("PCI\\VEN_8086&DEV_1229\\3&61AAA01&0&40", "Net");
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    for (const IndexCase& c : cases) {
        WriteSystemIni(c.ini);
        EXPECT_EQ(mapper_->Connect(), c.connects) << c.ini;
        EXPECT_EQ(mapper_->Connected(), c.connects) << c.ini;
        EXPECT_EQ(s.classDriver().ChannelOpen(), c.connects) << c.ini;
        EXPECT_EQ(mapper_->DeviceKey(), c.connects ? "USB\\VID_0E2C&PID_0B21\\5&2D5F&0&1" : "") << c.ini;
        // Disconnect must close the channel on every iteration, or the next case's Connect would
        // find it still open.
        mapper_->Disconnect();
        EXPECT_FALSE(s.classDriver().ChannelOpen()) << c.ini;
    }
}

// ------------------------------------------------------------------ formats

TEST_F(Mapper, ReportsTheDriversRgb24SizesAndSetsOneByContent) {
    // A fresh machine starts at row 0, 160x120. 352x288 selects row 22. Sizes with no RGB24 row,
    // including zero and negative ones, are refused and the row stays 22. While previewing, size
    // changes fail with STATUS_DEVICE_BUSY and a second StartPreview fails. After StopPreview the
    // stream is off and a new size takes effect on the next preview.
    tqsim::Session& s = WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    EXPECT_EQ(mapper_->DeviceKey(), "USB\\VID_0E2C&PID_0B21\\5&2D5F&0&1");
    EXPECT_EQ(mapper_->VideoSizes(),
              (std::vector<VideoSize>{{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}}));
    // A fresh machine opens the channel at the table's first row.
    ASSERT_EQ(Channel()->FormatIndex, 0u);
    VideoSize size;
    ASSERT_TRUE(mapper_->CurrentSize(&size));
    EXPECT_EQ(size, (VideoSize{160, 120}));

    ASSERT_TRUE(mapper_->SetVideoSize({352, 288}));
    EXPECT_EQ(Channel()->FormatIndex, 22u) << "the RGB24 block's 352x288 row";
    ASSERT_TRUE(mapper_->CurrentSize(&size));
    EXPECT_EQ(size, (VideoSize{352, 288}));
    // No such RGB24 row: refused, nothing changes.
    for (VideoSize bad : {VideoSize{200, 100}, VideoSize{0, 0}, VideoSize{-352, 288}, VideoSize{352, -288}}) {
        EXPECT_FALSE(mapper_->SetVideoSize(bad)) << bad;
        EXPECT_EQ(Channel()->FormatIndex, 22u) << bad;
    }

    ASSERT_TRUE(mapper_->StartPreview());
    EXPECT_FALSE(mapper_->SetVideoSize({160, 120})) << "not while previewing";
    EXPECT_EQ(mapper_->LastStatus(), STATUS_DEVICE_BUSY);
    EXPECT_FALSE(mapper_->StartPreview()) << "already previewing";
    Frame f;
    ASSERT_TRUE(WaitFrame(0, &f));
    EXPECT_EQ(f.size, (VideoSize{352, 288}));
    // An RGB24 frame at 352x288 is 352*288*3 = 304128 bytes.
    EXPECT_EQ(f.bits.size(), 352u * 288 * 3);
    mapper_->StopPreview();
    EXPECT_FALSE(mapper_->Previewing());
    EXPECT_FALSE(s.camera().StreamEnabled());

    ASSERT_TRUE(mapper_->SetVideoSize({176, 144}));
    ASSERT_TRUE(mapper_->StartPreview());
    // Waiting for a sequence newer than the last frame guarantees this frame comes from the new
    // preview at 176x144.
    ASSERT_TRUE(WaitFrame(f.sequence, &f));
    EXPECT_EQ(f.size, (VideoSize{176, 144}));
    EXPECT_EQ(f.bits.size(), 176u * 144 * 3);
}

// A channel left in another format (here the camera's compressed 320x240)
// previews in RGB24 at that size.
TEST_F(Mapper, PreviewChoosesRgb24AtTheCurrentSize) {
    WithCamera();
    // Set before Connect, so the channel opens at row 3. The nonzero FourCC confirms that row is
    // not RGB24; StartPreview then moves to row 21, the RGB24 320x240 row, keeping the size.
    tqsim::Session::SetModelValue("Format", 3);  // row 3: the first block's 320x240
    ASSERT_TRUE(mapper_->Connect());
    ASSERT_EQ(Channel()->FormatIndex, 3u);
    ASSERT_NE(IMG_FmtFourCC(3), 0u);
    VideoSize size;
    ASSERT_TRUE(mapper_->CurrentSize(&size));
    EXPECT_EQ(size, (VideoSize{320, 240}));
    ASSERT_TRUE(mapper_->StartPreview());
    EXPECT_EQ(Channel()->FormatIndex, 21u);
    Frame f;
    ASSERT_TRUE(WaitFrame(0, &f));
    EXPECT_EQ(f.size, (VideoSize{320, 240}));
    EXPECT_EQ(f.bits.size(), 320u * 240 * 3);
}

// Hue reads 180 at first and accepts 90. 360 is refused as an invalid parameter, id 17 as not
// supported, and PROP_FORMAT is refused because sizes change only through SetVideoSize.
TEST_F(Mapper, PropertiesReachTheChannel) {
    WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    int32_t v = 0;
    ASSERT_TRUE(mapper_->GetProperty(PROP_HUE, &v));
    EXPECT_EQ(v, 180);
    ASSERT_TRUE(mapper_->SetProperty(PROP_HUE, 90));
    EXPECT_EQ(Channel()->PropValue[PROP_HUE], 90);
    EXPECT_FALSE(mapper_->SetProperty(PROP_HUE, 360));
    EXPECT_EQ(mapper_->LastStatus(), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(mapper_->SetProperty(17, 1));
    EXPECT_EQ(mapper_->LastStatus(), STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(mapper_->SetProperty(PROP_FORMAT, 0)) << "formats go by SetVideoSize";
}

// ------------------------------------------------------------------- frames

// The preview's frames are the driver's RGB24 frames: the same bytes a plain
// channel client reads for the same static scene and settings.
TEST_F(Mapper, PreviewFramesEqualWhatAChannelClientReads) {
    // The same settings are applied through the mapper and then through the class driver, so both
    // reads should see the same processing of the same scene.
    const struct { ULONG id; LONG value; } settings[] = {
        {PROP_EXPOSUREFLAG, 0}, {PROP_WHITEBALANCEFLAG, 0}, {PROP_BRIGHTNESS, 99}, {PROP_CONTRAST, 4000},
    };
    tqsim::Session& s = WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    for (auto& p : settings) ASSERT_TRUE(mapper_->SetProperty(p.id, p.value)) << p.id;
    ASSERT_TRUE(mapper_->SetVideoSize({320, 240}));
    ASSERT_TRUE(mapper_->StartPreview());
    Frame first, second;
    ASSERT_TRUE(WaitFrame(0, &first));
    EXPECT_GE(first.sequence, 1u);
    // With no frame that far ahead, TakeFrame returns false at once instead of waiting.
    EXPECT_FALSE(mapper_->TakeFrame(first.sequence + 1000, &second)) << "nothing newer than that";
    ASSERT_TRUE(WaitFrame(first.sequence, &second));
    EXPECT_GT(second.sequence, first.sequence);
    // The mapper must close its channel here, or the direct client below could not open it.
    mapper_->Disconnect();
    ASSERT_FALSE(s.classDriver().ChannelOpen());

    // The same through the class driver, as any client does it.
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    for (auto& p : settings) ASSERT_EQ(Set(p.id, p.value), STATUS_SUCCESS) << p.id;
    StartIn(0, 320, 240);
    std::vector<uint8_t> direct(320 * 240 * 3);
    ULONG_PTR info = 0;
    // `info` reports the bytes read, which must be one full 230400-byte RGB24 frame.
    ASSERT_EQ(ReadFrame(direct, &info), STATUS_SUCCESS);
    ASSERT_EQ(info, direct.size());
    EXPECT_EQ(Control(6), STATUS_SUCCESS);

    // Both preview frames must equal the single direct frame, so this relies on the simulated
    // scene not changing between frames.
    EXPECT_TRUE(second.bits == direct) << "the preview frame differs from the channel's frame";
    EXPECT_TRUE(first.bits == direct);
    // Not a blank picture: the scene has more than one colour.
    EXPECT_NE(std::count(direct.begin(), direct.end(), direct[0]), static_cast<long>(direct.size()));
}

// ------------------------------------------------------------------ removal

struct RemovalCase {
    const char* name;
    bool surprise;      // the camera leaves the bus before the system removes it
    bool sessionEnds;   // the machine goes away instead of Session::Remove
};

class Removal : public CaptureTest, public ::testing::WithParamInterface<RemovalCase> {};

// After removal in any form, the mapper is neither previewing nor connected and reports
// DeviceRemoved. Later calls fail with kDeviceRemoved and sizes are empty. A new Connect fails
// with STATUS_NO_SUCH_DEVICE and clears DeviceRemoved. Once the session is gone, no pool
// allocation may remain.
TEST_P(Removal, EndsThePreviewAndLaterCallsFail) {
    tqsim::Session& s = WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    ASSERT_TRUE(mapper_->SetVideoSize({160, 120}));
    ASSERT_TRUE(mapper_->StartPreview());
    Frame f;
    ASSERT_TRUE(WaitFrame(0, &f));
    if (GetParam().surprise) s.bus().Unplug();
    if (GetParam().sessionEnds) {
        // The machine is destroyed while the mapper still exists, so the mapper must notice
        // removal without Session::Remove.
        session_.reset();
    } else {
        EXPECT_EQ(s.Remove(), STATUS_SUCCESS);
        EXPECT_FALSE(s.classDriver().HasDevice());
        EXPECT_FALSE(s.classDriver().ChannelOpen()) << "the mapper closed its channel before the removal";
    }
    EXPECT_FALSE(mapper_->Previewing());
    EXPECT_FALSE(mapper_->Connected());
    EXPECT_TRUE(mapper_->DeviceRemoved());
    EXPECT_FALSE(mapper_->TakeFrame(0, &f));
    EXPECT_FALSE(mapper_->StartPreview());
    EXPECT_EQ(mapper_->LastStatus(), kDeviceRemoved);
    EXPECT_TRUE(mapper_->VideoSizes().empty());
    EXPECT_FALSE(mapper_->SetProperty(PROP_BRIGHTNESS, 10));
    mapper_->StopPreview();
    EXPECT_FALSE(mapper_->Connect()) << "no device left";
    EXPECT_EQ(mapper_->LastStatus(), STATUS_NO_SUCH_DEVICE);
    EXPECT_FALSE(mapper_->DeviceRemoved());
    mapper_->Disconnect();
    session_.reset();
    EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n");
}

const RemovalCase kRemovals[] = {
    {"Remove", false, false},
    {"SurpriseRemove", true, false},
    {"MachineGoes", false, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Removal, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver object may go first: the device is let go of at once.
TEST_F(Mapper, DestroyedWhilePreviewingLetsGoOfTheDevice) {
    // Destroying the mapper mid-preview must close its channel and stop the camera stream at once,
    // so a later Remove succeeds.
    tqsim::Session& s = WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    ASSERT_TRUE(mapper_->StartPreview());
    Frame f;
    ASSERT_TRUE(WaitFrame(0, &f));
    mapper_.reset();
    EXPECT_FALSE(s.classDriver().ChannelOpen());
    EXPECT_FALSE(s.camera().StreamEnabled());
    EXPECT_EQ(s.Remove(), STATUS_SUCCESS);
}

// -------------------------------------------------------- allocation faults

TEST_F(Mapper, EveryAllocationOfConnectFailedInTurn) {
    // Connect is repeated on a fresh machine with the n-th allocation failing, for n = 1, 2 and so
    // on. The loop ends at the first n where no failure was injected, meaning Connect makes fewer
    // than n allocations. Each failed run must report STATUS_INSUFFICIENT_RESOURCES and leave no
    // channel open. A run that succeeds despite the failure must be fully connected, and no run
    // may leak.
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = WithCamera();
        ntsim::PoolFailAllocationOnThisThread(n);
        bool ok = mapper_->Connect();
        bool injected = ntsim::PoolInjectedFailureHappened();
        // Cleared straight after the call under test, so only that call's allocations are subject
        // to injection.
        ntsim::PoolFailAllocationOnThisThread(0);
        if (!injected) {
            EXPECT_TRUE(ok);
            break;
        }
        failures++;
        EXPECT_EQ(mapper_->Connected(), ok) << "allocation " << n;
        EXPECT_EQ(s.classDriver().ChannelOpen(), ok) << "allocation " << n;
        if (!ok) {
            EXPECT_EQ(mapper_->LastStatus(), STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
        }
        mapper_.reset();
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
    }
    EXPECT_GT(failures, 0);
}

// StartPreview gets the same treatment after a successful Connect and size choice. A refused start
// must leave no preview, a nonzero status, the device record not streaming and the channel still
// connected. The run with no injected failure must deliver a frame, and the totals require more
// than 5 injected failures and at least one refusal.
TEST_F(Mapper, EveryAllocationOfPreviewStartFailedInTurn) {
    int failures = 0, refused = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = WithCamera();
        ASSERT_TRUE(mapper_->Connect());
        ASSERT_TRUE(mapper_->SetVideoSize({160, 120}));
        ntsim::PoolFailAllocationOnThisThread(n);
        bool ok = mapper_->StartPreview();
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (!injected) {
            EXPECT_TRUE(ok);
            Frame f;
            EXPECT_TRUE(WaitFrame(0, &f)) << "the preview that met no failure delivers";
            break;
        }
        failures++;
        if (!ok) {
            refused++;
            EXPECT_FALSE(mapper_->Previewing()) << "allocation " << n;
            EXPECT_NE(mapper_->LastStatus(), 0) << "allocation " << n;
            EXPECT_FALSE(ReadUCharAcquire(&s.Record()->Streaming)) << "allocation " << n;
            EXPECT_TRUE(mapper_->Connected()) << "a failed start keeps the channel";
        }
        // StopPreview and then destroying the mapper must close the channel whether the start
        // succeeded or not, before the leak check.
        mapper_->StopPreview();
        mapper_.reset();
        EXPECT_FALSE(s.classDriver().ChannelOpen());
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
    }
    EXPECT_GT(failures, 5);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tqtest
