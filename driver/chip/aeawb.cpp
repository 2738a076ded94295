// Automatic exposure (shutter, analog gain, frame-rate ladder, low-light
// switches) and automatic white balance (red and blue gains).
#include <cstdlib>

#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

// Zero-initialised at namespace scope; InitVideoAndComp calls it only once it is set.
NTSTATUS (*IOREG_ReapplyPanZoomTilt)(PDEVICE_OBJECT Fdo);

namespace {

// Limits of ExposureStep's shutter clamps; on the PZ chip SetShutter also counts lines down from
// kShutterMax.
constexpr WORD kShutterMin = 505;
constexpr WORD kShutterMax = 1021;
// Above kGainCeiling the gain stops rising unless the same step changes the frame rate.
constexpr WORD kGainCeiling = 850;

// The PZ chip keeps its exposure statistics in PZ_CCDSP and its fast rate state at 4; the base
// chip uses BASE_IP and 3.
inline BYTE StatisticsBank(BOOLEAN pz) { return pz ? PZ_CCDSP : BASE_IP; }
inline WORD FastRateState(BOOLEAN pz) { return pz ? 4 : 3; }

// Reverses the low 10 bits: the front end takes its gain word LSB first.
WORD ReverseGain(WORD g) {
    // Gain 256 has only bit 8 set, which becomes bit 1, so 2 is returned; bits above 9 are
    // dropped.
    WORD r = 0;
    for (int i = 0; i < 10; i++)
        if (g & (1u << i)) r |= static_cast<WORD>(1u << (9 - i));
    return r;
}

// The next four AWB calls each take a sample again.
VOID ResetWhiteBalanceCycle(PDEVICE_EXTENSION ext) {
    ext->AwbPhase = 0;
    ext->AwbRuns = 0;
    ext->AwbPeriod = 1;
}

// The rate state comes from the stored gain with the thresholds of ExposureStep's ladder, so the
// chip starts where the control loop expects. Each write replaces status, so only the final SetAGC
// result is returned.
NTSTATUS InitialApply(PDEVICE_OBJECT Fdo, BOOLEAN fullSize) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    const BOOLEAN pz = IsPz(Fdo);
    NTSTATUS status = STATUS_SUCCESS;
    if (!pz) {
        const struct { WORD reg, value; } kWindow[] = {{23, 0x1C}, {25, 0xE2}, {27, 0x1C}, {29, 0xE2}, {31, 0xAA}, {32, 0x70}};
        for (auto& w : kWindow) status = IOREG_WriteRegister(Fdo, BASE_IP, w.reg, w.value);
        status = IOREG_WriteRegister(Fdo, BASE_FE, 16, 0x01);
    }
    WORD state;
    // The full-size picture never uses state 0: gain 750 starts at 2 for either size, gain 700 at
    // 0 only for the smaller picture.
    if (fullSize) state = ext->AeGain < 800 ? 2 : FastRateState(pz);
    else state = ext->AeGain < 730 ? 0 : ext->AeGain < 800 ? 2 : FastRateState(pz);
    // The PZ140 sensor clock has one slow setting: state 2 leaves it at 0.
    const WORD clock = pz ? (state == 4 ? 4 : 0) : state;
    status = SwitchFreq(Fdo, clock);
    ext->AeRateState = state;
    if (pz) status = IOREG_WriteRegister(Fdo, PZ_TG, 0x10, 0x01);
    if (ext->AutoFlags & AUTOFLAG_WHITEBALANCE) status = SetColorMatrix(Fdo, ext->MatrixState);
    status = SetShutter(Fdo, ext->AeShutter);
    status = SetAGC(Fdo, ext->AeGain);
    return status;
}

