// rhcdec: the camera's recordings (RHC1, RHC2, RHS1, RHS2) decoded for any
// GStreamer player, through the same decoding as the Video for Windows
// decompressor, so that a picture here is the picture a Windows application
// gets from the same frame.
#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gst/formats.h"
#include "gst/plugin.h"
#include "gst/rhdec_api.h"
#include "tools/avi/avi.h"

// Initialised in RegisterRhcDec, so that function must run before any element logs through this
// category.
GST_DEBUG_CATEGORY_STATIC(rhcdec_debug);
#define GST_CAT_DEFAULT rhcdec_debug

namespace tqgst {
namespace {

// The largest picture any of the formats gives. A size from caps or from an AVI header beyond
// these limits is ignored, in line with the ranges in both pad templates.
constexpr int kMaxW = 640, kMaxH = 480;

// What is known of the stream's pictures.
struct StreamShape {
    int width = 0, height = 0;
    // A rateN of 0 means the rate is unknown; Negotiate then leaves the output rate as
    // set_output_state filled it in.
    int rateN = 0, rateD = 1;  // 0/1 when unknown
};

// The GstVideoDecoder must be the first member, so that the casts in Self and Finalize are valid.
// GObject zeroes the instance but runs no C++ constructors, so every field is set by hand in
// rhc_dec_init. That is also why scratch is a pointer: it is created there and deleted in
// Finalize.
struct RhcDec {
    GstVideoDecoder parent;
    uint32_t fourcc;
    StreamShape shape;              // the stream's picture size and rate
    // Holds a reference, taken in SetFormat and dropped in ResetStream. It is passed to
    // set_output_state as the reference state for the output.
    GstVideoCodecState* input;      // as set_format received it
    GstVideoFormat format;          // negotiated output, GST_VIDEO_FORMAT_UNKNOWN before
    // Pairs each tqrh_acquire in Start with exactly one tqrh_release in Stop, even when Start runs
    // again without a Stop in between.
    bool acquired;                  // holds the decoder's tables
    // Owns one reference. It is replaced after each decoded frame and cleared whenever the stream
    // changes, so a picture of another size is never repeated.
    GstBuffer* last;                // the last picture, for frames that keep it
    std::vector<uint8_t>* scratch;  // only for output buffers laid out otherwise
    guint64 decoded, failed;
};

struct RhcDecClass {
    GstVideoDecoderClass parent_class;
};

GType rhc_dec_get_type();
// Defines rhc_dec_get_type and rhc_dec_parent_class, and wires in rhc_dec_class_init and
// rhc_dec_init below.
G_DEFINE_TYPE(RhcDec, rhc_dec, GST_TYPE_VIDEO_DECODER)

RhcDec* Self(GstVideoDecoder* d) { return reinterpret_cast<RhcDec*>(d); }

// ---- the stream's size and rate where the caps lack them ----

// The AVI demuxer names the stream by its FourCC alone. The stream's format
// (size, rate) is in the file's headers: read them when upstream is a file.
// The headers and the start of the movi list are enough for the parser,
// which takes a file cut short.
std::optional<StreamShape> ShapeFromAviFile(const std::string& path, uint32_t fourcc) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> head(1 << 16);
    // Only the first 64 KiB are read. The resize to fread's count leaves a shorter buffer for a
    // shorter file, and an empty one when nothing could be read.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    tqavi::Movie movie;
    std::string why;
    // The header counts only when it names the same FourCC the caps named and a size within the
    // limits. A negative height is taken by its magnitude, so -480 gives 480, while -481 and 0 are
    // refused.
    if (!tqavi::Parse(head.data(), head.size(), &movie, &why) || movie.fourcc != fourcc || movie.width <= 0 ||
        movie.width > kMaxW || movie.height == 0 || movie.height < -kMaxH || movie.height > kMaxH)
        return std::nullopt;
    StreamShape shape;
    shape.width = movie.width;
    shape.height = movie.height < 0 ? -movie.height : movie.height;
    // The header's rate over its scale becomes the fraction; for example, 30000 and 1001 give
    // 30000/1001. A zero value, or one above G_MAXINT, leaves the rate unknown.
    if (movie.rate > 0 && movie.scale > 0 && movie.rate <= G_MAXINT && movie.scale <= G_MAXINT) {
        shape.rateN = static_cast<int>(movie.rate);
        shape.rateD = static_cast<int>(movie.scale);
    }
    return shape;
}

std::optional<StreamShape> ShapeFromUpstream(GstVideoDecoder* dec, uint32_t fourcc) {
    // Only a peer that answers the URI query with a file: URI leads to a file read. Any other
    // source gives nothing, and the size must then come from the frames.
    GstQuery* q = gst_query_new_uri();
    std::optional<StreamShape> shape;
    if (gst_pad_peer_query(GST_VIDEO_DECODER_SINK_PAD(dec), q)) {
        gchar* uri = nullptr;
        gst_query_parse_uri(q, &uri);
        if (uri && gst_uri_has_protocol(uri, "file")) {
            if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
                shape = ShapeFromAviFile(path, fourcc);
                g_free(path);
            }
        }
        g_free(uri);
    }
    gst_query_unref(q);
    return shape;
}

