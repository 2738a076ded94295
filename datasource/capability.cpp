// Capability negotiation from a table of texts. Queries parse the texts into
// containers; sets validate the application's container, format it back into
// text and store it.
#include "datasource/capability.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Indices of a row's cells: name, item type, the default, current and allowed value texts, one
// container-kind text for each message, and the power-on allowed text.
enum Cell { kName, kType, kDefault, kCurrent, kAllowed, kSet, kGet, kGetCurrent, kGetDefault, kReset, kPowerOn, kCells };

constexpr int kRows = 29;
// The rows after these are read-only.
constexpr int kWritableRows = 25;

using Row = std::array<std::string, kCells>;

// Container-kind texts for the table. A comma-joined pair leaves the choice to ContainerKind,
// which decides from the shape of the value text.
constexpr const char* kOne = "TWON_ONEVALUE";
constexpr const char* kOneRange = "TWON_ONEVALUE,TWON_RANGE";
constexpr const char* kOneEnum = "TWON_ONEVALUE,TWON_ENUMERATION";
constexpr const char* kEnum = "TWON_ENUMERATION";
constexpr const char* kRange = "TWON_RANGE";
constexpr const char* kArr = "TWON_ARRAY";
constexpr const char* kBadProtocol = "TWCC_BADPROTOCOL";

// One row per capability, with each cell in Cell order. Ranges are written as min_to_max,step,
// lists as comma-separated texts, and arrays in square brackets.
constexpr const char* kInitial[kRows][kCells] = {
    {"ICAP_XFERMECH", "TWTY_UINT16", "TWSX_MEMORY", "TWSX_MEMORY", "TWSX_NATIVE,TWSX_MEMORY,TWSX_FILE", kOne, kEnum,
     kOne, kOne, kOne, "TWSX_NATIVE,TWSX_MEMORY,TWSX_FILE"},
    {"ICAP_PIXELTYPE", "TWTY_UINT16", "TWPT_RGB", "TWPT_RGB", "TWPT_RGB", kOne, kOne, kOne, kOne, kOne, "TWPT_RGB"},
    {"ICAP_UNITS", "TWTY_UINT16", "TWUN_PIXELS", "TWUN_PIXELS",
     "TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES", kOneEnum, kEnum, kOne, kOne, kEnum,
     "TWUN_INCHES,TWUN_CENTIMETERS,TWUN_PICAS,TWUN_POINTS,TWUN_PIXELS"},
    {"ICAP_BRIGHTNESS", "TWTY_INT16", "501", "501", "-1000_to_999,1", kOneRange, kRange, kOne, kOne, kRange,
     "-1000_to_999,1"},
    {"ICAP_CONTRAST", "TWTY_UINT16", "0", "0", "-1000_to_1000,8", kOneEnum, kRange, kOne, kOne, kRange,
     "-1000_to_1000,8"},
    {"ICAP_HIGHLIGHT", "TWTY_UINT16", "255", "255", "0_to_255,1", kOneRange, kRange, kOne, kOne, kRange, "0_to_255,1"},
    {"ICAP_SHADOW", "TWTY_UINT16", "0", "0", "0_to_255,1", kOneRange, kRange, kOne, kOne, kRange, "0_to_255,1"},
    {"ICAP_XRESOLUTION", "TWTY_UINT16", "300", "300", "12_to_1500,1", kOneRange, kRange, kOne, kOne, kRange,
     "12_to_1500,1"},
    {"ICAP_YRESOLUTION", "TWTY_UINT16", "300", "300", "12_to_1500,1", kOneRange, kRange, kOne, kOne, kRange,
     "12_to_1500,1"},
    {"ICAP_BITDEPTH", "TWTY_INT16", "8", "8", "8,0,16", kOneEnum, kOne, kOne, kOne, kOne, "8"},
    {"ICAP_XSCALING", "TWTY_UINT16", "1", "1", "0_to_4,1", kOneRange, kRange, kOne, kOne, kRange, "0_to_4,1"},
    {"ICAP_YSCALING", "TWTY_UINT16", "1", "1", "0_to_4,1", kOneRange, kRange, kOne, kOne, kRange, "0_to_4,1"},
    {"ICAP_PIXELFLAVOR", "TWTY_UINT16", "TWPF_VANILLA", "TWPF_VANILLA", "TWPF_CHOCOLATE,TWPF_VANILLA", kOne, kEnum,
     kOne, kOne, kOne, "TWPF_CHOCOLATE,TWPF_VANILLA"},
    {"CAP_AUTOFEED", "TWTY_BOOL", "FALSE", "FALSE", "FALSE", kOne, kOne, kOne, kOne, kOne, "TRUE"},
    {"CAP_FEEDERENABLED", "TWTY_BOOL", "FALSE", "FALSE", "TRUE,FALSE", kOneEnum, kOneEnum, kOne, kOne, kOne,
     "TRUE,FALSE"},
    {"CAP_FEEDERLOADED", "TWTY_BOOL", "FALSE", "FALSE", "FALSE", "", kOne, kOne, kOne, kOne, "FALSE"},
    {"CAP_XFERCOUNT", "TWTY_INT16", "1", "1", "-1_to_1000,1", kOne, kRange, kOne, kOne, kOne, "1"},
    {"ICAP_COMPRESSION", "TWTY_UINT16", "TWCP_NONE", "TWCP_NONE", "TWCP_NONE,TWCP_JPEG", kOne, kOne, kOne, kOne, kOne,
     "TWCP_NONE,TWCP_JPEG"},
    {"ICAP_IMAGEFILEFORMAT", "TWTY_UINT16", "TWFF_BMP", "TWFF_BMP", "TWFF_BMP,TWFF_TIFF", kOne, kOne, kOne, kOne,
     kOne, "TWFF_BMP,TWFF_TIFF"},
    {"ICAP_PHYSICALHEIGHT", "TWTY_UINT16", "11", "11", "11", kOne, kOne, kOne, kOne, kOne, "11"},
    {"ICAP_PHYSICALWIDTH", "TWTY_UINT16", "8", "8", "8", kOne, kOne, kOne, kOne, kOne, "8"},
    {"ICAP_PLANARCHUNKY", "TWTY_UINT16", "TWPC_CHUNKY", "TWPC_CHUNKY", "TWPC_CHUNKY", kOneEnum, kOne, kOne, kOne, kOne,
     "TWPC_CHUNKY"},
    {"ICAP_TILES", "TWTY_BOOL", "TRUE", "FALSE", "TRUE,FALSE", kOne, kOne, kOne, kOne, kOne, "TRUE,FALSE"},
    {"ICAP_XNATIVERESOLUTION", "TWTY_UINT16", "300", "300", "", kBadProtocol, kOne, kOne, kOne, kBadProtocol, ""},
    {"ICAP_YNATIVERESOLUTION", "TWTY_UINT16", "300", "300", "", kBadProtocol, kOne, kOne, kOne, kBadProtocol, ""},
    {"CAP_SUPPORTEDCAPS", "TWTY_UINT16", "", "", "[CAP_AUTOFEED,ICAP_XFERMECH,ICAP_BRIGHTNESS]", kArr, kArr, kArr,
     kArr, kArr, "[CAP_AUTOFEED,ICAP_XFERMECH,ICAP_BRIGHTNESS]"},
    {"CAP_UICONTROLLABLE", "TWTY_BOOL", "TRUE", "TRUE", "TRUE,FALSE", kOne, kOne, kOne, kOne, kOne, "TRUE"},
    {"CAP_DEVICEONLINE", "TWTY_BOOL", "FALSE", "FALSE", "TRUE,FALSE", "", kOne, "", "", "", "FALSE"},
    {"ICAP_BITORDER", "TWTY_UINT16", "TWBO_MSBFIRST", "TWBO_MSBFIRST", "TWBO_MSBFIRST,TWBO_LSBFIRST", "", kOne, kOne,
     kOne, "", "TWBO_MSBFIRST,TWBO_LSBFIRST"},
};

