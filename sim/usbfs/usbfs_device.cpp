/*
 * Makes a simulated USB device model reachable as a Linux usbfs node under umockdev. Start reads
 * the model's descriptors, creates the node as a filled FIFO, adds sysfs records for a one-port
 * root hub and the device, and attaches the ioctl handler. It then starts the frame thread. Each
 * client request arrives through Serve on the testbed's worker thread and is handled by Dispatch,
 * Read, Submit, Reap and the rest, all working on state guarded by mu_. The frame thread fills
 * queued isochronous URBs once per frame. Unplug ends the device, and Shutdown stops everything in
 * order.
 */
#include "sim/usbfs/usbfs_device.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <time.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sim/usbfs/preload.h"

// How it fits together. umockdev's preload hands every ioctl on the node to
// the handler on the testbed's worker thread, with the client blocked until
// the reply. Client memory is read and written only through umockdev's
// resolved copies: a submitted URB is resolved (with its buffer) and kept,
// unhooked from the SUBMITURB reply so that nothing is written back then; at
// reaping it is attached to the client's pointer and goes back whole with the
// reply. Control URBs run at once; isochronous URBs wait per endpoint for the
// frame thread, which fills one packet of each queue's head per 1 ms frame.
// One mutex guards the lists; a URB the frame thread is filling (outside the
// mutex) is taken by nobody else until that frame is over.

namespace usbemu {

namespace {

using Clock = std::chrono::steady_clock;
// One full-speed USB frame.
constexpr auto kFrame = std::chrono::milliseconds(1);
// With nothing to move the frame thread sleeps this long and then runs the
// frames that passed in one go.
constexpr auto kIdleStep = std::chrono::milliseconds(10);
// After a stall longer than this, e.g. 5 s, next is moved to now - 1 s, so at most about 1000
// missed frames are replayed.
constexpr auto kMaxCatchUp = std::chrono::seconds(1);

// usbfs's own limits.
constexpr int kMaxIsoPackets = 128;
// 16 << 20 = 16 MiB, the largest buffer a submitted URB may have.
constexpr int kMaxBufferLength = 16 << 20;
// The largest data stage USBDEVFS_CONTROL accepts.
constexpr int kMaxControlData = 4096;
// A device claiming more configurations than this has only the first 8 read.
constexpr uint32_t kMaxConfigurations = 8;
// Bounds alternate_ and claimedBy_; larger interface numbers are rejected or ignored.
constexpr unsigned kMaxInterfaces = 32;

// One page of a FIFO: reading it frees a slot (POLLOUT), writing it fills one.
constexpr size_t kSlot = 4096;

constexpr uint8_t kUrbIso = USBDEVFS_URB_TYPE_ISO;
constexpr uint8_t kUrbInterrupt = USBDEVFS_URB_TYPE_INTERRUPT;
constexpr uint8_t kUrbControl = USBDEVFS_URB_TYPE_CONTROL;
constexpr uint8_t kUrbBulk = USBDEVFS_URB_TYPE_BULK;

// The transfer-type values in the low two bits of an endpoint's bmAttributes, as USB defines them.
constexpr uint8_t kXferIso = 1;
constexpr uint8_t kXferBulk = 2;
constexpr uint8_t kXferInterrupt = 3;

// The value and errno handed to umockdev_ioctl_client_complete; a failure is ret -1 with err set.
struct Reply {
    long ret;
    int err;
};
constexpr Reply kOk{0, 0};
Reply Fail(int err) { return Reply{-1, err}; }

// CPU time of the calling thread only, in nanoseconds, e.g. 2 s and 5 ns give 2000000005.
int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Turns a model status into the negative errno usbfs puts in an isochronous packet; any status not
// listed here becomes -EPROTO.
int PacketErrno(uint32_t usbd) {
    switch (usbd) {
    case usbsim::kUsbdSuccess: return 0;
    case usbsim::kUsbdStall: return -EPIPE;
    case usbsim::kUsbdIsoNotAccessed: return -EXDEV;
    default: return -EPROTO;
    }
}

// Two lowercase hex digits per byte, e.g. {0x12, 0xab} gives "12ab", as the H: lines of a umockdev
// record expect.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Always passes three unsigned arguments, and the format uses as many as it names; output longer
// than 63 characters is cut off.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// A 1.1 root hub with one port, as the kernel describes it.
const std::vector<uint8_t> kRootHubDescriptors = {
    18, 1, 0x10, 0x01, 9, 0, 0, 64, 0x6b, 0x1d, 0x01, 0x00, 0x00, 0x01, 3, 2, 1, 1,
    9, 2, 25, 0, 1, 1, 0, 0xe0, 0,
    9, 4, 0, 0, 1, 9, 0, 0, 0,
    7, 5, 0x81, 3, 2, 0, 255,
};

// One endpoint descriptor: bEndpointAddress, bmAttributes and wMaxPacketSize.
struct EndpointInfo {
    uint8_t address;
    uint8_t attributes;
    uint16_t maxPacket;
};
// One interface descriptor's bInterfaceNumber and bAlternateSetting, with the endpoint descriptors
// that follow it.
struct AltSetting {
    uint8_t interface;
    uint8_t alternate;
    std::vector<EndpointInfo> endpoints;
};
// value is the configuration's bConfigurationValue; SetConfiguration and FindEndpointLocked look
// configurations up by it.
struct Configuration {
    uint8_t value;
    std::vector<AltSetting> alternates;
};

// Walks the descriptors by their bLength: type 4 opens an alternate setting and type 5 adds an
// endpoint to the latest one. For example, a 9-byte configuration, a 9-byte interface and a 7-byte
// endpoint give one alternate with one endpoint; an endpoint before any interface is dropped.
Configuration ParseConfiguration(const std::vector<uint8_t>& d) {
    // Byte 5 of a configuration descriptor is bConfigurationValue; a shorter buffer gives 0.
    Configuration c{d.size() > 5 ? d[5] : uint8_t{0}, {}};
    size_t i = 0;
    while (i + 2 <= d.size()) {
        const size_t len = d[i];
        // A length under 2 would never move i forward, and one running past the end would read out
        // of bounds, so the walk stops.
        if (len < 2 || i + len > d.size()) break;
        const uint8_t type = d[i + 1];
        if (type == 4 && len >= 9) {
            c.alternates.push_back(AltSetting{d[i + 2], d[i + 3], {}});
        } else if (type == 5 && len >= 7 && !c.alternates.empty()) {
            c.alternates.back().endpoints.push_back(
                EndpointInfo{d[i + 2], d[i + 3], static_cast<uint16_t>(d[i + 4] | d[i + 5] << 8)});
        }
        i += len;
    }
    return c;
}

// One URB the client handed over, from SUBMITURB until it is reaped.
struct Urb {
    // Released in ReleaseUrb; ClientGone and Discard match URBs to clients by this pointer.
    UMockdevIoctlClient* client = nullptr;  // owned reference
    UMockdevIoctlData* data = nullptr;      // owned reference: the URB (with its packet descriptors), buffer resolved
    usbdevfs_urb* u = nullptr;              // data->data
    // Points into memory that data keeps resolved, so it is valid only until data is released.
    uint8_t* buffer = nullptr;              // local copy of the client's buffer; null when empty
    // The URB's address in the client, which Discard matches against the pointer a client passes.
    gulong clientAddr = 0;                  // the URB's address in the client
    uint8_t type = 0;
    uint8_t endpoint = 0;
    // The number of isochronous packets; 0 for the other types, so the per-packet loops do nothing
    // for them.
    int packets = 0;
    // Isochronous progress, written by the frame thread while the URB is in
    // flight and read by others only once it is not.
    int next = 0;
    // Byte offset of packet next in the buffer: the sum of the requested lengths of the packets
    // before it.
    uint32_t offset = 0;
};

enum class Request { Ioctl, Read, Write };

}  // namespace

// Held through a shared_ptr so that each signal connection and the sweep source can keep the core
// alive while umockdev may still call into it.
struct UsbfsDevice::Core : std::enable_shared_from_this<UsbfsDevice::Core> {
    Core(usbsim::DeviceModel* model, const UsbfsOptions& options) : model_(model), options_(options) {}
    ~Core();

    bool Start();
    void Shutdown();
    void Unplug();

