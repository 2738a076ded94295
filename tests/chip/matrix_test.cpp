// Q14 colour matrix: factors, composition, hue rotation, Q4 conversion and
// the base-matrix selection from the EEPROM image.
#include <cmath>
#include <cstring>

#include "tests/chip/chip_fixture.h"

#include "sim/camera/eeprom.h"

namespace tqtest {
namespace {

using tqsim::Variant;

// Register banks used in the expected writes: the base chip's colour matrix goes to bank IP and
// the PZ140's to bank CCD.
constexpr unsigned CCD = 6, IP = 1;

// Copies nine elements into a vector so that EXPECT_EQ can compare a whole matrix at once and
// print it on failure.
std::vector<LONG> M9(const LONG* m) { return std::vector<LONG>(m, m + 9); }
// Q14 fixed point throughout: 1.0 is 16384, so -4096 is -0.25.
const std::vector<LONG> kIdentity = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

// Hue rotation in double precision: the same elementary steps, each applied
// as mat = mat x step, then mat = target x mat.
struct Mat4 {
    double m[4][4];
};
Mat4 Ident() {
    Mat4 r{};
    for (int i = 0; i < 4; i++) r.m[i][i] = 1;
    return r;
}
// Element [y][x] is row y of b times column x of a. The argument order matters because the hue
// steps do not commute.
Mat4 Mul(const Mat4& b, const Mat4& a) {  // b x a
    Mat4 r{};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int k = 0; k < 4; k++) r.m[y][x] += b.m[y][k] * a.m[k][x];
    return r;
}
// Degrees are whole and already converted from the API's value. The first three steps and the last
// three mirror each other around the z rotation in the middle.
std::vector<double> ReferenceHue(int degrees) {
    const double s2 = 1 / std::sqrt(2.0), s3 = 1 / std::sqrt(3.0), c3 = std::sqrt(2.0 / 3.0);
    // The shear amounts are given as Q14 fractions.
    const double zs = -859 / 16384.0, zt = 10582 / 16384.0;
    // Uses the same truncated pi that the Q14 sine tables use.
    const double a = degrees * 3.1415926 / 180;
    // Axis 0, 1 and 2 are x, y and z. Sine and cosine are passed directly rather than an angle, so
    // the fixed steps use exact values such as 1/sqrt(2).
    auto rot = [](int axis, double s, double c) {
        Mat4 r = Ident();
        if (axis == 0) { r.m[1][1] = c; r.m[1][2] = s; r.m[2][1] = -s; r.m[2][2] = c; }
        if (axis == 1) { r.m[0][0] = c; r.m[0][2] = -s; r.m[2][0] = s; r.m[2][2] = c; }
        if (axis == 2) { r.m[0][0] = c; r.m[0][1] = s; r.m[1][0] = -s; r.m[1][1] = c; }
        return r;
    };
    // Puts dx and dy in column 2 of rows 0 and 1, so z feeds x and y.
    auto shear = [](double dx, double dy) {
        Mat4 r = Ident();
        r.m[0][2] = dx;
        r.m[1][2] = dy;
        return r;
    };
    Mat4 m = Ident();
    // Each step is multiplied on the right, so the product is step1 x step2 x ... x step7 in the
    // order listed.
    for (const Mat4& step : {rot(0, s2, s2), rot(1, -s3, c3), shear(zs, zt), rot(2, std::sin(a), std::cos(a)),
                             shear(-zs, -zt), rot(1, s3, c3), rot(0, -s2, s2)})
        m = Mul(m, step);
    // Upper-left 3 x 3, transposed, in Q14.
    std::vector<double> out(9);
    // Output element (r, c) reads m[c][r]. That transposes the matrix, and the factor 16384 scales
    // it to Q14 for comparison with the LONG matrices.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[static_cast<size_t>(3 * r + c)] = m.m[c][r] * 16384;
    return out;
}

void ExpectNear(const LONG* got, const std::vector<double>& want, double tolerance) {
    for (size_t i = 0; i < 9; i++) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// The table values fit truncation toward zero: sin 30 gives 8191 rather than 8192, and cos 180
// gives -16383.
TEST(MatrixMath, SineAndCosineTables) {
    EXPECT_EQ(LONG_zrs[0], 0);
    EXPECT_EQ(LONG_zrc[0], 16384);
    EXPECT_EQ(LONG_zrs[90], 16383) << "pi is taken as 3.1415926";
    EXPECT_EQ(LONG_zrc[90], 0);
    EXPECT_EQ(LONG_zrs[30], 8191);
    EXPECT_EQ(LONG_zrc[180], -16383);
    EXPECT_EQ(LONG_zrs[270], -16383);
    EXPECT_EQ(LONG_zrc[360], 16383);
    for (int d = 0; d <= 360; d++) {
        // The tolerance of 1.001 allows the one unit lost to truncation plus floating-point noise.
        EXPECT_LE(std::abs(LONG_zrs[d] - 16384 * std::sin(d * M_PI / 180)), 1.001) << d;
        EXPECT_LE(std::abs(LONG_zrc[d] - 16384 * std::cos(d * M_PI / 180)), 1.001) << d;
    }
}

// Each element is a sum of Q14 products shifted right by 14. An arithmetic shift rounds toward
// minus infinity.
TEST(MatrixMath, MultiplyShiftsArithmetically) {
    const LONG a[9] = {16384, -4096, 0, 0, 8192, 0, 0, 0, 32768};
    const LONG b[9] = {3, 0, 0, 5, 16384, 0, 0, 0, -16384};
    LONG out[9];
    MatrixMultiply(a, b, out);
    // (16384*3 - 4096*5) >> 14 = 28672 >> 14 = 1; -4096*16384 >> 14 = -4096;
    // 8192*5 >> 14 = 2; 32768*-16384 >> 14 = -32768.
    EXPECT_EQ(M9(out), (std::vector<LONG>{1, -4096, 0, 2, 8192, 0, 0, 0, -32768}));
    const LONG neg[9] = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
    MatrixMultiply(neg, kIdentity.data(), out);
    EXPECT_EQ(out[0], -1) << "-16384 >> 14";
    LONG q4[9];
    const LONG q14[9] = {-4096, 16384, 16383, -1, 0, 1024, -1024, 32767, -16384};
    // Q14 to Q4 drops ten bits and rounds down: 16383 gives 15 and -1 stays -1, the same as an
    // arithmetic >> 10.
    Dunmere_FixPt(q14, q4);
    EXPECT_EQ(M9(q4), (std::vector<LONG>{-4, 16, 15, -1, 0, 1, -1, 31, -16}));
}

TEST(MatrixMath, CompositionOrder) {
    // A non-commuting pair shows the order: out = M1 x M2 x ... x M5.
    const LONG shear[9] = {16384, 8192, 0, 0, 16384, 0, 0, 0, 16384};
    const LONG scale[9] = {32768, 0, 0, 0, 16384, 0, 0, 0, 16384};
    LONG out[9];
    // Shear x scale: row 0 [1, 0.5, 0] times diag(2, 1, 1) gives [2, 0.5, 0], that is 32768 and
    // 8192.
    CalcColorMatrix1(shear, scale, kIdentity.data(), kIdentity.data(), kIdentity.data(), out);
    EXPECT_EQ(M9(out), (std::vector<LONG>{32768, 8192, 0, 0, 16384, 0, 0, 0, 16384}));
    // Scale x shear: row 0 [2, 0, 0] times the shear gives [2, 1, 0], so the second element
    // becomes 16384.
    CalcColorMatrix1(scale, shear, kIdentity.data(), kIdentity.data(), kIdentity.data(), out);
    EXPECT_EQ(M9(out), (std::vector<LONG>{32768, 16384, 0, 0, 16384, 0, 0, 0, 16384}));
}

TEST(MatrixMath, Transpose) {
    const LONG in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    LONG out[9];
    MAT_Transpose(in, 3, 3, out);
    EXPECT_EQ(M9(out), (std::vector<LONG>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(MAT_RowCol2Idx(0, 3, 2, 1), 7);
}

// Above 10, e00 grows by 1638 per step (11 gives 18022). At 10 and below, e22 = 16384 + (10 -
// value) x 1638 + 4 (5 gives 24578, 0 gives 32768). WBValue keeps the last value.
TEST(MatrixMath, WhiteBalanceTilt) {
    const struct { LONG value; LONG e00, e22; } cases[] = {
        {10, 16384, 16388}, {20, 32764, 16384}, {11, 18022, 16384}, {0, 16384, 32768}, {5, 16384, 24578}};
    for (auto& c : cases) {
        LONG m[9];
        New_WB(c.value, m);
        EXPECT_EQ(M9(m), (std::vector<LONG>{c.e00, 0, 0, 0, 16384, 0, 0, 0, c.e22})) << c.value;
        EXPECT_EQ(WBValue, c.value);
    }
}

// Each result has the form s x I + (1 - s) x W, where W repeats the grey weights 5056, 9984, 1343
// in every row and s = (value - 200) / 100. For example, 400 gives 32768 - 5056 = 27712 on the
// diagonal.
TEST(MatrixMath, Saturation) {
    LONG m[9];
    New_Saturation(200, m);
    EXPECT_EQ(M9(m), (std::vector<LONG>{5056, 9984, 1343, 5056, 9984, 1343, 5056, 9984, 1343})) << "grey";
    New_Saturation(300, m);
    EXPECT_EQ(M9(m), kIdentity);
    New_Saturation(400, m);
    EXPECT_EQ(M9(m), (std::vector<LONG>{27712, -9984, -1343, -5056, 22784, -1343, -5056, -9984, 31425}));
    // s = (50 * 65536) / 400 = 8192: weights halved, half on the diagonal.
    New_Saturation(250, m);
    EXPECT_EQ(M9(m), (std::vector<LONG>{2528 + 8192, 4992, 671, 2528, 4992 + 8192, 671, 2528, 4992, 671 + 8192}));
    LONG keep[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A value far below the range leaves the matrix untouched.
    New_Saturation(-1000, keep);
    EXPECT_EQ(M9(keep), (std::vector<LONG>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MatrixMath, HueRotation) {
    LONG m[9];
    New_Hue(180, m);
    EXPECT_EQ(M9(m), kIdentity) << "180 is neutral";
    // The value maps to degrees as (value + 180) mod 360: 270 gives 450 - 360 = 90, and 200 gives
    // 20.
    const struct { LONG value; int degrees; } cases[] = {{0, 180}, {179, 359}, {270, 90}, {200, 20}, {90, 270}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        New_Hue(c.value, m);
        ExpectNear(m, ReferenceHue(c.degrees), 12);
        // The grey axis stays put: every row sums to 1.0.
        for (int r = 0; r < 3; r++) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 16384, 12);
    }
    // 359 degrees is nearly the identity, 180 far from it.
    New_Hue(179, m);
    // A value of 179 means 359 degrees, so the matrix is nearly the identity. A value of 0 means
    // 180 degrees, which makes the red diagonal negative.
    EXPECT_NEAR(m[0], 16384, 400);
    New_Hue(0, m);
    EXPECT_LT(m[0], 0);
}

// Operates on the 4 x 4 LONG work matrix. xrotatemat takes Q14 sine then cosine, and each
// elementary step multiplies the matrix on the right.
TEST(MatrixMath, HueWorkMatrixIsAProductOfElementaryMatrices) {
    LONG a[4][4];
    HUE_identmat(a);
    xrotatemat(a, 16384, 0);  // a quarter turn about x
    EXPECT_EQ(a[1][2], 16384);
    EXPECT_EQ(a[2][1], -16384);
    EXPECT_EQ(a[1][1], 0);
    zshearmat(a, 100, 200);
    // mat x shear: column 2 gains row0*100 + row1*200 (>> 14).
    EXPECT_EQ(a[1][2], 16384);
    // Row 2 after the quarter turn is [0, -16384, 0], so column 2 receives -16384 x 200 >> 14 =
    // -200.
    EXPECT_EQ(a[2][2], (-16384 * 200) >> 14);
    CreateHueMat(90);
    // The homogeneous corner of the global hue matrix stays at 1.0.
    EXPECT_EQ(HUE_mat[3][3], 16384);
}

// ---------------------------------------------------------------------------
// Selection of the base matrix

class Selection : public ChipTest {
protected:
    // Clears the trace after the EEPROM import so that Writes() shows only the selection call
    // under test.
    void ImportPz140() {
        ASSERT_EQ(IOREG_InitialDeviceWithEeprom(Fdo(), Ext()->Eeprom), STATUS_SUCCESS);
        ClearTrace();
    }
    // Builds the expected writes: nine Q4 bytes go to registers 8..16. With signExtend each byte
    // becomes a signed 16-bit word (0xFE becomes 0xFFFE); otherwise the raw byte is kept. Optional
    // extra bytes go to registers 17..20.
    std::vector<W> MatrixWrites(unsigned bank, const uint8_t* m, bool signExtend, const uint8_t* extra) {
        std::vector<W> w;
        for (unsigned i = 0; i < 9; i++)
            w.push_back({bank, 8 + i, signExtend ? static_cast<unsigned>(static_cast<int8_t>(m[i])) & 0xFFFF : m[i]});
        if (extra)
            for (unsigned i = 0; i < 4; i++) w.push_back({bank, 17 + i, extra[i]});
        return w;
    }
};

// Q4 bytes with 0x10 = 1.0. The tests expect these as each image's own matrix. The low-light set
// uses 0x0C = 0.75 and 2 = 0.125.
const uint8_t kTuned[9] = {0x14, 0xFE, 0xFE, 0xFD, 0x14, 0xFF, 0xFF, 0xFA, 0x17};
const uint8_t kIdentityQ4[9] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10};
const uint8_t kLowLightQ4[9] = {0x0C, 2, 2, 2, 0x0C, 2, 2, 2, 0x0C};

// Widens each signed Q4 byte to Q14 by multiplying by 1024, so 0xFE becomes -2048.
std::vector<LONG> Q14(const uint8_t* m) {
    std::vector<LONG> v;
    for (int i = 0; i < 9; i++) v.push_back(static_cast<int8_t>(m[i]) * 1024);
    return v;
}

TEST_F(Selection, BaseSelectors) {
    Cam(Variant::Base);
    UCHAR* img = Ext()->Eeprom;  // factory: IP mask bit 8 set, sets 2-4 enabled
    const uint8_t ip17[4] = {0xFC, 0x09, 0xFC, 0x00};
    // Any other selector with mask bit 8: the image's own matrix and 17-20.
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 0), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(IP, kTuned, true, ip17)));
    EXPECT_EQ(M9(Def_M), Q14(kTuned));
    EXPECT_EQ(Def_M[1], -2048) << "a stored byte 0xFE is -2/16";
    // Set 1 disabled: the fixed low-light matrix.
    ClearTrace();
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 1), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(IP, kLowLightQ4, true, nullptr)));
    EXPECT_EQ(M9(Def_M), (std::vector<LONG>{0x3000, 0x800, 0x800, 0x800, 0x3000, 0x800, 0x800, 0x800, 0x3000}));
    // Set 2 enabled: its bytes go to the chip, the base matrix is the image's own.
    ClearTrace();
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 2), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(IP, kLowLightQ4, true, zeros)));
    EXPECT_EQ(M9(Def_M), Q14(kTuned));
    // Set 4 disabled: identity.
    img[0x1EA + 3] &= static_cast<UCHAR>(~0x08);
    ClearTrace();
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 4), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(IP, kIdentityQ4, true, nullptr)));
    EXPECT_EQ(M9(Def_M), kIdentity);
    // Selector 0 with mask bit 8 clear: identity.
    Def_M[0] = 1;
    img[0x1EA + 1] &= static_cast<UCHAR>(~0x01);
    ClearTrace();
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 0), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(IP, kIdentityQ4, true, nullptr)));
    EXPECT_EQ(M9(Def_M), kIdentity);
    // A failing write stops the rest; the base matrix is set all the same.
    img[0x1EA + 1] |= 0x01;
    // Only three transfers are recorded, the third being the failing one. Selector 7 still sets
    // Def_M, because mask bit 8 is set again.
    Chip().FailNthControl(3);
    ClearTrace();
    EXPECT_FALSE(NT_SUCCESS(IOREG_Selectmatrix(Fdo(), img, 7)));
    EXPECT_EQ(Ctrl().size(), 3u);
    EXPECT_EQ(M9(Def_M), Q14(kTuned));
}

