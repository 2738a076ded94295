// The accelerated twin built for AVX2.
#define ACCEL_NS avx2
#include "rawrgb/rawrgb_accel.inc"

namespace pixmend {
void ConvertAvx2(const Args& a, uint8_t* raw, uint8_t* out) { avx2::Convert(a, raw, out); }
}  // namespace pixmend