    // umockdev callbacks (worker thread).
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean OnSweep(gpointer self);
    // Destroy notify for the user data that NewRef made: deletes that heap copy of the shared_ptr.
    static void DropRef(gpointer self, GClosure*);
    static void DropSourceRef(gpointer self) { DropRef(self, nullptr); }
    // A heap copy of a shared_ptr to this core, passed as signal or source user data; every such
    // copy is freed by DropRef or DropSourceRef.
    gpointer NewRef() { return new std::shared_ptr<Core>(shared_from_this()); }

    gboolean Serve(UMockdevIoctlClient* client, Request kind);
    Reply Dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    Reply Read(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    Reply Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    Reply SubmitControl(Urb* urb);
    Reply Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    Reply Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    Reply SetConfiguration(UMockdevIoctlData* arg);
    Reply SetInterface(UMockdevIoctlData* arg);
    Reply Claim(UMockdevIoctlClient* client, unsigned interface);
    Reply ResetPipe(UMockdevIoctlData* arg);
    Reply SyncControl(UMockdevIoctlData* arg);
    Reply DriverIoctl(UMockdevIoctlData* arg);
    // Runs one control transfer on the model and keeps the configuration and alternate settings in
    // step when it is a standard SET_CONFIGURATION or SET_INTERFACE.
    uint32_t RunControl(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual);
    void ClientGone(UMockdevIoctlClient* client);
    bool Sweep();

    // Everything below with `Locked` expects mu_ held.
    const EndpointInfo* FindEndpointLocked(uint8_t address) const;
    bool HasIsoWorkLocked() const;
    void WaitIdleLocked(std::unique_lock<std::mutex>& lock);
    void FinishLocked(Urb* urb, int status, int unfilledStatus);
    void KillIsoLocked(std::unique_lock<std::mutex>& lock, int status, int unfilledStatus);
    void UpdateSignalLocked();
    void ReleaseUrb(Urb* urb);
    void NoteConfiguration(uint8_t value);

    void FrameLoop();
    // Reads the calling thread's CPU time, so only the worker thread may call it.
    void SampleWorkerCpu() { workerCpuNs_.store(ThreadCpuNs(), std::memory_order_relaxed); }

    usbsim::DeviceModel* const model_;
    const UsbfsOptions options_;
    std::string error_;
    std::string node_;     // /dev/bus/usb/BBB/AAA
    std::string syspath_;  // /sys/devices/usbB/B-1
    std::vector<uint8_t> descriptors_;  // device descriptor, then every configuration
    // One entry per configuration, in the order they were read from the model.
    std::vector<Configuration> configurations_;
    // True only in the core that won gSlotTaken; Shutdown gives the slot back only then.
    bool ownsSlot_ = false;

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* base_ = nullptr;
    std::vector<gulong> baseHandlers_;
    // Looks for clients that closed the node, on the worker's main context
    // (umockdev tells of a closed client in no other way).
    GSource* sweep_ = nullptr;
    std::set<UMockdevIoctlClient*> connected_;  // owned references
    // The testbed's root directory, placed in front of /dev paths to reach the real files.
    std::string root_;
    // The handler's own end of the node FIFO; reading or writing whole slots through it is what
    // clients see as POLLOUT; -1 once closed.
    int fifo_ = -1;

    // Guards the testbed's sysfs tree against a concurrent Unplug.
    std::mutex sysfsMu_;

    mutable std::mutex mu_;
    // Wakes the frame thread when isochronous work arrives, on Unplug and on Shutdown.
    std::condition_variable frameWake_;
    std::condition_variable idle_;  // inFlight_ cleared, active_ dropped, a client left
    // Set only by Shutdown, under mu_, to end FrameLoop.
    bool stopping_ = false;
    // Set once the handlers are disconnected: Serve then answers ENODEV, and new clients are no
    // longer tracked.
    bool closed_ = false;
    // Set by Unplug: most requests fail with ENODEV, but URBs already done can still be reaped.
    bool gone_ = false;
    int active_ = 0;  // handler calls inside the model or the URB lists
    // True while the frame thread fills head URBs outside mu_; Discard, ClientGone, KillIsoLocked
    // and Unplug wait for it to clear before taking URBs.
    bool inFlight_ = false;
    // True while one slot of the FIFO has been read out, i.e. while done_ is not empty and clients
    // see POLLOUT.
    bool signalled_ = false;
    // 0 means unconfigured, and then FindEndpointLocked finds nothing.
    uint8_t configuration_ = 0;
    std::array<uint8_t, kMaxInterfaces> alternate_{};
    // The client holding each interface; null means unclaimed. ClientGone clears a departed
    // client's claims.
    std::array<UMockdevIoctlClient*, kMaxInterfaces> claimedBy_{};
    // Keyed by endpoint address; the front URB of each queue is the one being filled.
    std::map<uint8_t, std::deque<Urb*>> isoQueues_;
    std::vector<Urb*> parked_;  // interrupt and bulk URBs: the model never answers them
    // Completed URBs of all clients, oldest first; Reap takes a client's oldest.
    std::deque<Urb*> done_;
    // Each client's position in descriptors_ for read(); it is dropped when the client leaves.
    std::map<UMockdevIoctlClient*, size_t> readOffset_;
    // When isochronous work arrived after a spell with none; frames that began before it only get
    // StartOfFrame.
    Clock::time_point workSince_{};
    // The number of the last frame started; it counts up from 1.
    uint64_t frame_ = 0;
    // Shared so that the frame thread can call its copy outside mu_ while SetIsoPacketHook swaps
    // in another one.
    std::shared_ptr<const IsoPacketHook> hook_;
    std::thread frameThread_;

    // The counters are read with relaxed loads by GetStats, so they are only loosely in step with
    // each other.
    std::atomic<uint64_t> framesStat_{0};
    std::atomic<uint64_t> isoUrbs_{0};
    std::atomic<uint64_t> controlUrbs_{0};
    std::atomic<uint64_t> ioctls_{0};
    std::atomic<int64_t> workerCpuNs_{0};
    std::atomic<int64_t> frameCpuNs_{0};
};

namespace {
// A testbed sets UMOCKDEV_DIR for the whole process: only one at a time.
std::atomic<bool> gSlotTaken{false};
}  // namespace

// Shutdown checks each resource first, so running it after a failed Start, or twice, does no harm.
UsbfsDevice::Core::~Core() { Shutdown(); }

// Each failure leaves error_ set and returns; the constructor then calls Shutdown, which undoes
// whatever was already built.
bool UsbfsDevice::Core::Start() {
    auto fail = [this](std::string why) {
        error_ = std::move(why);
        return false;
    };
    if (model_ == nullptr) return fail("no device model");
    if (options_.bus == 0 || options_.address == 0 || options_.address > 127)
        return fail("bus must be 1-255 and address 1-127");
    if (!UnderUmockdev()) return fail("libumockdev-preload is not loaded (see usbemu::ReexecUnderUmockdev)");
    // exchange returns the previous value, so only the first live device gets the slot; a second
    // one fails without touching ownsSlot_.
    if (gSlotTaken.exchange(true)) return fail("another UsbfsDevice is alive in this process");
    ownsSlot_ = true;

    // The model's own descriptors, read as a host reads them.
    std::vector<uint8_t> buf(65535);
    uint32_t actual = 0;
    // A standard GET_DESCRIPTOR for the 18-byte device descriptor; the check below wants bLength
    // of at least 18 and bDescriptorType 1.
    uint32_t st = model_->Control(usbsim::SetupPacket{0x80, 6, 0x0100, 0, 18}, buf.data(), &actual);
    if (st != usbsim::kUsbdSuccess || actual < 18 || buf[0] < 18 || buf[1] != 1)
        return fail("the model gave no device descriptor");
    descriptors_.assign(buf.begin(), buf.begin() + 18);
    // buf[17] is bNumConfigurations; e.g. a model reporting 10 has only 8 read.
    const uint32_t numConfigurations = std::min<uint32_t>(buf[17], kMaxConfigurations);
    for (uint32_t i = 0; i < numConfigurations; ++i) {
        // The high byte 2 asks for a configuration descriptor and the low byte is its index.
        const uint16_t value = static_cast<uint16_t>(0x0200 | i);
        actual = 0;
        // The first 9 bytes are read only to learn wTotalLength, from bytes 2 and 3.
        st = model_->Control(usbsim::SetupPacket{0x80, 6, value, 0, 9}, buf.data(), &actual);
        if (st != usbsim::kUsbdSuccess || actual < 9 || buf[1] != 2)
            return fail("the model gave no configuration descriptor " + std::to_string(i));
        const uint16_t total = static_cast<uint16_t>(buf[2] | buf[3] << 8);
        if (total < 9) return fail("configuration descriptor " + std::to_string(i) + " has wTotalLength < 9");
        actual = 0;
        // The second read must return exactly wTotalLength bytes, e.g. 9 for the configuration
        // plus 9 per interface and 7 per endpoint.
        st = model_->Control(usbsim::SetupPacket{0x80, 6, value, 0, total}, buf.data(), &actual);
        if (st != usbsim::kUsbdSuccess || actual != total)
            return fail("the model gave a short configuration " + std::to_string(i));
        std::vector<uint8_t> config(buf.begin(), buf.begin() + total);
        configurations_.push_back(ParseConfiguration(config));
        // The device descriptor followed by every configuration in index order: what Read serves
        // and what the H: line carries.
        descriptors_.insert(descriptors_.end(), config.begin(), config.end());
    }

    const unsigned bus = options_.bus, address = options_.address;
    // Bus 3 and address 7 give /dev/bus/usb/003/007, hub usb3, device 3-1 and syspath
    // /sys/devices/usb3/3-1.
    node_ = Format("/dev/bus/usb/%03u/%03u", bus, address);
    const std::string hubName = Format("usb%u", bus);
    const std::string devName = Format("%u-1", bus);
    syspath_ = "/sys/devices/" + hubName + "/" + devName;

    testbed_ = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);

