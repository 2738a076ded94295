// Live video: the isochronous stream engine, packet parsing and frame
// assembly, and the read worker that pairs client reads with frames.
#pragma once

#include "driver/core/devext.h"

#define USBCAM_ISO_PACKETS 32
#define USBCAM_ISO_URB_LENGTH 468

typedef struct _USBCAM_STREAM USBCAM_STREAM, *PUSBCAM_STREAM;

// One isochronous transfer unit: the IRP and URB that are sent down, the data buffer that goes
// with them, and a pointer back to the stream that owns it.
typedef struct _USBCAM_TRANSFER {
    PUSBCAM_STREAM Stream;
    PIRP Irp;
    PURB Urb;
    PUCHAR Data;
} USBCAM_TRANSFER, *PUSBCAM_TRANSFER;

// Transfer is an array of two slots, so the Slot argument of USBCAM_StartTransfer indexes it and
// can only be 0 or 1.
struct _USBCAM_STREAM {
    PDEVICE_OBJECT Owner;
    LONG Pending;
    PUSBCAM_TRANSFER Transfer[2];
    PUSBD_PIPE_INFORMATION PipeInfo;
};

// l_error bits of the stream engine
#define LER_STREAM_WHILE_STREAMING 0x00000200
// These bits share each l_error word with the bits defined in usbcam.h, and none of them overlaps
// any of those, so the stream engine and the control path can OR in their own bits without hiding
// each other's.
#define LER_NO_MEM_STREAM 0x00000400
#define LER_RESET_AT_START 0x00000800
#define LER_TRANSFER_START 0x00001000
#define LER_TRANSFER_SUBMIT 0x00002000
#define LER_TRANSFER_COMPLETION 0x00004000
#define LER_RESUBMIT 0x00008000
#define LER_TRANSFER_STATUS 0x00010000
#define LER_NO_IRP 0x00020000
#define LER_STOP_NOT_STREAMING 0x00040000
#define LER_STOP_WAIT 0x00100000

// Isochronous stream engine.
NTSTATUS USBCAM_StartIsoStream(PDEVICE_OBJECT Fdo, PUSBD_PIPE_INFORMATION Pipe, PIRP Irp);
NTSTATUS USBCAM_StopIsoStream(PDEVICE_OBJECT Fdo, PIRP Irp);
NTSTATUS USBCAM_StartTransfer(PDEVICE_OBJECT Fdo, PUSBCAM_STREAM Stream, ULONG Slot);
NTSTATUS USBCAM_InitializeStreamUrb(PDEVICE_OBJECT Fdo, PUSBCAM_TRANSFER Transfer);
NTSTATUS USBCAM_IsoIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS ReStartISO(PDEVICE_OBJECT Fdo);

// Packet parsing and frame assembly.
extern DWORD gFrameSeq;
extern DWORD NullPktCnt;
extern BYTE TVNoSignalSnapCheck;

// Each packet flag is a single bit, so the DWORD returned by PACKET_ProcessIsoPacket can carry
// more than one of them at once.
#define PKT_VIDEO_DONE 0x01
#define PKT_NOTHING 0x02
#define PKT_VIDEO_START 0x04
#define PKT_VIDEO_MORE 0x08
#define PKT_STILL_DONE 0x10
#define PKT_STILL_START 0x40
#define PKT_STILL_MORE 0x80

LONG USBCAM_ProcessTransfer(PDEVICE_EXTENSION Ext, PUSBCAM_TRANSFER Transfer);
DWORD PACKET_ProcessIsoPacket(PDEVICE_EXTENSION Ext, DWORD P, PUCHAR Packet, PBYTE Sequence, PBYTE InFrame,
                              PBYTE StillFrame, PDWORD PayloadLength, PDWORD PayloadOffset);
VOID GetVideoFromFrame(PDEVICE_EXTENSION Ext);
NTSTATUS GetUserFromFrame(PDEVICE_EXTENSION Ext);
BYTE CheckValidFrame(PDEVICE_EXTENSION Ext, const UCHAR* Buffer, DWORD Sequence);
BYTE ValidNullFrame(const UCHAR* Buffer);
VOID setpicturesize(PDEVICE_EXTENSION Ext);
VOID USBCAM_ResetStreamStatics();

// Read worker.
NTSTATUS USBCAM_Read(PDEVICE_OBJECT Fdo, PIRP Irp);
NTSTATUS UsbReadInit(PDEVICE_OBJECT Fdo);
VOID UsbReadUnInit(PDEVICE_OBJECT Fdo);
VOID ReadThread(PDEVICE_OBJECT Fdo);
NTSTATUS Usbread_AEAWB(PDEVICE_OBJECT Fdo);
NTSTATUS Usbread_TvChk(PDEVICE_OBJECT Fdo);

// The markers a read buffer carries when it holds no picture.
extern const UCHAR USBCAM_AscendingMarker[7];
extern const UCHAR USBCAM_NullFrameMarker[7];
