// Running a program under libumockdev-preload, which redirects /dev, /sys and
// the ioctls on emulated device nodes to the umockdev testbed of the process.
// The library has to be in the initial library list, so a program that wants
// an emulated usbfs device re-executes itself with it in LD_PRELOAD first.
#pragma once

namespace usbemu {

// libumockdev-preload is loaded in this process.
bool UnderUmockdev();

// Re-executes the current program (/proc/self/exe, same argv, same
// environment) with libumockdev-preload.so.0 in LD_PRELOAD. Under AddressSanitizer
// or ThreadSanitizer the sanitizer runtime stays first in the library list;
// under ThreadSanitizer TSAN_OPTIONS also gets ignore_noninstrumented_modules=1
// (GLib's and umockdev's own threads synchronise out of its sight).
// Returns 0 at once if already under umockdev; otherwise returns only on
// failure, -1 with errno set (ELIBACC when a re-executed program still runs
// without the library, so that it cannot loop).
int ReexecUnderUmockdev(int argc, char** argv);

}  // namespace usbemu