    base_ = umockdev_ioctl_base_new();
    // Every connection carries its own NewRef, which DropRef frees when Shutdown disconnects it.
    baseHandlers_.push_back(g_signal_connect_data(base_, "handle-ioctl", G_CALLBACK(&Core::OnIoctl), NewRef(),
                                                  &Core::DropRef, GConnectFlags(0)));
    baseHandlers_.push_back(g_signal_connect_data(base_, "handle-read", G_CALLBACK(&Core::OnRead), NewRef(),
                                                  &Core::DropRef, GConnectFlags(0)));
    baseHandlers_.push_back(g_signal_connect_data(base_, "handle-write", G_CALLBACK(&Core::OnWrite), NewRef(),
                                                  &Core::DropRef, GConnectFlags(0)));
    baseHandlers_.push_back(g_signal_connect_data(base_, "client-connected", G_CALLBACK(&Core::OnClientConnected),
                                                  NewRef(), &Core::DropRef, GConnectFlags(0)));
    GError* err = nullptr;
    // Attaching before the node file exists; a failure here leaves the error text in error_.
    if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), base_, &err)) {
        std::string why = std::string("attaching the ioctl handler failed: ") + (err ? err->message : "?");
        g_clear_error(&err);
        return fail(why);
    }

    // The node: a FIFO filled to the brim, so a client's poll sees POLLOUT
    // only while the handler keeps one slot free (something to reap).
    const std::string dir = root_ + Format("/dev/bus/usb/%03u", bus);
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return fail("cannot create " + dir);
    // A hidden temporary name that is renamed into place, so the node appears only once it is
    // complete and filled.
    const std::string tmp = dir + Format("/.%03u.new", address);
    const std::string node = root_ + node_;
    if (mkfifo(tmp.c_str(), 0600) != 0) return fail("mkfifo " + tmp + ": " + std::strerror(errno));
    // O_RDWR opens a FIFO without waiting for a second end, and O_NONBLOCK lets the fill loop stop
    // at EAGAIN instead of blocking.
    fifo_ = open(tmp.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) return fail("opening " + tmp + ": " + std::strerror(errno));
    // With denyOpen the node gets mode 0000, so an open that the mode is checked for fails as for
    // a user without access.
    if (fchmod(fifo_, options_.denyOpen ? 0000 : 0666) != 0) return fail(std::string("fchmod: ") + std::strerror(errno));
    // The result of shrinking the pipe to one page is ignored; with a bigger pipe the loop below
    // just writes more slots.
    fcntl(fifo_, F_SETPIPE_SZ, static_cast<int>(kSlot));  // one slot is enough; a bigger pipe works too
    static const char filler[kSlot] = {};
    // Writes whole slots until the pipe is full (EAGAIN); a short write or any other error fails
    // Start.
    for (;;) {
        ssize_t n = write(fifo_, filler, kSlot);
        if (n == static_cast<ssize_t>(kSlot)) continue;
        if (n < 0 && errno == EAGAIN) break;
        return fail(std::string("filling the FIFO: ") + std::strerror(errno));
    }
    if (rename(tmp.c_str(), node.c_str()) != 0) return fail("rename to " + node + ": " + std::strerror(errno));

    // idVendor, idProduct and bcdDevice are at bytes 8, 10 and 12 of the device descriptor,
    // little-endian.
    const uint16_t vid = static_cast<uint16_t>(descriptors_[8] | descriptors_[9] << 8);
    const uint16_t pid = static_cast<uint16_t>(descriptors_[10] | descriptors_[11] << 8);
    const uint16_t bcd = static_cast<uint16_t>(descriptors_[12] | descriptors_[13] << 8);
    // Minors of major 189 follow the kernel's usb_device numbering, (bus - 1) * 128 + address - 1,
    // e.g. bus 3 gives 256 for the hub at address 1 and 262 for address 7.
    const unsigned hubMinor = (bus - 1) * 128, devMinor = hubMinor + address - 1;

    // umockdev record lines: P is the device path, E a property, A an attribute and H a binary
    // attribute in hex; attribute values end in an escaped newline, as sysfs files do.
    std::string hub;
    hub += "P: /devices/" + hubName + "\n";
    hub += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    hub += Format("E: BUSNUM=%03u\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/%03u/001\n", bus, bus);
    hub += Format("E: MAJOR=189\nE: MINOR=%u\n", hubMinor);
    hub += "E: PRODUCT=1d6b/1/100\nE: TYPE=9/0/0\n";
    hub += Format("A: busnum=%u\\n\nA: devnum=1\\n\nA: dev=189:%u\\n\n", bus, hubMinor);
    hub += "A: speed=12\\n\nA: bConfigurationValue=1\\n\nA: devpath=0\\n\nA: maxchild=1\\n\n";
    hub += "A: idVendor=1d6b\\n\nA: idProduct=0001\\n\nA: bDeviceClass=09\\n\nA: version= 1.10\\n\n";
    // The blank line ends the hub's record before the device's begins.
    hub += "H: descriptors=" + Hex(kRootHubDescriptors) + "\n\n";

    std::string dev;
    dev += "P: /devices/" + hubName + "/" + devName + "\n";
    dev += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    dev += Format("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", bus, address);
    dev += "E: DEVNAME=" + node_ + "\n";
    dev += Format("E: MAJOR=189\nE: MINOR=%u\n", devMinor);
    // PRODUCT uses unpadded hex, e.g. 46d/825/10, while idVendor and idProduct below are padded to
    // four digits.
    dev += Format("E: PRODUCT=%x/%x/%x\n", vid, pid, bcd);
    dev += Format("E: TYPE=%u/%u/%u\n", descriptors_[4], descriptors_[5], descriptors_[6]);
    dev += Format("A: busnum=%u\\n\nA: devnum=%u\\n\nA: dev=189:%u\\n\n", bus, address, devMinor);
    dev += "A: speed=12\\n\nA: devpath=1\\n\nA: maxchild=0\\n\n";
    dev += Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n", vid, pid, bcd);
    dev += Format("A: bDeviceClass=%02x\\n\nA: bDeviceSubClass=%02x\\n\nA: bDeviceProtocol=%02x\\n\n",
                  descriptors_[4], descriptors_[5], descriptors_[6]);
    dev += Format("A: bNumConfigurations=%u\\n\nA: bMaxPacketSize0=%u\\n\n", descriptors_[17], descriptors_[7]);
    // The version comes from bcdUSB (bytes 3 and 2), e.g. 0x0110 gives " 1.10".
    dev += Format("A: version=%2x.%02x\\n\n", descriptors_[3], descriptors_[2]);
    dev += "H: descriptors=" + Hex(descriptors_) + "\n";

    const std::string all = hub + dev;
    if (!umockdev_testbed_add_from_string(testbed_, all.c_str(), &err)) {
        std::string why = std::string("adding the devices failed: ") + (err ? err->message : "?");
        g_clear_error(&err);
        return fail(why);
    }
    // Unconfigured until a client sets a configuration: the kernel shows an empty attribute.
    umockdev_testbed_set_attribute(testbed_, syspath_.c_str(), "bConfigurationValue", "");

    // Started last, once descriptors, node and sysfs all exist; Shutdown stops it first.
    frameThread_ = std::thread([this] { FrameLoop(); });
    return true;
}

