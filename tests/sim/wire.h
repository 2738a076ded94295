// Small helpers that talk to the simulated camera the way the bus does.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/device_model.h"
#include "sim/camera/camera.h"

namespace tqsim::test {

// Outcome of an IN transfer: the completion status and the bytes the device reported.
struct InResult {
    uint32_t status = 0;
    std::vector<uint8_t> bytes;

    // Little-endian word of the first two bytes; a missing byte counts as 0, so an empty answer
    // reads 0.
    uint16_t Word() const {
        uint16_t v = 0;
        if (bytes.size() > 0) v = bytes[0];
        if (bytes.size() > 1) v = static_cast<uint16_t>(v | bytes[1] << 8);
        return v;
    }
};

inline InResult In(usbsim::DeviceModel& dev, uint8_t type, uint8_t request, uint16_t value,
                   uint16_t index, uint16_t length) {
    InResult r;
    // Sixteen spare bytes of 0xEE leave room for, and mark, any bytes written beyond length.
    std::vector<uint8_t> buf(length + 16u, 0xEE);
    // 0xDEAD exceeds any uint16_t length, so if the device never sets actual the whole buffer is
    // returned.
    uint32_t actual = 0xDEAD;
    r.status = dev.Control(usbsim::SetupPacket{type, request, value, index, length}, buf.data(), &actual);
    if (actual <= length) r.bytes.assign(buf.begin(), buf.begin() + actual);
    else r.bytes.assign(buf.begin(), buf.end());  // over-long answer: let the caller see it
    return r;
}

inline uint32_t WriteReg(usbsim::DeviceModel& dev, uint8_t bank, uint16_t reg, uint16_t value) {
    uint32_t actual = 0;
    // The bank travels in bRequest, the value in wValue and the register in wIndex, with no data
    // stage.
    return dev.Control(usbsim::SetupPacket{0x40, bank, value, reg, 0}, nullptr, &actual);
}

inline InResult ReadReg(usbsim::DeviceModel& dev, uint8_t bank, uint16_t reg, uint16_t length = 2) {
    // wValue 0 selects a register read; ReadEeprom sends 1 instead.
    return In(dev, 0xC0, bank, 0, reg, length);
}

inline InResult ReadEeprom(usbsim::DeviceModel& dev, uint8_t bank, uint16_t word, uint16_t length = 2) {
    return In(dev, 0xC0, bank, 1, word, length);
}

inline InResult GetDescriptor(usbsim::DeviceModel& dev, uint8_t type, uint8_t index, uint16_t length) {
    // Standard GET_DESCRIPTOR: request 6, descriptor type in the high byte of wValue and index in
    // the low byte.
    return In(dev, 0x80, 6, static_cast<uint16_t>(type << 8 | index), 0, length);
}

}  // namespace tqsim::test
