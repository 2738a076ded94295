// Chip bring-up from the EEPROM image, shutdown, and the snapshot and default
// images that stand in for an EEPROM that fails its check.
#include <algorithm>
#include <cstring>

#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

namespace {

// Describes where one PZ140 bank lives in the EEPROM image. Only registers with Present set take a
// slot, numbered k. The k-th present register's value is at values + k (values + 2k when wide),
// and its mask bit is bit k%16 of the word at mask + 2*(k/16). Example: k = 19 uses the word at
// mask + 2, bit 3.
struct PackedBank {
    IOREG_REGDATA* table;
    WORD count;
    VOID (*init)();
    DWORD values;     // image offset of the packed value list
    DWORD mask;       // image offset of the first init/override mask word
    BYTE bank;        // bRequest
    BOOLEAN wide;     // USB: 2-byte values
};

// BringUpPz140 picks entries by index (0 TG, 1 CCDSP, 4 COMPRESS), so the order of this table
// matters.
const PackedBank kPzBanks[] = {
    {TGRegData, TG_REGS, InitTGReg, ee::kPzTg, ee::kPzTgMask, PZ_TG, FALSE},
    {CCDSPRegData, CCDSP_REGS, InitCCDSPReg, ee::kPzCcdsp, ee::kPzCcdspMask, PZ_CCDSP, FALSE},
    {USBRegData, USB_REGS, InitUSBReg, ee::kPzUsb, ee::kPzUsbMask, PZ_USB, TRUE},
    {GLOBALRegData, GLOBAL_REGS, InitGLOBALReg, ee::kPzGlobal, ee::kPzGlobalMask, PZ_GLOBAL, FALSE},
    {COMPRESSRegData, COMPRESS_REGS, InitCOMPRESSReg, ee::kPzCompress, ee::kPzCompressMask, PZ_COMPRESS, FALSE},
    {I2CRegData, I2C_REGS, InitI2CReg, ee::kPzI2c, ee::kPzI2cMask, PZ_I2C, FALSE},
    {TVRegData, TV_REGS, InitTVReg, ee::kPzTv, ee::kPzTvMask, PZ_TV, FALSE},
};

// Copies the image's value bytes and override bits into a descriptor table.
VOID ImportBank(const PackedBank& b, const UCHAR* image) {
    // The bank's init routine runs first, so the table is set up before Present is consulted.
    b.init();
    DWORD k = 0;
    for (WORD r = 0; r < b.count; r++) {
        if (!b.table[r].Present) continue;
        // One byte per slot is read here; the three banks BringUpPz140 imports are all narrow.
        b.table[r].ImageValue = image[b.values + k];
        b.table[r].ImageOverride = (Word(image, b.mask + 2 * (k / 16)) >> (k % 16)) & 1;
        k++;
    }
}

// Init mask words from the table's init flags.
VOID StoreInitMask(const PackedBank& b, PUCHAR image) {
    DWORD present = 0;
    // Counts present registers to size the mask: 13 present need one word, 17 need two ((17 + 15)
    // / 16). Every mask word is cleared before any bit is set, so old bits do not survive.
    for (WORD r = 0; r < b.count; r++) present += b.table[r].Present ? 1 : 0;
    for (DWORD w = 0; w < (present + 15) / 16; w++) PutWord(image, b.mask + 2 * w, 0);
    DWORD k = 0;
    for (WORD r = 0; r < b.count; r++) {
        if (!b.table[r].Present) continue;
        // ImportBank reads these same bits back as ImageOverride, so in an image built here each
        // register marked Init is later written with its stored value.
        if (b.table[r].Init) {
            DWORD off = b.mask + 2 * (k / 16);
            PutWord(image, off, static_cast<WORD>(Word(image, off) | 1u << (k % 16)));
        }
        k++;
    }
}

// Front-end steps the image asks for; room for CDS_MAX_STEPS, more are cut.
WORD StepCount(const UCHAR* image) {
    // Example: an image asking for 20 steps gets 16.
    return static_cast<WORD>(std::min<WORD>(Word(image, ee::kStepCount), CDS_MAX_STEPS));
}

// TG registers first..last: the image value where it overrides, else the
// default where the register has one.
VOID WriteFromTable(Sequence& seq, const IOREG_REGDATA* table, BYTE bank, WORD first, WORD last) {
    // first and last are both included. A register neither overridden nor marked Init is not
    // written. BringUpPz140 also uses this for the whole CCDSP bank.
    for (WORD r = first; r <= last; r++) {
        if (table[r].ImageOverride)
            seq.Write(bank, r, static_cast<WORD>(table[r].ImageValue));
        else if (table[r].Init)
            seq.Write(bank, r, static_cast<WORD>(table[r].Default));
    }
}

NTSTATUS BringUpPz140(PDEVICE_OBJECT Fdo, const UCHAR* image) {
    ImportBank(kPzBanks[0], image);  // TG
    ImportBank(kPzBanks[4], image);  // COMPRESS
    ImportBank(kPzBanks[1], image);  // CCDSP
    CDSAGCSTEPNO = StepCount(image);
    // CdsStepData keeps the steps for IOREG_VideoIn_enable to replay when it switches back to the
    // sensor; StepCount's cap keeps the copy within 64 bytes.
    std::memcpy(CdsStepData, image + ee::kSteps, 4u * CDSAGCSTEPNO);

    Sequence seq(Fdo);
    seq.Write(PZ_GLOBAL, 3, 0x20);
    seq.Write(PZ_GLOBAL, 3, 0x00);
    seq.Write(PZ_GLOBAL, 1, 0x00);
    seq.Write(PZ_GLOBAL, 0, 0x01);
    seq.Write(PZ_TG, 0x10, 0x01);
    seq.Write(PZ_TG, 0x11, 0x0F);
    seq.Delay(10);
    seq.Write(PZ_GLOBAL, 1, 0x04);
    seq.Delay(2);
    seq.Write(PZ_GLOBAL, 1, 0x00);
    seq.Write(PZ_GLOBAL, 3, 0x08);
    seq.Write(PZ_TV, 0, 0x0A);
    seq.Write(PZ_COMPRESS, 1, 0x10);
    seq.Write(PZ_TG, 0x10, 0x00);
    seq.Write(PZ_TG, 0x11, 0x00);
    WriteFromTable(seq, TGRegData, PZ_TG, 0, 9);
    // When B0 is overridden, BF is also written from the image whatever its own override bit says,
    // and GLOBAL 6 is set to 0x02.
    if (TGRegData[0xB0].ImageOverride) {
        seq.Write(PZ_TG, 0xB0, static_cast<WORD>(TGRegData[0xB0].ImageValue));
        seq.Write(PZ_TG, 0xBF, static_cast<WORD>(TGRegData[0xBF].ImageValue));
        seq.Write(PZ_GLOBAL, 6, 0x02);
    }
    seq.Write(PZ_TG, 0x12, 0x00);
    seq.Write(PZ_TG, 0x0F, 0x02);
    seq.Write(PZ_TG, 0x46, 0x10);
    seq.Write(PZ_TG, 0x4A, 0x08);
    seq.Write(PZ_GLOBAL, 0, 0x21);
    seq.Write(PZ_GLOBAL, 0, 0x21);
    WriteFromTable(seq, CCDSPRegData, PZ_CCDSP, 0, CCDSP_REGS - 1);
    seq.Write(PZ_GLOBAL, 3, 0x0C);
    seq.Write(PZ_GLOBAL, 1, 0x08);
    seq.Write(PZ_TG, 0xC0, 0x01);
    seq.Write(PZ_TG, 0xCB, 0x10);
    // Each PZ140 step is four bytes: the TG C1, C2 and CA values and a one-byte delay.
    for (WORD s = 0; s < CDSAGCSTEPNO; s++) {
        const BYTE* step = CdsStepData + 4 * s;
        seq.Write(PZ_TG, 0xC1, step[0]);
        seq.Write(PZ_TG, 0xC2, step[1]);
        seq.Write(PZ_TG, 0xCA, step[2]);
        seq.Delay(step[3]);
    }
    seq.Write(PZ_GLOBAL, 3, 0x4C);
    seq.Write(PZ_GLOBAL, 1, 0x18);

    // Compression mode bit 4 of COMPRESS 1: from the image, or from the board
    // code in USB 8.
    WORD mode = 0;
    Compress_MapTable_Read(Fdo, 1, &mode);
    // mode keeps COMPRESS 1 as read, minus bit 4; bit 4 comes back only from the image bit or a
    // board code of 2.
    mode &= static_cast<WORD>(~0x10);
    if (COMPRESSRegData[1].ImageOverride) {
        mode |= static_cast<WORD>(COMPRESSRegData[1].ImageValue & 0x10);
    } else if (COMPRESSRegData[1].Init) {
        WORD board = 0;
        seq.Read(PZ_USB, 8, 2, &board);
        if (seq.Ok() && board == 2) mode |= 0x10;
    } else {
        // With neither override nor Init, COMPRESS 1 is left as read and nothing is written.
        return seq.Status();
    }
    seq.Write(PZ_COMPRESS, 1, mode);
    return seq.Status();
}

NTSTATUS BringUpBase(PDEVICE_OBJECT Fdo, const UCHAR* image) {
    Sequence seq(Fdo);
    // One enable bit per register or group: 16 bits for USB, 32 for IP and FE. usb(r) reads
    // register r's two-byte value; ip and fe write one image byte.
    const WORD usbMask = Word(image, ee::kBsUsbMask);
    const DWORD ipMask = Dword(image, ee::kBsIpMask);
    const DWORD feMask = Dword(image, ee::kBsFeMask);
    auto usb = [&](WORD r) { return Word(image, ee::kBsUsb + 2 * r); };
    auto ip = [&](WORD r) { seq.Write(BASE_IP, r, image[ee::kBsIp + r]); };
    auto fe = [&](WORD r) { seq.Write(BASE_FE, r, image[ee::kBsFe + r]); };

    seq.Delay(50);
    // With DefaultBase's values, USB 0 holds 0x0050, so 0x50 is written ((0x50 & 0xC0) | 0x10),
    // then 0x40 twice. USB 5 holds 0x0003, so 0x0002 goes out first and, after the delay, 0x0003.
    if (usbMask & 0x20) {
        seq.Write(BASE_USB, 0, static_cast<WORD>((usb(0) & 0xC0) | 0x10));
        seq.Delay(20);
        seq.Write(BASE_USB, 0, static_cast<WORD>(usb(0) & ~0x10));
        seq.Write(BASE_USB, 0, static_cast<WORD>(usb(0) & ~0x10));
        if (usb(5) & 0x02) {
            seq.Write(BASE_USB, 5, 0x0002);
            seq.Delay(5);
        }
        if (usb(5) & 0x01) seq.Write(BASE_USB, 5, usb(5));
        seq.Delay(50);
    }
    // Here the mask bit number equals the register number.
    for (WORD bit : {1, 2, 6, 7})
        if (usbMask & (1u << bit)) seq.Write(BASE_USB, bit, usb(bit));

    for (WORD bit : {0, 1, 2, 3, 4, 7})
        if (ipMask & (1u << bit)) ip(bit);
    // Bits 8, 9 and 13 act only inside bit 10. With the stored mask 0x00012786 (bits 1, 2, 7, 8,
    // 9, 10, 13, 16), IP 1, 2, 7, 21, 22, 63, 8 to 20 and 39 to 42 are written.
    if (ipMask & (1u << 10)) {
        ip(21);
        ip(22);
        if (ipMask & (1u << 13)) ip(63);
        // Registers 8 to 16 are sign-extended from the image byte: 0xF0 becomes -16 and goes out
        // as 0xFFF0, while 0x10 stays 0x0010.
        if (ipMask & (1u << 8))
            for (WORD r = 8; r <= 16; r++)
                seq.Write(BASE_IP, r, static_cast<WORD>(static_cast<SHORT>(static_cast<CHAR>(image[ee::kBsIp + r]))));
        if (ipMask & (1u << 9))
            for (WORD r = 17; r <= 20; r++) ip(r);
    }
    if (ipMask & (1u << 12))
        for (WORD r = 23; r <= 32; r++) ip(r);
    if (ipMask & (1u << 16))
        for (WORD r = 39; r <= 42; r++) ip(r);
    if (ipMask & (1u << 20)) ip(62);

    if (feMask & 1u) {
        fe(0);
        fe(1);
    }
    if (feMask & (1u << 2)) fe(2);
    if (feMask & (1u << 3)) fe(3);
    // Registers 4 and 5 follow mask bits 22 and 23, and 0xE4 and 0x08 are written when those bits
    // are clear. With 0x000085F1 both are clear, so the image bytes for 4 and 5 go unused, while
    // 0, 1, 6, 7, 8, 10 and 15 come from the image.
    if (feMask & (1u << 22)) fe(4);
    else seq.Write(BASE_FE, 4, 0xE4);
    if (feMask & (1u << 23)) fe(5);
    else seq.Write(BASE_FE, 5, 0x08);
    for (WORD r = 6; r <= 21; r++)
        if (feMask & (1u << r)) fe(r);

    // Base steps share the kSteps area and its four-byte stride, but hold FE 12, FE 13 and a
    // two-byte delay.
    for (WORD s = 0, n = StepCount(image); s < n; s++) {
        const DWORD off = ee::kSteps + 4u * s;
        seq.Write(BASE_FE, 12, image[off]);
        seq.Write(BASE_FE, 13, image[off + 1]);
        seq.Delay(Word(image, off + 2));
    }
    return seq.Status();
}

// The step lists of the default images.
const BYTE kPzDefaultSteps[6][4] = {{0x80, 0x00, 0x00, 35}, {0x80, 0x04, 0x00, 35}, {0x00, 0x00, 0x00, 35},
                                    {0x40, 0x17, 0x00, 35}, {0x80, 0x06, 0x00, 68}, {0x80, 0x04, 0x00, 0}};
// One default base step: the FE 12 and FE 13 values and the delay after them.
struct BaseStep {
    BYTE fe12, fe13;
    WORD ms;
};
const BaseStep kBaseDefaultSteps[7] = {{0x80, 0x00, 0}, {0x80, 0x04, 0}, {0x00, 0x00, 16}, {0x40, 0x00, 0},
                                       {0xC0, 0x00, 0}, {0x80, 0x06, 64}, {0x80, 0x04, 0}};

// Sets option word 2 and six steps, then copies the 24 bytes of kPzDefaultSteps.
VOID StorePzSteps(PUCHAR image) {
    PutWord(image, ee::kOption, 2);
    PutWord(image, ee::kStepCount, 6);
    std::memcpy(image + ee::kSteps, kPzDefaultSteps, sizeof kPzDefaultSteps);
}

VOID StorePzIdentity2(PUCHAR image) {
    const WORD ids[4] = {0x0E2C, PZ140_PRODUCT_ID, 0x0000, 0x0001};
    for (DWORD i = 0; i < 4; i++) PutWord(image, ee::kPzIdentity2 + 2 * i, ids[i]);
}

// The fourth step's FE 13 value is passed in: 0x17 for a snapshot, 0x00 for the default image.
VOID StoreBaseSteps(PUCHAR image, BYTE fourthFe13) {
    PutWord(image, ee::kStepCount, 7);
    for (DWORD s = 0; s < 7; s++) {
        const DWORD off = ee::kSteps + 4 * s;
        image[off] = kBaseDefaultSteps[s].fe12;
        image[off + 1] = s == 3 ? fourthFe13 : kBaseDefaultSteps[s].fe13;
        PutWord(image, off + 2, kBaseDefaultSteps[s].ms);
    }
}

// Stores the marker, then the 16-bit negation of the word sum over 0x024 through 0x1FC (237
// words). A sum of 0x1234 stores 0xEDCC.
VOID Seal(PUCHAR image) {
    PutWord(image, ee::kMarker, ee::kValid);
    WORD sum = 0;
    for (DWORD off = 0x024; off <= 0x1FC; off += 2) sum = static_cast<WORD>(sum + Word(image, off));
    PutWord(image, ee::kChecksum, static_cast<WORD>(0u - sum));
}

VOID StoreBaseIdentity(PUCHAR image) {
    PutWord(image, 0x000, 0x0E2C);
    PutWord(image, 0x002, 0x0B21);
    PutWord(image, 0x010, 0x0000);
    PutWord(image, 0x01E, 0x0001);
}

// In Q4, 0x10 is 1.0. Each row of kLowLightQ4 also sums to 1.0: 0x0C + 2 + 2 = 0x10.
const BYTE kIdentityQ4[9] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
const BYTE kLowLightQ4[9] = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};

