// Handler lookup, the continuation routines, the backtrace and the frame-release families,
// each entered as an exception reaches it, over an exception table of the test's own.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <vector>
#include "ExceptionHarness.h"
#include "RTSExceptionLayout.h"
#include "grains/RTSGrains.h"
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"
#include "RTSMemoryLayout.h"

extern "C" {
// These routines take their input in registers and on a prepared stack, so the tests only take
// their addresses and enter them through the harness. The C++ signatures say nothing about their
// real arguments.
void RTSExceptionJumpToHandler();
void RTSRaiseAtPC();
void RTSPropagateException();
void RTSPropagateExceptionRestoreAR();
void RTSExceptionCallHandler();
void RTSAllocateARBuddyAbort();
void RTSGotoMarkedHandler();
void RTSPopNGotoEH100(); void RTSPopNGotoEH101(); void RTSPopNGotoEH102(); void RTSPopNGotoEH103();
void RTSPopNGotoEH104(); void RTSPopNGotoEH105(); void RTSPopNGotoEH106(); void RTSPopNGotoEH107();
void RTSPopNGotoEH108(); void RTSPopNGotoEH109();
void RTSCleanupARAndPropagate105(); void RTSCleanupARAndPropagate106();
void RTSCleanupARAndPropagate107(); void RTSCleanupARAndPropagate108();
void RTSCleanupARAndPropagate10C(); void RTSCleanupARAndPropagate110();
void RTSTransitionToNewARAbort105(); void RTSTransitionToNewARAbort106();
void RTSTransitionToNewARAbort107(); void RTSTransitionToNewARAbort108();
void RTSTransitionToNewARAbort10C(); void RTSTransitionToNewARAbort110();
extern uint32_t gCanaryChecking;
}

namespace {

constexpr uint32_t kPcA = 0x10000;      // [kPcA, kPcB): CaptureA
constexpr uint32_t kPcB = 0x10100;      // [kPcB, kPcC): CaptureB
constexpr uint32_t kPcC = 0x10200;      // [kPcC, ...): CaptureA again
// The grain, object and caller frame are plain numbers to be compared, not usable addresses. A
// routine run with them must carry them along without reading through them.
constexpr uint32_t kGrain = 0x4440;
constexpr uint32_t kObject = 0x5550;
constexpr uint32_t kCallerFrame = 0x7000;

// This cast compiles only where a pointer has 32 bits, which the register scenes also rely on.
uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }

// Reads the running thread's free-list head for frames of 2^k bytes. The slots are addressed
// through fs, so they belong to the thread, and a routine must run on the same thread as the test
// that inspects them.
uint32_t Slot(int k) {
    uint32_t v;
    asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(AR_SLOT_OFFSET(k)) : "memory");
    return v;
}
void SetSlot(int k, uint32_t v) {
    asm volatile("movl %0, %%fs:(%1)" : : "r"(v), "r"(AR_SLOT_OFFSET(k)) : "memory");
}

class Exceptions : public ::testing::Test {
protected:
    // gEHTable holds raw addresses into this vector, so the vector must not grow or be replaced
    // after SetUp has stored them.
    std::vector<EHEntry> table;
    TableSearchParameters savedTable;
    FirstExceptionRecordLayout savedRecord;
    // Indexed directly by size class, so the elements below SIZE_CLASS_MIN stay unused.
    uint32_t savedSlots[SIZE_CLASS_MAX + 1];
    // Scenes start at word 256, which leaves room below for whatever a routine pushes and room
    // above for the words it pops. The release tests keep their link cell at word 300.
    alignas(16) uint32_t stack[512];
    ExceptionScene scene;

