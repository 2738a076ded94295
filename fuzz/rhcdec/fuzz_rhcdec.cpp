// rhcdec on arbitrary frames, through GStreamer's own calls into its
// handle_frame: caps from upstream, buffers pushed, whatever comes out pulled.
//
// Input layout:
// byte 0: bits 0-1 FourCC (RHC1, RHC2, RHS1, RHS2), bit 2 BGR output (else
//         downstream takes anything, and rhcdec picks I420), bit 3 the frames
//         carry timestamps and durations, bit 4 the caps carry a frame rate
// byte 1: the caps (value modulo 7): 0 the AVI demuxer's form (FourCC alone),
//         else the plugin's own form with the camera's picture size 1..6
// then frames, each a 16-bit little-endian length and that many bytes (the
//         last one takes what is left when the length runs past the end);
//         a length of 0 is the empty chunk of a dropped frame; at most 16
//         frames an input.
//
// One element for each caps variant, made when first needed and kept: a new
// element, or new caps on one element, costs far more than a small frame's
// decoding (negotiation, a new pool of output buffers, fresh pages for
// them). The state each keeps between inputs is bounded (its last picture
// and its pool), and each input leaves nothing queued behind.
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fuzz/kept_heap.h"
#include "gst/formats.h"
#include "gst/plugin.h"
#include "platform/win32/windows.h"

namespace {

const uint32_t kFourCCs[4] = {tqgst::kRHC1, tqgst::kRHC2, tqgst::kRHS1, tqgst::kRHS2};
const int kSizes[6][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};
constexpr size_t kMaxFrames = 16;
constexpr GstClockTime kFrameTime = GST_SECOND / 30;

GstClockTime g_next = 0;  // timestamps keep rising from one input to the next

gboolean PluginInit(GstPlugin* plugin) { return tqgst::RegisterRhcDec(plugin); }

// `run` is 0 or 1: alternating it makes caps of the demuxer's form new to
// the element each time, which then learns the picture size again. The
// event holds its own reference to the caps.
GstEvent* CapsEvent(uint8_t mode, int form, int run) {
    const uint32_t fourcc = kFourCCs[mode & 3];
    GstCaps* caps;
    if (form == 0) {
        caps = gst_caps_new_simple(tqgst::kAviUnknownMedia, "fourcc", G_TYPE_INT, static_cast<gint>(fourcc), nullptr);
        if (run) gst_caps_set_simple(caps, "fuzz-run", G_TYPE_INT, run, nullptr);
    } else {
        caps = gst_caps_new_simple(tqgst::kCompressedMedia, "format", G_TYPE_STRING,
                                   tqgst::FourCCText(fourcc).c_str(), "width", G_TYPE_INT, kSizes[form - 1][0],
                                   "height", G_TYPE_INT, kSizes[form - 1][1], nullptr);
    }
    if (mode & 0x10) gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstEvent* event = gst_event_new_caps(caps);
    gst_caps_unref(caps);
    return event;
}

// Everything the element sent out, released.
void Drain(GstHarness* h) {
    while (GstBuffer* b = gst_harness_try_pull(h)) gst_buffer_unref(b);
    while (GstEvent* e = gst_harness_try_pull_event(h)) gst_event_unref(e);
    while (GstEvent* e = gst_harness_try_pull_upstream_event(h)) gst_event_unref(e);
}

// The variants: FourCC, BGR output and frame rate (byte 0's bits 0-2 and 4),
// and the caps' form (byte 1).
constexpr int kVariants = 16 * 7;
GstHarness* g_harness[kVariants] = {};
int g_run[kVariants] = {};

GstHarness* HarnessFor(uint8_t mode, int form) {
    const int variant = ((mode & 7) | (mode & 0x10) >> 1) * 7 + form;
    GstHarness*& h = g_harness[variant];
    if (h) {
        // Without a size in the caps, the element keeps the one it read from
        // the first frame with a picture; each input starts afresh.
        if (form == 0) {
            g_run[variant] ^= 1;
            gst_harness_push_event(h, CapsEvent(mode, form, g_run[variant]));
        }
        return h;
    }
    h = gst_harness_new("rhcdec");
    // Element messages (the warnings for damaged frames) go nowhere: no bus.
    if (!h || GST_ELEMENT_BUS(h->element) != nullptr) std::abort();
    // What downstream takes, as a sink would answer the element's question.
    gst_harness_set_sink_caps_str(h, (mode & 0x04) ? "video/x-raw, format=(string)BGR" : "ANY");
    // Caps before the segment, as upstream elements send them. Refused caps
    // are an outcome like any other: the frames then meet an element
    // without a format.
    gst_harness_push_event(h, CapsEvent(mode, form, 0));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_harness_push_event(h, gst_event_new_segment(&segment));
    Drain(h);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    // GLib's slice allocator keeps small blocks in slabs of its own, where a
    // leaked GStreamer object still looks reachable and the per-run counts of
    // allocations never balance (libFuzzer then scans for leaks after every
    // run). GLib reads the setting when it is loaded: start again with it.
    if (const char* slice = std::getenv("G_SLICE"); !slice || std::strcmp(slice, "always-malloc") != 0) {
        setenv("G_SLICE", "always-malloc", 1);
        execv("/proc/self/exe", *argv);
        std::abort();
    }
    // Only the element under test: no scan of the system's plugins.
    setenv("GST_REGISTRY_DISABLE", "yes", 1);
    // The decompressor takes and frees megabytes of work memory whenever the
    // stream's FourCC or picture size changes, as it does between most inputs.
    win32sim::SetGlobalHeap(kept_heap::Take, kept_heap::Give);
    gst_init(nullptr, nullptr);
    if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "tq4800fuzz", "rhcdec under the fuzzer",
                                    PluginInit, "1.0", "Proprietary", "tq4800", "tq4800", "https://tq4800.invalid/"))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    GstHarness* h = HarnessFor(mode, data[1] % 7);
    data += 2;
    size -= 2;
    for (size_t n = 0; n < kMaxFrames && size >= 2; n++) {
        size_t len = static_cast<size_t>(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        if (len > size) len = size;
        // Exactly the frame's bytes, so that a read past them is caught.
        GstBuffer* buf = len ? gst_buffer_new_memdup(data, len) : gst_buffer_new_allocate(nullptr, 0, nullptr);
        if (mode & 0x08) {
            GST_BUFFER_PTS(buf) = g_next;
            GST_BUFFER_DURATION(buf) = kFrameTime;
            g_next += kFrameTime;
        }
        gst_harness_push(h, buf);
        Drain(h);
        data += len;
        size -= len;
    }
    // The platform's debug output records each decoded frame; its records
    // are let go each run so that the run's allocations balance.
    win32sim::ClearRecords();
    return 0;
}
