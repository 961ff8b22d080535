// The native-thread event service: threads that run no grains (helper threads of blocking
// foreign calls, window-manager threads, the debugger host) signal an EventRecord that grains
// wait on, and poll or reset a value word that a grain signals back. The signal follows the
// claim protocol of the register-level events (grains/RTSEvents.S) and queues woken grains on
// worker 0 from outside, under its steal lock and then its queue lock, as a thief would.
#include <windows.h>
#include <cstdint>
#include "RTSConsole.h"
#include "RTSEventNative.h"
#include "RTSRecords.h"
#include "RTSCounters.h"

namespace {

constexpr uint32_t kNoReply = 0xFFFFFFFFu;

struct EventWords {
    EventHeader header;
    volatile uint32_t value[1];   // N words in all
};
static_assert(offsetof(EventWords, value) == EV_VALUE);

// Back-off of the register-level locks: 1, 3, 7 ... 511 pauses per round, counted in stats;
// as a lock of the ordinary functions it also counts its acquisitions.
void TakeLock(volatile int32_t *lock, SpinLockStatistics &stats) {
    __atomic_add_fetch(&stats.acquires, 1, __ATOMIC_RELAXED);
    if (*lock != 0 && __atomic_exchange_n(lock, 0, __ATOMIC_ACQUIRE) != 0) return;
    __atomic_add_fetch(&stats.retries, 1, __ATOMIC_RELAXED);
    uint32_t delay = 1;
    for (;;) {
        __atomic_add_fetch(&stats.iterations, delay, __ATOMIC_RELAXED);
        __atomic_add_fetch(&stats.delays, 1, __ATOMIC_RELAXED);
        for (uint32_t i = 0; i < delay; i++) YieldProcessor();
        delay = delay * 2 + 1;
        if (delay > 511) delay = 511;
        if (*lock != 0 && __atomic_exchange_n(lock, 0, __ATOMIC_ACQUIRE) != 0) return;
    }
}

// Worker 0's queue lock: one pause per failed attempt.
void TakeQueueLock(volatile int32_t *lock) {
    __atomic_add_fetch(&gLocalQueueStatistics.acquires, 1, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(lock, 0, __ATOMIC_ACQUIRE) != 0) return;
    __atomic_add_fetch(&gLocalQueueStatistics.retries, 1, __ATOMIC_RELAXED);
    do {
        __atomic_add_fetch(&gLocalQueueStatistics.iterations, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&gLocalQueueStatistics.delays, 1, __ATOMIC_RELAXED);
        YieldProcessor();
    } while (__atomic_exchange_n(lock, 0, __ATOMIC_ACQUIRE) == 0);
}

// Push a claimed grain at the head of worker 0's ready queue from outside the owner.
void PushOnWorkerZero(GrainRecord *grain) {
    WorkerRecord &w = gWorkerRecords[0];
    TakeLock(&w.stealLock, gStealSyncStatistics);
    TakeQueueLock(&w.queueLock);
    w.length = w.length + 1;
    GrainRecord *head = w.head;
    if (head == nullptr) {
        grain->state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
        w.tail = grain;
    } else {
        grain->state = reinterpret_cast<uintptr_t>(head);
        head->backLink = grain;
    }
    if ((gReadyWorkersMask & w.bit) == 0) __atomic_or_fetch(&gReadyWorkersMask, w.bit, __ATOMIC_SEQ_CST);
    w.head = grain;
    __atomic_store_n(&w.queueLock, QUEUE_LOCK_RELEASED, __ATOMIC_RELEASE);
    __atomic_store_n(&w.stealLock, QUEUE_LOCK_RELEASED, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" void RTSEventSignalNative(void *record, const uint32_t *payload, uint32_t count) {
    auto *event = static_cast<EventWords *>(record);
    TakeLock(&event->header.lock, gEventsStatistics);
    if (count == 0) {
        event->value[0] = 0;
    } else {
        for (uint32_t i = count; i-- > 0;) event->value[i] = payload[i];
    }
    auto *sentinel = reinterpret_cast<WaitNode *>(event);
    auto *node = static_cast<WaitNode *>(event->header.first);
    while (node != sentinel) {
        // Grain and next link first: once the node is marked, its grain may pop it.
        auto *grain = static_cast<GrainRecord *>(node->grainOrCount);
        WaitNode *next = node->next;
        __atomic_or_fetch(reinterpret_cast<volatile uintptr_t *>(&node->object), WN_FIRED,
                          __ATOMIC_SEQ_CST);
        auto *token = static_cast<volatile uint32_t *>(
            __atomic_exchange_n(&grain->wakeToken, nullptr, __ATOMIC_SEQ_CST));
        if (token != nullptr) {
            if (count == 1) {
                token[0] = event->value[0];
            } else if (count == 2) {
                token[0] = event->value[0];
                token[1] = event->value[1];
            } else if (count > 2) {
                token[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&event->value[0]));
            }
            for (;;) {
                uintptr_t state = grain->state;
                if (state == GRAIN_ENTERING_WAIT || state == GRAIN_CLAIMED) {
                    YieldProcessor();
                    continue;
                }
                if (state != GRAIN_BLOCKED_ON_EVENTS) break;
                uintptr_t expected = GRAIN_BLOCKED_ON_EVENTS;
                if (__atomic_compare_exchange_n(&grain->state, &expected, GRAIN_CLAIMED, false,
                                                __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                    PushOnWorkerZero(grain);
                    break;
                }
            }
        }
        node = next;
    }
    event->header.first = sentinel;
    event->header.last = sentinel;
    __atomic_store_n(&event->header.lock, EV_LOCK_FREE, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
}

extern "C" uint32_t RTSEventPollNative(void *record) {
    auto *event = static_cast<EventWords *>(record);
    while (event->value[0] == kNoReply) RTSC_Sleep(10);
    return event->value[0];
}

extern "C" void RTSEventResetNative(void *record) {
    static_cast<EventWords *>(record)->value[0] = kNoReply;
}
