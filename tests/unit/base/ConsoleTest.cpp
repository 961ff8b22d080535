// The console lock across threads and the register-preserving thunks.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "support/RegisterCall.h"
#include "support/StdoutCapture.h"

extern "C" {
// The thunks take their arguments in eax or on the stack, which a C++ prototype cannot express.
// They are declared without any and are run through RunThunk or RunThunkOnGrainStack.
void RTSThunkConsoleLock(void);
void RTSThunkConsoleUnlock(void);
void RTSThunkConsoleLockDisaster(void);
void RTSThunkConsoleLockDisasterNative(void);
void RTSThunkPutWideChar(void);
void RTSThunkPrintf(void);
void RTSThunkPrintString(void);
void RTSThunkPrintf1(void);
void RTSThunkPrintf1Locked(void);
void RTSThunkPrintf2(void);
void CallCDisaster(const wchar_t *message);
// Not called here; the tests compare its address with the return address that the disaster bridge
// stores in gDisasterPC.
void CDisasterReturn(void);
extern uint32_t gDisasterPC, gDisasterMessage;
}

namespace {
// All the patterns differ, so a register that comes back with another one's value is noticed as
// well as one that was overwritten.
constexpr uint32_t kEbx = 0xB0B1B2B3, kEcx = 0xC0C1C2C3, kEdx = 0xD0D1D2D3, kEsi = 0x50515253,
                   kEdi = 0xE0E1E2E3, kEbp = 0xBEBFBDBC;

// Calls a thunk with eax and these patterns in the other registers; after[] gets eax, ebx, ecx,
// edx, esi, edi, ebp and the change of esp across the call.  RunThunk pushes w2, w1, w0 (w0
// nearest the return address) on the caller's stack; RunThunkOnGrainStack runs on a stack of
// the caller's choosing with the native stack pointer below the current frame.
void ThunkCall(void *thunk, uint32_t eax, uint32_t *grainStackTop, const uint32_t *pushes, uint32_t count,
               uint32_t *after) {
  RegisterCall call{};
  call.routine = thunk;
  call.eax = eax;
  call.ebx = kEbx;
  call.ecx = kEcx;
  call.edx = kEdx;
  call.esi = kEsi;
  call.edi = kEdi;
  call.ebp = kEbp;
  call.stackTop = grainStackTop;
  call.flags = kCallEnter | (grainStackTop ? kNativeStack : 0);
  call.pushes = pushes;
  call.pushCount = count;
  RunRegisterCall(&call);
  // The last entry is a difference, so 0 means that the stack pointer came back to where it was.
  const uint32_t out[8] = {call.eaxOut, call.ebxOut, call.ecxOut, call.edxOut, call.esiOut,
                           call.ediOut, call.ebpOut, call.espOut - call.espEntry};
  for (int i = 0; i < 8; i++) after[i] = out[i];
}
void RunThunk(void *thunk, uint32_t eax, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t *after) {
  // Three words are pushed whatever the thunk reads. For Printf1, w0 is the format, w1 the number,
  // and w2 is an unused 0.
  const uint32_t pushes[3] = {w2, w1, w0};
  ThunkCall(thunk, eax, nullptr, pushes, 3, after);
}
void RunThunkOnGrainStack(void *thunk, uint32_t eax, void *grainStackTop, uint32_t *after) {
  ThunkCall(thunk, eax, static_cast<uint32_t *>(grainStackTop), nullptr, 0, after);
}

void SetWorkerNumber(int32_t n) {
  // The slot holds the number itself, not a pointer to it. Going through intptr_t keeps the sign,
  // so the -3 used for clock tick threads reads back as -3.
  TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(static_cast<intptr_t>(n)));
}