// One control step; `fullSize` selects the ladder of the full-size picture.
VOID ExposureStep(PDEVICE_OBJECT Fdo, BOOLEAN fullSize) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // With exposure control off the exposure registers are left alone, but white balance still
    // runs each step.
    if (!(ext->AutoFlags & AUTOFLAG_EXPOSURE)) {
        if (ext->AutoFlags & AUTOFLAG_WHITEBALANCE) AWB(Fdo);
        return;
    }
    const BOOLEAN pz = IsPz(Fdo);
    const BYTE bank = StatisticsBank(pz);
    static const WORD kZones[5] = {33, 34, 35, 36, 38};
    LONG z[5];
    for (int i = 0; i < 5; i++) {
        WORD v = 0;
        // A failed read counts as a dark zone (the zero becomes 1 below).
        IOREG_ReadRegister(Fdo, bank, kZones[i], 2, &v);
        z[i] = v & 0xFF;
        if (z[i] == 0) z[i] = 1;
    }
    const LONG z1 = z[0], z2 = z[1], z3 = z[2], z4 = z[3], c = z[4];
    // Zoomed on the PZ chip the mean uses only the four outer zones; otherwise the fifth zone
    // carries weight 4 of 8.
    const BOOLEAN cornersOnly = pz && NotFullScreenZoom == 1;
    const LONG mean = cornersOnly ? (z1 + z2 + z3 + z4) / 4 : (z1 + z2 + z3 + z4 + 4 * c) / 8;
    // Each term compares opposing zone groups: a uniform scene makes each 24-term 16, the 8-term
    // 32 and each 16-term 16, so s is 128 and the target equals ref. Uneven scenes raise s, capped
    // at 255.
    LONG s = 24 * (z1 + z3) / (z2 + z4 + c) + 24 * (z2 + z4) / (z1 + z3 + c) + 24 * (z1 + z2) / (z3 + z4 + c) +
             24 * (z3 + z4) / (z1 + z2 + c) + 8 * (z1 + z2 + z3 + z4) / c + 16 * (z1 + z2) / (z3 + z4) +
             16 * (z1 + z3) / (z2 + z4);
    if (s > 255) s = 255;
    const LONG ref = ext->AeRef;
    // With ref 135 and s 255: 255 * 135 / 128 = 268, (268 - 135) / 6 = 22, so the target is 157.
    const LONG target = cornersOnly ? ref : ref + (s * ref / 128 - ref) / 6;
    ext->AeTarget = static_cast<WORD>(target);

    // Gain mode 0 moves the shutter with the gain fixed; mode 1 moves the gain with the shutter
    // left at its maximum.
    if (ext->AeGainMode == 0) {
        LONG shutter = ext->AeShutter;
        // Short shutters at low reference levels step by ref / 8 only outside a band of a fifth of
        // the target: ref 40 moves 5 when the mean drops below 32 or rises above 48.
        if (shutter < 592 && ref < 60) {
            const LONG d = target / 5;
            if (mean < target - d) shutter += ref / 8;
            else if (mean > target + d) shutter -= ref / 8;
        } else {
            // Near a steady state the round trip returns about the same shutter: shutter 760 with
            // the mean equal to the target gives e 16683 and next 759.
            ULONG e = (static_cast<ULONG>(shutter) * 6356u - 3162208u) * static_cast<ULONG>(target) /
                      (static_cast<ULONG>(mean) * 100u);
            if (e < 31) e = 31;
            // Past 33370 the shutter alone cannot reach the target, so it goes to kShutterMax and
            // control passes to the gain.
            if (e > 33370) {
                shutter = kShutterMax;
                ext->AeGainMode = 1;
            } else {
                const LONG next = static_cast<LONG>((e * 100 - 3080) / 6356) + 498;
                // Moves are limited to 64 a step, so large errors are approached over several
                // frames.
                if (next < shutter - 64) shutter -= 64;
                else if (next > shutter + 64) shutter += 64;
                else shutter = next;
            }
        }
        // Values above 1008 snap to kShutterMax.
        if (shutter > 1008) shutter = kShutterMax;
        if (shutter < kShutterMin) shutter = kShutterMin;
        ext->AeShutter = static_cast<WORD>(shutter);
        SetShutter(Fdo, ext->AeShutter);
    } else {
        const LONG distance = std::labs(mean - target);
        // A mean of 100 against a target of 135 is 35 away and moves the gain by 32.
        const WORD step = distance > 60 ? 64 : distance > 30 ? 32 : distance > 10 ? 10 : 1;
        const WORD top = FastRateState(pz);
        WORD gain = ext->AeGain;
        WORD rate = ext->AeRateState;
        BOOLEAN rateChange = FALSE;
        if (mean < target) {
            gain = static_cast<WORD>(gain + step);
            // With gain option 0 the range 354..512 is never used: rising gains jump to 513,
            // falling ones to 353.
            if (ext->AeGainOption == 0 && gain >= 354 && gain <= 512) gain = 513;
            // The ladder has hysteresis: up from 0 to 2 at 730 (smaller picture only) and from 2
            // to the fast state at 800, down from 3 or above to 2 below 650 and from 2 to 0 below
            // 512.
            if (!fullSize && gain >= 730 && rate == 0) {
                rate = 2;
                rateChange = TRUE;
            } else if (gain >= 800 && rate == 2) {
                rate = top;
                rateChange = TRUE;
            }
            // The held gain comes with a level from ref in register 22 of the statistics bank:
            // with ref 135 that is 51 when the mean is under 80, else 119.
            if (!rateChange && gain > kGainCeiling) {
                gain = kGainCeiling;
                const WORD level = static_cast<WORD>(mean < 80 ? ref * 48 / 128 + 1 : ref * 112 / 128 + 1);
                IOREG_WriteRegister(Fdo, bank, 22, level);
            }
        } else {
            gain = static_cast<WORD>(gain - step);
            if (ext->AeGainOption == 0 && gain >= 354 && gain <= 512) gain = 353;
            if (gain < 650 && rate >= 3) {
                rate = 2;
                rateChange = TRUE;
            } else if (!fullSize && gain < 512 && rate == 2) {
                rate = 0;
                rateChange = TRUE;
            }
            const WORD bottom = fullSize ? 2 : 0;
            // Once the gain falls to AeMinGain on the lowest rate of the ladder, control returns
            // to the shutter.
            if (!rateChange && gain <= ext->AeMinGain && rate == bottom) {
                gain = ext->AeMinGain;
                ext->AeGainMode = 0;
            }
        }
        ext->AeGain = gain;
        // A step that changes the rate writes only the clock state; the stored gain reaches the
        // chip through SetAGC on a later step.
        if (rateChange) {
            SwitchFreq(Fdo, rate);
            ext->AeRateState = rate;
        } else {
            const BOOLEAN wb = (ext->AutoFlags & AUTOFLAG_WHITEBALANCE) != 0;
            const BOOLEAN lowLightMode = (ext->PicMode & 0x100) != 0;
            // The colour matrix and low-light switches also have hysteresis: on above 830, off
            // below 700, the first only under white balance, the second only in the 0x100 picture
            // mode.
            if (gain > 830) {
                if (ext->MatrixState == 0 && wb) {
                    ext->MatrixState = 1;
                    SetColorMatrix(Fdo, 1);
                }
                if (ext->LowLightState == 0 && lowLightMode) {
                    ext->LowLightState = 1;
                    InitVideoAndComp(Fdo);
                }
            } else if (gain < 700) {
                if (ext->MatrixState == 1 && wb) {
                    ext->MatrixState = 0;
                    SetColorMatrix(Fdo, 0);
                }
                if (ext->LowLightState == 1 && lowLightMode) {
                    ext->LowLightState = 0;
                    InitVideoAndComp(Fdo);
                }
            }
            SetAGC(Fdo, gain);
        }
    }
    // White balance follows every step that has exposure control on.
    if (ext->AutoFlags & AUTOFLAG_WHITEBALANCE) AWB(Fdo);
}

}  // namespace

