// rhcdec in a player's pipeline (filesrc ! avidemux ! rhcdec ! fakesink)
// against `rhc decode --seq` on the same frames, per frame, in one run.
//
// The recording's frames are written again as two AVI files (all of them,
// and the first alone) and as rhc's length-prefixed sequences of the same:
// both sides then decode exactly the same bytes, and the one-frame runs take
// what does not grow with the frames (pipeline set-up and negotiation; process
// start and table building for rhc) out of the per-frame figure:
// (T(all) - T(one)) / (frames - 1). Each side's time is CPU time (user +
// system), the fastest of the passes; the sides alternate pass by pass, so a
// busy moment on a shared machine hurts both alike. Wall times are shown too.
//
// I420 is the comparison (the same planes on both sides); BGR is shown for
// information only: rhcdec's BGR is the decompressor's colour conversion, rhc's
// rgb24 the driver's.
#include <gst/gst.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gst/plugin.h"
#include "tools/avi/avi.h"

extern char** environ;

namespace {

struct Times {
    double cpu = 0, wall = 0;  // seconds
};

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "rhcdec_bench: %s\n", why.c_str());
    std::exit(2);
}

gboolean PluginInit(GstPlugin* plugin) { return tqgst::RegisterRhcDec(plugin); }

// ---- GStreamer side ----

struct Outcome {
    guint64 buffers = 0;
    std::string format;  // the raw format, size and colorimetry rhcdec delivered
};

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<Outcome*>(data)->buffers++;
    return GST_PAD_PROBE_OK;
}

// One pass of the pipeline over `avi`, PLAYING to EOS.
Times RunPipeline(const std::string& avi, const char* format, guint64 expected) {
    gchar* quoted = g_strescape(avi.c_str(), nullptr);
    std::string filter = format ? std::string(" ! video/x-raw, format=") + format : std::string();
    std::string text = "filesrc location=\"" + std::string(quoted) + "\" ! avidemux ! rhcdec name=dec" + filter +
                       " ! fakesink name=sink sync=false";
    g_free(quoted);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (!pipeline || error) Die(std::string("cannot build the pipeline: ") + (error ? error->message : text));
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    Outcome outcome;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &outcome, nullptr);
    GstBus* bus = gst_element_get_bus(pipeline);

    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) Die("cannot start " + text);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const Times t{Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, Seconds(CLOCK_MONOTONIC) - wall0};
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        Die(std::string("pipeline error: ") + err->message);
    }
    gst_message_unref(msg);
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        const GstStructure* st = gst_caps_get_structure(caps, 0);
        const gchar* f = gst_structure_get_string(st, "format");
        const gchar* c = gst_structure_get_string(st, "colorimetry");
        gint w = 0, h = 0;
        gst_structure_get_int(st, "width", &w);
        gst_structure_get_int(st, "height", &h);
        outcome.format = std::string(f ? f : "?") + " " + std::to_string(w) + "x" + std::to_string(h) +
                         ", colorimetry " + (c ? c : "?");
        gst_caps_unref(caps);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (outcome.buffers != expected)
        Die("the pipeline delivered " + std::to_string(outcome.buffers) + " pictures of " + std::to_string(expected));
    // The output format rhcdec chose: I420 when downstream takes anything.
    const std::string want = std::string(format ? format : "I420") + " ";
    if (outcome.format.rfind(want, 0) != 0) Die("rhcdec delivered " + outcome.format + ", not " + want);
    static std::string shown;
    if (shown.find(outcome.format) == std::string::npos) {
        std::printf("rhcdec's output caps, %s: %s\n", format ? "downstream asks for BGR" : "downstream takes anything",
                    outcome.format.c_str());
        shown += outcome.format + "\n";
    }
    return t;
}

// ---- rhc side ----

Times RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Die("cannot run " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) Die("lost " + args[0]);
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " failed");
    auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
    return {sec(ru.ru_utime) + sec(ru.ru_stime), wall};
}

// ---- the frames, written for both sides ----

