// A started camera whose poll routine is stopped, a fast platform clock, and
// helpers that spell the control-request trace lines a register sequence must
// produce.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/driver/fixture.h"

namespace tqtest {

// "CTRL OUT" line of a register write that succeeded.
inline std::string Out(unsigned bank, unsigned reg, unsigned value) {
    char b[96];
    std::snprintf(b, sizeof b, "CTRL OUT req=%02x val=%04x idx=%04x len=0 -> 00000000", bank, value & 0xFFFF, reg);
    return b;
}

// Prefix of the "CTRL IN" line of a register read (any answer).
inline std::string InPrefix(unsigned bank, unsigned reg, unsigned value = 0, unsigned length = 2) {
    char b[96];
    std::snprintf(b, sizeof b, "CTRL IN  req=%02x val=%04x idx=%04x len=%u", bank, value, reg, length);
    return b;
}

struct W {
    unsigned bank, reg, value;
};

inline std::vector<std::string> Lines(const std::vector<W>& writes) {
    std::vector<std::string> out;
    for (const W& w : writes) out.push_back(Out(w.bank, w.reg, w.value));
    return out;
}

class ChipTest : public DriverTest {
protected:
    void SetUp() override { ntsim::SetClockScale(200.0); }

    tqsim::Session& Cam(tqsim::Variant v, tqsim::EepromKind e = tqsim::EepromKind::Factory) {
        tqsim::Session& s = NewSession(v, e);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        USBSTI_Stop(s.Fdo());
        s.bus().ClearTrace();
        s.camera().ClearLog();
        return s;
    }

    std::vector<std::string> Writes() { return Matching(session_->bus().Trace(), "CTRL OUT"); }
    std::vector<std::string> Reads() { return Matching(session_->bus().Trace(), "CTRL IN"); }
    std::vector<std::string> Ctrl() { return Matching(session_->bus().Trace(), "CTRL"); }
    void ClearTrace() { session_->bus().ClearTrace(); }
    PDEVICE_OBJECT Fdo() { return session_->Fdo(); }
    PDEVICE_EXTENSION Ext() { return session_->Record(); }
    tqsim::Camera& Chip() { return session_->camera(); }
};

}  // namespace tqtest
