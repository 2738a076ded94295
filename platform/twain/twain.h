// TWAIN 1.x declarations for the data source: the standard's types, constants
// and structures, written out as the public standard defines them. Structures
// use the standard's 2-byte packing on Windows so that their layouts are the
// ones applications and the source manager exchange; containers travel as
// global memory handles (GlobalAlloc), as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/windows.h"

// ---- basic types ----
// 32-bit items stay 32 bits wide on a 64-bit host (the standard's "long" is
// 32 bits on its platforms).
using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];
using TW_INT8 = int8_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_UINT8 = uint8_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = HANDLE;
using TW_MEMREF = LPVOID;
using pTW_INT8 = TW_INT8*;
using pTW_INT16 = TW_INT16*;
using pTW_INT32 = TW_INT32*;
using pTW_UINT8 = TW_UINT8*;
using pTW_UINT16 = TW_UINT16*;
using pTW_UINT32 = TW_UINT32*;
using pTW_BOOL = TW_BOOL*;

#pragma pack(push, 2)

// This is a signed whole part followed by an unsigned fraction, 4 bytes in all. By the standard's
// reading the value is Whole + Frac/65536, so 1.5 is stored as Whole 1, Frac 32768.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

// Four 16-bit fields take 8 bytes, and the 34-byte Info adds the rest for the asserted 42.
struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

// Id takes 4 bytes and Version 42, so ProtocolMajor sits at 46. The two protocol words and the
// 4-byte SupportedGroups bring Manufacturer to 54, and three 34-byte strings end at 156.
struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

// Under 2-byte packing the handle starts at offset 4 with no padding before it. On a 64-bit host
// the struct is therefore 12 bytes, not 16.
struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};

// Item starts at offset 2 rather than 4 because of the packing, making 6 bytes. Its 4 bytes hold a
// value of whatever type ItemType names.
struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
};

// The four header fields end at 14, where the items begin. sizeof is 16 because it includes the
// single declared byte plus one padding byte, so a container holding NumItems items should be
// sized from offset 14, not from sizeof.
struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
};

// A 2-byte ItemType followed by five 4-byte fields gives 22 bytes, with CurrentValue at 2 + 4 * 4
// = 18.
struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

// The items start at 6, right after the type and count. The single declared byte is padded to the
// asserted 8.
struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
};

// Two 16-bit words make 4 bytes.
struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
};

// Two 2-byte flags put hParent at offset 4, so the size is 4 plus the pointer width.
struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

// EOJ and Reserved are two names for the same 4 bytes at offset 2, for a total of 6.
struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
};

// Three 4-byte sizes make 12 bytes.
struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
};

// The 256-byte name plus two 16-bit fields make 260.
struct TW_SETUPFILEXFER {
    TW_STR255 FileName;
    TW_UINT16 Format;
    TW_INT16 VRefNum;
};

// The two resolutions and two dimensions take 16 bytes, SamplesPerPixel ends at 18, the eight
// BitsPerSample entries end at 34, and four 16-bit fields finish at 42.
struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};

// A 16-byte frame and three 4-byte numbers make 28.
struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

// Flags combines the TWMF_ bits defined below. The size is 8 bytes plus the pointer width.
struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
};

// A 2-byte Compression and six 4-byte fields put Memory at offset 26, with no alignment gap before
// it.
struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
};

// Four bytes per entry: the index and three channels.
struct TW_ELEMENT8 {
    TW_UINT8 Index;
    TW_UINT8 Channel1;
    TW_UINT8 Channel2;
    TW_UINT8 Channel3;
};

// A 4-byte header and 256 four-byte entries make 1028, whatever NumColors says.
struct TW_PALETTE8 {
    TW_UINT16 NumColors;
    TW_UINT16 PaletteType;
    TW_ELEMENT8 Colors[256];
};

// Only one entry is declared; a response with more entries lives in memory larger than sizeof.
struct TW_GRAYRESPONSE {
    TW_ELEMENT8 Response[1];
};

struct TW_RGBRESPONSE {
    TW_ELEMENT8 Response[1];
};

