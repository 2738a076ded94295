// The machine's registry store and its drive.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/nt/ntddk.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"

namespace {

// Each test gets its own folder as the machine's drive root. TearDown detaches before deleting
// that folder, so no test sees another test's keys or files.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps parallel or leftover runs from sharing a root.
        root_ = std::filesystem::temp_directory_path() / ("tq-platform-test-" + std::to_string(rd()));
        ASSERT_TRUE(machine::SetRoot(root_));
    }
    void TearDown() override {
        machine::Detach();
        std::filesystem::remove_all(root_);
    }
    // Every test works on the store returned by Machine(), the same store that SetRoot and Detach
    // act on.
    regsim::Store& store() { return regsim::Store::Machine(); }
    std::filesystem::path root_;
};

// Kernel paths under \Registry\MACHINE, the long and short machine hive names, a trailing
// backslash and any letter case all reach the same key and value. Canonical gives an empty result
// for another hive or for a bare \Registry, and a path with no hive prefix cannot be written at
// all.
TEST_F(MachineTest, KernelAndUserPathsNameTheSameKeyWithoutCase) {
    ASSERT_TRUE(store().SetDword("\\Registry\\MACHINE\\SOFTWARE\\Orvane\\Cam", "Hue", 180));
    EXPECT_EQ(store().GetDword("HKEY_LOCAL_MACHINE\\software\\orvane\\CAM", "hue"), 180u);
    EXPECT_EQ(store().GetDword("HKLM\\SOFTWARE\\Orvane\\Cam\\", "HUE"), 180u);
    EXPECT_TRUE(store().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane"));  // parents exist
    EXPECT_EQ(regsim::Store::Canonical("HKEY_CLASSES_ROOT\\x"), "");
    EXPECT_EQ(regsim::Store::Canonical("\\Registry"), "");
    EXPECT_FALSE(store().SetDword("SOFTWARE\\NoHive", "x", 1));
}

TEST_F(MachineTest, TheRegistrySurvivesARestart) {
    // The bytes hold a quote, a backslash, a NUL and a high byte, and the stored form must carry
    // each of them back unchanged. The value name beside them holds a quote and ends in a
    // backslash.
    const char binary[] = {'a', '"', '\\', 0, '\x7f'};
    store().SetDword("HKLM\\SOFTWARE\\A", "Shutter  ", 0xDEADBEEF);
    store().Set("HKLM\\SOFTWARE\\A", "Odd \"name\"\\", REG_BINARY, binary, sizeof binary);
    store().CreateKey("HKLM\\SOFTWARE\\Empty");
    // Detach drops the keys from memory, as the next line checks. Attaching to the same root again
    // must reload them from what was saved under it.
    machine::Detach();
    EXPECT_FALSE(store().KeyExists("HKLM\\SOFTWARE\\A"));
    ASSERT_TRUE(machine::SetRoot(root_));
    EXPECT_EQ(store().GetDword("HKLM\\SOFTWARE\\A", "Shutter  "), 0xDEADBEEFu);
    EXPECT_EQ(store().GetDword("HKLM\\SOFTWARE\\A", "Shutter"), std::nullopt);  // the blanks are part of the name
    regsim::Value v;
    ASSERT_EQ(store().Query("HKLM\\SOFTWARE\\A", "Odd \"name\"\\", &v), regsim::Lookup::Found);
    EXPECT_EQ(v.type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_EQ(v.data, std::vector<uint8_t>(binary, binary + sizeof binary));
    // A key with no values is kept across the restart too.
    EXPECT_TRUE(store().KeyExists("HKLM\\SOFTWARE\\Empty"));
}

// Query tells a missing key (NoKey) apart from a present key that lacks the value (NoValue). Value
// names match without case, and DeleteKey takes the subkeys with it.
TEST_F(MachineTest, QueryAndDelete) {
    regsim::Value v;
    EXPECT_EQ(store().Query("HKLM\\SOFTWARE\\Missing", "x", &v), regsim::Lookup::NoKey);
    store().SetDword("HKLM\\SOFTWARE\\K\\Sub", "x", 1);
    EXPECT_EQ(store().Query("HKLM\\SOFTWARE\\K\\Sub", "y", &v), regsim::Lookup::NoValue);
    EXPECT_TRUE(store().DeleteValue("HKLM\\SOFTWARE\\K\\Sub", "X"));
    EXPECT_EQ(store().ValueNames("HKLM\\SOFTWARE\\K\\Sub").size(), 0u);
    EXPECT_TRUE(store().DeleteKey("HKLM\\SOFTWARE\\K"));
    EXPECT_FALSE(store().KeyExists("HKLM\\SOFTWARE\\K\\Sub"));
}

// The Rtl routines take UTF-16 paths. RTL_QUERY_REGISTRY_DIRECT copies the value straight into
// EntryContext. The zeroed q[2] ends the table, and "val" finds "Val" because names match without
// case.
TEST_F(MachineTest, KernelRegistryRoutines) {
    std::u16string path = u"\\Registry\\MACHINE\\SOFTWARE\\Test";
    ULONG value = 7;
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path.c_str(), u"Val", REG_DWORD, &value, 4), STATUS_SUCCESS);
    ULONG out = 0, missing = 99;
    RTL_QUERY_REGISTRY_TABLE q[3] = {};
    q[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    q[0].Name = const_cast<PWSTR>(u"val");
    q[0].EntryContext = &out;
    q[1].Flags = RTL_QUERY_REGISTRY_DIRECT;
    q[1].Name = const_cast<PWSTR>(u"Missing");
    q[1].EntryContext = &missing;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), q, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(missing, 99u);  // no default given: untouched
    // Adding REQUIRED turns the same missing value into STATUS_OBJECT_NAME_NOT_FOUND. A key that
    // does not exist gives that status too.
    q[1].Flags |= RTL_QUERY_REGISTRY_REQUIRED;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), q, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\MACHINE\\SOFTWARE\\Nope", q, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// MapPath turns a C: path into a path under root_. A leading backslash means the drive root, and
// ".." is resolved inside the path.
TEST_F(MachineTest, PathsStayOnTheDrive) {
    std::filesystem::create_directories(root_ / "WINDOWS" / "Twain_32");
    EXPECT_EQ(machine::MapPath("C:\\WINDOWS\\system32\\drivers\\info.dat"),
              root_ / "WINDOWS" / "system32" / "drivers" / "info.dat");
    // Existing folders are found whatever the case the caller writes.
    EXPECT_EQ(machine::MapPath("c:\\windows\\TWAIN_32\\TQ4800\\camera.bmp"),
              root_ / "WINDOWS" / "Twain_32" / "TQ4800" / "camera.bmp");
    EXPECT_EQ(machine::MapPath("\\twain.bmp"), root_ / "twain.bmp");
    EXPECT_EQ(machine::MapPath("C:\\a\\..\\b.txt"), root_ / "b.txt");
    // These are refused: a climb above the drive, a relative path, another drive letter, a second
    // colon as in stream syntax, and a climb out through an existing folder.
    const char* refused[] = {"C:\\..\\etc\\passwd", "..\\x", "D:\\x", "C:\\a\\..\\..\\x", "C:\\x:stream",
                             "C:\\WINDOWS\\..\\..\\..\\tmp"};
    for (const char* p : refused) EXPECT_TRUE(machine::MapPath(p).empty()) << p;
    // With no root attached every path maps to empty. Attaching again leaves the fixture as SetUp
    // made it for TearDown.
    machine::Detach();
    EXPECT_TRUE(machine::MapPath("C:\\x").empty());
    ASSERT_TRUE(machine::SetRoot(root_));
}

}  // namespace
