// A heap for fuzz targets whose code under test frees and takes megabytes
// again on almost every input (a new format, a new picture): fresh pages each
// run would cost most of the run time. Freed large blocks are kept by exact
// size and handed back; while kept they are poisoned, so a use after free is
// still caught, and a reused block keeps its exact size, so overflows are too.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

namespace kept_heap {

struct Kept {
    void* p = nullptr;
    size_t bytes = 0;
};
inline constexpr size_t kLarge = 64 * 1024;
inline constexpr size_t kSlots = 8;
inline Kept g_kept[kSlots];   // freed
inline Kept g_taken[kSlots];  // handed out

// `bytes` bytes, zeroed when `zero` is set.
inline void* Take(size_t bytes, bool zero) {
    if (bytes < kLarge) return zero ? std::calloc(1, bytes) : std::malloc(bytes);
    void* p = nullptr;
    for (Kept& k : g_kept) {
        if (k.p != nullptr && k.bytes == bytes) {
            p = k.p;
            k = {};
            ASAN_UNPOISON_MEMORY_REGION(p, bytes);
            if (zero) std::memset(p, 0, bytes);
            break;
        }
    }
    if (p == nullptr) p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p == nullptr) return nullptr;
    for (Kept& t : g_taken) {
        if (t.p == nullptr) {
            t = {p, bytes};
            return p;
        }
    }
    __builtin_trap();  // more large blocks at once than the code under test ever holds
}

inline void Give(void* p) {
    for (Kept& t : g_taken) {
        if (t.p != nullptr && t.p == p) {
            const size_t bytes = t.bytes;
            t = {};
            for (Kept& k : g_kept) {
                if (k.p == nullptr) {
                    ASAN_POISON_MEMORY_REGION(p, bytes);
                    k = {p, bytes};
                    return;
                }
            }
            break;
        }
    }
    std::free(p);
}

}  // namespace kept_heap
