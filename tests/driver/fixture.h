// A simulated machine per test, with helpers to read the control-request trace
// and to follow registry writes in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "driver/core/usbsti.h"
#include "platform/nt/kernel_control.h"
#include "platform/win32/registry_store.h"
#include "sim/session/session.h"

namespace tqsim {
// gtest finds PrintTo overloads by argument-dependent lookup, so these sit in namespace tqsim
// beside the enums to name parameters readably in test output.
inline void PrintTo(Variant v, std::ostream* o) { *o << (v == Variant::PZ140 ? "pz140" : "base"); }
inline void PrintTo(EepromKind k, std::ostream* o) {
    *o << (k == EepromKind::Factory ? "factory" : k == EepromKind::Blank ? "blank" : "corrupt");
}
}  // namespace tqsim

namespace tqtest {

// One registry write as seen by RegistryJournal; the defaulted equality lets whole vectors of
// writes be compared with EXPECT_EQ.
struct RegWrite {
    std::string name;
    uint32_t value;
    bool operator==(const RegWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const RegWrite& w) { return o << w.name << "=" << w.value; }

// Records the DWORD writes made to the registry while it lives.
class RegistryJournal {
public:
    RegistryJournal() {
        // The observer captures this, so the destructor clears it; only the value name is kept,
        // not the key path.
        regsim::Store::Machine().SetObserver([this](const std::string&, const std::string& name,
                                                    const regsim::Value& v) {
            uint32_t d = 0;
            // Data is read as a little-endian DWORD from at most four bytes: bytes 2A 01 give
            // 0x012A = 298; shorter data is zero-extended, longer data cut off.
            for (size_t i = 0; i < v.data.size() && i < 4; i++) d |= static_cast<uint32_t>(v.data[i]) << (8 * i);
            // The lock keeps this push apart from Writes() and Clear(), which copy or empty the
            // same vector.
            std::lock_guard<std::mutex> g(lock_);
            writes_.push_back({name, d});
        });
    }
    ~RegistryJournal() { regsim::Store::Machine().SetObserver(nullptr); }
    // Returns a copy, so callers read it without holding the lock.
    std::vector<RegWrite> Writes() {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }
    std::vector<RegWrite> WritesOf(const std::string& name) {
        std::vector<RegWrite> out;
        for (auto& w : Writes())
            if (w.name == name) out.push_back(w);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        writes_.clear();
    }

private:
    std::mutex lock_;
    std::vector<RegWrite> writes_;
};

inline std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind at position 0 is a starts-with test; matching lines keep their trace order.
    for (auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Waits (in real time) until the predicate holds.
inline bool WaitUntil(const std::function<bool()>& pred, int realMs = 30000) {
    // The deadline uses the real steady clock, so SetClockScale does not shorten it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return pred();
}

class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The session goes first so its allocations are freed, the clock returns to normal speed
        // for the next test, and queued work must finish before the leak report, since it may
        // still hold pool memory.
        session_.reset();
        ntsim::SetClockScale(1.0);
        EXPECT_TRUE(ntsim::WaitForWorkQueuesIdle());
        EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n");
    }

    tqsim::Session& NewSession(tqsim::Variant v = tqsim::Variant::Base,
                               tqsim::EepromKind e = tqsim::EepromKind::Factory, bool pending = false) {
        tqsim::SessionOptions o;
        o.variant = v;
        o.eeprom = e;
        o.completePending = pending;
        session_ = std::make_unique<tqsim::Session>(o);
        return *session_;
    }

    // A started camera whose poll routine is stopped, so the trace holds only
    // what the test itself causes.
    tqsim::Session& Started(tqsim::Variant v = tqsim::Variant::Base) {
        tqsim::Session& s = NewSession(v);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        // Stopping before the clears keeps earlier poll traffic out of what the test reads; EXPECT
        // lets the helper return the session even if the start failed.
        USBSTI_Stop(s.Fdo());
        s.bus().ClearTrace();
        s.camera().ClearLog();
        return s;
    }

    std::unique_ptr<tqsim::Session> session_;
};

}  // namespace tqtest
