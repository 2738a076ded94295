// Module resources from the script beside the module: string tables and
// bitmaps, among the statements other readers use.
#include <cstring>

#include "platform/win32/resource_internal.h"
#include "tests/win32sys/sys_fixture.h"

namespace {

// The script is parsed as the module's resources, so each statement feeds a case below. The string
// table inside the block comment must stay unseen (id 10). The quote in a line comment and the
// brace in the CAPTION string must not upset block tracking. The nested BEGIN/END of VERSIONINFO
// and the MENU must be skipped whole. The braced table and the last table must still be found (ids
// 7 and 9). The bitmaps cover a #define id, both separators, an absolute path, a path above the
// folder and a file never written.
const char kScript[] = R"(// resources of the test module
#include "resource.h"
#define IDS_NAMED 300
#define IDS_ALIAS IDS_NAMED
#define IDB_CAMERA 0x65
#define IDS_PAREN (0x20)
#define LONG_MACRO(a, b) \
    ((a) + (b))

/* a block comment: STRINGTABLE BEGIN 10 "from a comment" END */
LANGUAGE 9, 1

Settings DIALOG DISCARDABLE 0, 0, 100, 50
STYLE WS_POPUP | WS_CAPTION
CAPTION "Settings { not a block"
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Gain", 10, 1, 2, 30, 8   // "a comment, with a quote
    CONTROL "", 12, "Static", SS_BLACKRECT, 0, 30, 100, 1
END

STRINGTABLE DISCARDABLE
BEGIN
    1, "Camera"
    2 "No comma"
    0x10, "Hex id"
    IDS_NAMED, "Named id"
    IDS_PAREN, "Parenthesised"
    3, "Say ""hello"""
    4, "Tab\there\nNew line \\ back \"q\""
    5, "  blanks kept  "
    6, ""
    65535, "Last"
END

1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904E4"
        BEGIN
            VALUE "FileDescription", "not a string table"
        END
    END
END

STRINGTABLE
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
{
    7, "Braces"
}

IDB_CAMERA BITMAP "res\\camera8.bmp"
200 BITMAP DISCARDABLE "res/camera24.bmp"
Logo BITMAP "C:\\art\\logo.bmp"
Case BITMAP "res\\case.bmp"
Missing BITMAP "res\\missing.bmp"
Up BITMAP "..\\up.bmp"
Icon1 ICON "app.ico"
MainMenu MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "E&xit", 100
    END
END

STRINGTABLE
BEGIN
    IDS_ALIAS + 1, "an expression"
    9, "After all"
END
)";

// A bitmap file built from its parts, so that the expected packed DIB is
// the parts put together.
struct Bmp {
    // Fields are in aggregate order, so EightBit and TwentyFourBit fill them by position: width,
    // height, bits, used, palette, pixels, gap. A negative height marks rows stored top-down.
    int32_t width, height;
    uint16_t bits;
    // Goes into the info header's colour-count field as it stands.
    uint32_t used;
    std::vector<uint8_t> palette;  // 4 bytes an entry
    std::vector<uint8_t> pixels;
    // Filled with 0xEE only by File(). A reader that ignored the pixel offset would copy these
    // bytes and fail the comparison with Packed(), which has no gap.
    size_t gap = 0;  // bytes between the colour table and the pixels

