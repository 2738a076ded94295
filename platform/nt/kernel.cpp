// Dispatcher objects, clock, IRQL, spin locks and interlocked operations.
// All dispatcher objects share one lock and one condition variable, as the
// real kernel's dispatcher database does; contention is not a concern here.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/nt/clock_internal.h"
#include "platform/nt/kernel_control.h"
#include "platform/nt/ntddk.h"

namespace {

// Guards every dispatcher header's SignalState. Each waiter checks its object and blocks on
// g_signalled with this lock held, so a change made under it and followed by notify_all is seen at
// that waiter's next check.
std::mutex g_dispatcher;
// Notified for any object, so a wake-up does not say which object changed, and each waiter checks
// its own object again.
std::condition_variable g_signalled;

// Each host thread starts at PASSIVE_LEVEL and changes only its own copy, through KeRaiseIrql,
// KeLowerIrql, the spin-lock calls or ntsim::SetCurrentThreadIrql.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

// The system time the platform clock starts at: 2026-01-01, in 100 ns since 1601.
constexpr int64_t kSystemTimeBase = 134116992000000000LL;

// A semaphore counts as signalled while its count is positive; an event holds 0 or 1.
bool IsSignalled(DISPATCHER_HEADER* h) { return h->SignalState > 0; }

// Consumes the signal for a satisfied wait, with the dispatcher lock held so only one waiter takes
// it. A synchronization event resets to 0 and a semaphore count drops by one. A notification event
// stays signalled for every other waiter.
void Satisfy(DISPATCHER_HEADER* h) {
    if (h->Type == DispatcherEventSynchronization) h->SignalState = 0;
    else if (h->Type == DispatcherSemaphore) h->SignalState--;
}

// Initialized is set to 1 only by KeInitializeEvent and KeInitializeSemaphore. A null header, or
// one never initialised such as zero-filled memory, stops the process.
void CheckObject(DISPATCHER_HEADER* h) {
    if (h == nullptr || h->Initialized != 1)
        KeBugCheckEx(0x0A0000FE, reinterpret_cast<ULONG_PTR>(h), 0, 0, 0);  // not initialised
}

// Waits measured in platform time look at the clock again when its speed
// changes.
const bool g_wakeOnScale = (ntsim::clockinternal::OnScaleChange([] {
                                // The lock is taken before notifying, so the wake-up cannot fall
                                // between a waiter's clock check and its wait.
                                std::lock_guard<std::mutex> g(g_dispatcher);
                                g_signalled.notify_all();
                            }),
                            true);

}  // namespace

namespace ntsim {

// Changes only the calling thread's IRQL; other threads keep theirs.
void SetCurrentThreadIrql(KIRQL irql) { t_irql = irql; }

}  // namespace ntsim

// ---------------------------------------------------------------- debugging

VOID KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    // Prints the code and four parameters in hex, then flushes so the line reaches stderr before
    // abort ends the process; the call never returns.
    std::fprintf(stderr, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n", code,
                 static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                 static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
    std::fflush(stderr);
    std::abort();
}

ULONG DbgPrint(const char* format, ...) {
    // Read once, on the first call; setting or clearing TQ_DBGPRINT afterwards has no effect.
    static const bool enabled = std::getenv("TQ_DBGPRINT") != nullptr;
    // Returns 0 whether or not anything was printed.
    if (!enabled) return 0;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    return 0;
}

// ---------------------------------------------------------------- clock

VOID KeQuerySystemTime(PLARGE_INTEGER t) { t->QuadPart = kSystemTimeBase + ntsim::Now100ns(); }
// Platform time since start with no base added, so it begins near 0; KeQuerySystemTime adds
// kSystemTimeBase to the same clock.
ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(ntsim::Now100ns()); }

// ---------------------------------------------------------------- events and semaphores

VOID KeInitializeEvent(PRKEVENT e, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    // Maps EVENT_TYPE onto the dispatcher type that Satisfy checks; any value other than
    // SynchronizationEvent becomes a notification event.
    e->Header.Type = type == SynchronizationEvent ? DispatcherEventSynchronization : DispatcherEventNotification;
    e->Header.Initialized = 1;
    e->Header.SignalState = state ? 1 : 0;
}

// Increment and Wait are ignored, and the prior state is returned. Every waiter is woken, but for
// a synchronization event only the first to retake the lock is satisfied; the rest see 0 and wait
// again.
LONG KeSetEvent(PRKEVENT e, KPRIORITY, BOOLEAN) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    CheckObject(&e->Header);
    LONG old = e->Header.SignalState;
    e->Header.SignalState = 1;
    g_signalled.notify_all();
    return old;
}