void WriteAvi(const std::string& path, const tqavi::Movie& movie, const std::vector<uint8_t>& file, size_t count) {
    tqavi::Writer w;
    std::string error;
    const uint32_t rate = movie.rate ? movie.rate : 30, scale = movie.rate ? movie.scale : 1;
    if (!w.Open(path, movie.format.data(), rate, scale, &error)) Die(error);
    for (size_t i = 0; i < count; i++)
        if (!w.AddFrame(file.data() + movie.frames[i].offset, movie.frames[i].bytes, &error)) Die(error);
    if (!w.Close(&error)) Die(error);
}

void WriteSeq(const std::string& path, const tqavi::Movie& movie, const std::vector<uint8_t>& file, size_t count) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Die("cannot write " + path);
    for (size_t i = 0; i < count; i++) {
        uint8_t len[4];
        tqavi::Store32(len, movie.frames[i].bytes);
        std::fwrite(len, 1, 4, f);
        std::fwrite(file.data() + movie.frames[i].offset, 1, movie.frames[i].bytes, f);
    }
    if (std::fclose(f) != 0) Die("cannot write " + path);
}

struct Best {
    Times t{1e30, 1e30};
    void Take(const Times& x) {
        t.cpu = std::min(t.cpu, x.cpu);
        t.wall = std::min(t.wall, x.wall);
    }
};

struct Figures {
    double cpu, wall;  // milliseconds per frame
};

Figures PerFrame(const Best& all, const Best& one, size_t frames) {
    const double n = static_cast<double>(frames - 1);
    return {(all.t.cpu - one.t.cpu) / n * 1e3, (all.t.wall - one.t.wall) / n * 1e3};
}

