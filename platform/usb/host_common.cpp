/*
 * Implements what host controllers share: a mutex-guarded trace that keeps every line in memory
 * and can also copy each line to a file, static formatters that build one trace line per control
 * request, USBD-to-NT status mapping, taking the URB out of an IRP, and filling interface records
 * by walking a configuration descriptor. SelectInterfaces passes each record of a
 * select-configuration URB to the caller's `select`. PipeTable::FillInterface gives
 * FillInterfaceInfo a callback that hands out slots of its 32-entry array as pipe handles. Find
 * accepts only pointers into that array, and CheckIsoUrb validates an isochronous URB against the
 * pipe Find returned.
 */
#include "platform/usb/host_common.h"

namespace usbsim {

namespace {

// Two lowercase digits per byte, high nibble first; for example, byte 0x3A becomes "3a".
std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

}  // namespace

TraceLog::~TraceLog() {
    if (file_) std::fclose(file_);
}

void TraceLog::SetFile(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> g(lock_);
    // Any earlier file is closed first. An empty path only stops file output, and a failed fopen
    // leaves file_ null, so the trace is then kept in memory only. Mode "w" truncates the file.
    if (file_) std::fclose(file_);
    file_ = file.empty() ? nullptr : std::fopen(file.c_str(), "w");
}

void TraceLog::Log(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(line);
    if (file_) {
        std::fputs(line.c_str(), file_);
        std::fputc('\n', file_);
        // Flushing after every line keeps the file current with everything logged so far.
        std::fflush(file_);
    }
}

std::vector<std::string> TraceLog::Lines() const {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // logging.
    return lines_;
}

void TraceLog::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    // Only the in-memory lines are cleared; lines already written to the file stay there.
    lines_.clear();
}

std::string TraceLog::SelectConfiguration(bool none, unsigned value, const std::string& alternates, NTSTATUS st) {
    char line[160];
    if (none)
        std::snprintf(line, sizeof line, "SELECT_CONFIGURATION none -> %08x", static_cast<unsigned>(st));
    else
        std::snprintf(line, sizeof line, "SELECT_CONFIGURATION value=%u%s -> %08x", value, alternates.c_str(),
                      static_cast<unsigned>(st));
    return line;
}

std::string TraceLog::SelectInterface(unsigned interfaceNumber, unsigned alternate, NTSTATUS st) {
    char line[128];
    std::snprintf(line, sizeof line, "SELECT_INTERFACE if=%u alt=%u -> %08x", interfaceNumber, alternate,
                  static_cast<unsigned>(st));
    return line;
}

std::string TraceLog::Descriptor(unsigned type, unsigned index, unsigned language, uint32_t wanted, NTSTATUS st,
                                 uint32_t got) {
    char line[128];
    std::snprintf(line, sizeof line, "GET_DESCRIPTOR type=%02x idx=%02x lang=%04x len=%u -> %08x got=%u", type, index,
                  language, wanted, static_cast<unsigned>(st), got);
    return line;
}

std::string TraceLog::Vendor(bool in, const SetupPacket& s, uint32_t length, NTSTATUS st, const uint8_t* data,
                             uint32_t got) {
    // An IN request shows the `got` bytes only when it succeeded, so a failed IN line has no data
    // field. An OUT request always shows the `length` bytes sent.
    const uint32_t dataLength = in ? (NT_SUCCESS(st) ? got : 0) : length;
    char line[128];
    std::snprintf(line, sizeof line, "CTRL %s req=%02x val=%04x idx=%04x len=%u -> %08x", in ? "IN " : "OUT",
                  s.bRequest, s.wValue, s.wIndex, length, static_cast<unsigned>(st));
    std::string l = line;
    // The hex data is appended after snprintf, so the 128-byte buffer does not limit it.
    if (dataLength) l += " data=" + Hex(data, dataLength);
    return l;
}

std::string TraceLog::ResetPipe(unsigned endpoint, NTSTATUS st) {
    char line[96];
    std::snprintf(line, sizeof line, "RESET_PIPE ep=%02x -> %08x", endpoint, static_cast<unsigned>(st));
    return line;
}

NTSTATUS UsbdToNtStatus(uint32_t usbd) {
    // Only these four USBD values get their own NT status; every other value, stall included,
    // becomes STATUS_UNSUCCESSFUL.
    switch (usbd) {
        case kUsbdSuccess: return STATUS_SUCCESS;
        case kUsbdNoBandwidth: return STATUS_INSUFFICIENT_RESOURCES;
        case kUsbdDeviceGone: return STATUS_DEVICE_NOT_CONNECTED;
        case static_cast<uint32_t>(USBD_STATUS_INVALID_PARAMETER): return STATUS_INVALID_PARAMETER;
        default: return STATUS_UNSUCCESSFUL;
    }
}

DRIVER_OBJECT MakeHostDriver(PDRIVER_DISPATCH dispatch) {
    // Value-initialised, so every major function not set below stays null.
    DRIVER_OBJECT o{};
    o.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatch;
    o.MajorFunction[IRP_MJ_PNP] = dispatch;
    o.MajorFunction[IRP_MJ_POWER] = dispatch;
    return o;
}

PURB TakeUrb(PIRP irp, NTSTATUS* completed) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    // A request that is not internal device control completes with the status the IRP already
    // carries.
    if (sl->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        // The bottom of every PnP and power request: nothing of ours to do.
        *completed = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return nullptr;
    }
    if (sl->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        *completed = irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return nullptr;
    }
    auto* urb = static_cast<PURB>(sl->Parameters.Others.Argument1);
    // The IRP is completed, and then the null urb is returned, so the caller still gets nullptr.
    if (urb == nullptr) {
        *completed = irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return urb;
}

