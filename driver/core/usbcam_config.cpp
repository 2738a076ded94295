// USB configuration, alternate settings, the one path of every USB request,
// and the vendor command channel.
#include <cstring>

#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbsti.h"

// Indexed by alternate setting, 0 through 7. USBCAM_SelectAlternateInterface writes the entry into
// pipe 0's MaximumPacketSize and refuses any setting of 8 or more, so the index stays in range.
// Setting 0 asks for no isochronous bandwidth; setting 7 asks for 1023 bytes, the largest
// full-speed isochronous packet.
const USHORT USBCAM_AltPacketSize[8] = {0, 256, 384, 512, 640, 768, 896, 1023};

// Request lengths as the USB stack of the camera's era counts them.
enum : USHORT {
    // These values go into Hdr.Length, not sizeof of the structures. The 256 bytes of slack that
    // tExAllocatePool adds past every block keep a larger platform structure inside the
    // allocation.
    kDescriptorRequestLength = 80,
    kSelectInterfaceLength = 56,
    kUnconfigureLength = 40,
    kVendorRequestLength = 80,
    kResetPipeLength = 20,
};

// Each check proves that a block sized by its header length plus the 256-byte pool slack still
// holds the whole platform structure.
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) <= kDescriptorRequestLength + 256,
              "descriptor request must fit its block");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= kVendorRequestLength + 256,
              "vendor request must fit its block");

// Every URB goes through here. It builds a synchronous internal IOCTL IRP tied to a stack event
// and passes the URB in Argument1. The call is made while holding UsbCallLock, which is waited on
// before and set after, so requests are serialized. A pending call is waited out, and its result
// comes from the IO_STATUS_BLOCK. LST_USB_PENDING stays set only if that wait did not succeed, and
// any failed status sets LER_USB_FAILED.
NTSTATUS USBCAM_CallUSBD(PDEVICE_OBJECT Fdo, PURB Urb) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    Urb->UrbHeader.Status = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, ext->LowerDevice, nullptr, 0, nullptr, 0,
                                             TRUE, &done, &iosb);
    if (irp == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_USB_FAILED);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;

    KeWaitForSingleObject(&ext->UsbCallLock, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = IoCallDriver(ext->LowerDevice, irp);
    if (status == STATUS_PENDING) {
        USBCAM_DiagOr(&l_status[ext->Instance], LST_USB_PENDING);
        if (NT_SUCCESS(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr)))
            USBCAM_DiagAnd(&l_status[ext->Instance], ~LST_USB_PENDING);
        status = iosb.Status;
    }
    KeSetEvent(&ext->UsbCallLock, IO_NO_INCREMENT, FALSE);
    if (!NT_SUCCESS(status)) USBCAM_DiagOr(&l_error[ext->Instance], LER_USB_FAILED);
    return status;
}

// Always asks for descriptor index 0 and language 0, with the buffer passed by pointer rather than
// through an MDL.
static VOID FillDescriptorRequest(PURB urb, UCHAR type, PVOID buffer, ULONG length) {
    struct _URB_CONTROL_DESCRIPTOR_REQUEST& r = urb->UrbControlDescriptorRequest;
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.Hdr.Length = kDescriptorRequestLength;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
    r.TransferBufferMDL = nullptr;
    r.UrbLink = nullptr;
    r.DescriptorType = type;
    r.Index = 0;
    r.LanguageId = 0;
}