// The picture size a frame itself tells: the compressed formats name it in
// their headers, the raw ones by their length. Nothing for frames without a
// picture (null and empty frames).
bool ShapeFromFrame(uint32_t fourcc, const uint8_t* p, size_t n, StreamShape* shape) {
    // A frame shorter than 10 bytes, or one beginning with either seven-byte marker, gives no size
    // and leaves the shape untouched.
    static const uint8_t kEmpty[7] = {0, 1, 2, 3, 4, 5, 6}, kNull[7] = {6, 5, 4, 3, 2, 1, 0};
    if (n < 10 || std::memcmp(p, kEmpty, 7) == 0 || std::memcmp(p, kNull, 7) == 0) return false;
    struct Size {
        int w, h;
    };
    // Raw frames hold 12 bits per pixel, so a match needs the exact length; for example, 320x240
    // needs 320*240*3/2 = 115200 bytes.
    auto byLength = [&](std::initializer_list<Size> sizes) {
        for (Size s : sizes)
            if (n == static_cast<size_t>(s.w) * s.h * 3 / 2) {
                shape->width = s.w;
                shape->height = s.h;
                return true;
            }
        return false;
    };
    if (fourcc == kRHC1 || fourcc == kRHC2) {
        // When bit 0 of byte 2 is set, the size is read from byte 1 as a code: its low three bits
        // if bit 4 is set, otherwise its low two. For example, p[1] = 0x11 gives code 1, which is
        // 320x240, while p[1] = 0x13 gives code 3, which is no size.
        if (p[2] & 1) {
            const int code = (p[1] & 0x10) ? (p[1] & 7) : (p[1] & 3);
            static const Size kSizes[3] = {{640, 480}, {320, 240}, {160, 120}};
            if (code > 2) return false;
            shape->width = kSizes[code].w;
            shape->height = kSizes[code].h;
            return true;
        }
        return byLength({{160, 120}, {320, 240}, {640, 480}});
    }
    if (p[1] & 1) {
        // The width the frame was coded at; two are cut down after decoding.
        static const int kWidths[8] = {640, 352, 320, 256, 192, 160, 0, 0};
        const uint8_t b0 = p[0];
        // With bit 7 clear, a low nibble from 0 to 7 indexes the table, 8 to 11 give 640, and 12
        // to 15 give 0. With bit 7 set, bit 6 clear indexes the table by the low three bits, and
        // bit 6 set gives 640. Indexes 6 and 7 hold 0, which the switch below rejects.
        int w = !(b0 & 0x80) ? ((b0 & 0x0F) < 8 ? kWidths[b0 & 0x0F] : ((b0 & 0x0F) <= 11 ? 640 : 0))
                             : (!(b0 & 0x40) ? kWidths[b0 & 7] : 640);
        switch (w) {
            case 640: *shape = {640, 480}; return true;
            case 352: *shape = {352, 288}; return true;
            case 320: *shape = {320, 240}; return true;
            // The coded widths 256 and 192 stand for the cut-down 240x180 and 176x144 pictures;
            // for example, b0 = 0x03 gives kWidths[3] = 256, and so 240x180.
            case 256: *shape = {240, 180}; return true;
            case 192: *shape = {176, 144}; return true;
            case 160: *shape = {160, 120}; return true;
        }
        return false;
    }
    return byLength({{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}});
}

// ---- output ----

