// Model check of the ready-queue protocol written down in base/RTSScheduler.inc: the owner of a
// queue against one thief and one aborter on two grains, every interleaving of their steps.
// A step is one locked instruction or one plain load or store (a plain step that holds the
// queue lock may read and write several words: nobody else touches them meanwhile). At the end
// of every interleaving each grain has run exactly once, the queue is empty, an abort stub that
// was installed was seen by the grain's dispatch, and a parent's count lost no unit.
// Variants that break one rule of the protocol must be caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <string>

namespace {

// State words: 0 and 1 link to that grain, then the end marker, running on the owner's or the
// thief's worker, ended.
enum : int8_t { kLink0 = 0, kLink1 = 1, kEnd = 2, kOnOwner = 3, kOnThief = 4, kDead = 5 };
enum : int8_t { kOwner = 0, kThief = 1, kAborter = 2, kParties = 3, kFree = -1, kNone = -1 };
enum : int8_t { kAbortPending = 0, kAbortStub = 1, kAbortRunning = 2, kAbortLate = 3 };

bool Queued(int8_t s) { return s == kLink0 || s == kLink1 || s == kEnd; }

struct Grain {
  int8_t state, stub, back, count;
};

struct Party {
  int8_t pc, g, s, c, r, ret;
};

struct World {
  int8_t head, tail, lock;
  Grain g[2];
  Party p[kParties];
  int8_t runs[2], sawStub[2], abort;
};

enum class Scene { Pops, InPlaceJoin };

// Which rule of the protocol a variant breaks.
enum class Flaw {
  None,
  OwnerPopsWithoutLock,      // the owner takes its head without the queue lock
  DispatchReadsResumeFirst,  // the dispatch reads the resume address before it claims the state
  JoinStoresState,           // the join takes its queued parent by plain stores, not one claim
};

struct Checker {
  Scene scene;
  Flaw flaw;
  std::unordered_set<std::string> seen;
  uint64_t ends = 0;
  std::string failure;

  static std::string Key(const World &w) { return std::string(reinterpret_cast<const char *>(&w), sizeof w); }

  // Grain runs with the resume address read as stub; in the join scene grain 1 is a child of
  // grain 0 and then gives its unit back (pc 50), after which the party continues at back.
  void Run(World &w, Party &p, int grain, int8_t stub, int8_t back) {
    w.runs[grain]++;
    if (stub) w.sawStub[grain] = 1;
    w.g[grain].state = kDead;
    p.ret = back;
    p.pc = scene == Scene::InPlaceJoin && grain == 1 ? 50 : back;
  }

  // A child's end on any worker: one compare-exchange of its parent's {state, count}.
  bool ChildEnds(World &w, Party &p) {
    switch (p.pc) {
      case 50:
        p.s = w.g[0].state;
        p.c = w.g[0].count;
        p.pc = 51;
        return true;
      case 51:
        if (w.g[0].state != p.s || w.g[0].count != p.c) {
          p.pc = 50;
          return true;
        }
        w.g[0].count = p.c - 1;
        p.pc = p.ret;
        return true;
    }
    return false;
  }

  // Unlink the head h under the queue lock (the owner's pop).
  static void UnlinkHead(World &w, int h) {
    const int8_t next = w.g[h].state;
    w.head = next == kEnd ? int8_t{kNone} : next;
  }

  // One step of the owner's scheduler loop from pc base: take the lock, pop the head, release,
  // dispatch (claim the state, then read the resume address and run).
  bool OwnerPops(World &w, Party &o) {
    switch (o.pc) {
      case 10:
        if (flaw == Flaw::OwnerPopsWithoutLock) {
          o.pc = 11;
          return true;
        }
        if (w.lock != kFree) return false;
        w.lock = kOwner;
        o.pc = 11;
        return true;
      case 11:
        if (w.head == kNone) {
          if (flaw != Flaw::OwnerPopsWithoutLock) w.lock = kFree;
          o.pc = 99;
          return true;
        }
        o.g = w.head;
        if (flaw == Flaw::OwnerPopsWithoutLock) {
          o.pc = 13;  // a plain load of the link, then a plain store of the head
          return true;
        }
        UnlinkHead(w, o.g);
        o.pc = 12;
        return true;
      case 13:
        o.s = w.g[o.g].state;
        o.pc = 14;
        return true;
      case 14:
        w.head = o.s == kEnd ? int8_t{kNone} : o.s;
        o.pc = 15;
        return true;
      case 12:
        w.lock = kFree;
        o.pc = 15;
        return true;
      case 15:
        if (flaw == Flaw::DispatchReadsResumeFirst) {
          o.r = w.g[o.g].stub;
          o.pc = 16;
          return true;
        }
        w.g[o.g].state = kOnOwner;  // locked exchange
        o.pc = 17;
        return true;
      case 16:
        w.g[o.g].state = kOnOwner;
        Run(w, o, o.g, o.r, 10);
        return true;
      case 17:
        Run(w, o, o.g, w.g[o.g].stub, 10);
        return true;
    }
    return ChildEnds(w, o);
  }

