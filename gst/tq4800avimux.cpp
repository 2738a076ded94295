// tq4800avimux: GStreamer's AVI muxer recording the camera's compressed
// streams as the camera's own recordings have them.
//
// avimux takes only the video formats it knows, so the bin hands it the
// stream as Huffyuv, which it writes with a plain 40-byte format chunk and no
// codec data, and then puts the camera's names back into the bytes avimux
// pushes: the stream header's handler, the whole bitmap information header
// (the driver's format row) and the chunk ids, which avimux writes as '00db'
// and the camera's recordings as '00dc' (frame chunks, idx1, OpenDML
// indexes). The bytes are found by walking the RIFF structure of the output
// as it goes by, following avimux's seeks (segments) back to the header and
// to the start of extension parts.
//
// Downstream that answers it cannot seek (a pipe) gets the header once, at
// the start, patched; the rewrite avimux sends at the end is held back, so
// that a pipe's sink does not fail on it.
#include <gst/gst.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gst/formats.h"
#include "gst/plugin.h"
#include "tools/avi/avi.h"

GST_DEBUG_CATEGORY_STATIC(tq_avimux_debug);
#define GST_CAT_DEFAULT tq_avimux_debug

namespace {

constexpr size_t kFormatBytes = 40;

using tqavi::Load32;
using tqavi::Store32;

constexpr uint32_t kRIFF = tqgst::FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kLIST = tqgst::FourCC('L', 'I', 'S', 'T');
constexpr uint32_t kStrl = tqgst::FourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = tqgst::FourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = tqgst::FourCC('s', 't', 'r', 'f');
constexpr uint32_t kIdx1 = tqgst::FourCC('i', 'd', 'x', '1');
constexpr uint32_t kIndx = tqgst::FourCC('i', 'n', 'd', 'x');
constexpr uint32_t kVids = tqgst::FourCC('v', 'i', 'd', 's');

// The stream format the camera's recordings carry: the driver's format row
// for the stream (40-byte bitmap information header, one plane, 12 bits a
// pixel, the image size those bits give, the rest zero).
void BuildFormatRow(uint32_t fourcc, uint32_t width, uint32_t height, uint8_t* row) {
    std::memset(row, 0, kFormatBytes);
    Store32(row + 0, kFormatBytes);
    Store32(row + 4, width);
    Store32(row + 8, height);
    row[12] = 1;
    row[14] = 12;
    Store32(row + 16, fourcc);
    Store32(row + 20, width * height * 12 / 8);
}

// What the header must say, taken from the caps.
struct Names {
    bool known = false;
    uint32_t fourcc = 0;
    uint8_t format[kFormatBytes] = {};
};

// One byte of a buffer to change.
struct Edit {
    size_t at;
    uint8_t value;
};

// Follows the chunks of the output byte by byte, without holding any data
// back: a header or an index entry may be split across buffers, and every
// byte that changes depends only on bytes before it. List sizes are not
// needed (avimux writes them as placeholders until the end): lists are
// entered where they start and their chunks follow one another.
struct Walk {
    enum class Where : uint8_t { kHeader, kListType, kBody, kPad, kLost };
    enum class Body : uint8_t { kSkip, kStrh, kStrf, kIdx1, kOdmlIndex };

    uint64_t pos = 0;  // file position of the next byte
    Where where = Where::kHeader;
    Body body = Body::kSkip;
    uint8_t head[8] = {};
    unsigned have = 0;      // bytes of head (or list type) gathered
    uint64_t headAt = 0;    // file position of the chunk header being read
    uint32_t size = 0;      // of the chunk whose body is read
    uint64_t left = 0;      // body bytes still to come
    uint8_t field[4] = {};  // a FourCC inside a body, as it is gathered
    int strl = -1;          // stream list being read
    int video = -1;         // number of the video stream, once its header was seen
    bool ours = false;      // the stream header being read is the video stream's

