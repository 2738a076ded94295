/*
 * Supplies the imaging class driver's callbacks: it creates the device record, registers the
 * channel entry points at start, and routes PnP, read and IOCTL calls into the USB layer. Each
 * callback gets the DEVICE_EXTENSION as its device record and, for channel calls, a
 * CHANNEL_EXTENSION. Opening a channel restores settings from the registry and runs the model's
 * channel init; closing saves them back. Property, open, close and start calls hold the settings
 * lock that the read worker and poll routine also take.
 */
#include "driver/imgcls/imgcls_cb.h"

#include <cstring>

#include "driver/chip/ioreg.h"
#include "decode/rhx2fmt.h"
#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"

// Claims the first zero entry of l_status, whose index becomes ext->Instance; with every slot
// taken it returns STATUS_DEVICE_NOT_READY. ImgClsCreateDevice is given one stack location more
// than the physical device has.
NTSTATUS IMGCLS_CreateDeviceObject(PDEVICE_OBJECT PhysicalDevice, PDEVICE_EXTENSION* Record) {
    ULONG slot = 0;
    while (slot < USBCAM_MAX_INSTANCES && l_status[slot] != 0) slot++;
    if (slot == USBCAM_MAX_INSTANCES) return STATUS_DEVICE_NOT_READY;
    l_status[slot] = LST_SLOT;

    PDEVICE_OBJECT lower = nullptr;
    auto ext = static_cast<PDEVICE_EXTENSION>(ImgClsCreateDevice(
        PhysicalDevice, sizeof(DEVICE_EXTENSION), static_cast<CCHAR>(PhysicalDevice->StackSize + 1),
        IMGCLS_StartDevice, &lower));
    if (ext == nullptr) {
        // Nothing was created: the slot stays free for the next attempt.
        l_status[slot] = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    USBCAM_DiagOr(&l_status[slot], LST_RECORD);
    *Record = ext;

    std::memcpy(ext->Signature, "RHTI", 4);
    ext->PhysicalDevice = PhysicalDevice;
    ext->LowerDevice = lower;
    USBCAM_StorePicMode(ext, 2);
    ext->Instance = static_cast<BYTE>(slot);
    ext->DeviceDesc = nullptr;
    ext->ConfigDesc = nullptr;
    ext->InterfaceInfo = nullptr;
    ext->ConfigHandle = nullptr;
    ext->InterfaceReady = 1;
    ext->Configured = 0;
    ext->IoCount = 0;
    ext->ChannelOpen = 0;
    // IMGCLS_OpenChannel clears this on the variant at its first open, so only that open sets
    // AUTOFLAG_INIT.
    ext->IdlePowerDown = 1;
    ext->FillBuf = nullptr;
    ext->UserBuf = nullptr;
    ext->Streaming = 0;
    ext->StillSize = 0;
    ext->InFrame = 0;
    ext->FillPackets = 0;
    ext->TvStatus = 0;
    ext->TvTick = 0;
    // Starts at 1, the value Usbread_TvChk keeps outside the variant's channel 1.
    ext->VideoPresent = 1;
    ext->TransfersRunning = 0;
    ext->StopRequest = 0;
    ext->AutoFlags = AUTOFLAG_INIT | AUTOFLAG_WHITEBALANCE | AUTOFLAG_EXPOSURE;
    ext->OpenCount = 1;
    std::memset(ext->PipeTable, 0, sizeof ext->PipeTable);

    KeInitializeEvent(&ext->FrameReadyEvent, SynchronizationEvent, FALSE);
    // Synchronization events created signalled act as locks: one wait passes and resets them, as
    // Usbread_TvChk does with I2cLock.
    KeInitializeEvent(&ext->I2cLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&ext->UsbCallLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&ext->NoOpenEvent, SynchronizationEvent, TRUE);
    KeInitializeEvent(&ext->IoIdleEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&ext->PollExitEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&ext->StreamLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&ext->SettingsLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&ext->StreamDrainedEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&ext->ChannelLock, SynchronizationEvent, TRUE);
    KeInitializeSpinLock(&ext->FrameLock);
    KeInitializeSpinLock(&ext->ReadQueueLock);
    InitializeListHead(&ext->ReadQueue);
    I2CEVENTInitial();
    return STATUS_SUCCESS;
}

// The start IRP goes to USBCAM_Dispatch first and is completed here with its result; the channel
// count and flags are chosen afterwards from IsPZ140Variant. On the variant AUTOFLAG_INIT is
// dropped, leaving the full init to the IdlePowerDown check in IMGCLS_OpenChannel.
NTSTATUS IMGCLS_StartDevice(PVOID DeviceRecord, PIRP Irp, PIMGCLS_REGISTRATION Registration, PDEVICE_OBJECT Fdo) {
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    ext->Fdo = Fdo;
    NTSTATUS result = USBCAM_Dispatch(Fdo, Irp);
    Registration->Size = 0x78;
    Registration->ChannelCount = ext->IsPZ140Variant ? 2 : 1;
    Registration->Version = 2;
    Registration->PnPControl = IMGCLS_PnPControl;
    Registration->OpenChannel = IMGCLS_OpenChannel;
    Registration->CloseChannel = IMGCLS_CloseChannel;
    Registration->ReadChannel = IMGCLS_ReadChannel;
    Registration->WriteChannel = IMGCLS_WriteChannel;
    Registration->IOCTLChannel = IMGCLS_IOCTLChannel;
    Registration->GetPropertySystemInfo = IMGCLS_GetPropertySystemInfo;
    if (ext->IsPZ140Variant) ext->AutoFlags = AUTOFLAG_WHITEBALANCE | AUTOFLAG_EXPOSURE;
    Irp->IoStatus.Information = 0;
    Irp->IoStatus.Status = result;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return result;
}

NTSTATUS IMGCLS_PnPControl(PVOID DeviceRecord, PIRP Irp) {
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    return USBCAM_Dispatch(ext->Fdo, Irp);
}

NTSTATUS IMGCLS_WriteChannel(PVOID, PIRP) { return STATUS_NOT_SUPPORTED; }

// Set numbers above 1 return success with nothing written. Otherwise the set's 16 bytes go to
// offset 4 of Info and IMGCLS_PROPERTY_COUNT to offset 24, and the call returns
// IMGCLS_PROPSET_ANSWER, also when Info is null.
NTSTATUS IMGCLS_GetPropertySystemInfo(ULONG_PTR, ULONG SetNumber, PVOID Info) {
    // {D8ED9860-B947-11CF-9E81-00AA0060257B} and GUID_ZM612, as stored in memory.
    static const UCHAR kSets[2][16] = {
        {0x60, 0x98, 0xED, 0xD8, 0x47, 0xB9, 0xCF, 0x11, 0x9E, 0x81, 0x00, 0xAA, 0x00, 0x60, 0x25, 0x7B},
        {0x00, 0x81, 0x3A, 0x7E, 0xF6, 0x1D, 0xD3, 0x11, 0x8E, 0xD7, 0x00, 0xA0, 0xFF, 0xFF, 0x60, 0x1C},
    };
    if (SetNumber > 1) return STATUS_SUCCESS;
    if (Info != nullptr) {
        auto* out = static_cast<PUCHAR>(Info);
        std::memcpy(out + 4, kSets[SetNumber], 16);
        ULONG count = IMGCLS_PROPERTY_COUNT;
        std::memcpy(out + 24, &count, sizeof count);
    }
    return IMGCLS_PROPSET_ANSWER;
}

// ---------------------------------------------------------------- channels

NTSTATUS IMGCLS_OpenChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord, PUNICODE_STRING Name) {
    // The name must be exactly 18 bytes, nine WCHARs, whose last is the digit 0 or 1 and gives the
    // channel index; index 1 is accepted only on the variant.
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    auto chan = static_cast<PCHANNEL_EXTENSION>(ChannelRecord);
    std::memcpy(chan->Signature, "RHCH", 4);
    if (Name == nullptr || Name->Buffer == nullptr || Name->Length != 18) return STATUS_NOT_SUPPORTED;
    LONG index = static_cast<LONG>(Name->Buffer[8]) - u'0';
    if (index != 0 && index != 1) return STATUS_NOT_SUPPORTED;
    // Only the second camera model has a video input.
    if (index == 1 && !ext->IsPZ140Variant) return STATUS_NOT_SUPPORTED;
    // ChannelIndex is one per device, so the last opened channel decides what Usbread_AEAWB,
    // Usbread_TvChk and USBSTI_SetSnapMode act on.
    ext->ChannelIndex = static_cast<DWORD>(index);
    chan->ChanIndex = static_cast<DWORD>(index);

    // Waits for a previous channel to close: four 10 ms pauses, about 40 ms, then
    // STATUS_DEVICE_BUSY on the fifth busy check.
    for (int tries = 0; ReadUCharAcquire(&ext->ChannelOpen); tries++) {
        if (tries == 4) {
            KeSetEvent(&ext->ChannelLock, IO_NO_INCREMENT, FALSE);
            return STATUS_DEVICE_BUSY;
        }
        delayms(10);
    }
    WriteUCharRelease(&ext->ChannelOpen, 1);
    USBCAM_Create(ext->Fdo, Irp);
    KeInitializeEvent(&ext->ChannelLock, SynchronizationEvent, TRUE);

    USBCAM_LockSettings(ext);
    if (ext->IsPZ140Variant) {
        // The chip is brought up at the first open after power-up only.
        if (ext->IdlePowerDown) {
            ext->AutoFlags = AUTOFLAG_INIT | AUTOFLAG_WHITEBALANCE | AUTOFLAG_EXPOSURE;
            ext->IdlePowerDown = 0;
        } else {
            ext->AutoFlags = AUTOFLAG_WHITEBALANCE | AUTOFLAG_EXPOSURE;
        }
        TB140_PROP_RestoreAllRegistry(ext, chan);
        TB140_PROP_ChannelInit(ext, Irp, chan);
    } else {
        // The other model runs the full init on every open.
        ext->AutoFlags = AUTOFLAG_INIT | AUTOFLAG_WHITEBALANCE | AUTOFLAG_EXPOSURE;
        IMGCLS_PROP_RestoreAllRegistry(ext, chan);
        IMGCLS_PROP_ChannelInit(ext, Irp, chan);
    }
    USBCAM_UnlockSettings(ext);

    KeSetEvent(&ext->ChannelLock, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

// USBCAM_Close runs before the save, and ChannelOpen is cleared only after the save, so an open
// waiting on it restores what was just saved.
NTSTATUS IMGCLS_CloseChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord) {
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    auto chan = static_cast<PCHANNEL_EXTENSION>(ChannelRecord);
    NTSTATUS st = USBCAM_Close(ext->Fdo, Irp);
    USBCAM_LockSettings(ext);
    if (ext->IsPZ140Variant) {
        TB140_PROP_SaveAllRegistry(ext, chan);
    } else {
        IMGCLS_PROP_InitOnOff(ext, 1);
        IMGCLS_PROP_SaveAllRegistry(ext, chan);
    }
    RHX2Fmt_Free();
    ext->Channel = nullptr;  // the class driver frees the record after this
    USBCAM_UnlockSettings(ext);
    WriteUCharRelease(&ext->ChannelOpen, 0);
    return st;
}

// A queued read returns STATUS_PENDING; the read worker or UsbReadUnInit completes it later.
NTSTATUS IMGCLS_ReadChannel(PVOID DeviceRecord, PIRP Irp) {
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    return USBCAM_Read(ext->Fdo, Irp);
}

NTSTATUS IMGCLS_IOCTL_PrepareChannel(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION, PVOID) {
    return USBCAM_SelectInterface(Ext->Fdo, Ext->ConfigDesc, Ext->InterfaceInfo, 5);
}

NTSTATUS IMGCLS_IOCTL_UnprepareChannel(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION, PVOID) {
    return USBCAM_SelectInterface(Ext->Fdo, Ext->ConfigDesc, Ext->InterfaceInfo, 0);
}

// ChanStreaming is set only if the chip start and the stream start both succeed; a failed chip
// start skips the stream start.
NTSTATUS IMGCLS_IOCTL_StartChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID) {
    // The start sets the still mode into the picture mode: a settings change.
    USBCAM_LockSettings(Ext);
    NTSTATUS st = IOREG_StartIso(Ext->Fdo);
    if (NT_SUCCESS(st)) st = USBCAM_StartIsoStream(Ext->Fdo, Ext->PipeTable[0], Irp);
    if (NT_SUCCESS(st)) Channel->ChanStreaming = 1;
    USBCAM_UnlockSettings(Ext);
    return st;
}

