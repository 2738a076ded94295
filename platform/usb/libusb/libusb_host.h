// The host controller for a real camera: URBs sent to its physical device
// object travel through libusb-1.0 to the device, so the driver cannot tell
// it from the simulated bus. Control requests and isochronous transfers use
// libusb's asynchronous API and complete from the host's event thread at
// DISPATCH_LEVEL, as a host controller's DPC completes them; configuration,
// interface and pipe-reset requests run in the caller's context.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/host_common.h"
#include "platform/usb/usbdi.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;
struct libusb_device;

namespace usbhost {

inline constexpr uint16_t kCameraVendor = 0x0E2C;
inline constexpr uint16_t kBaseProduct = 0x0B21;
inline constexpr uint16_t kPz140Product = 0x0B41;

struct CameraFound {
    uint8_t bus = 0, address = 0;
    uint16_t productId = 0;
    std::string model;     // "base" or "pz140"
    std::string portPath;  // bus-port[.port...], as the kernel names the device
    bool canOpen = false;
    std::string whyNot;    // why it cannot be opened, when it cannot
};

// Every camera on this machine's USB buses. False with a message when libusb
// itself cannot start (no USB on this machine at all is not an error).
bool FindCameras(std::vector<CameraFound>* cameras, std::string* error);

class LibusbHost {
public:
    struct Options {
        int bus = 0, address = 0;  // 0: the first camera found
        bool detachKernelDriver = false;
    };

    LibusbHost();
    ~LibusbHost();
    LibusbHost(const LibusbHost&) = delete;
    LibusbHost& operator=(const LibusbHost&) = delete;

    // Finds and opens the camera and claims its interface. False with one
    // line saying why (no camera, permission, interface busy...).
    bool Open(const Options& options, std::string* error);
    // Creates the physical device object the function driver is added to.
    PDEVICE_OBJECT Plug();
    // Frees the physical device object once the function driver has let go,
    // and lets go of the device.
    void Release();
    PDEVICE_OBJECT Pdo() const { return pdo_; }

    uint8_t BusNumber() const { return bus_; }
    uint8_t Address() const { return address_; }
    uint16_t VendorId() const { return vendorId_; }
    uint16_t ProductId() const { return productId_; }

    // The camera left (unplugged, or every transfer answers "no device").
    bool Gone() const { return gone_; }
    // Called once, from a thread of the host's own, when the camera leaves.
    void SetRemovalHandler(std::function<void()> handler);

    void SetTraceFile(const std::filesystem::path& file) { trace_.SetFile(file); }
    std::vector<std::string> Trace() const { return trace_.Lines(); }
    void ClearTrace() { trace_.Clear(); }
    // Where the host's threads spend CPU (seconds): inside libusb's event
    // handling (waiting for and reaping transfers), inside the completions it
    // calls (the driver's completion routines, resubmissions included), and
    // inside transfer submissions (the usbfs ioctl). Counted only after
    // CountCpu(true).
    struct CpuStats {
        double events = 0, completions = 0, submissions = 0;
    };
    void CountCpu(bool on) { countCpu_ = on; }
    CpuStats Cpu() const;

    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

private:
    struct IsoWork;
    struct ControlWork;

    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS SelectConfiguration(struct _URB_SELECT_CONFIGURATION* u);
    NTSTATUS SelectInterface(struct _URB_SELECT_INTERFACE* u);
    NTSTATUS SubmitControl(PIRP irp, PURB urb, uint8_t requestType, uint8_t request, uint16_t value,
                           uint16_t index, void* buffer, uint32_t length);
    NTSTATUS ResetPipe(struct _URB_PIPE_REQUEST* u);
    NTSTATUS SubmitIso(PIRP irp, struct _URB_ISOCH_TRANSFER* u);
    // Cancels every isochronous transfer in flight and waits until each has
    // completed to the driver with `status`.
    void CancelIso(USBD_STATUS status);
    void ClaimInterface0();
    void ReleaseInterface0();
    void NoteGone();
    void EventThread();
    static void IsoDone(libusb_transfer* t);
    static void ControlDone(libusb_transfer* t);
    friend struct HotplugBridge;
    void CompleteIrp(PIRP irp);

    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    struct libusb_device* device_ = nullptr;  // fixed from Open on: the hotplug callback compares it
    int hotplug_ = 0;
    bool haveHotplug_ = false;
    PDEVICE_OBJECT pdo_ = nullptr;
    uint8_t bus_ = 0, address_ = 0;
    uint16_t vendorId_ = 0, productId_ = 0;
    std::vector<uint8_t> config_;
    UCHAR configuration_ = 0;
    bool claimed_ = false;
    char configToken_ = 0;
    usbsim::PipeTable pipes_;
    usbsim::TraceLog trace_;

    std::atomic<bool> gone_{false};
    std::atomic<bool> stopping_{false};
    std::thread events_;

    std::mutex isoLock_;
    std::condition_variable isoDrained_;
    std::map<libusb_transfer*, IsoWork*> isoInFlight_;
    int isoCompleting_ = 0;  // taken off the map, their IRPs not yet completed

    std::atomic<bool> countCpu_{false};
    std::atomic<int64_t> eventsNs_{0}, completionsNs_{0}, submissionsNs_{0};

    std::mutex removalLock_;
    std::function<void()> removalHandler_;
    std::thread removalThread_;
};

}  // namespace usbhost
