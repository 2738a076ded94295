/*
 * Runs the periodic poll routine and still-picture capture, using registry values as the handshake
 * with a client. USBSTI_Start queues the routine as a work item that requeues itself after each 20
 * ms pause until USBSTI_Stop clears PollRun and waits on PollExitEvent. When not streaming, a pass
 * counts snap-button presses; when streaming, it finishes any deferred still, re-arms capture and
 * drives the TV, settings and exposure checks. USBSTI_CaptureComplete stamps the buffer filled by
 * USBSTI_CapturePacket, writes it to a file and raises SnapShot or StillShot.
 */
#include "driver/core/usbsti.h"

#include <cstring>
#include <initializer_list>

#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/core/stream.h"
#include "driver/core/usbreg.h"
#include "driver/imgcls/tb140.h"

// Values outside 1..8 return success without any write. DriverStatus is written first, and the
// result is the status of the last registry write, so the actions for 3, 5 and 8 never change it;
// 1 and 7 only record the value.
NTSTATUS USBSTI_SetDriverStatus(PDEVICE_OBJECT Fdo, DWORD Status) {
    if (Status < 1 || Status > 8) return STATUS_SUCCESS;
    NTSTATUS st = USBREG_WriteRegistryEx(-1, REGID_DriverStatus, static_cast<LONG>(Status));
    switch (Status) {
        case 2:
            for (ULONG id : {REGID_TimerTrigger, REGID_SnapShoot, REGID_SnapShot, REGID_StillShoot, REGID_StillShot})
                st = USBREG_WriteRegistryEx(-1, id, 0);
            break;
        case 3:
            USBSTI_Start(Fdo);
            break;
        case 4:
            for (ULONG id : {REGID_TWAINUI95, REGID_SnapShoot, REGID_SnapShot, REGID_StillShoot, REGID_StillShot})
                st = USBREG_WriteRegistryEx(-1, id, 0);
            break;
        case 5: {
            LONG code = 2;
            USBREG_ReadRegistryEx(-1, REGID_SnapType, &code);
            USBSTI_SetSnapMode(Fdo, code);
            USBSTI_Allocate(Fdo);
            break;
        }
        case 6:
            st = USBREG_WriteRegistryEx(-1, REGID_TimerTrigger, 0);
            USBSTI_Free(Fdo);
            break;
        case 8:
            USBSTI_Stop(Fdo);
            break;
        default:
            break;
    }
    return st;
}

static VOID PollWorker(PVOID Parameter) { USBSTI_DpcRoutine(static_cast<PDEVICE_OBJECT>(Parameter)); }

// PollRun is set before the PollActive test, so a routine still running carries on; only a fresh
// start resets the still state and AeTick.
VOID USBSTI_Start(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WriteUCharRelease(&ext->PollRun, 1);
    // A restart after a PnP stop finds the routine still running: one is enough.
    if (ext->PollActive) return;
    ext->StillBuf = nullptr;
    ext->StillLeft = 0;
    ext->StillDonePending = 0;
    ext->AeTick = 0;
    ext->PollActive = 1;
    // Cleared so that USBSTI_Stop cannot return on a signal left by an earlier run.
    KeClearEvent(&ext->PollExitEvent);
    ExInitializeWorkItem(&ext->PollWorkItem, PollWorker, Fdo);
    ExQueueWorkItem(&ext->PollWorkItem, DelayedWorkQueue);
}

VOID USBSTI_Stop(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // With PollRun clear, the routine's next check signals PollExitEvent instead of requeuing.
    WriteUCharRelease(&ext->PollRun, 0);
    // The record must outlive the routine: wait for its last pass to end.
    if (ext->PollActive) {
        KeWaitForSingleObject(&ext->PollExitEvent, Executive, KernelMode, FALSE, nullptr);
        ext->PollActive = 0;
    }
}

