// Colour matrix: Q14 factors (base, brightness, hue, saturation, white
// balance), their product, the conversion to the chip's Q4 bytes, and the
// choice of the base matrix from the EEPROM image.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "driver/chip/ioreg_internal.h"

using namespace ioreg;

// Each holds a row-major 3x3 Q14 matrix in its first nine entries. The product that
// IOREG_WriteColorMatrix writes is Def_M times Brg_M, Hue_M, Sat_M and WB_M, in that order.
LONG Def_M[10];
LONG Brg_M[10];
LONG Hue_M[10];
LONG Sat_M[10];
LONG WB_M[10];
LONG Color_M[10];
LONG ColorMat[10];
LONG HUE_mat[4][4];
// The three weights sum to 16383, just below one in Q14. New_Saturation gives each column its
// weight.
const LONG ALUM[3] = {5056, 9984, 1343};
// Indexed by whole degrees 0..360. At 0 degrees they hold 0 and 16384.
LONG LONG_zrs[361];
LONG LONG_zrc[361];

WORD HueValue;
WORD SaturationValue;
WORD WBValue;
WORD SharpnessValue;
WORD BrightnessValue;
WORD ContrastValue;

namespace {

// Touches only the first nine entries.
VOID Identity(LONG* m) {
    std::memset(m, 0, 9 * sizeof(LONG));
    m[0] = m[4] = m[8] = MATRIX_ONE;
}

// The products wrap in 32 bits as the chip driver's arithmetic always has.
inline LONG MulAdd32(std::initializer_list<std::pair<LONG, LONG>> terms) {
    // The unsigned multiply makes overflow wrap rather than be undefined. In Q14, 16384 times
    // 16384 is 1 << 28, which shifts back to 16384, so one times one stays one.
    ULONG sum = 0;
    for (auto& t : terms) sum += static_cast<ULONG>(t.first) * static_cast<ULONG>(t.second);
    return static_cast<LONG>(sum) >> 14;
}

// Whole-degree sine and cosine in Q14, truncated toward zero.
struct TrigTables {
    TrigTables() {
        for (int d = 0; d <= 360; d++) {
            const double a = d * 3.1415926 / 180.0;
            LONG_zrs[d] = static_cast<LONG>(std::trunc(16384.0 * std::sin(a)));
            LONG_zrc[d] = static_cast<LONG>(std::trunc(16384.0 * std::cos(a)));
        }
    }
};
// Built during static initialisation, so the tables are filled before any hue matrix uses them.
const TrigTables kTrigTables;

// Sign-extends the byte and shifts it by 10 bits: 0x10 becomes 16384 and 0xF8 becomes -8192.
inline LONG Q4ToQ14(BYTE b) { return static_cast<LONG>(static_cast<CHAR>(b)) * 1024; }

}  // namespace

namespace ioreg {
VOID ResetMatrixGlobals() {
    for (LONG* m : {Def_M, Brg_M, Hue_M, Sat_M, WB_M, Color_M}) Identity(m);
    // These start at zero, so ColorMat holds nothing until IOREG_WriteColorMatrix recomputes it.
    std::memset(ColorMat, 0, sizeof ColorMat);
    std::memset(HUE_mat, 0, sizeof HUE_mat);
    HueValue = 180;
    SaturationValue = 300;
    WBValue = 10;
    SharpnessValue = 0;
    BrightnessValue = 0;
    ContrastValue = 0;
}

// Load-time values.
static const struct MatrixInit {
    MatrixInit() { ResetMatrixGlobals(); }
} kMatrixInit;
}  // namespace ioreg

// Works in a temporary and copies it out, so Out may alias A or B; CalcColorMatrix1 relies on this
// by passing t as both input and output.
VOID MatrixMultiply(const LONG* A, const LONG* B, LONG* Out) {
    LONG r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[3 * i + j] = MulAdd32({{A[3 * i], B[j]}, {A[3 * i + 1], B[3 + j]}, {A[3 * i + 2], B[6 + j]}});
    std::memcpy(Out, r, sizeof r);
}

