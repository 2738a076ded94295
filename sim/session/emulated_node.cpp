/*
 * Lets sessions put a camera behind an emulated usbfs device node by registering Make as the
 * session's node maker. Make fills default usbfs options, setting only denyOpen. Node owns the
 * usbfs device and forwards status, errors, unplugging and device access to it, and reports bus
 * and address from the options it was built with.
 */
#include "sim/session/emulated_node.h"

#include "sim/session/session.h"
#include "sim/usbfs/usbfs_device.h"

namespace tqsim {

namespace {

class Node final : public EmulatedNode {
public:
    Node(Camera* camera, const usbemu::UsbfsOptions& options) : options_(options), device_(camera, options) {}
    bool Ok() const override { return device_.Ok(); }
    std::string Error() const override { return device_.Error(); }
    int Bus() const override { return options_.bus; }
    int Address() const override { return options_.address; }
    void Unplug() override { device_.Unplug(); }
    usbemu::UsbfsDevice* Device() override { return &device_; }

private:
    usbemu::UsbfsOptions options_;
    usbemu::UsbfsDevice device_;
};

std::unique_ptr<EmulatedNode> Make(Camera* camera, bool denyOpen) {
    usbemu::UsbfsOptions options;
    options.denyOpen = denyOpen;
    return std::make_unique<Node>(camera, options);
}

}  // namespace

void ProvideEmulatedNodes() { SetEmulatedNodeMaker(&Make); }

}  // namespace tqsim