    // "NNdb" of the video stream: its last byte is what changes.
    bool IsVideoDb(const uint8_t* id) const {
        return video >= 0 && video < 100 && id[0] == '0' + video / 10 && id[1] == '0' + video % 10 &&
               id[2] == 'd' && id[3] == 'b';
    }

    void StartBody(uint32_t id) {
        size = Load32(head + 4);
        left = size;
        have = 0;
        ours = false;
        if (id == kStrh) body = Body::kStrh;
        else if (id == kStrf) body = strl >= 0 && strl == video ? Body::kStrf : Body::kSkip;
        else if (id == kIdx1) body = Body::kIdx1;
        else if (id == kIndx || (head[0] == 'i' && head[1] == 'x' && g_ascii_isdigit(head[2]) && g_ascii_isdigit(head[3])))
            body = Body::kOdmlIndex;
        else body = Body::kSkip;
        where = left ? Where::kBody : (size & 1) ? Where::kPad : Where::kHeader;
    }

    // One byte of a body that may change; `k` counts from the body's start.
    void BodyByte(uint64_t k, uint8_t b, size_t at, const Names& n, std::vector<Edit>* edits) {
        auto idByte = [&](uint64_t i) {  // byte i of a chunk id field
            field[i] = b;
            if (i == 3 && IsVideoDb(field)) edits->push_back({at, 'c'});
        };
        switch (body) {
            case Body::kStrh:
                if (k < 4) {
                    field[k] = b;
                    if (k == 3 && Load32(field) == kVids && (video < 0 || video == strl)) {
                        ours = true;
                        video = strl;
                    }
                } else if (k < 8 && ours && n.known) {
                    edits->push_back({at, static_cast<uint8_t>(n.fourcc >> (8 * (k - 4)))});
                }
                break;
            case Body::kStrf:
                if (k < kFormatBytes && n.known) edits->push_back({at, n.format[k]});
                break;
            case Body::kIdx1:  // entries of 16 bytes, the chunk id first
                if (k % 16 < 4) idByte(k % 16);
                break;
            case Body::kOdmlIndex:  // the chunk id the index lists, behind 8 bytes
                if (k >= 8 && k < 12) idByte(k - 8);
                break;
            case Body::kSkip:
                break;
        }
    }

    // Walks one buffer's bytes, which land at file position `pos`.
    void Run(const uint8_t* data, size_t n, const Names& names, std::vector<uint64_t>* riffStarts,
             std::vector<Edit>* edits) {
        size_t i = 0;
        while (i < n) {
            switch (where) {
                case Where::kLost:
                    i = n;
                    break;
                case Where::kHeader: {
                    if (have == 0) headAt = pos + i;
                    head[have++] = data[i];
                    if (have == 4 && IsVideoDb(head)) {
                        edits->push_back({i, 'c'});
                        head[3] = 'c';
                    }
                    i++;
                    if (have == 8) {
                        const uint32_t id = Load32(head);
                        have = 0;
                        if (id == kRIFF) {
                            bool known = false;
                            for (uint64_t at : *riffStarts) known = known || at == headAt;
                            if (!known) riffStarts->push_back(headAt);
                        }
                        if (id == kRIFF || id == kLIST) where = Where::kListType;
                        else StartBody(id);
                    }
                    break;
                }
                case Where::kListType:
                    field[have++] = data[i++];
                    if (have == 4) {
                        have = 0;
                        if (Load32(field) == kStrl) strl++;
                        where = Where::kHeader;
                    }
                    break;
                case Where::kBody: {
                    if (body == Body::kSkip) {
                        const size_t take = left < n - i ? static_cast<size_t>(left) : n - i;
                        i += take;
                        left -= take;
                    } else {
                        BodyByte(size - left, data[i], i, names, edits);
                        i++;
                        left--;
                    }
                    if (left == 0) where = (size & 1) ? Where::kPad : Where::kHeader;
                    break;
                }
                case Where::kPad:
                    i++;
                    where = Where::kHeader;
                    break;
            }
        }
        pos += n;
    }
};

enum class Seekable : uint8_t { kUnknown, kYes, kNo };

struct Tq4800AviMux {
    GstBin parent;
    GstElement* mux;  // avimux, a child of the bin (null when it is not installed)
    GstPad* sinkpad;
    GstPad* srcpad;

