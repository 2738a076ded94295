/*
 * Generates what the camera sends on its video endpoint. StreamScene renders test patterns or a
 * loaded BMP as I420 pictures. On the PZ140, SensorWindow crops and scales that picture as the
 * COMPRESS registers say, and BuildFrame encodes it through tqenc; BuildStill synthesises raw
 * colour-site samples by undoing the tone curve, gains, offsets and matrix read from the chip.
 * VideoStream registers itself with the Camera as the isochronous source. IsoIn, paced by the bus
 * frame number from StartOfFrame, asks NextFrameLocked for a frame when one is due and hands it
 * out in packets with a one-byte header. Mutable stream state is guarded by lock_, which
 * NextFrameLocked expects to be held.
 */
#include "sim/camera/stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "encode/tq_encode.h"

namespace tqsim {

namespace {

// Saturates to 0..255: 300 gives 255 and -5 gives 0.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Integer BT.601 studio-range conversion: white (255, 255, 255) gives y = 16 + (56228 >> 8) = 235
// and u = v = 128.
void RgbToYuv(int r, int g, int b, int* y, int* u, int* v) {
    *y = 16 + ((66 * r + 129 * g + 25 * b + 128) >> 8);
    *u = 128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8);
    *v = 128 + ((112 * r - 94 * g - 18 * b + 128) >> 8);
}

// Little-endian; the top byte is cast first because p[3] << 24 in int would overflow for 0x80 and
// above.
uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

StreamScene StreamScene::Static() { return StreamScene(); }

StreamScene StreamScene::Bars() {
    StreamScene s;
    s.kind_ = Kind::Bars;
    return s;
}

StreamScene StreamScene::Moving() {
    StreamScene s;
    s.kind_ = Kind::Moving;
    return s;
}

bool StreamScene::FromBmp(const std::filesystem::path& file, StreamScene* scene, std::string* error) {
    // A file that cannot be opened reads as zero bytes and is reported as not a BMP.
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        *error = "not a BMP file";
        return false;
    }
    // Standard BMP header offsets: pixel data start at 10, width at 18, height at 22, bits per
    // pixel at 28, compression at 30.
    uint32_t offset = Load32(&b[10]);
    int32_t w = static_cast<int32_t>(Load32(&b[18]));
    int32_t h = static_cast<int32_t>(Load32(&b[22]));
    int bpp = b[28] | b[29] << 8;
    uint32_t compression = Load32(&b[30]);
    // A negative height marks rows stored top to bottom.
    bool topDown = h < 0;
    if (topDown) h = -h;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || (bpp != 24 && bpp != 32) || compression != 0) {
        *error = "only uncompressed 24- or 32-bit BMP pictures are supported";
        return false;
    }
    // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, stored as 12.
    size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) & ~size_t(3);
    // Checking offset first keeps b.size() - offset from wrapping.
    if (offset > b.size() || stride * static_cast<size_t>(h) > b.size() - offset) {
        *error = "BMP file is shorter than its pixels";
        return false;
    }
    scene->kind_ = Kind::Picture;
    scene->bmpWidth_ = w;
    scene->bmpHeight_ = h;
    scene->rgb_.assign(static_cast<size_t>(w) * h * 3, 0);
    for (int y = 0; y < h; y++) {
        // rgb_ is always top-down, so in a bottom-up file output row y is file row h - 1 - y.
        const uint8_t* row = &b[offset + stride * static_cast<size_t>(topDown ? y : h - 1 - y)];
        for (int x = 0; x < w; x++) {
            const uint8_t* px = row + x * (bpp / 8);
            uint8_t* out = &scene->rgb_[(static_cast<size_t>(y) * w + x) * 3];
            // BMP pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
            // skipped.
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
    }
    return true;
}

