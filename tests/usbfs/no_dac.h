// Runs a program without the capabilities that let root open any file
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a test running as root can
// see a node's mode refuse it.
#pragma once

#include <string>
#include <vector>

namespace usbemu::test {

enum class DropMethod {
    // util-linux setpriv --bounding-set -dac_override,-dac_read_search
    Setpriv,
    // fork, drop both from the bounding set and from the effective, permitted
    // and inheritable sets (prctl + capset), then exec
    Capset,
};

// The setpriv program, or empty when there is none.
std::string FindSetpriv();

// Runs `argv` (argv[0] an absolute path) with `extraEnv` ("NAME=value") added
// to this process's environment and the capabilities dropped, and waits for
// it. Returns its exit status, or -1 with `*why` set when it could not be run
// that way (not root, no CAP_SETPCAP, no setpriv, killed by a signal).
int RunWithoutDacOverride(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                          DropMethod method, std::string* why);

}  // namespace usbemu::test
