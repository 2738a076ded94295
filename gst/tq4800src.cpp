// tq4800src: the live camera in any GStreamer pipeline. The element is a
// client of the camera's driver exactly as a capture application is: it
// plugs the camera into its simulated PC (or reaches a camera over libusb),
// opens channel 0 (or the pz140's video input, channel 1) through the image
// class driver's client API, chooses a format row, starts the stream and
// reads one frame per buffer.
//
// Timestamps: a completed read carries no time, so the platform clock at
// the moment a read is seen complete is the frame's time; the first frame
// after each start of playing ties that clock to the pipeline's running
// time, and later frames follow the platform clock from there.
#include "gst/tq4800src.h"

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "gst/formats.h"
#include "gst/plugin.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"

GST_DEBUG_CATEGORY_STATIC(tq4800src_debug);
#define GST_CAT_DEFAULT tq4800src_debug

namespace tqgst {
namespace {

// ---------------------------------------------------------------- the picture properties

// The channel's picture properties, in the order they are applied: the
// automatic modes first (they change what the values mean), the sensor
// window last.
struct Picture {
    const char* name;
    const char* nick;
    const char* blurb;
    ULONG id;
    int min, max, def;  // the union of both models' ranges; the registry's defaults
    bool boolean;
    bool pz140Only;
    const char* balance;  // the colour balance channel, if it is one
};

const Picture kPictures[] = {
    {"auto-exposure", "Automatic exposure",
     "The camera sets its exposure itself (brightness then sets the exposure's target)", PROP_EXPOSUREFLAG, 0, 1, 1,
     true, false, nullptr},
    {"color-matrix", "Colour matrix",
     "The pz140 camera's sensor colour matrix, 0-4 (2-4 force automatic white balance)", PROP_MATRIX, 0, 4, 0, false,
     true, nullptr},
    {"auto-white-balance", "Automatic white balance", "The camera balances white itself", PROP_WHITEBALANCEFLAG, 0, 1,
     1, true, false, nullptr},
    {"flicker-60hz", "60 Hz lighting",
     "The room's lights flicker at 60 Hz (false: 50 Hz); the exposure steps around the flicker", PROP_FLICKER60, 0, 1,
     1, true, false, nullptr},
    {"brightness", "Brightness", "Picture brightness (with automatic exposure: the exposure's target)", PROP_BRIGHTNESS,
     0, 255, 135, false, false, "BRIGHTNESS"},
    {"contrast", "Contrast", "Contrast curve applied to the decoded picture (0: none)", PROP_CONTRAST, 0, 10000, 0,
     false, false, "CONTRAST"},
    {"hue", "Hue", "Hue rotation in degrees (180: unchanged)", PROP_HUE, 0, 359, 180, false, false, "HUE"},
    {"saturation", "Saturation", "Colour saturation (300: the camera's standard, 0: grey)", PROP_SATURATION, 0, 400,
     300, false, false, "SATURATION"},
    {"white-balance", "White balance", "White balance used while automatic white balance is off", PROP_WHITEBALANCE, 0,
     20, 10, false, false, nullptr},
    {"gamma", "Gamma", "Gamma curve applied to the decoded picture (0: none)", PROP_GAMMA, 0, 9, 0, false, false,
     nullptr},
    {"sharpness", "Sharpness", "Edge enhancement (the base camera takes 0-3)", PROP_SHARPNESS, 0, 255, 2, false, false,
     nullptr},
    {"zoom", "Zoom",
     "The pz140 camera's field of view: 64 shows the whole sensor, 0 takes the picture pixel for pixel from it",
     PROP_ZOOM, 0, 64, 64, false, true, nullptr},
    {"pan", "Pan", "The pz140 camera's view: its horizontal centre on the sensor, in sensor columns", PROP_PAN, 0, 640,
     0, false, true, nullptr},
    {"tilt", "Tilt", "The pz140 camera's view: its vertical centre on the sensor, in sensor rows", PROP_TILT, 0, 480, 0,
     false, true, nullptr},
};
constexpr size_t kPictureCount = sizeof kPictures / sizeof kPictures[0];

enum {
    ARG_0,
    ARG_VARIANT,
    ARG_CHANNEL,
    ARG_SCENE,
    ARG_USB,
    ARG_SNAPSHOT_LOCATION,
    ARG_PICTURE,  // kPictures[i] is ARG_PICTURE + i
};
GParamSpec* g_pictureSpecs[kPictureCount];

// ---------------------------------------------------------------- the driver's client API

// A property request block: the header, then room for `capacity` bytes.
struct RequestBlock {
    std::vector<uint8_t> bytes;
    RequestBlock(ULONG id, ULONG kind, ULONG capacity) : bytes(PRB_DATA + capacity, 0) {
        IMG_Store32(&bytes[PRB_HEADER_SIZE], PRB_DATA);
        IMG_Store32(&bytes[PRB_CAPACITY], capacity);
        IMG_Store32(&bytes[PRB_PROPERTY], id);
        IMG_Store32(&bytes[PRB_KIND], kind);
    }
    uint8_t* data() { return bytes.data(); }
    DWORD At(size_t offset) const { return IMG_Load32(&bytes[offset]); }
};

NTSTATUS GetLong(imgcls::ClassDriver& cls, ULONG id, ULONG kind, LONG* value) {
    RequestBlock b(id, kind, 64);
    ULONG_PTR information = 0;
    NTSTATUS st = cls.Control(1, b.data(), &information);
    if (!NT_SUCCESS(st)) return st;
    if (information == 0 || b.At(PRB_COUNT) == 0) return STATUS_NOT_SUPPORTED;  // nothing to report
    *value = static_cast<LONG>(b.At(PRB_DATA));
    return STATUS_SUCCESS;
}

NTSTATUS GetRange(imgcls::ClassDriver& cls, ULONG id, LONG* min, LONG* max) {
    RequestBlock b(id, PRB_KIND_RANGE, 64);
    ULONG_PTR information = 0;
    NTSTATUS st = cls.Control(1, b.data(), &information);
    if (!NT_SUCCESS(st)) return st;
    if (b.At(PRB_TYPE) != PRB_TYPE_RANGE) return STATUS_NOT_SUPPORTED;
    *min = static_cast<LONG>(b.At(PRB_DATA));
    *max = static_cast<LONG>(b.At(PRB_DATA + 4));
    return STATUS_SUCCESS;
}

NTSTATUS SetLong(imgcls::ClassDriver& cls, ULONG id, LONG value) {
    RequestBlock b(id, PRB_KIND_CURRENT, 64);
    IMG_Store32(b.data() + PRB_DATA, static_cast<DWORD>(value));
    return cls.Control(2, b.data());
}

// One row of the model's format table.
struct Row {
    uint32_t width = 0, height = 0, fourcc = 0, image = 0;
};

Row RowAt(const uint8_t* row) {
    return Row{IMG_Load32(row + 4), IMG_Load32(row + 8), IMG_Load32(row + 16), IMG_Load32(row + 20)};
}

// The format table as the driver lists it (the range of the format property).
NTSTATUS GetFormatRows(imgcls::ClassDriver& cls, std::vector<Row>* rows) {
    RequestBlock b(PROP_FORMAT, PRB_KIND_RANGE, 64 * IMG_FORMAT_ROW_BYTES);
    NTSTATUS st = cls.Control(1, b.data());
    if (!NT_SUCCESS(st)) return st;
    if (b.At(PRB_TYPE) != PRB_TYPE_BITMAPINFO) return STATUS_NOT_SUPPORTED;
    rows->clear();
    for (DWORD i = 0; i < b.At(PRB_COUNT) && i < 64; i++)
        rows->push_back(RowAt(b.data() + PRB_DATA + i * IMG_FORMAT_ROW_BYTES));
    return STATUS_SUCCESS;
}

NTSTATUS GetCurrentFormat(imgcls::ClassDriver& cls, Row* row) {
    RequestBlock b(PROP_FORMAT, PRB_KIND_CURRENT, IMG_FORMAT_ROW_BYTES);
    NTSTATUS st = cls.Control(1, b.data());
    if (NT_SUCCESS(st)) *row = RowAt(b.data() + PRB_DATA);
    return st;
}

NTSTATUS SetFormat(imgcls::ClassDriver& cls, const Row& row) {
    RequestBlock b(PROP_FORMAT, PRB_KIND_CURRENT, 64);
    IMG_Store32(b.data() + PRB_DATA, IMG_FORMAT_ROW_BYTES);
    IMG_Store32(b.data() + PRB_DATA + 4, row.width);
    IMG_Store32(b.data() + PRB_DATA + 8, row.height);
    IMG_Store32(b.data() + PRB_DATA + 16, row.fourcc);
    return cls.Control(2, b.data());
}

bool IsCameraFourCC(uint32_t f) { return f == FOURCC_RHC1 || f == FOURCC_RHC2 || f == FOURCC_RHS1 || f == FOURCC_RHS2; }
bool IsPlanarFourCC(uint32_t f) { return f == FOURCC_I420 || f == FOURCC_IYUV; }

// Between a camera format and planar YUV of one size the driver hands over
// a frame in the format of before (the pz140: until the format is chosen
// again).
bool DeliversPreviousFormat(uint32_t previous, uint32_t current) {
    return (IsCameraFourCC(previous) && IsPlanarFourCC(current)) ||
           (IsPlanarFourCC(previous) && IsCameraFourCC(current));
}

std::string Hex(NTSTATUS st) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
    return text;
}

// ---------------------------------------------------------------- caps

const char* RawFormatOf(uint32_t fourcc) {
    if (fourcc == FOURCC_I420) return "I420";
    // The driver's RGB24 rows are bottom-up BGR; the element turns them over.
    if (fourcc == FOURCC_RGB24) return "BGR";
    return nullptr;
}

GstStructure* StructureOf(const Row& row, int fps) {
    GstStructure* s = nullptr;
    if (const char* raw = RawFormatOf(row.fourcc)) {
        s = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, raw, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                              1, nullptr);
    } else if (IsCameraFourCC(row.fourcc)) {
        s = gst_structure_new(kCompressedMedia, "format", G_TYPE_STRING, FourCCText(row.fourcc).c_str(), nullptr);
    } else {
        return nullptr;
    }
    gst_structure_set(s, "width", G_TYPE_INT, static_cast<gint>(row.width), "height", G_TYPE_INT,
                      static_cast<gint>(row.height), "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
    return s;
}

// Every row the driver offers, decoded pictures first (I420, then BGR, then
// the camera's own formats), the largest picture first within each.
GstCaps* CapsOf(const std::vector<Row>& rows, int fps) {
    GstCaps* caps = gst_caps_new_empty();
    auto rank = [](uint32_t f) { return f == FOURCC_I420 ? 0 : f == FOURCC_RGB24 ? 1 : f == FOURCC_RHC2 ? 2 : 3; };
    std::vector<Row> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
        if (rank(a.fourcc) != rank(b.fourcc)) return rank(a.fourcc) < rank(b.fourcc);
        return a.width * a.height > b.width * b.height;
    });
    for (const Row& r : sorted)
        if (GstStructure* s = StructureOf(r, fps)) gst_caps_append_structure(caps, s);
    return caps;
}

