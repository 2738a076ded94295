// The emulated usbfs device driven through plain libusb-1.0, as a host
// controller built on libusb talks to it.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/descriptors.h"
#include "sim/camera/registers.h"
#include "tests/usbfs/fixture.h"
#include "tests/usbfs/no_dac.h"

namespace usbemu::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

void CountDone(libusb_transfer* t) { ++*static_cast<int*>(t->user_data); }

// An isochronous IN transfer of `packets` packets of `size` bytes.
libusb_transfer* IsoTransfer(libusb_device_handle* h, uint8_t ep, int packets, unsigned size, int* done) {
    libusb_transfer* t = libusb_alloc_transfer(packets);
    // libusb frees it with free().
    auto* buffer = static_cast<unsigned char*>(std::malloc(size_t(packets) * size));
    std::memset(buffer, 0xAA, size_t(packets) * size);
    libusb_fill_iso_transfer(t, h, ep, buffer, packets * static_cast<int>(size), packets, CountDone, done, 5000);
    libusb_set_iso_packet_lengths(t, size);
    t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    return t;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The descriptors libusb polls for POLLOUT: the open device nodes.
std::vector<int> DeviceFds(libusb_context* ctx) {
    std::vector<int> fds;
    const libusb_pollfd** list = libusb_get_pollfds(ctx);
    for (const libusb_pollfd** p = list; p != nullptr && *p != nullptr; ++p)
        if ((*p)->events & POLLOUT) fds.push_back((*p)->fd);
    libusb_free_pollfds(list);
    return fds;
}

bool Writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

TEST_F(UsbfsTest, ListsTheCameraWithItsIdentity) {
    PlugCamera();
    // Default plugging puts the camera at bus 1, address 2, which is where its usbfs node appears.
    EXPECT_EQ(dev_->NodePath(), "/dev/bus/usb/001/002");
    libusb_device* d = Find();
    ASSERT_NE(d, nullptr);
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(d, &desc), 0);
    EXPECT_EQ(desc.idVendor, 0x0E2C);
    EXPECT_EQ(desc.idProduct, 0x0B21);
    EXPECT_EQ(desc.bNumConfigurations, 1);
    EXPECT_EQ(libusb_get_device_speed(d), LIBUSB_SPEED_FULL);
    uint8_t ports[8];
    // One port number means the camera sits directly on port 1 of the root hub, with no hub in
    // between.
    ASSERT_EQ(libusb_get_port_numbers(d, ports, sizeof ports), 1);
    EXPECT_EQ(ports[0], 1);
    ASSERT_NE(libusb_get_parent(d), nullptr);  // the root hub, bus 1 address 1
    EXPECT_EQ(libusb_get_device_address(libusb_get_parent(d)), 1);

    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(d, 0, &config), 0);
    EXPECT_EQ(config->bConfigurationValue, 1);
    ASSERT_EQ(config->bNumInterfaces, 1);
    // The single interface carries eight alternate settings. The video endpoint's packet size in
    // setting 7 must match what the camera model reports for that setting.
    ASSERT_EQ(config->interface[0].num_altsetting, 8);
    const libusb_interface_descriptor& alt7 = config->interface[0].altsetting[7];
    ASSERT_GE(alt7.bNumEndpoints, 1);
    EXPECT_EQ(alt7.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(alt7.endpoint[0].wMaxPacketSize, tqsim::VideoPacketSize(7));
    libusb_free_config_descriptor(config);
    // Find hands back a referenced device, so each test that uses it must unref it.
    libusb_unref_device(d);
}

