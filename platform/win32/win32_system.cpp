// Version, debug output and message boxes of the headless user-mode machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/windows.h"

namespace {
std::mutex g_lock;
DWORD g_major = 5, g_minor = 0, g_platform = VER_PLATFORM_WIN32_NT;
std::vector<std::string> g_debug;
std::vector<win32sim::MessageBoxCall> g_boxes;
int g_echo = -1;  // -1: not decided yet (environment)
constexpr size_t kKeep = 4096;
}  // namespace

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
    if (g_echo < 0) {
        const char* e = std::getenv("TQ_DEBUG_OUTPUT");
        g_echo = e && e[0] == '1';
    }
    if (g_echo) std::fputs(text, stderr);
    if (g_debug.size() >= kKeep) g_debug.erase(g_debug.begin());
    g_debug.emplace_back(text);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_boxes.size() >= kKeep) g_boxes.erase(g_boxes.begin());
    g_boxes.push_back({text ? text : "", caption ? caption : "", type});
    return IDOK;
}

namespace win32sim {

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

void ClearRecords() {
    std::lock_guard<std::mutex> g(g_lock);
    g_debug.clear();
    g_boxes.clear();
}

void EchoDebugOutput(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_echo = on;
}

}  // namespace win32sim
