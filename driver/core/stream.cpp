// The isochronous stream engine: two transfers of 32 packets circulate
// between the driver and the USB stack until the stream stops.
#include <cstring>

#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbsti.h"
#include "driver/imgcls/tb140.h"

// The URB buffer is the larger of the size for USBCAM_ISO_PACKETS packets and
// USBCAM_ISO_URB_LENGTH, so both the memset and the header length stay within it.
static SIZE_T IsoUrbSize() {
    SIZE_T size = GET_ISO_URB_SIZE(USBCAM_ISO_PACKETS);
    return size < USBCAM_ISO_URB_LENGTH ? USBCAM_ISO_URB_LENGTH : size;
}

// A restart leaves the stop request alone: a stop may have set it meanwhile.
static VOID ResetAssembly(PDEVICE_EXTENSION ext, bool clearStop) {
    // Done under FrameLock so the completion path never sees half-changed roles. Filling starts in
    // buffer 0, the reader holds buffer 2 and buffer 1 is the ready slot, with no frame in
    // progress.
    KIRQL old;
    KeAcquireSpinLock(&ext->FrameLock, &old);
    if (clearStop) WriteUCharRelease(&ext->StopRequest, 0);
    ext->UserBuf = ext->FrameBuf[2];
    ext->FillBuf = ext->FrameBuf[0];
    ext->InFrame = 0;
    ext->FillPackets = 0;
    ext->UserPackets = 0;
    KeReleaseSpinLock(&ext->FrameLock, old);
}

static VOID FreeTransfer(PUSBCAM_TRANSFER t) {
    if (t == nullptr) return;
    // The request itself is freed by the completion routine that ends it; one
    // never submitted is still ours.
    if (t->Irp != nullptr) IoFreeIrp(t->Irp);
    tExFreePool(t->Data);
    tExFreePool(t->Urb);
    tExFreePool(t);
}

// FrameCapacity is zeroed along with the pointers, and it is set again only after a new allocation
// succeeds.
static VOID FreeFrameBuffers(PDEVICE_EXTENSION ext) {
    for (int i = 0; i < USBCAM_FRAME_BUFFERS; i++) {
        tExFreePool(ext->FrameBuf[i]);
        ext->FrameBuf[i] = nullptr;
        ext->FramePackets[i] = 0;
        ext->FrameStamp[i] = 0;
    }
    ext->FillBuf = nullptr;
    ext->UserBuf = nullptr;
    ext->FrameCapacity = 0;
}

// Only records the status in the request; completing it is left to the caller. A null request is
// ignored.
static VOID SetRequest(PIRP Irp, NTSTATUS status) {
    if (Irp == nullptr) return;
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
}

// Waits until no transfer of this stream is with the USB stack.
static NTSTATUS WaitDrained(PDEVICE_EXTENSION ext) {
    // The event is a notification event, so it stays signalled until it is cleared here; the next
    // wait then blocks until the next drain.
    NTSTATUS st = KeWaitForSingleObject(&ext->StreamDrainedEvent, Executive, KernelMode, FALSE, nullptr);
    KeClearEvent(&ext->StreamDrainedEvent);
    return st;
}

