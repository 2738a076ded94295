/*
 * Turns raw option strings from Args into typed settings. TakeOption removes each option it reads,
 * so whatever is left in the map afterwards can be reported as unexpected. ParseSize checks WxH
 * text, and TakeWindowOptions applies both to the options the window commands share.
 */
#include "tools/tq4800/args.h"

#include <cstdio>
#include <cstdlib>

namespace tq4800 {

bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    char* end = nullptr;
    *width = static_cast<int>(std::strtol(text.c_str(), &end, 10));
    // The width must end exactly at the first 'x': "320x240" passes here, "32ax240" does not. Both
    // outputs are written even when the call then returns false.
    if (end != text.c_str() + x) return false;
    *height = static_cast<int>(std::strtol(text.c_str() + x + 1, &end, 10));
    // "320x240p" fails on the trailing 'p', and "0x240" fails on the zero width.
    return *end == '\0' && *width > 0 && *height > 0;
}

bool TakeOption(Args& args, const char* name, std::string* value) {
    auto it = args.options.find(name);
    if (it == args.options.end()) return false;
    *value = it->second;
    // Erasing the entry makes a second call for the same name return false.
    args.options.erase(it);
    return true;
}

bool TakeWindowOptions(Args& args, WindowOptions* o) {
    const char* command = args.command.c_str();
    std::string v;
    if (TakeOption(args, "variant", &v)) {
        if (v != "base" && v != "pz140") {
            std::fprintf(stderr, "tq4800 %s: unknown variant '%s' (base or pz140)\n", command, v.c_str());
            return false;
        }
        // Only "base" or "pz140" reach this line, so pz140 is false for "base".
        o->pz140 = v == "pz140";
    }
    if (TakeOption(args, "machine", &v)) o->machine = v;
    if (TakeOption(args, "size", &v) && !ParseSize(v, &o->width, &o->height)) {
        std::fprintf(stderr, "tq4800 %s: --size wants WxH, not '%s'\n", command, v.c_str());
        return false;
    }
    if (TakeOption(args, "screen", &v) && !ParseSize(v, &o->screenWidth, &o->screenHeight)) {
        std::fprintf(stderr, "tq4800 %s: --screen wants WxH, not '%s'\n", command, v.c_str());
        return false;
    }
    // atof turns text that is not a number into 0, with no message.
    if (TakeOption(args, "seconds", &v)) o->seconds = std::atof(v.c_str());
    // An empty value, which main stores when nothing usable follows --usb, still turns overUsb on.
    if (TakeOption(args, "usb", &v)) {
        o->overUsb = true;
        o->usb = v;
    }
    if (TakeOption(args, "detach-kernel-driver", &v)) o->detachKernelDriver = true;
    return true;
}

}  // namespace tq4800