VOID CalcColorMatrix1(const LONG* M1, const LONG* M2, const LONG* M3, const LONG* M4, const LONG* M5, LONG* Out) {
    LONG t[9];
    MatrixMultiply(M1, M2, t);
    MatrixMultiply(t, M3, t);
    MatrixMultiply(t, M4, t);
    MatrixMultiply(t, M5, Out);
}

// An arithmetic shift from Q14 to Q4 rounds toward minus infinity: 16384 becomes 16 and -100
// becomes -1.
VOID Dunmere_FixPt(const LONG* In, LONG* Out) {
    for (int i = 0; i < 9; i++) Out[i] = In[i] >> 10;
}

LONG MAT_RowCol2Idx(LONG, LONG Rows, LONG Row, LONG Column) { return Column + Rows * Row; }

// Reads In with a stride of Columns and writes with a stride of Rows. Rows times Columns must not
// exceed 16.
VOID MAT_Transpose(const LONG* In, LONG Rows, LONG Columns, LONG* Out) {
    LONG t[16];
    for (LONG r = 0; r < Rows; r++)
        for (LONG c = 0; c < Columns; c++) t[MAT_RowCol2Idx(0, Rows, c, r)] = In[MAT_RowCol2Idx(0, Columns, r, c)];
    std::memcpy(Out, t, static_cast<size_t>(Rows * Columns) * sizeof(LONG));
}

// At 10 the first diagonal is 0x4000 and the last is 32768 - 16380 = 16388. At 11 the first
// becomes 18022 and the last 0x4000; at 0 the last reaches 0x8000.
VOID New_WB(LONG Value, LONG* Out) {
    WBValue = static_cast<WORD>(Value);
    std::memset(Out, 0, 9 * sizeof(LONG));
    if (Value > 10) {
        Out[0] = Value * 1638 + 4;
        Out[8] = 0x4000;
    } else {
        Out[0] = 0x4000;
        Out[8] = 0x8000 - Value * 1638;
    }
    Out[4] = 0x4000;
}

VOID New_Saturation(LONG Value, LONG* Out) {
    // The value -1000 leaves Out unchanged.
    if (Value == -1000) return;
    // At 300, s is 16384 and the matrix is the identity. At 200, s is 0 and every row equals ALUM.
    // At 400, s is 32768, each entry is -ALUM[c] and the diagonal gains 32768.
    const LONG s = ((Value - 200) * 65536) / 400;
    LONG rows[9];
    // Weights along the rows, then transposed: every column c carries ALUM[c].
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) rows[3 * c + r] = ((ALUM[c] * (0x4000 - s)) >> 14) + (r == c ? s : 0);
    MAT_Transpose(rows, 3, 3, Out);
}

VOID HUE_identmat(LONG Mat[4][4]) {
    std::memset(Mat, 0, 16 * sizeof(LONG));
    for (int i = 0; i < 4; i++) Mat[i][i] = MATRIX_ONE;
}

// C = B x A
VOID HUE_matrixmult(LONG A[4][4], LONG B[4][4], LONG C[4][4]) {
    LONG t[4][4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            t[y][x] = MulAdd32({{B[y][0], A[0][x]}, {B[y][1], A[1][x]}, {B[y][2], A[2][x]}, {B[y][3], A[3][x]}});
    std::memcpy(C, t, sizeof t);
}

VOID xrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc) {
    LONG m[4][4];
    HUE_identmat(m);
    m[1][1] = Rc;
    m[1][2] = Rs;
    m[2][1] = -Rs;
    m[2][2] = Rc;
    HUE_matrixmult(m, Mat, Mat);
}

VOID yrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc) {
    LONG m[4][4];
    HUE_identmat(m);
    m[0][0] = Rc;
    m[0][2] = -Rs;
    m[2][0] = Rs;
    m[2][2] = Rc;
    HUE_matrixmult(m, Mat, Mat);
}

VOID zrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc) {
    LONG m[4][4];
    HUE_identmat(m);
    m[0][0] = Rc;
    m[0][1] = Rs;
    m[1][0] = -Rs;
    m[1][1] = Rc;
    HUE_matrixmult(m, Mat, Mat);
}

