// Profile files: reading values, lists and numbers, and writing that keeps
// the rest of the file.
#include <cstring>
#include <optional>

#include "tests/win32sys/sys_fixture.h"

namespace {

// Mixed line ends on purpose: files come from editors of both kinds.
const char kSystemIni[] =
    "; machine settings\r\n"
    "[boot]\r\n"
    "  shell = Explorer.exe \r\n"
    "Camera=  \"  quoted value  \"\r\n"
    "single='abc'\r\n"
    "mismatched=\"abc'\r\n"
    "empty=\r\n"
    "novalue\n"
    "; commented=1\n"
    "\n"
    "[ Camera ]\n"
    "Port=0x378\n"
    "Width=640\n"
    "Height = -480\n"
    "Offset=+12abc\n"
    "Gain=abc\n"
    "Quoted=\"42\"\n"
    "Minus=-\n"
    "[Short]\n"
    "a=1\n"
    "bc=2\n";

// Each test starts with the same SYSTEM.INI in the Windows directory, where the bare names below
// resolve.
class Profile : public SysMachine {
protected:
    void SetUp() override {
        SysMachine::SetUp();
        WriteText("C:\\WINDOWS\\SYSTEM.INI", kSystemIni);
    }
};

TEST_F(Profile, ReadsValues) {
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* def;
        DWORD size;
        const char* expect;
        DWORD ret;
    };
    // File names match in any case, with or without the drive; a value loses its outer blanks and
    // one pair of matching quotes, while mismatched quotes stay; commented lines hold no keys; the
    // default loses its trailing blanks ("dflt  " gives "dflt"); a null default reads as "".
    const Case cases[] = {
        {"SYSTEM.INI", "boot", "shell", "d", 64, "Explorer.exe", 12},
        {"system.ini", "BOOT", "SHELL", "d", 64, "Explorer.exe", 12},
        {"C:\\WINDOWS\\SYSTEM.INI", "boot", "shell", "d", 64, "Explorer.exe", 12},
        {"\\windows\\system.ini", "boot", "shell", "d", 64, "Explorer.exe", 12},
        {"SYSTEM.INI", "boot", "camera", "d", 64, "  quoted value  ", 16},
        {"SYSTEM.INI", "boot", "single", "d", 64, "abc", 3},
        {"SYSTEM.INI", "boot", "mismatched", "d", 64, "\"abc'", 5},
        {"SYSTEM.INI", "boot", "empty", "d", 64, "", 0},
        {"SYSTEM.INI", "boot", "novalue", "d", 64, "", 0},
        {"SYSTEM.INI", "boot", "commented", "dflt", 64, "dflt", 4},
        {"SYSTEM.INI", "boot", "; commented", "dflt", 64, "dflt", 4},
        {"SYSTEM.INI", "boot", "missing", "dflt  ", 64, "dflt", 4},
        {"SYSTEM.INI", "boot", "missing", nullptr, 64, "", 0},
        {"SYSTEM.INI", "nosuch", "shell", "x", 64, "x", 1},
        {"SYSTEM.INI", "camera", "Port", "d", 64, "0x378", 5},
        {"SYSTEM.INI", "Camera", "height", "d", 64, "-480", 4},
        {"SYSTEM.INI", "Short", "shell", "d", 64, "d", 1},  // keys belong to their own section
        {"absent.ini", "boot", "shell", "dflt", 64, "dflt", 4},
        {"C:\\nowhere\\x.ini", "boot", "shell", "dflt", 64, "dflt", 4},
        // Truncation: size-1 characters and the NUL.
        {"SYSTEM.INI", "boot", "shell", "d", 13, "Explorer.exe", 12},
        {"SYSTEM.INI", "boot", "shell", "d", 12, "Explorer.ex", 11},
        {"SYSTEM.INI", "boot", "shell", "d", 5, "Expl", 4},
        {"SYSTEM.INI", "boot", "shell", "d", 1, "", 0},
        {"SYSTEM.INI", "boot", "missing", "default", 4, "def", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.section + "] " + c.key + " size " + std::to_string(c.size));
        char buffer[80];
        // Filling with '#' exposes any overrun and shows where the NUL went.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, c.def, buffer, c.size, c.file), c.ret);
        EXPECT_STREQ(buffer, c.expect);
        // For size 5, "Expl" and the NUL take bytes 0..4, so byte 5 stays '#'.
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    char untouched[4] = "xyz";
    // With size 0 nothing is written and 0 is returned.
    EXPECT_EQ(GetPrivateProfileStringA("boot", "shell", "d", untouched, 0, "SYSTEM.INI"), 0u);
    EXPECT_STREQ(untouched, "xyz");
}

TEST_F(Profile, NullKeyListsKeysAndNullSectionListsSections) {
    struct Case {
        const char* section;  // null: the section names
        DWORD size;
        std::string expect;  // with its NULs
        DWORD ret;
    };
    using namespace std::string_literals;
    // The return excludes the final NUL; cutting keeps size-2 characters plus two NULs (size 5:
    // "a\0b" then two NULs, 3); boot's list is 6+7+7+11+6+8 = 45; "[ Camera ]" is listed as
    // Camera; sections are 5+7+6 = 18, and size 8 keeps "boot\0C".
    const Case cases[] = {
        {"Short", 64, "a\0bc\0\0"s, 5},
        {"SHORT", 6, "a\0bc\0\0"s, 5},  // exactly fits
        {"Short", 5, "a\0b\0\0"s, 3},   // cut short: size-2 characters and two NULs
        {"Short", 3, "a\0\0"s, 1},
        {"Short", 2, "\0\0"s, 0},
        {"nosuch", 64, "\0\0"s, 0},
        {"boot", 64, "shell\0Camera\0single\0mismatched\0empty\0novalue\0\0"s, 45},
        {nullptr, 64, "boot\0Camera\0Short\0\0"s, 18},
        {nullptr, 8, "boot\0C\0\0"s, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(sections)") + " size " + std::to_string(c.size));
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        // When listing, the default "ignored" is not copied into the buffer.
        EXPECT_EQ(GetPrivateProfileStringA(c.section, nullptr, "ignored", buffer, c.size, "SYSTEM.INI"), c.ret);
        EXPECT_EQ(std::string(buffer, c.expect.size()), c.expect);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // A missing file still gives two NULs and 0; the default "x" is not copied.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "x", buffer, sizeof buffer, "absent.ini"), 0u);
    EXPECT_EQ(std::string(buffer, 2), std::string(2, '\0'));
    // Gives the same list as a null section: 18, then the final NUL at byte 18.
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "SYSTEM.INI"), 18u);
    EXPECT_EQ(std::string(buffer, 19), std::string("boot\0Camera\0Short\0", 19));
}

TEST_F(Profile, SectionEntries) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // Entries are whole "key=value" lines: 4 + 5 = 9 characters counting their NULs.
    EXPECT_EQ(GetPrivateProfileSectionA("short", buffer, sizeof buffer, "SYSTEM.INI"), 9u);
    EXPECT_EQ(std::string(buffer, 10), std::string("a=1\0bc=2\0\0", 10));
    std::memset(buffer, '#', sizeof buffer);
    // Size 7 keeps 5 characters, "a=1\0b", then two NULs.
    EXPECT_EQ(GetPrivateProfileSectionA("short", buffer, 7, "SYSTEM.INI"), 5u);
    EXPECT_EQ(std::string(buffer, 7), std::string("a=1\0b\0\0", 7));
    EXPECT_EQ(GetPrivateProfileSectionA("none", buffer, sizeof buffer, "SYSTEM.INI"), 0u);
}

