// The compression manager: finds a driver by "type.handler" in the driver
// list, loads its module once (DRV_LOAD, DRV_ENABLE), opens one driver
// instance per ICOpen (DRV_OPEN with an ICOPEN) and relays every message to
// the module's DriverProc; the last close disables and frees the driver
// (DRV_CLOSE, DRV_DISABLE, DRV_FREE) and unloads the module.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"

namespace {

// Registry key whose values, named "type.handler", give a driver's file. ICInstall writes it and
// DriverFileFor reads it with the Reg calls; ICRemove and InstalledHandlers reach the same key
// through the regsim store by its full path.
const char kDriversKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
// Tag written into every ICHandle and cleared by ICClose before the delete; whether an HIC is open
// is decided by membership in g_handles, not by this tag.
constexpr uint32_t kIcMagic = 0x48494321u;  // "!CIH"
// GetDriverModuleHandle rejects any HDRVR whose first field does not hold this value.
constexpr uint32_t kDrvMagic = 0x44525652u;  // "RVRD"

// One loaded driver module, shared by all its open instances.
struct DriverModule {
    std::string fileName;  // as the driver list names it, compared without case
    HMODULE module = nullptr;
    DRIVERPROC proc = nullptr;
    // Live instances of the module plus any open in progress; Release unloads the module when this
    // drops to zero.
    int opens = 0;
};

// What the driver sees as its HDRVR.
struct DriverHandle {
    uint32_t magic = kDrvMagic;
    // Set by Acquire before DRV_LOAD is sent, so GetDriverModuleHandle already works while the
    // driver handles DRV_LOAD.
    DriverModule* driver = nullptr;
};

}  // namespace

// The object an HIC points to. The DriverHandle is embedded, so the HDRVR the driver sees is
// &handle and lives exactly as long as the ICHandle. driverId holds DRV_OPEN's result and is
// passed back as the first argument of every later message.
struct ICHandle {
    uint32_t magic = kIcMagic;
    DWORD fccType = 0, fccHandler = 0;
    DriverHandle handle;
    DWORD_PTR driverId = 0;
};

namespace {

// Recursive because ICInfo holds it while calling ICOpen and ICClose, which lock it again.
std::recursive_mutex g_lock;  // the manager's tables; drivers may call back into it
// Owns the DriverModule objects: one per loaded file, matched by name without case.
std::vector<DriverModule*> g_drivers;
std::set<const ICHandle*> g_handles;  // open handles: a closed one is never touched again

// Low byte first: mmioFOURCC('v','i','d','c') gives "vidc". A zero byte stays in the string as an
// embedded NUL.
std::string FourCCText(DWORD f) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((f >> (8 * i)) & 0xFF);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lowers each of the four bytes on its own, so 'VIDC' becomes 'vidc' and non-letters pass
// unchanged.
DWORD LowerFourCC(DWORD f) {
    DWORD r = 0;
    for (int i = 0; i < 4; ++i)
        r |= static_cast<DWORD>(std::tolower(static_cast<unsigned char>((f >> (8 * i)) & 0xFF))) << (8 * i);
    return r;
}

std::string EntryName(DWORD fccType, DWORD fccHandler) { return FourCCText(fccType) + "." + FourCCText(fccHandler); }

// Queries twice, first for type and size, then for the data. It fails on a non-REG_SZ value or on
// either failed call. The buffer has one extra zero byte, so data stored without a terminator
// still ends.
bool ReadString(HKEY key, const std::string& name, std::string* out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::vector<BYTE> data(size + 1, 0);
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    out->assign(reinterpret_cast<const char*>(data.data()));
    return true;
}

// The driver file registered for the pair, or empty.
std::string DriverFileFor(DWORD fccType, DWORD fccHandler) {
    HKEY key = nullptr;
    // A missing key gives the same empty result as a missing value, and callers treat empty as
    // "not installed".
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::string file;
    if (!ReadString(key, EntryName(fccType, fccHandler), &file)) file.clear();
    RegCloseKey(key);
    return file;
}

// Handlers of the type that have a driver entry, in the order they were installed.
std::vector<DWORD> InstalledHandlers(DWORD fccType) {
    std::vector<DWORD> out;
    // Only names of exactly nine characters whose first five match this lowered prefix count; the
    // handler keeps the name's own case. For example "VIDC.abcd" matches "vidc." and yields
    // mmioFOURCC('a','b','c','d').
    const std::string prefix = Lower(FourCCText(fccType) + ".");
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDriversKey;
    for (const std::string& name : regsim::Store::Machine().ValueNames(key)) {
        if (name.size() == 9 && Lower(name.substr(0, 5)) == prefix)
            out.push_back(mmioFOURCC(name[5], name[6], name[7], name[8]));
    }
    return out;
}

// Answers nullptr for a closed or unknown pointer without dereferencing it.
ICHandle* Live(HIC hic) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_handles.count(hic) ? hic : nullptr;
}

