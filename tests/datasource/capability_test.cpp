// Capability negotiation: the table's texts, the containers the queries
// answer (byte for byte, little-endian, 2-byte packed), sets and resets.
#include "datasource/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects what one DS_Capability call returned. rc and cc start at 0xFFFF, so a code the call
// never writes stands out against any expected value.
struct Answer {
    TW_UINT16 rc = 0xFFFF;
    TW_UINT16 cc = 0xFFFF;
    TW_UINT16 conType = 0;
    Bytes bytes;          // whole block of the answer
    // True when the call swapped the application's handle for another block.
    bool handleChanged = false;
};

// Little-endian encoders matching the byte order the containers are compared in: Le16(0x1234)
// gives 34 12.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Containers as the standard lays them out; enumerations and arrays end with
// the spare byte of their 15- and 7-byte base size.
Bytes One(uint16_t type, uint32_t item) { return Cat({Le16(type), Le32(item)}); }
// A range container: item type, then minimum, maximum, step, default and current as 32-bit fields,
// 22 bytes in all. Default and current are 0 unless given.
Bytes Range(uint16_t type, int32_t min, int32_t max, int32_t step, int32_t def = 0, int32_t cur = 0) {
    return Cat({Le16(type), Le32(static_cast<uint32_t>(min)), Le32(static_cast<uint32_t>(max)),
                Le32(static_cast<uint32_t>(step)), Le32(static_cast<uint32_t>(def)), Le32(static_cast<uint32_t>(cur))});
}
// Type, item count, current index and default index take 14 bytes, and each item adds 2. The spare
// byte makes the 15-byte base, so three items give 14 + 6 + 1 = 21. Passing spare false gives the
// size an application may hand in without it.
Bytes Enum16(uint16_t type, uint32_t current, uint32_t def, std::initializer_list<uint16_t> items, bool spare = true) {
    Bytes out = Cat({Le16(type), Le32(static_cast<uint32_t>(items.size())), Le32(current), Le32(def)});
    for (uint16_t i : items) out = Cat({out, Le16(i)});
    if (spare) out.push_back(0);
    return out;
}
// Type and count take 6 bytes, then come the items. The spare byte completes the 7-byte base, so
// three items make 13 bytes.
Bytes Array16(uint16_t type, std::initializer_list<uint16_t> items, bool spare = true) {
    Bytes out = Cat({Le16(type), Le32(static_cast<uint32_t>(items.size()))});
    for (uint16_t i : items) out = Cat({out, Le16(i)});
    if (spare) out.push_back(0);
    return out;
}

// Copies the block's whole allocated size, not the container's own length, so a larger block's
// tail is compared as well.
Bytes Take(HGLOBAL h) {
    Bytes out(GlobalSize(h));
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memcpy(out.data(), p, out.size());
    GlobalUnlock(h);
    return out;
}

// GHND asks for a moveable, zero-filled block. Content longer than size is cut, and shorter
// content leaves a zero tail.
HGLOBAL Block(const Bytes& content, size_t size) {
    HGLOBAL h = GlobalAlloc(GHND, size);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memcpy(p, content.data(), std::min(content.size(), size));
    GlobalUnlock(h);
    return h;
}

// A query with no container of the application's; frees the answer.
Answer Query(TW_UINT16 id, TW_UINT16 msg) {
    // A null container and TWON_DONTCARE16 stand for no container of the application's. If the
    // call leaves ConType alone, the answer shows TWON_DONTCARE16.
    Answer a;
    TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
    // With a null reporter the call stores the condition code itself, as
    // OtherMessagesAreReportedAsBadProtocol shows.
    a.rc = DS_Capability(msg, &cap, &a.cc, nullptr);
    a.conType = cap.ConType;
    // Failed queries leave the handle null, so bytes stays empty.
    if (cap.hContainer) {
        a.bytes = Take(cap.hContainer);
        GlobalFree(cap.hContainer);
    }
    return a;
}

// A set from the application's block of `blockSize` bytes (content's size by
// default); frees whichever block the application holds afterwards.
Answer Set(TW_UINT16 id, TW_UINT16 conType, const Bytes& content, size_t blockSize = 0) {
    Answer a;
    HGLOBAL h = Block(content, blockSize ? blockSize : content.size());
    TW_CAPABILITY cap{id, conType, h};
    a.rc = DS_Capability(MSG_SET, &cap, &a.cc, nullptr);
    a.conType = cap.ConType;
    // Compared before the block is read, since the call may replace the handle with its own answer
    // block.
    a.handleChanged = cap.hContainer != h;
    a.bytes = Take(cap.hContainer);
    // Frees whichever block the structure now holds. If the call swapped handles and the old block
    // were never freed, the fixture's leak check would fail.
    GlobalFree(cap.hContainer);
    return a;
}

// Reads one cell of the table, with "MISSING" as the answer for a capability absent from it.
std::string Cell(const char* cap, const char* key) { return DS_CapLookup(cap, key, "MISSING"); }

class CapabilityTest : public testing::Test {
protected:
    void SetUp() override {
        // Sets change the table, so each test starts again from the load-time table.
        DS_CapRestoreTable();
        // -1 leaves allocation failure disarmed, undoing any earlier FailGlobalAllocAfter.
        win32sim::FailGlobalAllocAfter(-1);
        // The live block count at start. TearDown expects the same count, so every block a test
        // allocates, answer blocks included, must be freed by its end.
        live_ = win32sim::LiveGlobalBlocks();
    }
    void TearDown() override {
        // Disarmed again before counting, so a test that stops midway with failure armed has no
        // effect on the next.
        win32sim::FailGlobalAllocAfter(-1);
        EXPECT_EQ(win32sim::LiveGlobalBlocks(), live_) << "global memory blocks leaked";
    }
    size_t live_ = 0;
};

}  // namespace

// ---- queries of the load-time table ----

struct QueryCase {
    const char* label;
    TW_UINT16 cap;
    TW_UINT16 msg;
    TW_UINT16 rc;
    TW_UINT16 cc;
    TW_UINT16 conType;  // 0: no container expected
    // The whole expected block, compared byte for byte with Take's copy.
    Bytes bytes;
};

class CapabilityQuery : public CapabilityTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(CapabilityQuery, AnswersTheContainer) {
    const QueryCase& c = GetParam();
    Answer a = Query(c.cap, c.msg);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.cc, c.cc);
    // Cases without a container expect nothing allocated and ConType unchanged from the
    // TWON_DONTCARE16 that Query sends.
    if (c.conType) {
        EXPECT_EQ(a.conType, c.conType);
        EXPECT_EQ(a.bytes, c.bytes);
    } else {
        EXPECT_TRUE(a.bytes.empty());
        EXPECT_EQ(a.conType, TWON_DONTCARE16);
    }
}

