/*
 * A host controller for a real camera, carried over libusb. FindCameras lists the matching devices
 * and tries to open each one briefly. LibusbHost::Open picks one camera, claims interface 0, reads
 * its whole configuration descriptor and starts an event thread. IRPs sent to the device object
 * that Plug creates arrive at Dispatch, and SubmitUrb routes each URB. Configuration, interface
 * and pipe-reset requests run as blocking libusb calls. Control and isochronous requests become
 * asynchronous transfers, which ControlDone and IsoDone complete on the event thread. Loss of the
 * device, whether from hotplug, a failed call or a transfer status, goes to NoteGone, which acts
 * only once.
 */
#include "platform/usb/libusb/libusb_host.h"

#include <libusb.h>
#include <pthread.h>

#include <cstring>
#include <ctime>

#include "platform/nt/kernel_control.h"

namespace usbhost {

namespace {

// Built on the first call and then shared, with Dispatch as the handler for every IRP sent to a
// device object this host creates.
DRIVER_OBJECT& HostDriver() {
    static DRIVER_OBJECT d = usbsim::MakeHostDriver(LibusbHost::Dispatch);
    return d;
}

// Passed to each control transfer; isochronous transfers are filled with 0, which in libusb means
// no timeout.
constexpr unsigned kControlTimeoutMs = 5000;

// Returns this thread's CPU time in nanoseconds: 2 s and 500 ns gives 2000000500.
int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Adds the CPU the current thread spends in its scope to `sink`, when the
// host was asked to count (a clock read is a system call: not on every
// transfer otherwise).
class CpuSpan {
public:
    // `on` is read once here, so turning CountCpu off in the middle of a span does not change it;
    // a start of -1 makes the destructor add nothing.
    CpuSpan(std::atomic<int64_t>& sink, bool on) : sink_(sink), start_(on ? ThreadCpuNs() : -1) {}
    ~CpuSpan() {
        if (start_ >= 0) sink_ += ThreadCpuNs() - start_;
    }
    CpuSpan(const CpuSpan&) = delete;
    CpuSpan& operator=(const CpuSpan&) = delete;

private:
    std::atomic<int64_t>& sink_;
    int64_t start_;
};

bool IsCamera(const libusb_device_descriptor& d) {
    return d.idVendor == kCameraVendor && (d.idProduct == kBaseProduct || d.idProduct == kPz140Product);
}

// Bus and address are zero-padded to three digits: bus 1, address 7 gives /dev/bus/usb/001/007.
std::string NodePath(uint8_t bus, uint8_t address) {
    char p[64];
    std::snprintf(p, sizeof p, "/dev/bus/usb/%03u/%03u", bus, address);
    return p;
}

// Builds bus-port.port: bus 2 with ports {1, 4} gives "2-1.4". A failed port query returns a
// negative n, so the loop is skipped and only the bus number is returned.
std::string PortPath(libusb_device* dev) {
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string s = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; i++) s += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return s;
}

std::string OpenError(int rc, uint8_t bus, uint8_t address) {
    switch (rc) {
        case LIBUSB_ERROR_ACCESS:
            return "permission denied on " + NodePath(bus, address) +
                   " (install the udev rule, see \"A real camera on Linux\" in the README)";
        case LIBUSB_ERROR_BUSY:
            return "the camera's interface is claimed by another program";
        case LIBUSB_ERROR_NO_DEVICE:
            return "the camera was unplugged";
        default:
            return std::string("cannot open ") + NodePath(bus, address) + ": " + libusb_strerror(rc);
    }
}

// Converts the status of one isochronous packet; any status not listed counts as a device that did
// not respond.
USBD_STATUS PacketStatus(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return USBD_STATUS_SUCCESS;
        case LIBUSB_TRANSFER_STALL: return USBD_STATUS_STALL_PID;
        case LIBUSB_TRANSFER_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
        default: return USBD_STATUS_DEV_NOT_RESPONDING;
    }
}

// Calls `visit` for every camera on the buses libusb sees, until it answers
// false.
void ForEachCamera(libusb_context* ctx,
                   const std::function<bool(libusb_device*, const libusb_device_descriptor&)>& visit) {
    // A negative n means the list could not be read: nothing is visited and nothing is freed.
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; i++) {
        libusb_device_descriptor d{};
        // A device whose descriptor cannot be read is skipped. A false answer from `visit` stops
        // the walk.
        if (libusb_get_device_descriptor(list[i], &d) == 0 && IsCamera(d) && !visit(list[i], d)) break;
    }
    // Passing 1 unreferences every device, so a caller that keeps a device past the walk must take
    // its own reference.
    if (n >= 0) libusb_free_device_list(list, 1);
}