// Unlike the base chip, the PZ140 sends bytes zero-extended to bank CCD, and set 2 also becomes
// the base matrix here.
TEST_F(Selection, Pz140WithTheImageMatrix) {
    Cam(Variant::PZ140);
    ImportPz140();
    UCHAR* img = Ext()->Eeprom;  // factory: sets 2-4 enabled, CCDSP 8 overridden
    const uint8_t ccd17[4] = {0xFC, 0x09, 0xFC, 0x00};
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 1), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(CCD, kTuned, false, ccd17)));
    EXPECT_EQ(M9(Def_M), Q14(kTuned));
    ClearTrace();
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 2), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(CCD, kLowLightQ4, false, zeros)));
    EXPECT_EQ(M9(Def_M), Q14(kLowLightQ4));
    // A stored 0xFC travels zero-extended to this chip and is -4096 in Def_M.
    img[0x11C + 20 * 3 + 1] = 0xFC;
    ClearTrace();
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), img, 3), STATUS_SUCCESS);
    EXPECT_EQ(Writes()[1], Out(CCD, 9, 0x00FC));
    EXPECT_EQ(Def_M[1], -4096);
}

// With descriptor 8's image override cleared, selector 1 writes the low-light matrix and makes
// Def_M the identity. Descriptor 9's image value then records 2, or 0 for selector 3.
TEST_F(Selection, Pz140WithoutTheImageMatrix) {
    Cam(Variant::PZ140);
    ImportPz140();
    CCDSPRegData[8].ImageOverride = 0;
    Def_M[0] = 5;
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), Ext()->Eeprom, 1), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(CCD, kLowLightQ4, false, nullptr)));
    EXPECT_EQ(M9(Def_M), kIdentity);
    EXPECT_EQ(CCDSPRegData[9].ImageValue, 2);
    ClearTrace();
    EXPECT_EQ(IOREG_Selectmatrix(Fdo(), Ext()->Eeprom, 3), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines(MatrixWrites(CCD, kIdentityQ4, false, nullptr)));
    EXPECT_EQ(CCDSPRegData[9].ImageValue, 0);
}

