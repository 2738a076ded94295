// Video for Windows subset: installable drivers (DRV_* messages, DefDriverProc),
// bitmap headers, and the compression manager (ICOpen, ICSendMessage, ...)
// that finds a decompressor by its FourCC, loads it and talks to it only
// through its DriverProc. Names, layouts and values are the platform's.
//
// Drivers are found the way the platform's manager finds them: the value
// "vidc.XXXX" (type and handler FourCC, compared without case) under
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32
// names the driver file, for example "RHdecode.dll", which is loaded from
// C:\WINDOWS\system32 on the machine (see LoadLibraryA). ICInstall writes
// that value; vfwsim::InstallDriver also places the file.
//
// A driver is a shared library that imports the platform's entry points from
// the process that loads it, as a DLL imports from the system: programs that
// load drivers export them (tq_platform links with --export-dynamic).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/windows.h"

#if defined(_WIN32)
// Built for Windows: the platform's compression manager.
#include <vfw.h>
#else

// Bitmap headers (BITMAPINFOHEADER, RGBQUAD, BITMAPINFO) come with windows.h.

using FOURCC = DWORD;
#ifndef mmioFOURCC
#define mmioFOURCC(a, b, c, d)                                                                            \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |       \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

// ---- installable drivers ----
using HDRVR = void*;
inline constexpr UINT DRV_LOAD = 0x0001;
inline constexpr UINT DRV_ENABLE = 0x0002;
inline constexpr UINT DRV_OPEN = 0x0003;
inline constexpr UINT DRV_CLOSE = 0x0004;
inline constexpr UINT DRV_DISABLE = 0x0005;
inline constexpr UINT DRV_FREE = 0x0006;
inline constexpr UINT DRV_CONFIGURE = 0x0007;
inline constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
inline constexpr UINT DRV_INSTALL = 0x0009;
inline constexpr UINT DRV_REMOVE = 0x000A;
inline constexpr UINT DRV_EXITSESSION = 0x000B;
inline constexpr UINT DRV_POWER = 0x000F;
inline constexpr UINT DRV_RESERVED = 0x0800;
inline constexpr UINT DRV_USER = 0x4000;
inline constexpr LRESULT DRVCNF_CANCEL = 0;
inline constexpr LRESULT DRVCNF_OK = 1;
inline constexpr LRESULT DRVCNF_RESTART = 2;

using DRIVERPROC = LRESULT(CALLBACK*)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);

// Default processing: 1 for DRV_LOAD, DRV_FREE, DRV_ENABLE, DRV_DISABLE,
// DRV_INSTALL and DRV_REMOVE; 0 for everything else.
LRESULT WINAPI DefDriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);
// The module a driver handle was opened from (its resources live there).
HMODULE WINAPI GetDriverModuleHandle(HDRVR driver);

// ---- installable compressors ----
using HIC = struct ICHandle*;

inline constexpr DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
inline constexpr DWORD ICVERSION = 0x0104;

inline constexpr UINT ICMODE_COMPRESS = 1;
inline constexpr UINT ICMODE_DECOMPRESS = 2;
inline constexpr UINT ICMODE_FASTDECOMPRESS = 3;
inline constexpr UINT ICMODE_QUERY = 4;
inline constexpr UINT ICMODE_FASTCOMPRESS = 5;
inline constexpr UINT ICMODE_DRAW = 8;

inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_DONTDRAW = 1;
inline constexpr LRESULT ICERR_NEWPALETTE = 2;
inline constexpr LRESULT ICERR_GOTOKEYFRAME = 3;
inline constexpr LRESULT ICERR_STOPDRAWING = 4;
inline constexpr LRESULT ICERR_UNSUPPORTED = -1;
inline constexpr LRESULT ICERR_BADFORMAT = -2;
inline constexpr LRESULT ICERR_MEMORY = -3;
inline constexpr LRESULT ICERR_INTERNAL = -4;
inline constexpr LRESULT ICERR_BADFLAGS = -5;
inline constexpr LRESULT ICERR_BADPARAM = -6;
inline constexpr LRESULT ICERR_BADSIZE = -7;
inline constexpr LRESULT ICERR_BADHANDLE = -8;
inline constexpr LRESULT ICERR_CANTUPDATE = -9;
inline constexpr LRESULT ICERR_ABORT = -10;
inline constexpr LRESULT ICERR_ERROR = -100;
inline constexpr LRESULT ICERR_BADBITDEPTH = -200;
inline constexpr LRESULT ICERR_BADIMAGESIZE = -201;
inline constexpr LRESULT ICERR_CUSTOM = -400;