// Three 4-byte fixed-point coordinates make 12.
struct TW_CIEPOINT {
    TW_FIX32 X;
    TW_FIX32 Y;
    TW_FIX32 Z;
};

// Eight fixed-point fields make 32 bytes.
struct TW_DECODEFUNCTION {
    TW_FIX32 StartIn;
    TW_FIX32 BreakIn;
    TW_FIX32 EndIn;
    TW_FIX32 StartOut;
    TW_FIX32 BreakOut;
    TW_FIX32 EndOut;
    TW_FIX32 Gamma;
    TW_FIX32 SampleCount;
};

// Three 32-byte decode functions and a 3 by 3 matrix of 4-byte values give 96 + 36 = 132.
struct TW_TRANSFORMSTAGE {
    TW_DECODEFUNCTION Decode[3];
    TW_FIX32 Mix[3][3];
};

// VersionNumber sits at offset 6, not 8, because of the packing. The two 132-byte stages end at
// 274, the four points at 322, and one declared sample brings the total to 326.
struct TW_CIECOLOR {
    TW_UINT16 ColorSpace;
    TW_INT16 LowEndian;
    TW_INT16 DeviceDependent;
    TW_INT32 VersionNumber;
    TW_TRANSFORMSTAGE StageABC;
    TW_TRANSFORMSTAGE StageLMN;
    TW_CIEPOINT WhitePoint;
    TW_CIEPOINT BlackPoint;
    TW_CIEPOINT WhitePaper;
    TW_CIEPOINT BlackInk;
    TW_FIX32 Samples[1];
};

// The leading fields take 18 bytes, so QuantTable starts at 18. HuffmanMap adds 8 more, giving 26
// fixed bytes plus eight TW_MEMORY entries.
struct TW_JPEGCOMPRESSION {
    TW_UINT16 ColorSpace;
    TW_UINT32 SubSampling;
    TW_UINT16 NumComponents;
    TW_UINT16 RestartFrequency;
    TW_UINT16 QuantMap[4];
    TW_MEMORY QuantTable[4];
    TW_UINT16 HuffmanMap[4];
    TW_MEMORY HuffmanDC[2];
    TW_MEMORY HuffmanAC[2];
};

// The message word follows the pointer directly and is not padded at the end, giving 10 bytes on a
// 64-bit host.
struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

#pragma pack(pop)

using pTW_FIX32 = TW_FIX32*;
using pTW_FRAME = TW_FRAME*;
using pTW_VERSION = TW_VERSION*;
using pTW_IDENTITY = TW_IDENTITY*;
using pTW_CAPABILITY = TW_CAPABILITY*;
using pTW_ONEVALUE = TW_ONEVALUE*;
using pTW_ENUMERATION = TW_ENUMERATION*;
using pTW_RANGE = TW_RANGE*;
using pTW_ARRAY = TW_ARRAY*;
using pTW_STATUS = TW_STATUS*;
using pTW_USERINTERFACE = TW_USERINTERFACE*;
using pTW_PENDINGXFERS = TW_PENDINGXFERS*;
using pTW_SETUPMEMXFER = TW_SETUPMEMXFER*;
using pTW_SETUPFILEXFER = TW_SETUPFILEXFER*;
using pTW_IMAGEINFO = TW_IMAGEINFO*;
using pTW_IMAGELAYOUT = TW_IMAGELAYOUT*;
using pTW_MEMORY = TW_MEMORY*;
using pTW_IMAGEMEMXFER = TW_IMAGEMEMXFER*;
using pTW_ELEMENT8 = TW_ELEMENT8*;
using pTW_PALETTE8 = TW_PALETTE8*;
using pTW_GRAYRESPONSE = TW_GRAYRESPONSE*;
using pTW_RGBRESPONSE = TW_RGBRESPONSE*;
using pTW_CIEPOINT = TW_CIEPOINT*;
using pTW_DECODEFUNCTION = TW_DECODEFUNCTION*;
using pTW_TRANSFORMSTAGE = TW_TRANSFORMSTAGE*;
using pTW_CIECOLOR = TW_CIECOLOR*;
using pTW_JPEGCOMPRESSION = TW_JPEGCOMPRESSION*;
using pTW_EVENT = TW_EVENT*;