  // The owner's child of parent 0 ends on the owner's worker. Under the queue lock, a parent that
  // is still the head (never stolen) is claimed with one 8-byte compare-exchange of {state,
  // count}, {link, c} into {this worker, c - 1}, unlinked and resumed in place; otherwise the
  // child gives its unit back by compare-exchange of the pair and enters the scheduler.
  bool OwnerJoins(World &w, Party &o) {
    switch (o.pc) {
      case 0:
        if (w.lock != kFree) return false;
        w.lock = kOwner;
        o.pc = 1;
        return true;
      case 1:
        if (w.head != 0) {
          w.lock = kFree;
          o.pc = 5;
          return true;
        }
        o.s = w.g[0].state;
        o.c = w.g[0].count;
        o.r = w.g[0].stub;  // used only by the variant that reads it before the claim
        o.pc = flaw == Flaw::JoinStoresState ? 3 : 2;
        return true;
      case 2:  // the claim: lock cmpxchg8b
        if (w.g[0].state != o.s || w.g[0].count != o.c) {
          o.pc = 1;
          return true;
        }
        w.g[0].state = kOnOwner;
        w.g[0].count = o.c - 1;
        w.head = o.s == kEnd ? int8_t{kNone} : o.s;
        o.pc = 4;
        return true;
      case 3:  // flawed: plain stores of the state and the count
        w.g[0].state = kOnOwner;
        o.pc = 30;
        return true;
      case 30:
        w.g[0].count = o.c - 1;
        w.head = o.s == kEnd ? int8_t{kNone} : o.s;
        o.pc = 4;
        return true;
      case 4:
        w.lock = kFree;
        o.pc = 40;
        return true;
      case 40:  // resumed in place: the resume address is read after the claim
        Run(w, o, 0, flaw == Flaw::DispatchReadsResumeFirst ? o.r : w.g[0].stub, 10);
        return true;
      case 5:  // stolen: give the unit back, then the scheduler
        o.s = w.g[0].state;
        o.c = w.g[0].count;
        o.pc = 6;
        return true;
      case 6:
        if (w.g[0].state != o.s || w.g[0].count != o.c) {
          o.pc = 5;
          return true;
        }
        w.g[0].count = o.c - 1;
        o.pc = 10;
        return true;
    }
    return OwnerPops(w, o);
  }

  // The thief: steal lock (one thief: always free), queue lock, take the tail, release,
  // dispatch; again until it finds the queue empty.
  bool Thief(World &w, Party &t) {
    switch (t.pc) {
      case 0:
        if (w.lock != kFree) return false;
        w.lock = kThief;
        t.pc = 1;
        return true;
      case 1:
        if (w.head == kNone) {
          w.lock = kFree;
          t.pc = 99;
          return true;
        }
        t.g = w.tail;
        if (w.tail == w.head) {
          w.head = kNone;
        } else {
          w.tail = w.g[t.g].back;
          w.g[w.tail].state = kEnd;
        }
        t.pc = 2;
        return true;
      case 2:
        w.lock = kFree;
        t.pc = 3;
        return true;
      case 3:
        w.g[t.g].state = kOnThief;  // locked exchange
        t.pc = 4;
        return true;
      case 4:
        Run(w, t, t.g, w.g[t.g].stub, 0);
        return true;
    }
    return ChildEnds(w, t);
  }

