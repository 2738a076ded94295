// Every pool allocation of add, start and remove failed in turn: each answers
// its documented status and nothing is left allocated.
#include "fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

class FaultWalk : public DriverTest, public ::testing::WithParamInterface<Variant> {
protected:
    // Every pass starts and removes a camera: run the platform clock fast so
    // the poll routine's pauses do not dominate.
    void SetUp() override { ntsim::SetClockScale(50.0); }
};

TEST_P(FaultWalk, AddDevice) {
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = NewSession(GetParam());
        ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
        ntsim::PoolFailAllocationOnThisThread(n);
        NTSTATUS st = s.Plug();
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (!injected) {
            EXPECT_EQ(st, STATUS_SUCCESS);
            break;
        }
        failures++;
        EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
        EXPECT_FALSE(s.classDriver().HasDevice());
        EXPECT_EQ(l_status[0], 0u) << "a failed add keeps no instance slot";
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
    }
    EXPECT_GT(failures, 0);
}

TEST_P(FaultWalk, Start) {
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = NewSession(GetParam());
        ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
        ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
        ntsim::PoolFailAllocationOnThisThread(n);
        NTSTATUS st = s.Start();
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (!injected) {
            EXPECT_EQ(st, STATUS_SUCCESS);
            break;
        }
        failures++;
        PDEVICE_EXTENSION ext = s.Record();
        // Either the start failed for want of memory, or the failure hit a
        // request whose status the start does not depend on (EEPROM words).
        if (st == STATUS_SUCCESS) {
            EXPECT_EQ(ext->Configured, 1) << "allocation " << n;
            EXPECT_EQ(ext->InterfaceReady, 1) << "allocation " << n;
        } else if (ext->Fdo == nullptr) {
            // The class driver could not build the start request at all.
            EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
        } else {
            EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
            EXPECT_EQ(ext->InterfaceReady, 0) << "allocation " << n;
            EXPECT_EQ(ext->DeviceDesc, nullptr) << "allocation " << n;
        }
        EXPECT_EQ(s.Remove(), STATUS_SUCCESS) << "allocation " << n;
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
    }
    EXPECT_GT(failures, 10);
}

TEST_P(FaultWalk, Remove) {
    int failures = 0;
    for (uint64_t n = 1;; n++) {
        tqsim::Session& s = NewSession(GetParam());
        ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        ntsim::PoolFailAllocationOnThisThread(n);
        NTSTATUS st = s.classDriver().RemoveDevice();
        bool injected = ntsim::PoolInjectedFailureHappened();
        ntsim::PoolFailAllocationOnThisThread(0);
        if (!injected) {
            EXPECT_EQ(st, STATUS_SUCCESS);
            break;
        }
        failures++;
        if (s.classDriver().HasDevice()) {
            // The class driver could not even build the request: the device
            // stays, and a second removal finishes the job.
            EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
            EXPECT_EQ(s.classDriver().RemoveDevice(), STATUS_SUCCESS);
        } else {
            // Unconfiguring could not be sent: removal still completes.
            EXPECT_EQ(st, STATUS_SUCCESS) << "allocation " << n;
        }
        EXPECT_FALSE(s.classDriver().HasDevice());
        session_.reset();
        ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "allocation " << n;
    }
    EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, FaultWalk, ::testing::Values(Variant::Base, Variant::PZ140),
                         [](const auto& info) { return info.param == Variant::Base ? "Base" : "PZ140"; });

}  // namespace
}  // namespace tqtest
