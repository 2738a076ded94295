// Streaming over libusb while other threads change properties and the
// registry's "Step", then a removal mid-stream: run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "../stream/stream_fixture.h"

namespace tqtest {
namespace {

TEST_F(StreamTest, StreamingOverLibusbWithConcurrentChangesThenRemoval) {
    tqsim::SessionOptions o;
    // The emulated USB backend has to report ready before the camera is plugged in, and the error
    // text is printed if it does not.
    o.usb.kind = tqsim::UsbChoice::Kind::Emulated;
    session_ = std::make_unique<tqsim::Session>(o);
    std::string error;
    ASSERT_TRUE(session_->UsbReady(&error)) << error;
    tqsim::Session& s = *session_;
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    // At 160 x 120 in I420 a picture is 160 * 120 * 3 / 2 = 28800 bytes, which is the size of the
    // read buffer and the byte count a whole picture must report.
    ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::thread client([&] {
        // This thread rewrites the simulated model's values every 15 ms until done is set, while
        // the main thread keeps reading frames.
        for (uint32_t step = 1; !done; step++) {
            tqsim::Session::SetModelValue("Brightness", 100 + step % 50);
            tqsim::Session::SetModelValue("Step", step);
            ntsim::SleepPlatformMs(15);
        }
    });
    std::thread properties([&] {
        for (int i = 0; !done; i++) {
            Set(PROP_SATURATION, 200 + i % 100);
            Set(PROP_CONTRAST, (i * 37) % 10000);
            ntsim::SleepPlatformMs(5);
        }
    });
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    int pictures = 0;
    for (int i = 0; i < 30; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        // A read can succeed with fewer bytes than a whole picture, and such a read is not
        // counted, so only 20 of the 30 reads need to be full pictures.
        if (info == frame.size()) pictures++;
    }
    // Both writer threads are stopped and joined before the removal phase begins, so only the
    // queued reads are outstanding when the camera goes away.
    done = true;
    client.join();
    properties.join();
    EXPECT_GE(pictures, 20);
    std::vector<std::vector<uint8_t>> buffers(20, std::vector<uint8_t>(frame.size()));
    std::vector<std::unique_ptr<imgcls::ClassDriver::Read>> reads;
    // Twenty reads are left pending across the unplug; after removal each one must finish within
    // 60 s and complete exactly once.
    for (auto& b : buffers) reads.push_back(s.classDriver().StartRead(b.data(), static_cast<ULONG>(b.size())));
    s.UnplugCamera();
    ASSERT_TRUE(s.WaitUntilRemoved(20000));
    for (auto& r : reads) {
        ASSERT_TRUE(imgcls::ClassDriver::WaitRead(*r, 60000));
        EXPECT_EQ(r->completions, 1);
    }
    // Closing the channel must still succeed after the device has been removed.
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace tqtest
