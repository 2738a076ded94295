// Standard USB descriptors of the simulated camera.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/camera/registers.h"

namespace tqsim {

inline constexpr uint8_t kVideoEndpoint = 0x81;      // isochronous IN, pipe 0
inline constexpr uint8_t kInterruptEndpoint = 0x82;  // interrupt IN, pipe 1
inline constexpr uint8_t kAlternateSettings = 8;
inline constexpr uint8_t kConfigurationValue = 1;

// wMaxPacketSize of the video endpoint in alternate setting `alt` (0..7).
uint16_t VideoPacketSize(uint8_t alt);

std::vector<uint8_t> DeviceDescriptor(Variant v);
// The whole configuration: configuration, then per alternate setting an
// interface descriptor, a vendor-specific format descriptor and two endpoints.
std::vector<uint8_t> ConfigurationDescriptor();
// String descriptor `index` (0 = language list), or empty if there is none.
std::vector<uint8_t> StringDescriptor(uint8_t index);

}  // namespace tqsim
