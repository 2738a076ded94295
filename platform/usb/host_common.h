// What every host controller does the same way, whatever carries the
// transfers: the control-request trace (so traces of two controllers compare
// line for line), USBD-to-NT status mapping, and filling interface records
// from the device's configuration descriptor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/device_model.h"
#include "platform/usb/usbdi.h"

namespace usbsim {

class TraceLog {
public:
    TraceLog() = default;
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Kept in memory, and also written to `file` when one is set.
    void SetFile(const std::filesystem::path& file);
    void Log(const std::string& line);
    std::vector<std::string> Lines() const;
    void Clear();

    // The trace's line for each request.
    static std::string SelectConfiguration(bool none, unsigned value, const std::string& alternates, NTSTATUS st);
    static std::string SelectInterface(unsigned interfaceNumber, unsigned alternate, NTSTATUS st);
    static std::string Descriptor(unsigned type, unsigned index, unsigned language, uint32_t wanted, NTSTATUS st,
                                  uint32_t got);
    // `data`: the `length` bytes sent, or the `got` bytes returned (shown
    // only when the request succeeded).
    static std::string Vendor(bool in, const SetupPacket& setup, uint32_t length, NTSTATUS st, const uint8_t* data,
                              uint32_t got);
    static std::string ResetPipe(unsigned endpoint, NTSTATUS st);

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    FILE* file_ = nullptr;
};

NTSTATUS UsbdToNtStatus(uint32_t usbd);

// A host controller's bus driver: internal device control, PnP and power
// requests to its physical device objects all go to `dispatch`.
DRIVER_OBJECT MakeHostDriver(PDRIVER_DISPATCH dispatch);
// The URB an internal device-control request carries. Anything else (the
// bottom of a PnP or power request, another control code) is completed here:
// nullptr, with `*completed` its status.
PURB TakeUrb(PIRP irp, NTSTATUS* completed);

// The pipes of the selected interface: handles the driver gets back in its
// interface records, and what each stands for.
class PipeTable {
public:
    struct Pipe {
        UCHAR endpoint;
        USHORT maxPacket;
    };
    // Fills the interface record from `config` (see FillInterfaceInfo).
    NTSTATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, const std::vector<uint8_t>& config);
    // The pipe behind a handle this table gave out, or nullptr.
    const Pipe* Find(USBD_PIPE_HANDLE handle) const;

private:
    Pipe pipes_[32] = {};
    char interfaceToken_ = 0;
};

// Checks an isochronous URB against its pipe (an IN pipe of the configured
// device, packets that fit the buffer); on failure sets the URB's status.
NTSTATUS CheckIsoUrb(struct _URB_ISOCH_TRANSFER* u, const PipeTable::Pipe* pipe, bool configured);

// Runs `select` on every interface record of a select-configuration URB in
// turn (each as long as it says), until one fails; `alternates` gets the
// trace's " ifN=altM" for each selected. Returns the USBD status.
uint32_t SelectInterfaces(struct _URB_SELECT_CONFIGURATION* u,
                          const std::function<uint32_t(PUSBD_INTERFACE_INFORMATION)>& select,
                          std::string* alternates);

// Fills the interface record for the interface and alternate setting it
// names from `config`. `pipeHandle` gives the handle of each endpoint found.
NTSTATUS FillInterfaceInfo(PUSBD_INTERFACE_INFORMATION info, const std::vector<uint8_t>& config,
                           USBD_INTERFACE_HANDLE interfaceHandle,
                           const std::function<USBD_PIPE_HANDLE(UCHAR endpoint, USHORT maxPacket)>& pipeHandle);

}  // namespace usbsim