// One pass under the settings lock, run from a work item; every pass ends either by requeuing
// itself or by signalling PollExitEvent, never both.
VOID USBSTI_DpcRoutine(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    USBCAM_LockSettings(ext);
    if (!ReadUCharAcquire(&ext->Streaming)) {
        BYTE pressed = 0;
        IOREG_ReadSnapButton(Fdo, &pressed);
        // A press adds one to zButton and sets TimerTrigger to 1.
        if (pressed) {
            LONG presses = 0;
            USBREG_ReadRegistryEx(-1, REGID_zButton, &presses);
            USBREG_WriteRegistryEx(-1, REGID_zButton, presses + 1);
            USBREG_WriteRegistryEx(-1, REGID_TimerTrigger, 1);
        }
    } else {
        // Taken before the work, so a still that ends meanwhile waits for
        // the next pass instead of being lost.
        if (InterlockedExchange8(reinterpret_cast<CHAR volatile*>(&ext->StillDonePending), 0))
            USBSTI_CaptureComplete(Fdo);
        LONG snapShot = 0, stillShot = 0;
        USBREG_ReadRegistryEx(-1, REGID_SnapShot, &snapShot);
        USBREG_ReadRegistryEx(-1, REGID_StillShot, &stillShot);
        if (snapShot == 0 && stillShot == 0) {
            // The client has taken the last picture: the buffer may fill again.
            KIRQL old;
            KeAcquireSpinLock(&ext->FrameLock, &old);
            if (ext->StillBuf != nullptr) ext->StillBuf[23] &= 0x7F;
            KeReleaseSpinLock(&ext->FrameLock, old);
            LONG snapShoot = 0, stillShoot = 0;
            USBREG_ReadRegistryEx(-1, REGID_SnapShoot, &snapShoot);
            USBREG_ReadRegistryEx(-1, REGID_StillShoot, &stillShoot);
            // A request of 1 in either value calls IOREG_SetSnapButton, and each nonzero request
            // is then moved to 2; USBSTI_CaptureComplete later zeroes the one it answers.
            if (snapShoot == 1 || stillShoot == 1) {
                IOREG_SetSnapButton(Fdo);
                if (snapShoot != 0) USBREG_WriteRegistryEx(-1, REGID_SnapShoot, 2);
                if (stillShoot != 0) USBREG_WriteRegistryEx(-1, REGID_StillShoot, 2);
            }
        }
        ext->TvTick++;
        Usbread_TvChk(Fdo);
        if (ReadUCharAcquire(&ext->SettingsDirty)) {
            if (ext->IsPZ140Variant) TB140_SetupDpcRoutine(Fdo);
            else IMGPROP_SetupDpcRoutine(Fdo);
        }
        ext->AeTick++;
        Usbread_AEAWB(Fdo);
    }
    USBCAM_UnlockSettings(ext);
    if (ReadUCharAcquire(&ext->PollRun)) {
        delayms(20);
        // A stop during the pause ends the routine here rather than a pass later.
        if (ReadUCharAcquire(&ext->PollRun)) {
            ExQueueWorkItem(&ext->PollWorkItem, DelayedWorkQueue);
            return;
        }
    }
    KeSetEvent(&ext->PollExitEvent, IO_NO_INCREMENT, FALSE);
}

// On the variant's channel 1, snap mode is turned off and picture-mode bits 3-4 are cleared.
// Otherwise the size code, with -1 meaning 0, keeps its low two bits in StillSize and in the mode
// at bit 3 on the variant or bit 2 on the other model: code 2 there turns mode 0x0F into 0x0B.
NTSTATUS USBSTI_SetSnapMode(PDEVICE_OBJECT Fdo, LONG SizeCode) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (ext->IsPZ140Variant && ext->ChannelIndex == 1) {
        USBCAM_StorePicMode(ext, USBCAM_LoadPicMode(ext) & ~0x18u);
        IOREG_SetSnapMode(Fdo, 0);
        return IOREG_SetPicMode(Fdo, USBCAM_LoadPicMode(ext));
    }
    IOREG_SetSnapMode(Fdo, 1);
    if (SizeCode == -1) SizeCode = 0;
    ext->StillSize = static_cast<WORD>(SizeCode & 3);
    DWORD shift = ext->IsPZ140Variant ? 3 : 2;
    USBCAM_StorePicMode(ext, (USBCAM_LoadPicMode(ext) & ~(3u << shift)) | (static_cast<DWORD>(ext->StillSize) << shift));
    return IOREG_SetPicMode(Fdo, USBCAM_LoadPicMode(ext));
}