// A machine without USB at all has no camera: that is not a failure of libusb.
bool NoUsbAtAll(int initResult) { return initResult == LIBUSB_ERROR_OTHER || initResult == LIBUSB_ERROR_NOT_FOUND; }

// Opens the camera and claims interface 0; a message and no handle on failure.
int OpenAndClaim(libusb_device* dev, bool detach, libusb_device_handle** out) {
    // On failure `*out` is left as it was. After a failed claim the handle is closed before the
    // code is returned.
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(dev, &h);
    if (rc != 0) return rc;
    // With auto-detach on, claiming may unbind a kernel driver that holds interface 0.
    if (detach) libusb_set_auto_detach_kernel_driver(h, 1);
    rc = libusb_claim_interface(h, 0);
    if (rc != 0) {
        libusb_close(h);
        return rc;
    }
    *out = h;
    return 0;
}

}  // namespace

// Lives from SubmitIso until IsoDone, which deletes it. cancelStatus is written and read only
// under isoLock_.
struct LibusbHost::IsoWork {
    PIRP irp;
    struct _URB_ISOCH_TRANSFER* urb;
    LibusbHost* host;
    USHORT maxPacket;
    std::vector<uint8_t> bounce;  // when the URB's packets do not lie back to back
    // SUCCESS means no status was chosen before the cancel; IsoDone then reports a cancel as not
    // accessed by hardware.
    USBD_STATUS cancelStatus = USBD_STATUS_SUCCESS;
};

// ControlDone reads the setup packet back from `buffer`, so it needs no other copy of the request.
struct LibusbHost::ControlWork {
    PIRP irp;
    PURB urb;
    LibusbHost* host;
    std::vector<uint8_t> buffer;  // setup packet, then the data stage
};

// Friend of LibusbHost, so it can reach device_ and NoteGone. Returning 0 keeps the libusb
// callback registered.
struct HotplugBridge {
    static int Left(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* user) {
        auto* host = static_cast<LibusbHost*>(user);
        if (dev == host->device_) host->NoteGone();
        return 0;
    }
};

// Uses its own libusb context, separate from any LibusbHost, and exits it before returning.
bool FindCameras(std::vector<CameraFound>* cameras, std::string* error) {
    cameras->clear();
    libusb_context* ctx = nullptr;
    int rc = libusb_init(&ctx);
    if (rc != 0) {
        // No USB at all is reported as success with an empty list.
        if (NoUsbAtAll(rc)) return true;
        *error = std::string("libusb: ") + libusb_strerror(rc);
        return false;
    }
    ForEachCamera(ctx, [&](libusb_device* dev, const libusb_device_descriptor& d) {
        CameraFound c;
        c.bus = libusb_get_bus_number(dev);
        c.address = libusb_get_device_address(dev);
        c.productId = d.idProduct;
        c.model = d.idProduct == kPz140Product ? "pz140" : "base";
        c.portPath = PortPath(dev);
        libusb_device_handle* h = nullptr;
        // Tries the real open and claim without detaching a kernel driver, then releases at once,
        // only to learn canOpen and whyNot.
        int r = OpenAndClaim(dev, false, &h);
        if (r == 0) {
            c.canOpen = true;
            libusb_release_interface(h, 0);
            libusb_close(h);
        } else if (r == LIBUSB_ERROR_BUSY) {
            c.whyNot = "its interface is claimed by another program or a kernel driver";
        } else {
            c.whyNot = OpenError(r, c.bus, c.address);
        }
        cameras->push_back(c);
        return true;
    });
    libusb_exit(ctx);
    return true;
}

LibusbHost::LibusbHost() = default;

