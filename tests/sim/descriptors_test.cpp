// The camera's standard descriptors as a USB host reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/sim/wire.h"

namespace tqsim {
namespace {

using test::GetDescriptor;
using test::InResult;

// Combines two bytes low byte first: bytes 0x10, 0x01 give 0x0110. The caller must ensure off + 1
// is inside the vector.
uint16_t Le16(const std::vector<uint8_t>& d, size_t off) {
    return static_cast<uint16_t>(d[off] | d[off + 1] << 8);
}

struct VariantCase {
    Variant variant;
    uint16_t product;
};

class DeviceDescriptorTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(DeviceDescriptorTest, IdentifiesTheVariant) {
    Camera cam(GetParam().variant);
    InResult r = GetDescriptor(cam, 1, 0, 18);
    ASSERT_EQ(r.status, usbsim::kUsbdSuccess);
    ASSERT_EQ(r.bytes.size(), 18u);
    const auto& d = r.bytes;
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    // Offsets follow the standard device descriptor: bcdUSB at 2, idVendor at 8, idProduct at 10,
    // and bNumConfigurations at 17.
    EXPECT_EQ(Le16(d, 2), 0x0110);
    EXPECT_EQ(Le16(d, 8), 0x0E2C);
    EXPECT_EQ(Le16(d, 10), GetParam().product);
    EXPECT_EQ(d[17], 1);  // one configuration
    // bMaxPacketSize0 at offset 7 must be one of the packet sizes USB allows for endpoint 0.
    EXPECT_TRUE(d[7] == 8 || d[7] == 16 || d[7] == 32 || d[7] == 64);
}

TEST_P(DeviceDescriptorTest, ShortReadReturnsThePrefix) {
    Camera cam(GetParam().variant);
    // A 255-byte request must stop at the 18 bytes of the descriptor.
    InResult full = GetDescriptor(cam, 1, 0, 255);
    ASSERT_EQ(full.bytes.size(), 18u);  // never more than the descriptor
    InResult part = GetDescriptor(cam, 1, 0, 8);
    ASSERT_EQ(part.status, usbsim::kUsbdSuccess);
    EXPECT_EQ(part.bytes, std::vector<uint8_t>(full.bytes.begin(), full.bytes.begin() + 8));
}

INSTANTIATE_TEST_SUITE_P(Variants, DeviceDescriptorTest,
                         ::testing::Values(VariantCase{Variant::Base, 0x0B21},
                                           VariantCase{Variant::PZ140, 0x0B41}));

// What a host learns from walking the configuration descriptor.
struct Walk {
    bool wellFormed = true;
    std::string error;
    int configurations = 0;
    uint8_t numInterfaces = 0;
    struct Alt {
        int count = 0;
        uint8_t declaredEndpoints = 0;
        std::vector<std::vector<uint8_t>> endpoints;
    };
    std::map<uint8_t, Alt> alts;  // interface 0 alternate settings
    int otherInterfaces = 0;
    int otherDescriptors = 0;
};

// Steps through descriptors by their bLength byte. A length below 2 or one past the end stops the
// walk, which also prevents looping forever on a zero length.
Walk WalkConfiguration(const std::vector<uint8_t>& d) {
    Walk w;
    size_t off = 0;
    Walk::Alt* current = nullptr;
    while (off < d.size()) {
        const uint8_t len = d[off];
        if (len < 2 || off + len > d.size()) {
            w.wellFormed = false;
            w.error = "bad bLength at " + std::to_string(off);
            return w;
        }
        const uint8_t type = d[off + 1];
        if (type == 2) {
            // The comma expressions set both fields on one line. A later error overwrites the
            // message, but wellFormed stays false.
            if (off != 0 || len != 9) w.wellFormed = false, w.error = "configuration descriptor placement";
            ++w.configurations;
            w.numInterfaces = d[off + 4];
        } else if (type == 4) {
            if (len != 9) w.wellFormed = false, w.error = "interface length";
            // Byte 2 is bInterfaceNumber, byte 3 bAlternateSetting and byte 4 bNumEndpoints. Only
            // interface 0 gets an Alt entry, and repeated alternates raise count.
            if (d[off + 2] != 0) {
                ++w.otherInterfaces;
                current = nullptr;
            } else {
                current = &w.alts[d[off + 3]];
                ++current->count;
                current->declaredEndpoints = d[off + 4];
            }
        } else if (type == 5) {
            if (len != 7) w.wellFormed = false, w.error = "endpoint length";
            // Endpoints attach to the most recent interface-0 alternate, so their count can be
            // checked against the declared bNumEndpoints.
            if (current == nullptr) w.wellFormed = false, w.error = "endpoint outside an interface";
            else current->endpoints.emplace_back(d.begin() + off, d.begin() + off + len);
        } else {
            ++w.otherDescriptors;
        }
        off += len;
    }
    return w;
}

TEST(ConfigurationDescriptor, WalksAsOneInterfaceWithEightAlternateSettings) {
    Camera cam(Variant::PZ140);
    // The 9-byte header alone gives wTotalLength at offset 2, which sizes the second, full read.
    InResult head = GetDescriptor(cam, 2, 0, 9);
    ASSERT_EQ(head.status, usbsim::kUsbdSuccess);
    ASSERT_EQ(head.bytes.size(), 9u);
    const uint16_t total = Le16(head.bytes, 2);
    // The total must exceed the 265 bytes the driver reads first.
    EXPECT_GT(total, 265);

    InResult full = GetDescriptor(cam, 2, 0, total);
    ASSERT_EQ(full.status, usbsim::kUsbdSuccess);
    ASSERT_EQ(full.bytes.size(), total);

    Walk w = WalkConfiguration(full.bytes);
    ASSERT_TRUE(w.wellFormed) << w.error;
    EXPECT_EQ(w.configurations, 1);
    EXPECT_EQ(w.numInterfaces, 1);
    EXPECT_EQ(w.otherInterfaces, 0);
    EXPECT_GT(w.otherDescriptors, 0);  // vendor descriptors the host must skip
    EXPECT_EQ(full.bytes[5], 1);       // bConfigurationValue

    // wMaxPacketSize of the video endpoint for each alternate. Alternate 0 reserves no bandwidth,
    // and alternate 7 has the full 1023 bytes.
    const uint16_t packet[8] = {0, 256, 384, 512, 640, 768, 896, 1023};
    ASSERT_EQ(w.alts.size(), 8u);
    for (uint8_t alt = 0; alt < 8; ++alt) {
        SCOPED_TRACE("alternate setting " + std::to_string(alt));
        ASSERT_EQ(w.alts.count(alt), 1u);
        const Walk::Alt& a = w.alts[alt];
        EXPECT_EQ(a.count, 1);
        ASSERT_EQ(a.endpoints.size(), a.declaredEndpoints);
        ASSERT_GE(a.endpoints.size(), 2u);
        const auto& video = a.endpoints[0];  // pipe 0
        // Byte 2 is the endpoint address (0x81 is IN endpoint 1), and the low two bits of
        // bmAttributes at byte 3 give the transfer type.
        EXPECT_EQ(video[2], 0x81);
        EXPECT_EQ(video[3] & 0x03, 0x01);  // isochronous
        EXPECT_EQ(Le16(video, 4), packet[alt]);
        for (size_t e = 1; e < a.endpoints.size(); ++e) EXPECT_NE(a.endpoints[e][2], 0x81);
    }
}

TEST(ConfigurationDescriptor, ShortReadsKeepTheTrueTotalLength) {
    Camera cam(Variant::Base);
    InResult full = GetDescriptor(cam, 2, 0, 0xFFFF);
    ASSERT_EQ(full.status, usbsim::kUsbdSuccess);
    const uint16_t total = Le16(full.bytes, 2);
    // A 0xFFFF request returns exactly wTotalLength bytes.
    ASSERT_EQ(full.bytes.size(), total);  // a long request gets the descriptor, no more

    // The driver's first read is 265 bytes; shorter reads are prefixes too.
    for (uint16_t len : {4, 9, 100, 265}) {
        SCOPED_TRACE(len);
        InResult part = GetDescriptor(cam, 2, 0, len);
        ASSERT_EQ(part.status, usbsim::kUsbdSuccess);
        ASSERT_EQ(part.bytes.size(), len);
        EXPECT_EQ(part.bytes, std::vector<uint8_t>(full.bytes.begin(), full.bytes.begin() + len));
        // Even a 4-byte prefix carries the full wTotalLength at offset 2.
        EXPECT_EQ(Le16(part.bytes, 2), total);
    }
}

TEST(Descriptors, UnknownDescriptorsStall) {
    Camera cam(Variant::PZ140);
    struct Case {
        uint8_t type, index;
    } cases[] = {{2, 1}, {1, 1}, {6, 0} /* device qualifier: not a high-speed device */, {3, 9}, {0x21, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " index " << int(c.index));
        InResult r = GetDescriptor(cam, c.type, c.index, 64);
        EXPECT_EQ(r.status, usbsim::kUsbdStall);
        EXPECT_TRUE(r.bytes.empty());
    }
}

TEST(Descriptors, ProductStringNamesTheCamera) {
    Camera cam(Variant::Base);
    InResult dev = GetDescriptor(cam, 1, 0, 18);
    ASSERT_EQ(dev.bytes.size(), 18u);
    // iProduct sits at offset 15 of the device descriptor. Zero would mean the device has no
    // product string.
    const uint8_t iProduct = dev.bytes[15];
    ASSERT_NE(iProduct, 0);
    InResult langs = GetDescriptor(cam, 3, 0, 255);
    ASSERT_GE(langs.bytes.size(), 4u);
    // String 0 lists language IDs. Its first entry, at offset 2, must be 0x0409.
    EXPECT_EQ(Le16(langs.bytes, 2), 0x0409);

    InResult s = GetDescriptor(cam, 3, iProduct, 255);
    ASSERT_EQ(s.status, usbsim::kUsbdSuccess);
    ASSERT_GE(s.bytes.size(), 2u);
    // bLength must equal the number of bytes returned.
    ASSERT_EQ(s.bytes[0], s.bytes.size());
    EXPECT_EQ(s.bytes[1], 3);
    std::string text;
    // String descriptors hold UTF-16LE text, so only each low byte is kept. The i + 1 bound skips
    // an odd trailing byte.
    for (size_t i = 2; i + 1 < s.bytes.size(); i += 2) text += static_cast<char>(s.bytes[i]);
    EXPECT_EQ(text, "Zelto TQ4800 Digital Video Camera");
}

}  // namespace
}  // namespace tqsim