TEST_F(UsbfsTest, ThePz140ChipHasItsOwnProductId) {
    // The first two option fields choose the bus and address, as the node path below shows. Both
    // flags are off here; later tests turn on one or the other.
    PlugCamera(tqsim::Variant::PZ140, UsbfsOptions{3, 7, false, false});
    EXPECT_EQ(dev_->NodePath(), "/dev/bus/usb/003/007");
    // Nothing answers at the default location once the device is placed at bus 3, address 7.
    EXPECT_EQ(Find(1, 2), nullptr);
    libusb_device* d = Find(3, 7);
    ASSERT_NE(d, nullptr);
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(d, &desc), 0);
    EXPECT_EQ(desc.idProduct, 0x0B41);
    uint8_t ports[8];
    ASSERT_EQ(libusb_get_port_numbers(d, ports, sizeof ports), 1);
    EXPECT_EQ(ports[0], 1);
    libusb_unref_device(d);
}

TEST_F(UsbfsTest, ConfigurationAndAlternateSettingsReachTheModel) {
    PlugCamera();
    libusb_device* d = Find();
    ASSERT_NE(d, nullptr);
    // The device reference can be dropped right after opening, because libusb_open takes its own
    // reference for the handle.
    ASSERT_EQ(libusb_open(d, &handle_), 0);
    libusb_unref_device(d);
    int config = -1;
    ASSERT_EQ(libusb_get_configuration(handle_, &config), 0);
    EXPECT_EQ(config, 0);  // nothing chose one yet

    // The interface is claimed before the configuration is set, and the test expects both calls to
    // succeed in that order.
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    ASSERT_EQ(libusb_set_configuration(handle_, 1), 0);
    EXPECT_EQ(cam_->Configuration(), 1);
    ASSERT_EQ(libusb_get_configuration(handle_, &config), 0);
    EXPECT_EQ(config, 1);  // from sysfs, as the kernel shows it

    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 7), 0);
    EXPECT_EQ(cam_->AlternateSetting(), 7);

    // A setting the camera refuses for bandwidth, and one that does not exist.
    cam_->RefuseAlternateSetting(6);
    // The model refuses setting 6, which shows up as LIBUSB_ERROR_OTHER. The next check confirms
    // the model stays on setting 7.
    EXPECT_EQ(libusb_set_interface_alt_setting(handle_, 0, 6), LIBUSB_ERROR_OTHER);
    EXPECT_EQ(cam_->AlternateSetting(), 7);
    // Only settings 0 to 7 exist, so 9 is not found; configuration 5 fails the same way.
    EXPECT_EQ(libusb_set_interface_alt_setting(handle_, 0, 9), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_set_configuration(handle_, 5), LIBUSB_ERROR_NOT_FOUND);

    // Clearing a halt works on the video endpoint 0x81 but fails on 0x85, which the device does
    // not have.
    EXPECT_EQ(libusb_clear_halt(handle_, 0x81), 0);
    EXPECT_EQ(libusb_clear_halt(handle_, 0x85), LIBUSB_ERROR_NOT_FOUND);
    // No kernel driver is bound to interface 0, so there is nothing to detach.
    EXPECT_EQ(libusb_kernel_driver_active(handle_, 0), 0);
    EXPECT_EQ(libusb_detach_kernel_driver(handle_, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_release_interface(handle_, 0), 0);
    // The second release fails because the interface is no longer claimed.
    EXPECT_EQ(libusb_release_interface(handle_, 0), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(UsbfsTest, VendorRequestsAreAnsweredByTheCamera) {
    PlugCamera();
    // ASSERT_NO_FATAL_FAILURE stops this test if an assertion inside the fixture helper fails.
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    const uint8_t eeprom = tqsim::EepromBank(tqsim::Variant::Base);
    // Each read is a vendor IN request (0xC0): wValue 1, wIndex set to the EEPROM word, 2 bytes
    // long.
    for (uint16_t word : {0, 1, 5, 200}) {
        unsigned char buf[2] = {0xEE, 0xEE};
        ASSERT_EQ(libusb_control_transfer(handle_, 0xC0, eeprom, 1, word, buf, 2, 1000), 2);
        // The reply is little-endian, so buf[0] is the low byte.
        EXPECT_EQ(buf[0] | buf[1] << 8, cam_->EepromWord(word)) << "word " << word;
    }
    // The request arrived as it was sent.
    std::vector<tqsim::ControlRecord> log = cam_->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().setup.bmRequestType, 0xC0);
    EXPECT_EQ(log.back().setup.bRequest, eeprom);
    EXPECT_EQ(log.back().setup.wIndex, 200);
    EXPECT_EQ(log.back().setup.wLength, 2);

    // A string descriptor, through libusb's own helper.
    unsigned char text[128];
    // libusb's helper first fetches the language ID list and then the string, which makes two
    // control requests.
    EXPECT_GT(libusb_get_string_descriptor_ascii(handle_, 2, text, sizeof text), 0);
    // Four EEPROM reads plus the two string requests give at least 6 control URBs.
    EXPECT_GE(dev_->GetStats().controlUrbs, 6u);
}

TEST_F(UsbfsTest, AStalledControlRequestIsAPipeError) {
    PlugCamera();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    const uint8_t eeprom = tqsim::EepromBank(tqsim::Variant::Base);
    unsigned char buf[2];
    // Failing the next control request with the default code shows up as a stall (PIPE). The
    // failure happens only once: the retry returns 2 bytes.
    cam_->FailNthControl(1);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, eeprom, 1, 3, buf, 2, 1000), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, eeprom, 1, 3, buf, 2, 1000), 2);
    // Failing with a not-responding code maps to LIBUSB_ERROR_IO instead of a pipe error.
    cam_->FailNthControl(1, usbsim::kUsbdDevNotResponding);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, eeprom, 1, 3, buf, 2, 1000), LIBUSB_ERROR_IO);
}