    void SetUp() override {
        savedTable = gEHTable;
        savedRecord = FirstExceptionRecord;
        // The slots are live state of this thread, and the tests overwrite them with invented
        // heads, so the real ones are saved here and put back in TearDown.
        for (int k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; ++k) savedSlots[k] = Slot(k);
        const uint32_t a = Addr(reinterpret_cast<const void *>(&CaptureA));
        const uint32_t b = Addr(reinterpret_cast<const void *>(&CaptureB));
        // Entries ascend by start address, and each one covers the addresses up to the next. The
        // entry at 0 gives even the lowest pc a match. The neighbours of the three test ranges
        // name CaptureB, so a lookup that is one entry off around kPcA or kPcC reaches the wrong
        // handler.
        table = {{0, b}, {0x100, b}, {0x1000, b}, {kPcA, a}, {kPcB, b}, {kPcC, a}, {0x20000, b},
                 {0xFFFFFFFFu, b}};
        gEHTable.start = Addr(table.data());
        gEHTable.end = Addr(table.data() + table.size());
        SizeTable(gEHTable, EH_ENTRY_BYTES, "small", "large");
        // The traced object equals the edi that scenes start with, so by default a routine that
        // records a pc adds it behind the one already counted.
        FirstExceptionRecord.object = reinterpret_cast<void *>(kObject);
        FirstExceptionRecord.count = 1;
        memset(stack, 0xEE, sizeof stack);
        scene = {};
        scene.ebx = kGrain;
        scene.ebp = 0x6000;
        scene.edi = kObject;
        // Canary checks are off by default because most test frames carry no canaries; the canary
        // test turns them on itself.
        gCanaryChecking = 0;
    }
    void TearDown() override {
        gEHTable = savedTable;
        FirstExceptionRecord = savedRecord;
        for (int k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; ++k) SetSlot(k, savedSlots[k]);
        gCanaryChecking = 0;
    }
    // Runs routine with the words on top of the stack (first = top); returns the entry esp.
    uint32_t *Run(void (*routine)(), std::initializer_list<uint32_t> words, uint32_t eax = 0) {
        // The words go upward from the middle of the stack, so the first one lies at esp, as if it
        // had been pushed last.
        uint32_t *top = stack + 256;
        std::copy(words.begin(), words.end(), top);
        scene.routine = reinterpret_cast<const void *>(routine);
        scene.stackTop = top;
        scene.eax = eax;
        RunExceptionScene(&scene);
        return top;
    }
    // Handlers depend on edi still holding the exception object and ebx the grain, whichever route
    // led to them.
    void ExpectKept() {
        EXPECT_EQ(scene.ediAt, kObject);
        EXPECT_EQ(scene.ebxAt, kGrain);
    }
};

TEST_F(Exceptions, LookupTakesTheGreatestEntryAtOrBelowThePc) {
    // The cases sit on both sides of each boundary. For example, kPcB - 1 is 0x100FF and still
    // belongs to the entry at 0x10000, so it reaches CaptureA, while 0x10100 itself reaches
    // CaptureB. The pc 5 falls to the entry at 0.
    struct Case { uint32_t pc, reached; } cases[] = {
        {kPcA, 1}, {kPcA - 1, 2}, {kPcA + 1, 1}, {kPcB - 1, 1}, {kPcB, 2}, {kPcC - 1, 2}, {kPcC, 1},
        {0x1FFFF, 1}, {0x20000, 2}, {0xFFFFFFFEu, 2}, {5, 2},
    };
    for (const Case &c : cases) {
        uint32_t *top = Run(RTSExceptionJumpToHandler, {}, c.pc);
        EXPECT_EQ(scene.reached, c.reached) << std::hex << c.pc;
        // The pc comes in eax and not on the stack, so esp must come through unchanged.
        EXPECT_EQ(scene.espAt, Addr(top));
        EXPECT_EQ(scene.ebpAt, 0x6000u);
        ExpectKept();
    }
    EXPECT_EQ(FirstExceptionRecord.count, 1u);   // jumping records nothing
}

TEST_F(Exceptions, RaiseAtPcRecordsOnlyTheTracedObjectBelowTheLimit) {
    // From 125 the count goes to 126 and stays there, so a full record loses further pcs but the
    // exception still reaches its handler. In the last case the record traces another object than
    // the one in edi, so nothing is added.
    struct Case { uint32_t traced, countBefore, countAfter; } cases[] = {
        {kObject, 1, 2}, {kObject, 125, 126}, {kObject, 126, 126}, {kObject + 64, 1, 1},
    };
    for (const Case &c : cases) {
        FirstExceptionRecord.object = reinterpret_cast<void *>(c.traced);
        FirstExceptionRecord.count = c.countBefore;
        // The last counted pc gets a known value, to show that recording appends and does not
        // overwrite. The next entry is cleared only when the record has room for one.
        FirstExceptionRecord.pcs[c.countBefore - 1] = 0x1234;
        if (c.countBefore < FER_MAX_PCS) FirstExceptionRecord.pcs[c.countBefore] = 0;
        Run(RTSRaiseAtPC, {}, kPcB + 8);
        EXPECT_EQ(scene.reached, 2u);
        EXPECT_EQ(FirstExceptionRecord.count, c.countAfter);
        EXPECT_EQ(FirstExceptionRecord.pcs[c.countBefore - 1], 0x1234u);
        if (c.countAfter > c.countBefore) EXPECT_EQ(FirstExceptionRecord.pcs[c.countBefore], kPcB + 8);
        ExpectKept();
    }
}

