// The chip's I2C master and the video decoder behind it (PZ140): single
// transactions, verified writes, the switch between sensor and video input,
// and the signal check.
#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

// Drives the video decoder over the chip's I2C master, one transaction at a time under I2CEVENT.
// I2CCMD1 and I2CREAD each hold the event for a single write or read and poll the status register.
// I2CCMD builds on them: for registers listed in kVerifiable it writes again and reads back until
// the register holds the value. IOREG_TVChk reads decoder register 0x1F and records the outcome in
// TVMode, which IOREG_VideoIn_enable uses to pick the PZ_TV setting; its sensor path replays the
// front-end steps kept by bring-up.
WORD TVMode;
// Value the next IOREG_TVChk that reads 0x80 or 0xA0 writes to decoder register 14; it alternates
// between 0x21 and 0x01.
WORD I2CData = 0x21;

namespace ioreg {
// Puts TVMode back to 0 and the register-14 value back to 0x21, as a freshly loaded driver has
// them.
VOID ResetI2cGlobals() {
    TVMode = 0;
    I2CData = 0x21;
}
}  // namespace ioreg

namespace {

// Register numbers (wIndex) inside the PZ_I2C bank that the transactions below use.
enum : WORD { I2C_DATA = 0, I2C_SUBADDRESS = 1, I2C_START_READ = 2, I2C_STATUS = 3, I2C_SLAVE = 4 };

BOOLEAN TakeI2c() {
    LARGE_INTEGER timeout;
    // A negative value is a relative wait counted in 100 ns units, so -10,000,000 gives the
    // second.
    timeout.QuadPart = -10000000LL;  // one second
    // I2CEVENT is a synchronization event that starts signalled, so each successful wait takes it
    // until ReleaseI2c sets it again; only a timeout counts as failure.
    return KeWaitForSingleObject(&I2CEVENT, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT;
}

VOID ReleaseI2c() { KeSetEvent(&I2CEVENT, IO_NO_INCREMENT, FALSE); }

// The status register answers a read with wValue 1.
NTSTATUS ReadI2cStatus(PDEVICE_OBJECT Fdo, PWORD Status) {
    UCHAR b[2] = {0, 0};
    NTSTATUS st = USBCAM_Vorlex_VendorCMD(Fdo, 1, PZ_I2C, 1, I2C_STATUS, 2, b);
    *Status = static_cast<WORD>(b[0] | b[1] << 8);
    return st;
}

// Decoder registers whose value can be read back; -1 accepts any value.
const struct { BYTE sub; SHORT expected; } kVerifiable[] = {
    {1, 0x08}, {2, 0xC2}, {3, 0x33}, {6, 0x0D}, {7, 0xF0}, {8, 0x98}, {9, 0x01},
    {10, -1}, {11, -1}, {12, -1}, {13, -1}, {14, 0x01}, {16, 0x40}, {17, 0x0C},
    {18, 0xB8}, {0x59, 0x54}, {0x5A, 0x07}, {0x5B, 0x83}, {16, 0x00},
};

// Decoder writes IOREG_VideoIn_enable makes in this order. Register 15 has no kVerifiable entry,
// so its 0x2A goes out once without read-back; 10, 11 and 12 match the -1 entries and are always
// checked.
const struct { BYTE sub, value; } kDecoderSetup[] = {
    {1, 0x08}, {2, 0xC2}, {3, 0x33}, {6, 0x0D}, {7, 0xF0}, {8, 0x98}, {9, 0x01}, {10, 0x80}, {11, 0x60},
    {12, 0x40}, {14, 0x01}, {15, 0x2A}, {16, 0x40}, {17, 0x0C}, {18, 0xB8}, {0x59, 0x54}, {0x5A, 0x07}, {0x5B, 0x83},
};

}  // namespace

// Created signalled (TRUE), so the I2C master is free until the first TakeI2c.
VOID I2CEVENTInitial() { KeInitializeEvent(&I2CEVENT, SynchronizationEvent, TRUE); }

NTSTATUS I2CCMD1(PDEVICE_OBJECT Fdo, BYTE SubAddress, BYTE Data) {
    // A lock timeout returns before any register is touched.
    if (!TakeI2c()) return STATUS_TIMEOUT;
    Sequence seq(Fdo);
    seq.Write(PZ_I2C, I2C_SUBADDRESS, SubAddress);
    seq.Write(PZ_I2C, I2C_DATA, Data);
    WORD status = 0;
    if (seq.Ok()) seq.Set(ReadI2cStatus(Fdo, &status));
    // Bit 0 of the status stays set while the transfer runs: one read plus up to 100 more,
    // stopping early once bit 0 clears or a read fails.
    for (int again = 0; again < 100 && (status & 1) && seq.Ok(); again++) seq.Set(ReadI2cStatus(Fdo, &status));
    // The delay runs while the event is still held, so the next transaction waits it out as well.
    delayms(10);
    ReleaseI2c();
    // A busy bit still set after the polls becomes STATUS_TIMEOUT; otherwise the sequence's own
    // status is returned.
    if (seq.Ok() && (status & 1)) return STATUS_TIMEOUT;
    return seq.Status();
}

NTSTATUS I2CREAD(PDEVICE_OBJECT Fdo, BYTE SubAddress, PUCHAR Buffer) {
    if (!TakeI2c()) return STATUS_TIMEOUT;
    Sequence seq(Fdo);
    seq.Write(PZ_I2C, I2C_SUBADDRESS, SubAddress);
    // Unlike a write, a read waits for the whole low status byte to clear, with at most 5
    // re-reads.
    seq.Write(PZ_I2C, I2C_START_READ, 1);
    WORD status = 0;
    if (seq.Ok()) seq.Set(ReadI2cStatus(Fdo, &status));
    for (int again = 0; again < 5 && (status & 0xFF) && seq.Ok(); again++) seq.Set(ReadI2cStatus(Fdo, &status));
    if (seq.Ok() && (status & 0xFF)) {
        seq.Set(STATUS_TIMEOUT);
    } else if (seq.Ok()) {
        // Buffer must hold two bytes; the data register is fetched only after the low status byte
        // is clear.
        seq.Set(USBCAM_Vorlex_VendorCMD(Fdo, 1, PZ_I2C, 0, I2C_DATA, 2, Buffer));
    }
    ReleaseI2c();
    return seq.Status();
}

NTSTATUS I2CCMD(PDEVICE_OBJECT Fdo, BYTE SubAddress, BYTE Data) {
    BOOLEAN verifiable = FALSE;
    // Register 16 appears twice, so both 0x40 and 0x00 are checked. Register 14 lists only 0x01,
    // so writing 0x21 there is not verified.
    for (auto& v : kVerifiable) {
        if (v.sub == SubAddress && (v.expected == -1 || v.expected == Data)) {
            verifiable = TRUE;
            break;
        }
    }
    // The result of this write is ignored; an unverifiable write returns STATUS_SUCCESS whatever
    // happened.
    I2CCMD1(Fdo, SubAddress, Data);
    if (!verifiable) return STATUS_SUCCESS;
    // Attempt 0 only reads back the write above; each later attempt writes again first. A value
    // that never reads back costs 100 writes and 100 reads, each write holding its delay, and then
    // STATUS_TIMEOUT.
    for (int attempt = 0; attempt < 100; attempt++) {
        if (attempt > 0) I2CCMD1(Fdo, SubAddress, Data);
        UCHAR back[2] = {0, 0};
        I2CREAD(Fdo, SubAddress, back);
        // Only the low byte of the two-byte read is compared.
        if (back[0] == Data) return STATUS_SUCCESS;
    }
    return STATUS_TIMEOUT;
}

NTSTATUS IOREG_TVChk(PDEVICE_OBJECT Fdo, PWORD State) {
    UCHAR buffer[2] = {0, 0};
    // A failed read returns at once and leaves *State and TVMode unchanged.
    NTSTATUS status = I2CREAD(Fdo, 0x1F, buffer);
    if (status != STATUS_SUCCESS) return status;
    switch (buffer[0]) {
        case 0xA1:
            // PZ_TV register 0 is rewritten only when the mode changes to this one; that write's
            // status is then replaced by the I2CCMD result.
            if (TVMode != 2) status = IOREG_WriteRegister(Fdo, PZ_TV, 0, 0x4A);
            status = I2CCMD(Fdo, 16, 0x40);
            TVMode = 2;
            *State = 2;
            break;
        case 0x81:
            if (TVMode != 1) status = IOREG_WriteRegister(Fdo, PZ_TV, 0, 0x4B);
            status = I2CCMD(Fdo, 16, 0x00);
            TVMode = 1;
            *State = 2;
            break;
        case 0x80:
        case 0xA0: {
            TVMode = 0;
            WORD busy = 1;
            // busy starts at 1, so the status is read at least once and up to 300 times until the
            // low byte clears. If it never clears, the last read status is returned and *State is
            // left unchanged.
            for (int i = 0; i < 300 && (busy & 0xFF); i++) status = ReadI2cStatus(Fdo, &busy);
            if (busy & 0xFF) return status;
            status = I2CCMD(Fdo, 14, static_cast<BYTE>(I2CData));
            // Successive calls write 0x21, 0x01, 0x21 and so on; only the 0x01 writes are verified
            // through kVerifiable.
            I2CData = I2CData == 0x21 ? 0x01 : 0x21;
            *State = 1;
            break;
        }
        // Any other value of register 0x1F reports 0 and keeps TVMode.
        default:
            *State = 0;
            break;
    }
    return status;
}

NTSTATUS IOREG_VideoIn_enable(PDEVICE_OBJECT Fdo, PWORD Flag) {
    // VideoIn takes *Flag as given, but only 1 selects the decoder path; every other value runs
    // the sensor path below.
    ZoomParmitr->VideoIn = *Flag;
    Sequence seq(Fdo);
    if (*Flag == 1) {
        ZoomParmitr->SourceWidth = 720;
        ZoomParmitr->SourceHeight = 480;
        seq.Write(PZ_TV, 0, 0x4A);
        seq.Write(PZ_TG, 0x10, 0x00);
        seq.Write(PZ_TG, 0x11, 0x00);
        seq.Write(PZ_GLOBAL, 3, 0x08);
        seq.Delay(30);
        seq.Write(PZ_GLOBAL, 3, 0x28);
        seq.Delay(70);
        seq.Write(PZ_GLOBAL, 1, 0x08);
        seq.Write(PZ_GLOBAL, 0, 0x39);
        seq.Write(PZ_TG, 0xC0, 0x01);
        seq.Write(PZ_TG, 0xCB, 0x10);
        seq.Write(PZ_TG, 0xC1, 0x80);
        seq.Write(PZ_TG, 0xC2, 0x05);
        seq.Write(PZ_TG, 0xCA, 0x00);
        seq.Delay(35);
        seq.Write(PZ_TG, 0xC1, 0x00);
        seq.Write(PZ_TG, 0xC2, 0x01);
        seq.Write(PZ_TG, 0xCA, 0x00);
        seq.Delay(1);
        seq.Write(PZ_TG, 0x10, 0x01);
        seq.Write(PZ_TG, 0x11, 0x0F);
        // The decoder's slave address is set before the kDecoderSetup writes. Their results are
        // not folded into the returned status.
        seq.Write(PZ_I2C, I2C_SLAVE, TV_DECODER_SLAVE);
        for (auto& d : kDecoderSetup) I2CCMD(Fdo, d.sub, d.value);
        seq.Write(PZ_GLOBAL, 3, 0x68);
        seq.Write(PZ_GLOBAL, 1, 0x10);
        // A mode known from an earlier IOREG_TVChk sets PZ_TV 0 directly. With TVMode 0 the code
        // waits and runs the check four times, and each run may update TVMode and flip I2CData.
        if (TVMode == 1) {
            seq.Write(PZ_TV, 0, 0x4B);
        } else if (TVMode == 2) {
            seq.Write(PZ_TV, 0, 0x4A);
        } else {
            seq.Delay(300);
            WORD state = 0;
            for (int i = 0; i < 4; i++) IOREG_TVChk(Fdo, &state);
        }
        // With PicFlag1 at 1, bit 0x40 of COMPRESS 1 is left as it is.
        if (PicFlag1 == 1) return seq.Status();
        WORD v = 0;
        Compress_MapTable_Read(Fdo, 1, &v);
        // Sets bit 0x40 of COMPRESS 1 as read through the map table and keeps the other bits; the
        // sensor path clears the same bit.
        seq.Write(PZ_COMPRESS, 1, static_cast<WORD>(v | 0x40));
        return seq.Status();
    }

    ZoomParmitr->SourceWidth = 640;
    ZoomParmitr->SourceHeight = 480;
    seq.Write(PZ_TV, 0, 0x0A);
    seq.Write(PZ_TG, 0x10, 0x00);
    seq.Write(PZ_TG, 0x11, 0x00);
    seq.Write(PZ_GLOBAL, 3, 0x08);
    seq.Write(PZ_GLOBAL, 1, 0x08);
    seq.Delay(100);
    seq.Write(PZ_GLOBAL, 3, 0x0C);
    seq.Write(PZ_GLOBAL, 0, 0x21);
    seq.Write(PZ_TG, 0xC0, 0x01);
    seq.Write(PZ_TG, 0xCB, 0x10);
    // Replays the step list saved by the last PZ140 bring-up: C1, C2, CA, then the step's delay.
    // The cap at CDS_MAX_STEPS keeps reads within CdsStepData's 64 bytes.
    for (WORD s = 0; s < CDSAGCSTEPNO && s < CDS_MAX_STEPS; s++) {
        const BYTE* step = CdsStepData + 4 * s;
        seq.Write(PZ_TG, 0xC1, step[0]);
        seq.Write(PZ_TG, 0xC2, step[1]);
        seq.Write(PZ_TG, 0xCA, step[2]);
        seq.Delay(step[3]);
    }
    seq.Write(PZ_GLOBAL, 3, 0x4C);
    seq.Write(PZ_GLOBAL, 1, 0x18);
    WORD v = 0;
    Compress_MapTable_Read(Fdo, 1, &v);
    seq.Write(PZ_COMPRESS, 1, static_cast<WORD>(v & ~0x40));
    return seq.Status();
}
