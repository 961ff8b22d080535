// RTSForeignCall: the argument words reach the handler in order on the native stack, and the
// grain comes back with its stack, ebx, ebp and edi as they were, whatever the handler does.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "CallHarness.h"
#include "ForeignFunctions.h"
#include "RTSRecords.h"

namespace {

constexpr uint32_t kFreeSlot = 60;  // a number without a handler of its own

struct Seen {
    int calls;
    uint32_t args[6];
    uint32_t argsAddress;
    int32_t activity;
    int32_t doNotInterrupt;
    uint32_t abortWord;
};
Seen gSeen;
GrainRecord gGrain alignas(64);

void Record(const uint32_t *args) {
    gSeen.calls++;
    for (int i = 0; i < 6; i++) gSeen.args[i] = args[i];
    gSeen.argsAddress = reinterpret_cast<uint32_t>(args);
    gSeen.activity = gActivityCode[0];
    gSeen.doNotInterrupt = gDoNotInterruptCount[0];
    gSeen.abortWord = gGrain.abortWord;
}

extern "C" void RecordingHandler(uint32_t a0, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    Record(&a0);
}

extern "C" __attribute__((stdcall)) void PoppingHandler(uint32_t a0, uint32_t, uint32_t) {
    Record(&a0);
}

// Puts a test handler into the dispatch table for the life of the object.
struct TableSlot {
    uint32_t number;
    const void *old;
    TableSlot(uint32_t n, const void *handler) : number(n), old(*Slot()) { Set(handler); }
    ~TableSlot() { Set(old); }
    // The table is read-only data: reach it as volatile, so no access is assumed away.
    const void *volatile *Slot() const {
        return const_cast<const void *volatile *>(&ForeignFunctionTable[number]);
    }
    void Set(const void *handler) {
        auto *slot = Slot();
        DWORD was;
        VirtualProtect(const_cast<const void **>(slot), sizeof *slot, PAGE_READWRITE, &was);
        *slot = handler;
        VirtualProtect(const_cast<const void **>(slot), sizeof *slot, was, &was);
    }
};

struct Result {
    CallFrame frame;
    uint32_t stack[64];
};

void Call(Result &r, uint32_t number, const std::vector<uint32_t> &args) {
    gSeen = {};
    gGrain = {};
    TlsSetValue(TLS_INDEX_THREADID, nullptr);  // worker 0
    r.frame = {};
    r.frame.number = number;
    r.frame.count = args.size();
    r.frame.args = args.data();
    r.frame.grainStackTop = &r.stack[64];
    r.frame.grain = &gGrain;
    r.frame.ebpIn = 0x5EB0;
    r.frame.ediIn = 0x5ED1;
    CallForeign(&r.frame);
}

struct HandlerCase {
    const char *what;
    const void *handler;
    std::vector<uint32_t> args;
};

class DispatchTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(DispatchTest, WordsInOrderOnNativeStackAndGrainRestored) {
    const HandlerCase &c = GetParam();
    TableSlot slot(kFreeSlot, c.handler);
    int32_t dniBefore = gDoNotInterruptCount[0];
    Result r;
    Call(r, kFreeSlot, c.args);