// Copies kInitial into strings on first use. DS_CapStore then edits the copy and
// DS_CapRestoreTable copies kInitial back over it.
std::array<Row, kRows>& Table() {
    static std::array<Row, kRows> table = [] {
        std::array<Row, kRows> t;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCells; ++c) t[r][c] = kInitial[r][c];
        return t;
    }();
    return table;
}

struct Symbol {
    const char* name;
    TW_INT32 value;
};

// Serves both DS_CapName's id-to-name lookup and the item names of CAP_SUPPORTEDCAPS.
constexpr Symbol kCapIds[] = {
    {"CAP_AUTHOR", CAP_AUTHOR},
    {"CAP_AUTOFEED", CAP_AUTOFEED},
    {"CAP_CAPTION", CAP_CAPTION},
    {"CAP_CLEARPAGE", CAP_CLEARPAGE},
    {"CAP_EXTENDEDCAPS", CAP_EXTENDEDCAPS},
    {"CAP_FEEDERENABLED", CAP_FEEDERENABLED},
    {"CAP_FEEDERLOADED", CAP_FEEDERLOADED},
    {"CAP_FEEDPAGE", CAP_FEEDPAGE},
    {"CAP_INDICATORS", CAP_INDICATORS},
    {"CAP_REWINDPAGE", CAP_REWINDPAGE},
    {"CAP_SUPPORTEDCAPS", CAP_SUPPORTEDCAPS},
    {"CAP_TIMEDATE", CAP_TIMEDATE},
    {"CAP_XFERCOUNT", CAP_XFERCOUNT},
    {"ICAP_AUTOBRIGHT", ICAP_AUTOBRIGHT},
    {"ICAP_BITDEPTH", ICAP_BITDEPTH},
    {"ICAP_BITDEPTHREDUCTION", ICAP_BITDEPTHREDUCTION},
    {"ICAP_BITORDER", ICAP_BITORDER},
    {"ICAP_BITORDERCODES", ICAP_BITORDERCODES},
    {"ICAP_BRIGHTNESS", ICAP_BRIGHTNESS},
    {"ICAP_CCITTKFACTOR", ICAP_CCITTKFACTOR},
    {"ICAP_COMPRESSION", ICAP_COMPRESSION},
    {"ICAP_CONTRAST", ICAP_CONTRAST},
    {"ICAP_CUSTHALFTONE", ICAP_CUSTHALFTONE},
    {"ICAP_EXPOSURETIME", ICAP_EXPOSURETIME},
    {"ICAP_FILTER", ICAP_FILTER},
    {"ICAP_FLASHUSED", ICAP_FLASHUSED},
    {"ICAP_FRAMES", ICAP_FRAMES},
    {"ICAP_GAMMA", ICAP_GAMMA},
    {"ICAP_HALFTONES", ICAP_HALFTONES},
    {"ICAP_HIGHLIGHT", ICAP_HIGHLIGHT},
    {"ICAP_IMAGEFILEFORMAT", ICAP_IMAGEFILEFORMAT},
    {"ICAP_JPEGPIXELTYPE", ICAP_JPEGPIXELTYPE},
    {"ICAP_LAMPSTATE", ICAP_LAMPSTATE},
    {"ICAP_LIGHTPATH", ICAP_LIGHTPATH},
    {"ICAP_LIGHTSOURCE", ICAP_LIGHTSOURCE},
    {"ICAP_MAXFRAMES", ICAP_MAXFRAMES},
    {"ICAP_ORIENTATION", ICAP_ORIENTATION},
    {"ICAP_PHYSICALHEIGHT", ICAP_PHYSICALHEIGHT},
    {"ICAP_PHYSICALWIDTH", ICAP_PHYSICALWIDTH},
    {"ICAP_PIXELFLAVOR", ICAP_PIXELFLAVOR},
    {"ICAP_PIXELFLAVORCODES", ICAP_PIXELFLAVORCODES},
    {"ICAP_PIXELTYPE", ICAP_PIXELTYPE},
    {"ICAP_PLANARCHUNKY", ICAP_PLANARCHUNKY},
    {"ICAP_ROTATION", ICAP_ROTATION},
    {"ICAP_SHADOW", ICAP_SHADOW},
    {"ICAP_SUPPORTEDSIZES", ICAP_SUPPORTEDSIZES},
    {"ICAP_THRESHOLD", ICAP_THRESHOLD},
    {"ICAP_TILES", ICAP_TILES},
    {"ICAP_TIMEFILL", ICAP_TIMEFILL},
    {"ICAP_UNITS", ICAP_UNITS},
    {"ICAP_XFERMECH", ICAP_XFERMECH},
    {"ICAP_XNATIVERESOLUTION", ICAP_XNATIVERESOLUTION},
    {"ICAP_XRESOLUTION", ICAP_XRESOLUTION},
    {"ICAP_XSCALING", ICAP_XSCALING},
    {"ICAP_YNATIVERESOLUTION", ICAP_YNATIVERESOLUTION},
    {"ICAP_YRESOLUTION", ICAP_YRESOLUTION},
    {"ICAP_YSCALING", ICAP_YSCALING},
};
// Pins the entry count, so an entry added or removed is noticed at compile time.
static_assert(std::size(kCapIds) == 57);