    // Little-endian, lowest byte first, as the bitmap headers are laid out; Put16 does the same
    // for two bytes.
    static void Put32(std::vector<uint8_t>* b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void Put16(std::vector<uint8_t>* b, uint16_t v) {
        b->push_back(static_cast<uint8_t>(v));
        b->push_back(static_cast<uint8_t>(v >> 8));
    }
    // Builds the 40-byte info header, whose first field is that same size 40. After the planes and
    // bit count come: uncompressed, an image size equal to the pixel bytes, one value in both
    // resolution fields, the colour count from used, and zero important colours.
    std::vector<uint8_t> Info() const {
        std::vector<uint8_t> b;
        Put32(&b, 40);
        Put32(&b, static_cast<uint32_t>(width));
        Put32(&b, static_cast<uint32_t>(height));
        Put16(&b, 1);
        Put16(&b, bits);
        Put32(&b, 0);  // BI_RGB
        Put32(&b, static_cast<uint32_t>(pixels.size()));
        Put32(&b, 2835);
        Put32(&b, 2835);
        Put32(&b, used);
        Put32(&b, 0);
        return b;
    }
    // The packed DIB a successful load must return: info header, colour table and pixels, with no
    // file header and no gap.
    std::vector<uint8_t> Packed() const {
        std::vector<uint8_t> b = Info();
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
    // The whole file is the 14-byte file header, then the info header, colour table, gap and
    // pixels. For EightBit the pixel offset is 14 + 40 + 8 + 0 = 62 and the size 62 + 8 = 70. For
    // TwentyFourBit they are 14 + 40 + 0 + 2 = 56 and 56 + 16 = 72, the numbers the malformed-file
    // cases patch against.
    std::vector<uint8_t> File() const {
        const uint32_t offset = static_cast<uint32_t>(14 + 40 + palette.size() + gap);
        std::vector<uint8_t> b = {'B', 'M'};
        Put32(&b, static_cast<uint32_t>(offset + pixels.size()));
        // The two reserved words, both zero.
        Put32(&b, 0);
        Put32(&b, offset);
        std::vector<uint8_t> info = Info();
        b.insert(b.end(), info.begin(), info.end());
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), gap, 0xEE);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

// 3x2 at 8 bits with a two-colour table: rows of 4 bytes (3 and a pad).
Bmp EightBit() {
    // Two 4-byte palette entries, used set to 2, and two rows of 4 pixel bytes.
    return {3, 2, 8, 2, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {0, 1, 0, 0, 1, 0, 1, 0}};
}
// 2x2 at 24 bits, top-down, rows of 8 bytes (6 and 2 pad), two bytes of gap.
Bmp TwentyFourBit() {
    // No colour table (used 0); each row is 2 pixels of 3 bytes plus 2 bytes of padding.
    return {2, -2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}, 2};
}

class Resources : public SysMachine {
protected:
    // The module binary is copied in as sysres.dll, with the script beside it as sysres.rc. The
    // bitmap files go where the script's paths point, relative to system32 or absolute.
    // res\case.bmp is left for each malformed-file case to write, and res\missing.bmp is never
    // written.
    void SetUp() override {
        SysMachine::SetUp();
        std::filesystem::copy_file(WIN32SYS_MODULE_FILE, Host("C:\\WINDOWS\\system32\\sysres.dll"));
        WriteText("C:\\WINDOWS\\system32\\sysres.rc", kScript);
        std::filesystem::create_directories(root_ / "WINDOWS" / "system32" / "res");
        std::filesystem::create_directories(root_ / "art");
        WriteBytes("C:\\WINDOWS\\system32\\res\\camera8.bmp", EightBit().File());
        WriteBytes("C:\\WINDOWS\\system32\\res\\camera24.bmp", TwentyFourBit().File());
        WriteBytes("C:\\art\\logo.bmp", EightBit().File());
        WriteBytes("C:\\WINDOWS\\up.bmp", TwentyFourBit().File());
        module_ = LoadLibraryA("sysres.dll");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // Only freed when loading succeeded; a failed assertion in SetUp leaves it null.
        if (module_) FreeLibrary(module_);
        SysMachine::TearDown();
    }
    // A truncating binary write, so each call replaces the whole file byte for byte.
    void WriteBytes(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
        std::ofstream f(Host(windowsPath), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    HMODULE module_ = nullptr;
};

TEST_F(Resources, StringTable) {
    struct Case {
        UINT id;
        int size;
        const char* expect;
        int ret;
    };
    // ret is the length copied, without the NUL; for ids that miss, the buffer must still read as
    // empty. Row 4 decodes its escapes to "Tab", tab, "here", newline and the 19 characters after,
    // 3 + 1 + 4 + 1 + 19 = 28. The doubled quotes in row 3 become single quotes, 11 characters.
    // The last rows shrink the buffer for id 1: 7 holds all 6 characters and the NUL, 6 keeps 5
    // and the NUL, 1 holds only the NUL.
    const Case cases[] = {
        {1, 64, "Camera", 6},
        {2, 64, "No comma", 8},
        {16, 64, "Hex id", 6},
        {300, 64, "Named id", 8},
        {32, 64, "Parenthesised", 13},
        {3, 64, "Say \"hello\"", 11},
        {4, 64, "Tab\there\nNew line \\ back \"q\"", 28},
        {5, 64, "  blanks kept  ", 15},
        {6, 64, "", 0},
        {65535, 64, "Last", 4},
        {7, 64, "Braces", 6},     // a second table, in braces
        {9, 64, "After all", 9},  // after every other kind of statement
        {10, 64, "", 0},          // only in a comment
        {8, 64, "", 0},
        {301, 64, "", 0},         // expressions are not evaluated
        {65537, 64, "", 0},       // ids are 16 bits; no wrapping onto 1
        {1, 7, "Camera", 6},
        {1, 6, "Camer", 5},
        {1, 4, "Cam", 3},
        {1, 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " size " + std::to_string(c.size));
        char buffer[80];
        // Filling with '#' shows how far the call wrote: buffer[size] must stay '#', so the string
        // and its NUL fit in size bytes.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LoadStringA(module_, c.id, buffer, c.size), c.ret);
        EXPECT_STREQ(buffer, c.expect);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    char buffer[8] = "keep";
    // A size of zero returns 0 and leaves the buffer untouched; a null buffer, a null module and a
    // pointer that is not a module all return 0.
    EXPECT_EQ(LoadStringA(module_, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(LoadStringA(module_, 1, nullptr, 8), 0);
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 0);
    int notAModule = 0;
    EXPECT_EQ(LoadStringA(reinterpret_cast<HMODULE>(&notAModule), 1, buffer, sizeof buffer), 0);
}

// Rewriting the script between calls changes the result, and removing it leaves no strings, so the
// strings follow the file on disk rather than a copy taken when the module loaded.
TEST_F(Resources, AChangedScriptIsReadAgain) {
    char buffer[32];
    ASSERT_EQ(LoadStringA(module_, 1, buffer, sizeof buffer), 6);
    WriteText("C:\\WINDOWS\\system32\\sysres.rc", "STRINGTABLE\nBEGIN\n1, \"Changed text\"\nEND\n");
    EXPECT_EQ(LoadStringA(module_, 1, buffer, sizeof buffer), 12);
    EXPECT_STREQ(buffer, "Changed text");
    EXPECT_EQ(LoadStringA(module_, 2, buffer, sizeof buffer), 0);
    std::filesystem::remove(Host("C:\\WINDOWS\\system32\\sysres.rc"));
    EXPECT_EQ(LoadStringA(module_, 1, buffer, sizeof buffer), 0);
}

// bare.dll sits in the same folder as sysres.rc yet finds nothing, so the script is matched to the
// module by its name.
TEST_F(Resources, ModulesWithoutAScriptHaveNoStrings) {
    std::filesystem::copy_file(WIN32SYS_MODULE_FILE, Host("C:\\WINDOWS\\system32\\bare.dll"));
    HMODULE bare = LoadLibraryA("bare.dll");
    ASSERT_NE(bare, nullptr);
    char buffer[16];
    EXPECT_EQ(LoadStringA(bare, 1, buffer, sizeof buffer), 0);
    // The buffer was never set, so this passes only because a miss still writes an empty string.
    EXPECT_STREQ(buffer, "");
    std::vector<uint8_t> dib;
    EXPECT_FALSE(win32internal::LoadBitmapResource(bare, MAKEINTRESOURCEA(0x65), &dib));
    FreeLibrary(bare);
}

TEST_F(Resources, BitmapsByIdAndName) {
    struct Case {
        LPCSTR name;
        const char* what;
        std::vector<uint8_t> expect;  // empty: refused
    };
    // "#101" is the decimal form of 0x65, the value of IDB_CAMERA. "logo" and "LOGO" both match
    // the script's Logo. Id 7 is only a string and Icon1 an ICON, so neither loads as a bitmap.
    const Case cases[] = {
        {MAKEINTRESOURCEA(0x65), "id 0x65 (a #define)", EightBit().Packed()},
        {"#101", "#101", EightBit().Packed()},
        {MAKEINTRESOURCEA(200), "id 200, / separators", TwentyFourBit().Packed()},
        {"logo", "an absolute path", EightBit().Packed()},
        {"LOGO", "names without case", EightBit().Packed()},
        {"Up", "a path above the script's folder", TwentyFourBit().Packed()},
        {"Missing", "the file is missing", {}},
        {"nosuch", "no such resource", {}},
        {MAKEINTRESOURCEA(7), "no such id", {}},
        {"Icon1", "not a bitmap", {}},
        {"#abc", "not a number", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting with one byte in the vector makes a successful load prove that it replaces the
        // contents rather than appending.
        std::vector<uint8_t> dib = {0xAA};
        EXPECT_EQ(win32internal::LoadBitmapResource(module_, c.name, &dib), !c.expect.empty());
        if (!c.expect.empty()) {
            EXPECT_EQ(dib, c.expect);
        }
    }
}

TEST_F(Resources, MalformedBitmapFilesAreRefused) {
    // Copies the file and overwrites bytes from offset at; at() throws if a patch runs past the
    // end. The offsets below are header fields: 2 file size, 10 pixel offset, 14 info header size,
    // 18 width, 22 height, 26 planes, 28 bit count, 30 compression, 46 colour count.
    auto with = [](std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) file.at(at + i) = bytes[i];
        return file;
    };
    const std::vector<uint8_t> good8 = EightBit().File();     // 70 bytes, pixels at 62
    const std::vector<uint8_t> good24 = TwentyFourBit().File();  // 72 bytes, pixels at 56
    // Drops the last by bytes, leaving the size field as it was.
    auto shorter = [](const std::vector<uint8_t>& file, size_t by) {
        return std::vector<uint8_t>(file.begin(), file.end() - static_cast<std::ptrdiff_t>(by));
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
    };
    // Shortening good24 to 71 bytes and setting its size field to 71 keeps the headers consistent
    // but leaves the pixels one byte short of 16. An offset of 61 falls inside the 8-byte colour
    // table that ends at 62. A count of 257 exceeds the 256 an 8-bit table holds. A count of 3
    // needs 12 bytes of table where only 8 lie before the pixels.
    const Case cases[] = {
        {"good 8-bit", good8, true},
        {"good 24-bit", good24, true},
        {"a file size of 0 is allowed", with(good8, 2, {0, 0, 0, 0}), true},
        {"bad magic", with(good8, 0, {'B', 'N'}), false},
        {"one pixel byte short (file size field adjusted)", with(shorter(good24, 1), 2, {71, 0, 0, 0}), false},
        {"cut short", shorter(good24, 1), false},
        {"only the file header", std::vector<uint8_t>(good8.begin(), good8.begin() + 14), false},
        {"empty", {}, false},
        {"pixel offset past the end", with(good8, 10, {71, 0, 0, 0}), false},
        {"pixel offset inside the colour table", with(good8, 10, {61, 0, 0, 0}), false},
        {"a core header", with(good8, 14, {12, 0, 0, 0}), false},
        {"an info header longer than the file", with(good8, 14, {124, 0, 0, 0}), false},
        {"two planes", with(good8, 26, {2, 0}), false},
        {"7 bits", with(good8, 28, {7, 0}), false},
        {"more colours than 8 bits hold", with(good8, 46, {1, 1, 0, 0}), false},
        {"more colours than the file holds", with(good8, 46, {3, 0, 0, 0}), false},
        {"run-length compressed", with(good8, 30, {1, 0, 0, 0}), false},
        {"no width", with(good8, 18, {0, 0, 0, 0}), false},
        {"negative width", with(good8, 18, {0xFF, 0xFF, 0xFF, 0xFF}), false},
        {"no height", with(good8, 22, {0, 0, 0, 0}), false},
        {"a height no file holds", with(good8, 22, {0, 0, 0, 0x40}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script names this file Case, and each case overwrites it before loading, so each
        // load must read the bytes just written.
        WriteBytes("C:\\WINDOWS\\system32\\res\\case.bmp", c.file);
        std::vector<uint8_t> dib;
        EXPECT_EQ(win32internal::LoadBitmapResource(module_, "Case", &dib), c.ok);
    }
}

}  // namespace
