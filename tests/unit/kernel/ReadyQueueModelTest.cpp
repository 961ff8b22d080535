// Model check of the ready-queue protocol written down in base/RTSScheduler.inc: the owner of a
// queue against one thief and one aborter on two grains, every interleaving of their steps.
// A worker's ready grains lie in its deque (slots bottom <= i < top, counters without bound taken
// modulo the size; a grain there has its own slot's marker as state word) and in its list (linked
// through the state words, under the queue lock). The owner pushes onto and pops from the deque's
// top with plain stores and claims a grain by one compare-exchange of its state word; the thief,
// under its steal lock, takes the bottom with the same kind of claim; the aborter stubs a queued
// grain by one compare-exchange of {resume, state} and never takes it out.
// A step is one locked instruction or one plain load or store (a plain step that holds the
// queue lock may read and write several words of the list: nobody else writes them meanwhile).
// At the end of every interleaving each grain has run once per time it was made ready, deque and
// list are empty, an abort stub that was installed was seen by the grain's dispatch, and a
// parent's count lost no unit; from every state some interleaving reaches an end (no party spins
// for ever on a grain it cannot take). Variants that break one rule of the protocol must be
// caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// State words: 0 and 1 link to that grain, then the list's end marker, running on the owner's or
// the thief's worker, ended, not made yet; from kSlot0 on, the marker of deque slot i.
enum : int8_t { kLink0 = 0, kLink1 = 1, kEnd = 2, kOnOwner = 3, kOnThief = 4, kDead = 5, kUnborn = 6, kSlot0 = 8 };
// Resume words: the grain's first part, its second part, the abort stub.
enum : int8_t { kPart0 = 0, kPart1 = 1, kStub = 2 };
enum : int8_t { kOwner = 0, kThief = 1, kAborter = 2, kParties = 3, kFree = -1, kNone = -1, kDone = 99 };
enum : int8_t { kAbortPending = 0, kAbortStub = 1, kAbortRunning = 2, kAbortLate = 3 };

bool Queued(int8_t s) { return s == kLink0 || s == kLink1 || s == kEnd || s >= kSlot0; }

struct Grain {
  int8_t state, resume, back, count, part;
};

// A party's program counter, the owner's place in its scene's agenda, and its registers.
struct Party {
  int8_t pc, stage, g, s, c, r, t, b;
};

struct World {
  int8_t top, bottom, slot[3];
  int8_t head, tail, lock;
  Grain g[2];
  Party p[kParties];
  int8_t runs[2], stubPending[2], abort, wild;
};

// Pops: the owner pushes grains 0 and 1 onto its deque and pops them. Overflow: the same with a
// deque of one slot, so grain 1 goes onto the list. InPlaceJoin: grain 0, a parent, lies on top of
// the deque above grain 1, an earlier child of it; the parent's last child, running on the owner,
// ends and resumes the parent in place. SlotReuse: the owner pushes grain 0 and pops it; its first
// part makes grain 1 ready in the slot grain 0 had, then grain 0 itself again in the next slot.
enum class Scene { Pops, Overflow, InPlaceJoin, SlotReuse };

// Which rule of the protocol a variant breaks.
enum class Flaw {
  None,
  OwnerPopsByPlainStore,     // the owner's pop stores its claim instead of compare-exchanging it
  ThiefSkipsClaim,           // the thief takes the bottom slot by moving bottom, without the claim
  DispatchReadsResumeFirst,  // the dispatch reads the resume address before it claims the state
  SharedStateMarker,         // every deque slot gives its grain the same marker
  JoinStoresState,           // the join takes its parent by plain stores, not one claim of the pair
  ThiefTakesUnlessEqual,     // the thief sees grains whenever bottom and top differ, even past top
};

// What the owner does, in its scene's order.
enum : int8_t { kPush0, kPush1, kResumeSecond, kSchedule, kJoin };