GstCaps* TemplateCaps() {
    return gst_caps_from_string(
        "video/x-raw, format=(string){ I420, BGR }, width=(int)[ 1, 640 ], height=(int)[ 1, 480 ], "
        "framerate=(fraction)[ 0/1, 2147483647/1 ], pixel-aspect-ratio=(fraction)1/1; "
        "video/x-tq4800, format=(string){ RHC2, RHC1, RHS2 }, width=(int)[ 1, 640 ], height=(int)[ 1, 480 ], "
        "framerate=(fraction)[ 0/1, 2147483647/1 ]");
}

// The row the caps name; false for caps no row answers.
bool RowOfCaps(const GstCaps* caps, const std::vector<Row>& rows, size_t* index) {
    if (gst_caps_get_size(caps) < 1) return false;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint w = 0, h = 0;
    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return false;
    uint32_t fourcc;
    if (gst_structure_has_name(s, "video/x-raw")) {
        const char* f = gst_structure_get_string(s, "format");
        if (f && std::strcmp(f, "I420") == 0) fourcc = FOURCC_I420;
        else if (f && std::strcmp(f, "BGR") == 0)
            fourcc = FOURCC_RGB24;
        else
            return false;
    } else if (gst_structure_has_name(s, kCompressedMedia)) {
        fourcc = FourCCOf(s);
        if (fourcc == 0) return false;
    } else {
        return false;
    }
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].fourcc == fourcc && rows[i].width == static_cast<uint32_t>(w) &&
            rows[i].height == static_cast<uint32_t>(h)) {
            *index = i;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- the element

// What a message to the application says; posted once no lock is held, as
// the application may answer from inside the post.
struct Note {
    GstMessageType type;
    gint code;  // a GstResourceError
    std::string text, debug;
};

// Everything of the element beside its GObject parts. `lock` guards all of
// it: GStreamer calls create() on its streaming thread and the property
// functions on any thread, and every call into the driver's client API is
// made with it held (the client API serves one caller at a time). A read is
// waited for without it.
struct Impl {
    std::mutex lock;

    // Properties.
    tqsim::Variant variant = tqsim::Variant::Base;
    guint channel = 0;
    guint openChannel = 0;  // the channel open now
    std::string scene = "static";
    std::string usb;
    std::string snapshotLocation;
    std::array<int, kPictureCount> values{};
    std::array<bool, kPictureCount> chosen{};  // set by the user: applied to the camera

    // The camera, from start to stop.
    std::unique_ptr<tqsim::Session> session;
    bool pz140 = false;
    bool channelOpen = false, prepared = false, streaming = false;
    std::vector<Row> rows;
    int fps = 30;
    int current = -1;  // the row streaming
    bool raw = false;
    GstVideoInfo info{};
    GstClockTime duration = GST_CLOCK_TIME_NONE;

    // Reads: one is always with the driver while the stream runs, so a
    // frame is taken as soon as it is complete.
    std::unique_ptr<imgcls::ClassDriver::Read> pending;
    bool pendingPrevious = false;  // the driver may answer it in the format of before
    int pendingBuffer = 0;
    std::vector<uint8_t> staging[2];
    // Reads the driver kept past a stop; freed with the session.
    std::vector<std::unique_ptr<imgcls::ClassDriver::Read>> abandoned;

    std::atomic<bool> flushing{false};
    std::atomic<bool> stale{false};      // a read outlived a pause: its frame is old
    std::atomic<bool> unplugged{false};  // the simulated camera was pulled out

    // Time.
    std::atomic<bool> reanchor{true};
    int64_t platformAnchor = 0;
    GstClockTime runningAnchor = 0;
    double scale = 1.0;
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
    guint64 frames = 0, withoutPicture = 0, otherFormat = 0;

    GList* channels = nullptr;  // the colour balance channels
};

struct Tq4800Src {
    GstPushSrc parent;
    Impl* impl;
};

struct Tq4800SrcClass {
    GstPushSrcClass parent_class;
    void (*unplug)(Tq4800Src* self);
};

GType tq4800_src_get_type();
void tq4800_src_color_balance_init(GstColorBalanceInterface* iface);
G_DEFINE_TYPE_WITH_CODE(Tq4800Src, tq4800_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_COLOR_BALANCE, tq4800_src_color_balance_init))

