// tq4800src over libusb's Linux backend, against the simulated camera behind
// an emulated usbfs device node: the frames of the simulated bus, and a
// camera pulled out as the system sees one go.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <string>
#include <vector>

#include "gst/tq4800src.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"
#include "tests/gst/tq4800src_fixture.h"

namespace {

using namespace tqsrctest;

class Tq4800SrcUsb : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n"); }
};

TEST_F(Tq4800SrcUsb, TheEmulatedCameraGivesTheFramesOfTheSimulatedBus) {
    Direct d = ReadDirect(tqsim::Variant::Base, FOURCC_I420, 176, 144, 2);
    ASSERT_EQ(d.frames.size(), 2u);
    Pipeline p(
        "tq4800src name=src usb=emulated num-buffers=3 auto-exposure=false auto-white-balance=false ! "
        "video/x-raw,format=I420,width=176,height=144" +
        Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE) << p.Text(GST_MESSAGE_ERROR);
    tqsim::Session* s = tqgst::Tq4800SrcSession(p.src());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->OverLibusb());
    std::vector<Pulled> frames = p.PullAll();
    EXPECT_EQ(p.Text(GST_MESSAGE_ERROR), "");
    ASSERT_EQ(frames.size(), 3u);
    for (const Pulled& f : frames) EXPECT_TRUE(f.bytes == d.frames.back());
}

TEST_F(Tq4800SrcUsb, ACameraPulledOutIsAnErrorAndEndsCleanly) {
    Pipeline p("tq4800src name=src usb=emulated ! video/x-raw,format=I420,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE) << p.Text(GST_MESSAGE_ERROR);
    ExpectUnplugEndsCleanly(p);
}

}  // namespace