// EEPROM field 5 picks the gain option; the starting gain, 300 or 256, is also the floor from
// which gain mode returns to the shutter.
VOID AEAWB_default(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    ext->AeRef = 135;
    ext->AeShutter = 760;
    ext->AeGainOption = static_cast<WORD>(IOREG_GetEepromField(ext->Eeprom, 5, 0));
    ext->AeGain = ext->AeGainOption != 0 ? 300 : 256;
    ext->AeMinGain = ext->AeGain;
    ext->AeGainMode = 0;
    ext->AeRateState = 0;
    ext->MatrixState = 0;
    ext->LowLightState = 0;
    ResetWhiteBalanceCycle(ext);
    ext->AwbSumR = 0;
    ext->AwbSumB = 0;
}

// A mode change restarts only the white-balance cycle; exposure state carries over.
VOID AEAWB_ChangeModeInit(PDEVICE_OBJECT Fdo) { ResetWhiteBalanceCycle(USBCAM_DeviceExtension(Fdo)); }

NTSTATUS InitialAEAWB(PDEVICE_OBJECT Fdo) { return InitialApply(Fdo, FALSE); }
NTSTATUS InitialAEAWB_1(PDEVICE_OBJECT Fdo) { return InitialApply(Fdo, TRUE); }
VOID AutoExpor(PDEVICE_OBJECT Fdo) { ExposureStep(Fdo, FALSE); }
VOID AutoExpor_1(PDEVICE_OBJECT Fdo) { ExposureStep(Fdo, TRUE); }

