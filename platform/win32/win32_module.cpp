// Modules: shared libraries named by Windows paths on the machine, loaded once
// and counted; the system's built-in modules, which live in the process; and
// local memory, which shares the global heap.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/win32/machine.h"
#include "platform/win32/module_internal.h"
#include "platform/win32/windows.h"

namespace {

constexpr uint32_t kModuleMagic = 0x4D4F444Cu;  // "MODL"

// Record behind each HMODULE for both kinds of module. Files set library and hostPath, and
// built-ins set builtin.
struct Module {
    uint32_t magic;
    void* library;                             // null for a built-in module
    const win32internal::BuiltinModule* builtin;  // null for a file
    std::string windowsPath;
    std::string hostPath;
    // Count of loads not yet matched by FreeLibrary; the record is removed when it reaches zero.
    int references;
};

// Guards g_modules and g_absent, and so each module's references.
std::mutex g_lock;
// Find accepts only pointers listed here, so a freed or foreign handle is rejected before its
// magic is read.
std::vector<Module*> g_modules;
std::set<std::string> g_absent;  // folded names of built-in modules a test removed

// Lowercases byte by byte, so name comparisons ignore ASCII case.
std::string Folded(std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

std::string BuiltinPath(const win32internal::BuiltinModule& b) { return machine::WindowsDirectory() + "\\" + b.name; }

// The built-in module a name stands for: its bare name or its path in the
// Windows directory (lock held).
const win32internal::BuiltinModule* FindBuiltin(const std::string& name) {
    const std::string want = Folded(name);
    for (const win32internal::BuiltinModule& b : win32internal::BuiltinModules()) {
        if (want != Folded(b.name) && want != Folded(BuiltinPath(b))) continue;
        // The first match decides: if it is listed as absent, the lookup fails rather than trying
        // later entries.
        return g_absent.count(Folded(b.name)) ? nullptr : &b;
    }
    return nullptr;
}

HMODULE LoadBuiltin(const std::string& name) {
    std::lock_guard<std::mutex> g(g_lock);
    const win32internal::BuiltinModule* b = FindBuiltin(name);
    if (!b) return nullptr;
    for (Module* m : g_modules) {
        if (m->builtin == b) {
            ++m->references;
            return m;
        }
    }
    // Built-ins keep an empty hostPath, so the host-path search in LoadLibraryA never matches
    // them.
    auto* m = new Module{kModuleMagic, nullptr, b, BuiltinPath(*b), std::string(), 1};
    g_modules.push_back(m);
    return m;
}

// A name with no backslash, slash or colon is placed in system32 under the Windows directory; for
// example "a.dll" becomes the Windows directory plus "\system32\a.dll".
std::string WindowsPathOf(const std::string& name) {
    if (name.find_first_of("\\/:") == std::string::npos) return machine::WindowsDirectory() + "\\system32\\" + name;
    return name;
}

Module* Find(HMODULE h) {
    for (Module* m : g_modules) {
        if (m == h && m->magic == kModuleMagic) return m;
    }
    return nullptr;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) return nullptr;
    const std::string windowsPath = WindowsPathOf(fileName);
    const std::filesystem::path host = machine::MapPath(windowsPath);
    std::error_code ec;
    // Files come first, so a module on the machine can stand in for a built-in one.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return LoadBuiltin(fileName);
    std::unique_lock<std::mutex> g(g_lock);
    // The same host file loaded again only gains a reference; DllMain is not called a second time.
    for (Module* m : g_modules) {
        if (m->hostPath == host.string()) {
            ++m->references;
            return m;
        }
    }
    void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        OutputDebugStringA(("LoadLibrary " + windowsPath + ": " + (why ? why : "cannot load") + "\n").c_str());
        return nullptr;
    }
    // The module is listed before DllMain runs, so lookups and nested loads during attach can see
    // it.
    auto* m = new Module{kModuleMagic, library, nullptr, windowsPath, host.string(), 1};
    g_modules.push_back(m);
    if (auto main = reinterpret_cast<DLLMAINPROC>(dlsym(library, "DllMain"))) {
        // Attach runs without the loader's lock: a module may load others.
        g.unlock();
        const BOOL ok = main(m, DLL_PROCESS_ATTACH, nullptr);
        g.lock();
        // Attach refused: the record is unlisted and freed, the library is closed, and the load
        // fails.
        if (!ok) {
            g_modules.erase(std::find(g_modules.begin(), g_modules.end(), m));
            dlclose(library);
            m->magic = 0;
            delete m;
            return nullptr;
        }
    }
    return m;
}