struct Checker {
  Scene scene;
  Flaw flaw;
  int target;  // the grain the aborter aborts
  std::set<std::string> failures;

  int Size() const { return scene == Scene::Overflow ? 1 : 2; }
  int Mod(int i) const { return ((i % Size()) + Size()) % Size(); }
  int8_t Marker(int i) const { return int8_t(kSlot0 + (flaw == Flaw::SharedStateMarker ? 0 : Mod(i))); }
  bool ResumeFirst() const { return flaw == Flaw::DispatchReadsResumeFirst; }
  int Runs(int grain) const { return scene == Scene::SlotReuse && grain == 0 ? 2 : 1; }

  int8_t Task(int stage) const {
    static const int8_t pops[] = {kPush0, kPush1, kSchedule};
    static const int8_t join[] = {kJoin};
    static const int8_t reuse[] = {kPush0, kSchedule, kPush1, kResumeSecond, kPush0, kSchedule};
    switch (scene) {
      case Scene::InPlaceJoin:
        return join[stage];
      case Scene::SlotReuse:
        return reuse[stage];
      default:
        return pops[stage];
    }
  }

  void StartTask(Party &o) const {
    switch (Task(o.stage)) {
      case kPush0:
      case kPush1:
        o.g = Task(o.stage) == kPush0 ? 0 : 1;
        o.pc = 20;
        break;
      case kResumeSecond:
        o.pc = 28;
        break;
      case kSchedule:
        o.pc = 10;
        break;
      default:
        o.pc = 40;
    }
  }

  void Advance(Party &o) const {
    ++o.stage;
    StartTask(o);
  }

  // Grain runs on party who, dispatched with the resume address read as resume. Grain 0's first
  // part in the slot-reuse scene makes grain 1 and then itself ready again; in the join scene
  // grain 1 is a child of grain 0 and gives its unit back as it ends.
  void Run(World &w, Party &p, int who, int grain, int8_t resume) {
    w.runs[grain]++;
    if (resume == kStub) w.stubPending[grain] = 0;
    const int part = w.g[grain].part++;
    if (scene == Scene::SlotReuse && grain == 0 && part == 0) {
      if (who == kOwner)
        Advance(p);
      else
        p.pc = 20;
      return;
    }
    w.g[grain].state = kDead;
    if (scene == Scene::InPlaceJoin && grain == 1)
      p.pc = who == kOwner ? 40 : 50;
    else
      p.pc = who == kOwner ? 10 : 0;
  }

  // A child of grain 0 gives its unit back: one compare-exchange of the parent's {state, count},
  // the state unchanged; a failed one has loaded the pair it found.
  static bool ChildGivesUnit(World &w, Party &p, int who) {
    switch (p.pc) {
      case 50:
        p.s = w.g[0].state;
        p.c = w.g[0].count;
        p.pc = 51;
        return true;
      case 51:
        if (w.g[0].state == p.s && w.g[0].count == p.c) {
          w.g[0].count = p.c - 1;
          p.pc = who == kOwner ? 10 : 0;
        } else {
          p.s = w.g[0].state;
          p.c = w.g[0].count;
        }
        return true;
    }
    return false;
  }

