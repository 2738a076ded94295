// Our kernel's objects behave as drivers rely on them to.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/nt/kernel_control.h"
#include "platform/nt/ntddk.h"

namespace {

// Negative values in 100 ns units are relative time-outs, so Relative(5000) gives -50,000,000.
LARGE_INTEGER Relative(int ms) {
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return t;
}

TEST(Events, SynchronizationEventReleasesOneWaiterAndResets) {
    KEVENT e;
    // The event starts signalled: the first zero-time-out wait takes the signal and resets it, so
    // the second wait times out.
    KeInitializeEvent(&e, SynchronizationEvent, TRUE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // KeSetEvent returns the event's previous state, 0 here.
    EXPECT_EQ(KeSetEvent(&e, 0, FALSE), 0);
    EXPECT_EQ(KeReadStateEvent(&e), 1);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&e), 0);
}

TEST(Events, NotificationEventStaysSignalledUntilCleared) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&e, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // KeResetEvent returns the previous state, 1 here, because waiting does not clear a
    // notification event.
    EXPECT_EQ(KeResetEvent(&e), 1);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(Events, AWaiterWakesWhenAnotherThreadSets) {
    KEVENT e;
    KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    std::thread t([&] {
        // The short sleep means the waiter has most likely blocked before the event is set; the
        // test passes either way, because a set that comes first leaves the event signalled.
        ntsim::SleepPlatformMs(5);
        KeSetEvent(&e, 0, FALSE);
    });
    LARGE_INTEGER limit = Relative(5000);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
    t.join();
}

TEST(Semaphores, CountAndLimit) {
    KSEMAPHORE s;
    // The semaphore starts with a count of 0 and a limit of 2, and each release returns the count
    // it had before.
    KeInitializeSemaphore(&s, 0, 2);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 0);
    EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 1);
    EXPECT_EQ(KeReadStateSemaphore(&s), 2);
    // A third release would pass the limit of 2 and stop the system; a death test runs in a child
    // process, so the count in this process stays 2 and the next wait brings it to 1.
    EXPECT_DEATH(KeReleaseSemaphore(&s, 0, 1, FALSE), "STOP");
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateSemaphore(&s), 1);
}

TEST(Clock, TimeoutsFollowThePlatformClockAtAnySpeed) {
    // The platform clock must move forward at least 100 ms during the wait at either speed; at
    // scale 20 the real time taken must also stay under 90 ms.
    for (double scale : {1.0, 20.0}) {
        ntsim::SetClockScale(scale);
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        int64_t before = ntsim::Now100ns();
        LARGE_INTEGER t = Relative(100);
        auto realBefore = std::chrono::steady_clock::now();
        EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
        double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realBefore).count();
        EXPECT_GE(ntsim::Now100ns() - before, 100 * 10000) << scale;
        if (scale > 1) {
            EXPECT_LT(realMs, 90.0) << "a fast clock must shorten real waits";
        }
        LARGE_INTEGER d = Relative(40);
        before = ntsim::Now100ns();
        KeDelayExecutionThread(KernelMode, FALSE, &d);
        EXPECT_GE(ntsim::Now100ns() - before, 40 * 10000);
    }
    // The clock is put back to normal speed so that later tests in the process run at 1.0.
    ntsim::SetClockScale(1.0);
}

TEST(Verifier, WaitingAtDispatchLevelStops) {
    // Waiting with a non-zero time-out at DISPATCH_LEVEL must stop with this code; the raised IRQL
    // exists only in the death test's child process.
    EXPECT_DEATH(
        {
            KEVENT e;
            KeInitializeEvent(&e, NotificationEvent, FALSE);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER t = Relative(1);
            KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
        },
        "STOP: 0x0000000A");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER t = Relative(1);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        },
        "STOP: 0x0000000A");
    // A zero time-out is a poll, allowed at dispatch level.
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // Lowering to the saved level returns this thread to PASSIVE_LEVEL.
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLocks, RaiseAndRestoreIrql) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // Acquiring a spin lock raises the IRQL to DISPATCH_LEVEL and hands back the previous level,
    // which the release restores.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

struct Item {
    LIST_ENTRY link;
    int value;
};

TEST(Lists, InterlockedListKeepsOrder) {
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    InitializeListHead(&head);
    KeInitializeSpinLock(&lock);
    Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
    // The interlocked insert returns the list's previous first entry, or null if the list was
    // empty.
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[0].link, &lock), nullptr);
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[1].link, &lock), &items[0].link);
    // Inserting item 3 at the head gives the order 3, 1, 2.
    ExInterlockedInsertHeadList(&head, &items[2].link, &lock);
    std::vector<int> order;
    while (PLIST_ENTRY e = ExInterlockedRemoveHeadList(&head, &lock)) order.push_back(CONTAINING_RECORD(e, Item, link)->value);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST(Pool, TracksBlocksAndInjectsFailures) {
    // Blocks left by earlier tests are counted first, so only the change made by this test is
    // checked.
    size_t before = ntsim::PoolOutstanding().size();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, 0x74736554 /* 'Test' */);
    ASSERT_NE(a, nullptr);
    auto blocks = ntsim::PoolOutstanding();
    ASSERT_EQ(blocks.size(), before + 1);
    // The leak report shows the tag, the size and the source file that made the allocation.
    EXPECT_NE(ntsim::PoolLeakReport().find("tag 'Test' size 100 at kernel_test.cpp:"), std::string::npos);
    // With 2 armed, the second allocation after this call fails, while the first and third
    // succeed.
    ntsim::PoolFailAllocation(2);
    void* b = ExAllocatePool(NonPagedPool, 8);
    void* c = ExAllocatePool(NonPagedPool, 8);
    void* d = ExAllocatePool(NonPagedPool, 8);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(ntsim::PoolInjectedFailureHappened());
    ExFreePool(a);
    ExFreePool(b);
    ExFreePool(d);
    EXPECT_EQ(ntsim::PoolOutstanding().size(), before);
    // Freeing a block that was already freed must stop with this code.
    EXPECT_DEATH(ExFreePool(a), "STOP: 0x000000C2");
}

