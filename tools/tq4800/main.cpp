// tq4800: runs the camera driver on the simulated camera.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/chip/ioreg.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"

namespace {

const char* kUsage =
    "usage: tq4800 <command> [options]\n"
    "\n"
    "commands:\n"
    "  probe   plug the simulated camera, start the driver, report what it found,\n"
    "          then remove the device, unload the driver and report pool leaks\n"
    "\n"
    "tq4800 probe --variant base|pz140 [--eeprom factory|blank|corrupt]\n"
    "             [--machine DIR] [--trace FILE]\n"
    "  --variant   which camera chip the simulated camera carries\n"
    "  --eeprom    the camera's EEPROM contents (default factory)\n"
    "  --machine   folder playing drive C: (registry and files persist there);\n"
    "              default: a temporary folder\n"
    "  --trace     write the control-request trace to FILE\n";

struct Args {
    std::string command;
    std::map<std::string, std::string> options;
    bool help = false;
};

bool Parse(int argc, char** argv, Args* args, std::string* error) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            args->help = true;
        } else if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                *error = "option " + a + " needs a value";
                return false;
            }
            args->options[a.substr(2)] = argv[++i];
        } else if (args->command.empty()) {
            args->command = a;
        } else {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    return true;
}

int Probe(const Args& args) {
    tqsim::SessionOptions o;
    for (auto& [k, v] : args.options) {
        if (k == "variant") {
            if (v == "base") o.variant = tqsim::Variant::Base;
            else if (v == "pz140") o.variant = tqsim::Variant::PZ140;
            else { std::fprintf(stderr, "tq4800: unknown variant '%s' (base or pz140)\n", v.c_str()); return 2; }
        } else if (k == "eeprom") {
            if (v == "factory") o.eeprom = tqsim::EepromKind::Factory;
            else if (v == "blank") o.eeprom = tqsim::EepromKind::Blank;
            else if (v == "corrupt") o.eeprom = tqsim::EepromKind::Corrupt;
            else { std::fprintf(stderr, "tq4800: unknown eeprom '%s' (factory, blank or corrupt)\n", v.c_str()); return 2; }
        } else if (k == "machine") {
            o.machineRoot = v;
        } else if (k == "trace") {
            o.traceFile = v;
        } else {
            std::fprintf(stderr, "tq4800: unknown option --%s\n", k.c_str());
            return 2;
        }
    }
    if (!args.options.count("variant")) {
        std::fprintf(stderr, "tq4800: probe needs --variant base|pz140\n");
        return 2;
    }

    int rc = 0;
    {
        tqsim::Session s(o);
        NTSTATUS st = s.PlugAndStart();
        std::printf("start: 0x%08X\n", static_cast<unsigned>(st));
        PDEVICE_EXTENSION ext = s.Record();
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
            if (ext->ConfigDesc && ext->Configured) {
                std::printf("configuration: %u (%u bytes, %u interface%s)\n", ext->ConfigDesc->bConfigurationValue,
                            ext->ConfigDesc->wTotalLength, ext->ConfigDesc->bNumInterfaces,
                            ext->ConfigDesc->bNumInterfaces == 1 ? "" : "s");
            } else {
                std::printf("configuration: none\n");
                rc = 1;
            }
            std::printf("alternate setting: %u (video pipe packet size %u)\n", ext->AltSetting,
                        ext->PipeTable[0] ? ext->PipeTable[0]->MaximumPacketSize : 0);
            std::printf("variant: %s\n", ext->IsPZ140Variant ? "pz140" : "base");
            std::printf("eeprom: %s\n", IOREG_eeprom_valid(s.Fdo(), ext->Eeprom) ? "valid" : "invalid");
        }
        auto status = tqsim::Session::ModelValue("DriverStatus");
        if (status) std::printf("DriverStatus: %u\n", *status);
        else std::printf("DriverStatus: (not written)\n");
        s.Remove();
    }
    std::string report = ntsim::PoolLeakReport();
    std::fputs(report.c_str(), stdout);
    if (!ntsim::PoolOutstanding().empty()) rc = 1;
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    std::string error;
    if (!Parse(argc, argv, &args, &error)) {
        std::fprintf(stderr, "tq4800: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (args.help || args.command.empty()) {
        std::fputs(kUsage, args.help ? stdout : stderr);
        return args.help ? 0 : 2;
    }
    if (args.command == "probe") return Probe(args);
    std::fprintf(stderr, "tq4800: unknown command '%s'\n%s", args.command.c_str(), kUsage);
    return 2;
}
