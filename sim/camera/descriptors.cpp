#include "sim/camera/descriptors.h"

#include <string_view>

namespace tqsim {

namespace {

constexpr uint16_t kPacketSizes[kAlternateSettings] = {0, 256, 384, 512, 640, 768, 896, 1023};
constexpr uint8_t kVendorFormatDescriptor = 0x41;  // vendor-defined descriptor type
constexpr uint8_t kVendorFormatLength = 14;

void Put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

uint16_t VideoPacketSize(uint8_t alt) {
    return alt < kAlternateSettings ? kPacketSizes[alt] : 0;
}

std::vector<uint8_t> DeviceDescriptor(Variant v) {
    std::vector<uint8_t> d;
    d.push_back(18);
    d.push_back(1);          // DEVICE
    Put16(d, 0x0110);        // USB 1.1
    d.push_back(0xFF);       // vendor-specific class, subclass, protocol
    d.push_back(0xFF);
    d.push_back(0xFF);
    d.push_back(8);          // bMaxPacketSize0
    Put16(d, kVendorId);
    Put16(d, ProductId(v));
    Put16(d, 0x0100);        // bcdDevice
    d.push_back(1);          // iManufacturer
    d.push_back(2);          // iProduct
    d.push_back(0);          // iSerialNumber
    d.push_back(1);          // bNumConfigurations
    return d;
}

std::vector<uint8_t> ConfigurationDescriptor() {
    std::vector<uint8_t> d;
    d.push_back(9);
    d.push_back(2);          // CONFIGURATION
    Put16(d, 0);             // wTotalLength, patched below
    d.push_back(1);          // bNumInterfaces
    d.push_back(kConfigurationValue);
    d.push_back(0);          // iConfiguration
    d.push_back(0x80);       // bus powered
    d.push_back(100);        // 200 mA
    for (uint8_t alt = 0; alt < kAlternateSettings; ++alt) {
        d.push_back(9);
        d.push_back(4);      // INTERFACE
        d.push_back(0);      // bInterfaceNumber
        d.push_back(alt);
        d.push_back(2);      // bNumEndpoints
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.push_back(0);      // iInterface

        // Tells a host what the alternate setting carries: its packet size and
        // the picture sizes (bit per size index) it can sustain.
        d.push_back(kVendorFormatLength);
        d.push_back(kVendorFormatDescriptor);
        d.push_back(alt);
        Put16(d, kPacketSizes[alt]);
        d.push_back(alt == 0 ? 0x00 : 0x3F);
        for (int i = 0; i < kVendorFormatLength - 6; ++i) d.push_back(0);

        d.push_back(7);
        d.push_back(5);      // ENDPOINT
        d.push_back(kVideoEndpoint);
        d.push_back(0x01);   // isochronous
        Put16(d, kPacketSizes[alt]);
        d.push_back(1);      // every frame

        d.push_back(7);
        d.push_back(5);
        d.push_back(kInterruptEndpoint);
        d.push_back(0x03);   // interrupt
        Put16(d, 1);
        d.push_back(16);     // ms
    }
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

std::vector<uint8_t> StringDescriptor(uint8_t index) {
    std::string_view text;
    switch (index) {
    case 0: return {4, 3, 0x09, 0x04};  // US English
    case 1: text = "Zelto"; break;
    case 2: text = "Zelto TQ4800 Digital Video Camera"; break;
    default: return {};
    }
    std::vector<uint8_t> d;
    d.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
    d.push_back(3);          // STRING
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

}  // namespace tqsim
