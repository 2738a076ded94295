// Driver entry, AddDevice, the PnP/power routine and open/close.
#include <cstring>

#include "decode/decode_mem.h"
#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "driver/core/usbsti.h"
#include "driver/imgcls/imgcls_cb.h"
#include "driver/imgcls/tb140.h"
#include "platform/imgcls/imgcls.h"

DWORD l_instance;
DWORD l_status[USBCAM_MAX_INSTANCES];
DWORD l_error[USBCAM_MAX_INSTANCES];
// AddDevice adds 0x10000 and Dispatch adds 1, so the high half counts AddDevice calls in progress
// and the low half counts dispatch calls.
LONG l_reentry;

VOID USBCAM_ResetDriverImage() {
    l_instance = 0;
    std::memset(l_status, 0, sizeof l_status);
    std::memset(l_error, 0, sizeof l_error);
    l_reentry = 0;
    USBREG_ResetModel();
    IOREG_ResetGlobals();
    TB140_ResetGlobals();
    USBCAM_ResetStreamStatics();
}

// Decoder blocks use the decoder's own tag and, unlike tExAllocatePool blocks, get no slack and no
// zeroing.
static void* DecoderAlloc(size_t bytes, uint32_t tag) { return ExAllocatePoolWithTag(NonPagedPool, bytes, tag); }
static void DecoderFree(void* block) { ExFreePool(block); }

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    // Every request reaches the driver through the class driver's callbacks.
    DriverObject->DriverExtension->AddDevice = USBCAM_PnPAddDevice;
    // The decoder's tables and work frames come from the pool, as the
    // driver's own memory does.
    TQDEC_SetAllocator(DecoderAlloc, DecoderFree);
    return STATUS_SUCCESS;
}

// Only the first Size bytes are zeroed; the 256 bytes of slack are left as the pool gave them. The
// caller's source location is passed on with the request.
PVOID tExAllocatePool(POOL_TYPE PoolType, SIZE_T Size, std::source_location where) {
    if (Size == 0) return nullptr;
    // The slack past Size keeps the platform's larger request blocks inside
    // the allocation when a caller sizes one by its 32-bit request length.
    auto* p = static_cast<PUCHAR>(ExAllocatePoolWithTag(PoolType, Size + 256, USBCAM_POOL_TAG, where));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, Size);
    return p;
}

// Because null is ignored, callers free without checking first.
VOID tExFreePool(PVOID P) {
    if (P != nullptr) ExFreePool(P);
}

PDEVICE_EXTENSION USBCAM_DeviceExtension(PDEVICE_OBJECT Fdo) {
    PVOID device = nullptr;
    PVOID channel = nullptr;
    ImgClsGetDeviceAndChannelExtensions(0, Fdo, &device, &channel);
    return static_cast<PDEVICE_EXTENSION>(device);
}

// The tag is ignored. Each increment must be matched by one USBCAM_DecrementIoCount.
VOID USBCAM_IncrementIoCount(PDEVICE_OBJECT Fdo, ULONG) {
    InterlockedIncrement(&USBCAM_DeviceExtension(Fdo)->IoCount);
}

VOID USBCAM_DecrementIoCount(PDEVICE_OBJECT Fdo, ULONG) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // IoIdleEvent is set only by the decrement that brings IoCount to zero.
    if (InterlockedDecrement(&ext->IoCount) == 0) KeSetEvent(&ext->IoIdleEvent, IO_NO_INCREMENT, FALSE);
}

// Requests this driver answers are completed by the class driver from the
// returned status, so there is nothing to do here.
VOID USBCAM_IoCompleteRequest(PIRP, CHAR) {}