// Reads the device descriptor into a new buffer, and that buffer replaces ext->DeviceDesc only if
// the read succeeds. The settings lock is taken only on a restart, when an older descriptor
// exists; on the first start there is nothing to guard. After that comes configuration, with
// driver status 2 before it and status 3 once Configured is set. The EEPROM read and the AE/AWB
// defaults run only after a successful start.
NTSTATUS USBCAM_StartDevice(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    ext->Fdo = Fdo;
    NTSTATUS status;

    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)));
    if (urb == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_DESC_URB);
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        auto desc = static_cast<PUSB_DEVICE_DESCRIPTOR>(tExAllocatePool(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR)));
        if (desc == nullptr) {
            USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_DESC_BUF);
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            FillDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, desc, sizeof(USB_DEVICE_DESCRIPTOR));
            status = USBCAM_CallUSBD(Fdo, urb);
            if (NT_SUCCESS(status)) {
                // A restart after a stop reads it again while the poll routine,
                // still running, asks the variant from it: the descriptor and
                // the variant change hands between two of its passes.
                PUSB_DEVICE_DESCRIPTOR old = ext->DeviceDesc;
                if (old != nullptr) USBCAM_LockSettings(ext);
                ext->DeviceDesc = desc;
                WORD pz = 0;
                IOREG_PZ140_Exist(Fdo, &pz);
                // IsPZ140 is written only when the value has changed, so a poll pass that reads it
                // during the swap sees either the old value or the new one.
                if (IsPZ140 != pz) IsPZ140 = pz;
                if (old != nullptr) USBCAM_UnlockSettings(ext);
                // tExFreePool ignores null, so the first start frees nothing here.
                tExFreePool(old);
            } else {
                tExFreePool(desc);
            }
        }
        tExFreePool(urb);
    }

    if (NT_SUCCESS(status)) {
        USBSTI_SetDriverStatus(Fdo, 2);
        status = USBCAM_ConfigureDevice(Fdo);
        if (NT_SUCCESS(status)) {
            ext->Configured = 1;
            USBSTI_SetDriverStatus(Fdo, 3);
        }
    }

    WORD pz140 = 0;
    IOREG_PZ140_Exist(Fdo, &pz140);

    if (NT_SUCCESS(status)) {
        // A failed EEPROM read is not fatal: the image's validity test decides later.
        IOREG_eeprom_read_all(Fdo, ext->Eeprom);
        AEAWB_default(Fdo);
    } else {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_START_FAILED);
    }
    return status;
}

// Reads the configuration descriptor, growing the buffer until it holds wTotalLength bytes.
// Example: the first pass uses 265 bytes; if the device reports 400, the buffer is freed and the
// read is repeated with 400 bytes, and since 400 > 400 is false, the loop ends there.
NTSTATUS USBCAM_ConfigureDevice(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)));
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    ULONG size = 265;
    PUSB_CONFIGURATION_DESCRIPTOR buffer = nullptr;
    NTSTATUS status;
    for (;;) {
        buffer = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(tExAllocatePool(NonPagedPool, size));
        if (buffer == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        FillDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, buffer, size);
        status = USBCAM_CallUSBD(Fdo, urb);
        ULONG got = urb->UrbControlDescriptorRequest.TransferBufferLength;
        // Fewer than 4 bytes received would leave wTotalLength, which sits at bytes 2 and 3,
        // unread. In that case, or on any failure, the current buffer is kept rather than grown.
        if (NT_SUCCESS(status) && got >= 4 && buffer->wTotalLength > size) {
            size = buffer->wTotalLength;
            tExFreePool(buffer);
            continue;
        }
        break;
    }
    tExFreePool(urb);

    tExFreePool(ext->ConfigDesc);  // a restart after stop reads it again
    // ConfigDesc takes whatever the loop ended with: null if an allocation failed, or a buffer
    // whose read may have failed.
    ext->ConfigDesc = buffer;
    if (buffer == nullptr || !NT_SUCCESS(status)) return status;

    status = USBCAM_SelectInterface(Fdo, ext->ConfigDesc, nullptr, 0);
    if (NT_SUCCESS(status)) USBCAM_BuildPipeList(Fdo);
    return status;
}