// Each label becomes the test's name through the lambda at the end, so labels must be unique
// identifiers. The failing rows cover ids with no row or no name, which answer TWCC_BADCAP, and a
// row whose RESET is refused with TWCC_BADPROTOCOL. XferCountGet shows the range -1 to 1000 with
// step 1 and zero default and current.
INSTANTIATE_TEST_SUITE_P(
    LoadTimeTable, CapabilityQuery,
    testing::Values(
        // TWSX_NATIVE 0, TWSX_MEMORY 2, TWSX_FILE 1; CURRENT and DEFAULT "TWSX_MEMORY" are item 1. 15 + 3 x 2 bytes.
        QueryCase{"XferMechGet", ICAP_XFERMECH, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
                  {0x04, 0x00, 0x03, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00}},
        QueryCase{"XferMechGetCurrent", ICAP_XFERMECH, MSG_GETCURRENT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  {0x04, 0x00, 0x02, 0x00, 0x00, 0x00}},
        // -1000 = 0xFFFFFC18, 999 = 0x3E7; default and current always 0.
        QueryCase{"BrightnessGet", ICAP_BRIGHTNESS, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
                  {0x01, 0x00, 0x18, 0xFC, 0xFF, 0xFF, 0xE7, 0x03, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // 501 = 0x1F5.
        QueryCase{"BrightnessGetCurrent", ICAP_BRIGHTNESS, MSG_GETCURRENT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  {0x01, 0x00, 0xF5, 0x01, 0x00, 0x00}},
        QueryCase{"ContrastGet", ICAP_CONTRAST, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
                  Range(TWTY_UINT16, -1000, 1000, 8)},
        // Five TWUN_INCHES; CURRENT/DEFAULT "TWUN_PIXELS" match none: indexes 0. 15 + 10 bytes.
        QueryCase{"UnitsGetBeforeReset", ICAP_UNITS, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
                  {0x04, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        QueryCase{"UnitsGetDefault", ICAP_UNITS, MSG_GETDEFAULT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_UINT16, TWUN_PIXELS)},
        // CAP_AUTOFEED 0x1007, ICAP_XFERMECH 0x0103, ICAP_BRIGHTNESS 0x1101. 7 + 3 x 2 bytes.
        QueryCase{"SupportedCapsGet", CAP_SUPPORTEDCAPS, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ARRAY,
                  {0x04, 0x00, 0x03, 0, 0, 0, 0x07, 0x10, 0x03, 0x01, 0x01, 0x11, 0x00}},
        QueryCase{"SupportedCapsGetCurrentEmpty", CAP_SUPPORTEDCAPS, MSG_GETCURRENT, TWRC_SUCCESS, TWCC_SUCCESS,
                  TWON_ARRAY, {0x04, 0x00, 0x00, 0, 0, 0, 0x00}},
        QueryCase{"AutoFeedGet", CAP_AUTOFEED, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  {0x06, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // GET cell lists two kinds: "TRUE,FALSE" holds "," so an enumeration; "FALSE" is item 1.
        QueryCase{"FeederEnabledGet", CAP_FEEDERENABLED, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
                  Enum16(TWTY_BOOL, 1, 1, {1, 0})},
        QueryCase{"TilesGetDefault", ICAP_TILES, MSG_GETDEFAULT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_BOOL, 1)},
        QueryCase{"TilesGetCurrent", ICAP_TILES, MSG_GETCURRENT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_BOOL, 0)},
        QueryCase{"PixelFlavorGet", ICAP_PIXELFLAVOR, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
                  Enum16(TWTY_UINT16, 1, 1, {0, 1})},
        QueryCase{"BitDepthGet", ICAP_BITDEPTH, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_INT16, 8)},
        QueryCase{"XferCountGet", CAP_XFERCOUNT, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
                  Range(TWTY_INT16, -1, 1000, 1)},
        QueryCase{"BitOrderGet", ICAP_BITORDER, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_UINT16, TWBO_MSBFIRST)},
        QueryCase{"FileFormatGetsItsNumber", ICAP_IMAGEFILEFORMAT, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_UINT16, TWFF_BMP)},
        QueryCase{"NativeResolutionGet", ICAP_XNATIVERESOLUTION, MSG_GET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_UINT16, 300)},
        QueryCase{"PhysicalHeightGetDefault", ICAP_PHYSICALHEIGHT, MSG_GETDEFAULT, TWRC_SUCCESS, TWCC_SUCCESS,
                  TWON_ONEVALUE, One(TWTY_UINT16, 11)},
        // Rows the identifier table cannot reach, and identifiers it lacks.
        QueryCase{"UiControllableUnreachable", CAP_UICONTROLLABLE, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"DeviceOnlineUnreachable", CAP_DEVICEONLINE, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"UnknownGet", 0x1234, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"KnownIdNotInTableGetCurrent", ICAP_GAMMA, MSG_GETCURRENT, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"UnknownGetDefault", 0x0000, MSG_GETDEFAULT, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"UnknownReset", 0xFFFF, MSG_RESET, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
        QueryCase{"NativeResolutionReset", ICAP_YNATIVERESOLUTION, MSG_RESET, TWRC_FAILURE, TWCC_BADPROTOCOL, 0, {}},
        // RESET cell empty: nothing built, no code.
        QueryCase{"BitOrderResetBuildsNothing", ICAP_BITORDER, MSG_RESET, TWRC_SUCCESS, TWCC_SUCCESS, 0, {}},
        // RESET answers the power-on allowed range.
        QueryCase{"XResolutionReset", ICAP_XRESOLUTION, MSG_RESET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
                  {0x04, 0x00, 0x0C, 0, 0, 0, 0xDC, 0x05, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // RESET cell one value: the CURRENT text, now DEFAULT's "1".
        QueryCase{"XferCountReset", CAP_XFERCOUNT, MSG_RESET, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE,
                  One(TWTY_INT16, 1)}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.label); });

// ---- sets ----

struct SetCase {
    const char* label;
    TW_UINT16 cap;
    TW_UINT16 conType;
    // The application's container, sent in a block of exactly its own size.
    Bytes container;
    // Expected condition code; the expected return code is derived from it.
    TW_UINT16 cc;
    const char* key;       // cell checked afterwards
    const char* expected;  // its text
};

class CapabilitySet : public CapabilityTest, public testing::WithParamInterface<SetCase> {};

TEST_P(CapabilitySet, StoresOrRefuses) {
    const SetCase& c = GetParam();
    // An id with no name gives an empty name, and every lookup then answers "NONE", which is what
    // UnknownCapability expects.
    const std::string name = DS_CapName(c.cap);
    std::vector<std::string> before;
    // Snapshot of the three cells a set can touch, taken before the call.
    for (const char* key : {"DEFAULT", "CURRENT", "ALLOWED"}) before.push_back(DS_CapLookup(name, key, "NONE"));
    Answer a = Set(c.cap, c.conType, c.container);
    EXPECT_EQ(a.cc, c.cc);
    // TWRC_SUCCESS is expected only together with TWCC_SUCCESS, and TWRC_FAILURE with any other
    // code.
    EXPECT_EQ(a.rc, c.cc == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE);
    EXPECT_EQ(DS_CapLookup(name, c.key, "NONE"), c.expected);
    if (c.cc != TWCC_SUCCESS) {
        // A failed set leaves the table and the application's block alone.
        std::vector<std::string> after;
        for (const char* key : {"DEFAULT", "CURRENT", "ALLOWED"}) after.push_back(DS_CapLookup(name, key, "NONE"));
        EXPECT_EQ(after, before);
        // A refused set rewrites nothing in the application's block and keeps its handle.
        EXPECT_EQ(a.bytes, c.container);
        EXPECT_FALSE(a.handleChanged);
    }
}

// Size checks in the cut cases. EnumerationCountPastBlock states 3 items but carries 2, 18 bytes
// where 14 + 6 are needed. EnumerationHugeCount's 0x80000001 items of 2 bytes run past 2^32.
// EnumerationHeaderCut has 10 of the 14 header bytes, OneValueCut 4 of 6 and RangeCut 21 of 22.
// Contrast's step 8 truncates 12 to 8 and -12 (0xFFF4) to -8. 1001 and -1001 (0xFC17) lie outside
// -1000..1000 and are refused, leaving CURRENT at 0.
INSTANTIATE_TEST_SUITE_P(
    Sets, CapabilitySet,
    testing::Values(
        // 12 lies in -1000..1000 but not on step 8: truncated toward zero.
        SetCase{"ContrastTruncates", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 12), TWCC_SUCCESS, "CURRENT", "8"},
        SetCase{"ContrastTruncatesNegative", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 0xFFF4), TWCC_SUCCESS,
                "CURRENT", "-8"},
        SetCase{"ContrastOnStep", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 16), TWCC_SUCCESS, "CURRENT", "16"},
        SetCase{"ContrastMax", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 1000), TWCC_SUCCESS, "CURRENT", "1000"},
        SetCase{"ContrastMin", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 0xFC18), TWCC_SUCCESS, "CURRENT",
                "-1000"},
        SetCase{"ContrastAboveMax", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 1001), TWCC_BADVALUE, "CURRENT", "0"},
        SetCase{"ContrastBelowMin", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 0xFC17), TWCC_BADVALUE, "CURRENT",
                "0"},
        // Only the low 16 bits count, read signed: 0x00010003 is 3.
        SetCase{"ItemReadAsInt16", ICAP_XSCALING, TWON_ONEVALUE, One(TWTY_UINT16, 0x00010003), TWCC_SUCCESS,
                "CURRENT", "3"},
        SetCase{"XResolution600", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_UINT16, 600), TWCC_SUCCESS, "CURRENT",
                "600"},
        // A list stores the item's own text.
        SetCase{"XferMechStoresSymbol", ICAP_XFERMECH, TWON_ONEVALUE, One(TWTY_UINT16, 2), TWCC_SUCCESS, "CURRENT",
                "TWSX_MEMORY"},
        SetCase{"XferMechFile", ICAP_XFERMECH, TWON_ONEVALUE, One(TWTY_UINT16, 1), TWCC_SUCCESS, "CURRENT",
                "TWSX_FILE"},
        SetCase{"XferMechNotListed", ICAP_XFERMECH, TWON_ONEVALUE, One(TWTY_UINT16, 3), TWCC_BADVALUE, "CURRENT",
                "TWSX_MEMORY"},
        SetCase{"XferMechEnumerationNotAccepted", ICAP_XFERMECH, TWON_ENUMERATION,
                Enum16(TWTY_UINT16, 0, 0, {0, 1}), TWCC_BADVALUE, "ALLOWED", "TWSX_NATIVE,TWSX_MEMORY,TWSX_FILE"},
        SetCase{"BitDepthSixteen", ICAP_BITDEPTH, TWON_ONEVALUE, One(TWTY_INT16, 16), TWCC_SUCCESS, "CURRENT", "16"},
        SetCase{"BitDepthNotListed", ICAP_BITDEPTH, TWON_ONEVALUE, One(TWTY_INT16, 4), TWCC_BADVALUE, "CURRENT", "8"},
        SetCase{"BitDepthRangeRefused", ICAP_BITDEPTH, TWON_RANGE, Range(TWTY_INT16, 1, 16, 1), TWCC_BADVALUE,
                "ALLOWED", "8,0,16"},
        SetCase{"AutoFeedFalse", CAP_AUTOFEED, TWON_ONEVALUE, One(TWTY_BOOL, 0), TWCC_SUCCESS, "CURRENT", "FALSE"},
        SetCase{"AutoFeedTrueNotAllowed", CAP_AUTOFEED, TWON_ONEVALUE, One(TWTY_BOOL, 1), TWCC_BADVALUE, "CURRENT",
                "FALSE"},
        SetCase{"FeederLoadedCannotBeSet", CAP_FEEDERLOADED, TWON_ONEVALUE, One(TWTY_BOOL, 0), TWCC_BADVALUE,
                "CURRENT", "FALSE"},
        SetCase{"NativeResolutionCannotBeSet", ICAP_XNATIVERESOLUTION, TWON_ONEVALUE, One(TWTY_UINT16, 300),
                TWCC_BADVALUE, "CURRENT", "300"},
        SetCase{"UnknownCapability", 0x1234, TWON_ONEVALUE, One(TWTY_UINT16, 1), TWCC_BADVALUE, "CURRENT", "NONE"},
        SetCase{"ConTypeNotAKind", ICAP_CONTRAST, 7, One(TWTY_UINT16, 8), TWCC_BADVALUE, "CURRENT", "0"},
        // Range: ALLOWED, CURRENT and DEFAULT from the application's fields.
        SetCase{"BrightnessRangeAllowed", ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_INT16, -5, 5, 2, 1, 3),
                TWCC_SUCCESS, "ALLOWED", "-5_to_5,2"},
        SetCase{"BrightnessRangeCurrent", ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_INT16, -5, 5, 2, 1, 3),
                TWCC_SUCCESS, "CURRENT", "3"},
        SetCase{"BrightnessRangeDefault", ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_INT16, -5, 5, 2, 1, 3),
                TWCC_SUCCESS, "DEFAULT", "1"},
        // Enumeration: decimal items at the application's width; indexes not stored.
        SetCase{"UnitsEnumeration", ICAP_UNITS, TWON_ENUMERATION, Enum16(TWTY_UINT16, 1, 1, {1, 3}, false),
                TWCC_SUCCESS, "ALLOWED", "1,3"},
        SetCase{"UnitsEnumerationKeepsCurrent", ICAP_UNITS, TWON_ENUMERATION, Enum16(TWTY_UINT16, 1, 1, {1, 3}, false),
                TWCC_SUCCESS, "CURRENT", "TWUN_PIXELS"},
        SetCase{"ContrastEnumerationSigned", ICAP_CONTRAST, TWON_ENUMERATION,
                Enum16(TWTY_INT16, 0, 0, {0xFFF8, 8}, false), TWCC_SUCCESS, "ALLOWED", "-8,8"},
        SetCase{"ContrastEnumerationUnsigned", ICAP_CONTRAST, TWON_ENUMERATION,
                Enum16(TWTY_UINT16, 0, 0, {0xFFF8, 8}, false), TWCC_SUCCESS, "ALLOWED", "65528,8"},
        SetCase{"ContrastEnumerationInt8", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_INT8), Le32(3), Le32(0), Le32(0), Bytes{0xFF, 0x02, 0x80}}), TWCC_SUCCESS, "ALLOWED",
                "-1,2,-128"},
        SetCase{"ContrastEnumerationInt32", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_INT32), Le32(2), Le32(0), Le32(0), Le32(0xFFFFFFFF), Le32(70000)}), TWCC_SUCCESS,
                "ALLOWED", "-1,70000"},
        SetCase{"EmptyEnumeration", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_UINT16), Le32(0), Le32(0), Le32(0)}), TWCC_SUCCESS, "ALLOWED", ""},
        // The application's container checked against its own block.
        SetCase{"EnumerationCountPastBlock", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_UINT16), Le32(3), Le32(0), Le32(0), Le16(1), Le16(2)}), TWCC_BADVALUE, "ALLOWED",
                "-1000_to_1000,8"},
        SetCase{"EnumerationHugeCount", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_UINT16), Le32(0x80000001u), Le32(0), Le32(0), Le16(1), Le16(2)}), TWCC_BADVALUE,
                "ALLOWED", "-1000_to_1000,8"},
        SetCase{"EnumerationUnknownType", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(13), Le32(1), Le32(0), Le32(0), Le16(1)}), TWCC_BADVALUE, "ALLOWED", "-1000_to_1000,8"},
        SetCase{"EnumerationOfFrames", ICAP_CONTRAST, TWON_ENUMERATION,
                Cat({Le16(TWTY_FRAME), Le32(1), Le32(0), Le32(0), Bytes(16, 0)}), TWCC_BADVALUE, "ALLOWED",
                "-1000_to_1000,8"},
        SetCase{"EnumerationHeaderCut", ICAP_CONTRAST, TWON_ENUMERATION, Cat({Le16(TWTY_UINT16), Le32(0), Le32(0)}),
                TWCC_BADVALUE, "ALLOWED", "-1000_to_1000,8"},
        SetCase{"OneValueCut", ICAP_CONTRAST, TWON_ONEVALUE, Cat({Le16(TWTY_UINT16), Le16(8)}), TWCC_BADVALUE,
                "CURRENT", "0"},
        SetCase{"RangeCut", ICAP_BRIGHTNESS, TWON_RANGE, Bytes(21, 0), TWCC_BADVALUE, "ALLOWED", "-1000_to_999,1"}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.label); });

