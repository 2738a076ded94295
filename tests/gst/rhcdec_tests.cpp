// rhcdec through GStreamer's own AVI demuxer, decodebin, playbin and
// discoverer, against the conversion tool that decodes the same recordings
// through the Video for Windows decompressor.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gst/recordings.h"
#include "tests/tool_run.h"
#include "tools/avi/avi.h"

namespace {

namespace fs = std::filesystem;

using tqgsttest::Name;
using tqgsttest::ReadFile;
using tqgsttest::Recording;
using tqgsttest::ReferencePictures;

constexpr int kFrames = 6;

fs::path RecordingFile(const Recording& r) { return tqgsttest::RecordingFile(r, kFrames); }

struct PipelineRun {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> caps;
    std::vector<std::string> warnings, errors;
    bool eos = false;
    std::vector<std::string> decoders;  // factories of the decoders the pipeline used
};

void CollectDecoders(GstElement* e, std::vector<std::string>* out) {
    if (GST_IS_BIN(e)) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(e));
        GValue v = G_VALUE_INIT;
        while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
            GstElement* child = GST_ELEMENT(g_value_get_object(&v));
            GstElementFactory* f = gst_element_get_factory(child);
            if (f && !GST_IS_BIN(child) && gst_element_factory_list_is_type(f, GST_ELEMENT_FACTORY_TYPE_DECODER))
                out->push_back(GST_OBJECT_NAME(f));
            g_value_reset(&v);
        }
        g_value_unset(&v);
        gst_iterator_free(it);
    }
}

// Runs a pipeline to its end, keeping what its appsink "sink" (if any) got.
PipelineRun Play(GstElement* pipeline) {
    PipelineRun run;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Takes what the sink holds now.
    auto drain = [&] {
        if (!sink || !GST_IS_APP_SINK(sink)) return;
        while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
            GstMapInfo m;
            GstBuffer* b = gst_sample_get_buffer(s);
            gst_buffer_map(b, &m, GST_MAP_READ);
            run.frames.emplace_back(m.data, m.data + m.size);
            gst_buffer_unmap(b, &m);
            gchar* c = gst_caps_to_string(gst_sample_get_caps(s));
            run.caps.push_back(c);
            g_free(c);
            gst_sample_unref(s);
        }
    };
    for (bool done = false; !done;) {
        drain();
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, 20 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        if (!msg) continue;
        GError* err = nullptr;
        gchar* debug = nullptr;
        switch (GST_MESSAGE_TYPE(msg)) {
            case GST_MESSAGE_EOS:
                run.eos = true;
                CollectDecoders(pipeline, &run.decoders);
                done = !(sink && GST_IS_APP_SINK(sink)) || gst_app_sink_is_eos(GST_APP_SINK(sink));
                break;
            case GST_MESSAGE_ERROR:
                gst_message_parse_error(msg, &err, &debug);
                run.errors.push_back(std::string(err->message) + " | " + (debug ? debug : ""));
                done = true;
                break;
            default:
                gst_message_parse_warning(msg, &err, &debug);
                run.warnings.push_back(std::string(err->message) + " | " + (debug ? debug : ""));
                break;
        }
        if (err) g_error_free(err);
        g_free(debug);
        gst_message_unref(msg);
    }
    drain();  // what the sink still holds after the end
    gst_object_unref(bus);
    if (sink) gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return run;
}

GstElement* Launch(const std::string& description) {
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    if (err) g_error_free(err);
    return p;
}

// The decompressor's own 4:2:0 to BGR conversion, table for table, for
// comparing rhcdec's I420 with the pictures converted inside it.
std::vector<uint8_t> ToBgr(const std::vector<uint8_t>& i420, int W, int H) {
    int32_t crv[256], cbu[256], cgu[256], cgv[256];
    for (int c = 0; c < 256; ++c) {
        const double d = c - 128;
        crv[c] = static_cast<int32_t>(d * 91881.472);
        cbu[c] = static_cast<int32_t>(d * 116129.792);
        cgu[c] = static_cast<int32_t>(d * 22553.55904);
        cgv[c] = static_cast<int32_t>(d * 46801.87904);
    }
    auto clip = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint8_t> bgr(static_cast<size_t>(W) * H * 3);
    const uint8_t* Y = i420.data();
    const uint8_t* U = Y + W * H;
    const uint8_t* V = U + W * H / 4;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int c = (y / 2) * (W / 2) + x / 2;
            const int32_t l = Y[y * W + x] * 65536;
            uint8_t* p = &bgr[(static_cast<size_t>(y) * W + x) * 3];
            p[0] = clip((l + cbu[U[c]]) >> 16);
            p[1] = clip((l - cgu[U[c]] - cgv[V[c]]) >> 16);
            p[2] = clip((l + crv[V[c]]) >> 16);
        }
    return bgr;
}