TEST_F(Exceptions, ContinuationRoutinesPopWhatTheyShouldAndRecordWhatTheyShould) {
    // Popped counts the words taken off the stack: the return address alone, or a saved caller
    // frame on top of it that must end up in ebp. RTSExceptionCallHandler is the one that
    // continues without recording its pc.
    struct Case {
        void (*routine)();
        uint32_t popped, ebpAt, recorded;
    } cases[] = {
        {RTSPropagateException, 1, 0x6000, 1},
        {RTSPropagateExceptionRestoreAR, 2, kCallerFrame, 1},
        {RTSAllocateARBuddyAbort, 2, kCallerFrame, 1},
        {RTSExceptionCallHandler, 1, 0x6000, 0},
    };
    for (const Case &c : cases) {
        FirstExceptionRecord.count = 1;
        uint32_t *top = c.popped == 1 ? Run(c.routine, {kPcC + 4}) : Run(c.routine, {kCallerFrame, kPcC + 4});
        EXPECT_EQ(scene.reached, 1u);
        EXPECT_EQ(scene.espAt, Addr(top + c.popped));
        EXPECT_EQ(scene.ebpAt, c.ebpAt);
        EXPECT_EQ(FirstExceptionRecord.count, 1 + c.recorded);
        if (c.recorded) EXPECT_EQ(FirstExceptionRecord.pcs[1], kPcC + 4);
        ExpectKept();
    }
}

TEST_F(Exceptions, PopNReadsTheReturnAddressNWordsUpAndPopsOnlyForZero) {
    void (*const routines[])() = {RTSPopNGotoEH100, RTSPopNGotoEH101, RTSPopNGotoEH102, RTSPopNGotoEH103,
                                  RTSPopNGotoEH104, RTSPopNGotoEH105, RTSPopNGotoEH106, RTSPopNGotoEH107,
                                  RTSPopNGotoEH108, RTSPopNGotoEH109};
    for (uint32_t n = 0; n < 10; ++n) {
        FirstExceptionRecord.count = 1;
        uint32_t *top = stack + 256;
        // A routine that read the wrong word would still find a valid pc, but one that leads to
        // CaptureA, so reaching CaptureB proves the offset. Adding n to R also lets the recorded
        // pc be told apart for each routine.
        for (uint32_t i = 0; i < 12; ++i) top[i] = kPcA + 4 * i;    // every word names CaptureA...
        top[n] = kPcB + n;                                          // ...but R, at n words up
        scene.routine = reinterpret_cast<const void *>(routines[n]);
        scene.stackTop = top;
        RunExceptionScene(&scene);
        EXPECT_EQ(scene.reached, 2u) << n;
        // Only the routine for zero removes R. The others leave esp where it was, with R still n
        // words up.
        EXPECT_EQ(scene.espAt, Addr(top + (n == 0 ? 1 : 0))) << n;
        EXPECT_EQ(FirstExceptionRecord.count, 2u);
        EXPECT_EQ(FirstExceptionRecord.pcs[1], kPcB + n);
        ExpectKept();
    }
}

TEST_F(Exceptions, MarkedHandlerRestoresEbxAndContinuesAtTheMarkersHandler) {
    int32_t displacement;
    // The displacement starts one byte into the marker, so it is copied out bytewise rather than
    // read through a possibly misaligned pointer.
    memcpy(&displacement, MarkedCallSite + 1, 4);
    ASSERT_EQ(MarkedCallSite[0], 0xB9);
    ASSERT_EQ(displacement, -16);
    // ebx starts with a wrong value, so the check in ExpectKept passes only if the routine reloads
    // the grain from the top of the stack.
    scene.ebx = 0x1111;
    uint32_t *top = Run(RTSGotoMarkedHandler, {kGrain, 0x4242, Addr(MarkedCallSite)});
    // The handler comes from the marker at the return address and not from the exception table,
    // whose handlers would show up as 1 or 2.
    EXPECT_EQ(scene.reached, 3u);
    EXPECT_EQ(scene.espAt, Addr(top + 1));      // the word and R stay
    EXPECT_EQ(top[1], 0x4242u);
    EXPECT_EQ(FirstExceptionRecord.count, 2u);
    EXPECT_EQ(FirstExceptionRecord.pcs[1], Addr(MarkedCallSite));
    ExpectKept();
}