  bool Owner(World &w, Party &o) {
    switch (o.pc) {
      // Push o.g: onto the deque's top while the list is empty and the deque has room, else onto
      // the list's head under the queue lock. Only the owner writes top and fills the list.
      case 20:
        o.pc = w.head == kNone ? 21 : 25;
        return true;
      case 21:
        o.t = w.top;
        o.b = w.bottom;
        o.pc = o.t - o.b < Size() ? 22 : 25;
        return true;
      case 22:
        w.slot[Mod(o.t)] = o.g;
        o.pc = 23;
        return true;
      case 23:
        w.g[o.g].state = Marker(o.t);
        o.pc = 24;
        return true;
      case 24:
        w.top = o.t + 1;
        Advance(o);
        return true;
      case 25:
        if (w.lock != kFree) return false;
        w.lock = kOwner;
        o.pc = 26;
        return true;
      case 26:
        w.g[o.g].state = w.head == kNone ? int8_t{kEnd} : w.head;
        if (w.head == kNone)
          w.tail = o.g;
        else
          w.g[w.head].back = o.g;
        w.head = o.g;
        o.pc = 27;
        return true;
      case 27:
        w.lock = kFree;
        Advance(o);
        return true;
      case 28:  // the running grain 0 sets where it resumes before it is pushed again
        w.g[0].resume = kPart1;
        Advance(o);
        return true;

      // The scheduler: the list first (it holds the newest grains) under the queue lock, then the
      // deque's top without it; a claim that fails means a thief took that grain: look again.
      case 10:
        o.pc = w.head == kNone ? 14 : 11;
        return true;
      case 11:
        if (w.lock != kFree) return false;
        w.lock = kOwner;
        o.pc = 12;
        return true;
      case 12:
        o.g = w.head;
        if (o.g != kNone) w.head = w.g[o.g].state == kEnd ? int8_t{kNone} : w.g[o.g].state;
        o.pc = 13;
        return true;
      case 13:
        w.lock = kFree;
        o.pc = o.g == kNone ? 14 : ResumeFirst() ? 17 : 18;
        return true;
      case 17:
        o.r = w.g[o.g].resume;
        o.pc = 18;
        return true;
      case 18:
        w.g[o.g].state = kOnOwner;  // the dispatch's locked exchange
        o.pc = 31;
        return true;
      case 14:
        o.t = w.top;
        o.b = w.bottom;
        o.pc = o.t != o.b ? int8_t{15} : int8_t{kDone};
        return true;
      case 15:
        o.g = w.slot[Mod(o.t - 1)];
        w.wild |= o.g == kNone;
        o.pc = ResumeFirst() ? 16 : 19;
        return true;
      case 16:
        o.r = w.g[o.g].resume;
        o.pc = 19;
        return true;
      case 19:  // the claim: lock cmpxchg of the state word, the slot's marker into this worker
        if (flaw != Flaw::OwnerPopsByPlainStore && w.g[o.g].state != Marker(o.t - 1)) {
          o.pc = 10;
          return true;
        }
        w.g[o.g].state = kOnOwner;
        o.pc = 30;
        return true;
      case 30:
        w.top = o.t - 1;
        o.pc = 31;
        return true;
      case 31:
        Run(w, o, kOwner, o.g, ResumeFirst() ? o.r : w.g[o.g].resume);
        return true;

      // A child of grain 0 ends on the owner's worker. While the list is empty and the parent
      // lies in the top slot, one 8-byte compare-exchange of {state, count}, {marker, c} into
      // {this worker, c - 1}, takes it out and resumes it in place; a failure that leaves the
      // marker (a sibling gave its unit) tries again, any other gives the unit back.
      case 40:
        o.t = w.top;
        o.pc = w.head == kNone ? 41 : 50;
        return true;
      case 41:
        o.pc = w.slot[Mod(o.t - 1)] == 0 ? 42 : 50;
        return true;
      case 42:
        o.s = w.g[0].state;
        o.c = w.g[0].count;
        o.pc = ResumeFirst() ? 43 : 44;
        return true;
      case 43:
        o.r = w.g[0].resume;
        o.pc = 44;
        return true;
      case 44:
        if (flaw == Flaw::JoinStoresState) {  // plain stores of the state and the count
          if (o.s != Marker(o.t - 1)) {
            o.pc = 51;
            return true;
          }
          w.g[0].state = kOnOwner;
          o.pc = 46;
          return true;
        }
        if (w.g[0].state == Marker(o.t - 1) && w.g[0].count == o.c) {
          w.g[0].state = kOnOwner;
          w.g[0].count = o.c - 1;
          o.pc = 45;
          return true;
        }
        o.s = w.g[0].state;
        o.c = w.g[0].count;
        o.pc = o.s == Marker(o.t - 1) ? 44 : 51;
        return true;
      case 46:
        w.g[0].count = o.c - 1;
        o.pc = 45;
        return true;
      case 45:
        w.top = o.t - 1;
        o.g = 0;
        o.pc = 31;
        return true;
    }
    return ChildGivesUnit(w, o, kOwner);
  }