// Runs fn on a thread of its own with the given worker number.
struct Thread {
  HANDLE handle = nullptr;
  std::function<void()> body;
  int32_t number;
  Thread(int32_t n, std::function<void()> fn) : body(std::move(fn)), number(n) {
    // The new thread may run before CreateThread returns, so body and number are set in the
    // initialiser list, ahead of this. It is given the address of this object, which must
    // therefore stay in place until Join.
    handle = CreateThread(nullptr, 0, &Thread::Start, this, 0, nullptr);
  }
  static DWORD WINAPI Start(void *self) {
    auto *t = static_cast<Thread *>(self);
    // The slot belongs to the running thread, so the number has to be set here, and before the
    // body takes the console under it.
    SetWorkerNumber(t->number);
    t->body();
    return 0;
  }
  // Clearing the handle makes a second Join do nothing, so a test may join early and still leave
  // the rest to the destructor.
  void Join() {
    if (handle) {
      WaitForSingleObject(handle, INFINITE);
      CloseHandle(handle);
      handle = nullptr;
    }
  }
  // The end of a scope waits for the thread. The tests use this to read results, and it keeps
  // locals captured by reference alive while the body runs.
  ~Thread() { Join(); }
};

// A manual-reset event: once set it stays set, so a Set that comes before the Wait is not lost.
// The tests declare events ahead of the threads that use them, so that the threads are joined
// before the handles are closed.
struct Event {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() { CloseHandle(h); }
  void Set() { SetEvent(h); }
  void Wait() { WaitForSingleObject(h, INFINITE); }
};

// The console state between tests: free, no disaster.
class ConsoleLock : public testing::Test {
 protected:
  void SetUp() override {
    RTSC_InitConsoleLock();
    fflush(stdout);
    ResetState();
    SetWorkerNumber(1);
  }
  void TearDown() override { ResetState(); }
  // Resets the variables only. A test whose thread still has gConsoleLock entered must leave it
  // itself, on that same thread.
  static void ResetState() {
    gConsoleOwner = -1;
    gConsoleLockedForRTSC = 0;
    gConsoleNeedsFlush = 0;
    gConsoleForced = 0;
    gDisasterDeclared = 0;
    gFatalStopCount = 0;
    gDebugMode = 0;
  }
};

TEST_F(ConsoleLock, WorkersExcludeEachOther) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto body = [&] {
    for (int i = 0; i < 300; i++) {
      RTSC_MIRVALDOThread_ConsoleLockStream();
      // fetch_add returns the count before the addition, so anything but 0 means that another
      // thread is between lock and unlock. The SwitchToThread below gives the others a chance to
      // run while this one is inside.
      if (inside.fetch_add(1) != 0) overlaps++;
      if (gConsoleOwner != RTSC_CurrentWorkerNumber()) overlaps++;
      SwitchToThread();
      inside.fetch_sub(1);
      RTSC_MIRVALDOThread_ConsoleUnlockStream();
    }
  };
  {
    // Two threads lock as workers and the third in the ordinary way, so the test also covers
    // exclusion between the two ways. The closing brace joins all three before the counts are
    // read.
    Thread a(2, body), b(3, body), c(4, [&] {
      for (int i = 0; i < 300; i++) {
        RTSC_ConsoleLockStream();
        if (inside.fetch_add(1) != 0) overlaps++;
        SwitchToThread();
        inside.fetch_sub(1);
        RTSC_ConsoleUnlockStream();
      }
    });
  }
  EXPECT_EQ(overlaps.load(), 0);
  // gConsoleNeedsFlush is not checked, because its value depends on which kind of thread was the
  // last to lock.
  EXPECT_EQ(gConsoleOwner, -1);
  EXPECT_EQ(gConsoleLockedForRTSC, 0);
}

TEST_F(ConsoleLock, OrdinaryWayMarksTheStreamForTheNextWorkerToFlush) {
  SetWorkerNumber(-2);
  RTSC_ConsoleLockStream();
  EXPECT_EQ(gConsoleOwner, -2);
  EXPECT_EQ(gConsoleLockedForRTSC, 1);
  EXPECT_EQ(gConsoleNeedsFlush, 1);
  RTSC_ConsoleUnlockStream();
  EXPECT_EQ(gConsoleOwner, -1);
  EXPECT_EQ(gConsoleLockedForRTSC, 0);
  // The mark outlives the unlock: the text may still be in the stream's buffer. It is cleared when
  // worker 5 locks below, not by the ordinary unlock.
  EXPECT_EQ(gConsoleNeedsFlush, 1);
  SetWorkerNumber(5);
  RTSC_MIRVALDOThread_ConsoleLockStream();
  EXPECT_EQ(gConsoleOwner, 5);
  EXPECT_EQ(gConsoleNeedsFlush, 0);
  EXPECT_EQ(gConsoleLockedForRTSC, 0);
  RTSC_MIRVALDOThread_ConsoleUnlockStream();
  EXPECT_EQ(gConsoleOwner, -1);
}