// The raw format downstream asks for first; I420 when it takes either.
GstVideoFormat ChooseFormat(GstVideoDecoder* dec) {
    GstPad* src = GST_VIDEO_DECODER_SRC_PAD(dec);
    GstCaps* mine = gst_pad_get_pad_template_caps(src);
    // The template is used as the filter, so the answer can only list I420 or BGR. A peer
    // answering ANY gets the template back, whose first format is I420.
    GstCaps* peer = gst_pad_peer_query_caps(src, mine);
    gst_caps_unref(mine);
    GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    if (peer && !gst_caps_is_empty(peer)) {
        // Both calls take ownership and return new caps, hence the reassignment. Fixating a format
        // list keeps its first entry, so the peer's first preference wins.
        peer = gst_caps_truncate(peer);
        peer = gst_caps_fixate(peer);
        const gchar* name = gst_structure_get_string(gst_caps_get_structure(peer, 0), "format");
        if (name && std::strcmp(name, "BGR") == 0) format = GST_VIDEO_FORMAT_BGR;
    }
    if (peer) gst_caps_unref(peer);
    return format;
}

bool Negotiate(RhcDec* self) {
    GstVideoDecoder* dec = &self->parent;
    const GstVideoFormat format = ChooseFormat(dec);
    // Called only once the width and height are known. The state returned is adjusted in place,
    // and the base class then builds the output caps from it in gst_video_decoder_negotiate.
    GstVideoCodecState* out =
        gst_video_decoder_set_output_state(dec, format, self->shape.width, self->shape.height, self->input);
    if (self->shape.rateN > 0) {
        GST_VIDEO_INFO_FPS_N(&out->info) = self->shape.rateN;
        GST_VIDEO_INFO_FPS_D(&out->info) = self->shape.rateD;
    }
    // The decoder's planes are full-range BT.601, as its colour conversion reads them.
    out->info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    // BGR output carries the RGB matrix; the BT.601 matrix applies only to the I420 planes.
    out->info.colorimetry.matrix =
        format == GST_VIDEO_FORMAT_I420 ? GST_VIDEO_COLOR_MATRIX_BT601 : GST_VIDEO_COLOR_MATRIX_RGB;
    gst_video_codec_state_unref(out);
    // self->format changes only on success, so a failure keeps the previous value and the frame is
    // refused as not negotiated.
    if (!gst_video_decoder_negotiate(dec)) return false;
    self->format = format;
    return true;
}

// True when the frame's planes lie as the decoder writes them.
bool DecoderLayout(const GstVideoFrame* f, int w, int h) {
    // The decoder writes one packed image: BGR rows of exactly 3*w bytes, or Y, U and V planes
    // back to back. For 320x240 I420 this needs strides of 320, 160 and 160, U at Y+76800 and V at
    // U+19200. Any padding or other plane offsets send the picture through scratch instead.
    if (GST_VIDEO_FRAME_FORMAT(f) == GST_VIDEO_FORMAT_BGR) return GST_VIDEO_FRAME_PLANE_STRIDE(f, 0) == w * 3;
    const uint8_t* y = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, 0));
    const uint8_t* u = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, 1));
    const uint8_t* v = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, 2));
    const size_t pixels = static_cast<size_t>(w) * h;
    return GST_VIDEO_FRAME_PLANE_STRIDE(f, 0) == w && GST_VIDEO_FRAME_PLANE_STRIDE(f, 1) == w / 2 &&
           GST_VIDEO_FRAME_PLANE_STRIDE(f, 2) == w / 2 && u == y + pixels && v == u + pixels / 4;
}

void CopyIntoFrame(const uint8_t* src, GstVideoFrame* f, int w, int h) {
    const int planes = GST_VIDEO_FRAME_N_PLANES(f);
    for (int p = 0; p < planes; p++) {
        const bool bgr = GST_VIDEO_FRAME_FORMAT(f) == GST_VIDEO_FORMAT_BGR;
        // BGR is a single plane of h rows of 3*w bytes. In I420, planes 1 and 2 halve both the row
        // length and the row count.
        const int rowBytes = bgr ? w * 3 : (p == 0 ? w : w / 2), rows = p == 0 ? h : h / 2;
        uint8_t* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(f, p);
        // Source rows are packed at rowBytes; destination rows follow the frame's own stride.
        for (int r = 0; r < rows; r++) std::memcpy(dst + static_cast<size_t>(r) * stride, src + static_cast<size_t>(r) * rowBytes, rowBytes);
        src += static_cast<size_t>(rows) * rowBytes;
    }
}