// Base chip: the top 8 of 10 bits go to register 0 and the low two to register 1, so 760 writes
// 190 and 0. PZ chip: kShutterMax - Shutter lines in two bytes, so 760 writes 1 and 5.
NTSTATUS SetShutter(PDEVICE_OBJECT Fdo, WORD Shutter) {
    if (IsPz(Fdo)) {
        const WORD lines = static_cast<WORD>(kShutterMax - Shutter);
        IOREG_WriteRegister(Fdo, PZ_TG, 0, static_cast<WORD>((lines >> 8) & 0xFF));
        return IOREG_WriteRegister(Fdo, PZ_TG, 1, static_cast<WORD>(lines & 0xFF));
    }
    IOREG_WriteRegister(Fdo, BASE_FE, 0, static_cast<WORD>((Shutter >> 2) & 0xFF));
    return IOREG_WriteRegister(Fdo, BASE_FE, 1, static_cast<WORD>(Shutter & 3));
}

NTSTATUS SetAGC(PDEVICE_OBJECT Fdo, WORD Gain) {
    // The reversed 10-bit word splits into six high bits and four low bits in the upper nibble of
    // the second register: gain 256 reverses to 2, writing 0 and 0x20.
    const WORD r = ReverseGain(Gain);
    if (IsPz(Fdo)) {
        IOREG_WriteRegister(Fdo, PZ_TG, 0xC1, static_cast<WORD>(r >> 4));
        IOREG_WriteRegister(Fdo, PZ_TG, 0xC2, static_cast<WORD>((r & 0x0F) << 4));
        return IOREG_WriteRegister(Fdo, PZ_TG, 0xCA, 0);
    }
    IOREG_WriteRegister(Fdo, BASE_FE, 12, static_cast<WORD>(r >> 4));
    return IOREG_WriteRegister(Fdo, BASE_FE, 13, static_cast<WORD>((r & 0x0F) << 4));
}

NTSTATUS SwitchFreq(PDEVICE_OBJECT Fdo, WORD State) {
    return IsPz(Fdo) ? IOREG_WriteRegister(Fdo, PZ_TG, 0x11, State) : IOREG_WriteRegister(Fdo, BASE_FE, 17, State);
}

