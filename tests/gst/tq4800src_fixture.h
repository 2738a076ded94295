// What the tq4800src test programs share: a plain channel client of the
// driver to compare with, and pipelines ending in an appsink.
#pragma once

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"

namespace tqsrctest {

// ---------------------------------------------------------------- a plain channel client

struct Block {
    std::vector<uint8_t> b;
    Block(ULONG id, ULONG kind) : b(PRB_DATA + 1024, 0) {
        IMG_Store32(&b[PRB_HEADER_SIZE], PRB_DATA);
        IMG_Store32(&b[PRB_CAPACITY], 1024);
        IMG_Store32(&b[PRB_PROPERTY], id);
        IMG_Store32(&b[PRB_KIND], kind);
    }
};

inline NTSTATUS SetProp(imgcls::ClassDriver& c, ULONG id, LONG value) {
    Block k(id, PRB_KIND_CURRENT);
    IMG_Store32(&k.b[PRB_DATA], static_cast<DWORD>(value));
    return c.Control(2, k.b.data());
}

inline NTSTATUS ChooseFormat(imgcls::ClassDriver& c, uint32_t fourcc, uint32_t w, uint32_t h) {
    Block k(PROP_FORMAT, PRB_KIND_CURRENT);
    IMG_Store32(&k.b[PRB_DATA], 40);
    IMG_Store32(&k.b[PRB_DATA + 4], w);
    IMG_Store32(&k.b[PRB_DATA + 8], h);
    IMG_Store32(&k.b[PRB_DATA + 16], fourcc);
    return c.Control(2, k.b.data());
}

inline bool CameraFormat(uint32_t f) {
    return f == FOURCC_RHC1 || f == FOURCC_RHC2 || f == FOURCC_RHS1 || f == FOURCC_RHS2;
}
inline bool Planar(uint32_t f) { return f == FOURCC_I420 || f == FOURCC_IYUV; }
inline bool PreviousFormat(uint32_t before, uint32_t now) {
    return (CameraFormat(before) && Planar(now)) || (Planar(before) && CameraFormat(now));
}

// Frames as a capture application reads them from channel 0 of a fresh
// simulated camera looking at the static scene, automatic exposure and
// white balance off; the platform time each read was seen complete.
struct Direct {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> times;
    LONG frameRate = 0;
    std::vector<std::vector<uint8_t>> rows;  // the format table
};

inline Direct ReadDirect(tqsim::Variant variant, uint32_t fourcc, uint32_t w, uint32_t h, int count) {
    Direct d;
    tqsim::SessionOptions o;
    o.variant = variant;
    {
        tqsim::Session s(o);
        s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
        imgcls::ClassDriver& c = s.classDriver();
        const NTSTATUS started = s.PlugAndStart();
        EXPECT_EQ(started, STATUS_SUCCESS);
        const NTSTATUS opened = NT_SUCCESS(started) ? c.OpenChannel(u"TQ4800CH0") : started;
        EXPECT_EQ(opened, STATUS_SUCCESS);
        if (!NT_SUCCESS(opened)) return d;
        EXPECT_EQ(SetProp(c, PROP_EXPOSUREFLAG, 0), STATUS_SUCCESS);
        EXPECT_EQ(SetProp(c, PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
        auto chan = static_cast<PCHANNEL_EXTENSION>(c.ChannelRecord());
        for (ULONG r = 0; r < IMGPROP_FormatRows(s.Record()); r++) {
            const UCHAR* row = IMGPROP_FormatRow(s.Record(), r);
            d.rows.emplace_back(row, row + IMG_FORMAT_ROW_BYTES);
        }
        const uint32_t before = IMG_Load32(IMGPROP_FormatRow(s.Record(), chan->FormatIndex) + 16);
        EXPECT_EQ(ChooseFormat(c, fourcc, w, h), STATUS_SUCCESS);
        if (variant == tqsim::Variant::PZ140 && PreviousFormat(before, fourcc)) {
            EXPECT_EQ(ChooseFormat(c, fourcc, w, h), STATUS_SUCCESS);
        }
        const UCHAR* fmt = IMGPROP_FormatRow(s.Record(), chan->FormatIndex);
        EXPECT_EQ(IMG_Load32(fmt + 16), fourcc);
        const DWORD image = IMG_Load32(fmt + 20);
        d.frameRate = static_cast<LONG>(chan->FrameRate);
        EXPECT_EQ(c.Control(3), STATUS_SUCCESS);
        EXPECT_EQ(c.Control(5), STATUS_SUCCESS);
        std::vector<uint8_t> buffer(image);
        for (int tries = 0; static_cast<int>(d.frames.size()) < count && tries < count + 30; tries++) {
            const bool previous =
                PreviousFormat(IMG_Load32(IMGPROP_FormatRow(s.Record(), chan->PrevFormat) + 16), fourcc);
            auto read = c.StartRead(buffer.data(), image);
            EXPECT_TRUE(read && imgcls::ClassDriver::WaitRead(*read, 10000));
            if (!read) break;
            const int64_t t = ntsim::Now100ns();
            if (previous || read->status != STATUS_SUCCESS || read->information == 0) continue;
            d.frames.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read->information));
            d.times.push_back(t);
        }
        c.Control(6);
        c.Control(4);
        c.CloseChannel();
        s.Remove();
    }
    EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n");
    return d;
}

// ---------------------------------------------------------------- pipelines

struct Pulled {
    std::vector<uint8_t> bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    guint64 offset = 0, offsetEnd = 0;
};

// A pipeline from its description, with the source named "src" and an
// appsink named "sink" that does not wait for the clock.
class Pipeline {
public:
    explicit Pipeline(const std::string& description) {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        if (!pipeline_) return;
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        bus_ = gst_element_get_bus(pipeline_);
    }
    ~Pipeline() {
        if (pipeline_) {
            EXPECT_EQ(gst_element_set_state(pipeline_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        }
        if (src_) gst_object_unref(src_);
        if (sink_) gst_object_unref(sink_);
        if (bus_) gst_object_unref(bus_);
        if (pipeline_) gst_object_unref(pipeline_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* src() { return src_; }
    GstElement* pipeline() { return pipeline_; }
    GstStateChangeReturn Play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
    GstStateChangeReturn Stop() { return gst_element_set_state(pipeline_, GST_STATE_NULL); }

    // The next frame, or false after `seconds` or at the end of the stream.
    bool Pull(Pulled* out, int seconds = 10) {
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), static_cast<GstClockTime>(seconds) * GST_SECOND);
        if (!sample) return false;
        GstBuffer* b = gst_sample_get_buffer(sample);
        GstMapInfo map;
        EXPECT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
        out->bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
        out->pts = GST_BUFFER_PTS(b);
        out->duration = GST_BUFFER_DURATION(b);
        out->offset = GST_BUFFER_OFFSET(b);
        out->offsetEnd = GST_BUFFER_OFFSET_END(b);
        if (caps_.empty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            caps_ = text;
            g_free(text);
        }
        gst_sample_unref(sample);
        return true;
    }
    // Drops what the sink holds.
    void Drain() {
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0)) gst_sample_unref(sample);
    }
    // Every frame up to the end of the stream.
    std::vector<Pulled> PullAll() {
        std::vector<Pulled> all;
        Pulled p;
        while (Pull(&p)) all.push_back(p);
        return all;
    }
    const std::string& caps() const { return caps_; }

