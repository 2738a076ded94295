// Test programs of the libusb path run under umockdev's preload library,
// which the emulated device node needs: the program starts again under it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/session/emulated_node.h"
#include "sim/usbfs/preload.h"

int main(int argc, char** argv) {
    if (!usbemu::UnderUmockdev()) {
        usbemu::ReexecUnderUmockdev(argc, argv);
        std::fprintf(stderr, "cannot start again under umockdev: %s\n", std::strerror(errno));
        return 1;
    }
    tqsim::ProvideEmulatedNodes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
