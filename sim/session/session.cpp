#include "sim/session/session.h"

#include <random>

#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "platform/imgcls/pnp.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"

namespace tqsim {

Session::Session(const SessionOptions& options) : options_(options) {
    root_ = options.machineRoot;
    if (root_.empty()) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("tq4800-machine-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        ownsRoot_ = true;
    }
    machine::SetRoot(root_);
    camera_ = std::make_unique<Camera>(options.variant, options.eeprom);
    video_ = std::make_unique<VideoStream>(*camera_, StreamScene::Static());
    if (!options.traceFile.empty()) bus_.SetTraceFile(options.traceFile);
    bus_.SetCompletePending(options.completePending);
}

Session::~Session() {
    // Clients of the device let go first; an application's handle goes
    // before the device does.
    Depart();
    if (class_.ChannelOpen()) class_.CloseChannel();
    if (class_.HasDevice()) Remove();
    bus_.Release();
    machine::Detach();
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

NTSTATUS Session::LoadDriver() {
    USBCAM_ResetDriverImage();
    return class_.LoadMinidriver(DriverEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TQ4800");
}

NTSTATUS Session::Plug() {
    PDEVICE_OBJECT pdo = bus_.Plug(camera_.get());
    if (pdo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    plugged_ = true;
    // The hub's enumeration reads the device descriptor before any function
    // driver loads; the configuration manager names the device by its ids.
    uint8_t desc[18] = {};
    uint32_t got = 0;
    usbsim::SetupPacket get{0x80, 6, 0x0100, 0, sizeof desc};
    if (camera_->Control(get, desc, &got) == usbsim::kUsbdSuccess && got >= 12) {
        vendorId_ = static_cast<uint16_t>(desc[8] | desc[9] << 8);
        productId_ = static_cast<uint16_t>(desc[10] | desc[11] << 8);
    }
    return class_.AddDevice(pdo);
}

NTSTATUS Session::Start() {
    NTSTATUS st = class_.StartDevice();
    if (NT_SUCCESS(st) && pnpHandle_ == 0) pnpHandle_ = pnp::DeviceArrived(&class_, vendorId_, productId_);
    return st;
}

void Session::Depart() {
    if (pnpHandle_ == 0) return;
    pnp::DeviceDeparting(pnpHandle_);
    pnpHandle_ = 0;
}

NTSTATUS Session::Stop() { return class_.StopDevice(); }

NTSTATUS Session::Remove() {
    Depart();
    NTSTATUS st = class_.HasDevice() ? class_.RemoveDevice() : STATUS_SUCCESS;
    bus_.Release();
    plugged_ = false;
    return st;
}

NTSTATUS Session::PlugAndStart() {
    NTSTATUS st = LoadDriver();
    if (NT_SUCCESS(st)) st = Plug();
    if (NT_SUCCESS(st)) st = Start();
    return st;
}

std::string Session::ModelKey() {
    WCHAR path[USBREG_PATH_CHARS];
    USBREG_ModelNamePath(path, -1);
    std::string key;
    for (const WCHAR* p = path; *p; p++) key += static_cast<char>(*p);
    return key;
}

std::optional<uint32_t> Session::ModelValue(const std::string& name) {
    return regsim::Store::Machine().GetDword(ModelKey(), name);
}

bool Session::SetModelValue(const std::string& name, uint32_t value) {
    return regsim::Store::Machine().SetDword(ModelKey(), name, value);
}

}  // namespace tqsim
