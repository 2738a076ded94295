// Register map of the simulated camera chip: which banks each chip variant has,
// how wide their registers are, and which registers exist and may be written or
// read. The EEPROM builders and the camera model share these tables so that the
// packed value lists of an image and the banks of the chip always agree.
#pragma once

#include <cstdint>
#include <vector>

namespace tqsim {

// Identity word that the default EEPROM images carry and that the chip reports
// as its USB vendor identifier.
inline constexpr uint16_t kVendorId = 0x0E2C;
inline constexpr uint16_t kBaseProductId = 0x0B21;
inline constexpr uint16_t kPz140ProductId = 0x0B41;

enum class Variant { Base, PZ140 };

inline constexpr uint16_t ProductId(Variant v) {
    return v == Variant::PZ140 ? kPz140ProductId : kBaseProductId;
}

// Bank codes (the bRequest of a vendor request) of the PZ140 chip.
namespace pz140 {
inline constexpr uint8_t kEeprom = 0;
inline constexpr uint8_t kUsb = 2;
inline constexpr uint8_t kGlobal = 3;
inline constexpr uint8_t kCompress = 4;
inline constexpr uint8_t kTg = 5;
inline constexpr uint8_t kCcdsp = 6;
inline constexpr uint8_t kI2c = 7;
inline constexpr uint8_t kTv = 8;
}  // namespace pz140

// Bank codes of the base chip.
namespace base {
inline constexpr uint8_t kFrontEnd = 0;
inline constexpr uint8_t kImage = 1;
inline constexpr uint8_t kUsb = 2;
inline constexpr uint8_t kEeprom = 3;
}  // namespace base

enum class Access : uint8_t {
    Absent,     // no register at this number: writes are dropped, reads give 0
    ReadWrite,
    WriteOnly,  // reads give 0
    ReadOnly,   // status registers: host writes are dropped, the chip sets them
};

struct RegisterInfo {
    Access access = Access::Absent;
    bool init = false;       // gets `initValue` at bring-up unless the EEPROM overrides it
    uint8_t initValue = 0;
};

struct BankLayout {
    uint8_t code = 0;
    const char* name = "";
    bool wide = false;  // 16-bit registers (the USB banks); all others keep the low byte
    std::vector<RegisterInfo> regs;  // one entry per register number 0..count-1

    uint16_t Count() const { return static_cast<uint16_t>(regs.size()); }
    bool Present(uint16_t reg) const { return reg < regs.size() && regs[reg].access != Access::Absent; }
    // Register numbers of the present registers in ascending order: the order of
    // the packed value lists and mask bits of the PZ140 EEPROM image.
    std::vector<uint16_t> PresentRegisters() const;
};

// The register banks of a variant (the EEPROM bank is not among them; it is
// answered from the EEPROM image).
const std::vector<BankLayout>& Banks(Variant v);
// The bank with this code, or nullptr.
const BankLayout* FindBank(Variant v, uint8_t code);
// The bank code of the EEPROM read port.
inline constexpr uint8_t EepromBank(Variant v) {
    return v == Variant::PZ140 ? pz140::kEeprom : base::kEeprom;
}

// COMPRESS bank of the PZ140 chip: written by register number, read back
// through read addresses 0..13 that pack the registers differently.
inline constexpr uint16_t kCompressReadAddresses = 14;

}  // namespace tqsim