    // Under the object lock: the stream's names, and caps refused already
    // (so that a refusal is reported once, not at every retry).
    Names names;
    GstCaps* refused;
    bool headerSeen;  // avimux wrote the header: the names cannot change any more

    // Streaming state of the output, on avimux's streaming thread (reset in
    // READY, under the object lock).
    Walk walk;
    std::vector<Walk> saved;          // where the output was before each seek
    std::vector<uint64_t> riffStarts; // RIFF parts met, places avimux seeks back to
    Seekable seekable;
    uint64_t sinkPos;                 // downstream's position while it cannot seek
};

struct Tq4800AviMuxClass {
    GstBinClass parent_class;
};

enum { PROP_0, PROP_BIGFILE };

GType tq4800_avimux_get_type();
#define TQ4800_AVIMUX(obj) (reinterpret_cast<Tq4800AviMux*>(obj))

G_DEFINE_TYPE(Tq4800AviMux, tq4800_avimux, GST_TYPE_BIN)

GstCaps* SinkCaps() {
    // The camera's own caps name, cut to the sizes avimux takes, with a frame
    // rate (the headers need one).
    GstCaps* all = tqgst::CompressedCaps();
    GstCaps* limits = gst_caps_from_string(
        "video/x-tq4800, width=(int)[16, 4096], height=(int)[16, 4096], framerate=(fraction)[1/2147483647, 2147483647/1]");
    GstCaps* caps = gst_caps_intersect(all, limits);
    gst_caps_unref(all);
    gst_caps_unref(limits);
    return caps;
}

void ResetStream(Tq4800AviMux* self) {
    GST_OBJECT_LOCK(self);
    self->walk = Walk{};
    self->saved.clear();
    self->riffStarts.clear();
    self->seekable = Seekable::kUnknown;
    self->sinkPos = 0;
    self->headerSeen = false;
    gst_caps_replace(&self->refused, nullptr);
    GST_OBJECT_UNLOCK(self);
}

// ---- the caps stage in front of avimux ------------------------------------

// Reports caps the bin cannot record, once for the same caps.
void Refuse(Tq4800AviMux* self, GstCaps* caps, const char* why) {
    GST_OBJECT_LOCK(self);
    const bool again = self->refused && gst_caps_is_equal(self->refused, caps);
    if (!again) gst_caps_replace(&self->refused, caps);
    GST_OBJECT_UNLOCK(self);
    if (again) return;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Cannot record this stream: %s.", why), ("caps %" GST_PTR_FORMAT, caps));
}

// The caps avimux gets for the camera's caps, and the names the header must
// carry; null (with the refusal reported) when the caps cannot be recorded.
GstCaps* MapCaps(Tq4800AviMux* self, GstCaps* caps, Names* names) {
    if (!gst_caps_is_fixed(caps) || gst_caps_get_size(caps) != 1) {
        Refuse(self, caps, "the caps are not fixed");
        return nullptr;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_name(s, tqgst::kCompressedMedia)) {
        Refuse(self, caps, "it is not the camera's compressed video (video/x-tq4800)");
        return nullptr;
    }
    const char* format = gst_structure_get_string(s, "format");
    const uint32_t fourcc = tqgst::FourCCFromText(format);
    if (!format) {
        Refuse(self, caps, "the caps name no format (the camera's are RHC1, RHC2, RHS1 and RHS2)");
        return nullptr;
    }
    if (!fourcc) {
        gchar* why = g_strdup_printf("the format '%s' is none of the camera's formats RHC1, RHC2, RHS1, RHS2", format);
        Refuse(self, caps, why);
        g_free(why);
        return nullptr;
    }
    gint width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) {
        Refuse(self, caps, "the caps lack the stream's picture size (width and height)");
        return nullptr;
    }
    if (width < 16 || height < 16 || width > 4096 || height > 4096) {
        gchar* why = g_strdup_printf("the picture size %dx%d is outside 16x16 to 4096x4096", width, height);
        Refuse(self, caps, why);
        g_free(why);
        return nullptr;
    }
    gint num = 0, den = 0;
    if (!gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0 || den <= 0) {
        Refuse(self, caps, "the caps lack a frame rate above zero, which the file's headers need");
        return nullptr;
    }
    names->known = true;
    names->fourcc = fourcc;
    BuildFormatRow(fourcc, static_cast<uint32_t>(width), static_cast<uint32_t>(height), names->format);
    return gst_caps_new_simple("video/x-huffyuv", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                               "framerate", GST_TYPE_FRACTION, num, den, nullptr);
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = TQ4800_AVIMUX(parent);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return gst_pad_event_default(pad, parent, event);

    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    Names names;
    GstCaps* placeholder = MapCaps(self, caps, &names);
    if (!placeholder) {
        gst_event_unref(event);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    const bool changed = self->names.known && std::memcmp(self->names.format, names.format, kFormatBytes) != 0;
    const bool locked = changed && self->headerSeen;
    if (!locked) self->names = names;
    GST_OBJECT_UNLOCK(self);
    if (locked) {
        Refuse(self, caps, "the format or picture size cannot change during a recording");
        gst_caps_unref(placeholder);
        gst_event_unref(event);
        return FALSE;
    }
    GST_DEBUG_OBJECT(self, "%" GST_PTR_FORMAT " goes to avimux as %" GST_PTR_FORMAT, caps, placeholder);
    GstEvent* mapped = gst_event_new_caps(placeholder);
    gst_event_set_seqnum(mapped, gst_event_get_seqnum(event));
    gst_caps_unref(placeholder);
    gst_event_unref(event);
    if (gst_pad_event_default(pad, parent, mapped)) return TRUE;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("avimux refused the stream."), (nullptr));
    return FALSE;
}