NTSTATUS SnapshotPz140(PDEVICE_OBJECT Fdo, PUCHAR image) {
    NTSTATUS status = IOREG_eeprom_read_all(Fdo, image);
    if (!NT_SUCCESS(status)) return status;
    PutWord(image, ee::kPzColourEnable, 0);
    // The marker is left at 0xFFFF; this image is not sealed.
    PutWord(image, ee::kMarker, 0xFFFF);
    WORD last = 0;
    for (const PackedBank& b : kPzBanks) {
        b.init();
        DWORD k = 0;
        for (WORD r = 0; r < b.count; r++) {
            if (!b.table[r].Present) continue;
            // Write-only registers store 0. After a failed read, later non-COMPRESS registers
            // repeat the last value read, even across banks, and no more reads are made. COMPRESS
            // is always read through the map table.
            WORD v = last;
            if (b.table[r].Access == REGACC_WRITEONLY) {
                v = 0;
            } else if (b.bank == PZ_COMPRESS) {
                // The map reads do not take part in the running status.
                Compress_MapTable_Read(Fdo, r, &v);
                last = v;
            } else if (NT_SUCCESS(status)) {
                // TG and CCDSP are read one byte at a time, the other banks two.
                DWORD length = b.bank == PZ_TG || b.bank == PZ_CCDSP ? 1 : 2;
                WORD read = 0;
                status = IOREG_ReadRegister(Fdo, b.bank, r, length, &read);
                v = last = read;
            }
            if (b.wide) PutWord(image, b.values + 2 * k, v);
            else image[b.values + k] = static_cast<UCHAR>(v);
            k++;
        }
    }
    for (const PackedBank& b : kPzBanks) StoreInitMask(b, image);
    StorePzSteps(image);
    StorePzIdentity2(image);
    // The status is that of the register reads, so on failure it is the first failed read.
    return status;
}