// ---- sequences ----

TEST_F(CapabilityTest, XferMechGetFollowsTheCurrentValue) {
    // After the set, CURRENT holds the symbol text for TWSX_FILE, whose value is 1.
    ASSERT_EQ(Set(ICAP_XFERMECH, TWON_ONEVALUE, One(TWTY_UINT16, TWSX_FILE)).rc, TWRC_SUCCESS);
    // "TWSX_FIL" matches item 2 now; DEFAULT still item 1.
    EXPECT_EQ(Query(ICAP_XFERMECH, MSG_GET).bytes, Enum16(TWTY_UINT16, 2, 1, {0, 2, 1}));
    // One-value answers carry the symbol's number: TWSX_FILE for CURRENT, while DEFAULT still
    // names TWSX_MEMORY.
    EXPECT_EQ(Query(ICAP_XFERMECH, MSG_GETCURRENT).bytes, One(TWTY_UINT16, TWSX_FILE));
    EXPECT_EQ(Query(ICAP_XFERMECH, MSG_GETDEFAULT).bytes, One(TWTY_UINT16, TWSX_MEMORY));
}

TEST_F(CapabilityTest, SetAnswerIsWrittenIntoTheApplicationsBlock) {
    // A set answers in the application's own 6-byte block when the answer fits, so the handle
    // stays the same.
    Answer a = Set(ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 0xFFF4));
    EXPECT_FALSE(a.handleChanged);
    EXPECT_EQ(a.conType, TWON_ONEVALUE);
    // TYPE TWTY_UINT16; -8 sign-extended into Item.
    EXPECT_EQ(a.bytes, One(TWTY_UINT16, 0xFFFFFFF8u));
    // 12 is stored as 8 after truncation to the step, and the answer reports the stored 8, not the
    // 12 sent.
    a = Set(ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_INT16, 12));
    EXPECT_EQ(a.bytes, One(TWTY_UINT16, 8));
    // A larger block keeps its size and its tail.
    Bytes big = One(TWTY_INT16, 24);
    big.resize(10, 0xAA);
    a = Set(ICAP_CONTRAST, TWON_ONEVALUE, big);
    EXPECT_FALSE(a.handleChanged);
    // The first 6 bytes are rewritten with the answer, and the four 0xAA bytes after it survive in
    // the 10-byte block.
    EXPECT_EQ(a.bytes, Cat({One(TWTY_UINT16, 24), Bytes(4, 0xAA)}));
}