static DWORD StillFrameBytes(WORD code) {
    switch (code) {
        case 2: return 307200;
        case 3: return 460800;
        default: return 614400;
    }
}

static DWORD StillOffset(PDEVICE_EXTENSION ext) { return ext->IsPZ140Variant ? 21 : 23; }

// The size includes the 30-byte header: code 2 on the other model gives 307230 bytes, StillPos 23
// and StillLeft 307207.
DWORD USBSTI_SetSize(PDEVICE_EXTENSION Ext) {
    DWORD size = StillFrameBytes(Ext->StillSize) + STILL_HEADER_BYTES;
    Ext->StillPos = StillOffset(Ext);
    Ext->StillLeft = static_cast<LONG>(size - Ext->StillPos);
    return size;
}

NTSTATUS USBSTI_Allocate(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    USBSTI_Free(Fdo);
    DWORD size = USBSTI_SetSize(ext);
    auto buffer = static_cast<PUCHAR>(tExAllocatePool(NonPagedPool, size));
    if (buffer == nullptr) {
        // Without a buffer still frames are parsed and dropped.
        ext->StillLeft = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Header bytes 0-4 hold the size code and the total size, low byte first; USBSTI_PublishStill
    // reads the size back as the file length.
    buffer[0] = static_cast<UCHAR>(ext->StillSize);
    buffer[1] = static_cast<UCHAR>(size);
    buffer[2] = static_cast<UCHAR>(size >> 8);
    buffer[3] = static_cast<UCHAR>(size >> 16);
    buffer[4] = static_cast<UCHAR>(size >> 24);
    KIRQL old;
    KeAcquireSpinLock(&ext->FrameLock, &old);
    ext->StillBuf = buffer;
    KeReleaseSpinLock(&ext->FrameLock, old);
    // Only the low 32 bits of the address fit; clients never dereference it.
    USBREG_WriteRegistryEx(-1, REGID_SnapImage, static_cast<LONG>(reinterpret_cast<ULONG_PTR>(buffer)));
    return STATUS_SUCCESS;
}

NTSTATUS USBSTI_Free(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    KIRQL old;
    KeAcquireSpinLock(&ext->FrameLock, &old);
    PUCHAR buffer = ext->StillBuf;
    ext->StillBuf = nullptr;
    ext->StillLeft = 0;
    KeReleaseSpinLock(&ext->FrameLock, old);
    tExFreePool(buffer);
    return STATUS_SUCCESS;
}

// Action bits: 0x20 ignores the packet, 0x40 restarts the still position and count, 0x40 or 0x80
// append the payload, and 0x10 ends the still. Each copy is capped by StillLeft: 1000 bytes with
// 600 left copies 600, and later data is dropped.
NTSTATUS USBSTI_CapturePacket(PDEVICE_EXTENSION Ext, const UCHAR* Payload, DWORD Length, DWORD Action) {
    if (Action & 0x20) return STATUS_SUCCESS;
    if (Ext->StillBuf == nullptr) return STATUS_SUCCESS;  // no buffer: nothing to collect into
    if (Action & 0x40) USBSTI_SetSize(Ext);
    if ((Action & (0x40 | 0x80)) && Ext->StillLeft > 0) {
        DWORD n = Length < static_cast<DWORD>(Ext->StillLeft) ? Length : static_cast<DWORD>(Ext->StillLeft);
        // While bit 0x80 at offset 23 is set nothing is copied, but the position and count still
        // advance.
        if (!(Ext->StillBuf[23] & 0x80)) std::memcpy(Ext->StillBuf + Ext->StillPos, Payload, n);
        Ext->StillPos += n;
        Ext->StillLeft -= static_cast<LONG>(n);
    }
    if (Action & 0x10) {
        // Completion does registry and file work, which needs passive level; above that level the
        // poll routine picks up StillDonePending instead.
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) return USBSTI_CaptureComplete(Ext->Fdo);
        WriteUCharRelease(&Ext->StillDonePending, 1);
    }
    return STATUS_SUCCESS;
}