TEST(Pool, ThreadFilteredFailureIgnoresOtherThreads) {
    // With 1 armed, the failure applies only to this thread's first allocation: another thread's
    // allocation succeeds and is not recorded as the injected failure.
    ntsim::PoolFailAllocationOnThisThread(1);
    void* other = nullptr;
    std::thread([&] { other = ExAllocatePool(NonPagedPool, 8); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(ntsim::PoolInjectedFailureHappened());
    EXPECT_EQ(ExAllocatePool(NonPagedPool, 8), nullptr);
    EXPECT_TRUE(ntsim::PoolInjectedFailureHappened());
    ExFreePool(other);
}

// Two work items that block each other's progress still both run: a queue
// never leaves a queued item waiting behind a long-running one.
TEST(WorkQueues, ABlockedItemDoesNotStarveTheNext) {
    struct Ctx {
        KEVENT firstStarted, secondRan;
    } ctx;
    KeInitializeEvent(&ctx.firstStarted, NotificationEvent, FALSE);
    KeInitializeEvent(&ctx.secondRan, NotificationEvent, FALSE);
    WORK_QUEUE_ITEM first, second;
    ExInitializeWorkItem(
        &first,
        [](PVOID p) {
            auto* c = static_cast<Ctx*>(p);
            KeSetEvent(&c->firstStarted, 0, FALSE);
            LARGE_INTEGER t;
            // The first item waits up to 5 s for the second. If the queue ran items one at a time,
            // the second would start only after that wait ends, too late for the main wait of the
            // same length.
            t.QuadPart = -50000000;  // 5 s
            KeWaitForSingleObject(&c->secondRan, Executive, KernelMode, FALSE, &t);
        },
        &ctx);
    ExInitializeWorkItem(&second, [](PVOID p) { KeSetEvent(&static_cast<Ctx*>(p)->secondRan, 0, FALSE); }, &ctx);
    ExQueueWorkItem(&first, CriticalWorkQueue);
    ExQueueWorkItem(&second, CriticalWorkQueue);
    LARGE_INTEGER t = Relative(5000);
    EXPECT_EQ(KeWaitForSingleObject(&ctx.secondRan, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
    // Waits until all queued work has returned, including the first item, before ctx goes out of
    // scope.
    EXPECT_TRUE(ntsim::WaitForWorkQueuesIdle());
}

// ---------------------------------------------------------------- IRPs

struct Lower {
    // The lower layer completes the request at once with 42 as Information.
    static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 42;
        IoCompleteRequest(irp, 0);
        return STATUS_SUCCESS;
    }
};

// Records the lower layer's Information and returns STATUS_MORE_PROCESSING_REQUIRED, which stops
// completion from going further up, so the request stays with the upper layer.
NTSTATUS Halt(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
    *static_cast<int*>(ctx) = static_cast<int>(irp->IoStatus.Information);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(Irps, CompletionRoutinesRunOnTheWayUpAndCanKeepTheRequest) {
    DRIVER_OBJECT driver{};
    driver.MajorFunction[IRP_MJ_PNP] = Lower::Dispatch;
    PDEVICE_OBJECT dev = IoCreateDeviceObject(&driver, 16, 1);
    ASSERT_NE(dev, nullptr);
    // Two stack locations are allocated, one for each layer.
    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(irp, nullptr);
    // Enter the upper layer, then pass down with a routine for the lower one.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
    // A new IRP's CurrentLocation is one past its last location, 3 here; stepping both fields back
    // makes location 2 current, as if the upper driver had been called.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    // The current location is copied to the next one so the lower layer also sees IRP_MJ_PNP; the
    // completion routine is then set on that next location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    int seen = 0;
    IoSetCompletionRoutine(irp, Halt, &seen, TRUE, TRUE, TRUE);
    // IoCallDriver moves the IRP to location 1, the lower dispatch completes it, and completion
    // climbs back to location 2, where Halt stops it.
    EXPECT_EQ(IoCallDriver(dev, irp), STATUS_SUCCESS);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(irp->CurrentLocation, 2);  // halted at the upper layer
    // Completing again from the upper layer moves past the last location, back to 3.
    IoCompleteRequest(irp, 0);           // the upper layer finishes it
    EXPECT_EQ(irp->CurrentLocation, 3);
    IoFreeIrp(irp);
    IoDeleteDevice(dev);
}

TEST(Irps, TooFewStackLocationsStops) {
    DRIVER_OBJECT driver{};
    driver.MajorFunction[IRP_MJ_PNP] = Lower::Dispatch;
    PDEVICE_OBJECT dev = IoCreateDeviceObject(&driver, 0, 1);
    PIRP irp = IoAllocateIrp(1, FALSE);
    // The single stack location is used up by the manual entry below, so IoCallDriver has no next
    // location to move to.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    EXPECT_DEATH(IoCallDriver(dev, irp), "STOP: 0x00000035");
    IoFreeIrp(irp);
    IoDeleteDevice(dev);
}

}  // namespace
