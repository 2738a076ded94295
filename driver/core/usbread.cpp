// The read worker: pairs each queued client read with the newest frame and
// revives the stream when frames stop coming; and the poll routine's two
// periodic device checks.
#include <cstring>

#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/imgcls/tb140.h"

// Both the semaphore's maximum count and the refusal threshold in USBCAM_Read; a release past the
// limit raises an exception, so the two must match.
#define USBCAM_READ_LIMIT 100

// Queues the IRP and returns STATUS_PENDING, or returns an error with Information 0 without
// completing the IRP; ReadThread or UsbReadUnInit completes each queued one.
NTSTATUS USBCAM_Read(PDEVICE_OBJECT Fdo, PIRP Irp) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (Irp->MdlAddress == nullptr || MmGetSystemAddressForMdlSafe(Irp->MdlAddress, 0) == nullptr) {
        Irp->IoStatus.Information = 0;
        Irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    // Queue under the lock, and only while the stream runs and no stop has
    // begun: a stop drains the queue once, so nothing may join it afterwards.
    KIRQL old;
    KeAcquireSpinLock(&ext->ReadQueueLock, &old);
    NTSTATUS status = STATUS_PENDING;
    if (!ReadUCharAcquire(&ext->Streaming) || ReadUCharAcquire(&ext->StopRequest)) {
        status = STATUS_UNSUCCESSFUL;
    } else if (KeReadStateSemaphore(&ext->ReadSemaphore) >= USBCAM_READ_LIMIT) {
        // A client keeps at most a hundred reads outstanding; more are refused.
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        IoMarkIrpPending(Irp);
        InsertTailList(&ext->ReadQueue, &Irp->Tail.Overlay.ListEntry);
        KeReleaseSemaphore(&ext->ReadSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
    KeReleaseSpinLock(&ext->ReadQueueLock, old);
    if (status != STATUS_PENDING) {
        Irp->IoStatus.Information = 0;
        Irp->IoStatus.Status = status;
    }
    return status;
}

static VOID ReadWorker(PVOID Parameter) { ReadThread(static_cast<PDEVICE_OBJECT>(Parameter)); }

// ReadRun is set before the item is queued so the worker's first checks see it; the semaphore
// starts empty and gains one count per queued read.
NTSTATUS UsbReadInit(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    KeInitializeSpinLock(&ext->ReadQueueLock);
    InitializeListHead(&ext->ReadQueue);
    KeInitializeEvent(&ext->ReadExitEvent, SynchronizationEvent, FALSE);
    KeInitializeSemaphore(&ext->ReadSemaphore, 0, USBCAM_READ_LIMIT);
    auto item = static_cast<PWORK_QUEUE_ITEM>(tExAllocatePool(NonPagedPool, sizeof(WORK_QUEUE_ITEM)));
    ext->ReadWorkItem = item;
    if (item == nullptr) return STATUS_SUCCESS;  // reads wait in the queue until the stream stops
    ExInitializeWorkItem(item, ReadWorker, Fdo);
    WriteUCharRelease(&ext->ReadRun, 1);
    ExQueueWorkItem(item, CriticalWorkQueue);
    return STATUS_SUCCESS;
}

static VOID Finish(PIRP irp, NTSTATUS status, ULONG length) {
    irp->IoStatus.Information = length;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Copies at most seven marker bytes to the start of the buffer, zeroing the whole buffer first
// when wholeBuffer is set; a four-byte buffer gets four.
static VOID MarkEmpty(PUCHAR buffer, ULONG length, bool wholeBuffer) {
    if (wholeBuffer) std::memset(buffer, 0, length);
    std::memcpy(buffer, USBCAM_AscendingMarker, length < 7 ? length : 7);
}

// Waits up to 50 ms for a queued read, then loops on that one read until a frame converts or the
// stream ends, and afterwards keeps running, requeues itself or signals its exit.
VOID ReadThread(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // The length passed on is UserPackets × (P - 1): with P = 1023 and 300 packets, that is 306600
    // bytes. P is read again each time the work item reruns.
    DWORD P = ext->PipeTable[0] != nullptr ? ext->PipeTable[0]->MaximumPacketSize : 0;
    for (;;) {
        LARGE_INTEGER wait;
        wait.QuadPart = -50 * 10000LL;
        PLIST_ENTRY entry = nullptr;
        // A timeout leaves entry null, so the flag checks below still run when no read arrives.
        if (KeWaitForSingleObject(&ext->ReadSemaphore, Executive, KernelMode, FALSE, &wait) == STATUS_SUCCESS)
            entry = ExInterlockedRemoveHeadList(&ext->ReadQueue, &ext->ReadQueueLock);
        if (entry != nullptr) {
            PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            auto buffer = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, 0));
            ULONG length = MmGetMdlByteCount(irp->MdlAddress);
            for (;;) {
                if (GetUserFromFrame(ext) == STATUS_SUCCESS) {
                    ULONG delivered = length;
                    USBCAM_LockSettings(ext);
                    NTSTATUS st = ext->IsPZ140Variant
                                      ? TB140_PROP_FrameBufferProcess(ext, irp, ext->UserBuf,
                                                                      ext->UserPackets * (P - 1), buffer, &delivered)
                                      : IMGCLS_PROP_FrameBufferProcess(ext, irp, ext->UserBuf,
                                                                       ext->UserPackets * (P - 1), buffer, &delivered);
                    USBCAM_UnlockSettings(ext);
                    // STATUS_NO_MEMORY completes with the reported length, with the marker stamped
                    // over the buffer head and the rest left as it is.
                    if (st == STATUS_NO_MEMORY) {
                        MarkEmpty(buffer, length, false);
                        Finish(irp, st, delivered);
                        break;
                    }
                    // STATUS_TIMEOUT passes NT_SUCCESS, so it is excluded here; it and any failure
                    // fall through to a retry with the next frame.
                    if (NT_SUCCESS(st) && st != STATUS_TIMEOUT) {
                        Finish(irp, st, delivered);
                        break;
                    }
                } else {
                    ReStartISO(Fdo);
                }
                // This check is the only way out for a read that no frame completes: it ends with
                // STATUS_TIMEOUT, no bytes and a zeroed buffer carrying the marker.
                if (!ReadUCharAcquire(&ext->ReadRun) || !ReadUCharAcquire(&ext->Streaming)) {
                    MarkEmpty(buffer, length, true);
                    Finish(irp, STATUS_TIMEOUT, 0);
                    break;
                }
            }
        }
        if (ReadUCharAcquire(&ext->ReadRun) && ReadUCharAcquire(&ext->Streaming)) continue;
        // Streaming is off but the worker is still wanted: the same item is requeued after 2 ms
        // and this call returns, which frees the system worker thread.
        if (ReadUCharAcquire(&ext->ReadRun)) {
            delayms(2);
            ExQueueWorkItem(ext->ReadWorkItem, CriticalWorkQueue);
            return;
        }
        KeSetEvent(&ext->ReadExitEvent, IO_NO_INCREMENT, FALSE);
        return;
    }
}

// The worker must signal its exit before its item is freed, so the item is never freed while
// queued or running; leftover reads complete with STATUS_NO_MEMORY and no bytes.
VOID UsbReadUnInit(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WriteUCharRelease(&ext->ReadRun, 0);
    if (ext->ReadWorkItem != nullptr) {
        KeWaitForSingleObject(&ext->ReadExitEvent, Executive, KernelMode, FALSE, nullptr);
        tExFreePool(ext->ReadWorkItem);
        ext->ReadWorkItem = nullptr;
    }
    for (;;) {
        PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&ext->ReadQueue, &ext->ReadQueueLock);
        if (entry == nullptr) break;
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        auto buffer = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, 0));
        MarkEmpty(buffer, MmGetMdlByteCount(irp->MdlAddress), true);
        Finish(irp, STATUS_NO_MEMORY, 0);
    }
    // Leaves ChannelLock signalled, as IMGCLS_OpenChannel does when it succeeds or returns busy.
    KeSetEvent(&ext->ChannelLock, IO_NO_INCREMENT, FALSE);
}

