// The driver over libusb's real Linux backend, against the simulated camera
// answering an emulated usbfs device node: the same requests, the same
// frames and the same faults as on the simulated bus.
#include <atomic>
#include <map>
#include <thread>

#include "../stream/stream_fixture.h"
#include "sim/usbfs/usbfs_device.h"

namespace tqtest {
namespace {

using tqsim::Variant;

constexpr uint32_t kSizes[][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};

struct Format {
    const char* name;
    uint32_t fourcc;
};

std::vector<Format> FormatsOf(Variant v) {
    if (v == Variant::PZ140) return {{"RHS2", FOURCC_RHS2}, {"I420", FOURCC_I420}, {"RGB24", 0}};
    return {{"RHC1", FOURCC_RHC1}, {"RHC2", FOURCC_RHC2}, {"I420", FOURCC_I420}, {"RGB24", 0}};
}

// The poll routine's periodic reads of the snapshot button land wherever its
// timer falls, on the simulated bus as over libusb; the rest of a trace is the
// order of the driver's own steps.
bool IsPollLine(const std::string& line) {
    for (const char* poll : {"CTRL IN  req=02 val=0000 idx=0005 ", "CTRL IN  req=04 val=0000 idx=0000 ",
                             "CTRL IN  req=04 val=0000 idx=0007 ", "CTRL IN  req=04 val=0000 idx=0001 "})
        if (line.rfind(poll, 0) == 0) return true;
    return false;
}

std::vector<std::string> WithoutPoll(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!IsPollLine(l)) out.push_back(l);
    return out;
}

class UsbPath : public StreamTest {
protected:
    tqsim::Session& NewOver(bool libusb, Variant v) {
        tqsim::SessionOptions o;
        o.variant = v;
        if (libusb) o.usb.kind = tqsim::UsbChoice::Kind::Emulated;
        session_ = std::make_unique<tqsim::Session>(o);
        std::string error;
        EXPECT_TRUE(session_->UsbReady(&error)) << error;
        return *session_;
    }