// The exchanged layouts, whatever the host's pointer width.
static_assert(sizeof(TW_FIX32) == 4);
// Each assertion stops the build if packing or field order drifts from the exchanged layout.
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, ProtocolMajor) == 46);
static_assert(offsetof(TW_IDENTITY, Manufacturer) == 54);
// The sizes that include a pointer or handle are written in terms of sizeof(void*), so they hold
// on both 32-bit and 64-bit hosts.
static_assert(sizeof(TW_CAPABILITY) == 4 + sizeof(void*));
static_assert(offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(offsetof(TW_ONEVALUE, Item) == 2);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(sizeof(TW_ENUMERATION) == 16);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(offsetof(TW_RANGE, CurrentValue) == 18);
static_assert(offsetof(TW_ARRAY, ItemList) == 6);
static_assert(sizeof(TW_ARRAY) == 8);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_USERINTERFACE) == 4 + sizeof(void*));
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_SETUPFILEXFER) == 260);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_MEMORY) == 8 + sizeof(void*));
static_assert(sizeof(TW_IMAGEMEMXFER) == 26 + sizeof(TW_MEMORY));
static_assert(sizeof(TW_ELEMENT8) == 4);
static_assert(sizeof(TW_PALETTE8) == 1028);
static_assert(sizeof(TW_CIEPOINT) == 12);
static_assert(sizeof(TW_DECODEFUNCTION) == 32);
static_assert(sizeof(TW_TRANSFORMSTAGE) == 132);
static_assert(sizeof(TW_CIECOLOR) == 326);
static_assert(sizeof(TW_JPEGCOMPRESSION) == 26 + 8 * sizeof(TW_MEMORY));
static_assert(sizeof(TW_EVENT) == sizeof(void*) + 2);

// ---- entry points ----
// The standard's FAR PASCAL: __stdcall on 32-bit Windows (the callee removes
// the arguments); elsewhere there is one convention.
#if defined(_WIN32)
#define TW_CALLINGSTYLE PASCAL
#else
#define TW_CALLINGSTYLE
#endif
using DSMENTRYPROC = TW_UINT16(TW_CALLINGSTYLE*)(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF data);
using DSENTRYPROC = TW_UINT16(TW_CALLINGSTYLE*)(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                  TW_MEMREF data);

// ---- protocol version ----
inline constexpr TW_UINT16 TWON_PROTOCOLMINOR = 9;
// Major 1 and minor 9 form the protocol version this header declares.
inline constexpr TW_UINT16 TWON_PROTOCOLMAJOR = 1;

// ---- container kinds ----
inline constexpr TW_UINT16 TWON_ARRAY = 3;
// These values go in TW_CAPABILITY.ConType and tell the reader which container layout hContainer
// holds.
inline constexpr TW_UINT16 TWON_ENUMERATION = 4;
inline constexpr TW_UINT16 TWON_ONEVALUE = 5;
inline constexpr TW_UINT16 TWON_RANGE = 6;
inline constexpr TW_UINT16 TWON_ICONID = 962;
inline constexpr TW_UINT16 TWON_DSMID = 461;
inline constexpr TW_UINT16 TWON_DSMCODEID = 63;
// Each don't-care value has every bit set at its own width.
inline constexpr TW_UINT8 TWON_DONTCARE8 = 0xff;
inline constexpr TW_UINT16 TWON_DONTCARE16 = 0xffff;
inline constexpr TW_UINT32 TWON_DONTCARE32 = 0xffffffffu;

// ---- memory flags (TW_MEMORY) ----
inline constexpr TW_UINT32 TWMF_APPOWNS = 0x1;
// The flags are distinct bits, so they combine with OR; TWMF_APPOWNS | TWMF_POINTER is 0x9.
inline constexpr TW_UINT32 TWMF_DSMOWNS = 0x2;
inline constexpr TW_UINT32 TWMF_DSOWNS = 0x4;
inline constexpr TW_UINT32 TWMF_POINTER = 0x8;
inline constexpr TW_UINT32 TWMF_HANDLE = 0x10;

