// I/O manager subset: device objects, IRPs with stack locations, completion.
#include <cstring>

#include "platform/nt/ntddk.h"

namespace {
constexpr ULONG kIrpTag = 0x20707249;  // 'Irp '
constexpr ULONG kDeviceTag = 0x6F766544;  // 'Devo'
constexpr USHORT kIrpType = 6;
constexpr USHORT kDeviceType = 3;

// The header up to Stack plus one location per level, with at least one: a stack size of 3 adds
// three IO_STACK_LOCATIONs.
size_t IrpSize(CCHAR stackSize) {
    return offsetof(IRP, Stack) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize > 0 ? stackSize : 1);
}
}  // namespace

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    if (stackSize < 1) KeBugCheckEx(0x00000035, 0, 0, 0, 0);
    size_t size = IrpSize(stackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
    if (irp == nullptr) return nullptr;
    std::memset(irp, 0, size);
    irp->Type = kIrpType;
    irp->Size = static_cast<USHORT>(size);
    irp->StackCount = stackSize;
    // Starts one past the last location; each IoCallDriver steps down. With a stack size of 2: 3,
    // then 2 (Stack[1]), then 1 (Stack[0]), and a third call reaches 0 and bug-checks.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = &irp->Stack[0] + stackSize;
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    return irp;
}

VOID IoFreeIrp(PIRP irp) {
    if (irp->Type != kIrpType) KeBugCheckEx(0x00000044, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
    irp->Type = 0;
    ExFreePool(irp);
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Copies only the fields before CompletionRoutine. The lower location then gets no routine,
    // context or control flags from the current one.
    std::memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

// Steps back one place, so the next IoCallDriver reuses the current location for the lower driver.
VOID IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}

VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel) {
    // Stored in the location below, and read by IoCompleteRequest when that location is left.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    irp->CurrentLocation--;
    if (irp->CurrentLocation <= 0)
        KeBugCheckEx(0x00000035, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);  // NO_MORE_IRP_STACK_LOCATIONS
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION sl = irp->Tail.Overlay.CurrentStackLocation;
    sl->DeviceObject = device;
    // Dispatch uses the major function of the location just entered.
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[sl->MajorFunction];
    if (dispatch == nullptr) {
        // With no handler, the IRP is completed here, so completion routines and the event still
        // run.
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    return dispatch(device, irp);
}

VOID IoCompleteRequest(PIRP irp, CHAR) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) KeBugCheckEx(0x00000044, reinterpret_cast<ULONG_PTR>(irp), 1, 0, 0);
    if (irp->CurrentLocation > irp->StackCount + 1)
        KeBugCheckEx(0x00000044, reinterpret_cast<ULONG_PTR>(irp), 2, 0, 0);  // completed twice
    // Walk back up the stack, calling each completion routine set by the
    // driver above the location being left.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION sl = irp->Tail.Overlay.CurrentStackLocation;
        // The pending flag comes from the location being left.
        irp->PendingReturned = (sl->Control & SL_PENDING_RETURNED) != 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        NTSTATUS st = irp->IoStatus.Status;
        bool invoke = sl->CompletionRoutine != nullptr &&
                      ((NT_SUCCESS(st) && (sl->Control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(st) && (sl->Control & SL_INVOKE_ON_ERROR)) ||
                       (irp->Cancel && (sl->Control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine receives the device of the location it returns to, the one whose driver
            // set it, or null at the top.
            PDEVICE_OBJECT dev = irp->CurrentLocation <= irp->StackCount
                                     ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                     : nullptr;
            // STATUS_MORE_PROCESSING_REQUIRED stops the walk: the IRP is not finished, freed or
            // signalled, and its routine's owner keeps it.
            if (sl->CompletionRoutine(dev, irp, sl->Context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine to see it, the pending mark is carried up to the next location.
            IoMarkIrpPending(irp);
        }
    }
    // Top of the stack: hand the result to whoever built the request.
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    // The event pointer is read before a threaded IRP is freed. The waiter is woken only after the
    // free, so it must not touch the IRP.
    PKEVENT event = irp->UserEvent;
    if (irp->ThreadedIrp) {
        IoFreeIrp(irp);
        if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    } else if (event) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG inLength, PVOID out,
                                   ULONG outLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    // Sized by the target's StackSize; the parameters go in the next location, which IoCallDriver
    // then makes current.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    // The input pointer goes in Type3InputBuffer and the output pointer in UserBuffer; neither
    // buffer is copied.
    next->Parameters.DeviceIoControl.Type3InputBuffer = in;
    irp->UserBuffer = out;
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    irp->ThreadedIrp = TRUE;
    return irp;
}

// Both return the address already stored in the MDL; no mapping is made.
PVOID MmGetSystemAddressForMdl(PMDL mdl) { return mdl->MappedSystemVa; }
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) { return mdl->MappedSystemVa; }

PDEVICE_OBJECT IoCreateDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, CCHAR stackSize) {
    auto* dev = static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DEVICE_OBJECT), kDeviceTag));
    if (dev == nullptr) return nullptr;
    std::memset(dev, 0, sizeof *dev);
    if (extensionSize) {
        // The extension is a separate zeroed allocation; if it fails, the device object is freed
        // and null returned.
        dev->DeviceExtension = ExAllocatePoolWithTag(NonPagedPool, extensionSize, kDeviceTag);
        if (dev->DeviceExtension == nullptr) {
            ExFreePool(dev);
            return nullptr;
        }
        std::memset(dev->DeviceExtension, 0, extensionSize);
    }
    dev->Type = kDeviceType;
    dev->Size = sizeof(DEVICE_OBJECT);
    dev->DriverObject = driver;
    dev->StackSize = stackSize;
    dev->Flags = DO_DEVICE_INITIALIZING;
    return dev;
}

VOID IoDeleteDevice(PDEVICE_OBJECT dev) {
    if (dev->DeviceExtension) ExFreePool(dev->DeviceExtension);
    dev->Type = 0;
    ExFreePool(dev);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice) top = top->AttachedDevice;
    // Attaches above the current top of the target's stack, not the target itself, and returns
    // that top. The new device gets one more stack level: a top with StackSize 1 gives 2.
    top->AttachedDevice = source;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Clears only the target's upward link.
VOID IoDetachDevice(PDEVICE_OBJECT target) { target->AttachedDevice = nullptr; }

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT dev) {
    while (dev->AttachedDevice) dev = dev->AttachedDevice;
    return dev;
}
