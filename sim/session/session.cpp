#include "sim/session/session.h"

#include <random>

#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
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
    // An application's handle goes before the device does.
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
    return class_.AddDevice(pdo);
}

NTSTATUS Session::Start() { return class_.StartDevice(); }

NTSTATUS Session::Stop() { return class_.StopDevice(); }

NTSTATUS Session::Remove() {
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