TEST_F(Profile, ReadsNumbers) {
    struct Case {
        const char* section;
        const char* key;
        INT def;
        UINT expect;
    };
    // Only a leading sign and decimal digits are read, after quotes are stripped; text without a
    // digit gives 0, but an empty value, a missing key or a missing section gives the default, and
    // a negative default comes back as UINT.
    const Case cases[] = {
        {"Camera", "Width", 5, 640u},
        {"camera", "HEIGHT", 5, static_cast<UINT>(-480)},
        {"Camera", "Offset", 5, 12u},   // the leading number only
        {"Camera", "Gain", 5, 0u},      // no digit
        {"Camera", "Minus", 5, 0u},     // a sign alone
        {"Camera", "Port", 5, 0u},      // decimal only: "0x378" reads as 0
        {"Camera", "Quoted", 5, 42u},
        {"Camera", "Missing", 77, 77u},
        {"Camera", "Missing", -3, static_cast<UINT>(-3)},
        {"NoSection", "Width", 9, 9u},
        {"boot", "empty", 8, 8u},       // nothing to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GetPrivateProfileIntA(c.section, c.key, c.def, "SYSTEM.INI"), c.expect);
    }
    // A missing file also gives the default.
    EXPECT_EQ(GetPrivateProfileIntA("Camera", "Width", 3, "absent.ini"), 3u);
}