// ---- palette types ----
inline constexpr TW_UINT16 TWPA_RGB = 0;
inline constexpr TW_UINT16 TWPA_GRAY = 1;
inline constexpr TW_UINT16 TWPA_CMY = 2;

// ---- item types ----
inline constexpr TW_UINT16 TWTY_INT8 = 0x0000;
// The item types run from 0 to 12 without gaps and select how each container's items are read.
inline constexpr TW_UINT16 TWTY_INT16 = 0x0001;
inline constexpr TW_UINT16 TWTY_INT32 = 0x0002;
inline constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
inline constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
inline constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
inline constexpr TW_UINT16 TWTY_BOOL = 0x0006;
inline constexpr TW_UINT16 TWTY_FIX32 = 0x0007;
inline constexpr TW_UINT16 TWTY_FRAME = 0x0008;
inline constexpr TW_UINT16 TWTY_STR32 = 0x0009;
inline constexpr TW_UINT16 TWTY_STR64 = 0x000a;
inline constexpr TW_UINT16 TWTY_STR128 = 0x000b;
inline constexpr TW_UINT16 TWTY_STR255 = 0x000c;

// ---- capability values ----
// ICAP_BITORDER
inline constexpr TW_UINT16 TWBO_LSBFIRST = 0;
inline constexpr TW_UINT16 TWBO_MSBFIRST = 1;
// ICAP_BITDEPTHREDUCTION
inline constexpr TW_UINT16 TWBR_THRESHOLD = 0;
inline constexpr TW_UINT16 TWBR_HALFTONE = 1;
inline constexpr TW_UINT16 TWBR_CUSTHALFTONE = 2;
inline constexpr TW_UINT16 TWBR_DIFFUSION = 3;
// ICAP_COMPRESSION
inline constexpr TW_UINT16 TWCP_NONE = 0;
inline constexpr TW_UINT16 TWCP_PACKBITS = 1;
inline constexpr TW_UINT16 TWCP_GROUP31D = 2;
inline constexpr TW_UINT16 TWCP_GROUP31DEOL = 3;
inline constexpr TW_UINT16 TWCP_GROUP32D = 4;
inline constexpr TW_UINT16 TWCP_GROUP4 = 5;
inline constexpr TW_UINT16 TWCP_JPEG = 6;
inline constexpr TW_UINT16 TWCP_LZW = 7;
inline constexpr TW_UINT16 TWCP_JBIG = 8;
inline constexpr TW_UINT16 TWCP_PNG = 9;
inline constexpr TW_UINT16 TWCP_RLE4 = 10;
inline constexpr TW_UINT16 TWCP_RLE8 = 11;
inline constexpr TW_UINT16 TWCP_BITFIELDS = 12;
// ICAP_IMAGEFILEFORMAT
inline constexpr TW_UINT16 TWFF_TIFF = 0;
inline constexpr TW_UINT16 TWFF_PICT = 1;
inline constexpr TW_UINT16 TWFF_BMP = 2;
inline constexpr TW_UINT16 TWFF_XBM = 3;
inline constexpr TW_UINT16 TWFF_JFIF = 4;
inline constexpr TW_UINT16 TWFF_FPX = 5;
inline constexpr TW_UINT16 TWFF_TIFFMULTI = 6;
inline constexpr TW_UINT16 TWFF_PNG = 7;
inline constexpr TW_UINT16 TWFF_SPIFF = 8;
inline constexpr TW_UINT16 TWFF_EXIF = 9;
// ICAP_FILTER
inline constexpr TW_UINT16 TWFT_RED = 0;
inline constexpr TW_UINT16 TWFT_GREEN = 1;
inline constexpr TW_UINT16 TWFT_BLUE = 2;
inline constexpr TW_UINT16 TWFT_NONE = 3;
inline constexpr TW_UINT16 TWFT_WHITE = 4;
inline constexpr TW_UINT16 TWFT_CYAN = 5;
inline constexpr TW_UINT16 TWFT_MAGENTA = 6;
inline constexpr TW_UINT16 TWFT_YELLOW = 7;
inline constexpr TW_UINT16 TWFT_BLACK = 8;
// ICAP_LIGHTPATH
inline constexpr TW_UINT16 TWLP_REFLECTIVE = 0;
inline constexpr TW_UINT16 TWLP_TRANSMISSIVE = 1;
// ICAP_LIGHTSOURCE
inline constexpr TW_UINT16 TWLS_RED = 0;
inline constexpr TW_UINT16 TWLS_GREEN = 1;
inline constexpr TW_UINT16 TWLS_BLUE = 2;
inline constexpr TW_UINT16 TWLS_NONE = 3;
inline constexpr TW_UINT16 TWLS_WHITE = 4;
inline constexpr TW_UINT16 TWLS_UV = 5;
inline constexpr TW_UINT16 TWLS_IR = 6;
// ICAP_ORIENTATION
inline constexpr TW_UINT16 TWOR_ROT0 = 0;
inline constexpr TW_UINT16 TWOR_ROT90 = 1;
inline constexpr TW_UINT16 TWOR_ROT180 = 2;
inline constexpr TW_UINT16 TWOR_ROT270 = 3;
// PORTRAIT and LANDSCAPE are aliases with the same numbers as ROT0 and ROT270, so a stored
// orientation cannot tell the two names apart.
inline constexpr TW_UINT16 TWOR_PORTRAIT = TWOR_ROT0;
inline constexpr TW_UINT16 TWOR_LANDSCAPE = TWOR_ROT270;
// ICAP_PLANARCHUNKY
inline constexpr TW_UINT16 TWPC_CHUNKY = 0;
inline constexpr TW_UINT16 TWPC_PLANAR = 1;
// ICAP_PIXELFLAVOR
inline constexpr TW_UINT16 TWPF_CHOCOLATE = 0;
inline constexpr TW_UINT16 TWPF_VANILLA = 1;
// ICAP_PIXELTYPE
inline constexpr TW_UINT16 TWPT_BW = 0;
inline constexpr TW_UINT16 TWPT_GRAY = 1;
inline constexpr TW_UINT16 TWPT_RGB = 2;
inline constexpr TW_UINT16 TWPT_PALETTE = 3;
inline constexpr TW_UINT16 TWPT_CMY = 4;
inline constexpr TW_UINT16 TWPT_CMYK = 5;
inline constexpr TW_UINT16 TWPT_YUV = 6;
inline constexpr TW_UINT16 TWPT_YUVK = 7;
inline constexpr TW_UINT16 TWPT_CIEXYZ = 8;
// ICAP_SUPPORTEDSIZES
inline constexpr TW_UINT16 TWSS_NONE = 0;
inline constexpr TW_UINT16 TWSS_A4LETTER = 1;
inline constexpr TW_UINT16 TWSS_B5LETTER = 2;
inline constexpr TW_UINT16 TWSS_USLETTER = 3;
inline constexpr TW_UINT16 TWSS_USLEGAL = 4;
inline constexpr TW_UINT16 TWSS_A5 = 5;
inline constexpr TW_UINT16 TWSS_B4 = 6;
inline constexpr TW_UINT16 TWSS_B6 = 7;
// The numbering skips 8, so these values cannot be used as a dense index.
inline constexpr TW_UINT16 TWSS_USLEDGER = 9;
inline constexpr TW_UINT16 TWSS_USEXECUTIVE = 10;
inline constexpr TW_UINT16 TWSS_A3 = 11;
inline constexpr TW_UINT16 TWSS_B3 = 12;
inline constexpr TW_UINT16 TWSS_A6 = 13;
inline constexpr TW_UINT16 TWSS_C4 = 14;
inline constexpr TW_UINT16 TWSS_C5 = 15;
inline constexpr TW_UINT16 TWSS_C6 = 16;
// ICAP_XFERMECH
inline constexpr TW_UINT16 TWSX_NATIVE = 0;
inline constexpr TW_UINT16 TWSX_FILE = 1;
inline constexpr TW_UINT16 TWSX_MEMORY = 2;
// ICAP_UNITS
inline constexpr TW_UINT16 TWUN_INCHES = 0;
inline constexpr TW_UINT16 TWUN_CENTIMETERS = 1;
inline constexpr TW_UINT16 TWUN_PICAS = 2;
inline constexpr TW_UINT16 TWUN_POINTS = 3;
inline constexpr TW_UINT16 TWUN_TWIPS = 4;
inline constexpr TW_UINT16 TWUN_PIXELS = 5;

