// The accelerated twin built for SSE2.
#define ACCEL_NS sse2
#include "rawrgb/rawrgb_accel.inc"

namespace pixmend {
void ConvertSse2(const Args& a, uint8_t* raw, uint8_t* out) { sse2::Convert(a, raw, out); }
}  // namespace pixmend
