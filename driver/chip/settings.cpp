// The user's picture settings: the colour matrix on the camera path, the
// decoder's own controls while the picture comes from the video input.
#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

namespace {

// True for any non-zero IsPZ140Variant; it picks the register bank for sharpness and brightness,
// and whether sharpness is refused while the video input is active.
inline BOOLEAN Pz(PDEVICE_OBJECT Fdo) { return USBCAM_DeviceExtension(Fdo)->IsPZ140Variant != 0; }

// The decoder takes the low byte of a signed control value.
inline BYTE DecoderByte(LONG v) { return static_cast<BYTE>(v); }

}  // namespace

// Hue is in degrees, 0 to 359. The matrix is recomputed either way, but only one target is
// written: decoder register 13 while the video input is active, otherwise the colour matrix
// registers.
NTSTATUS IOREG_SETTING_HUE(PDEVICE_OBJECT Fdo, PWORD Value) {
    const WORD v = *Value;
    if (v > 359) return STATUS_NOT_SUPPORTED;
    HueValue = v;
    New_Hue(v, Hue_M);
    CalcColorMatrix1(Def_M, Brg_M, Hue_M, Sat_M, WB_M, Color_M);
    if (VideoInActive()) {
        // Centres 180 on zero and scales to a signed byte: 0 gives -128 (0x80), 180 gives 0 and
        // 359 gives 127.
        I2CCMD(Fdo, 13, DecoderByte((static_cast<LONG>(v) - 180) * 128 / 180));
        return STATUS_SUCCESS;
    }
    return IOREG_WriteColorMatrix(Fdo);
}

NTSTATUS IOREG_SETTING_SATURATION(PDEVICE_OBJECT Fdo, PWORD Value) {
    const WORD v = *Value;
    if (v > 400) return STATUS_NOT_SUPPORTED;
    SaturationValue = v;
    New_Saturation(v, Sat_M);
    CalcColorMatrix1(Def_M, Brg_M, Hue_M, Sat_M, WB_M, Color_M);
    if (VideoInActive()) {
        // Centres 200 on zero, with the division truncating toward zero: 0 gives -127, 200 gives 0
        // and 400 gives 127.
        I2CCMD(Fdo, 12, DecoderByte((static_cast<LONG>(v) - 200) * 255 / 400));
        return STATUS_SUCCESS;
    }
    return IOREG_WriteColorMatrix(Fdo);
}

NTSTATUS IOREG_SETTING_WB(PDEVICE_OBJECT Fdo, PWORD Value) {
    const WORD v = *Value;
    if (v > 20) return STATUS_NOT_SUPPORTED;
    // The value itself is not kept; New_WB updates WB_M and the matrix registers are written.
    New_WB(v, WB_M);
    return IOREG_WriteColorMatrix(Fdo);
}

NTSTATUS IOREG_SETTING_SHARPNESS(PDEVICE_OBJECT Fdo, PWORD Value) {
    const WORD v = *Value;
    if (v > 255) return STATUS_NOT_SUPPORTED;
    NTSTATUS status;
    if (Pz(Fdo)) {
        // On the PZ variant sharpness is a camera-path register with no decoder counterpart, so it
        // is refused while the video input is active.
        if (VideoInActive()) return STATUS_NOT_SUPPORTED;
        status = IOREG_WriteRegister(Fdo, PZ_CCDSP, 87, v);
    } else {
        WORD old = 0;
        // Read-modify-write of register 1. The low six bits are kept, bit 5 is forced on, and only
        // the low two bits of v land in bits 6-7, so v = 2 adds 0x80 over the kept bits. A failed
        // read skips the write.
        status = IOREG_ReadRegister(Fdo, BASE_IP, 1, 1, &old);
        if (NT_SUCCESS(status))
            status = IOREG_WriteRegister(Fdo, BASE_IP, 1, static_cast<WORD>((old & 0x3F) | 0x20 | ((v & 3) << 6)));
    }
    // Stored even when the register access failed; that status still goes back to the caller.
    SharpnessValue = v;
    return status;
}

NTSTATUS IOREG_SETTING_BRIGHTNESS(PDEVICE_OBJECT Fdo, PWORD Value) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    const LONG before = Brg_M[0];
    WORD v = *Value;
    // With automatic exposure on, brightness becomes the exposure reference AeRef instead of a
    // matrix gain.
    if (ext->AutoFlags & AUTOFLAG_EXPOSURE) {
        // Brightness steers the exposure target; the matrix goes neutral.
        for (int i = 0; i < 9; i++) Brg_M[i] = (i % 4 == 0) ? MATRIX_ONE : 0;
        if (v > 255) return STATUS_NOT_SUPPORTED;
        BrightnessValue = v;
        ext->AeRef = v;
    } else {
        if (v > 255) v = 255;
        BrightnessValue = v;
        // Diagonal gain: above 128 it is 128 per step, at or below 128 it is 64 per step from
        // 128*64. Both give 16384 at 128, so 129 gives 16512 and 100 gives 14592.
        const LONG k = v > 128 ? v * 128 : (v + 128) * 64;
        for (int i = 0; i < 9; i++) Brg_M[i] = (i % 4 == 0) ? k : 0;
    }
    // Only a change of the diagonal reaches the hardware. A repeated value returns here, before
    // any decoder or register write.
    if (Brg_M[0] == before) return STATUS_SUCCESS;
    if (VideoInActive()) {
        // Decoder register 10 takes the raw 0-255 value.
        I2CCMD(Fdo, 10, static_cast<BYTE>(v));
        return STATUS_SUCCESS;
    }
    const BYTE bank = Pz(Fdo) ? PZ_CCDSP : BASE_IP;
    CalcColorMatrix1(Def_M, Brg_M, Hue_M, Sat_M, WB_M, Color_M);
    Dunmere_FixPt(Color_M, ColorMat);
    // Bits 8-17 of PicMode. The copy with bit 0 cleared is written before the nine matrix
    // registers 8-16, and the full value is restored 33 ms later.
    const WORD compression = static_cast<WORD>((ext->PicMode >> 8) & 0x3FF);
    // The compression control is held while the matrix changes under it.
    Sequence seq(Fdo);
    seq.Write(PZ_USB, 6, static_cast<WORD>(compression & ~1));
    for (WORD i = 0; i < 9; i++) seq.Write(bank, static_cast<WORD>(8 + i), static_cast<WORD>(ColorMat[i]));
    seq.Delay(33);
    seq.Write(PZ_USB, 6, compression);
    return seq.Status();
}

NTSTATUS IOREG_SETTING_CONTRAST(PDEVICE_OBJECT Fdo, PWORD Value) {
    const WORD v = *Value;
    if (v > 10000) return STATUS_NOT_SUPPORTED;
    ContrastValue = v;
    // Scales 0-10000 onto 71-127 for decoder register 11, so 5000 gives 99. Without the video
    // input the value is only stored.
    if (VideoInActive()) I2CCMD(Fdo, 11, DecoderByte(static_cast<LONG>(v) * 56 / 10000 + 71));
    return STATUS_SUCCESS;
}