  // The thief, under the victim's steal lock (one thief: always its own): bottom, then top, then
  // the grain in the bottom slot, claimed by compare-exchange of its state word; when the deque
  // looks empty, the list's tail under the queue lock. Again until both look empty. Grains lie
  // there only while top - bottom > 0: a thief may claim a grain whose push has stored its slot
  // and marker but not yet top, so its next look can find bottom past a top it read earlier.
  bool Thief(World &w, Party &t) {
    switch (t.pc) {
      case 0:
        t.b = w.bottom;
        t.pc = 1;
        return true;
      case 1:
        t.t = w.top;
        t.pc = t.t - t.b > 0 || (flaw == Flaw::ThiefTakesUnlessEqual && t.t != t.b) ? 2 : 10;
        return true;
      case 2:
        t.g = w.slot[Mod(t.b)];
        w.wild |= t.g == kNone;
        t.pc = ResumeFirst() ? 3 : 4;
        return true;
      case 3:
        t.r = w.g[t.g].resume;
        t.pc = 4;
        return true;
      case 4:
        if (flaw == Flaw::ThiefSkipsClaim) {
          w.bottom = t.b + 1;
          t.pc = 6;
          return true;
        }
        if (w.g[t.g].state != Marker(t.b)) {
          t.pc = 0;
          return true;
        }
        w.g[t.g].state = kOnThief;  // lock cmpxchg
        t.pc = 5;
        return true;
      case 5:
        w.bottom = t.b + 1;
        t.pc = 6;
        return true;
      case 6:
        Run(w, t, kThief, t.g, ResumeFirst() ? t.r : w.g[t.g].resume);
        return true;
      case 10:
        if (w.lock != kFree) return false;
        w.lock = kThief;
        t.pc = 11;
        return true;
      case 11:
        t.g = w.head == kNone ? int8_t{kNone} : w.tail;
        if (t.g == kNone) {
        } else if (w.tail == w.head) {
          w.head = kNone;
        } else {
          w.tail = w.g[t.g].back;
          w.g[w.tail].state = kEnd;
        }
        t.pc = 12;
        return true;
      case 12:
        w.lock = kFree;
        t.pc = t.g == kNone ? kDone : ResumeFirst() ? 13 : 14;
        return true;
      case 13:
        t.r = w.g[t.g].resume;
        t.pc = 14;
        return true;
      case 14:
        w.g[t.g].state = kOnThief;  // the dispatch's locked exchange
        t.pc = 6;
        return true;
      case 20:  // grain 0's first part ran here: the grains it made ready run from this worker's
                // own queue, which no party of this model touches
        w.g[1].state = kDead;
        w.g[1].part++;
        w.runs[1]++;
        w.g[0].resume = kPart1;
        w.g[0].state = kDead;
        w.g[0].part++;
        w.runs[0]++;
        t.pc = 0;
        return true;
    }
    return ChildGivesUnit(w, t, kThief);
  }