Tq4800Src* Self(gpointer p) { return reinterpret_cast<Tq4800Src*>(p); }

GType VariantType() {
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        static const GEnumValue values[] = {
            {static_cast<gint>(tqsim::Variant::Base), "The base camera", "base"},
            {static_cast<gint>(tqsim::Variant::PZ140), "The pz140 camera (pan, zoom, tilt; a video input)", "pz140"},
            {0, nullptr, nullptr},
        };
        type = g_enum_register_static("Tq4800SrcVariant", values);
    });
    return type;
}

void Post(Tq4800Src* self, const std::vector<Note>& notes) {
    for (const Note& n : notes)
        gst_element_message_full(GST_ELEMENT(self), n.type, GST_RESOURCE_ERROR, n.code, g_strdup(n.text.c_str()),
                                 n.debug.empty() ? nullptr : g_strdup(n.debug.c_str()), __FILE__, GST_FUNCTION,
                                 __LINE__);
}

Note Warning(std::string text, std::string debug = {}) {
    return Note{GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_SETTINGS, std::move(text), std::move(debug)};
}

// The driver and the simulated PC around it exist once per process.
std::mutex g_ownerLock;
Tq4800Src* g_owner = nullptr;

bool Claim(Tq4800Src* self) {
    std::lock_guard<std::mutex> g(g_ownerLock);
    if (g_owner != nullptr && g_owner != self) return false;
    g_owner = self;
    return true;
}

void Release(Tq4800Src* self) {
    std::lock_guard<std::mutex> g(g_ownerLock);
    if (g_owner == self) g_owner = nullptr;
}

// ---- properties on the camera (m.lock held)

// Sets picture property `i` on the open channel; a note when it is not taken.
void ApplyPicture(Impl& m, size_t i, std::vector<Note>* notes) {
    const Picture& p = kPictures[i];
    if (p.pz140Only && !m.pz140) {
        notes->push_back(Warning(std::string("the base camera has no ") + p.name + ": " + p.name + " is ignored"));
        return;
    }
    if (m.openChannel == 1 && (p.id == PROP_EXPOSUREFLAG || p.id == PROP_WHITEBALANCEFLAG)) {
        notes->push_back(Warning(std::string("the video input has no automatic exposure or white balance: ") + p.name +
                                 " is ignored"));
        return;
    }
    imgcls::ClassDriver& cls = m.session->classDriver();
    const LONG value = m.values[i];
    NTSTATUS st = SetLong(cls, p.id, value);
    if (NT_SUCCESS(st)) return;
    LONG min = 0, max = 0;
    if (st == STATUS_INVALID_PARAMETER && NT_SUCCESS(GetRange(cls, p.id, &min, &max)))
        notes->push_back(Warning(std::string("the camera takes ") + p.name + " from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not " + std::to_string(value)));
    else
        notes->push_back(Warning(std::string("the camera did not take ") + p.name + " " + std::to_string(value),
                                 "status " + Hex(st)));
}