// Order matters: the frame thread stops, departed clients are swept, handlers are disconnected and
// running calls drained, and only then are the URBs and client references freed and the testbed
// released. Each step checks its own state, so Shutdown can run twice.
void UsbfsDevice::Core::Shutdown() {
    if (frameThread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(mu_);
            stopping_ = true;
        }
        frameWake_.notify_all();
        frameThread_.join();
    }
    if (base_ != nullptr) {
        // Clients that closed just before are still being let go by the
        // worker: wait for that (briefly) so nothing of theirs is left behind.
        {
            std::unique_lock<std::mutex> g(mu_);
            const auto end = Clock::now() + std::chrono::seconds(1);
            while (!connected_.empty() && Clock::now() < end) {
                if (sweep_ != nullptr) g_source_set_ready_time(sweep_, 0);  // look now, not in 20 ms
                // A 2 ms wait between checks, up to 1 s in all; clients still connected after that
                // are let go below.
                idle_.wait_for(g, std::chrono::milliseconds(2));
            }
            // Destroying the source runs DropSourceRef on its reference; the unref drops the one
            // sweep_ held.
            if (sweep_ != nullptr) {
                g_source_destroy(sweep_);
                g_source_unref(sweep_);
                sweep_ = nullptr;
            }
        }
        // Disconnecting frees each connection's NewRef through DropRef.
        for (gulong id : baseHandlers_) g_signal_handler_disconnect(base_, id);
        baseHandlers_.clear();
        std::unique_lock<std::mutex> g(mu_);
        closed_ = true;
        // After closed_ no new call gets in; waiting for active_ to reach 0 means no handler still
        // touches the lists being emptied below.
        idle_.wait(g, [this] { return active_ == 0; });
    }
    // The URBs are collected under mu_ but released outside it, since releasing drops GObject
    // references.
    std::vector<Urb*> all;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& [ep, q] : isoQueues_) all.insert(all.end(), q.begin(), q.end());
        isoQueues_.clear();
        all.insert(all.end(), parked_.begin(), parked_.end());
        parked_.clear();
        all.insert(all.end(), done_.begin(), done_.end());
        done_.clear();
    }
    for (Urb* urb : all) ReleaseUrb(urb);
    std::set<UMockdevIoctlClient*> clients;
    {
        std::lock_guard<std::mutex> g(mu_);
        clients.swap(connected_);
    }
    // Drops the references connected_ held.
    for (UMockdevIoctlClient* client : clients) g_object_unref(client);
    if (fifo_ >= 0) {
        close(fifo_);
        fifo_ = -1;
    }
    if (testbed_ != nullptr) {
        g_object_unref(testbed_);
        testbed_ = nullptr;
    }
    if (base_ != nullptr) {
        g_object_unref(base_);
        base_ = nullptr;
    }
    if (ownsSlot_) {
        ownsSlot_ = false;
        // Frees the process-wide slot for the next UsbfsDevice.
        gSlotTaken.store(false);
    }
}

// Drops the two references taken at submit; the local buffer lives in data, so it goes with it.
void UsbfsDevice::Core::ReleaseUrb(Urb* urb) {
    if (urb->data != nullptr) g_object_unref(urb->data);
    if (urb->client != nullptr) g_object_unref(urb->client);
    delete urb;
}

void UsbfsDevice::Core::DropRef(gpointer self, GClosure*) { delete static_cast<std::shared_ptr<Core>*>(self); }

gboolean UsbfsDevice::Core::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    // Returning TRUE tells umockdev the request was handled; Serve completes the client itself.
    return (*static_cast<std::shared_ptr<Core>*>(self))->Serve(client, Request::Ioctl);
}
gboolean UsbfsDevice::Core::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return (*static_cast<std::shared_ptr<Core>*>(self))->Serve(client, Request::Read);
}
gboolean UsbfsDevice::Core::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return (*static_cast<std::shared_ptr<Core>*>(self))->Serve(client, Request::Write);
}

void UsbfsDevice::Core::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    // The reference is only borrowed here; the Core pointer stays valid because this connection's
    // NewRef keeps the core alive.
    Core* core = static_cast<std::shared_ptr<Core>*>(self)->get();
    std::lock_guard<std::mutex> g(core->mu_);
    // After Shutdown closed the core, a client is not tracked, so nothing would release a
    // reference taken for it.
    if (core->closed_) return;
    // The extra reference keeps the client object alive until ClientGone or Shutdown drops it.
    core->connected_.insert(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)));
    if (core->sweep_ == nullptr) {
        // Runs on the context this signal came from: the worker's.
        core->sweep_ = g_timeout_source_new(20);
        // The source holds its own NewRef, freed by DropSourceRef when the source is destroyed.
        g_source_set_callback(core->sweep_, &Core::OnSweep, core->NewRef(), &Core::DropSourceRef);
        g_source_attach(core->sweep_, g_main_context_get_thread_default());
    }
}

gboolean UsbfsDevice::Core::OnSweep(gpointer self) {
    return (*static_cast<std::shared_ptr<Core>*>(self))->Sweep() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Departed clients are found under mu_ but handled outside it, because ClientGone locks mu_
// itself.
bool UsbfsDevice::Core::Sweep() {
    std::vector<UMockdevIoctlClient*> gone;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (UMockdevIoctlClient* client : connected_)
            if (!umockdev_ioctl_client_get_connected(client)) gone.push_back(client);
    }
    for (UMockdevIoctlClient* client : gone) ClientGone(client);
    std::lock_guard<std::mutex> g(mu_);
    // A null sweep_ means Shutdown is destroying the source, so it must not be kept.
    if (!connected_.empty() && sweep_ != nullptr) return true;
    // Nobody left to watch (or shutting down): the next client starts another.
    if (sweep_ != nullptr) {
        g_source_unref(sweep_);
        sweep_ = nullptr;
    }
    return false;
}

// The kernel kills and frees the URBs of a file that is closed.
void UsbfsDevice::Core::ClientGone(UMockdevIoctlClient* client) {
    std::vector<Urb*> dropped;
    bool tracked = false;
    {
        std::unique_lock<std::mutex> g(mu_);
        // Waits out a frame in progress, so no URB the frame thread is filling is freed under it.
        WaitIdleLocked(g);
        auto take = [&](auto& list) {
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->client == client) {
                    dropped.push_back(*it);
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        };
        for (auto& [ep, q] : isoQueues_) take(q);
        take(parked_);
        take(done_);
        // Interfaces the departed client claimed become free for others.
        for (auto& owner : claimedBy_)
            if (owner == client) owner = nullptr;
        readOffset_.erase(client);
        // done_ may now be empty, in which case the FIFO slot is refilled and POLLOUT ends.
        UpdateSignalLocked();
        // Only a client found in connected_ has a reference to drop; Shutdown may already have
        // taken the set.
        tracked = connected_.erase(client) != 0;
    }
    idle_.notify_all();
    for (Urb* urb : dropped) ReleaseUrb(urb);
    if (tracked) g_object_unref(client);  // the reference connected_ held
}

// Every request counts in ioctls_; whatever the result, the client is completed and TRUE is
// returned.
gboolean UsbfsDevice::Core::Serve(UMockdevIoctlClient* client, Request kind) {
    ioctls_.fetch_add(1, std::memory_order_relaxed);
    bool closed = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        closed = closed_;
        // active_ is raised while still under the lock, so Shutdown's wait for active_ == 0 covers
        // this call.
        if (!closed) active_++;
    }
    if (closed) {
        // A closed core answers every request with ENODEV without looking at it.
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    Reply r = kind == Request::Ioctl ? Dispatch(client, umockdev_ioctl_client_get_request(client), arg)
              : kind == Request::Read ? Read(client, arg)
                                      : Fail(EINVAL);  // usbfs has no write
    {
        std::lock_guard<std::mutex> g(mu_);
        active_--;
    }
    idle_.notify_all();
    // The thread's whole time so far (the worker serves nothing but the
    // testbed): one sample a request is enough, and costs a system call.
    SampleWorkerCpu();
    umockdev_ioctl_client_complete(client, r.ret, r.err);
    return TRUE;
}

