// Registry enumeration and deletion, language, the platform clock, the last
// error and COM initialisation.
#include <cstring>
#include <thread>

#include "platform/nt/kernel_control.h"
#include "tests/win32sys/sys_fixture.h"

namespace {

class Registry : public SysMachine {
protected:
    // A failure is recorded with the path, but the test carries on with whatever handle the call
    // left.
    HKEY Create(HKEY root, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyA(root, path, &k), ERROR_SUCCESS) << path;
        return k;
    }
    // Walks indexes from 0 until the first failure, which must be ERROR_NO_MORE_ITEMS; any other
    // error ends the list and fails the check.
    std::vector<std::string> Enumerate(HKEY key) {
        std::vector<std::string> names;
        char name[64];
        LONG e;
        for (DWORD i = 0; (e = RegEnumKeyA(key, i, name, sizeof name)) == ERROR_SUCCESS; ++i) names.push_back(name);
        EXPECT_EQ(e, ERROR_NO_MORE_ITEMS);
        return names;
    }
};

using Names = std::vector<std::string>;

// The devices are created out of alphabetical order and in mixed case, so the expected order can
// only come from arrival.
TEST_F(Registry, SubkeysEnumerateInTheOrderTheyArrived) {
    HKEY e = Create(HKEY_DYN_DATA, "Config Manager\\Enum");
    for (const char* device : {"C0003", "A0001", "b0002"}) RegCloseKey(Create(e, device));
    RegCloseKey(Create(e, "A0001\\Child"));                      // a grandchild is not listed
    RegCloseKey(Create(HKEY_DYN_DATA, "Config Manager\\Enum2"));  // nor a sibling sharing the prefix
    EXPECT_EQ(Enumerate(e), (Names{"C0003", "A0001", "b0002"}));
    // The same key by the kernel's name for the hive.
    EXPECT_TRUE(regsim::Store::Machine().KeyExists("\\Registry\\DYN_DATA\\Config Manager\\Enum\\b0002"));
    // The lowercase kernel path still finds the keys, so hive names and paths match without case,
    // and only immediate children are listed.
    EXPECT_EQ(regsim::Store::Machine().SubKeys("\\registry\\dyn_data\\config manager"), (Names{"Enum", "Enum2"}));

    // A device that leaves and comes back is the newest.
    ASSERT_EQ(RegDeleteKeyA(e, "c0003"), ERROR_SUCCESS);
    // Deleting "c0003" removed "C0003" without regard to case; creating it again appends it after
    // the others.
    RegCloseKey(Create(e, "C0003"));
    EXPECT_EQ(Enumerate(e), (Names{"A0001", "b0002", "C0003"}));
    RegCloseKey(e);

    // And the order survives a restart of the machine.
    machine::Detach();
    // Reattaching to the same root reloads the store from the folder, with the enumeration order
    // kept.
    ASSERT_TRUE(machine::SetRoot(root_));
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_DYN_DATA, "Config Manager\\Enum", &again), ERROR_SUCCESS);
    EXPECT_EQ(Enumerate(again), (Names{"A0001", "b0002", "C0003"}));
    RegCloseKey(again);
}

