// Streaming while other threads change properties and the registry's "Step":
// run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "stream_fixture.h"

namespace tqtest {
namespace {

TEST_F(StreamTest, StreamingWithConcurrentPropertiesAndSettingsChanges) {
    ntsim::SetClockScale(10.0);
    tqsim::Session& s = Open();
    ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::thread client([&] {
        // A second application writing settings into the registry.
        for (uint32_t step = 1; !done; step++) {
            tqsim::Session::SetModelValue("Brightness", 100 + step % 50);
            tqsim::Session::SetModelValue("Hue", 170 + step % 20);
            tqsim::Session::SetModelValue("Step", step);
            ntsim::SleepPlatformMs(15);
        }
    });
    std::thread properties([&] {
        for (int i = 0; !done; i++) {
            Set(PROP_SATURATION, 200 + i % 100);
            Set(PROP_CONTRAST, (i * 37) % 10000);
            Set(PROP_SHARPNESS, i % 4);
            ntsim::SleepPlatformMs(5);
        }
    });
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    int pictures = 0;
    for (int i = 0; i < 40; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        if (info == frame.size()) pictures++;
    }
    done = true;
    client.join();
    properties.join();
    EXPECT_GE(pictures, 30);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace tqtest