inline constexpr UINT ICM_USER = DRV_USER + 0x0000;
inline constexpr UINT ICM_RESERVED_LOW = DRV_USER + 0x1000;
inline constexpr UINT ICM_RESERVED_HIGH = DRV_USER + 0x2000;
inline constexpr UINT ICM_RESERVED = ICM_RESERVED_LOW;

inline constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
inline constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
inline constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
inline constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
inline constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
inline constexpr UINT ICM_GETERRORTEXT = ICM_RESERVED + 12;
inline constexpr UINT ICM_GETFORMATNAME = ICM_RESERVED + 20;
inline constexpr UINT ICM_ENUMFORMATS = ICM_RESERVED + 21;
inline constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
inline constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
inline constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;
inline constexpr UINT ICM_SET = ICM_RESERVED + 40;
inline constexpr UINT ICM_GET = ICM_RESERVED + 41;

inline constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
inline constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
inline constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
inline constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
inline constexpr UINT ICM_COMPRESS = ICM_USER + 8;
inline constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
inline constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
inline constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
inline constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
inline constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
inline constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
inline constexpr UINT ICM_DRAW_BEGIN = ICM_USER + 15;
inline constexpr UINT ICM_DRAW_GET_PALETTE = ICM_USER + 16;
inline constexpr UINT ICM_DRAW_UPDATE = ICM_USER + 17;
inline constexpr UINT ICM_DRAW_START = ICM_USER + 18;
inline constexpr UINT ICM_DRAW_STOP = ICM_USER + 19;
inline constexpr UINT ICM_DRAW_BITS = ICM_USER + 20;
inline constexpr UINT ICM_DRAW_END = ICM_USER + 21;
inline constexpr UINT ICM_DECOMPRESS_SET_PALETTE = ICM_USER + 29;
inline constexpr UINT ICM_DECOMPRESS_GET_PALETTE = ICM_USER + 30;
inline constexpr UINT ICM_DRAW_QUERY = ICM_USER + 31;
inline constexpr UINT ICM_DRAW_GETTIME = ICM_USER + 32;
inline constexpr UINT ICM_DRAW = ICM_USER + 33;
inline constexpr UINT ICM_DRAW_WINDOW = ICM_USER + 34;
inline constexpr UINT ICM_DRAW_SETTIME = ICM_USER + 35;
inline constexpr UINT ICM_DRAW_REALIZE = ICM_USER + 36;
inline constexpr UINT ICM_DRAW_FLUSH = ICM_USER + 37;
inline constexpr UINT ICM_DRAW_RENDERBUFFER = ICM_USER + 38;
inline constexpr UINT ICM_DRAW_START_PLAY = ICM_USER + 39;
inline constexpr UINT ICM_DRAW_STOP_PLAY = ICM_USER + 40;
inline constexpr UINT ICM_GETBUFFERSWANTED = ICM_USER + 41;
inline constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
inline constexpr UINT ICM_DRAW_SUGGESTFORMAT = ICM_USER + 50;
inline constexpr UINT ICM_DRAW_CHANGEPALETTE = ICM_USER + 51;
inline constexpr UINT ICM_DRAW_IDLE = ICM_USER + 52;
inline constexpr UINT ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
inline constexpr UINT ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
inline constexpr UINT ICM_DECOMPRESSEX = ICM_USER + 62;
inline constexpr UINT ICM_DECOMPRESSEX_END = ICM_USER + 63;
inline constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;
inline constexpr UINT ICM_COMPRESS_FRAMES = ICM_USER + 71;
inline constexpr UINT ICM_SET_STATUS_PROC = ICM_USER + 72;

// lParam1 of ICM_CONFIGURE / ICM_ABOUT for "do you have one?".
inline constexpr DWORD_PTR ICMF_CONFIGURE_QUERY = 0x00000001;
inline constexpr DWORD_PTR ICMF_ABOUT_QUERY = 0x00000001;

struct ICOPEN {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
};

// Strings are UTF-16; the record is 568 bytes, as on the platform.
struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

inline constexpr DWORD VIDCF_QUALITY = 0x0001;
inline constexpr DWORD VIDCF_CRUNCH = 0x0002;
inline constexpr DWORD VIDCF_TEMPORAL = 0x0004;
inline constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
inline constexpr DWORD VIDCF_DRAW = 0x0010;
inline constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
inline constexpr DWORD VIDCF_FASTTEMPORALD = 0x0080;

