// tq4800src: the live camera through its driver, compared with what a plain
// channel client of the same driver reads. Everything runs on the simulated
// camera at real time, one camera at a time (the driver is process-wide).
#include <gtest/gtest.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "gst/tq4800src.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"
#include "tests/gst/tq4800src_fixture.h"

namespace {

using namespace tqsrctest;

class Tq4800Src : public ::testing::Test {
protected:
    // Runs the simulated camera at real time, so the frame intervals measured below can be
    // compared with a plain client's in milliseconds.
    void SetUp() override { ntsim::SetClockScale(1.0); }
    // After every test the driver's pool must be empty, so each test has to stop or destroy its
    // pipelines and sessions before it returns.
    void TearDown() override { EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n"); }
};

// ---------------------------------------------------------------- formats and frames

struct Size {
    uint32_t w, h;
};
// The six frame sizes the I420 test streams one after another, each in its own pipeline.
const Size kSizes[] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};

// Each of the six sizes in I420: the frames are the channel's own, byte for
// byte, and their times follow the camera's. Tolerance: the element's mean
// interval within 15% of a plain client's, each interval above zero and
// below two of the camera's (the threads of a loaded two-core machine wake
// late now and then; a lost frame would show as twice the interval).
TEST_F(Tq4800Src, I420AtEverySizeIsWhatTheChannelDelivers) {
    // Used both for the plain client's read and for num-buffers, so both sides give the same count
    // of frames.
    constexpr int kFrames = 6;
    for (const Size& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        // The plain channel client's reference: its frames, their times, the frame rate and the
        // model's format rows, read before the element takes the camera.
        Direct d = ReadDirect(tqsim::Variant::Base, FOURCC_I420, size.w, size.h, kFrames);
        ASSERT_EQ(d.frames.size(), static_cast<size_t>(kFrames));
        // Every reference frame must equal the last one, so comparing the element's frames with
        // d.frames.back() below compares them with any of the channel's frames.
        for (const auto& f : d.frames) ASSERT_EQ(f, d.frames.back()) << "the static scene gives one picture";
        // I420 is a full luma plane plus two quarter planes: 160x120 gives 19200 + 9600 = 28800
        // bytes.
        ASSERT_EQ(d.frames.back().size(), size.w * size.h * 3 / 2);

        // num-buffers ends the stream after kFrames so PullAll returns; automatic exposure and
        // white balance off keep the bytes equal from frame to frame.
        Pipeline p("tq4800src name=src num-buffers=" + std::to_string(kFrames) +
                   " auto-exposure=false auto-white-balance=false ! video/x-raw,format=I420,width=" +
                   std::to_string(size.w) + ",height=" + std::to_string(size.h) + Sink());
        ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
        std::vector<Pulled> frames = p.PullAll();
        EXPECT_EQ(p.Text(GST_MESSAGE_ERROR), "");
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        // The negotiated caps must carry the channel's rate as a whole fraction, such as 30/1.
        EXPECT_NE(p.caps().find("framerate=(fraction)" + std::to_string(d.frameRate) + "/1"), std::string::npos)
            << p.caps();
        std::vector<int64_t> pts;
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_TRUE(frames[i].bytes == d.frames.back()) << "frame " << i;
            // Offsets count frames from zero, and each offset_end is one past its offset.
            EXPECT_EQ(frames[i].offset, i);
            EXPECT_EQ(frames[i].offsetEnd, i + 1);
            // Integer division, as the element is expected to compute it: at 30 frames a second
            // the duration is 1000000000 / 30 = 33333333 ns.
            EXPECT_EQ(frames[i].duration, GST_SECOND / static_cast<GstClockTime>(d.frameRate));
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(frames[i].pts));
            // The nanosecond timestamp is divided by 100 so it is in the units of d.times, since
            // both lists go through Intervals and are compared directly.
            pts.push_back(static_cast<int64_t>(frames[i].pts / 100));
        }
        // SteadyMean of the plain client's intervals is the yardstick for every bound below.
        const double camera = SteadyMean(Intervals(d.times));
        const std::vector<double> ours = Intervals(pts);
        for (double ms : ours) {
            EXPECT_GT(ms, 0);
            // A frame lost between two timestamps would make the gap about twice the camera's
            // interval, so that is the upper bound.
            EXPECT_LT(ms, 2 * camera);
        }
        // At a 33.3 ms camera interval the element's mean must lie between about 28.3 and 38.3 ms.
        EXPECT_NEAR(SteadyMean(ours), camera, 0.15 * camera);
        std::printf("%ux%u: the channel delivers every %.1f ms; the element's timestamps %.1f ms apart (%.1f-%.1f)\n",
                    size.w, size.h, camera, SteadyMean(ours), *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()));
        // The driver serves one camera per process, so each size's pipeline must stop before the
        // next one starts.
        ASSERT_EQ(p.Stop(), GST_STATE_CHANGE_SUCCESS);
    }
}