NTSTATUS SnapshotBase(PDEVICE_OBJECT Fdo, PUCHAR image) {
    NTSTATUS status = IOREG_eeprom_read_all(Fdo, image);
    if (!NT_SUCCESS(status)) return status;
    // USB 3 and 4 go to image words 0 and 2; a failure in either ends the snapshot.
    for (WORD r = 3; r <= 4; r++) {
        WORD v = 0;
        status = IOREG_ReadRegister(Fdo, BASE_USB, r, 2, &v);
        if (!NT_SUCCESS(status)) return status;
        PutWord(image, 2u * (r - 3), v);
    }
    PutWord(image, ee::kMarker, 0xFFFF);
    // A failed read still stores whatever v holds in its slot; it ends this loop and skips the
    // later ones.
    for (WORD r = 0; r < 22 && NT_SUCCESS(status); r++) {
        WORD v = 0;
        status = IOREG_ReadRegister(Fdo, BASE_FE, r, 1, &v);
        image[ee::kBsFe + r] = static_cast<UCHAR>(v);
    }
    for (WORD r = 0; r < 64 && NT_SUCCESS(status); r++) {
        WORD v = 0;
        status = IOREG_ReadRegister(Fdo, BASE_IP, r, 1, &v);
        image[ee::kBsIp + r] = static_cast<UCHAR>(v);
    }
    for (WORD r = 0; r < 10 && NT_SUCCESS(status); r++) {
        WORD v = 0;
        status = IOREG_ReadRegister(Fdo, BASE_USB, r, 2, &v);
        PutWord(image, ee::kBsUsb + 2 * r, v);
    }
    PutDword(image, ee::kBsFeMask, 0x000085F1);
    PutDword(image, ee::kBsIpMask, 0x00012786);
    PutWord(image, ee::kBsUsbMask, 0x0021);
    PutWord(image, ee::kOption, 2);
    StoreBaseSteps(image, 0x17);
    StoreBaseIdentity(image);
    // Seal replaces the 0xFFFF marker stored above.
    Seal(image);
    return status;
}