gboolean SinkQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_CAPS: {
            GstCaps* filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GstCaps* templ = gst_pad_get_pad_template_caps(pad);
            GstCaps* result = filter ? gst_caps_intersect_full(filter, templ, GST_CAPS_INTERSECT_FIRST)
                                     : gst_caps_ref(templ);
            gst_query_set_caps_result(query, result);
            gst_caps_unref(result);
            gst_caps_unref(templ);
            return TRUE;
        }
        case GST_QUERY_ACCEPT_CAPS: {
            // Fixed caps of the camera's media type are taken here and checked
            // by the caps event, which says what is wrong with them; a plain
            // "not negotiated" would not.
            GstCaps* caps = nullptr;
            gst_query_parse_accept_caps(query, &caps);
            const gboolean ok = gst_caps_is_fixed(caps) && gst_caps_get_size(caps) == 1 &&
                                gst_structure_has_name(gst_caps_get_structure(caps, 0), tqgst::kCompressedMedia);
            gst_query_set_accept_caps_result(query, ok);
            return TRUE;
        }
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

// ---- the fix-up stage behind avimux ------------------------------------------

// Where downstream is after a segment to `start`: the walk's state of before,
// a RIFF part's start, or a place the walk cannot follow.
void SeekWalk(Tq4800AviMux* self, uint64_t start) {
    if (start == self->walk.pos) return;
    self->saved.push_back(self->walk);
    for (size_t i = 0; i + 1 < self->saved.size(); i++)
        if (self->saved[i].pos == start) {
            self->walk = self->saved[i];
            self->saved.erase(self->saved.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    const int video = self->walk.video;
    self->walk = Walk{};
    self->walk.pos = start;
    self->walk.video = video;
    for (uint64_t riff : self->riffStarts)
        if (riff == start) return;
    GST_WARNING_OBJECT(self, "avimux writes at %" G_GUINT64_FORMAT ", a place the header fix-up cannot follow",
                       start);
    self->walk.where = Walk::Where::kLost;
}

Seekable AskSeekable(GstPad* muxSrc) {
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
    Seekable r = Seekable::kUnknown;
    if (gst_pad_peer_query(muxSrc, q)) {
        gboolean seekable = FALSE;
        gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
        r = seekable ? Seekable::kYes : Seekable::kNo;
    }
    gst_query_unref(q);
    return r;
}

// Patches one buffer; false when it is to be held back (a rewrite a pipe
// cannot take).
bool FixBuffer(Tq4800AviMux* self, GstBuffer** buffer) {
    GST_OBJECT_LOCK(self);
    const Names names = self->names;
    const uint64_t at = self->walk.pos;
    const size_t bytes = gst_buffer_get_size(*buffer);
    std::vector<Edit> edits;
    GstMapInfo map;
    if (bytes && gst_buffer_map(*buffer, &map, GST_MAP_READ)) {
        self->walk.Run(map.data, map.size, names, &self->riffStarts, &edits);
        gst_buffer_unmap(*buffer, &map);
    } else {
        self->walk.pos += bytes;
    }
    if (at == 0 && bytes) self->headerSeen = true;
    bool forward = true;
    if (self->seekable == Seekable::kNo) {
        forward = at == self->sinkPos;
        if (forward) self->sinkPos += bytes;
    }
    GST_OBJECT_UNLOCK(self);
    if (!forward || edits.empty()) return forward;
    *buffer = gst_buffer_make_writable(*buffer);
    if (gst_buffer_map(*buffer, &map, GST_MAP_WRITE)) {
        for (const Edit& e : edits) map.data[e.at] = e.value;
        gst_buffer_unmap(*buffer, &map);
    }
    return true;
}

GstPadProbeReturn MuxOutput(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    auto* self = static_cast<Tq4800AviMux*>(user);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!FixBuffer(self, &buffer)) return GST_PAD_PROBE_DROP;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
    }
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        for (guint i = 0; i < gst_buffer_list_length(list);) {
            GstBuffer* b = gst_buffer_ref(gst_buffer_list_get(list, i));
            if (FixBuffer(self, &b)) {
                gst_buffer_list_remove(list, i, 1);
                gst_buffer_list_insert(list, static_cast<gint>(i), b);
                i++;
            } else {
                gst_buffer_unref(b);
                gst_buffer_list_remove(list, i, 1);
            }
        }
        GST_PAD_PROBE_INFO_DATA(info) = list;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_BYTES) return GST_PAD_PROBE_OK;
    const uint64_t start = segment->start;

    GST_OBJECT_LOCK(self);
    const bool jump = start != self->walk.pos;
    const bool ask = jump && self->seekable == Seekable::kUnknown;
    GST_OBJECT_UNLOCK(self);
    Seekable answer = ask ? AskSeekable(pad) : Seekable::kUnknown;

    GST_OBJECT_LOCK(self);
    if (ask) {
        self->seekable = answer;
        self->sinkPos = self->walk.pos;
        GST_DEBUG_OBJECT(self, "downstream seeks: %s",
                         answer == Seekable::kYes ? "yes" : answer == Seekable::kNo ? "no" : "does not say");
    }
    SeekWalk(self, start);
    const bool forward = self->seekable != Seekable::kNo || start == self->sinkPos;
    GST_OBJECT_UNLOCK(self);
    if (!forward) GST_DEBUG_OBJECT(self, "downstream cannot seek: the header rewrite is held back");
    return forward ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// ---- the element --------------------------------------------------------------

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-msvideo"));