// The driver's RGB24 is bottom-up BGR: the element hands it over top row first.
TEST_F(Tq4800Src, BgrIsTheDriversRgbTheRightWayUp) {
    // The driver's RGB24 frame, stored bottom row first.
    Direct d = ReadDirect(tqsim::Variant::Base, FOURCC_RGB24, 176, 144, 3);
    ASSERT_EQ(d.frames.size(), 3u);
    const std::vector<uint8_t>& bottomUp = d.frames.back();
    ASSERT_EQ(bottomUp.size(), 176u * 144 * 3);
    std::vector<uint8_t> topDown(bottomUp.size());
    // Row y of the expected picture is row 143 - y of the driver's; each row is 176 * 3 = 528
    // bytes with no padding between rows.
    for (size_t y = 0; y < 144; y++) std::memcpy(&topDown[y * 176 * 3], &bottomUp[(143 - y) * 176 * 3], 176 * 3);
    // If flipping changed nothing, the comparison below could not tell whether the element flips
    // the rows.
    ASSERT_NE(topDown, bottomUp) << "a picture that reads the same upside down proves nothing";

    // BGR caps ask the element for the same pixels, top row first.
    Pipeline p(
        "tq4800src name=src num-buffers=2 auto-exposure=false auto-white-balance=false ! "
        "video/x-raw,format=BGR,width=176,height=144" +
        Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    std::vector<Pulled> frames = p.PullAll();
    ASSERT_EQ(frames.size(), 2u);
    for (const Pulled& f : frames) EXPECT_TRUE(f.bytes == topDown);
}

// The camera's compressed frames pass through as the channel gives them.
struct Compressed {
    // "pz140" selects that model; any other string selects the base camera.
    const char* variant;
    // The format string placed in the video/x-tq4800 caps.
    const char* format;
    uint32_t fourcc, w, h;
};
// Derives from Tq4800Src, so the real-time clock and the leak check at teardown apply to these
// cases too.
class CompressedPassThrough : public Tq4800Src, public ::testing::WithParamInterface<Compressed> {};

TEST_P(CompressedPassThrough, FramesAreTheChannels) {
    const Compressed c = GetParam();
    // Maps the variant string to the simulator's enum the way the element's property names it; any
    // other value is Base.
    const auto variant = std::string(c.variant) == "pz140" ? tqsim::Variant::PZ140 : tqsim::Variant::Base;
    Direct d = ReadDirect(variant, c.fourcc, c.w, c.h, 3);
    ASSERT_EQ(d.frames.size(), 3u);
    // A compressed frame must be smaller than an I420 frame of the same size, or the pass-through
    // would be indistinguishable from raw data.
    ASSERT_LT(d.frames.back().size(), c.w * c.h * 3 / 2);
    // The variant property chooses the model, and video/x-tq4800 caps ask for the compressed
    // format by name.
    Pipeline p(std::string("tq4800src name=src variant=") + c.variant +
               " num-buffers=3 auto-exposure=false auto-white-balance=false ! video/x-tq4800,format=" + c.format +
               ",width=" + std::to_string(c.w) + ",height=" + std::to_string(c.h) + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    std::vector<Pulled> frames = p.PullAll();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(p.caps().find("video/x-tq4800"), std::string::npos) << p.caps();
    // Compressed frames are compared with the channel's bytes unchanged, with no decoding in
    // between.
    for (const Pulled& f : frames) EXPECT_TRUE(f.bytes == d.frames.back());
}

// The last argument names each case after its format, giving CompressedPassThrough names ending in
// RHC2 and RHS2.
INSTANTIATE_TEST_SUITE_P(Models, CompressedPassThrough,
                         ::testing::Values(Compressed{"base", "RHC2", FOURCC_RHC2, 320, 240},
                                           Compressed{"pz140", "RHS2", FOURCC_RHS2, 176, 144}),
                         [](const auto& info) { return std::string(info.param.format); });

// The caps are the model's format table at the channel's frame rate; the
// latency is one frame.
TEST_F(Tq4800Src, CapsAreTheDriversFormatRows) {
    // Both models, because each has its own format table.
    for (tqsim::Variant v : {tqsim::Variant::Base, tqsim::Variant::PZ140}) {
        const bool pz = v == tqsim::Variant::PZ140;
        // One frame is enough here: only the format rows and the frame rate are used.
        Direct d = ReadDirect(v, FOURCC_RGB24, 160, 120, 1);
        Pipeline p(std::string("tq4800src name=src variant=") + (pz ? "pz140" : "base") +
                   " ! video/x-raw,format=BGR,width=160,height=120" + Sink());
        ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
        Pulled first;
        // One frame is pulled first, so the caps and latency queries below are made while the
        // source streams.
        ASSERT_TRUE(p.Pull(&first));
        GstPad* pad = gst_element_get_static_pad(p.src(), "src");
        GstCaps* caps = gst_pad_query_caps(pad, nullptr);
        gst_object_unref(pad);
        // One caps structure per format row, so a row listed twice or left out changes the count.
        ASSERT_EQ(gst_caps_get_size(caps), d.rows.size());
        // Every row is there once, at the channel's rate.
        for (const auto& row : d.rows) {
            // Each row holds the width at byte 4, the height at byte 8 and the fourcc at byte 16;
            // I420 maps to raw I420, RGB24 to raw BGR, and any other fourcc to video/x-tq4800
            // named by its four bytes.
            const uint32_t w = IMG_Load32(&row[4]), h = IMG_Load32(&row[8]), f = IMG_Load32(&row[16]);
            std::string format = f == FOURCC_I420    ? "video/x-raw, format=(string)I420"
                                 : f == FOURCC_RGB24 ? "video/x-raw, format=(string)BGR"
                                                     : std::string("video/x-tq4800, format=(string)") +
                                                           std::string(reinterpret_cast<const char*>(&row[16]), 4);
            GstCaps* want =
                gst_caps_from_string((format + ", width=(int)" + std::to_string(w) + ", height=(int)" +
                                      std::to_string(h) + ", framerate=(fraction)" + std::to_string(d.frameRate) + "/1")
                                         .c_str());
            // Intersection rather than equality, so the element may add fields without failing the
            // check.
            EXPECT_TRUE(gst_caps_can_intersect(caps, want)) << format << " " << w << "x" << h;
            gst_caps_unref(want);
        }
        gst_caps_unref(caps);
        GstQuery* q = gst_query_new_latency();
        ASSERT_TRUE(gst_element_query(p.src(), q));
        gboolean live = FALSE;
        GstClockTime min = 0, max = 0;
        gst_query_parse_latency(q, &live, &min, &max);
        EXPECT_TRUE(live);
        // The source reports itself live with exactly one frame of latency, both minimum and
        // maximum; at 30 frames a second that is 33333333 ns.
        EXPECT_EQ(min, GST_SECOND / static_cast<GstClockTime>(d.frameRate));
        EXPECT_EQ(max, min);
        gst_query_unref(q);
    }
}

// Timestamps are running time: a pause does not count, and time goes on
// from where it stood.
TEST_F(Tq4800Src, PlayingAgainAfterAPauseGoesOnInRunningTime) {
    // There is no num-buffers here, so the stream goes on until the pipeline is paused or
    // destroyed.
    Pipeline p("tq4800src name=src ! video/x-raw,format=I420,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled f;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(p.Pull(&f));
    const Pulled last = f;
    ASSERT_NE(gst_element_set_state(p.pipeline(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // Waits up to five seconds for the pause to complete before draining, so no new frame is
    // pushed during the sleep.
    ASSERT_NE(gst_element_get_state(p.pipeline(), nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
    // What was already on its way to the sink.
    p.Drain();
    // The pipeline stays paused for 400 ms, longer than the 300 ms bound below.
    g_usleep(400 * 1000);
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(p.Pull(&f));
    EXPECT_GT(f.offset, last.offset);
    EXPECT_GT(f.pts, last.pts);
    // If the pause counted, the gap would be at least 400 ms; running time allows only a few frame
    // intervals.
    EXPECT_LT(f.pts - last.pts, 300 * GST_MSECOND) << "the pause is not running time";
    EXPECT_EQ(p.Text(GST_MESSAGE_ERROR), "");
}

// ---------------------------------------------------------------- the camera leaves

TEST_F(Tq4800Src, UnplugMidStreamIsAnErrorAndEndsCleanly) {
    Pipeline p("tq4800src name=src ! video/x-raw,format=I420,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    // The shared helper unplugs the camera and checks for an error and a clean end.
    ExpectUnplugEndsCleanly(p);
    // Once the camera has gone, the element no longer exposes a session.
    EXPECT_EQ(tqgst::Tq4800SrcSession(p.src()), nullptr);
}

// ---------------------------------------------------------------- picture settings

GstColorBalanceChannel* BalanceChannel(GstElement* e, const char* label) {
    // Walks the element's own channel list; the returned channel belongs to the element, and the
    // result is nullptr when no label matches.
    for (const GList* l = gst_color_balance_list_channels(GST_COLOR_BALANCE(e)); l; l = l->next) {
        auto* c = GST_COLOR_BALANCE_CHANNEL(l->data);
        if (std::strcmp(c->label, label) == 0) return c;
    }
    return nullptr;
}

TEST_F(Tq4800Src, PictureSettingsReachTheDriverWhilePlaying) {
    Pipeline p(
        "tq4800src name=src auto-exposure=false auto-white-balance=false ! "
        "video/x-raw,format=I420,width=160,height=120" +
        Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled before;
    ASSERT_TRUE(p.Pull(&before));
    // The element's session gives access to the driver's device record and the simulated camera
    // while it streams.
    tqsim::Session* s = tqgst::Tq4800SrcSession(p.src());
    ASSERT_NE(s, nullptr);
    // Set before the start: applied when the channel opened.
    EXPECT_EQ(s->Record()->AutoFlags & (AUTOFLAG_EXPOSURE | AUTOFLAG_WHITEBALANCE), 0u);

    // Set while playing; each value must reach the driver at once, as the globals checked next
    // show.
    g_object_set(p.src(), "brightness", 60, "saturation", 0, "contrast", 5000, "gamma", 3, nullptr);
    // BrightnessValue and SaturationValue are the chip layer's copies of the settings.
    EXPECT_EQ(BrightnessValue, 60) << "the chip layer's brightness";
    EXPECT_EQ(SaturationValue, 0);
    gint brightness = 0, saturation = 0, contrast = 0, gamma = 0;
    gboolean autoExposure = TRUE;
    g_object_get(p.src(), "brightness", &brightness, "saturation", &saturation, "contrast", &contrast, "gamma", &gamma,
                 "auto-exposure", &autoExposure, nullptr);
    EXPECT_EQ(brightness, 60);
    EXPECT_EQ(saturation, 0);
    EXPECT_EQ(contrast, 5000);
    EXPECT_EQ(gamma, 3);
    EXPECT_FALSE(autoExposure);

    // The colour balance, with the driver's ranges.
    GstColorBalance* balance = GST_COLOR_BALANCE(p.src());
    // A hardware balance: the values go to the camera's driver, not to a software filter.
    EXPECT_EQ(gst_color_balance_get_balance_type(balance), GST_COLOR_BALANCE_HARDWARE);
    GstColorBalanceChannel* hue = BalanceChannel(p.src(), "HUE");
    GstColorBalanceChannel* contrastChannel = BalanceChannel(p.src(), "CONTRAST");
    ASSERT_NE(hue, nullptr);
    ASSERT_NE(contrastChannel, nullptr);
    ASSERT_NE(BalanceChannel(p.src(), "BRIGHTNESS"), nullptr);
    ASSERT_NE(BalanceChannel(p.src(), "SATURATION"), nullptr);
    // Ranges follow the driver: hue 0 to 359, contrast up to 10000.
    EXPECT_EQ(hue->min_value, 0);
    EXPECT_EQ(hue->max_value, 359);
    EXPECT_EQ(contrastChannel->max_value, 10000);
    EXPECT_EQ(gst_color_balance_get_value(balance, contrastChannel), 5000);
    // Setting through the colour-balance interface reaches the driver's HueValue and reads back
    // through both the interface and the hue property.
    gst_color_balance_set_value(balance, hue, 90);
    EXPECT_EQ(HueValue, 90);
    EXPECT_EQ(gst_color_balance_get_value(balance, hue), 90);
    gint h = 0;
    g_object_get(p.src(), "hue", &h, nullptr);
    EXPECT_EQ(h, 90);

    // Contrast and gamma shape the decoded picture: a later frame shows them.
    Pulled after;
    bool changed = false;
    // Up to 30 frames are pulled, because frames captured before the change may still be on their
    // way to the sink.
    for (int i = 0; i < 30 && !changed; i++) {
        ASSERT_TRUE(p.Pull(&after));
        changed = after.bytes != before.bytes;
    }
    EXPECT_TRUE(changed);

    // A value outside the model's range is refused with a warning.
    g_object_set(p.src(), "sharpness", 100, nullptr);
    // The base camera's sharpness range is 0 to 3, so 100 is refused and reported as a warning
    // rather than an error.
    EXPECT_EQ(p.Text(GST_MESSAGE_WARNING, 5), "the camera takes sharpness from 0 to 3, not 100");
}

// The pz140's pan, zoom and tilt aim the sensor window the driver computes.
TEST_F(Tq4800Src, Pz140PanZoomTiltAimTheSensorWindow) {
    Pipeline p("tq4800src name=src variant=pz140 ! video/x-raw,format=BGR,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled before;
    ASSERT_TRUE(p.Pull(&before));
    tqsim::Session* s = tqgst::Tq4800SrcSession(p.src());
    ASSERT_NE(s, nullptr);
    const tqsim::SensorWindow whole = tqsim::SensorWindow::FromCamera(s->camera());
    // At 160x120 a zoom of 64 gives a window the width of the whole sensor.
    EXPECT_EQ(whole.horizontal, 64) << "zoom 64 shows the whole sensor at 160x120";

    // Zoom 0 with a pan of 400 and a tilt of 300, all set while streaming.
    g_object_set(p.src(), "zoom", 0, "pan", 400, "tilt", 300, nullptr);
    TB140_WINDOW w{};
    // The expected window comes from the driver's own routine applied to the current picture mode.
    ASSERT_TRUE(TB140_PanZoomTiltWindow(USBCAM_LoadPicMode(s->Record()), 0, 0, 400, 300, &w));
    const tqsim::SensorWindow aimed = tqsim::SensorWindow::FromCamera(s->camera());
    EXPECT_EQ(aimed.horizontal, w.Horizontal);
    EXPECT_EQ(aimed.vertical, w.Vertical);
    // The camera's window offsets are four times the driver's pan and tilt offsets.
    EXPECT_EQ(aimed.x, 4 * w.PanOffset);
    EXPECT_EQ(aimed.y, 4 * w.TiltOffset);
    // Zoom 0 narrows the window from 64 to 16, a quarter of the whole sensor, so the picture must
    // change.
    EXPECT_EQ(aimed.horizontal, 16);
    gint zoom = -1, pan = -1, tilt = -1;
    g_object_get(p.src(), "zoom", &zoom, "pan", &pan, "tilt", &tilt, nullptr);
    EXPECT_EQ(zoom, 0);
    EXPECT_EQ(pan, 400);
    EXPECT_EQ(tilt, 300);
    Pulled after;
    bool changed = false;
    for (int i = 0; i < 30 && !changed; i++) {
        ASSERT_TRUE(p.Pull(&after));
        changed = after.bytes != before.bytes;
    }
    EXPECT_TRUE(changed) << "the picture shows the magnified part";
    EXPECT_EQ(p.Text(GST_MESSAGE_WARNING), "");
}

TEST_F(Tq4800Src, TheBaseCameraHasNoPanZoomTilt) {
    // zoom is set before the start, so the warning comes when the base camera opens.
    Pipeline p("tq4800src name=src zoom=10 ! video/x-raw,format=I420,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled f;
    ASSERT_TRUE(p.Pull(&f));
    // The unsupported setting is ignored with a warning, and streaming goes on.
    EXPECT_EQ(p.Text(GST_MESSAGE_WARNING), "the base camera has no zoom: zoom is ignored");
    g_object_set(p.src(), "pan", 100, nullptr);
    // Setting pan while playing gives its own warning.
    EXPECT_EQ(p.Text(GST_MESSAGE_WARNING, 5), "the base camera has no pan: pan is ignored");
    EXPECT_TRUE(p.Pull(&f)) << "and streams on";
}

// ---------------------------------------------------------------- the snapshot button

class Snapshot : public Tq4800Src, public ::testing::WithParamInterface<const char*> {};

// While the camera streams, its button makes it send a still; the driver
// announces it and the element has the data source develop it.
TEST_P(Snapshot, TheButtonPostsTheDevelopedPicture) {
    // The folder name carries the process id, and the folder is removed before and after the test,
    // so earlier files cannot pass for this snapshot.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tq4800src-snapshots-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    Pipeline p(std::string("tq4800src name=src variant=") + GetParam() + " snapshot-location=" + folder.string() +
               " ! video/x-raw,format=BGR,width=160,height=120" + Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled f;
    ASSERT_TRUE(p.Pull(&f));
    tqsim::Session* s = tqgst::Tq4800SrcSession(p.src());
    ASSERT_NE(s, nullptr);
    // The still goes through the driver's announcement and comes back as an element message on the
    // bus.
    s->camera().PressSnapButton();
    // The tq4800-snapshot message carries the filename and size of the developed picture.
    GstMessage* m = p.Wait(GST_MESSAGE_ELEMENT, 15);
    ASSERT_NE(m, nullptr);
    const GstStructure* st = gst_message_get_structure(m);
    EXPECT_TRUE(gst_structure_has_name(st, "tq4800-snapshot"));
    // A missing filename becomes an empty string instead of a null passed to std::string.
    const std::string file = gst_structure_get_string(st, "filename") ? gst_structure_get_string(st, "filename") : "";
    gint w = 0, h = 0;
    EXPECT_TRUE(gst_structure_get_int(st, "width", &w));
    EXPECT_TRUE(gst_structure_get_int(st, "height", &h));
    gst_message_unref(m);
    // The still is 640x480 even though the stream runs at 160x120.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(std::filesystem::path(file).parent_path(), folder);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 24-bit BMP needs a 54-byte header plus 640 * 480 * 3 = 921600 bytes of pixels.
    ASSERT_GE(bmp.size(), 54u + 640 * 480 * 3);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The BMP header gives the width at byte 18, the height at byte 22 and the bits per pixel at
    // byte 28.
    EXPECT_EQ(IMG_Load32(&bmp[18]), 640u);
    EXPECT_EQ(IMG_Load32(&bmp[22]), 480u);
    EXPECT_EQ(bmp[28], 24);
    // The picture shows something: not one flat colour.
    EXPECT_NE(std::count(bmp.begin() + 54, bmp.end(), bmp[54]), static_cast<std::ptrdiff_t>(bmp.size() - 54));
    // The driver's snapshot flag must be cleared once the still is taken.
    EXPECT_EQ(tqsim::Session::ModelValue("SnapShot"), 0u) << "taken: the driver may take the next";
    EXPECT_TRUE(p.Pull(&f)) << "and streams on";
    ASSERT_EQ(p.Stop(), GST_STATE_CHANGE_SUCCESS);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Models, Snapshot, ::testing::Values("base", "pz140"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------- one camera, clear failures

TEST_F(Tq4800Src, ASecondSourceInTheProcessFailsClearly) {
    Pipeline first("tq4800src name=src ! video/x-raw,format=I420,width=160,height=120" + Sink());
    ASSERT_NE(first.Play(), GST_STATE_CHANGE_FAILURE);
    Pulled f;
    ASSERT_TRUE(first.Pull(&f));
    {
        Pipeline second("tq4800src name=src ! video/x-raw,format=I420,width=160,height=120" + Sink());
        // The driver is process-wide, so a second source in the same process cannot start while
        // the first holds the camera.
        EXPECT_EQ(second.Play(), GST_STATE_CHANGE_FAILURE);
        GError* error = nullptr;
        // The refusal is a resource-busy error carrying a readable message.
        EXPECT_EQ(second.Text(GST_MESSAGE_ERROR, 5, &error), "another tq4800src of this program has the camera");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY));
        g_error_free(error);
    }
    EXPECT_TRUE(first.Pull(&f)) << "the first streams on";
    ASSERT_EQ(first.Stop(), GST_STATE_CHANGE_SUCCESS);
    // The camera is free again.
    Pipeline third("tq4800src name=src num-buffers=1 ! video/x-raw,format=I420,width=160,height=120" + Sink());
    // Once the first pipeline has stopped, a new source can open the camera and deliver its frame.
    ASSERT_NE(third.Play(), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(third.PullAll().size(), 1u);
}

// Builds a source with the given properties, expects its start to fail, and returns the error text
// posted on the bus.
std::string StartError(const std::string& properties) {
    Pipeline p("tq4800src name=src " + properties + Sink());
    EXPECT_EQ(p.Play(), GST_STATE_CHANGE_FAILURE);
    return p.Text(GST_MESSAGE_ERROR, 5);
}

TEST_F(Tq4800Src, ACameraThatCannotBeOpenedSaysWhy) {
    // Over libusb the session's own words.
    tqsim::SessionOptions o;
    std::string parseError, expected;
    // A bus:address pair, 250:99, that no emulated node answers.
    ASSERT_TRUE(tqsim::ParseUsbChoice("250:99", &o.usb, &parseError));
    {
        // The session is built in its own scope so it is destroyed before the element tries the
        // same address.
        tqsim::Session s(o);
        // The session's own failure text is what the element must report word for word.
        EXPECT_FALSE(s.UsbReady(&expected));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(StartError("usb=250:99"), expected);
    // This test program cannot emulate the USB device, so usb=emulated fails here.
    EXPECT_EQ(StartError("usb=emulated"), "this program cannot emulate the camera's USB device");
    EXPECT_EQ(StartError("usb=camera"),
              "usb takes \"\" (the simulated camera), \"any\", BUS:ADDR or \"emulated\", not 'camera'");
    // channel=1 is refused on the base camera, which is the default variant.
    EXPECT_EQ(StartError("channel=1"), "channel 1 (the video input) exists only on the pz140 camera");
    EXPECT_EQ(StartError("scene=/nonexistent/picture.bmp"),
              "the scene picture /nonexistent/picture.bmp could not be read");
}

// The pz140's video input shows what its decoder receives.
TEST_F(Tq4800Src, Pz140VideoInputStreams) {
    // Channel 1 on the pz140 is the video input and streams like channel 0.
    Pipeline p(
        "tq4800src name=src variant=pz140 channel=1 num-buffers=2 ! "
        "video/x-raw,format=BGR,width=160,height=120" +
        Sink());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    std::vector<Pulled> frames = p.PullAll();
    ASSERT_EQ(frames.size(), 2u);
    // BGR at 160x120 is 160 * 120 * 3 = 57600 bytes.
    EXPECT_EQ(frames[0].bytes.size(), 160u * 120 * 3);
    EXPECT_EQ(p.Text(GST_MESSAGE_ERROR), "");
}

}  // namespace
