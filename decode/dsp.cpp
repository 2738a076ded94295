/*
 * Holds the reference routine table and picks the table in force from the processor's features and
 * two environment variables, once, on first use. TQDEC_Dsp calls TQDEC_DspInit, which chooses a
 * level with TQDEC_ChooseLevel and installs it with TQDEC_SetLevel. A later SetLevel call replaces
 * the table, and g_init_done stops DspInit from overriding that choice. The AVX-512 table is the
 * AVX2 one with its name and every routine except vstep replaced.
 */
#include "decode/dsp.h"

#include <cstdlib>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cstring>

#include "decode/colour.h"
#include "decode/iwt.h"
#include "decode/tb140_decomp.h"

const TQDEC_DspFuncs tqdec_dsp_c = {
    "scalar",      huf_decode_ref,      reorder,         iwt_vstep_c, fifilter, fifilter_l,
    TB140fifilter, TB140fifilter_l, iwt_strip_c,     Vorlex_ConvertYUVtoRGB_c,
};

namespace {

// The AVX2 table with the AVX-512 synthesis and colour conversion.
const TQDEC_DspFuncs& Avx512Table() {
    // This is a function-local static, so the copy is built once, on the first call.
    static const TQDEC_DspFuncs table = [] {
        TQDEC_DspFuncs t = tqdec_dsp_avx2;
        t.name = "avx512";
        t.fifilter = tqdec_fifilter_avx512;
        t.fifilter_l = tqdec_fifilter_l_avx512;
        t.TB140fifilter = tqdec_TB140fifilter_avx512;
        t.TB140fifilter_l = tqdec_TB140fifilter_l_avx512;
        t.huf_decode = tqdec_huf_decode_avx512;
        t.reorder = tqdec_reorder_avx512;
        t.synth_strip = tqdec_synth_strip_avx512;
        t.yuv_to_rgb = tqdec_yuv_to_rgb_avx512;
        return t;
    }();
    return table;
}

bool g_init_done = false;
int g_level = TQDEC_LEVEL_SCALAR;
const TQDEC_DspFuncs* g_dsp = &tqdec_dsp_c;

}  // namespace

int TQDEC_LevelFromName(const char* name) {
    if (name == nullptr) return -1;
    static const char* const kNames[] = {"scalar", "sse2", "avx2", "avx512"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

int TQDEC_ChooseLevel(const char* forceScalar, const char* levelName) {
    // Any value of TQ_DECODE_SCALAR other than empty or "0" forces scalar, for example "1" or
    // "no".
    const bool forced = forceScalar != nullptr && forceScalar[0] != '\0' && std::strcmp(forceScalar, "0") != 0;
    if (forced) return TQDEC_LEVEL_SCALAR;
    const int wanted = TQDEC_LevelFromName(levelName);
    const int best = TQDEC_MaxLevel();
    // A named level can only lower the choice. On an AVX2 processor "sse2" gives 1, while "avx512"
    // or an unknown name gives the best level, 2.
    return wanted >= 0 && wanted < best ? wanted : best;
}

int TQDEC_MaxLevel() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Not every compiler's __builtin_cpu_supports knows MOVBE: ask CPUID.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool movbe = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_MOVBE) != 0;
    // AVX-512 needs BW, VBMI, BMI2 and MOVBE together; otherwise the next lower feature decides.
    // Builds for other processors always report scalar.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2") &&
        movbe) {
        return TQDEC_LEVEL_AVX512;
    }
    if (__builtin_cpu_supports("avx2")) return TQDEC_LEVEL_AVX2;
    if (__builtin_cpu_supports("sse2")) return TQDEC_LEVEL_SSE2;
#endif
    return TQDEC_LEVEL_SCALAR;
}

const TQDEC_DspFuncs* TQDEC_DspForLevel(int level) {
    // Levels outside 0..MaxLevel give nullptr, which SetLevel turns into false with nothing
    // changed.
    if (level < TQDEC_LEVEL_SCALAR || level > TQDEC_MaxLevel()) return nullptr;
    switch (level) {
        case TQDEC_LEVEL_SSE2: return &tqdec_dsp_sse2;
        case TQDEC_LEVEL_AVX2: return &tqdec_dsp_avx2;
        case TQDEC_LEVEL_AVX512: return &Avx512Table();
        default: return &tqdec_dsp_c;
    }
}

void TQDEC_DspInit() {
    if (g_init_done) return;
    g_init_done = true;
    TQDEC_SetLevel(TQDEC_ChooseLevel(std::getenv("TQ_DECODE_SCALAR"), std::getenv("TQ_SIMD_LEVEL")));
}

bool TQDEC_SetLevel(int level) {
    const TQDEC_DspFuncs* d = TQDEC_DspForLevel(level);
    if (d == nullptr) return false;
    // Marking set-up done means a later first TQDEC_Dsp keeps this choice instead of reading the
    // environment.
    g_init_done = true;
    g_level = level;
    g_dsp = d;
    return true;
}

int TQDEC_CurrentLevel() { return g_level; }

const TQDEC_DspFuncs& TQDEC_Dsp() {
    TQDEC_DspInit();
    return *g_dsp;
}
