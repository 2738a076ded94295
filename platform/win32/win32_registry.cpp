// Registry calls on the machine's store. A key handle carries its full path.
#include <cstring>
#include <string>

#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

struct RegKey {
    uint32_t magic;
    std::string path;
};

namespace {

constexpr uint32_t kKeyMagic = 0x5245474Bu;  // "REGK"

bool PathOf(HKEY key, std::string* path) {
    if (key == HKEY_LOCAL_MACHINE) {
        *path = "HKEY_LOCAL_MACHINE";
        return true;
    }
    if (key == HKEY_CURRENT_USER) {
        *path = "HKEY_CURRENT_USER";
        return true;
    }
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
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
    if (subKey && *subKey) path += std::string("\\") + subKey;
    regsim::Store& store = regsim::Store::Machine();
    if (regsim::Store::Canonical(path).empty()) return ERROR_FILE_NOT_FOUND;
    if (!store.KeyExists(path)) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!store.CreateKey(path)) return ERROR_ACCESS_DENIED;
    }
    *result = new RegKey{kKeyMagic, path};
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
    if (regsim::Store::Machine().Query(path, name ? name : "", &v) != regsim::Lookup::Found)
        return ERROR_FILE_NOT_FOUND;
    if (type) *type = v.type;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.data.size());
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
    if (!data && size) return ERROR_INVALID_PARAMETER;
    if (!regsim::Store::Machine().Set(path, name ? name : "", type, data, size)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    std::string path;
    if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}