// Refuses any USBDI version other than 0x100. The diagnostic words are cleared only before the
// first instance, and an instance is counted only once its device object exists.
NTSTATUS USBCAM_PnPAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT PhysicalDeviceObject) {
    InterlockedExchangeAdd(&l_reentry, 0x10000);
    NTSTATUS status;
    USBD_VERSION_INFORMATION version{};
    USBD_GetUSBDIVersion(&version);
    if (version.USBDI_Version != USBCAM_USBDI_VERSION) {
        status = STATUS_NOT_SUPPORTED;
    } else {
        if (l_instance == 0) {
            std::memset(l_error, 0, sizeof l_error);
            std::memset(l_status, 0, sizeof l_status);
        }
        PDEVICE_EXTENSION ext = nullptr;
        status = IMGCLS_CreateDeviceObject(PhysicalDeviceObject, &ext);
        if (NT_SUCCESS(status)) {
            l_instance++;
            ext->Removed = 0;
            // The class driver put its device object on top of the physical one.
            PDEVICE_OBJECT fdo = IoGetAttachedDevice(PhysicalDeviceObject);
            // Clearing DO_DEVICE_INITIALIZING is what lets requests reach the new device object.
            fdo->Flags &= ~DO_DEVICE_INITIALIZING;
            fdo->Flags |= DO_DIRECT_IO;
            ext->PhysicalDevice = PhysicalDeviceObject;
            USBREG_SetModel(3);
            USBSTI_SetDriverStatus(nullptr, 1);
        }
    }
    InterlockedExchangeAdd(&l_reentry, -0x10000);
    return status;
}

// Minor 0x17 records IdlePowerDown as the opposite of Streaming. Only device power requests for
// states 2 through 4 are acted on, and they are refused while streaming. Example: minor 0x18 at
// state 3 succeeds without switching the image off; minor 0x17 at state 3 switches it off.
static NTSTATUS PowerRequest(PDEVICE_OBJECT Fdo, PDEVICE_EXTENSION ext, PIO_STACK_LOCATION sl) {
    UCHAR minor = sl->MinorFunction;
    if (minor == 0x17) ext->IdlePowerDown = ext->Streaming ? 0 : 1;
    if (sl->Parameters.Power.Type != DevicePowerState) return STATUS_SUCCESS;
    ULONG state = sl->Parameters.Power.State.SystemState;
    if (state < 2 || state > 4) return STATUS_SUCCESS;
    if (ext->Streaming) return STATUS_DEVICE_POWER_FAILURE;
    // Idle: which requests switch the image path off.
    bool imageOff = minor == 0x17 ? state >= 3 : state == 4;
    return imageOff ? IOREG_PZ140_ImgOff(Fdo) : STATUS_SUCCESS;
}

// Only PnP requests are accepted. A successful result passes the request to the lower device. A
// failed result is stored in the IRP and returned without passing it down.
NTSTATUS USBCAM_Dispatch(PDEVICE_OBJECT Fdo, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 0;
    InterlockedIncrement(&l_reentry);
    USBCAM_IncrementIoCount(Fdo, 0);
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    PDEVICE_OBJECT lower = ext->LowerDevice;
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS result = STATUS_SUCCESS;
    bool destroyed = false;

    if (sl->MajorFunction != IRP_MJ_PNP) {
        result = STATUS_INVALID_PARAMETER;
    } else {
        switch (sl->MinorFunction) {
            case IRP_MN_START_DEVICE:
                result = USBCAM_StartDevice(Fdo);
                if (!NT_SUCCESS(result)) {
                    // The start's own failure goes back to the class driver and
                    // the request is not passed down as if it had started.
                    USBCAM_RemoveDevice(Fdo);
                    // With InterfaceReady at 0, USBCAM_Create refuses opens until a later start
                    // succeeds.
                    ext->InterfaceReady = 0;
                }
                break;
            case IRP_MN_REMOVE_DEVICE: {
                ext->Removed = 1;
                USBSTI_SetDriverStatus(Fdo, 8);
                USBCAM_DiagOr(&l_status[ext->Instance], LST_REMOVED);
                ext->InterfaceReady = 0;
                // This drops the reference taken by the last open. If other opens remain, it waits
                // up to 50 ms for Close to set NoOpenEvent: -500000 in 100 ns units, where the
                // negative sign makes the time relative.
                if (InterlockedDecrement(&ext->OpenCount) != 0) {
                    LARGE_INTEGER wait;
                    wait.QuadPart = -50 * 10000LL;
                    KeWaitForSingleObject(&ext->NoOpenEvent, Executive, KernelMode, FALSE, &wait);
                }
                if (ReadUCharAcquire(&ext->Streaming)) USBCAM_StopIsoStream(Fdo, nullptr);
                // The channel's close will find no device: its decoder tables go now.
                if (ReadUCharAcquire(&ext->ChannelOpen)) RHX2Fmt_Free();
                USBCAM_StopDevice(Fdo);
                result = USBCAM_RemoveDevice(Fdo);
                // The record goes with the device object: pass the request on
                // first, then let the class driver destroy them.
                destroyed = true;
                break;
            }
            case IRP_MN_STOP_DEVICE:
                result = USBCAM_StopDevice(Fdo);
                break;
            case 0x17:
            case 0x18:
                result = PowerRequest(Fdo, ext, sl);
                break;
            default:
                break;
        }
    }

    if (NT_SUCCESS(result)) {
        IoCopyCurrentIrpStackLocationToNext(Irp);
        NTSTATUS lowerStatus = IoCallDriver(lower, Irp);
        if (lowerStatus == STATUS_PENDING) IoMarkIrpPending(Irp);
        if (destroyed) {
            InterlockedDecrement(&l_reentry);
            ImgClsDestroyDevice(Fdo);
            return lowerStatus;
        }
        USBCAM_DecrementIoCount(Fdo, 0);
        InterlockedDecrement(&l_reentry);
        return lowerStatus;
    }
    Irp->IoStatus.Status = result;
    USBCAM_DecrementIoCount(Fdo, 0);
    InterlockedDecrement(&l_reentry);
    return result;
}

