// RHdecode's driver entry: driver messages, instances, the ICM messages of a
// decompress-only codec, format negotiation, and the configure dialog.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decompressor/resource.h"
#include "decompressor/rhcodec.h"

namespace {

// Open creates instances only for this handler type, and GetInfo reports it.
constexpr DWORD kFccVidc = mmioFOURCC('v', 'i', 'd', 'c');
constexpr LRESULT kInfoSize = sizeof(ICINFO);  // 568
// ICM_GETSTATE and ICM_SETSTATE copy this many raw bytes starting at inst->fccState.
constexpr LRESULT kStateSize = 8;
constexpr const char* kCodecName = "RH-Codec";
constexpr const char* kCodecDescription = "Rhenvale RHC2 CODEC driver";

// One message at a time across all instances; a caller arriving meanwhile
// gets 0. The flag is atomic so that two threads cannot both take it.
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;

// |height| without overflow for the most negative value.
int64_t AbsHeight(LONG h) { return h < 0 ? -static_cast<int64_t>(h) : h; }

// All four FOURCCs are accepted as input, though ICM_SETSTATE takes only three of them.
bool IsCameraFourCC(DWORD f) {
    return f == RH_FOURCC_RHC1 || f == RH_FOURCC_RHC2 || f == RH_FOURCC_RHS1 || f == RH_FOURCC_RHS2;
}

// Requires a 40-byte header at 12 bits per pixel carrying a camera FOURCC; a null header fails
// too.
LRESULT InputTest(const BITMAPINFOHEADER* in) {
    if (!in || in->biSize != 40 || in->biBitCount != 12 || !IsCameraFourCC(in->biCompression)) return ICERR_BADFORMAT;
    return ICERR_OK;
}

// Only exact pairs match, so a negative (top-down) height never does.
bool ListedSize(int64_t w, int64_t h) {
    static const int64_t kSizes[][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};
    for (const auto& s : kSizes) {
        if (s[0] == w && s[1] == h) return true;
    }
    return false;
}

// Format negotiation for the query, begin and un-begun decompress messages.
LRESULT Negotiate(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, int64_t xSrc, int64_t ySrc, int64_t dxSrc,
                  int64_t dySrc, int64_t dxDst, int64_t dyDst) {
    if (InputTest(in) != ICERR_OK) return ICERR_BADFORMAT;
    // Only the whole source at 0,0 can be decoded; any crop is refused with ICERR_BADPARAM.
    if (xSrc != 0 || ySrc != 0 || dxSrc != in->biWidth || dySrc != in->biHeight) return ICERR_BADPARAM;
    // A null output means the caller is asking about the input alone.
    if (!out) return ICERR_OK;
    const int64_t inW = in->biWidth, inH = in->biHeight;
    // Direct RGB needs exact sizes: a 320x240 input of 115200 bytes and 320*240*3 = 230400 output
    // bytes.
    const bool direct = out->biCompression == BI_RGB && out->biBitCount >= 24 && out->biSize == 40 &&
                        in->biSizeImage == inW * inH * 3 / 2 &&
                        out->biSizeImage == dxDst * dyDst * 3;
    if (!direct) {
        // (biWidth * biHeight / 4) * 1.5, compared without rounding.
        const int64_t quarter = static_cast<int64_t>(out->biWidth) * out->biHeight / 4;
        // Otherwise biSizeImage must be three eighths of width*height: for 320x240, quarter is
        // 19200, so it must be 28800.
        const bool planar = quarter * 3 == static_cast<int64_t>(out->biSizeImage) * 2;
        // These two sizes pass even though they fail that equation: 176x144 would need 9504 and
        // 240x180 would need 16200.
        const bool known = (out->biWidth == 176 && out->biHeight == 144 && out->biSizeImage == 9792) ||
                           (out->biWidth == 240 && out->biHeight == 180 && out->biSizeImage == 16560);
        if (!planar && !known) return ICERR_BADFORMAT;
    }
    // Whatever the format, the source must be a listed size and the output must equal it, so a
    // negative output height is refused.
    if (!ListedSize(dxSrc, dySrc) || out->biWidth != dxSrc || out->biHeight != dySrc) return ICERR_BADFORMAT;
    return ICERR_OK;
}

// The plain messages' rectangles: the whole input, to input width x |height|.
LRESULT NegotiatePlain(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (!in) return ICERR_BADFORMAT;
    // The destination height is |biHeight| for the direct size check.
    return Negotiate(in, out, 0, 0, in->biWidth, in->biHeight, in->biWidth, AbsHeight(in->biHeight));
}

LRESULT NegotiateEx(const ICDECOMPRESSEX* ex) {
    if (!ex) return ICERR_BADPARAM;
    return Negotiate(ex->lpbiSrc, ex->lpbiDst, ex->xSrc, ex->ySrc, ex->dxSrc, ex->dySrc, ex->dxDst, ex->dyDst);
}

LRESULT Begin(INSTINFO* inst, LRESULT negotiated, BITMAPINFOHEADER* out) {
    if (negotiated != ICERR_OK) return negotiated;
    if (out && out->biSizeImage == 0) {
        // Rows are padded to 32 bits. For width 161 at 24 bits, (3864 + 31) / 8 = 486, rounded
        // down to 484 against 483 bytes of pixels.
        const DWORD stride = ((static_cast<DWORD>(out->biBitCount) * static_cast<DWORD>(out->biWidth) + 31) / 8) & ~3u;
        out->biSizeImage = static_cast<DWORD>(AbsHeight(out->biHeight)) * stride;
    }
    // Once this is set, ICM_DECOMPRESS skips negotiation.
    inst->fDecompress = TRUE;
    return ICERR_OK;
}

LRESULT End(INSTINFO* inst) {
    // Ending a sequence that was never begun is an error.
    if (!inst->fDecompress) return ICERR_ERROR;
    inst->fDecompress = FALSE;
    return ICERR_OK;
}

// ICM_DECOMPRESS / ICM_DECOMPRESSEX: one frame.
LRESULT Decompress(INSTINFO* inst, BITMAPINFOHEADER* in, BYTE* inBits, BITMAPINFOHEADER* out, BYTE* outBits,
                   DWORD flags, bool ex, LRESULT negotiated) {
    // A frame without a prior begin is begun here from the caller's negotiation and ended again
    // after a successful decode.
    bool begunHere = false;
    if (!inst->fDecompress) {
        const LRESULT r = Begin(inst, negotiated, out);
        if (r != ICERR_OK) return r;
        begunHere = true;
    }
    // Hurry-up frames on the extended path are not decoded and are reported as done.
    if (ex && (flags & ICDECOMPRESS_HURRYUP)) return ICERR_OK;
    if (!in || !out || !inBits || !outBits) return ICERR_BADPARAM;
    // Only 12-bit input is decoded; a decode failure tells the caller not to draw the frame.
    if (in->biBitCount == 12) {
        if (!RH_ProcessDecode(in, inBits, out, outBits)) return ICERR_DONTDRAW;
    }
    if (begunHere) End(inst);
    return ICERR_OK;
}

void ShowNumber(HWND dlg, int id, int value) {
    char text[16];
    // Two digits with a leading zero: 5 shows as 05.
    std::snprintf(text, sizeof text, "%02d", value);
    SetDlgItemTextA(dlg, id, text);
}

// The configure dialog works on a copy; OK writes it back to the instance.
struct ConfigureCopy {
    INSTINFO* inst;
    int ratio;
    int bits;
};
// One copy is shared by all instances. The dialog runs modally inside ICM_CONFIGURE while g_busy
// is held, so other driver calls get 0 until it closes.
ConfigureCopy g_configure;

INT_PTR CALLBACK ConfigureDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_INITDIALOG: {
            auto* inst = reinterpret_cast<INSTINFO*>(lParam);
            g_configure = {inst, inst->wPixelDrop, inst->wDropBits};
            HWND ratio = GetDlgItem(hDlg, IDC_RATIO_BAR);
            HWND bits = GetDlgItem(hDlg, IDC_BITS_BAR);
            // Ratio ranges over 1..16 and bits over 0..4, both starting from the instance's
            // values.
            SetScrollRange(ratio, SB_CTL, 1, 16, FALSE);
            SetScrollRange(bits, SB_CTL, 0, 4, FALSE);
            SetScrollPos(ratio, SB_CTL, g_configure.ratio, TRUE);
            SetScrollPos(bits, SB_CTL, g_configure.bits, TRUE);
            ShowNumber(hDlg, IDC_RATIO_TEXT, g_configure.ratio);
            ShowNumber(hDlg, IDC_BITS_TEXT, g_configure.bits);
            return TRUE;
        }
        case WM_HSCROLL: {
            HWND bar = reinterpret_cast<HWND>(lParam);
            const bool isRatio = bar == GetDlgItem(hDlg, IDC_RATIO_BAR);
            // Scroll messages from any other control go to default handling.
            if (!isRatio && bar != GetDlgItem(hDlg, IDC_BITS_BAR)) return FALSE;
            int pos = GetScrollPos(bar, SB_CTL);
            switch (LOWORD(wParam)) {
                // Line steps move by 1 and page steps by 4; the thumb position is HIWORD read as a
                // signed short.
                case SB_LINEUP: pos -= 1; break;
                case SB_LINEDOWN: pos += 1; break;
                case SB_PAGEUP: pos -= 4; break;
                case SB_PAGEDOWN: pos += 4; break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: pos = static_cast<short>(HIWORD(wParam)); break;
                // Other codes, such as end of scroll, change nothing.
                default: return TRUE;
            }
            int lo = 0, hi = 0;
            GetScrollRange(bar, SB_CTL, &lo, &hi);
            // Clamps to the bar's own range: bits at 3 plus a page step gives 7, stored as 4.
            pos = pos < lo ? lo : (pos > hi ? hi : pos);
            SetScrollPos(bar, SB_CTL, pos, TRUE);
            if (isRatio) {
                g_configure.ratio = pos;
                ShowNumber(hDlg, IDC_RATIO_TEXT, pos);
            } else {
                g_configure.bits = pos;
                ShowNumber(hDlg, IDC_BITS_TEXT, pos);
            }
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // Only OK writes the copy back; Cancel drops it.
                    g_configure.inst->wPixelDrop = static_cast<WORD>(g_configure.ratio);
                    g_configure.inst->wDropBits = static_cast<WORD>(g_configure.bits);
                    EndDialog(hDlg, 1);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(hDlg, 0);
                    return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// Used for new instances and for ICM_SETSTATE with a null pointer.
void SetDefaultState(INSTINFO* inst) {
    inst->fccState = RH_FOURCC_RHC1;
    inst->wPixelDrop = 2;
    inst->wDropBits = 0;
}

// Copies byte by byte, always leaving room for one terminator, and zero-fills the rest: RH-Codec
// in 16 slots leaves 8 zeros.
void Widen(const char* s, WCHAR* out, size_t n) {
    size_t i = 0;
    for (; i + 1 < n && s[i]; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(s[i]));
    for (; i < n; ++i) out[i] = 0;
}

LRESULT GetInfo(ICINFO* info, LPARAM size) {
    // A null pointer asks for the size, and a short buffer gets 0.
    if (!info) return kInfoSize;
    if (size < kInfoSize) return 0;
    info->dwSize = kInfoSize;
    info->fccType = kFccVidc;
    info->fccHandler = RH_FOURCC_RHC1;
    info->dwFlags = 0;
    info->dwVersion = 0x00010000;
    info->dwVersionICM = ICVERSION;
    Widen(kCodecName, info->szName, 16);
    Widen(kCodecDescription, info->szDescription, 128);
    return kInfoSize;
}

// Width times height times whole output bytes per pixel: 320x240 at 24 bits gives 230400, and 12
// bits counts as one byte.
LRESULT CompressGetSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (!in || !out) return 0;
    // Unsigned arithmetic: absurd sizes wrap instead of overflowing.
    return static_cast<LRESULT>(static_cast<uint64_t>(static_cast<int64_t>(in->biWidth)) *
                                static_cast<uint64_t>(static_cast<int64_t>(in->biHeight)) * (out->biBitCount / 8u));
}

// The instance's message procedure: everything at or above DRV_USER.
LRESULT InstanceMessage(INSTINFO* inst, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
    switch (uMsg) {
        case ICM_GETINFO:
            return GetInfo(reinterpret_cast<ICINFO*>(lParam1), lParam2);

        case ICM_GETSTATE:
            // A null buffer or zero size asks for the state size; a buffer under 8 bytes gets 0.
            if (lParam1 == 0 || lParam2 == 0) return kStateSize;
            if (lParam2 < kStateSize) return 0;
            std::memcpy(reinterpret_cast<void*>(lParam1), &inst->fccState, kStateSize);
            return kStateSize;

        case ICM_SETSTATE: {
            if (lParam1 == 0) {
                SetDefaultState(inst);
                return kStateSize;
            }
            DWORD fcc;
            if (lParam2 < kStateSize) return 0;
            std::memcpy(&fcc, reinterpret_cast<const void*>(lParam1), sizeof fcc);
            // The first DWORD must be RHC1, RHC2 or RHS2 before all 8 bytes replace the state;
            // anything else returns 0 and changes nothing.
            if (fcc != RH_FOURCC_RHC1 && fcc != RH_FOURCC_RHC2 && fcc != RH_FOURCC_RHS2) return 0;
            std::memcpy(&inst->fccState, reinterpret_cast<const void*>(lParam1), kStateSize);
            return kStateSize;
        }

        case ICM_CONFIGURE:
            // -1 asks only whether the message is supported.
            if (lParam1 == -1) return ICERR_OK;
            return DialogBoxParamA(GetDriverModuleHandle(hDriver), IDD_CONFIGURE, reinterpret_cast<HWND>(lParam1),
                                   ConfigureDlgProc, reinterpret_cast<LPARAM>(inst));

        case ICM_ABOUT:
            if (lParam1 == -1) return ICERR_OK;
            MessageBoxA(reinterpret_cast<HWND>(lParam1), kCodecDescription, kCodecName, MB_OK | MB_ICONINFORMATION);
            return ICERR_OK;

        case ICM_DECOMPRESS_QUERY:
            return NegotiatePlain(reinterpret_cast<const BITMAPINFOHEADER*>(lParam1),
                                  reinterpret_cast<const BITMAPINFOHEADER*>(lParam2));
        case ICM_DECOMPRESSEX_QUERY:
            return NegotiateEx(reinterpret_cast<const ICDECOMPRESSEX*>(lParam1));

        case ICM_DECOMPRESS_GET_FORMAT: {
            auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(lParam1);
            auto* out = reinterpret_cast<BITMAPINFOHEADER*>(lParam2);
            if (InputTest(in) != ICERR_OK) return ICERR_BADFORMAT;
            // A null output asks for the format size: the 40-byte header plus 4 bytes per palette
            // entry the input uses.
            if (!out) return static_cast<LRESULT>(40 + 4 * in->biClrUsed);
            std::memset(out, 0, sizeof *out);
            out->biSize = 40;
            out->biWidth = in->biWidth;
            out->biHeight = in->biHeight;
            out->biPlanes = 1;
            // Offers 24-bit RGB with the input's width and height.
            out->biBitCount = 24;
            out->biCompression = BI_RGB;
            out->biSizeImage = static_cast<DWORD>(static_cast<int64_t>(in->biWidth) * in->biHeight * 3);
            return ICERR_OK;
        }

        case ICM_DECOMPRESS_GET_PALETTE:
            // The camera formats are never 8-bit, so no palette is ever given.
            return ICERR_BADFORMAT;

        case ICM_DECOMPRESS_BEGIN:
            return Begin(inst,
                         NegotiatePlain(reinterpret_cast<const BITMAPINFOHEADER*>(lParam1),
                                        reinterpret_cast<const BITMAPINFOHEADER*>(lParam2)),
                         reinterpret_cast<BITMAPINFOHEADER*>(lParam2));
        case ICM_DECOMPRESSEX_BEGIN: {
            auto* ex = reinterpret_cast<ICDECOMPRESSEX*>(lParam1);
            return Begin(inst, NegotiateEx(ex), ex ? ex->lpbiDst : nullptr);
        }

        case ICM_DECOMPRESS: {
            auto* ic = reinterpret_cast<ICDECOMPRESS*>(lParam1);
            if (!ic) return ICERR_BADPARAM;
            // Once a sequence is begun, the formats agreed at begin are used without being checked
            // again.
            const LRESULT negotiated = inst->fDecompress ? ICERR_OK : NegotiatePlain(ic->lpbiInput, ic->lpbiOutput);
            return Decompress(inst, ic->lpbiInput, static_cast<BYTE*>(ic->lpInput), ic->lpbiOutput,
                              static_cast<BYTE*>(ic->lpOutput), ic->dwFlags, false, negotiated);
        }
        case ICM_DECOMPRESSEX: {
            auto* ex = reinterpret_cast<ICDECOMPRESSEX*>(lParam1);
            if (!ex) return ICERR_BADPARAM;
            const LRESULT negotiated = inst->fDecompress ? ICERR_OK : NegotiateEx(ex);
            return Decompress(inst, ex->lpbiSrc, static_cast<BYTE*>(ex->lpSrc), ex->lpbiDst,
                              static_cast<BYTE*>(ex->lpDst), ex->dwFlags, true, negotiated);
        }

        case ICM_DECOMPRESS_END:
        case ICM_DECOMPRESSEX_END:
            return End(inst);

        // Compression is refused in every form.
        case ICM_COMPRESS_QUERY:
        case ICM_COMPRESS_BEGIN:
        case ICM_COMPRESS:
        case ICM_COMPRESS_GET_FORMAT:
            return ICERR_BADFORMAT;
        case ICM_COMPRESS_GET_SIZE:
            return CompressGetSize(reinterpret_cast<const BITMAPINFOHEADER*>(lParam1),
                                   reinterpret_cast<const BITMAPINFOHEADER*>(lParam2));
        case ICM_COMPRESS_END:
            return ICERR_ERROR;

        case ICM_DRAW_QUERY:
        case ICM_DRAW_BEGIN:
        case ICM_DRAW_END:
            return ICERR_UNSUPPORTED;
        case ICM_DRAW:
            return ICERR_ERROR;

        // A null structure is accepted and leaves the callback unchanged.
        case ICM_SET_STATUS_PROC: {
            auto* sp = reinterpret_cast<const ICSETSTATUSPROC*>(lParam1);
            if (sp) {
                inst->Status = sp->Status;
                inst->lStatusParam = sp->lParam;
            }
            return ICERR_OK;
        }

        case ICM_GETDEFAULTKEYFRAMERATE:
        case ICM_GETDEFAULTQUALITY:
        case ICM_GETQUALITY:
        case ICM_SETQUALITY:
        default:
            return ICERR_UNSUPPORTED;
    }
}

LRESULT Open(ICOPEN* open) {
    // Returns 1, the configuration-only id, which IsInstance never treats as an instance.
    if (!open) return 1;  // configuration only
    if (open->fccType != kFccVidc) return 0;
    // LPTR gives zeroed memory, so every field not set below starts at 0.
    auto* inst = static_cast<INSTINFO*>(LocalAlloc(LPTR, sizeof(INSTINFO)));
    if (!inst) {
        open->dwError = ICERR_MEMORY;
        return 0;
    }
    inst->dwType = open->fccType;
    inst->pMsgProc = InstanceMessage;
    inst->dwFlags = open->dwFlags;
    SetDefaultState(inst);
    open->dwError = ICERR_OK;
    RH_FreeBuffers();
    return reinterpret_cast<LRESULT>(inst);
}

// Ids 0 and 1 are not instance pointers; 1 comes from a configuration-only open.
bool IsInstance(DWORD_PTR id) { return id != 0 && id != 1; }

// Non-instance ids close successfully with nothing to free.
LRESULT Close(DWORD_PTR id) {
    if (!IsInstance(id)) return 1;
    auto* inst = reinterpret_cast<INSTINFO*>(id);
    // A sequence still marked as begun ends with the instance.
    inst->fCompress = FALSE;
    inst->fDecompress = FALSE;
    inst->fDraw = FALSE;
    LocalFree(inst);
    return 1;
}

LRESULT Dispatch(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
    switch (uMsg) {
        case DRV_LOAD:
            // Loading fails when the tables cannot be loaded.
            return RH_LoadTables() ? 1 : 0;
        case DRV_FREE:
            RH_FreeTables();
            return 1;
        case DRV_OPEN:
            return Open(reinterpret_cast<ICOPEN*>(lParam2));
        case DRV_CLOSE:
            return Close(dwDriverId);
        case DRV_ENABLE:
        case DRV_DISABLE:
            return DefDriverProc(dwDriverId, hDriver, uMsg, lParam1, lParam2);
        case DRV_CONFIGURE:
        case DRV_INSTALL:
        case DRV_REMOVE:
            return 1;
        // Returning 0 reports that there is no driver-level configuration.
        case DRV_QUERYCONFIGURE:
            return 0;
    }
    // Messages below DRV_USER go to the default handler; codec messages go to the instance's
    // procedure.
    if (uMsg < DRV_USER) return DefDriverProc(dwDriverId, hDriver, uMsg, lParam1, lParam2);
    if (IsInstance(dwDriverId)) {
        auto* inst = reinterpret_cast<INSTINFO*>(dwDriverId);
        if (inst->pMsgProc) return inst->pMsgProc(inst, hDriver, uMsg, lParam1, lParam2);
    }
    return DefDriverProc(dwDriverId, hDriver, uMsg, lParam1, lParam2);
}

}  // namespace

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                                       LPARAM lParam2) {
    // A call that arrives while another is inside Dispatch returns 0 without dispatching; the flag
    // is cleared only after Dispatch returns.
    if (g_busy.test_and_set()) return 0;
    const LRESULT r = Dispatch(dwDriverId, hDriver, uMsg, lParam1, lParam2);
    g_busy.clear();
    return r;
}