  // The aborter of the target grain: a queued one (list link, end marker or slot marker) gets a
  // stub by compare-exchange of {resume, state} into {stub, the same state}; a running one is
  // interrupted where it runs; an ended one is left alone; one not made yet is waited for.
  bool Aborter(World &w, Party &a) {
    Grain &g = w.g[target];
    switch (a.pc) {
      case 0:
        a.s = g.state;
        if (a.s == kUnborn) return false;
        if (Queued(a.s)) {
          a.pc = 1;
        } else {
          w.abort = a.s == kDead ? kAbortLate : kAbortRunning;
          a.pc = kDone;
        }
        return true;
      case 1:
        a.r = g.resume;
        a.pc = 2;
        return true;
      case 2:
        if (g.resume == a.r && g.state == a.s) {
          g.resume = kStub;
          w.stubPending[target] = 1;
          w.abort = kAbortStub;
          a.pc = kDone;
        } else {
          a.pc = 0;
        }
        return true;
    }
    return false;
  }

  bool Step(World &w, int party) {
    Party &p = w.p[party];
    if (p.pc == kDone) return false;
    switch (party) {
      case kOwner:
        return Owner(w, p);
      case kThief:
        return Thief(w, p);
      default:
        return Aborter(w, p);
    }
  }

  // A state no interleaving may reach, whatever follows; a broken variant stops there.
  bool Broken(const World &w) {
    bool broken = false;
    for (int i = 0; i < 2; ++i)
      if (w.runs[i] > Runs(i)) {
        failures.insert("grain " + std::to_string(i) + " ran " + std::to_string(w.runs[i]) + " times");
        broken = true;
      }
    if (w.wild) failures.insert("empty slot taken");
    return broken || w.wild;
  }

  void Check(const World &w) {
    static const char *const names[] = {"owner", "thief", "aborter"};
    for (int i = 0; i < kParties; ++i)
      if (w.p[i].pc != kDone) failures.insert(std::string(names[i]) + " stuck");
    for (int i = 0; i < 2; ++i)
      if (w.runs[i] != Runs(i))
        failures.insert("grain " + std::to_string(i) + " ran " + std::to_string(w.runs[i]) + " times");
    if (w.top != w.bottom) failures.insert("deque not empty");
    if (w.head != kNone) failures.insert("list not empty");
    for (int i = 0; i < 2; ++i)
      if (w.stubPending[i]) failures.insert("abort stub lost");
    if (scene == Scene::InPlaceJoin && w.g[0].count != 1)
      failures.insert("parent count " + std::to_string(w.g[0].count));
  }

  World Start() const {
    World w;
    std::memset(&w, 0, sizeof w);
    for (auto &s : w.slot) s = kNone;
    w.head = w.tail = kNone;
    w.lock = kFree;
    for (auto &g : w.g) g = {kUnborn, kPart0, kNone, 1, 0};
    for (auto &p : w.p) p = {0, 0, kNone, 0, 0, 0, 0, 0};
    if (scene == Scene::InPlaceJoin) {
      // Grain 1 was queued at the parent's first fork, the parent pushed at its last one; three
      // units: the parent, grain 1, and the last child that now ends on the owner.
      w.slot[0] = 1;
      w.g[1].state = Marker(0);
      w.slot[1] = 0;
      w.g[0].state = Marker(1);
      w.g[0].count = 3;
      w.top = 2;
    }
    StartTask(w.p[kOwner]);
    return w;
  }

  // Every state reachable from the start, breadth first; the ends are checked, then every state
  // must reach some end.
  size_t Explore() {
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<World> states;
    std::vector<std::vector<uint32_t>> preds;
    auto add = [&](const World &w) {
      auto [it, fresh] = ids.try_emplace(std::string(reinterpret_cast<const char *>(&w), sizeof w),
                                         uint32_t(states.size()));
      if (fresh) {
        states.push_back(w);
        preds.emplace_back();
      }
      return it->second;
    };
    add(Start());
    std::vector<uint32_t> ends;
    for (uint32_t i = 0; i < states.size(); ++i) {
      const World w = states[i];
      if (Broken(w)) {
        ends.push_back(i);
        continue;
      }
      bool any = false;
      for (int party = 0; party < kParties; ++party) {
        World next = w;
        if (Step(next, party)) {
          any = true;
          preds[add(next)].push_back(i);
        }
      }
      if (!any) {
        Check(w);
        ends.push_back(i);
      }
    }
    std::vector<char> reaches(states.size(), 0);
    for (uint32_t e : ends) reaches[e] = 1;
    for (size_t k = 0; k < ends.size(); ++k)
      for (uint32_t q : preds[ends[k]])
        if (!reaches[q]) {
          reaches[q] = 1;
          ends.push_back(q);
        }
    for (char r : reaches)
      if (!r) {
        failures.insert("an interleaving never ends");
        break;
      }
    return states.size();
  }
};