VOID zshearmat(LONG Mat[4][4], LONG Dx, LONG Dy) {
    LONG m[4][4];
    HUE_identmat(m);
    m[0][2] = Dx;
    m[1][2] = Dy;
    HUE_matrixmult(m, Mat, Mat);
}

// Angle indexes the sine and cosine tables, so it must lie in 0..360.
VOID huerotatemat(LONG Mat[4][4], LONG Angle) {
    // Turn the grey axis onto z, shear so the luminance weights stay put,
    // rotate the colour plane, and undo the first steps.
    LONG m[4][4];
    HUE_identmat(m);
    xrotatemat(m, 11585, 11585);
    yrotatemat(m, -9459, 13377);
    zshearmat(m, -859, 10582);
    zrotatemat(m, LONG_zrs[Angle], LONG_zrc[Angle]);
    zshearmat(m, 859, -10582);
    yrotatemat(m, 9459, 13377);
    xrotatemat(m, -11585, 11585);
    HUE_matrixmult(m, Mat, Mat);
}

VOID CreateHueMat(LONG Angle) {
    HUE_identmat(HUE_mat);
    huerotatemat(HUE_mat, Angle);
}

VOID New_Hue(LONG Value, LONG* Out) {
    // The default value of 180 gives 0 and so the identity. Values from -179 to 179 map to angles
    // 1..359, and any result of 0 or below also gives the identity.
    const LONG a = (Value + 180) % 360;
    if (a <= 0) {
        Identity(Out);
        return;
    }
    CreateHueMat(a);
    LONG upper[9];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) upper[3 * r + c] = HUE_mat[r][c];
    MAT_Transpose(upper, 3, 3, Out);
}

// The bank follows the flag that IOREG_PZ140_Exist keeps in the extension. Each Q4 entry is cast
// to WORD, so -2 goes out as 0xFFFE.
NTSTATUS IOREG_WriteColorMatrix(PDEVICE_OBJECT Fdo) {
    const BYTE bank = USBCAM_DeviceExtension(Fdo)->IsPZ140Variant ? PZ_CCDSP : BASE_IP;
    CalcColorMatrix1(Def_M, Brg_M, Hue_M, Sat_M, WB_M, Color_M);
    Dunmere_FixPt(Color_M, ColorMat);
    Sequence seq(Fdo);
    for (WORD i = 0; i < 9; i++) seq.Write(bank, static_cast<WORD>(8 + i), static_cast<WORD>(ColorMat[i]));
    return seq.Status();
}

NTSTATUS SetColorMatrix(PDEVICE_OBJECT Fdo, DWORD Selector) {
    return IOREG_Selectmatrix(Fdo, USBCAM_DeviceExtension(Fdo)->Eeprom, Selector);
}

namespace {

const BYTE kIdentityQ4[9] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
const BYTE kLowLightQ4[9] = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};

// Stored bytes travel as stored: sign-extended to the base chip, zero-extended
// to the PZ140 chip (which uses the low byte).
inline WORD StoredMatrixValue(BOOLEAN pz, BYTE b) {
    // 0xF0 goes out as 0xFFF0 to the base chip and as 0x00F0 to the PZ140.
    return pz ? b : static_cast<WORD>(static_cast<SHORT>(static_cast<CHAR>(b)));
}

VOID DefFromBytes(const BYTE* bytes) {
    for (int i = 0; i < 9; i++) Def_M[i] = Q4ToQ14(bytes[i]);
}

VOID WriteMatrixBytes(Sequence& seq, BOOLEAN pz, const BYTE* matrix, const BYTE* extra) {
    const BYTE bank = pz ? PZ_CCDSP : BASE_IP;
    for (WORD i = 0; i < 9; i++) seq.Write(bank, static_cast<WORD>(8 + i), StoredMatrixValue(pz, matrix[i]));
    // The four extra bytes go to registers 17 to 20.
    if (extra != nullptr)
        for (WORD i = 0; i < 4; i++) seq.Write(bank, static_cast<WORD>(17 + i), extra[i]);
}

}  // namespace

