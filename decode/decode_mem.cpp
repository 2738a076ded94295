/*
 * Routes every decoder allocation through a swappable function pair. The pair starts as the
 * nothrow C++ free store and is reset to it when either pointer passed is null.
 */
#include "decode/decode_mem.h"

#include <new>

namespace {

void* DefaultAlloc(size_t bytes, uint32_t) { return ::operator new(bytes, std::nothrow); }
void DefaultFree(void* block) { ::operator delete(block); }

TQDEC_AllocFn g_alloc = DefaultAlloc;
TQDEC_FreeFn g_free = DefaultFree;

}  // namespace

void TQDEC_SetAllocator(TQDEC_AllocFn alloc, TQDEC_FreeFn release) {
    if (alloc == nullptr || release == nullptr) {
        g_alloc = DefaultAlloc;
        g_free = DefaultFree;
    } else {
        g_alloc = alloc;
        g_free = release;
    }
}

// Every block is requested with TQDEC_POOL_TAG.
void* TQDEC_Alloc(size_t bytes) { return g_alloc(bytes, TQDEC_POOL_TAG); }

// A null block is ignored.
void TQDEC_Free(void* block) {
    if (block != nullptr) g_free(block);
}