// ---- languages and countries (the few a source names) ----
inline constexpr TW_UINT16 TWLG_DAN = 0;
inline constexpr TW_UINT16 TWLG_DUT = 1;
inline constexpr TW_UINT16 TWLG_ENG = 2;
inline constexpr TW_UINT16 TWLG_FCF = 3;
inline constexpr TW_UINT16 TWLG_FIN = 4;
inline constexpr TW_UINT16 TWLG_FRN = 5;
inline constexpr TW_UINT16 TWLG_GER = 6;
inline constexpr TW_UINT16 TWLG_ICE = 7;
inline constexpr TW_UINT16 TWLG_ITN = 8;
inline constexpr TW_UINT16 TWLG_NOR = 9;
inline constexpr TW_UINT16 TWLG_POR = 10;
inline constexpr TW_UINT16 TWLG_SPA = 11;
inline constexpr TW_UINT16 TWLG_SWE = 12;
inline constexpr TW_UINT16 TWLG_USA = 13;
// TWLG_ENGLISH equals TWLG_ENG, so both names produce 2.
inline constexpr TW_UINT16 TWLG_ENGLISH = TWLG_ENG;
// Country codes are a separate numbering for TW_VERSION.Country: TWCY_USA is 1 while TWLG_USA is
// 13.
inline constexpr TW_UINT16 TWCY_USA = 1;

