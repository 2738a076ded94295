// A simulated PC with the camera plugged in: the machine root and registry,
// the USB bus with the simulated camera on its port, the image class driver,
// and the camera driver loaded into it. Tests, tools and the demo drive the
// driver through this the way the operating system and applications do.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/core/devext.h"
#include "platform/imgcls/class_driver.h"
#include "platform/usb/bus.h"
#include "platform/usb/libusb/libusb_host.h"
#include "sim/camera/camera.h"
#include "sim/camera/stream.h"

namespace usbemu {
class UsbfsDevice;
}

namespace tqsim {

// The emulated usbfs device node a session can put its camera behind. Only
// programs that run under umockdev provide one (usbemu::ProvideEmulatedNodes),
// so that the others, the GStreamer plugin among them, do not carry umockdev.
class EmulatedNode {
public:
    virtual ~EmulatedNode() = default;
    virtual bool Ok() const = 0;
    virtual std::string Error() const = 0;
    virtual int Bus() const = 0;
    virtual int Address() const = 0;
    virtual void Unplug() = 0;
    virtual usbemu::UsbfsDevice* Device() = 0;
};
using EmulatedNodeMaker = std::unique_ptr<EmulatedNode> (*)(Camera* camera, bool denyOpen);
void SetEmulatedNodeMaker(EmulatedNodeMaker maker);

// Where the camera is: the simulated bus (default), a camera on this
// machine's USB found through libusb, or the simulated camera answering an
// emulated usbfs device node, reached through libusb all the same.
struct UsbChoice {
    enum class Kind { SimulatedBus, Device, Emulated };
    Kind kind = Kind::SimulatedBus;
    int bus = 0, address = 0;  // Device: 0 = the first camera found
    bool detachKernelDriver = false;
};
// "" (the first camera), "BUS:ADDR" or "emulated"; false with a message.
bool ParseUsbChoice(const std::string& text, UsbChoice* choice, std::string* error);

struct SessionOptions {
    Variant variant = Variant::Base;
    EepromKind eeprom = EepromKind::Factory;
    // Folder playing drive C:; empty = a fresh temporary one, deleted at the end.
    std::filesystem::path machineRoot;
    std::filesystem::path traceFile;
    bool completePending = false;  // the bus completes control requests later
    UsbChoice usb;
};

class Session {
public:
    explicit Session(const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the driver image (a fresh copy of its globals) and runs its entry.
    NTSTATUS LoadDriver();
    // Plugs the camera and lets the PnP manager add it (AddDevice).
    NTSTATUS Plug();
    // Once the driver has started the device, the configuration manager lists
    // it among the image-class devices (platform/imgcls/pnp.h).
    NTSTATUS Start();
    NTSTATUS Stop();
    // PnP removal (after the clients of the device have let go of it), then
    // the port is released.
    NTSTATUS Remove();
    // Plug, add and start in one go.
    NTSTATUS PlugAndStart();

    // Over libusb: false (with the reason) when the camera could not be
    // opened; Plug then fails. Always true on the simulated bus.
    bool UsbReady(std::string* error) const;
    bool OverLibusb() const { return host_ != nullptr; }
    // The camera left the bus: pulled out over libusb. (The simulated bus's
    // unplug is the test's own doing.)
    bool CameraGone() const { return host_ != nullptr && host_->Gone(); }
    // Over libusb the system removes a camera that left (surprise removal,
    // then removal: every read ends): waits until it has, up to `ms` real
    // milliseconds.
    bool WaitUntilRemoved(int ms);
    // The camera leaves the bus (the simulated one, or the emulated device node).
    void UnplugCamera();
    // The control-request trace of whichever host controller carries the camera.
    std::vector<std::string> Trace() const;
    usbhost::LibusbHost* host() { return host_.get(); }
    usbemu::UsbfsDevice* emulator() { return emulator_ ? emulator_->Device() : nullptr; }

    Camera& camera() { return *camera_; }
    // The camera's video: static scene unless a test or tool changes it.
    VideoStream& video() { return *video_; }
    usbsim::Bus& bus() { return bus_; }
    imgcls::ClassDriver& classDriver() { return class_; }
    PDEVICE_OBJECT Fdo() const { return class_.Fdo(); }
    PDEVICE_EXTENSION Record() const { return static_cast<PDEVICE_EXTENSION>(class_.DeviceRecord()); }
    const std::filesystem::path& MachineRoot() const { return root_; }

    // A value of the selected camera model's key, as a client reads it.
    static std::optional<uint32_t> ModelValue(const std::string& name);
    static bool SetModelValue(const std::string& name, uint32_t value);
    static std::string ModelKey();

private:
    // The device leaves the configuration manager's list.
    void Depart();
    // What the system does when the host controller reports the camera gone.
    void SurpriseRemoval();

    SessionOptions options_;
    std::filesystem::path root_;
    bool ownsRoot_ = false;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<VideoStream> video_;
    usbsim::Bus bus_;
    // Over libusb the host controller carries the camera; the emulated node
    // outlives the host that has it open.
    std::unique_ptr<EmulatedNode> emulator_;
    std::unique_ptr<usbhost::LibusbHost> host_;
    std::string usbError_;
    std::mutex removeLock_;  // one removal at a time: the system's or the owner's
    std::condition_variable removed_;
    bool surpriseRemoved_ = false;
    // Pulls the emulated camera out after a while, when asked to.
    std::thread unplugger_;
    std::mutex unplugLock_;
    std::condition_variable unplugWake_;
    bool unplugCancelled_ = false;
    imgcls::ClassDriver class_;
    bool plugged_ = false;
    uint16_t vendorId_ = 0, productId_ = 0;  // read at enumeration
    uint64_t pnpHandle_ = 0;
};

}  // namespace tqsim
