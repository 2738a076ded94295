// The decompressor's decoding as rhcdec calls it. It lives in a shared
// library of its own (libtq4800-rhdec.so.1, beside the plugin) with its own
// copy of the camera decoder: the driver behind tq4800src, linked into the
// plugin, keeps process-wide decoder state of its own, and the two must never
// share it (a real system has them in different address spaces too).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum TqrhKind { TQRH_I420 = 0, TQRH_BGR = 1 };
enum TqrhResult { TQRH_FAILED = 0, TQRH_DECODED = 1, TQRH_KEPT = 2 };

// Takes the decoder's tables (first user) / gives them back (last user).
int tqrh_acquire(void);
void tqrh_release(void);
// Decodes one frame of the stream (FourCC, stream picture size) into outW x
// outH: planar I420 (full-range) or top-down BGR rows of outW*3 bytes. KEPT:
// nothing written, the picture before stays. Serialised inside.
int tqrh_decode(uint32_t fourcc, int streamW, int streamH, const uint8_t* frame, size_t bytes, int outW, int outH,
                int kind, uint8_t* out);
}