// Release runs while the event thread still lives, so CancelIso can wait for the isochronous
// transfers to drain. Then stopping_ and the interrupt end the thread's 200 ms wait early. The
// device and the context are freed last, because callbacks use them.
LibusbHost::~LibusbHost() {
    Release();
    if (events_.joinable()) {
        stopping_ = true;
        libusb_interrupt_event_handler(ctx_);
        events_.join();
    }
    if (haveHotplug_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
    if (removalThread_.joinable()) removalThread_.join();
    if (device_) libusb_unref_device(device_);
    if (ctx_) libusb_exit(ctx_);
}

bool LibusbHost::Open(const Options& options, std::string* error) {
    int rc = libusb_init(&ctx_);
    if (rc != 0) {
        // Cleared so the destructor does not call libusb_exit on a context that was never made.
        ctx_ = nullptr;
        *error = NoUsbAtAll(rc) ? "no camera found (this machine has no USB devices libusb can see)"
                                : std::string("libusb: ") + libusb_strerror(rc);
        return false;
    }
    bool anyCamera = false;
    ForEachCamera(ctx_, [&](libusb_device* dev, const libusb_device_descriptor& d) {
        anyCamera = true;
        uint8_t b = libusb_get_bus_number(dev), a = libusb_get_device_address(dev);
        // Bus 0 takes the first camera found; otherwise both bus and address must match, and other
        // cameras are passed over.
        if (options.bus != 0 && (b != options.bus || a != options.address)) return true;
        // The reference keeps device_ valid after ForEachCamera frees the list; the destructor
        // drops it.
        device_ = libusb_ref_device(dev);
        bus_ = b;
        address_ = a;
        vendorId_ = d.idVendor;
        productId_ = d.idProduct;
        return false;
    });
    if (device_ == nullptr) {
        char m[160];
        // anyCamera decides whether to point to the device listing, because a camera does exist
        // elsewhere.
        if (options.bus != 0)
            std::snprintf(m, sizeof m, "no camera at USB bus %d address %d%s", options.bus, options.address,
                          anyCamera ? " (tq4800 devices lists the cameras found)" : "");
        else
            std::snprintf(m, sizeof m, "no camera found (USB vendor 0x%04X, product 0x%04X or 0x%04X)",
                          kCameraVendor, kBaseProduct, kPz140Product);
        *error = m;
        return false;
    }
    // After a failure here, ctx_ and device_ are kept so the destructor can free them.
    rc = OpenAndClaim(device_, options.detachKernelDriver, &handle_);
    if (rc != 0) {
        handle_ = nullptr;
        *error = OpenError(rc, bus_, address_);
        return false;
    }
    claimed_ = true;
    // The whole configuration descriptor, as the hub reads it at enumeration.
    uint8_t head[9] = {};
    // The first 9 bytes carry wTotalLength in bytes 2 and 3, little-endian: 0x20, 0x01 means 288
    // bytes. rc >= 4 ensures both bytes were read before the full read.
    rc = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, 0, head, sizeof head);
    if (rc >= 4) {
        uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
        config_.assign(total, 0);
        rc = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, 0, config_.data(), total);
        // A short full read clears config_, and Open fails below.
        if (rc < total) config_.clear();
    }
    // rc holds the last libusb result, so NO_DEVICE from either read gives the unplug message.
    if (config_.empty()) {
        *error = rc == LIBUSB_ERROR_NO_DEVICE ? "the camera was unplugged"
                                               : "the camera did not give its configuration descriptor";
        ReleaseInterface0();
        libusb_close(handle_);
        handle_ = nullptr;
        return false;
    }
    // The callback fires on DEVICE_LEFT for this vendor and product, and Left compares the device
    // pointer. If registration fails, loss is seen only through failing calls and transfers.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        haveHotplug_ = libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, vendorId_,
                                                        productId_, LIBUSB_HOTPLUG_MATCH_ANY, HotplugBridge::Left, this,
                                                        &hotplug_) == 0;
    }
    // Started last, once every field the callbacks read is set.
    events_ = std::thread([this] { EventThread(); });
    return true;
}

