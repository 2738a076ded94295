/*
 * Runs one simulated PC around the camera driver. The constructor sets the machine root and builds
 * the camera and its video. It then either stays on the simulated bus or opens a libusb host,
 * either on a real device or on an emulated usbfs node. LoadDriver, Plug and Start bring the
 * device up through the image class driver and announce it to pnp. Depart, Remove and
 * SurpriseRemoval take it down under removeLock_. The destructor undoes all this in a fixed order.
 * ParseUsbChoice and the model-key helpers work apart from any session.
 */
#include "sim/session/session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "platform/imgcls/pnp.h"
#include "platform/nt/kernel_control.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"

namespace tqsim {

namespace {
// Process-wide and atomic because any thread may set it; while it stays null, sessions cannot use
// the Emulated choice.
std::atomic<EmulatedNodeMaker> g_emulatedNodeMaker{nullptr};
}

void SetEmulatedNodeMaker(EmulatedNodeMaker maker) { g_emulatedNodeMaker = maker; }

Session::Session(const SessionOptions& options) : options_(options) {
    root_ = options.machineRoot;
    if (root_.empty()) {
        std::random_device rd;
        // Two random numbers in the name keep sessions that run at the same time out of each
        // other's folders; only such a generated folder is deleted later.
        root_ = std::filesystem::temp_directory_path() /
                ("tq4800-machine-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        ownsRoot_ = true;
    }
    machine::SetRoot(root_);
    camera_ = std::make_unique<Camera>(options.variant, options.eeprom);
    video_ = std::make_unique<VideoStream>(*camera_, StreamScene::Static());
    bus_.SetCompletePending(options.completePending);
    if (options.usb.kind == UsbChoice::Kind::SimulatedBus) {
        if (!options.traceFile.empty()) bus_.SetTraceFile(options.traceFile);
        // The simulated bus needs nothing more: no libusb host, no error, and the clock scale is
        // left alone.
        return;
    }
    // A camera on a bus keeps real time.
    ntsim::SetClockScale(1.0);
    usbhost::LibusbHost::Options ho;
    ho.bus = options.usb.bus;
    ho.address = options.usb.address;
    ho.detachKernelDriver = options.usb.detachKernelDriver;
    if (options.usb.kind == UsbChoice::Kind::Emulated) {
        const EmulatedNodeMaker make = g_emulatedNodeMaker;
        if (!make) {
            // Plug fails later with STATUS_DEVICE_NOT_CONNECTED because usbError_ is not empty.
            usbError_ = "this program cannot emulate the camera's USB device";
            return;
        }
        // For checking what a user without access to the node is told.
        emulator_ = make(camera_.get(), std::getenv("TQ4800_EMULATED_NODE_DENIED") != nullptr);
        if (!emulator_->Ok()) {
            usbError_ = "the emulated camera could not be set up: " + emulator_->Error();
            return;
        }
        // The host opens the bus and address the emulated node chose, not the ones from the
        // options.
        ho.bus = emulator_->Bus();
        ho.address = emulator_->Address();
    }
    host_ = std::make_unique<usbhost::LibusbHost>();
    if (!options.traceFile.empty()) host_->SetTraceFile(options.traceFile);
    // When Open fails, host_ stays set but usbError_ holds the reason, so OverLibusb is true while
    // Plug still refuses.
    if (!host_->Open(ho, &usbError_)) return;
    // The handler captures this; the destructor resets host_ before the session's members go away.
    host_->SetRemovalHandler([this] { SurpriseRemoval(); });
    // For checking what a user who pulls the camera out mid-run is told.
    const char* unplugAfter = std::getenv("TQ4800_EMULATED_UNPLUG_AFTER_MS");
    if (emulator_ && unplugAfter != nullptr) {
        // atoi gives 0 for text that is not a number, which unplugs the emulated camera almost at
        // once.
        const int ms = std::atoi(unplugAfter);
        unplugger_ = std::thread([this, ms] {
            std::unique_lock<std::mutex> g(unplugLock_);
            // wait_for returns true only when the destructor cancelled the wait; the camera is
            // unplugged only if the full delay passes first.
            if (!unplugWake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return unplugCancelled_; }))
                emulator_->Unplug();
        });
    }
}

