// The native-thread event service against hand-built event records, wait nodes and grain
// records: payload stores, who is woken and where to, the claim protocol's waiting states, the
// owed-completion count, and the reply poll.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>

#include "grains/RTSEventNative.h"
#include "RTSRecords.h"

namespace {

// The value words follow the header directly, because the service is handed only the event's
// address and the tests read its stores back from value.
struct Event {
  EventHeader header;
  uint32_t value[6];
};

struct Fixture : ::testing::Test {
  Event event;
  GrainRecord grain;
  WaitNode node;

  // The table-driven tests call this again for each case, so it must put back every field that a
  // signal changes, or one case would leak into the next.
  void SetUp() override {
    std::memset(&event, 0, sizeof event);
    InitEvent(event, 0);
    std::memset(&grain, 0, sizeof grain);
    std::memset(&node, 0, sizeof node);
    WorkerRecord &w = gWorkerRecords[0];
    w.head = nullptr;
    w.tail = nullptr;
    w.length = 0;
    w.bit = 1;
    w.queueLock = QUEUE_LOCK_RELEASED;
    w.stealLock = QUEUE_LOCK_RELEASED;
    gReadyWorkersMask = 0;
    // One completion is owed before each signal, so a signal that settles it exactly once brings
    // the count to 0.
    gPendingForeignCompletions = 1;
  }

  // An empty ring is an event whose first and last both point at the event itself. The marker goes
  // into the header and into value[0], where it means that no reply has come yet; the poll test
  // depends on this.
  static void InitEvent(Event &e, uint32_t marker) {
    e.header.marker = marker;
    e.header.lock = EV_LOCK_FREE;
    e.header.first = &e;
    e.header.last = &e;
    e.value[0] = marker;
  }

  // One waiter: node in the ring, the grain wakeable in state \state.
  void AddWaiter(uintptr_t state) {
    node.object = &event;
    node.grainOrCount = &grain;
    // The event stands in the ring as if it were a wait node, so with a single waiter both links
    // lead back to it.
    node.next = reinterpret_cast<WaitNode *>(&event);
    node.previous = reinterpret_cast<WaitNode *>(&event);
    event.header.first = &node;
    event.header.last = &node;
    // The wake token points at the grain's result words and is null once someone has taken it, so
    // a non-null token means the grain can still be woken.
    grain.wakeToken = grain.waitResult;
    grain.state = state;
  }

  void ExpectRingEmptyAndSettled() {
    EXPECT_EQ(event.header.first, &event);
    EXPECT_EQ(event.header.last, &event);
    EXPECT_EQ(event.header.lock, EV_LOCK_FREE);
    EXPECT_EQ(gPendingForeignCompletions, 0);
  }
};

struct PayloadCase {
  uint32_t count;
  uint32_t expectValue[4];
};

TEST_F(Fixture, PayloadsAreStoredAndTheCountSettledWithoutWaiters) {
  const uint32_t payload[4] = {11, 22, 33, 44};
  // A signal without payload still stores 0 in the first word. Every other count stores exactly
  // that many words and leaves the rest at the 0x5A fill.
  const PayloadCase cases[] = {
      {0, {0, 0x5A, 0x5A, 0x5A}},
      {1, {11, 0x5A, 0x5A, 0x5A}},
      {2, {11, 22, 0x5A, 0x5A}},
      {4, {11, 22, 33, 44}},
  };
  for (const PayloadCase &c : cases) {
    SetUp();
    for (auto &v : event.value) v = 0x5A;
    RTSEventSignalNative(&event, payload, c.count);
    for (int i = 0; i < 4; i++) EXPECT_EQ(event.value[i], c.expectValue[i]) << c.count << " words";
    ExpectRingEmptyAndSettled();
    EXPECT_EQ(gWorkerRecords[0].head, nullptr);
  }
}

// One or two words are copied straight into the grain's result words. With three, the grain gets
// the address of the event's value words instead, so the payload has to be read from the event.
TEST_F(Fixture, ABlockedWaiterGetsItsResultAndGoesToWorkerZero) {
  const uint32_t payload[3] = {7, 8, 9};
  for (uint32_t count : {1u, 2u, 3u}) {
    SetUp();
    AddWaiter(GRAIN_BLOCKED_ON_EVENTS);
    // The 0xEE fill shows that a one-word signal leaves the second result word alone.
    grain.waitResult[0] = grain.waitResult[1] = 0xEE;
    RTSEventSignalNative(&event, payload, count);
    if (count == 1) {
      EXPECT_EQ(grain.waitResult[0], 7u);
      EXPECT_EQ(grain.waitResult[1], 0xEEu);
    } else if (count == 2) {
      EXPECT_EQ(grain.waitResult[0], 7u);
      EXPECT_EQ(grain.waitResult[1], 8u);
    } else {
      EXPECT_EQ(grain.waitResult[0], reinterpret_cast<uintptr_t>(&event.value[0]));
    }
    EXPECT_EQ(grain.wakeToken, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(node.object), reinterpret_cast<uintptr_t>(&event) | WN_FIRED);
    EXPECT_EQ(gWorkerRecords[0].head, &grain);
    EXPECT_EQ(gWorkerRecords[0].tail, &grain);
    EXPECT_EQ(gWorkerRecords[0].length, 1);
    // A queued grain's state word serves as its queue link, and the last grain in the queue holds
    // the end marker's address. This one is both head and tail.
    EXPECT_EQ(grain.state, reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker));
    EXPECT_EQ(gReadyWorkersMask & 1u, 1u);
    ExpectRingEmptyAndSettled();
  }
}