// Runs after SnapshotPz140 has filled the image. Only the slots of registers marked Init get
// defaults; the rest keep the values read from the chip.
VOID DefaultPz140(PUCHAR image) {
    for (const PackedBank& b : kPzBanks) {
        b.init();
        DWORD k = 0;
        for (WORD r = 0; r < b.count; r++) {
            if (!b.table[r].Present) continue;
            if (b.table[r].Init) {
                if (b.wide) PutWord(image, b.values + 2 * k, static_cast<WORD>(b.table[r].Default));
                else image[b.values + k] = static_cast<UCHAR>(b.table[r].Default);
            }
            k++;
        }
        StoreInitMask(b, image);
    }
    StorePzSteps(image);
    // Colour sets 1 to 4 each hold nine Q4 matrix bytes and four zero bytes; set 2 gets
    // kLowLightQ4.
    for (DWORD n = 1; n <= 4; n++) {
        DWORD off = ColourSetOffset(TRUE, n);
        std::memcpy(image + off, n == 2 ? kLowLightQ4 : kIdentityQ4, 9);
        std::memset(image + off + 9, 0, 4);
    }
    PutWord(image, ee::kPzUsbOption, 0x0087);
    StorePzIdentity2(image);
    // The marker stays 0xFFFF: a PZ140 default image is rebuilt at every bring-up.
}