TEST_F(CapabilityTest, XResolutionSetGetCurrentReset) {
    // 600 lies in the power-on range and is stored as CURRENT.
    ASSERT_EQ(Set(ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_UINT16, 600)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Query(ICAP_XRESOLUTION, MSG_GETCURRENT).bytes, One(TWTY_UINT16, 600));
    // RESET puts CURRENT back to its default 300, read both from the cell and through GETCURRENT.
    Answer r = Query(ICAP_XRESOLUTION, MSG_RESET);
    EXPECT_EQ(r.rc, TWRC_SUCCESS);
    EXPECT_EQ(Cell("ICAP_XRESOLUTION", "CURRENT"), "300");
    EXPECT_EQ(Query(ICAP_XRESOLUTION, MSG_GETCURRENT).bytes, One(TWTY_UINT16, 300));
}

TEST_F(CapabilityTest, UnitsBeforeAndAfterReset) {
    // The load-time ALLOWED list repeats TWUN_INCHES five times, so each item's value is 0.
    // CURRENT and DEFAULT, TWUN_PIXELS, match no item and answer index 0.
    EXPECT_EQ(Cell("ICAP_UNITS", "ALLOWED"), "TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES");
    EXPECT_EQ(Query(ICAP_UNITS, MSG_GET).bytes, Enum16(TWTY_UINT16, 0, 0, {0, 0, 0, 0, 0}));
    // RESET restores the power-on list, whose symbols have values 0, 1, 2, 3 and 5. Both indexes
    // become 4, where TWUN_PIXELS now sits.
    Answer r = Query(ICAP_UNITS, MSG_RESET);
    EXPECT_EQ(r.rc, TWRC_SUCCESS);
    EXPECT_EQ(r.cc, TWCC_SUCCESS);
    // "TWUN_PIX" is the fifth item; "TWUN_PIC" (PICAS) differs in the eighth character.
    const Bytes after = Enum16(TWTY_UINT16, 4, 4, {0, 1, 2, 3, 5});
    EXPECT_EQ(r.conType, TWON_ENUMERATION);
    EXPECT_EQ(r.bytes, after);
    // GET after the reset gives the same container RESET answered, so RESET stored the list as
    // well.
    EXPECT_EQ(Query(ICAP_UNITS, MSG_GET).bytes, after);
    EXPECT_EQ(Cell("ICAP_UNITS", "ALLOWED"), "TWUN_INCHES,TWUN_CENTIMETERS,TWUN_PICAS,TWUN_POINTS,TWUN_PIXELS");
}

