// The harness side of our kernel: what tests and tools use to run the platform
// (clock speed, pool accounting and fault injection, work-queue idling).
// Driver code never includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/nt/ntdef.h"

namespace ntsim {

// Platform time runs `scale` times faster than real time. Changing it keeps
// platform time continuous.
void SetClockScale(double scale);
double ClockScale();
// Platform time since start, in 100 ns units.
int64_t Now100ns();
// Sleeps the calling (harness) thread for the given platform milliseconds.
void SleepPlatformMs(double ms);

struct PoolBlockInfo {
    void* address;
    size_t size;
    ULONG tag;
    std::string where;  // file:line (function)
    uint64_t sequence;  // allocation number since start
};

// Blocks now allocated from the pool.
std::vector<PoolBlockInfo> PoolOutstanding();
// "leaks: N" and one line per block: tag, size, where it was allocated.
std::string PoolLeakReport();
std::string TagToString(ULONG tag);
// Allocations made since start.
uint64_t PoolAllocationCount();
// The n-th pool allocation from now (1 = the next one) fails; 0 disarms.
void PoolFailAllocation(uint64_t n);
// The same, counting only allocations made by the calling thread, so work
// items running beside it do not shift the count.
void PoolFailAllocationOnThisThread(uint64_t n);
// True once the armed failure has been delivered (then it disarms itself).
bool PoolInjectedFailureHappened();

// Waits until no work item is queued or running on either work queue; false
// when that did not happen within `realTimeoutMs` real milliseconds.
bool WaitForWorkQueuesIdle(int realTimeoutMs = 10000);

// The IRQL of the calling thread, for harness threads that pose as a
// completion path.
void SetCurrentThreadIrql(KIRQL irql);

}  // namespace ntsim
