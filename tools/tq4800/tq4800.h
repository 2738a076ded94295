// tq4800: runs the camera driver on the simulated camera. Each command lives
// in its own file and is listed in main.cpp.
#pragma once

#include "sim/session/session.h"
#include "tools/tq4800/args.h"

namespace tq4800 {

// Fills the session options shared by the commands (--variant, --eeprom,
// --machine, --trace) and removes them from `args`. False with a message on
// stderr for a bad value.
bool TakeSessionOptions(Args& args, tqsim::SessionOptions* options, bool variantRequired);

// --usb's value when it has one: BUS:ADDR or emulated.
bool UsbValue(const std::string& text);
// Over libusb: says why the camera could not be opened (one line on stderr)
// and returns true; false when the camera is there.
bool ReportUsbFailure(const char* command, const tqsim::Session& session);

// --set NAME=VALUE (every one given): the property ids and values; false
// with a message for an unknown name.
bool ParseSettings(const std::vector<std::string>& sets, std::vector<std::pair<ULONG, LONG>>* settings);
// Sets them on the open channel, one line each.
void ApplySettings(imgcls::ClassDriver& cls, const std::vector<std::pair<ULONG, LONG>>& settings);

int Devices(Args& args);
int Probe(Args& args);
int Chip(Args& args);
int Stream(Args& args);
int Snapshot(Args& args);

}  // namespace tq4800
