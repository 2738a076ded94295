// The one platform clock: platform time runs `scale` times faster than real
// time. Kernel and user-mode pieces alike measure time with it; it needs
// nothing else of the kernel, so user-mode programs can take it alone.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/nt/clock_internal.h"
#include "platform/nt/kernel_control.h"

namespace {

using RealClock = std::chrono::steady_clock;

// Platform time is basePlatform plus the real time elapsed since baseReal, multiplied by scale, in
// 100 ns units.
struct ClockState {
    std::mutex lock;
    RealClock::time_point baseReal = RealClock::now();
    int64_t basePlatform = 0;  // 100 ns units
    double scale = 1.0;
};

ClockState& Clock() {
    static ClockState c;
    return c;
}

std::atomic<void (*)()> g_hook{nullptr};

int64_t PlatformNowLocked(ClockState& c) {
    // At scale 4, 1 ms of real time (10000 ticks) adds 40000 platform ticks.
    auto real = std::chrono::duration<double, std::ratio<1, 10000000>>(RealClock::now() - c.baseReal).count();
    return c.basePlatform + static_cast<int64_t>(real * c.scale);
}

}  // namespace

namespace ntsim::clockinternal {

RealClock::time_point RealDeadline(int64_t platform) {
    ClockState& c = Clock();
    std::lock_guard<std::mutex> g(c.lock);
    // Inverts the mapping. A platform time already passed maps to baseReal, so waits end at once;
    // the cap of 1e15 ticks keeps the duration conversion in range.
    double realTicks = static_cast<double>(platform - c.basePlatform) / c.scale;
    if (realTicks < 0) realTicks = 0;
    if (realTicks > 1e15) realTicks = 1e15;
    return c.baseReal + std::chrono::duration_cast<RealClock::duration>(
                            std::chrono::duration<double, std::ratio<1, 10000000>>(realTicks));
}

void OnScaleChange(void (*hook)()) { g_hook = hook; }

}  // namespace ntsim::clockinternal

namespace ntsim {

void SetClockScale(double scale) {
    // Rejects zero, negative values and NaN, since a comparison with NaN is false.
    if (!(scale > 0)) return;
    ClockState& c = Clock();
    {
        std::lock_guard<std::mutex> g(c.lock);
        // Rebases on the current platform time, so platform time runs on without a jump when the
        // speed changes.
        c.basePlatform = PlatformNowLocked(c);
        c.baseReal = RealClock::now();
        c.scale = scale;
    }
    // The hook runs after the lock is released.
    if (auto hook = g_hook.load()) hook();
}

double ClockScale() {
    ClockState& c = Clock();
    std::lock_guard<std::mutex> g(c.lock);
    return c.scale;
}

int64_t Now100ns() {
    ClockState& c = Clock();
    std::lock_guard<std::mutex> g(c.lock);
    return PlatformNowLocked(c);
}

void SleepPlatformMs(double ms) {
    int64_t deadline = Now100ns() + static_cast<int64_t>(ms * 10000.0);
    while (Now100ns() < deadline) {
        // Sleeps at most 20 ms of real time per turn, so a scale change during the sleep takes
        // effect within 20 ms.
        auto until = std::min(clockinternal::RealDeadline(deadline), RealClock::now() + std::chrono::milliseconds(20));
        std::this_thread::sleep_until(until);
    }
}

}  // namespace ntsim