void tq4800_avimux_init(Tq4800AviMux* self) {
    new (&self->names) Names();
    new (&self->walk) Walk();
    new (&self->saved) std::vector<Walk>();
    new (&self->riffStarts) std::vector<uint64_t>();
    self->refused = nullptr;
    self->headerSeen = false;
    self->seekable = Seekable::kUnknown;
    self->sinkPos = 0;

    GstElementClass* klass = GST_ELEMENT_GET_CLASS(self);
    GstPadTemplate* sinkTempl = gst_element_class_get_pad_template(klass, "sink");
    GstPadTemplate* srcTempl = gst_element_class_get_pad_template(klass, "src");
    self->mux = gst_element_factory_make("avimux", "mux");
    if (self->mux) {
        gst_bin_add(GST_BIN(self), self->mux);
        GstPad* video = gst_element_request_pad_simple(self->mux, "video_%u");
        GstPad* out = gst_element_get_static_pad(self->mux, "src");
        self->sinkpad = gst_ghost_pad_new_from_template("sink", video, sinkTempl);
        self->srcpad = gst_ghost_pad_new_from_template("src", out, srcTempl);
        gst_pad_add_probe(out,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          MuxOutput, self, nullptr);
        gst_object_unref(video);
        gst_object_unref(out);
    } else {
        self->sinkpad = gst_ghost_pad_new_no_target_from_template("sink", sinkTempl);
        self->srcpad = gst_ghost_pad_new_no_target_from_template("src", srcTempl);
    }
    gst_pad_set_event_function(self->sinkpad, SinkEvent);
    gst_pad_set_query_function(self->sinkpad, SinkQuery);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

void Finalize(GObject* object) {
    auto* self = TQ4800_AVIMUX(object);
    gst_caps_replace(&self->refused, nullptr);
    self->riffStarts.~vector();
    self->saved.~vector();
    G_OBJECT_CLASS(tq4800_avimux_parent_class)->finalize(object);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = TQ4800_AVIMUX(object);
    if (id == PROP_BIGFILE) {
        if (self->mux) g_object_set_property(G_OBJECT(self->mux), "bigfile", value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = TQ4800_AVIMUX(object);
    if (id == PROP_BIGFILE) {
        if (self->mux) g_object_get_property(G_OBJECT(self->mux), "bigfile", value);
        else g_value_set_boolean(value, TRUE);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    auto* self = TQ4800_AVIMUX(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !self->mux) {
        GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN,
                          ("The AVI muxer avimux (GStreamer's good plugins) is not installed."), (nullptr));
        return GST_STATE_CHANGE_FAILURE;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) ResetStream(self);
    const GstStateChangeReturn r = GST_ELEMENT_CLASS(tq4800_avimux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) ResetStream(self);
    return r;
}

void tq4800_avimux_class_init(Tq4800AviMuxClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    object->finalize = Finalize;
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    element->change_state = ChangeState;

    g_object_class_install_property(
        object, PROP_BIGFILE,
        g_param_spec_boolean("bigfile", "Bigfile support (>2GB)",
                             "avimux's bigfile: OpenDML extension parts past the first gigabyte", TRUE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    GstCaps* sinkCaps = SinkCaps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sinkCaps));
    gst_caps_unref(sinkCaps);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(
        element, "TQ4800 AVI muxer", "Codec/Muxer",
        "avimux for the TQ4800 camera's compressed video: the file keeps the camera's FourCC and bitmap header "
        "('00dc' chunks, stream format = the driver's format row), as the camera's own recordings have them",
        "TQ4800 developers");
    GST_DEBUG_CATEGORY_INIT(tq_avimux_debug, "tq4800avimux", 0, "TQ4800 AVI muxer");
}

}  // namespace

namespace tqgst {

gboolean RegisterTq4800AviMux(GstPlugin* plugin) {
    return gst_element_register(plugin, "tq4800avimux", GST_RANK_SECONDARY, tq4800_avimux_get_type());
}

}  // namespace tqgst
