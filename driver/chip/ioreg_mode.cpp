// Picture mode, snapshot mode and button, flicker, alternate setting, stream
// enable, the PZ140 scaler and the statistics window of a zoomed picture.
#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

// Set to 1 by IOREG_SetPicMode only for size index 0 outside video input, and otherwise by
// SetPicFlag.
WORD PicFlag1;
// Stays 1 after IOREG_ZoomWindow programs any window other than 640x480.
WORD NotFullScreenZoom;
ZOOM_PARAMETER ZoomPar = {0, 640, 480};
ZOOM_PARAMETER* ZoomParmitr = &ZoomPar;

namespace ioreg {
VOID ResetModeGlobals() {
    PicFlag1 = 0;
    NotFullScreenZoom = 0;
    ZoomPar = {0, 640, 480};
    // Restores the pointer as well, so VideoInActive reads ZoomPar again even if the pointer was
    // redirected.
    ZoomParmitr = &ZoomPar;
}
}  // namespace ioreg

namespace {

// Scaler values per picture size index: vertical, horizontal from the sensor,
// horizontal from the 720-pixel video-input line.
const struct { BYTE vertical, camera, videoIn; } kScale[6] = {
    {16, 16, 18}, {26, 29, 32}, {32, 32, 36}, {42, 40, 44}, {53, 52, 60}, {64, 64, 72},
};

// COMPRESS 1 read back through the map, changed and written; the map read
// leaves the running status alone.
VOID RewriteCompress1(PDEVICE_OBJECT Fdo, Sequence& seq, WORD set, WORD clear) {
    // The map read's status is not merged into seq, but the write is still skipped once seq has
    // failed.
    WORD v = 0;
    Compress_MapTable_Read(Fdo, 1, &v);
    seq.Write(PZ_COMPRESS, 1, static_cast<WORD>((v & ~clear) | set));
}

// Read, change and write back a USB register; the write only after a good read.
NTSTATUS RewriteUsb(PDEVICE_OBJECT Fdo, WORD reg, WORD keepMask, WORD set) {
    // The base snap mode, for example, keeps every bit except 0x40 and then sets 0x40 when On is
    // nonzero.
    Sequence seq(Fdo);
    WORD v = 0;
    seq.Read(PZ_USB, reg, 2, &v);
    seq.Write(PZ_USB, reg, static_cast<WORD>((v & keepMask) | set));
    return seq.Status();
}

}  // namespace

// On the base chip, bits 8..17 go to USB 6, while the low nibble and bits 18..28 are packed into
// the top nibble and the low 11 bits of USB 7.
NTSTATUS IOREG_SetPicMode(PDEVICE_OBJECT Fdo, DWORD PicMode) {
    if (!TestVariant(Fdo)) {
        Sequence seq(Fdo);
        seq.Write(BASE_USB, 6, static_cast<WORD>((PicMode >> 8) & 0x3FF));
        seq.Write(BASE_USB, 7, static_cast<WORD>((PicMode & 0x0F) << 12 | ((PicMode >> 18) & 0x7FF)));
        return seq.Status();
    }
    const DWORD index = PicMode & 7;
    // Sizes 6 and 7 have no scaler setting: refused before anything is written.
    if (index > 5) return STATUS_INVALID_PARAMETER;
    auto field = [&](int shift, DWORD mask) { return (PicMode >> shift) & mask; };
    PicFlag1 = 0;
    Sequence seq(Fdo);
    // Register 8 takes bit 8. The three-bit fields at bits 9, 12, 15, 18, 21, 24 and 27 and the
    // two-bit field at bit 30 fill the nibbles of registers 9 to 12. Register 0 takes bits 0..4
    // last.
    seq.Write(PZ_COMPRESS, 8, static_cast<WORD>(field(8, 1)));
    seq.Write(PZ_COMPRESS, 10, static_cast<WORD>(field(9, 7) << 4 | field(12, 7)));
    seq.Write(PZ_COMPRESS, 9, static_cast<WORD>(field(15, 7) << 4 | field(30, 3)));
    seq.Write(PZ_COMPRESS, 12, static_cast<WORD>(field(18, 7) << 4 | field(21, 7)));
    seq.Write(PZ_COMPRESS, 11, static_cast<WORD>(field(24, 7) << 4 | field(27, 7)));
    seq.Write(PZ_COMPRESS, 0, static_cast<WORD>(field(0, 0x1F)));
    // USB 8 is read only after every earlier write succeeded. Bit 0x10 of COMPRESS 1 is set when
    // that read gives 2 and cleared otherwise.
    if (seq.Ok()) {
        WORD board = 0;
        seq.Read(PZ_USB, 8, 2, &board);
        RewriteCompress1(Fdo, seq, board == 2 ? 0x10 : 0, board == 2 ? 0 : 0x10);
    }
    const BOOLEAN videoIn = VideoInActive();
    // PicFlag1 was cleared on entry, so it ends at 1 only for size 0 from the sensor, even when
    // the writes fail.
    if (index == 0 && !videoIn) PicFlag1 = 1;
    // These are the tilt and pan offsets that IOREG_PZ140_TiltOff and IOREG_PZ140_PanOff write.
    seq.Write(PZ_COMPRESS, 4, 0);
    seq.Write(PZ_COMPRESS, 5, 0);
    seq.Write(PZ_COMPRESS, 6, kScale[index].vertical);
    // For size 2, the sensor path writes 32 and 32, while video input writes 32 and 36.
    seq.Write(PZ_COMPRESS, 7, videoIn ? kScale[index].videoIn : kScale[index].camera);
    // Bit 0x40 is only ever set here, never cleared.
    if (videoIn && index != 0) RewriteCompress1(Fdo, seq, 0x40, 0);
    return seq.Status();
}

