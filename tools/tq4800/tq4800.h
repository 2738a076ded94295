// tq4800: runs the camera driver on the simulated camera. Each command lives
// in its own file and is listed in main.cpp.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/session/session.h"

namespace tq4800 {

struct Args {
    std::string command;
    std::map<std::string, std::string> options;  // --name value
    std::vector<std::string> operands;           // everything else after the command
    std::vector<std::string> sets;               // every --set NAME=VALUE, in order
    bool help = false;
};

// Fills the session options shared by the commands (--variant, --eeprom,
// --machine, --trace) and removes them from `args`. False with a message on
// stderr for a bad value.
bool TakeSessionOptions(Args& args, tqsim::SessionOptions* options, bool variantRequired);

int Probe(Args& args);
int Chip(Args& args);
int Stream(Args& args);
int Snapshot(Args& args);

}  // namespace tq4800