// A picture with what natural ones have: smooth shading, hard edges, fine
// texture and colour, deterministic for a given frame index.
void StreamScene::Render(int W, int H, uint64_t index, std::vector<uint8_t>& i420) const {
    // I420 layout: W×H luma, then U and V planes of (W/2)×(H/2) each; W and H must be even for the
    // planes to fill the buffer.
    i420.assign(static_cast<size_t>(W) * H * 3 / 2, 0);
    uint8_t* Y = i420.data();
    uint8_t* U = Y + static_cast<size_t>(W) * H;
    uint8_t* V = U + static_cast<size_t>(W / 2) * (H / 2);
    if (kind_ == Kind::Picture) {
        std::vector<int> us(static_cast<size_t>(W) * H), vs(static_cast<size_t>(W) * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Nearest-neighbour scaling: a 1280-wide picture rendered at 640 samples source
                // column 20 for column 10.
                int sx = x * bmpWidth_ / W, sy = y * bmpHeight_ / H;
                const uint8_t* p = &rgb_[(static_cast<size_t>(sy) * bmpWidth_ + sx) * 3];
                int yy, uu, vv;
                RgbToYuv(p[0], p[1], p[2], &yy, &uu, &vv);
                Y[static_cast<size_t>(y) * W + x] = Clamp(yy);
                us[static_cast<size_t>(y) * W + x] = uu;
                vs[static_cast<size_t>(y) * W + x] = vv;
            }
        // Chroma is first computed per pixel, then each 2×2 block is averaged with +2 for
        // rounding.
        for (int y = 0; y < H / 2; y++)
            for (int x = 0; x < W / 2; x++) {
                size_t a = static_cast<size_t>(2 * y) * W + 2 * x;
                U[static_cast<size_t>(y) * (W / 2) + x] = Clamp((us[a] + us[a + 1] + us[a + W] + us[a + W + 1] + 2) / 4);
                V[static_cast<size_t>(y) * (W / 2) + x] = Clamp((vs[a] + vs[a + 1] + vs[a + W] + vs[a + W + 1] + 2) / 4);
            }
        return;
    }
    if (kind_ == Kind::Bars) {
        // White, yellow, cyan, green, magenta, red, blue, black; a grey box
        // with a dark core crosses them, one step a frame.
        static const int kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                        {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
        // The box is at least 8 rows high and moves 7 pixels a frame, wrapping at W - box. At
        // 640×480 it is 96 wide, and frame 100 puts it at 700 % 544 = 156.
        const int box = std::max(8, H / 5);
        const int bx = static_cast<int>((index * 7) % static_cast<uint64_t>(std::max(1, W - box)));
        const int by = H / 2 - box / 2;
        auto inBox = [&](int x, int y) { return x >= bx && x < bx + box && y >= by && y < by + box; };
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // x * 8 / W picks one of eight equal-width bars.
                int v = kBars[x * 8 / W][0];
                // The inner half of the box is dark (40) and its border light (180).
                if (inBox(x, y)) v = (x - bx > box / 4 && x - bx < box * 3 / 4 && y - by > box / 4 && y - by < box * 3 / 4) ? 40 : 180;
                Y[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(v);
            }
        for (int y = 0; y < H / 2; y++)
            for (int x = 0; x < W / 2; x++) {
                // Each chroma sample follows the bar and box test of its top-left luma pixel, so
                // the box's chroma is neutral 128.
                const int* bar = kBars[2 * x * 8 / W];
                bool grey = inBox(2 * x, 2 * y);
                U[static_cast<size_t>(y) * (W / 2) + x] = static_cast<uint8_t>(grey ? 128 : bar[1]);
                V[static_cast<size_t>(y) * (W / 2) + x] = static_cast<uint8_t>(grey ? 128 : bar[2]);
            }
        return;
    }
    // t stays 0 unless the kind is Moving, so only Moving changes from frame to frame on this
    // path.
    double t = kind_ == Kind::Moving ? static_cast<double>(index) : 0.0;
    double cx = W * (0.35 + 0.15 * std::sin(t * 0.21)), cy = H * (0.5 + 0.2 * std::cos(t * 0.17));
    double radius = std::min(W, H) * 0.22;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double fx = static_cast<double>(x) / W, fy = static_cast<double>(y) / H;
            double v = 70 + 110 * fy + 25 * std::sin(fx * 9.0 + t * 0.3) * std::cos(fy * 5.0);
            double dx = x - cx, dy = y - cy;
            // Inside the ball radius the shading is replaced by a bright textured disc.
            if (dx * dx + dy * dy < radius * radius) v = 200 + 20 * std::cos(dx * 0.15) * std::sin(dy * 0.15);
            // A checkerboard of 4-pixel squares in the right part of the picture overrides both
            // shading and ball.
            if (x > W * 0.7 && x < W * 0.9 && y > H * 0.15 && y < H * 0.55) v = ((x / 4 + y / 4) & 1) ? 40 : 225;
            v += ((x * 7 + y * 13) % 9) - 4;  // sensor grain
            Y[static_cast<size_t>(y) * W + x] = Clamp(static_cast<int>(v));
        }
    for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) {
            double fx = 2.0 * x / W, fy = 2.0 * y / H;
            double dx = 2 * x - cx, dy = 2 * y - cy;
            bool ball = dx * dx + dy * dy < radius * radius;
            U[static_cast<size_t>(y) * (W / 2) + x] = Clamp(static_cast<int>(ball ? 90 : 110 + 40 * fx));
            V[static_cast<size_t>(y) * (W / 2) + x] = Clamp(static_cast<int>(ball ? 190 : 150 - 40 * fy));
        }
}

