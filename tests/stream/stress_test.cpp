// Streaming while other threads change properties and the registry's "Step":
// run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "stream_fixture.h"

namespace tqtest {
namespace {

// Streams I420 at 160x120 on the base model while one thread writes model values and another sets
// properties through the class driver. The main thread then needs at least 30 of 40 reads to come
// back as whole pictures.
TEST_F(StreamTest, StreamingWithConcurrentPropertiesAndSettingsChanges) {
    ntsim::SetClockScale(10.0);
    tqsim::Session& s = Open();
    ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    // Both workers poll this flag, and they capture the test's locals by reference. The flag must
    // be set and both threads joined before any of those locals goes out of scope.
    std::atomic<bool> done{false};
    std::thread client([&] {
        // A second application writing settings into the registry.
        for (uint32_t step = 1; !done; step++) {
            // The values wrap. Brightness runs 100 to 149 and Hue runs 170 to 189; for example,
            // step 51 gives Brightness 101 and Hue 181. Step only ever grows.
            tqsim::Session::SetModelValue("Brightness", 100 + step % 50);
            tqsim::Session::SetModelValue("Hue", 170 + step % 20);
            tqsim::Session::SetModelValue("Step", step);
            ntsim::SleepPlatformMs(15);
        }
    });
    // Set's status is not checked here, since the point is the race with streaming and not each
    // property's answer.
    std::thread properties([&] {
        for (int i = 0; !done; i++) {
            Set(PROP_SATURATION, 200 + i % 100);
            // Contrast stays below 10000; for example, i = 300 gives 11100 % 10000 = 1100.
            // Sharpness cycles through 0 to 3.
            Set(PROP_CONTRAST, (i * 37) % 10000);
            Set(PROP_SHARPNESS, i % 4);
            ntsim::SleepPlatformMs(5);
        }
    });
    // 28800 bytes, which is I420's one and a half bytes per pixel at 160x120. This is also the
    // size a whole picture reports in the read's information.
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    int pictures = 0;
    for (int i = 0; i < 40; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        // A read may succeed with less than a whole picture. Only reads whose information equals
        // the buffer size count as pictures.
        if (info == frame.size()) pictures++;
    }
    // Setting the flag must come before the joins, or both worker loops would never end.
    done = true;
    client.join();
    properties.join();
    EXPECT_GE(pictures, 30);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

// The second model on either input: properties (pan, zoom and tilt among
// them), the registry's "Step" and format changes while streaming.
class Pz140Stress : public StreamTest, public ::testing::WithParamInterface<const char16_t*> {};

// The same race on the second model, with a third thread changing the format while streaming. The
// channel comes from the test parameter, so both inputs are covered.
TEST_P(Pz140Stress, StreamingWithConcurrentPropertiesStepAndFormatChanges) {
    ntsim::SetClockScale(10.0);
    tqsim::Session& s = NewSession(tqsim::Variant::PZ140);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // The decoder signal is set on the simulated camera before the channel is opened.
    s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
    ASSERT_EQ(s.classDriver().OpenChannel(GetParam()), STATUS_SUCCESS);
    // Buffers sized for 320x240 hold every smaller picture.
    ASSERT_TRUE(NT_SUCCESS(SetFormat(FOURCC_I420, 320, 240)));
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (uint32_t step = 1; !done; step++) {
            tqsim::Session::SetModelValue("Brightness", 100 + step % 50);
            // Zoom cycles through 0 to 64 and Matrix through 0 to 4, alongside the growing Step.
            tqsim::Session::SetModelValue("Zoom", step % 65);
            tqsim::Session::SetModelValue("Matrix", step % 5);
            tqsim::Session::SetModelValue("Step", step);
            ntsim::SleepPlatformMs(15);
        }
    });
    std::thread properties([&] {
        for (int i = 0; !done; i++) {
            Set(PROP_SATURATION, 200 + i % 100);
            // Pan stays within 0 to 640 and Tilt within 0 to 480. For example, i = 20 gives Pan
            // 740 % 641 = 99 and Tilt 1060 % 481 = 98.
            Set(PROP_PAN, (i * 37) % 641);
            Set(PROP_TILT, (i * 53) % 481);
            Set(PROP_ZOOM, i % 65);
            Set(PROP_WHITEBALANCEFLAG, i % 2);
            ntsim::SleepPlatformMs(5);
        }
    });
    // Walks through the three sizes once, 200 platform milliseconds apart, and stops early once
    // done is set. SetFormat's status is not checked.
    std::thread formats([&] {
        const uint32_t sizes[3][2] = {{160, 120}, {176, 144}, {320, 240}};
        for (int i = 0; !done && i < 3; i++) {
            SetFormat(FOURCC_I420, sizes[i][0], sizes[i][1]);
            ntsim::SleepPlatformMs(200);
        }
    });
    int pictures = 0;
    for (int i = 0; i < 40; i++) {
        // The buffer is sized anew before each read from the channel's current format. The format
        // thread can change that format between sizing and reading, which is why STATUS_NO_MEMORY
        // is accepted.
        std::vector<uint8_t> frame(ImageSize());
        ULONG_PTR info = 0;
        NTSTATUS st = ReadFrame(frame, &info);
        // A read sized for the format of a moment ago is refused.
        ASSERT_TRUE(st == STATUS_SUCCESS || st == STATUS_NO_MEMORY) << std::hex << st;
        // Any successful read with data counts, because the picture size changes with the format.
        if (st == STATUS_SUCCESS && info != 0) pictures++;
    }
    done = true;
    client.join();
    properties.join();
    formats.join();
    EXPECT_GE(pictures, 20);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Pz140Stress, ::testing::Values(u"TQ4800CH0", u"TQ4800CH1"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                             // Index 8 is the digit after "CH" in both channel names. It picks a
                             // readable test-name suffix, since the raw UTF-16 string cannot be
                             // used as one.
                             return std::string(info.param[8] == u'1' ? "VideoInput" : "Camera");
                         });

// A Plug-and-Play stop and start while the poll routine runs on: the start
// reads the device descriptor again while the routine asks the variant.
TEST_F(StreamTest, StopAndStartWhileThePollRoutineRuns) {
    ntsim::SetClockScale(10.0);
    // Each variant gets its own session. Ten PnP stop/start cycles run 30 platform milliseconds
    // apart, so the restarts overlap the poll routine.
    for (tqsim::Variant v : {tqsim::Variant::Base, tqsim::Variant::PZ140}) {
        tqsim::Session& s = NewSession(v);
        ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        for (int i = 0; i < 10; i++) {
            ntsim::SleepPlatformMs(30);
            ASSERT_EQ(s.Stop(), STATUS_SUCCESS);
            ASSERT_EQ(s.Start(), STATUS_SUCCESS);
            // After every restart the record must still report the variant that was plugged in. A
            // stale or half-read descriptor would show up here.
            EXPECT_EQ(s.Record()->IsPZ140Variant, v == tqsim::Variant::PZ140 ? 1 : 0);
        }
        // Opening and closing a channel after the cycles shows the device still works.
        ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
        EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
        // Drops this variant's session before the loop makes the next one.
        session_.reset();
    }
}

}  // namespace
}  // namespace tqtest
