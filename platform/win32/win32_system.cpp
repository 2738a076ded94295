// Version, debug output, message boxes, language, time, the last error and
// COM initialisation of the headless user-mode machine.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/nt/kernel_control.h"
#include "platform/win32/windows.h"

namespace {
// One mutex guards the version fields, both record lists and the echo decision. The language, the
// last error and the COM state do not use it.
std::mutex g_lock;
DWORD g_major = 5, g_minor = 0, g_platform = VER_PLATFORM_WIN32_NT;
std::vector<std::string> g_debug;
std::vector<win32sim::MessageBoxCall> g_boxes;
// OutputDebugStringA settles this on its first call, and EchoDebugOutput can overwrite it at any
// time.
int g_echo = -1;  // -1: not decided yet (environment)
// This caps both record lists. Once a list is full, the oldest entry is dropped before each new
// one is added, so a full list stays at 4096 entries.
constexpr size_t kKeep = 4096;

// Kept atomic rather than under g_lock, so both language getters read it without locking. Both
// getters return this same value.
std::atomic<LANGID> g_language{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
// Each thread sees only the error it set itself, starting from 0.
thread_local DWORD t_lastError = 0;
// Calls not yet undone, and the mode the first one chose.
thread_local int t_comCount = 0;
thread_local DWORD t_comMode = 0;
}  // namespace

// Fills the caller's structure from the values SetVersion stored, which default to 5.0 on NT. The
// whole structure is zeroed first, so every field not set here reads 0, and the caller's size
// field is overwritten.
BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    std::memset(info, 0, sizeof(*info));
    info->dwOSVersionInfoSize = sizeof(*info);
    info->dwMajorVersion = g_major;
    info->dwMinorVersion = g_minor;
    info->dwBuildNumber = 2195;
    info->dwPlatformId = g_platform;
    return TRUE;
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    std::lock_guard<std::mutex> g(g_lock);
    // The environment is read only once, under the lock, and only a value whose first character is
    // '1' turns echoing on.
    if (g_echo < 0) {
        const char* e = std::getenv("TQ_DEBUG_OUTPUT");
        g_echo = e && e[0] == '1';
    }
    if (g_echo) std::fputs(text, stderr);
    // Dropping the front entry keeps the newest kKeep texts in the order they were written.
    if (g_debug.size() >= kKeep) g_debug.erase(g_debug.begin());
    g_debug.emplace_back(text);
}

// No box is shown. Each call is recorded, with a null text or caption stored as an empty string,
// and the answer is IDOK whatever buttons the type asks for.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_boxes.size() >= kKeep) g_boxes.erase(g_boxes.begin());
    g_boxes.push_back({text ? text : "", caption ? caption : "", type});
    return IDOK;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

LANGID GetSystemDefaultLangID() { return g_language.load(); }
LANGID GetUserDefaultLangID() { return g_language.load(); }

// Now100ns counts 100 ns units, so dividing by 10000 gives milliseconds. The cast to DWORD wraps
// after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(static_cast<uint64_t>(ntsim::Now100ns()) / 10000u); }

void Sleep(DWORD milliseconds) { ntsim::SleepPlatformMs(static_cast<double>(milliseconds)); }

// Only the apartment and multithreaded bits decide the mode. For example, a first apartment call
// gives S_OK with count 1, a second apartment call gives S_FALSE with count 2, and a multithreaded
// call then gives RPC_E_CHANGED_MODE and leaves the count at 2.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved) return E_INVALIDARG;
    const DWORD mode = coInit & (COINIT_APARTMENTTHREADED | COINIT_MULTITHREADED);
    if (t_comCount > 0) {
        if (mode != t_comMode) return RPC_E_CHANGED_MODE;
        ++t_comCount;
        return S_FALSE;
    }
    t_comMode = mode;
    t_comCount = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // Calls beyond the count do nothing. The stored mode is not reset at zero; the next first
    // CoInitializeEx overwrites it.
    if (t_comCount > 0) --t_comCount;
}

namespace win32sim {

void SetSystemDefaultLangID(LANGID language) { g_language.store(language); }

// Reports only the calling thread's count.
int ComInitCount() { return t_comCount; }

void SetVersion(DWORD major, DWORD minor, DWORD platform) {
    std::lock_guard<std::mutex> g(g_lock);
    g_major = major;
    g_minor = minor;
    g_platform = platform;
}

std::vector<std::string> DebugOutput() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_debug;
}

std::vector<MessageBoxCall> MessageBoxes() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_boxes;
}

// Clears only the two records; the version, the echo setting and the language stay as they are.
void ClearRecords() {
    std::lock_guard<std::mutex> g(g_lock);
    g_debug.clear();
    g_boxes.clear();
}

// Once this is called, the environment variable is never consulted again.
void EchoDebugOutput(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_echo = on;
}

}  // namespace win32sim