class RhcDecRecording : public tqtest::TempDirTest, public ::testing::WithParamInterface<Recording> {};

// A player finds rhcdec by itself, and its pictures are the decompressor's.
TEST_P(RhcDecRecording, PlaysInStockElementsWithTheDecompressorsPictures) {
    const Recording r = GetParam();
    const fs::path avi = RecordingFile(r);
    const auto reference = ReferencePictures(avi, dir_ / "rhc", r.width, r.height);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));

    gchar* uri = gst_filename_to_uri(avi.c_str(), nullptr);
    GError* err = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &err);
    ASSERT_NE(discoverer, nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &err);
    ASSERT_NE(info, nullptr) << (err ? err->message : "");
    EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK) << (err ? err->message : "");
    GList* videos = gst_discoverer_info_get_video_streams(info);
    ASSERT_EQ(g_list_length(videos), 1u);
    auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
    EXPECT_EQ(gst_discoverer_video_info_get_width(video), static_cast<guint>(r.width));
    EXPECT_EQ(gst_discoverer_video_info_get_height(video), static_cast<guint>(r.height));
    tqavi::Movie movie;
    std::string why;
    const auto bytes = ReadFile(avi);
    ASSERT_TRUE(tqavi::Parse(bytes.data(), bytes.size(), &movie, &why)) << why;
    EXPECT_EQ(gst_discoverer_video_info_get_framerate_num(video) * movie.scale,
              gst_discoverer_video_info_get_framerate_denom(video) * movie.rate);
    const double seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    EXPECT_NEAR(seconds, static_cast<double>(kFrames) * movie.scale / movie.rate, 1e-3);
    gst_discoverer_stream_info_list_free(videos);
    gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    if (err) g_error_free(err);

    // decodebin picks rhcdec, and BGR comes out of it unconverted.
    PipelineRun bgr = Play(Launch("filesrc location=" + avi.string() +
                                  " ! decodebin ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink sync=false"));
    EXPECT_TRUE(bgr.eos);
    EXPECT_TRUE(bgr.errors.empty()) << bgr.errors[0];
    EXPECT_EQ(bgr.decoders, std::vector<std::string>{"rhcdec"});
    ASSERT_EQ(bgr.frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); i++) EXPECT_TRUE(bgr.frames[i] == reference[i]) << "frame " << i;

    // I420 is the picture before the decompressor's colour conversion.
    PipelineRun yuv = Play(Launch("filesrc location=" + avi.string() +
                                  " ! avidemux ! rhcdec ! video/x-raw,format=I420 ! appsink name=sink sync=false"));
    ASSERT_EQ(yuv.frames.size(), reference.size());
    EXPECT_NE(yuv.caps[0].find("colorimetry=(string)1:"), std::string::npos) << yuv.caps[0];  // full range
    for (size_t i = 0; i < reference.size(); i++)
        EXPECT_TRUE(ToBgr(yuv.frames[i], r.width, r.height) == reference[i]) << "frame " << i;

    // playbin plays it to the end.
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* fakesink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(fakesink, "sync", FALSE, nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", fakesink, nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "audio-sink", audio, nullptr);
    PipelineRun played = Play(playbin);
    EXPECT_TRUE(played.eos);
    EXPECT_TRUE(played.errors.empty()) << played.errors[0];
    g_free(uri);
}

const Recording kRecordings[] = {
    {"base", "RHC1", 176, 144},  {"base", "RHC1", 640, 480},  {"base", "RHC2", 176, 144},
    {"base", "RHC2", 320, 240},  {"base", "RHC2", 352, 288},  {"base", "RHC2", 640, 480},
    {"pz140", "RHS2", 176, 144}, {"pz140", "RHS2", 240, 180}, {"pz140", "RHS2", 640, 480},
};
INSTANTIATE_TEST_SUITE_P(Recordings, RhcDecRecording, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return Name(info.param); });

class RhcDecDamage : public tqtest::TempDirTest {};

