// Camera discovery: the camera's position among the image-class devices the
// system lists goes to the capture mapper's section of SYSTEM.INI.
#include <string>
#include <vector>

#include "datasource/twain_source.h"
#include "tests/machine_fixture.h"

namespace {

// One device as the system lists it. It is a key named by enumKey under Config Manager\Enum in
// HKEY_DYN_DATA, plus, when both hardwareKey and cls are set, a Class value under
// HKEY_LOCAL_MACHINE\Enum\<hardwareKey>.
struct Device {
    const char* enumKey;
    const char* hardwareKey;  // nullptr: no HardWareKey value
    const char* cls;          // nullptr: no Enum record
};

// Creates the key if it is missing and stores value as REG_SZ, with the terminating NUL counted in
// the length. A failed create ends only this helper, since a fatal gtest assertion returns from
// the enclosing void function.
void SetString(HKEY root, const std::string& key, const char* name, const char* value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(root, key.c_str(), &k), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(k);
}

class Discovery : public MachineTest {
protected:
    void Devices(const std::vector<Device>& list) {
        for (const Device& d : list) {
            const std::string key = std::string("Config Manager\\Enum\\") + d.enumKey;
            if (d.hardwareKey) {
                SetString(HKEY_DYN_DATA, key, "HardWareKey", d.hardwareKey);
            } else {
                // A device without a hardware key still gets its Enum entry through a Problem
                // value, so discovery meets a listed device that has no HardWareKey value.
                SetString(HKEY_DYN_DATA, key, "Problem", "0");
            }
            // A class given without a hardware key is dropped, which is how the "no hardware key"
            // case lists a device with neither.
            if (d.hardwareKey && d.cls) SetString(HKEY_LOCAL_MACHINE, std::string("Enum\\") + d.hardwareKey, "Class", d.cls);
        }
    }
    std::string SystemIni() {
        std::vector<uint8_t> b = ReadHost("C:\\WINDOWS\\SYSTEM.INI");
        return std::string(b.begin(), b.end());
    }
    // Gives -1 when the VFWWDM.DRV section or its Device key is absent. The UINT result is cast
    // back so that this reads as -1.
    int DeviceIndex() { return static_cast<int>(GetPrivateProfileIntA("VFWWDM.DRV", "Device", -1, "SYSTEM.INI")); }
};

TEST_F(Discovery, HardwareIdentifier) {
    EXPECT_EQ(DS_HardwareId(0x1234, 2), "USB\\VID_1234&PID_0002");
    // Only the low 16 bits of each id are kept, as four upper-case hex digits: 0xABCDEF12 gives
    // EF12 and 0x10B41 gives 0B41.
    EXPECT_EQ(DS_HardwareId(0xABCDEF12, 0x10B41), "USB\\VID_EF12&PID_0B41");
}

TEST_F(Discovery, CameraSecondOfTwoImageDevices) {
    Devices({{"0001", "PCI\\VEN_8086&DEV_7000\\0", "System"},
             {"0002", "USB\\VID_0AAA&PID_0001\\5&1&0&1", "Image"},
             {"0003", "USB\\VID_1234&PID_0002\\5&2D5F&0&1", "Image"},
             {"0004", "USB\\VID_0BBB&PID_0001\\5&1&0&2", "Image"}});
    // The System-class device is not counted. Among the Image devices 0002, 0003 and 0004 the
    // camera's zero-based position is 1, and the result equals the index written.
    EXPECT_EQ(DS_SelectCaptureDevice(0x1234, 2), 1);
    EXPECT_EQ(DeviceIndex(), 1);
    // The default 9 would show through if these keys were missing, so 0 proves both are written
    // beside Device.
    EXPECT_EQ(GetPrivateProfileIntA("VFWWDM.DRV", "VideoFormat", 9, "SYSTEM.INI"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("VFWWDM.DRV", "Channel", 9, "SYSTEM.INI"), 0u);
    // Already right: the file is not written again.
    WriteHost("C:\\WINDOWS\\SYSTEM.INI", {'[', 'V', 'F', 'W', 'W', 'D', 'M', '.', 'D', 'R', 'V', ']', '\r', '\n', 'D',
                                           'e', 'v', 'i', 'c', 'e', '=', '1', '\r', '\n'});
    // The hand-written file holds only Device=1, with no VideoFormat or Channel. An unchanged file
    // afterwards therefore shows it was not rewritten even with those keys absent.
    const std::string before = SystemIni();
    EXPECT_EQ(DS_SelectCaptureDevice(0x1234, 2), 1);
    EXPECT_EQ(SystemIni(), before);
}

// Cases where nothing is written; the result is the camera test of the last
// device that had a hardware key.
TEST_F(Discovery, NothingWritten) {
    const struct {
        const char* name;
        std::vector<Device> devices;
        int result;
    } cases[] = {
        {"no devices", {}, 0},
        {"camera not image class", {{"0001", "USB\\VID_1234&PID_0002\\1", "USB"}}, 1},
        {"camera without Enum record", {{"0001", "USB\\VID_1234&PID_0002\\1", nullptr}}, 1},
        {"camera then another", {{"0001", "USB\\VID_1234&PID_0002\\1", "Media"}, {"0002", "ROOT\\X\\0", "Image"}}, 0},
        {"other product", {{"0001", "USB\\VID_1234&PID_0003\\1", "Image"}}, 0},
        {"lower case id", {{"0001", "usb\\vid_1234&pid_0002\\1", "Image"}}, 0},
        {"no hardware key", {{"0001", nullptr, nullptr}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty machine store, so the previous case's devices are not
        // listed again.
        regsim::Store::Machine().Clear();
        Devices(c.devices);
        EXPECT_EQ(DS_SelectCaptureDevice(0x1234, 2), c.result);
        EXPECT_FALSE(ExistsHost("C:\\WINDOWS\\SYSTEM.INI"));
    }
}

TEST_F(Discovery, ClassComparedWithoutCase) {
    Devices({{"0001", "USB\\VID_1234&PID_0002\\1", "IMAGE"}});
    EXPECT_EQ(DS_SelectCaptureDevice(0x1234, 2), 1);
    // IMAGE matches Image here, while the "lower case id" case shows that the hardware key match
    // does respect case.
    EXPECT_EQ(DeviceIndex(), 0);
}

TEST_F(Discovery, SystemWithoutDynamicData) {
    // No Config Manager\Enum entries exist at all: the result is 0 and no SYSTEM.INI appears.
    EXPECT_EQ(DS_SelectCaptureDevice(0x1234, 2), 0);
    EXPECT_FALSE(ExistsHost("C:\\WINDOWS\\SYSTEM.INI"));
}

}  // namespace