// Refuses the open while no interface is ready. The status word keeps only LST_SLOT and LST_RECORD
// and gains LST_OPENED, which clears LST_CLOSED and the other bits left from earlier sessions. The
// IRP may be null.
NTSTATUS USBCAM_Create(PDEVICE_OBJECT Fdo, PIRP Irp) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    USBCAM_IncrementIoCount(Fdo, 0);
    USBCAM_DiagSet(&l_status[ext->Instance], (__atomic_load_n(&l_status[ext->Instance], __ATOMIC_RELAXED) & 0x3) | LST_OPENED);
    if (!ext->InterfaceReady) {
        if (Irp) {
            Irp->IoStatus.Status = STATUS_DEVICE_DATA_ERROR;
            Irp->IoStatus.Information = 0;
        }
        USBCAM_DiagOr(&l_error[ext->Instance], LER_OPEN_REFUSED);
        USBCAM_DecrementIoCount(Fdo, 0);
        return STATUS_DEVICE_DATA_ERROR;
    }
    // NoOpenEvent is cleared before OpenCount rises, so a remove waiting on it cannot see the new
    // open as closed.
    KeClearEvent(&ext->NoOpenEvent);
    InterlockedIncrement(&ext->OpenCount);
    if (Irp) {
        Irp->IoStatus.Status = STATUS_SUCCESS;
        Irp->IoStatus.Information = 0;
    }
    USBCAM_DecrementIoCount(Fdo, 0);
    return STATUS_SUCCESS;
}

// Unless the device has been removed, this stops any stream, returns to alternate setting 0, and
// uninitializes the chip. Passing the existing interface copy skips the configuration step.
// Signalling NoOpenEvent releases a remove that is waiting for the close, and the instance's error
// word starts clean for the next open.
NTSTATUS USBCAM_Close(PDEVICE_OBJECT Fdo, PIRP Irp) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    USBCAM_IncrementIoCount(Fdo, 0);
    USBCAM_DiagOr(&l_status[ext->Instance], LST_CLOSED);
    if (!ext->Removed) {
        if (ReadUCharAcquire(&ext->Streaming)) USBCAM_StopIsoStream(Fdo, nullptr);
        USBCAM_SelectInterface(Fdo, ext->ConfigDesc, ext->InterfaceInfo, 0);
        IOREG_UninitialDevice(Fdo);
    }
    if (Irp) {
        Irp->IoStatus.Status = STATUS_SUCCESS;
        Irp->IoStatus.Information = 0;
    }
    InterlockedDecrement(&ext->OpenCount);
    KeSetEvent(&ext->NoOpenEvent, IO_NO_INCREMENT, FALSE);
    USBCAM_DiagSet(&l_error[ext->Instance], 0);
    USBCAM_DecrementIoCount(Fdo, 0);
    return STATUS_SUCCESS;
}
