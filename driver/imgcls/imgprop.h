// Channels, formats, properties and frame delivery of the base camera model.
#pragma once

#include "driver/core/devext.h"
#include "driver/core/usbreg.h"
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

// A model's format table: one block of the six picture sizes per FourCC
// (0 for 24-bit RGB; the others carry 12 bits a pixel).
VOID IMGPROP_BuildFormatTable(UCHAR (*Rows)[IMG_FORMAT_ROW_BYTES], const DWORD* FourCCs, ULONG Blocks);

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

// Steps both models' property, registry, set-up and delivery routines take.
typedef NTSTATUS (*IMGPROP_SETTER)(PDEVICE_EXTENSION, PIRP, PCHANNEL_EXTENSION, ULONG, LONG);
// A 16-bit chip setting; values it cannot carry are out of its range anyway.
NTSTATUS IMGPROP_SetWord(NTSTATUS (*Setter)(PDEVICE_OBJECT, PWORD), PDEVICE_OBJECT Fdo, LONG Value);
// White balance, saturation and hue: the model's automatic values, or the
// channel's. All three are programmed whatever the first ones answer; the
// hue's answer tells.
NTSTATUS IMGPROP_SetWhiteBalanceGroup(PDEVICE_OBJECT Fdo, BOOLEAN Automatic, const LONG* AutomaticValues,
                                      const CHANNEL_EXTENSION* Channel);
// Restore: the channel at the model's defaults with the saved format (when
// the model has that row) and frame rate; then the white-balance gains and
// the exposure state from the snapshot.
VOID IMGPROP_RestoreChannel(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, const USBREG_SNAPSHOT& Snap,
                            const LONG* Defaults, ULONG FormatRows);
VOID IMGPROP_RestoreExposure(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, const USBREG_SNAPSHOT& Snap);
// Save: the chip's white-balance gains into the channel (kept when the chip
// does not answer); the gains and the exposure state into the snapshot.
VOID IMGPROP_ReadGains(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
VOID IMGPROP_SaveExposure(const DEVICE_EXTENSION* Ext, const CHANNEL_EXTENSION* Channel, USBREG_SNAPSHOT& Snap);
// Channel set-up: the chip brought up again when the init flag asks.
NTSTATUS IMGPROP_BringUpIfAsked(PDEVICE_EXTENSION Ext);
// Frame delivery: the settings marked for refresh when the registry's step
// moved (the registry read's status is returned); a refused buffer (cleared
// whole or its first 7 bytes); a delivered length.
NTSTATUS IMGPROP_NoteStep(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
NTSTATUS IMGPROP_RefuseBuffer(PIRP Irp, PUCHAR Destination, ULONG BufferLength, BOOLEAN Whole, PULONG Length);
NTSTATUS IMGPROP_Deliver(PIRP Irp, PULONG Length, ULONG Delivered, NTSTATUS Status);
// Settings refresh: each property whose registry value moved is set again
// through the model's setter and written back, in the model's order. The
// white-balance flag's entry stands for the pair of white balance and its
// flag, set together when either moved.
typedef struct _IMGPROP_REFRESH {
    ULONG Property;
    ULONG RegistryId;
} IMGPROP_REFRESH;
VOID IMGPROP_RefreshSettings(PDEVICE_OBJECT Fdo, IMGPROP_SETTER Setter, const IMGPROP_REFRESH* Order, ULONG Count);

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