NTSTATUS InitVideoAndComp(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    // Without the 0x100 picture mode nothing changes. The low byte of PicMode is kept, and each of
    // the four replacement words keeps bit 0x100 set.
    if (!(ext->PicMode & 0x100)) return STATUS_SUCCESS;
    const BOOLEAN pz = IsPz(Fdo);
    const DWORD upper = pz ? (ext->LowLightState ? 0x80000100u : 0x81289500u)
                           : (ext->LowLightState ? 0x01249300u : 0x01289500u);
    ext->PicMode = (ext->PicMode & 0xFF) | (upper & 0xFFFFFF00u);
    NTSTATUS status = IOREG_SetPicMode(Fdo, ext->PicMode);
    if (pz && IOREG_ReapplyPanZoomTilt != nullptr) IOREG_ReapplyPanZoomTilt(Fdo);
    return status;
}

// ---------------------------------------------------------------------------
// White balance

namespace {

struct WbRegisters {
    BYTE bank;
    WORD red, blue;
};

WbRegisters WbRegs(BOOLEAN pz) { return pz ? WbRegisters{PZ_CCDSP, 81, 83} : WbRegisters{BASE_IP, 39, 41}; }

LONG SlowStep(LONG error) {
    if (error > 4) return -8;
    if (error >= 3) return -1;
    if (error >= -2) return 0;
    if (error >= -4) return 1;
    return 8;
}

LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

VOID AWB(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    const BOOLEAN pz = IsPz(Fdo);
    const WbRegisters regs = WbRegs(pz);
    // AwbPhase counts calls since the last adjustment and AwbRuns since the cycle was reset; after
    // 12 runs samples come every third call instead of every call.
    ext->AwbPhase++;
    ext->AwbRuns++;
    if (ext->AwbRuns >= 12) ext->AwbPeriod = 3;
    DWORD k = 0;
    // k is the sample number 1..4 when the phase lands on a multiple of the period, with period 3
    // at phases 3, 6, 9 and 12; other calls return without reading.
    for (DWORD n = 1; n <= 4; n++)
        if (ext->AwbPhase == n * ext->AwbPeriod) k = n;
    if (k == 0) return;

    WORD r = 0, b = 0;
    IOREG_ReadRegister(Fdo, regs.bank, 47, 2, &r);
    IOREG_ReadRegister(Fdo, regs.bank, 48, 2, &b);
    // Only the low byte is used, read as a signed error.
    ext->AwbStatR = static_cast<SHORT>(static_cast<CHAR>(r & 0xFF));
    ext->AwbStatB = static_cast<SHORT>(static_cast<CHAR>(b & 0xFF));
    ext->AwbSumR = static_cast<SHORT>(ext->AwbSumR + ext->AwbStatR);
    ext->AwbSumB = static_cast<SHORT>(ext->AwbSumB + ext->AwbStatB);

    // Each sample moves the statistics window to the next of four settings, so the four samples
    // come from four windows.
    static const BYTE kWindow[4][2] = {{0x16, 0x00}, {0xAA, 0x00}, {0x16, 0x70}, {0xAA, 0x70}};
    IOREG_WriteRegister(Fdo, regs.bank, 31, kWindow[k - 1][0]);
    IOREG_WriteRegister(Fdo, regs.bank, 32, kWindow[k - 1][1]);
    if (k != 4) return;

    // After the fourth sample the sums become averages and the gains move against them.
    ext->AwbSumR = static_cast<SHORT>(ext->AwbSumR / 4);
    ext->AwbSumB = static_cast<SHORT>(ext->AwbSumB / 4);
    const LONG eR = ext->AwbSumR, eB = ext->AwbSumB;
    WORD gr = 0, gb = 0;
    IOREG_ReadRegister(Fdo, regs.bank, regs.red, 2, &gr);
    IOREG_ReadRegister(Fdo, regs.bank, regs.blue, 2, &gb);
    LONG red = gr & 0xFF, blue = gb & 0xFF;
    // In the fast period each unit of error moves a gain by 4, so an average red error of 2 lowers
    // red by 8. In the slow period SlowStep leaves -2..2 alone, moves 1 for 3..4 or -4..-3, and 8
    // beyond.
    if (ext->AwbPeriod == 1) {
        red -= 4 * eR;
        blue -= 4 * eB;
    } else {
        red += SlowStep(eR);
        blue += SlowStep(eB);
    }
    if (!pz) {
        // The base chip stays near the gains the camera was tuned with.
        const LONG imageRed = ext->Eeprom[ee::kBsIp + 39];
        const LONG imageBlue = ext->Eeprom[ee::kBsIp + 41];
        // With an EEPROM red of 120 red stays within 70..170; blue may go 50 below its stored
        // value but only 40 above.
        red = Clamp(red, imageRed - 50, imageRed + 50);
        blue = Clamp(blue, imageBlue - 50, imageBlue + 40);
    }
    // Both gains then stay within 16..255 on either chip.
    red = Clamp(red, 16, 255);
    blue = Clamp(blue, 16, 255);
    IOREG_WriteRegister(Fdo, regs.bank, regs.red, static_cast<WORD>(red));
    IOREG_WriteRegister(Fdo, regs.bank, regs.blue, static_cast<WORD>(blue));
    // Sums and phase restart; AwbRuns and the period carry on.
    ext->AwbSumR = 0;
    ext->AwbSumB = 0;
    ext->AwbPhase = 0;
}

// The bank and registers are picked through TestVariant rather than IsPz; a failed read leaves its
// Coef byte unchanged.
NTSTATUS IOREG_Read_WB_Coef(PDEVICE_OBJECT Fdo, PUCHAR Coef) {
    const WbRegisters regs = WbRegs(TestVariant(Fdo));
    Sequence seq(Fdo);
    WORD v = 0;
    if (NT_SUCCESS(seq.Read(regs.bank, regs.red, 1, &v))) Coef[0] = static_cast<UCHAR>(v);
    if (NT_SUCCESS(seq.Read(regs.bank, regs.blue, 1, &v))) Coef[1] = static_cast<UCHAR>(v);
    return seq.Status();
}

NTSTATUS IOREG_Write_WB_Coef(PDEVICE_OBJECT Fdo, const UCHAR* Coef) {
    const WbRegisters regs = WbRegs(TestVariant(Fdo));
    Sequence seq(Fdo);
    seq.Write(regs.bank, regs.red, Coef[0]);
    seq.Write(regs.bank, regs.blue, Coef[1]);
    return seq.Status();
}

// Block receives 18 bytes: registers 17..20, the four registers from the red gain up, 8..16, then
// 2.
NTSTATUS IOREG_GetWhiteBalanceCoef(PDEVICE_OBJECT Fdo, PUCHAR Block) {
    const BOOLEAN pz = IsPz(Fdo);
    const BYTE bank = pz ? PZ_CCDSP : BASE_IP;
    WORD regs[18];
    int n = 0;
    for (WORD r = 17; r <= 20; r++) regs[n++] = r;
    for (WORD r = 0; r < 4; r++) regs[n++] = static_cast<WORD>((pz ? 81 : 39) + r);
    for (WORD r = 8; r <= 16; r++) regs[n++] = r;
    regs[n++] = 2;
    Sequence seq(Fdo);
    WORD last = 0;
    for (int i = 0; i < 18; i++) {
        WORD v = 0;
        // Once the sequence has failed no further reads are made, and the last good value, or 0,
        // fills the remaining bytes.
        if (seq.Ok() && NT_SUCCESS(seq.Read(bank, regs[i], 1, &v))) last = v;
        Block[i] = static_cast<UCHAR>(last);
    }
    return seq.Status();
}