// Taking the token and queueing are separate steps. With the token gone, the signal writes no
// result. With the token present but the grain in state 3 or dead, it takes the token and writes
// the result, yet leaves the state and the queue alone.
TEST_F(Fixture, AWaiterWhoseTokenIsTakenOrWhoIsNotBlockedIsNotQueued) {
  struct {
    bool tokenTaken;
    uintptr_t state;
  } cases[] = {{true, GRAIN_BLOCKED_ON_EVENTS}, {false, 3}, {false, GRAIN_DEAD}};
  const uint32_t one = 1;
  for (auto &c : cases) {
    SetUp();
    AddWaiter(c.state);
    if (c.tokenTaken) grain.wakeToken = nullptr;
    RTSEventSignalNative(&event, &one, 1);
    EXPECT_EQ(gWorkerRecords[0].head, nullptr);
    EXPECT_EQ(grain.state, c.state);
    EXPECT_EQ(grain.wakeToken, nullptr);
    EXPECT_EQ(grain.waitResult[0], c.tokenTaken ? 0u : 1u);
    ExpectRingEmptyAndSettled();
  }
}

// A waiter held claimed (0x89) or still registering (0x88) is waited for: it is queued once
// it is blocked, and left alone once it has given up its wait.
TEST_F(Fixture, ClaimedAndEnteringWaitersAreWaitedOut) {
  struct {
    uintptr_t from, to;
    bool queued;
  } cases[] = {{GRAIN_CLAIMED, GRAIN_BLOCKED_ON_EVENTS, true},
               {GRAIN_ENTERING_WAIT, GRAIN_BLOCKED_ON_EVENTS, true},
               {GRAIN_ENTERING_WAIT, 5, false}};
  const uint32_t one = 1;
  for (auto &c : cases) {
    SetUp();
    AddWaiter(c.from);
    // The delay gives the signal time to meet the first state before it changes. The join below
    // must come before the checks and the next SetUp, since the thread writes to the shared grain.
    std::thread other([&] {
      Sleep(50);
      __atomic_store_n(&grain.state, c.to, __ATOMIC_SEQ_CST);
    });
    RTSEventSignalNative(&event, &one, 1);
    other.join();
    EXPECT_EQ(gWorkerRecords[0].head, c.queued ? &grain : nullptr);
    // A queued grain's state has been replaced by its queue link, so the state is compared only
    // for the grain that gave up.
    if (!c.queued) EXPECT_EQ(grain.state, c.to);
    EXPECT_EQ(grain.waitResult[0], 1u);
    ExpectRingEmptyAndSettled();
  }
}

// A first word that differs from the marker is a reply and is returned at once. Reset puts the
// marker back, so the second poll has to wait until the other thread stores 43.
TEST_F(Fixture, PollReturnsAReplyAndResetMakesRoomForTheNext) {
  InitEvent(event, 0xFFFFFFFFu);
  event.value[0] = 42;
  EXPECT_EQ(RTSEventPollNative(&event), 42u);
  RTSEventResetNative(&event);
  EXPECT_EQ(event.value[0], 0xFFFFFFFFu);
  std::thread replier([&] {
    Sleep(30);
    __atomic_store_n(&event.value[0], 43u, __ATOMIC_SEQ_CST);
  });
  EXPECT_EQ(RTSEventPollNative(&event), 43u);
  replier.join();
}

}  // namespace
