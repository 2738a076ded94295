// Channels, formats, properties and frame delivery of the base camera model.
#pragma once

#include "driver/core/devext.h"
#include "platform/imgcls/imgcls.h"

#define IMG_PROPERTY_COUNT 22
#define IMG_FORMAT_ROWS 24
#define IMG_FORMAT_ROW_BYTES 40
#define IMG_FRAME_TABLE 7

typedef struct _CHANNEL_EXTENSION {
    DWORD ChanIndex;
    DWORD FormatIndex;
    LONG PropValue[IMG_PROPERTY_COUNT];
    DWORD FrameRate;
    BYTE ChanStreaming;
    BYTE RGainByte;
    BYTE BGainByte;
    DWORD PrevFormat;
    DWORD LastStep;
    CHAR Signature[4];
} CHANNEL_EXTENSION, *PCHANNEL_EXTENSION;

static_assert(sizeof(CHANNEL_EXTENSION) <= IMGCLS_CHANNEL_EXTENSION_SIZE, "the class driver's channel record holds ours");

// Property identifiers.
enum : ULONG {
    PROP_FORMAT = 2, PROP_BRIGHTNESS = 3, PROP_CONTRAST = 4, PROP_HUE = 5, PROP_SATURATION = 6,
    PROP_WHITEBALANCE = 7, PROP_GAMMA = 9, PROP_SHARPNESS = 10, PROP_FRAMERATE = 11, PROP_EXPOSUREFLAG = 14,
    PROP_WHITEBALANCEFLAG = 15, PROP_FLICKER60 = 20,
};

// Property request block: DWORD fields at these offsets, data from +40.
enum : ULONG {
    PRB_HEADER_SIZE = 0, PRB_CAPACITY = 4, PRB_PROPERTY = 8, PRB_KIND = 12, PRB_RESERVED16 = 16, PRB_TYPE = 20,
    PRB_COUNT = 24, PRB_RESERVED28 = 28, PRB_DATA = 40,
};
enum : ULONG { PRB_KIND_CURRENT = 0, PRB_KIND_DEFAULT = 1, PRB_KIND_RANGE = 2 };
enum : ULONG { PRB_TYPE_LONG = 1, PRB_TYPE_RANGE = 4, PRB_TYPE_BITMAPINFO = 5 };

extern UCHAR IMG_Fmt[IMG_FORMAT_ROWS][IMG_FORMAT_ROW_BYTES];
extern const DWORD IMG_PhysicalFmt[IMG_FORMAT_ROWS];
extern const LONG IMG_FrameTable[IMG_FRAME_TABLE];
extern const LONG IMG_AdjProp[IMG_PROPERTY_COUNT][5];
extern const LONG IMG_PropDefault[IMG_PROPERTY_COUNT];

// Little-endian DWORDs of format rows and property request blocks.
inline DWORD IMG_Load32(const UCHAR* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
inline VOID IMG_Store32(PUCHAR p, DWORD v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}

// Fields of a format row.
DWORD IMG_FmtWidth(ULONG Row);
DWORD IMG_FmtHeight(ULONG Row);
DWORD IMG_FmtFourCC(ULONG Row);
DWORD IMG_FmtImageSize(ULONG Row);

NTSTATUS IMGCLS_PROP_SetFormat(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, ULONG Row);

// What the property requests of one camera model read and write: its tables
// and its two setters. Both models answer requests through the same code.
typedef struct _IMGPROP_TABLES {
    const UCHAR (*Fmt)[IMG_FORMAT_ROW_BYTES];
    ULONG FormatRows;
    const LONG (*AdjProp)[5];
    const LONG* PropDefault;
    const LONG* FrameTable;
    const ULONG* ValueProps;  // read and written besides format and frame rate
    ULONG ValuePropCount;
    NTSTATUS (*SetFormat)(PDEVICE_EXTENSION, PIRP, PCHANNEL_EXTENSION, ULONG);
    NTSTATUS (*SetProperty)(PDEVICE_EXTENSION, PIRP, PCHANNEL_EXTENSION, ULONG, LONG);
} IMGPROP_TABLES;
NTSTATUS IMGPROP_GetProperty(const IMGPROP_TABLES* Tables, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block);
NTSTATUS IMGPROP_SetProperty(const IMGPROP_TABLES* Tables, PDEVICE_EXTENSION Ext, PIRP Irp,
                             PCHANNEL_EXTENSION Channel, PUCHAR Block);

NTSTATUS IMGCLS_IOCTL_GetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block);
NTSTATUS IMGCLS_IOCTL_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block);
NTSTATUS IMGCLS_PROP_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, ULONG Id, LONG Value);
NTSTATUS IMGCLS_PROP_RestoreAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
NTSTATUS IMGCLS_PROP_SaveAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
NTSTATUS IMGCLS_PROP_ChannelInit(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel);
VOID IMGCLS_PROP_AEOnOff(PDEVICE_EXTENSION Ext, DWORD Flag);
VOID IMGCLS_PROP_AWBOnOff(PDEVICE_EXTENSION Ext, DWORD Flag);
VOID IMGCLS_PROP_InitOnOff(PDEVICE_EXTENSION Ext, DWORD Flag);

NTSTATUS IMGCLS_PROP_FrameBufferProcess(PDEVICE_EXTENSION Ext, PIRP Irp, PUCHAR Frame, DWORD FrameLength,
                                        PUCHAR Destination, PULONG Length);
VOID IMGPROP_SetupDpcRoutine(PDEVICE_OBJECT Fdo);

// Channel callbacks.
NTSTATUS IMGCLS_OpenChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord, PUNICODE_STRING Name);
NTSTATUS IMGCLS_CloseChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord);
NTSTATUS IMGCLS_ReadChannel(PVOID DeviceRecord, PIRP Irp);
NTSTATUS IMGCLS_IOCTLChannel(PVOID DeviceRecord, PIRP Irp, PVOID ChannelRecord, ULONG Function, PVOID Block);
NTSTATUS IMGCLS_IOCTL_PrepareChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID Block);
NTSTATUS IMGCLS_IOCTL_UnprepareChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID Block);
NTSTATUS IMGCLS_IOCTL_StartChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID Block);
NTSTATUS IMGCLS_IOCTL_StopChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID Block);
NTSTATUS IMGCLS_IOCTL_ResetChannel(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PVOID Block);