VOID DefaultBase(PUCHAR image) {
    // USB values are two-byte words at kBsUsb + 2r, so +10 is register 5 and +18 is register 9.
    PutWord(image, ee::kBsUsb + 0, 0x0050);
    PutWord(image, ee::kBsUsb + 10, 0x0003);
    PutWord(image, ee::kBsUsb + 18, 0x0087);
    PutWord(image, ee::kBsUsbMask, 0x0021);
    const struct { WORD reg; BYTE value; } ip[] = {{2, 0x18}, {7, 0x6E}, {22, 0x90}, {39, 0x50}, {41, 0x80}, {63, 0x03}};
    for (auto& v : ip) image[ee::kBsIp + v.reg] = v.value;
    // IP 8 to 16 get the identity matrix; these are the registers BringUpBase sign-extends.
    std::memcpy(image + ee::kBsIp + 8, kIdentityQ4, 9);
    PutDword(image, ee::kBsIpMask, 0x00012786);
    const struct { WORD reg; BYTE value; } fe[] = {{0, 0xFC}, {1, 0x01}, {4, 0x68}, {5, 0x00}, {6, 0x03},
                                                   {7, 0x00}, {8, 0x38}, {10, 0x88}, {15, 0x03}};
    for (auto& v : fe) image[ee::kBsFe + v.reg] = v.value;
    PutDword(image, ee::kBsFeMask, 0x000085F1);
    PutWord(image, ee::kOption, 0);
    StoreBaseSteps(image, 0x00);
    for (DWORD n = 1; n <= 4; n++) {
        DWORD off = ColourSetOffset(FALSE, n);
        std::memcpy(image + off, n == 2 ? kLowLightQ4 : kIdentityQ4, 9);
        std::memset(image + off + 9, 0, 4);
    }
    StoreBaseIdentity(image);
    Seal(image);
}

}  // namespace