TEST_F(UsbfsTest, IsochronousPacketsCarryWhatTheModelSentOnePerFrame) {
    PlugFake();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 1), 0);
    const unsigned size = FakeIsoModel::kPacketSize;
    int done = 0;
    libusb_transfer* t = IsoTransfer(handle_, FakeIsoModel::kIsoEndpoint, 32, size, &done);
    const auto start = Clock::now();
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    // Pump drives event handling for this counter, and the test then requires exactly one
    // completion.
    Pump(&done);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
    RecordProperty("iso_32_packets_ms", std::to_string(took.count()));
    // 32 packets at one per 1 ms frame should take about 32 ms. The bound of 30 leaves slack for
    // timing, and 1000 catches a stall.
    EXPECT_GE(took.count(), 30);  // one packet per real millisecond
    EXPECT_LT(took.count(), 1000);

    const std::vector<FakeIsoModel::Packet> sent = fake_->Sent();
    ASSERT_EQ(sent.size(), 32u);
    int total = 0;
    for (int i = 0; i < 32; ++i) {
        const libusb_iso_packet_descriptor& p = t->iso_packet_desc[i];
        EXPECT_EQ(p.status, LIBUSB_TRANSFER_COMPLETED);
        // Each packet's length and bytes must equal what the model recorded for it. Packet i sits
        // at offset i * size, because all packets requested the same length.
        ASSERT_EQ(p.actual_length, sent[i].bytes.size()) << "packet " << i;
        EXPECT_EQ(0, std::memcmp(libusb_get_iso_packet_buffer_simple(t, i), sent[i].bytes.data(), p.actual_length))
            << "packet " << i;
        if (i > 0) {
            // Consecutive frame numbers mean the model sent one packet per frame and skipped no
            // frames.
            EXPECT_EQ(sent[i].frame, sent[i - 1].frame + 1);
        }
        total += static_cast<int>(p.actual_length);
    }
    // The 32 packets must carry more than 190 bytes each on average.
    EXPECT_GT(total, 32 * 190);
    libusb_free_transfer(t);

    const UsbfsDevice::Stats stats = dev_->GetStats();
    EXPECT_GE(stats.frames, 32u);
    // The whole 32-packet transfer went down as a single URB, and no control traffic happened.
    EXPECT_EQ(stats.isoUrbs, 1u);
    EXPECT_EQ(stats.controlUrbs, 0u);
    EXPECT_GT(stats.ioctls, 5u);
    EXPECT_GT(stats.handlerCpuSeconds, 0.0);
    EXPECT_GE(fake_->Starts(), stats.frames - 1);
}

