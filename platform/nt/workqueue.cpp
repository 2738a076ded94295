// System work queues. Each queue grows a worker thread whenever an item finds
// no idle worker, because driver work items may block for a whole stream (as
// the real critical queue tolerates a few long-running items).
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/nt/kernel_control.h"
#include "platform/nt/ntddk.h"

namespace {

constexpr int kMaxWorkersPerQueue = 32;

struct Queue {
    std::deque<PWORK_QUEUE_ITEM> items;
    std::vector<std::thread> workers;
    int idle = 0;
    int running = 0;
};

struct WorkQueues {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idleChanged;
    Queue queues[2];
    bool shutdown = false;

    ~WorkQueues() {
        {
            std::unique_lock<std::mutex> g(lock);
            shutdown = true;
            // A work item still running at exit is a driver that was never
            // stopped: report it rather than hang in join.
            bool quiet = idleChanged.wait_for(g, std::chrono::seconds(5), [&] {
                return queues[0].running == 0 && queues[1].running == 0;
            });
            if (!quiet) {
                std::fprintf(stderr, "work queues: a work item is still running at exit\n");
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
        wake.notify_all();
        for (auto& q : queues)
            for (auto& t : q.workers) t.join();
    }
};

WorkQueues& Queues() {
    static WorkQueues w;
    return w;
}

void Worker(int which) {
    pthread_setname_np(pthread_self(), which == 0 ? "nt-work-crit" : "nt-work");
    WorkQueues& w = Queues();
    Queue& q = w.queues[which];
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        q.idle++;
        w.wake.wait(g, [&] { return w.shutdown || !q.items.empty(); });
        q.idle--;
        if (q.items.empty()) return;  // shutdown with nothing left
        PWORK_QUEUE_ITEM item = q.items.front();
        q.items.pop_front();
        item->List.Flink = nullptr;  // the item may be queued again from its own routine
        q.running++;
        g.unlock();
        item->WorkerRoutine(item->Parameter);
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            KeBugCheckEx(0x000000E1, reinterpret_cast<ULONG_PTR>(item->WorkerRoutine), KeGetCurrentIrql(), 0, 0);
        g.lock();
        q.running--;
        w.idleChanged.notify_all();
    }
}

}  // namespace

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE type) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) KeBugCheckEx(0x0000000A, 0, KeGetCurrentIrql(), 3, 0);
    WorkQueues& w = Queues();
    int which = type == CriticalWorkQueue ? 0 : 1;
    std::lock_guard<std::mutex> g(w.lock);
    if (item->List.Flink != nullptr)  // already queued: the real kernel stops here too
        KeBugCheckEx(0x000000E4, reinterpret_cast<ULONG_PTR>(item), 0, 0, 0);
    item->List.Flink = &item->List;
    Queue& q = w.queues[which];
    q.items.push_back(item);
    if (static_cast<int>(q.items.size()) > q.idle && static_cast<int>(q.workers.size()) < kMaxWorkersPerQueue)
        q.workers.emplace_back(Worker, which);
    w.wake.notify_all();
}

namespace ntsim {

bool WaitForWorkQueuesIdle(int realTimeoutMs) {
    WorkQueues& w = Queues();
    std::unique_lock<std::mutex> g(w.lock);
    return w.idleChanged.wait_for(g, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (auto& q : w.queues)
            if (!q.items.empty() || q.running != 0) return false;
        return true;
    });
}

}  // namespace ntsim
