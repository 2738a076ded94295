// Plug-and-Play records of the devices present on the machine, as the
// configuration manager keeps them:
//   HKEY_DYN_DATA\Config Manager\Enum\<8 hex digits>   "HardWareKey" = "USB\VID_xxxx&PID_xxxx\<instance>"
//   HKEY_LOCAL_MACHINE\Enum\<hardware key>             "Class" = "Image" (or the device's class)
// and the process-wide list of present image-class devices in arrival order,
// which the capture driver counts through. A device in use by a client (a
// Lease) is only removed after the client has let go of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imgcls {
class ClassDriver;
}

namespace pnp {

using DeviceHandle = uint64_t;  // 0 = none

struct ImageDevice {
    DeviceHandle handle = 0;
    // Null for a device whose driver is not ours (it has records only).
    imgcls::ClassDriver* classDriver = nullptr;
    std::string hardwareKey;  // "USB\VID_0E2C&PID_0B21\5&2D5F&0&1"
    std::string enumKey;      // the subkey under Config Manager\Enum
};

// The system side: an image-class device driven by `driver`, with these USB
// ids, has been started by its driver. Writes its records (a registry that
// refuses writes leaves it listed without them) and returns its handle.
DeviceHandle DeviceArrived(imgcls::ClassDriver* driver, uint16_t vendorId, uint16_t productId);
// The device is about to be removed: every lease on it is told (on this
// thread) and waited for; then its records are deleted. Unknown handles are
// ignored.
void DeviceDeparting(DeviceHandle handle);
// The handle of the present device `driver` drives, or 0.
DeviceHandle HandleOf(const imgcls::ClassDriver* driver);

// Present image-class devices, in arrival order.
std::vector<ImageDevice> ImageDevices();

// A client's use of a present image-class device. While it lives, the
// device's removal waits; the removal first calls the client's `onRemoval`
// (on the removing thread, outside every lock of this module), which must
// lead to the lease being destroyed.
class Lease {
public:
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    const ImageDevice& Device() const { return device_; }

private:
    friend std::unique_ptr<Lease> AcquireImageDevice(size_t, std::function<void()>);
    explicit Lease(ImageDevice device, uint64_t id) : device_(std::move(device)), id_(id) {}
    ImageDevice device_;
    uint64_t id_;
};

// A lease on the index-th present image-class device (arrival order); null
// when there is no such device or it is being removed.
std::unique_ptr<Lease> AcquireImageDevice(size_t index, std::function<void()> onRemoval);

}  // namespace pnp

// ---- controls of the simulation (tests) ----
namespace pnpsim {

// A device of another driver: records only. A device of class "Image" counts
// among the image-class devices (it cannot be opened through this platform).
pnp::DeviceHandle AddForeignDevice(const std::string& hardwareKey, const std::string& className);
void RemoveForeignDevice(pnp::DeviceHandle handle);

}  // namespace pnpsim