// Reads continue from the client's last position, e.g. with 52 bytes of descriptors, a 64-byte
// read gets 52 and the next gets 0, the end of the file.
Reply UsbfsDevice::Core::Read(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The kernel's read of a usbfs node: the raw descriptors.
    std::lock_guard<std::mutex> g(mu_);
    if (gone_) return Fail(ENODEV);
    size_t& offset = readOffset_[client];
    size_t n = 0;
    if (offset < descriptors_.size()) {
        n = std::min<size_t>(arg->data_len, descriptors_.size() - offset);
        std::memcpy(arg->data, descriptors_.data() + offset, n);
        offset += n;
    }
    return Reply{static_cast<long>(n), 0};
}

Reply UsbfsDevice::Core::Dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg) {
    const unsigned int req = static_cast<unsigned int>(request);
    // Reaping is handled before the gone_ check, because completed URBs stay reapable after an
    // unplug.
    if (req == USBDEVFS_REAPURB || req == USBDEVFS_REAPURBNDELAY) return Reap(client, arg);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (gone_) return Fail(ENODEV);
    }
    GError* err = nullptr;
    // The error object is cleared at once; callers treat a null result as EFAULT.
    auto resolve = [&](size_t size) {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, &err);
        g_clear_error(&err);
        return d;
    };
    switch (req) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = resolve(sizeof(uint32_t));
        if (d == nullptr) return Fail(EFAULT);
        // REAP_AFTER_DISCONNECT matches Reap keeping done URBs after an unplug.
        const uint32_t caps = USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION;
        std::memcpy(d->data, &caps, sizeof caps);
        g_object_unref(d);
        return kOk;
    }
    case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
    case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* d = resolve(sizeof(unsigned int));
        if (d == nullptr) return Fail(EFAULT);
        unsigned int interface = 0;
        std::memcpy(&interface, d->data, sizeof interface);
        g_object_unref(d);
        if (req == USBDEVFS_CLAIMINTERFACE) return Claim(client, interface);
        std::lock_guard<std::mutex> g(mu_);
        // Only the client holding an interface may release it.
        if (interface >= kMaxInterfaces || claimedBy_[interface] != client) return Fail(EINVAL);
        claimedBy_[interface] = nullptr;
        return kOk;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* d = resolve(sizeof(usbdevfs_disconnect_claim));
        if (d == nullptr) return Fail(EFAULT);
        usbdevfs_disconnect_claim dc{};
        std::memcpy(&dc, d->data, sizeof dc);
        g_object_unref(d);
        // There is no driver to disconnect, so this is a plain claim; the flags and driver name
        // are ignored.
        return Claim(client, dc.interface);
    }
    case USBDEVFS_GETDRIVER:
        return Fail(ENODATA);  // no kernel driver is bound to any interface
    case USBDEVFS_IOCTL:
        return DriverIoctl(arg);
    case USBDEVFS_SETCONFIGURATION:
        return SetConfiguration(arg);
    case USBDEVFS_SETINTERFACE:
        return SetInterface(arg);
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        return ResetPipe(arg);
    case USBDEVFS_RESET:
        // A reset succeeds without changing any state.
        return kOk;
    case USBDEVFS_CONTROL:
        return SyncControl(arg);
    case USBDEVFS_GET_SPEED:
        return Reply{2, 0};  // USB_SPEED_FULL
    default:
        // Requests not listed here get ENOTTY, as for an ioctl the node does not know.
        return Fail(ENOTTY);
    }
}

Reply UsbfsDevice::Core::Claim(UMockdevIoctlClient* client, unsigned interface) {
    // With claimBusy every claim fails with EBUSY, whatever the interface.
    if (options_.claimBusy) return Fail(EBUSY);
    std::lock_guard<std::mutex> g(mu_);
    if (interface >= kMaxInterfaces) return Fail(EINVAL);
    // Claiming again by the holder succeeds; a claim by another client fails with EBUSY.
    if (claimedBy_[interface] != nullptr && claimedBy_[interface] != client) return Fail(EBUSY);
    claimedBy_[interface] = client;
    return kOk;
}

Reply UsbfsDevice::Core::DriverIoctl(UMockdevIoctlData* arg) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &err);
    g_clear_error(&err);
    if (d == nullptr) return Fail(EFAULT);
    usbdevfs_ioctl io{};
    std::memcpy(&io, d->data, sizeof io);
    g_object_unref(d);
    // No driver is bound, so there is nothing to disconnect; CONNECT is a no-op that succeeds.
    if (static_cast<unsigned int>(io.ioctl_code) == USBDEVFS_DISCONNECT) return Fail(ENODATA);
    if (static_cast<unsigned int>(io.ioctl_code) == USBDEVFS_CONNECT) return kOk;
    return Fail(ENOTTY);
}

uint32_t UsbfsDevice::Core::RunControl(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    // The standard SET_CONFIGURATION (bmRequestType 0x00, bRequest 9) and SET_INTERFACE (0x01, 11)
    // requests.
    const bool setConfig = setup.bmRequestType == 0x00 && setup.bRequest == 9;
    const bool setInterface = setup.bmRequestType == 0x01 && setup.bRequest == 11;
    if (setConfig || setInterface) {
        std::unique_lock<std::mutex> g(mu_);
        // As for the ioctl forms, isochronous URBs are ended before the model switches.
        KillIsoLocked(g, -ENOENT, -EXDEV);
    }
    *actual = 0;
    uint32_t st = model_->Control(setup, data, actual);
    if (st == usbsim::kUsbdSuccess) {
        if (setConfig) NoteConfiguration(static_cast<uint8_t>(setup.wValue));
        // The interface number is bounds-checked before it is used as an index.
        if (setInterface && setup.wIndex < kMaxInterfaces) {
            std::lock_guard<std::mutex> g(mu_);
            alternate_[setup.wIndex] = static_cast<uint8_t>(setup.wValue);
        }
    }
    // The data stage's length: what the model returned, or all that was sent.
    if (st != usbsim::kUsbdSuccess) {
        *actual = 0;
    } else if ((setup.bmRequestType & 0x80) != 0) {
        *actual = std::min<uint32_t>(*actual, setup.wLength);
    } else {
        *actual = setup.wLength;
    }
    // For example, an IN request with wLength 64 that the model answers with 18 bytes gives 18; an
    // OUT with wLength 4 gives 4; a failure gives 0.
    return st;
}

// The state is updated first; then sysfsMu_ is taken before mu_, and gone_ is checked under both,
// so the attribute is never written while Unplug removes the device or after it has.
void UsbfsDevice::Core::NoteConfiguration(uint8_t value) {
    {
        std::lock_guard<std::mutex> g(mu_);
        configuration_ = value;
        alternate_.fill(0);
    }
    std::lock_guard<std::mutex> s(sysfsMu_);
    std::lock_guard<std::mutex> g(mu_);
    if (gone_) return;
    // 0 writes an empty attribute, as for an unconfigured device; e.g. 1 writes "1\n".
    const std::string text = value == 0 ? std::string() : std::to_string(value) + "\n";
    umockdev_testbed_set_attribute(testbed_, syspath_.c_str(), "bConfigurationValue", text.c_str());
}

Reply UsbfsDevice::Core::SetConfiguration(UMockdevIoctlData* arg) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &err);
    g_clear_error(&err);
    if (d == nullptr) return Fail(EFAULT);
    int value = 0;
    std::memcpy(&value, d->data, sizeof value);
    g_object_unref(d);
    if (value == -1) value = 0;  // "unconfigured", as libusb asks for it
    // Only 0 or a bConfigurationValue read from the model is accepted.
    if (value != 0 && std::none_of(configurations_.begin(), configurations_.end(),
                                   [&](const Configuration& c) { return c.value == value; }))
        return Fail(EINVAL);
    {
        std::unique_lock<std::mutex> g(mu_);
        KillIsoLocked(g, -ENOENT, -EXDEV);
    }
    const uint32_t st = model_->SetConfiguration(static_cast<uint8_t>(value));
    // The model's no-bandwidth status becomes ENOSPC; any other failure becomes EPIPE.
    if (st == usbsim::kUsbdNoBandwidth) return Fail(ENOSPC);
    if (st != usbsim::kUsbdSuccess) return Fail(EPIPE);
    NoteConfiguration(static_cast<uint8_t>(value));
    return kOk;
}