NTSTATUS FillInterfaceInfo(PUSBD_INTERFACE_INFORMATION info, const std::vector<uint8_t>& config,
                           USBD_INTERFACE_HANDLE interfaceHandle,
                           const std::function<USBD_PIPE_HANDLE(UCHAR, USHORT)>& pipeHandle) {
    struct Endpoint {
        UCHAR address;
        UCHAR attributes;
        USHORT maxPacket;
        UCHAR interval;
    };
    size_t i = 0;
    const uint8_t* d = config.data();
    bool inTarget = false;
    std::vector<Endpoint> eps;
    const uint8_t* ifd = nullptr;
    // Descriptors are walked by their own bLength. A length below 2 or one that runs past the end
    // stops the scan, so a malformed descriptor cannot loop or overread. Endpoints are collected
    // only while the last interface descriptor seen matches the record's interface and alternate
    // setting.
    while (i + 2 <= config.size()) {
        uint8_t len = d[i], type = d[i + 1];
        if (len < 2 || i + len > config.size()) break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && len >= 9) {
            inTarget = d[i + 2] == info->InterfaceNumber && d[i + 3] == info->AlternateSetting;
            if (inTarget) ifd = d + i;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7 && inTarget) {
            // wMaxPacketSize is little-endian: bytes 0x00 0x02 give 512.
            eps.push_back({d[i + 2], d[i + 3], static_cast<USHORT>(d[i + 4] | d[i + 5] << 8), d[i + 6]});
        }
        i += len;
    }
    if (ifd == nullptr) return STATUS_INVALID_PARAMETER;
    // The record must have room for every pipe found; with no endpoints, room for one pipe is
    // still required.
    if (info->Length < GET_USBD_INTERFACE_SIZE(eps.empty() ? 1 : eps.size())) return STATUS_INVALID_PARAMETER;
    info->Class = ifd[5];
    info->SubClass = ifd[6];
    info->Protocol = ifd[7];
    info->InterfaceHandle = interfaceHandle;
    info->NumberOfPipes = static_cast<ULONG>(eps.size());
    for (size_t p = 0; p < eps.size(); p++) {
        USBD_PIPE_INFORMATION& pi = info->Pipes[p];
        pi.MaximumPacketSize = eps[p].maxPacket;
        pi.EndpointAddress = eps[p].address;
        pi.Interval = eps[p].interval;
        // The low two bits of bmAttributes select control, isochronous, bulk or interrupt.
        pi.PipeType = static_cast<USBD_PIPE_TYPE>(eps[p].attributes & 3);
        pi.PipeHandle = pipeHandle(eps[p].address, eps[p].maxPacket);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PipeTable::FillInterface(PUSBD_INTERFACE_INFORMATION info, const std::vector<uint8_t>& config) {
    return FillInterfaceInfo(info, config, &interfaceToken_, [this](UCHAR endpoint, USHORT maxPacket) {
        // The slot is the endpoint number plus 16 for IN: 0x81 maps to 17 and 0x02 to 2. The same
        // endpoint always gets the same slot, and a later selection overwrites its packet size.
        Pipe& p = pipes_[(endpoint & 0x0F) | ((endpoint & 0x80) ? 16 : 0)];
        p.endpoint = endpoint;
        p.maxPacket = maxPacket;
        return static_cast<USBD_PIPE_HANDLE>(&p);
    });
}

const PipeTable::Pipe* PipeTable::Find(USBD_PIPE_HANDLE handle) const {
    auto* p = static_cast<const Pipe*>(handle);
    // Only membership in the array is checked; any pointer outside it yields nullptr.
    return p >= pipes_ && p < pipes_ + 32 ? p : nullptr;
}

NTSTATUS CheckIsoUrb(struct _URB_ISOCH_TRANSFER* u, const PipeTable::Pipe* pipe, bool configured) {
    bool ok = pipe != nullptr && configured && (pipe->endpoint & 0x80) != 0 && u->NumberOfPackets != 0 &&
              u->NumberOfPackets <= 255 && u->TransferBuffer != nullptr;
    // Each packet's offset plus one full maxPacket must fit the buffer. The 64-bit sum avoids
    // wraparound. For example, offset 1000 with maxPacket 200 fails against a 1192-byte buffer.
    for (ULONG i = 0; ok && i < u->NumberOfPackets; i++)
        ok = static_cast<uint64_t>(u->IsoPacket[i].Offset) + pipe->maxPacket <= u->TransferBufferLength;
    if (!ok) {
        u->Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    // Zero bandwidth is checked after the structural checks, so a malformed URB reports invalid
    // parameter first.
    if (pipe->maxPacket == 0) {
        // Alternate setting 0 carries no isochronous bandwidth at all.
        u->Hdr.Status = USBD_STATUS_NO_BANDWIDTH;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

uint32_t SelectInterfaces(struct _URB_SELECT_CONFIGURATION* u,
                          const std::function<uint32_t(PUSBD_INTERFACE_INFORMATION)>& select,
                          std::string* alternates) {
    auto* base = reinterpret_cast<uint8_t*>(&u->Interface);
    auto* end = reinterpret_cast<uint8_t*>(u) + u->Hdr.Length;
    // Each record advances by its own Length. The walk stops when less than a full record remains
    // or a Length is shorter than the header, so a zero Length cannot loop. On the first failure
    // the status is returned, and `alternates` holds only the records before it.
    for (auto* p = base; p + sizeof(USBD_INTERFACE_INFORMATION) <= end;) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION)) break;
        uint32_t s = select(info);
        if (s != kUsbdSuccess) return s;
        *alternates += " if" + std::to_string(info->InterfaceNumber) + "=alt" + std::to_string(info->AlternateSetting);
        p += info->Length;
    }
    return kUsbdSuccess;
}

}  // namespace usbsim