// The value the camera has now, or what the element holds.
int PictureValue(Impl& m, size_t i) {
    const Picture& p = kPictures[i];
    LONG v = 0;
    if (m.channelOpen && (!p.pz140Only || m.pz140) &&
        NT_SUCCESS(GetLong(m.session->classDriver(), p.id, PRB_KIND_CURRENT, &v)))
        return p.boolean ? (v & 1) : static_cast<int>(v);
    return m.values[i];
}

// Sets a picture property from any thread: kept, and applied at once when
// the camera is open.
void SetPicture(Tq4800Src* self, size_t i, int value) {
    Impl& m = *self->impl;
    std::vector<Note> notes;
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.values[i] = value;
        m.chosen[i] = true;
        if (m.channelOpen) ApplyPicture(m, i, &notes);
    }
    Post(self, notes);
}

// ---- opening and closing the camera (m.lock held)

// Stops the stream and lets go of the read the driver holds.
void StopStream(Impl& m) {
    imgcls::ClassDriver& cls = m.session->classDriver();
    if (m.streaming) cls.Control(6);
    m.streaming = false;
    if (m.pending) {
        // Stopping ends every read; a read still held is the driver's until
        // the session goes.
        if (!imgcls::ClassDriver::WaitRead(*m.pending, 60000)) m.abandoned.push_back(std::move(m.pending));
        m.pending.reset();
    }
    if (m.prepared) cls.Control(4);
    m.prepared = false;
    m.current = -1;
}

// Closes the channel and removes the camera, as the tool does; the pool's
// report when the driver left memory behind.
void CloseCamera(Impl& m, std::vector<Note>* notes) {
    if (!m.session) return;
    tqsim::Session& s = *m.session;
    imgcls::ClassDriver& cls = s.classDriver();
    const bool removed = m.unplugged;
    if (removed) {
        // The camera left the simulated bus: the system removes the device,
        // which ends every read.
        s.Remove();
    } else if (s.CameraGone()) {
        s.WaitUntilRemoved(10000);
    } else if (m.channelOpen) {
        StopStream(m);
    }
    if (m.pending && !imgcls::ClassDriver::WaitRead(*m.pending, 60000)) m.abandoned.push_back(std::move(m.pending));
    m.pending.reset();
    if (m.channelOpen) cls.CloseChannel();
    if (!removed) s.Remove();
    m.session.reset();
    m.abandoned.clear();
    m.channelOpen = m.prepared = m.streaming = false;
    m.current = -1;
    m.rows.clear();
    if (!ntsim::PoolOutstanding().empty())
        notes->push_back(Warning("the camera's driver left memory allocated", ntsim::PoolLeakReport()));
}

// The usb property: "" for the simulated camera, otherwise a camera over libusb.
bool UsbChoiceOf(const std::string& usb, tqsim::UsbChoice* choice, std::string* error) {
    if (usb.empty()) {
        *choice = tqsim::UsbChoice{};
        return true;
    }
    std::string parseError;
    if (usb != "emulated" && usb != "any" && usb.find(':') == std::string::npos) {
        *error = "usb takes \"\" (the simulated camera), \"any\", BUS:ADDR or \"emulated\", not '" + usb + "'";
        return false;
    }
    if (!tqsim::ParseUsbChoice(usb == "any" ? std::string() : usb, choice, &parseError)) {
        *error = "usb takes \"\" (the simulated camera), \"any\", BUS:ADDR or \"emulated\", not '" + usb + "'";
        return false;
    }
    return true;
}

// Opens the camera as the tool's stream command does; false with a note.
bool OpenCamera(Tq4800Src* self, Impl& m, std::vector<Note>* notes) {
    auto fail = [&](gint code, std::string text, std::string debug = {}) {
        notes->push_back(Note{GST_MESSAGE_ERROR, code, std::move(text), std::move(debug)});
        return false;
    };
    tqsim::StreamScene scene = tqsim::StreamScene::Static();
    if (m.scene == "moving") {
        scene = tqsim::StreamScene::Moving();
    } else if (!m.scene.empty() && m.scene != "static") {
        std::string error;
        if (!tqsim::StreamScene::FromBmp(m.scene, &scene, &error))
            return fail(GST_RESOURCE_ERROR_NOT_FOUND, "the scene picture " + m.scene + " could not be read", error);
    }
    tqsim::SessionOptions o;
    o.variant = m.variant;
    std::string error;
    if (!UsbChoiceOf(m.usb, &o.usb, &error)) return fail(GST_RESOURCE_ERROR_SETTINGS, error);

    m.session = std::make_unique<tqsim::Session>(o);
    tqsim::Session& s = *m.session;
    if (!s.UsbReady(&error)) return fail(GST_RESOURCE_ERROR_OPEN_READ, error);
    s.video().SetScene(scene);
    s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
    imgcls::ClassDriver& cls = s.classDriver();
    NTSTATUS st = s.PlugAndStart();
    if (!NT_SUCCESS(st) || s.Record() == nullptr)
        return fail(GST_RESOURCE_ERROR_OPEN_READ, "the camera's driver did not start", "status " + Hex(st));
    m.pz140 = s.Record()->IsPZ140Variant != 0;
    if (m.channel == 1 && !m.pz140)
        return fail(GST_RESOURCE_ERROR_SETTINGS, "channel 1 (the video input) exists only on the pz140 camera");
    st = cls.OpenChannel(m.channel == 1 ? u"TQ4800CH1" : u"TQ4800CH0");
    if (!NT_SUCCESS(st))
        return fail(GST_RESOURCE_ERROR_OPEN_READ, "the camera's channel could not be opened", "status " + Hex(st));
    m.channelOpen = true;
    m.openChannel = m.channel;
    st = GetFormatRows(cls, &m.rows);
    if (!NT_SUCCESS(st) || m.rows.empty())
        return fail(GST_RESOURCE_ERROR_OPEN_READ, "the camera listed no formats", "status " + Hex(st));
    // Read as a capture application reads it: the channel's frame rate.
    LONG rate = 0;
    m.fps = NT_SUCCESS(GetLong(cls, PROP_FRAMERATE, PRB_KIND_CURRENT, &rate)) && rate >= 1 && rate <= 1000 ? rate : 30;
    for (GList* l = m.channels; l; l = l->next) {
        GstColorBalanceChannel* c = GST_COLOR_BALANCE_CHANNEL(l->data);
        for (const Picture& p : kPictures) {
            LONG min = 0, max = 0;
            if (p.balance && std::strcmp(p.balance, c->label) == 0 && NT_SUCCESS(GetRange(cls, p.id, &min, &max))) {
                c->min_value = min;
                c->max_value = max;
            }
        }
    }
    for (size_t i = 0; i < kPictureCount; i++)
        if (m.chosen[i]) ApplyPicture(m, i, notes);
    m.flushing = false;
    m.stale = false;
    m.unplugged = false;
    m.reanchor = true;
    m.lastPts = GST_CLOCK_TIME_NONE;
    m.frames = m.withoutPicture = m.otherFormat = 0;
    GST_INFO_OBJECT(self, "%s camera open on channel %u, %zu formats, %d frames a second", m.pz140 ? "pz140" : "base",
                    m.openChannel, m.rows.size(), m.fps);
    return true;
}