inline constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000u;
inline constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000u;
inline constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000u;
inline constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000u;
inline constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000u;

struct ICDECOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
};

struct ICDECOMPRESSEX {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiSrc;
    LPVOID lpSrc;
    LPBITMAPINFOHEADER lpbiDst;
    LPVOID lpDst;
    int xDst, yDst, dxDst, dyDst;
    int xSrc, ySrc, dxSrc, dySrc;
};

struct ICSETSTATUSPROC {
    DWORD dwFlags;
    LPARAM lParam;
    LONG(CALLBACK* Status)(LPARAM lParam, UINT message, LONG l);
};

inline constexpr UINT ICINSTALL_FUNCTION = 0x0001;
inline constexpr UINT ICINSTALL_DRIVER = 0x0002;
inline constexpr UINT ICINSTALL_HDRV = 0x0004;

// ---- the compression manager ----
BOOL WINAPI ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags);
BOOL WINAPI ICRemove(DWORD fccType, DWORD fccHandler, UINT wFlags);
// fccHandler below 256 is an index among the installed drivers of the type.
// Fills type, handler and driver file, then what the driver's ICM_GETINFO says.
BOOL WINAPI ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info);
HIC WINAPI ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
LRESULT WINAPI ICClose(HIC hic);
LRESULT WINAPI ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
LRESULT WINAPI ICGetInfo(HIC hic, ICINFO* info, DWORD cb);
DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits);

// The platform's header spells these as macros over ICSendMessage.
inline LRESULT ICDecompressQuery(HIC hic, const void* in, const void* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressBegin(HIC hic, const void* in, const void* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressEnd(HIC hic) { return ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0); }
inline LRESULT ICDecompressGetFormat(HIC hic, const void* in, void* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in),
                         reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressGetFormatSize(HIC hic, const void* in) { return ICDecompressGetFormat(hic, in, nullptr); }
inline LRESULT ICConfigure(HIC hic, HWND owner) {
    return ICSendMessage(hic, ICM_CONFIGURE, reinterpret_cast<DWORD_PTR>(owner), 0);
}
inline LRESULT ICQueryConfigure(HIC hic) {
    return ICSendMessage(hic, ICM_CONFIGURE, static_cast<DWORD_PTR>(-1), ICMF_CONFIGURE_QUERY) == ICERR_OK;
}
inline LRESULT ICAbout(HIC hic, HWND owner) {
    return ICSendMessage(hic, ICM_ABOUT, reinterpret_cast<DWORD_PTR>(owner), 0);
}
inline LRESULT ICQueryAbout(HIC hic) {
    return ICSendMessage(hic, ICM_ABOUT, static_cast<DWORD_PTR>(-1), ICMF_ABOUT_QUERY) == ICERR_OK;
}
inline LRESULT ICGetState(HIC hic, void* state, DWORD size) {
    return ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(state), size);
}
inline LRESULT ICSetState(HIC hic, const void* state, DWORD size) {
    return ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(state), size);
}
inline LRESULT ICGetStateSize(HIC hic) { return ICGetState(hic, nullptr, 0); }

// Fills an ICDECOMPRESSEX and sends ICM_DECOMPRESSEX (and the _BEGIN/_QUERY/_END forms).
LRESULT ICDecompressEx(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                       int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst, int dxDst,
                       int dyDst);
LRESULT ICDecompressExBegin(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst,
                            int dxDst, int dyDst);
LRESULT ICDecompressExQuery(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst,
                            int dxDst, int dyDst);
inline LRESULT ICDecompressExEnd(HIC hic) { return ICSendMessage(hic, ICM_DECOMPRESSEX_END, 0, 0); }

// ======================================================================
// Video capture (the capture window's messages and records), and the few
// waveform-audio and audio-compression calls a capture application makes
// before it captures. The machine has one capture driver, index 0: the
// mapper that reaches image-class (WDM) cameras (platform/vfw/capture_driver.h).
// The machine has no audio input and no audio codecs beyond PCM.
// ======================================================================

#ifndef VFWAPI
#define VFWAPI WINAPI
#endif

using MMRESULT = UINT;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;

struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEIN = HWAVEIN*;
struct HACMOBJ__;
using HACMOBJ = HACMOBJ__*;
struct HACMDRIVER__;
using HACMDRIVER = HACMDRIVER__*;
struct HACMSTREAM__;
using HACMSTREAM = HACMSTREAM__*;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