TEST_F(CapabilityTest, ResetRestoresPowerOnAndDefault) {
    ASSERT_EQ(Set(ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_INT16, -5, 5, 2, 1, 3)).cc, TWCC_SUCCESS);
    // RESET answers the power-on range built from its text, so the container's default and current
    // are 0 even though CURRENT in the table became 1.
    Answer r = Query(ICAP_BRIGHTNESS, MSG_RESET);
    EXPECT_EQ(r.bytes, Range(TWTY_INT16, -1000, 999, 1));
    EXPECT_EQ(Cell("ICAP_BRIGHTNESS", "ALLOWED"), "-1000_to_999,1");
    // DEFAULT was set to "1" by the range and is what CURRENT returns to.
    EXPECT_EQ(Cell("ICAP_BRIGHTNESS", "CURRENT"), "1");
    // CAP_AUTOFEED's power-on list is "TRUE": after a reset TRUE can be set.
    EXPECT_EQ(Query(CAP_AUTOFEED, MSG_RESET).bytes, One(TWTY_BOOL, 0));
    // After the reset ALLOWED is the power-on "TRUE", so the set of TRUE that
    // AutoFeedTrueNotAllowed refuses is accepted here.
    EXPECT_EQ(Cell("CAP_AUTOFEED", "ALLOWED"), "TRUE");
    EXPECT_EQ(Set(CAP_AUTOFEED, TWON_ONEVALUE, One(TWTY_BOOL, 1)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Cell("CAP_AUTOFEED", "CURRENT"), "TRUE");
}

TEST_F(CapabilityTest, RangeSetAnswersTheRangeAndThenBoundsOneValues) {
    // The stored ALLOWED text becomes "-5_to_5,2", and the answer is rebuilt from that text.
    Answer a = Set(ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_INT16, -5, 5, 2, 1, 3));
    EXPECT_EQ(a.conType, TWON_RANGE);
    // Built from the text: default and current 0.
    EXPECT_EQ(a.bytes, Range(TWTY_INT16, -5, 5, 2));
    // 4 is a multiple of the step 2 and inside -5..5, so it is kept. 3 truncates toward zero to 2,
    // which shows the step is counted from zero, not from the minimum -5.
    EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_ONEVALUE, One(TWTY_INT16, 4)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Cell("ICAP_BRIGHTNESS", "CURRENT"), "4");
    EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_ONEVALUE, One(TWTY_INT16, 3)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Cell("ICAP_BRIGHTNESS", "CURRENT"), "2");
    // 6 passes the maximum 5 and is refused, leaving CURRENT at 2.
    EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_ONEVALUE, One(TWTY_INT16, 6)).cc, TWCC_BADVALUE);
    EXPECT_EQ(Cell("ICAP_BRIGHTNESS", "CURRENT"), "2");
}

TEST_F(CapabilityTest, RangeWithStepZeroDoesNotDivide) {
    // A zero step is stored, and later one values are then checked against 0..100 only.
    ASSERT_EQ(Set(ICAP_HIGHLIGHT, TWON_RANGE, Range(TWTY_UINT16, 0, 100, 0)).cc, TWCC_SUCCESS);
    // 37 stays 37: no truncation happens with step 0, and no division by zero.
    EXPECT_EQ(Set(ICAP_HIGHLIGHT, TWON_ONEVALUE, One(TWTY_UINT16, 37)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Cell("ICAP_HIGHLIGHT", "CURRENT"), "37");
}

TEST_F(CapabilityTest, EnumerationSetAnswerGetsALargerBlock) {
    // The application's 18 bytes lack the enumeration's spare byte (15 + 2 x 2).
    Answer a = Set(ICAP_UNITS, TWON_ENUMERATION, Enum16(TWTY_UINT16, 1, 1, {1, 3}, false));
    // The 19-byte answer does not fit, so the call hands back a new block and handleChanged is
    // true. Set frees that one, and TearDown's leak check then requires the original to have been
    // freed as well.
    EXPECT_EQ(a.rc, TWRC_SUCCESS);
    EXPECT_TRUE(a.handleChanged);
    EXPECT_EQ(a.conType, TWON_ENUMERATION);
    // CURRENT "TWUN_PIXELS" and DEFAULT match neither "1" nor "3".
    EXPECT_EQ(a.bytes, Enum16(TWTY_UINT16, 0, 0, {1, 3}));
    // GET answers the same list, so the enumeration's items were stored as the decimal text "1,3".
    EXPECT_EQ(Query(ICAP_UNITS, MSG_GET).bytes, Enum16(TWTY_UINT16, 0, 0, {1, 3}));
    // One values now check against the numeric list.
    EXPECT_EQ(Set(ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, 3)).cc, TWCC_SUCCESS);
    EXPECT_EQ(Cell("ICAP_UNITS", "CURRENT"), "3");
    EXPECT_EQ(Set(ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, 5)).cc, TWCC_BADVALUE);
}

TEST_F(CapabilityTest, EnumerationAnswersAtMostTenItems) {
    // Twelve 2-byte items after the 14-byte head make a 38-byte block.
    Bytes e = Cat({Le16(TWTY_UINT16), Le32(12), Le32(0), Le32(0)});
    for (uint16_t i = 0; i < 12; ++i) e = Cat({e, Le16(static_cast<uint16_t>(100 + i))});
    Answer a = Set(ICAP_CONTRAST, TWON_ENUMERATION, e);
    EXPECT_EQ(a.rc, TWRC_SUCCESS);
    // The stored text keeps all twelve items; only the answer is cut.
    EXPECT_EQ(Cell("ICAP_CONTRAST", "ALLOWED"), "100,101,102,103,104,105,106,107,108,109,110,111");
    // 15 + 10 x 2 bytes; the block of 14 + 24 bytes is large enough.
    Bytes expect = Enum16(TWTY_UINT16, 0, 0, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    EXPECT_FALSE(a.handleChanged);
    ASSERT_EQ(a.bytes.size(), 38u);
    EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 35), expect);
}