TEST_F(UsbfsTest, TheCameraStreamsAtItsAlternateSettingsPacketSize) {
    PlugCamera();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 7), 0);
    int done = 0;
    // Packets are sized to setting 7's maximum, which the first test checks against the
    // descriptor.
    libusb_transfer* t = IsoTransfer(handle_, tqsim::kVideoEndpoint, 32, tqsim::VideoPacketSize(7), &done);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    Pump(&done);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(t->iso_packet_desc[i].status, LIBUSB_TRANSFER_COMPLETED);
    libusb_free_transfer(t);

    // Longer packets than the setting allows are refused, as usbfs refuses them.
    t = IsoTransfer(handle_, tqsim::kVideoEndpoint, 4, tqsim::VideoPacketSize(7) + 1, &done);
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_INVALID_PARAM);
    libusb_free_transfer(t);
}

TEST_F(UsbfsTest, ThePacketHookShortensAndFailsPackets) {
    PlugFake();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 1), 0);
    std::atomic<int> seen{0};
    // The hook sees packets in order, numbered by seen. It leaves packet 0 alone, cuts packet 1 to
    // 3 bytes, and gives packets 2, 3 and 4 a stall, not-accessed and not-responding status.
    // Packet 5 is also left alone.
    dev_->SetIsoPacketHook([&](uint64_t, uint8_t*, uint32_t* length, uint32_t* status) {
        const int n = seen++;
        if (n == 1) *length = 3;
        if (n == 2) *status = usbsim::kUsbdStall;
        if (n == 3) *status = usbsim::kUsbdIsoNotAccessed;
        if (n == 4) *status = usbsim::kUsbdDevNotResponding;
    });
    int done = 0;
    libusb_transfer* t = IsoTransfer(handle_, FakeIsoModel::kIsoEndpoint, 6, FakeIsoModel::kPacketSize, &done);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    Pump(&done);
    ASSERT_EQ(done, 1);
    // Errors on single packets do not fail an isochronous transfer. A stall maps to STALL, and
    // both other codes map to ERROR.
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(t->iso_packet_desc[0].status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(t->iso_packet_desc[1].actual_length, 3u);
    EXPECT_EQ(t->iso_packet_desc[2].status, LIBUSB_TRANSFER_STALL);
    EXPECT_EQ(t->iso_packet_desc[3].status, LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(t->iso_packet_desc[4].status, LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(t->iso_packet_desc[5].status, LIBUSB_TRANSFER_COMPLETED);
    libusb_free_transfer(t);
    // The hook captures seen by reference, and seen dies with this test, so the hook is cleared.
    dev_->SetIsoPacketHook(nullptr);
}

TEST_F(UsbfsTest, CancellingATransferKeepsWhatArrived) {
    PlugFake();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 1), 0);
    int done = 0;
    libusb_transfer* t = IsoTransfer(handle_, FakeIsoModel::kIsoEndpoint, 128, FakeIsoModel::kPacketSize, &done);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    // Waiting for 6 packets makes the cancel land mid-transfer. The upper bound of 128 below
    // proves the transfer ended early.
    ASSERT_TRUE(WaitForPackets(6));
    ASSERT_EQ(libusb_cancel_transfer(t), 0);
    Pump(&done);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_CANCELLED);
    const size_t sent = fake_->Sent().size();
    EXPECT_GT(sent, 5u);
    EXPECT_LT(sent, 128u);
    libusb_free_transfer(t);
}