    // The next message of these types, within `seconds`; nullptr otherwise.
    GstMessage* Wait(GstMessageType types, int seconds = 10) {
        return gst_bus_timed_pop_filtered(bus_, static_cast<GstClockTime>(seconds) * GST_SECOND, types);
    }
    // Text of the first error or warning posted so far (or within `seconds`).
    std::string Text(GstMessageType type, int seconds = 0, GError** out = nullptr) {
        GstMessage* m = gst_bus_timed_pop_filtered(bus_, static_cast<GstClockTime>(seconds) * GST_SECOND, type);
        if (!m) return {};
        GError* e = nullptr;
        gchar* debug = nullptr;
        if (type == GST_MESSAGE_ERROR) gst_message_parse_error(m, &e, &debug);
        else
            gst_message_parse_warning(m, &e, &debug);
        std::string text = e ? e->message : "";
        g_free(debug);
        if (out) *out = e;
        else if (e)
            g_error_free(e);
        gst_message_unref(m);
        return text;
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* sink_ = nullptr;
    GstBus* bus_ = nullptr;
    std::string caps_;
};

inline std::string Sink() { return " ! appsink name=sink sync=false"; }

// Platform times as milliseconds between neighbours.
inline std::vector<double> Intervals(const std::vector<int64_t>& t) {
    std::vector<double> d;
    for (size_t i = 1; i < t.size(); i++) d.push_back(static_cast<double>(t[i] - t[i - 1]) / 1e4);
    return d;
}

// The mean of the intervals after the first (a stream's first frame may
// have been waiting for its read).
inline double SteadyMean(const std::vector<double>& v) {
    double sum = 0;
    for (size_t i = 1; i < v.size(); i++) sum += v[i];
    return v.size() > 1 ? sum / static_cast<double>(v.size() - 1) : 0;
}

// Three frames, then the camera leaves: an error on the bus saying so, a
// clean stop and nothing of the driver's left allocated.
inline void ExpectUnplugEndsCleanly(Pipeline& p) {
    Pulled f;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(p.Pull(&f));
    g_signal_emit_by_name(p.src(), "unplug");
    GError* error = nullptr;
    EXPECT_EQ(p.Text(GST_MESSAGE_ERROR, 10, &error), "the camera was unplugged");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ));
    g_error_free(error);
    EXPECT_EQ(p.Stop(), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n");
}

}  // namespace tqsrctest