// Loads the module on its first open: DRV_LOAD, then DRV_ENABLE. The handle
// passed along is the one of the open in progress.
DriverModule* Acquire(const std::string& file, DriverHandle* handle) {
    // A module already loaded under the same name in any case only gains a count; DRV_LOAD and
    // DRV_ENABLE are not sent again. Callers hold g_lock.
    for (DriverModule* d : g_drivers) {
        if (Lower(d->fileName) == Lower(file)) {
            ++d->opens;
            handle->driver = d;
            return d;
        }
    }
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module) return nullptr;
    auto proc = reinterpret_cast<DRIVERPROC>(GetProcAddress(module, "DriverProc"));
    if (!proc) {
        FreeLibrary(module);
        return nullptr;
    }
    // The count starts at 1 for the open in progress.
    auto* d = new DriverModule{file, module, proc, 1};
    handle->driver = d;
    // A zero answer to DRV_LOAD refuses the load: the module is freed and handle->driver cleared.
    // DRV_ENABLE's answer is ignored. The module joins g_drivers only after both messages, so a
    // refused load never appears in the list.
    if (proc(0, handle, DRV_LOAD, 0, 0) == 0) {
        FreeLibrary(module);
        delete d;
        handle->driver = nullptr;
        return nullptr;
    }
    proc(0, handle, DRV_ENABLE, 0, 0);
    g_drivers.push_back(d);
    return d;
}

// The last close of a module: DRV_DISABLE, DRV_FREE, unload.
void Release(DriverModule* d, DriverHandle* handle) {
    // While other instances remain, nothing more happens. At zero, DRV_DISABLE then DRV_FREE go
    // out with driver id 0, and the entry leaves g_drivers before the library is unloaded.
    if (--d->opens > 0) return;
    d->proc(0, handle, DRV_DISABLE, 0, 0);
    d->proc(0, handle, DRV_FREE, 0, 0);
    g_drivers.erase(std::find(g_drivers.begin(), g_drivers.end(), d));
    FreeLibrary(d->module);
    delete d;
}

// Copies at most n-1 bytes, widening each byte as is with no code-page conversion, and ends with a
// zero. With n = 128, a 200-byte path keeps 127 characters.
void Widen(const std::string& s, WCHAR* out, size_t n) {
    size_t i = 0;
    for (; i + 1 < n && i < s.size(); ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(s[i]));
    out[i] = 0;
}

// The record's fields list destination before source, so each is set by name. Its address and size
// go out as the two message parameters, and it lives only for the call.
LRESULT SendEx(HIC hic, UINT msg, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
               int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst, int dxDst,
               int dyDst) {
    ICDECOMPRESSEX ic{};
    ic.dwFlags = dwFlags;
    ic.lpbiSrc = lpbiSrc;
    ic.lpSrc = lpSrc;
    ic.xSrc = xSrc;
    ic.ySrc = ySrc;
    ic.dxSrc = dxSrc;
    ic.dySrc = dySrc;
    ic.lpbiDst = lpbiDst;
    ic.lpDst = lpDst;
    ic.xDst = xDst;
    ic.yDst = yDst;
    ic.dxDst = dxDst;
    ic.dyDst = dyDst;
    return ICSendMessage(hic, msg, reinterpret_cast<DWORD_PTR>(&ic), sizeof ic);
}

}  // namespace

LRESULT WINAPI DefDriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_ENABLE:
        case DRV_DISABLE:
        case DRV_INSTALL:
        case DRV_REMOVE:
            return 1;
        default:
            return 0;
    }
}

// Null, a wrong tag, or a handle whose driver is not yet set all give nullptr.
HMODULE WINAPI GetDriverModuleHandle(HDRVR driver) {
    auto* h = static_cast<DriverHandle*>(driver);
    if (!h || h->magic != kDrvMagic || !h->driver) return nullptr;
    return h->driver->module;
}