TEST_F(CapabilityTest, ReadOnlyRowDropsTheStoreButAnswers) {
    // A one-item array in an 8-byte block; the answer is the row's three items (13 bytes).
    Answer a = Set(CAP_SUPPORTEDCAPS, TWON_ARRAY, Array16(TWTY_UINT16, {0x0101}, false));
    EXPECT_EQ(a.rc, TWRC_SUCCESS);
    EXPECT_EQ(a.cc, TWCC_SUCCESS);
    // The answer's 13 bytes exceed the 8-byte block, so a new one is returned.
    EXPECT_TRUE(a.handleChanged);
    EXPECT_EQ(a.conType, TWON_ARRAY);
    EXPECT_EQ(a.bytes, Array16(TWTY_UINT16, {0x1007, 0x0103, 0x1101}));
    // ALLOWED keeps the row's own bracketed list, and the 0x0101 sent is dropped.
    EXPECT_EQ(Cell("CAP_SUPPORTEDCAPS", "ALLOWED"), "[CAP_AUTOFEED,ICAP_XFERMECH,ICAP_BRIGHTNESS]");
    // One value is not among its SET kinds.
    EXPECT_EQ(Set(CAP_SUPPORTEDCAPS, TWON_ONEVALUE, One(TWTY_UINT16, 1)).cc, TWCC_BADVALUE);
}

TEST_F(CapabilityTest, ArrayItemsPastTheBlockAreRefused) {
    // States two items but carries one: 8 bytes where 6 + 4 are needed.
    Answer a = Set(CAP_SUPPORTEDCAPS, TWON_ARRAY, Cat({Le16(TWTY_UINT16), Le32(2), Le16(1)}));
    EXPECT_EQ(a.cc, TWCC_BADVALUE);
    EXPECT_FALSE(a.handleChanged);
}

