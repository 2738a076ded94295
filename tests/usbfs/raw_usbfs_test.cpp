// The usbfs node spoken to directly with ioctls: what libusb relies on, and
// what a careless client gets for bad requests.
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/usbfs/fixture.h"

namespace usbemu::test {
namespace {

// An isochronous URB with its packet descriptors, as libusb lays one out.
struct IsoUrb {
    // storage holds the urb header followed by one zeroed iso_frame_desc per packet, and buffer
    // holds the packets back to back; IsoUrb(4, 100) gives a 400-byte buffer and four 100-byte
    // descriptors.
    explicit IsoUrb(int packets, unsigned size, uint8_t endpoint = FakeIsoModel::kIsoEndpoint)
        : storage(sizeof(usbdevfs_urb) + size_t(packets) * sizeof(usbdevfs_iso_packet_desc)),
          buffer(size_t(packets) * size) {
        usbdevfs_urb* u = urb();
        u->type = USBDEVFS_URB_TYPE_ISO;
        u->endpoint = endpoint;
        u->flags = USBDEVFS_URB_ISO_ASAP;
        u->buffer = buffer.data();
        u->buffer_length = static_cast<int>(buffer.size());
        u->number_of_packets = packets;
        for (int i = 0; i < packets; ++i) u->iso_frame_desc[i].length = size;
    }
    // The header lives at the start of storage, so this pointer is valid only while the IsoUrb
    // lives, and it is what a reap hands back.
    usbdevfs_urb* urb() { return reinterpret_cast<usbdevfs_urb*>(storage.data()); }
    std::vector<unsigned char> storage;
    std::vector<unsigned char> buffer;
};

// Talks to the node through a raw file descriptor instead of libusb, so each ioctl's errno can be
// checked.
class RawUsbfsTest : public UsbfsTest {
protected:
    void OpenNode() {
        // O_CLOEXEC keeps the descriptor out of any program this process execs.
        fd_ = open(dev_->NodePath().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
    }
    void TearDown() override {
        // The node is closed before the base TearDown destroys the device behind it.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        UsbfsTest::TearDown();
    }
    // The ioctl's errno, 0 on success.
    int Call(unsigned long request, void* arg) { return ioctl(fd_, request, arg) == 0 ? 0 : errno; }
    // A zero-timeout poll: POLLOUT is set while a completed URB waits to be reaped.
    bool Writable() {
        pollfd p{fd_, POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
    }
    usbdevfs_urb* Reap() {
        usbdevfs_urb* got = nullptr;
        // Non-blocking; any failure, EAGAIN included, comes back as null.
        return ioctl(fd_, USBDEVFS_REAPURBNDELAY, &got) == 0 ? got : nullptr;
    }
    // Alternate setting 1 is the one where the iso endpoint has a nonzero packet size.
    void ConfigureFake() {
        unsigned int config = 1;
        ASSERT_EQ(Call(USBDEVFS_SETCONFIGURATION, &config), 0);
        usbdevfs_setinterface si{0, 1};
        ASSERT_EQ(Call(USBDEVFS_SETINTERFACE, &si), 0);
    }

    int fd_ = -1;
};

TEST_F(RawUsbfsTest, CapabilitiesAndDescriptors) {
    PlugFake();
    OpenNode();
    uint32_t caps = 0;
    ASSERT_EQ(Call(USBDEVFS_GET_CAPABILITIES, &caps), 0);
    EXPECT_EQ(caps, uint32_t{USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION});
    // Reading the node gives the raw descriptors, as usbfs does.
    std::vector<uint8_t> expected = FakeIsoModel::Device();
    const std::vector<uint8_t> config = FakeIsoModel::Config();
    expected.insert(expected.end(), config.begin(), config.end());
    // 256 bytes leaves room beyond the 18 + 55 the node should return, so a longer read would
    // show.
    std::vector<uint8_t> got(256);
    const ssize_t n = read(fd_, got.data(), got.size());
    ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
    got.resize(size_t(n));
    EXPECT_EQ(got, expected);
    // A request number the node does not handle fails with ENOTTY.
    EXPECT_EQ(Call(_IO('U', 99), nullptr), ENOTTY);
    // Nothing was submitted, so nothing is ready.
    EXPECT_FALSE(Writable());
}

TEST_F(RawUsbfsTest, ControlUrbSignalsThePollAndIsReapedOnce) {
    PlugFake();
    OpenNode();
    // The first 8 bytes are the setup packet and the rest receives data; bytes 2 and 3 make wValue
    // 0x0100, type 1, which the model answers with Device(), and byte 6 asks for 18.
    unsigned char buf[8 + 18] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.buffer = buf;
    urb.buffer_length = sizeof buf;
    urb.usercontext = &urb;
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, &urb), 0);
    EXPECT_TRUE(Writable());
    usbdevfs_urb* got = Reap();
    ASSERT_EQ(got, &urb);
    EXPECT_EQ(urb.status, 0);
    // actual_length counts only the 18 data bytes, not the setup packet.
    EXPECT_EQ(urb.actual_length, 18);
    EXPECT_EQ(urb.buffer, buf);  // the client's own pointer, not the emulator's copy
    EXPECT_EQ(std::vector<uint8_t>(buf + 8, buf + 26), FakeIsoModel::Device());
    // Reaping it cleared the ready state.
    EXPECT_FALSE(Writable());
    usbdevfs_urb* none = nullptr;
    EXPECT_EQ(Call(USBDEVFS_REAPURBNDELAY, &none), EAGAIN);
    // Even the blocking reap answers EAGAIN here rather than waiting.
    EXPECT_EQ(Call(USBDEVFS_REAPURB, &none), EAGAIN);