BOOL WINAPI ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR, UINT wFlags) {
    // Only ICINSTALL_DRIVER with a file name in lParam is handled; any other form returns FALSE.
    if (wFlags != ICINSTALL_DRIVER || !lParam) return FALSE;
    const char* file = reinterpret_cast<const char*>(lParam);
    HKEY key = nullptr;
    // Creates the key if absent and overwrites an existing entry; the stored size includes the
    // terminating zero.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kDriversKey, &key) != ERROR_SUCCESS) return FALSE;
    const std::string name = EntryName(fccType, fccHandler);
    const LONG r = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                                  static_cast<DWORD>(std::strlen(file) + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

BOOL WINAPI ICRemove(DWORD fccType, DWORD fccHandler, UINT) {
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDriversKey;
    return regsim::Store::Machine().DeleteValue(key, EntryName(fccType, fccHandler));
}

HIC WINAPI ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    // Held for the whole open, so the driver list and the module's count change together.
    std::lock_guard<std::recursive_mutex> g(g_lock);
    const std::string file = DriverFileFor(fccType, fccHandler);
    if (file.empty()) return nullptr;
    auto* hic = new ICHandle;
    hic->fccType = fccType;
    hic->fccHandler = fccHandler;
    DriverModule* d = Acquire(file, &hic->handle);
    if (!d) {
        delete hic;
        return nullptr;
    }
    ICOPEN open{};
    open.dwSize = sizeof open;
    // Only the type is lowered ('VIDC' becomes 'vidc'); the handler goes to the driver as the
    // caller gave it.
    open.fccType = LowerFourCC(fccType);
    open.fccHandler = fccHandler;
    open.dwVersion = ICVERSION;
    open.dwFlags = wMode;
    open.dwError = ICERR_OK;
    // DRV_OPEN goes out with driver id 0, and its answer becomes the instance id. Zero means
    // refused: Release undoes Acquire's count, unloading the module if this was its first open.
    hic->driverId = static_cast<DWORD_PTR>(d->proc(0, &hic->handle, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    if (hic->driverId == 0) {
        Release(d, &hic->handle);
        delete hic;
        return nullptr;
    }
    // Registering only after DRV_OPEN succeeds is what makes the handle pass Live.
    g_handles.insert(hic);
    return hic;
}

LRESULT WINAPI ICClose(HIC hic) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    ICHandle* h = Live(hic);
    if (!h) return ICERR_BADHANDLE;
    // Removed first, so calls on this handle made during or after DRV_CLOSE get ICERR_BADHANDLE.
    // DRV_CLOSE precedes Release, which may disable and unload the module. The ICHandle is deleted
    // last because Release still uses its embedded handle.
    g_handles.erase(h);
    DriverModule* d = h->handle.driver;
    d->proc(h->driverId, &h->handle, DRV_CLOSE, 0, 0);
    Release(d, &h->handle);
    h->magic = 0;
    delete h;
    return ICERR_OK;
}

LRESULT WINAPI ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    // The lock covers only the lookup; the message itself is sent without g_lock.
    ICHandle* h = Live(hic);
    if (!h) return ICERR_BADHANDLE;
    return h->handle.driver->proc(h->driverId, &h->handle, msg, static_cast<LPARAM>(dw1), static_cast<LPARAM>(dw2));
}

LRESULT WINAPI ICGetInfo(HIC hic, ICINFO* info, DWORD cb) {
    // The caller's buffer and cb go to the driver unchanged; the driver decides how much it fills.
    return ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(info), cb);
}

BOOL WINAPI ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info) {
    if (!info) return FALSE;
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // A value under 256 is an index among the installed handlers. With handlers [A, B], 1 selects
    // B and 2 returns FALSE. Any FourCC with a nonzero byte above the lowest is 256 or more, so it
    // takes the other path.
    if (fccHandler < 256) {
        const std::vector<DWORD> handlers = InstalledHandlers(fccType);
        if (fccHandler >= handlers.size()) return FALSE;
        fccHandler = handlers[fccHandler];
    }
    const std::string file = DriverFileFor(fccType, fccHandler);
    if (file.empty()) return FALSE;
    // The record is zeroed first, and TRUE is returned even if the query open fails. Type, handler
    // and driver file are written after ICGetInfo, so the driver's answer cannot replace them.
    std::memset(info, 0, sizeof *info);
    if (HIC hic = ICOpen(fccType, fccHandler, ICMODE_QUERY)) {
        ICGetInfo(hic, info, sizeof *info);
        ICClose(hic);
    }
    info->dwSize = sizeof *info;
    info->fccType = fccType;
    info->fccHandler = fccHandler;
    Widen(file, info->szDriver, 128);
    return TRUE;
}

DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits) {
    ICDECOMPRESS ic{};
    ic.dwFlags = dwFlags;
    ic.lpbiInput = lpbiFormat;
    ic.lpInput = lpData;
    ic.lpbiOutput = lpbi;
    ic.lpOutput = lpBits;
    // ckid stays zero from the {} initialiser. Narrowing to DWORD turns a negative ICERR into a
    // large value, so ICERR_BADFORMAT (-2) arrives as 0xFFFFFFFE.
    return static_cast<DWORD>(ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&ic), sizeof ic));
}

