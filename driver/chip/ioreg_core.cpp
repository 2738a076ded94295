/*
 * Keeps the chip layer's register descriptor tables, its register read and write primitives and
 * its EEPROM image helpers. Each Init*Reg function builds one bank's table in a fixed order:
 * FillTable first, because it wipes Access, Init and Default, then SetAccess and SetInit on
 * ranges. Register traffic goes through one vendor command, with direction 1 for reads and 0 for
 * writes. Compress_MapTable_Read rebuilds logical COMPRESS registers from chip addresses.
 * IOREG_eeprom_read_all fills the 512-byte image that IOREG_eeprom_valid checks and
 * IOREG_GetEepromField reads.
 */
#include "driver/chip/ioreg_internal.h"

#include <cstring>
#include <initializer_list>

// Holds the last answer stored by TestVariant. IOREG_GetEepromField reads it, so that function
// reflects the variant only after some TestVariant call for the device.
DWORD IsPZ140;
KEVENT I2CEVENT;

// Each table is indexed by register number within its bank and sized by the matching *_REGS
// constant.
IOREG_REGDATA TGRegData[TG_REGS];
IOREG_REGDATA CCDSPRegData[CCDSP_REGS];
IOREG_REGDATA USBRegData[USB_REGS];
IOREG_REGDATA GLOBALRegData[GLOBAL_REGS];
IOREG_REGDATA COMPRESSRegData[COMPRESS_REGS];
IOREG_REGDATA I2CRegData[I2C_REGS];
IOREG_REGDATA TVRegData[TV_REGS];

WORD CDSAGCSTEPNO;
// Four bytes per step, for up to CDS_MAX_STEPS steps.
BYTE CdsStepData[CDS_MAX_STEPS * 4];

// Zeroes every table, which is not the state FillTable gives, so the Init*Reg functions must run
// again before the tables describe any register. It then resets the matrix, mode and I2C globals
// through their own helpers.
VOID IOREG_ResetGlobals() {
    IsPZ140 = 0;
    std::memset(TGRegData, 0, sizeof TGRegData);
    std::memset(CCDSPRegData, 0, sizeof CCDSPRegData);
    std::memset(USBRegData, 0, sizeof USBRegData);
    std::memset(GLOBALRegData, 0, sizeof GLOBALRegData);
    std::memset(COMPRESSRegData, 0, sizeof COMPRESSRegData);
    std::memset(I2CRegData, 0, sizeof I2CRegData);
    std::memset(TVRegData, 0, sizeof TVRegData);
    CDSAGCSTEPNO = 0;
    std::memset(CdsStepData, 0, sizeof CdsStepData);
    ioreg::ResetMatrixGlobals();
    ioreg::ResetModeGlobals();
    ioreg::ResetI2cGlobals();
}

// Answers 1 only when a device descriptor exists and its product ID matches, so a missing
// descriptor counts as the base chip. Flag may be null, and the status is always success.
NTSTATUS IOREG_PZ140_Exist(PDEVICE_OBJECT Fdo, PWORD Flag) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WORD pz = ext->DeviceDesc != nullptr && ext->DeviceDesc->idProduct == PZ140_PRODUCT_ID ? 1 : 0;
    if (Flag) *Flag = pz;
    // The answer never changes for a device; writing only a change keeps the
    // poll routine's tests from racing the control path's.
    if (ext->IsPZ140Variant != pz) ext->IsPZ140Variant = pz;
    return STATUS_SUCCESS;
}

namespace ioreg {

// Gives the same answer as IsPz, but also stores it in IsPZ140, written only on change like the
// extension flag.
BOOLEAN TestVariant(PDEVICE_OBJECT Fdo) {
    WORD pz = 0;
    IOREG_PZ140_Exist(Fdo, &pz);
    if (IsPZ140 != pz) IsPZ140 = pz;
    return pz != 0;
}

// Leaves IsPZ140 untouched, so code that reads IsPZ140 later still sees whatever the last
// TestVariant stored.
BOOLEAN IsPz(PDEVICE_OBJECT Fdo) {
    WORD pz = 0;
    IOREG_PZ140_Exist(Fdo, &pz);
    return pz != 0;
}

}  // namespace ioreg

using ioreg::TestVariant;

// ---------------------------------------------------------------------------
// Descriptor tables

namespace {

// Both ends are inclusive.
struct RegRange {
    WORD first, last;
};

// Resets every entry to absent, read-write and without a default, then marks the listed ranges
// present. Callers must keep every range below count.
VOID FillTable(IOREG_REGDATA* table, WORD count, std::initializer_list<RegRange> present) {
    for (WORD r = 0; r < count; r++) {
        table[r].Present = 0;
        table[r].Access = REGACC_READWRITE;
        table[r].Init = 0;
        table[r].Default = 0;
    }
    for (const RegRange& rg : present)
        for (WORD r = rg.first; r <= rg.last; r++) table[r].Present = 1;
}

VOID SetAccess(IOREG_REGDATA* table, WORD first, WORD last, LONG access) {
    for (WORD r = first; r <= last; r++) table[r].Access = access;
}

// Marks each register in the inclusive range as having a power-on value and records that value as
// its Default.
VOID SetInit(IOREG_REGDATA* table, WORD first, WORD last, LONG value) {
    for (WORD r = first; r <= last; r++) {
        table[r].Init = 1;
        table[r].Default = value;
    }
}

}  // namespace

