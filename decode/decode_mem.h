// Memory for the decoder's tables and work frames.
//
// The driver hands frames over at raised IRQL, so the buffers must come from
// memory usable there (non-paged pool in the driver). The decoder never calls
// an allocator directly: it goes through this hook, which defaults to the C++
// free store and which the driver replaces with its pool allocator.
#pragma once

#include <cstddef>
#include <cstdint>

// Pool tag of every decoder allocation: "Ddk " read as a little-endian 32-bit value.
inline constexpr uint32_t TQDEC_POOL_TAG = 0x206B6444;

using TQDEC_AllocFn = void* (*)(size_t bytes, uint32_t tag);
using TQDEC_FreeFn = void (*)(void* block);

// Installs the allocator pair used from now on (nullptr restores the default).
// Blocks are always freed by the allocator that was in force when they were
// taken, so call this only while no decoder memory is held (after RHX2Fmt_Free).
void TQDEC_SetAllocator(TQDEC_AllocFn alloc, TQDEC_FreeFn release);

// Returns nullptr on failure; never throws.
void* TQDEC_Alloc(size_t bytes);
void TQDEC_Free(void* block);