LRESULT ICDecompressEx(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                       int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst, int dxDst,
                       int dyDst) {
    return SendEx(hic, ICM_DECOMPRESSEX, dwFlags, lpbiSrc, lpSrc, xSrc, ySrc, dxSrc, dySrc, lpbiDst, lpDst, xDst, yDst,
                  dxDst, dyDst);
}

LRESULT ICDecompressExBegin(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst,
                            int dxDst, int dyDst) {
    return SendEx(hic, ICM_DECOMPRESSEX_BEGIN, dwFlags, lpbiSrc, lpSrc, xSrc, ySrc, dxSrc, dySrc, lpbiDst, lpDst, xDst,
                  yDst, dxDst, dyDst);
}

LRESULT ICDecompressExQuery(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiSrc, LPVOID lpSrc, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER lpbiDst, LPVOID lpDst, int xDst, int yDst,
                            int dxDst, int dyDst) {
    return SendEx(hic, ICM_DECOMPRESSEX_QUERY, dwFlags, lpbiSrc, lpSrc, xSrc, ySrc, dxSrc, dySrc, lpbiDst, lpDst, xDst,
                  yDst, dxDst, dyDst);
}

namespace vfwsim {

bool InstallDriver(DWORD fccType, DWORD fccHandler, const std::string& fileName, const std::string& hostFile) {
    // The machine's system32 path is mapped to a host path; an empty mapping means no machine
    // root, so the install fails.
    const std::filesystem::path target = machine::MapPath(machine::WindowsDirectory() + "\\system32\\" + fileName);
    if (target.empty()) return false;
    std::error_code ec;
    const std::filesystem::path source(hostFile);
    if (!std::filesystem::is_regular_file(source, ec)) return false;
    // Does nothing when both paths already name the same file. Otherwise it removes the target,
    // tries a link to the absolute source, and copies if that fails; true only when the last step
    // reported no error.
    auto place = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code e;
        if (std::filesystem::equivalent(from, to, e)) return true;
        std::filesystem::remove(to, e);
        // A link is enough, and keeps the installed file current with the build.
        std::filesystem::create_symlink(std::filesystem::absolute(from, e), to, e);
        if (e) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, e);
        return !e;
    };
    if (!place(source, target)) return false;
    // The ".rc" beside the source is optional, but if it exists and cannot be placed, the install
    // fails before the registry entry is written.
    std::filesystem::path script = source;
    script.replace_extension(".rc");
    if (std::filesystem::is_regular_file(script, ec)) {
        std::filesystem::path to = target;
        to.replace_extension(".rc");
        if (!place(script, to)) return false;
    }
    // The registry records only fileName, not the host path; loading later resolves that name on
    // the machine.
    return ICInstall(fccType, fccHandler, reinterpret_cast<LPARAM>(fileName.c_str()), nullptr, ICINSTALL_DRIVER);
}

// Counts modules, not open instances: two HICs on one driver count once.
int LoadedDrivers() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return static_cast<int>(g_drivers.size());
}

}  // namespace vfwsim

// Entry points a driver may import from the process. Naming them here keeps
// them in every program that can load a driver (which exports them).
namespace {
// The array is never read. Taking each function's address keeps it linked, so a driver that
// imports it from the process finds it.
[[maybe_unused]] void* const kImports[] = {
    reinterpret_cast<void*>(&OutputDebugStringA),  reinterpret_cast<void*>(&MessageBoxA),
    reinterpret_cast<void*>(&DialogBoxParamA),     reinterpret_cast<void*>(&EndDialog),
    reinterpret_cast<void*>(&GetDlgItem),          reinterpret_cast<void*>(&SetDlgItemTextA),
    reinterpret_cast<void*>(&SetScrollRange),      reinterpret_cast<void*>(&SetScrollPos),
    reinterpret_cast<void*>(&GetScrollPos),        reinterpret_cast<void*>(&GetScrollRange),
    reinterpret_cast<void*>(&RegOpenKeyExA),       reinterpret_cast<void*>(&RegQueryValueExA),
    reinterpret_cast<void*>(&RegCloseKey),         reinterpret_cast<void*>(&LocalAlloc),
    reinterpret_cast<void*>(&LocalFree),           reinterpret_cast<void*>(&GlobalAlloc),
    reinterpret_cast<void*>(&GlobalFree),          reinterpret_cast<void*>(&GlobalLock),
    reinterpret_cast<void*>(&GlobalUnlock),        reinterpret_cast<void*>(&DefDriverProc),
    reinterpret_cast<void*>(&GetDriverModuleHandle),
};
}  // namespace

// Kept (external) so the table, and what it names, is linked with the manager.
extern const void* const* vfw_imports_anchor;
// An external variable holding the table, so the linker keeps the table and the functions it
// names.
const void* const* vfw_imports_anchor = kImports;