// Only registers 0 to 8 get defaults; the rest of 9..18 and the other present ranges have none.
VOID InitTGReg() {
    FillTable(TGRegData, TG_REGS, {{0, 18}, {32, 39}, {70, 74}, {176, 176}, {191, 206}});
    SetInit(TGRegData, 0, 4, 0x00);
    SetInit(TGRegData, 5, 5, 0x80);
    SetInit(TGRegData, 6, 6, 0xE0);
    SetInit(TGRegData, 7, 7, 0x20);
    SetInit(TGRegData, 8, 8, 0xA8);
}

// Registers 6, 49, 50 and 91..123 are absent. SetAccess calls overwrite each other, so 124 ends
// write-only and 125..127 read-only.
VOID InitCCDSPReg() {
    FillTable(CCDSPRegData, CCDSP_REGS, {{0, 5}, {7, 48}, {51, 90}, {124, 127}});
    SetAccess(CCDSPRegData, 33, 48, REGACC_READONLY);
    SetAccess(CCDSPRegData, 51, 61, REGACC_READONLY);
    SetAccess(CCDSPRegData, 125, 127, REGACC_READONLY);
    SetAccess(CCDSPRegData, 124, 124, REGACC_WRITEONLY);
    static const struct { WORD reg; LONG value; } kDefaults[] = {
        {1, 0x3F}, {2, 0x10}, {7, 0x64}, {8, 0x10}, {9, 0x00}, {10, 0x00}, {11, 0x00}, {12, 0x10},
        {13, 0x00}, {14, 0x00}, {15, 0x00}, {16, 0x10}, {17, 0xFC}, {18, 0x09}, {19, 0xFC}, {20, 0x00},
        {81, 0x7D}, {82, 0x40}, {83, 0x58}, {84, 0x40}, {87, 0x60}, {88, 0x20}, {89, 0x15}, {90, 0x05},
    };
    for (auto& d : kDefaults) SetInit(CCDSPRegData, d.reg, d.reg, d.value);
}

VOID InitUSBReg() {
    // Registers 0 and 1 stay read-write; 2 to 9 are read-only.
    FillTable(USBRegData, USB_REGS, {{0, 9}});
    SetAccess(USBRegData, 2, 9, REGACC_READONLY);
}

VOID InitGLOBALReg() {
    FillTable(GLOBALRegData, GLOBAL_REGS, {{0, 6}});
    SetAccess(GLOBALRegData, 5, 5, REGACC_READONLY);
    SetInit(GLOBALRegData, 0, 0, 0x01);
    SetInit(GLOBALRegData, 1, 1, 0x18);
    SetInit(GLOBALRegData, 3, 3, 0x4C);
    SetInit(GLOBALRegData, 4, 4, 0x00);
}

VOID InitCOMPRESSReg() {
    // Register 3 is absent, and only register 1 has a default.
    FillTable(COMPRESSRegData, COMPRESS_REGS, {{0, 2}, {4, 12}});
    SetInit(COMPRESSRegData, 1, 1, 0x10);
}

// Register 0 stays read-write.
VOID InitI2CReg() {
    FillTable(I2CRegData, I2C_REGS, {{0, 4}});
    SetAccess(I2CRegData, 1, 2, REGACC_WRITEONLY);
    SetAccess(I2CRegData, 4, 4, REGACC_WRITEONLY);
    SetAccess(I2CRegData, 3, 3, REGACC_READONLY);
}

VOID InitTVReg() {
    FillTable(TVRegData, TV_REGS, {{0, 2}});
    SetInit(TVRegData, 0, 0, 0x0A);
}

// ---------------------------------------------------------------------------
// Register access

NTSTATUS IOREG_WriteRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, WORD Value) {
    // Sends the value in the command's value field and the register in its index field, with no
    // data stage.
    return USBCAM_Vorlex_VendorCMD(Fdo, 0, Bank, Value, Reg, 0, nullptr);
}

// Clamps the length to 2 bytes and assembles the result low byte first. A length of 1 uses only
// b[0], and a length of 0 yields 0. Value is stored whatever the status.
NTSTATUS IOREG_ReadRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, DWORD Length, PWORD Value) {
    UCHAR b[2] = {0, 0};
    if (Length > 2) Length = 2;
    NTSTATUS st = USBCAM_Vorlex_VendorCMD(Fdo, 1, Bank, 0, Reg, Length, b);
    if (Value) *Value = static_cast<WORD>(b[0] | (Length > 1 ? b[1] << 8 : 0));
    return st;
}