TEST_F(ConsoleLock, ClockTickTryLockTakesAFreeConsoleAndSkipsAHeldOne) {
  Event held, release;
  Thread worker(3, [&] {
    RTSC_MIRVALDOThread_ConsoleLockStream();
    held.Set();
    release.Wait();
    RTSC_MIRVALDOThread_ConsoleUnlockStream();
  });
  held.Wait();
  struct Result { int suspendedOwner, other, atomicReturned; int32_t ownerAfter; } r{};
  {
    Thread tick(-3, [&] {
      // The argument names the suspended thread. Worker 3 is merely blocked on release here, but
      // it owns the console, so the call must give up: waiting for a suspended owner could not
      // end.
      r.suspendedOwner = RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(3);
      r.other = RTSC_ClockTick_ConsoleTryLockStream();   // held by a running worker: not taken
      RTSC_ConsoleTryAtomicRTS_printf(3, "must not appear %u\n", 1u);   // skipped, no wait
      // Thread 9 does not own the console, so this call gets past the check on the suspended
      // thread and is turned away by the busy lock instead.
      RTSC_ConsoleTryAtomicRTS_printf(9, "must not appear %u\n", 2u);   // lock busy: skipped
      // Reached only if neither print waited. The worker is released after this thread has been
      // joined, so a print that waited for the console would hang the test.
      r.atomicReturned = 1;
      r.ownerAfter = gConsoleOwner;
    });
  }
  // EXPECT rather than ASSERT matters while the worker waits: an ASSERT that fails returns from
  // the test before release.Set(), and the worker's destructor would then wait forever.
  EXPECT_EQ(r.suspendedOwner, 0);
  EXPECT_EQ(r.other, 0);
  EXPECT_EQ(r.atomicReturned, 1);
  EXPECT_EQ(r.ownerAfter, 3);
  release.Set();
  worker.Join();

  int taken = 0;
  int32_t owner = 0;
  uint8_t forRTSC = 0, flush = 0;
  {
    Thread tick(-3, [&] {
      // The same call as above with the console free. It now succeeds and leaves the marks of an
      // ordinary lock, which are copied before the unlock changes them.
      taken = RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(3);
      owner = gConsoleOwner;
      forRTSC = gConsoleLockedForRTSC;
      flush = gConsoleNeedsFlush;
      RTSC_ConsoleUnlockStream();
    });
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(owner, -3);
  EXPECT_EQ(forRTSC, 1);
  EXPECT_EQ(flush, 1);
  EXPECT_EQ(gConsoleOwner, -1);
}

TEST_F(ConsoleLock, DisasterTakesTheConsoleFromAStuckHolderAndKeepsIt) {
  Event held, release;
  Thread stuck(6, [&] {
    RTSC_MIRVALDOThread_ConsoleLockStream();
    held.Set();
    release.Wait();
    gConsoleOwner = 6;   // the test gives the console back before its holder leaves
    RTSC_MIRVALDOThread_ConsoleUnlockStream();
  });
  held.Wait();
  int32_t ownerAfterFirst = 0, ownerAfterSecond = 0;
  uint8_t forced = 0, declared = 0;
  {
    Thread first(7, [&] {
      // Thread 6 stays inside the lock all this time, so the call has to return without the
      // holder's help.
      RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
      ownerAfterFirst = gConsoleOwner;
      forced = gConsoleForced;
      declared = gDisasterDeclared;
    });
  }
  {
    Thread second(8, [&] {
      RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();   // only says that another thread declares
      ownerAfterSecond = gConsoleOwner;
    });
  }
  EXPECT_EQ(ownerAfterFirst, 7);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(declared, 1);
  EXPECT_EQ(ownerAfterSecond, 7);
  // Must come before release.Set(), since the holder may run its unlock as soon as the event is
  // set.
  gConsoleForced = 0;
  release.Set();
  stuck.Join();
}

TEST_F(ConsoleLock, DisasterOnAFreeConsoleEntersTheLock) {
  int32_t owner = 0;
  // Starts at 1, as does otherCouldEnter, so the expected 0 can only come from the thread's own
  // reading.
  uint8_t forRTSC = 0, forced = 1;
  int otherCouldEnter = 1;
  {
    Thread t(4, [&] {
      RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
      owner = gConsoleOwner;
      forRTSC = gConsoleLockedForRTSC;
      forced = gConsoleForced;
      // The probe needs a thread of its own: a critical section lets its owner enter again, so a
      // try from the thread that holds it would succeed.
      Thread other(5, [&] {
        otherCouldEnter = TryEnterCriticalSection(&gConsoleLock);
        if (otherCouldEnter) LeaveCriticalSection(&gConsoleLock);
      });
      other.Join();
      // A critical section must be left by the thread that entered it, so this cannot wait for
      // TearDown.
      LeaveCriticalSection(&gConsoleLock);
    });
  }
  EXPECT_EQ(owner, 4);
  EXPECT_EQ(forRTSC, 1);
  EXPECT_EQ(forced, 0);
  EXPECT_EQ(otherCouldEnter, 0);
}

TEST_F(ConsoleLock, ClockTickDisasterTakesTheConsoleAsTheClockTick) {
  int32_t owner = 0;
  uint8_t declared = 0;
  {
    Thread tick(-3, [&] {
      RTSC_ClockTick_ConsoleLockStreamDisaster();
      owner = gConsoleOwner;
      declared = gDisasterDeclared;
      RTSC_ClockTick_ConsoleLockStreamDisaster();   // declared: nothing at all
      // One leave matches the single entry made by the first call, as the second one took nothing.
      LeaveCriticalSection(&gConsoleLock);
    });
  }
  EXPECT_EQ(owner, -3);
  EXPECT_EQ(declared, 1);
}

TEST_F(ConsoleLock, WindowsApiFailureInDebugModeGivesTheConsoleBack) {
  // In debug mode the failure report returns to its caller, so the test can look at the state
  // afterwards.
  gDebugMode = 1;
  std::string text;
  {
    StdoutCapture capture;
    {
      Thread t(2, [] {
        // The last error is kept per thread, so it is set on the thread that reports it.
        // ERROR_ACCESS_DENIED is the 5 in the expected text.
        SetLastError(ERROR_ACCESS_DENIED);
        RTSC_WindowsApiFailure("CreateThread", "CreateClockTickHandler");
      });
    }
    fflush(stdout);
    text = capture.Text();
  }
  EXPECT_EQ(text,
            "\r\nRTS: *** Internal Failure: Error executing CreateThread while CreateClockTickHandler\r\n"
            "Windows NT Error Code 5\r\n");
  EXPECT_EQ(gDisasterDeclared, 0);
  EXPECT_EQ(gConsoleOwner, -1);
  EXPECT_EQ(gConsoleLockedForRTSC, 0);
  // Another thread gets the console: nothing was left held.
  int entered = 0;
  {
    Thread t(3, [&] {
      entered = TryEnterCriticalSection(&gConsoleLock);
      if (entered) LeaveCriticalSection(&gConsoleLock);
    });
  }
  EXPECT_EQ(entered, 1);
}

TEST_F(ConsoleLock, WindowsApiFailureInDebugModeKeepsALockTheCallerHeld) {
  gDebugMode = 1;
  SetWorkerNumber(2);
  // Here the caller owns the console before the failure, unlike in the test above. The report must
  // leave that ownership alone, and the caller's own unlock must still work.
  RTSC_MIRVALDOThread_ConsoleLockStream();
  RTSC_WindowsApiFailure("SuspendThread", "testing");
  EXPECT_EQ(gConsoleOwner, 2);
  EXPECT_EQ(gDisasterDeclared, 0);
  RTSC_MIRVALDOThread_ConsoleUnlockStream();
  EXPECT_EQ(gConsoleOwner, -1);
}

TEST_F(ConsoleLock, WorkerFlushesWhatAnOrdinaryFunctionWroteBeforeItWrites) {
  // Checked after the capture ends: a failure message would land in the captured file.
  std::string before, seen;
  // Starts at 1 so that the final 0 shows that the worker's reading took place.
  uint8_t needsFlush = 1;
  {
    StdoutCapture capture;
    {
      Thread tick(-3, [] {
        if (RTSC_ClockTick_ConsoleTryLockStream()) {
          fputs("RTS: tick 1\n", stdout);   // a buffered write
          RTSC_ConsoleUnlockStream();
        }
      });
    }
    before = capture.Text();   // still in the stream's buffer
    Thread worker(5, [&] {
      RTSC_MIRVALDOThread_ConsoleLockStream();
      // Read directly after the lock with no fflush in the test, so the tick's text can only be in
      // the file because taking the lock flushed it.
      seen = capture.Text();
      needsFlush = gConsoleNeedsFlush;
      RTSC_MIRVALDOThread_ConsoleUnlockStream();
    });
    worker.Join();
  }
  EXPECT_EQ(before, "");
  EXPECT_EQ(seen, "RTS: tick 1\r\n");
  EXPECT_EQ(needsFlush, 0);
}

TEST_F(ConsoleLock, SkippedClockTickPrintWritesNothing) {
  std::string text;
  {
  StdoutCapture capture;
  Event held, release;
  Thread worker(3, [&] {
    RTSC_MIRVALDOThread_ConsoleLockStream();
    held.Set();
    release.Wait();
    RTSC_MIRVALDOThread_ConsoleUnlockStream();
  });
  held.Wait();
  {
    Thread tick(-3, [] { RTSC_ConsoleTryAtomicRTS_printf(3, "hidden\n"); });
  }
  release.Set();
  worker.Join();
  // Without this flush an empty capture could also mean text still waiting in the buffer.
  fflush(stdout);
  text = capture.Text();
  }
  EXPECT_EQ(text, "");
}

TEST_F(ConsoleLock, AfterAForcedTakeoverOutputGoesStraightToTheHandle) {
  std::string text;
  {
    StdoutCapture capture;
    // Set by hand, with no real takeover. The three calls below then yield "a1\r\nb", "\r\n" for
    // U+2028, and "w\r\n".
    gConsoleForced = 1;
    RTSC_printf("a%u\nb", 1u);
    RTSC_PutWideChar(0x2028);
    RTSC_PutString(L"w\n");
    text = capture.Text();   // no flush needed
    gConsoleForced = 0;
  }
  EXPECT_EQ(text, "a1\r\nb\r\nw\r\n");   // line ends as text mode writes them
}

// ---- Crash report.

TEST_F(ConsoleLock, CrashReportPrintsRegistersAndStackUpToTheLastNonZeroWord) {
  // In the first case the last non-zero word is at index 2, so three lines are printed and the two
  // zeros after it are not. If all words are zero, the first is still printed.
  struct { std::vector<uint32_t> words; std::string stackLines; } cases[] = {
      {{0x11, 0, 0x33, 0, 0}, "StackContent[0] 1000 = 11\r\nStackContent[1] 1004 = 0\r\nStackContent[2] 1008 = 33\r\n"},
      {{0, 0, 0}, "StackContent[0] 1000 = 0\r\n"},
  };
  for (auto &c : cases) {
    gCrashContext = CONTEXT{};
    gCrashContext.Eip = 0x401000;
    gCrashContext.Eax = 1;
    gCrashContext.Ebx = 2;
    gCrashContext.Ecx = 3;
    gCrashContext.Edx = 4;
    gCrashContext.Esi = 5;
    gCrashContext.Edi = 6;
    gCrashContext.Ebp = 7;
    gCrashContext.Esp = 0x1000;
    gCrashContext.EFlags = 0x246;
    // The array is global, so words from the case before would otherwise show up in this report.
    for (int i = 0; i < kCrashStackWords; i++) gCrashStack[i] = 0;
    for (size_t i = 0; i < c.words.size(); i++) gCrashStack[i] = c.words[i];
    gCrashStackCount = c.words.size();
    std::string text;
    {
      StdoutCapture capture;
      PrintExceptionReport("main", 0xC0000005);
      fflush(stdout);
      text = capture.Text();
    }
    EXPECT_EQ(text, "\r\n*** Exception c0000005 in main() at 401000\r\n"
                    "    EIP=401000 EAX=1 EBX=2 ECX=3 EDX=4 ESI=5 EDI=6 EBP=7 ESP=1000 FLAGS=246\r\n" +
                        c.stackLines);
  }
  // A word in the last place counts as well.
  gCrashStack[kCrashStackWords - 1] = 9;
  std::string text;
  {
    StdoutCapture capture;
    PrintExceptionReport("ClockTickHandler", 0x80000003);
    fflush(stdout);
    text = capture.Text();
  }
  EXPECT_NE(text.find("*** Exception 80000003 in ClockTickHandler() at 401000"), std::string::npos);
  // Esp is 0x1000 and each word takes four bytes: 0x1000 + 4 * 999 = 0x1f9c. gCrashStackCount is
  // still 3 from the last case, so the expected length follows the last non-zero word, not that
  // count.
  EXPECT_NE(text.find("StackContent[999] 1f9c = 9\r\n"), std::string::npos);
  EXPECT_EQ(text.find("StackContent[1000]"), std::string::npos);
}

// ---- The disaster bridge.

TEST_F(ConsoleLock, CDisasterEntersTheStopWithTheMessageAndTheCallersReturnAddress) {
  static const wchar_t kMessage[] = L"Something impossible\n";
  // Set directly instead of through a disaster lock, so no critical section is entered and none
  // has to be left.
  gDisasterDeclared = 1;
  CallCDisaster(kMessage);
  // Compares the address, not the characters: the bridge has to hand on the caller's own pointer.
  EXPECT_EQ(gDisasterMessage, reinterpret_cast<uintptr_t>(kMessage));
  EXPECT_EQ(gDisasterPC, reinterpret_cast<uintptr_t>(&CDisasterReturn));
}

TEST_F(ConsoleLock, CDisasterWithoutTheDisasterLockSaysSo) {
  std::string text;
  {
    StdoutCapture capture;
    CallCDisaster(L"x");
    fflush(stdout);
    text = capture.Text();
  }
  // The message "x" is not part of the output, only the complaint about the lock is; the stop is
  // still expected to be entered with the caller's return address.
  EXPECT_EQ(text, "RTSC_C_Disaster called without locking output stream\r\n");
  EXPECT_EQ(gDisasterPC, reinterpret_cast<uintptr_t>(&CDisasterReturn));
}

// ---- Thunks.

struct ThunkCase {
  const char *name;
  void (*thunk)(void);
  // eax is both the value going in and the one expected back; for PutWideChar it is also the
  // character to write.
  uint32_t eax, w0, w1, w2;
};

TEST_F(ConsoleLock, ThunksPreserveEveryRegister) {
  SetWorkerNumber(4);
  static const wchar_t kFormat0[] = L"[thunk]\n";
  static const wchar_t kFormat1[] = L"[thunk %u]\n";
  static const wchar_t kFormat2[] = L"[thunk %u %x]\n";
  static const char kText[] = "[thunk text]\n";
  auto word = [](const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  // The order matters. The unlock follows the lock it undoes, and the disaster cases come last
  // because they keep the console. The first of them declares the disaster, so the second runs
  // with it already declared.
  const ThunkCase cases[] = {
      {"ConsoleLock", RTSThunkConsoleLock, 0x11111111, 0, 0, 0},
      {"ConsoleUnlock", RTSThunkConsoleUnlock, 0x22222222, 0, 0, 0},
      {"PutWideChar", RTSThunkPutWideChar, 'A', 0, 0, 0},
      {"PutWideChar line separator", RTSThunkPutWideChar, 0x2028, 0, 0, 0},
      {"Printf", RTSThunkPrintf, 0x33333333, word(kFormat0), 0, 0},
      {"PrintString", RTSThunkPrintString, 0x44444444, word(kText), 0, 0},
      {"Printf1", RTSThunkPrintf1, 0x55555555, word(kFormat1), 7, 0},
      {"Printf1Locked", RTSThunkPrintf1Locked, 0x66666666, word(kFormat1), 8, 0},
      {"Printf2", RTSThunkPrintf2, 0x77777777, word(kFormat2), 9, 0xabc},
      {"ConsoleLockDisasterNative", RTSThunkConsoleLockDisasterNative, 0x88888888, 0, 0, 0},
      {"ConsoleLockDisaster declared", RTSThunkConsoleLockDisaster, 0x99999999, 0, 0, 0},
  };
  for (const ThunkCase &c : cases) {
    uint32_t after[8] = {};
    RunThunk(reinterpret_cast<void *>(c.thunk), c.eax, c.w0, c.w1, c.w2, after);
    uint32_t want[8] = {c.eax, kEbx, kEcx, kEdx, kEsi, kEdi, kEbp, 0};
    // Index 0 is eax, 1 to 6 are ebx, ecx, edx, esi, edi and ebp, and 7 is the change of esp.
    for (int i = 0; i < 8; i++) EXPECT_EQ(after[i], want[i]) << c.name << " register " << i;
  }
  fflush(stdout);
  EXPECT_EQ(gConsoleOwner, 4);   // the disaster lock keeps the console
  // The disaster thunk ran on this thread and left the section entered; later tests on other
  // threads would block on it.
  LeaveCriticalSection(&gConsoleLock);
}

TEST_F(ConsoleLock, PutWideCharThunkWritesALineSeparatorAsALineEnd) {
  std::string text;
  uint32_t eaxAfter[4];
  const uint32_t units[4] = {0x41u, 0x2028u, 0x42u, 0x0Au};
  {
    StdoutCapture capture;
    for (int i = 0; i < 4; i++) {
      uint32_t after[8];
      RunThunk(reinterpret_cast<void *>(RTSThunkPutWideChar), units[i], 0, 0, 0, after);
      eaxAfter[i] = after[0];
    }
    fflush(stdout);
    text = capture.Text();
  }
  // Compared after the capture has ended, because a failure message goes to stdout and would
  // otherwise be mixed into the captured text.
  for (int i = 0; i < 4; i++) EXPECT_EQ(eaxAfter[i], units[i]);
  EXPECT_EQ(text, "A\r\nB\r\n");
}

TEST_F(ConsoleLock, DisasterThunkLeavesAGrainStackAndComesBack) {
  SetWorkerNumber(5);
  std::vector<uint32_t> grainStack(1024);
  // The stack grows down from here, with 1008 words below it. The 16 words above keep small reads
  // past the top inside the vector.
  void *top = grainStack.data() + grainStack.size() - 16;
  // The test runs on the main thread, whose slots outlive it, so both values are put back at the
  // end.
  void *savedTos = TlsGetValue(TLS_INDEX_TOS);
  void *savedGcb = TlsGetValue(TLS_INDEX_GCB);
  // The slot gets the value that ebx has in the call, so the two agree when the thunk is entered.
  TlsSetValue(TLS_INDEX_GCB, reinterpret_cast<void *>(static_cast<uintptr_t>(kEbx)));
  uint32_t after[8] = {};
  RunThunkOnGrainStack(reinterpret_cast<void *>(RTSThunkConsoleLockDisaster), 0x12345678, top, after);
  uint32_t want[8] = {0x12345678, kEbx, kEcx, kEdx, kEsi, kEdi, kEbp, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(after[i], want[i]) << "register " << i;
  EXPECT_EQ(gDisasterDeclared, 1);
  EXPECT_EQ(gConsoleOwner, 5);
  // The grain stack pointer was kept in its slot while the thunk ran on the native stack.
  uint32_t tos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(TLS_INDEX_TOS)));
  uint32_t grainLow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(grainStack.data()));
  EXPECT_GT(tos, grainLow);
  // Strictly below the top, because the call itself has already put words on the grain stack when
  // its pointer is saved.
  EXPECT_LT(tos, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(top)));
  LeaveCriticalSection(&gConsoleLock);
  TlsSetValue(TLS_INDEX_TOS, savedTos);
  TlsSetValue(TLS_INDEX_GCB, savedGcb);
}

}  // namespace