constexpr Symbol kConType[] = {
    {"TWON_ARRAY", TWON_ARRAY}, {"TWON_ENUMERATION", TWON_ENUMERATION},
    {"TWON_ONEVALUE", TWON_ONEVALUE}, {"TWON_RANGE", TWON_RANGE}};
constexpr Symbol kItemType[] = {
    {"TWTY_INT8", TWTY_INT8},     {"TWTY_INT16", TWTY_INT16},   {"TWTY_INT32", TWTY_INT32},
    {"TWTY_UINT8", TWTY_UINT8},   {"TWTY_UINT16", TWTY_UINT16}, {"TWTY_UINT32", TWTY_UINT32},
    {"TWTY_BOOL", TWTY_BOOL},     {"TWTY_FIX32", TWTY_FIX32},   {"TWTY_FRAME", TWTY_FRAME},
    {"TWTY_STR32", TWTY_STR32},   {"TWTY_STR64", TWTY_STR64},   {"TWTY_STR128", TWTY_STR128},
    {"TWTY_STR255", TWTY_STR255}};
constexpr Symbol kXferMech[] = {{"TWSX_NATIVE", TWSX_NATIVE}, {"TWSX_FILE", TWSX_FILE}, {"TWSX_MEMORY", TWSX_MEMORY}};
constexpr Symbol kPixelType[] = {{"TWPT_BW", TWPT_BW},         {"TWPT_GRAY", TWPT_GRAY},   {"TWPT_RGB", TWPT_RGB},
                                 {"TWPT_PALETTE", TWPT_PALETTE}, {"TWPT_CMY", TWPT_CMY},   {"TWPT_CMYK", TWPT_CMYK},
                                 {"TWPT_YUV", TWPT_YUV},       {"TWPT_YUVK", TWPT_YUVK},   {"TWPT_CIEXYZ", TWPT_CIEXYZ}};
constexpr Symbol kUnits[] = {{"TWUN_INCHES", TWUN_INCHES}, {"TWUN_CENTIMETERS", TWUN_CENTIMETERS},
                             {"TWUN_PICAS", TWUN_PICAS},   {"TWUN_POINTS", TWUN_POINTS},
                             {"TWUN_TWIPS", TWUN_TWIPS},   {"TWUN_PIXELS", TWUN_PIXELS}};
