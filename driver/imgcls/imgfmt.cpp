// The base model's format table and format selection.
#include <cstring>

#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/imgcls/imgprop.h"

namespace {

// Picture modes per picture size, in kSizes order; IMG_PhysicalFmt takes one per format row and
// SetFormat stores it.
constexpr DWORD kRhc2Modes[6] = {0x01289502, 0x01289502, 0x01289501, 0x01289501, 0x01289501, 0x01289500};
constexpr DWORD kRhc1Modes[6] = {0x01289502, 0x00000002, 0x01289501, 0x00000001, 0x01289501, 0x00000000};
// The six picture sizes, width then height; a row's place within its block of six picks its size.
constexpr DWORD kSizes[6][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};

struct FormatTableBuilder {
    // Fills IMG_Fmt when g_buildFormats is constructed; four blocks of six give the 24 rows, the
    // last block 24-bit RGB.
    FormatTableBuilder() {
        const DWORD fourcc[4] = {FOURCC_RHC2, FOURCC_RHC1, FOURCC_I420, 0};
        IMGPROP_BuildFormatTable(IMG_Fmt, fourcc, 4);
    }
};

}  // namespace

// Row layout: +0 row size, +4 width, +8 height, +12 planes, +14 bits per pixel, +16 FourCC, +20
// image size. Example: 320x240 at 12 bits gives 115200 bytes; 640x480 RGB gives 921600.
VOID IMGPROP_BuildFormatTable(UCHAR (*Rows)[IMG_FORMAT_ROW_BYTES], const DWORD* FourCCs, ULONG Blocks) {
    for (ULONG block = 0; block < Blocks; block++)
        for (ULONG size = 0; size < 6; size++) {
            PUCHAR row = Rows[block * 6 + size];
            std::memset(row, 0, IMG_FORMAT_ROW_BYTES);
            DWORD w = kSizes[size][0], h = kSizes[size][1];
            DWORD bits = FourCCs[block] == 0 ? 24 : 12;
            IMG_Store32(row + 0, IMG_FORMAT_ROW_BYTES);
            IMG_Store32(row + 4, w);
            IMG_Store32(row + 8, h);
            row[12] = 1;  // planes
            row[14] = static_cast<UCHAR>(bits);
            IMG_Store32(row + 16, FourCCs[block]);
            IMG_Store32(row + 20, w * h * bits / 8);
        }
}

UCHAR IMG_Fmt[IMG_FORMAT_ROWS][IMG_FORMAT_ROW_BYTES];
static FormatTableBuilder g_buildFormats;

// One picture mode per format row; the I420 and RGB blocks reuse the RHC2 modes, and only the RHC1
// block differs.
const DWORD IMG_PhysicalFmt[IMG_FORMAT_ROWS] = {
    kRhc2Modes[0], kRhc2Modes[1], kRhc2Modes[2], kRhc2Modes[3], kRhc2Modes[4], kRhc2Modes[5],
    kRhc1Modes[0], kRhc1Modes[1], kRhc1Modes[2], kRhc1Modes[3], kRhc1Modes[4], kRhc1Modes[5],
    kRhc2Modes[0], kRhc2Modes[1], kRhc2Modes[2], kRhc2Modes[3], kRhc2Modes[4], kRhc2Modes[5],
    kRhc2Modes[0], kRhc2Modes[1], kRhc2Modes[2], kRhc2Modes[3], kRhc2Modes[4], kRhc2Modes[5],
};

const LONG IMG_FrameTable[IMG_FRAME_TABLE] = {-1, 10, 13, 15, 20, 25, 30};

DWORD IMG_FmtWidth(ULONG Row) { return IMG_Load32(IMG_Fmt[Row] + 4); }
DWORD IMG_FmtHeight(ULONG Row) { return IMG_Load32(IMG_Fmt[Row] + 8); }
DWORD IMG_FmtFourCC(ULONG Row) { return IMG_Load32(IMG_Fmt[Row] + 16); }
DWORD IMG_FmtImageSize(ULONG Row) { return IMG_Load32(IMG_Fmt[Row] + 20); }

// Out-of-range rows are refused. PrevFormat always takes the old index, and the picture mode and
// size are always stored; the chip is reprogrammed and AE/AWB reset only when the row changes, and
// that step's status is returned.
NTSTATUS IMGCLS_PROP_SetFormat(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION Channel, ULONG Row) {
    if (Row >= IMG_FORMAT_ROWS) return STATUS_NOT_SUPPORTED;
    Channel->PrevFormat = Channel->FormatIndex;
    USBCAM_StorePicMode(Ext, IMG_PhysicalFmt[Row]);
    setpicturesize(Ext);
    if (Row == Channel->FormatIndex) return STATUS_SUCCESS;
    Channel->FormatIndex = Row;
    NTSTATUS st = IOREG_SetPicMode(Ext->Fdo, Ext->PicMode);
    AEAWB_ChangeModeInit(Ext->Fdo);
    return st;
}
