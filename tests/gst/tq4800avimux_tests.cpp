// tq4800avimux against the camera's own recordings: the frames of a recording
// made by `tq4800 stream --avi`, muxed again through the element, must give a
// file with the same stream format, rate and frames, which the conversion
// tool decodes to the same pictures and GStreamer's AVI demuxer and rhcdec
// read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gst/recordings.h"
#include "tests/tool_run.h"
#include "tools/avi/avi.h"

namespace {

namespace fs = std::filesystem;

using tqgsttest::PrintName;
using tqgsttest::ReadFile;
using tqgsttest::Recording;

constexpr int kFrames = 5;

// The tool's recording of `r` with kFrames frames, from the shared recordings helper; the tests
// below assert it holds exactly kFrames frames.
fs::path RecordingFile(const Recording& r) { return tqgsttest::RecordingFile(r, kFrames); }

// Keeps the file's bytes next to the parsed movie, because each frame entry is only an offset and
// a length into those bytes.
struct Parsed {
    std::vector<uint8_t> bytes;
    tqavi::Movie movie;
    // Copies bytes [offset, offset + bytes) of frame i; i must be below movie.frames.size() and
    // that range must lie inside `bytes`.
    std::vector<uint8_t> Frame(size_t i) const {
        const auto& f = movie.frames[i];
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(f.offset),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.bytes));
    }
};

// Reads the whole file and parses it. A parse failure is only an EXPECT, so the test goes on with
// whatever Parse left in `movie`, and the parser's error text is shown with the path.
Parsed ParseFile(const fs::path& p) {
    Parsed r;
    r.bytes = ReadFile(p);
    std::string error;
    EXPECT_TRUE(tqavi::Parse(r.bytes.data(), r.bytes.size(), &r.movie, &error)) << p << ": " << error;
    return r;
}

// Example: CapsFor("RHC2", 320, 240, 10, 1) gives "video/x-tq4800, format=(string)RHC2,
// width=(int)320, height=(int)240, framerate=(fraction)10/1".
std::string CapsFor(const char* format, int w, int h, uint32_t rate, uint32_t scale) {
    return "video/x-tq4800, format=(string)" + std::string(format) + ", width=(int)" + std::to_string(w) +
           ", height=(int)" + std::to_string(h) + ", framerate=(fraction)" + std::to_string(rate) + "/" +
           std::to_string(scale);
}

// eos is set only when EOS is the first of EOS or ERROR to reach the bus. In that case errors
// stays empty; otherwise Mux leaves at most one entry in it.
struct MuxRun {
    bool eos = false;
    std::vector<std::string> errors;  // "element: message | debug"
};

// appsrc (with `caps`) ! tq4800avimux ! `sink`, fed `frames` and run to its end.
MuxRun Mux(const std::string& caps, const std::vector<std::vector<uint8_t>>& frames, const std::string& sink,
           uint32_t rate = 10, uint32_t scale = 1) {
    MuxRun run;
    GError* err = nullptr;
    // format=time makes appsrc treat the PTS and duration set below as running time.
    GstElement* pipeline =
        gst_parse_launch(("appsrc name=src format=time ! tq4800avimux name=mux ! " + sink).c_str(), &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    if (err) g_error_free(err);
    // With no pipeline, the returned run has eos false and no errors.
    if (!pipeline) return run;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* c = gst_caps_from_string(caps.c_str());
    // The caps go on appsrc before PLAYING, so the muxer sees them ahead of the first buffer.
    g_object_set(src, "caps", c, nullptr);
    gst_caps_unref(c);
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (size_t i = 0; i < frames.size(); i++) {
        GstBuffer* b =
            frames[i].empty() ? gst_buffer_new() : gst_buffer_new_memdup(frames[i].data(), frames[i].size());
        // Frame i starts at i·scale/rate seconds. Example: rate 10, scale 1, i = 3 gives 300 ms.
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(i, GST_SECOND * scale, rate);
        // Each frame lasts scale/rate seconds, 100 ms for 10/1.
        GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND * scale, rate);
        // push_buffer takes ownership of b. Pushing stops at the first flow other than OK, as
        // happens once the muxer has refused the caps.
        if (gst_app_src_push_buffer(GST_APP_SRC(src), b) != GST_FLOW_OK) break;
    }
    // The end of stream is what makes the muxer finish the file, so it must follow the last frame.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    // Only the first EOS or ERROR within 20 seconds is looked at; later messages are dropped with
    // the pipeline.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(msg, nullptr) << "the pipeline neither ended nor failed";
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) run.eos = true;
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        // Recorded as "element: message | debug". For a muxer error the element is "mux", the name
        // given in the launch line, which ExpectRefusal checks for.
        run.errors.push_back(std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + err->message + " | " +
                             (debug ? debug : ""));
        g_error_free(err);
        g_free(debug);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    // The pipeline goes to NULL before the references are released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    return run;
}

