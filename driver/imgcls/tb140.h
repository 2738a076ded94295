// The second camera model's channel profile: its formats, properties,
// pan/zoom/tilt window, input selection, registry restore and save, channel
// set-up, frame delivery and settings refresh.
#pragma once

#include "driver/imgcls/imgprop.h"

#define TB140_FORMAT_ROWS 18

// Property identifiers only this model has.
enum : ULONG { PROP_PAN = 16, PROP_ZOOM = 17, PROP_TILT = 18, PROP_MATRIX = 19 };

extern UCHAR TB140_Fmt[TB140_FORMAT_ROWS][IMG_FORMAT_ROW_BYTES];
extern const DWORD TB140_PhysicalFmt[TB140_FORMAT_ROWS];
extern const LONG TB140_FrameTable[IMG_FRAME_TABLE];
extern const LONG TB140_AdjProp[IMG_PROPERTY_COUNT][5];
// Two defaults (Contrast, WhiteBalanceFlag) follow the channel last opened.
extern LONG TB140_PropDefault[IMG_PROPERTY_COUNT];
// The white-balance flag a client chose, kept while a colour matrix forces
// automatic white balance.
extern DWORD TB140_WBFlag;

// A fresh driver image: the profile's driver-wide values back to their
// load-time state.
VOID TB140_ResetGlobals();

DWORD TB140_FmtWidth(ULONG Row);
DWORD TB140_FmtHeight(ULONG Row);
DWORD TB140_FmtFourCC(ULONG Row);
DWORD TB140_FmtImageSize(ULONG Row);

// The format row of either model: the table the device's variant uses.
const UCHAR* IMGPROP_FormatRow(const DEVICE_EXTENSION* Ext, ULONG Row);
ULONG IMGPROP_FormatRows(const DEVICE_EXTENSION* Ext);

NTSTATUS TB140_PROP_SetFormat(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, ULONG Row);
NTSTATUS TB140_IOCTL_GetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block);
NTSTATUS TB140_IOCTL_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block);
NTSTATUS TB140_PROP_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, ULONG Id, LONG Value);
NTSTATUS TB140_PROP_SetPanZoomTilt(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, LONG Zoom, LONG Pan, LONG Tilt);
NTSTATUS TB140_PROP_SetCurPanZoomTilt(PDEVICE_EXTENSION Ext);
NTSTATUS TB140_PROP_SetVideoCCD(PDEVICE_EXTENSION Ext, PVOID Ignored);
NTSTATUS TB140_PROP_RestoreAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
NTSTATUS TB140_PROP_SaveAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel);
NTSTATUS TB140_PROP_ChannelInit(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel);
NTSTATUS TB140_PROP_FrameBufferProcess(PDEVICE_EXTENSION Ext, PIRP Irp, PUCHAR Frame, DWORD FrameLength,
                                       PUCHAR Destination, PULONG Length);
VOID TB140_SetupDpcRoutine(PDEVICE_OBJECT Fdo);
#define TB140_PROP_InitOnOff IMGCLS_PROP_InitOnOff
#define TB140_PROP_AEOnOff IMGCLS_PROP_AEOnOff
#define TB140_PROP_AWBOnOff IMGCLS_PROP_AWBOnOff

// The sensor window pan, zoom and tilt chose, as last programmed.
typedef struct _TB140_WINDOW {
    WORD X, Y, Width, Height;  // Width and Height: the span the scaler reads
    WORD PanOffset, TiltOffset;
    WORD Vertical, Horizontal;  // factors in sixteenths
} TB140_WINDOW;
// Computes steps 1-7 of the window without programming it; FALSE for a camera
// mode that has no window.
BOOLEAN TB140_PanZoomTiltWindow(DWORD PicMode, DWORD ChannelIndex, LONG Zoom, LONG Pan, LONG Tilt,
                                TB140_WINDOW* Window);
