// RHdecode: the installable decompressor for the camera's formats (RHC1, RHC2,
// RHS1, RHS2) to 24-bit RGB. The one export is DriverProc; everything else is
// internal to the module.
#pragma once

#include <cstddef>

#include "platform/vfw/vfw.h"

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                                       LPARAM lParam2);

struct INSTINFO;
using RHMSGPROC = LRESULT (*)(INSTINFO* inst, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// One per open, zero-initialised local memory.
struct INSTINFO {
    DWORD dwType;          // "vidc"
    RHMSGPROC pMsgProc;    // handles this instance's messages
    DWORD dwFlags;         // dwFlags of the open request
    // Driver state (ICM_GETSTATE / ICM_SETSTATE): these 8 bytes, in this order.
    DWORD fccState;        // "RHC1" by default
    WORD wPixelDrop;       // 1..16, default 2
    WORD wDropBits;        // 0..4, default 0
    BOOL fCompress;        // never set: no compression is offered
    BOOL fDecompress;      // a decompression sequence is begun
    BOOL fDraw;            // never set: no drawing
    LONG(CALLBACK* Status)(LPARAM lParam, UINT message, LONG l);
    LPARAM lStatusParam;
};

inline constexpr DWORD RH_FOURCC_RHC1 = mmioFOURCC('R', 'H', 'C', '1');
inline constexpr DWORD RH_FOURCC_RHC2 = mmioFOURCC('R', 'H', 'C', '2');
inline constexpr DWORD RH_FOURCC_RHS1 = mmioFOURCC('R', 'H', 'S', '1');
inline constexpr DWORD RH_FOURCC_RHS2 = mmioFOURCC('R', 'H', 'S', '2');

// ---- decoding (process_decode.cpp) ----

// DRV_LOAD: colour and clipping tables and the work tables; FALSE when memory
// is short. DRV_FREE: everything back.
BOOL RH_LoadTables();
void RH_FreeTables();
// Releases the work memory so that the next frame sets it up for its size.
void RH_FreeBuffers();
// Decodes one frame of lpbiIn->biSizeImage bytes into a bottom-up (positive
// height) or top-down (negative height) 24-bit bitmap of the output's size.
// Colour tables (rh_colour.cpp), built at DRV_LOAD, freed at DRV_FREE.
BOOL RH_BuildColourTables();
void RH_FreeColourTables();
BOOL RH_ColourTablesReady();
// The module's own colour conversion (Vorlex_ConvertYUVtoRGB's algorithm over
// the floating-point tables) and the combined contrast-then-gamma table.
void RH_ConvertYUVtoRGB(const BYTE* src, BYTE* dst, int W, int H);
// The same conversion with the rows placed anywhere: picture row 0 at top, each
// next row step bytes further (negative for a bottom-up bitmap).
void RH_ConvertYUVtoRGBRows(const BYTE* src, BYTE* top, ptrdiff_t step, int W, int H);
void RH_ToneTable(int contrast, int gamma, BYTE table[256]);
BOOL RH_ProcessDecode(const BITMAPINFOHEADER* lpbiIn, const BYTE* lpIn, const BITMAPINFOHEADER* lpbiOut, BYTE* lpOut);

// The decoding above for hosts other than the compression manager, which
// also take the picture before colour conversion.
enum RH_OUTPUT_KIND { RH_OUTPUT_BGR_BOTTOM_UP, RH_OUTPUT_BGR_TOP_DOWN, RH_OUTPUT_I420 };
enum RH_RESULT {
    RH_FAILED,   // the frame cannot be decoded; the output may hold part of a picture
    RH_DECODED,  // the output holds the frame's picture
    RH_KEPT,     // nothing was written: the frame leaves the picture before it in place
};
// Decodes one frame of inBytes bytes, described by lpbiIn (FourCC and the
// stream's picture size), into outW x outH of the given kind: 24-bit BGR
// rows of outW*3 bytes, or planar 4:2:0 (Y, then U, then V, full range) of
// outW*outH*3/2 bytes. The luma the BGR conversion reads is the I420 output's.
RH_RESULT RH_DecodeFrame(const BITMAPINFOHEADER* lpbiIn, const BYTE* lpIn, size_t inBytes, int outW, int outH,
                         RH_OUTPUT_KIND kind, BYTE* lpOut);
