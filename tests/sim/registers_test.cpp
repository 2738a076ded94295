// Register banks as the host sees them through vendor requests.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/wire.h"

namespace tqsim {
namespace {

using test::InResult;
using test::ReadReg;
using test::WriteReg;

// The four behaviours a register can show the host; CheckAccess turns each into expectations on
// the stored value and on what a read returns.
enum class Expect { RW, RO, WO, Absent };

// One table row: the bank as sent in bRequest, the register as sent in wIndex, and the behaviour
// expected of it.
struct AccessCase {
    uint8_t bank;
    uint16_t reg;
    Expect expect;
};

// Label for SCOPED_TRACE so a failing row names its bank and register; to_string widens the
// uint8_t bank so it prints as a number, not a character.
std::string Describe(const AccessCase& c) {
    return "bank " + std::to_string(c.bank) + " register " + std::to_string(c.reg);
}

// The chip holds 0x5A; the host writes 0xA5 and reads back. (The measured
// statistics and the I2C status register have their own tests.)
void CheckAccess(Variant v, const AccessCase& c) {
    SCOPED_TRACE(Describe(c));
    // A fresh camera per row keeps one row's writes from leaking into the next.
    Camera cam(v);
    // Poke stores 0x5A directly, past the access rules; it succeeds even for Absent registers,
    // which is why the Absent case still peeks 0x5A.
    ASSERT_TRUE(cam.Poke(c.bank, c.reg, 0x5A));
    // Every row, read-only and absent ones included, expects the write to succeed, unlike numbers
    // beyond a bank, which stall.
    ASSERT_EQ(WriteReg(cam, c.bank, c.reg, 0xA5), usbsim::kUsbdSuccess);
    InResult r = ReadReg(cam, c.bank, c.reg);
    ASSERT_EQ(r.status, usbsim::kUsbdSuccess);
    // A read answers with two bytes even when the value is withheld as 0.
    ASSERT_EQ(r.bytes.size(), 2u);
    switch (c.expect) {
    // Read-write: the host's 0xA5 replaces 0x5A and reads back.
    case Expect::RW:
        EXPECT_TRUE(cam.HasRegister(c.bank, c.reg));
        EXPECT_EQ(cam.Peek(c.bank, c.reg), 0xA5);
        EXPECT_EQ(r.Word(), 0xA5);
        break;
    // Read-only: the write is dropped without a stall; chip and host both still see 0x5A.
    case Expect::RO:
        EXPECT_TRUE(cam.HasRegister(c.bank, c.reg));
        EXPECT_EQ(cam.Peek(c.bank, c.reg), 0x5A);
        EXPECT_EQ(r.Word(), 0x5A);
        break;
    // Write-only: the write lands, but reads answer 0 instead of 0xA5.
    case Expect::WO:
        EXPECT_TRUE(cam.HasRegister(c.bank, c.reg));
        EXPECT_EQ(cam.Peek(c.bank, c.reg), 0xA5);
        EXPECT_EQ(r.Word(), 0);
        break;
    // Absent: the write is dropped and reads give 0, yet the poked 0x5A stays visible to Peek.
    case Expect::Absent:
        EXPECT_FALSE(cam.HasRegister(c.bank, c.reg));
        EXPECT_EQ(cam.Peek(c.bank, c.reg), 0x5A);
        EXPECT_EQ(r.Word(), 0);
        break;
    }
}

TEST(RegisterAccess, Pz140BanksFollowTheirPresenceAndAccessTables) {
    using namespace pz140;
    // Rows sit on both edges of each run of present registers, e.g. TG 18 RW and 19 Absent, 31
    // Absent and 32 RW, so a run shifted by one fails.
    const AccessCase cases[] = {
        {kTg, 0, Expect::RW},       {kTg, 18, Expect::RW},      {kTg, 19, Expect::Absent},
        {kTg, 31, Expect::Absent},  {kTg, 32, Expect::RW},      {kTg, 39, Expect::RW},
        {kTg, 40, Expect::Absent},  {kTg, 69, Expect::Absent},  {kTg, 70, Expect::RW},
        {kTg, 74, Expect::RW},      {kTg, 75, Expect::Absent},  {kTg, 175, Expect::Absent},
        {kTg, 176, Expect::RW},     {kTg, 190, Expect::Absent}, {kTg, 191, Expect::RW},
        {kTg, 206, Expect::RW},
        {kCcdsp, 5, Expect::RW},    {kCcdsp, 6, Expect::Absent}, {kCcdsp, 7, Expect::RW},
        {kCcdsp, 32, Expect::RW},   {kCcdsp, 37, Expect::RO},    {kCcdsp, 46, Expect::RO},
        {kCcdsp, 49, Expect::Absent}, {kCcdsp, 50, Expect::Absent}, {kCcdsp, 51, Expect::RO},
        {kCcdsp, 61, Expect::RO},   {kCcdsp, 62, Expect::RW},    {kCcdsp, 90, Expect::RW},
        {kCcdsp, 91, Expect::Absent}, {kCcdsp, 123, Expect::Absent}, {kCcdsp, 124, Expect::WO},
        {kCcdsp, 125, Expect::RO},  {kCcdsp, 127, Expect::RO},
        {kUsb, 0, Expect::RW},      {kUsb, 1, Expect::RW},       {kUsb, 2, Expect::RO},
        {kUsb, 9, Expect::RO},
        {kGlobal, 0, Expect::RW},   {kGlobal, 4, Expect::RW},    {kGlobal, 5, Expect::RO},
        {kGlobal, 6, Expect::RW},
        {kI2c, 0, Expect::RW},      {kI2c, 1, Expect::WO},       {kI2c, 2, Expect::WO},
        {kI2c, 4, Expect::WO},
        {kTv, 0, Expect::RW},       {kTv, 2, Expect::RW},
    };
    for (const AccessCase& c : cases) CheckAccess(Variant::PZ140, c);
}

TEST(RegisterAccess, BaseBanksAreReadWriteExceptStatusAndIdentity) {
    using namespace base;
    // Base banks are read-write throughout except image register 37 and USB registers 3 and 4,
    // which are read-only.
    const AccessCase cases[] = {
        {kFrontEnd, 0, Expect::RW},  {kFrontEnd, 12, Expect::RW}, {kFrontEnd, 21, Expect::RW},
        {kImage, 0, Expect::RW},     {kImage, 22, Expect::RW},    {kImage, 32, Expect::RW},
        {kImage, 37, Expect::RO},    {kImage, 39, Expect::RW},    {kImage, 63, Expect::RW},
        {kUsb, 0, Expect::RW},       {kUsb, 2, Expect::RW},       {kUsb, 3, Expect::RO},
        {kUsb, 4, Expect::RO},       {kUsb, 5, Expect::RW},       {kUsb, 9, Expect::RW},
    };
    for (const AccessCase& c : cases) CheckAccess(Variant::Base, c);
}

TEST(RegisterAccess, BankSizesAndPresentRegisterCounts) {
    // size is the bank's count of register numbers, present the registers that exist; PZ140
    // COMPRESS has 13 numbers but register 3 is absent, giving 12.
    struct Case {
        Variant v;
        uint8_t bank;
        uint16_t size;
        size_t present;
    } cases[] = {
        {Variant::PZ140, pz140::kUsb, 10, 10},    {Variant::PZ140, pz140::kGlobal, 7, 7},
        {Variant::PZ140, pz140::kCompress, 13, 12}, {Variant::PZ140, pz140::kTg, 207, 49},
        {Variant::PZ140, pz140::kCcdsp, 128, 92}, {Variant::PZ140, pz140::kI2c, 5, 5},
        {Variant::PZ140, pz140::kTv, 3, 3},
        {Variant::Base, base::kFrontEnd, 22, 22}, {Variant::Base, base::kImage, 64, 64},
        {Variant::Base, base::kUsb, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << int(c.bank));
        const BankLayout* layout = FindBank(c.v, c.bank);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->Count(), c.size);
        EXPECT_EQ(layout->PresentRegisters().size(), c.present);
        // Only bank number 2 is expected to hold 16-bit registers, in both variants.
        EXPECT_EQ(layout->wide, c.bank == 2);
    }
    // The EEPROM bank has no register layout at all.
    EXPECT_EQ(FindBank(Variant::PZ140, pz140::kEeprom), nullptr);
    EXPECT_EQ(FindBank(Variant::Base, base::kEeprom), nullptr);
}

TEST(RegisterAccess, NumbersBeyondABankAndUnknownBanksStall) {
    struct Case {
        Variant v;
        uint8_t bank;
        uint16_t reg;
    } cases[] = {
        {Variant::PZ140, pz140::kTg, 207},   {Variant::PZ140, pz140::kCcdsp, 128},
        {Variant::PZ140, pz140::kUsb, 10},   {Variant::PZ140, pz140::kGlobal, 7},
        {Variant::PZ140, pz140::kI2c, 5},    {Variant::PZ140, pz140::kTv, 3},
        {Variant::PZ140, pz140::kCompress, 13},
        {Variant::PZ140, 1, 0},              {Variant::PZ140, 9, 0},  {Variant::PZ140, 0x80, 0},
        {Variant::Base, base::kFrontEnd, 22}, {Variant::Base, base::kImage, 64},
        {Variant::Base, base::kUsb, 10},     {Variant::Base, 4, 0},   {Variant::Base, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << int(c.bank) << " register " << c.reg);
        Camera cam(c.v);
        EXPECT_EQ(WriteReg(cam, c.bank, c.reg, 1), usbsim::kUsbdStall);
        // PZ140 COMPRESS is read through its own read addresses 0-13, so a read at 13 succeeds;
        // that bank's read edge is checked at 14 below.
        if (!(c.v == Variant::PZ140 && c.bank == pz140::kCompress)) {
            EXPECT_EQ(ReadReg(cam, c.bank, c.reg).status, usbsim::kUsbdStall);
        }
    }
    Camera pz(Variant::PZ140);
    EXPECT_EQ(ReadReg(pz, pz140::kCompress, 14).status, usbsim::kUsbdStall);  // read addresses 0-13
}

TEST(RegisterAccess, OtherRequestTypesStall) {
    Camera cam(Variant::PZ140);
    uint8_t buf[2] = {};
    uint32_t actual = 0;
    // Vendor requests to the interface or an endpoint, and class requests.
    for (uint8_t type : {0x41, 0xC1, 0x42, 0x21, 0xA1}) {
        SCOPED_TRACE(int(type));
        // IN types (bit 7 of bmRequestType set) get a two-byte data stage like a register read;
        // OUT types get none, like a write.
        const uint16_t length = (type & 0x80) ? 2 : 0;
        // The setup matches writing 1 to TG register 0 except for the recipient or request type.
        EXPECT_EQ(cam.Control(usbsim::SetupPacket{type, pz140::kTg, 1, 0, length}, buf, &actual),
                  usbsim::kUsbdStall);
    }
    // None of the stalled writes reached TG register 0.
    EXPECT_EQ(cam.Peek(pz140::kTg, 0), 0);
}

TEST(RegisterAccess, WidthOfRegistersAndLengthOfReads) {
    Camera cam(Variant::PZ140);
    // 16-bit USB registers keep the whole word, little-endian on the wire.
    ASSERT_EQ(WriteReg(cam, pz140::kUsb, 1, 0x1234), usbsim::kUsbdSuccess);
    InResult w = ReadReg(cam, pz140::kUsb, 1);
    // 0x1234 travels low byte first: 0x34, then 0x12.
    EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0x34, 0x12}));
    // 8-bit registers keep the low byte: a negative matrix value 0xFFFC is 0xFC.
    ASSERT_EQ(WriteReg(cam, pz140::kCcdsp, 8, 0xFFFC), usbsim::kUsbdSuccess);
    // The 8-bit register still answers with two bytes, the high one 0.
    EXPECT_EQ(ReadReg(cam, pz140::kCcdsp, 8).bytes, (std::vector<uint8_t>{0xFC, 0x00}));
    // One-byte reads give the low byte; longer reads give no more than the register.
    EXPECT_EQ(ReadReg(cam, pz140::kUsb, 1, 1).bytes, (std::vector<uint8_t>{0x34}));
    EXPECT_EQ(ReadReg(cam, pz140::kUsb, 1, 16).bytes, (std::vector<uint8_t>{0x34, 0x12}));
    // A zero-length read succeeds with no data rather than stalling.
    InResult none = ReadReg(cam, pz140::kUsb, 1, 0);
    EXPECT_EQ(none.status, usbsim::kUsbdSuccess);
    EXPECT_TRUE(none.bytes.empty());
    // A data stage on a write is ignored: the value travels in wValue.
    uint8_t junk[3] = {9, 9, 9};
    uint32_t actual = 0;
    // Setup fields: type 0x40, request kTg, wValue 0x77, wIndex 3, wLength 3; the three junk bytes
    // of 9 never reach register 3.
    ASSERT_EQ(cam.Control(usbsim::SetupPacket{0x40, pz140::kTg, 0x77, 3, 3}, junk, &actual), usbsim::kUsbdSuccess);
    EXPECT_EQ(cam.Peek(pz140::kTg, 3), 0x77);
}