    // Started, channel 0 open, automatic exposure and white balance off, so
    // that a static scene gives the same bytes frame after frame.
    tqsim::Session& OpenOver(bool libusb, Variant v) {
        if (!libusb) ntsim::SetClockScale(20.0);
        tqsim::Session& s = NewOver(libusb, v);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        EXPECT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
        EXPECT_EQ(Set(PROP_EXPOSUREFLAG, 0), STATUS_SUCCESS);
        EXPECT_EQ(Set(PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
        return s;
    }

    // The third frame read after a start in this format; empty when the
    // camera does not offer it. The second model changes format when it is
    // chosen again: there the first start only makes the choice stick.
    std::vector<uint8_t> FrameIn(Variant v, uint32_t fourcc, uint32_t w, uint32_t h) {
        NTSTATUS st = SetFormat(fourcc, w, h);
        const UCHAR* row = IMGPROP_FormatRow(session_->Record(), Channel()->FormatIndex);
        if (!NT_SUCCESS(st) || IMG_Load32(row + 16) != fourcc || IMG_Load32(row + 4) != w || IMG_Load32(row + 8) != h)
            return {};
        std::vector<uint8_t> frame(ImageSize());
        ULONG_PTR info = 0;
        if (v == Variant::PZ140) {
            EXPECT_EQ(PrepareAndStart(), STATUS_SUCCESS);
            EXPECT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
            EXPECT_EQ(Control(6), STATUS_SUCCESS);
            EXPECT_EQ(Control(4), STATUS_SUCCESS);
            EXPECT_EQ(SetFormat(fourcc, w, h), STATUS_SUCCESS);
        }
        EXPECT_EQ(PrepareAndStart(), STATUS_SUCCESS);
        for (int i = 0; i < 3; i++) EXPECT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        frame.resize(info);
        EXPECT_EQ(Control(6), STATUS_SUCCESS);
        EXPECT_EQ(Control(4), STATUS_SUCCESS);
        return frame;
    }
};

class UsbPathByModel : public UsbPath, public ::testing::WithParamInterface<Variant> {};

std::string ModelName(const ::testing::TestParamInfo<Variant>& info) {
    return info.param == Variant::PZ140 ? "Pz140" : "Base";
}

INSTANTIATE_TEST_SUITE_P(Models, UsbPathByModel, ::testing::Values(Variant::Base, Variant::PZ140), ModelName);

// What the driver finds at start, and every request it makes on the way,
// over libusb as over the simulated bus.
TEST_P(UsbPathByModel, StartFindsTheSameDeviceWithTheSameRequests) {
    struct Found {
        USHORT vendor, product, bcdUsb;
        UCHAR configuration, alternate;
        WORD pz140;
        bool eepromValid;
        std::vector<std::string> trace;
    };
    auto run = [&](bool libusb) {
        tqsim::Session& s = NewOver(libusb, GetParam());
        Found f{};
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        PDEVICE_EXTENSION ext = s.Record();
        if (ext == nullptr || ext->DeviceDesc == nullptr || ext->ConfigDesc == nullptr) {
            ADD_FAILURE() << "device not started";
            return f;
        }
        f = {ext->DeviceDesc->idVendor, ext->DeviceDesc->idProduct, ext->DeviceDesc->bcdUSB,
             ext->ConfigDesc->bConfigurationValue, ext->AltSetting, ext->IsPZ140Variant,
             IOREG_eeprom_valid(s.Fdo(), ext->Eeprom) != 0, {}};
        EXPECT_EQ(s.Remove(), STATUS_SUCCESS);
        f.trace = s.Trace();
        session_.reset();
        return f;
    };
    Found bus = run(false), usb = run(true);
    EXPECT_EQ(usb.vendor, 0x0E2C);
    EXPECT_EQ(usb.product, GetParam() == Variant::PZ140 ? 0x0B41 : 0x0B21);
    EXPECT_EQ(usb.bcdUsb, bus.bcdUsb);
    EXPECT_EQ(usb.configuration, bus.configuration);
    EXPECT_EQ(usb.alternate, bus.alternate);
    EXPECT_EQ(usb.pz140, bus.pz140);
    EXPECT_TRUE(usb.eepromValid);
    EXPECT_EQ(usb.eepromValid, bus.eepromValid);
    ASSERT_GT(bus.trace.size(), 20u);
    EXPECT_EQ(WithoutPoll(usb.trace), WithoutPoll(bus.trace));
}

// A static scene with automatic exposure and white balance off: every
// format at every size gives the same bytes over libusb as over the bus.
TEST_P(UsbPathByModel, EveryFormatAndSizeGivesTheSameFramesAsTheSimulatedBus) {
    std::map<std::string, std::vector<uint8_t>> bus;
    OpenOver(false, GetParam());
    for (const Format& f : FormatsOf(GetParam())) {
        for (auto [w, h] : kSizes) {
            bus[std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h)] =
                FrameIn(GetParam(), f.fourcc, w, h);
        }
    }
    session_->classDriver().CloseChannel();
    session_.reset();
    ntsim::SetClockScale(1.0);

    OpenOver(true, GetParam());
    int compared = 0;
    for (const Format& f : FormatsOf(GetParam())) {
        for (auto [w, h] : kSizes) {
            std::string name = std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h);
            std::vector<uint8_t> frame = FrameIn(GetParam(), f.fourcc, w, h);
            ASSERT_EQ(frame.size(), bus[name].size()) << name;
            EXPECT_TRUE(frame == bus[name]) << name << " differs";
            if (!frame.empty()) compared++;
        }
    }
    EXPECT_GE(compared, GetParam() == Variant::PZ140 ? 15 : 20);
    session_->classDriver().CloseChannel();
}

// Pulled out while streaming with a hundred reads queued: each read ends
// once, the driver lets go and nothing stays allocated (checked at teardown).
TEST_P(UsbPathByModel, RemovalWhileStreamingWithAHundredReadsQueued) {
    tqsim::Session& s = OpenOver(true, GetParam());
    FrameIn(GetParam(), FOURCC_I420, 160, 120);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> first(ImageSize());
    ASSERT_EQ(ReadFrame(first), STATUS_SUCCESS);
    const ULONG size = static_cast<ULONG>(ImageSize());
    std::vector<std::vector<uint8_t>> buffers(100, std::vector<uint8_t>(size));
    std::vector<std::unique_ptr<imgcls::ClassDriver::Read>> reads;
    for (auto& b : buffers) reads.push_back(s.classDriver().StartRead(b.data(), size));
    s.UnplugCamera();
    // The system removes the camera that left.
    ASSERT_TRUE(s.WaitUntilRemoved(10000)) << "libusb did not report the removal";
    EXPECT_FALSE(s.classDriver().HasDevice());
    for (size_t i = 0; i < reads.size(); i++) {
        ASSERT_NE(reads[i], nullptr);
        ASSERT_TRUE(imgcls::ClassDriver::WaitRead(*reads[i], 60000)) << "read " << i;
        EXPECT_EQ(reads[i]->completions, 1) << "read " << i;
    }
    std::vector<std::string> trace = s.Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "UNPLUG"), trace.end());
    s.classDriver().CloseChannel();
}