void LibusbHost::EventThread() {
    pthread_setname_np(pthread_self(), "usb-host");
    // stopping_ is checked at least every 200 ms. Callbacks run inside the handler call, so their
    // time is counted both here and in completionsNs_.
    while (!stopping_) {
        timeval tv{0, 200000};
        CpuSpan span(eventsNs_, countCpu_);
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
}


// Nanoseconds to seconds: 1500000000 gives 1.5.
LibusbHost::CpuStats LibusbHost::Cpu() const {
    return {static_cast<double>(eventsNs_) / 1e9, static_cast<double>(completionsNs_) / 1e9,
            static_cast<double>(submissionsNs_) / 1e9};
}

void LibusbHost::SetRemovalHandler(std::function<void()> handler) {
    // Guarded by the same lock the removal thread takes to copy the handler.
    std::lock_guard<std::mutex> g(removalLock_);
    removalHandler_ = std::move(handler);
}

// The camera is gone: every transfer still out ends with "device gone", and
// whoever plays the system hears of it from a thread that may wait.
void LibusbHost::NoteGone() {
    // exchange lets only the first report act when hotplug and a failed transfer both signal loss.
    if (gone_.exchange(true)) return;
    trace_.Log("UNPLUG");
    {
        std::lock_guard<std::mutex> g(isoLock_);
        // The status is set before each cancel so IsoDone reports DEVICE_GONE. There is no wait
        // here: NoteGone can run on the event thread, which must keep running to reap these
        // transfers.
        for (auto& [t, w] : isoInFlight_) {
            w->cancelStatus = USBD_STATUS_DEVICE_GONE;
            libusb_cancel_transfer(t);
        }
    }
    std::lock_guard<std::mutex> g(removalLock_);
    // Holding removalLock_ makes the new thread wait until removalThread_ is assigned. The handler
    // is copied so it runs outside the lock and may itself wait on this host.
    removalThread_ = std::thread([this] {
        std::function<void()> h;
        {
            std::lock_guard<std::mutex> g2(removalLock_);
            h = removalHandler_;
        }
        if (h) h();
    });
}

PDEVICE_OBJECT LibusbHost::Plug() {
    // Only one device object at a time, and only while a handle is open.
    if (pdo_ != nullptr || handle_ == nullptr) return nullptr;
    pdo_ = IoCreateDeviceObject(&HostDriver(), sizeof(LibusbHost*), 1);
    if (pdo_ == nullptr) return nullptr;
    *static_cast<LibusbHost**>(pdo_->DeviceExtension) = this;
    pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    // Cleared so pipe and isochronous requests are refused until the driver selects a
    // configuration.
    configuration_ = 0;
    return pdo_;
}

void LibusbHost::Release() {
    // Transfers are cancelled and drained before the device object is deleted and the handle
    // closed, so no completion reaches a closed handle. A second call finds both pointers null.
    CancelIso(USBD_STATUS_DEVICE_GONE);
    if (pdo_ != nullptr) {
        IoDeleteDevice(pdo_);
        pdo_ = nullptr;
    }
    if (handle_ != nullptr) {
        ReleaseInterface0();
        libusb_close(handle_);
        handle_ = nullptr;
    }
}

void LibusbHost::ClaimInterface0() {
    if (!claimed_ && handle_ != nullptr) claimed_ = libusb_claim_interface(handle_, 0) == 0;
}

void LibusbHost::ReleaseInterface0() {
    if (claimed_ && handle_ != nullptr) libusb_release_interface(handle_, 0);
    // Cleared even without a handle, so a later ClaimInterface0 tries again.
    claimed_ = false;
}

void LibusbHost::CompleteIrp(PIRP irp) {
    KIRQL old;
    // The IRQL is raised only around completion, so completion routines see DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // host controllers complete from their DPC
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

NTSTATUS LibusbHost::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    LibusbHost* host = *static_cast<LibusbHost**>(device->DeviceExtension);
    NTSTATUS completed;
    PURB urb = usbsim::TakeUrb(irp, &completed);
    // When TakeUrb yields no URB, the IRP goes no further and `completed` is returned.
    return urb ? host->SubmitUrb(irp, urb) : completed;
}

// Synchronous requests are completed below at the caller's IRQL. Control and isochronous requests
// return directly, because they complete their own IRPs.
NTSTATUS LibusbHost::SubmitUrb(PIRP irp, PURB urb) {
    NTSTATUS st;
    // Once the device is gone or released, every URB fails with DEVICE_GONE.
    if (gone_ || handle_ == nullptr) {
        urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        st = STATUS_DEVICE_NOT_CONNECTED;
    } else {
        switch (urb->UrbHeader.Function) {
            case URB_FUNCTION_SELECT_CONFIGURATION: st = SelectConfiguration(&urb->UrbSelectConfiguration); break;
            case URB_FUNCTION_SELECT_INTERFACE: st = SelectInterface(&urb->UrbSelectInterface); break;
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
                auto& u = urb->UrbControlDescriptorRequest;
                // 0x80 is a standard device-to-host request. wValue puts the type in the high
                // byte: type 2, index 0 gives 0x0200.
                return SubmitControl(irp, urb, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     static_cast<uint16_t>(u.DescriptorType << 8 | u.Index), u.LanguageId,
                                     u.TransferBuffer, u.TransferBufferLength);
            }
            case URB_FUNCTION_VENDOR_DEVICE: {
                auto& u = urb->UrbControlVendorClassRequest;
                bool in = (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
                // 0x40 is vendor OUT and 0xC0 vendor IN; the low 5 bits come from the URB. An IN
                // request with bits 0x01 gives 0xC1.
                return SubmitControl(irp, urb,
                                     static_cast<uint8_t>((in ? 0xC0 : 0x40) | (u.RequestTypeReservedBits & 0x1F)),
                                     u.Request, u.Value, u.Index, u.TransferBuffer, u.TransferBufferLength);
            }
            case URB_FUNCTION_RESET_PIPE: st = ResetPipe(&urb->UrbPipeRequest); break;
            case URB_FUNCTION_ISOCH_TRANSFER: return SubmitIso(irp, &urb->UrbIsochronousTransfer);
            default:
                urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
                st = STATUS_INVALID_PARAMETER;
                trace_.Log("URB function=" + std::to_string(urb->UrbHeader.Function) + " refused");
                break;
        }
    }
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

namespace {

// A refused configuration or interface: what the bus would answer.
uint32_t UsbdFromLibusb(int rc) {
    switch (rc) {
        case 0: return usbsim::kUsbdSuccess;
        case LIBUSB_ERROR_NO_DEVICE: return usbsim::kUsbdDeviceGone;
        case LIBUSB_ERROR_PIPE: return usbsim::kUsbdStall;
        case LIBUSB_ERROR_INVALID_PARAM:
        case LIBUSB_ERROR_NOT_FOUND: return static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
        // Every result not listed, success aside, becomes no bandwidth.
        default: return usbsim::kUsbdNoBandwidth;  // the kernel found no room for the setting
    }
}

}  // namespace

NTSTATUS LibusbHost::SelectConfiguration(struct _URB_SELECT_CONFIGURATION* u) {
    // Streams are cancelled and drained before interface 0 is released, so no transfer remains on
    // an unclaimed interface.
    CancelIso(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);  // a new configuration ends every stream
    // The kernel changes configurations only while no interface is claimed.
    ReleaseInterface0();
    if (u->ConfigurationDescriptor == nullptr) {
        // A null descriptor unconfigures the device; libusb takes -1 for that.
        uint32_t s = UsbdFromLibusb(libusb_set_configuration(handle_, -1));
        configuration_ = 0;
        u->Hdr.Status = static_cast<USBD_STATUS>(s);
        NTSTATUS st = usbsim::UsbdToNtStatus(s);
        if (s == usbsim::kUsbdDeviceGone) NoteGone();
        trace_.Log(usbsim::TraceLog::SelectConfiguration(true, 0, "", st));
        return st;
    }
    UCHAR value = u->ConfigurationDescriptor->bConfigurationValue;
    uint32_t s = UsbdFromLibusb(libusb_set_configuration(handle_, value));
    // A claim is tried even after a failed set; if the set worked but the claim failed, the
    // request fails with no bandwidth.
    ClaimInterface0();
    if (s == usbsim::kUsbdSuccess && !claimed_) s = usbsim::kUsbdNoBandwidth;
    std::string alts;
    if (s == usbsim::kUsbdSuccess) {
        configuration_ = value;
        // Alternate setting 0 is where a new configuration starts, so only other settings are
        // requested. The pipes come from the descriptor read at Open.
        s = usbsim::SelectInterfaces(u, [&](PUSBD_INTERFACE_INFORMATION info) {
            uint32_t r = usbsim::kUsbdSuccess;
            if (info->AlternateSetting != 0)
                r = UsbdFromLibusb(libusb_set_interface_alt_setting(handle_, info->InterfaceNumber,
                                                                    info->AlternateSetting));
            if (r == usbsim::kUsbdSuccess && !NT_SUCCESS(pipes_.FillInterface(info, config_)))
                r = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
            return r;
        }, &alts);
        // The handle is the address of configToken_, which SelectInterface checks.
        u->ConfigurationHandle = &configToken_;
    }
    if (s == usbsim::kUsbdDeviceGone) NoteGone();
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    NTSTATUS st = usbsim::UsbdToNtStatus(s);
    trace_.Log(usbsim::TraceLog::SelectConfiguration(false, value, alts, st));
    return st;
}

NTSTATUS LibusbHost::SelectInterface(struct _URB_SELECT_INTERFACE* u) {
    uint32_t s;
    PUSBD_INTERFACE_INFORMATION info = &u->Interface;
    // Refuses a handle not issued by this host, and any request while unconfigured.
    if (u->ConfigurationHandle != &configToken_ || configuration_ == 0) {
        s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    } else {
        // Transfers on the old setting are drained before the setting changes.
        CancelIso(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);  // the old setting's bandwidth is gone
        s = UsbdFromLibusb(libusb_set_interface_alt_setting(handle_, info->InterfaceNumber, info->AlternateSetting));
        if (s == usbsim::kUsbdSuccess && !NT_SUCCESS(pipes_.FillInterface(info, config_)))
            s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    }
    if (s == usbsim::kUsbdDeviceGone) NoteGone();
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    NTSTATUS st = usbsim::UsbdToNtStatus(s);
    trace_.Log(usbsim::TraceLog::SelectInterface(info->InterfaceNumber, info->AlternateSetting, st));
    return st;
}

NTSTATUS LibusbHost::ResetPipe(struct _URB_PIPE_REQUEST* u) {
    uint32_t s;
    UCHAR ep = 0;
    const usbsim::PipeTable::Pipe* pipe = pipes_.Find(u->PipeHandle);
    // When refused, ep stays 0 in the trace.
    if (pipe == nullptr || configuration_ == 0) {
        s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    } else {
        ep = pipe->endpoint;
        s = UsbdFromLibusb(libusb_clear_halt(handle_, ep));
        // The catch-all no-bandwidth result makes no sense for clearing a halt, so it is reported
        // as a stall.
        if (s == usbsim::kUsbdNoBandwidth) s = usbsim::kUsbdStall;
    }
    if (s == usbsim::kUsbdDeviceGone) NoteGone();
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    NTSTATUS st = usbsim::UsbdToNtStatus(s);
    trace_.Log(usbsim::TraceLog::ResetPipe(ep, st));
    return st;
}

NTSTATUS LibusbHost::SubmitControl(PIRP irp, PURB urb, uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, void* buffer, uint32_t length) {
    // wLength is 16 bits, so longer requests are refused, and so is a length with no buffer; both
    // complete here without pending.
    if (length > 0xFFFF || (length > 0 && buffer == nullptr)) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (t == nullptr) {
        urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // ControlWork owns the buffer until ControlDone deletes it.
    auto* w = new ControlWork{irp, urb, this, std::vector<uint8_t>(LIBUSB_CONTROL_SETUP_SIZE + length)};
    libusb_fill_control_setup(w->buffer.data(), requestType, request, value, index, static_cast<uint16_t>(length));
    // Only OUT data is copied in now; IN data is copied out in ControlDone.
    if ((requestType & 0x80) == 0 && length) std::memcpy(w->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, buffer, length);
    libusb_fill_control_transfer(t, handle_, w->buffer.data(), ControlDone, w, kControlTimeoutMs);
    // Marked pending before submit, because the event thread may complete the IRP before
    // libusb_submit_transfer returns.
    IoMarkIrpPending(irp);
    int rc;
    {
        CpuSpan span(submissionsNs_, countCpu_);
        rc = libusb_submit_transfer(t);
    }
    if (rc != 0) {
        // Reported as the transfer's own end, from the caller's context.
        t->status = rc == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_ERROR;
        t->actual_length = 0;
        ControlDone(t);
    }
    return STATUS_PENDING;
}

void LibusbHost::ControlDone(libusb_transfer* t) {
    auto* w = static_cast<ControlWork*>(t->user_data);
    LibusbHost* host = w->host;
    CpuSpan span(host->completionsNs_, host->countCpu_);
    PURB urb = w->urb;
    const uint8_t* setup = w->buffer.data();
    // The setup fields are rebuilt little-endian from the buffer, so wLength is the length
    // actually requested.
    usbsim::SetupPacket s{setup[0], setup[1], static_cast<uint16_t>(setup[2] | setup[3] << 8),
                          static_cast<uint16_t>(setup[4] | setup[5] << 8),
                          static_cast<uint16_t>(setup[6] | setup[7] << 8)};
    bool in = (s.bmRequestType & 0x80) != 0;
    uint32_t status;
    switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED: status = usbsim::kUsbdSuccess; break;
        case LIBUSB_TRANSFER_STALL: status = usbsim::kUsbdStall; break;
        case LIBUSB_TRANSFER_NO_DEVICE: status = usbsim::kUsbdDeviceGone; break;
        default: status = usbsim::kUsbdDevNotResponding; break;
    }
    // A negative length counts as 0, and the length is capped at wLength.
    uint32_t got = t->actual_length > 0 ? static_cast<uint32_t>(t->actual_length) : 0;
    if (got > s.wLength) got = s.wLength;
    const uint8_t* data = w->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE;
    NTSTATUS st = usbsim::UsbdToNtStatus(status);
    if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
        auto& u = urb->UrbControlDescriptorRequest;
        if (status == usbsim::kUsbdSuccess && got) std::memcpy(u.TransferBuffer, data, got);
        // Descriptor requests are always IN, and a failure reports 0 bytes. Vendor OUT requests
        // keep the length they were given.
        u.TransferBufferLength = status == usbsim::kUsbdSuccess ? got : 0;
        host->trace_.Log(usbsim::TraceLog::Descriptor(u.DescriptorType, u.Index, u.LanguageId, s.wLength, st,
                                                      u.TransferBufferLength));
    } else {
        auto& u = urb->UrbControlVendorClassRequest;
        if (in && status == usbsim::kUsbdSuccess && got) std::memcpy(u.TransferBuffer, data, got);
        if (in) u.TransferBufferLength = status == usbsim::kUsbdSuccess ? got : 0;
        host->trace_.Log(usbsim::TraceLog::Vendor(in, s, s.wLength, st, data, got));
    }
    urb->UrbHeader.Status = static_cast<USBD_STATUS>(status);
    PIRP irp = w->irp;
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = 0;
    // The IRP is saved before the work item is freed.
    delete w;
    libusb_free_transfer(t);
    // NoteGone runs before completion, so Gone() is already true in the driver's completion
    // routine.
    if (status == usbsim::kUsbdDeviceGone) host->NoteGone();
    host->CompleteIrp(irp);
}

NTSTATUS LibusbHost::SubmitIso(PIRP irp, struct _URB_ISOCH_TRANSFER* u) {
    const usbsim::PipeTable::Pipe* pipe = pipes_.Find(u->PipeHandle);
    // Refused when unconfigured; the transfer is allocated with one descriptor per packet.
    NTSTATUS st = usbsim::CheckIsoUrb(u, pipe, configuration_ != 0);
    libusb_transfer* t = NT_SUCCESS(st) ? libusb_alloc_transfer(static_cast<int>(u->NumberOfPackets)) : nullptr;
    if (NT_SUCCESS(st) && t == nullptr) {
        u->Hdr.Status = USBD_STATUS_DEV_NOT_RESPONDING;
        st = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(st)) {
        irp->IoStatus.Status = st;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return st;
    }
    const ULONG n = u->NumberOfPackets;
    const USHORT p = pipe->maxPacket;
    auto* w = new IsoWork{irp, u, this, p, {}, USBD_STATUS_SUCCESS};
    bool backToBack = true;
    // libusb puts packet i at i*p. With p = 1024, offsets 0, 1024, 2048 use the URB's buffer
    // directly; offsets 0, 3072 need a bounce buffer of n*p bytes, copied back in IsoDone.
    for (ULONG i = 0; i < n && backToBack; i++) backToBack = u->IsoPacket[i].Offset == i * p;
    uint8_t* buffer = static_cast<uint8_t*>(u->TransferBuffer);
    if (!backToBack) {
        w->bounce.resize(static_cast<size_t>(n) * p);
        buffer = w->bounce.data();
    }
    libusb_fill_iso_transfer(t, handle_, pipe->endpoint, buffer, static_cast<int>(n * p), static_cast<int>(n),
                             IsoDone, w, 0);
    // Each packet asks for a full maxPacket.
    libusb_set_iso_packet_lengths(t, p);
    u->Hdr.Status = 0;
    u->ErrorCount = 0;
    IoMarkIrpPending(irp);
    {
        // Entered before submit, so a concurrent CancelIso or an early IsoDone finds it.
        std::lock_guard<std::mutex> g(isoLock_);
        isoInFlight_[t] = w;
    }
    int rc;
    {
        CpuSpan span(submissionsNs_, countCpu_);
        rc = libusb_submit_transfer(t);
    }
    // On failure it leaves the map, every packet is marked not accessed, and the IRP is completed
    // here; STATUS_PENDING is still returned.
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> g(isoLock_);
            isoInFlight_.erase(t);
        }
        if (rc == LIBUSB_ERROR_NO_DEVICE) NoteGone();
        u->Hdr.Status = rc == LIBUSB_ERROR_NO_DEVICE ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_DEV_NOT_RESPONDING;
        for (ULONG i = 0; i < n; i++) {
            u->IsoPacket[i].Length = 0;
            u->IsoPacket[i].Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
        }
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        delete w;
        libusb_free_transfer(t);
        CompleteIrp(irp);
    }
    return STATUS_PENDING;
}