// A recording cut short, and one with damaged frames, play to the end: the
// damaged frames are dropped with a warning each, the others shown.
TEST_F(RhcDecDamage, TruncatedAndCorruptedRecordingsPlayToTheEnd) {
    const Recording r{"base", "RHC2", 320, 240};
    auto bytes = ReadFile(RecordingFile(r));
    tqavi::Movie movie;
    std::string why;
    ASSERT_TRUE(tqavi::Parse(bytes.data(), bytes.size(), &movie, &why)) << why;
    ASSERT_EQ(movie.frames.size(), static_cast<size_t>(kFrames));

    auto playToEnd = [&](const std::vector<uint8_t>& file, const char* name) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        return Play(Launch("filesrc location=" + path.string() +
                           " ! decodebin ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink sync=false"));
    };
    // Cut in the middle of frame 3.
    const tqavi::Frame cut = movie.frames[3];
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(cut.offset + cut.bytes / 2));
    PipelineRun t = playToEnd(truncated, "truncated.avi");
    EXPECT_TRUE(t.eos);
    EXPECT_TRUE(t.errors.empty()) << t.errors[0];
    // The demuxer keeps the cut chunk to itself: the whole frames before it play.
    EXPECT_EQ(t.frames.size(), 3u);

    // Frames 1 and 4 damaged: payloads overwritten, and one cut to its header.
    std::vector<uint8_t> corrupted = bytes;
    for (uint32_t i = 7; i < movie.frames[1].bytes; i++) corrupted[movie.frames[1].offset + i] = 0xFF;
    for (uint32_t i = 7; i < movie.frames[4].bytes; i++) corrupted[movie.frames[4].offset + i] = static_cast<uint8_t>(i * 37);
    PipelineRun c = playToEnd(corrupted, "corrupted.avi");
    EXPECT_TRUE(c.eos);
    EXPECT_TRUE(c.errors.empty()) << c.errors[0];
    EXPECT_EQ(c.warnings.size(), 2u);
    EXPECT_EQ(c.frames.size(), static_cast<size_t>(kFrames - 2));
}

// Without a file behind it (here an application's source) and without a size
// in the caps, the stream's size comes from the frames themselves. A frame
// cut short is dropped with a warning.
TEST_F(RhcDecDamage, SizeFromTheFramesWhenNothingElseTellsIt) {
    const Recording r{"pz140", "RHS2", 240, 180};
    auto bytes = ReadFile(RecordingFile(r));
    tqavi::Movie movie;
    std::string why;
    ASSERT_TRUE(tqavi::Parse(bytes.data(), bytes.size(), &movie, &why)) << why;
    GstElement* pipeline = Launch("appsrc name=in caps=video/x-avi-unknown,fourcc=(int)" +
                                  std::to_string(tqavi::kRHS2) +
                                  " format=time ! rhcdec ! video/x-raw,format=I420 ! appsink name=sink sync=false");
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    // An empty chunk first (a dropped frame, nothing to repeat yet), then one in the middle.
    gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new());
    for (size_t i = 0; i < movie.frames.size(); i++) {
        const tqavi::Frame& f = movie.frames[i];
        GstBuffer* b = gst_buffer_new_memdup(&bytes[f.offset], i == 4 ? f.bytes / 2 : f.bytes);
        GST_BUFFER_PTS(b) = (i + 1) * GST_SECOND / 10;
        GST_BUFFER_DURATION(b) = GST_SECOND / 10;
        gst_app_src_push_buffer(GST_APP_SRC(in), b);
        if (i == 2) gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new());
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
    PipelineRun run = Play(pipeline);
    EXPECT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_EQ(run.warnings.size(), 1u);
    ASSERT_EQ(run.frames.size(), movie.frames.size());
    EXPECT_NE(run.caps[0].find("width=(int)240, height=(int)180"), std::string::npos) << run.caps[0];
    EXPECT_NE(run.caps[0].find("framerate=(fraction)10/1"), std::string::npos) << run.caps[0];
    EXPECT_TRUE(run.frames[3] == run.frames[2]);  // the empty chunk repeats the picture before
}

}  // namespace

namespace {

// The plugin's own caps for the camera's streams, as an application or the
// live source gives them: the size from the caps even where the frame is
// coded smaller (176x144 is a 160x120 frame scaled), no rate needed.
TEST_F(RhcDecDamage, OwnCapsGiveTheSizeAndNeedNoRate) {
    const Recording r{"base", "RHC2", 176, 144};
    auto bytes = ReadFile(RecordingFile(r));
    tqavi::Movie movie;
    std::string why;
    ASSERT_TRUE(tqavi::Parse(bytes.data(), bytes.size(), &movie, &why)) << why;
    const auto reference = ReferencePictures(RecordingFile(r), dir_ / "rhc", r.width, r.height);
    GstElement* pipeline = Launch(
        "appsrc name=in caps=video/x-tq4800,format=RHC2,width=176,height=144 format=time ! rhcdec ! "
        "video/x-raw,format=BGR ! appsink name=sink sync=false");
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    for (const tqavi::Frame& f : movie.frames)
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new_memdup(&bytes[f.offset], f.bytes));
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
    PipelineRun run = Play(pipeline);
    EXPECT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_EQ(run.frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); i++) EXPECT_TRUE(run.frames[i] == reference[i]) << "frame " << i;
}

}  // namespace
