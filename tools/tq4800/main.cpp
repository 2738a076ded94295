/*
 * Entry point of the tq4800 tool. When --usb emulated is asked for and umockdev's preload is not
 * yet active, it re-executes itself under umockdev. It then sorts the command line into Args and
 * hands it to the matching entry of kCommands. Each command takes out of args.options the options
 * it knows and treats the rest as errors, so the parsing here stays generic. TakeSessionOptions
 * fills the settings shared by the simulated-camera commands, and ReportUsbFailure prints a
 * session's USB setup error.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/session/emulated_node.h"
#include "sim/usbfs/preload.h"
#include "tools/tq4800/tq4800.h"

namespace {

// run returns the process exit code. Continuation lines in summary start with ten spaces to line
// up under the 2-space indent plus the 8-column name.
struct Command {
    const char* name;
    int (*run)(tq4800::Args&);
    const char* summary;
};

// Commands are listed in this order and found by exact name.
const Command kCommands[] = {
    {"devices", tq4800::Devices, "list the cameras on this machine's USB (bus, address, model, port, whether it opens)"},
    {"probe", tq4800::Probe,
     "plug the simulated camera, start the driver, report what it found,\n"
     "          then remove the device, unload the driver and report pool leaks"},
    {"chip", tq4800::Chip, "start the simulated camera and run chip operations (registers, exposure, colour, video input)"},
    {"stream", tq4800::Stream,
     "live video through the driver into files, as a capture application gets it"},
    {"snapshot", tq4800::Snapshot,
     "a still picture through the registry handshake, developed into a bitmap file"},
    {"capture", tq4800::Capture, "a capture application window previewing the camera, saved as a screenshot"},
    {"preview", tq4800::Preview, "the preview library's skinned strip with live video in a camera dialog, as a screenshot"},
    {"acquire", tq4800::Acquire, "a TWAIN application taking a picture through the data source, from button to file"},
};

const char* kUsage =
    "usage: tq4800 <command> [options]\n"
    "\n"
    "common options:\n"
    "  --variant base|pz140           which camera chip the simulated camera carries\n"
    "  --eeprom factory|blank|corrupt the camera's EEPROM contents (default factory)\n"
    "  --machine DIR                  folder playing drive C: (registry and files persist\n"
    "                                 there); default: a temporary folder\n"
    "  --trace FILE                   write the control-request trace to FILE\n"
    "  --usb [BUS:ADDR|emulated]      a camera on this machine's USB through libusb instead of the\n"
    "                                 simulated camera: the one at BUS:ADDR (tq4800 devices lists\n"
    "                                 them), the first one found, or the simulated camera (of\n"
    "                                 --variant) answering an emulated device node through libusb;\n"
    "                                 the clock runs at real time\n"
    "  --detach-kernel-driver         with --usb: take the interface from a kernel driver bound to it\n"
    "\n"
    "tq4800 devices [--usb emulated [--variant base|pz140]]\n"
    "tq4800 probe --variant base|pz140 [--eeprom ...] [--machine DIR] [--trace FILE]\n"
    "tq4800 chip --variant base|pz140 [--eeprom ...] [--machine DIR] [--trace FILE] OP...\n"
    "  OP: bringup shutdown picmode=0xNNNNNNNN snapmode=0|1 snapbutton flicker=0|1 altsetting=N\n"
    "      startiso stopiso zoomwindow=X,Y,W,H hue=N saturation=N wb=N brightness=N sharpness=N\n"
    "      contrast=N matrix=N aeinit aestep=N awbstep=N videoin=0|1 tvchk exposureflag=0|1\n"
    "      whitebalanceflag=0|1 scene=LUMA[,R,B[,TOP]]\n"
    "tq4800 stream --variant base|pz140 [--channel 0|1] --format RHC1|RHC2|RHS2|I420|RGB24\n"
    "              --size WxH --frames N [--out DIR] [--avi FILE.avi] [--scene static|moving|FILE.bmp]\n"
    "              [--signal locked|searching|none] [--set NAME=VALUE]... [--speed X]\n"
    "              [--machine DIR] [--trace FILE]\n"
    "  writes every frame read to DIR/frame-NNNN.raw (exactly the delivered bytes; I420 and\n"
    "  RGB24 frames also as .bmp); RHC1/RHC2 are the base camera's formats, RHS2 the pz140's;\n"
    "  --channel 1 streams the pz140's video input, whose decoder --signal sets (default\n"
    "  locked); --avi records the delivered RHC1/RHC2/RHS2 frames in an AVI\n"
    "  file (one video stream in the format row's FourCC and bitmap header, one chunk per\n"
    "  frame, an index); at least one of --out and --avi is needed; --set names a property\n"
    "  (Brightness, Contrast, Hue, Saturation, WhiteBalance, Gamma, Sharpness, ExposureFlag,\n"
    "  WhiteBalanceFlag, Flicker60; on the pz140 also Pan, Zoom, Tilt, Matrix), applied\n"
    "  before the format is chosen and the stream starts;\n"
    "  --speed runs the platform clock that many times faster than real time\n"
    "tq4800 snapshot [--variant base|pz140] [--size-code 0|1|2|3] [--scene static|moving|FILE.bmp]\n"
    "                [--set NAME=VALUE]... [--machine DIR] [--speed X] OUT.bmp\n"
    "  streams, asks for a picture with \"SnapShoot\" = 1, waits for \"SnapShot\" = 1, develops\n"
    "  the raw snapshot into the camera file, copies it to OUT.bmp and clears \"SnapShot\"\n"
    "tq4800 capture [--variant base|pz140] [--size WxH] [--seconds S] [--screen WxH]\n"
    "               [--machine DIR] --screenshot OUT.png\n"
    "  a capture application: its window holds a capture window connected to the capture\n"
    "  driver, previewing WxH (default 320x240) for S seconds (default 2) on a screen of\n"
    "  the given size (default 800x600); the screen is then saved as OUT.png\n"
    "tq4800 preview [--variant base|pz140] [--size WxH] [--screen WxH] [--hover N] [--click N]...\n"
    "               [--seconds S] [--machine DIR] [--crop window | --strip N] --screenshot OUT.png\n"
    "  installs the preview library (tq4800v.dll, its skin and the language file) on the\n"
    "  machine, makes a window as the camera dialog does and calls VM_Create and\n"
    "  VM_SetVisible; --size picks the video size in the driver's video format dialog\n"
    "  through the Video Size button; --click presses button N (0 take a picture, 1 play,\n"
    "  2 pause, 3 video size, 4 image settings, 5 exit); after S seconds of live video\n"
    "  (default 1) --hover rests the cursor on button N until its tool tip shows; the\n"
    "  screen (or with --crop window the dialog alone) is saved as OUT.png; --strip N\n"
    "  makes the preview without capture and saves the strip of layout N (0-6) alone\n"
    "tq4800 acquire [--variant base|pz140] [--xfer native|memory|file] [--press button|camera]\n"
    "               [--show-ui 0|1] [--screen WxH] [--machine DIR] [--screenshots DIR] OUT.bmp\n"
    "  installs the package (TQ4800.ds, tq4800v.dll, Pixmend.dll) and runs a TWAIN\n"
    "  application: it opens the source manager and \"Zelto TQ4800 Digital Video Camera\",\n"
    "  asks for the transfer mechanism, enables the source and runs its message loop; the\n"
    "  user presses \"Take a Picture\" in the preview (or the camera's own button); on\n"
    "  MSG_XFERREADY the picture is transferred (default native) and written to OUT.bmp;\n"
    "  --screenshots saves the screen with the live preview, after the press and after\n"
    "  the hand-over\n";

void Usage(FILE* f) {
    std::fputs(kUsage, f);
    std::fputs("\ncommands:\n", f);
    // Names are padded to 8 columns, so "chip" is followed by four spaces before its summary.
    for (const Command& c : kCommands) std::fprintf(f, "  %-8s%s\n", c.name, c.summary);
}

}  // namespace

namespace tq4800 {

// --usb is read before --variant because a real device (Kind::Device) lifts the variant
// requirement. So "chip --usb 1:4" passes without --variant, while plain "chip" fails.
bool TakeSessionOptions(Args& args, tqsim::SessionOptions* o, bool variantRequired) {
    // Works like TakeOption: a found option is erased, so the caller can treat anything left as
    // unexpected.
    auto take = [&](const char* name, std::string* value) {
        auto it = args.options.find(name);
        if (it == args.options.end()) return false;
        *value = it->second;
        args.options.erase(it);
        return true;
    };
    std::string v;
    if (take("usb", &v)) {
        std::string error;
        if (!tqsim::ParseUsbChoice(v, &o->usb, &error)) {
            std::fprintf(stderr, "tq4800: %s\n", error.c_str());
            return false;
        }
        // Over a real camera the model is the camera's own.
        if (o->usb.kind == tqsim::UsbChoice::Kind::Device) variantRequired = false;
    }
    // Only the presence of the option matters; main stores "1" for it.
    if (take("detach-kernel-driver", &v)) o->usb.detachKernelDriver = true;
    bool haveVariant = take("variant", &v);
    if (haveVariant) {
        if (v == "base") o->variant = tqsim::Variant::Base;
        else if (v == "pz140") o->variant = tqsim::Variant::PZ140;
        else { std::fprintf(stderr, "tq4800: unknown variant '%s' (base or pz140)\n", v.c_str()); return false; }
    } else if (variantRequired) {
        std::fprintf(stderr, "tq4800: %s needs --variant base|pz140\n", args.command.c_str());
        return false;
    }
    // Without --eeprom the kind keeps the SessionOptions default.
    if (take("eeprom", &v)) {
        if (v == "factory") o->eeprom = tqsim::EepromKind::Factory;
        else if (v == "blank") o->eeprom = tqsim::EepromKind::Blank;
        else if (v == "corrupt") o->eeprom = tqsim::EepromKind::Corrupt;
        else { std::fprintf(stderr, "tq4800: unknown eeprom '%s' (factory, blank or corrupt)\n", v.c_str()); return false; }
    }
    if (take("machine", &v)) o->machineRoot = v;
    if (take("trace", &v)) o->traceFile = v;
    return true;
}

// Decides whether the word after --usb is its value. sscanf returns 2 only when nothing follows
// the address: "1:4" gives 2, "1:4x" gives 3 and "capture" gives 0. So "--usb capture" leaves
// "capture" to be the command.
bool UsbValue(const std::string& text) {
    if (text == "emulated") return true;
    int bus = 0, address = 0;
    char end = 0;
    return std::sscanf(text.c_str(), "%d:%d%c", &bus, &address, &end) == 2;
}

// Returns true after printing the error, telling the caller to stop. It returns false when the USB
// side is ready.
bool ReportUsbFailure(const char* command, const tqsim::Session& session) {
    std::string error;
    if (session.UsbReady(&error)) return false;
    std::fprintf(stderr, "tq4800 %s: %s\n", command, error.c_str());
    return true;
}

}  // namespace tq4800

int main(int argc, char** argv) {
    // The emulated camera's device node exists only for a program running
    // under umockdev's preload library: start again under it.
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--usb") == 0 && std::strcmp(argv[i + 1], "emulated") == 0 &&
            !usbemu::UnderUmockdev()) {
            // Reaching the next line means the re-execution did not take place, and errno gives
            // the reason.
            usbemu::ReexecUnderUmockdev(argc, argv);
            std::fprintf(stderr, "tq4800: cannot run under umockdev (%s); is the umockdev package installed?\n",
                         std::strerror(errno));
            return 1;
        }
    }
    tqsim::ProvideEmulatedNodes();
    tq4800::Args args;
    // The first word not starting with "--" is the command and later ones are operands. A bare
    // "--" has size 2 and counts as one of them.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--usb") {
            // Its value is optional: the first camera found.
            args.options["usb"] = i + 1 < argc && tq4800::UsbValue(argv[i + 1]) ? argv[++i] : "";
        } else if (a == "--detach-kernel-driver") {
            // Takes no value; "1" just marks it present for the commands.
            args.options["detach-kernel-driver"] = "1";
        } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tq4800: option %s needs a value\n", a.c_str());
                return 2;
            }
            // Any other --name takes the next word even if it starts with "--". --set and --click
            // may repeat and keep their order; for other names the last value wins.
            if (a == "--set") args.sets.push_back(argv[++i]);
            else if (a == "--click") args.clicks.push_back(argv[++i]);
            else args.options[a.substr(2)] = argv[++i];
        } else if (args.command.empty()) {
            args.command = a;
        } else {
            args.operands.push_back(a);
        }
    }
    // --help anywhere wins over a command and prints to stdout with 0. A missing command prints to
    // stderr with 2.
    if (args.help || args.command.empty()) {
        Usage(args.help ? stdout : stderr);
        return args.help ? 0 : 2;
    }
    for (const Command& c : kCommands)
        if (args.command == c.name) return c.run(args);
    std::fprintf(stderr, "tq4800: unknown command '%s'\n", args.command.c_str());
    Usage(stderr);
    return 2;
}
