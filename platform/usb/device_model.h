// The device side of the simulated USB bus: what a plugged-in function answers.
// The bus turns URBs into setup packets and isochronous frames and hands them
// to the model; the model knows nothing of IRPs, URBs or the host's IRQL.
#pragma once

#include <cstdint>
#include <vector>

namespace usbsim {

// USBD status values the bus may report for a transfer.
enum : uint32_t {
    kUsbdSuccess = 0x00000000,
    kUsbdStall = 0xC0000004,        // USBD_STATUS_STALL_PID
    kUsbdDevNotResponding = 0xC0000005,
    kUsbdNoBandwidth = 0xC0000012,  // USBD_STATUS_NO_BANDWIDTH
    kUsbdDeviceGone = 0xC0007000,
    kUsbdIsoNotAccessed = 0xC0020000,
};

struct SetupPacket {
    uint8_t bmRequestType;  // bit 7: 1 = device to host
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // One control transfer on the default pipe. For device-to-host requests
    // the model writes at most setup.wLength bytes to `data` and stores the
    // count in `*actual`; for host-to-device requests `data` holds the
    // setup.wLength bytes of the data stage. Standard GET_DESCRIPTOR requests
    // (bmRequestType 0x80, bRequest 6) arrive here too. Returns a USBD status.
    virtual uint32_t Control(const SetupPacket& setup, uint8_t* data, uint32_t* actual) = 0;

    // SET_CONFIGURATION (0 = unconfigured). Returns a USBD status.
    virtual uint32_t SetConfiguration(uint8_t value) = 0;

    // SET_INTERFACE. A model may refuse an alternate setting (for instance
    // for lack of bandwidth) by returning kUsbdNoBandwidth.
    virtual uint32_t SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;

    // Clear-halt / reset of the pipe at this endpoint address.
    virtual uint32_t ResetPipe(uint8_t endpointAddress) = 0;

    // One isochronous IN packet of the current 1 ms bus frame on this endpoint,
    // at most maxLength bytes. Returns the bytes written; `*status` gets a
    // USBD status for the packet. The default sends nothing.
    virtual uint32_t IsoIn(uint8_t endpointAddress, uint8_t* buffer, uint32_t maxLength,
                           uint32_t* status) {
        (void)endpointAddress; (void)buffer; (void)maxLength;
        *status = kUsbdSuccess;
        return 0;
    }

    // Called by the bus once per 1 ms frame (before any IsoIn of that frame),
    // so a model can keep its own time in bus frames.
    virtual void StartOfFrame(uint64_t frameNumber) { (void)frameNumber; }
};

}  // namespace usbsim