// camera_ is a reference, so the camera must outlive this stream; the destructor unregisters it
// again.
VideoStream::VideoStream(Camera& camera, StreamScene scene) : camera_(camera), scene_(std::move(scene)) {
    camera_.SetIsoSource(this);
}

VideoStream::~VideoStream() { camera_.SetIsoSource(nullptr); }

void VideoStream::SetScene(StreamScene scene) {
    std::lock_guard<std::mutex> g(lock_);
    scene_ = std::move(scene);
    // No mode built from registers has bits 5..7 set, so 0xFFFFFFFF never matches a real mode and
    // the next frame is rebuilt.
    cachedMode_ = 0xFFFFFFFF;
    cachedWindow_ = SensorWindow{};
}

void VideoStream::SetVideoInputScene(StreamScene scene) {
    std::lock_guard<std::mutex> g(lock_);
    // Used in place of scene_ while TV register 0 bit 6 selects the video input.
    videoInScene_ = std::move(scene);
}

void VideoStream::SetFault(Fault fault) {
    std::lock_guard<std::mutex> g(lock_);
    fault_ = fault;
}

void VideoStream::SetFrameRate(double fps) {
    std::lock_guard<std::mutex> g(lock_);
    // Zero or negative rates are ignored and the previous rate stays.
    if (fps > 0) fps_ = fps;
}

uint64_t VideoStream::FramesStarted() const {
    std::lock_guard<std::mutex> g(lock_);
    return started_;
}

uint64_t VideoStream::FramesSent() const {
    std::lock_guard<std::mutex> g(lock_);
    return finished_;
}

std::vector<uint8_t> VideoStream::LastFrame() const {
    std::lock_guard<std::mutex> g(lock_);
    return frame_;
}

void VideoStream::StartOfFrame(uint64_t frameNumber) {
    std::lock_guard<std::mutex> g(lock_);
    // IsoIn uses this number as its clock.
    busFrame_ = frameNumber;
}

uint32_t VideoStream::ModeFromRegisters(const Camera& camera) {
    if (camera.variant() == Variant::Base) {
        // USB 6 holds bits 8-17; USB 7 bits 0-3 (in 12-15) and 18-28 (in 0-10).
        uint32_t usb6 = camera.Peek(2, 6), usb7 = camera.Peek(2, 7);
        // Example: USB 6 = 0x001 and USB 7 = 0x3002 give 0x100 | 0x3 | 0x80000 = 0x00080103; USB 6
        // bit 0 lands on bit 8, which BuildFrame reads as the compression flag.
        return (usb6 & 0x3FF) << 8 | ((usb7 >> 12) & 0xF) | (usb7 & 0x7FF) << 18;
    }
    // COMPRESS 0 size; 8 flag; 10, 9, 12, 11 the coding fields.
    uint32_t c0 = camera.Peek(4, 0), c8 = camera.Peek(4, 8), c9 = camera.Peek(4, 9), c10 = camera.Peek(4, 10),
             c11 = camera.Peek(4, 11), c12 = camera.Peek(4, 12);
    // Bits 0..4 hold the size, bit 8 the flag, 3-bit fields fill bits 9..29 and bits 30..31 come
    // from COMPRESS 9; bits 5..7 stay zero.
    return (c0 & 0x1F) | (c8 & 1) << 8 | ((c10 >> 4) & 7) << 9 | (c10 & 7) << 12 | ((c9 >> 4) & 7) << 15 |
           ((c12 >> 4) & 7) << 18 | (c12 & 7) << 21 | ((c11 >> 4) & 7) << 24 | (c11 & 7) << 27 | (c9 & 3) << 30;
}