constexpr Symbol kPixelFlavor[] = {{"TWPF_CHOCOLATE", TWPF_CHOCOLATE}, {"TWPF_VANILLA", TWPF_VANILLA}};
constexpr Symbol kCompression[] = {{"TWCP_NONE", TWCP_NONE},         {"TWCP_PACKBITS", TWCP_PACKBITS},
                                   {"TWCP_GROUP31D", TWCP_GROUP31D}, {"TWCP_GROUP31DEOL", TWCP_GROUP31DEOL},
                                   {"TWCP_GROUP32D", TWCP_GROUP32D}, {"TWCP_GROUP4", TWCP_GROUP4},
                                   {"TWCP_JPEG", TWCP_JPEG},         {"TWCP_LZW", TWCP_LZW}};
constexpr Symbol kPlanarChunky[] = {{"TWPC_CHUNKY", TWPC_CHUNKY}, {"TWPC_PLANAR", TWPC_PLANAR}};
constexpr Symbol kBitOrder[] = {{"TWBO_MSBFIRST", TWBO_MSBFIRST}, {"TWBO_LSBFIRST", TWBO_LSBFIRST}};
constexpr Symbol kBool[] = {{"TRUE", 1}, {"FALSE", 0}};
// The file formats get their TWAIN numbers rather than the fallback, so that
// an application reads a meaningful format.
constexpr Symbol kFileFormat[] = {{"TWFF_BMP", TWFF_BMP}, {"TWFF_TIFF", TWFF_TIFF}};

// selector is either a capability name, whose texts the table translates, or CONTYPE or ITEMTYPE.
struct SymbolTable {
    const char* selector;
    const Symbol* symbols;
    size_t count;
};

template <size_t N>
constexpr SymbolTable Tab(const char* selector, const Symbol (&symbols)[N]) {
    return {selector, symbols, N};
}

// DS_CapSymbol searches only the first entry whose selector matches. A capability with no entry
// here has no names at all.
constexpr SymbolTable kSymbolTables[] = {
    Tab("CONTYPE", kConType),
    Tab("ITEMTYPE", kItemType),
    Tab("ICAP_XFERMECH", kXferMech),
    Tab("ICAP_PIXELTYPE", kPixelType),
    Tab("ICAP_UNITS", kUnits),
    Tab("ICAP_PIXELFLAVOR", kPixelFlavor),
    Tab("ICAP_COMPRESSION", kCompression),
    Tab("ICAP_PLANARCHUNKY", kPlanarChunky),
    Tab("ICAP_BITORDER", kBitOrder),
    Tab("CAP_AUTOFEED", kBool),
    Tab("CAP_FEEDERENABLED", kBool),
    Tab("CAP_FEEDERLOADED", kBool),
    Tab("ICAP_TILES", kBool),
    Tab("CAP_DEVICEONLINE", kBool),
    Tab("CAP_UICONTROLLABLE", kBool),
    Tab("ICAP_IMAGEFILEFORMAT", kFileFormat),
    Tab("CAP_SUPPORTEDCAPS", kCapIds),
};

// Compares without regard to case, byte by byte, after tolower on each character.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Exact, case-sensitive match against the name cell. Returns -1 for any name not in the table.
int RowOf(const std::string& name) {
    for (int r = 0; r < kRows; ++r)
        if (Table()[r][kName] == name) return r;
    return -1;
}

// The fixed keys match without regard to case, and a key equal to the row's own name selects the
// name cell. Every other key, such as "PowerON", falls through to the power-on cell.
int CellOf(const Row& row, const std::string& key) {
    static constexpr std::pair<const char*, Cell> kKeys[] = {
        {"TYPE", kType},     {"DEFAULT", kDefault}, {"CURRENT", kCurrent},       {"ALLOWED", kAllowed},
        {"SET", kSet},       {"GET", kGet},         {"GETCURRENT", kGetCurrent}, {"GETDEFAULT", kGetDefault},
        {"RESET", kReset}};
    for (const auto& [k, cell] : kKeys)
        if (EqualNoCase(key, k)) return cell;
    if (EqualNoCase(key, row[kName])) return kName;
    return kPowerOn;
}

// Always returns at least one item: "" gives {""}, "a,,b" gives {"a", "", "b"}, and a trailing
// comma adds an empty last item.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// Leading decimal integer as atol reads it; saturates rather than overflowing
// on texts an application made arbitrarily long.
int64_t ParseInt(const char* s) {
    // Text not starting with a digit or sign gives 0. Once v reaches 2^40, further digits are
    // still scanned but no longer added.
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < (int64_t{1} << 40)) v = v * 10 + (*s - '0');
    return negative ? -v : v;
}

int64_t ParseInt(const std::string& s) { return ParseInt(s.c_str()); }