// Writes the still buffer, as it stands, to the raw snapshot file: first to a
// temporary name, then renamed over the old one, so a reader never sees half.
NTSTATUS USBSTI_PublishStill(PDEVICE_EXTENSION Ext) {
    PUCHAR buffer = Ext->StillBuf;
    if (buffer == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG size = buffer[1] | buffer[2] << 8 | buffer[3] << 16 | static_cast<ULONG>(buffer[4]) << 24;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\SystemRoot\\system32\\drivers\\info.tmp");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE file = nullptr;
    IO_STATUS_BLOCK iosb{};
    NTSTATUS st = ZwCreateFile(&file, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &iosb, nullptr,
                               FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
                               FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (!NT_SUCCESS(st)) return st;
    st = ZwWriteFile(file, nullptr, nullptr, nullptr, &iosb, buffer, size, nullptr, nullptr);
    if (NT_SUCCESS(st)) {
        static const WCHAR kTarget[] = u"\\SystemRoot\\system32\\drivers\\info.dat";
        struct {
            FILE_RENAME_INFORMATION info;
            WCHAR room[64];
        } rename{};
        rename.info.ReplaceIfExists = TRUE;
        // Length in bytes without the terminator; room gives FileName space beyond the structure's
        // single WCHAR.
        rename.info.FileNameLength = sizeof kTarget - sizeof(WCHAR);
        std::memcpy(rename.info.FileName, kTarget, rename.info.FileNameLength);
        st = ZwSetInformationFile(file, &iosb, &rename, sizeof rename, FileRenameInformation);
    }
    ZwClose(file);
    return st;
}

// The other model re-applies snap mode first. If the client still holds a picture, the buffer is
// left alone; otherwise white-balance data goes in from offset 5 and the mark at offset 23.
NTSTATUS USBSTI_CaptureComplete(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (!ext->IsPZ140Variant) USBSTI_SetSnapMode(Fdo, ext->StillSize);
    LONG snapShot = 0, stillShot = 0;
    USBREG_ReadRegistryEx(-1, REGID_SnapShot, &snapShot);
    USBREG_ReadRegistryEx(-1, REGID_StillShot, &stillShot);
    if (snapShot != 0 || stillShot != 0) return STATUS_SUCCESS;  // the client still holds the last one
    if (ext->StillBuf == nullptr) return STATUS_SUCCESS;
    IOREG_GetWhiteBalanceCoef(Fdo, ext->StillBuf + 5);
    static const UCHAR kStillMark[6] = {0x83, 0x99, 0x00, 0x68, 0x00, 0x40};
    // The mark's first byte sets bit 0x80 at offset 23, so USBSTI_CapturePacket stops copying
    // until the poll routine clears it.
    std::memcpy(ext->StillBuf + 23, kStillMark, sizeof kStillMark);
    // The picture reaches user mode as a file, in place before it is announced.
    USBSTI_PublishStill(ext);
    LONG snapShoot = 0, stillShoot = 0;
    USBREG_ReadRegistryEx(-1, REGID_SnapShoot, &snapShoot);
    USBREG_ReadRegistryEx(-1, REGID_StillShoot, &stillShoot);
    // A still request wins: StillShot is raised and StillShoot cleared; otherwise the snapshot
    // pair is used.
    if (stillShoot != 0) {
        USBREG_WriteRegistryEx(-1, REGID_StillShot, 1);
        return USBREG_WriteRegistryEx(-1, REGID_StillShoot, 0);
    }
    USBREG_WriteRegistryEx(-1, REGID_SnapShot, 1);
    return USBREG_WriteRegistryEx(-1, REGID_SnapShoot, 0);
}
