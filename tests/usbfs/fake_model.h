// A small device model with one isochronous IN endpoint whose packets are a
// known pattern, each one remembered, so a test can compare what a client
// received with what the device sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/usb/device_model.h"

namespace usbemu::test {

// Accepts configuration 0 or 1 and alternate settings 0 and 1 of interface 0, answers only device
// and configuration descriptor requests, and produces one iso IN packet per call from the
// emulator. A mutex guards the frame number, the start-of-frame count and the sent list, because
// the emulator's calls and the test's Sent and Starts readers run on different threads.
class FakeIsoModel : public usbsim::DeviceModel {
public:
    static constexpr uint16_t kVendor = 0xFFFE;
    static constexpr uint16_t kProduct = 0x0042;
    static constexpr uint8_t kIsoEndpoint = 0x81;
    static constexpr uint8_t kInterruptEndpoint = 0x82;
    static constexpr uint16_t kPacketSize = 200;  // alternate setting 1; 0 in setting 0

    struct Packet {
        uint64_t frame;
        std::vector<uint8_t> bytes;
    };

    uint32_t Control(const usbsim::SetupPacket& s, uint8_t* data, uint32_t* actual) override {
        *actual = 0;
        // Only an IN request with bRequest 6 is served; the high byte of wValue picks the
        // descriptor, 1 the device and 2 the configuration, and every other type or request
        // stalls.
        if (s.bmRequestType == 0x80 && s.bRequest == 6) {
            const std::vector<uint8_t> d = (s.wValue >> 8) == 1 ? Device() : (s.wValue >> 8) == 2 ? Config()
                                                                                                  : std::vector<uint8_t>{};
            if (d.empty()) return usbsim::kUsbdStall;
            // The copy is cut to wLength, so a 9-byte request for the configuration gets only its
            // first 9 bytes; data must hold at least that many.
            const uint32_t n = std::min<uint32_t>(s.wLength, static_cast<uint32_t>(d.size()));
            std::copy_n(d.begin(), n, data);
            *actual = n;
            return usbsim::kUsbdSuccess;
        }
        return usbsim::kUsbdStall;
    }
    uint32_t SetConfiguration(uint8_t value) override {
        // Values 0 and 1 are accepted; anything higher stalls.
        return value <= 1 ? usbsim::kUsbdSuccess : usbsim::kUsbdStall;
    }
    uint32_t SetInterface(uint8_t interfaceNumber, uint8_t alt) override {
        return interfaceNumber == 0 && alt <= 1 ? usbsim::kUsbdSuccess : usbsim::kUsbdStall;
    }
    uint32_t ResetPipe(uint8_t) override { return usbsim::kUsbdSuccess; }

    void StartOfFrame(uint64_t frame) override {
        std::lock_guard<std::mutex> g(mu_);
        // IsoIn uses the last frame number stored here for both the packet length and its content.
        frame_ = frame;
        starts_++;
    }
    uint32_t IsoIn(uint8_t ep, uint8_t* buffer, uint32_t maxLength, uint32_t* status) override {
        std::lock_guard<std::mutex> g(mu_);
        *status = usbsim::kUsbdSuccess;
        // Other endpoints get no data and leave no record in sent_, though the status still
        // reports success.
        if (ep != kIsoEndpoint) return 0;
        // Lengths vary from frame to frame, so offsets are exercised.
        const uint32_t n = maxLength - std::min<uint32_t>(maxLength, static_cast<uint32_t>(frame_ % 7));
        Packet p{frame_, {}};
        for (uint32_t i = 0; i < n; ++i) {
            // Each byte is frame * 13 + i * 7 truncated to 8 bits, so frame 10 starts 130, 137,
            // 144.
            buffer[i] = static_cast<uint8_t>(frame_ * 13 + i * 7);
            p.bytes.push_back(buffer[i]);
        }
        sent_.push_back(std::move(p));
        return n;
    }

    // Returns a copy taken under the lock, so a caller can read it while packets keep arriving.
    std::vector<Packet> Sent() const {
        std::lock_guard<std::mutex> g(mu_);
        return sent_;
    }
    uint64_t Starts() const {
        std::lock_guard<std::mutex> g(mu_);
        return starts_;
    }

    static std::vector<uint8_t> Device() {
        return {18, 1, 0x10, 0x01, 0xFF, 0, 0, 8, kVendor & 0xFF, kVendor >> 8, kProduct & 0xFF, kProduct >> 8,
                0x00, 0x01, 0, 0, 0, 1};
    }
    static std::vector<uint8_t> Config() {
        std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
        for (uint8_t alt = 0; alt < 2; ++alt) {
            // Setting 0 declares a zero packet size on the iso endpoint, so a client must select
            // setting 1 before it can move data.
            const uint16_t size = alt == 0 ? 0 : kPacketSize;
            const std::vector<uint8_t> tail = {9, 4, 0, alt, 2, 0xFF, 0, 0, 0,
                                               7, 5, kIsoEndpoint, 1, static_cast<uint8_t>(size & 0xFF),
                                               static_cast<uint8_t>(size >> 8), 1,
                                               7, 5, kInterruptEndpoint, 3, 8, 0, 10};
            d.insert(d.end(), tail.begin(), tail.end());
        }
        // Only the low byte of the total length is patched: 9 + 2 * (9 + 7 + 7) = 55 fits, so the
        // high byte stays 0.
        d[2] = static_cast<uint8_t>(d.size());
        return d;
    }

private:
    mutable std::mutex mu_;
    uint64_t frame_ = 0;
    uint64_t starts_ = 0;
    std::vector<Packet> sent_;
};

}  // namespace usbemu::test
