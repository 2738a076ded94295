// Previewing while other threads change the camera's properties and a
// window's timer takes the newest frame: run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "capture_fixture.h"

namespace tqtest {
namespace {

// Three threads use mapper_ at once: one changes properties, one takes frames the way a window
// timer would, and this one waits for frames. Setting done stops the other two.
TEST_F(CaptureTest, PreviewWithConcurrentPropertyChangesAndFrameTakers) {
    WithCamera();
    ASSERT_TRUE(mapper_->Connect());
    // 160 x 120 at 3 bytes a pixel gives frames of 57600 bytes, the size checked in the timer
    // thread.
    ASSERT_TRUE(mapper_->SetVideoSize({160, 120}));
    ASSERT_TRUE(mapper_->StartPreview());
    std::atomic<bool> done{false};
    std::atomic<int> settings{0};
    std::thread properties([&] {
        // The loop ends after 400 rounds or once done is set, whichever comes first.
        for (int i = 0; i < 400 && !done; i++) {
            mapper_->SetProperty(PROP_BRIGHTNESS, 100 + i % 50);
            mapper_->SetProperty(PROP_CONTRAST, (i * 37) % 10000);
            mapper_->SetProperty(PROP_SATURATION, 200 + i % 100);
            mapper_->SetProperty(PROP_HUE, 170 + i % 20);
            int32_t v = 0;
            mapper_->GetProperty(PROP_GAMMA, &v);
            settings++;
            ntsim::SleepPlatformMs(5);
        }
    });
    std::thread timer([&] {
        vfwcap::Frame f;
        uint64_t seen = 0;
        while (!done) {
            // TakeFrame, given the last sequence seen, hands over only a newer frame, so sequences
            // must rise strictly.
            if (mapper_->TakeFrame(seen, &f)) {
                EXPECT_EQ(f.bits.size(), 160u * 120 * 3);
                EXPECT_GT(f.sequence, seen);
                seen = f.sequence;
            }
            ntsim::SleepPlatformMs(10);
        }
    });
    vfwcap::Frame f;
    uint64_t seen = 0;
    // Thirty frames received on this thread bound the test's length while the other threads run.
    for (int i = 0; i < 30; i++) {
        ASSERT_TRUE(WaitFrame(seen, &f)) << "frame " << i;
        seen = f.sequence;
    }
    done = true;
    properties.join();
    timer.join();
    // At least one full round of property calls must have run alongside the preview.
    EXPECT_GT(settings.load(), 0);
    mapper_->StopPreview();
    // A second round, stopped by the removal of the camera instead.
    ASSERT_TRUE(mapper_->StartPreview());
    // This setter may still be running when Remove is called, so property calls can meet the
    // removal.
    std::thread more([&] {
        for (int i = 0; i < 100; i++) mapper_->SetProperty(PROP_SHARPNESS, i % 4);
    });
    ASSERT_TRUE(WaitFrame(seen, &f));
    EXPECT_EQ(session_->Remove(), STATUS_SUCCESS);
    more.join();
    // Removal alone ends the preview and marks the device removed, with no StopPreview call.
    EXPECT_FALSE(mapper_->Previewing());
    EXPECT_TRUE(mapper_->DeviceRemoved());
}

}  // namespace
}  // namespace tqtest