TEST(RegisterAccess, StatusRegistersStartWithIdentityAndBoardCode) {
    Camera pz(Variant::PZ140);
    // These words are there from power-up with no write; the two variants differ only in USB
    // register 4, and PZ140 register 8 reads 2.
    EXPECT_EQ(ReadReg(pz, pz140::kUsb, 3).Word(), 0x0E2C);
    EXPECT_EQ(ReadReg(pz, pz140::kUsb, 4).Word(), 0x0B41);
    EXPECT_EQ(ReadReg(pz, pz140::kUsb, 8).Word(), 2);
    Camera bs(Variant::Base);
    EXPECT_EQ(ReadReg(bs, base::kUsb, 3).Word(), 0x0E2C);
    EXPECT_EQ(ReadReg(bs, base::kUsb, 4).Word(), 0x0B21);
}

// The host's reconstruction of a COMPRESS register from its read addresses,
// written from the read map (read address, mask and bit placement per register).
uint16_t MapRead(Camera& cam, uint16_t reg) {
    // Each read goes to a COMPRESS read address, not a register number; only the low byte is kept
    // since the bank's registers are 8-bit.
    const auto at = [&](uint16_t address) {
        InResult r = ReadReg(cam, pz140::kCompress, address);
        EXPECT_EQ(r.status, usbsim::kUsbdSuccess) << "read address " << address;
        return static_cast<uint16_t>(r.Word() & 0xFF);
    };
    switch (reg) {
    case 0: return at(0) & 0x1F;
    // Register 1 is spread over two addresses: its bit 4 shows as bit 5 of address 0, bits 0-2 as
    // bits 0-2 of address 7, and bit 5 as bit 4 of address 7.
    case 1: {
        const uint16_t a0 = at(0) & 0x20;
        const uint16_t a7 = at(7) & 0x17;
        return static_cast<uint16_t>((a7 & 0x07) | (a0 >> 1) | ((a7 & 0x10) << 1));
    }
    case 4: return at(4);
    // Registers 5, 6 and 7 are read at shuffled addresses 6, 1 and 2.
    case 5: return at(6);
    case 6: return at(1);
    case 7: return at(2);
    // Registers 8-12 are read one address higher, at 9-13, which is why address 13 answers
    // although register 13 does not exist.
    default: return at(static_cast<uint16_t>(reg + 1));  // 8-12
    }
}