Reply UsbfsDevice::Core::SetInterface(UMockdevIoctlData* arg) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), &err);
    g_clear_error(&err);
    if (d == nullptr) return Fail(EFAULT);
    usbdevfs_setinterface si{};
    std::memcpy(&si, d->data, sizeof si);
    g_object_unref(d);
    {
        std::unique_lock<std::mutex> g(mu_);
        const Configuration* config = nullptr;
        for (const Configuration& c : configurations_)
            if (configuration_ != 0 && c.value == configuration_) config = &c;
        // Needs a configured device and an alternate setting that this configuration's descriptors
        // list for the interface.
        if (config == nullptr || si.interface >= kMaxInterfaces ||
            std::none_of(config->alternates.begin(), config->alternates.end(), [&](const AltSetting& a) {
                return a.interface == si.interface && a.alternate == si.altsetting;
            }))
            return Fail(EINVAL);
        KillIsoLocked(g, -ENOENT, -EXDEV);
    }
    const uint32_t st = model_->SetInterface(static_cast<uint8_t>(si.interface), static_cast<uint8_t>(si.altsetting));
    if (st == usbsim::kUsbdNoBandwidth) return Fail(ENOSPC);
    if (st != usbsim::kUsbdSuccess) return Fail(EPIPE);
    std::lock_guard<std::mutex> g(mu_);
    // Recorded only after the model accepted it, so FindEndpointLocked sees the new endpoints from
    // here on.
    alternate_[si.interface] = static_cast<uint8_t>(si.altsetting);
    return kOk;
}

Reply UsbfsDevice::Core::ResetPipe(UMockdevIoctlData* arg) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &err);
    g_clear_error(&err);
    if (d == nullptr) return Fail(EFAULT);
    unsigned int ep = 0;
    std::memcpy(&ep, d->data, sizeof ep);
    g_object_unref(d);
    {
        std::lock_guard<std::mutex> g(mu_);
        // Endpoint 0 (0x00 or 0x80) is always accepted; other endpoints must belong to an active
        // alternate setting, and values above 0xFF are rejected.
        if (ep > 0xFF || ((ep & 0x7F) != 0 && FindEndpointLocked(static_cast<uint8_t>(ep)) == nullptr))
            return Fail(ENOENT);
    }
    return model_->ResetPipe(static_cast<uint8_t>(ep)) == usbsim::kUsbdSuccess ? kOk : Fail(EPIPE);
}

Reply UsbfsDevice::Core::SyncControl(UMockdevIoctlData* arg) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &err);
    g_clear_error(&err);
    if (d == nullptr) return Fail(EFAULT);
    usbdevfs_ctrltransfer ct{};
    std::memcpy(&ct, d->data, sizeof ct);
    // Larger than usbfs accepts, so the request is rejected before any client memory is read.
    if (ct.wLength > kMaxControlData) {
        g_object_unref(d);
        return Fail(EINVAL);
    }
    uint8_t* data = nullptr;
    if (ct.wLength > 0) {
        UMockdevIoctlData* b = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_ctrltransfer, data), ct.wLength, &err);
        g_clear_error(&err);
        if (b == nullptr) {
            g_object_unref(d);
            return Fail(EFAULT);
        }
        data = b->data;
        g_object_unref(b);  // d keeps it
    }
    g_object_unref(d);  // arg keeps it until the reply is written back
    controlUrbs_.fetch_add(1, std::memory_order_relaxed);
    uint32_t actual = 0;
    const uint32_t st = RunControl(usbsim::SetupPacket{ct.bRequestType, ct.bRequest, ct.wValue, ct.wIndex, ct.wLength},
                                   data, &actual);
    // A successful transfer returns its data-stage length, e.g. 18 for a device descriptor; a
    // stall becomes EPIPE and other failures EPROTO.
    if (st == usbsim::kUsbdSuccess) return Reply{static_cast<long>(actual), 0};
    return Fail(st == usbsim::kUsbdStall ? EPIPE : EPROTO);
}

// Searches only the current configuration and each interface's current alternate setting, e.g.
// endpoint 0x81 of alternate 1 is not found while its interface is on alternate 0.
const EndpointInfo* UsbfsDevice::Core::FindEndpointLocked(uint8_t address) const {
    if (configuration_ == 0) return nullptr;
    for (const Configuration& c : configurations_) {
        if (c.value != configuration_) continue;
        for (const AltSetting& a : c.alternates) {
            if (a.interface >= kMaxInterfaces || alternate_[a.interface] != a.alternate) continue;
            for (const EndpointInfo& e : a.endpoints)
                if (e.address == address) return &e;
        }
    }
    return nullptr;
}

// The URB header is checked, re-resolved with its packet descriptors when it is isochronous, and
// checked against the active endpoints before its buffer is fetched. A control URB then runs at
// once, an isochronous one is queued for the frame thread, and interrupt or bulk URBs are parked.
Reply UsbfsDevice::Core::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* err = nullptr;
    // The first word of the argument holds the client's pointer to its URB; detach puts it back
    // after resolving changes it.
    const gulong clientAddr = *reinterpret_cast<const gulong*>(arg->data);
    // Unhooks what was resolved from the argument, so that completing the
    // submit writes nothing back: the URB goes back to the client at reaping.
    auto detach = [&] {
        *reinterpret_cast<gulong*>(arg->data) = clientAddr;
        umockdev_ioctl_data_reload(arg, &err);
        g_clear_error(&err);
    };

    UMockdevIoctlData* head = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err);
    g_clear_error(&err);
    if (head == nullptr) {
        detach();
        return Fail(EFAULT);
    }
    usbdevfs_urb h{};
    std::memcpy(&h, head->data, sizeof h);
    UMockdevIoctlData* data = head;
    const bool known = h.type == kUrbIso || h.type == kUrbControl || h.type == kUrbInterrupt || h.type == kUrbBulk;
    if (!known || h.buffer_length < 0 || h.buffer_length > kMaxBufferLength ||
        (h.buffer_length > 0 && h.buffer == nullptr) ||
        (h.type == kUrbIso && (h.number_of_packets < 1 || h.number_of_packets > kMaxIsoPackets))) {
        g_object_unref(head);
        detach();
        // A known type with a positive length and a null buffer gets EFAULT; every other failed
        // check gets EINVAL.
        return Fail(known && h.buffer_length > 0 && h.buffer == nullptr ? EFAULT : EINVAL);
    }
    if (h.type == kUrbIso) {
        // The packet descriptors follow the URB: fetch it again, whole.
        detach();
        g_object_unref(head);
        data = umockdev_ioctl_data_resolve(
            arg, 0, sizeof(usbdevfs_urb) + size_t(h.number_of_packets) * sizeof(usbdevfs_iso_packet_desc), &err);
        g_clear_error(&err);
        if (data == nullptr) {
            detach();
            return Fail(EFAULT);
        }
    }

    auto* urb = new Urb;
    urb->client = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
    urb->data = data;
    urb->u = reinterpret_cast<usbdevfs_urb*>(data->data);
    urb->clientAddr = clientAddr;
    urb->type = h.type;
    urb->endpoint = h.endpoint;
    urb->packets = h.type == kUrbIso ? h.number_of_packets : 0;
    // From here on, failures release the URB and with it the references it holds.
    auto reject = [&](int e) {
        detach();
        ReleaseUrb(urb);
        return Fail(e);
    };

    // Everything is checked before the buffer is fetched: reading a client's
    // bad buffer would not fail politely, the preload aborts the client.
    size_t need = static_cast<size_t>(h.buffer_length);
    if (h.type == kUrbControl) {
        // Control URBs go only to endpoint 0, and their buffer must hold at least the 8-byte setup
        // packet.
        if ((h.endpoint & 0x7F) != 0) return reject(ENOENT);
        if (h.buffer_length < 8) return reject(EINVAL);
    } else {
        if (h.type == kUrbIso && (h.endpoint & 0x80) == 0) return reject(EINVAL);  // the model only sends
        uint64_t total = 0;
        // For non-isochronous URBs packets is 0, so total stays 0 and the check always passes.
        for (int i = 0; i < urb->packets; ++i) total += urb->u->iso_frame_desc[i].length;
        if (total > static_cast<uint64_t>(h.buffer_length)) return reject(EINVAL);
        // An isochronous URB fetches only the bytes its packets ask for, e.g. 8 packets of 1023
        // fetch 8184 bytes even from a larger buffer.
        if (h.type == kUrbIso) need = static_cast<size_t>(total);
        std::lock_guard<std::mutex> g(mu_);
        if (gone_) return reject(ENODEV);
        const EndpointInfo* ep = FindEndpointLocked(h.endpoint);
        if (ep == nullptr) return reject(ENOENT);
        const uint8_t kind = ep->attributes & 3;
        if (h.type == kUrbIso) {
            if (kind != kXferIso) return reject(EINVAL);
            // The low 11 bits of wMaxPacketSize give the packet size, e.g. 0x13FF gives 1023.
            const uint32_t max = ep->maxPacket & 0x7FF;
            for (int i = 0; i < urb->packets; ++i)
                if (urb->u->iso_frame_desc[i].length > max) return reject(EMSGSIZE);
        } else if (h.type == kUrbInterrupt ? kind != kXferInterrupt : kind != kXferBulk && kind != kXferInterrupt) {
            return reject(EINVAL);
        }
    }

    if (need > 0) {
        // The buffer is resolved through the URB's buffer field, so it comes back to the client
        // with the URB when it is reaped.
        UMockdevIoctlData* b = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), need, &err);
        g_clear_error(&err);
        if (b == nullptr) return reject(EFAULT);
        urb->buffer = b->data;
        g_object_unref(b);  // the URB's data keeps it
    }
    // Unhooked only now, once everything that could fail has been checked.
    detach();

    // The result fields start clear, because the URB later goes back to the client whole.
    urb->u->status = 0;
    urb->u->actual_length = 0;
    urb->u->error_count = 0;
    if (h.type == kUrbControl) return SubmitControl(urb);

    std::unique_lock<std::mutex> g(mu_);
    if (gone_) {
        g.unlock();
        return reject(ENODEV);
    }
    if (h.type == kUrbIso) {
        for (int i = 0; i < urb->packets; ++i) {
            urb->u->iso_frame_desc[i].actual_length = 0;
            urb->u->iso_frame_desc[i].status = 0;
        }
        // workSince_ marks the arrival of work only when the queues were empty, for FrameLoop's
        // burst of idle frames.
        if (!HasIsoWorkLocked()) workSince_ = Clock::now();
        isoQueues_[h.endpoint].push_back(urb);
        // The frame thread is woken so it stops its idle sleep and starts filling the new URB.
        isoUrbs_.fetch_add(1, std::memory_order_relaxed);
        g.unlock();
        frameWake_.notify_all();
        return kOk;
    }
    // The model has no way to answer interrupt and bulk transfers: they wait,
    // as on a device that never has anything to say, until discarded or unplugged.
    parked_.push_back(urb);
    return kOk;
}