SensorWindow SensorWindow::FromCamera(const Camera& camera) {
    SensorWindow w;
    // Origins count in steps of 4 pixels; scales count sixteenths of a source pixel per output
    // pixel.
    w.x = 4 * camera.Peek(pz140::kCompress, 5);
    w.y = 4 * camera.Peek(pz140::kCompress, 4);
    w.horizontal = camera.Peek(pz140::kCompress, 7);
    w.vertical = camera.Peek(pz140::kCompress, 6);
    // A scale of 0 reads as 1:1: the scaler cannot stand still.
    if (w.horizontal == 0) w.horizontal = 16;
    if (w.vertical == 0) w.vertical = 16;
    // TV 0 bit 6: the picture comes from the video input (0x4A, 0x4B), not
    // the sensor (0x0A).
    w.sourceWidth = (camera.Peek(pz140::kTv, 0) & 0x40) ? 720 : 640;
    return w;
}

// Renders the whole source, then output pixel x reads source column x0 + x × horizontal / 16,
// clamped to the last column; at scale 32, column 10 reads x0 + 20.
void SensorWindow::Sample(const StreamScene& scene, uint64_t index, int W, int H, std::vector<uint8_t>& i420) const {
    std::vector<uint8_t> source;
    scene.Render(sourceWidth, sourceHeight, index, source);
    const uint8_t* sy = source.data();
    const uint8_t* su = sy + static_cast<size_t>(sourceWidth) * sourceHeight;
    const uint8_t* sv = su + static_cast<size_t>(sourceWidth / 2) * (sourceHeight / 2);
    auto col = [&](int x) { return std::min(sourceWidth - 1, this->x + x * horizontal / 16); };
    auto row = [&](int y) { return std::min(sourceHeight - 1, this->y + y * vertical / 16); };
    i420.assign(static_cast<size_t>(W) * H * 3 / 2, 0);
    uint8_t* Y = i420.data();
    uint8_t* U = Y + static_cast<size_t>(W) * H;
    uint8_t* V = U + static_cast<size_t>(W / 2) * (H / 2);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) Y[static_cast<size_t>(y) * W + x] = sy[static_cast<size_t>(row(y)) * sourceWidth + col(x)];
    for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) {
            // Chroma takes the source sample under the block's top-left luma position, halved into
            // chroma coordinates.
            size_t at = static_cast<size_t>(row(2 * y) / 2) * (sourceWidth / 2) + col(2 * x) / 2;
            U[static_cast<size_t>(y) * (W / 2) + x] = su[at];
            V[static_cast<size_t>(y) * (W / 2) + x] = sv[at];
        }
}

bool VideoStream::BuildFrame(Variant variant, uint32_t mode, const StreamScene& scene, const SensorWindow& window,
                             uint64_t index, std::vector<uint8_t>& frame, std::string* error) {
    frame.clear();
    int w, h;
    // Only PZ140 is served here; mode bits 0..2 name the picture size.
    if (variant != Variant::PZ140 || !tqenc::VisibleSize(tqenc::Kind::RHS2, static_cast<int>(mode & 7), &w, &h)) {
        *error = "mode names no picture size";
        return false;
    }
    std::vector<uint8_t> picture;
    window.Sample(scene, index, w, h, picture);
    // U starts at w×h and V at w×h × 5/4, with strides w and w/2.
    tqenc::Picture420 p{w, h, picture.data(), picture.data() + static_cast<size_t>(w) * h,
                        picture.data() + static_cast<size_t>(w) * h * 5 / 4, w, w / 2};
    bool ok;
    // Bit 8 chooses a compressed frame; otherwise the picture goes out raw.
    if (mode & 0x100) {
        tqenc::EncodeOptions options;
        options.keepModeWord = true;
        options.refineIterations = 0;
        // The still-size bits (3-4) ride in the header but are no coding field.
        ok = tqenc::EncodeFrameEx(tqenc::Kind::RHS2, mode & ~0x18u, p, options, frame, nullptr, error);
    } else {
        ok = tqenc::EncodeRawFrame(tqenc::Kind::RHS2, p, frame, error);
    }
    if (!ok) return false;
    // The low five header bits take mode bits 0..4, restoring the still-size bits cleared for the
    // encoder; the encoder's top three bits stay.
    if (!frame.empty()) frame[0] = static_cast<uint8_t>((frame[0] & 0xE0) | (mode & 0x1F));
    return true;
}