// The 17 bytes split into 13 for registers 8..20 and 4 for registers 81..84, and every byte is
// copied to out.
TEST_F(Selection, Pz140ColourSetWithGains) {
    Cam(Variant::PZ140);
    ImportPz140();
    UCHAR* img = Ext()->Eeprom;
    UCHAR out[17] = {};
    for (int i = 0; i < 17; i++) img[0x11C + 20 * 3 + i] = static_cast<UCHAR>(0x40 + i);
    Def_M[0] = 7;
    EXPECT_EQ(IOREG_SelectMatGainOff(Fdo(), img, out, 3), STATUS_SUCCESS);
    std::vector<W> expected;
    for (unsigned i = 0; i < 13; i++) expected.push_back({CCD, 8 + i, 0x40 + i});
    for (unsigned i = 0; i < 4; i++) expected.push_back({CCD, 81 + i, 0x4D + i});
    EXPECT_EQ(Writes(), Lines(expected));
    for (int i = 0; i < 17; i++) EXPECT_EQ(out[i], 0x40 + i);
    EXPECT_EQ(Def_M[0], 7) << "the base matrix is not changed";
    // Set 1 is never used here: the image values of the descriptor entries.
    ClearTrace();
    EXPECT_EQ(IOREG_SelectMatGainOff(Fdo(), img, out, 1), STATUS_SUCCESS);
    // The red and blue factory gains 0x7D and 0x58 are the ones the white-balance loop starts
    // from.
    const uint8_t gains[4] = {0x7D, 0x40, 0x58, 0x40};
    EXPECT_EQ(std::memcmp(out, kTuned, 9), 0);
    EXPECT_EQ(std::memcmp(out + 13, gains, 4), 0);
    EXPECT_EQ(Writes().size(), 17u);
    session_.reset();
    Cam(Variant::Base);
    // The base chip gets no transfers from this call.
    EXPECT_EQ(IOREG_SelectMatGainOff(Fdo(), Ext()->Eeprom, out, 3), STATUS_SUCCESS);
    EXPECT_TRUE(Ctrl().empty());
}

TEST_F(ChipTest, NegativeQ14ElementsTravelAsTwosComplementWords) {
    Cam(Variant::Base);
    const LONG def[9] = {16384, -4096, 0, 0, 16384, 0, 0, 0, 16384};
    std::memcpy(Def_M, def, sizeof def);
    for (LONG* m : {Brg_M, Hue_M, Sat_M, WB_M}) std::memcpy(m, kIdentity.data(), 9 * sizeof(LONG));
    // -4096 is -0.25, which becomes Q4 -4 and travels as the word 0xFFFC. ColorMat keeps the
    // signed -4.
    EXPECT_EQ(IOREG_WriteColorMatrix(Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(Writes(), Lines({{IP, 8, 0x10}, {IP, 9, 0xFFFC}, {IP, 10, 0}, {IP, 11, 0}, {IP, 12, 0x10}, {IP, 13, 0},
                               {IP, 14, 0}, {IP, 15, 0}, {IP, 16, 0x10}}));
    EXPECT_EQ(ColorMat[1], -4);
    // Restores the global matrices so that later tests do not inherit these values.
    IOREG_ResetGlobals();
}

}  // namespace
}  // namespace tqtest
