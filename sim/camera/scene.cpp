/*
 * Implements the Scene rules in integer arithmetic. Brightness divides by 10000 µs × 256 × 10, so
 * a 10 ms exposure at unit gain and rate returns `luma` itself. Zones mix the top luminance over
 * the sensor's upper 160 rows.
 */
#include "sim/camera/scene.h"

#include <algorithm>

namespace tqsim {

namespace {

// Neutral is 100 × 64 = 6400; a cast of 150 at gain 64 gives 3200 / 512 = 6.
int8_t ColourError(int cast, uint8_t gain) {
    // One unit per 8 % of colour excess: the chip's statistic saturates at
    // an 8-bit signed range.
    const int64_t error = (static_cast<int64_t>(cast) * gain - 6400) / 512;
    return static_cast<int8_t>(std::clamp<int64_t>(error, -128, 127));
}

}  // namespace

uint32_t Scene::ShutterTimeUs(uint32_t shutter) {
    // Shutter 600 gives (3813600 - 3162208) / 100 = 6513 µs.
    const int64_t t = (static_cast<int64_t>(shutter) * 6356 - 3162208) / 100;
    return t > 0 ? static_cast<uint32_t>(t) : 0;
}

uint32_t Scene::RateTenths(uint32_t state) {
    switch (state) {
    case 2: return 12;
    case 3:
    case 4: return 14;
    default: return 10;
    }
}

uint8_t Scene::Brightness(int luma, const Exposure& e) {
    if (luma <= 0) return 0;
    const int64_t v = static_cast<int64_t>(luma) * e.timeUs * e.gain * e.rateTenths / (10000LL * 256 * 10);
    return static_cast<uint8_t>(std::min<int64_t>(v, 255));
}

uint8_t Scene::Zone(int zone, const Exposure& e) const {
    if (zone == 4) return Brightness(p_.luma, e);
    return ZoneAtRow(zone < 2 ? 0 : kSensorRows - kZoneRows, e);
}

uint8_t Scene::ZoneAtRow(int row, const Exposure& e) const {
    const int top = p_.top < 0 ? p_.luma : p_.top;
    const int y = std::clamp(row, 0, kSensorRows - kZoneRows);
    // Zone rows above row 160: a top row of 100 leaves 60 upper rows, giving (top × 60 + luma ×
    // 68) / 128.
    const int upper = std::clamp(kUpperRows - y, 0, kZoneRows);
    return Brightness((top * upper + p_.luma * (kZoneRows - upper)) / kZoneRows, e);
}

int8_t Scene::RedStatistic(uint8_t redGain) const { return ColourError(p_.red, redGain); }
int8_t Scene::BlueStatistic(uint8_t blueGain) const { return ColourError(p_.blue, blueGain); }

}  // namespace tqsim