NTSTATUS IOREG_Selectmatrix(PDEVICE_OBJECT Fdo, PUCHAR Image, DWORD Selector) {
    const BOOLEAN pz = IsPz(Fdo);
    Sequence seq(Fdo);
    if (pz) {
        // With the override set, a selector whose colour set is enabled sends that set, and any
        // other selector sends the recorded values of registers 8 to 20. PZ140 set n starts at
        // 0x11C + 20n, so set 2 is at 0x144.
        if (CCDSPRegData[8].ImageOverride) {
            if (ColourSetEnabled(Image, TRUE, Selector)) {
                const BYTE* set = Image + ColourSetOffset(TRUE, Selector);
                WriteMatrixBytes(seq, TRUE, set, set + 9);
                DefFromBytes(set);
            } else {
                BYTE values[13];
                for (int i = 0; i < 13; i++) values[i] = static_cast<BYTE>(CCDSPRegData[8 + i].ImageValue);
                WriteMatrixBytes(seq, TRUE, values, values + 9);
                DefFromBytes(values);
            }
        } else {
            // Def_M becomes the identity whichever table is written, and that table's bytes are
            // recorded as the image values of registers 8 to 16.
            Identity(Def_M);
            const BYTE* m = Selector == 1 ? kLowLightQ4 : kIdentityQ4;
            for (int i = 0; i < 9; i++) CCDSPRegData[8 + i].ImageValue = m[i];
            WriteMatrixBytes(seq, TRUE, m, nullptr);
        }
        return seq.Status();
    }

    // The enable bit of base set n is bit 23+n of the mask dword, and set n starts at 0x11D + 19n.
    // Def_M is loaded from the IP block's own matrix whenever a set is sent.
    const BYTE* own = Image + ee::kBsIp + 8;
    if (Selector >= 1 && Selector <= 4) {
        if (ColourSetEnabled(Image, FALSE, Selector)) {
            const BYTE* set = Image + ColourSetOffset(FALSE, Selector);
            WriteMatrixBytes(seq, FALSE, set, set + 9);
            DefFromBytes(own);
        } else if (Selector == 1) {
            WriteMatrixBytes(seq, FALSE, kLowLightQ4, nullptr);
            DefFromBytes(kLowLightQ4);
        } else {
            WriteMatrixBytes(seq, FALSE, kIdentityQ4, nullptr);
            Identity(Def_M);
        }
    } else if (Dword(Image, ee::kBsIpMask) & (1u << 8)) {
        WriteMatrixBytes(seq, FALSE, own, Image + ee::kBsIp + 17);
        DefFromBytes(own);
    } else {
        WriteMatrixBytes(seq, FALSE, kIdentityQ4, nullptr);
        Identity(Def_M);
    }
    return seq.Status();
}

// Only selectors 2 to 4 can take an image colour set. Otherwise the recorded values of registers
// 8..20 and 81..84 are sent again, and Out receives the 17 bytes even when the writes fail.
NTSTATUS IOREG_SelectMatGainOff(PDEVICE_OBJECT Fdo, PUCHAR Image, PUCHAR Out, DWORD Selector) {
    if (!IsPz(Fdo)) return STATUS_SUCCESS;
    BYTE values[17];
    if (Selector >= 2 && Selector <= 4 && ColourSetEnabled(Image, TRUE, Selector)) {
        std::memcpy(values, Image + ColourSetOffset(TRUE, Selector), 17);
    } else {
        for (int i = 0; i < 13; i++) values[i] = static_cast<BYTE>(CCDSPRegData[8 + i].ImageValue);
        for (int i = 0; i < 4; i++) values[13 + i] = static_cast<BYTE>(CCDSPRegData[81 + i].ImageValue);
    }
    Sequence seq(Fdo);
    for (WORD i = 0; i < 13; i++) seq.Write(PZ_CCDSP, static_cast<WORD>(8 + i), values[i]);
    for (WORD i = 0; i < 4; i++) seq.Write(PZ_CCDSP, static_cast<WORD>(81 + i), values[13 + i]);
    if (Out != nullptr) std::memcpy(Out, values, 17);
    return seq.Status();
}
