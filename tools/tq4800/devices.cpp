// tq4800 devices: the cameras on this machine's USB, as libusb finds them.
#include <cstdio>
#include <memory>

#include "platform/usb/libusb/libusb_host.h"
#include "sim/camera/camera.h"
#include "sim/usbfs/usbfs_device.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

// The variant is optional here. Leftover options, operands or a --usb naming a BUS:ADDR are
// refused, since the listing opens no particular device.
int Devices(Args& args) {
    tqsim::SessionOptions o;
    if (!TakeSessionOptions(args, &o, false)) return 2;
    if (!args.options.empty() || !args.operands.empty() ||
        (o.usb.kind == tqsim::UsbChoice::Kind::Device)) {
        std::fprintf(stderr, "tq4800 devices: takes only --usb emulated [--variant base|pz140]\n");
        return 2;
    }
    // With --usb emulated the simulated camera answers an emulated device
    // node, and is found the way a real one is.
    std::unique_ptr<tqsim::Camera> camera;
    // camera is declared first, so emulated, which holds its pointer, is destroyed before it.
    std::unique_ptr<usbemu::UsbfsDevice> emulated;
    if (o.usb.kind == tqsim::UsbChoice::Kind::Emulated) {
        camera = std::make_unique<tqsim::Camera>(o.variant, o.eeprom);
        emulated = std::make_unique<usbemu::UsbfsDevice>(camera.get(), usbemu::UsbfsOptions{});
        if (!emulated->Ok()) {
            std::fprintf(stderr, "tq4800 devices: the emulated camera could not be set up: %s\n",
                         emulated->Error().c_str());
            return 1;
        }
    }
    std::vector<usbhost::CameraFound> cameras;
    std::string error;
    if (!usbhost::FindCameras(&cameras, &error)) {
        std::fprintf(stderr, "tq4800 devices: %s\n", error.c_str());
        return 1;
    }
    // Finding no camera is not an error: the IDs searched for are printed and the exit code is 0.
    if (cameras.empty()) {
        std::printf("no camera found (USB vendor 0x%04X, product 0x%04X or 0x%04X)\n", usbhost::kCameraVendor,
                    usbhost::kBaseProduct, usbhost::kPz140Product);
        return 0;
    }
    std::printf("%-8s %-7s %-8s %-12s %s\n", "BUS:ADDR", "MODEL", "PRODUCT", "PORT", "OPENS");
    for (const usbhost::CameraFound& c : cameras) {
        char where[16], product[16];
        // Bus 1 address 5 prints as "001:005", the form --usb accepts.
        std::snprintf(where, sizeof where, "%03u:%03u", c.bus, c.address);
        std::snprintf(product, sizeof product, "0x%04X", c.productId);
        std::printf("%-8s %-7s %-8s %-12s %s%s\n", where, c.model.c_str(), product, c.portPath.c_str(),
                    c.canOpen ? "yes" : "no: ", c.canOpen ? "" : c.whyNot.c_str());
    }
    if (emulated) std::printf("(emulated: the simulated camera behind umockdev's device node)\n");
    return 0;
}

}  // namespace tq4800