TEST_F(Registry, EnumKeyExSizes) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Devices");
    RegCloseKey(Create(k, "Camera"));
    struct Case {
        DWORD size;
        LONG ret;
        DWORD sizeAfter;
        const char* name;
    };
    // On success size becomes the name length without its NUL, so 7 is the smallest buffer that
    // works for "Camera". On ERROR_MORE_DATA the size stays as passed and the name buffer is
    // untouched, so the needed size is not reported here.
    const Case cases[] = {
        {64, ERROR_SUCCESS, 6, "Camera"},
        {7, ERROR_SUCCESS, 6, "Camera"},  // "Camera" and its NUL exactly
        {6, ERROR_MORE_DATA, 6, ""},
        {0, ERROR_MORE_DATA, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char name[64] = "";
        DWORD size = c.size;
        // The class buffer starts non-empty, so success must overwrite it with an empty string and
        // a length of zero.
        char cls[8] = "x";
        DWORD clsSize = sizeof cls;
        FILETIME time{1, 1};
        EXPECT_EQ(RegEnumKeyExA(k, 0, name, &size, nullptr, cls, &clsSize, &time), c.ret);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_STREQ(name, c.name);
        if (c.ret == ERROR_SUCCESS) {
            EXPECT_STREQ(cls, "");
            EXPECT_EQ(clsSize, 0u);
        }
    }
    char name[8];
    DWORD size = sizeof name;
    // Index 1 is past the only subkey.
    EXPECT_EQ(RegEnumKeyExA(k, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // With 6 bytes RegEnumKeyA fails the same way, having no room for the NUL.
    EXPECT_EQ(RegEnumKeyA(k, 0, name, 6), ERROR_MORE_DATA);
    RegCloseKey(k);
}

TEST_F(Registry, ValuesEnumerateWithTheirData) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Test");
    // The expected bytes 4, 3, 2, 1 are this value's memory layout on a little-endian host.
    const DWORD gain = 0x01020304;
    const char model[] = "Model 7";  // 8 bytes with the NUL
    ASSERT_EQ(RegSetValueExA(k, "Gain", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gain), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "ModelName", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    struct Case {
        DWORD index;
        DWORD nameSize, dataSize;
        LONG ret;
        const char* name;
        DWORD nameAfter, type, dataAfter;
        std::vector<uint8_t> data;
    };
    // Values enumerate in creation order. A data buffer of 7 for the 8-byte ModelName gives
    // ERROR_MORE_DATA, still returns the name and type, and sets dataSize to the 8 it needs. A
    // name buffer of 9 for the 9-character name fails before anything is written: name empty, type
    // still 99, dataSize still 16. Past the last value every output keeps its input.
    const Case cases[] = {
        {0, 16, 16, ERROR_SUCCESS, "Gain", 4, REG_DWORD, 4, {4, 3, 2, 1}},
        {1, 16, 16, ERROR_SUCCESS, "ModelName", 9, REG_SZ, 8, {'M', 'o', 'd', 'e', 'l', ' ', '7', 0}},
        {1, 16, 8, ERROR_SUCCESS, "ModelName", 9, REG_SZ, 8, {'M', 'o', 'd', 'e', 'l', ' ', '7', 0}},
        {1, 16, 7, ERROR_MORE_DATA, "ModelName", 9, REG_SZ, 8, {}},  // the size it needs
        {1, 9, 16, ERROR_MORE_DATA, "", 9, 99, 16, {}},               // no room for the NUL
        {2, 16, 16, ERROR_SUCCESS, "Empty", 5, REG_BINARY, 0, {}},
        {3, 16, 16, ERROR_NO_MORE_ITEMS, "", 16, 99, 16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " sizes " + std::to_string(c.nameSize) + "/" +
                     std::to_string(c.dataSize));
        char name[32] = "";
        DWORD nameSize = c.nameSize, dataSize = c.dataSize, type = 99;
        uint8_t data[32] = {};
        EXPECT_EQ(RegEnumValueA(k, c.index, name, &nameSize, nullptr, &type, data, &dataSize), c.ret);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(nameSize, c.nameAfter);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(dataSize, c.dataAfter);
        if (c.ret == ERROR_SUCCESS) {
            EXPECT_EQ(std::vector<uint8_t>(data, data + dataSize), c.data);
        }
    }
    // Sizes only, no data buffer.
    char name[32];
    // With a null data pointer the call succeeds and reports only the size.
    DWORD nameSize = sizeof name, dataSize = 0;
    EXPECT_EQ(RegEnumValueA(k, 1, name, &nameSize, nullptr, nullptr, nullptr, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(dataSize, 8u);

    // Deletion ignores case, so the second delete finds nothing.
    EXPECT_EQ(RegDeleteValueA(k, "gain"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "Gain"), ERROR_FILE_NOT_FOUND);
    nameSize = sizeof name;
    // The remaining values close up, so index 0 now holds ModelName.
    EXPECT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ModelName");
    RegCloseKey(k);
}

TEST_F(Registry, QueryInfoKey) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Test");
    for (const char* sub : {"ab", "LongestName", "c"}) RegCloseKey(Create(k, sub));
    RegCloseKey(Create(k, "ab\\MuchLongerGrandchildName"));  // not an immediate subkey
    const char text[] = "twelve chars";                    // 13 bytes with the NUL
    const DWORD one = 1;
    RegSetValueExA(k, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegSetValueExA(k, "LongValueName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    // Every output starts at 99, so one left unwritten shows up.
    DWORD subKeys = 99, maxSubKey = 99, maxClass = 99, values = 99, maxName = 99, maxData = 99, security = 99;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, &maxClass, &values, &maxName,
                               &maxData, &security, nullptr),
              ERROR_SUCCESS);
    // Only immediate subkeys count: 3 of them. The longest is "LongestName" at 11, not the longer
    // grandchild name. maxData is the text's 13 bytes, larger than the 4-byte DWORD.
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 11u);  // "LongestName"
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 13u);  // "LongValueName"
    EXPECT_EQ(maxData, 13u);

    // Create on the existing "c" opens it; a key with nothing under it reports zero for every
    // count and maximum.
    HKEY empty = Create(k, "c");
    ASSERT_EQ(RegQueryInfoKeyA(empty, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(maxSubKey, 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(maxName, 0u);
    EXPECT_EQ(maxData, 0u);
    RegCloseKey(empty);
    RegCloseKey(k);
}

TEST_F(Registry, DeletingKeys) {
    struct Case {
        const char* name;
        DWORD major, minor, platform;
        const char* remove;
        LONG ret;
        bool childLeft, leafLeft;
    };
    // Deletion depends on the platform set per case. NT refuses a key with subkeys and deletes
    // only a leaf. The Windows platform removes "PARENT" and its whole tree, matched without case.
    // An empty name is rejected rather than taken as the key itself.
    const Case cases[] = {
        {"NT refuses a key with subkeys", 5, 0, VER_PLATFORM_WIN32_NT, "Parent", ERROR_ACCESS_DENIED, true, true},
        {"NT deletes a leaf", 5, 0, VER_PLATFORM_WIN32_NT, "Parent\\Child\\Leaf", ERROR_SUCCESS, true, false},
        {"the Windows platform deletes the tree", 4, 10, VER_PLATFORM_WIN32_WINDOWS, "PARENT", ERROR_SUCCESS, false,
         false},
        {"a missing key", 5, 0, VER_PLATFORM_WIN32_NT, "Parent\\Nope", ERROR_FILE_NOT_FOUND, true, true},
        {"no name", 5, 0, VER_PLATFORM_WIN32_NT, "", ERROR_INVALID_PARAMETER, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, since an earlier case may have deleted the tree.
        regsim::Store::Machine().Clear();
        win32sim::SetVersion(c.major, c.minor, c.platform);
        HKEY root = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del");
        RegCloseKey(Create(root, "Parent\\Child\\Leaf"));
        EXPECT_EQ(RegDeleteKeyA(root, c.remove), c.ret);
        EXPECT_EQ(regsim::Store::Machine().KeyExists("HKLM\\SOFTWARE\\Del\\Parent\\Child"), c.childLeft);
        EXPECT_EQ(regsim::Store::Machine().KeyExists("HKLM\\SOFTWARE\\Del\\Parent\\Child\\Leaf"), c.leafLeft);
        RegCloseKey(root);
    }
    // Back to the version the fixture sets.
    win32sim::SetVersion(5, 0);
}

TEST_F(Registry, HandlesOfDeletedKeys) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone");
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"), ERROR_SUCCESS);
    char name[16];
    DWORD size = sizeof name, count = 0;
    // The handle outlives its key: every read through it reports ERROR_KEY_DELETED, yet closing it
    // still succeeds.
    EXPECT_EQ(RegEnumKeyA(k, 0, name, sizeof name), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A null handle is not a key at all.
    EXPECT_EQ(RegEnumKeyA(nullptr, 0, name, sizeof name), ERROR_INVALID_HANDLE);
    // A hive's root enumerates even before anything is written to it.
    EXPECT_EQ(RegEnumKeyA(HKEY_USERS, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
}

TEST(Language, AMachineSetting) {
    EXPECT_EQ(GetSystemDefaultLangID(), 1033);
    EXPECT_EQ(GetUserDefaultLangID(), 1033);
    // 1033 and 0x0409 are the same number, English with the US sublanguage.
    EXPECT_EQ(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0x0409);
    // The user default follows the system setting, and a new thread sees the same value.
    win32sim::SetSystemDefaultLangID(MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT));
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
    LANGID seen = 0;
    std::thread([&] { seen = GetUserDefaultLangID(); }).join();  // not a per-thread setting
    EXPECT_EQ(seen, 0x0407);
    EXPECT_EQ(PRIMARYLANGID(GetSystemDefaultLangID()), LANG_GERMAN);
    EXPECT_EQ(SUBLANGID(GetSystemDefaultLangID()), SUBLANG_DEFAULT);
    // Restored by hand, since this test has no fixture to reset the machine-wide setting.
    win32sim::SetSystemDefaultLangID(1033);
}

TEST(LastError, PerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD before = 99, after = 99;
    std::thread([&] {
        before = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
        after = GetLastError();
    }).join();
    // A new thread starts with no error, and its own value never reaches the calling thread.
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Cleared so later tests on this thread start at 0.
    SetLastError(0);
}

TEST(Com, CountedPerThread) {
    // The thread must start with no initialisation left from earlier tests.
    ASSERT_EQ(win32sim::ComInitCount(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // Both calls count, the S_FALSE one included, so two uninitialise calls are needed to return
    // to zero.
    EXPECT_EQ(win32sim::ComInitCount(), 2);

    struct Seen {
        int countAtStart;
        HRESULT first, again, otherMode;
        int countInside, countAfter;
    } seen{};
    std::thread([&] {
        seen.countAtStart = win32sim::ComInitCount();
        seen.first = CoInitialize(nullptr);
        seen.again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Asking for the other mode fails and is not counted, so the count inside stays 2.
        seen.otherMode = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        seen.countInside = win32sim::ComInitCount();
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many: stays at none
        seen.countAfter = win32sim::ComInitCount();
    }).join();
    EXPECT_EQ(seen.countAtStart, 0);
    EXPECT_EQ(seen.first, S_OK);
    EXPECT_EQ(seen.again, S_FALSE);
    EXPECT_EQ(seen.otherMode, RPC_E_CHANGED_MODE);
    EXPECT_TRUE(FAILED(seen.otherMode));
    EXPECT_EQ(seen.countInside, 2);
    EXPECT_EQ(seen.countAfter, 0);

    EXPECT_EQ(win32sim::ComInitCount(), 2);  // the other thread's calls are its own
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(win32sim::ComInitCount(), 0);
    // Once the count is back to zero, either mode is accepted.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // a fresh start may pick either mode
    CoUninitialize();
    int reserved = 0;
    // A non-null reserved pointer is refused and adds nothing to the count.
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(win32sim::ComInitCount(), 0);
}

TEST(Clock, TickCountIsPlatformTime) {
    // The platform clock counts 100-nanosecond units, and dividing by 10000 gives the milliseconds
    // GetTickCount returns, so the tick must fall between the two readings.
    const DWORD before = static_cast<DWORD>(ntsim::Now100ns() / 10000);
    const DWORD tick = GetTickCount();
    const DWORD after = static_cast<DWORD>(ntsim::Now100ns() / 10000);
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, after);
    // Sleep runs on the platform clock: on a fast clock 200 platform
    // milliseconds pass however little real time that takes.
    ntsim::SetClockScale(50.0);
    const DWORD start = GetTickCount();
    Sleep(200);
    // Unsigned subtraction gives the elapsed ticks even if the count wraps between the readings.
    const DWORD slept = GetTickCount() - start;
    // Back to real speed before the check, so whatever runs afterwards is not on the fast clock.
    ntsim::SetClockScale(1.0);
    EXPECT_GE(slept, 200u);
}

}  // namespace
