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

int Probe(Args& args);
int Chip(Args& args);
int Stream(Args& args);
int Snapshot(Args& args);

}  // namespace tq4800
