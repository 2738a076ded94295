// The second camera model's format table and format selection.
#include <cstring>

#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/core/usbreg.h"
#include "driver/imgcls/tb140.h"

namespace {

// One camera mode per picture size, smallest size first.
constexpr DWORD kModes[6] = {0x81289505, 0x81289504, 0x81289503, 0x81289502, 0x81289501, 0x81289500};

struct FormatTableBuilder {
    FormatTableBuilder() {
        const DWORD fourcc[3] = {FOURCC_RHS2, FOURCC_I420, 0};
        IMGPROP_BuildFormatTable(TB140_Fmt, fourcc, 3);
    }
};

}  // namespace

UCHAR TB140_Fmt[TB140_FORMAT_ROWS][IMG_FORMAT_ROW_BYTES];
static FormatTableBuilder g_buildFormats;

const DWORD TB140_PhysicalFmt[TB140_FORMAT_ROWS] = {
    kModes[0], kModes[1], kModes[2], kModes[3], kModes[4], kModes[5],
    kModes[0], kModes[1], kModes[2], kModes[3], kModes[4], kModes[5],
    kModes[0], kModes[1], kModes[2], kModes[3], kModes[4], kModes[5],
};

const LONG TB140_FrameTable[IMG_FRAME_TABLE] = {-1, 10, 13, 15, 20, 25, 30};

DWORD TB140_FmtWidth(ULONG Row) { return IMG_Load32(TB140_Fmt[Row] + 4); }
DWORD TB140_FmtHeight(ULONG Row) { return IMG_Load32(TB140_Fmt[Row] + 8); }
DWORD TB140_FmtFourCC(ULONG Row) { return IMG_Load32(TB140_Fmt[Row] + 16); }
DWORD TB140_FmtImageSize(ULONG Row) { return IMG_Load32(TB140_Fmt[Row] + 20); }

const UCHAR* IMGPROP_FormatRow(const DEVICE_EXTENSION* Ext, ULONG Row) {
    if (Ext->IsPZ140Variant) return TB140_Fmt[Row < TB140_FORMAT_ROWS ? Row : 0];
    return IMG_Fmt[Row < IMG_FORMAT_ROWS ? Row : 0];
}

ULONG IMGPROP_FormatRows(const DEVICE_EXTENSION* Ext) {
    return Ext->IsPZ140Variant ? TB140_FORMAT_ROWS : IMG_FORMAT_ROWS;
}

NTSTATUS TB140_PROP_SetFormat(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION Channel, ULONG Row) {
    if (Row >= TB140_FORMAT_ROWS) return STATUS_NOT_SUPPORTED;
    // Waits for the read worker to let go of a frame in the old format. The
    // lock is not released here: channel open and the read worker's end
    // signal it again.
    LARGE_INTEGER wait;
    wait.QuadPart = -5000 * 10000LL;
    NTSTATUS waited = KeWaitForSingleObject(&Ext->ChannelLock, Executive, KernelMode, FALSE, &wait);
    Channel->PrevFormat = Channel->FormatIndex;
    // The still size chosen at stream start (bits 3-4) stays: the camera
    // keeps sending it in every frame header, and the validity check
    // compares those bits too.
    USBCAM_StorePicMode(Ext, TB140_PhysicalFmt[Row] | (USBCAM_LoadPicMode(Ext) & 0x18));
    setpicturesize(Ext);
    if (Row == Channel->FormatIndex) return waited;
    Channel->FormatIndex = Row;
    DWORD mode = USBCAM_LoadPicMode(Ext);
    IOREG_SetPicMode(Ext->Fdo, mode);
    USBREG_WriteRegistryEx(-1, REGID_pFormat, static_cast<LONG>(mode));
    NTSTATUS st = TB140_PROP_SetCurPanZoomTilt(Ext);
    AEAWB_ChangeModeInit(Ext->Fdo);
    return st;
}