// Chooses row `index` and starts the stream; false with a note.
bool StartStream(Impl& m, size_t index, std::vector<Note>* notes) {
    imgcls::ClassDriver& cls = m.session->classDriver();
    const Row& row = m.rows[index];
    Row before;
    NTSTATUS st = GetCurrentFormat(cls, &before);
    if (NT_SUCCESS(st)) st = SetFormat(cls, row);
    // The pz140 keeps delivering the format of before until the format is
    // chosen again: its clients choose twice when the two differ so.
    if (NT_SUCCESS(st) && m.pz140 && DeliversPreviousFormat(before.fourcc, row.fourcc)) st = SetFormat(cls, row);
    Row now;
    if (NT_SUCCESS(st)) st = GetCurrentFormat(cls, &now);
    char what[64];
    std::snprintf(what, sizeof what, "%s %ux%u",
                  RawFormatOf(row.fourcc) ? RawFormatOf(row.fourcc) : FourCCText(row.fourcc).c_str(), row.width,
                  row.height);
    if (!NT_SUCCESS(st) || now.fourcc != row.fourcc || now.width != row.width || now.height != row.height) {
        notes->push_back(Note{GST_MESSAGE_ERROR, GST_RESOURCE_ERROR_SETTINGS,
                              std::string("the camera did not take the format ") + what, "status " + Hex(st)});
        return false;
    }
    st = cls.Control(3);
    if (NT_SUCCESS(st)) {
        m.prepared = true;
        st = cls.Control(5);
    }
    if (!NT_SUCCESS(st)) {
        notes->push_back(Note{GST_MESSAGE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                              std::string("the camera's stream did not start"), "status " + Hex(st)});
        return false;
    }
    m.streaming = true;
    m.current = static_cast<int>(index);
    for (auto& b : m.staging) b.assign(row.image, 0);
    return true;
}

// Hands the driver the next read (m.lock held, stream running).
bool NextRead(Impl& m) {
    imgcls::ClassDriver& cls = m.session->classDriver();
    const Row& row = m.rows[static_cast<size_t>(m.current)];
    auto chan = static_cast<PCHANNEL_EXTENSION>(cls.ChannelRecord());
    const DWORD previous = chan != nullptr ? chan->PrevFormat : static_cast<DWORD>(m.current);
    m.pendingPrevious = previous < m.rows.size() && DeliversPreviousFormat(m.rows[previous].fourcc, row.fourcc);
    m.pendingBuffer ^= 1;
    m.pending = cls.StartRead(m.staging[m.pendingBuffer].data(), row.image);
    return m.pending != nullptr;
}