// Shows the picture before again for a frame that has none of its own.
GstFlowReturn RepeatLast(RhcDec* self, GstVideoCodecFrame* frame) {
    GstVideoDecoder* dec = &self->parent;
    // Until a picture has been decoded since the last stream change, there is nothing to show, and
    // the frame is dropped.
    if (!self->last) return gst_video_decoder_drop_frame(dec, frame);
    // The TQRH_KEPT path reaches this point with an output buffer already allocated; it is
    // released here before the copy of last takes its place.
    gst_buffer_replace(&frame->output_buffer, nullptr);
    frame->output_buffer = gst_buffer_copy(self->last);  // shares the picture's memory
    return gst_video_decoder_finish_frame(dec, frame);
}

// ---- GstVideoDecoder ----

void ResetStream(RhcDec* self) {
    // Clears only what belongs to one stream; the decoder's tables and scratch stay.
    self->fourcc = 0;
    self->shape = {};
    self->format = GST_VIDEO_FORMAT_UNKNOWN;
    gst_buffer_replace(&self->last, nullptr);
    if (self->input) {
        gst_video_codec_state_unref(self->input);
        self->input = nullptr;
    }
}

gboolean Start(GstVideoDecoder* dec) {
    RhcDec* self = Self(dec);
    // The tables are taken once. A failure posts an error and fails start, so the element cannot
    // reach PAUSED.
    if (!self->acquired) {
        if (!tqrh_acquire()) {
            GST_ELEMENT_ERROR(dec, RESOURCE, NO_SPACE_LEFT, ("Out of memory for the decoder's tables."), (nullptr));
            return FALSE;
        }
        self->acquired = true;
    }
    // The counts are per run, and they are what Stop logs.
    self->decoded = self->failed = 0;
    return TRUE;
}

gboolean Stop(GstVideoDecoder* dec) {
    RhcDec* self = Self(dec);
    GST_DEBUG_OBJECT(dec, "%" G_GUINT64_FORMAT " frames decoded, %" G_GUINT64_FORMAT " could not be", self->decoded,
                     self->failed);
    ResetStream(self);
    // Releasing here makes the next Start acquire the tables again.
    if (self->acquired) {
        tqrh_release();
        self->acquired = false;
    }
    return TRUE;
}

gboolean SetFormat(GstVideoDecoder* dec, GstVideoCodecState* state) {
    RhcDec* self = Self(dec);
    const GstStructure* s = gst_caps_get_structure(state->caps, 0);
    const uint32_t fourcc = FourCCOf(s);
    // Caps naming no camera FourCC are refused.
    if (!fourcc) return FALSE;
    StreamShape shape;
    gint w = 0, h = 0, n = 0, d = 1;
    // The caps give the size only when both width and height are present and within the limits;
    // otherwise the size stays 0.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0 &&
        w <= kMaxW && h <= kMaxH) {
        shape.width = w;
        shape.height = h;
    }
    if (gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
        shape.rateN = n;
        shape.rateD = d;
    }
    // Size and rate are filled independently: the file supplies only what the caps left unknown.
    if (shape.width == 0 || shape.rateN == 0) {
        if (auto file = ShapeFromUpstream(dec, fourcc)) {
            if (shape.width == 0) shape.width = file->width, shape.height = file->height;
            if (shape.rateN == 0) shape.rateN = file->rateN, shape.rateD = file->rateD;
        }
    }
    // The stream counts as the same when the FourCC and size match and the output was already
    // negotiated. Then the output state and the last picture carry on, with no new negotiation.
    const bool sameStream = self->fourcc == fourcc && self->shape.width == shape.width &&
                            self->shape.height == shape.height && self->format != GST_VIDEO_FORMAT_UNKNOWN;
    // The new reference is taken before anything else uses self->input, so Negotiate below builds
    // on these caps.
    if (self->input) gst_video_codec_state_unref(self->input);
    self->input = gst_video_codec_state_ref(state);
    self->fourcc = fourcc;
    self->shape = shape;
    GST_INFO_OBJECT(dec, "%s stream, %dx%d at %d/%d", FourCCText(fourcc).c_str(), shape.width, shape.height,
                    shape.rateN, shape.rateD);
    if (!sameStream) {
        self->format = GST_VIDEO_FORMAT_UNKNOWN;
        gst_buffer_replace(&self->last, nullptr);
    }
    // Without a size yet, the first frame with a picture tells it.
    return shape.width == 0 || sameStream || Negotiate(self);
}

