// A simulated machine with the capture driver of Video for Windows: the
// camera, other image-class devices (records only) and SYSTEM.INI.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../stream/stream_fixture.h"
#include "platform/imgcls/pnp.h"
#include "platform/vfw/capture_driver.h"
#include "platform/win32/machine.h"

namespace vfwcap {
inline std::ostream& operator<<(std::ostream& o, const VideoSize& s) { return o << s.width << "x" << s.height; }
}  // namespace vfwcap

namespace tqtest {

class CaptureTest : public StreamTest {
protected:
    void SetUp() override { ntsim::SetClockScale(10.0); }

    void TearDown() override {
        mapper_.reset();
        for (pnp::DeviceHandle h : foreign_) pnpsim::RemoveForeignDevice(h);
        foreign_.clear();
        StreamTest::TearDown();
        EXPECT_TRUE(pnp::ImageDevices().empty()) << "a device outlived its test";
    }

    // A machine (no camera plugged yet) and the capture driver.
    tqsim::Session& Machine() {
        tqsim::Session& s = NewSession();
        mapper_ = std::make_unique<vfwcap::CaptureDriver>();
        return s;
    }

    // The camera plugged and started, and the capture driver.
    tqsim::Session& WithCamera(tqsim::Variant v = tqsim::Variant::Base) {
        tqsim::Session& s = NewSession(v);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        mapper_ = std::make_unique<vfwcap::CaptureDriver>();
        return s;
    }

public:
    void AddForeign(const std::string& hardwareKey, const std::string& className) {
        foreign_.push_back(pnpsim::AddForeignDevice(hardwareKey, className));
    }

    static void WriteSystemIni(const std::string& text) {
        std::ofstream(machine::MapPath("C:\\WINDOWS\\SYSTEM.INI"), std::ios::binary) << text;
    }

protected:
    // Waits (real time) for a frame newer than `newerThan`.
    bool WaitFrame(uint64_t newerThan, vfwcap::Frame* out) {
        return WaitUntil([&] { return mapper_->TakeFrame(newerThan, out); }, 60000);
    }

    std::unique_ptr<vfwcap::CaptureDriver> mapper_;
    std::vector<pnp::DeviceHandle> foreign_;
};

}  // namespace tqtest
