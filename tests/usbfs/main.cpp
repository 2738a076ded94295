// The test program re-executes itself under libumockdev-preload before
// GoogleTest starts; a copy of it started with TQ_USBFS_CHILD set plays a
// client in another process instead of running tests.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/usbfs/preload.h"

#if defined(__SANITIZE_THREAD__)
// Every case is a process of its own: ThreadSanitizer's default second of
// waiting at exit would be most of each one's time.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=100"; }
#endif

namespace {

// Opens the device at TQ_USBFS_CHILD_BUS/ADDRESS with libusb and exits with
// -(libusb's result): 0 when it opened, 3 for LIBUSB_ERROR_ACCESS.
int ChildOpen() {
    const char* bus = std::getenv("TQ_USBFS_CHILD_BUS");
    const char* address = std::getenv("TQ_USBFS_CHILD_ADDRESS");
    if (bus == nullptr || address == nullptr) return 100;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 101;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int result = 102;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) != std::atoi(bus) || libusb_get_device_address(list[i]) != std::atoi(address))
            continue;
        libusb_device_handle* handle = nullptr;
        const int r = libusb_open(list[i], &handle);
        if (r == 0) libusb_close(handle);
        result = -r;
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (usbemu::ReexecUnderUmockdev(argc, argv) != 0) {
        std::fprintf(stderr, "cannot run under libumockdev-preload: %s\n", std::strerror(errno));
        return 1;
    }
    if (const char* child = std::getenv("TQ_USBFS_CHILD"); child != nullptr) {
        if (std::string(child) == "open") return ChildOpen();
        return 99;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
