/*
 * Simulates a one-port USB bus. Plug creates a host device object and reads the configuration
 * descriptor from a DeviceModel. IRPs sent to that object reach Dispatch, which answers their URBs
 * from the model and traces them. Control-style URBs are handled on the caller's thread. They
 * complete at once, or, when completePending_ is set, on a completion thread at dispatch level.
 * Isochronous URBs are queued, and a frame thread fills one packet per 1 ms frame and gives the
 * model its start of frame. FlushIso waits for any packet in flight and completes the rest of the
 * queue with a given status. The file also provides USBD helpers that parse configuration
 * descriptors and build select-configuration requests.
 */
#include "platform/usb/bus.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "platform/nt/kernel_control.h"

namespace usbsim {

namespace {

// Shared by every Bus. SetUsbdiVersion changes it and USBD_GetUSBDIVersion reports it.
std::atomic<ULONG> g_usbdiVersion{0x100};

DRIVER_OBJECT& BusDriver() {
    // One host driver object serves every Bus. Dispatch finds the right bus through the pointer
    // stored in each device object's extension.
    static DRIVER_OBJECT d = MakeHostDriver(Bus::Dispatch);
    return d;
}

}  // namespace

// Both threads start as the Bus is built and run until the destructor. The frame thread stays idle
// until a model is plugged in or work arrives.
Bus::Bus() : completer_([this] { CompletionThread(); }), frameThread_([this] { FrameThread(); }) {}

Bus::~Bus() {
    // Queued isochronous transfers are completed before the frame thread stops. The completion
    // thread stops last, after draining its queue, so every queued IRP is completed before Release
    // deletes the device object.
    FlushIso(static_cast<USBD_STATUS>(kUsbdDeviceGone));
    {
        std::lock_guard<std::mutex> g(isoLock_);
        isoStopping_ = true;
    }
    isoWake_.notify_all();
    frameThread_.join();
    {
        std::lock_guard<std::mutex> g(queueLock_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    completer_.join();
    Release();
}

PDEVICE_OBJECT Bus::Plug(DeviceModel* model) {
    // While a device object exists, a second Plug returns null and leaves the first one in place.
    if (pdo_ != nullptr) return nullptr;  // one port
    pdo_ = IoCreateDeviceObject(&BusDriver(), sizeof(Bus*), 1);
    if (pdo_ == nullptr) return nullptr;
    *static_cast<Bus**>(pdo_->DeviceExtension) = this;
    // Clearing this flag lets the new object accept IRPs.
    pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        std::lock_guard<std::mutex> g(isoLock_);
        // model_ is set under isoLock_ and the frame thread is woken, because that thread waits
        // for model_ to become non-null.
        model_ = model;
    }
    isoWake_.notify_all();
    gone_ = false;
    configuration_ = 0;
    // The hub reads the configuration once at enumeration, before any
    // function driver loads; select requests are checked against it.
    if (!ReadConfigDescriptor(&config_)) config_.clear();
    return pdo_;
}

void Bus::Unplug() {
    // After this, SubmitUrb fails every URB with device-gone and the frame thread stops calling
    // the model. The device object itself stays until Release.
    gone_ = true;
    Log("UNPLUG");
    FlushIso(static_cast<USBD_STATUS>(kUsbdDeviceGone));
}

void Bus::Release() {
    // A second call returns here, because the first one cleared pdo_.
    if (pdo_ == nullptr) return;
    FlushIso(static_cast<USBD_STATUS>(kUsbdDeviceGone));
    IoDeleteDevice(pdo_);
    pdo_ = nullptr;
    std::lock_guard<std::mutex> g(isoLock_);
    model_ = nullptr;
}

void Bus::SetTraceFile(const std::filesystem::path& file) { trace_.SetFile(file); }

std::vector<std::string> Bus::Trace() const { return trace_.Lines(); }

void Bus::ClearTrace() { trace_.Clear(); }

std::vector<UCHAR> Bus::PnpSeen() const {
    std::lock_guard<std::mutex> g(pnpLock_);
    return pnpSeen_;
}

void Bus::ClearPnpSeen() {
    std::lock_guard<std::mutex> g(pnpLock_);
    pnpSeen_.clear();
}

void Bus::Log(const std::string& line) { trace_.Log(line); }

void Bus::SetUsbdiVersion(ULONG version) { g_usbdiVersion = version; }

NTSTATUS Bus::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    Bus* bus = *static_cast<Bus**>(device->DeviceExtension);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    // The minor function of every IRP that is not an internal device control is recorded, whether
    // or not it carries a URB.
    if (sl->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        std::lock_guard<std::mutex> g(bus->pnpLock_);
        bus->pnpSeen_.push_back(sl->MinorFunction);
    }
    NTSTATUS completed;
    PURB urb = TakeUrb(irp, &completed);
    // When TakeUrb yields no URB, the status it left in completed is returned.
    return urb ? bus->SubmitUrb(irp, urb) : completed;
}

NTSTATUS Bus::SubmitUrb(PIRP irp, PURB urb) {
    NTSTATUS st;
    // A missing or unplugged device fails every URB with device-gone, before its function is even
    // looked at.
    if (gone_ || model_ == nullptr) {
        urb->UrbHeader.Status = static_cast<USBD_STATUS>(kUsbdDeviceGone);
        st = STATUS_DEVICE_NOT_CONNECTED;
    } else {
        switch (urb->UrbHeader.Function) {
            case URB_FUNCTION_SELECT_CONFIGURATION: st = SelectConfiguration(&urb->UrbSelectConfiguration); break;
            case URB_FUNCTION_SELECT_INTERFACE: st = SelectInterface(&urb->UrbSelectInterface); break;
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: st = GetDescriptor(&urb->UrbControlDescriptorRequest); break;
            case URB_FUNCTION_VENDOR_DEVICE: st = VendorRequest(&urb->UrbControlVendorClassRequest); break;
            case URB_FUNCTION_RESET_PIPE: st = ResetPipe(&urb->UrbPipeRequest); break;
            // Isochronous URBs skip the completion below; QueueIso either completes the IRP or
            // leaves it pending.
            case URB_FUNCTION_ISOCH_TRANSFER: return QueueIso(irp, &urb->UrbIsochronousTransfer);
            default:
                urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
                st = STATUS_INVALID_PARAMETER;
                Log("URB function=" + std::to_string(urb->UrbHeader.Function) + " refused");
                break;
        }
    }
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = 0;
    // With completePending_ set, the caller sees STATUS_PENDING. The IRP, its status already
    // filled, is completed later on the completion thread.
    if (completePending_) {
        IoMarkIrpPending(irp);
        {
            std::lock_guard<std::mutex> g(queueLock_);
            completions_.push_back(irp);
        }
        queueWake_.notify_all();
        return STATUS_PENDING;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

void Bus::CompletionThread() {
    pthread_setname_np(pthread_self(), "bus-complete");
    std::unique_lock<std::mutex> g(queueLock_);
    for (;;) {
        queueWake_.wait(g, [&] { return stopping_ || !completions_.empty(); });
        // Returning only when the queue is also empty means stopping_ still drains every queued
        // IRP.
        if (completions_.empty()) return;
        PIRP irp = completions_.front();
        completions_.pop_front();
        // The lock is dropped around completion because completion routines may submit IRPs that
        // push onto this same queue.
        g.unlock();
        ntsim::SetCurrentThreadIrql(DISPATCH_LEVEL);  // host controllers complete from their DPC
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ntsim::SetCurrentThreadIrql(PASSIVE_LEVEL);
        g.lock();
    }
}

// Reads twice: first the 9-byte header, then the whole descriptor at the length that header holds
// in bytes 2 and 3, little-endian. Example: head[2]=0x20 and head[3]=0 give total 32. Either read
// coming back short counts as failure.
bool Bus::ReadConfigDescriptor(std::vector<uint8_t>* out) {
    uint8_t head[9] = {};
    uint32_t got = 0;
    SetupPacket s{0x80, 6, static_cast<uint16_t>(USB_CONFIGURATION_DESCRIPTOR_TYPE << 8), 0, 9};
    if (model_->Control(s, head, &got) != kUsbdSuccess || got < 4) return false;
    uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
    out->assign(total, 0);
    s.wLength = total;
    if (model_->Control(s, out->data(), &got) != kUsbdSuccess || got < total) return false;
    return true;
}

NTSTATUS Bus::SelectConfiguration(struct _URB_SELECT_CONFIGURATION* u) {
    // The flush comes before the null check, so unconfiguring ends streams as well.
    FlushIso(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);  // a new configuration ends every stream
    // A null descriptor unconfigures the device. With configuration_ at 0, SelectInterface and
    // ResetPipe refuse until a configuration is selected again.
    if (u->ConfigurationDescriptor == nullptr) {
        uint32_t s = model_->SetConfiguration(0);
        configuration_ = 0;
        u->Hdr.Status = static_cast<USBD_STATUS>(s);
        NTSTATUS st = UsbdToNtStatus(s);
        Log(TraceLog::SelectConfiguration(true, 0, "", st));
        return st;
    }
    // Only the caller's bConfigurationValue is used. Interfaces and pipes are checked against
    // config_, as read at Plug.
    const std::vector<uint8_t>& config = config_;
    NTSTATUS st = STATUS_SUCCESS;
    uint32_t s = kUsbdSuccess;
    UCHAR value = u->ConfigurationDescriptor->bConfigurationValue;
    if (config.empty()) {
        s = kUsbdStall;
    } else {
        s = model_->SetConfiguration(value);
    }
    std::string alts;
    if (s == kUsbdSuccess) {
        configuration_ = value;
        // Only non-zero alternate settings reach the model's SetInterface. Each interface's pipes
        // are then filled from config_, and a failure there is reported as invalid parameter. alts
        // collects the settings for the trace.
        s = SelectInterfaces(u, [&](PUSBD_INTERFACE_INFORMATION info) {
            uint32_t r = kUsbdSuccess;
            if (info->AlternateSetting != 0) r = model_->SetInterface(info->InterfaceNumber, info->AlternateSetting);
            if (r == kUsbdSuccess && !NT_SUCCESS(pipes_.FillInterface(info, config)))
                r = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
            return r;
        }, &alts);
        // Set once the model accepts the configuration. SelectInterface accepts no handle but this
        // token's address.
        u->ConfigurationHandle = &configToken_;
    }
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    st = UsbdToNtStatus(s);
    Log(TraceLog::SelectConfiguration(false, value, alts, st));
    return st;
}

NTSTATUS Bus::SelectInterface(struct _URB_SELECT_INTERFACE* u) {
    uint32_t s = kUsbdSuccess;
    NTSTATUS st;
    PUSBD_INTERFACE_INFORMATION info = &u->Interface;
    const std::vector<uint8_t>& config = config_;
    // Refused when the handle did not come from this bus, or when the device is unconfigured.
    if (u->ConfigurationHandle != &configToken_ || configuration_ == 0) {
        s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    } else if (config.empty()) {
        s = kUsbdStall;
    } else {
        // The flush happens only after the checks pass, so a refused request leaves the streams
        // running.
        FlushIso(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);  // the old setting's bandwidth is gone
        s = model_->SetInterface(info->InterfaceNumber, info->AlternateSetting);
        if (s == kUsbdSuccess && !NT_SUCCESS(pipes_.FillInterface(info, config)))
            s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    }
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    st = UsbdToNtStatus(s);
    Log(TraceLog::SelectInterface(info->InterfaceNumber, info->AlternateSetting, st));
    return st;
}

NTSTATUS Bus::GetDescriptor(struct _URB_CONTROL_DESCRIPTOR_REQUEST* u) {
    uint32_t want = u->TransferBufferLength;
    // The limit is 0xFFFF because the setup packet's length field is 16 bits. A non-zero length
    // also needs a buffer.
    if (want > 0xFFFF || (want > 0 && u->TransferBuffer == nullptr)) {
        u->Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    SetupPacket s{0x80, 6, static_cast<uint16_t>(u->DescriptorType << 8 | u->Index), u->LanguageId,
                  static_cast<uint16_t>(want)};
    // At least one byte is allocated, so data() is valid even for a zero-length request.
    std::vector<uint8_t> buf(want ? want : 1);
    uint32_t got = 0;
    uint32_t status = model_->Control(s, buf.data(), &got);
    // The model's count is clamped to the request. Example: want 18 with got 64 copies 18 bytes.
    if (got > want) got = want;
    if (status == kUsbdSuccess && got) std::memcpy(u->TransferBuffer, buf.data(), got);
    // On failure the reported length is zero, even if the model returned bytes.
    u->TransferBufferLength = status == kUsbdSuccess ? got : 0;
    u->Hdr.Status = static_cast<USBD_STATUS>(status);
    NTSTATUS st = UsbdToNtStatus(status);
    Log(TraceLog::Descriptor(u->DescriptorType, u->Index, u->LanguageId, want, st, u->TransferBufferLength));
    return st;
}

NTSTATUS Bus::VendorRequest(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST* u) {
    bool in = (u->TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    uint32_t len = u->TransferBufferLength;
    if (len > 0xFFFF || (len > 0 && u->TransferBuffer == nullptr)) {
        u->Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    // The request type takes its direction from in and keeps the low five bits from
    // RequestTypeReservedBits.
    SetupPacket s{static_cast<uint8_t>((in ? 0xC0 : 0x40) | (u->RequestTypeReservedBits & 0x1F)), u->Request,
                  u->Value, u->Index, static_cast<uint16_t>(len)};
    std::vector<uint8_t> buf(len ? len : 1);
    if (!in && len) std::memcpy(buf.data(), u->TransferBuffer, len);
    // For OUT, got starts at the byte count offered; for IN, it starts at zero.
    uint32_t got = in ? 0 : len;
    uint32_t status = model_->Control(s, buf.data(), &got);
    if (got > len) got = len;
    if (in && status == kUsbdSuccess && got) std::memcpy(u->TransferBuffer, buf.data(), got);
    // Only IN transfers rewrite TransferBufferLength; an OUT transfer keeps the caller's length.
    if (in) u->TransferBufferLength = status == kUsbdSuccess ? got : 0;
    u->Hdr.Status = static_cast<USBD_STATUS>(status);
    NTSTATUS st = UsbdToNtStatus(status);
    Log(TraceLog::Vendor(in, s, len, st, buf.data(), got));
    return st;
}

NTSTATUS Bus::ResetPipe(struct _URB_PIPE_REQUEST* u) {
    uint32_t s;
    UCHAR ep = 0;
    const PipeTable::Pipe* pipe = pipes_.Find(u->PipeHandle);
    // ep stays 0 in the trace when the pipe is unknown or the device unconfigured.
    if (pipe == nullptr || configuration_ == 0) {
        s = static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER);
    } else {
        ep = pipe->endpoint;
        s = model_->ResetPipe(ep);
    }
    u->Hdr.Status = static_cast<USBD_STATUS>(s);
    NTSTATUS st = UsbdToNtStatus(s);
    Log(TraceLog::ResetPipe(ep, st));
    return st;
}

NTSTATUS Bus::QueueIso(PIRP irp, struct _URB_ISOCH_TRANSFER* u) {
    const PipeTable::Pipe* pipe = pipes_.Find(u->PipeHandle);
    // A URB that fails CheckIsoUrb is completed at once with that status and never queued.
    NTSTATUS st = CheckIsoUrb(u, pipe, configuration_ != 0);
    if (!NT_SUCCESS(st)) {
        irp->IoStatus.Status = st;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return st;
    }
    u->Hdr.Status = 0;
    u->ErrorCount = 0;
    IoMarkIrpPending(irp);
    {
        std::lock_guard<std::mutex> g(isoLock_);
        // Each entry records the next packet index, starting at 0, plus the pipe's endpoint and
        // maximum packet size. The frame thread therefore needs no pipe lookup.
        iso_.push_back({irp, u, 0, pipe->endpoint, pipe->maxPacket});
    }
    isoWake_.notify_all();
    return STATUS_PENDING;
}

void Bus::CompleteIso(IsoWork& w, USBD_STATUS status) {
    struct _URB_ISOCH_TRANSFER* u = w.urb;
    // Packets from w.next onward were never filled, so they get length 0. Example: 8 packets with
    // 3 done marks packets 3 to 7.
    for (ULONG i = w.next; i < u->NumberOfPackets; i++) {
        u->IsoPacket[i].Length = 0;
        u->IsoPacket[i].Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
    }
    u->Hdr.Status = status;
    w.irp->IoStatus.Status = USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    w.irp->IoStatus.Information = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // host controllers complete from their DPC
    // The completion count goes up only after IoCompleteRequest returns.
    IoCompleteRequest(w.irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    std::lock_guard<std::mutex> g(isoLock_);
    isoCompleted_++;
}

void Bus::FlushIso(USBD_STATUS status) {
    std::deque<IsoWork> flushed;
    {
        std::unique_lock<std::mutex> g(isoLock_);
        // Waits until the frame thread is not in the middle of a packet, then empties the queue
        // under the lock. The transfers are completed after the lock is released.
        isoIdle_.wait(g, [this] { return !isoInFlight_; });
        flushed.swap(iso_);
    }
    for (IsoWork& w : flushed) CompleteIso(w, status);
}

void Bus::FailIsoTransfers(int count, USBD_STATUS status) {
    std::lock_guard<std::mutex> g(isoLock_);
    // The next count transfers that finish all their packets complete with status instead of
    // success.
    isoFailures_ = count;
    isoFailStatus_ = status;
}

void Bus::SetIsoPacketHook(IsoPacketHook hook) {
    std::lock_guard<std::mutex> g(isoLock_);
    isoHook_ = std::move(hook);
}

uint64_t Bus::FrameNumber() const {
    std::lock_guard<std::mutex> g(isoLock_);
    return frame_;
}

uint64_t Bus::IsoTransfersCompleted() const {
    std::lock_guard<std::mutex> g(isoLock_);
    return isoCompleted_;
}

// The 1 ms frame clock. It runs whenever the bus exists; each platform
// millisecond gives the device its start of frame and the head transfer one
// packet. Frames that passed while the thread slept are caught up in order.
void Bus::FrameThread() {
    pthread_setname_np(pthread_self(), "bus-frames");
    int64_t next = ntsim::Now100ns();
    std::unique_lock<std::mutex> g(isoLock_);
    while (!isoStopping_) {
        int64_t now = ntsim::Now100ns();
        if (now < next) {
            g.unlock();
            ntsim::SleepPlatformMs(static_cast<double>(next - now) / 10000.0);
            g.lock();
            continue;
        }
        // Catch up at most a second of frames after a long stall.
        if (now - next > 10000000) next = now - 10000000;
        // next moves by 10000 units of 100 ns, one frame each. Example: waking 3.4 ms late with
        // work queued runs 4 frames back to back before sleeping again.
        uint64_t frame = ++frame_;
        next += 10000;
        // Under the lock, the model, a copy of the head transfer and the hook are taken. The lock
        // is then dropped, so the model and hook run unlocked. isoInFlight_ tells FlushIso a
        // packet is in progress.
        DeviceModel* model = gone_ ? nullptr : model_;
        bool haveWork = !iso_.empty();
        IsoWork work{};
        if (haveWork) work = iso_.front();
        IsoPacketHook hook = isoHook_;
        isoInFlight_ = haveWork;
        g.unlock();

        if (model) model->StartOfFrame(frame);
        bool done = false;
        if (haveWork) {
            struct _URB_ISOCH_TRANSFER* u = work.urb;
            // work is a copy, but the URB it points to is the caller's, so the packet is written
            // straight into it.
            USBD_ISO_PACKET_DESCRIPTOR& pd = u->IsoPacket[work.next];
            auto* data = static_cast<uint8_t*>(u->TransferBuffer) + pd.Offset;
            uint32_t status = kUsbdSuccess;
            uint32_t length = model ? model->IsoIn(work.endpoint, data, work.maxPacket, &status) : 0;
            if (length > work.maxPacket) length = work.maxPacket;
            USBD_STATUS st = static_cast<USBD_STATUS>(status);
            // The hook sees, and may change, the clamped length and the model's status before they
            // are stored.
            if (hook) hook(frame, data, &length, &st);
            pd.Length = length;
            pd.Status = st;
            if (!USBD_SUCCESS(st)) u->ErrorCount++;
            work.next++;
            done = work.next >= u->NumberOfPackets;
        }

        g.lock();
        if (isoInFlight_) {
            isoInFlight_ = false;
            isoIdle_.notify_all();
        }
        // The head may have been flushed while the lock was down. Progress counts only if the same
        // IRP is still at the head.
        if (haveWork && !iso_.empty() && iso_.front().irp == work.irp) {
            if (done) {
                iso_.pop_front();
                USBD_STATUS status = USBD_STATUS_SUCCESS;
                // Forced failures are counted down once per finished transfer.
                if (isoFailures_ > 0) {
                    isoFailures_--;
                    status = isoFailStatus_;
                }
                g.unlock();
                CompleteIso(work, status);
                g.lock();
            } else {
                iso_.front().next = work.next;
            }
        }
        if (model_ == nullptr && iso_.empty() && !isoStopping_) {
            // Nothing on the port (or the camera is on another controller):
            // no frames to run until something is plugged.
            isoWake_.wait(g, [this] { return isoStopping_ || model_ != nullptr || !iso_.empty(); });
            next = ntsim::Now100ns();
        } else if (iso_.empty() && !isoStopping_) {
            // Nothing to move: sleep until work arrives, keeping the frame count.
            isoWake_.wait_for(g, std::chrono::milliseconds(5));
            // After the 5 ms idle wait, elapsed frames are added so FrameNumber keeps up with
            // time. Example: t - next = 47000 adds 4.
            int64_t t = ntsim::Now100ns();
            if (t > next + 10000) {
                frame_ += static_cast<uint64_t>((t - next) / 10000);
                next = t;
            }
        }
    }
}

}  // namespace usbsim

// ---------------------------------------------------------------- USBD helpers

VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION v) {
    // A null pointer is ignored.
    if (v == nullptr) return;
    v->USBDI_Version = usbsim::g_usbdiVersion;
    v->Supported_USB_Version = 0x110;
}

// Walks the descriptors by their own length bytes. The walk stops at a length below 2, or at one
// running past wTotalLength. It returns the first interface descriptor whose number and alternate
// setting, bytes 2 and 3, match.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR c, UCHAR number,
                                                            UCHAR alternate) {
    if (c == nullptr) return nullptr;
    auto* d = reinterpret_cast<PUCHAR>(c);
    USHORT total = c->wTotalLength;
    for (USHORT i = 0; i + 2 <= total;) {
        UCHAR len = d[i];
        if (len < 2 || i + len > total) break;
        if (d[i + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= 9 && d[i + 2] == number && d[i + 3] == alternate)
            return reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d + i);
        i = static_cast<USHORT>(i + len);
    }
    return nullptr;
}

// On any failure, *siz is 0 and the result is null. The URB comes from pool memory that the caller
// then owns.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR c, PUSHORT siz) {
    if (siz) *siz = 0;
    if (c == nullptr) return nullptr;
    // One record per interface at alternate setting 0, sized for its endpoints.
    struct Iface { UCHAR number; UCHAR endpoints; };
    std::vector<Iface> ifaces;
    auto* d = reinterpret_cast<PUCHAR>(c);
    USHORT total = c->wTotalLength;
    for (USHORT i = 0; i + 2 <= total;) {
        UCHAR len = d[i];
        if (len < 2 || i + len > total) break;
        // Only alternate setting 0 is kept, together with its number and its endpoint count from
        // byte 4.
        if (d[i + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= 9 && d[i + 3] == 0) ifaces.push_back({d[i + 2], d[i + 4]});
        i = static_cast<USHORT>(i + len);
    }
    if (ifaces.empty()) return nullptr;
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    // Each interface is sized for at least one pipe. Example: interfaces with 2 and 0 endpoints
    // give the offset plus GET_USBD_INTERFACE_SIZE(2) plus GET_USBD_INTERFACE_SIZE(1).
    for (auto& f : ifaces) size += GET_USBD_INTERFACE_SIZE(f.endpoints ? f.endpoints : 1);
    size_t alloc = size < sizeof(URB) ? sizeof(URB) : size;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, alloc, 0x44425355 /* 'USBD' */));
    if (urb == nullptr) return nullptr;
    // Zero-filling leaves every pipe field the loop below does not set at zero.
    std::memset(urb, 0, alloc);
    auto* p = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (auto& f : ifaces) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(f.endpoints ? f.endpoints : 1));
        info->InterfaceNumber = f.number;
        info->AlternateSetting = 0;
        info->NumberOfPipes = f.endpoints;
        for (UCHAR e = 0; e < f.endpoints; e++) info->Pipes[e].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        p += info->Length;
    }
    // The header reports the computed size, not the allocation, which is rounded up to at least
    // sizeof(URB).
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = c;
    if (siz) *siz = static_cast<USHORT>(size);
    return urb;
}