// The alternate setting the driver asks for at 640x480 (the highest it
// uses) refused by the host: the driver falls back to the next one down and
// streams there.
TEST_P(UsbPathByModel, RefusedAlternateSettingFallsBack) {
    tqsim::Session& s = OpenOver(true, GetParam());
    s.host()->ClearTrace();
    ASSERT_EQ(FrameIn(GetParam(), FOURCC_I420, 640, 480).size(), 640u * 480 * 3 / 2);
    std::vector<std::string> selects = Matching(s.Trace(), "SELECT_INTERFACE");
    ASSERT_FALSE(selects.empty());
    unsigned chosen = 0;
    ASSERT_EQ(std::sscanf(selects[0].c_str(), "SELECT_INTERFACE if=0 alt=%u", &chosen), 1);
    ASSERT_GT(chosen, 1u);
    s.camera().RefuseAlternateSetting(static_cast<uint8_t>(chosen));
    s.host()->ClearTrace();
    std::vector<uint8_t> frame = FrameIn(GetParam(), FOURCC_I420, 640, 480);
    EXPECT_EQ(frame.size(), 640u * 480 * 3 / 2);
    selects = Matching(s.Trace(), "SELECT_INTERFACE");
    ASSERT_GE(selects.size(), 2u);
    EXPECT_EQ(selects[0], "SELECT_INTERFACE if=0 alt=" + std::to_string(chosen) + " -> c000009a");
    EXPECT_EQ(selects[1], "SELECT_INTERFACE if=0 alt=0 -> 00000000");
    EXPECT_EQ(selects[2], "SELECT_INTERFACE if=0 alt=" + std::to_string(chosen - 1) + " -> 00000000");
    s.classDriver().CloseChannel();
}

// A control request that stalls fails over libusb as on the bus, and the
// next one goes through.
TEST_F(UsbPath, StalledControlRequestFailsAsOnTheBus) {
    auto run = [&](bool libusb) {
        tqsim::Session& s = OpenOver(libusb, Variant::Base);
        USBSTI_Stop(s.Fdo());
        s.camera().FailControl([](const usbsim::SetupPacket& p) { return (p.bmRequestType & 0x60) == 0x40; });
        UCHAR value[2] = {};
        NTSTATUS failed = USBCAM_Vorlex_VendorCMD(s.Fdo(), 1, 0x03, 0x0001, 0x0000, 2, value);
        s.camera().ClearFailures();
        NTSTATUS passed = USBCAM_Vorlex_VendorCMD(s.Fdo(), 1, 0x03, 0x0001, 0x0000, 2, value);
        std::vector<std::string> lines = Matching(s.Trace(), "CTRL IN  req=03 val=0001");
        s.classDriver().CloseChannel();
        session_.reset();
        ntsim::SetClockScale(1.0);
        return std::make_tuple(failed, passed, lines);
    };
    auto [busFailed, busPassed, busLines] = run(false);
    auto [usbFailed, usbPassed, usbLines] = run(true);
    EXPECT_FALSE(NT_SUCCESS(usbFailed));
    EXPECT_EQ(usbFailed, busFailed);
    EXPECT_EQ(usbPassed, STATUS_SUCCESS);
    EXPECT_EQ(usbLines, busLines);
}