TEST_F(CapabilityTest, NullContainerIsRefused) {
    // A set with no block at all is refused with TWCC_BADVALUE, and the handle stays null.
    TW_CAPABILITY cap{ICAP_CONTRAST, TWON_ONEVALUE, nullptr};
    TW_UINT16 cc = 0;
    EXPECT_EQ(DS_Capability(MSG_SET, &cap, &cc, nullptr), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
    EXPECT_EQ(static_cast<HGLOBAL>(cap.hContainer), nullptr);  // a copy: the packed field is misaligned
}

TEST_F(CapabilityTest, ResetWithEmptyCellLeavesTheStructure) {
    // The application's own 4-byte block. ConType 0x7777 is no container kind, so any write to the
    // structure would show.
    HGLOBAL mine = GlobalAlloc(GHND, 4);
    TW_CAPABILITY cap{ICAP_BITORDER, 0x7777, mine};
    TW_UINT16 cc = TWCC_SEQERROR;
    // ICAP_BITORDER's RESET cell is empty, so the call succeeds with TWCC_SUCCESS and builds
    // nothing.
    EXPECT_EQ(DS_Capability(MSG_RESET, &cap, &cc, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(cc, TWCC_SUCCESS);
    EXPECT_EQ(static_cast<HGLOBAL>(cap.hContainer), mine);  // a copy: the packed field is misaligned
    EXPECT_EQ(cap.ConType, 0x7777);
    GlobalFree(mine);
}

TEST_F(CapabilityTest, ConditionCodeIsAlwaysStored) {
    // Starting cc at TWCC_SEQERROR shows that the success path writes TWCC_SUCCESS rather than
    // leaving cc alone.
    TW_UINT16 cc = TWCC_SEQERROR;
    TW_CAPABILITY cap{ICAP_PIXELTYPE, 0, nullptr};
    EXPECT_EQ(DS_Capability(MSG_GETCURRENT, &cap, &cc, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(cc, TWCC_SUCCESS);
    // GETCURRENT allocated an answer block, which is freed here before the structure is reused.
    GlobalFree(cap.hContainer);
    // 0x4444 has no row, so GET fails with TWCC_BADCAP.
    cap = {0x4444, 0, nullptr};
    EXPECT_EQ(DS_Capability(MSG_GET, &cap, &cc, nullptr), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADCAP);
}

namespace {
// Each call of Record appends its prefix and code, so the test can count reports.
std::vector<std::pair<std::string, TW_UINT16>> g_reports;
void Record(const char* prefix, TW_UINT16 code) { g_reports.emplace_back(prefix, code); }
}  // namespace

TEST_F(CapabilityTest, OtherMessagesAreReportedAsBadProtocol) {
    // The call handles none of these four messages, so each takes the reporter path.
    for (TW_UINT16 msg : {MSG_GETFIRST, MSG_GETNEXT, MSG_QUERYSUPPORT, MSG_NULL}) {
        g_reports.clear();
        TW_CAPABILITY cap{ICAP_XFERMECH, 0, nullptr};
        TW_UINT16 cc = TWCC_SUCCESS;
        EXPECT_EQ(DS_Capability(msg, &cap, &cc, Record), TWRC_FAILURE);
        // Exactly one report per call, with the fixed prefix text and TWCC_BADPROTOCOL.
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].first, "General failure in response to DAT_CAPS.  ");
        EXPECT_EQ(g_reports[0].second, TWCC_BADPROTOCOL);
        EXPECT_EQ(static_cast<HGLOBAL>(cap.hContainer), nullptr);  // a copy: the packed field is misaligned
        // Storing the code is the reporter's part.
        EXPECT_EQ(cc, TWCC_SUCCESS);
        // Without a reporter the call writes TWCC_BADPROTOCOL into cc itself.
        EXPECT_EQ(DS_Capability(msg, &cap, &cc, nullptr), TWRC_FAILURE);
        EXPECT_EQ(cc, TWCC_BADPROTOCOL);
    }
}

TEST_F(CapabilityTest, LowMemory) {
    // Armed at 0, the very first global allocation fails, so GET cannot build its enumeration.
    win32sim::FailGlobalAllocAfter(0);
    Answer a = Query(ICAP_XFERMECH, MSG_GET);
    EXPECT_EQ(a.rc, TWRC_FAILURE);
    EXPECT_EQ(a.cc, TWCC_LOWMEMORY);
    EXPECT_TRUE(a.bytes.empty());
}

TEST_F(CapabilityTest, LowMemoryWhenASetAnswerNeedsALargerBlock) {
    // An 8-byte block holding a one-item array without its spare byte, too small for the 13-byte
    // answer.
    HGLOBAL h = Block(Array16(TWTY_UINT16, {1}, false), 8);
    TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, TWON_ARRAY, h};
    TW_UINT16 cc = 0;
    // Failing the answer's larger block gives TWCC_LOWMEMORY and leaves the application's handle
    // in place.
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(DS_Capability(MSG_SET, &cap, &cc, nullptr), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_LOWMEMORY);
    // The application keeps its own block.
    EXPECT_EQ(static_cast<HGLOBAL>(cap.hContainer), h);  // a copy: the packed field is misaligned
    // Disarmed before the frees below and before TearDown's count.
    win32sim::FailGlobalAllocAfter(-1);
    GlobalFree(h);
    // 18 bytes for an answer of 19: the set fails and the table keeps its list.
    h = Block(Enum16(TWTY_UINT16, 0, 0, {1, 3}, false), 18);
    cap = {ICAP_UNITS, TWON_ENUMERATION, h};
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(DS_Capability(MSG_SET, &cap, &cc, nullptr), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_LOWMEMORY);
    EXPECT_EQ(static_cast<HGLOBAL>(cap.hContainer), h);  // a copy: the packed field is misaligned
    // The table still holds the load-time list after the failed set, so a set that cannot answer
    // stores nothing.
    EXPECT_EQ(Cell("ICAP_UNITS", "ALLOWED"), "TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES,TWUN_INCHES");
    win32sim::FailGlobalAllocAfter(-1);
    GlobalFree(h);
}

TEST_F(CapabilityTest, EightCharacterIndexRule) {
    // Items sharing their first eight characters are not told apart.
    DS_CapStore("ICAP_XFERMECH", "ALLOWED", "TWSX_MEMORYX,TWSX_MEMORY");
    // Both items begin "TWSX_MEM", so CURRENT "TWSX_MEMORY" matches the first, index 0.
    // "TWSX_MEMORYX" is no known symbol and answers 99, the lookup's fallback.
    EXPECT_EQ(Query(ICAP_XFERMECH, MSG_GET).bytes, Enum16(TWTY_UINT16, 0, 0, {99, TWSX_MEMORY}));
    DS_CapStore("ICAP_XFERMECH", "ALLOWED", "TWSX_NATIVE,TWSX_MEM");
    // Here "TWSX_MEM" shares CURRENT's first eight characters and gets index 1. Its value is still
    // 99, because only the full symbol text has a number.
    EXPECT_EQ(Query(ICAP_XFERMECH, MSG_GET).bytes, Enum16(TWTY_UINT16, 1, 1, {0, 99}));
}

// ---- cells, symbols, identifiers ----

TEST_F(CapabilityTest, CellLookupAndStore) {
    // Keys match in any case, as with "type" and "GetDefault". An unknown key answers the PowerON
    // text, and a key equal to the name, in any case, answers the name.
    EXPECT_EQ(Cell("ICAP_CONTRAST", "type"), "TWTY_UINT16");
    EXPECT_EQ(Cell("ICAP_CONTRAST", "GetDefault"), "TWON_ONEVALUE");
    EXPECT_EQ(Cell("ICAP_CONTRAST", "PowerON"), "-1000_to_1000,8");
    EXPECT_EQ(Cell("ICAP_CONTRAST", "anything"), "-1000_to_1000,8");
    EXPECT_EQ(Cell("ICAP_CONTRAST", "icap_contrast"), "ICAP_CONTRAST");
    EXPECT_EQ(Cell("icap_contrast", "TYPE"), "MISSING");  // names are exact
    EXPECT_EQ(Cell("ICAP_GAMMA", "TYPE"), "MISSING");
    // CAP_DEVICEONLINE has a row with an empty GETCURRENT cell; ICAP_GAMMA has no row at all.
    EXPECT_EQ(Cell("CAP_DEVICEONLINE", "GETCURRENT"), "");
    // Stores also match keys in any case.
    DS_CapStore("ICAP_YNATIVERESOLUTION", "current", "7");
    EXPECT_EQ(Cell("ICAP_YNATIVERESOLUTION", "CURRENT"), "7");
    // These four rows refuse every store, and the cell keeps its text.
    for (const char* ro : {"CAP_SUPPORTEDCAPS", "CAP_UICONTROLLABLE", "CAP_DEVICEONLINE", "ICAP_BITORDER"}) {
        std::string before = Cell(ro, "CURRENT");
        DS_CapStore(ro, "CURRENT", "changed");
        EXPECT_EQ(Cell(ro, "CURRENT"), before) << ro;
    }
    // A store to a capability with no row creates none.
    DS_CapStore("ICAP_GAMMA", "CURRENT", "1");
    EXPECT_EQ(Cell("ICAP_GAMMA", "CURRENT"), "MISSING");
    DS_CapRestoreTable();
    // DS_CapRestoreTable puts back the load-time text, 300.
    EXPECT_EQ(Cell("ICAP_YNATIVERESOLUTION", "CURRENT"), "300");
}

TEST_F(CapabilityTest, Symbols) {
    // Symbol lookups search the table named first. They answer 99 for no match: a symbol of
    // another table, the empty text, or a different case.
    EXPECT_EQ(DS_CapSymbol("CONTYPE", "TWON_ARRAY"), 3);
    EXPECT_EQ(DS_CapSymbol("CONTYPE", "TWON_RANGE"), 6);
    EXPECT_EQ(DS_CapSymbol("CONTYPE", "TWCC_BADPROTOCOL"), 99);
    EXPECT_EQ(DS_CapSymbol("CONTYPE", ""), 99);
    EXPECT_EQ(DS_CapSymbol("ITEMTYPE", "TWTY_STR255"), 12);
    EXPECT_EQ(DS_CapSymbol("ITEMTYPE", "TWTY_BOOL"), 6);
    EXPECT_EQ(DS_CapSymbol("ICAP_PIXELTYPE", "TWPT_CIEXYZ"), 8);
    EXPECT_EQ(DS_CapSymbol("ICAP_UNITS", "TWUN_TWIPS"), 4);
    EXPECT_EQ(DS_CapSymbol("ICAP_COMPRESSION", "TWCP_LZW"), 7);
    EXPECT_EQ(DS_CapSymbol("ICAP_BITORDER", "TWBO_LSBFIRST"), 0);
    // TRUE resolves in ICAP_TILES's table, not in ICAP_PIXELTYPE's.
    EXPECT_EQ(DS_CapSymbol("ICAP_TILES", "TRUE"), 1);
    EXPECT_EQ(DS_CapSymbol("ICAP_TILES", "true"), 99);
    EXPECT_EQ(DS_CapSymbol("ICAP_PIXELTYPE", "TRUE"), 99);
    EXPECT_EQ(DS_CapSymbol("ICAP_BRIGHTNESS", "TWSX_FILE"), 99);  // no table
    // CAP_SUPPORTEDCAPS uses capability identifiers as symbols; CAP_DEVICEONLINE is one the
    // identifier table lacks.
    EXPECT_EQ(DS_CapSymbol("CAP_SUPPORTEDCAPS", "ICAP_YSCALING"), 0x1125);
    EXPECT_EQ(DS_CapSymbol("CAP_SUPPORTEDCAPS", "CAP_DEVICEONLINE"), 99);
    EXPECT_EQ(DS_CapSymbol("ICAP_IMAGEFILEFORMAT", "TWFF_TIFF"), 0);
    // The third argument replaces 99 as the no-match answer.
    EXPECT_EQ(DS_CapSymbol("X", "Y", -1), -1);
}

TEST_F(CapabilityTest, IdentifierTable) {
    struct Id {
        TW_UINT16 id;
        const char* name;
    };
    const Id ids[] = {
        {0x1000, "CAP_AUTHOR"}, {0x1007, "CAP_AUTOFEED"}, {0x1001, "CAP_CAPTION"}, {0x1008, "CAP_CLEARPAGE"},
        {0x1006, "CAP_EXTENDEDCAPS"}, {0x1002, "CAP_FEEDERENABLED"}, {0x1003, "CAP_FEEDERLOADED"},
        {0x1009, "CAP_FEEDPAGE"}, {0x100b, "CAP_INDICATORS"}, {0x100a, "CAP_REWINDPAGE"},
        {0x1005, "CAP_SUPPORTEDCAPS"}, {0x1004, "CAP_TIMEDATE"}, {0x0001, "CAP_XFERCOUNT"},
        {0x1100, "ICAP_AUTOBRIGHT"}, {0x112b, "ICAP_BITDEPTH"}, {0x112c, "ICAP_BITDEPTHREDUCTION"},
        {0x111c, "ICAP_BITORDER"}, {0x1126, "ICAP_BITORDERCODES"}, {0x1101, "ICAP_BRIGHTNESS"},
        {0x111d, "ICAP_CCITTKFACTOR"}, {0x0100, "ICAP_COMPRESSION"}, {0x1103, "ICAP_CONTRAST"},
        {0x1104, "ICAP_CUSTHALFTONE"}, {0x1105, "ICAP_EXPOSURETIME"}, {0x1106, "ICAP_FILTER"},
        {0x1107, "ICAP_FLASHUSED"}, {0x1114, "ICAP_FRAMES"}, {0x1108, "ICAP_GAMMA"}, {0x1109, "ICAP_HALFTONES"},
        {0x110a, "ICAP_HIGHLIGHT"}, {0x110c, "ICAP_IMAGEFILEFORMAT"}, {0x1128, "ICAP_JPEGPIXELTYPE"},
        {0x110d, "ICAP_LAMPSTATE"}, {0x111e, "ICAP_LIGHTPATH"}, {0x110e, "ICAP_LIGHTSOURCE"},
        {0x111a, "ICAP_MAXFRAMES"}, {0x1110, "ICAP_ORIENTATION"}, {0x1112, "ICAP_PHYSICALHEIGHT"},
        {0x1111, "ICAP_PHYSICALWIDTH"}, {0x111f, "ICAP_PIXELFLAVOR"}, {0x1127, "ICAP_PIXELFLAVORCODES"},
        {0x0101, "ICAP_PIXELTYPE"}, {0x1120, "ICAP_PLANARCHUNKY"}, {0x1121, "ICAP_ROTATION"},
        {0x1113, "ICAP_SHADOW"}, {0x1122, "ICAP_SUPPORTEDSIZES"}, {0x1123, "ICAP_THRESHOLD"},
        {0x111b, "ICAP_TILES"}, {0x112a, "ICAP_TIMEFILL"}, {0x0102, "ICAP_UNITS"}, {0x0103, "ICAP_XFERMECH"},
        {0x1116, "ICAP_XNATIVERESOLUTION"}, {0x1118, "ICAP_XRESOLUTION"}, {0x1124, "ICAP_XSCALING"},
        {0x1117, "ICAP_YNATIVERESOLUTION"}, {0x1119, "ICAP_YRESOLUTION"}, {0x1125, "ICAP_YSCALING"}};
    // 57 named identifiers, checked one by one and then as a count over every 16-bit value.
    EXPECT_EQ(std::size(ids), 57u);
    for (const Id& i : ids) EXPECT_STREQ(DS_CapName(i.id), i.name) << std::hex << i.id;
    int named = 0;
    // A 32-bit counter is used because a 16-bit one could never pass 0xFFFF, and the loop would
    // not end.
    for (uint32_t id = 0; id <= 0xFFFF; ++id)
        if (*DS_CapName(static_cast<TW_UINT16>(id))) ++named;
    EXPECT_EQ(named, 57);
    EXPECT_STREQ(DS_CapName(CAP_UICONTROLLABLE), "");
    EXPECT_STREQ(DS_CapName(CAP_DEVICEONLINE), "");
}

TEST_F(CapabilityTest, Fix32Text) {
    // Frac holds the fraction times 65536: 0.5 is 32768 and 0.25 is 16384.
    TW_FIX32 f = DS_TextToFix32("1.5");
    EXPECT_EQ(f.Whole, 1);
    EXPECT_EQ(f.Frac, 32768);
    // For -3.25, Whole is -3 and Frac is 16384, the 0.25 part.
    f = DS_TextToFix32("-3.25");
    EXPECT_EQ(f.Whole, -3);
    EXPECT_EQ(f.Frac, 16384);
    f = DS_TextToFix32("300");
    EXPECT_EQ(f.Whole, 300);
    EXPECT_EQ(f.Frac, 0);
    // Whole is 16 bits, so 99999 clamps to 32767.
    f = DS_TextToFix32("99999");
    EXPECT_EQ(f.Whole, 32767);
    f = DS_TextToFix32("abc");
    EXPECT_EQ(f.Whole, 0);
    EXPECT_EQ(f.Frac, 0);
    // The conversion adds Frac / 65536 to Whole: 2 + 0.25 = 2.25 and -2 + 0.5 = -1.5.
    EXPECT_DOUBLE_EQ(DS_Fix32ToDouble(TW_FIX32{2, 16384}), 2.25);
    EXPECT_DOUBLE_EQ(DS_Fix32ToDouble(TW_FIX32{-2, 32768}), -1.5);
}

// The offsets follow 2-byte packing. TW_RANGE's 32-bit MinValue follows the 2-byte type at offset
// 2 with no padding. TW_ENUMERATION's CurrentIndex sits at 2 + 4 = 6.
TEST(TwainLayout, FieldOffsets) {
    EXPECT_EQ(offsetof(TW_IDENTITY, Version), 4u);
    EXPECT_EQ(offsetof(TW_IDENTITY, SupportedGroups), 50u);
    EXPECT_EQ(offsetof(TW_IDENTITY, ProductName), 122u);
    EXPECT_EQ(offsetof(TW_ENUMERATION, CurrentIndex), 6u);
    EXPECT_EQ(offsetof(TW_ENUMERATION, DefaultIndex), 10u);
    EXPECT_EQ(offsetof(TW_RANGE, MinValue), 2u);
    EXPECT_EQ(offsetof(TW_RANGE, StepSize), 10u);
    EXPECT_EQ(offsetof(TW_RANGE, DefaultValue), 14u);
    EXPECT_EQ(offsetof(TW_ARRAY, NumItems), 2u);
    EXPECT_EQ(offsetof(TW_IMAGEINFO, SamplesPerPixel), 16u);
    EXPECT_EQ(offsetof(TW_IMAGEINFO, Compression), 40u);
    EXPECT_EQ(offsetof(TW_IMAGEMEMXFER, Memory), 26u);
    EXPECT_EQ(offsetof(TW_SETUPFILEXFER, Format), 256u);
    EXPECT_EQ(offsetof(TW_CIECOLOR, StageABC), 10u);
    EXPECT_EQ(offsetof(TW_CIECOLOR, WhitePoint), 274u);
    EXPECT_EQ(offsetof(TW_PALETTE8, Colors), 4u);
}