Session::~Session() {
    // The unplug thread is stopped first, so it cannot unplug a camera that is being torn down.
    if (unplugger_.joinable()) {
        {
            std::lock_guard<std::mutex> g(unplugLock_);
            unplugCancelled_ = true;
        }
        unplugWake_.notify_all();
        unplugger_.join();
    }
    // The system's own removal of a camera that left ends first.
    if (host_ && host_->Gone()) WaitUntilRemoved(60000);
    // Clients of the device let go first; an application's handle goes
    // before the device does.
    Depart();
    // The channel is closed before the device is removed, and the bus and host are released only
    // after that.
    if (class_.ChannelOpen()) class_.CloseChannel();
    if (class_.HasDevice()) Remove();
    bus_.Release();
    // The host goes before the emulator, since the emulated node must outlive the host that has it
    // open.
    host_.reset();
    emulator_.reset();
    // The machine root is detached before a generated folder is deleted; a folder the caller gave
    // is always kept.
    machine::Detach();
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

NTSTATUS Session::LoadDriver() {
    // The image is reset before each load, so every load starts the driver from fresh globals.
    USBCAM_ResetDriverImage();
    return class_.LoadMinidriver(DriverEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TQ4800");
}

bool Session::UsbReady(std::string* error) const {
    if (usbError_.empty()) return true;
    if (error) *error = usbError_;
    return false;
}

// Over libusb with a real device there is nothing to pull, so the call does nothing.
void Session::UnplugCamera() {
    if (emulator_) emulator_->Unplug();
    else if (!host_) bus_.Unplug();
}

// The trace comes from the libusb host when there is one, otherwise from the simulated bus.
std::vector<std::string> Session::Trace() const { return host_ ? host_->Trace() : bus_.Trace(); }

NTSTATUS Session::Plug() {
    // Any libusb setup error blocks plugging, even on a host_ that exists.
    if (!usbError_.empty()) return STATUS_DEVICE_NOT_CONNECTED;
    if (host_) {
        PDEVICE_OBJECT pdo = host_->Plug();
        if (pdo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        plugged_ = true;
        vendorId_ = host_->VendorId();
        productId_ = host_->ProductId();
        // Over libusb the ids come from the host, not from a descriptor read here.
        return class_.AddDevice(pdo);
    }
    PDEVICE_OBJECT pdo = bus_.Plug(camera_.get());
    if (pdo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    plugged_ = true;
    // The hub's enumeration reads the device descriptor before any function
    // driver loads; the configuration manager names the device by its ids.
    uint8_t desc[18] = {};
    uint32_t got = 0;
    // The standard USB GET_DESCRIPTOR request for the 18-byte device descriptor (type 1 in the
    // high byte of wValue).
    usbsim::SetupPacket get{0x80, 6, 0x0100, 0, sizeof desc};
    // At least 12 bytes are needed to reach idProduct; on a shorter answer or a failure the ids
    // stay 0 and the device is still added.
    if (camera_->Control(get, desc, &got) == usbsim::kUsbdSuccess && got >= 12) {
        // idVendor is at bytes 8 and 9 and idProduct at bytes 10 and 11, little-endian, e.g. bytes
        // 0x34 0x12 give 0x1234.
        vendorId_ = static_cast<uint16_t>(desc[8] | desc[9] << 8);
        productId_ = static_cast<uint16_t>(desc[10] | desc[11] << 8);
    }
    return class_.AddDevice(pdo);
}

NTSTATUS Session::Start() {
    NTSTATUS st = class_.StartDevice();
    // Announced only once: a restart after Stop keeps the first pnp handle.
    if (NT_SUCCESS(st) && pnpHandle_ == 0) pnpHandle_ = pnp::DeviceArrived(&class_, vendorId_, productId_);
    return st;
}

void Session::Depart() {
    // A handle of 0 means the device is not announced, so calling this twice is harmless.
    if (pnpHandle_ == 0) return;
    pnp::DeviceDeparting(pnpHandle_);
    pnpHandle_ = 0;
}

NTSTATUS Session::Stop() { return class_.StopDevice(); }

void Session::SurpriseRemoval() {
    // Shares removeLock_ with Remove, so the system's removal and the owner's never overlap.
    std::lock_guard<std::mutex> g(removeLock_);
    Depart();
    if (class_.HasDevice()) class_.RemoveDevice();
    surpriseRemoved_ = true;
    removed_.notify_all();
}

bool Session::WaitUntilRemoved(int ms) {
    std::unique_lock<std::mutex> g(removeLock_);
    // Returns false if the surprise removal has not happened within ms milliseconds.
    return removed_.wait_for(g, std::chrono::milliseconds(ms), [this] { return surpriseRemoved_; });
}

NTSTATUS Session::Remove() {
    std::lock_guard<std::mutex> g(removeLock_);
    Depart();
    // A device that surprise removal already removed is not removed again; that case counts as
    // success.
    NTSTATUS st = class_.HasDevice() ? class_.RemoveDevice() : STATUS_SUCCESS;
    bus_.Release();
    if (host_) host_->Release();
    plugged_ = false;
    return st;
}

NTSTATUS Session::PlugAndStart() {
    // The driver is loaded again here even if LoadDriver already ran, so each start begins from a
    // fresh image.
    NTSTATUS st = LoadDriver();
    if (NT_SUCCESS(st)) st = Plug();
    if (NT_SUCCESS(st)) st = Start();
    return st;
}

bool ParseUsbChoice(const std::string& text, UsbChoice* choice, std::string* error) {
    *choice = UsbChoice{};
    if (text == "emulated") {
        choice->kind = UsbChoice::Kind::Emulated;
        return true;
    }
    choice->kind = UsbChoice::Kind::Device;
    // Empty text means Device with bus and address 0, i.e. the first camera found.
    if (text.empty()) return true;
    int bus = 0, address = 0;
    char end = 0;
    // The trailing %c makes junk after the address give 3 fields instead of 2, e.g. "3:7" is
    // accepted and "3:7x" or "3" are rejected; 0:5 or 3:200 fail the range checks.
    if (std::sscanf(text.c_str(), "%d:%d%c", &bus, &address, &end) != 2 || bus < 1 || bus > 255 || address < 1 ||
        address > 127) {
        *error = "--usb takes BUS:ADDR (as tq4800 devices lists them) or emulated, not '" + text + "'";
        return false;
    }
    choice->bus = bus;
    choice->address = address;
    return true;
}

std::string Session::ModelKey() {
    WCHAR path[USBREG_PATH_CHARS];
    USBREG_ModelNamePath(path, -1);
    std::string key;
    // Each wide character is cast to char one by one.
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