// Each frame's payload, in the order of the movie's frame list.
std::vector<std::vector<uint8_t>> FramesOf(const Parsed& p) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < p.movie.frames.size(); i++) frames.push_back(p.Frame(i));
    return frames;
}

// Reads a 32-bit value with tqavi::Load32, or gives 0 when fewer than 4 bytes remain from `at`. A
// missing field therefore fails the comparison instead of reading past the end.
uint32_t At32(const std::vector<uint8_t>& b, size_t at) { return at + 4 <= b.size() ? tqavi::Load32(&b[at]) : 0; }

// Offset of the first chunk `id` in the file's bytes (a plain search: the
// header names come before any frame data); npos when absent.
size_t Find(const std::vector<uint8_t>& b, const char* id) {
    const uint8_t* end = b.data() + b.size();
    // Looks for the first occurrence of the 4 bytes of `id` anywhere in the file.
    const uint8_t* p = std::search(b.data(), end, id, id + 4);
    return p == end ? std::string::npos : static_cast<size_t>(p - b.data());
}

// Chunk id of a compressed video frame of stream 00.
constexpr uint32_t k00dc = tqavi::FourCC('0', '0', 'd', 'c');

// What every file the element writes must hold, against the tool's recording.
void ExpectSameStream(const Parsed& ref, const Parsed& out) {
    // The whole stream format block is compared byte for byte.
    EXPECT_EQ(out.movie.format, ref.movie.format) << "the 40-byte stream format";
    EXPECT_EQ(out.movie.fourcc, ref.movie.fourcc);
    EXPECT_EQ(out.movie.rate, ref.movie.rate);
    EXPECT_EQ(out.movie.scale, ref.movie.scale);
    EXPECT_EQ(out.movie.microSecPerFrame, ref.movie.microSecPerFrame);
    EXPECT_TRUE(out.movie.indexUsed) << "the frames come from an index";
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when notes is non-empty. The same holds for errors.front() in the tests below.
    EXPECT_TRUE(out.movie.notes.empty()) << out.movie.notes.front();
    // The stream header names the camera's FourCC as its handler, as the
    // tool's recordings do, and the format chunk is the 40-byte header alone.
    const size_t strh = Find(out.bytes, "strh"), strf = Find(out.bytes, "strf");
    ASSERT_NE(strh, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    // strh + 8 skips the chunk's id and size and lands on the stream type; strh + 12 is the
    // handler.
    EXPECT_EQ(At32(out.bytes, strh + 8), tqavi::FourCC('v', 'i', 'd', 's'));
    EXPECT_EQ(At32(out.bytes, strh + 12), ref.movie.fourcc);
    // strf + 4 is the format chunk's size field.
    EXPECT_EQ(At32(out.bytes, strf + 4), 40u);
    // Every frame in a '00dc' chunk, byte for byte the tool's.
    ASSERT_EQ(out.movie.frames.size(), ref.movie.frames.size());
    for (size_t i = 0; i < ref.movie.frames.size(); i++) {
        // A frame's offset points at its payload, so the chunk id sits 8 bytes before it: the id,
        // then the size.
        EXPECT_EQ(At32(out.bytes, out.movie.frames[i].offset - 8), k00dc) << "frame " << i;
        EXPECT_EQ(out.Frame(i), ref.Frame(i)) << "frame " << i;
    }
    const size_t idx1 = Find(out.bytes, "idx1");
    ASSERT_NE(idx1, std::string::npos);
    // idx1 + 4 is the index chunk's size, and each entry is 16 bytes. Example: 5 frames give 80
    // bytes, so 5 entries.
    const uint32_t entries = At32(out.bytes, idx1 + 4) / 16;
    EXPECT_EQ(entries, ref.movie.frames.size());
    // Entry i starts at idx1 + 8 + 16·i, and its first field is the chunk id.
    for (uint32_t i = 0; i < entries; i++) EXPECT_EQ(At32(out.bytes, idx1 + 8 + 16 * i), k00dc) << "entry " << i;
    // Sizes fixed up at the end: the RIFF form ends where the file does.
    EXPECT_EQ(At32(out.bytes, 4) + 8u, out.bytes.size());
}

// rhc avi's pictures of a recording, as files.
std::vector<std::vector<uint8_t>> RhcPictures(const fs::path& avi, const fs::path& dir) {
    // Decoded pictures from the conversion tool, one file per frame, written under `dir`.
    return tqgsttest::RhcAviFiles(avi, dir);
}

// caps is taken from the first sample only, and errors holds every error on the bus once the
// stream has ended.
struct Demuxed {
    std::vector<std::vector<uint8_t>> frames;
    std::string caps;
    std::vector<std::string> errors;
};

// A file through GStreamer's AVI demuxer (and `then`, e.g. rhcdec) into an appsink.
Demuxed Demux(const fs::path& avi, const std::string& then) {
    Demuxed d;
    GError* err = nullptr;
    // `then` is pasted in front of the appsink, so it must be empty or end in " ! ", as in "rhcdec
    // ! ".
    GstElement* pipeline = gst_parse_launch(("filesrc location=" + avi.string() + " ! avidemux ! " + then +
                                             "appsink name=sink sync=false")
                                                .c_str(),
                                            &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    if (err) g_error_free(err);
    if (!pipeline) return d;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Pulls until try_pull_sample returns null, which happens at end of stream or after 10 seconds
    // with no sample.
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstMapInfo m;
        GstBuffer* b = gst_sample_get_buffer(s);
        gst_buffer_map(b, &m, GST_MAP_READ);
        d.frames.emplace_back(m.data, m.data + m.size);
        gst_buffer_unmap(b, &m);
        if (d.caps.empty()) {
            gchar* c = gst_caps_to_string(gst_sample_get_caps(s));
            d.caps = c;
            g_free(c);
        }
        gst_sample_unref(s);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // Non-blocking: only errors already posted by the time pulling stopped are collected.
    while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_parse_error(msg, &err, nullptr);
        d.errors.push_back(err->message);
        g_error_free(err);
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return d;
}

// Each test works under dir_, which it inherits from TempDirTest.
class MuxTest : public tqtest::TempDirTest {};
class RecordingTest : public tqtest::TempDirTest, public ::testing::WithParamInterface<Recording> {};

TEST_P(RecordingTest, RemuxedRecordingMatchesTheTools) {
    const Recording r = GetParam();
    const fs::path refFile = RecordingFile(r);
    const Parsed ref = ParseFile(refFile);
    // The reference's shape is asserted first, so a bad recording fails here rather than in the
    // comparisons.
    ASSERT_EQ(ref.movie.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(ref.movie.width, r.width);
    ASSERT_EQ(ref.movie.height, r.height);

    const fs::path outFile = dir_ / "out.avi";
    // The caps and the timestamps both carry the reference's rate and scale, which the muxer
    // should write back into the header.
    const MuxRun run = Mux(CapsFor(r.format, r.width, r.height, ref.movie.rate, ref.movie.scale), FramesOf(ref),
                           "filesink location=" + outFile.string(), ref.movie.rate, ref.movie.scale);
    ASSERT_TRUE(run.eos) << (run.errors.empty() ? "" : run.errors.front());
    const Parsed out = ParseFile(outFile);
    ExpectSameStream(ref, out);

    // The conversion tool sees the same pictures in both files.
    const auto refPictures = RhcPictures(refFile, dir_ / "ref");
    const auto outPictures = RhcPictures(outFile, dir_ / "out");
    ASSERT_EQ(refPictures.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(outPictures.size(), refPictures.size());
    for (size_t i = 0; i < refPictures.size(); i++) EXPECT_TRUE(outPictures[i] == refPictures[i]) << "picture " << i;

    // GStreamer's demuxer finds the camera's FourCC and the same frames.
    const Demuxed demuxed = Demux(outFile, "");
    EXPECT_TRUE(demuxed.errors.empty()) << demuxed.errors.front();
    // The demuxer has no decoder type for the camera's FourCC, so it is expected to name it in the
    // caps as a signed int.
    EXPECT_NE(demuxed.caps.find("video/x-avi-unknown"), std::string::npos) << demuxed.caps;
    EXPECT_NE(demuxed.caps.find("fourcc=(int)" + std::to_string(static_cast<int>(ref.movie.fourcc))), std::string::npos)
        << demuxed.caps;
    // The frames come back in the same order and with the same bytes as the reference.
    EXPECT_EQ(demuxed.frames, FramesOf(ref));
}

TEST_P(RecordingTest, RhcdecDecodesTheRemuxedFileAsTheRecording) {
    const Recording r = GetParam();
    const fs::path refFile = RecordingFile(r);
    const Parsed ref = ParseFile(refFile);
    const fs::path outFile = dir_ / "out.avi";
    const MuxRun run = Mux(CapsFor(r.format, r.width, r.height, ref.movie.rate, ref.movie.scale), FramesOf(ref),
                           "filesink location=" + outFile.string(), ref.movie.rate, ref.movie.scale);
    ASSERT_TRUE(run.eos) << (run.errors.empty() ? "" : run.errors.front());
    // Both files go through avidemux ! rhcdec, so the comparison covers decoded output and its
    // caps, not the AVI layout.
    const Demuxed fromRef = Demux(refFile, "rhcdec ! ");
    const Demuxed fromOut = Demux(outFile, "rhcdec ! ");
    EXPECT_TRUE(fromOut.errors.empty()) << fromOut.errors.front();
    EXPECT_EQ(fromOut.frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(fromOut.caps, fromRef.caps);
    EXPECT_TRUE(fromOut.frames == fromRef.frames);
}

// Six recordings: two sizes for each of RHC2 and RHC1 on "base", and two for RHS2 on "pz140".
INSTANTIATE_TEST_SUITE_P(Formats, RecordingTest,
                         ::testing::Values(Recording{"base", "RHC2", 320, 240}, Recording{"base", "RHC2", 640, 480},
                                           Recording{"base", "RHC1", 176, 144}, Recording{"base", "RHC1", 352, 288},
                                           Recording{"pz140", "RHS2", 160, 120},
                                           Recording{"pz140", "RHS2", 320, 240}),
                         PrintName);

// Frames that need no decoding: the refusals and the stream's shape.
std::vector<std::vector<uint8_t>> SomeFrames(size_t n) {
    // Frame i is 1001 + 2·i bytes, all of value 0x30 + i. For example, frame 0 is 1001 bytes of
    // 0x30 and frame 1 is 1003 bytes of 0x31, so every length is odd.
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < n; i++) frames.emplace_back(1001 + 2 * i, static_cast<uint8_t>(0x30 + i));
    return frames;
}

void ExpectRefusal(const std::string& caps, const char* because) {
    // Two frames into a fakesink: the caps alone must make the muxer fail before any end of
    // stream.
    const MuxRun run = Mux(caps, SomeFrames(2), "fakesink");
    EXPECT_FALSE(run.eos) << caps;
    ASSERT_FALSE(run.errors.empty()) << caps;
    // The first error is the muxer's, and says why.
    EXPECT_EQ(run.errors.front().rfind("mux: Cannot record this stream: ", 0), 0u) << run.errors.front();
    EXPECT_NE(run.errors.front().find(because), std::string::npos) << run.errors.front();
}

TEST_F(MuxTest, CapsWithoutThePictureSizeAreRefused) {
    ExpectRefusal("video/x-tq4800, format=(string)RHC2, framerate=(fraction)10/1", "picture size (width and height)");
    ExpectRefusal("video/x-tq4800, format=(string)RHC2, width=(int)320, framerate=(fraction)10/1",
                  "picture size (width and height)");
}

TEST_F(MuxTest, UnknownFormatsAreRefused) {
    ExpectRefusal(CapsFor("I420", 320, 240, 10, 1), "the format 'I420' is none of the camera's formats");
    ExpectRefusal("video/x-tq4800, width=(int)320, height=(int)240, framerate=(fraction)10/1", "the caps name no format");
}

TEST_F(MuxTest, CapsWithoutAFrameRateAreRefused) {
    ExpectRefusal("video/x-tq4800, format=(string)RHC2, width=(int)320, height=(int)240", "frame rate");
    // A rate of 0 gives framerate 0/1, which counts as having no frame rate.
    ExpectRefusal(CapsFor("RHC2", 320, 240, 0, 1), "frame rate");
}

TEST_F(MuxTest, OtherMediaIsNotAccepted) {
    GstElement* mux = gst_element_factory_make("tq4800avimux", nullptr);
    ASSERT_NE(mux, nullptr);
    GstPad* sink = gst_element_get_static_pad(mux, "sink");
    GstCaps* raw = gst_caps_from_string("video/x-raw, format=I420, width=320, height=240, framerate=10/1");
    GstCaps* ours = gst_caps_from_string(CapsFor("RHS2", 320, 240, 15, 1).c_str());
    EXPECT_FALSE(gst_pad_query_accept_caps(sink, raw));
    EXPECT_TRUE(gst_pad_query_accept_caps(sink, ours));
    // With no filter, this gives every caps the sink pad offers.
    GstCaps* offered = gst_pad_query_caps(sink, nullptr);
    EXPECT_TRUE(gst_caps_is_subset(ours, offered));
    EXPECT_FALSE(gst_caps_can_intersect(raw, offered));
    gst_caps_unref(offered);
    gst_caps_unref(raw);
    gst_caps_unref(ours);
    gst_object_unref(sink);
    // avimux's bigfile is the element's.
    gboolean big = TRUE;
    // `big` starts TRUE, so the check fails unless the property exists and really reads back
    // FALSE.
    g_object_set(mux, "bigfile", FALSE, nullptr);
    g_object_get(mux, "bigfile", &big, nullptr);
    EXPECT_FALSE(big);
    gst_object_unref(mux);
}

TEST_F(MuxTest, TheFormatCannotChangeDuringARecording) {
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch("appsrc name=src format=time ! tq4800avimux name=mux ! fakesink", &err);
    ASSERT_EQ(err, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const auto frames = SomeFrames(4);
    for (size_t i = 0; i < frames.size(); i++) {
        // Frames 0 and 1 are 320×240 and frames 2 and 3 are 160×120, so the caps change partway
        // through.
        GstCaps* caps = gst_caps_from_string(CapsFor("RHC2", i < 2 ? 320 : 160, i < 2 ? 240 : 120, 10, 1).c_str());
        GstBuffer* b = gst_buffer_new_memdup(frames[i].data(), frames[i].size());
        GST_BUFFER_PTS(b) = i * GST_SECOND / 10;
        // Each sample carries its own caps, so appsrc sends the new caps ahead of frame 2.
        GstSample* s = gst_sample_new(b, caps, nullptr, nullptr);
        // push_sample does not take the sample. The sample holds its own references to b and caps,
        // which is why all three are released here.
        gst_app_src_push_sample(GST_APP_SRC(src), s);
        gst_sample_unref(s);
        gst_buffer_unref(b);
        gst_caps_unref(caps);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(msg, nullptr);
    // The size change must end in an error from the muxer, not in a finished file.
    ASSERT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_ERROR);
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    EXPECT_STREQ(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)), "mux");
    EXPECT_NE(std::string(err->message).find("cannot change during a recording"), std::string::npos) << err->message;
    g_error_free(err);
    g_free(debug);
    gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
}

// A read that brought no picture is an empty chunk, the AVI way of a dropped
// frame: rhc avi repeats the picture before it.
TEST_F(MuxTest, EmptyBuffersBecomeDroppedFrames) {
    const Recording r{"base", "RHC2", 320, 240};
    const Parsed ref = ParseFile(RecordingFile(r));
    auto frames = FramesOf(ref);
    // An empty frame goes in at index 2 and another at the end, so 5 recorded frames become 7.
    frames.insert(frames.begin() + 2, std::vector<uint8_t>{});
    frames.push_back({});
    const fs::path outFile = dir_ / "out.avi";
    const MuxRun run = Mux(CapsFor(r.format, r.width, r.height, ref.movie.rate, ref.movie.scale), frames,
                           "filesink location=" + outFile.string(), ref.movie.rate, ref.movie.scale);
    ASSERT_TRUE(run.eos) << (run.errors.empty() ? "" : run.errors.front());
    const Parsed out = ParseFile(outFile);
    ASSERT_EQ(out.movie.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        // An empty chunk reads back as an empty frame while keeping its '00dc' id.
        EXPECT_EQ(out.Frame(i), frames[i]) << "frame " << i;
        EXPECT_EQ(At32(out.bytes, out.movie.frames[i].offset - 8), k00dc) << "frame " << i;
    }
    const auto pictures = RhcPictures(outFile, dir_ / "out");
    ASSERT_EQ(pictures.size(), frames.size());
    // The tool repeats the picture before a dropped frame, so picture 2 equals picture 1 and the
    // last equals the one before it.
    EXPECT_TRUE(pictures[2] == pictures[1]);
    EXPECT_TRUE(pictures.back() == pictures[pictures.size() - 2]);
}

// Into a pipe, where the header cannot be rewritten at the end: the header
// written at the start is patched, the frames and the index follow, and the
// end brings no seek error.
TEST_F(MuxTest, APipeGetsThePatchedHeaderOnce) {
    const Recording r{"pz140", "RHS2", 160, 120};
    const Parsed ref = ParseFile(RecordingFile(r));
    const std::string caps = CapsFor(r.format, r.width, r.height, ref.movie.rate, ref.movie.scale);

    int fds[2];
    // O_CLOEXEC keeps both ends out of any process the tests start.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<uint8_t> piped;
    // The pipe is drained while the muxer writes, so writes do not block once the pipe's buffer is
    // full.
    std::thread reader([&] {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) piped.insert(piped.end(), buf, buf + n);
    });
    // fdsink writes into the pipe's write end.
    const MuxRun run = Mux(caps, FramesOf(ref), "fdsink fd=" + std::to_string(fds[1]), ref.movie.rate, ref.movie.scale);
    // Closing the write end after the run lets the reader's read return 0, ending its loop.
    close(fds[1]);
    // `piped` is read only after the reader has stopped touching it.
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(run.eos) << (run.errors.empty() ? "" : run.errors.front());

    // The same recording into a file, for comparison.
    const fs::path outFile = dir_ / "out.avi";
    // The same frames written to a file, where the header is rewritten at the end.
    ASSERT_TRUE(Mux(caps, FramesOf(ref), "filesink location=" + outFile.string(), ref.movie.rate, ref.movie.scale).eos);
    const Parsed file = ParseFile(outFile);
    ExpectSameStream(ref, file);

    // Exactly the file's bytes from the first frame on; the header the same
    // but for the sizes and counts only known at the end.
    ASSERT_EQ(piped.size(), file.bytes.size());
    const size_t movi = Find(piped, "movi");
    ASSERT_NE(movi, std::string::npos);
    // The header has the same length in both outputs, so "movi" is at the same offset.
    EXPECT_EQ(movi, Find(file.bytes, "movi"));
    // Everything from the movie list on is identical, the frames and the index included.
    EXPECT_TRUE(std::equal(piped.begin() + static_cast<std::ptrdiff_t>(movi), piped.end(),
                           file.bytes.begin() + static_cast<std::ptrdiff_t>(movi)));
    const size_t strh = Find(piped, "strh"), strf = Find(piped, "strf");
    ASSERT_NE(strh, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    EXPECT_EQ(At32(piped, strh + 12), ref.movie.fourcc);
    EXPECT_EQ(At32(piped, strf + 4), 40u);
    // The stream format follows strf's id and size, at strf + 8.
    EXPECT_TRUE(std::equal(ref.movie.format.begin(), ref.movie.format.end(), piped.begin() + static_cast<std::ptrdiff_t>(strf + 8)));
    // "movi" is the list's type, so the first frame chunk's id follows it 4 bytes on.
    EXPECT_EQ(At32(piped, movi + 4), k00dc);
}

}  // namespace

namespace {

// The live camera recorded through the element, against the tool's recording
// of the same still scene with automatic exposure and white balance off (so
// that both see the same pictures from the first frame on).
class LiveTest : public tqtest::TempDirTest, public ::testing::WithParamInterface<Recording> {};

TEST_P(LiveTest, RecordingTheCameraGivesTheToolsRecording) {
    const Recording r = GetParam();
    // Without the source element registered, the test is skipped rather than failed.
    GstElementFactory* factory = gst_element_factory_find("tq4800src");
    if (!factory) GTEST_SKIP() << "no tq4800src";
    gst_object_unref(factory);
    constexpr int kLiveFrames = 4;
    char size[32];
    // Example: 320×240 gives "320x240", the form --size takes.
    std::snprintf(size, sizeof size, "%dx%d", r.width, r.height);
    const fs::path refFile = dir_ / "ref.avi";
    // A still scene with exposure and white balance fixed, so the tool and the element see the
    // same pictures.
    const auto tool = tqtest::RunTool(std::string(TQ4800_TOOL) + " stream --variant " + r.variant + " --format " +
                                      r.format + " --size " + size + " --frames " + std::to_string(kLiveFrames) +
                                      " --scene static --set ExposureFlag=0 --set WhiteBalanceFlag=0 --speed 4 --avi " +
                                      refFile.string());
    ASSERT_EQ(tool.status, 0) << tool.out;
    const Parsed ref = ParseFile(refFile);
    ASSERT_EQ(ref.movie.frames.size(), static_cast<size_t>(kLiveFrames));

    const fs::path outFile = dir_ / "out.avi";
    GError* err = nullptr;
    // The same settings on the source element. num-buffers ends the stream after kLiveFrames
    // frames, and the caps filter picks the format and size but leaves the rate to the source.
    const std::string description =
        std::string("tq4800src variant=") + r.variant + " scene=static auto-exposure=false auto-white-balance=false" +
        " num-buffers=" + std::to_string(kLiveFrames) + " ! video/x-tq4800, format=(string)" + r.format +
        ", width=(int)" + std::to_string(r.width) + ", height=(int)" + std::to_string(r.height) +
        " ! tq4800avimux ! filesink location=" + outFile.string();
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    // The message is streamed only on failure, so err->message is read only when err is non-null.
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // No message within 30 seconds also counts as a failure.
    std::string failure = msg ? "" : "the pipeline neither ended nor failed";
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        failure = std::string(err->message) + " | " + (debug ? debug : "");
        g_error_free(err);
        g_free(debug);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Asserted only after the pipeline has been torn down, so a failure leaves nothing running.
    ASSERT_EQ(failure, "");

    const Parsed out = ParseFile(outFile);
    ExpectSameStream(ref, out);
    const auto refPictures = RhcPictures(refFile, dir_ / "ref");
    const auto outPictures = RhcPictures(outFile, dir_ / "out");
    // The picture count is compared, not a fixed number, because the tool's output sets it.
    ASSERT_EQ(outPictures.size(), refPictures.size());
    for (size_t i = 0; i < refPictures.size(); i++) EXPECT_TRUE(outPictures[i] == refPictures[i]) << "picture " << i;
}

// One size of each format on the two variants.
INSTANTIATE_TEST_SUITE_P(Camera, LiveTest,
                         ::testing::Values(Recording{"base", "RHC2", 320, 240}, Recording{"base", "RHC1", 176, 144},
                                           Recording{"pz140", "RHS2", 160, 120}),
                         PrintName);

}  // namespace