// ---- data groups ----
inline constexpr TW_UINT32 DG_CONTROL = 0x0001;
inline constexpr TW_UINT32 DG_IMAGE = 0x0002;
inline constexpr TW_UINT32 DG_AUDIO = 0x0004;

// ---- data argument types ----
inline constexpr TW_UINT16 DAT_NULL = 0x0000;
// Custom data types start at 0x8000.
inline constexpr TW_UINT16 DAT_CUSTOMBASE = 0x8000;
inline constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
inline constexpr TW_UINT16 DAT_EVENT = 0x0002;
inline constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
inline constexpr TW_UINT16 DAT_PARENT = 0x0004;
inline constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
inline constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
inline constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
inline constexpr TW_UINT16 DAT_STATUS = 0x0008;
inline constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
inline constexpr TW_UINT16 DAT_XFERGROUP = 0x000a;
inline constexpr TW_UINT16 DAT_TWUNKIDENTITY = 0x000b;
inline constexpr TW_UINT16 DAT_CUSTOMDSDATA = 0x000c;
inline constexpr TW_UINT16 DAT_DEVICEEVENT = 0x000d;
inline constexpr TW_UINT16 DAT_FILESYSTEM = 0x000e;
inline constexpr TW_UINT16 DAT_PASSTHRU = 0x000f;
// Image data types fall in 0x01xx and audio types in 0x02xx, separate from the 0x00xx control
// types.
inline constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
inline constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
inline constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
inline constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
inline constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;
inline constexpr TW_UINT16 DAT_CIECOLOR = 0x0106;
inline constexpr TW_UINT16 DAT_GRAYRESPONSE = 0x0107;
inline constexpr TW_UINT16 DAT_RGBRESPONSE = 0x0108;
inline constexpr TW_UINT16 DAT_JPEGCOMPRESSION = 0x0109;
inline constexpr TW_UINT16 DAT_PALETTE8 = 0x010a;
inline constexpr TW_UINT16 DAT_EXTIMAGEINFO = 0x010b;
inline constexpr TW_UINT16 DAT_AUDIOFILEXFER = 0x0201;
inline constexpr TW_UINT16 DAT_AUDIOINFO = 0x0202;
inline constexpr TW_UINT16 DAT_AUDIONATIVEXFER = 0x0203;

