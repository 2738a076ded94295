// The camera's 512-byte configuration EEPROM: layout offsets, the checksum and
// validity rule, and builders for the images a camera leaves the factory with.
// Multi-byte fields are little-endian; the chip serves the image as 256 words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/camera/registers.h"

namespace tqsim {

inline constexpr size_t kEepromBytes = 512;
inline constexpr size_t kEepromWords = kEepromBytes / 2;
using EepromImage = std::array<uint8_t, kEepromBytes>;

enum class EepromKind {
    Factory,  // valid image for the variant
    Blank,    // never programmed: every word 0xFFFF
    Corrupt,  // factory image whose checksum word is off by one
};

namespace eeprom {

// Fields both layouts share.
inline constexpr size_t kVendorWord = 0x000;
inline constexpr size_t kProductWord = 0x002;
inline constexpr size_t kMarker = 0x022;
inline constexpr size_t kSumFirst = 0x024;  // first word covered by the checksum
inline constexpr size_t kSumLast = 0x1FC;   // last word covered by the checksum
inline constexpr size_t kChecksum = 0x1FE;
inline constexpr size_t kExposureOption = 0x104;
inline constexpr size_t kStepCount = 0x106;
inline constexpr size_t kSteps = 0x108;     // 4 bytes per front-end step
inline constexpr uint16_t kValidMarker = 0xAA55;

// PZ140 layout: packed values of the present registers and their init masks.
namespace pz {
inline constexpr size_t kTgValues = 0x024;
inline constexpr size_t kCcdspValues = 0x058;
inline constexpr size_t kUsbOption = 0x0C2;
inline constexpr size_t kUsbValues = 0x0C4;  // 10 words
inline constexpr size_t kGlobalValues = 0x0D8;
inline constexpr size_t kCompressValues = 0x0E0;
inline constexpr size_t kI2cValues = 0x0F0;
inline constexpr size_t kTvValues = 0x0F8;
inline constexpr size_t kIdentity2 = 0x0FC;  // 4 words
inline constexpr size_t kColourSets = 0x130;
inline constexpr size_t kColourSetStride = 20;
inline constexpr size_t kColourEnable = 0x1D6;
inline constexpr size_t kTgMask = 0x1DE;
inline constexpr size_t kCcdspMask = 0x1E6;
inline constexpr size_t kUsbMask = 0x1F4;
inline constexpr size_t kGlobalMask = 0x1F6;
inline constexpr size_t kCompressMask = 0x1F8;
inline constexpr size_t kI2cMask = 0x1FA;
inline constexpr size_t kTvMask = 0x1FC;
}  // namespace pz

// Base layout: one byte per register number (one word for USB registers).
namespace bs {
inline constexpr size_t kWord8 = 0x010;
inline constexpr size_t kWord15 = 0x01E;
inline constexpr size_t kFeValues = 0x024;   // 22 bytes
inline constexpr size_t kIpValues = 0x044;   // 64 bytes
inline constexpr size_t kUsbValues = 0x0C4;  // 10 words; register 9 is the USB option word
inline constexpr size_t kColourSets = 0x130;
inline constexpr size_t kColourSetStride = 19;
inline constexpr size_t kFeMask = 0x1E6;     // 32 bits
inline constexpr size_t kIpMask = 0x1EA;     // 32 bits
inline constexpr size_t kUsbMask = 0x1FA;
}  // namespace bs

}  // namespace eeprom

uint16_t Load16(const EepromImage& img, size_t offset);
void Store16(EepromImage& img, size_t offset, uint16_t value);
uint32_t Load32(const EepromImage& img, size_t offset);
void Store32(EepromImage& img, size_t offset, uint32_t value);

// Wrap-around sum of the 237 words the checksum covers (0x024..0x1FC).
uint16_t EepromSum(const EepromImage& img);
// The checksum word that makes the image's covered words plus the checksum sum to 0.
uint16_t EepromChecksum(const EepromImage& img);
// Writes the validity marker and the checksum.
void SealEeprom(EepromImage& img);
// Marker 0xAA55 and a zero sum of the covered words plus the checksum word.
bool EepromValid(const EepromImage& img);

EepromImage FactoryEeprom(Variant v);
EepromImage BlankEeprom();
EepromImage CorruptEeprom(Variant v);
EepromImage MakeEeprom(Variant v, EepromKind kind);

// PZ140 packed register access: the k-th present register of a bank holds its
// value in byte k of the bank's value list and its override flag in bit
// (k mod 16) of mask word (k div 16). Banks: TG, CCDSP, GLOBAL, COMPRESS, I2C,
// TV (by bank code); the USB bank stores words and is addressed directly.
// Return false for an absent register or a bank without a packed list.
bool SetPz140Packed(EepromImage& img, uint8_t bank, uint16_t reg, uint8_t value, bool override);
bool GetPz140Packed(const EepromImage& img, uint8_t bank, uint16_t reg, uint8_t* value, bool* override);

}  // namespace tqsim