TEST_F(Profile, WritesKeepTheRestOfTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        const char* section;
        const char* key;
        const char* value;
        BOOL ret;
        std::optional<std::string> after;  // nullopt: still no file
    };
    // Output always uses CRLF, even from LF input; a key keeps the caller's case while its section
    // header keeps the file's; a new key follows the section's last entry; a new section follows a
    // blank line; a deleted section takes its blank line with it; deleting never creates a file; a
    // null section fails and leaves the file as it was.
    const Case cases[] = {
        {"creates file and section", std::nullopt, "boot", "shell", "x.exe", TRUE, "[boot]\r\nshell=x.exe\r\n"},
        {"replaces in place", "[boot]\nshell=a\n; note\nother=b\n", "BOOT", "Shell", "c", TRUE,
         "[boot]\r\nShell=c\r\n; note\r\nother=b\r\n"},
        {"adds after the section's last entry", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "z", "3", TRUE,
         "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
        {"appends a new section", "; head\r\n[a]\r\nx=1\r\n", "b", "y", "2", TRUE,
         "; head\r\n[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n"},
        {"deletes a key", "[a]\r\n;x=0\r\nx=1\r\ny=2\r\n", "a", "X", nullptr, TRUE, "[a]\r\n;x=0\r\ny=2\r\n"},
        {"deletes a section", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "A", nullptr, nullptr, TRUE, "[b]\r\ny=2\r\n"},
        {"deleting a missing key", "[a]\r\nx=1\r\n", "a", "q", nullptr, TRUE, "[a]\r\nx=1\r\n"},
        {"deleting from no file", std::nullopt, "a", "q", nullptr, TRUE, std::nullopt},
        {"deleting a section of no file", std::nullopt, "a", nullptr, nullptr, TRUE, std::nullopt},
        {"no section", "[a]\r\nx=1\r\n", nullptr, "x", "2", FALSE, "[a]\r\nx=1\r\n"},
        {"a value with blanks", "[a]\n", "a", "k", " two words ", TRUE, "[a]\r\nk= two words \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one file, so it is removed first; Host gives the host-side path of the
        // machine path.
        const std::filesystem::path host = Host("C:\\WINDOWS\\test.ini");
        std::filesystem::remove(host);
        if (c.before) WriteText("C:\\WINDOWS\\test.ini", *c.before);
        // The bare "test.ini" resolves into C:\WINDOWS, where the file was set up.
        EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, "test.ini"), c.ret);
        if (c.after) {
            EXPECT_EQ(ReadText("C:\\WINDOWS\\test.ini"), *c.after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(host));
        }
    }
}

TEST_F(Profile, WrittenValuesReadBack) {
    ASSERT_TRUE(WritePrivateProfileStringA("Camera", "Name", "  \"Front door\" ", "C:\\WINDOWS\\cam.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Camera", "Rate", "15", "cam.ini"));
    char buffer[32];
    // The outer blanks and quotes are stripped on reading, which leaves the 10 characters of Front
    // door.
    EXPECT_EQ(GetPrivateProfileStringA("camera", "name", "", buffer, sizeof buffer, "CAM.INI"), 10u);
    EXPECT_STREQ(buffer, "Front door");
    EXPECT_EQ(GetPrivateProfileIntA("CAMERA", "RATE", 0, "cam.ini"), 15u);
}

TEST_F(Profile, PathsOutsideTheWindowsDirectory) {
    // A folder that does not exist is not made.
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\data\\cam.ini"));
    // root_ holds the machine's C: drive, so C:\data is root_ / "data".
    EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
    std::filesystem::create_directories(root_ / "data");
    EXPECT_TRUE(WritePrivateProfileStringA("a", "b", "c", "C:\\data\\cam.ini"));
    EXPECT_EQ(ReadText("C:\\data\\cam.ini"), "[a]\r\nb=c\r\n");
    // Paths that climb above the drive root fail, and so do other drive letters.
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\..\\..\\escape.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "D:\\cam.ini"));
}

TEST_F(Profile, WinIni) {
    WriteText("C:\\WINDOWS\\WIN.INI", "[windows]\r\nload=\r\n[intl]\r\niCountry=49\r\n");
    char buffer[16];
    // The functions without a file name work on WIN.INI in the Windows directory.
    EXPECT_EQ(GetProfileStringA("Intl", "iCountry", "1", buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "49");
    EXPECT_EQ(GetProfileIntA("intl", "icountry", 1), 49u);
    EXPECT_EQ(GetProfileIntA("intl", "iMeasure", 1), 1u);
    ASSERT_TRUE(WriteProfileStringA("intl", "iMeasure", "0"));
    // [intl] is the last section, so the new key goes at the end of the file, and the rest of the
    // text is unchanged.
    EXPECT_EQ(ReadText("C:\\WINDOWS\\WIN.INI"), "[windows]\r\nload=\r\n[intl]\r\niCountry=49\r\niMeasure=0\r\n");
}

}  // namespace