TEST_F(UsbfsTest, ChangingTheAlternateSettingEndsPendingTransfers) {
    PlugFake();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 1), 0);
    int done = 0;
    libusb_transfer* t = IsoTransfer(handle_, FakeIsoModel::kIsoEndpoint, 100, FakeIsoModel::kPacketSize, &done);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    ASSERT_TRUE(WaitForPackets(4));
    // Switching to setting 0 while the transfer is still pending must end that transfer.
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 0), 0);
    Pump(&done);
    ASSERT_EQ(done, 1);
    // Completed, the packets that never came marked as errors.
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
    const size_t sent = fake_->Sent().size();
    ASSERT_GT(sent, 3u);
    ASSERT_LT(sent, 100u);
    EXPECT_EQ(t->iso_packet_desc[0].status, LIBUSB_TRANSFER_COMPLETED);
    // Index sent is the first packet the model never sent. For example, with sent = 10, packets 0
    // to 9 hold data and packets 10 to 99 report ERROR with zero length.
    EXPECT_EQ(t->iso_packet_desc[sent].status, LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(t->iso_packet_desc[sent].actual_length, 0u);
    EXPECT_EQ(t->iso_packet_desc[99].status, LIBUSB_TRANSFER_ERROR);
    libusb_free_transfer(t);
}

TEST_F(UsbfsTest, AnInterfaceHeldElsewhereIsBusy) {
    // The third option is set here, and with it claiming interface 0 fails with BUSY.
    PlugCamera(tqsim::Variant::Base, UsbfsOptions{1, 2, true, false});
    libusb_device* d = Find();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(libusb_open(d, &handle_), 0);
    libusb_unref_device(d);
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_ERROR_BUSY);
}

// Hotplug callback that counts events. Returning 0 keeps the callback registered.
int CountHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* count) {
    ++*static_cast<int*>(count);
    return 0;
}

