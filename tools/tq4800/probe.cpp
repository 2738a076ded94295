// tq4800 probe: plug, start, report, remove, unload, leak report.
#include <cstdio>

#include "driver/chip/ioreg.h"
#include "platform/nt/kernel_control.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

// Plugs in and starts the camera, prints what the driver recorded about it, removes it and prints
// the pool leak report. Returns 2 on bad arguments, and 1 when the device, its descriptor or its
// configuration is missing or memory remains allocated.
int Probe(Args& args) {
    tqsim::SessionOptions o;
    if (!TakeSessionOptions(args, &o, true)) return 2;
    if (!args.options.empty() || !args.operands.empty()) {
        std::fprintf(stderr, "tq4800: probe takes no other options or operands\n");
        return 2;
    }

    int rc = 0;
    {
        // The session is confined to this block so that it is gone before the leak report.
        tqsim::Session s(o);
        if (ReportUsbFailure("probe", s)) return 1;
        NTSTATUS st = s.PlugAndStart();
        // The start status is printed whatever it is, and the record is examined even after a
        // failed start.
        std::printf("start: 0x%08X\n", static_cast<unsigned>(st));
        PDEVICE_EXTENSION ext = s.Record();
        // A null record means the device was never added, so nothing more about it can be printed.
        if (ext == nullptr) {
            std::printf("device: not added\n");
            rc = 1;
        } else {
            if (ext->DeviceDesc) {
                std::printf("device: idVendor=0x%04X idProduct=0x%04X bcdUSB=0x%04X\n", ext->DeviceDesc->idVendor,
                            ext->DeviceDesc->idProduct, ext->DeviceDesc->bcdUSB);
            } else {
                std::printf("device: no descriptor\n");
                rc = 1;
            }
            // Both a configuration descriptor and the Configured flag are needed; otherwise it
            // counts as none.
            if (ext->ConfigDesc && ext->Configured) {
                std::printf("configuration: %u (%u bytes, %u interface%s)\n", ext->ConfigDesc->bConfigurationValue,
                            ext->ConfigDesc->wTotalLength, ext->ConfigDesc->bNumInterfaces,
                            ext->ConfigDesc->bNumInterfaces == 1 ? "" : "s");
            } else {
                std::printf("configuration: none\n");
                rc = 1;
            }
            // An absent pipe 0 prints a packet size of 0 rather than failing.
            std::printf("alternate setting: %u (video pipe packet size %u)\n", ext->AltSetting,
                        ext->PipeTable[0] ? ext->PipeTable[0]->MaximumPacketSize : 0);
            std::printf("variant: %s\n", ext->IsPZ140Variant ? "pz140" : "base");
            std::printf("eeprom: %s\n", IOREG_eeprom_valid(s.Fdo(), ext->Eeprom) ? "valid" : "invalid");
        }
        // A missing DriverStatus value is reported but does not change rc.
        auto status = tqsim::Session::ModelValue("DriverStatus");
        if (status) std::printf("DriverStatus: %u\n", *status);
        else std::printf("DriverStatus: (not written)\n");
        s.Remove();
    }
    std::string report = ntsim::PoolLeakReport();
    std::fputs(report.c_str(), stdout);
    // Any outstanding allocation fails the probe, even when everything else worked.
    if (!ntsim::PoolOutstanding().empty()) rc = 1;
    return rc;
}

}  // namespace tq4800
