// Global memory blocks: a small header in front of the caller's bytes, so a
// locked pointer leads back to its handle (GlobalHandle).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/windows.h"

namespace {

constexpr uint32_t kMagic = 0x474D454Du;  // "GMEM"

struct Block {
    uint32_t magic;
    uint32_t locks;
    size_t size;
    alignas(16) unsigned char data[1];
};
constexpr size_t kDataOffset = offsetof(Block, data);

std::atomic<size_t> g_live{0};
std::atomic<long> g_budget{-1};
std::atomic<void* (*)(size_t, bool)> g_take{nullptr};
std::atomic<void (*)(void*)> g_give{nullptr};

Block* FromHandle(HGLOBAL mem) {
    auto* b = static_cast<Block*>(mem);
    return (b && b->magic == kMagic) ? b : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    long budget = g_budget.load();
    while (budget >= 0) {
        if (budget == 0) return nullptr;
        if (g_budget.compare_exchange_weak(budget, budget - 1)) break;
    }
    if (bytes > (size_t(1) << 34)) return nullptr;
    // calloc: large zeroed blocks come straight from fresh pages, no memset.
    const size_t total = kDataOffset + (bytes ? bytes : 1);
    const bool zero = flags & GMEM_ZEROINIT;
    void* (*take)(size_t, bool) = g_take.load();
    void* raw = take ? take(total, zero) : zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    auto* b = static_cast<Block*>(raw);
    b->magic = kMagic;
    b->locks = 0;
    b->size = bytes;
    ++g_live;
    return b;
}

LPVOID GlobalLock(HGLOBAL mem) {
    Block* b = FromHandle(mem);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Block* b = FromHandle(mem);
    if (!b || b->locks == 0) return FALSE;
    return --b->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    Block* b = FromHandle(mem);
    if (!b) return mem;
    b->magic = 0;
    void (*give)(void*) = g_give.load();
    if (give) {
        give(b);
    } else {
        std::free(b);
    }
    --g_live;
    return nullptr;
}

// The block moves: the caller goes on with the handle returned. On failure
// the original block is left as it was.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    Block* b = FromHandle(mem);
    if (!b) return nullptr;
    HGLOBAL fresh = GlobalAlloc(flags & GMEM_ZEROINIT, bytes);
    if (!fresh) return nullptr;
    Block* n = FromHandle(fresh);
    std::memcpy(n->data, b->data, b->size < bytes ? b->size : bytes);
    n->locks = b->locks;
    GlobalFree(mem);
    return fresh;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Block* b = FromHandle(mem);
    return b ? b->size : 0;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    if (!pointer) return nullptr;
    auto* b = reinterpret_cast<Block*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                       kDataOffset);
    return b->magic == kMagic ? b : nullptr;
}

namespace win32sim {
size_t LiveGlobalBlocks() { return g_live.load(); }
void FailGlobalAllocAfter(long allocations) { g_budget.store(allocations); }
void SetGlobalHeap(void* (*take)(size_t, bool), void (*give)(void*)) {
    g_take.store(take);
    g_give.store(give);
}
}  // namespace win32sim
