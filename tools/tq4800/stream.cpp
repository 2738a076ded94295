// tq4800 stream: live video from the simulated camera through the driver, as
// a capture application receives it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/imgcls/tb140.h"
#include "platform/nt/kernel_control.h"
#include "tools/avi/avi.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

namespace {

// Stores v as 4 bytes at offset at, in host byte order; b must hold at least at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// The driver hands over one frame in the previous format when a client
// switches between a camera format and planar YUV of the same size.
bool DeliversPreviousFormat(DWORD previous, DWORD current) {
    // The camera's own compressed formats.
    auto camera = [](DWORD f) { return f == FOURCC_RHC1 || f == FOURCC_RHC2 || f == FOURCC_RHS1 || f == FOURCC_RHS2; };
    auto planar = [](DWORD f) { return f == FOURCC_I420 || f == FOURCC_IYUV; };
    // True only when the switch crosses between the two groups. RHC1 to I420 is true, but RHC1 to
    // RHC2 and I420 to IYUV are false.
    return (camera(previous) && planar(current)) || (planar(previous) && camera(current));
}

// Returns user plus system CPU time of the whole process. Microseconds are added before dividing,
// so 1 s + 600000 µs and 0 s + 500000 µs give 2.1 s.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A picture a person can open: bottom-up BGR rows with their padding.
void WriteBmp(const std::filesystem::path& file, const uint8_t* bgrBottomUp, int w, int h) {
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes and a stride of 16.
    size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t(3);
    // 54 is the 14-byte file header followed by the 40-byte info header.
    std::vector<uint8_t> out(54 + stride * h, 0);
    out[0] = 'B';
    out[1] = 'M';
    // The writes are the file size at 2, the pixel offset 54 at 10, the info header size 40 at 14,
    // the width and height at 18 and 22, 1 plane at 26 and 24 bits at 28. Zeros elsewhere mean no
    // compression, and a positive height means the rows run bottom-up.
    uint32_t size = static_cast<uint32_t>(out.size());
    std::memcpy(&out[2], &size, 4);
    uint32_t v = 54;
    std::memcpy(&out[10], &v, 4);
    v = 40;
    std::memcpy(&out[14], &v, 4);
    std::memcpy(&out[18], &w, 4);
    std::memcpy(&out[22], &h, 4);
    out[26] = 1;
    out[28] = 24;
    // The input rows are packed at w × 3 bytes; only the output is padded, and its padding stays
    // zero.
    for (int y = 0; y < h; y++) std::memcpy(&out[54 + stride * y], bgrBottomUp + static_cast<size_t>(y) * w * 3, w * 3u);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// I420 is the full Y plane followed by U and then V, each (w/2) × (h/2), so every 2×2 block of
// pixels shares one U and one V sample.
void I420ToBgrBottomUp(const uint8_t* i420, int w, int h, std::vector<uint8_t>& bgr) {
    bgr.resize(static_cast<size_t>(w) * h * 3);
    const uint8_t* Y = i420;
    const uint8_t* U = Y + static_cast<size_t>(w) * h;
    const uint8_t* V = U + static_cast<size_t>(w / 2) * (h / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // An integer YUV-to-RGB conversion with offsets of 16 and 128 and coefficients scaled
            // by 256; adding 128 rounds before the >> 8. For Y=235 and U=V=128, c=219, and
            // (298×219+128)>>8 = 255 on all three channels, which is white.
            int c = Y[static_cast<size_t>(y) * w + x] - 16, d = U[(y / 2) * (w / 2) + x / 2] - 128,
                e = V[(y / 2) * (w / 2) + x / 2] - 128;
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Source row y goes to row h−1−y, which turns top-down input into bottom-up BGR.
            uint8_t* p = &bgr[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            p[0] = clamp((298 * c + 516 * d + 128) >> 8);
            p[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            p[2] = clamp((298 * c + 409 * e + 128) >> 8);
        }
}

}  // namespace

// Checks the options, starts the camera, opens a channel and chooses the format. It then reads
// count frames into raw files and BMPs, an AVI, or both, and prints statistics and the leak
// report. Returns 2 on bad options, 1 on a failed run or leaked memory.
int Stream(Args& args) {
    tqsim::SessionOptions o;
    if (!TakeSessionOptions(args, &o, true)) return 2;
    // Only looks an option up and gives "" when it is absent; nothing is removed from args.
    auto need = [&](const char* name) -> std::string {
        auto it = args.options.find(name);
        return it == args.options.end() ? std::string() : it->second;
    };
    std::string format = need("format"), size = need("size"), frames = need("frames"), out = need("out");
    std::string aviPath = need("avi");
    // At least one of --out and --avi must be given.
    if (format.empty() || size.empty() || frames.empty() || (out.empty() && aviPath.empty())) {
        std::fprintf(stderr, "tq4800: stream needs --format, --size, --frames and --out or --avi\n");
        return 2;
    }
    const bool pz = o.variant == tqsim::Variant::PZ140;
    uint32_t fourcc;
    // RHC1 and RHC2 are accepted only on the base camera and RHS2 only on pz140; I420 and RGB24
    // are accepted on both. RGB24 is requested as fourcc 0.
    if (format == "RHC1" && !pz) fourcc = FOURCC_RHC1;
    else if (format == "RHC2" && !pz) fourcc = FOURCC_RHC2;
    else if (format == "RHS2" && pz) fourcc = FOURCC_RHS2;
    else if (format == "I420") fourcc = FOURCC_I420;
    else if (format == "RGB24") fourcc = 0;
    else {
        std::fprintf(stderr, "tq4800: unknown format '%s' (%s, I420 or RGB24)\n", format.c_str(),
                     pz ? "RHS2" : "RHC1, RHC2");
        return 2;
    }
    // An AVI records only the camera's own formats, never I420 or RGB24.
    if (!aviPath.empty() && fourcc != FOURCC_RHC1 && fourcc != FOURCC_RHC2 && fourcc != FOURCC_RHS2) {
        std::fprintf(stderr, "tq4800: --avi records the camera's own formats (RHC1, RHC2 or RHS2)\n");
        return 2;
    }
    const std::string channelName = need("channel");
    // An empty value or "0" selects channel 0; "1" is allowed only on pz140.
    const bool videoInput = channelName == "1";
    if (!channelName.empty() && channelName != "0" && !(videoInput && pz)) {
        std::fprintf(stderr, "tq4800: --channel takes 0, or 1 (the video input) on the pz140 camera\n");
        return 2;
    }
    // Without --signal the decoder is locked.
    tqsim::Camera::DecoderSignal signal = tqsim::Camera::DecoderSignal::Locked81;
    std::string signalName = need("signal");
    if (signalName == "none") signal = tqsim::Camera::DecoderSignal::None;
    else if (signalName == "searching") signal = tqsim::Camera::DecoderSignal::Searching;
    else if (!signalName.empty() && signalName != "locked") {
        std::fprintf(stderr, "tq4800: --signal takes locked, searching or none\n");
        return 2;
    }
    unsigned width = 0, height = 0;
    // "320x240" gives 320 and 240; "320" alone fails because both numbers are needed.
    if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2) {
        std::fprintf(stderr, "tq4800: --size takes WxH\n");
        return 2;
    }
    // strtol gives 0 for text that is not a number, which the range check refuses.
    long count = std::strtol(frames.c_str(), nullptr, 10);
    if (count <= 0 || count > 100000) {
        std::fprintf(stderr, "tq4800: --frames takes a count from 1 to 100000\n");
        return 2;
    }
    tqsim::StreamScene scene = tqsim::StreamScene::Static();
    std::string sceneName = need("scene");
    if (sceneName == "moving") {
        scene = tqsim::StreamScene::Moving();
    } else if (!sceneName.empty() && sceneName != "static") {
        std::string error;
        if (!tqsim::StreamScene::FromBmp(sceneName, &scene, &error)) {
            std::fprintf(stderr, "tq4800: scene %s: %s\n", sceneName.c_str(), error.c_str());
            return 2;
        }
    }
    double speed = 1.0;
    // strtod gives 0 for text that is not a number, which the check below refuses.
    if (!need("speed").empty()) speed = std::strtod(need("speed").c_str(), nullptr);
    if (!(speed > 0)) {
        std::fprintf(stderr, "tq4800: --speed takes a positive factor\n");
        return 2;
    }
    std::vector<std::pair<ULONG, LONG>> settings;
    if (!ParseSettings(args.sets, &settings)) return 2;
    // A speed other than 1 is accepted only on the simulated bus.
    if (o.usb.kind != tqsim::UsbChoice::Kind::SimulatedBus && speed != 1.0) {
        std::fprintf(stderr, "tq4800: --speed runs the simulated bus only; a camera over USB keeps real time\n");
        return 2;
    }
    if (!out.empty()) std::filesystem::create_directories(out);
    // The clock scale is set before the session is made.
    ntsim::SetClockScale(speed);

    int rc = 0;
    {
        tqsim::Session session(o);
        if (ReportUsbFailure("stream", session)) return 1;
        session.video().SetScene(scene);
        session.camera().SetDecoderSignal(signal);
        imgcls::ClassDriver& cls = session.classDriver();
        NTSTATUS st = session.PlugAndStart();
        // The pz140 video input is channel TQ4800CH1; everything else uses TQ4800CH0.
        if (NT_SUCCESS(st)) st = cls.OpenChannel(videoInput ? u"TQ4800CH1" : u"TQ4800CH0");
        if (!NT_SUCCESS(st)) {
            std::fprintf(stderr, "tq4800: the camera could not be opened (0x%08X)\n", static_cast<unsigned>(st));
            return 1;
        }
        ApplySettings(cls, settings);
        // Same 104-byte block as ApplySettings, with PROP_FORMAT as the id.
        std::vector<uint8_t> block(40 + 64, 0);
        Put32(block, 0, 40);
        Put32(block, 4, 64);
        Put32(block, 8, PROP_FORMAT);
        // The data is laid out as a BITMAPINFOHEADER: its size 40, then width, height and, at
        // offset 16 of it, the compression fourcc.
        Put32(block, 40, 40);
        Put32(block, 44, width);
        Put32(block, 48, height);
        Put32(block, 56, fourcc);
        st = cls.Control(2, block.data());
        // The second model keeps delivering the format of before until the
        // format is chosen again: its clients choose twice.
        if (NT_SUCCESS(st) && pz) st = cls.Control(2, block.data());
        // The channel record holds the format row the driver actually chose.
        auto chan = static_cast<PCHANNEL_EXTENSION>(cls.ChannelRecord());
        ULONG row = chan->FormatIndex;
        const UCHAR* fmt = IMGPROP_FormatRow(session.Record(), row);
        // A success status is not enough: the chosen row must carry the requested fourcc at 16,
        // width at 4 and height at 8.
        if (!NT_SUCCESS(st) || IMG_Load32(fmt + 16) != fourcc || IMG_Load32(fmt + 4) != width ||
            IMG_Load32(fmt + 8) != height) {
            std::fprintf(stderr, "tq4800: the camera offers no %s %ux%u format\n", format.c_str(), width, height);
            cls.CloseChannel();
            return 1;
        }
        // The image size at offset 20 of the row sizes the read buffer and marks a complete frame.
        DWORD image = IMG_Load32(fmt + 20);
        // Recorded as a capture application does: the stream's format is the
        // format row, its rate the channel's frame rate.
        tqavi::Writer avi;
        if (!aviPath.empty()) {
            // A frame rate outside 1 to 1000 falls back to 30.
            DWORD rate = chan->FrameRate >= 1 && chan->FrameRate <= 1000 ? chan->FrameRate : 30;
            std::string error;
            if (!avi.Open(aviPath, fmt, rate, 1, &error)) {
                std::fprintf(stderr, "tq4800: %s\n", error.c_str());
                cls.CloseChannel();
                return 1;
            }
        }
        // The stream starts only after the AVI has opened, so a failure to open never leaves a
        // stream running.
        st = cls.Control(3);
        if (NT_SUCCESS(st)) st = cls.Control(5);
        if (!NT_SUCCESS(st)) {
            std::fprintf(stderr, "tq4800: the stream did not start (0x%08X)\n", static_cast<unsigned>(st));
            cls.CloseChannel();
            return 1;
        }
        // Baselines for the statistics, taken just before the first read.
        uint64_t sentBefore = session.video().FramesSent();
        double cpuBefore = CpuSeconds();
        int64_t timeBefore = ntsim::Now100ns();
        long delivered = 0, failed = 0, otherFormat = 0;
        std::unique_ptr<imgcls::ClassDriver::Read> unfinished;
        // One buffer of image bytes is reused for every read, and each frame is written out before
        // the next read starts.
        std::vector<uint8_t> buffer(image), bgr;
        for (long i = 0; i < count; i++) {
            // Worked out before the read starts, from the fourcc of the channel's previous format
            // row against the one requested.
            bool previousFormat =
                DeliversPreviousFormat(IMG_Load32(IMGPROP_FormatRow(session.Record(), chan->PrevFormat) + 16), fourcc);
            auto read = cls.StartRead(buffer.data(), image);
            // Each read gets 60 seconds to complete.
            if (!read || !imgcls::ClassDriver::WaitRead(*read, 60000)) {
                std::fprintf(stderr, "tq4800: read %ld did not complete\n", i);
                // Still the driver's until the stream stops: kept until then.
                unfinished = std::move(read);
                rc = 1;
                break;
            }
            // Checked after each completed read; an unplugged camera waits up to 10 seconds for
            // removal and ends the loop.
            if (session.CameraGone()) {
                session.WaitUntilRemoved(10000);
                std::fprintf(stderr, "tq4800: the camera was unplugged after %ld frames\n", delivered);
                rc = 1;
                break;
            }
            // Failed or empty reads are counted but neither delivered nor written. i still
            // advances, so count limits reads, not delivered frames.
            if (read->status != STATUS_SUCCESS || read->information == 0) {
                failed++;
                continue;
            }
            if (avi.is_open()) {
                std::string error;
                // Counted as delivered but kept out of the recording.
                if (previousFormat) {
                    otherFormat++;  // not a frame of the recorded stream
                } else if (!avi.AddFrame(buffer.data(), read->information, &error)) {
                    std::fprintf(stderr, "tq4800: %s\n", error.c_str());
                    rc = 1;
                    break;
                }
            }
            delivered++;
            if (out.empty()) continue;
            char name[32];
            // Files are named by read number i, so a failed read leaves a gap, for example after
            // frame-0007.
            std::snprintf(name, sizeof name, "frame-%04ld", i);
            std::filesystem::path base = std::filesystem::path(out) / name;
            // The raw file holds exactly the bytes read, whatever their number.
            std::ofstream(base.string() + ".raw", std::ios::binary)
                .write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(read->information));
            // A BMP is written only for a complete frame: RGB24 as it is, and I420 after
            // conversion.
            if (read->information == image && fourcc == 0) WriteBmp(base.string() + ".bmp", buffer.data(), width, height);
            if (read->information == image && fourcc == FOURCC_I420) {
                I420ToBgrBottomUp(buffer.data(), width, height, bgr);
                WriteBmp(base.string() + ".bmp", bgr.data(), width, height);
            }
        }
        // Measured before the stream stops, so the stopping is not counted.
        double seconds = static_cast<double>(ntsim::Now100ns() - timeBefore) / 1e7;
        double cpu = CpuSeconds() - cpuBefore;
        uint64_t sent = session.video().FramesSent() - sentBefore;
        cls.Control(6);
        // The unfinished read is awaited after control 6 stops the stream and before control 4 and
        // the channel close.
        if (unfinished) imgcls::ClassDriver::WaitRead(*unfinished, 60000);
        unfinished.reset();
        cls.Control(4);
        cls.CloseChannel();
        session.Remove();
        std::printf("frames delivered: %ld\n", delivered);
        // Dropped frames are reported only without a real device and never go below 0.
        if (o.usb.kind != tqsim::UsbChoice::Kind::Device)
            std::printf("frames dropped: %llu (sent by the camera and not read)\n",
                        static_cast<unsigned long long>(sent > static_cast<uint64_t>(delivered) ? sent - delivered : 0));
        std::printf("reads without a picture: %ld\n", failed);
        if (avi.is_open()) {
            // The count is taken before Close.
            uint32_t recorded = avi.frames();
            std::string error;
            if (!avi.Close(&error)) {
                std::fprintf(stderr, "tq4800: %s\n", error.c_str());
                rc = 1;
            } else {
                std::printf("frames recorded in %s: %u\n", aviPath.c_str(), recorded);
                if (otherFormat)
                    std::printf("frames not recorded (delivered in the previous format): %ld\n", otherFormat);
            }
        }
        // Rates use platform time, which runs at the clock scale; it is 0 if no time passed.
        std::printf("frames per second: %.2f (platform time, clock x%.1f)\n", seconds > 0 ? delivered / seconds : 0.0,
                    speed);
        // CPU time is divided by delivered frames, not by reads; it is 0 when none were delivered.
        std::printf("CPU time per frame: %.3f ms (whole process%s)\n",
                    delivered ? cpu * 1000.0 / static_cast<double>(delivered) : 0.0,
                    o.usb.kind == tqsim::UsbChoice::Kind::Device ? "" : ", simulated camera included");
    }
    std::string report = ntsim::PoolLeakReport();
    std::fputs(report.c_str(), stdout);
    // Any allocation left after the session fails the run.
    if (!ntsim::PoolOutstanding().empty()) rc = 1;
    return rc;
}

}  // namespace tq4800