// A frame as GStreamer lays it out; nullptr for one that is not whole.
GstBuffer* BufferOf(Impl& m, const uint8_t* data, size_t length) {
    const Row& row = m.rows[static_cast<size_t>(m.current)];
    if (!m.raw) return gst_buffer_new_memdup(data, length);
    if (length != row.image) return nullptr;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&m.info), nullptr);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &m.info, buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    const size_t w = row.width, h = row.height;
    if (row.fourcc == FOURCC_I420) {
        // Planes Y, U, V, one after the other without padding.
        const uint8_t* src = data;
        for (guint p = 0; p < 3; p++) {
            const size_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
            auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
            const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
            for (size_t y = 0; y < ph; y++) std::memcpy(dst + y * stride, src + y * pw, pw);
            src += pw * ph;
        }
    } else {
        // Bottom-up rows: the last one is the picture's top.
        auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        for (size_t y = 0; y < h; y++) std::memcpy(dst + y * stride, data + (h - 1 - y) * w * 3, w * 3);
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// The picture the snapshot button took, when the driver has announced one:
// developed into the snapshot folder (m.lock held). A message for the
// application, or a warning.
void TakeSnapshot(Tq4800Src* self, Impl& m, std::vector<Note>* notes, GstStructure** message) {
    if (m.openChannel != 0 || tqsim::Session::ModelValue("SnapShot").value_or(0) != 1) return;
    // The data source develops with the registry's contrast and gamma; the
    // channel's are the ones this stream is decoded with.
    imgcls::ClassDriver& cls = m.session->classDriver();
    LONG contrast = 0, gamma = 0;
    if (NT_SUCCESS(GetLong(cls, PROP_CONTRAST, PRB_KIND_CURRENT, &contrast)))
        tqsim::Session::SetModelValue("Contrast", static_cast<uint32_t>(contrast));
    if (NT_SUCCESS(GetLong(cls, PROP_GAMMA, PRB_KIND_CURRENT, &gamma)))
        tqsim::Session::SetModelValue("Gamma", static_cast<uint32_t>(gamma));
    std::filesystem::path folder = m.snapshotLocation;
    if (folder.empty()) {
        const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
        folder = pictures ? pictures : g_get_home_dir();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::path target;
    for (unsigned n = 1; n < 100000; n++) {
        char name[40];
        std::snprintf(name, sizeof name, "tq4800-snapshot-%04u.bmp", n);
        target = folder / name;
        if (!std::filesystem::exists(target, ec)) break;
    }
    std::string error;
    if (DevelopSnapshot(target.string(), &error)) {
        GST_INFO_OBJECT(self, "snapshot written to %s", target.c_str());
        *message = gst_structure_new("tq4800-snapshot", "filename", G_TYPE_STRING, target.c_str(), "width", G_TYPE_INT,
                                     640, "height", G_TYPE_INT, 480, nullptr);
    } else {
        notes->push_back(Note{GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_WRITE, "the snapshot could not be kept", error});
    }
    // Taken: the driver may fill its still buffer again.
    tqsim::Session::SetModelValue("SnapShot", 0);
}

// ---------------------------------------------------------------- GstBaseSrc

gboolean Start(GstBaseSrc* base) {
    Tq4800Src* self = Self(base);
    Impl& m = *self->impl;
    if (!Claim(self)) {
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("another tq4800src of this program has the camera"),
                          ("the camera's driver and its PC exist once in a process: one tq4800src at a time"));
        return FALSE;
    }
    std::vector<Note> notes;
    bool ok;
    {
        std::lock_guard<std::mutex> g(m.lock);
        ok = OpenCamera(self, m, &notes);
        if (!ok) CloseCamera(m, &notes);
    }
    if (!ok) Release(self);
    Post(self, notes);
    return ok;
}

gboolean Stop(GstBaseSrc* base) {
    Tq4800Src* self = Self(base);
    Impl& m = *self->impl;
    std::vector<Note> notes;
    {
        std::lock_guard<std::mutex> g(m.lock);
        GST_INFO_OBJECT(self,
                        "%" G_GUINT64_FORMAT " frames, %" G_GUINT64_FORMAT
                        " reads without a picture, %" G_GUINT64_FORMAT " frames in the format of before",
                        m.frames, m.withoutPicture, m.otherFormat);
        CloseCamera(m, &notes);
    }
    Release(self);
    Post(self, notes);
    return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
    Impl& m = *Self(base)->impl;
    GstCaps* caps;
    {
        std::lock_guard<std::mutex> g(m.lock);
        caps = m.rows.empty() ? TemplateCaps() : CapsOf(m.rows, m.fps);
    }
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

gboolean SetCaps(GstBaseSrc* base, GstCaps* caps) {
    Tq4800Src* self = Self(base);
    Impl& m = *self->impl;
    std::vector<Note> notes;
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(m.lock);
        size_t index = 0;
        if (!m.session || !RowOfCaps(caps, m.rows, &index)) {
            GST_WARNING_OBJECT(self, "no format row for %" GST_PTR_FORMAT, caps);
        } else if (m.streaming && m.current == static_cast<int>(index)) {
            ok = true;
        } else {
            if (m.streaming) StopStream(m);
            ok = StartStream(m, index, &notes);
            m.raw = RawFormatOf(m.rows[index].fourcc) != nullptr;
            if (ok && m.raw) ok = gst_video_info_from_caps(&m.info, caps);
            m.duration = gst_util_uint64_scale_int(GST_SECOND, 1, m.fps);
            GST_INFO_OBJECT(self, "streaming %" GST_PTR_FORMAT, caps);
        }
    }
    Post(self, notes);
    return ok;
}

gboolean Query(GstBaseSrc* base, GstQuery* query) {
    Impl& m = *Self(base)->impl;
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        GstClockTime duration;
        {
            // One frame at the channel's rate, known from the start on.
            std::lock_guard<std::mutex> g(m.lock);
            duration = m.channelOpen ? gst_util_uint64_scale_int(GST_SECOND, 1, m.fps) : GST_CLOCK_TIME_NONE;
        }
        if (GST_CLOCK_TIME_IS_VALID(duration)) {
            // A frame is handed over once the camera has sent all of it.
            gst_query_set_latency(query, TRUE, duration, duration);
            return TRUE;
        }
    }
    return GST_BASE_SRC_CLASS(tq4800_src_parent_class)->query(base, query);
}

gboolean Unlock(GstBaseSrc* base) {
    Impl& m = *Self(base)->impl;
    m.flushing = true;
    m.stale = true;
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base) {
    Self(base)->impl->flushing = false;
    return TRUE;
}