Reply UsbfsDevice::Core::SubmitControl(Urb* urb) {
    uint8_t* b = urb->buffer;
    // The 8-byte setup packet at the start of the buffer, with its 16-bit fields little-endian.
    const usbsim::SetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
                                    static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8)};
    // The data stage must fit after the setup packet, e.g. a 72-byte buffer allows wLength up to
    // 64.
    if (setup.wLength > urb->u->buffer_length - 8) {
        ReleaseUrb(urb);
        return Fail(EINVAL);
    }
    controlUrbs_.fetch_add(1, std::memory_order_relaxed);
    uint32_t actual = 0;
    const uint32_t st = RunControl(setup, b + 8, &actual);
    urb->u->actual_length = static_cast<int>(actual);
    // A stall becomes -EPIPE and any other failure -EPROTO, as for the synchronous form.
    urb->u->status = st == usbsim::kUsbdSuccess ? 0 : st == usbsim::kUsbdStall ? -EPIPE : -EPROTO;
    std::lock_guard<std::mutex> g(mu_);
    if (gone_) {
        // Unplugged while the model answered: the URB still completes, as
        // every URB in flight at a removal does.
        urb->u->status = -ESHUTDOWN;
        urb->u->actual_length = 0;
    }
    // The control URB is done before the submit returns and can be reaped straight away.
    done_.push_back(urb);
    UpdateSignalLocked();
    return kOk;
}

// REAPURB and REAPURBNDELAY behave alike: EAGAIN when the client has nothing done, ENODEV instead
// once the device is gone; otherwise the client's oldest done URB is handed back.
Reply UsbfsDevice::Core::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    {
        std::lock_guard<std::mutex> g(mu_);
        bool any = std::any_of(done_.begin(), done_.end(), [&](Urb* u) { return u->client == client; });
        if (!any) return Fail(gone_ ? ENODEV : EAGAIN);
    }
    GError* err = nullptr;
    // The argument is the client's pointer to where the reaped URB's address goes.
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &err);
    g_clear_error(&err);
    if (slot == nullptr) return Fail(EFAULT);
    Urb* urb = nullptr;
    {
        // Only this thread takes URBs off done_: the one seen above is still there.
        std::lock_guard<std::mutex> g(mu_);
        auto it = std::find_if(done_.begin(), done_.end(), [&](Urb* u) { return u->client == client; });
        urb = *it;
        done_.erase(it);
        UpdateSignalLocked();
    }
    // The client's pointer now designates the URB, which goes back with its
    // buffer when the reply is written.
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    g_object_unref(slot);
    ReleaseUrb(urb);
    return kOk;
}

// Finds a queued isochronous or parked URB by the client and address the client gave; it completes
// with -ENOENT and unfilled packets get -EXDEV. A URB already done, or an unknown address, gives
// EINVAL.
Reply UsbfsDevice::Core::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const gulong addr = *reinterpret_cast<const gulong*>(arg->data);
    std::unique_lock<std::mutex> g(mu_);
    // Waits out a frame in progress, so the head URB is not taken while it is being filled.
    WaitIdleLocked(g);
    auto match = [&](Urb* u) { return u->client == client && u->clientAddr == addr; };
    for (auto& [ep, q] : isoQueues_) {
        auto it = std::find_if(q.begin(), q.end(), match);
        if (it == q.end()) continue;
        Urb* urb = *it;
        q.erase(it);
        FinishLocked(urb, -ENOENT, -EXDEV);
        return kOk;
    }
    auto it = std::find_if(parked_.begin(), parked_.end(), match);
    if (it == parked_.end()) return Fail(EINVAL);
    Urb* urb = *it;
    parked_.erase(it);
    FinishLocked(urb, -ENOENT, -EXDEV);
    return kOk;
}

bool UsbfsDevice::Core::HasIsoWorkLocked() const {
    // Nothing counts as work after an unplug, so FrameLoop only counts frames from then on.
    if (gone_) return false;
    return std::any_of(isoQueues_.begin(), isoQueues_.end(), [](const auto& q) { return !q.second.empty(); });
}

void UsbfsDevice::Core::WaitIdleLocked(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return !inFlight_; });
}

// Completes a URB that is no longer queued: the packets not yet filled get
// `unfilledStatus` and no data; it becomes reapable.
void UsbfsDevice::Core::FinishLocked(Urb* urb, int status, int unfilledStatus) {
    // For example, with 4 packets and next at 2, where the first two got 1000 and 800 bytes,
    // packets 2 and 3 get 0 bytes and unfilledStatus, error_count rises by 2, and actual_length
    // becomes 1800.
    usbdevfs_urb* u = urb->u;
    if (urb->type == kUrbIso) {
        int sum = 0;
        for (int i = 0; i < urb->packets; ++i) {
            usbdevfs_iso_packet_desc& d = u->iso_frame_desc[i];
            if (i >= urb->next) {
                d.actual_length = 0;
                d.status = static_cast<unsigned int>(unfilledStatus);
                u->error_count++;
            }
            sum += static_cast<int>(d.actual_length);
        }
        u->actual_length = sum;
    }
    u->status = status;
    done_.push_back(urb);
    UpdateSignalLocked();
}

// The kernel kills the isochronous URBs before changing the configuration
// or an interface: each ends with what it got so far.
void UsbfsDevice::Core::KillIsoLocked(std::unique_lock<std::mutex>& lock, int status, int unfilledStatus) {
    // Waits out a frame in progress before emptying every queue in place.
    WaitIdleLocked(lock);
    for (auto& [ep, q] : isoQueues_) {
        while (!q.empty()) {
            Urb* urb = q.front();
            q.pop_front();
            FinishLocked(urb, status, unfilledStatus);
        }
    }
}