// A bit-for-bit copy, so a TW_FIX32 can travel through the same 32-bit container fields as an
// integer item.
uint32_t Fix32Bits(TW_FIX32 f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TW_FIX32 Fix32FromBits(uint32_t bits) {
    TW_FIX32 f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Bytes per item in a list. String types count as one byte, and the default of 2 covers INT16,
// UINT16, BOOL and any unknown type.
size_t ItemWidth(TW_UINT16 itemType) {
    switch (itemType) {
        case TWTY_INT8:
        case TWTY_UINT8:
        case TWTY_STR32:
        case TWTY_STR64:
        case TWTY_STR128:
        case TWTY_STR255:
            return 1;
        case TWTY_INT32:
        case TWTY_UINT32:
        case TWTY_FIX32:
            return 4;
        case TWTY_FRAME:
            return 16;
        default:
            return 2;
    }
}

// The value is truncated to the item width. A 16-byte frame item is zeroed first and only its
// first 4 bytes receive the value.
void WriteItem(uint8_t* p, TW_UINT16 itemType, int64_t value) {
    size_t width = ItemWidth(itemType);
    if (width == 16) std::memset(p, 0, width);
    uint32_t v32 = static_cast<uint32_t>(value);
    uint16_t v16 = static_cast<uint16_t>(value);
    if (width == 1) *p = static_cast<uint8_t>(value);
    else if (width == 2) std::memcpy(p, &v16, 2);
    else std::memcpy(p, &v32, 4);
}

// An item of the application's container, with the sign its type gives it.
int64_t ReadItem(const uint8_t* p, TW_UINT16 itemType) {
    switch (itemType) {
        case TWTY_INT8:
            return static_cast<int8_t>(*p);
        case TWTY_UINT8:
        case TWTY_STR32:
        case TWTY_STR64:
        case TWTY_STR128:
        case TWTY_STR255:
            return *p;
        case TWTY_INT16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case TWTY_INT32:
        case TWTY_FIX32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case TWTY_UINT32: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
    }
}

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// 32 bytes hold any long long in decimal, 20 characters at most with its sign.
std::string Format(const char* format, long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string FormatFix(double v) {
    // "%.6f" of the largest TW_FIX32 fits comfortably.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

bool StartsWithLetter(const std::string& s) { return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])); }

// A list item or one value: names through the capability's symbol table.
int64_t ConvertItem(const std::string& name, const std::string& text, TW_UINT16 itemType, bool fixedAllowed) {
    // Text starting with a letter is a symbol name, resolved through this capability's table. Only
    // one values read fractions; enumeration and array items of TWTY_FIX32 go through ParseInt as
    // whole numbers.
    if (StartsWithLetter(text)) return DS_CapSymbol(name, text);
    if (fixedAllowed && itemType == TWTY_FIX32) return Fix32Bits(DS_TextToFix32(text.c_str()));
    return ParseInt(text);
}

// A number of a range text, decimal or (for TWTY_FIX32) a fraction.
int64_t RangeNumber(const std::string& text, size_t at, TW_UINT16 itemType) {
    // A part that is missing gives 0, so a text with no step has step 0.
    if (at == std::string::npos || at > text.size()) return 0;
    if (itemType == TWTY_FIX32) return Fix32Bits(DS_TextToFix32(text.c_str() + at));
    return ParseInt(text.c_str() + at);
}

struct RangeText {
    int64_t min = 0, max = 0, step = 0;
};

// "-1000_to_999,1" gives min -1000 (ParseInt stops at '_'), max 999 read after "to_", and step 1
// read after the comma.
RangeText ParseRange(const std::string& text, TW_UINT16 itemType) {
    RangeText r;
    r.min = RangeNumber(text, 0, itemType);
    size_t to = text.find("to_");
    r.max = RangeNumber(text, to == std::string::npos ? to : to + 3, itemType);
    size_t comma = text.find(',');
    r.step = RangeNumber(text, comma == std::string::npos ? comma : comma + 1, itemType);
    return r;
}

std::string FormatRangeValue(uint32_t v, TW_UINT16 itemType) {
    if (itemType == TWTY_FIX32) return FormatFix(DS_Fix32ToDouble(Fix32FromBits(v)));
    // The cast to int32_t restores the sign, so the stored bits of -1000 print as "-1000".
    return Format("%lld", static_cast<int32_t>(v));
}

// A single kind text is taken as it stands. A pair is chosen by the value: "to" means a range, '['
// an array, a comma an enumeration, and anything else one value. For example, ICAP_BRIGHTNESS with
// "-1000_to_999,1" gives a range, and with "501" a one value.
TW_UINT16 ContainerKind(const std::string& kindText, const std::string& value) {
    if (kindText.find(',') == std::string::npos) return static_cast<TW_UINT16>(DS_CapSymbol("CONTYPE", kindText));
    if (value.find("to") != std::string::npos) return TWON_RANGE;
    if (value.find('[') != std::string::npos) return TWON_ARRAY;
    if (value.find(',') != std::string::npos) return TWON_ENUMERATION;
    return TWON_ONEVALUE;
}

// Texts that share their first eight characters count as the same item, and shorter texts compare
// whole.
bool SameFirstEight(const std::string& a, const std::string& b) { return a.substr(0, 8) == b.substr(0, 8); }

// The container bytes of the answer, or empty when the kind builds nothing.
std::vector<uint8_t> BuildContainer(const std::string& name, TW_UINT16 kind, TW_UINT16 itemType,
                                    const std::string& value) {
    std::vector<uint8_t> b;
    const size_t width = ItemWidth(itemType);
    switch (kind) {
        case TWON_ONEVALUE:
            b.assign(sizeof(TW_ONEVALUE), 0);
            Put16(b, 0, itemType);
            Put32(b, offsetof(TW_ONEVALUE, Item), static_cast<uint32_t>(ConvertItem(name, value, itemType, true)));
            break;
        case TWON_ENUMERATION: {
            std::vector<std::string> items;
            if (!value.empty()) items = Split(value);
            // An enumeration answers with at most the first 10 items.
            if (items.size() > 10) items.resize(10);
            uint32_t current = 0, def = 0;
            const std::string currentText = DS_CapLookup(name, "CURRENT", "NONE");
            const std::string defaultText = DS_CapLookup(name, "DEFAULT", "NONE");
            // Scanning from the end lets the lowest matching index win. If nothing matches, the
            // index stays 0: ICAP_UNITS' five TWUN_INCHES items against current TWUN_PIXELS give
            // CurrentIndex 0.
            for (size_t i = items.size(); i-- > 0;) {
                if (SameFirstEight(items[i], currentText)) current = static_cast<uint32_t>(i);
                if (SameFirstEight(items[i], defaultText)) def = static_cast<uint32_t>(i);
            }
            // The block gets one byte beyond the items, so an empty list still has a byte after
            // the header.
            b.assign(offsetof(TW_ENUMERATION, ItemList) + 1 + items.size() * width, 0);
            Put16(b, 0, itemType);
            Put32(b, offsetof(TW_ENUMERATION, NumItems), static_cast<uint32_t>(items.size()));
            Put32(b, offsetof(TW_ENUMERATION, CurrentIndex), current);
            Put32(b, offsetof(TW_ENUMERATION, DefaultIndex), def);
            for (size_t i = 0; i < items.size(); ++i)
                WriteItem(b.data() + offsetof(TW_ENUMERATION, ItemList) + i * width, itemType,
                          ConvertItem(name, items[i], itemType, false));
            break;
        }
        case TWON_RANGE: {
            RangeText r = ParseRange(value, itemType);
            b.assign(sizeof(TW_RANGE), 0);
            Put16(b, 0, itemType);
            Put32(b, offsetof(TW_RANGE, MinValue), static_cast<uint32_t>(r.min));
            Put32(b, offsetof(TW_RANGE, MaxValue), static_cast<uint32_t>(r.max));
            Put32(b, offsetof(TW_RANGE, StepSize), static_cast<uint32_t>(r.step));
            break;
        }
        case TWON_ARRAY: {
            std::string inner = value;
            if (!inner.empty() && inner.front() == '[') inner.erase(0, 1);
            if (!inner.empty() && inner.back() == ']') inner.pop_back();
            std::vector<std::string> items;
            if (!inner.empty()) items = Split(inner);
            b.assign(offsetof(TW_ARRAY, ItemList) + 1 + items.size() * width, 0);
            Put16(b, 0, itemType);
            Put32(b, offsetof(TW_ARRAY, NumItems), static_cast<uint32_t>(items.size()));
            for (size_t i = 0; i < items.size(); ++i)
                WriteItem(b.data() + offsetof(TW_ARRAY, ItemList) + i * width, itemType,
                          ConvertItem(name, items[i], itemType, false));
            break;
        }
        default:
            break;
    }
    return b;
}

// Builds the answer for `msg`; `setMarker` names the value cell of a set.
TW_UINT16 BuildAnswer(const std::string& name, TW_UINT16 msg, pTW_CAPABILITY cap, const char* setMarker) {
    std::string kindText, value;
    switch (msg) {
        case MSG_GET:
            kindText = DS_CapLookup(name, "GET", "");
            value = DS_CapLookup(name, kindText == kOne ? "CURRENT" : "ALLOWED", "NONE");
            break;
        case MSG_GETCURRENT:
            kindText = DS_CapLookup(name, "GETCURRENT", "");
            value = DS_CapLookup(name, "CURRENT", "NONE");
            break;
        case MSG_GETDEFAULT:
            kindText = DS_CapLookup(name, "GETDEFAULT", "");
            value = DS_CapLookup(name, "DEFAULT", "NONE");
            break;
        case MSG_SET:
            kindText = DS_CapLookup(name, "SET", "");
            value = DS_CapLookup(name, setMarker, "NONE");
            break;
        default:
            kindText = DS_CapLookup(name, "RESET", "");
            value = DS_CapLookup(name, kindText == kOne ? "CURRENT" : "ALLOWED", "NONE");
            break;
    }
    if (value == "NONE") return TWCC_BADCAP;
    const auto itemType = static_cast<TW_UINT16>(DS_CapSymbol("ITEMTYPE", DS_CapLookup(name, "TYPE", "")));
    const TW_UINT16 kind = ContainerKind(kindText, value);
    std::vector<uint8_t> bytes = BuildContainer(name, kind, itemType, value);
    if (bytes.empty()) return TWCC_SUCCESS;

    HGLOBAL target = nullptr;
    // A set writes into the application's own block only when that block is at least as large as
    // the answer.
    if (msg == MSG_SET && cap->hContainer && GlobalSize(cap->hContainer) >= bytes.size()) {
        target = cap->hContainer;
    } else {
        // A set's answer may be longer than the container the application
        // passed (a one value answered with a list): it gets a new block
        // rather than a write past the end of its own.
        target = GlobalAlloc(GHND, bytes.size());
        if (!target) return TWCC_LOWMEMORY;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(target));
    if (!p) {
        // Frees only a block this function allocated, never the application's own.
        if (target != cap->hContainer) GlobalFree(target);
        return TWCC_LOWMEMORY;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(target);
    // Once the new block holds the answer, the application's old container is freed and replaced
    // by it.
    if (msg == MSG_SET && cap->hContainer && target != cap->hContainer) GlobalFree(cap->hContainer);
    cap->hContainer = target;
    cap->ConType = kind;
    return TWCC_SUCCESS;
}

// Items of an array or enumeration as decimal texts, or false when the
// application's count or type does not fit its block.
bool FormatItems(const std::vector<uint8_t>& in, size_t header, std::string& out) {
    TW_UINT16 itemType;
    std::memcpy(&itemType, in.data(), 2);
    // Only types with a decimal form: frames and unknown types have no item
    // width to read the list at.
    if (itemType > TWTY_STR255 || itemType == TWTY_FRAME) return false;
    const uint32_t count = Read32(in.data() + 2);
    const size_t width = ItemWidth(itemType);
    // The count is the application's word; the block's real size bounds it.
    if (count > (in.size() - header) / width) return false;
    out.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += Format("%lld", ReadItem(in.data() + header + i * width, itemType));
    }
    return true;
}

// Accepts only a container kind listed in the row's SET cell. It validates the application's
// values, stores them as text, and points marker at the cell BuildAnswer should send back.
TW_UINT16 SetCapability(const std::string& name, pTW_CAPABILITY cap, const char*& marker) {
    bool accepted = false;
    // TWON_ARRAY through TWON_RANGE are the four container kinds. Any other ConType is refused
    // without reading the table.
    if (cap->ConType >= TWON_ARRAY && cap->ConType <= TWON_RANGE)
        for (const std::string& item : Split(DS_CapLookup(name, "SET", "")))
            if (DS_CapSymbol("CONTYPE", item) == cap->ConType) accepted = true;
    if (!accepted) return TWCC_BADVALUE;

    // The application's block is read only within its real size: its
    // structure's fields cannot be trusted to match the block.
    if (!cap->hContainer) return TWCC_BADVALUE;
    const size_t size = GlobalSize(cap->hContainer);
    const auto* locked = static_cast<const uint8_t*>(GlobalLock(cap->hContainer));
    if (!locked) return TWCC_BADVALUE;
    std::vector<uint8_t> in(locked, locked + size);
    GlobalUnlock(cap->hContainer);

    const auto rowType = static_cast<TW_UINT16>(DS_CapSymbol("ITEMTYPE", DS_CapLookup(name, "TYPE", "")));
    switch (cap->ConType) {
        case TWON_ONEVALUE: {
            if (in.size() < sizeof(TW_ONEVALUE)) return TWCC_BADVALUE;
            int16_t v16;
            // Only the item's first two bytes are read, as a signed 16-bit value. For a TWTY_FIX32
            // row, that integer is stored as "%.6f" text, so 3 becomes "3.000000".
            std::memcpy(&v16, in.data() + offsetof(TW_ONEVALUE, Item), 2);
            int64_t v = v16;
            std::string text;
            if (rowType == TWTY_FIX32) {
                text = FormatFix(static_cast<double>(v));
            } else {
                std::string allowed = DS_CapLookup(name, "ALLOWED", "NONE");
                if (allowed.find("to") != std::string::npos) {
                    RangeText r = ParseRange(allowed, rowType);
                    if (v < r.min || v > r.max) return TWCC_BADVALUE;
                    // A step of 0 (an application's range) would divide by zero.
                    if (r.step != 0 && v % r.step != 0) v = v / r.step * r.step;
                    text = Format("%lld", v);
                } else {
                    bool found = false;
                    for (const std::string& item : Split(allowed))
                        if (ConvertItem(name, item, rowType, false) == v) {
                            text = item;
                            found = true;
                            break;
                        }
                    if (!found) return TWCC_BADVALUE;
                }
            }
            DS_CapStore(name, "CURRENT", text);
            marker = "CURRENT";
            return TWCC_SUCCESS;
        }
        case TWON_RANGE: {
            if (in.size() < sizeof(TW_RANGE)) return TWCC_BADVALUE;
            const uint8_t* p = in.data();
            // The application's range replaces the row as text: allowed becomes min_to_max,step,
            // and current and default come from its CurrentValue and DefaultValue.
            std::string allowed = FormatRangeValue(Read32(p + offsetof(TW_RANGE, MinValue)), rowType);
            allowed += "_to_";
            allowed += FormatRangeValue(Read32(p + offsetof(TW_RANGE, MaxValue)), rowType);
            allowed += ',';
            allowed += FormatRangeValue(Read32(p + offsetof(TW_RANGE, StepSize)), rowType);
            DS_CapStore(name, "ALLOWED", allowed);
            DS_CapStore(name, "CURRENT", FormatRangeValue(Read32(p + offsetof(TW_RANGE, CurrentValue)), rowType));
            DS_CapStore(name, "DEFAULT", FormatRangeValue(Read32(p + offsetof(TW_RANGE, DefaultValue)), rowType));
            marker = "ALLOWED";
            return TWCC_SUCCESS;
        }
        case TWON_ARRAY: {
            std::string items;
            if (in.size() < offsetof(TW_ARRAY, ItemList) || !FormatItems(in, offsetof(TW_ARRAY, ItemList), items))
                return TWCC_BADVALUE;
            std::string allowed = "[";
            allowed += items;
            allowed += ']';
            DS_CapStore(name, "ALLOWED", allowed);
            marker = "ALLOWED";
            return TWCC_SUCCESS;
        }
        default: {
            std::string items;
            if (in.size() < offsetof(TW_ENUMERATION, ItemList) ||
                !FormatItems(in, offsetof(TW_ENUMERATION, ItemList), items))
                return TWCC_BADVALUE;
            // Enumerations are stored without brackets. The application's CurrentIndex and
            // DefaultIndex are not kept.
            DS_CapStore(name, "ALLOWED", items);
            marker = "ALLOWED";
            return TWCC_SUCCESS;
        }
    }
}

}  // namespace

