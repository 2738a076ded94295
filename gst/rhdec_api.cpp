/*
 * Wraps the camera decoder in a C interface. A user count under one mutex loads the decoder tables
 * for the first user and frees them after the last. Each decode describes the frame in a bitmap
 * header, runs under the same mutex and maps the decoder's result to TQRH codes.
 */
#include "gst/rhdec_api.h"

#include <mutex>

#include "decompressor/rhcodec.h"

namespace {
std::mutex g_lock;  // the decoder is one frame at a time
int g_users = 0;
}  // namespace

int tqrh_acquire(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A failed load leaves the count at zero, so the next acquire tries again.
    if (g_users == 0 && !RH_LoadTables()) return 0;
    g_users++;
    return 1;
}

void tqrh_release(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_users > 0 && --g_users == 0) RH_FreeTables();
}

int tqrh_decode(uint32_t fourcc, int streamW, int streamH, const uint8_t* frame, size_t bytes, int outW, int outH,
                int kind, uint8_t* out) {
    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = streamW;
    in.biHeight = streamH;
    in.biPlanes = 1;
    in.biCompression = fourcc;
    in.biSizeImage = static_cast<DWORD>(bytes);
    std::lock_guard<std::mutex> hold(g_lock);
    // Without a prior acquire the tables are not loaded, so it fails instead.
    if (g_users == 0) return TQRH_FAILED;
    switch (RH_DecodeFrame(&in, frame, bytes, outW, outH, kind == TQRH_I420 ? RH_OUTPUT_I420 : RH_OUTPUT_BGR_TOP_DOWN,
                           out)) {
        case RH_DECODED: return TQRH_DECODED;
        case RH_KEPT: return TQRH_KEPT;
        default: return TQRH_FAILED;
    }
}