  // The aborter of grain 0: a queued grain gets a stub by compare-exchange of {resume, state};
  // a running one is interrupted where it runs; an ended one is left alone.
  bool Aborter(World &w, Party &a) {
    switch (a.pc) {
      case 0:
        a.s = w.g[0].state;
        if (Queued(a.s)) {
          a.pc = 1;
        } else if (a.s == kDead) {
          w.abort = kAbortLate;
          a.pc = 99;
        } else {
          w.abort = kAbortRunning;
          a.pc = 99;
        }
        return true;
      case 1:
        a.r = w.g[0].stub;
        a.pc = 2;
        return true;
      case 2:
        if (w.g[0].stub == a.r && w.g[0].state == a.s) {
          w.g[0].stub = 1;
          w.abort = kAbortStub;
          a.pc = 99;
        } else {
          a.pc = 0;
        }
        return true;
    }
    return false;
  }

  bool Step(World &w, int party) {
    Party &p = w.p[party];
    if (p.pc == 99) return false;
    switch (party) {
      case kOwner:
        return scene == Scene::Pops ? OwnerPops(w, p) : OwnerJoins(w, p);
      case kThief:
        return Thief(w, p);
      default:
        return Aborter(w, p);
    }
  }

  void Check(const World &w) {
    ++ends;
    if (!failure.empty()) return;
    for (int i = 0; i < 2; ++i)
      if (w.runs[i] != 1) failure = "grain " + std::to_string(i) + " ran " + std::to_string(w.runs[i]) + " times";
    if (failure.empty() && w.head != kNone) failure = "queue not empty";
    if (failure.empty() && w.abort == kAbortStub && !w.sawStub[0]) failure = "abort stub lost";
    if (failure.empty() && w.abort == kAbortPending) failure = "aborter did not end";
    if (failure.empty() && scene == Scene::InPlaceJoin && w.g[0].count != 1)
      failure = "parent count " + std::to_string(w.g[0].count);
  }

  void Explore(const World &w) {
    if (!failure.empty() || !seen.insert(Key(w)).second) return;
    bool any = false;
    for (int party = 0; party < kParties; ++party) {
      World next = w;
      if (Step(next, party)) {
        any = true;
        Explore(next);
      }
    }
    if (!any) Check(w);
  }
};

// Two grains queued on the owner's worker: grain 0 at the head (newest), grain 1 at the tail.
World Start(Scene scene) {
  World w;
  std::memset(&w, 0, sizeof w);
  w.head = 0;
  w.tail = 1;
  w.lock = kFree;
  w.g[0] = {kLink1, 0, kNone, 2};
  w.g[1] = {kEnd, 0, 0, 1};
  for (auto &p : w.p) p = {0, kNone, 0, 0, 0, 0};
  if (scene == Scene::Pops) w.p[kOwner].pc = 10;
  // Joining: grain 0 is the parent, pushed when its child began to run on the owner's worker;
  // grain 1 is an earlier child of it, queued. Three units: the parent and its two children.
  if (scene == Scene::InPlaceJoin) w.g[0].count = 3;
  return w;
}

// The first failure found, or "" when every interleaving passed; *states = states explored.
std::string Verify(Scene scene, Flaw flaw, size_t *states = nullptr) {
  Checker c{scene, flaw, {}, 0, {}};
  c.Explore(Start(scene));
  if (states) *states = c.seen.size();
  return c.failure;
}

TEST(ReadyQueueModel, EveryInterleavingRunsEachGrainOnceAndKeepsTheAbort) {
  for (Scene scene : {Scene::Pops, Scene::InPlaceJoin}) {
    size_t states = 0;
    EXPECT_EQ(Verify(scene, Flaw::None, &states), "") << static_cast<int>(scene);
    EXPECT_GT(states, 100u) << static_cast<int>(scene);
  }
}

TEST(ReadyQueueModel, EachBrokenRuleIsCaught) {
  struct Case {
    Scene scene;
    Flaw flaw;
    const char *failure;
  };
  for (Case k : {Case{Scene::Pops, Flaw::OwnerPopsWithoutLock, "ran 2 times"},
                 Case{Scene::Pops, Flaw::DispatchReadsResumeFirst, "abort stub lost"},
                 Case{Scene::InPlaceJoin, Flaw::JoinStoresState, "parent count"},
                 Case{Scene::InPlaceJoin, Flaw::DispatchReadsResumeFirst, "abort stub lost"}})
    EXPECT_NE(Verify(k.scene, k.flaw).find(k.failure), std::string::npos)
        << static_cast<int>(k.scene) << " " << static_cast<int>(k.flaw) << ": " << Verify(k.scene, k.flaw);
}

}  // namespace