const char *Name(Scene scene) {
  switch (scene) {
    case Scene::Pops:
      return "pops";
    case Scene::Overflow:
      return "overflow";
    case Scene::InPlaceJoin:
      return "in-place join";
    default:
      return "slot reuse";
  }
}

// Every failure found, joined, or "" when every interleaving passed; *states = states explored.
std::string Verify(Scene scene, Flaw flaw, int target, size_t *states = nullptr) {
  Checker c{scene, flaw, target, {}};
  const size_t n = c.Explore();
  if (states) *states = n;
  std::string all;
  for (const std::string &f : c.failures) all += (all.empty() ? "" : "; ") + f;
  return all;
}

constexpr Scene kScenes[] = {Scene::Pops, Scene::Overflow, Scene::InPlaceJoin, Scene::SlotReuse};

TEST(ReadyQueueModel, EveryInterleavingRunsEachGrainOnceAndKeepsTheAbort) {
  for (Scene scene : kScenes)
    for (int target : {0, 1}) {
      size_t states = 0;
      EXPECT_EQ(Verify(scene, Flaw::None, target, &states), "") << Name(scene) << ", abort of grain " << target;
      EXPECT_GT(states, 100u) << Name(scene);
      std::cout << "scene " << Name(scene) << ", abort of grain " << target << ": " << states << " states\n";
    }
}

TEST(ReadyQueueModel, EachBrokenRuleIsCaught) {
  struct Case {
    Scene scene;
    Flaw flaw;
    int target;
    const char *failure;
  };
  for (Case k : {Case{Scene::Pops, Flaw::OwnerPopsByPlainStore, 0, "ran 2 times"},
                 Case{Scene::Pops, Flaw::ThiefSkipsClaim, 0, "ran 2 times"},
                 Case{Scene::Pops, Flaw::DispatchReadsResumeFirst, 0, "abort stub lost"},
                 Case{Scene::Pops, Flaw::DispatchReadsResumeFirst, 1, "abort stub lost"},
                 Case{Scene::Overflow, Flaw::DispatchReadsResumeFirst, 1, "abort stub lost"},
                 Case{Scene::InPlaceJoin, Flaw::JoinStoresState, 0, "parent count"},
                 Case{Scene::InPlaceJoin, Flaw::DispatchReadsResumeFirst, 0, "abort stub lost"},
                 Case{Scene::SlotReuse, Flaw::OwnerPopsByPlainStore, 1, "ran 2 times"},
                 Case{Scene::InPlaceJoin, Flaw::ThiefSkipsClaim, 0, "ran 2 times"},
                 Case{Scene::SlotReuse, Flaw::OwnerPopsByPlainStore, 0, "ran 3 times"},
                 Case{Scene::SlotReuse, Flaw::SharedStateMarker, 0, "never ends"},
                 Case{Scene::SlotReuse, Flaw::SharedStateMarker, 1, "never ends"},
                 Case{Scene::SlotReuse, Flaw::ThiefTakesUnlessEqual, 0, "empty slot taken"}}) {
    const std::string found = Verify(k.scene, k.flaw, k.target);
    EXPECT_NE(found.find(k.failure), std::string::npos)
        << Name(k.scene) << " " << static_cast<int>(k.flaw) << ": " << found;
  }
}

}  // namespace