void LibusbHost::IsoDone(libusb_transfer* t) {
    auto* w = static_cast<IsoWork*>(t->user_data);
    LibusbHost* host = w->host;
    CpuSpan span(host->completionsNs_, host->countCpu_);
    struct _URB_ISOCH_TRANSFER* u = w->urb;
    USBD_STATUS cancelStatus;
    {
        // Erasing and counting under one lock keeps CancelIso's wait from seeing an empty map and
        // a zero counter while this IRP is still pending.
        std::lock_guard<std::mutex> g(host->isoLock_);
        host->isoInFlight_.erase(t);
        host->isoCompleting_++;
        cancelStatus = w->cancelStatus;
    }
    const ULONG n = u->NumberOfPackets;
    ULONG errors = 0;
    for (ULONG i = 0; i < n; i++) {
        const libusb_iso_packet_descriptor& d = t->iso_packet_desc[i];
        // Each length is capped at maxPacket.
        uint32_t length = d.actual_length <= w->maxPacket ? d.actual_length : w->maxPacket;
        USBD_STATUS ps = PacketStatus(d.status);
        // In a cancelled transfer, a packet that reports COMPLETED with 0 bytes never ran, so it
        // is shown as not accessed.
        if (t->status == LIBUSB_TRANSFER_CANCELLED && length == 0 && d.status == LIBUSB_TRANSFER_COMPLETED)
            ps = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
        // The bounce packet at i*maxPacket goes to the URB's own offset.
        if (!w->bounce.empty() && length)
            std::memcpy(static_cast<uint8_t*>(u->TransferBuffer) + u->IsoPacket[i].Offset,
                        w->bounce.data() + static_cast<size_t>(i) * w->maxPacket, length);
        u->IsoPacket[i].Length = length;
        u->IsoPacket[i].Status = ps;
        if (!USBD_SUCCESS(ps)) errors++;
    }
    u->ErrorCount = errors;
    USBD_STATUS status;
    switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED: status = USBD_STATUS_SUCCESS; break;
        case LIBUSB_TRANSFER_CANCELLED:
            // The status chosen by CancelIso or NoteGone wins; otherwise the cancel reads as not
            // accessed by hardware.
            status = cancelStatus != USBD_STATUS_SUCCESS ? cancelStatus : USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE: status = USBD_STATUS_DEVICE_GONE; break;
        case LIBUSB_TRANSFER_STALL: status = USBD_STATUS_STALL_PID; break;
        default: status = USBD_STATUS_DEV_NOT_RESPONDING; break;
    }
    u->Hdr.Status = status;
    PIRP irp = w->irp;
    irp->IoStatus.Status = USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = 0;
    delete w;
    libusb_free_transfer(t);
    if (status == USBD_STATUS_DEVICE_GONE) host->NoteGone();
    host->CompleteIrp(irp);
    // The counter drops only after the IRP has completed; the last transfer wakes any CancelIso
    // waiting.
    std::lock_guard<std::mutex> g(host->isoLock_);
    host->isoCompleting_--;
    if (host->isoInFlight_.empty() && host->isoCompleting_ == 0) host->isoDrained_.notify_all();
}

void LibusbHost::CancelIso(USBD_STATUS status) {
    std::unique_lock<std::mutex> g(isoLock_);
    for (auto& [t, w] : isoInFlight_) {
        // An earlier status is kept: after NoteGone sets DEVICE_GONE, Release's cancel does not
        // replace it.
        if (w->cancelStatus == USBD_STATUS_SUCCESS) w->cancelStatus = status;
        libusb_cancel_transfer(t);
    }
    // No wait without an event thread, since nothing would reap the transfers, or on the event
    // thread, which would wait for itself. The wait releases isoLock_ so IsoDone can run.
    if (!events_.joinable() || std::this_thread::get_id() == events_.get_id()) return;
    isoDrained_.wait(g, [this] { return isoInFlight_.empty() && isoCompleting_ == 0; });
}

}  // namespace usbhost