const char kUsage[] =
    "usage: rhcdec_bench --rhc PATH --work DIR [--passes P] [--max-ratio R] RECORDING.avi\n"
    "  RECORDING.avi: the camera's RHC2 (or RHC1, RHS2) frames as tq4800 stream --avi records them\n"
    "  --rhc: the rhc tool; --work: a folder for the rewritten frames\n"
    "  --passes: timed passes per side and frame count (default 5); the fastest counts\n"
    "  --max-ratio: exit 1 when rhcdec's I420 CPU per frame exceeds rhc's by more (default 1.15)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string rhc, work, recording;
    int passes = 5;
    double maxRatio = 1.15;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--rhc" || a == "--work" || a == "--passes" || a == "--max-ratio") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "--rhc") rhc = v;
            if (a == "--work") work = v;
            if (a == "--passes") passes = std::atoi(v);
            if (a == "--max-ratio") maxRatio = std::atof(v);
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (recording.empty() && a[0] != '-') {
            recording = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (rhc.empty() || work.empty() || recording.empty() || passes < 1 || maxRatio <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::vector<uint8_t> file;
    std::string error;
    tqavi::Movie movie;
    if (!tqavi::LoadFile(recording, &file, &error) || !tqavi::Parse(file.data(), file.size(), &movie, &error))
        Die(error);
    // Empty chunks (frames the capture dropped) are left out: rhc decodes
    // frames only, and both sides must see the same ones.
    std::erase_if(movie.frames, [](const tqavi::Frame& f) { return f.bytes == 0; });
    const size_t frames = movie.frames.size();
    if (frames < 2) Die("the recording needs at least two frames");
    const char* kind = movie.fourcc == tqavi::kRHS1 || movie.fourcc == tqavi::kRHS2 ? "rhs2" : "rhc2";
    if (movie.fourcc == tqavi::kRHC1 || movie.fourcc == tqavi::kRHS1) Die("rhc decodes compressed frames only (RHC2, RHS2)");
    const int W = movie.width, H = movie.height < 0 ? -movie.height : movie.height;
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    uint64_t bytes = 0;
    for (const tqavi::Frame& f : movie.frames) bytes += f.bytes;
    WriteAvi(work + "/all.avi", movie, file, frames);
    WriteAvi(work + "/one.avi", movie, file, 1);
    WriteSeq(work + "/all.seq", movie, file, frames);
    WriteSeq(work + "/one.seq", movie, file, 1);

    // This build's rhcdec, registered in-process; the system's plugins for
    // the rest of the pipeline. No plugin path: no installed copy of the
    // plugin is found beside it.
    unsetenv("GST_PLUGIN_PATH");
    unsetenv("GST_PLUGIN_PATH_1_0");
    gst_init(&argc, &argv);
    if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "tq4800bench", "rhcdec for the benchmark",
                                    PluginInit, "1.0", "Proprietary", "tq4800", "tq4800", "https://tq4800.invalid/"))
        Die("rhcdec could not be registered");

    std::printf("recording: %s %s, %zu frames, %llu bytes a frame on average; fastest of %d passes\n",
                tqavi::FourCCText(movie.fourcc).c_str(), size.c_str(), frames,
                static_cast<unsigned long long>(bytes / frames), passes);
    auto rhcArgs = [&](const char* to, const std::string& seq) {
        return std::vector<std::string>{rhc, "decode", "--kind", kind, "--src", size, "--dst", size,
                                        "--to", to, "--seq", seq, "/dev/null"};
    };

    struct Case {
        const char* label;
        const char* format;  // the pipeline's caps filter; none: downstream takes anything
        const char* to;      // rhc's output
    };
    const Case cases[] = {{"I420", nullptr, "i420"}, {"BGR (informative)", "BGR", "rgb24"}};
    double ratioI420 = 0;
    for (const Case& c : cases) {
        Best gstAll, gstOne, rhcAll, rhcOne;
        // A pass of each first, untimed: files into the page cache, code paged in.
        RunPipeline(work + "/all.avi", c.format, frames);
        RunTool(rhcArgs(c.to, work + "/all.seq"));
        for (int p = 0; p < passes; p++) {
            gstAll.Take(RunPipeline(work + "/all.avi", c.format, frames));
            rhcAll.Take(RunTool(rhcArgs(c.to, work + "/all.seq")));
            gstOne.Take(RunPipeline(work + "/one.avi", c.format, 1));
            rhcOne.Take(RunTool(rhcArgs(c.to, work + "/one.seq")));
        }
        const Figures g = PerFrame(gstAll, gstOne, frames), r = PerFrame(rhcAll, rhcOne, frames);
        const double ratio = g.cpu / r.cpu;
        std::printf("\n%s\n", c.label);
        std::printf("  %-44s %9s %9s %11s %11s\n", "", "cpu(ms)", "wall(ms)", "cpu/frame", "wall/frame");
        std::printf("  %-44s %9.1f %9.1f %11.3f %11.3f\n", "filesrc ! avidemux ! rhcdec ! fakesink", gstAll.t.cpu * 1e3,
                    gstAll.t.wall * 1e3, g.cpu, g.wall);
        std::printf("  %-44s %9.1f %9.1f\n", "  the same, one frame (set-up)", gstOne.t.cpu * 1e3, gstOne.t.wall * 1e3);
        std::printf("  %-44s %9.1f %9.1f %11.3f %11.3f\n", (std::string("rhc decode --seq --to ") + c.to).c_str(),
                    rhcAll.t.cpu * 1e3, rhcAll.t.wall * 1e3, r.cpu, r.wall);
        std::printf("  %-44s %9.1f %9.1f\n", "  the same, one frame (start-up)", rhcOne.t.cpu * 1e3,
                    rhcOne.t.wall * 1e3);
        std::printf("  ratio rhcdec/rhc per frame: cpu %.3f, wall %.3f\n", ratio, g.wall / r.wall);
        if (c.format == nullptr) ratioI420 = ratio;
    }
    gst_deinit();
    std::printf("\nI420 ratio %.3f (limit %.2f): %s\n", ratioI420, maxRatio, ratioI420 <= maxRatio ? "ok" : "TOO SLOW");
    return ratioI420 <= maxRatio ? 0 : 1;
}