    // A stalled request completes with -EPIPE.
    unsigned char bad[8] = {0xC0, 0x33, 0, 0, 0, 0, 0, 0};
    // The reaped urb is reused; the model stalls every request but the descriptor read, and a
    // stall completes as -EPIPE.
    urb.buffer = bad;
    urb.buffer_length = sizeof bad;
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, &urb), 0);
    ASSERT_EQ(Reap(), &urb);
    EXPECT_EQ(urb.status, -EPIPE);

    // The synchronous control ioctl too.
    unsigned char desc[18] = {};
    // The same descriptor request through the synchronous ioctl, whose return value is the byte
    // count.
    usbdevfs_ctrltransfer ct{0x80, 6, 0x0100, 0, 18, 1000, desc};
    EXPECT_EQ(ioctl(fd_, USBDEVFS_CONTROL, &ct), 18);
    EXPECT_EQ(std::vector<uint8_t>(desc, desc + 18), FakeIsoModel::Device());
}

TEST_F(RawUsbfsTest, BadRequestsAreRefused) {
    PlugFake();
    OpenNode();
    unsigned char small[4] = {};
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.buffer = small;
    urb.buffer_length = sizeof small;
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, &urb), EINVAL);  // no room for a setup packet
    unsigned char longer[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    urb.buffer = longer;
    urb.buffer_length = sizeof longer;
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, &urb), EINVAL);  // wLength beyond the buffer
    urb.type = 9;
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, &urb), EINVAL);
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.buffer_length = -1;
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, &urb), EINVAL);

    // Isochronous URBs before a configuration has endpoints: none.
    IsoUrb unconfigured(4, 100);
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, unconfigured.urb()), ENOENT);
    ASSERT_NO_FATAL_FAILURE(ConfigureFake());
    IsoUrb noPackets(1, 100);
    noPackets.urb()->number_of_packets = 0;
    // A zero packet count is refused even with a valid endpoint and buffer.
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, noPackets.urb()), EINVAL);
    IsoUrb tooMany(129, 10);
    // 129 packets is one past what the node accepts; ClosingTheNodeDropsItsUrbs submits 128.
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, tooMany.urb()), EINVAL);
    IsoUrb tooLong(4, FakeIsoModel::kPacketSize + 1);
    // One byte over the endpoint's 200-byte packet size in setting 1 gives EMSGSIZE rather than
    // EINVAL.
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, tooLong.urb()), EMSGSIZE);
    IsoUrb overBuffer(4, 100);
    // 399 is one byte short of the 4 * 100 the descriptors ask for.
    overBuffer.urb()->buffer_length = 399;
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, overBuffer.urb()), EINVAL);
    IsoUrb out(4, 100, 0x01);
    // 0x01 has the direction bit clear and is refused with EINVAL, while 0x85, an IN address with
    // no endpoint, gives ENOENT.
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, out.urb()), EINVAL);
    IsoUrb noEndpoint(4, 100, 0x85);
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, noEndpoint.urb()), ENOENT);
    IsoUrb wrongType(4, 8, FakeIsoModel::kInterruptEndpoint);
    // The interrupt endpoint exists but is not isochronous.
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, wrongType.urb()), EINVAL);

    // Discarding something that is not pending.
    EXPECT_EQ(ioctl(fd_, USBDEVFS_DISCARDURB, &urb) == 0 ? 0 : errno, EINVAL);
    usbdevfs_setinterface missing{0, 5};
    // The model accepts only settings 0 and 1.
    EXPECT_EQ(Call(USBDEVFS_SETINTERFACE, &missing), EINVAL);
    unsigned int interface = 3;
    // Interface 3 was never claimed.
    EXPECT_EQ(Call(USBDEVFS_RELEASEINTERFACE, &interface), EINVAL);
    // None of the refused requests left anything to reap.
    EXPECT_FALSE(Writable());
}

