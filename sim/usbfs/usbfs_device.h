// An emulated Linux usbfs device node, built on umockdev, that serves the
// kernel's usbfs ioctls from a usbsim::DeviceModel. A program running under
// libumockdev-preload (see preload.h) then finds the device with the real
// libusb-1.0 Linux backend: listed on bus `bus` at `address`, opened through
// /dev/bus/usb/BBB/AAA, its control transfers answered by the model at once
// and its isochronous IN transfers filled one packet per real 1 ms bus frame.
//
// The node is a FIFO kept full: a client polling it for POLLOUT (as libusb's
// event loop does) wakes only while a completed URB waits to be reaped, so an
// idle event loop sleeps instead of spinning on an always-ready file.
//
// One UsbfsDevice per process at a time: each has its own testbed, and the
// testbed a process sees is the one most recently created. Create it before
// libusb_init and destroy it after every libusb context that saw it has been
// closed with libusb_exit (an open handle talks to the device until closed).
//
// Where it is more lenient than the kernel: REAPURB does not block (it answers
// as REAPURBNDELAY, the only one libusb uses); an interface can be claimed
// before a configuration is set, and SETCONFIGURATION does not refuse while
// interfaces are claimed. Interrupt and bulk URBs are accepted on endpoints
// of those types but never complete (the model cannot answer them) until
// discarded, unplugged or their file is closed. Isochronous OUT is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/usb/device_model.h"

namespace usbemu {

struct UsbfsOptions {
    // /dev/bus/usb/BBB/AAA; sysfs /sys/devices/usbB/B-1 (port path {1}).
    uint8_t bus = 1;
    uint8_t address = 2;
    // CLAIMINTERFACE (and DISCONNECT_CLAIM) answer EBUSY, as when another
    // program holds the interface.
    bool claimBusy = false;
    // The node has mode 0000: opening it needs CAP_DAC_OVERRIDE.
    bool denyOpen = false;
};

class UsbfsDevice {
public:
    // Reads the model's descriptors (GET_DESCRIPTOR for the device, then each
    // configuration whole), builds the testbed with the root hub usbB and the
    // device B-1, attaches the ioctl handler to the node and starts the frame
    // thread. The model must outlive this object. Check Ok() afterwards.
    UsbfsDevice(usbsim::DeviceModel* model, const UsbfsOptions& options = {});
    // Stops the frame thread, completes nothing further, removes the testbed.
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    bool Ok() const;
    std::string Error() const;
    // "/dev/bus/usb/001/002" as clients open it.
    std::string NodePath() const;
    // "/sys/devices/usb1/1-1" inside the testbed.
    std::string SysfsPath() const;

    // Surprise removal. Every pending URB completes (status -ESHUTDOWN, its
    // unfilled packets -ESHUTDOWN too) and becomes reapable; every later ioctl
    // but REAPURB/REAPURBNDELAY fails with ENODEV (reaping hands back what has
    // completed, then ENODEV); the device leaves the testbed after a "remove"
    // uevent. The model is not called again. Idempotent.
    void Unplug();

    // As usbsim::Bus::SetIsoPacketHook: sees each isochronous packet after the
    // model filled it and may shorten it (length) or give it a USBD error
    // status (reported as an errno in the packet descriptor). Runs on the frame
    // thread; it must not call Unplug or destroy this object.
    using IsoPacketHook = std::function<void(uint64_t frame, uint8_t* data, uint32_t* length, uint32_t* usbdStatus)>;
    void SetIsoPacketHook(IsoPacketHook hook);

    struct Stats {
        uint64_t frames;           // bus frames run so far
        uint64_t isoUrbs;          // isochronous URBs accepted
        uint64_t controlUrbs;      // control URBs accepted (and USBDEVFS_CONTROL calls)
        uint64_t ioctls;           // requests the handler served (ioctl and read/write)
        double handlerCpuSeconds;  // CPU time of the handler (umockdev worker) and frame threads
    };
    Stats GetStats() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace usbemu
