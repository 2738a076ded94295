// Main of the tq4800src program over libusb: it runs under umockdev's preload
// library, which the emulated camera's device node needs (it starts again
// under it), and lets its sessions put the camera behind that node.
#include <cerrno>
#include <cstring>

#include "sim/session/emulated_node.h"
#include "sim/usbfs/preload.h"
#include "tests/gst/gst_test_main.h"

int main(int argc, char** argv) {
    if (!usbemu::UnderUmockdev()) {
        usbemu::ReexecUnderUmockdev(argc, argv);
        std::fprintf(stderr, "cannot start again under umockdev: %s\n", std::strerror(errno));
        return 1;
    }
    tqsim::ProvideEmulatedNodes();
    return tqgsttest::RunGstTests(argc, argv);
}