// A frame of class k at a 2^k-aligned address, its link cell on the test's stack.
struct Frame {
    // Twice the frame size is allocated so that an aligned frame fits wherever the memory begins.
    // For k = 5, memory at 0x1008 is rounded up to 0x1020, and the frame ends at 0x1040, within
    // the 64 bytes that reach 0x1048.
    std::vector<uint8_t> memory;
    uint32_t base;
    Frame(int k) : memory(2u << k) {
        base = (Addr(memory.data()) + (1u << k) - 1) & ~((1u << k) - 1);
    }
    uint32_t &Word(uint32_t offset) { return *reinterpret_cast<uint32_t *>(base + offset); }
};

struct ReleaseCase {
    int k;
    void (*cleanup)();
    void (*transition)();
};
// The routine names carry the size class in hexadecimal: 10C goes with class 12 and 110 with class
// 16.
const ReleaseCase kReleaseCases[] = {
    {5, RTSCleanupARAndPropagate105, RTSTransitionToNewARAbort105},
    {6, RTSCleanupARAndPropagate106, RTSTransitionToNewARAbort106},
    {7, RTSCleanupARAndPropagate107, RTSTransitionToNewARAbort107},
    {8, RTSCleanupARAndPropagate108, RTSTransitionToNewARAbort108},
    {12, RTSCleanupARAndPropagate10C, RTSTransitionToNewARAbort10C},
    {16, RTSCleanupARAndPropagate110, RTSTransitionToNewARAbort110},
};

TEST_F(Exceptions, FrameReleaseGivesTheFrameToItsListAndLeavesThroughTheLinkCell) {
    for (bool transition : {false, true}) {
        for (const ReleaseCase &c : kReleaseCases) {
            Frame f(c.k);
            uint32_t *link = stack + 300;
            // The link cell holds the caller's frame and then the return address, and the frame's
            // first word points at it. A release must read that word before it reuses it as the
            // free-list link.
            link[0] = kCallerFrame;
            link[1] = kPcB + 12;
            f.Word(0) = Addr(link);
            // The old head is only a number, which must turn up in the frame's first word after
            // the push. The next class's slot is zeroed so that a release into the wrong class
            // would show.
            SetSlot(c.k, 0xABC0);
            SetSlot(c.k + 1, 0);
            FirstExceptionRecord.count = 1;
            scene.ebp = f.base;
            scene.routine = reinterpret_cast<const void *>(transition ? c.transition : c.cleanup);
            // The code proper runs with esp inside the frame; the entry stretch on the link cell.
            scene.stackTop = transition ? link : reinterpret_cast<uint32_t *>(f.base + 16);
            RunExceptionScene(&scene);
            SCOPED_TRACE(testing::Message() << "k " << c.k << (transition ? " transition" : " cleanup"));
            EXPECT_EQ(scene.reached, 2u);
            EXPECT_EQ(Slot(c.k), f.base);
            EXPECT_EQ(f.Word(0), 0xABC0u);
            EXPECT_EQ(Slot(c.k + 1), 0u);
            EXPECT_EQ(scene.ebpAt, kCallerFrame);
            // Both words of the link cell are consumed, even in the cleanup case, where esp
            // started inside the frame and had to be moved over to the cell.
            EXPECT_EQ(scene.espAt, Addr(link + 2));
            EXPECT_EQ(FirstExceptionRecord.count, 2u);
            EXPECT_EQ(FirstExceptionRecord.pcs[1], kPcB + 12);
            ExpectKept();
        }
    }
}