// An unknown id gives "", which matches no row, so every lookup for it falls back.
const char* DS_CapName(TW_UINT16 id) {
    for (const Symbol& s : kCapIds)
        if (s.value == id) return s.name;
    return "";
}

// An unknown capability gives fallback. An unknown key on a known row gives that row's power-on
// text instead of fallback.
std::string DS_CapLookup(const std::string& capability, const std::string& key, const std::string& fallback) {
    int r = RowOf(capability);
    if (r < 0) return fallback;
    const Row& row = Table()[r];
    return row[CellOf(row, key)];
}

void DS_CapStore(const std::string& capability, const std::string& key, const std::string& text) {
    int r = RowOf(capability);
    // Stores to unknown capabilities and to the read-only rows are ignored without a return value.
    if (r < 0 || r >= kWritableRows) return;
    Row& row = Table()[r];
    row[CellOf(row, key)] = text;
}

void DS_CapRestoreTable() {
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCells; ++c) Table()[r][c] = kInitial[r][c];
}

// A symbol missing from the first matching table, or a selector with no table, gives fallback.
TW_INT32 DS_CapSymbol(const std::string& selector, const std::string& symbol, TW_INT32 fallback) {
    for (const SymbolTable& t : kSymbolTables) {
        if (selector != t.selector) continue;
        for (size_t i = 0; i < t.count; ++i)
            if (symbol == t.symbols[i].name) return t.symbols[i].value;
        return fallback;
    }
    return fallback;
}