// ---- messages ----
inline constexpr TW_UINT16 MSG_NULL = 0x0000;
// The high byte groups the messages: 0x00xx for get and set, 0x01xx for notifications, 0x03xx and
// 0x04xx for opening and closing, and 0x05xx to 0x07xx for enabling, events and transfers.
inline constexpr TW_UINT16 MSG_CUSTOMBASE = 0x8000;
inline constexpr TW_UINT16 MSG_GET = 0x0001;
inline constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
inline constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
inline constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
inline constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
inline constexpr TW_UINT16 MSG_SET = 0x0006;
inline constexpr TW_UINT16 MSG_RESET = 0x0007;
inline constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
inline constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
inline constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
inline constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
inline constexpr TW_UINT16 MSG_DEVICEEVENT = 0x0104;
inline constexpr TW_UINT16 MSG_CHECKSTATUS = 0x0201;
inline constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
inline constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
inline constexpr TW_UINT16 MSG_OPENDS = 0x0401;
inline constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
inline constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
inline constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
inline constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
inline constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
inline constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
inline constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
inline constexpr TW_UINT16 MSG_STOPFEEDER = 0x0702;

// ---- capabilities ----
inline constexpr TW_UINT16 CAP_CUSTOMBASE = 0x8000;
inline constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
// ICAP values appear both in 0x01xx and in 0x11xx, with gaps at 0x1102, 0x110b, 0x1115 and 0x1129,
// so they cannot be used as a dense table index.
inline constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
inline constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
inline constexpr TW_UINT16 ICAP_UNITS = 0x0102;
inline constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
// The general CAP_ values run without gaps from 0x1000 to 0x1017.
inline constexpr TW_UINT16 CAP_AUTHOR = 0x1000;
inline constexpr TW_UINT16 CAP_CAPTION = 0x1001;
inline constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
inline constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
inline constexpr TW_UINT16 CAP_TIMEDATE = 0x1004;
inline constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
inline constexpr TW_UINT16 CAP_EXTENDEDCAPS = 0x1006;
inline constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
inline constexpr TW_UINT16 CAP_CLEARPAGE = 0x1008;
inline constexpr TW_UINT16 CAP_FEEDPAGE = 0x1009;
inline constexpr TW_UINT16 CAP_REWINDPAGE = 0x100a;
inline constexpr TW_UINT16 CAP_INDICATORS = 0x100b;
inline constexpr TW_UINT16 CAP_SUPPORTEDCAPSEXT = 0x100c;
inline constexpr TW_UINT16 CAP_PAPERDETECTABLE = 0x100d;
inline constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100e;
inline constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100f;
inline constexpr TW_UINT16 CAP_AUTOSCAN = 0x1010;
inline constexpr TW_UINT16 CAP_THUMBNAILSENABLED = 0x1011;
inline constexpr TW_UINT16 CAP_DUPLEX = 0x1012;
inline constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
inline constexpr TW_UINT16 CAP_ENABLEDSUIONLY = 0x1014;
inline constexpr TW_UINT16 CAP_CUSTOMDSDATA = 0x1015;
inline constexpr TW_UINT16 CAP_ENDORSER = 0x1016;
inline constexpr TW_UINT16 CAP_JOBCONTROL = 0x1017;
inline constexpr TW_UINT16 ICAP_AUTOBRIGHT = 0x1100;
inline constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
inline constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
inline constexpr TW_UINT16 ICAP_CUSTHALFTONE = 0x1104;
inline constexpr TW_UINT16 ICAP_EXPOSURETIME = 0x1105;
inline constexpr TW_UINT16 ICAP_FILTER = 0x1106;
inline constexpr TW_UINT16 ICAP_FLASHUSED = 0x1107;
inline constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
inline constexpr TW_UINT16 ICAP_HALFTONES = 0x1109;
inline constexpr TW_UINT16 ICAP_HIGHLIGHT = 0x110a;
inline constexpr TW_UINT16 ICAP_IMAGEFILEFORMAT = 0x110c;
inline constexpr TW_UINT16 ICAP_LAMPSTATE = 0x110d;
inline constexpr TW_UINT16 ICAP_LIGHTSOURCE = 0x110e;
inline constexpr TW_UINT16 ICAP_ORIENTATION = 0x1110;
inline constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
inline constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
inline constexpr TW_UINT16 ICAP_SHADOW = 0x1113;
inline constexpr TW_UINT16 ICAP_FRAMES = 0x1114;
inline constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
inline constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
inline constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
inline constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
inline constexpr TW_UINT16 ICAP_MAXFRAMES = 0x111a;
inline constexpr TW_UINT16 ICAP_TILES = 0x111b;
inline constexpr TW_UINT16 ICAP_BITORDER = 0x111c;
inline constexpr TW_UINT16 ICAP_CCITTKFACTOR = 0x111d;
inline constexpr TW_UINT16 ICAP_LIGHTPATH = 0x111e;
inline constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111f;
inline constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
inline constexpr TW_UINT16 ICAP_ROTATION = 0x1121;
inline constexpr TW_UINT16 ICAP_SUPPORTEDSIZES = 0x1122;
inline constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
inline constexpr TW_UINT16 ICAP_XSCALING = 0x1124;
inline constexpr TW_UINT16 ICAP_YSCALING = 0x1125;
inline constexpr TW_UINT16 ICAP_BITORDERCODES = 0x1126;
inline constexpr TW_UINT16 ICAP_PIXELFLAVORCODES = 0x1127;
inline constexpr TW_UINT16 ICAP_JPEGPIXELTYPE = 0x1128;
inline constexpr TW_UINT16 ICAP_TIMEFILL = 0x112a;
inline constexpr TW_UINT16 ICAP_BITDEPTH = 0x112b;
inline constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112c;
inline constexpr TW_UINT16 ICAP_UNDEFINEDIMAGESIZE = 0x112d;
inline constexpr TW_UINT16 ICAP_IMAGEDATASET = 0x112e;
inline constexpr TW_UINT16 ICAP_EXTIMAGEINFO = 0x112f;
inline constexpr TW_UINT16 ICAP_MINIMUMHEIGHT = 0x1130;
inline constexpr TW_UINT16 ICAP_MINIMUMWIDTH = 0x1131;

