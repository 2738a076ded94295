/*
 * Resizes a packed DIB through the DIB library and returns the new block already locked.
 */
#include "preview/resample.h"

#include "dib/dib.h"

extern "C" void* ResampleImage_2(void* source, unsigned short width, unsigned short height) {
    HGLOBAL mem = DIB_ResamplePacked(static_cast<const char*>(source), width, height);
    return mem ? GlobalLock(mem) : nullptr;
}