// With Interface null, selects the configuration for interface 0 first. The pool block returned by
// USBD_CreateConfigurationRequest is freed with ExFreePool at the end. The returned interface
// information is copied to replace ext->InterfaceInfo, and PipeTable is cleared because it pointed
// into the old copy. With a non-null Interface, as Close passes, only the alternate-setting step
// runs. That step runs only when the requested setting differs from AltSetting, and InterfaceReady
// is 0 while the change is under way.
NTSTATUS USBCAM_SelectInterface(PDEVICE_OBJECT Fdo, PUSB_CONFIGURATION_DESCRIPTOR ConfigDesc,
                                PUSBD_INTERFACE_INFORMATION Interface, BYTE Alternate) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    NTSTATUS status = STATUS_SUCCESS;
    PURB urb = nullptr;

    if (Interface == nullptr) {
        USHORT siz = 0;
        urb = USBD_CreateConfigurationRequest(ConfigDesc, &siz);
        if (urb == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
            info->InterfaceNumber = 0;
            info->AlternateSetting = Alternate;
            for (ULONG i = 0; i < info->NumberOfPipes; i++) info->Pipes[i].MaximumTransferSize = 65536;
            urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
            urb->UrbHeader.Length = siz;
            urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigDesc;
            status = USBCAM_CallUSBD(Fdo, urb);
            if (NT_SUCCESS(status)) {
                ext->ConfigHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
                auto copy = static_cast<PUSBD_INTERFACE_INFORMATION>(tExAllocatePool(NonPagedPool, info->Length));
                if (copy == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    std::memcpy(copy, info, info->Length);
                    tExFreePool(ext->InterfaceInfo);
                    std::memset(ext->PipeTable, 0, sizeof ext->PipeTable);
                    ext->InterfaceInfo = copy;
                }
            }
        }
    }

    if (NT_SUCCESS(status) && ext->AltSetting != Alternate) {
        if (Alternate != 0) ext->InterfaceReady = 0;
        // Going back to setting 0 first releases the bandwidth held by the current setting before
        // a new one is requested.
        if (ext->AltSetting != 0) {
            ext->InterfaceReady = 0;
            if (NT_SUCCESS(USBCAM_SelectAlternateInterface(Fdo, 0))) {
                ext->InterfaceReady = 1;
                ext->AltSetting = 0;
            }
        }
        // Example: asked for 3, with 3 and 2 refused. The loop tries 3, reselects 0, tries 2,
        // reselects 0, then tries 1, which succeeds and leaves AltSetting at 1. Status is
        // STATUS_UNSUCCESSFUL only if every setting down to 0 fails.
        bool selected = false;
        // BYTE arithmetic: stepping down past 0 wraps above 7 and ends the search.
        for (BYTE a = Alternate; a < 8 && !selected; a--) {
            if (NT_SUCCESS(USBCAM_SelectAlternateInterface(Fdo, a))) {
                ext->InterfaceReady = 1;
                ext->AltSetting = a;
                selected = true;
                status = STATUS_SUCCESS;
            } else {
                USBCAM_SelectAlternateInterface(Fdo, 0);
                status = STATUS_UNSUCCESSFUL;
            }
        }
    }

    // Driver status is 4 when a nonzero setting is in place, and 7 when setting 0 is.
    USBSTI_SetDriverStatus(Fdo, ext->AltSetting != 0 ? 4 : 7);
    if (urb != nullptr) ExFreePool(urb);
    return status;
}

// Builds the select-interface URB from the saved interface copy, sized to hold it and never
// smaller than a URB, with pipe 0's packet size taken from the table. A missing copy or a setting
// of 8 or more fails before anything is sent. On success the result, with its new pipe handles, is
// copied back into InterfaceInfo. Only PipeTable[0] is refreshed; the other entries are left as
// they were.
NTSTATUS USBCAM_SelectAlternateInterface(PDEVICE_OBJECT Fdo, BYTE Alternate) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (ext->InterfaceInfo == nullptr || Alternate >= 8) return STATUS_UNSUCCESSFUL;
    USHORT infoLength = ext->InterfaceInfo->Length;
    SIZE_T size = offsetof(struct _URB_SELECT_INTERFACE, Interface) + infoLength;
    if (size < sizeof(URB)) size = sizeof(URB);
    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, size));
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
    std::memcpy(info, ext->InterfaceInfo, infoLength);
    info->AlternateSetting = Alternate;
    if (info->NumberOfPipes > 0) {
        info->Pipes[0].MaximumPacketSize = USBCAM_AltPacketSize[Alternate];
        info->Pipes[0].PipeFlags = 0;
    }
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = kSelectInterfaceLength;
    urb->UrbSelectInterface.ConfigurationHandle = ext->ConfigHandle;

    NTSTATUS status = USBCAM_CallUSBD(Fdo, urb);
    if (!NT_SUCCESS(status) && status != STATUS_PENDING) USBCAM_DiagOr(&l_error[ext->Instance], LER_ALT_SELECT_FAILED);
    if (NT_SUCCESS(status)) {
        std::memcpy(ext->InterfaceInfo, info, infoLength);
        ext->PipeTable[0] = ext->InterfaceInfo->NumberOfPipes > 0 ? &ext->InterfaceInfo->Pipes[0] : nullptr;
    }
    tExFreePool(urb);
    return status;
}