// Maps a logical COMPRESS number to one or more chip read addresses. The status is sticky: after
// the first failure later reads are skipped and give 0. For register 1, a raw 0x20 at address 0
// and 0x15 at address 7 give 0x15 & 7 = 5, plus 0x10 from address 0 bit 5 and 0x20 from address 7
// bit 4, so the result is 0x35.
NTSTATUS Compress_MapTable_Read(PDEVICE_OBJECT Fdo, WORD Reg, PWORD Value) {
    NTSTATUS status = STATUS_SUCCESS;
    // Only the low byte of each read address is meaningful.
    auto read = [&](WORD address, WORD mask) -> WORD {
        WORD v = 0;
        if (NT_SUCCESS(status)) status = IOREG_ReadRegister(Fdo, PZ_COMPRESS, address, 2, &v);
        return static_cast<WORD>(v & 0xFF & mask);
    };
    WORD result = 0;
    switch (Reg) {
        case 0: result = read(0, 0x1F); break;
        case 1: {
            WORD a0 = read(0, 0x20);
            WORD a7 = read(7, 0x17);
            result = static_cast<WORD>((a7 & 0x07) | ((a0 >> 5) & 1) << 4 | ((a7 >> 4) & 1) << 5);
            read(1, 0xFF);  // the chip expects this read to close the sequence
            break;
        }
        case 4: result = read(4, 0xFF); break;
        // Logical 5, 6 and 7 read chip addresses 6, 1 and 2.
        case 5: result = read(6, 0xFF); break;
        case 6: result = read(1, 0xFF); break;
        case 7: result = read(2, 0xFF); break;
        // Numbers 8 to 12 read the address one higher, so logical 8 reads address 9.
        case 8: case 9: case 10: case 11: case 12: result = read(static_cast<WORD>(Reg + 1), 0xFF); break;
        default:
            // Register 2 and the absent numbers have no read address: they read
            // as 0 without a bus request.
            result = 0;
            break;
    }
    if (Value) *Value = result;
    return status;
}

VOID delayms(DWORD Milliseconds) {
    LARGE_INTEGER interval;
    // A negative interval is relative and counted in 100 ns units, so 1 ms is -10000.
    // KeDelayExecutionThread requires the caller to run at PASSIVE_LEVEL.
    interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Reads 256 words into Image, which must hold 512 bytes, and stops at the first failure, leaving
// the rest as it was. Bytes 0..3 are then replaced with the descriptor's vendor and product IDs
// whatever the status. The TestVariant call also refreshes IsPZ140 for IOREG_GetEepromField.
NTSTATUS IOREG_eeprom_read_all(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    BYTE bank = TestVariant(Fdo) ? PZ_EEPROM : BASE_EEPROM;
    NTSTATUS status = STATUS_SUCCESS;
    for (WORD address = 0; address < 256 && NT_SUCCESS(status); address++)
        status = USBCAM_Vorlex_VendorCMD(Fdo, 1, bank, 1, address, 2, Image + 2 * address);
    if (ext->DeviceDesc != nullptr) {
        WORD vid = ext->DeviceDesc->idVendor, pid = ext->DeviceDesc->idProduct;
        Image[0] = static_cast<UCHAR>(vid);
        Image[1] = static_cast<UCHAR>(vid >> 8);
        Image[2] = static_cast<UCHAR>(pid);
        Image[3] = static_cast<UCHAR>(pid >> 8);
    }
    return status;
}

// Answers three fields only: bank 5 index 0 on both chips, bank 2 index 0 on the PZ140 and bank 2
// index 9 on the base chip. Fields are 0..65535, so the -1 for any other request never collides
// with a value.
LONG IOREG_GetEepromField(const UCHAR* Image, DWORD Bank, DWORD Index) {
    auto word = [&](DWORD offset) { return static_cast<LONG>(Image[offset] | Image[offset + 1] << 8); };
    if (Bank == 5 && Index == 0) return word(0x104);
    if (IsPZ140) return Bank == 2 && Index == 0 ? word(0x0C2) : -1;
    return Bank == 2 && Index == 9 ? word(0x0D6) : -1;
}

// The marker word must match, and the 16-bit wrapping sum of the words from 0x024 through 0x1FE,
// including the last one, must be 0. For example, if the other words sum to 0x1234, the word at
// 0x1FE must be 0xEDCC.
BOOLEAN IOREG_eeprom_valid(PDEVICE_OBJECT, const UCHAR* Image) {
    auto word = [&](DWORD offset) { return static_cast<WORD>(Image[offset] | Image[offset + 1] << 8); };
    if (word(0x022) != 0xAA55) return FALSE;
    WORD sum = 0;
    for (DWORD offset = 0x024; offset <= 0x1FE; offset += 2) sum = static_cast<WORD>(sum + word(offset));
    return sum == 0;
}
