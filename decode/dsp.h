// Hot-loop routines of the decoder behind one table of function pointers.
//
// Each routine has a plain C++ reference and accelerated twins (SSE2, AVX2 and
// AVX-512) that produce exactly the same bytes. The table is chosen once, at the first decoder set-up, from what
// the processor reports; setting the environment variable
// TQ_DECODE_SCALAR=1 forces the reference routines (for comparisons),
// TQ_SIMD_LEVEL=scalar|sse2|avx2|avx512 caps the level (to measure or test a
// lower one on a processor that has more), and tests may switch with
// TQDEC_SetLevel.
#pragma once

#include <cstddef>
#include <cstdint>

enum TQDEC_Level : int {
    TQDEC_LEVEL_SCALAR = 0,
    TQDEC_LEVEL_SSE2 = 1,
    TQDEC_LEVEL_AVX2 = 2,
    TQDEC_LEVEL_AVX512 = 3,  // AVX-512 BW and VBMI (with BMI2 and MOVBE)
};

struct TQDEC_DspFuncs {
    const char* name;
    // Entropy-decodes one payload into the coefficient buffer (see tb140_decomp.h).
    bool (*huf_decode)(const uint8_t* payload, size_t payloadLen, uint8_t* buffer);
    // Dequantises nblocks 32-byte blocks into a strip of two rows of R values
    // (row 1 at strip + R), using the current set-up's tables.
    void (*reorder)(const uint8_t* blocks, int16_t* strip, int nblocks, int R);
    // Vertical Haar step over R columns: r0 = a - b, r1 = a + b (16-bit, wrapping).
    void (*vstep)(int16_t* r0, int16_t* r1, int R);
    // One synthesis level: low band l[0..N/2), high band at band + N/2, N outputs.
    void (*fifilter)(const int16_t* low, const int16_t* band, int16_t* out, int N);
    void (*fifilter_l)(const int16_t* low, const int16_t* band, uint8_t* out, int N);
    void (*TB140fifilter)(const int16_t* low, const int16_t* band, int16_t* out, int N);
    void (*TB140fifilter_l)(const int16_t* low, const int16_t* band, uint8_t* out, int N);
    // A whole strip: the vertical step, then the three levels of each row into
    // out and out + stride (iwt_strip with this table's routines).
    void (*synth_strip)(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2);
    // 4:2:0 frame (W, H even) to bottom-up BGR24.
    void (*yuv_to_rgb)(const uint8_t* src, uint8_t* dst, int W, int H);
};

// Chooses the table (idempotent; called by the decoder set-up).
void TQDEC_DspInit();
// The table in force.
const TQDEC_DspFuncs& TQDEC_Dsp();
// Best level this processor runs.
int TQDEC_MaxLevel();
// The level start-up picks, given the values of TQ_DECODE_SCALAR and
// TQ_SIMD_LEVEL (either may be null): scalar when the first is set to anything
// but "" or "0"; else the level the second names ("scalar", "sse2", "avx2",
// "avx512"; Pixmend reads it too) when the processor has it, else the best.
int TQDEC_ChooseLevel(const char* forceScalar, const char* levelName = nullptr);
// 0-3 for a level's name, -1 for anything else.
int TQDEC_LevelFromName(const char* name);
// Table of a level, or nullptr when the processor cannot run it.
const TQDEC_DspFuncs* TQDEC_DspForLevel(int level);
// Switches the table in force; false (and no change) when unsupported.
bool TQDEC_SetLevel(int level);
int TQDEC_CurrentLevel();

// The twins, defined in dsp_sse2.cpp / dsp_avx2.cpp / dsp_avx512.cpp (built
// with the matching flags).
extern const TQDEC_DspFuncs tqdec_dsp_c;
extern const TQDEC_DspFuncs tqdec_dsp_sse2;
extern const TQDEC_DspFuncs tqdec_dsp_avx2;
extern void (*const tqdec_fifilter_avx512)(const int16_t*, const int16_t*, int16_t*, int);
extern void (*const tqdec_fifilter_l_avx512)(const int16_t*, const int16_t*, uint8_t*, int);
extern void (*const tqdec_TB140fifilter_avx512)(const int16_t*, const int16_t*, int16_t*, int);
extern void (*const tqdec_TB140fifilter_l_avx512)(const int16_t*, const int16_t*, uint8_t*, int);
extern bool (*const tqdec_huf_decode_avx512)(const uint8_t* payload, size_t payloadLen, uint8_t* buffer);
extern void (*const tqdec_reorder_avx512)(const uint8_t* blocks, int16_t* strip, int nblocks, int R);
extern void (*const tqdec_synth_strip_avx512)(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2);
extern void (*const tqdec_yuv_to_rgb_avx512)(const uint8_t* src, uint8_t* dst, int W, int H);
