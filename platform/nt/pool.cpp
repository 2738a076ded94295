// Tagged, tracked pool with fault injection: every block is remembered with
// where it was allocated, so a test can demand an empty pool after unload and
// can walk every out-of-memory path by failing allocation N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/nt/kernel_control.h"
#include "platform/nt/ntddk.h"

namespace {

struct Block {
    size_t size;
    ULONG tag;
    std::source_location where;
    uint64_t sequence;
};

struct Pool {
    std::mutex lock;
    std::map<void*, Block> blocks;
    uint64_t allocations = 0;
    uint64_t failAt = 0;  // allocation number to fail; 0 = none
    bool failed = false;
    bool threadOnly = false;
    std::thread::id thread;
    uint64_t threadAllocations = 0;
};

Pool& ThePool() {
    static Pool* p = new Pool;  // outlives every static destructor that may free
    return *p;
}

std::string Where(const std::source_location& w) {
    const char* file = w.file_name();
    const char* slash = std::strrchr(file, '/');
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s:%u (%s)", slash ? slash + 1 : file, static_cast<unsigned>(w.line()),
                  w.function_name());
    return buf;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T n, ULONG tag, std::source_location where) {
    if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL) KeBugCheckEx(0x000000C2, 0x9, n, tag, 0);
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    uint64_t seq = ++p.allocations;
    uint64_t counted = seq;
    if (p.threadOnly) counted = std::this_thread::get_id() == p.thread ? ++p.threadAllocations : 0;
    if (p.failAt != 0 && counted == p.failAt) {
        p.failAt = 0;
        p.threadOnly = false;
        p.failed = true;
        return nullptr;
    }
    // Zero-size requests still get a distinct block, as the real pool does.
    void* m = std::malloc(n ? n : 1);
    if (m == nullptr) return nullptr;
    std::memset(m, 0xA5, n);  // fresh pool is not zero: callers must initialise
    p.blocks.emplace(m, Block{n, tag, where, seq});
    return m;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T n, std::source_location where) {
    return ExAllocatePoolWithTag(type, n, 0x656E6F4E /* 'None' */, where);
}

VOID ExFreePool(PVOID m) {
    if (m == nullptr) KeBugCheckEx(0x000000C2, 0x46, 0, 0, 0);  // BAD_POOL_CALLER: free of null
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> g(p.lock);
        auto it = p.blocks.find(m);
        if (it == p.blocks.end())
            KeBugCheckEx(0x000000C2, 0x7, reinterpret_cast<ULONG_PTR>(m), 0, 0);  // double or foreign free
        std::memset(m, 0xDD, it->second.size);
        p.blocks.erase(it);
    }
    std::free(m);
}

VOID ExFreePoolWithTag(PVOID m, ULONG) { ExFreePool(m); }

namespace ntsim {

std::string TagToString(ULONG tag) {
    std::string s;
    for (int i = 0; i < 4; i++) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

std::vector<PoolBlockInfo> PoolOutstanding() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    std::vector<PoolBlockInfo> out;
    for (auto& [addr, b] : p.blocks) out.push_back({addr, b.size, b.tag, Where(b.where), b.sequence});
    return out;
}

std::string PoolLeakReport() {
    auto blocks = PoolOutstanding();
    std::string s = "leaks: " + std::to_string(blocks.size()) + "\n";
    for (auto& b : blocks)
        s += "  tag '" + TagToString(b.tag) + "' size " + std::to_string(b.size) + " at " + b.where + "\n";
    return s;
}

uint64_t PoolAllocationCount() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    return p.allocations;
}

void PoolFailAllocation(uint64_t n) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    p.threadOnly = false;
    p.failAt = n == 0 ? 0 : p.allocations + n;
    p.failed = false;
}

void PoolFailAllocationOnThisThread(uint64_t n) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    p.threadOnly = n != 0;
    p.thread = std::this_thread::get_id();
    p.threadAllocations = 0;
    p.failAt = n;
    p.failed = false;
}

bool PoolInjectedFailureHappened() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.lock);
    return p.failed;
}

}  // namespace ntsim
