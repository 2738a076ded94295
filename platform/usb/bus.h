// The simulated USB host controller with one port. Plugging a device model
// creates its physical device object; URBs sent to that object in internal
// device-control requests become setup packets to the model. Every control
// request can be traced, one line each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/device_model.h"
#include "platform/usb/host_common.h"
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

    // Isochronous faults, for tests. Every transfer is one packet per 1 ms
    // bus frame, filled by the device and completed at DISPATCH_LEVEL from
    // the bus's frame thread.
    //  - FailIsoTransfers: the next `count` transfers to complete end with
    //    that USBD status as a whole (their packets are still consumed).
    //  - SetIsoPacketHook: sees every packet after the device filled it and
    //    may shorten it (length) or fail it (status).
    void FailIsoTransfers(int count, USBD_STATUS status = USBD_STATUS_DEV_NOT_RESPONDING);
    using IsoPacketHook = std::function<void(uint64_t frame, uint8_t* data, uint32_t* length, USBD_STATUS* status)>;
    void SetIsoPacketHook(IsoPacketHook hook);
    // Bus frames run so far and isochronous transfers completed.
    uint64_t FrameNumber() const;
    uint64_t IsoTransfersCompleted() const;

private:
    struct IsoWork {
        PIRP irp;
        struct _URB_ISOCH_TRANSFER* urb;
        ULONG next;  // packets filled so far
        UCHAR endpoint;
        USHORT maxPacket;
    };

    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS SelectConfiguration(struct _URB_SELECT_CONFIGURATION* u);
    NTSTATUS SelectInterface(struct _URB_SELECT_INTERFACE* u);
    NTSTATUS GetDescriptor(struct _URB_CONTROL_DESCRIPTOR_REQUEST* u);
    NTSTATUS VendorRequest(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST* u);
    NTSTATUS ResetPipe(struct _URB_PIPE_REQUEST* u);
    NTSTATUS QueueIso(PIRP irp, struct _URB_ISOCH_TRANSFER* u);
    void FrameThread();
    // Completes every queued transfer with this status (interface change,
    // unplug, shutdown).
    void FlushIso(USBD_STATUS status);
    void CompleteIso(IsoWork& w, USBD_STATUS status);
    bool ReadConfigDescriptor(std::vector<uint8_t>* out);
    void Log(const std::string& line);
    void CompletionThread();

    DeviceModel* model_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::atomic<bool> gone_{false};
    bool completePending_ = false;
    UCHAR configuration_ = 0;
    std::vector<uint8_t> config_;
    char configToken_ = 0;
    PipeTable pipes_;

    TraceLog trace_;
    mutable std::mutex pnpLock_;
    std::vector<UCHAR> pnpSeen_;

    std::mutex queueLock_;
    std::condition_variable queueWake_;
    std::deque<PIRP> completions_;
    bool stopping_ = false;
    std::thread completer_;

    // Isochronous transfers wait here in submission order; one packet of the
    // head transfer per bus frame.
    mutable std::mutex isoLock_;
    std::condition_variable isoWake_;
    std::deque<IsoWork> iso_;
    bool isoStopping_ = false;
    // The frame thread is writing a packet into the front transfer outside
    // the lock: a flush waits for that packet before completing it, or the
    // owner could free the buffer under the write.
    bool isoInFlight_ = false;
    std::condition_variable isoIdle_;
    int isoFailures_ = 0;
    USBD_STATUS isoFailStatus_ = 0;
    IsoPacketHook isoHook_;
    uint64_t frame_ = 0;
    uint64_t isoCompleted_ = 0;
    std::thread frameThread_;
};

}  // namespace usbsim