TEST_F(Exceptions, FrameReleaseWithCanariesOverwritesBothWithTheGrain) {
    gCanaryChecking = 1;
    for (const ReleaseCase &c : kReleaseCases) {
        // esp well inside the frame: the bottom canary is tested; esp in the last 8 bytes: not.
        for (uint32_t espBack : {12u, 4u}) {
            Frame f(c.k);
            // For class 5 the frame has 32 bytes, so esp lies at base + 20 in the first round and
            // at base + 28 in the second. The other canary sits at base + 8 and is found through
            // the pointer word near the frame's end.
            const uint32_t size = 1u << c.k, b = size - FRAME_BOS_CANARY_BACK;
            const uint32_t esp = f.base + size - espBack;
            const uint32_t t = f.base + 8;
            uint32_t *link = stack + 300;
            link[0] = kCallerFrame;
            link[1] = kPcA + 12;
            f.Word(0) = Addr(link);
            // With esp in the last 8 bytes, this word gets a value that is no canary. The routine
            // must carry on regardless, which shows that it skips the test there.
            f.Word(b) = espBack > 8 ? FRAME_CANARY : 0x1357;
            f.Word(size - FRAME_TOS_POINTER_BACK) = t;
            f.Word(8) = FRAME_CANARY;
            SetSlot(c.k, 0);
            scene.ebp = f.base;
            scene.routine = reinterpret_cast<const void *>(c.cleanup);
            scene.stackTop = reinterpret_cast<uint32_t *>(esp);
            RunExceptionScene(&scene);
            SCOPED_TRACE(testing::Message() << "k " << c.k << " esp back " << espBack);
            EXPECT_EQ(scene.reached, 1u);
            // Both canary words are overwritten even when the bottom one was not tested, so a
            // freed frame keeps no valid canary in either place.
            EXPECT_EQ(f.Word(b), kGrain);
            EXPECT_EQ(f.Word(8), kGrain);
            EXPECT_EQ(Slot(c.k), f.base);
            EXPECT_EQ(scene.espAt, Addr(link + 2));
        }
    }
}

}  // namespace

// ---- raise and acknowledge ----------------------------------------------------------------

extern "C" {
void RTSExceptionRaise0();
void RTSExceptionRaise1();
void RTSExceptionRaiseN();
void RTSAcknowledgeException();
}

namespace {

// Raising and acknowledging read and write the grain's abort word and take blocks from the free
// lists, so these tests need real memory behind ebx and the slots, unlike the base fixture.
class Raises : public Exceptions {
protected:
    alignas(64) uint32_t grain[64];
    // Every block has the size and alignment of class 7, so any of them can also serve a smaller
    // class. The tests use this when they put the second block into class 5.
    alignas(128) uint8_t blocks[3][128];    // one free block each for the classes 5, 6 and 7
    uint32_t descriptor[2] = {0, 7};