NTSTATUS IOREG_InitialDevice(PDEVICE_OBJECT Fdo, PUCHAR Image) { return IOREG_eeprom_setting(Fdo, Image); }

// An image that fails the check is replaced by a snapshot plus defaults before bring-up; a failed
// snapshot stops here.
NTSTATUS IOREG_eeprom_setting(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    if (!IOREG_eeprom_valid(Fdo, Image)) {
        NTSTATUS status = IOREG_SetEeprom_Default(Fdo, Image);
        if (!NT_SUCCESS(status)) return status;
    }
    return IOREG_InitialDeviceWithEeprom(Fdo, Image);
}

NTSTATUS IOREG_InitialDeviceWithEeprom(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    return TestVariant(Fdo) ? BringUpPz140(Fdo, Image) : BringUpBase(Fdo, Image);
}

NTSTATUS IOREG_UninitialDevice(PDEVICE_OBJECT Fdo) {
    // Streaming stops first, and if that fails no register is written. The variant comes from
    // IsPZ140 as the last variant test left it.
    NTSTATUS status = IOREG_StopIso(Fdo);
    if (!NT_SUCCESS(status)) return status;
    return IsPZ140 ? IOREG_WriteRegister(Fdo, PZ_GLOBAL, 3, 0) : IOREG_WriteRegister(Fdo, BASE_USB, 5, 0);
}

NTSTATUS IOREG_read_register(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    return TestVariant(Fdo) ? SnapshotPz140(Fdo, Image) : SnapshotBase(Fdo, Image);
}

NTSTATUS IOREG_SetEeprom_Default(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    NTSTATUS status = IOREG_read_register(Fdo, Image);
    // IsPZ140 comes from the variant test inside IOREG_read_register, so that call must come
    // first. The defaults are laid over even when the snapshot fails, and the snapshot's status is
    // returned.
    if (IsPZ140) DefaultPz140(Image);
    else DefaultBase(Image);
    return status;
}
