#include "sim/usbfs/preload.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace usbemu {

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
// Set before re-executing: a program that comes back still without the
// library (the loader could not find it) must not re-execute again.
constexpr const char* kReexecMarker = "TQ_USBEMU_REEXECUTED";

int FindPreload(struct dl_phdr_info* info, size_t, void* found) {
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr) {
        *static_cast<bool*>(found) = true;
        return 1;
    }
    return 0;
}

// The sanitizer runtime this program was linked with, which must stay ahead of
// every preloaded library; empty when there is none.
std::string SanitizerRuntime() {
    const char* symbol = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    symbol = "__asan_init";
#elif defined(__SANITIZE_THREAD__)
    symbol = "__tsan_init";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    symbol = "__asan_init";
#elif __has_feature(thread_sanitizer)
    symbol = "__tsan_init";
#endif
#endif
    if (symbol == nullptr) return {};
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    // A statically linked runtime lives in the executable itself: nothing to put first.
    std::string path = info.dli_fname;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        if (path == self) return {};
    }
    return path;
}

}  // namespace

bool UnderUmockdev() {
    bool found = false;
    dl_iterate_phdr(FindPreload, &found);
    return found;
}

int ReexecUnderUmockdev(int argc, char** argv) {
    if (UnderUmockdev()) {
        unsetenv(kReexecMarker);
        return 0;
    }
    if (std::getenv(kReexecMarker) != nullptr) {
        errno = ELIBACC;
        return -1;
    }
    if (argc < 1 || argv == nullptr || argv[argc] != nullptr) {
        errno = EINVAL;
        return -1;
    }

    std::string list;
    std::string runtime = SanitizerRuntime();
    if (!runtime.empty()) list = runtime + ":";
    list += kPreloadLibrary;
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
        list += ":";
        list += old;
    }
    if (setenv("LD_PRELOAD", list.c_str(), 1) != 0 || setenv(kReexecMarker, "1", 1) != 0) return -1;
#if defined(__SANITIZE_THREAD__)
    // GLib and umockdev hand data between their threads with synchronisation
    // ThreadSanitizer cannot see (they are not instrumented): only accesses
    // from instrumented code are judged.
    std::string tsan = std::getenv("TSAN_OPTIONS") != nullptr ? std::getenv("TSAN_OPTIONS") : "";
    if (tsan.find("ignore_noninstrumented_modules") == std::string::npos) {
        tsan += tsan.empty() ? "" : ":";
        tsan += "ignore_noninstrumented_modules=1";
        if (setenv("TSAN_OPTIONS", tsan.c_str(), 1) != 0) return -1;
    }
#endif
    execv("/proc/self/exe", argv);
    int saved = errno;
    unsetenv(kReexecMarker);
    errno = saved;
    return -1;
}

}  // namespace usbemu