GstFlowReturn HandleFrame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
    RhcDec* self = Self(dec);
    GstMapInfo in;
    // Each path below unmaps the input before the frame is dropped or finished.
    if (!gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(dec, RESOURCE, READ, ("Cannot read the input buffer."), (nullptr));
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // An empty chunk is a frame the capture dropped: the picture before stays.
    if (in.size == 0) {
        gst_buffer_unmap(frame->input_buffer, &in);
        return RepeatLast(self, frame);
    }
    if (self->shape.width == 0) {
        StreamShape shape = self->shape;
        // The copy keeps any rate the caps or file gave; only what the frame tells is written into
        // it.
        if (!ShapeFromFrame(self->fourcc, in.data, in.size, &shape)) {
            gst_buffer_unmap(frame->input_buffer, &in);
            GstFlowReturn ret = GST_FLOW_OK;
            self->failed++;
            GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("A frame without its picture size was dropped."),
                                ("frame %u: %zu bytes, no %s picture size in them", frame->system_frame_number,
                                 in.size, FourCCText(self->fourcc).c_str()));
            // With max errors set to -1 in rhc_dec_init, this only counts the error and leaves ret
            // at GST_FLOW_OK, so the stream goes on.
            GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("A frame without its picture size was dropped."),
                                    ("frame %u: %zu bytes, no %s picture size in them", frame->system_frame_number,
                                     in.size, FourCCText(self->fourcc).c_str()),
                                    ret);
            gst_video_decoder_drop_frame(dec, frame);
            return ret;
        }
        if (shape.rateN == 0 && GST_BUFFER_DURATION_IS_VALID(frame->input_buffer) &&
            GST_BUFFER_DURATION(frame->input_buffer) > 0) {
            // The rate the demuxer times the frames at.
            gst_util_double_to_fraction(static_cast<double>(GST_SECOND) / GST_BUFFER_DURATION(frame->input_buffer),
                                        &shape.rateN, &shape.rateD);
        }
        self->shape = shape;
    }
    // Negotiation also runs again when downstream asks for reconfiguration, for example after its
    // caps change, so the output format can switch between I420 and BGR.
    if (self->format == GST_VIDEO_FORMAT_UNKNOWN || gst_pad_check_reconfigure(GST_VIDEO_DECODER_SRC_PAD(dec))) {
        if (!Negotiate(self)) {
            gst_buffer_unmap(frame->input_buffer, &in);
            gst_video_decoder_drop_frame(dec, frame);
            return GST_FLOW_NOT_NEGOTIATED;
        }
    }
    // Allocates the output buffer from the negotiated pool; on failure that flow result is passed
    // on as it stands.
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(dec, frame);
    if (ret != GST_FLOW_OK) {
        gst_buffer_unmap(frame->input_buffer, &in);
        gst_video_decoder_drop_frame(dec, frame);
        return ret;
    }
    GstVideoCodecState* state = gst_video_decoder_get_output_state(dec);
    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE)) {
        gst_video_codec_state_unref(state);
        gst_buffer_unmap(frame->input_buffer, &in);
        GST_ELEMENT_ERROR(dec, RESOURCE, WRITE, ("Cannot write the output buffer."), (nullptr));
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // This is the size of the negotiated output. The decoder gets both it and the stream's size
    // from shape.
    const int w = GST_VIDEO_INFO_WIDTH(&state->info), h = GST_VIDEO_INFO_HEIGHT(&state->info);
    gst_video_codec_state_unref(state);
    const int kind = self->format == GST_VIDEO_FORMAT_BGR ? TQRH_BGR : TQRH_I420;
    const bool direct = DecoderLayout(&out, w, h);
    uint8_t* target = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
    if (!direct) {
        // w*h*3 bytes is enough for BGR, which is more than the w*h*3/2 that I420 needs. The
        // vector keeps its capacity between frames.
        self->scratch->resize(static_cast<size_t>(w) * h * 3);
        target = self->scratch->data();
    }
    const int result = tqrh_decode(self->fourcc, self->shape.width, self->shape.height, in.data, in.size, w, h, kind,
                                   target);
    // Only a decoded picture is copied out of scratch into the frame's own layout.
    if (result == TQRH_DECODED && !direct) CopyIntoFrame(target, &out, w, h);
    gst_video_frame_unmap(&out);
    const size_t bytes = in.size;
    gst_buffer_unmap(frame->input_buffer, &in);
    // The frame keeps the previous picture, so the buffer just allocated is let go in RepeatLast.
    if (result == TQRH_KEPT) return RepeatLast(self, frame);
    if (result != TQRH_DECODED) {
        self->failed++;
        ret = GST_FLOW_OK;
        // The base class only logs what it counts; the application hears of each frame lost.
        GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("A damaged frame could not be decoded and was dropped."),
                            ("frame %u: %zu bytes of %s (%" G_GUINT64_FORMAT " dropped so far)",
                             frame->system_frame_number, bytes, FourCCText(self->fourcc).c_str(), self->failed));
        GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("A frame that could not be decoded was dropped."),
                                ("frame %u: %zu bytes of %s could not be decoded (%" G_GUINT64_FORMAT " so far)",
                                 frame->system_frame_number, bytes, FourCCText(self->fourcc).c_str(), self->failed),
                                ret);
        gst_video_decoder_drop_frame(dec, frame);
        return ret;
    }
    self->decoded++;
    // last takes a reference to the very buffer being pushed, for later repeats.
    gst_buffer_replace(&self->last, frame->output_buffer);
    return gst_video_decoder_finish_frame(dec, frame);
}