// ---- return codes ----
inline constexpr TW_UINT16 TWRC_CUSTOMBASE = 0x8000;
// Entry points declared above return one of these TW_UINT16 values, with TWRC_SUCCESS as 0.
inline constexpr TW_UINT16 TWRC_SUCCESS = 0;
inline constexpr TW_UINT16 TWRC_FAILURE = 1;
inline constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
inline constexpr TW_UINT16 TWRC_CANCEL = 3;
inline constexpr TW_UINT16 TWRC_DSEVENT = 4;
inline constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
inline constexpr TW_UINT16 TWRC_XFERDONE = 6;
inline constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
inline constexpr TW_UINT16 TWRC_INFONOTSUPPORTED = 8;
inline constexpr TW_UINT16 TWRC_DATANOTAVAILABLE = 9;

// ---- condition codes ----
inline constexpr TW_UINT16 TWCC_CUSTOMBASE = 0x8000;
// TW_STATUS.ConditionCode carries one of these values. The numbering skips 7 and 8, and custom
// codes start at 0x8000.
inline constexpr TW_UINT16 TWCC_SUCCESS = 0;
inline constexpr TW_UINT16 TWCC_BUMMER = 1;
inline constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
inline constexpr TW_UINT16 TWCC_NODS = 3;
inline constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
inline constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
inline constexpr TW_UINT16 TWCC_BADCAP = 6;
inline constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
inline constexpr TW_UINT16 TWCC_BADVALUE = 10;
inline constexpr TW_UINT16 TWCC_SEQERROR = 11;
inline constexpr TW_UINT16 TWCC_BADDEST = 12;
inline constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
inline constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
inline constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;
inline constexpr TW_UINT16 TWCC_DENIED = 16;
inline constexpr TW_UINT16 TWCC_FILEEXISTS = 17;
inline constexpr TW_UINT16 TWCC_FILENOTFOUND = 18;
inline constexpr TW_UINT16 TWCC_NOTEMPTY = 19;
inline constexpr TW_UINT16 TWCC_PAPERJAM = 20;
inline constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
inline constexpr TW_UINT16 TWCC_FILEWRITEERROR = 22;
// This is the highest standard condition code declared here.
inline constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;