    void SetUp() override {
        Exceptions::SetUp();
        memset(grain, 0, sizeof grain);
        // GR_ABORT_WORD is a byte offset, hence the division by 4. The word starts at one level,
        // 0x100, and must be back there once every raise has been acknowledged.
        grain[GR_ABORT_WORD / 4] = 0x100;
        scene.ebx = Addr(grain);
        for (int i = 0; i < 3; ++i) {
            // A free block's first word links to the next one, so zeroing it makes each list
            // exactly one block long.
            memset(blocks[i], 0, sizeof blocks[i]);
            SetSlot(5 + i, Addr(blocks[i]));
        }
        // A null object means that no exception is being traced, so the next raise claims the
        // record.
        FirstExceptionRecord.object = nullptr;
        FirstExceptionRecord.count = 0;
        gTypeFinalised = 0;
    }
    uint32_t AbortWord() const { return grain[GR_ABORT_WORD / 4]; }
    // Acknowledging is an ordinary call that returns to the address on the stack, so CaptureB
    // stands there as the return address and no table lookup is involved.
    void Acknowledge(uint32_t object) {
        scene.edi = object;
        Run(RTSAcknowledgeException, {Addr(reinterpret_cast<const void *>(&CaptureB))});
        EXPECT_EQ(scene.reached, 2u);    // returned
    }
};

TEST_F(Raises, OnlyTheFirstUnacknowledgedExceptionIsTraced) {
    const uint32_t site = Addr(RaiseCallSite);
    // The call site's word lies on top with the descriptor above it, and the single argument comes
    // in eax. Both stack words are gone when the handler is reached.
    uint32_t *top = Run(RTSExceptionRaise1, {site, Addr(descriptor)}, 41);
    ASSERT_EQ(scene.reached, 1u);
    const uint32_t first = scene.ediAt;
    EXPECT_EQ(first, Addr(blocks[0]));
    EXPECT_EQ(scene.espAt, Addr(top + 2));
    EXPECT_EQ(AbortWord(), 0x100u + HANDLER_LEVEL);
    EXPECT_EQ(Addr(FirstExceptionRecord.object), first);
    EXPECT_EQ(FirstExceptionRecord.count, 1u);
    EXPECT_EQ(FirstExceptionRecord.pcs[0], site);
    const auto *o = reinterpret_cast<const ExceptionObject *>(first);
    EXPECT_EQ(o->descriptor, Addr(descriptor));
    EXPECT_EQ(o->countOrType, 1u);
    EXPECT_EQ(o->argument[0], 41u);

    // A second raise while the first is handled: built, not traced.
    SetSlot(5, Addr(blocks[1]));
    Run(RTSExceptionRaise0, {site, Addr(descriptor)});
    const uint32_t second = scene.ediAt;
    EXPECT_EQ(Addr(FirstExceptionRecord.object), first);
    EXPECT_EQ(AbortWord(), 0x300u + ABORT_IN_HANDLER);   // three levels, the flag set once
    Acknowledge(second);
    EXPECT_EQ(Addr(FirstExceptionRecord.object), first);
    // An untraced object is freed as well, but the record stays with the first exception, which is
    // still unacknowledged.
    EXPECT_EQ(Slot(5), second);

    // Acknowledging the traced one clears the record; the next raise is traced again.
    Acknowledge(first);
    EXPECT_EQ(FirstExceptionRecord.object, nullptr);
    EXPECT_EQ(AbortWord(), 0x100u);
    EXPECT_EQ(Slot(5), first);
    // No new block is needed here, because the one just freed heads the list again.
    Run(RTSExceptionRaise0, {site, Addr(descriptor)});
    EXPECT_EQ(Addr(FirstExceptionRecord.object), scene.ediAt);
}

TEST_F(Raises, TypedObjectsTakeTheClassOfTwentyBytesAndTheirBlock) {
    // The object takes 20 bytes plus the block, rounded up to a power of two. A block of 12 gives
    // 32 and fits class 5, while 16 gives 36 and needs class 6. Likewise 44 fills class 6 exactly
    // at 64, 48 moves on to class 7, and 108 fills that at 128.
    struct Case { uint32_t blockSize; int k; } cases[] = {
        {0, 5}, {12, 5}, {16, 6}, {44, 6}, {48, 7}, {108, 7},
    };
    const uint32_t site = Addr(RaiseCallSite);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "block size " << c.blockSize);
        for (int i = 0; i < 3; ++i) SetSlot(5 + i, Addr(blocks[i]));
        FirstExceptionRecord.object = nullptr;
        gTypeFinalised = 0;
        // The object stores this array's address, and acknowledging finds the finaliser through
        // it, so the array must stay alive until Acknowledge has run.
        const uint32_t type[6] = {c.blockSize, 0, Addr(reinterpret_cast<const void *>(&TypeInitialise)), 0,
                                  Addr(reinterpret_cast<const void *>(&TypeFinalise)),
                                  Addr(reinterpret_cast<const void *>(&TypeCopy))};
        uint32_t *top = stack + 256;
        top[0] = site;
        // The block lies between the return address and the descriptor. With 12 bytes it takes
        // top[1] to top[3], the descriptor is at top[4], and esp must end at top + 5.
        for (uint32_t i = 0; i < c.blockSize / 4; ++i) top[1 + i] = 0x900 + i;
        top[1 + c.blockSize / 4] = Addr(descriptor);
        scene.routine = reinterpret_cast<const void *>(&RTSExceptionRaiseN);
        scene.stackTop = top;
        scene.eax = Addr(type);
        RunExceptionScene(&scene);
        ASSERT_EQ(scene.reached, 1u);
        const uint32_t object = scene.ediAt;
        EXPECT_EQ(object, Addr(blocks[c.k - 5]));
        EXPECT_EQ(scene.espAt, Addr(top + 2 + c.blockSize / 4));
        const auto *o = reinterpret_cast<const ExceptionObject *>(object);
        EXPECT_EQ(o->descriptor, Addr(descriptor));
        EXPECT_EQ(o->countOrType, Addr(type));
        if (c.blockSize) EXPECT_EQ(o->argument[0], 0x900u);   // copied by the copier
        EXPECT_EQ(Addr(FirstExceptionRecord.object), object);
        Acknowledge(object);
        // The finaliser must run exactly once and be told the block's size, before the memory is
        // checked to be back on its list.
        EXPECT_EQ(gTypeFinalised, 1u);
        EXPECT_EQ(gTypeFinalSize, c.blockSize);
        EXPECT_EQ(Slot(c.k), object);
        EXPECT_EQ(AbortWord(), 0x100u);
    }
}