TEST(CompressReadMap, ReconstructsWrittenRegisters) {
    // Which bits of each register survive the read map.
    struct Case {
        uint16_t reg;
        // Register 1 gives back only bits 0, 2, 4 and 5 (0x35), so 0xFF ^ 1 = 0xFE returns as
        // 0x34; registers 2 and 3 are left out, having no read address.
        uint16_t readable;
    } cases[] = {{0, 0x1F}, {1, 0x35}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF},
                 {8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {12, 0xFF}};
    // The six values cover all-clear, all-set and alternating bit patterns.
    for (uint16_t value : {0x00, 0xFF, 0xA5, 0x5A, 0x37, 0xC8}) {
        Camera cam(Variant::PZ140);
        // Distinct values per register, so a swapped read address shows.
        for (const Case& c : cases) ASSERT_EQ(WriteReg(cam, pz140::kCompress, c.reg, value ^ c.reg), usbsim::kUsbdSuccess);
        // All registers are written before any is read, so a write landing in another register's
        // address also shows.
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "register " << c.reg << " value " << (value ^ c.reg));
            EXPECT_EQ(MapRead(cam, c.reg), (value ^ c.reg) & c.readable);
        }
    }
}

TEST(CompressReadMap, RegisterTwoAndUnusedAddresses) {
    Camera cam(Variant::PZ140);
    // Write results are ignored because register 3 is absent; what matters is what each address
    // shows after all-ones writes.
    for (uint16_t reg = 0; reg <= 12; ++reg) WriteReg(cam, pz140::kCompress, reg, 0xFF);
    EXPECT_EQ(cam.Peek(pz140::kCompress, 2), 0xFF);  // kept, though no read address shows it
    EXPECT_EQ(cam.Peek(pz140::kCompress, 3), 0);     // absent
    // Read addresses 3, 5 and 8 belong to no register and read 0.
    for (uint16_t address : {3, 5, 8}) EXPECT_EQ(ReadReg(cam, pz140::kCompress, address).Word(), 0) << address;
}

}  // namespace
}  // namespace tqsim
