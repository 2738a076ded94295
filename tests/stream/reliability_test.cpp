// Many stream cycles, removal under load, garbage from the device, and every
// allocation of a stream start failed in turn.
#include <atomic>
#include <thread>

#include "stream_fixture.h"

namespace tqtest {
namespace {

// A camera model and the channel opened on it.
struct Input {
    tqsim::Variant variant;
    const char16_t* channel;
};

class Reliability : public StreamTest, public ::testing::WithParamInterface<Input> {
protected:
    void SetUp() override { ntsim::SetClockScale(20.0); }

    // A session with its channel open at 160x120 I420, prepared.
    void Ready() {
        tqsim::Session& s = NewSession(GetParam().variant);
        ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
        ASSERT_EQ(s.classDriver().OpenChannel(GetParam().channel), STATUS_SUCCESS);
        ASSERT_TRUE(NT_SUCCESS(SetFormat(FOURCC_I420, 160, 120)));
        // The second model keeps the format of before until it is chosen again.
        if (GetParam().variant == tqsim::Variant::PZ140) {
            ASSERT_TRUE(NT_SUCCESS(SetFormat(FOURCC_I420, 160, 120)));
        }
        ASSERT_EQ(Control(3), STATUS_SUCCESS);
    }
};

std::string InputName(const ::testing::TestParamInfo<Input>& info) {
    return std::string(info.param.variant == tqsim::Variant::PZ140 ? "Pz140" : "Base") +
           (info.param.channel[8] == u'1' ? "VideoInput" : "Camera");
}

INSTANTIATE_TEST_SUITE_P(Inputs, Reliability,
                         ::testing::Values(Input{tqsim::Variant::Base, u"TQ4800CH0"},
                                           Input{tqsim::Variant::PZ140, u"TQ4800CH0"},
                                           Input{tqsim::Variant::PZ140, u"TQ4800CH1"}),
                         InputName);

// Start, queue a hundred reads, then stop, or pull the camera out: every read
// completes exactly once and nothing is left allocated.
TEST_P(Reliability, AThousandCyclesOfStartReadsAndStopOrRemoval) {
    StopOrRemovalCycles(1000, 50, [&] { Ready(); }, [&] {
        // The camera leaves the bus; the system removes the device.
        session_->bus().Unplug();
        ASSERT_EQ(session_->classDriver().RemoveDevice(), STATUS_SUCCESS);
    });
}

// A device that sends nothing but garbage keeps the stream alive and never
// gets a frame past the validity check; a good picture afterwards comes through.
TEST_P(Reliability, RandomPacketsDeliverNoFrameUntilTheCameraRecovers) {
    Ready();
    session_->video().SetFault(tqsim::VideoStream::Fault::RandomPackets);
    ASSERT_EQ(Control(5), STATUS_SUCCESS);
    std::vector<uint8_t> frame(160 * 120 * 3 / 2, 0x5A);
    auto read = session_->classDriver().StartRead(frame.data(), static_cast<ULONG>(frame.size()));
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(imgcls::ClassDriver::WaitRead(*read, 3000)) << "no random frame may pass as a picture";
    EXPECT_TRUE(ReadUCharAcquire(&session_->Record()->Streaming));
    session_->video().SetFault(tqsim::VideoStream::Fault::None);
    ASSERT_TRUE(imgcls::ClassDriver::WaitRead(*read, 600000));
    EXPECT_EQ(read->status, STATUS_SUCCESS);
    // Whatever came first (a pass-through of the old format or the picture),
    // the next frame is a whole decoded picture.
    ULONG_PTR info = 0;
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, frame.size());
}

TEST_P(Reliability, EveryAllocationOfAStreamStartFailedInTurn) {
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        Ready();
        ntsim::PoolFailAllocationOnThisThread(n);
        NTSTATUS st = Control(5);
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (injected) {
            failures++;
            if (NT_SUCCESS(st)) {
                // The failure hit something the start does without (a still
                // buffer, the read worker, a register write): it still streams.
                EXPECT_TRUE(ReadUCharAcquire(&session_->Record()->Streaming)) << "allocation " << n;
            } else {
                EXPECT_FALSE(ReadUCharAcquire(&session_->Record()->Streaming)) << "allocation " << n;
                EXPECT_EQ(session_->Record()->Stream, nullptr) << "allocation " << n;
            }
        } else {
            EXPECT_EQ(st, STATUS_SUCCESS);
        }
        EXPECT_EQ(Control(6), STATUS_SUCCESS) << "allocation " << n;
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
        if (!injected) break;
    }
    EXPECT_GT(failures, 10);
}

// Opening the channel allocates too (the decoder's tables, the chip's
// bring-up): every one of those failed in turn leaves nothing behind.
TEST_P(Reliability, EveryAllocationOfAnOpenFailedInTurn) {
    // The input switch waits out the decoder's settling many times over.
    ntsim::SetClockScale(100.0);
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = NewSession(GetParam().variant);
        ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
        ntsim::PoolFailAllocationOnThisThread(n);
        NTSTATUS st = s.classDriver().OpenChannel(GetParam().channel);
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (injected) failures++;
        if (NT_SUCCESS(st)) {
            EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS) << "allocation " << n;
        }
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
        if (!injected) break;
    }
    SUCCEED() << failures << " allocations failed in turn";
}

}  // namespace
}  // namespace tqtest