// Packets lost and cut short on the wire: the frames that still come are
// whole and equal to the clean stream's.
TEST_F(UsbPath, PacketErrorsAndShortPacketsLeaveOnlyWholeCorrectFrames) {
    OpenOver(true, Variant::Base);
    std::vector<uint8_t> clean = FrameIn(Variant::Base, FOURCC_I420, 160, 120);
    ASSERT_EQ(clean.size(), 160u * 120 * 3 / 2);
    session_->emulator()->SetIsoPacketHook([](uint64_t frame, uint8_t*, uint32_t* length, uint32_t* status) {
        if (frame % 97 == 0) *status = usbsim::kUsbdDevNotResponding;
        else if (frame % 89 == 0 && *length > 10) *length /= 2;
    });
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame(clean.size());
    int whole = 0;
    for (int i = 0; i < 30; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        if (info == 0) continue;
        ASSERT_EQ(info, clean.size());
        EXPECT_TRUE(frame == clean) << "frame " << i;
        whole++;
    }
    EXPECT_GE(whole, 10);
    EXPECT_GT(session_->Record()->ShortPackets, 0u);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    session_->classDriver().CloseChannel();
}

// Another program holds the interface: the open fails with one clear line,
// and the camera is listed as not openable, saying why.
TEST(UsbDevice, InterfaceClaimedByAnotherProgram) {
    tqsim::Camera camera(Variant::Base);
    usbemu::UsbfsOptions o;
    o.claimBusy = true;
    usbemu::UsbfsDevice node(&camera, o);
    ASSERT_TRUE(node.Ok()) << node.Error();
    usbhost::LibusbHost host;
    std::string error;
    EXPECT_FALSE(host.Open({}, &error));
    EXPECT_EQ(error, "the camera's interface is claimed by another program");
    std::vector<usbhost::CameraFound> found;
    ASSERT_TRUE(usbhost::FindCameras(&found, &error)) << error;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].canOpen);
    EXPECT_EQ(found[0].whyNot, "its interface is claimed by another program or a kernel driver");
}

TEST(UsbDevice, FindsBothModelsWithTheirPlace) {
    for (Variant v : {Variant::Base, Variant::PZ140}) {
        tqsim::Camera camera(v);
        usbemu::UsbfsDevice node(&camera, usbemu::UsbfsOptions{});
        ASSERT_TRUE(node.Ok()) << node.Error();
        std::vector<usbhost::CameraFound> found;
        std::string error;
        ASSERT_TRUE(usbhost::FindCameras(&found, &error)) << error;
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].bus, 1);
        EXPECT_EQ(found[0].address, 2);
        EXPECT_EQ(found[0].model, v == Variant::PZ140 ? "pz140" : "base");
        EXPECT_EQ(found[0].portPath, "1-1");
        EXPECT_TRUE(found[0].canOpen) << found[0].whyNot;
    }
}

TEST(UsbDevice, NoCameraAndWrongAddressSaySo) {
    std::vector<usbhost::CameraFound> found;
    std::string error;
    {
        tqsim::Camera camera(Variant::Base);
        usbemu::UsbfsDevice node(&camera, usbemu::UsbfsOptions{});
        ASSERT_TRUE(node.Ok()) << node.Error();
        usbhost::LibusbHost host;
        EXPECT_FALSE(host.Open({1, 9}, &error));
        EXPECT_EQ(error, "no camera at USB bus 1 address 9 (tq4800 devices lists the cameras found)");
    }
    usbhost::LibusbHost host;
    EXPECT_FALSE(host.Open({}, &error));
    EXPECT_EQ(error.rfind("no camera found", 0), 0u) << error;
}

// The stop-and-unplug cycle of the base camera, over libusb: start, queue a
// hundred reads, then stop or pull the camera out; every read ends once and
// nothing stays allocated after a removal.
TEST_F(UsbPath, CyclesOfStartReadsAndStopOrRemoval) {
    StopOrRemovalCycles(
        60, 10,
        [&] {
            OpenOver(true, Variant::Base);
            ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
            ASSERT_EQ(Control(3), STATUS_SUCCESS);
        },
        [&] {
            // Pulled out; the system removes the camera that left.
            session_->UnplugCamera();
            ASSERT_TRUE(session_->WaitUntilRemoved(10000));
        },
        [](int cycle) {
            if (cycle % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(80));  // some frames arrive
        });
}

}  // namespace
}  // namespace tqtest