inline constexpr UINT ACM_METRIC_COUNT_DRIVERS = 1;
inline constexpr UINT ACM_METRIC_COUNT_CODECS = 2;
inline constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

// 0: no audio input on this machine.
UINT WINAPI waveInGetNumDevs();
// Without an input device: WAVE_MAPPER answers MMSYSERR_NODRIVER (there is
// nothing to map to), a device number MMSYSERR_BADDEVICEID; *phwi is cleared.
MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen);
// ACM_METRIC_MAX_SIZE_FORMAT (hao null): the largest format is PCM's, a
// DWORD of sizeof(WAVEFORMATEX). Other metrics: MMSYSERR_NOTSUPPORTED.
MMRESULT WINAPI acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric);

// ---- capture window messages ----
inline constexpr UINT WM_CAP_START = 0x0400;  // WM_USER
inline constexpr UINT WM_CAP_GET_CAPSTREAMPTR = WM_CAP_START + 1;
inline constexpr UINT WM_CAP_SET_CALLBACK_ERRORA = WM_CAP_START + 2;
inline constexpr UINT WM_CAP_SET_CALLBACK_STATUSA = WM_CAP_START + 3;
inline constexpr UINT WM_CAP_SET_CALLBACK_YIELD = WM_CAP_START + 4;
inline constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
inline constexpr UINT WM_CAP_SET_CALLBACK_VIDEOSTREAM = WM_CAP_START + 6;
inline constexpr UINT WM_CAP_SET_CALLBACK_WAVESTREAM = WM_CAP_START + 7;
inline constexpr UINT WM_CAP_GET_USER_DATA = WM_CAP_START + 8;
inline constexpr UINT WM_CAP_SET_USER_DATA = WM_CAP_START + 9;
inline constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
inline constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
inline constexpr UINT WM_CAP_DRIVER_GET_NAMEA = WM_CAP_START + 12;
inline constexpr UINT WM_CAP_DRIVER_GET_VERSIONA = WM_CAP_START + 13;
inline constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;
inline constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
inline constexpr UINT WM_CAP_FILE_GET_CAPTURE_FILEA = WM_CAP_START + 21;
inline constexpr UINT WM_CAP_FILE_SAVEASA = WM_CAP_START + 23;
inline constexpr UINT WM_CAP_FILE_SAVEDIBA = WM_CAP_START + 25;
inline constexpr UINT WM_CAP_EDIT_COPY = WM_CAP_START + 30;
inline constexpr UINT WM_CAP_SET_AUDIOFORMAT = WM_CAP_START + 35;
inline constexpr UINT WM_CAP_GET_AUDIOFORMAT = WM_CAP_START + 36;
inline constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
inline constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
inline constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_CAP_START + 43;
inline constexpr UINT WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;
inline constexpr UINT WM_CAP_SET_VIDEOFORMAT = WM_CAP_START + 45;
inline constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
inline constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
inline constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
inline constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
inline constexpr UINT WM_CAP_SET_SCALE = WM_CAP_START + 53;
inline constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;
inline constexpr UINT WM_CAP_SET_SCROLL = WM_CAP_START + 55;
inline constexpr UINT WM_CAP_GRAB_FRAME = WM_CAP_START + 60;
inline constexpr UINT WM_CAP_GRAB_FRAME_NOSTOP = WM_CAP_START + 61;
inline constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;
inline constexpr UINT WM_CAP_SEQUENCE_NOFILE = WM_CAP_START + 63;
inline constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
inline constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;
inline constexpr UINT WM_CAP_STOP = WM_CAP_START + 68;
inline constexpr UINT WM_CAP_ABORT = WM_CAP_START + 69;

// ---- capture records (the platform's layouts; handles are pointer-sized) ----
struct CAPDRIVERCAPS {
    UINT wDeviceIndex;
    BOOL fHasOverlay;
    BOOL fHasDlgVideoSource;
    BOOL fHasDlgVideoFormat;
    BOOL fHasDlgVideoDisplay;
    BOOL fCaptureInitialized;
    BOOL fDriverSuppliesPalettes;
    HANDLE hVideoIn;
    HANDLE hVideoOut;
    HANDLE hVideoExtIn;
    HANDLE hVideoExtOut;
};
static_assert(sizeof(CAPDRIVERCAPS) == (sizeof(void*) == 4 ? 44 : 64));
using LPCAPDRIVERCAPS = CAPDRIVERCAPS*;

