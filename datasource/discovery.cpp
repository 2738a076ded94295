// Makes the camera the device the capture mapper opens: its position among
// the image-class devices the system knows goes into SYSTEM.INI.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "datasource/twain_source.h"

namespace {

// SYSTEM.INI section in which DS_SelectCaptureDevice writes the VideoFormat, Device and Channel
// keys.
constexpr const char* kMapperSection = "VFWWDM.DRV";

// Reads a registry value under parent\subKey into out and always terminates it. The query is given
// size - 1 bytes so the last byte stays free for the terminator, which goes at the returned
// length, clamped to size - 1. Returns false when the key cannot be opened or the query fails, for
// example when the value does not fit. The value's type is not checked.
bool ReadString(HKEY parent, const std::string& subKey, const char* name, char* out, DWORD size) {
    HKEY key;
    if (RegOpenKeyA(parent, subKey.c_str(), &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, got = size - 1;
    const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(out), &got) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    out[got < size ? got : size - 1] = '\0';
    return true;
}

// Compares two strings without regard to case. The loop stops at the first terminator, and the
// final test is true only when both strings end together, so "Imag" and "Image" differ.
bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

// Uses the low 16 bits of each id as four upper-case hex digits. For example, vendor 0x1234 and
// product 0xAB give USB\VID_1234&PID_00AB.
std::string DS_HardwareId(DWORD vendorId, DWORD productId) {
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", static_cast<unsigned>(vendorId & 0xFFFF),
                  static_cast<unsigned>(productId & 0xFFFF));
    return id;
}

// Enumerates the devices under the dynamic Config Manager\Enum key in index order. Every
// image-class device met before the camera raises the count, and that count becomes the camera's
// Device number. The return is the camera flag as it was last set, which is 1 after the break. It
// is 0 when the key cannot be opened or no camera is met.
int DS_SelectCaptureDevice(DWORD vendorId, DWORD productId) {
    const std::string hardwareId = DS_HardwareId(vendorId, productId);
    HKEY devices;
    if (RegOpenKeyA(HKEY_DYN_DATA, "Config Manager\\Enum", &devices) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    if (RegQueryInfoKeyA(devices, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(devices);
        return 0;
    }
    int imageDevices = 0;
    bool camera = false;
    for (DWORD i = 0; i < count; ++i) {
        char name[41] = {};
        if (RegEnumKeyA(devices, i, name, sizeof name) != ERROR_SUCCESS) continue;
        char hardwareKey[513] = {};
        if (!ReadString(devices, name, "HardWareKey", hardwareKey, sizeof hardwareKey)) continue;
        // Only the id's length is compared, so any hardware key that begins with the id counts as
        // the camera, whatever follows it.
        camera = std::strncmp(hardwareKey, hardwareId.c_str(), hardwareId.size()) == 0;
        char cls[64] = {};
        // The class is read from HKLM\Enum\<hardware key>. A device whose class cannot be read is
        // skipped and not counted.
        if (!ReadString(HKEY_LOCAL_MACHINE, std::string("Enum\\") + hardwareKey, "Class", cls, sizeof cls)) continue;
        if (!SameText(cls, "Image")) continue;
        if (!camera) {
            ++imageDevices;
            continue;
        }
        // The -1 default for a missing Device entry never equals a count, so a first run always
        // writes. For example, with two other image devices listed before the camera, the section
        // gets Device=2, VideoFormat=0 and Channel=0. An equal value leaves the file untouched.
        if (static_cast<int>(GetPrivateProfileIntA(kMapperSection, "Device", -1, "SYSTEM.INI")) != imageDevices) {
            char device[16];
            std::snprintf(device, sizeof device, "%1d", imageDevices);
            WritePrivateProfileStringA(kMapperSection, "VideoFormat", "0", "SYSTEM.INI");
            WritePrivateProfileStringA(kMapperSection, "Device", device, "SYSTEM.INI");
            WritePrivateProfileStringA(kMapperSection, "Channel", "0", "SYSTEM.INI");
        }
        // Stopping at the camera keeps later devices from clearing the flag.
        break;
    }
    RegCloseKey(devices);
    return camera ? 1 : 0;
}