// Always succeeds. Pipes past USBCAM_MAX_PIPES get no table entry, and with no interface copy
// every entry stays null.
NTSTATUS USBCAM_BuildPipeList(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    std::memset(ext->PipeTable, 0, sizeof ext->PipeTable);
    if (ext->InterfaceInfo == nullptr) return STATUS_SUCCESS;
    for (ULONG i = 0; i < ext->InterfaceInfo->NumberOfPipes && i < USBCAM_MAX_PIPES; i++)
        ext->PipeTable[i] = &ext->InterfaceInfo->Pipes[i];
    return STATUS_SUCCESS;
}

// Refuses a device that was never configured. Otherwise it sends a select-configuration request
// with a null descriptor, which leaves the device unconfigured.
NTSTATUS USBCAM_StopDevice(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (!ext->Configured) return STATUS_UNSUCCESSFUL;
    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, sizeof(struct _URB_SELECT_CONFIGURATION)));
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = kUnconfigureLength;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
    USBCAM_CallUSBD(Fdo, urb);  // unconfiguring cannot be refused in any useful way
    tExFreePool(urb);
    return STATUS_SUCCESS;
}

// Each pointer is set to null after its block is freed, so a later restart or a second removal
// finds nothing to free again.
NTSTATUS USBCAM_RemoveDevice(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    tExFreePool(ext->DeviceDesc);
    ext->DeviceDesc = nullptr;
    tExFreePool(ext->InterfaceInfo);
    ext->InterfaceInfo = nullptr;
    std::memset(ext->PipeTable, 0, sizeof ext->PipeTable);  // they pointed into the interface copy
    tExFreePool(ext->ConfigDesc);
    ext->ConfigDesc = nullptr;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- vendor commands

NTSTATUS USBCAM_Vorlex_VendorCMD(PDEVICE_OBJECT Fdo, DWORD Direction, BYTE Request, WORD Value, WORD Index,
                                 DWORD Length, PUCHAR Buffer) {
    // At most 16 bytes move in either direction. Example: with Length 20, 16 bytes are sent or
    // returned, and the caller's last 4 bytes are not touched.
    if (Length > 16) Length = 16;
    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)));
    // The extra 5 bytes keep the size above zero when Length is 0, since tExAllocatePool returns
    // null for a zero size. The buffer also comes back zeroed.
    auto data = static_cast<PUCHAR>(tExAllocatePool(NonPagedPool, Length + 5));
    if (Direction == 0 && Buffer != nullptr && Length > 0 && data != nullptr) std::memcpy(data, Buffer, Length);
    if (urb == nullptr || data == nullptr) {
        tExFreePool(urb);
        tExFreePool(data);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
    r.Hdr.Length = kVendorRequestLength;
    // A nonzero Direction means device to host.
    r.TransferFlags = Direction != 0 ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
    r.RequestTypeReservedBits = 0;
    r.Request = Request;
    r.Value = Value;
    r.Index = Index;
    r.TransferBufferLength = Length;
    r.TransferBuffer = data;
    r.TransferBufferMDL = nullptr;
    r.UrbLink = nullptr;

    NTSTATUS status = USBCAM_CallUSBD(Fdo, urb);
    // The data is copied back whatever status the call returned.
    if (Direction != 0 && Length > 0 && Buffer != nullptr) std::memcpy(Buffer, data, Length);
    tExFreePool(urb);
    tExFreePool(data);
    return status;
}

// A null Pipe sends a null handle. The URB is kept in ext->ResetUrb until the next reset, which
// frees it before storing its own.
NTSTATUS Vorlex_ResetPipe(PDEVICE_OBJECT Fdo, PUSBD_PIPE_INFORMATION Pipe) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    auto urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST)));
    if (urb == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_RESET);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
    urb->UrbHeader.Length = kResetPipeLength;
    urb->UrbHeader.Status = 0;
    urb->UrbPipeRequest.PipeHandle = Pipe != nullptr ? Pipe->PipeHandle : nullptr;
    tExFreePool(ext->ResetUrb);
    ext->ResetUrb = urb;
    NTSTATUS status = USBCAM_CallUSBD(Fdo, urb);
    if (!NT_SUCCESS(status) && status != STATUS_PENDING) USBCAM_DiagOr(&l_error[ext->Instance], LER_RESET_FAILED);
    return status;
}