TEST_F(RawUsbfsTest, DiscardCompletesThePendingUrbWithWhatItHas) {
    PlugFake();
    OpenNode();
    ASSERT_NO_FATAL_FAILURE(ConfigureFake());
    // 50 packets keep the URB pending while the test waits for the first 3.
    IsoUrb iso(50, FakeIsoModel::kPacketSize);
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, iso.urb()), 0);
    ASSERT_TRUE(WaitForPackets(3));
    // Partly filled, the URB is not complete yet.
    EXPECT_FALSE(Writable());
    ASSERT_EQ(ioctl(fd_, USBDEVFS_DISCARDURB, iso.urb()), 0);
    // Discarding completes it at once, so it is ready to reap.
    EXPECT_TRUE(Writable());
    ASSERT_EQ(Reap(), iso.urb());
    usbdevfs_urb* u = iso.urb();
    EXPECT_EQ(u->status, -ENOENT);
    // Each IsoIn call is one packet of this URB, the only one submitted, so the model's count says
    // how many descriptors were filled.
    const int filled = static_cast<int>(fake_->Sent().size());
    ASSERT_GT(filled, 2);
    ASSERT_LT(filled, 50);
    int sum = 0;
    for (int i = 0; i < 50; ++i) {
        if (i < filled) {
            EXPECT_EQ(u->iso_frame_desc[i].status, 0u);
            sum += static_cast<int>(u->iso_frame_desc[i].actual_length);
        } else {
            EXPECT_EQ(static_cast<int>(u->iso_frame_desc[i].status), -EXDEV);
            EXPECT_EQ(u->iso_frame_desc[i].actual_length, 0u);
        }
    }
    EXPECT_EQ(u->actual_length, sum);
    // error_count counts only the unfilled packets: with 7 filled, 43.
    EXPECT_EQ(u->error_count, 50 - filled);
    // Already completed, so a second discard finds nothing pending.
    EXPECT_EQ(ioctl(fd_, USBDEVFS_DISCARDURB, iso.urb()) == 0 ? 0 : errno, EINVAL);
    EXPECT_FALSE(Writable());

    // An interrupt URB waits (the model never answers one) until discarded.
    unsigned char report[8];
    usbdevfs_urb irq{};
    irq.type = USBDEVFS_URB_TYPE_INTERRUPT;
    irq.endpoint = FakeIsoModel::kInterruptEndpoint;
    irq.buffer = report;
    irq.buffer_length = sizeof report;
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, &irq), 0);
    // Gives the URB time to complete if anything would complete it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(Writable());
    ASSERT_EQ(ioctl(fd_, USBDEVFS_DISCARDURB, &irq), 0);
    ASSERT_EQ(Reap(), &irq);
    EXPECT_EQ(irq.status, -ENOENT);
    EXPECT_EQ(irq.actual_length, 0);
}

