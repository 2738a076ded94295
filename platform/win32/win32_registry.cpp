// Registry calls on the machine's store. A key handle carries its full path.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

// What every non-predefined HKEY points to: a magic tag checked before each use, and the key's
// full path starting at its hive name. The object lives until RegCloseKey deletes it.
struct RegKey {
    uint32_t magic;
    std::string path;
};

namespace {

constexpr uint32_t kKeyMagic = 0x5245474Bu;  // "REGK"

struct Predefined {
    HKEY key;
    const char* path;
};
// Predefined handles stand for their hive names, which begin every path built here.
const Predefined kPredefined[] = {
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_USERS, "HKEY_USERS"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
};

bool IsPredefined(HKEY key) {
    for (const Predefined& p : kPredefined)
        if (p.key == key) return true;
    return false;
}

// Predefined handles resolve through the table; any other handle is dereferenced and its magic
// checked. It does not check that the key still exists.
bool PathOf(HKEY key, std::string* path) {
    for (const Predefined& p : kPredefined)
        if (p.key == key) {
            *path = p.path;
            return true;
        }
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    // Null and handle values in this band are refused before the handle is dereferenced.
    if (!key || (v & 0xFFFFFFF0u) == 0x80000000u) return false;
    if (key->magic != kKeyMagic) return false;
    *path = key->path;
    return true;
}

LONG Open(HKEY key, LPCSTR subKey, HKEY* result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
    // A null or empty subKey gives a new handle to the same key.
    if (subKey && *subKey) path += std::string("\\") + subKey;
    regsim::Store& store = regsim::Store::Machine();
    // A path the store cannot canonicalise counts as not found.
    if (regsim::Store::Canonical(path).empty()) return ERROR_FILE_NOT_FOUND;
    // The key is made only when creating and missing; an existing key is opened as is. Either way
    // each open allocates a fresh RegKey, even for a path already open, and the caller must close
    // it.
    if (!store.KeyExists(path)) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!store.CreateKey(path)) return ERROR_ACCESS_DENIED;
    }
    *result = new RegKey{kKeyMagic, path};
    return ERROR_SUCCESS;
}

// The key a handle names, which may have been deleted since it was opened.
// The hives' roots always exist.
LONG LiveKey(HKEY key, std::string* path) {
    if (!PathOf(key, path)) return ERROR_INVALID_HANDLE;
    // Hive roots skip the existence check.
    if (!IsPredefined(key) && !regsim::Store::Machine().KeyExists(*path)) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// A name into a caller's buffer of *size characters (with the NUL); on
// success *size becomes the length without it.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    // *size counts the NUL, so a 5-character name needs 6; when it is too small, *size is left
    // unchanged.
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result) { return Open(key, subKey, result, false); }
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, DWORD, HKEY* result) { return Open(key, subKey, result, false); }
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result) { return Open(key, subKey, result, true); }

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    std::string path;
    if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
    regsim::Value v;
    // Any lookup result other than Found, a missing key included, reads as file-not-found. A null
    // name asks for the key's unnamed value.
    if (regsim::Store::Machine().Query(path, name ? name : "", &v) != regsim::Lookup::Found)
        return ERROR_FILE_NOT_FOUND;
    if (type) *type = v.type;
    // Without a size pointer only the type can be returned, and passing data as well is an error.
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.data.size());
    // Null data with a size pointer is a size query: *size gets the length and the call succeeds.
    if (data && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (data && need) std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    std::string path;
    if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
    // Null data is allowed only with a zero size.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    if (!regsim::Store::Machine().Set(path, name ? name : "", type, data, size)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // Predefined handles are never freed.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    std::string path;
    if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR className,
                   LPDWORD classSize, PFILETIME lastWriteTime) {
    std::string path;
    if (LONG e = LiveKey(key, &path); e != ERROR_SUCCESS) return e;
    const std::vector<std::string> subKeys = regsim::Store::Machine().SubKeys(path);
    // The index is into SubKeys as returned on this call, so the order is whatever the store
    // gives.
    if (index >= subKeys.size()) return ERROR_NO_MORE_ITEMS;
    // A short name buffer returns ERROR_MORE_DATA before the class and time outputs are touched.
    if (LONG e = CopyName(subKeys[index], name, nameSize); e != ERROR_SUCCESS) return e;
    // Keys here have no class, and no write times are kept.
    if (className && classSize && *classSize) className[0] = '\0';
    if (classSize) *classSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    // nameSize is passed by value, so the caller never sees the updated length.
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
    std::string path;
    if (LONG e = LiveKey(key, &path); e != ERROR_SUCCESS) return e;
    // A data buffer is useless without its size.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    const auto values = regsim::Store::Machine().Values(path);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const auto& [valueName, value] = values[index];
    if (LONG e = CopyName(valueName, name, nameSize); e != ERROR_SUCCESS) return e;
    if (type) *type = value.type;
    const DWORD need = static_cast<DWORD>(value.data.size());
    if (data && *dataSize < need) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (data && need) std::memcpy(data, value.data.data(), need);
    // With null data, a dataSize pointer still receives the needed length.
    if (dataSize) *dataSize = need;
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime) {
    std::string path;
    if (LONG e = LiveKey(key, &path); e != ERROR_SUCCESS) return e;
    const regsim::Store& store = regsim::Store::Machine();
    const std::vector<std::string> keys = store.SubKeys(path);
    const auto all = store.Values(path);
    // Name lengths are in characters without the NUL and data lengths in bytes; all stay 0 for an
    // empty key.
    size_t longestKey = 0, longestName = 0, longestData = 0;
    for (const std::string& k : keys) longestKey = std::max(longestKey, k.size());
    for (const auto& [n, v] : all) {
        longestName = std::max(longestName, n.size());
        longestData = std::max(longestData, v.data.size());
    }
    if (className && classSize && *classSize) className[0] = '\0';
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(keys.size());
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(longestKey);
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(all.size());
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(longestName);
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(longestData);
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    std::string path;
    if (LONG e = LiveKey(key, &path); e != ERROR_SUCCESS) return e;
    if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;  // not a hive's root, nor the open key itself
    path += std::string("\\") + subKey;
    regsim::Store& store = regsim::Store::Machine();
    if (regsim::Store::Canonical(path).empty() || !store.KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // The version is asked on each call, so the deletion rule follows whatever platform is
    // reported.
    GetVersionExA(&version);
    // NT deletes leaves only; the Windows platform takes the whole tree.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && !store.SubKeys(path).empty()) return ERROR_ACCESS_DENIED;
    return store.DeleteKey(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    std::string path;
    if (LONG e = LiveKey(key, &path); e != ERROR_SUCCESS) return e;
    // A null name deletes the key's unnamed value.
    return regsim::Store::Machine().DeleteValue(path, name ? name : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
