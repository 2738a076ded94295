// The simulated USB host controller with one port. Plugging a device model
// creates its physical device object; URBs sent to that object in internal
// device-control requests become setup packets to the model. Every control
// request can be traced, one line each.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/device_model.h"
#include "platform/usb/usbdi.h"

namespace usbsim {

class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Plugs the device into the port and returns its physical device object.
    // The model must outlive the plug.
    PDEVICE_OBJECT Plug(DeviceModel* model);
    // Surprise removal: every later request fails with USBD_STATUS_DEVICE_GONE.
    void Unplug();
    // Frees the physical device object once the function driver has let go.
    void Release();
    PDEVICE_OBJECT Pdo() const { return pdo_; }

    // Complete control requests later, from the bus's own thread at
    // DISPATCH_LEVEL, instead of synchronously.
    void SetCompletePending(bool pending) { completePending_ = pending; }

    // The control-request trace: kept in memory, and also written to `file`
    // when one is set.
    void SetTraceFile(const std::filesystem::path& file);
    std::vector<std::string> Trace() const;
    void ClearTrace();

    // Minor codes of the PnP requests that reached the physical device object.
    std::vector<UCHAR> PnpSeen() const;
    void ClearPnpSeen();

    // Version USBD_GetUSBDIVersion reports (0x100 on a fresh process).
    static void SetUsbdiVersion(ULONG version);

    // The bus driver's dispatch routine for the physical device object.
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

private:
    struct Endpoint {
        UCHAR address;
        UCHAR attributes;
        USHORT maxPacket;
        UCHAR interval;
    };
    struct PipeToken {
        UCHAR endpoint;
    };

    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS SelectConfiguration(struct _URB_SELECT_CONFIGURATION* u);
    NTSTATUS SelectInterface(struct _URB_SELECT_INTERFACE* u);
    NTSTATUS GetDescriptor(struct _URB_CONTROL_DESCRIPTOR_REQUEST* u);
    NTSTATUS VendorRequest(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST* u);
    NTSTATUS ResetPipe(struct _URB_PIPE_REQUEST* u);
    NTSTATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, const std::vector<uint8_t>& config);
    bool ReadConfigDescriptor(std::vector<uint8_t>* out);
    void Log(const std::string& line);
    void CompletionThread();
    static NTSTATUS ToNtStatus(uint32_t usbd);

    DeviceModel* model_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    bool gone_ = false;
    bool completePending_ = false;
    UCHAR configuration_ = 0;
    std::vector<uint8_t> config_;
    char configToken_ = 0;
    char interfaceToken_ = 0;
    PipeToken pipes_[32] = {};

    mutable std::mutex traceLock_;
    std::vector<std::string> trace_;
    std::vector<UCHAR> pnpSeen_;
    FILE* traceFile_ = nullptr;

    std::mutex queueLock_;
    std::condition_variable queueWake_;
    std::deque<PIRP> completions_;
    bool stopping_ = false;
    std::thread completer_;
};

}  // namespace usbsim
