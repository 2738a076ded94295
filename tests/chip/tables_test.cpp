// Register descriptor tables of the PZ140 chip and the EEPROM field lookup.
#include "tests/chip/chip_fixture.h"

#include "sim/camera/registers.h"

namespace tqtest {
namespace {

// Ties one descriptor table to its init function, to its bank number in the simulated PZ140
// register map, and to how many of its entries must be marked present.
struct TableCase {
    const char* name;
    IOREG_REGDATA* table;
    int size;
    VOID (*init)();
    uint8_t bank;
    int present;
};

const TableCase kTables[] = {
    {"TG", TGRegData, TG_REGS, InitTGReg, 5, 49},
    {"CCDSP", CCDSPRegData, CCDSP_REGS, InitCCDSPReg, 6, 92},
    {"USB", USBRegData, USB_REGS, InitUSBReg, 2, 10},
    {"GLOBAL", GLOBALRegData, GLOBAL_REGS, InitGLOBALReg, 3, 7},
    {"COMPRESS", COMPRESSRegData, COMPRESS_REGS, InitCOMPRESSReg, 4, 12},
    {"I2C", I2CRegData, I2C_REGS, InitI2CReg, 7, 5},
    {"TV", TVRegData, TV_REGS, InitTVReg, 8, 3},
};

TEST(DescriptorTables, InitFillsPresenceAccessAndDefaultsAndKeepsTheImageFields) {
    for (const TableCase& t : kTables) {
        SCOPED_TRACE(t.name);
        for (int r = 0; r < t.size; r++) {
            // The fields in order are Present, Access, Init, Default, ImageOverride and
            // ImageValue. Setting all of them shows which ones init overwrites: a Present left at
            // 7 would throw off the count.
            t.table[r] = {7, 7, 7, 7, 1, 0x5A};  // stale contents
        }
        t.init();
        int present = 0;
        for (int r = 0; r < t.size; r++) {
            present += t.table[r].Present;
            EXPECT_EQ(t.table[r].ImageOverride, 1) << r;
            EXPECT_EQ(t.table[r].ImageValue, 0x5A) << r;
            // An absent register must never be marked for initialisation.
            if (!t.table[r].Present) {
                EXPECT_EQ(t.table[r].Init, 0) << r;
            }
        }
        EXPECT_EQ(present, t.present);
    }
}

// The simulated chip's register map is an independent rendering of the same
// bank tables: presence, access and bring-up defaults must agree.
TEST(DescriptorTables, AgreeWithTheChipsRegisterMap) {
    for (const TableCase& t : kTables) {
        SCOPED_TRACE(t.name);
        t.init();
        // The descriptor tables describe only the PZ140, so they are compared with that variant's
        // layout.
        const tqsim::BankLayout* layout = tqsim::FindBank(tqsim::Variant::PZ140, t.bank);
        ASSERT_NE(layout, nullptr);
        // Equal counts keep table index r and layout->regs[r] on the same register.
        ASSERT_EQ(layout->Count(), t.size);
        for (int r = 0; r < t.size; r++) {
            const tqsim::RegisterInfo& info = layout->regs[static_cast<size_t>(r)];
            EXPECT_EQ(t.table[r].Present != 0, info.access != tqsim::Access::Absent) << r;
            if (!t.table[r].Present) continue;
            // Maps the simulator's access kinds to REGACC values. Anything other than write-only
            // or read-only counts as read/write.
            const LONG access = info.access == tqsim::Access::WriteOnly  ? REGACC_WRITEONLY
                                : info.access == tqsim::Access::ReadOnly ? REGACC_READONLY
                                                                         : REGACC_READWRITE;
            EXPECT_EQ(t.table[r].Access, access) << r;
            EXPECT_EQ(t.table[r].Init != 0, info.init) << r;
            // Default is compared only where the layout gives an initial value.
            if (info.init) {
                EXPECT_EQ(t.table[r].Default, info.initValue) << r;
            }
        }
    }
}

TEST(DescriptorTables, SpotChecks) {
    InitTGReg();
    InitCCDSPReg();
    InitCOMPRESSReg();
    InitI2CReg();
    const struct {
        IOREG_REGDATA* table;
        int reg;
        // The last two fields are zero here and are not compared.
        IOREG_REGDATA expected;  // first four fields
    } cases[] = {
        {TGRegData, 5, {1, 0, 1, 0x80, 0, 0}},       {TGRegData, 8, {1, 0, 1, 0xA8, 0, 0}},
        {TGRegData, 9, {1, 0, 0, 0, 0, 0}},          {TGRegData, 19, {0, 0, 0, 0, 0, 0}},
        {TGRegData, 176, {1, 0, 0, 0, 0, 0}},        {TGRegData, 206, {1, 0, 0, 0, 0, 0}},
        {CCDSPRegData, 6, {0, 0, 0, 0, 0, 0}},       {CCDSPRegData, 17, {1, 0, 1, 0xFC, 0, 0}},
        {CCDSPRegData, 33, {1, 2, 0, 0, 0, 0}},      {CCDSPRegData, 124, {1, 1, 0, 0, 0, 0}},
        {CCDSPRegData, 90, {1, 0, 1, 0x05, 0, 0}},   {CCDSPRegData, 49, {0, 0, 0, 0, 0, 0}},
        {COMPRESSRegData, 3, {0, 0, 0, 0, 0, 0}},    {COMPRESSRegData, 1, {1, 0, 1, 0x10, 0, 0}},
        {I2CRegData, 3, {1, 2, 0, 0, 0, 0}},         {I2CRegData, 4, {1, 1, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.table[c.reg].Present, c.expected.Present) << c.reg;
        EXPECT_EQ(c.table[c.reg].Access, c.expected.Access) << c.reg;
        EXPECT_EQ(c.table[c.reg].Init, c.expected.Init) << c.reg;
        EXPECT_EQ(c.table[c.reg].Default, c.expected.Default) << c.reg;
    }
}

TEST_F(ChipTest, VariantTestFollowsTheProductIdentifier) {
    for (auto v : {tqsim::Variant::Base, tqsim::Variant::PZ140}) {
        Cam(v);
        // 0xFFFF is neither answer, so a flag left unwritten fails the check.
        WORD flag = 0xFFFF;
        EXPECT_EQ(IOREG_PZ140_Exist(Fdo(), &flag), STATUS_SUCCESS);
        EXPECT_EQ(flag, v == tqsim::Variant::PZ140 ? 1 : 0);
        EXPECT_EQ(Ext()->IsPZ140Variant, flag);
        // An empty bus trace shows the answer comes from the descriptor stored at setup, not from
        // a device query.
        EXPECT_TRUE(session_->bus().Trace().empty()) << "the test reads the stored descriptor";
        session_.reset();
    }
}

TEST_F(ChipTest, CompressionReadMapAddressesAndMasks) {
    Cam(tqsim::Variant::PZ140);
    // Registers written by number, read back through their read addresses.
    const struct { WORD reg; WORD write; WORD expected; unsigned address; } cases[] = {
        {0, 0xFF, 0x1F, 0}, {4, 0x34, 0x34, 4}, {5, 0x56, 0x56, 6}, {6, 0x78, 0x78, 1},
        {7, 0x9A, 0x9A, 2}, {8, 0x01, 0x01, 9}, {12, 0xBC, 0xBC, 13},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(Chip().Poke(4, c.reg, c.write));
        ClearTrace();
        WORD v = 0;
        EXPECT_EQ(Compress_MapTable_Read(Fdo(), c.reg, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, c.expected) << c.reg;
        auto reads = Reads();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].rfind(InPrefix(4, c.address), 0), 0u) << reads[0];
    }
    // A failing first read of register 1 stops the rest and is returned.
    Chip().FailControl([](const usbsim::SetupPacket& p) { return p.bRequest == 4 && p.wIndex == 0; });
    ClearTrace();
    WORD v = 0;
    EXPECT_FALSE(NT_SUCCESS(Compress_MapTable_Read(Fdo(), 1, &v)));
    EXPECT_EQ(Reads().size(), 1u);
}

TEST_F(ChipTest, EepromFieldFollowsTheRecordedVariant) {
    Cam(tqsim::Variant::Base);
    // Which offset a field maps to depends on the variant recorded here, so the lookups are valid
    // only after this read.
    IOREG_eeprom_read_all(Fdo(), Ext()->Eeprom);  // records IsPZ140 = 0
    // -1 is returned for a field and index that the recorded variant does not have.
    EXPECT_EQ(IOREG_GetEepromField(Ext()->Eeprom, 2, 0), -1);
    EXPECT_EQ(IOREG_GetEepromField(Ext()->Eeprom, 2, 9), 0x0087);
    EXPECT_EQ(IOREG_GetEepromField(Ext()->Eeprom, 5, 0), 0);
    EXPECT_EQ(IOREG_GetEepromField(Ext()->Eeprom, 5, 1), -1);
}

}  // namespace
}  // namespace tqtest
