// Many threads on the kernel objects at once: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/nt/kernel_control.h"
#include "platform/nt/ntddk.h"

namespace {

struct Node {
    LIST_ENTRY link;
    int value;
};

// Producers queue items under a spin lock and count them on a semaphore; a
// consumer work item takes them off; every item arrives exactly once.
TEST(KernelStress, ProducersConsumerAndWorkItems) {
    constexpr int kProducers = 4, kPerProducer = 500;
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    KSEMAPHORE count;
    KEVENT done;
    InitializeListHead(&head);
    KeInitializeSpinLock(&lock);
    // The semaphore's limit equals the total number of items, so releases never go past it however
    // far the consumer falls behind.
    KeInitializeSemaphore(&count, 0, kProducers * kPerProducer);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::vector<Node> nodes(kProducers * kPerProducer);

    struct Consumer {
        PLIST_ENTRY head;
        PKSPIN_LOCK lock;
        PKSEMAPHORE count;
        PKEVENT done;
        // sum and taken are written only by the work item, and are read after both the done event
        // and the idle wait.
        long sum = 0;
        int taken = 0;
    } consumer{&head, &lock, &count, &done};
    WORK_QUEUE_ITEM item;
    ExInitializeWorkItem(
        &item,
        [](PVOID p) {
            auto* c = static_cast<Consumer*>(p);
            while (c->taken < kProducers * kPerProducer) {
                // A null time-out waits with no limit; each producer inserts before it releases,
                // so every unit taken from the semaphore matches a node already in the list.
                KeWaitForSingleObject(c->count, Executive, KernelMode, FALSE, nullptr);
                PLIST_ENTRY e = ExInterlockedRemoveHeadList(c->head, c->lock);
                c->sum += CONTAINING_RECORD(e, Node, link)->value;
                c->taken++;
            }
            KeSetEvent(c->done, 0, FALSE);
        },
        &consumer);
    ExQueueWorkItem(&item, CriticalWorkQueue);

    LONG interlocked = 0;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                // Each producer fills its own slice of nodes, so no two threads ever write the
                // same Node.
                Node& n = nodes[static_cast<size_t>(p * kPerProducer + i)];
                n.value = i;
                ExInterlockedInsertTailList(&head, &n.link, &lock);
                KeReleaseSemaphore(&count, 0, 1, FALSE);
                InterlockedIncrement(&interlocked);
                // The allocate-and-free pair adds pool traffic from several threads at once
                // alongside the list and semaphore work.
                void* block = ExAllocatePool(NonPagedPool, 32);
                ExFreePool(block);
            }
        });
    for (auto& t : producers) t.join();
    LARGE_INTEGER limit;
    limit.QuadPart = -300000000;  // 30 s
    ASSERT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
    // The idle wait makes sure the work item has returned before the locals it points to go out of
    // scope.
    ASSERT_TRUE(ntsim::WaitForWorkQueuesIdle());
    EXPECT_EQ(consumer.taken, kProducers * kPerProducer);
    // Each producer adds the values 0 to 499, which sum to 124750, so four producers give 499000.
    EXPECT_EQ(consumer.sum, static_cast<long>(kProducers) * kPerProducer * (kPerProducer - 1) / 2);
    EXPECT_EQ(interlocked, kProducers * kPerProducer);
    EXPECT_TRUE(IsListEmpty(&head));
}

// A synchronization event used as a lock by several threads, as the driver
// serialises its USB requests.
TEST(KernelStress, EventAsLockExcludesEveryoneElse) {
    KEVENT lock;
    // The event starts signalled, meaning the lock is free; each wait takes it and resets it, and
    // each set lets one waiter through.
    KeInitializeEvent(&lock, SynchronizationEvent, TRUE);
    // These are plain ints, so only the event's exclusion keeps them consistent, and
    // ThreadSanitizer would report any access outside it.
    int inside = 0, maxInside = 0, total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; i++) {
                KeWaitForSingleObject(&lock, Executive, KernelMode, FALSE, nullptr);
                inside++;
                maxInside = std::max(maxInside, inside);
                total++;
                inside--;
                KeSetEvent(&lock, 0, FALSE);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
    // Four threads times 300 rounds gives 1200.
    EXPECT_EQ(total, 1200);
}

}  // namespace