struct CAPSTATUS {
    UINT uiImageWidth;
    UINT uiImageHeight;
    BOOL fLiveWindow;
    BOOL fOverlayWindow;
    BOOL fScale;
    POINT ptScroll;
    BOOL fUsingDefaultPalette;
    BOOL fAudioHardware;
    BOOL fCapFileExists;
    DWORD dwCurrentVideoFrame;
    DWORD dwCurrentVideoFramesDropped;
    DWORD dwCurrentWaveSamples;
    DWORD dwCurrentTimeElapsedMS;
    HPALETTE hPalCurrent;
    BOOL fCapturingNow;
    DWORD dwReturn;
    UINT wNumVideoAllocated;
    UINT wNumAudioAllocated;
};
static_assert(sizeof(CAPSTATUS) == (sizeof(void*) == 4 ? 76 : 80));
using LPCAPSTATUS = CAPSTATUS*;

struct CAPTUREPARMS {
    DWORD dwRequestMicroSecPerFrame;
    BOOL fMakeUserHitOKToCapture;
    UINT wPercentDropForError;
    BOOL fYield;
    DWORD dwIndexSize;
    UINT wChunkGranularity;
    BOOL fUsingDOSMemory;
    UINT wNumVideoRequested;
    BOOL fCaptureAudio;
    UINT wNumAudioRequested;
    UINT vKeyAbort;
    BOOL fAbortLeftMouse;
    BOOL fAbortRightMouse;
    BOOL fLimitEnabled;
    UINT wTimeLimit;
    BOOL fMCIControl;
    BOOL fStepMCIDevice;
    DWORD dwMCIStartTime;
    DWORD dwMCIStopTime;
    BOOL fStepCaptureAt2x;
    UINT wStepCaptureAverageFrames;
    DWORD dwAudioBufferSize;
    BOOL fDisableWriteCache;
    UINT AVStreamMaster;
};
static_assert(sizeof(CAPTUREPARMS) == 96);
using LPCAPTUREPARMS = CAPTUREPARMS*;

inline constexpr UINT AVSTREAMMASTER_AUDIO = 0;
inline constexpr UINT AVSTREAMMASTER_NONE = 1;

// Index 0 is the one capture driver; other indexes answer FALSE. Strings are
// cut to the buffer sizes (with their terminating zero).
BOOL VFWAPI capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer, int cbVer);

// ---- capture windows ----
struct VIDEOHDR {
    LPBYTE lpData;
    DWORD dwBufferLength;
    DWORD dwBytesUsed;
    DWORD dwTimeCaptured;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD_PTR dwReserved[4];
};
using LPVIDEOHDR = VIDEOHDR*;
using CAPYIELDCALLBACK = LRESULT(CALLBACK*)(HWND window);
using CAPVIDEOCALLBACK = LRESULT(CALLBACK*)(HWND window, LPVIDEOHDR header);
using CAPERRORCALLBACKA = LRESULT(CALLBACK*)(HWND window, int id, LPCSTR text);
using CAPSTATUSCALLBACKA = LRESULT(CALLBACK*)(HWND window, int id, LPCSTR text);

// A child (or pop-up) window backed by a capture driver: connect it with
// WM_CAP_DRIVER_CONNECT, then preview. It previews by taking the newest
// frame at the preview rate (WM_CAP_SET_PREVIEWRATE, milliseconds) and
// painting it at the window's origin, unscaled unless WM_CAP_SET_SCALE. The
// video format dialog lists the driver's sizes; the dialog hook of the
// window manager plays its user (list box 200, OK, Cancel).
HWND VFWAPI capCreateCaptureWindowA(LPCSTR name, DWORD style, int x, int y, int width, int height, HWND parent,
                                    int id);

// ---- controls of the simulation (tests and tools) ----
namespace vfwsim {

// Installs a driver as a setup program would: places the host file `hostFile`
// (and the resource script beside it with the extension ".rc", when present)
// in C:\WINDOWS\system32 under `fileName`, and registers it for
// "<type>.<handler>" with ICInstall. Needs a machine root (machine::SetRoot).
bool InstallDriver(DWORD fccType, DWORD fccHandler, const std::string& fileName, const std::string& hostFile);

// Drivers loaded at the moment (each module counts once).
int LoadedDrivers();

}  // namespace vfwsim

#endif  // _WIN32
