/*
 * Builds and checks the 512-byte EEPROM images of both camera variants. Every field goes through
 * the little-endian Load/Store helpers. The checksum is the 16-bit negation of the wrap-around sum
 * of words 0x024..0x1FC, so SealEeprom has to run after the last covered field is written, or
 * EepromValid rejects the image. PZ140 images keep registers in packed lists whose byte positions
 * come from the register tables, so a change to which registers are present moves every later
 * value and mask bit; base images use fixed offsets per register number. MakeEeprom picks a
 * factory, blank or corrupt image.
 */
#include "sim/camera/eeprom.h"

#include <algorithm>

namespace tqsim {

// Byte `offset` is the low half and `offset + 1` the high half, so offset must be at most 510
// (byte 511 is the last one).
uint16_t Load16(const EepromImage& img, size_t offset) {
    return static_cast<uint16_t>(img[offset] | (img[offset + 1] << 8));
}

void Store16(EepromImage& img, size_t offset, uint16_t value) {
    img[offset] = static_cast<uint8_t>(value);
    img[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t Load32(const EepromImage& img, size_t offset) {
    // Low word first: bytes 01 02 03 04 give 0x04030201.
    return Load16(img, offset) | (static_cast<uint32_t>(Load16(img, offset + 2)) << 16);
}

void Store32(EepromImage& img, size_t offset, uint32_t value) {
    Store16(img, offset, static_cast<uint16_t>(value));
    Store16(img, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t EepromSum(const EepromImage& img) {
    uint16_t sum = 0;
    // The marker at 0x022 and the checksum at 0x1FE lie outside this range, so neither feeds the
    // sum.
    for (size_t off = eeprom::kSumFirst; off <= eeprom::kSumLast; off += 2) {
        sum = static_cast<uint16_t>(sum + Load16(img, off));
    }
    return sum;
}

uint16_t EepromChecksum(const EepromImage& img) {
    // Negation modulo 2^16: a sum of 0x1234 gives 0xEDCC, and 0x1234 + 0xEDCC wraps to 0.
    return static_cast<uint16_t>(0u - EepromSum(img));
}

void SealEeprom(EepromImage& img) {
    Store16(img, eeprom::kMarker, eeprom::kValidMarker);
    // The marker may be written before or after the checksum is computed, since its word is not
    // summed.
    Store16(img, eeprom::kChecksum, EepromChecksum(img));
}

bool EepromValid(const EepromImage& img) {
    if (Load16(img, eeprom::kMarker) != eeprom::kValidMarker) return false;
    // The cast is needed because the addition is done in int: without it 0x1234 + 0xEDCC would
    // compare as 0x10000 rather than 0.
    return static_cast<uint16_t>(EepromSum(img) + Load16(img, eeprom::kChecksum)) == 0;
}

namespace {

// Byte offsets of one bank's value list and of its first mask word.
struct PackedList {
    size_t values;
    size_t mask;
};

// Only the six banks with packed lists map; the USB bank, the EEPROM bank and unknown codes give
// false.
bool PackedListOf(uint8_t bank, PackedList* out) {
    switch (bank) {
    case pz140::kTg: *out = {eeprom::pz::kTgValues, eeprom::pz::kTgMask}; return true;
    case pz140::kCcdsp: *out = {eeprom::pz::kCcdspValues, eeprom::pz::kCcdspMask}; return true;
    case pz140::kGlobal: *out = {eeprom::pz::kGlobalValues, eeprom::pz::kGlobalMask}; return true;
    case pz140::kCompress: *out = {eeprom::pz::kCompressValues, eeprom::pz::kCompressMask}; return true;
    case pz140::kI2c: *out = {eeprom::pz::kI2cValues, eeprom::pz::kI2cMask}; return true;
    case pz140::kTv: *out = {eeprom::pz::kTvValues, eeprom::pz::kTvMask}; return true;
    default: return false;
    }
}

// Position of `reg` among the present registers of its bank, or -1.
int PackedIndex(uint8_t bank, uint16_t reg) {
    // An unknown bank or absent register gives -1; otherwise the index counts the present
    // registers below `reg`. In TG, registers 0..18 are 19 present registers, so register 32 gets
    // index 19.
    const BankLayout* layout = FindBank(Variant::PZ140, bank);
    if (layout == nullptr || !layout->Present(reg)) return -1;
    int k = 0;
    for (uint16_t r = 0; r < reg; ++r) {
        if (layout->Present(r)) ++k;
    }
    return k;
}

// Writes bytes offset..offset+8, so the caller keeps offset + 9 within the image.
void PutMatrix(EepromImage& img, size_t offset, const std::array<uint8_t, 9>& m) {
    std::copy(m.begin(), m.end(), img.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Coefficients are in sixteenths, so 0x10 is 1.0 and this set passes colour through unchanged.
constexpr std::array<uint8_t, 9> kIdentity = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
// Each row is 12 + 2 + 2 = 16, so grey still maps to grey while the channels are mixed.
constexpr std::array<uint8_t, 9> kLowLight = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};
// A sensor-tuned colour correction: rows sum to 1.0 (0x10) so grey stays grey.
constexpr std::array<uint8_t, 9> kTuned = {0x14, 0xFE, 0xFE, 0xFD, 0x14, 0xFF, 0xFF, 0xFA, 0x17};

// Order: identity words, bank defaults with their override flags, the tuned exceptions, USB and
// identity words, front-end steps, colour sets, and the seal last.
EepromImage FactoryPz140() {
    EepromImage img;
    img.fill(0);
    Store16(img, eeprom::kVendorWord, kVendorId);
    Store16(img, eeprom::kProductWord, kPz140ProductId);

    // Every register with a bring-up default is overridden by the factory
    // value, which is the default unless the sensor was tuned.
    for (uint8_t bank : {pz140::kTg, pz140::kCcdsp, pz140::kGlobal, pz140::kCompress, pz140::kI2c,
                         pz140::kTv}) {
        // All six codes are built by MakePz140Banks, so the layout is never null here.
        const BankLayout* layout = FindBank(Variant::PZ140, bank);
        for (uint16_t reg : layout->PresentRegisters()) {
            const RegisterInfo& r = layout->regs[reg];
            // Write-only registers (CCDSP 124, I2C 1, 2 and 4) keep the zero from fill(0) in both
            // their value byte and mask bit; read-only ones are stored.
            if (r.access == Access::WriteOnly) continue;
            // The override flag is the register's init flag, so a register without a bring-up
            // default is stored as 0 with its mask bit clear.
            SetPz140Packed(img, bank, reg, r.initValue, r.init);
        }
    }
    // TG 0xB0 (176) and 0xBF (191) are present registers; 0xBF is given 0x40 but its flag is
    // cleared, so its override is off.
    SetPz140Packed(img, pz140::kTg, 9, 0x06, true);
    SetPz140Packed(img, pz140::kTg, 0xB0, 0x03, true);
    SetPz140Packed(img, pz140::kTg, 0xBF, 0x40, false);
    // CCDSP 8..16 hold the colour matrix, whose defaults are identity; kTuned replaces them with
    // their flags set.
    for (uint16_t i = 0; i < 9; ++i) SetPz140Packed(img, pz140::kCcdsp, static_cast<uint16_t>(8 + i), kTuned[i], true);

    Store16(img, eeprom::pz::kUsbOption, 0x0087);
    // USB values are words: entry n lives at kUsbValues + 2n, and entries 3 and 4 repeat the
    // vendor and product identifiers.
    Store16(img, eeprom::pz::kUsbValues + 2 * 3, kVendorId);
    Store16(img, eeprom::pz::kUsbValues + 2 * 4, kPz140ProductId);
    Store16(img, eeprom::pz::kUsbValues + 2 * 8, 0x0002);

    const uint16_t identity2[4] = {kVendorId, kPz140ProductId, 0x0000, 0x0001};
    for (size_t i = 0; i < 4; ++i) Store16(img, eeprom::pz::kIdentity2 + 2 * i, identity2[i]);

    Store16(img, eeprom::kExposureOption, 2);
    // PZ140 steps are four raw bytes each; six steps fill 0x108..0x11F, clear of the colour sets
    // at 0x130.
    const uint8_t steps[6][4] = {{0x80, 0x00, 0x00, 35}, {0x80, 0x04, 0x00, 35}, {0x00, 0x00, 0x00, 35},
                                 {0x40, 0x17, 0x00, 35}, {0x80, 0x06, 0x00, 68}, {0x80, 0x04, 0x00, 0}};
    Store16(img, eeprom::kStepCount, 6);
    for (size_t s = 0; s < 6; ++s) {
        for (size_t b = 0; b < 4; ++b) img[eeprom::kSteps + 4 * s + b] = steps[s][b];
    }

    const uint8_t gains[4] = {0x7D, 0x40, 0x58, 0x40};
    for (size_t n = 0; n < 4; ++n) {
        // Set n starts 20n bytes in; bytes 0..8 take the matrix and bytes 13..16 the gains, the
        // same values as the CCDSP 81..84 defaults. Only n == 1 gets the low-light matrix.
        const size_t base = eeprom::pz::kColourSets + eeprom::pz::kColourSetStride * n;
        PutMatrix(img, base, n == 1 ? kLowLight : kIdentity);
        for (size_t g = 0; g < 4; ++g) img[base + 13 + g] = gains[g];
    }
    // Sets 2-4 are selectable as picture styles; set 1 is left to the image's own matrix.
    Store16(img, eeprom::pz::kColourEnable, 0x000E);

    SealEeprom(img);
    return img;
}

// Base layout: one byte per register number at a fixed offset, 32-bit mask words written with
// Store32, and one word per USB register; it ends with the same seal.
EepromImage FactoryBase() {
    EepromImage img;
    img.fill(0);
    Store16(img, eeprom::kVendorWord, kVendorId);
    Store16(img, eeprom::kProductWord, kBaseProductId);
    Store16(img, eeprom::bs::kWord8, 0x0000);
    Store16(img, eeprom::bs::kWord15, 0x0001);

    // Writes byte kFeValues + reg, so FE register numbers must stay below 22 to remain inside the
    // 22-byte list (IP below 64 for `ip`).
    const auto fe = [&](size_t reg, uint8_t v) { img[eeprom::bs::kFeValues + reg] = v; };
    fe(0, 0xFC); fe(1, 0x01); fe(4, 0x68); fe(5, 0x00); fe(6, 0x03); fe(7, 0x00);
    fe(8, 0x38); fe(10, 0x88); fe(15, 0x03);
    Store32(img, eeprom::bs::kFeMask, 0x000085F1);

    const auto ip = [&](size_t reg, uint8_t v) { img[eeprom::bs::kIpValues + reg] = v; };
    ip(1, 0x60); ip(2, 0x18); ip(7, 0x6E);
    for (size_t i = 0; i < 9; ++i) ip(8 + i, kTuned[i]);
    ip(17, 0xFC); ip(18, 0x09); ip(19, 0xFC); ip(20, 0x00);
    ip(22, 0x90); ip(39, 0x50); ip(40, 0x40); ip(41, 0x80); ip(42, 0x40); ip(63, 0x03);
    // Bits 24-27 enable colour sets 1-4; 2-4 are offered as picture styles.
    Store32(img, eeprom::bs::kIpMask, 0x0E012786);

    // USB register n occupies the word at kUsbValues + 2n; register 9, at +18, is the USB option
    // word.
    const auto usb = [&](size_t reg, uint16_t v) { Store16(img, eeprom::bs::kUsbValues + 2 * reg, v); };
    usb(0, 0x0050); usb(3, kVendorId); usb(4, kBaseProductId); usb(5, 0x0003); usb(9, 0x0087);
    Store16(img, eeprom::bs::kUsbMask, 0x0021);

    Store16(img, eeprom::kExposureOption, 0);
    // Unlike PZ140, base steps keep two register bytes followed by a 16-bit little-endian time in
    // bytes 2..3; seven steps end at 0x123.
    struct Step { uint8_t fe12, fe13; uint16_t ms; };
    const Step steps[7] = {{0x80, 0x00, 0}, {0x80, 0x04, 0}, {0x00, 0x00, 16}, {0x40, 0x00, 0},
                           {0xC0, 0x00, 0}, {0x80, 0x06, 64}, {0x80, 0x04, 0}};
    Store16(img, eeprom::kStepCount, 7);
    for (size_t s = 0; s < 7; ++s) {
        img[eeprom::kSteps + 4 * s] = steps[s].fe12;
        img[eeprom::kSteps + 4 * s + 1] = steps[s].fe13;
        Store16(img, eeprom::kSteps + 4 * s + 2, steps[s].ms);
    }

    // Base sets are 19 bytes apart; only the matrix is written here.
    for (size_t n = 0; n < 4; ++n) {
        // 9 matrix bytes, then 4 zero bytes for registers 17-20.
        PutMatrix(img, eeprom::bs::kColourSets + eeprom::bs::kColourSetStride * n,
                  n == 1 ? kLowLight : kIdentity);
    }

    SealEeprom(img);
    return img;
}

}  // namespace

// Example: TG register 32 has k = 19, so its value goes to kTgValues + 19 and its flag to bit 3 of
// the word at kTgMask + 2. A USB register passes PackedIndex but fails PackedListOf.
bool SetPz140Packed(EepromImage& img, uint8_t bank, uint16_t reg, uint8_t value, bool override) {
    PackedList list;
    const int k = PackedIndex(bank, reg);
    if (k < 0 || !PackedListOf(bank, &list)) return false;
    img[list.values + static_cast<size_t>(k)] = value;
    const size_t word = list.mask + 2 * static_cast<size_t>(k / 16);
    uint16_t m = Load16(img, word);
    const uint16_t bit = static_cast<uint16_t>(1u << (k % 16));
    // The value byte is written either way; `override` only sets or clears the mask bit.
    m = override ? static_cast<uint16_t>(m | bit) : static_cast<uint16_t>(m & ~bit);
    Store16(img, word, m);
    return true;
}

bool GetPz140Packed(const EepromImage& img, uint8_t bank, uint16_t reg, uint8_t* value, bool* override) {
    PackedList list;
    const int k = PackedIndex(bank, reg);
    if (k < 0 || !PackedListOf(bank, &list)) return false;
    // Either output pointer may be null to skip that output.
    if (value != nullptr) *value = img[list.values + static_cast<size_t>(k)];
    if (override != nullptr) {
        *override = (Load16(img, list.mask + 2 * static_cast<size_t>(k / 16)) >> (k % 16)) & 1;
    }
    return true;
}

EepromImage FactoryEeprom(Variant v) {
    // Any variant other than PZ140 gets the base layout.
    return v == Variant::PZ140 ? FactoryPz140() : FactoryBase();
}

EepromImage BlankEeprom() {
    EepromImage img;
    // Every word reads 0xFFFF, so the marker test in EepromValid fails.
    img.fill(0xFF);
    return img;
}

EepromImage CorruptEeprom(Variant v) {
    EepromImage img = FactoryEeprom(v);
    // Adding one makes the covered words plus the checksum sum to 1 instead of 0 (a wrap from
    // 0xFFFF to 0 is still off by one), while the marker stays valid.
    Store16(img, eeprom::kChecksum, static_cast<uint16_t>(Load16(img, eeprom::kChecksum) + 1));
    return img;
}

EepromImage MakeEeprom(Variant v, EepromKind kind) {
    switch (kind) {
    case EepromKind::Blank: return BlankEeprom();
    case EepromKind::Corrupt: return CorruptEeprom(v);
    // Factory, and any value outside the enum, fall through to the factory image.
    case EepromKind::Factory: break;
    }
    return FactoryEeprom(v);
}

}  // namespace tqsim