// Finds a loaded module without adding a reference. A bare name is compared with the last path
// component only, so "A.DLL" matches any loaded path ending in "\a.dll".
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName || !*moduleName) return nullptr;
    const std::string want = Folded(moduleName);
    const bool bare = want.find_first_of("\\/:") == std::string::npos;
    std::lock_guard<std::mutex> g(g_lock);
    for (Module* m : g_modules) {
        std::string have = Folded(m->windowsPath);
        if (bare) {
            const size_t slash = have.find_last_of('\\');
            if (slash != std::string::npos) have = have.substr(slash + 1);
        }
        if (have == want) return m;
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    std::unique_lock<std::mutex> g(g_lock);
    Module* m = Find(module);
    if (!m) return FALSE;
    // Other loads remain, so only the count drops.
    if (--m->references > 0) return TRUE;
    if (auto main = m->library ? reinterpret_cast<DLLMAINPROC>(dlsym(m->library, "DllMain")) : nullptr) {
        g.unlock();
        main(m, DLL_PROCESS_DETACH, nullptr);
        g.lock();
        m = Find(module);
        // Detach ran unlocked, so the record is looked up again. A load during detach may have
        // raised its count, or it may already be gone.
        if (!m || m->references > 0) return TRUE;  // loaded again meanwhile
    }
    g_modules.erase(std::find(g_modules.begin(), g_modules.end(), m));
    if (m->library) dlclose(m->library);
    m->magic = 0;
    delete m;
    return TRUE;
}

// Built-in exports are matched by exact, case-sensitive name; file modules go to dlsym.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Module* m = Find(module);
    if (!m || !name) return nullptr;
    if (m->builtin) {
        for (const win32internal::BuiltinExport& e : m->builtin->exports) {
            if (std::strcmp(e.name, name) == 0) return e.proc;
        }
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(dlsym(m->library, name));
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::lock_guard<std::mutex> g(g_lock);
    Module* m = Find(module);
    if (!m || !buffer || size == 0) return 0;
    // Copies at most size - 1 characters and always terminates. With size 5 and a 12-character
    // path, 4 characters are copied and 4 is returned, excluding the terminator.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(m->windowsPath.size(), size - 1));
    std::memcpy(buffer, m->windowsPath.data(), n);
    buffer[n] = '\0';
    return n;
}

// Returns the locked data pointer of a fixed global block, so the HLOCAL points straight at the
// bytes.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | (flags & LMEM_ZEROINIT), bytes);
    return block ? GlobalLock(block) : nullptr;
}

// GlobalHandle leads the pointer back to its block. The lock that LocalAlloc took is dropped
// before the block is freed. A pointer that is not a block's data comes back unchanged.
HLOCAL LocalFree(HLOCAL mem) {
    if (!mem) return nullptr;
    HGLOBAL block = GlobalHandle(mem);
    if (!block) return mem;
    GlobalUnlock(block);
    return GlobalFree(block);
}

namespace win32sim {

// Affects only later lookups by name; a built-in that is already loaded stays in g_modules.
void SetBuiltinModulePresent(const std::string& name, bool present) {
    std::lock_guard<std::mutex> g(g_lock);
    if (present) {
        g_absent.erase(Folded(name));
    } else {
        g_absent.insert(Folded(name));
    }
}

}  // namespace win32sim

namespace win32internal {

// Reads the script stored beside the module, with its extension replaced by ".rc"; for example
// "C:\dir\a.dll" is read as "C:\dir\a.rc". The path is copied under the lock, and the file is read
// without it.
bool ModuleResourceScript(HMODULE module, std::string* text) {
    std::string windowsPath;
    {
        std::lock_guard<std::mutex> g(g_lock);
        Module* m = Find(module);
        if (!m) return false;
        windowsPath = m->windowsPath;
    }
    const size_t dot = windowsPath.find_last_of('.');
    const size_t slash = windowsPath.find_last_of('\\');
    // The dot must follow the last backslash, so a dot in a directory name is not taken for an
    // extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) windowsPath.resize(dot);
    const std::filesystem::path host = machine::MapPath(windowsPath + ".rc");
    if (host.empty()) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace win32internal