VOID KeClearEvent(PRKEVENT e) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    CheckObject(&e->Header);
    e->Header.SignalState = 0;
}

// Same as KeClearEvent, but returns the state before the reset.
LONG KeResetEvent(PRKEVENT e) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    CheckObject(&e->Header);
    LONG old = e->Header.SignalState;
    e->Header.SignalState = 0;
    return old;
}

LONG KeReadStateEvent(PRKEVENT e) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    return e->Header.SignalState;
}

VOID KeInitializeSemaphore(PRKSEMAPHORE s, LONG count, LONG limit) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    s->Header.Type = DispatcherSemaphore;
    s->Header.Initialized = 1;
    s->Header.SignalState = count;
    // Count is stored as given; it is not compared with limit.
    s->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE s, KPRIORITY, LONG adjustment, BOOLEAN) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    CheckObject(&s->Header);
    LONG old = s->Header.SignalState;
    // Adjustment must be positive. Comparing old with Limit - adjustment means old + adjustment is
    // never formed before the check. With Limit 3 and old 2, an adjustment of 2 gives 2 > 1 and
    // stops the process, while an adjustment of 1 gives 2 > 2, which is false, and the count
    // becomes 3.
    if (adjustment <= 0 || old > s->Limit - adjustment)
        KeBugCheckEx(0x0A0000FD, reinterpret_cast<ULONG_PTR>(s), static_cast<ULONG_PTR>(old),
                     static_cast<ULONG_PTR>(s->Limit), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    s->Header.SignalState = old + adjustment;
    g_signalled.notify_all();
    return old;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE s) {
    std::lock_guard<std::mutex> g(g_dispatcher);
    return s->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    auto* h = static_cast<DISPATCHER_HEADER*>(object);
    // A zero timeout only polls and never blocks, so it is the one wait allowed above APC_LEVEL.
    bool zeroTimeout = timeout != nullptr && timeout->QuadPart == 0;
    if (t_irql > APC_LEVEL && !zeroTimeout)
        KeBugCheckEx(0x0000000A, reinterpret_cast<ULONG_PTR>(object), t_irql, 0, 0);  // IRQL_NOT_LESS_OR_EQUAL

    int64_t deadline = 0;
    if (timeout != nullptr) {
        // A relative timeout is negative, so subtracting it adds: at platform time 5,000,000, a
        // timeout of -10,000,000 gives a deadline of 15,000,000. An absolute time has
        // kSystemTimeBase removed to reach platform time. A zero timeout lands below zero, so an
        // unsignalled object times out on the first pass.
        if (timeout->QuadPart < 0) deadline = ntsim::Now100ns() - timeout->QuadPart;
        else deadline = timeout->QuadPart - kSystemTimeBase;
    }

    // The lock is held from the signal check through Satisfy, so two waiters cannot both consume
    // one synchronization event or one semaphore unit.
    std::unique_lock<std::mutex> g(g_dispatcher);
    CheckObject(h);
    // Every pass checks the object again, because notify_all wakes all waiters for any object and
    // wait may also return spuriously.
    for (;;) {
        if (IsSignalled(h)) {
            Satisfy(h);
            return STATUS_SUCCESS;
        }
        if (timeout == nullptr) {
            g_signalled.wait(g);
            continue;
        }
        // The clock is read again on every pass, so after a change of clock speed the deadline is
        // measured at the new speed.
        if (ntsim::Now100ns() >= deadline) return STATUS_TIMEOUT;
        // Wake at least every 20 ms of real time so a change of clock speed is seen.
        auto until = std::min(ntsim::clockinternal::RealDeadline(deadline), std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        g_signalled.wait_until(g, until);
    }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (t_irql > APC_LEVEL) KeBugCheckEx(0x0000000A, 0, t_irql, 1, 0);
    // Interval uses the wait-timeout encoding and is read unconditionally. Zero, or an absolute
    // time already past, returns at once.
    int64_t deadline = interval->QuadPart < 0 ? ntsim::Now100ns() - interval->QuadPart
                                               : interval->QuadPart - kSystemTimeBase;
    // Takes no dispatcher lock; the thread sleeps in real-time slices of at most 20 ms until
    // platform time reaches the deadline.
    while (ntsim::Now100ns() < deadline) {
        auto until = std::min(ntsim::clockinternal::RealDeadline(deadline), std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        std::this_thread::sleep_until(until);
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- IRQL and spin locks

KIRQL KeGetCurrentIrql() { return t_irql; }

VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    // Raising to the current level is allowed; only a lower level stops the process.
    if (newIrql < t_irql) KeBugCheckEx(0x00000009, t_irql, newIrql, 0, 0);  // IRQL_NOT_GREATER_OR_EQUAL
    *oldIrql = t_irql;
    t_irql = newIrql;
}

VOID KeLowerIrql(KIRQL newIrql) {
    // Lowering to the current level is allowed; only a higher level stops the process.
    if (newIrql > t_irql) KeBugCheckEx(0x0000000A, 0, t_irql, newIrql, 2);
    t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// 0 means free and 1 means held; atomic_ref gives atomic access to the plain KSPIN_LOCK in the
// caller's memory.
VOID KeInitializeSpinLock(PKSPIN_LOCK lock) { std::atomic_ref<KSPIN_LOCK>(*lock).store(0); }

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> a(*lock);
    for (;;) {
        KSPIN_LOCK expected = 0;
        // expected is reset to 0 on every pass, because a failed exchange overwrites it; spurious
        // failures of the weak form just loop. The lock is not reentrant: if the holder acquires
        // it again, it spins forever.
        if (a.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        // Yields between tries so that the holder, a host thread that can be preempted, gets to
        // run.
        std::this_thread::yield();
    }
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> a(*lock);
    // Stops the process when the lock is not held; which thread holds it is neither recorded nor
    // checked.
    if (a.load(std::memory_order_relaxed) != 1) KeBugCheckEx(0x0000000F, reinterpret_cast<ULONG_PTR>(lock), 0, 0, 0);
    a.store(0, std::memory_order_release);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    // The IRQL is raised before spinning and, in KeReleaseSpinLock, lowered only after the lock is
    // free. The holder therefore stays at DISPATCH_LEVEL the whole time, and any blocking wait
    // inside stops the process.
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

VOID KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

// ---------------------------------------------------------------- interlocked

static std::atomic_ref<LONG> Ref(LONG volatile* p) { return std::atomic_ref<LONG>(*const_cast<LONG*>(p)); }

// Returns the new value, which is fetch_add's old value plus one; decrement does the same with
// minus one.
LONG InterlockedIncrement(LONG volatile* a) { return Ref(a).fetch_add(1) + 1; }
LONG InterlockedDecrement(LONG volatile* a) { return Ref(a).fetch_sub(1) - 1; }
LONG InterlockedExchange(LONG volatile* t, LONG v) { return Ref(t).exchange(v); }
// Returns the value before the add, as fetch_add does.
LONG InterlockedExchangeAdd(LONG volatile* a, LONG v) { return Ref(a).fetch_add(v); }
LONG InterlockedCompareExchange(LONG volatile* d, LONG x, LONG c) {
    // On failure, compare_exchange_strong writes the current value into c; on success, c already
    // equals the old value. Either way the value before the call is returned. For example, with *d
    // 5, c 5 and x 9, 9 is stored and 5 is returned; with *d 7, nothing is stored and 7 is
    // returned.
    Ref(d).compare_exchange_strong(c, x);
    return c;
}
PVOID InterlockedExchangePointer(PVOID volatile* t, PVOID v) {
    return std::atomic_ref<PVOID>(*const_cast<PVOID*>(t)).exchange(v);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* d, PVOID x, PVOID c) {
    std::atomic_ref<PVOID>(*const_cast<PVOID*>(d)).compare_exchange_strong(c, x);
    return c;
}

// ---------------------------------------------------------------- interlocked lists

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // The first entry is read before inserting, so the result is the previous first entry, or null
    // on an empty list.
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // RemoveHeadList is reached only for a non-empty list; an empty one yields null.
    PLIST_ENTRY e = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return e;
}

// ---------------------------------------------------------------- memory helpers

VOID RtlZeroMemory(PVOID d, SIZE_T n) { if (n) std::memset(d, 0, n); }
// Uses memmove, so overlapping ranges are handled; the zero-length guard keeps possibly null
// pointers away from the C library calls.
VOID RtlCopyMemory(PVOID d, const VOID* s, SIZE_T n) { if (n) std::memmove(d, s, n); }
VOID RtlFillMemory(PVOID d, SIZE_T n, UCHAR f) { if (n) std::memset(d, f, n); }

VOID RtlInitUnicodeString(PUNICODE_STRING d, PCWSTR s) {
    size_t n = 0;
    // Counts characters up to the terminator. Buffer then points at the caller's string, which is
    // not copied, so the string must outlive the UNICODE_STRING.
    if (s) while (s[n]) n++;
    d->Buffer = const_cast<PWSTR>(s);
    // Lengths are in bytes: "abc" gives Length 6 and MaximumLength 8, which counts the terminator.
    // A null source gives 0 and 0 with a null Buffer.
    d->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    d->MaximumLength = static_cast<USHORT>(s ? (n + 1) * sizeof(WCHAR) : 0);
}