bool VideoStream::BuildFrame(Variant variant, uint32_t mode, const StreamScene& scene, uint64_t index,
                             std::vector<uint8_t>& frame, std::string* error) {
    // PZ140 delegates with a default window; the rest serves the base chip and any other variant.
    if (variant == Variant::PZ140) return BuildFrame(variant, mode, scene, SensorWindow{}, index, frame, error);
    frame.clear();
    tqenc::Kind kind = variant == Variant::Base ? tqenc::Kind::RHC2 : tqenc::Kind::RHS2;
    int w, h;
    if (variant == Variant::Base) {
        // Mode bits 0..1: 0 gives 640×480, 1 gives 320×240, 2 gives 160×120, and 3 is rejected.
        static const int sizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
        if ((mode & 3) == 3) {
            *error = "mode names no picture size";
            return false;
        }
        w = sizes[mode & 3][0];
        h = sizes[mode & 3][1];
    } else if (!tqenc::VisibleSize(kind, static_cast<int>(mode & 7), &w, &h)) {
        *error = "mode names no picture size";
        return false;
    }
    std::vector<uint8_t> picture;
    scene.Render(w, h, index, picture);
    tqenc::Picture420 p{w, h, picture.data(), picture.data() + static_cast<size_t>(w) * h,
                        picture.data() + static_cast<size_t>(w) * h * 5 / 4, w, w / 2};
    bool ok;
    if (mode & 0x100) {
        tqenc::EncodeOptions options;
        options.keepModeWord = true;  // the header must carry the mode the driver set
        options.refineIterations = 0;
        // For the base chip, mode bits 4..7 and 30..31 are cleared before encoding.
        uint32_t word = variant == Variant::Base ? (mode & 0x3FFFFF0F) : mode;
        ok = tqenc::EncodeFrameEx(kind, word, p, options, frame, nullptr, error);
    } else {
        ok = tqenc::EncodeRawFrame(kind, p, frame, error);
    }
    if (!ok) return false;
    // The patch needs seven header bytes: byte 1's low nibble gets mode bits 0..3, bytes 4 and 5
    // bits 8..23, and byte 6's low six bits bits 24..29.
    if (variant == Variant::Base && frame.size() >= 7) {
        // The bridge marks its frames and repeats the mode in the header.
        frame[0] |= 0x01;
        frame[1] = static_cast<uint8_t>((frame[1] & 0xF0) | (mode & 0x0F));
        frame[4] = static_cast<uint8_t>(mode >> 8);
        frame[5] = static_cast<uint8_t>(mode >> 16);
        frame[6] = static_cast<uint8_t>((frame[6] & 0xC0) | ((mode >> 24) & 0x3F));
    }
    return true;
}

uint64_t VideoStream::StillsSent() const {
    std::lock_guard<std::mutex> g(lock_);
    return stills_;
}

SensorTuning SensorTuning::FromCamera(const Camera& camera) {
    // The registers the still colour block is read from.
    const bool pz = camera.variant() == Variant::PZ140;
    const uint8_t bank = pz ? pz140::kCcdsp : base::kImage;
    // Gains sit at CCDSP 81..84 on the PZ140 and IP 39..42 on the base chip; both keep offsets at
    // 17..20, the matrix at 8..16 and the black level at register 2.
    const uint16_t gainAt = pz ? 81 : 39;
    SensorTuning t;
    for (int i = 0; i < 4; i++) {
        // Offsets are read as signed bytes: 0xFC becomes -4.
        t.offset[i] = static_cast<int8_t>(camera.Peek(bank, static_cast<uint16_t>(17 + i)));
        t.gain[i] = static_cast<uint8_t>(camera.Peek(bank, static_cast<uint16_t>(gainAt + i)));
    }
    for (int i = 0; i < 9; i++) t.matrix[i] = static_cast<int8_t>(camera.Peek(bank, static_cast<uint16_t>(8 + i)));
    t.black = static_cast<uint8_t>(camera.Peek(bank, 2));
    return t;
}

