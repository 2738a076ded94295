// tq4800 chip: starts the simulated camera, then runs chip operations in the
// order given and reports each one's status (and the loop state after each
// exposure or white-balance step).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/ioreg.h"
#include "driver/core/usbsti.h"
#include "platform/nt/kernel_control.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

namespace {

// Base 0 lets the text choose the radix: "0x10" is 16, "010" is 8 and "16" is 16. Empty text or
// trailing characters fail. The value is not range-checked, so later casts truncate, and 70000 as
// a WORD becomes 4464.
bool ParseNumber(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0';
}

// "1,2,3,4" yields four values. An empty item, as in "1,,3", a trailing comma or an empty string
// fails, because ParseNumber rejects empty text. On failure out keeps the values parsed before the
// bad item.
bool ParseList(const std::string& text, std::vector<long>* out) {
    out->clear();
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        long v = 0;
        if (!ParseNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v))
            return false;
        out->push_back(v);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

void PrintStatus(const std::string& op, NTSTATUS st) {
    std::printf("%s: 0x%08X\n", op.c_str(), static_cast<unsigned>(st));
}

// The reading at 38 is weighted four times, and the sum is divided by 8 with truncation. For four
// readings of 100 and one of 60, (400+240)/8 = 80.
int Mean(tqsim::Camera& cam) {
    const int z1 = cam.Measure(33), z2 = cam.Measure(34), z3 = cam.Measure(35), z4 = cam.Measure(36);
    const int c = cam.Measure(38);
    return (z1 + z2 + z3 + z4 + 4 * c) / 8;
}

using Setter = NTSTATUS (*)(PDEVICE_OBJECT, PWORD);

struct SetterOp {
    const char* name;
    Setter run;
};

// Consulted only for names that none of RunOp's explicit branches matched; each entry takes the
// value as a WORD pointer.
const SetterOp kSetters[] = {
    {"hue", IOREG_SETTING_HUE},           {"saturation", IOREG_SETTING_SATURATION},
    {"wb", IOREG_SETTING_WB},             {"brightness", IOREG_SETTING_BRIGHTNESS},
    {"sharpness", IOREG_SETTING_SHARPNESS}, {"contrast", IOREG_SETTING_CONTRAST},
};

// Runs one operation; false for an operation that cannot be understood.
bool RunOp(tqsim::Session& s, const std::string& op) {
    // op is split at its first '=': "flicker=1" gives name "flicker", arg "1" and n 1. With no
    // '=', arg is empty and hasNumber is false, so "picmode=" or "picmode" alone matches nothing.
    PDEVICE_OBJECT fdo = s.Fdo();
    PDEVICE_EXTENSION ext = s.Record();
    const size_t eq = op.find('=');
    const std::string name = op.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : op.substr(eq + 1);
    long n = 0;
    const bool hasNumber = ParseNumber(arg, &n);

    if (name == "bringup" && arg.empty()) {
        PrintStatus(op, IOREG_InitialDevice(fdo, ext->Eeprom));
    } else if (name == "shutdown" && arg.empty()) {
        PrintStatus(op, IOREG_UninitialDevice(fdo));
    } else if (name == "picmode" && hasNumber) {
        // The value is kept in the record because aeinit and aestep later read ext->PicMode to
        // choose their routines.
        ext->PicMode = static_cast<DWORD>(n);
        PrintStatus(op, IOREG_SetPicMode(fdo, ext->PicMode));
    } else if (name == "snapmode" && hasNumber) {
        PrintStatus(op, IOREG_SetSnapMode(fdo, static_cast<WORD>(n)));
    } else if (name == "snapbutton" && arg.empty()) {
        BYTE pressed = 0;
        NTSTATUS st = IOREG_ReadSnapButton(fdo, &pressed);
        std::printf("%s: read 0x%08X pressed %u\n", op.c_str(), static_cast<unsigned>(st), pressed);
        // Prints two lines: the read result with the button state, then the status of the set
        // call.
        PrintStatus(op, IOREG_SetSnapButton(fdo));
    } else if (name == "flicker" && hasNumber) {
        PrintStatus(op, IOREG_SetFlickRate(fdo, static_cast<DWORD>(n)));
    } else if (name == "altsetting" && hasNumber) {
        IOREG_SelectAlternateSetting(fdo, static_cast<BYTE>(n));
        std::printf("%s: done\n", op.c_str());
    } else if (name == "startiso" && arg.empty()) {
        PrintStatus(op, IOREG_StartIso(fdo));
    } else if (name == "stopiso" && arg.empty()) {
        PrintStatus(op, IOREG_StopIso(fdo));
    } else if (name == "zoomwindow") {
        std::vector<long> v;
        if (!ParseList(arg, &v) || v.size() != 4) return false;
        IOREG_ZoomWindow(fdo, static_cast<WORD>(v[0]), static_cast<WORD>(v[1]), static_cast<WORD>(v[2]),
                         static_cast<WORD>(v[3]));
        // Prints NotFullScreenZoom as it stands after the call.
        std::printf("%s: done (zoomed %u)\n", op.c_str(), NotFullScreenZoom);
    } else if (name == "matrix" && hasNumber) {
        NTSTATUS st = IOREG_Selectmatrix(fdo, ext->Eeprom, static_cast<DWORD>(n));
        UCHAR block[17];
        // The second call runs only on the pz140 record after a successful select, and its status
        // replaces the one printed; the 17 bytes it fills are not shown.
        if (NT_SUCCESS(st) && ext->IsPZ140Variant) st = IOREG_SelectMatGainOff(fdo, ext->Eeprom, block, static_cast<DWORD>(n));
        PrintStatus(op, st);
    } else if (name == "aeinit" && arg.empty()) {
        // The low byte is tested, not the whole value. PicMode 0x100 has low byte 0 and picks
        // InitialAEAWB_1, 1 also picks it, and 0x101 picks InitialAEAWB.
        const bool full = (ext->PicMode & 0xFF) == 0 || ext->PicMode == 1;
        PrintStatus(op, full ? InitialAEAWB_1(fdo) : InitialAEAWB(fdo));
    } else if (name == "aestep" && hasNumber) {
        // n steps print n lines, and n of 0 or less runs none. Unlike aeinit, only a low byte of 0
        // selects AutoExpor_1, so PicMode 1 uses AutoExpor here.
        for (long i = 1; i <= n; i++) {
            if ((ext->PicMode & 0xFF) == 0) AutoExpor_1(fdo);
            else AutoExpor(fdo);
            std::printf("%s: step %ld target %u mean %d shutter %u gain %u mode %s rate %u\n", op.c_str(), i,
                        ext->AeTarget, Mean(s.camera()), ext->AeShutter, ext->AeGain,
                        ext->AeGainMode ? "gain" : "shutter", ext->AeRateState);
        }
    } else if (name == "awbstep" && hasNumber) {
        // The bank and register indexes differ by variant. The two statistics are printed as
        // signed bytes, so a reading of 200 shows as -56.
        const BYTE bank = ext->IsPZ140Variant ? PZ_CCDSP : BASE_IP;
        const WORD red = ext->IsPZ140Variant ? 81 : 39, blue = ext->IsPZ140Variant ? 83 : 41;
        for (long i = 1; i <= n; i++) {
            AWB(fdo);
            std::printf("%s: step %ld red gain %u blue gain %u red stat %d blue stat %d\n", op.c_str(), i,
                        s.camera().Peek(bank, red), s.camera().Peek(bank, blue),
                        static_cast<int8_t>(s.camera().Measure(47)), static_cast<int8_t>(s.camera().Measure(48)));
        }
    } else if (name == "videoin" && hasNumber) {
        // The value goes in as a WORD copy, and anything the call writes back is not printed.
        WORD flag = static_cast<WORD>(n);
        PrintStatus(op, IOREG_VideoIn_enable(fdo, &flag));
    } else if (name == "tvchk" && arg.empty()) {
        WORD state = 0;
        NTSTATUS st = IOREG_TVChk(fdo, &state);
        std::printf("%s: 0x%08X state %u\n", op.c_str(), static_cast<unsigned>(st), state);
    } else if ((name == "exposureflag" || name == "whitebalanceflag") && hasNumber) {
        const DWORD bit = name == "exposureflag" ? AUTOFLAG_EXPOSURE : AUTOFLAG_WHITEBALANCE;
        // A nonzero n sets the bit and zero clears it; the other AutoFlags bits are left as they
        // were.
        ext->AutoFlags = n ? (ext->AutoFlags | bit) : (ext->AutoFlags & ~bit);
        std::printf("%s: AutoFlags 0x%04X\n", op.c_str(), ext->AutoFlags);
    } else if (name == "scene") {
        std::vector<long> v;
        // Accepts 1, 3 or 4 values: two would give red without blue. Fields not given keep
        // SceneParams' defaults.
        if (!ParseList(arg, &v) || v.size() < 1 || v.size() > 4 || v.size() == 2) return false;
        tqsim::SceneParams p;
        p.luma = static_cast<int>(v[0]);
        if (v.size() >= 3) {
            p.red = static_cast<int>(v[1]);
            p.blue = static_cast<int>(v[2]);
        }
        if (v.size() == 4) p.top = static_cast<int>(v[3]);
        s.camera().SetScene(p);
        std::printf("%s: luma %d red %d blue %d top %d\n", op.c_str(), p.luma, p.red, p.blue, p.top);
    } else {
        // Names in the table also need a number. Any other name, or a known name with the wrong
        // argument such as "bringup=1", ends up returning false.
        for (const SetterOp& so : kSetters) {
            if (name == so.name && hasNumber) {
                WORD v = static_cast<WORD>(n);
                PrintStatus(op, so.run(fdo, &v));
                return true;
            }
        }
        return false;
    }
    return true;
}

}  // namespace