GstFlowReturn Create(GstPushSrc* src, GstBuffer** out) {
    Tq4800Src* self = Self(src);
    Impl& m = *self->impl;
    std::unique_lock<std::mutex> g(m.lock);
    for (;;) {
        if (!m.session || !m.streaming) {
            g.unlock();
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("the camera's stream has not started"), (nullptr));
            return GST_FLOW_NOT_NEGOTIATED;
        }
        if (m.stale.exchange(false) && m.pending && imgcls::ClassDriver::WaitRead(*m.pending, 0)) {
            // Completed during a pause: a frame of then, not of now.
            m.pending.reset();
        }
        if (!m.pending && !NextRead(m)) {
            g.unlock();
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the camera took no read"), (nullptr));
            return GST_FLOW_ERROR;
        }
        imgcls::ClassDriver::Read* read = m.pending.get();
        tqsim::Session* session = m.session.get();
        g.unlock();

        // The session stays until stop(), which comes after this returns.
        bool gone = false;
        while (!imgcls::ClassDriver::WaitRead(*read, 20)) {
            if (m.flushing) return GST_FLOW_FLUSHING;
            if (m.unplugged || session->CameraGone()) {
                gone = true;
                break;
            }
        }
        const int64_t stamp = ntsim::Now100ns();
        GstClockTime running = GST_CLOCK_TIME_NONE;
        if (m.reanchor.exchange(false)) {
            // Where the platform clock stands in the pipeline's running time.
            if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(self))) {
                const GstClockTime now = gst_clock_get_time(clock),
                                   baseTime = gst_element_get_base_time(GST_ELEMENT(self));
                running = now > baseTime ? now - baseTime : 0;
                gst_object_unref(clock);
            } else {
                running = 0;
            }
        }
        g.lock();
        if (GST_CLOCK_TIME_IS_VALID(running)) {
            m.platformAnchor = stamp;
            m.runningAnchor = running;
            m.scale = ntsim::ClockScale();
        }
        if (gone || m.unplugged || session->CameraGone()) {
            const guint64 frames = m.frames;
            g.unlock();
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the camera was unplugged"),
                              ("after %" G_GUINT64_FORMAT " frames", frames));
            return GST_FLOW_ERROR;
        }
        std::unique_ptr<imgcls::ClassDriver::Read> done = std::move(m.pending);
        const bool previous = m.pendingPrevious;
        const uint8_t* data = m.staging[m.pendingBuffer].data();
        // The next read goes to the driver before this frame is handed on.
        if (!NextRead(m)) {
            g.unlock();
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the camera took no read"), (nullptr));
            return GST_FLOW_ERROR;
        }
        if (done->status != STATUS_SUCCESS || done->information == 0) {
            m.withoutPicture++;
            continue;
        }
        if (previous) {
            m.otherFormat++;  // not a frame of the negotiated format
            continue;
        }
        GstBuffer* buffer = BufferOf(m, data, done->information);
        if (buffer == nullptr) {
            m.withoutPicture++;
            continue;
        }
        GstClockTime pts = m.runningAnchor;
        if (stamp > m.platformAnchor)
            pts += static_cast<GstClockTime>(static_cast<double>(stamp - m.platformAnchor) * 100.0 / m.scale);
        if (GST_CLOCK_TIME_IS_VALID(m.lastPts) && pts <= m.lastPts) pts = m.lastPts + 1;
        m.lastPts = pts;
        GST_BUFFER_PTS(buffer) = pts;
        // Every camera frame stands alone: decoded in the order it comes.
        GST_BUFFER_DTS(buffer) = m.raw ? GST_CLOCK_TIME_NONE : pts;
        GST_BUFFER_DURATION(buffer) = m.duration;
        GST_BUFFER_OFFSET(buffer) = m.frames;
        GST_BUFFER_OFFSET_END(buffer) = m.frames + 1;
        if (m.frames == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        m.frames++;

        std::vector<Note> notes;
        GstStructure* snapshot = nullptr;
        TakeSnapshot(self, m, &notes, &snapshot);
        g.unlock();
        Post(self, notes);
        if (snapshot) gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), snapshot));
        *out = buffer;
        return GST_FLOW_OK;
    }
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    // Running time starts again from each start of playing.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) Self(element)->impl->reanchor = true;
    return GST_ELEMENT_CLASS(tq4800_src_parent_class)->change_state(element, transition);
}