TEST_F(RawUsbfsTest, AfterUnplugOnlyReapingWorks) {
    PlugFake();
    OpenNode();
    ASSERT_NO_FATAL_FAILURE(ConfigureFake());
    IsoUrb iso(50, FakeIsoModel::kPacketSize);
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, iso.urb()), 0);
    // Two packets make sure the URB is in progress before the unplug.
    ASSERT_TRUE(WaitForPackets(2));
    dev_->Unplug();
    // A second Unplug must be harmless.
    dev_->Unplug();
    // Unplugging completes the pending URB, so it is ready at once.
    EXPECT_TRUE(Writable());
    unsigned int interface = 0;
    EXPECT_EQ(Call(USBDEVFS_CLAIMINTERFACE, &interface), ENODEV);
    uint32_t caps = 0;
    EXPECT_EQ(Call(USBDEVFS_GET_CAPABILITIES, &caps), ENODEV);
    EXPECT_EQ(Call(USBDEVFS_SUBMITURB, iso.urb()), ENODEV);
    // The URB can still be reaped, with -ESHUTDOWN down to its last packet.
    ASSERT_EQ(Reap(), iso.urb());
    EXPECT_EQ(iso.urb()->status, -ESHUTDOWN);
    EXPECT_EQ(static_cast<int>(iso.urb()->iso_frame_desc[49].status), -ESHUTDOWN);
    usbdevfs_urb* none = nullptr;
    // With the queue empty after unplug, reaping answers ENODEV rather than EAGAIN.
    EXPECT_EQ(Call(USBDEVFS_REAPURBNDELAY, &none), ENODEV);
    EXPECT_FALSE(Writable());
    // The node is gone from the testbed.
    EXPECT_LT(open(dev_->NodePath().c_str(), O_RDWR | O_CLOEXEC), 0);
    // The bus keeps its time.
    const uint64_t frames = dev_->GetStats().frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Waits up to 3 s for the frame counter to pass the value read above.
    while (dev_->GetStats().frames <= frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(dev_->GetStats().frames, frames);
}

TEST_F(RawUsbfsTest, ClosingTheNodeDropsItsUrbs) {
    PlugFake();
    OpenNode();
    ASSERT_NO_FATAL_FAILURE(ConfigureFake());
    std::vector<std::unique_ptr<IsoUrb>> isos;
    for (int i = 0; i < 3; ++i) {
        // 128 packets each, the most a URB may have, so 3 * 128 = 384 packets would mean all three
        // ran to the end.
        isos.push_back(std::make_unique<IsoUrb>(128, FakeIsoModel::kPacketSize));
        ASSERT_EQ(Call(USBDEVFS_SUBMITURB, isos.back()->urb()), 0);
    }
    unsigned char buf[8 + 18] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    usbdevfs_urb control{};
    control.type = USBDEVFS_URB_TYPE_CONTROL;
    control.buffer = buf;
    control.buffer_length = sizeof buf;
    // The control URB is pending too when the node is closed.
    ASSERT_EQ(Call(USBDEVFS_SUBMITURB, &control), 0);
    close(fd_);
    fd_ = -1;
    // The model stops being asked for packets soon after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t sent = fake_->Sent().size();
    // Samples every 20 ms until the count stops changing or 2 s have passed.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = fake_->Sent().size();
        if (now == sent || std::chrono::steady_clock::now() > deadline) break;
        sent = now;
    }
    // Fewer than 384 packets sent means the closed node's URBs were dropped, not served.
    EXPECT_LT(fake_->Sent().size(), 3 * 128u);
    // Another client starts clean: nothing to reap.
    OpenNode();
    // A new descriptor does not see URBs of the one that was closed.
    EXPECT_FALSE(Writable());
    usbdevfs_urb* none = nullptr;
    EXPECT_EQ(Call(USBDEVFS_REAPURBNDELAY, &none), EAGAIN);
}

}  // namespace
}  // namespace usbemu::test