TEST_F(Raises, TheAbortObjectsAreNeverFreed) {
    // These objects do not come from a free list, so acknowledging one clears the record and
    // lowers the level but must leave the list head as it was. The level is added by hand because
    // no raise routine runs here.
    for (ExceptionObject *abort : {&RTSInternalAbortObject, &RTSExternalAbortObject}) {
        FirstExceptionRecord.object = abort;
        grain[GR_ABORT_WORD / 4] = 0x100 + HANDLER_LEVEL;
        SetSlot(5, 0x1230);
        Acknowledge(Addr(abort));
        EXPECT_EQ(Slot(5), 0x1230u);
        EXPECT_EQ(FirstExceptionRecord.object, nullptr);
        EXPECT_EQ(AbortWord(), 0x100u);
        EXPECT_EQ(abort->countOrType, 0u);
    }
}

}  // namespace

// ---- floating-point handlers --------------------------------------------------------------

extern "C" {
void RTSResetFPUAndPropagate();
void RTSFLDCWFPUStandardEH();
extern const uint32_t RTSFPUStandardMode;
}

namespace {

uint16_t ControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void SetControlWord(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
// This is the 28-byte layout that fnstenv stores in 32-bit protected mode, with each of the first
// three registers in the low half of its own word.
struct X87Environment {
    uint32_t control, status, tags, rest[4];
};
X87Environment Environment() {
    X87Environment e;
    // fnstenv masks all floating-point exceptions once it has stored the environment, so the same
    // image is loaded back to leave the unit as it was.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(e));
    return e;
}

TEST_F(Exceptions, ResetFpuEmptiesTheStackKeepsTheControlWordAndPropagates) {
    const uint16_t saved = ControlWord();
    // Initialising the x87 unit sets its control word to 0x37F, so starting from 0x27F shows
    // whether the routine really keeps the caller's word.
    SetControlWord(0x27F);
    // Two pushes leave two registers in use and the stack top at 6, so an untouched unit would
    // fail the checks on both the top and the tags.
    asm volatile("fld1\n\tfldz" ::: "st", "st(1)");
    uint32_t *top = Run(RTSResetFPUAndPropagate, {kPcA + 4});
    const X87Environment e = Environment();
    const uint16_t after = ControlWord();
    // The unit's state is read first and the saved control word put back before any expectation
    // runs, so the test framework does not work under the changed mode.
    SetControlWord(saved);
    EXPECT_EQ(scene.reached, 1u);
    EXPECT_EQ(scene.espAt, Addr(top + 1));
    EXPECT_EQ(after, 0x27F);
    // Bits 11 to 13 of the status word hold the stack top. In the tag word each register has two
    // bits, and both are set when it is empty, so eight empty registers read as 0xFFFF.
    EXPECT_EQ((e.status >> 11) & 7, 0u);
    EXPECT_EQ(e.tags & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(FirstExceptionRecord.pcs[1], kPcA + 4);
    ExpectKept();
}

TEST_F(Exceptions, StandardModeHandlerLoadsTheStandardControlWordAndPropagates) {
    const uint16_t saved = ControlWord();
    SetControlWord(0x37F);
    uint32_t *top = Run(RTSFLDCWFPUStandardEH, {kPcB + 4});
    const uint16_t after = ControlWord();
    SetControlWord(saved);
    EXPECT_EQ(scene.reached, 2u);
    EXPECT_EQ(scene.espAt, Addr(top + 1));
    constexpr uint16_t kReservedBit = 0x40;   // reads as set whatever was loaded
    // The reserved bit is masked on both sides, so only the bits that the load can really change
    // are compared.
    EXPECT_EQ(after & ~kReservedBit, RTSFPUStandardMode & ~kReservedBit);
    ExpectKept();
}

}  // namespace
