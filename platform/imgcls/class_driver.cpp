/*
 * Plays the image class driver that a camera minidriver links against. LoadMinidriver runs the
 * minidriver's entry, and AddDevice runs its AddDevice, which is expected to call
 * ImgClsCreateDevice to build a device object owned by the static class driver object, holding the
 * minidriver's zeroed record and start callback. StartDevice hands that callback an IRP and an
 * empty registration_ for the minidriver to fill; later PnP requests, channel opens and closes,
 * controls and reads go through those callbacks on IRPs built here and entered at the device
 * object's layer by hand. The needed order is LoadMinidriver, AddDevice, StartDevice, then
 * OpenChannel before Control or StartRead, with CloseChannel before another OpenChannel.
 */
#include "platform/imgcls/class_driver.h"

#include <cstring>

#include "platform/imgcls/pnp.h"

namespace {

constexpr ULONG kRecordTag = 0x43676D49;  // 'ImgC'
// Written into each ClassDevice at creation and cleared at destruction; Ext accepts an extension
// only while it holds this value, so a destroyed device object yields nullptr.
constexpr ULONG kClassSignature = 0x534C4349;  // 'ICLS'

// Extension of each class device object: record is the minidriver's device record, start the
// callback StartDevice runs, lower the object it attached above, pdo the object it was made for,
// and channel the open channel record, written with release and read with acquire.
struct ClassDevice {
    ULONG signature;
    PVOID record;
    PIMGCLS_START_DEVICE start;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    PVOID channel;
};

// Completes any IRP dispatched straight to a class device object, with
// STATUS_INVALID_DEVICE_REQUEST in the IRP and STATUS_NOT_SUPPORTED as the return value.
NTSTATUS ClassDispatch(PDEVICE_OBJECT, PIRP irp) {
    // Requests reach the minidriver only through its callbacks.
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_SUPPORTED;
}

// One driver object shared by all class devices and built on first use; its address is what Ext
// compares DriverObject against to tell class devices from others.
DRIVER_OBJECT& ClassDriverObject() {
    static DRIVER_OBJECT d = [] {
        DRIVER_OBJECT o{};
        for (auto& f : o.MajorFunction) f = ClassDispatch;
        return o;
    }();
    return d;
}

// Ownership is checked before the extension is read, so a null object or one owned by another
// driver returns nullptr without its extension being touched.
ClassDevice* Ext(PDEVICE_OBJECT fdo) {
    if (fdo == nullptr || fdo->DriverObject != &ClassDriverObject()) return nullptr;
    auto* c = static_cast<ClassDevice*>(fdo->DeviceExtension);
    return c->signature == kClassSignature ? c : nullptr;
}

// Stops completion at the class driver's own layer, so the request stays
// ours after the lower driver has completed it and the minidriver may still
// complete it once more (as the start callback does).
NTSTATUS HaltCompletion(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

}  // namespace

// Returns the zeroed record and reports through lower what the new object attached to. A size of 0
// still allocates one byte so the record is not null. A null pdo or lower, or any failed
// allocation, returns nullptr with nothing left behind.
PVOID ImgClsCreateDevice(PDEVICE_OBJECT pdo, ULONG size, CCHAR stackSize, PIMGCLS_START_DEVICE start,
                         PDEVICE_OBJECT* lower) {
    if (pdo == nullptr || lower == nullptr) return nullptr;
    PDEVICE_OBJECT fdo = IoCreateDeviceObject(&ClassDriverObject(), sizeof(ClassDevice), stackSize);
    if (fdo == nullptr) return nullptr;
    PVOID record = ExAllocatePoolWithTag(NonPagedPool, size ? size : 1, kRecordTag);
    if (record == nullptr) {
        IoDeleteDevice(fdo);
        return nullptr;
    }
    std::memset(record, 0, size);
    auto* c = static_cast<ClassDevice*>(fdo->DeviceExtension);
    c->signature = kClassSignature;
    c->record = record;
    c->start = start;
    c->pdo = pdo;
    c->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Set after attaching, so the caller's count is what IoAllocateIrp later gets in CallFdo,
    // NewRequest and StartRead.
    fdo->StackSize = stackSize;
    *lower = c->lower;
    return record;
}

// Same check as Ext, under the name the channel methods use.
static ClassDevice* ExtOf(PDEVICE_OBJECT fdo) { return Ext(fdo); }

VOID ImgClsDestroyDevice(PDEVICE_OBJECT fdo) {
    ClassDevice* c = Ext(fdo);
    // A device object that is not a live class device stops the system here instead of being torn
    // down.
    if (c == nullptr) KeBugCheckEx(0x000000CE, reinterpret_cast<ULONG_PTR>(fdo), 0, 0, 0);
    // The signature is cleared before deletion, so a stale pointer to this object fails Ext
    // afterwards.
    IoDetachDevice(c->lower);
    ExFreePool(c->record);
    // An open channel's record stays with the client side, which frees it
    // when the application closes its handle.
    c->signature = 0;
    IoDeleteDevice(fdo);
}

// For an unknown device, each output that is given is set to nullptr. The channel is read with
// acquire, so a minidriver called during OpenChannel sees the zeroed record that OpenChannel
// published with release.
NTSTATUS ImgClsGetDeviceAndChannelExtensions(ULONG_PTR, PDEVICE_OBJECT fdo, PVOID* device, PVOID* channel) {
    ClassDevice* c = Ext(fdo);
    if (c == nullptr) {
        if (device) *device = nullptr;
        if (channel) *channel = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    if (device) *device = c->record;
    if (channel) *channel = __atomic_load_n(&c->channel, __ATOMIC_ACQUIRE);
    return STATUS_SUCCESS;
}

namespace imgcls {

ClassDriver::ClassDriver() = default;

ClassDriver::~ClassDriver() {
    // Still listed as present (its owner never removed it): clients let go first.
    if (pnp::DeviceHandle h = pnp::HandleOf(this)) pnp::DeviceDeparting(h);
}

// The registry path is copied into registryPathText_ because registryPath_.Buffer points into that
// copy, which must stay unchanged while the minidriver may read it. Length counts bytes: 10
// characters give 20.
NTSTATUS ClassDriver::LoadMinidriver(PDRIVER_INITIALIZE entry, const std::u16string& registryPath) {
    std::memset(&minidriver_, 0, sizeof minidriver_);
    minidriver_.DriverExtension = &minidriver_.Extension;
    minidriver_.Extension.DriverObject = &minidriver_;
    registryPathText_ = registryPath;
    registryPath_.Buffer = registryPathText_.data();
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * sizeof(WCHAR));
    registryPath_.MaximumLength = registryPath_.Length;
    return entry(&minidriver_, &registryPath_);
}

NTSTATUS ClassDriver::AddDevice(PDEVICE_OBJECT pdo) {
    if (minidriver_.DriverExtension == nullptr || minidriver_.DriverExtension->AddDevice == nullptr)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS st = minidriver_.DriverExtension->AddDevice(&minidriver_, pdo);
    PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
    // fdo_ is the top of pdo's stack only if the minidriver's AddDevice succeeded and that top is
    // a live class device; started_ is reset either way.
    fdo_ = NT_SUCCESS(st) && Ext(top) != nullptr ? top : nullptr;
    started_ = false;
    return st;
}

PVOID ClassDriver::DeviceRecord() const {
    ClassDevice* c = Ext(fdo_);
    return c ? c->record : nullptr;
}

// Hands one IRP to the minidriver, to the start callback when start is set and otherwise to
// PnPControl; arg2 and arg3 fill the power parameters. Returns the callback's status, or
// STATUS_NO_SUCH_DEVICE or STATUS_INSUFFICIENT_RESOURCES before any call.
NTSTATUS ClassDriver::CallFdo(UCHAR major, UCHAR minor, ULONG arg2, ULONG arg3, bool start) {
    ClassDevice* c = Ext(fdo_);
    if (c == nullptr) return STATUS_NO_SUCH_DEVICE;
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = static_cast<POWER_STATE_TYPE>(arg2);
    next->Parameters.Power.State.SystemState = arg3;
    // Halting on success, error and cancel keeps completion from releasing the IRP, so IoFreeIrp
    // below owns it.
    IoSetCompletionRoutine(irp, HaltCompletion, nullptr, TRUE, TRUE, TRUE);
    // Enter the device object's layer the way IoCallDriver would.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    irp->Tail.Overlay.CurrentStackLocation->DeviceObject = fdo_;
    // Read now because the callback may destroy the device object and c along with it.
    PDEVICE_OBJECT pdo = c->pdo;
    NTSTATUS st;
    if (start) {
        if (c->start == nullptr) {
            st = STATUS_NOT_SUPPORTED;
        } else {
            // The start callback fills registration_ from empty, so callbacks from an earlier
            // start do not carry over.
            std::memset(&registration_, 0, sizeof registration_);
            st = c->start(c->record, irp, &registration_, fdo_);
        }
    } else if (registration_.PnPControl == nullptr) {
        // Never started: the minidriver has not registered its callbacks and
        // holds nothing of its own yet, so a removal is the class driver's alone.
        st = STATUS_NOT_SUPPORTED;
        if (minor == IRP_MN_REMOVE_DEVICE && major == IRP_MJ_PNP) {
            ImgClsDestroyDevice(fdo_);
            st = STATUS_SUCCESS;
        }
    } else {
        st = registration_.PnPControl(c->record, irp);
    }
    // Answered without being passed down: the class driver completes it.
    if (irp->CurrentLocation <= irp->StackCount) {
        // A pending status leaves whatever status the minidriver put in the IRP.
        if (st != STATUS_PENDING) irp->IoStatus.Status = st;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    IoFreeIrp(irp);
    // Checked through the saved pdo, since c may be freed; afterwards calls needing the device get
    // STATUS_NO_SUCH_DEVICE until AddDevice runs again.
    if (pdo->AttachedDevice == nullptr) {  // the minidriver destroyed the device
        fdo_ = nullptr;
        started_ = false;
    }
    return st;
}

NTSTATUS ClassDriver::StartDevice() {
    // A failed start leaves started_ false, so ChannelName returns empty.
    NTSTATUS st = CallFdo(IRP_MJ_PNP, IRP_MN_START_DEVICE, 0, 0, true);
    started_ = NT_SUCCESS(st);
    return st;
}

NTSTATUS ClassDriver::StopDevice() { return SendPnp(IRP_MN_STOP_DEVICE); }

NTSTATUS ClassDriver::RemoveDevice() { return SendPnp(IRP_MN_REMOVE_DEVICE); }

// powerType and powerState fill the power parameters; stop and remove pass neither.
NTSTATUS ClassDriver::SendPnp(UCHAR minor, ULONG powerType, ULONG powerState) {
    return CallFdo(IRP_MJ_PNP, minor, powerType, powerState, false);
}

NTSTATUS ClassDriver::SendRequest(UCHAR major, UCHAR minor) { return CallFdo(major, minor, 0, 0, false); }

NTSTATUS ClassDriver::GetPropertySystemInfo(ULONG set, PVOID info) {
    // Before a start that registered this callback, returns STATUS_NOT_SUPPORTED.
    if (registration_.GetPropertySystemInfo == nullptr) return STATUS_NOT_SUPPORTED;
    return registration_.GetPropertySystemInfo(0, set, info);
}

NTSTATUS ClassDriver::Write() {
    ClassDevice* c = Ext(fdo_);
    if (c == nullptr || registration_.WriteChannel == nullptr) return STATUS_NOT_SUPPORTED;
    // The write callback gets the device record and no IRP.
    return registration_.WriteChannel(c->record, nullptr);
}

}  // namespace imgcls

namespace imgcls {

// A request as the class driver sends it to the minidriver: entered at the
// device object's layer, with a completion routine that keeps it ours.
PIRP ClassDriver::NewRequest(UCHAR major) {
    // fdo_ must be a live class device here; every caller checks it through ExtOf first. The
    // status starts as success.
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    if (irp == nullptr) return nullptr;
    irp->IoStatus.Status = STATUS_SUCCESS;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    IoSetCompletionRoutine(irp, HaltCompletion, nullptr, TRUE, TRUE, TRUE);
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    irp->Tail.Overlay.CurrentStackLocation->DeviceObject = fdo_;
    return irp;
}

// Same ending as CallFdo: completes the IRP only if it has not come back up through the device
// object's layer, then frees it and returns st unchanged.
NTSTATUS ClassDriver::Finish(PIRP irp, NTSTATUS st) {
    if (irp->CurrentLocation <= irp->StackCount) {
        if (st != STATUS_PENDING) irp->IoStatus.Status = st;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    IoFreeIrp(irp);
    return st;
}

// One channel at a time: a second open returns STATUS_DEVICE_BUSY. The zeroed channel record
// belongs to this object until CloseChannel frees it.
NTSTATUS ClassDriver::OpenChannel(const std::u16string& name) {
    ClassDevice* c = ExtOf(fdo_);
    if (c == nullptr || registration_.OpenChannel == nullptr) return STATUS_NO_SUCH_DEVICE;
    if (channel_ != nullptr) return STATUS_DEVICE_BUSY;
    PVOID record = ExAllocatePoolWithTag(NonPagedPool, IMGCLS_CHANNEL_EXTENSION_SIZE, kRecordTag);
    if (record == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(record, 0, IMGCLS_CHANNEL_EXTENSION_SIZE);
    PIRP irp = NewRequest(IRP_MJ_CREATE);
    if (irp == nullptr) {
        ExFreePool(record);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // name is copied so the buffer us points at lives through the callback.
    std::u16string text = name;
    UNICODE_STRING us;
    us.Buffer = text.data();
    us.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    us.MaximumLength = us.Length;
    // Published before the callback so ImgClsGetDeviceAndChannelExtensions finds it during the
    // open; a failed open unpublishes and frees it.
    __atomic_store_n(&c->channel, record, __ATOMIC_RELEASE);
    NTSTATUS st = Finish(irp, registration_.OpenChannel(c->record, irp, record, &us));
    if (NT_SUCCESS(st)) {
        channel_ = record;
    } else {
        __atomic_store_n(&c->channel, nullptr, __ATOMIC_RELEASE);
        ExFreePool(record);
    }
    return st;
}

// The name is the registry path's last component plus CH and the index: a path ending in \Cam with
// index 2 gives CamCH2. Empty before a successful start, for an index at or past ChannelCount, or
// for a path ending in a backslash.
std::u16string ClassDriver::ChannelName(ULONG index) const {
    if (!started_ || index >= registration_.ChannelCount) return {};
    size_t slash = registryPathText_.find_last_of(u'\\');
    std::u16string service = slash == std::u16string::npos ? registryPathText_ : registryPathText_.substr(slash + 1);
    if (service.empty()) return {};
    std::u16string name = service + u"CH";
    // The index is written in decimal, each digit widened to char16_t.
    for (char c : std::to_string(index)) name += static_cast<char16_t>(c);
    return name;
}

NTSTATUS ClassDriver::CloseChannel() {
    ClassDevice* c = ExtOf(fdo_);
    if (channel_ == nullptr) return STATUS_INVALID_PARAMETER;
    if (c == nullptr) {  // the device went away with the channel open
        ExFreePool(channel_);
        channel_ = nullptr;
        return STATUS_SUCCESS;
    }
    PIRP irp = NewRequest(IRP_MJ_CLOSE);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // The record stays published while the close callback runs, and is freed whatever status it
    // returns.
    NTSTATUS st = Finish(irp, registration_.CloseChannel(c->record, irp, channel_));
    __atomic_store_n(&c->channel, nullptr, __ATOMIC_RELEASE);
    ExFreePool(channel_);
    channel_ = nullptr;
    return st;
}

NTSTATUS ClassDriver::Control(ULONG function, PVOID block, ULONG_PTR* information) {
    ClassDevice* c = ExtOf(fdo_);
    // Needs a device, an open channel and a control callback; otherwise STATUS_INVALID_PARAMETER.
    if (c == nullptr || channel_ == nullptr || registration_.IOCTLChannel == nullptr) return STATUS_INVALID_PARAMETER;
    PIRP irp = NewRequest(IRP_MJ_DEVICE_CONTROL);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS st = registration_.IOCTLChannel(c->record, irp, channel_, function, block);
    // Read before Finish frees the IRP.
    if (information) *information = irp->IoStatus.Information;
    return Finish(irp, st);
}

// Records the final status and byte count, counts its runs and signals done; halting completion
// leaves the IRP for WaitRead to free.
NTSTATUS ClassDriver::ReadDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* r = static_cast<Read*>(context);
    r->status = irp->IoStatus.Status;
    r->information = irp->IoStatus.Information;
    r->completions++;
    KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The Read is the completion context and must outlive the IRP, so the caller keeps it and passes
// it to WaitRead. The MDL carries only the buffer address and length.
std::unique_ptr<ClassDriver::Read> ClassDriver::StartRead(void* buffer, ULONG length) {
    ClassDevice* c = ExtOf(fdo_);
    if (c == nullptr || channel_ == nullptr || registration_.ReadChannel == nullptr) return nullptr;
    auto r = std::make_unique<Read>();
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);
    r->mdl.MappedSystemVa = buffer;
    r->mdl.ByteCount = length;
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    if (irp == nullptr) return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_READ;
    next->Parameters.Read.Length = length;
    IoSetCompletionRoutine(irp, ReadDone, r.get(), TRUE, TRUE, TRUE);
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    irp->Tail.Overlay.CurrentStackLocation->DeviceObject = fdo_;
    irp->MdlAddress = &r->mdl;
    r->irp = irp;
    NTSTATUS st = registration_.ReadChannel(c->record, irp);
    // Completing an immediate answer here runs ReadDone, so done is already set when StartRead
    // returns; a pending read is completed later by the minidriver.
    if (st != STATUS_PENDING) {
        // Answered at once: the class driver completes it.
        irp->IoStatus.Status = st;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return r;
}

// The timeout is relative, in 100 ns units, hence negative: 250 ms gives -2,500,000. On timeout
// returns false and keeps the IRP for a later wait; since done stays signaled, a repeated wait
// succeeds at once and frees nothing twice.
bool ClassDriver::WaitRead(Read& read, int platformMs) {
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(platformMs) * 10000;
    if (KeWaitForSingleObject(&read.done, Executive, KernelMode, FALSE, &t) != STATUS_SUCCESS) return false;
    if (read.irp != nullptr) {
        IoFreeIrp(read.irp);
        read.irp = nullptr;
    }
    return true;
}

}  // namespace imgcls
