// The camera's video stream: renders its scene at the picture size the driver
// programmed, encodes each frame (compressed or raw, as the mode word says),
// cuts it into isochronous packets with the header-byte sequence and paces
// frames at the camera's frame rate, with null packets in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/camera/camera.h"

namespace tqsim {

// What the camera looks at.
class StreamScene {
public:
    enum class Kind { Static, Moving, Picture, Bars };
    static StreamScene Static();
    static StreamScene Moving();
    // What the video input carries: colour bars with a box moving across them.
    static StreamScene Bars();
    // A 24-bit (or 32-bit) uncompressed BMP file; false with a reason otherwise.
    static bool FromBmp(const std::filesystem::path& file, StreamScene* scene, std::string* error);

    Kind kind() const { return kind_; }
    // Renders frame `index` at width x height into planar 4:2:0 (Y, then U, then V).
    void Render(int width, int height, uint64_t index, std::vector<uint8_t>& i420) const;
    // The same picture as packed RGB (three bytes a pixel, top row first):
    // what the camera's optics put on the sensor.
    void RenderRgb(int width, int height, uint64_t index, std::vector<uint8_t>& rgb) const;

private:
    Kind kind_ = Kind::Static;
    int bmpWidth_ = 0, bmpHeight_ = 0;
    std::vector<uint8_t> rgb_;  // top-down RGB of a loaded picture
};

// The part of the sensor (or of the video input's line) the PZ140 scaler
// reads: output pixel (x, y) comes from source pixel (X + x * horizontal / 16,
// Y + y * vertical / 16), clamped to the source.
struct SensorWindow {
    int x = 0, y = 0;
    int horizontal = 16, vertical = 16;  // source pixels per output pixel, in sixteenths
    int sourceWidth = 640, sourceHeight = 480;
    bool operator==(const SensorWindow&) const = default;
    // The scaler registers the driver programmed (COMPRESS 5, 4, 7, 6) and
    // the input the TV block selects.
    static SensorWindow FromCamera(const Camera& camera);
    // The picture of `width` x `height` this window gives of the scene.
    void Sample(const StreamScene& scene, uint64_t index, int width, int height, std::vector<uint8_t>& i420) const;
};

// What the development chain will do to a still frame: the chip's levels,
// gains and colour matrix, as the driver's still colour block reports them.
struct SensorTuning {
    int offset[4] = {0, 0, 0, 0};         // per site 1, 3, -1, -3 (10-bit units)
    int gain[4] = {64, 64, 64, 64};       // units of 1/64
    int matrix[9] = {16, 0, 0, 0, 16, 0, 0, 0, 16};  // units of 1/16
    int black = 0;                        // 10-bit units
    static SensorTuning FromCamera(const Camera& camera);
};

class VideoStream : public IsoSource {
public:
    enum class Fault {
        None,
        RandomPackets,  // every packet random bytes: header and payload
        NoPicture,      // only null packets, as a camera without a source
    };

    // Plugs itself into the camera; unplugs on destruction.
    VideoStream(Camera& camera, StreamScene scene);
    ~VideoStream() override;

    void SetScene(StreamScene scene);
    void SetFault(Fault fault);
    // Frames per second the camera aims for (it sends slower when a frame
    // needs more packets than that leaves time for).
    void SetFrameRate(double fps);

    // Frames begun and frames sent completely.
    uint64_t FramesStarted() const;
    uint64_t FramesSent() const;
    // The last frame built (header and payload), for tests that compare.
    std::vector<uint8_t> LastFrame() const;

    void StartOfFrame(uint64_t frameNumber) override;
    uint32_t IsoIn(uint8_t endpointAddress, uint8_t* buffer, uint32_t maxLength, uint32_t* status) override;

    // The picture mode the driver programmed, read back from the chip.
    static uint32_t ModeFromRegisters(const Camera& camera);
    // One full-resolution raw still frame: a 7-byte header with the still
    // flag, then a phase-1 mosaic (row 0 A G A G..., row 1 G C G C...) of the
    // scene in the sample format of the still size code: 0 and 1 two bytes a
    // sample (10 significant bits), 2 one byte a sample with the odd rows
    // byte-swapped in pairs, 3 twelve-bit samples packed two in three bytes.
    // The sensor is modelled as calibrated to `tuning`: developing the frame
    // with it gives back the scene, up to noise and rounding.
    static void BuildStill(uint32_t mode, const StreamScene& scene, uint64_t index, const SensorTuning& tuning,
                           std::vector<uint8_t>& frame);
    // The same for either chip: the PZ140 chip's still has a 9-byte header
    // with the still flag in bit 6 of byte 0, and its size code in mode bits 3-4.
    static void BuildStill(Variant variant, uint32_t mode, const StreamScene& scene, uint64_t index,
                           const SensorTuning& tuning, std::vector<uint8_t>& frame);
    uint64_t StillsSent() const;

    // Builds one camera frame for this mode word (empty for a mode that names
    // no picture size).
    static bool BuildFrame(Variant variant, uint32_t mode, const StreamScene& scene, uint64_t index,
                           std::vector<uint8_t>& frame, std::string* error);
    // A PZ140 frame of what `window` of the scene shows.
    static bool BuildFrame(Variant variant, uint32_t mode, const StreamScene& scene, const SensorWindow& window,
                           uint64_t index, std::vector<uint8_t>& frame, std::string* error);

    // What the video input shows (colour bars unless a test changes it).
    void SetVideoInputScene(StreamScene scene);

private:
    bool NextFrameLocked(uint32_t payloadPerPacket);

    Camera& camera_;
    mutable std::mutex lock_;
    StreamScene scene_;
    StreamScene videoInScene_ = StreamScene::Bars();
    Fault fault_ = Fault::None;
    double fps_ = 30.0;
    std::mt19937 random_{12345};

    std::vector<uint8_t> frame_;  // the frame being sent
    size_t sent_ = 0;             // payload bytes of it already sent
    uint8_t sequence_ = 0;        // header byte of the next continuation packet
    bool sending_ = false;
    uint64_t busFrame_ = 0;       // the bus frame now running
    int64_t nextFrameAt_ = 0;     // camera time (100 ns) the next frame may start
    uint64_t index_ = 0;
    uint64_t started_ = 0, finished_ = 0;
    uint32_t triggersSeen_ = 0;  // still requests of the driver already answered
    bool sendingStill_ = false;
    uint64_t stills_ = 0;

    // Encoding a static scene once per mode is enough.
    uint32_t cachedMode_ = 0xFFFFFFFF;
    SensorWindow cachedWindow_;
    std::vector<uint8_t> cached_;
};

}  // namespace tqsim