void Finalize(GObject* object) {
    RhcDec* self = reinterpret_cast<RhcDec*>(object);
    ResetStream(self);
    // scratch is created in rhc_dec_init and lives for as long as the element does.
    delete self->scratch;
    G_OBJECT_CLASS(rhc_dec_parent_class)->finalize(object);
}

void rhc_dec_class_init(RhcDecClass* klass) {
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass* decoder = GST_VIDEO_DECODER_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    // The sink takes both caps forms from CompressedCaps. The src template below is also the
    // filter that ChooseFormat puts to downstream.
    GstCaps* sink = CompressedCaps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_caps_unref(sink);
    GstCaps* src = gst_caps_from_string("video/x-raw, format=(string){ I420, BGR }, width=(int)[ 1, 640 ], "
                                        "height=(int)[ 1, 480 ], framerate=(fraction)[ 0/1, 2147483647/1 ]");
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
    gst_caps_unref(src);
    gst_element_class_set_static_metadata(element, "TQ4800 video decoder", "Codec/Decoder/Video",
                                          "Decodes the TQ4800 camera's video (RHC1, RHC2, RHS1, RHS2) to I420 or BGR",
                                          "The tq4800 developers");
    decoder->start = Start;
    decoder->stop = Stop;
    decoder->set_format = SetFormat;
    decoder->handle_frame = HandleFrame;
}

void rhc_dec_init(RhcDec* self) {
    GstVideoDecoder* dec = &self->parent;
    // Packetized: each input buffer is one whole frame, so handle_frame gets every chunk whole,
    // empty ones included.
    gst_video_decoder_set_packetized(dec, TRUE);
    // Buffers that arrive before any caps are refused by the base class instead of reaching
    // HandleFrame.
    gst_video_decoder_set_needs_format(dec, TRUE);
    // A damaged frame is dropped with a warning; playback goes on however many there are.
    gst_video_decoder_set_max_errors(dec, -1);
    self->fourcc = 0;
    self->shape = {};
    self->input = nullptr;
    self->format = GST_VIDEO_FORMAT_UNKNOWN;
    self->acquired = false;
    self->last = nullptr;
    self->scratch = new std::vector<uint8_t>();
    self->decoded = self->failed = 0;
    // Caps that leave out the size or rate are taken: the stream tells them.
    gst_video_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
    // Caps are accepted when they intersect the template, not only when they are a subset of it.
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(dec));
    GST_PAD_SET_ACCEPT_INTERSECT(GST_VIDEO_DECODER_SINK_PAD(dec));
}

}  // namespace

gboolean RegisterRhcDec(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(rhcdec_debug, "rhcdec", 0, "TQ4800 video decoder");
    // PRIMARY rank lets autoplugging choose rhcdec for these caps.
    return gst_element_register(plugin, "rhcdec", GST_RANK_PRIMARY, rhc_dec_get_type());
}

}  // namespace tqgst