// ---------------------------------------------------------------- GObject

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    Tq4800Src* self = Self(object);
    Impl& m = *self->impl;
    if (id >= ARG_PICTURE && id < ARG_PICTURE + kPictureCount) {
        const size_t i = id - ARG_PICTURE;
        SetPicture(self, i, kPictures[i].boolean ? g_value_get_boolean(value) : g_value_get_int(value));
        return;
    }
    std::lock_guard<std::mutex> g(m.lock);
    switch (id) {
        case ARG_VARIANT: m.variant = static_cast<tqsim::Variant>(g_value_get_enum(value)); break;
        case ARG_CHANNEL: m.channel = g_value_get_uint(value); break;
        case ARG_SCENE: m.scene = g_value_get_string(value) ? g_value_get_string(value) : ""; break;
        case ARG_USB: m.usb = g_value_get_string(value) ? g_value_get_string(value) : ""; break;
        case ARG_SNAPSHOT_LOCATION:
            m.snapshotLocation = g_value_get_string(value) ? g_value_get_string(value) : "";
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    Impl& m = *Self(object)->impl;
    std::lock_guard<std::mutex> g(m.lock);
    if (id >= ARG_PICTURE && id < ARG_PICTURE + kPictureCount) {
        const size_t i = id - ARG_PICTURE;
        const int v = PictureValue(m, i);
        if (kPictures[i].boolean) g_value_set_boolean(value, v != 0);
        else
            g_value_set_int(value, v);
        return;
    }
    switch (id) {
        case ARG_VARIANT: g_value_set_enum(value, static_cast<gint>(m.variant)); break;
        case ARG_CHANNEL: g_value_set_uint(value, m.channel); break;
        case ARG_SCENE: g_value_set_string(value, m.scene.c_str()); break;
        case ARG_USB: g_value_set_string(value, m.usb.c_str()); break;
        case ARG_SNAPSHOT_LOCATION: g_value_set_string(value, m.snapshotLocation.c_str()); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

// The test aid behind the "unplug" signal.
void Unplug(Tq4800Src* self) {
    Impl& m = *self->impl;
    std::vector<Note> notes;
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (!m.session) {
            notes.push_back(Warning("unplug: the camera is not open"));
        } else if (m.session->OverLibusb() && m.session->emulator() == nullptr) {
            notes.push_back(Warning("unplug: only the simulated camera can be pulled out by the program"));
        } else {
            GST_INFO_OBJECT(self, "the camera is pulled out");
            m.session->UnplugCamera();
            // Over libusb the host controller sees it go; the simulated bus
            // tells nobody.
            if (!m.session->OverLibusb()) m.unplugged = true;
        }
    }
    Post(self, notes);
}

void Finalize(GObject* object) {
    Tq4800Src* self = Self(object);
    {
        std::vector<Note> ignored;
        std::lock_guard<std::mutex> g(self->impl->lock);
        CloseCamera(*self->impl, &ignored);
    }
    Release(self);
    g_list_free_full(self->impl->channels, g_object_unref);
    delete self->impl;
    G_OBJECT_CLASS(tq4800_src_parent_class)->finalize(object);
}

void tq4800_src_class_init(Tq4800SrcClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;

    const GParamFlags atStart =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    const GParamFlags live =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(object, ARG_VARIANT,
                                    g_param_spec_enum("variant", "Simulated camera",
                                                      "The simulated camera's model (a camera over USB is what it is)",
                                                      VariantType(), static_cast<gint>(tqsim::Variant::Base), atStart));
    g_object_class_install_property(
        object, ARG_CHANNEL,
        g_param_spec_uint("channel", "Channel", "0: the camera's picture; 1: the pz140 camera's video input", 0, 1, 0,
                          atStart));
    g_object_class_install_property(
        object, ARG_SCENE,
        g_param_spec_string("scene", "Scene",
                            "What the simulated camera sees: static, moving, or the path of a 24-bit BMP picture",
                            "static", atStart));
    g_object_class_install_property(
        object, ARG_USB,
        g_param_spec_string("usb", "USB camera",
                            "Empty: the simulated camera on its simulated bus. Otherwise a camera over libusb: \"any\" "
                            "(the first camera found), BUS:ADDR (as tq4800 devices lists them), or \"emulated\" (the "
                            "simulated camera behind an emulated device node, in a program that provides one and "
                            "runs under umockdev)",
                            "", atStart));
    g_object_class_install_property(
        object, ARG_SNAPSHOT_LOCATION,
        g_param_spec_string(
            "snapshot-location", "Snapshot folder",
            "Folder for the pictures of the camera's snapshot button (tq4800-snapshot-NNNN.bmp); empty: "
            "the user's pictures folder",
            "", live));
    for (size_t i = 0; i < kPictureCount; i++) {
        const Picture& p = kPictures[i];
        g_pictureSpecs[i] = p.boolean ? g_param_spec_boolean(p.name, p.nick, p.blurb, p.def != 0, live)
                                      : g_param_spec_int(p.name, p.nick, p.blurb, p.min, p.max, p.def, live);
        g_object_class_install_property(object, static_cast<guint>(ARG_PICTURE + i), g_pictureSpecs[i]);
    }

    klass->unplug = Unplug;
    // A test aid: the simulated camera (or the emulated one) leaves the bus.
    g_signal_new("unplug", G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                 G_STRUCT_OFFSET(Tq4800SrcClass, unplug), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);

    GstCaps* caps = TemplateCaps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(element, "TQ4800 camera", "Source/Video",
                                          "The TQ4800 camera, live through its driver: decoded pictures (I420, BGR) "
                                          "or the camera's own compressed frames",
                                          "The tq4800 developers");
    element->change_state = ChangeState;
    base->start = Start;
    base->stop = Stop;
    base->get_caps = GetCaps;
    base->set_caps = SetCaps;
    base->query = Query;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    GST_PUSH_SRC_CLASS(klass)->create = Create;
    gst_type_mark_as_plugin_api(VariantType(), static_cast<GstPluginAPIFlags>(0));
}

void tq4800_src_init(Tq4800Src* self) {
    self->impl = new Impl();
    for (size_t i = 0; i < kPictureCount; i++) {
        self->impl->values[i] = kPictures[i].def;
        if (!kPictures[i].balance) continue;
        auto* c = GST_COLOR_BALANCE_CHANNEL(g_object_new(GST_TYPE_COLOR_BALANCE_CHANNEL, nullptr));
        c->label = g_strdup(kPictures[i].balance);
        c->min_value = kPictures[i].min;
        c->max_value = kPictures[i].max;
        self->impl->channels = g_list_append(self->impl->channels, c);
    }
    GstBaseSrc* base = GST_BASE_SRC(self);
    gst_base_src_set_live(base, TRUE);
    gst_base_src_set_format(base, GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(base, FALSE);
}

// ---------------------------------------------------------------- GstColorBalance

size_t PictureOfChannel(GstColorBalanceChannel* channel) {
    for (size_t i = 0; i < kPictureCount; i++)
        if (kPictures[i].balance && channel->label && std::strcmp(kPictures[i].balance, channel->label) == 0) return i;
    return kPictureCount;
}

const GList* ListChannels(GstColorBalance* balance) { return Self(balance)->impl->channels; }

void SetBalance(GstColorBalance* balance, GstColorBalanceChannel* channel, gint value) {
    const size_t i = PictureOfChannel(channel);
    if (i == kPictureCount) return;
    SetPicture(Self(balance), i, value);
    g_object_notify_by_pspec(G_OBJECT(balance), g_pictureSpecs[i]);
    gst_color_balance_value_changed(balance, channel, value);
}

gint GetBalance(GstColorBalance* balance, GstColorBalanceChannel* channel) {
    const size_t i = PictureOfChannel(channel);
    if (i == kPictureCount) return 0;
    Impl& m = *Self(balance)->impl;
    std::lock_guard<std::mutex> g(m.lock);
    return PictureValue(m, i);
}

GstColorBalanceType BalanceType(GstColorBalance*) { return GST_COLOR_BALANCE_HARDWARE; }

void tq4800_src_color_balance_init(GstColorBalanceInterface* iface) {
    iface->list_channels = ListChannels;
    iface->set_value = SetBalance;
    iface->get_value = GetBalance;
    iface->get_balance_type = BalanceType;
}

}  // namespace

tqsim::Session* Tq4800SrcSession(GstElement* element) {
    if (element == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(element, tq4800_src_get_type())) return nullptr;
    Impl& m = *Self(element)->impl;
    std::lock_guard<std::mutex> g(m.lock);
    return m.session.get();
}

gboolean RegisterTq4800Src(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(tq4800src_debug, "tq4800src", 0, "TQ4800 camera source");
    return gst_element_register(plugin, "tq4800src", GST_RANK_NONE, tq4800_src_get_type());
}

}  // namespace tqgst
