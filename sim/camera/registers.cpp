/*
 * Builds each variant's register tables once and answers lookups into them. MakeBank sizes a bank
 * and marks which registers exist (all of them when no ranges are given). SetAccess then changes
 * access for ranges, and SetInit records bring-up defaults without touching access. Banks keeps
 * both tables in function-local statics built on first use, so the pointers FindBank returns stay
 * valid for the rest of the program. The order of present registers here fixes the packed EEPROM
 * positions.
 */
#include "sim/camera/registers.h"

#include <initializer_list>

namespace tqsim {

// r ascends, so the result is sorted; the packed EEPROM index relies on that order.
std::vector<uint16_t> BankLayout::PresentRegisters() const {
    std::vector<uint16_t> out;
    for (uint16_t r = 0; r < regs.size(); ++r) {
        if (regs[r].access != Access::Absent) out.push_back(r);
    }
    return out;
}

namespace {

// Both ends are inclusive: {5, 5} names one register.
struct Range {
    uint16_t first;
    uint16_t last;
};

BankLayout MakeBank(uint8_t code, const char* name, uint16_t count, bool wide,
                  std::initializer_list<Range> present = {}) {
    BankLayout b;
    b.code = code;
    b.name = name;
    b.wide = wide;
    // Every entry starts Absent with no default; a register outside the given ranges stays absent.
    b.regs.resize(count);
    if (present.size() == 0) {
        for (auto& r : b.regs) r.access = Access::ReadWrite;
    } else {
        for (const Range& rg : present) {
            // Ranges must lie below `count`, since regs[r] is indexed without a range check.
            for (uint16_t r = rg.first; r <= rg.last; ++r) b.regs[r].access = Access::ReadWrite;
        }
    }
    return b;
}

void SetAccess(BankLayout& b, std::initializer_list<Range> ranges, Access a) {
    for (const Range& rg : ranges) {
        for (uint16_t r = rg.first; r <= rg.last; ++r) b.regs[r].access = a;
    }
}

// Marks first..last inclusive.
void SetInit(BankLayout& b, uint16_t first, uint16_t last, uint8_t value) {
    for (uint16_t r = first; r <= last; ++r) {
        b.regs[r].init = true;
        b.regs[r].initValue = value;
    }
}

std::vector<BankLayout> MakePz140Banks() {
    std::vector<BankLayout> banks;

    BankLayout usb = MakeBank(pz140::kUsb, "USB", 10, true);
    // USB registers 2..9 become read-only; 0 and 1 stay read-write.
    SetAccess(usb, {{2, 9}}, Access::ReadOnly);
    banks.push_back(usb);

    BankLayout global = MakeBank(pz140::kGlobal, "GLOBAL", 7, false);
    SetAccess(global, {{5, 5}}, Access::ReadOnly);
    SetInit(global, 0, 0, 0x01);
    SetInit(global, 1, 1, 0x18);
    SetInit(global, 3, 3, 0x4C);
    SetInit(global, 4, 4, 0x00);
    banks.push_back(global);

    // Register 3 is absent, leaving 12 present registers.
    BankLayout compress = MakeBank(pz140::kCompress, "COMPRESS", 13, false, {{0, 2}, {4, 12}});
    SetInit(compress, 1, 1, 0x10);
    banks.push_back(compress);

    // 207 entries number 0..206; 49 are present (19 + 8 + 5 + 1 + 16), which is the length of the
    // TG packed list.
    BankLayout tg = MakeBank(pz140::kTg, "TG", 207, false,
                           {{0, 18}, {32, 39}, {70, 74}, {176, 176}, {191, 206}});
    SetInit(tg, 0, 4, 0x00);
    SetInit(tg, 5, 5, 0x80);
    SetInit(tg, 6, 6, 0xE0);
    SetInit(tg, 7, 7, 0x20);
    SetInit(tg, 8, 8, 0xA8);
    banks.push_back(tg);

    BankLayout ccdsp = MakeBank(pz140::kCcdsp, "CCDSP", 128, false,
                              {{0, 5}, {7, 48}, {51, 90}, {124, 127}});
    SetAccess(ccdsp, {{33, 48}, {51, 61}, {125, 127}}, Access::ReadOnly);
    // Access calls apply in order, so a later call wins for the same register.
    SetAccess(ccdsp, {{124, 124}}, Access::WriteOnly);
    SetInit(ccdsp, 1, 1, 0x3F);
    SetInit(ccdsp, 2, 2, 0x10);
    SetInit(ccdsp, 7, 7, 0x64);
    SetInit(ccdsp, 8, 8, 0x10);
    SetInit(ccdsp, 9, 11, 0x00);
    SetInit(ccdsp, 12, 12, 0x10);
    SetInit(ccdsp, 13, 15, 0x00);
    SetInit(ccdsp, 16, 16, 0x10);
    SetInit(ccdsp, 17, 17, 0xFC);
    SetInit(ccdsp, 18, 18, 0x09);
    SetInit(ccdsp, 19, 19, 0xFC);
    SetInit(ccdsp, 20, 20, 0x00);
    SetInit(ccdsp, 81, 81, 0x7D);
    SetInit(ccdsp, 82, 82, 0x40);
    SetInit(ccdsp, 83, 83, 0x58);
    SetInit(ccdsp, 84, 84, 0x40);
    SetInit(ccdsp, 87, 87, 0x60);
    SetInit(ccdsp, 88, 88, 0x20);
    SetInit(ccdsp, 89, 89, 0x15);
    SetInit(ccdsp, 90, 90, 0x05);
    banks.push_back(ccdsp);

    BankLayout i2c = MakeBank(pz140::kI2c, "I2C", 5, false);
    // I2C ends with 0 read-write, 1, 2 and 4 write-only, and 3 read-only.
    SetAccess(i2c, {{1, 2}, {4, 4}}, Access::WriteOnly);
    SetAccess(i2c, {{3, 3}}, Access::ReadOnly);
    banks.push_back(i2c);

    BankLayout tv = MakeBank(pz140::kTv, "TV", 3, false);
    SetInit(tv, 0, 0, 0x0A);
    banks.push_back(tv);

    return banks;
}

std::vector<BankLayout> MakeBaseBanks() {
    std::vector<BankLayout> banks;
    // The base front-end bank gets no read-only registers and no bring-up defaults here.
    banks.push_back(MakeBank(base::kFrontEnd, "FE", 22, false));

    BankLayout ip = MakeBank(base::kImage, "IP", 64, false);
    // Exposure zone and white-balance statistics are measured by the chip.
    SetAccess(ip, {{33, 38}, {47, 48}}, Access::ReadOnly);
    banks.push_back(ip);

    BankLayout usb = MakeBank(base::kUsb, "USB", 10, true);
    // Vendor and product identity words.
    SetAccess(usb, {{3, 4}}, Access::ReadOnly);
    banks.push_back(usb);
    return banks;
}

}  // namespace

const std::vector<BankLayout>& Banks(Variant v) {
    // Both tables are built on the first call whatever the variant; C++ runs this initialisation
    // once, even with concurrent callers.
    static const std::vector<BankLayout> pz = MakePz140Banks();
    static const std::vector<BankLayout> bs = MakeBaseBanks();
    return v == Variant::PZ140 ? pz : bs;
}

// Linear search; the EEPROM bank codes are not in the tables, so FindBank(PZ140, 0) and
// FindBank(Base, 3) give nullptr.
const BankLayout* FindBank(Variant v, uint8_t code) {
    for (const BankLayout& b : Banks(v)) {
        if (b.code == code) return &b;
    }
    return nullptr;
}

}  // namespace tqsim