NTSTATUS IOREG_SetSnapMode(PDEVICE_OBJECT Fdo, WORD On) {
    if (TestVariant(Fdo)) {
        Sequence seq(Fdo);
        RewriteCompress1(Fdo, seq, On ? 0x01 : 0, On ? 0 : 0x01);
        return seq.Status();
    }
    return RewriteUsb(Fdo, 1, static_cast<WORD>(~0x40), On ? 0x40 : 0);
}

// Pressed must not be null. On the PZ140 it receives 0 or 2, not 0 or 1, and the map read for
// register 1 issues three bus reads.
NTSTATUS IOREG_ReadSnapButton(PDEVICE_OBJECT Fdo, PBYTE Pressed) {
    WORD v = 0;
    NTSTATUS status;
    if (TestVariant(Fdo)) {
        status = Compress_MapTable_Read(Fdo, 1, &v);
        *Pressed = static_cast<BYTE>(v & 0x02);
    } else {
        // The base chip reports its button only inside the video stream.
        status = IOREG_ReadRegister(Fdo, BASE_USB, 5, 2, &v);
        *Pressed = 0;
    }
    return status;
}

NTSTATUS IOREG_SetSnapButton(PDEVICE_OBJECT Fdo) {
    if (TestVariant(Fdo)) {
        Sequence seq(Fdo);
        // Bit 0x08 stays set afterwards.
        RewriteCompress1(Fdo, seq, 0x08, 0);
        return seq.Status();
    }
    return IOREG_WriteRegister(Fdo, BASE_USB, 2, 0x40);
}

NTSTATUS IOREG_SetFlickRate(PDEVICE_OBJECT Fdo, DWORD Selector) {
    // Only the low byte of Selector counts, so 0x100 is treated as zero.
    const BYTE sixty = static_cast<BYTE>(Selector);
    if (TestVariant(Fdo)) return IOREG_WriteRegister(Fdo, PZ_TG, 2, sixty == 0 ? 1 : 0);
    return IOREG_WriteRegister(Fdo, BASE_FE, 3, sixty != 0 ? 2 : 3);
}

VOID IOREG_SelectAlternateSetting(PDEVICE_OBJECT Fdo, BYTE AlternateSetting) {
    if (TestVariant(Fdo)) return;
    // Only the low three bits are used, landing in bits 3..5: setting 9 becomes 1, which is
    // written as 0x08.
    RewriteUsb(Fdo, 1, static_cast<WORD>(~0x38), static_cast<WORD>((AlternateSetting & 7) << 3));
}

// Writes the register twice, first with the enable and its neighbour cleared, then with the enable
// set, so the enable bit is written low before high.
NTSTATUS IOREG_StartIso(PDEVICE_OBJECT Fdo) {
    const BOOLEAN pz = TestVariant(Fdo);
    const WORD reg = pz ? 0 : 1;
    const WORD clear = pz ? 0x03 : 0x06;
    const WORD enable = pz ? 0x01 : 0x02;
    Sequence seq(Fdo);
    WORD v = 0;
    seq.Read(PZ_USB, reg, 2, &v);
    v = static_cast<WORD>(v & ~clear);
    seq.Write(PZ_USB, reg, v);
    seq.Write(PZ_USB, reg, static_cast<WORD>(v | enable));
    return seq.Status();
}