    ASSERT_EQ(gSeen.calls, 1);
    // The first argument is on top of the native stack, the last highest.
    EXPECT_EQ(gSeen.argsAddress, r.frame.nativeTop - 4 * c.args.size());
    for (size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(gSeen.args[i], c.args[i]) << "argument " << i;
    // During the call: the number is the activity, the worker is not interruptible and the
    // grain is in a delay-abort region.
    EXPECT_EQ(gSeen.activity, static_cast<int32_t>(kFreeSlot));
    EXPECT_EQ(gSeen.doNotInterrupt, dniBefore + 1);
    EXPECT_EQ(gSeen.abortWord, 0x100u);
    // After it: everything as before the pushes.
    EXPECT_EQ(r.frame.espAfter, r.frame.espBefore);
    EXPECT_EQ(r.frame.ebxAfter, reinterpret_cast<uint32_t>(&gGrain));
    EXPECT_EQ(r.frame.ebpAfter, 0x5EB0u);
    EXPECT_EQ(r.frame.ediAfter, 0x5ED1u);
    EXPECT_EQ(gActivityCode[0], FF_ACTIVITY_NONE);
    EXPECT_EQ(gDoNotInterruptCount[0], dniBefore);
    EXPECT_EQ(gGrain.abortWord, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, DispatchTest,
    ::testing::Values(HandlerCase{"no arguments", (const void *)RecordingHandler, {}},
                      HandlerCase{"one argument", (const void *)RecordingHandler, {0xA1}},
                      HandlerCase{"three arguments", (const void *)RecordingHandler, {0xA1, 0xB2, 0xC3}},
                      HandlerCase{"six arguments", (const void *)RecordingHandler,
                                  {1, 2, 3, 4, 5, 0xFFFFFFFF}},
                      HandlerCase{"handler pops its own arguments", (const void *)PoppingHandler,
                                  {7, 8, 9}}),
    [](const auto &info) {
        std::string s = info.param.what;
        for (char &ch : s)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// Handlers that do not follow the calling convention's rules still leave the grain intact.
struct RudeCase {
    const char *what;
    const void *handler;
    uint32_t count;
};

TEST(Dispatch, RudeHandlersLeaveTheGrainIntact) {
    const RudeCase cases[] = {
        {"spoils ebx, ebp and the scratch registers", (const void *)SpoilingHandler, 2},
        {"returns with words left on the native stack", (const void *)StackLeavingHandler, 3},
    };
    for (const RudeCase &c : cases) {
        SCOPED_TRACE(c.what);
        TableSlot slot(kFreeSlot, c.handler);
        std::vector<uint32_t> args(c.count, 0xAA);
        Result r;
        Call(r, kFreeSlot, args);
        EXPECT_EQ(r.frame.espAfter, r.frame.espBefore);
        EXPECT_EQ(r.frame.ebxAfter, reinterpret_cast<uint32_t>(&gGrain));
        EXPECT_EQ(r.frame.ebpAfter, 0x5EB0u);
        EXPECT_EQ(r.frame.ediAfter, 0x5ED1u);
        EXPECT_EQ(gActivityCode[0], FF_ACTIVITY_NONE);
    }
}

// Numbers without a handler of their own copy the word of the first pointer to the second.
TEST(Dispatch, UnassignedNumbersReachTheDefaultHandler) {
    const uint32_t numbers[] = {0, 53, 60, 127, 2006, 2007, 2048, 2049, 5000, 0xFFFFFFFF};
    for (uint32_t n : numbers) {
        SCOPED_TRACE(n);
        uint32_t in = 1234 + n % 7, out = 0xDEAD;
        Result r;
        Call(r, n, {reinterpret_cast<uint32_t>(&in), reinterpret_cast<uint32_t>(&out)});
        EXPECT_EQ(out, in);
        EXPECT_EQ(r.frame.espAfter, r.frame.espBefore);
        EXPECT_EQ(gActivityCode[0], FF_ACTIVITY_NONE);
    }
}

TEST(Dispatch, RealHandlerThroughTheTable) {
    uint32_t word = 0x12345678;
    Result r;
    Call(r, 24, {reinterpret_cast<uint32_t>(&word)});
    EXPECT_EQ(word, 0x1234u);
}

}  // namespace

namespace {

// A time-slice request found after the call yields the grain; with nothing else queued on the
// worker the yield returns at once, and the request is used up.
extern "C" void RequestingHandler() { gTimeSliceRequest[0] = 1; }

TEST(Dispatch, TimeSliceRequestYieldsAfterTheCall) {
    for (bool otherGrainQueued : {false, true}) {
    SCOPED_TRACE(otherGrainQueued ? "another grain queued" : "nothing else queued");
    alignas(256) static WorkerRecord worker;
    alignas(64) static GrainRecord other;
    static uint32_t otherStack[64];
    worker = {};
    worker.queueLock = QUEUE_LOCK_INITIAL;
    worker.bit = 1;
    worker.notbit = ~1u;
    OtherGrainRuns = 0;
    if (otherGrainQueued) {
        // The yield runs the other grain, which gives the worker back to this one.
        other = {};
        other.resume = reinterpret_cast<void *>(&OtherGrainBody);
        other.savedEsp = &otherStack[64];
        other.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
        worker.head = worker.tail = &other;
        worker.length = 1;
    }
    uint32_t savedReady = gReadyWorkersMask;
    void *savedQueue = TlsGetValue(TLS_INDEX_LOCAL_READYQ);
    TlsSetValue(TLS_INDEX_LOCAL_READYQ, &worker);
    TableSlot slot(kFreeSlot, (const void *)RequestingHandler);
    Result r;
    Call(r, kFreeSlot, {1, 2});
    TlsSetValue(TLS_INDEX_LOCAL_READYQ, savedQueue);
    gReadyWorkersMask = savedReady;
    EXPECT_EQ(OtherGrainRuns, otherGrainQueued ? 1u : 0u);
    EXPECT_EQ(gTimeSliceRequest[0], 0);
    EXPECT_EQ(r.frame.espAfter, r.frame.espBefore);
    EXPECT_EQ(r.frame.ebxAfter, reinterpret_cast<uint32_t>(&gGrain));
    EXPECT_EQ(r.frame.ebpAfter, 0x5EB0u);
    EXPECT_EQ(r.frame.ediAfter, 0x5ED1u);
    EXPECT_NE(worker.queueLock, QUEUE_LOCK_HELD);
    }
}

}  // namespace
