// What the simulated sensor looks at, and how the chip's measurements follow
// from it: the brightness the chip reports for a part of the picture is the
// scene luminance there times the exposure time, the analog gain and the
// frame-rate stretch of the sensor clock; the colour statistics follow the
// scene's colour cast times the chip's red and blue gains. The stream
// generator renders pictures with the same rule, so what the driver measures
// and what a viewer sees agree.
#pragma once

#include <cstdint>

namespace tqsim {

struct SceneParams {
    // Luminance of the scene, 0..255: the picture brightness it gives at an
    // exposure of 10 ms with unit gain.
    int luma = 80;
    // Colour cast of the scene in percent of green: 100 is neutral.
    int red = 100;
    int blue = 100;
    // Luminance of the upper part of the picture, its top third (a back-lit
    // scene); below 0: the same as `luma`.
    int top = -1;
};

// The exposure the sensor works with.
struct Exposure {
    uint32_t timeUs = 0;     // exposure time
    uint32_t gain = 256;     // analog gain, 256 = 1.0
    uint32_t rateTenths = 10;  // frame-rate stretch of the exposure, 10 = 1.0
};

class Scene {
public:
    Scene() = default;
    explicit Scene(const SceneParams& p) : p_(p) {}

    const SceneParams& Params() const { return p_; }
    void Set(const SceneParams& p) { p_ = p; }

    // Exposure time of a shutter value in microseconds (63.56 us per step
    // above 497.52); 0 below that.
    static uint32_t ShutterTimeUs(uint32_t shutter);
    // Frame-rate stretch of a sensor clock state (0, 2, 3 or 4; anything else
    // runs at the normal rate).
    static uint32_t RateTenths(uint32_t state);
    // Picture brightness 0..255 of a region of luminance `luma`.
    static uint8_t Brightness(int luma, const Exposure& e);

    // The five exposure zones the chip measures: 0..3 the corner windows (0
    // and 1 at the top of the picture, 2 and 3 at its bottom), 4 the centre.
    uint8_t Zone(int zone, const Exposure& e) const;
    // A 128 x 128 zone whose top row is `row` of the 640 x 480 sensor (moved
    // inside the sensor when it reaches beyond): the mean of what it covers.
    uint8_t ZoneAtRow(int row, const Exposure& e) const;
    static constexpr int kZoneRows = 128;
    static constexpr int kSensorRows = 480;
    static constexpr int kUpperRows = 160;
    // Signed colour errors the chip measures: positive = too much red (blue).
    // Unit gains are 64; a neutral scene measures 0 at gain 64.
    int8_t RedStatistic(uint8_t redGain) const;
    int8_t BlueStatistic(uint8_t blueGain) const;

private:
    SceneParams p_;
};

}  // namespace tqsim
