// The device record: the one per-camera record every routine of the driver
// core and the chip layer reads and writes. The image class driver allocates
// it zero-filled; IMGCLS_CreateDeviceObject gives the non-zero initial values.
#pragma once

#include "platform/nt/ntddk.h"
#include "platform/usb/usbdi.h"

#define USBCAM_MAX_PIPES 10
#define USBCAM_FRAME_BUFFERS 3
#define USBCAM_MAX_INSTANCES 128

typedef struct _DEVICE_EXTENSION {
    PDEVICE_OBJECT LowerDevice;
    PDEVICE_OBJECT PhysicalDevice;
    USBD_CONFIGURATION_HANDLE ConfigHandle;
    PUSB_DEVICE_DESCRIPTOR DeviceDesc;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigDesc;
    PUSBD_INTERFACE_INFORMATION InterfaceInfo;
    LONG OpenCount;
    KEVENT NoOpenEvent;
    KEVENT IoIdleEvent;
    LONG IoCount;
    KEVENT StreamDrainedEvent;
    BYTE InterfaceReady;
    BYTE Configured;
    BYTE AltSetting;
    PUSBD_PIPE_INFORMATION PipeTable[USBCAM_MAX_PIPES];
    BYTE Instance;
    PUCHAR FrameBuf[USBCAM_FRAME_BUFFERS];
    DWORD FramePackets[USBCAM_FRAME_BUFFERS];
    DWORD FrameStamp[USBCAM_FRAME_BUFFERS];
    PUCHAR FillBuf;
    DWORD FillPos;
    BYTE InFrame;
    BYTE PacketSeq;
    KEVENT FrameReadyEvent;
    PWORK_QUEUE_ITEM ReadWorkItem;
    BYTE ReadRun;
    LIST_ENTRY ReadQueue;
    KSPIN_LOCK ReadQueueLock;
    KSEMAPHORE ReadSemaphore;
    KEVENT ReadExitEvent;
    KEVENT ChannelLock;
    WORK_QUEUE_ITEM PollWorkItem;
    BYTE PollRun;
    BYTE StillDonePending;
    WORD StillSize;
    PUCHAR StillBuf;
    DWORD StillPos;
    LONG StillLeft;
    BYTE StillFrame;
    DWORD PicMode;
    DWORD MaxPackets;
    DWORD FillPackets;
    PURB ResetUrb;
    PUCHAR UserBuf;
    DWORD UserPackets;
    BYTE StopRequest;
    BYTE Streaming;
    BYTE TransfersRunning;
    PVOID Stream;
    BYTE Removed;
    UCHAR Eeprom[512];
    DWORD AeTick;

    // Automatic exposure.
    WORD AeTarget;
    WORD AeRef;
    WORD AeShutter;
    WORD AeGain;
    WORD AeGainOption;
    WORD AeMinGain;
    WORD AeGainMode;
    WORD AeRateState;
    DWORD MatrixState;
    DWORD LowLightState;
    // Automatic white balance.
    DWORD AwbPhase;
    DWORD AwbPeriod;
    DWORD AwbRuns;
    SHORT AwbStatR;
    SHORT AwbStatB;
    SHORT AwbSumR;
    SHORT AwbSumB;

    DWORD AutoFlags;
    PDEVICE_OBJECT Fdo;
    WORD IsPZ140Variant;
    BYTE IdlePowerDown;
    DWORD ChannelIndex;
    KEVENT I2cLock;
    KEVENT UsbCallLock;
    WORD TvStatus;
    WORD TvTick;
    BYTE VideoPresent;
    BYTE StreamIdle;
    BYTE ChannelOpen;
    CHAR Signature[4];
    PVOID Channel;
    BYTE SettingsDirty;

    // The poll routine's lifetime: set while a pass is queued or running, and
    // the event it signals when it has ended, so removal can wait for it
    // before the record goes away.
    BYTE PollActive;
    KEVENT PollExitEvent;

    // Frame buffers change roles (fill, ready, reader's) under this lock: the
    // completion path at DISPATCH_LEVEL and the reader at PASSIVE_LEVEL.
    KSPIN_LOCK FrameLock;
    // Packets a frame buffer holds, fixed when the buffers are allocated: a
    // format change while streaming may raise MaxPackets, never past this.
    DWORD FrameCapacity;
    // Held by a stream restart while it decides and submits, and by a stop
    // before it waits for the transfers, so that no restart submits transfers
    // a stop is no longer waiting for.
    KEVENT StreamLock;
    // Diagnostics of the packet parser.
    DWORD ShortPackets;
    DWORD OverflowFrames;
    DWORD StillFrames;
    // One settings actor at a time: property requests, channel set-up and
    // save, the poll routine's pass and the read worker's frame conversion
    // all read and change the same settings, chip state and decoder tables.
    KEVENT SettingsLock;
} DEVICE_EXTENSION, *PDEVICE_EXTENSION;

// The picture mode and packet limit are read by the completion path while
// the control path changes them: both sides go through these.
inline DWORD USBCAM_LoadPicMode(const DEVICE_EXTENSION* e) { return __atomic_load_n(&e->PicMode, __ATOMIC_ACQUIRE); }
inline VOID USBCAM_StorePicMode(PDEVICE_EXTENSION e, DWORD v) { __atomic_store_n(&e->PicMode, v, __ATOMIC_RELEASE); }
inline DWORD USBCAM_LoadMaxPackets(const DEVICE_EXTENSION* e) { return __atomic_load_n(&e->MaxPackets, __ATOMIC_ACQUIRE); }
inline VOID USBCAM_StoreMaxPackets(PDEVICE_EXTENSION e, DWORD v) { __atomic_store_n(&e->MaxPackets, v, __ATOMIC_RELEASE); }
inline VOID USBCAM_LockSettings(PDEVICE_EXTENSION e) {
    KeWaitForSingleObject(&e->SettingsLock, Executive, KernelMode, FALSE, nullptr);
}
inline VOID USBCAM_UnlockSettings(PDEVICE_EXTENSION e) { KeSetEvent(&e->SettingsLock, IO_NO_INCREMENT, FALSE); }

#define AUTOFLAG_EXPOSURE 0x0001
#define AUTOFLAG_WHITEBALANCE 0x0002
#define AUTOFLAG_INIT 0x8000