// Starting while already streaming is a logged no-op that returns success. Otherwise it resets the
// pipe, sizes the frame buffers for the current picture mode, programs the camera and submits two
// transfers. Streaming is raised last, so a stop sees it only for a fully started stream.
NTSTATUS USBCAM_StartIsoStream(PDEVICE_OBJECT Fdo, PUSBD_PIPE_INFORMATION Pipe, PIRP Irp) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (ReadUCharAcquire(&ext->Streaming)) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_STREAM_WHILE_STREAMING);
        return STATUS_SUCCESS;
    }
    USBCAM_DiagOr(&l_status[ext->Instance], LST_STREAMING);
    USBCAM_DiagAnd(&l_status[ext->Instance], ~LST_DRAINED);
    // Allocated before the pipe reset but checked after it, so both failure paths free it along
    // with the reset URB.
    auto stream = static_cast<PUSBCAM_STREAM>(tExAllocatePool(NonPagedPool, sizeof(USBCAM_STREAM)));

    NTSTATUS status = Vorlex_ResetPipe(Fdo, Pipe);
    // Stays null until the end, so ReStartISO finds no stream to revive while one is being set up.
    ext->Stream = nullptr;
    if (!NT_SUCCESS(status)) {
        tExFreePool(stream);
        tExFreePool(ext->ResetUrb);
        ext->ResetUrb = nullptr;
        USBCAM_DiagOr(&l_error[ext->Instance], LER_RESET_AT_START);
        return status;
    }
    if (stream == nullptr || Pipe == nullptr) {
        tExFreePool(stream);
        tExFreePool(ext->ResetUrb);  // no stream will stop to release it
        ext->ResetUrb = nullptr;
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_STREAM);
        SetRequest(Irp, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->Owner = Fdo;
    stream->Pending = 0;
    stream->PipeInfo = Pipe;
    // Sets MaxPackets from the pipe and PicMode; for a mode index not in its table, the previous
    // MaxPackets is kept.
    setpicturesize(ext);

    ULONG P = Pipe->MaximumPacketSize;
    // One buffer holds a whole frame at full packet size, for example 1023 * 451 = 461373 bytes
    // each.
    SIZE_T bufferSize = static_cast<SIZE_T>(P) * USBCAM_LoadMaxPackets(ext);
    for (int i = 0; i < USBCAM_FRAME_BUFFERS; i++) {
        ext->FrameBuf[i] = static_cast<PUCHAR>(tExAllocatePool(NonPagedPool, bufferSize));
        ext->FramePackets[i] = 0;
        ext->FrameStamp[i] = 0;
        if (ext->FrameBuf[i] == nullptr) {
            USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_STREAM);
            FreeFrameBuffers(ext);
            tExFreePool(stream);
            tExFreePool(ext->ResetUrb);
            ext->ResetUrb = nullptr;
            SetRequest(Irp, STATUS_INSUFFICIENT_RESOURCES);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // The completion path clamps its per-frame limit to this, since MaxPackets can change after
    // the buffers exist.
    ext->FrameCapacity = USBCAM_LoadMaxPackets(ext);
    // Clears any stop request left from an earlier stream.
    ResetAssembly(ext, true);

    IOREG_SelectAlternateSetting(Fdo, ext->AltSetting);
    // Status 5 marks streaming; the stop paths set 6.
    USBSTI_SetDriverStatus(Fdo, 5);
    // The picture mode just programmed reset the scaler.
    if (ext->IsPZ140Variant) TB140_PROP_SetCurPanZoomTilt(ext);
    IOREG_StartIso(Fdo);

    // Reset to non-signalled before any transfer is out, since the last completion signals it.
    KeInitializeEvent(&ext->StreamDrainedEvent, NotificationEvent, FALSE);
    stream->Transfer[0] = stream->Transfer[1] = nullptr;
    for (ULONG slot = 0; slot < 2; slot++) {
        status = USBCAM_StartTransfer(Fdo, stream, slot);
        if (!NT_SUCCESS(status)) {
            USBCAM_DiagOr(&l_error[ext->Instance], LER_TRANSFER_START);
            // Nothing of a half-started stream is left running: the transfer
            // already out is called back and waited for, then all is freed.
            WriteUCharRelease(&ext->StopRequest, 1);
            // StopRequest keeps a completed transfer from being resubmitted. The compare-exchange
            // of 0 with 0 is an atomic read of Pending, and the wait happens only if a transfer is
            // out.
            if (InterlockedCompareExchange(&stream->Pending, 0, 0) != 0) WaitDrained(ext);
            FreeTransfer(stream->Transfer[0]);
            FreeTransfer(stream->Transfer[1]);
            tExFreePool(stream);
            IOREG_StopIso(Fdo);
            USBSTI_SetDriverStatus(Fdo, 6);
            FreeFrameBuffers(ext);
            tExFreePool(ext->ResetUrb);
            ext->ResetUrb = nullptr;
            SetRequest(Irp, status);
            return status;
        }
    }

    // TransfersRunning and Stream are published before Streaming, which a stop checks first.
    WriteUCharRelease(&ext->TransfersRunning, 1);
    ext->Stream = stream;
    // The read queue is set up before reads can be accepted.
    UsbReadInit(Fdo);
    WriteUCharRelease(&ext->Streaming, 1);
    SetRequest(Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS USBCAM_InitializeStreamUrb(PDEVICE_OBJECT, PUSBCAM_TRANSFER Transfer) {
    ULONG P = Transfer->Stream->PipeInfo->MaximumPacketSize;
    auto* u = &Transfer->Urb->UrbIsochronousTransfer;
    // The URB is used again for every resubmission, so it is zeroed and rebuilt each time. Packet
    // i starts at i * P within the USBCAM_ISO_PACKETS * P byte data buffer.
    std::memset(Transfer->Urb, 0, IsoUrbSize());
    u->Hdr.Length = USBCAM_ISO_URB_LENGTH;
    u->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    u->PipeHandle = Transfer->Stream->PipeInfo->PipeHandle;
    u->TransferFlags = USBD_START_ISO_TRANSFER_ASAP | USBD_TRANSFER_DIRECTION_IN;
    u->TransferBuffer = Transfer->Data;
    u->TransferBufferMDL = nullptr;
    u->TransferBufferLength = USBCAM_ISO_PACKETS * P;
    u->UrbLink = nullptr;
    u->NumberOfPackets = USBCAM_ISO_PACKETS;
    for (ULONG i = 0; i < USBCAM_ISO_PACKETS; i++) u->IsoPacket[i].Offset = i * P;
    return STATUS_SUCCESS;
}

static VOID PrepareSubmission(PUSBCAM_TRANSFER t) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(t->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = t->Urb;
    // The completion routine runs on success, error and cancel, with the transfer as its context.
    IoSetCompletionRoutine(t->Irp, USBCAM_IsoIrp_Complete, t, TRUE, TRUE, TRUE);
}

static VOID ReuseIrp(PIRP irp) {
    // Back to a fresh state for the next trip down.
    irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
    irp->Tail.Overlay.CurrentStackLocation = &irp->Stack[0] + irp->StackCount;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    irp->PendingReturned = FALSE;
    irp->Cancel = FALSE;
}

// Allocates one transfer, its IRP with a stack one deeper than the lower device's, a data buffer
// of USBCAM_ISO_PACKETS * P bytes and a URB, then sends it down. The transfer is stored in its
// slot right after allocation.
NTSTATUS USBCAM_StartTransfer(PDEVICE_OBJECT Fdo, PUSBCAM_STREAM Stream, ULONG Slot) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    auto t = static_cast<PUSBCAM_TRANSFER>(tExAllocatePool(NonPagedPool, sizeof(USBCAM_TRANSFER)));
    if (t == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_STREAM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Stream->Transfer[Slot] = t;
    t->Stream = Stream;
    t->Irp = IoAllocateIrp(static_cast<CCHAR>(ext->LowerDevice->StackSize + 1), FALSE);
    if (t->Irp == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_IRP);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG P = Stream->PipeInfo->MaximumPacketSize;
    t->Data = static_cast<PUCHAR>(tExAllocatePool(NonPagedPool, static_cast<SIZE_T>(USBCAM_ISO_PACKETS) * P));
    t->Urb = static_cast<PURB>(tExAllocatePool(NonPagedPool, IsoUrbSize()));
    if (t->Data == nullptr || t->Urb == nullptr) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_NO_MEM_STREAM);
        tExFreePool(t->Data);
        tExFreePool(t->Urb);
        t->Data = nullptr;
        t->Urb = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    USBCAM_InitializeStreamUrb(Fdo, t);
    PrepareSubmission(t);
    // Counted before the call, because the completion routine can run and decrement before
    // IoCallDriver returns.
    InterlockedIncrement(&Stream->Pending);
    NTSTATUS st = IoCallDriver(ext->LowerDevice, t->Irp);
    // STATUS_PENDING counts as success, since the transfer is then with the USB stack.
    if (NT_SUCCESS(st) || st == STATUS_PENDING) return STATUS_SUCCESS;
    USBCAM_DiagOr(&l_error[ext->Instance], LER_TRANSFER_SUBMIT);
    return st;
}

// Always returns STATUS_MORE_PROCESSING_REQUIRED: the IRP belongs to the driver, which either
// sends it down again or frees it here.
NTSTATUS USBCAM_IsoIrp_Complete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto t = static_cast<PUSBCAM_TRANSFER>(Context);
    PUSBCAM_STREAM stream = t->Stream;
    PDEVICE_OBJECT Fdo = stream->Owner;
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    LONG parsed = USBCAM_ProcessTransfer(ext, t);
    // Resubmits unless parsing returned -1 (a failed URB or a zero packet size) or a stop was
    // requested.
    if (parsed != -1 && !ReadUCharAcquire(&ext->StopRequest)) {
        // Sent down again: it stays counted as out.
        USBCAM_InitializeStreamUrb(Fdo, t);
        ReuseIrp(Irp);
        PrepareSubmission(t);
        NTSTATUS st = IoCallDriver(ext->LowerDevice, Irp);
        // A failed resubmission is only logged here.
        if (!NT_SUCCESS(st) && st != STATUS_PENDING) USBCAM_DiagOr(&l_error[ext->Instance], LER_RESUBMIT);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Nulling the IRP keeps FreeTransfer from freeing it a second time.
    IoFreeIrp(Irp);
    t->Irp = nullptr;
    // The transfer stops counting as out only after its last use here: a
    // stream start that failed halfway frees it as soon as none is out.
    LONG pending = InterlockedDecrement(&stream->Pending);
    // The last transfer to end clears TransfersRunning and wakes WaitDrained.
    if (pending == 0) {
        WriteUCharRelease(&ext->TransfersRunning, 0);
        USBCAM_DiagOr(&l_status[ext->Instance], LST_DRAINED);
        KeSetEvent(&ext->StreamDrainedEvent, IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Stopping when not streaming is a logged no-op. Otherwise it sets the stop request, waits for
// every transfer to come back, shuts the reader down, then frees the transfers, the stream, the
// frame buffers and the reset URB. The drain wait's status is returned.
NTSTATUS USBCAM_StopIsoStream(PDEVICE_OBJECT Fdo, PIRP Irp) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (!ReadUCharAcquire(&ext->Streaming)) {
        USBCAM_DiagOr(&l_error[ext->Instance], LER_STOP_NOT_STREAMING);
        return STATUS_SUCCESS;
    }
    USBCAM_DiagOr(&l_status[ext->Instance], LST_STOP_REQUESTED);
    WriteUCharRelease(&ext->StopRequest, 1);
    // A restart in progress finishes its submissions first; after this no
    // restart starts transfers, so the drained event tells the whole story.
    KeWaitForSingleObject(&ext->StreamLock, Executive, KernelMode, FALSE, nullptr);
    // Released at once: acquiring it only waits out a restart that holds it.
    KeSetEvent(&ext->StreamLock, IO_NO_INCREMENT, FALSE);
    NTSTATUS wait = WaitDrained(ext);

    WriteUCharRelease(&ext->TransfersRunning, 0);
    // The reader goes before the buffers it reads from.
    UsbReadUnInit(Fdo);
    WriteUCharRelease(&ext->Streaming, 0);
    USBSTI_SetDriverStatus(Fdo, 6);
    USBCAM_DiagOr(&l_status[ext->Instance], LST_DRAINED);

    // Transfers ended by their completion routines have null IRPs, so only their buffers and URBs
    // are freed here.
    auto stream = static_cast<PUSBCAM_STREAM>(ext->Stream);
    if (stream != nullptr) {
        FreeTransfer(stream->Transfer[0]);
        FreeTransfer(stream->Transfer[1]);
        tExFreePool(stream);
    }
    ext->Stream = nullptr;
    FreeFrameBuffers(ext);
    tExFreePool(ext->ResetUrb);
    ext->ResetUrb = nullptr;

    SetRequest(Irp, wait);
    if (!NT_SUCCESS(wait)) USBCAM_DiagOr(&l_error[ext->Instance], LER_STOP_WAIT);
    return wait;
}

// Without a picture source it only feeds the reader a null frame. With one, it resets pipe 0 and
// submits fresh transfers, unless transfers are running or a stop is pending.
NTSTATUS ReStartISO(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    delayms(5);
    if (!ReadUCharAcquire(&ext->VideoPresent)) {
        if (!ReadUCharAcquire(&ext->TransfersRunning) && !ReadUCharAcquire(&ext->StopRequest)) {
            // No picture source: give the waiting reader a null frame.
            KIRQL old;
            KeAcquireSpinLock(&ext->FrameLock, &old);
            std::memcpy(ext->FillBuf, USBCAM_NullFrameMarker, sizeof USBCAM_NullFrameMarker);
            // CheckValidFrame accepts the null marker before it looks at the packet count; this
            // count becomes the frame's FramePackets.
            ext->FillPackets = 3;
            KeReleaseSpinLock(&ext->FrameLock, old);
            // Called after the lock is released, since it takes FrameLock itself.
            GetVideoFromFrame(ext);
        }
        return STATUS_SUCCESS;
    }
    // Nothing is revived while transfers are out or a stop is pending.
    if (ReadUCharAcquire(&ext->TransfersRunning) || ReadUCharAcquire(&ext->StopRequest)) return STATUS_SUCCESS;
    // Two seconds before reviving the camera, cut short by a stop so that
    // stopping never waits out the pause.
    for (int i = 0; i < 100 && !ReadUCharAcquire(&ext->StopRequest) && ReadUCharAcquire(&ext->ReadRun); i++)
        delayms(20);

    // Held while deciding and submitting. The conditions are checked again under it, because the
    // pause above leaves time for a stop or a removal.
    KeWaitForSingleObject(&ext->StreamLock, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = static_cast<PUSBCAM_STREAM>(ext->Stream);
    if (ReadUCharAcquire(&ext->StopRequest) || ext->Removed || stream == nullptr ||
        ReadUCharAcquire(&ext->TransfersRunning)) {
        KeSetEvent(&ext->StreamLock, IO_NO_INCREMENT, FALSE);
        return STATUS_SUCCESS;
    }
    ResetAssembly(ext, false);
    // Raised before any submission: if it were set afterwards, it could overwrite the 0 that a
    // fast last completion writes.
    WriteUCharRelease(&ext->TransfersRunning, 1);
    // Reset before submitting, as in the stream start.
    KeInitializeEvent(&ext->StreamDrainedEvent, NotificationEvent, FALSE);

    status = Vorlex_ResetPipe(Fdo, ext->PipeTable[0]);
    if (NT_SUCCESS(status)) {
        // Reached only with TransfersRunning clear, so Pending can restart from 0 for the new
        // pair.
        FreeTransfer(stream->Transfer[0]);
        FreeTransfer(stream->Transfer[1]);
        stream->Transfer[0] = stream->Transfer[1] = nullptr;
        InterlockedExchange(&stream->Pending, 0);
        // The stream now uses the pipe that was just reset.
        stream->PipeInfo = ext->PipeTable[0];
        status = USBCAM_StartTransfer(Fdo, stream, 0);
        status = USBCAM_StartTransfer(Fdo, stream, 1);
    }
    // When nothing could be submitted the stream is silent again, and a
    // later stop must not wait for transfers that do not exist.
    if (InterlockedCompareExchange(&stream->Pending, 0, 0) == 0) {
        WriteUCharRelease(&ext->TransfersRunning, 0);
        KeSetEvent(&ext->StreamDrainedEvent, IO_NO_INCREMENT, FALSE);
    }
    KeSetEvent(&ext->StreamLock, IO_NO_INCREMENT, FALSE);
    return status;
}