TEST_F(UsbfsTest, UnplugEndsPendingTransfersAndTheDevice) {
    PlugFake();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 1), 0);
    int left = 0;
    libusb_hotplug_callback_handle hotplug = 0;
    // Flags of 0 mean no enumeration, so only future departures of devices with the fake's vendor
    // ID are counted.
    ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, FakeIsoModel::kVendor,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, CountHotplug,
                                               &left, &hotplug),
              0);
    // A reference is kept so that opening the device can be retried after the unplug.
    libusb_device* d = Find();
    ASSERT_NE(d, nullptr);

    int isoDone = 0, intDone = 0;
    libusb_transfer* iso = IsoTransfer(handle_, FakeIsoModel::kIsoEndpoint, 64, FakeIsoModel::kPacketSize, &isoDone);
    ASSERT_EQ(libusb_submit_transfer(iso), 0);
    // A timeout of 0 means the interrupt transfer never times out, so it can end only by
    // completing or through the unplug.
    libusb_transfer* irq = libusb_alloc_transfer(0);
    unsigned char irqBuffer[8];
    libusb_fill_interrupt_transfer(irq, handle_, FakeIsoModel::kInterruptEndpoint, irqBuffer, sizeof irqBuffer,
                                   CountDone, &intDone, 0);
    ASSERT_EQ(libusb_submit_transfer(irq), 0);
    ASSERT_TRUE(WaitForPackets(3));

    // Unplugging must end both pending transfers with NO_DEVICE and later fire the hotplug
    // callback.
    dev_->Unplug();
    Pump(&isoDone);
    Pump(&intDone);
    ASSERT_EQ(isoDone, 1);
    ASSERT_EQ(intDone, 1);
    EXPECT_EQ(iso->status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(irq->status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_free_transfer(iso);
    libusb_free_transfer(irq);

    // The device-left event arrives through event handling, so it needs its own pump.
    Pump(&left);
    EXPECT_EQ(left, 1);
    unsigned char buf[18];
    // The handle still exists, but requests on it now fail with NO_DEVICE.
    EXPECT_EQ(libusb_get_descriptor(handle_, LIBUSB_DT_DEVICE, 0, buf, sizeof buf), LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* again = nullptr;
    EXPECT_NE(libusb_open(d, &again), 0);
    libusb_unref_device(d);
    EXPECT_EQ(Find(), nullptr);
    libusb_hotplug_deregister_callback(ctx_, hotplug);
}

TEST_F(UsbfsTest, AnIdleEventLoopSleeps) {
    PlugCamera();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    // Only the opened device node is polled for POLLOUT, so exactly one descriptor is expected.
    const std::vector<int> fds = DeviceFds(ctx_);
    ASSERT_EQ(fds.size(), 1u);
    // With nothing submitted, nothing is waiting to be reaped.
    EXPECT_FALSE(Writable(fds[0]));

    // A completed transfer wakes the loop; once reaped it is quiet again.
    int done = 0;
    libusb_transfer* t = libusb_alloc_transfer(0);
    // The buffer holds the 8-byte setup packet plus the 2 data bytes the IN request returns.
    unsigned char setup[LIBUSB_CONTROL_SETUP_SIZE + 2];
    libusb_fill_control_setup(setup, 0xC0, tqsim::EepromBank(tqsim::Variant::Base), 1, 0, 2);
    libusb_fill_control_transfer(t, handle_, setup, CountDone, &done, 1000);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    // The test expects the completed URB to be reapable by the time submit returns.
    EXPECT_TRUE(Writable(fds[0]));
    Pump(&done);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
    libusb_free_transfer(t);
    // Once the URB is reaped, the node stops reporting POLLOUT.
    EXPECT_FALSE(Writable(fds[0]));

    // Six 50 ms event-handling waits take up 300 ms of wall time. Using under 30 ms of CPU shows
    // the loop blocks rather than spins.
    const double before = CpuSeconds();
    const auto end = Clock::now() + milliseconds(300);
    while (Clock::now() < end) {
        timeval tv{0, 50000};
        libusb_handle_events_timeout(ctx_, &tv);
    }
    const double used = CpuSeconds() - before;
    RecordProperty("idle_cpu_ms_per_300ms", std::to_string(used * 1000));
    EXPECT_LT(used, 0.030);
}

// Runs the same test once for each way of dropping privilege.
class DeniedOpen : public UsbfsTest, public ::testing::WithParamInterface<DropMethod> {};

TEST_P(DeniedOpen, WithoutDacOverrideOpeningIsAccessDenied) {
    // The fourth option is set, and the child run below is expected to fail with an access error.
    PlugCamera(tqsim::Variant::Base, UsbfsOptions{1, 2, false, true});
    // This process (root, with CAP_DAC_OVERRIDE) opens it regardless of the mode.
    if (geteuid() == 0) {
        libusb_device* d = Find();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(libusb_open(d, &handle_), 0);
        libusb_unref_device(d);
    }
    char self[4096];
    // readlink does not add a terminator, so one byte is kept free and the string is ended at
    // index n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string why;
    // Re-runs this test binary as a child, with environment variables naming bus 1, address 2, and
    // without DAC override. A negative result means the child could not be run that way, so the
    // test is skipped and why gives the reason.
    const int code = RunWithoutDacOverride(
        {self}, {"TQ_USBFS_CHILD=open", "TQ_USBFS_CHILD_BUS=1", "TQ_USBFS_CHILD_ADDRESS=2"}, GetParam(), &why);
    if (code < 0) GTEST_SKIP() << why;
    // The child's result is the negated libusb error code, so an access error gives
    // -LIBUSB_ERROR_ACCESS.
    EXPECT_EQ(code, -LIBUSB_ERROR_ACCESS);
}

// Gives each instance a readable name suffix taken from its drop method.
INSTANTIATE_TEST_SUITE_P(Usbfs, DeniedOpen, ::testing::Values(DropMethod::Setpriv, DropMethod::Capset),
                         [](const auto& info) { return info.param == DropMethod::Setpriv ? "Setpriv" : "Capset"; });

// With default options, a child without DAC override opens the node and reports 0.
TEST_F(UsbfsTest, OpeningIsAllowedWithoutDacOverrideByDefault) {
    PlugCamera();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string why;
    const int code = RunWithoutDacOverride(
        {self}, {"TQ_USBFS_CHILD=open", "TQ_USBFS_CHILD_BUS=1", "TQ_USBFS_CHILD_ADDRESS=2"}, DropMethod::Capset, &why);
    if (code < 0) GTEST_SKIP() << why;
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace usbemu::test