// --variant is required unless --usb names a device. Leftover options or no operations at all give
// exit code 2.
int Chip(Args& args) {
    tqsim::SessionOptions o;
    if (!TakeSessionOptions(args, &o, true)) return 2;
    if (!args.options.empty()) {
        std::fprintf(stderr, "tq4800: chip takes no option --%s\n", args.options.begin()->first.c_str());
        return 2;
    }
    if (args.operands.empty()) {
        std::fprintf(stderr, "tq4800: chip needs at least one operation\n");
        return 2;
    }
    int rc = 0;
    {
        // The session lives in this block, so it is gone before the pool is checked.
        tqsim::Session s(o);
        if (ReportUsbFailure("chip", s)) return 1;
        NTSTATUS st = s.PlugAndStart();
        std::printf("start: 0x%08X\n", static_cast<unsigned>(st));
        // The start status is printed before this check, and a failure returns without the leak
        // check.
        if (!NT_SUCCESS(st) || s.Record() == nullptr) return 1;
        USBSTI_Stop(s.Fdo());
        // Delays of the register sequences need not take real time on the
        // simulated bus; a camera over USB keeps its own.
        if (!s.OverLibusb()) ntsim::SetClockScale(50.0);
        // Operations run in the order given. The first bad one stops the rest with rc 2, but the
        // clock reset and removal below still run.
        for (const std::string& op : args.operands) {
            if (!RunOp(s, op)) {
                std::fprintf(stderr, "tq4800: unknown or malformed operation '%s'\n", op.c_str());
                rc = 2;
                break;
            }
        }
        ntsim::SetClockScale(1.0);
        s.Remove();
    }
    // Outstanding pool allocations turn the exit code into 1, replacing the 2 of a bad operation,
    // and only then is the report printed.
    if (!ntsim::PoolOutstanding().empty()) {
        std::fputs(ntsim::PoolLeakReport().c_str(), stdout);
        rc = 1;
    }
    return rc;
}

}  // namespace tq4800