NTSTATUS IOREG_StopIso(PDEVICE_OBJECT Fdo) {
    const BOOLEAN pz = TestVariant(Fdo);
    return RewriteUsb(Fdo, pz ? 0 : 1, static_cast<WORD>(pz ? ~0x01 : ~0x02), 0);
}

// With the 640x480 size, fixed values go to registers 23..32 and the flag is cleared. Otherwise
// the four corners are halved: X=100, Y=50, Width=320, Height=240 give left 50, top 25, right
// (100+320-128)/2 = 146 and bottom 81.
VOID IOREG_ZoomWindow(PDEVICE_OBJECT Fdo, WORD X, WORD Y, WORD Width, WORD Height) {
    if (!IsPz(Fdo)) return;
    NotFullScreenZoom = 1;
    Sequence seq(Fdo);
    if (Width == 640 && Height == 480) {
        const struct { WORD reg, value; } kFull[] = {{23, 0x1C}, {25, 0xE2}, {27, 0x1C}, {29, 0xE2}, {31, 0xAA}, {32, 0x70}};
        for (auto& w : kFull) seq.Write(PZ_CCDSP, w.reg, w.value);
        NotFullScreenZoom = 0;
        return;
    }
    const WORD left = static_cast<WORD>(X / 2);
    const WORD top = static_cast<WORD>(Y / 2);
    const WORD right = static_cast<WORD>(static_cast<WORD>(X + Width - 128) / 2);
    const WORD bottom = static_cast<WORD>(static_cast<WORD>(Y + Height - 128) / 2);
    seq.Write(PZ_CCDSP, 23, left);
    seq.Write(PZ_CCDSP, 24, top);
    seq.Write(PZ_CCDSP, 25, right);
    seq.Write(PZ_CCDSP, 26, top);
    seq.Write(PZ_CCDSP, 27, left);
    seq.Write(PZ_CCDSP, 28, bottom);
    seq.Write(PZ_CCDSP, 29, right);
    seq.Write(PZ_CCDSP, 30, bottom);
}

NTSTATUS IOREG_PZ140_PanOff(PDEVICE_OBJECT Fdo, PWORD Offset) {
    // The answer is discarded, so the write happens on either chip. Offset must not be null.
    IsPz(Fdo);
    return IOREG_WriteRegister(Fdo, PZ_COMPRESS, 5, *Offset);
}

NTSTATUS IOREG_PZ140_TiltOff(PDEVICE_OBJECT Fdo, PWORD Offset) {
    IsPz(Fdo);
    return IOREG_WriteRegister(Fdo, PZ_COMPRESS, 4, *Offset);
}

NTSTATUS IOREG_PZ140_ZoomFactor(PDEVICE_OBJECT Fdo, PWORD Scales) {
    IsPz(Fdo);
    Sequence seq(Fdo);
    // These are the same vertical and horizontal registers that IOREG_SetPicMode fills from
    // kScale.
    seq.Write(PZ_COMPRESS, 6, Scales[0]);
    seq.Write(PZ_COMPRESS, 7, Scales[1]);
    return seq.Status();
}

NTSTATUS IOREG_PZ140_ImgOff(PDEVICE_OBJECT Fdo) {
    // On the base chip these numbers are the EEPROM port and absent banks:
    // there is no image path to reset that way.
    if (!TestVariant(Fdo)) return STATUS_SUCCESS;
    Sequence seq(Fdo);
    // Register 3 is pulsed through 0x20 and back to 0 before the other writes.
    seq.Write(PZ_GLOBAL, 3, 0x20);
    seq.Write(PZ_GLOBAL, 3, 0x00);
    seq.Write(PZ_GLOBAL, 1, 0x00);
    seq.Write(PZ_GLOBAL, 0, 0x01);
    seq.Write(PZ_TG, 0x10, 0x01);
    seq.Write(PZ_TG, 0x11, 0x0F);
    return seq.Status();
}

VOID SetPicFlag(WORD Flag) { PicFlag1 = Flag; }