TW_FIX32 DS_TextToFix32(const char* text) {
    double v = std::strtod(text, nullptr);
    // TW_FIX32's whole part is 16 bits; beyond it the text has no TW_FIX32.
    if (!std::isfinite(v)) v = 0;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    char buf[64];
    // Round-tripping through "%f" and ParseInt takes the whole part truncated toward zero.
    std::snprintf(buf, sizeof buf, "%f", v);
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(ParseInt(buf));
    // The fraction's magnitude: whole + frac / 65536 then reads back the
    // value for non-negative numbers; a negative one keeps its whole part.
    double frac = std::fabs(v - std::trunc(v)) * 65536.0 + 0.5;
    // Rounding can reach 65536, which does not fit in 16 bits, so the fraction is held at 65535.
    f.Frac = static_cast<TW_UINT16>(frac >= 65535.0 ? 65535.0 : frac);
    return f;
}

double DS_Fix32ToDouble(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

TW_UINT16 DS_Capability(TW_UINT16 msg, pTW_CAPABILITY cap, TW_UINT16* conditionCode, DS_FailureReporter report) {
    // An unknown message goes to the reporter when one is given, and to the condition code
    // otherwise. It fails without touching the table.
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_SET && msg != MSG_RESET) {
        if (report) report(kCapabilityFailurePrefix, TWCC_BADPROTOCOL);
        else if (conditionCode) *conditionCode = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
    TW_UINT16 code = TWCC_SUCCESS;
    if (!cap) {
        // No structure to answer into.
        code = TWCC_BADVALUE;
    } else {
        const std::string name = DS_CapName(cap->Cap);
        if (msg == MSG_SET) {
            const char* marker = "CURRENT";
            const char* const kValueCells[] = {"DEFAULT", "CURRENT", "ALLOWED"};
            std::string before[3];
            // The three value cells are saved first, so they can be rolled back if validation or
            // the answer fails.
            for (int i = 0; i < 3; ++i) before[i] = DS_CapLookup(name, kValueCells[i], "");
            code = SetCapability(name, cap, marker);
            if (code == TWCC_SUCCESS) code = BuildAnswer(name, MSG_SET, cap, marker);
            // No block for the answer: the set fails, and a failed set leaves the table as it was.
            if (code != TWCC_SUCCESS)
                for (int i = 0; i < 3; ++i) DS_CapStore(name, kValueCells[i], before[i]);
        } else if (msg == MSG_RESET) {
            if (DS_CapLookup(name, "RESET", "") == kBadProtocol) {
                code = TWCC_BADPROTOCOL;
            } else {
                // A reset restores the allowed text from the power-on cell and the current value
                // from the default. Rows whose RESET cell reads TWCC_BADPROTOCOL refuse it.
                DS_CapStore(name, "ALLOWED", DS_CapLookup(name, "PowerON", "NONE"));
                DS_CapStore(name, "CURRENT", DS_CapLookup(name, "DEFAULT", "NONE"));
                code = BuildAnswer(name, MSG_RESET, cap, nullptr);
            }
        } else {
            code = BuildAnswer(name, msg, cap, nullptr);
        }
    }
    // Every path but a bad message reports its code here, and TWRC_SUCCESS is returned only for
    // TWCC_SUCCESS.
    if (conditionCode) *conditionCode = code;
    return code == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE;
}
