// The command line as the commands receive it. Commands that open windows
// include only this (and not the kernel's headers through the session).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tq4800 {

struct Args {
    std::string command;
    std::map<std::string, std::string> options;  // --name value
    std::vector<std::string> operands;           // everything else after the command
    std::vector<std::string> sets;               // every --set NAME=VALUE, in order
    std::vector<std::string> clicks;             // every --click N, in order
    bool help = false;
};

// "WxH" with both numbers positive.
bool ParseSize(const std::string& text, int* width, int* height);
// Takes the value of --name out of `args`; false when it is not there.
bool TakeOption(Args& args, const char* name, std::string* value);

// The options the window commands share: --variant base|pz140, --machine
// DIR, --size WxH, --screen WxH, --seconds S. The sizes and seconds keep the
// caller's defaults when absent. False with a message for a bad value.
struct WindowOptions {
    bool pz140 = false;
    std::string machine;
    int width = 0, height = 0;
    int screenWidth = 800, screenHeight = 600;
    double seconds = 1.0;
    // --usb [BUS:ADDR|emulated]: the camera over libusb.
    bool overUsb = false;
    std::string usb;
    bool detachKernelDriver = false;
};
bool TakeWindowOptions(Args& args, WindowOptions* options);

// Commands with windows (user-mode programs on the simulated PC).
int Capture(Args& args);
int Preview(Args& args);
int Acquire(Args& args);

}  // namespace tq4800