// Skips channel 1. AeTick rises once per poll pass and resets once it is above 10, so an exposure
// pass runs every eleventh pass; a zero low picture-mode byte selects AutoExpor_1.
NTSTATUS Usbread_AEAWB(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (ext->ChannelIndex == 1) return STATUS_SUCCESS;
    if (ext->AeTick > 10) {
        if ((USBCAM_LoadPicMode(ext) & 0xFF) == 0) AutoExpor_1(Fdo);
        else AutoExpor(Fdo);
        ext->AeTick = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Usbread_TvChk(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // Runs only on the variant's channel 1, and only on every 51st pass, because the poll routine
    // raises TvTick before each call. The tick resets even when I2cLock is not had within 500 ms,
    // so that check is skipped.
    if (ext->IsPZ140Variant && ext->ChannelIndex == 1 && ext->TvTick > 50) {
        ext->TvTick = 0;
        LARGE_INTEGER wait;
        wait.QuadPart = -500 * 10000LL;
        if (KeWaitForSingleObject(&ext->I2cLock, Executive, KernelMode, FALSE, &wait) != STATUS_TIMEOUT) {
            NTSTATUS st = IOREG_TVChk(Fdo, &ext->TvStatus);
            KeSetEvent(&ext->I2cLock, IO_NO_INCREMENT, FALSE);
            // A failed query or status 0 clears VideoPresent, status 2 sets it, and any other
            // status leaves it unchanged.
            if (!NT_SUCCESS(st)) WriteUCharRelease(&ext->VideoPresent, 0);
            else if (ext->TvStatus == 0) WriteUCharRelease(&ext->VideoPresent, 0);
            else if (ext->TvStatus == 2) WriteUCharRelease(&ext->VideoPresent, 1);
        }
        return STATUS_SUCCESS;
    }
    if (!(ext->IsPZ140Variant && ext->ChannelIndex == 1)) WriteUCharRelease(&ext->VideoPresent, 1);
    return STATUS_SUCCESS;
}