namespace {

// The development's tone curve at every sixteenth input; the sensor answers
// with its inverse so that light comes out as the scene has it.
constexpr int kToneKnots[17] = {0,   24,  74,  105, 131, 153, 171, 186, 199,
                                208, 217, 224, 231, 238, 245, 252, 255};

double ToneInverse(double out) {
    if (out <= 0) return 0;
    for (int k = 1; k < 17; k++)
        if (out <= kToneKnots[k]) {
            // Linear interpolation between knots: an output of 100 lies between 74 and 105, giving
            // 32 + 26 × 16 / 31 ≈ 45.4. The last segment ends at input 255, not 256.
            int in0 = (k - 1) * 16, in1 = k == 16 ? 255 : k * 16;
            return in0 + (out - kToneKnots[k - 1]) * (in1 - in0) / (kToneKnots[k] - kToneKnots[k - 1]);
        }
    // Outputs above 255 map to 255.
    return 255;
}

// Inverse of the 3x3 matrix m / 16; identity when m is singular.
std::array<double, 9> InverseMatrix(const int* m) {
    double a[9];
    for (int i = 0; i < 9; i++) a[i] = m[i] / 16.0;
    // Adjugate over determinant; a near-singular matrix (|det| < 1e-6) gives identity. The 0x10
    // diagonal has det 1 and inverts to itself.
    double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                 a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (std::fabs(det) < 1e-6) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
            (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
            (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

}  // namespace

void StreamScene::RenderRgb(int width, int height, uint64_t index, std::vector<uint8_t>& rgb) const {
    std::vector<uint8_t> yuv;
    Render(width, height, index, yuv);
    const uint8_t* Y = yuv.data();
    const uint8_t* U = Y + width * height;
    const uint8_t* V = U + (width / 2) * (height / 2);
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Inverse of RgbToYuv; each 2×2 block shares one U and V. Y = 235 with neutral chroma
            // gives (298 × 219 + 128) >> 8 = 255 in all three channels.
            int c = Y[y * width + x] - 16, d = U[(y / 2) * (width / 2) + x / 2] - 128,
                e = V[(y / 2) * (width / 2) + x / 2] - 128;
            uint8_t* out = &rgb[3 * (static_cast<size_t>(y) * width + x)];
            out[0] = Clamp((298 * c + 409 * e + 128) >> 8);
            out[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = Clamp((298 * c + 516 * d + 128) >> 8);
        }
}

void VideoStream::BuildStill(uint32_t mode, const StreamScene& scene, uint64_t index, const SensorTuning& tuning,
                             std::vector<uint8_t>& frame) {
    // Callers that pass no variant get the base-chip layout.
    BuildStill(Variant::Base, mode, scene, index, tuning, frame);
}

void VideoStream::BuildStill(Variant variant, uint32_t mode, const StreamScene& scene, uint64_t index,
                             const SensorTuning& tuning, std::vector<uint8_t>& frame) {
    // Stills are always 640×480, whatever size the mode names for video.
    constexpr int W = 640, H = 480;
    const bool pz = variant == Variant::PZ140;
    // The sample code is in mode bits 3..4 on the PZ140 and 2..3 on the base chip.
    uint32_t code = pz ? (mode >> 3) & 3 : (mode >> 2) & 3;
    std::vector<uint8_t> picture;
    scene.RenderRgb(W, H, index, picture);
    // Code 2 is one byte per sample (640×480 = 307200), code 3 is 12 bits per sample packed three
    // bytes per pair (460800), and anything else is two bytes per sample (614400).
    size_t samples = code == 2 ? 307200 : code == 3 ? 460800 : 614400;
    const size_t header = pz ? 9 : 7;
    frame.assign(header + samples, 0);
    if (pz) {
        // PZ140 marks a still in byte 0 (0x40) of a 9-byte header; the base chip marks it in byte
        // 1 (0x80) of a 7-byte header that otherwise mirrors its video header.
        frame[0] = static_cast<uint8_t>((mode & 0x1F) | 0x40);  // the still flag
        frame[1] = 0;  // raw samples
    } else {
        frame[0] = 0x01;
        frame[1] = static_cast<uint8_t>((mode & 0x0F) | 0x80);  // the still flag
        frame[4] = static_cast<uint8_t>(mode >> 8);
        frame[5] = static_cast<uint8_t>(mode >> 16);
        frame[6] = static_cast<uint8_t>((mode >> 24) & 0x3F);
    }
    uint8_t* out = frame.data() + header;
    // Seeding from the frame index makes each still reproducible; the linear congruential step
    // below adds noise of -2..+2 taken from the top four bits.
    uint32_t noise = 0x2545F491u ^ static_cast<uint32_t>(index);
    // The matrix is undone first, so that after development the colour comes out as rendered.
    const std::array<double, 9> unmix = InverseMatrix(tuning.matrix);
    // What one 10-bit sample must be for the development to give `level` at
    // a site of colour block index `s`: black level, offset and gain undone.
    double siteLevel[4][256];
    for (int s = 0; s < 4; s++)
        for (int level = 0; level < 256; level++) {
            double v = ToneInverse(level);
            // Gain 64 is unity: with gain 64, offset 0 and black 0, level 0 gives raw8 = 0.5 and a
            // sample of 2. A zero gain gives 255, and offset / 4 is integer division of a signed
            // byte.
            double raw8 = tuning.gain[s] > 0 ? (v + 0.5) * 64.0 / tuning.gain[s] - tuning.offset[s] / 4 : 255.0;
            // Samples are 10-bit: the level is multiplied by 4 and the black level is added with
            // its two low bits cleared.
            siteLevel[s][level] = raw8 * 4.0 + (tuning.black & ~3);
        }
    std::vector<uint16_t> site(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* rgb = &picture[3 * (static_cast<size_t>(y) * W + x)];
            // Phase 1: row 0 A G A G..., row 1 G C G C...; A red, C blue.
            int colour, s;
            // s names the colour-block register: 0 red, 1 green on red rows, 3 green on blue rows,
            // 2 blue; `colour` picks the row of unmix.
            if ((y & 1) == 0) (x & 1) == 0 ? (colour = 0, s = 0) : (colour = 1, s = 1);
            else (x & 1) == 0 ? (colour = 1, s = 3) : (colour = 2, s = 2);
            double want = unmix[3 * colour] * rgb[0] + unmix[3 * colour + 1] * rgb[1] + unmix[3 * colour + 2] * rgb[2];
            // Rounded to the nearest 8-bit level and clamped so it can index siteLevel.
            int level = want < 0 ? 0 : want > 255 ? 255 : static_cast<int>(want + 0.5);
            noise = noise * 1664525u + 1013904223u;
            int value = static_cast<int>(siteLevel[s][level]) + static_cast<int>((noise >> 28) % 5) - 2;
            // Clamped to the 10-bit range 0..1023.
            site[static_cast<size_t>(y) * W + x] = static_cast<uint16_t>(value < 0 ? 0 : value > 1023 ? 1023 : value);
        }
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint16_t v = site[static_cast<size_t>(y) * W + x];
            size_t i = static_cast<size_t>(y) * W + x;
            if (code == 2) {
                // Odd rows go out with each pair of bytes exchanged.
                size_t at = (y & 1) ? (i ^ 1) : i;
                // W is even, so i ^ 1 swaps bytes within the same row; v >> 2 keeps the top 8 of
                // the 10 bits.
                out[at] = static_cast<uint8_t>(v >> 2);
            } else if (code == 3) {
                // Two 12-bit samples share three bytes. The even one puts its low 8 bits in byte 0
                // and its high 4 in byte 1's low nibble; the odd one puts its low 4 in byte 1's
                // high nibble and its high 8 in byte 2. For example, 0x3FF becomes v12 = 0xFFC.
                uint16_t v12 = static_cast<uint16_t>(v << 2);
                size_t at = i / 2 * 3;
                if ((i & 1) == 0) {
                    out[at] = static_cast<uint8_t>(v12);
                    out[at + 1] = static_cast<uint8_t>((out[at + 1] & 0xF0) | (v12 >> 8));
                } else {
                    out[at + 1] = static_cast<uint8_t>((out[at + 1] & 0x0F) | ((v12 & 0x0F) << 4));
                    out[at + 2] = static_cast<uint8_t>(v12 >> 4);
                }
            } else {
                // 16-bit little-endian, with the value in the low 10 bits.
                out[2 * i] = static_cast<uint8_t>(v);
                out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
}

// Caller holds lock_. A changed still-trigger count yields one still, however many triggers
// arrived since the last one; the packet-size argument is not used.
bool VideoStream::NextFrameLocked(uint32_t) {
    uint32_t mode = ModeFromRegisters(camera_);
    std::string error;
    uint32_t triggers = camera_.StillTriggers();
    if (triggers != triggersSeen_) {
        // The driver asked for a picture: the next frame is a raw still.
        triggersSeen_ = triggers;
        BuildStill(camera_.variant(), mode, scene_, index_++, SensorTuning::FromCamera(camera_), frame_);
        sendingStill_ = true;
        stills_++;
        return true;
    }
    sendingStill_ = false;
    if (camera_.variant() == Variant::PZ140) {
        const SensorWindow window = SensorWindow::FromCamera(camera_);
        // A 720-wide source means the video input; returning false here leaves IsoIn sending idle
        // packets until the decoder locks.
        const bool videoIn = window.sourceWidth == 720;
        if (videoIn) {
            // The decoder passes a picture on only while it is locked.
            Camera::DecoderSignal signal = camera_.Signal();
            if (signal != Camera::DecoderSignal::Locked81 && signal != Camera::DecoderSignal::LockedA1) return false;
        }
        const StreamScene& scene = videoIn ? videoInScene_ : scene_;
        // Static and Picture scenes look the same every frame, so their encoded frame is reused
        // while mode and window match; other kinds are rebuilt.
        const bool still = scene.kind() == StreamScene::Kind::Static || scene.kind() == StreamScene::Kind::Picture;
        if (still && mode == cachedMode_ && window == cachedWindow_) {
            frame_ = cached_;
        } else if (!BuildFrame(camera_.variant(), mode, scene, window, index_, frame_, &error)) {
            return false;
        } else if (still) {
            cachedMode_ = mode;
            cachedWindow_ = window;
            cached_ = frame_;
        }
        // index_ advances even when the cache is used, so a later rebuild continues the frame
        // count.
        index_++;
        // An empty frame counts as no frame.
        return !frame_.empty();
    }
    // On this path the cache key is the mode alone, and only Moving scenes are rebuilt every
    // frame.
    if (scene_.kind() != StreamScene::Kind::Moving && mode == cachedMode_) {
        frame_ = cached_;
    } else if (!BuildFrame(camera_.variant(), mode, scene_, index_, frame_, &error)) {
        return false;
    } else if (scene_.kind() != StreamScene::Kind::Moving) {
        cachedMode_ = mode;
        cached_ = frame_;
    }
    index_++;
    return !frame_.empty();
}

uint32_t VideoStream::IsoIn(uint8_t, uint8_t* buffer, uint32_t P, uint32_t* status) {
    *status = usbsim::kUsbdSuccess;
    // Status is success even when nothing is returned; packets shorter than 2 bytes or a disabled
    // stream give 0 bytes.
    if (P < 2 || !camera_.StreamEnabled()) return 0;
    std::lock_guard<std::mutex> g(lock_);
    if (fault_ == Fault::RandomPackets) {
        // The whole packet is random, with no header byte.
        for (uint32_t i = 0; i < P; i++) buffer[i] = static_cast<uint8_t>(random_());
        return P;
    }
    // The camera keeps time in bus frames: when the bus catches up after a
    // stall, its frames still come one millisecond apart for the camera.
    int64_t now = static_cast<int64_t>(busFrame_) * 10000;
    // now is in 100 ns units (10000 per 1 ms bus frame), and a frame lasts 1e7 / fps of them: at
    // 30 fps that is 333333, so a frame starts every 34 bus frames. A pending still trigger starts
    // one at once, and any fault other than None stops new frames.
    if (!sending_ && fault_ == Fault::None && (now >= nextFrameAt_ || camera_.StillTriggers() != triggersSeen_) &&
        NextFrameLocked(P - 1)) {
        sending_ = true;
        sent_ = 0;
        started_++;
        nextFrameAt_ = now + static_cast<int64_t>(1e7 / fps_);
    }
    if (!sending_) {
        // An idle packet is 0xFF followed by zeros.
        buffer[0] = 0xFF;
        std::memset(buffer + 1, 0, P - 1);
        return P;
    }
    // Header 0x00 opens a frame; later packets count 1..0xFE and wrap to 1, so neither 0x00 nor
    // the idle 0xFF appears inside a frame.
    buffer[0] = sent_ == 0 ? 0x00 : sequence_;
    // Each packet carries up to P - 1 payload bytes and is zero-padded. With P = 1023, a 3000-byte
    // frame goes out as 1022, 1022 and 956 bytes plus 66 zeros, headed 00, 01, 02.
    size_t n = std::min<size_t>(P - 1, frame_.size() - sent_);
    std::memcpy(buffer + 1, frame_.data() + sent_, n);
    std::memset(buffer + 1 + n, 0, P - 1 - n);
    sent_ += n;
    // sent_ == n holds only right after the first packet, which sets the count to 1.
    sequence_ = sent_ == n ? 1 : (sequence_ == 0xFE ? 1 : static_cast<uint8_t>(sequence_ + 1));
    // The next frame starts in a later call, once its time has come or a still is triggered.
    if (sent_ >= frame_.size()) {
        sending_ = false;
        finished_++;
    }
    return P;
}

}  // namespace tqsim