// A failed stream stop changes nothing else. Otherwise IMGCLS_PROP_InitOnOff(0) runs whatever the
// chip stop returns, but ChanStreaming clears only if that stop succeeded.
NTSTATUS IMGCLS_IOCTL_StopChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID) {
    NTSTATUS st = USBCAM_StopIsoStream(Ext->Fdo, Irp);
    if (!NT_SUCCESS(st)) return st;
    st = IOREG_StopIso(Ext->Fdo);
    IMGCLS_PROP_InitOnOff(Ext, 0);
    if (NT_SUCCESS(st)) Channel->ChanStreaming = 0;
    return st;
}

NTSTATUS IMGCLS_IOCTL_ResetChannel(PDEVICE_EXTENSION, PIRP, PCHANNEL_EXTENSION, PVOID) { return STATUS_SUCCESS; }

// Every function fails with STATUS_DEVICE_DATA_ERROR while InterfaceReady is clear. Functions 1
// and 2 get or set a property through the model's handler under the settings lock; 3 to 6 and 8 go
// to the helpers above, 0 succeeds, and 7 or any other value is refused.
NTSTATUS IMGCLS_IOCTLChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord, ULONG Function, PVOID Block) {
    auto ext = static_cast<PDEVICE_EXTENSION>(DeviceRecord);
    auto chan = static_cast<PCHANNEL_EXTENSION>(ChannelRecord);
    if (!ext->InterfaceReady) {
        if (Irp) {
            Irp->IoStatus.Information = 0xFFFFFFFF;
            Irp->IoStatus.Status = STATUS_DEVICE_DATA_ERROR;
        }
        return STATUS_DEVICE_DATA_ERROR;
    }
    auto block = static_cast<PUCHAR>(Block);
    switch (Function) {
        case 0: return STATUS_SUCCESS;
        case 1:
        case 2: {
            USBCAM_LockSettings(ext);
            NTSTATUS st;
            if (ext->IsPZ140Variant)
                st = Function == 1 ? TB140_IOCTL_GetProperty(ext, Irp, chan, block)
                                   : TB140_IOCTL_SetProperty(ext, Irp, chan, block);
            else
                st = Function == 1 ? IMGCLS_IOCTL_GetProperty(ext, Irp, chan, block)
                                   : IMGCLS_IOCTL_SetProperty(ext, Irp, chan, block);
            USBCAM_UnlockSettings(ext);
            return st;
        }
        case 3: return IMGCLS_IOCTL_PrepareChannel(ext, Irp, chan, Block);
        case 4: return IMGCLS_IOCTL_UnprepareChannel(ext, Irp, chan, Block);
        case 5: return IMGCLS_IOCTL_StartChannel(ext, Irp, chan, Block);
        case 6: return IMGCLS_IOCTL_StopChannel(ext, Irp, chan, Block);
        case 8: return IMGCLS_IOCTL_ResetChannel(ext, Irp, chan, Block);
        default: return STATUS_NOT_SUPPORTED;
    }
}
