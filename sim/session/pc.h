// The simulated PC as user-mode programs see it: the camera plugged and its
// driver started, nothing of the kernel's headers. Windows, dialogs and
// capture windows (windows.h) cannot share a translation unit with the
// kernel's declarations, so user-mode tests and tools drive the machine
// through this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqsim {

class Session;

class Pc {
public:
    struct Options {
        bool pz140 = false;
        // Folder playing drive C:; empty = a fresh temporary one, deleted at the end.
        std::filesystem::path machineRoot;
        // A BMP picture the camera sees instead of its test scene; empty: the scene.
        std::filesystem::path sceneBmp;
        bool movingScene = false;
        // Over libusb instead of the simulated bus: "" (the first camera),
        // "BUS:ADDR" or "emulated" (see Session's UsbChoice).
        bool overUsb = false;
        std::string usb;
        bool detachKernelDriver = false;
    };
    Pc();
    explicit Pc(const Options& options);
    ~Pc();  // the device goes, then the machine
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Loads the driver, plugs the camera and starts it; false on any failure.
    bool PlugAndStart();
    // Why the camera could not be reached over libusb; empty otherwise.
    std::string UsbError() const;
    // The camera leaves the bus and the system removes it.
    bool Unplug();
    // The user presses the snapshot button on the camera.
    void PressSnapButton();

    std::filesystem::path MachineRoot() const;
    static bool SetModelValue(const std::string& name, uint32_t value);
    static std::optional<uint32_t> ModelValue(const std::string& name);

    // One frame of channel 0 in RGB24 at width x height, read as a plain
    // channel client reads it (the channel is opened, started and closed);
    // the first frame after the start is dropped, as it may be in the
    // format of before. False when the channel or the read fails.
    bool ReadRgb24(int width, int height, std::vector<uint8_t>* out);

    // The pool's report after everything is gone ("leaks: 0\n" when clean).
    static std::string PoolLeakReport();

    Session& session() { return *session_; }

private:
    std::unique_ptr<Session> session_;
    std::string usbError_;
};

}  // namespace tqsim