// One slot is read out of the FIFO when done_ becomes non-empty, so clients see POLLOUT, and
// written back once it is empty. signalled_ changes only on a full-slot transfer, so a failed one
// is tried again on the next call.
void UsbfsDevice::Core::UpdateSignalLocked() {
    const bool want = !done_.empty();
    if (want == signalled_ || fifo_ < 0) return;
    char slot[kSlot];
    if (want) {
        if (read(fifo_, slot, kSlot) == static_cast<ssize_t>(kSlot)) signalled_ = true;
    } else {
        std::memset(slot, 0, kSlot);
        if (write(fifo_, slot, kSlot) == static_cast<ssize_t>(kSlot)) signalled_ = false;
    }
}

void UsbfsDevice::Core::Unplug() {
    {
        std::unique_lock<std::mutex> g(mu_);
        // Only the first call does anything; a core without a testbed has nothing to unplug.
        if (gone_ || testbed_ == nullptr) return;
        WaitIdleLocked(g);
        gone_ = true;
        for (auto& [ep, q] : isoQueues_) {
            // Queued and parked URBs end with -ESHUTDOWN and stay reapable in done_.
            for (Urb* urb : q) FinishLocked(urb, -ESHUTDOWN, -ESHUTDOWN);
            q.clear();
        }
        for (Urb* urb : parked_) FinishLocked(urb, -ESHUTDOWN, -ESHUTDOWN);
        parked_.clear();
    }
    frameWake_.notify_all();
    // Held while the sysfs tree changes, so NoteConfiguration cannot write the attribute at the
    // same time.
    std::lock_guard<std::mutex> s(sysfsMu_);
    // The uevent carries the properties the device still has.
    umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, syspath_.c_str());
    // No new clients: a failed open of the vanished node would otherwise
    // still connect to the handler (the preload connects before it looks at
    // the result) and never let go. Clients already connected stay served.
    GError* err = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &err);
    g_clear_error(&err);
}

// Keeps real time in 1 ms frames. Idle frames and those that began before work arrived are only
// started, in bursts; each frame with work fills one packet of every endpoint's head URB outside
// mu_, while inFlight_ is set.
void UsbfsDevice::Core::FrameLoop() {
    auto next = Clock::now() + kFrame;
    std::vector<Urb*> heads;
    std::unique_lock<std::mutex> g(mu_);
    while (!stopping_) {
        const auto now = Clock::now();
        if (now < next) {
            // Sleep to the next frame, or a few while there is nothing to move.
            frameWake_.wait_until(g, HasIsoWorkLocked() ? next : next + kIdleStep - kFrame);
            continue;
        }
        if (now - next > kMaxCatchUp) next = now - kMaxCatchUp;
        // After an unplug the frames are still counted, but the model is no longer called.
        usbsim::DeviceModel* model = gone_ ? nullptr : model_;
        const bool work = HasIsoWorkLocked();
        // Frames that began before the work arrived (or all due ones, when
        // there is none) only start: one call each, in a burst.
        const auto idleUntil = work ? workSince_ : now;
        if (next <= idleUntil) {
            // For example, next 3.5 ms before idleUntil gives 3 + 1 = 4 frames started in one
            // burst, and next moves 4 ms on.
            const uint64_t count = static_cast<uint64_t>((idleUntil - next) / kFrame) + 1;
            const uint64_t first = frame_ + 1;
            frame_ += count;
            next += count * kFrame;
            framesStat_.store(frame_, std::memory_order_relaxed);
            g.unlock();
            if (model != nullptr)
                for (uint64_t i = 0; i < count; ++i) model->StartOfFrame(first + i);
            frameCpuNs_.store(ThreadCpuNs(), std::memory_order_relaxed);
            g.lock();
            continue;
        }

        // One frame, one packet for the head URB of each endpoint.
        const uint64_t frame = ++frame_;
        next += kFrame;
        framesStat_.store(frame_, std::memory_order_relaxed);
        heads.clear();
        for (auto& [ep, q] : isoQueues_)
            if (!q.empty()) heads.push_back(q.front());
        std::shared_ptr<const IsoPacketHook> hook = hook_;
        // From here until the lock is taken again, no other thread removes these head URBs.
        inFlight_ = true;
        g.unlock();

        model->StartOfFrame(frame);
        for (Urb* urb : heads) {
            usbdevfs_iso_packet_desc& d = urb->u->iso_frame_desc[urb->next];
            uint8_t none[1];
            // A URB without a buffer has only zero-length packets; a one-byte scratch stands in
            // for it.
            uint8_t* data = urb->buffer != nullptr ? urb->buffer + urb->offset : none;
            uint32_t status = usbsim::kUsbdSuccess;
            uint32_t length = model->IsoIn(urb->endpoint, data, d.length, &status);
            // The model's length, and then the hook's, is clamped to the length the packet asked
            // for.
            length = std::min(length, d.length);
            if (hook && *hook) {
                (*hook)(frame, data, &length, &status);
                length = std::min(length, d.length);
            }
            d.actual_length = length;
            d.status = static_cast<unsigned int>(PacketErrno(status));
            if (status != usbsim::kUsbdSuccess) urb->u->error_count++;
            // start_frame records the frame of the URB's first packet.
            if (urb->next == 0) urb->u->start_frame = static_cast<int>(frame);
            // Advances by the requested length, not the actual one, so every packet keeps its
            // fixed place in the buffer.
            urb->offset += d.length;
            urb->next++;
        }
        // A CPU-time sample is a system call: one every 32 frames of work.
        if ((frame & 31) == 0) frameCpuNs_.store(ThreadCpuNs(), std::memory_order_relaxed);

        g.lock();
        inFlight_ = false;
        idle_.notify_all();
        for (Urb* urb : heads) {
            // Only URBs with every packet filled are completed; the others stay at the front for
            // the next frame.
            if (urb->next < urb->packets) continue;
            auto& q = isoQueues_[urb->endpoint];
            // Still at the front: nobody may take a URB while it is in flight.
            q.pop_front();
            FinishLocked(urb, 0, 0);
        }
    }
    // A final CPU sample, so GetStats sees the thread's whole time.
    frameCpuNs_.store(ThreadCpuNs(), std::memory_order_relaxed);
}

UsbfsDevice::UsbfsDevice(usbsim::DeviceModel* model, const UsbfsOptions& options)
    : core_(std::make_shared<Core>(model, options)) {
    // After a failed Start, Shutdown releases whatever was built; error_ keeps the reason for Ok
    // and Error.
    if (!core_->Start()) core_->Shutdown();
}

UsbfsDevice::~UsbfsDevice() { core_->Shutdown(); }

bool UsbfsDevice::Ok() const { return core_->error_.empty(); }
std::string UsbfsDevice::Error() const { return core_->error_; }
std::string UsbfsDevice::NodePath() const { return core_->node_; }
std::string UsbfsDevice::SysfsPath() const { return core_->syspath_; }
void UsbfsDevice::Unplug() { core_->Unplug(); }

void UsbfsDevice::SetIsoPacketHook(IsoPacketHook hook) {
    // An empty hook is stored as null, so the frame thread's hook && *hook test skips it.
    auto shared = hook ? std::make_shared<const IsoPacketHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> g(core_->mu_);
    // Swapped under mu_; a frame already in progress finishes with the hook it copied.
    core_->hook_ = std::move(shared);
}

// The fields are separate relaxed loads, so they may come from slightly different moments.
UsbfsDevice::Stats UsbfsDevice::GetStats() const {
    Stats s{};
    s.frames = core_->framesStat_.load(std::memory_order_relaxed);
    s.isoUrbs = core_->isoUrbs_.load(std::memory_order_relaxed);
    s.controlUrbs = core_->controlUrbs_.load(std::memory_order_relaxed);
    s.ioctls = core_->ioctls_.load(std::memory_order_relaxed);
    // CPU seconds add the last samples of both threads, e.g. 1.5e9 ns from the worker plus 0.5e9
    // ns from the frame thread give 2.0.
    s.handlerCpuSeconds = static_cast<double>(core_->workerCpuNs_.load(std::memory_order_relaxed) +
                                              core_->frameCpuNs_.load(std::memory_order_relaxed)) /
                          1e9;
    return s;
}

}  // namespace usbemu
