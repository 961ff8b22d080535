// The system handlers and the support functions, called directly as ordinary functions.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "ForeignFunctions.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"

namespace {

// Runs f with standard output going to a file and returns the bytes written.
template <typename F> std::string CaptureStdout(F f) {
    char path[MAX_PATH];
    // A unique number of 0 makes the call create the file, so _open below needs no _O_CREAT.
    GetTempFileNameA(".", "cap", 0, path);
    // Text buffered before the switch must reach the real output, or it would turn up in the
    // capture.
    fflush(stdout);
    int saved = _dup(1);
    // Text mode writes \n as \r\n and the file is read back in binary, so expected strings must
    // end in \r\n.
    int fd = _open(path, _O_WRONLY | _O_TRUNC | _O_TEXT);
    _dup2(fd, 1);
    f();
    // Flush while descriptor 1 still points at the file, otherwise the tail of the output is lost
    // to the restored stdout.
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    _close(fd);
    std::string text;
    if (FILE *in = fopen(path, "rb")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
        fclose(in);
    }
    DeleteFileA(path);
    return text;
}

TEST(Handlers, DefaultHandlerCopiesTheWord) {
    const uint32_t values[] = {0, 1, 77, 100000};
    for (uint32_t v : values) {
        // The start value differs from each input, so a handler that stores nothing fails.
        uint32_t out = 0xDEAD;
        ff_Dummy(&v, &out);
        EXPECT_EQ(out, v);
    }
    uint32_t same = 9;  // one word as both: the store of 0 ends the count at once
    ff_Dummy(&same, &same);
    EXPECT_EQ(same, 0u);
}

TEST(Handlers, LowAndHighWord) {
    struct Case {
        uint32_t in, low, high;
    };
    // The last two rows fill one half only, which shows up any mixing of the halves.
    const Case cases[] = {{0x12345678, 0x5678, 0x1234}, {0, 0, 0}, {0xFFFFFFFF, 0xFFFF, 0xFFFF},
                          {0x0000FFFF, 0xFFFF, 0}, {0xFFFF0000, 0, 0xFFFF}};
    for (const Case &c : cases) {
        // Operand and result share one word, so each handler needs its own copy: 0x12345678
        // becomes 0x5678 in one and 0x1234 in the other.
        uint32_t low = c.in, high = c.in;
        ff_LOWORD(&low);
        ff_HIWORD(&high);
        EXPECT_EQ(low, c.low) << std::hex << c.in;
        EXPECT_EQ(high, c.high) << std::hex << c.in;
    }
}

TEST(Handlers, ConsoleIntegerText) {
    struct Case {
        int32_t value;
        const wchar_t *text;
    };
    // Zero and positive values carry a plus sign. INT_MIN is here because its magnitude,
    // 2147483648, does not fit an int32_t and plain negation would overflow.
    const Case cases[] = {{0, L"+0"},   {5, L"+5"},   {-7, L"-7"},
                          {INT_MIN, L"-2147483648"}, {INT_MAX, L"+2147483647"}, {-1, L"-1"}};
    for (const Case &c : cases) {
        wchar_t area[20];
        // The returned count delimits the text, so the test relies on no terminator. The longest
        // result takes 11 of the 20 units.
        int32_t n = FormatConsoleInteger(c.value, area);
        EXPECT_EQ(std::wstring(area, n), c.text) << c.value;
    }
}

TEST(Handlers, IsNanOnTheBits) {
    struct Case {
        uint64_t bits;
        uint32_t nan;
    };
    // A NaN has all exponent bits set and a nonzero fraction; infinity has the same exponent with
    // a zero fraction. The third row sets only the lowest fraction bit, so a check of the upper
    // word alone would miss it.
    const Case cases[] = {
        {0x7FF8000000000000ull, 1},  // quiet NaN
        {0xFFF8000000000000ull, 1},  // negative quiet NaN
        {0x7FF0000000000001ull, 1},  // signalling NaN
        {0x7FF0000000000000ull, 0},  // infinity
        {0xFFF0000000000000ull, 0},  // minus infinity
        {0x8000000000000000ull, 0},  // minus zero
        {0x3FF0000000000000ull, 0},  // 1.0
        {0x0000000000000001ull, 0},  // smallest denormal
    };
    for (const Case &c : cases) {
        uint32_t result = 0xDEAD;
        ff_IsNan(&c.bits, &result);
        EXPECT_EQ(result, c.nan) << std::hex << c.bits;
    }
}

// One test: the generator is seeded by the first call of the process only.
TEST(Handlers, RandomNat) {
    uint32_t n = 0;
    ff_RandomNat(&n);  // first call with 0: the fixed seed, so the sequence repeats per run
    EXPECT_EQ(n, 0u);
    // The expected values come from the same seed, drawn in the order of the handler calls below.
    // This holds only while a call with these small bounds takes one rand() and reduces it by
    // remainder.
    srand(0xBB40FE06u);
    uint32_t e1 = static_cast<uint32_t>(rand()) % 10, e2 = static_cast<uint32_t>(rand()) % 1000;
    srand(0xBB40FE06u);  // back to where the handler's first call left the generator
    uint32_t d1 = 10, d2 = 1000;
    ff_RandomNat(&d1);
    ff_RandomNat(&d2);
    EXPECT_EQ(d1, e1);
    EXPECT_EQ(d2, e2);

    struct Case {
        uint32_t n;
    };
    // 32767 is RAND_MAX in Microsoft's C runtime, so the larger bounds go past what one rand() can
    // return; the last two also exceed the signed range.
    const Case cases[] = {{1}, {2}, {32767}, {32768}, {100000}, {0x80000000u}, {0xFFFFFFFFu}};
    for (const Case &c : cases)
        for (int i = 0; i < 200; i++) {
            // The word carries the bound in and the result out, so it is reloaded for each draw.
            uint32_t v = c.n;
            ff_RandomNat(&v);
            ASSERT_LT(v, c.n) << c.n;
        }
    uint32_t one = 1;
    ff_RandomNat(&one);
    EXPECT_EQ(one, 0u);
}

TEST(Handlers, CommandLineAndObjectFileNameCopies) {
    struct Case {
        int32_t length;
        const wchar_t *copied;
    };
    // The length goes in as the room available and comes back as the count copied: 3 gives "abc",
    // 100 is cut to the 6 units present, and -5 counts as 0.
    const Case cases[] = {{3, L"abc"}, {0, L""}, {-5, L""}, {6, L"abcdef"}, {100, L"abcdef"}};
    // The pointer is global to the process, so it is put back at the end for later tests.
    const wchar_t *savedArguments = gProgramArguments;
    gProgramArguments = L"abcdef";
    wcscpy(gObjectFullPath, L"abcdef");
    for (const Case &c : cases) {
        for (int which = 0; which < 2; which++) {
            wchar_t buffer[16];
            // The filler makes a stray terminator visible: after copying 3 units, buffer[3] must
            // still be '#'.
            wmemset(buffer, L'#', 16);
            int32_t length = c.length;
            if (which == 0)
                ff_GetCommandLine(buffer, &length);
            else
                ff_GetObjectFileName(buffer, &length);
            size_t n = wcslen(c.copied);
            EXPECT_EQ(length, static_cast<int32_t>(n)) << which << " " << c.length;
            EXPECT_EQ(std::wstring(buffer, n), c.copied);
            EXPECT_EQ(buffer[n], L'#') << "no terminator is written";
        }
    }
    gProgramArguments = L"";
    int32_t length = 5;
    wchar_t buffer[4];
    ff_GetCommandLine(buffer, &length);
    EXPECT_EQ(length, 0);
    gProgramArguments = savedArguments;
    gObjectFullPath[0] = 0;
}

TEST(Handlers, ObjectFileNameStopsAtItsLimit) {
    // A full buffer has no terminator: the copy must stop at the buffer's end.
    wmemset(gObjectFullPath, L'x', kObjectFullPathUnits);
    // The request of 400 has to be larger than kObjectFullPathUnits, so that the source's limit
    // and not the caller's length ends the copy.
    static wchar_t buffer[400];
    int32_t length = 400;
    ff_GetObjectFileName(buffer, &length);
    EXPECT_EQ(length, kObjectFullPathUnits);
    // This restores a terminator, which the filled array lacks; code that looks for one would run
    // past the end.
    gObjectFullPath[0] = 0;
}

TEST(Handlers, ExitStatusTraceSwitchAndCodePage) {
    uint32_t saved = gExitStatus;
    // The two large values check that all 32 bits are kept, including the sign bit.
    const uint32_t statuses[] = {0, 3, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t s : statuses) {
        ff_SetExitStatus(&s);
        EXPECT_EQ(gExitStatus, s);
    }
    gExitStatus = saved;
    uint32_t on = 1, off = 0;
    ff_SetSystemDebug(&on);
    EXPECT_EQ(gFFTraceSwitch, 1u);
    ff_SetSystemDebug(&off);
    EXPECT_EQ(gFFTraceSwitch, 0u);
    uint32_t cp = 0;
    ff_GetANSICodePage(&cp);
    EXPECT_EQ(cp, GetACP());
    EXPECT_EQ(gInSystemCode[0], 0);
}

TEST(Handlers, CurrentTimeRecord) {
    uint16_t record[10];
    // A field left unwritten reads 65535 and breaks its upper bound below.
    memset(record, 0xFF, sizeof record);
    time_t before = time(nullptr);
    ff_GetCurrentTime(record);
    time_t after = time(nullptr);
    EXPECT_EQ(record[0], 0);
    // localtime returns a pointer to shared storage, so each result is copied by value before it
    // can be overwritten.
    struct tm lo = *localtime(&before), hi = *localtime(&after);
    // The clock may pass into a new year between the two readings, hence a range and not one
    // value.
    EXPECT_GE(record[1], lo.tm_year);
    EXPECT_LE(record[1], hi.tm_year);
    EXPECT_LE(record[2], 11);
    EXPECT_LE(record[3], 365);
    EXPECT_GE(record[4], 1);
    EXPECT_LE(record[4], 31);
    EXPECT_LE(record[5], 6);
    EXPECT_LE(record[6], 23);
    EXPECT_LE(record[7], 59);
    // struct tm allows 60 for a leap second.
    EXPECT_LE(record[8], 60);
    EXPECT_LE(record[9], 999);
    if (before == after) {  // the same second: the fields must be that second's
        EXPECT_EQ(record[3], lo.tm_yday);
        EXPECT_EQ(record[6], lo.tm_hour);
        EXPECT_EQ(record[7], lo.tm_min);
        EXPECT_EQ(record[8], lo.tm_sec);
    }
}

TEST(Trace, DirectivesAndSwitch) {
    float f = 2.5f;
    wchar_t ch = L'Q';
    struct Case {
        uint32_t on;
        std::string expected;
    };
    // %c and %f take pointers, while %d, %u and %s take the value itself. %x is no known
    // directive: it loses its percent sign, prints x and uses up no argument.
    const Case cases[] = {{0, ""}, {1, "a Q 7 4294967295 2.500000 str % x\r\n"}};
    for (const Case &c : cases) {
        gFFTraceSwitch = c.on;
        std::string out = CaptureStdout([&] {
            FFTrace(L"a %c %d %u %f %s %% %x", &ch, 7u, 0xFFFFFFFFu, &f, L"str");
        });
        EXPECT_EQ(out, c.expected) << c.on;
    }
    gFFTraceSwitch = 1;
    // A lone % at the end prints nothing, and the line end still follows.
    EXPECT_EQ(CaptureStdout([] { FFTrace(L"ends in %"); }), "ends in \r\n");
    gFFTraceSwitch = 0;
    EXPECT_EQ(gFFTraceBusy, 0);
}

TEST(ThreadName, NamingReturnsAndKeepsTheExceptionChain) {
    void *before, *after;
    // On 32-bit Windows fs:0 holds the head of the thread's exception handler chain. A handler
    // frame pushed while naming the thread must be gone again on return.
    asm volatile("movl %%fs:0, %0" : "=r"(before));
    SetThreadName(static_cast<uint32_t>(-1), "unit test thread");
    SetThreadName(GetCurrentThreadId(), "unit test thread");
    SetThreadName(0x7FFFFFF0u, "no such thread");
    asm volatile("movl %%fs:0, %0" : "=r"(after));
    EXPECT_EQ(before, after);
}

// A helper thread is no worker: it says so in its thread number.
struct HelperProbe {
    // Written last by the helper and polled by the test; once it is nonzero the other fields are
    // complete.
    volatile LONG done;
    uintptr_t threadId;
    uint32_t words[FF_CONTEXT_WORDS];
};
HelperProbe gProbe;

unsigned long __stdcall ProbeHelper(void *context) {
    FFHelperContext *c = FFHelperThreadBegin(context, "FF_Probe");
    gProbe.threadId = reinterpret_cast<uintptr_t>(TlsGetValue(TLS_INDEX_THREADID));
    // The words are copied out first because the helper owns the context and frees it next.
    memcpy(gProbe.words, c->word, sizeof gProbe.words);
    free(c);
    // Takes back the one completion that starting the call added, which the test checks by
    // comparing the count before and after.
    __atomic_fetch_sub(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
    // This must stay last: the interlocked store makes the earlier writes visible to the waiting
    // test.
    InterlockedExchange(&gProbe.done, 1);
    return 0;
}

TEST(Helper, ThreadGetsTheWordsAndANonWorkerNumber) {
    // Clears done as well; a stale 1 would end the wait before the helper has run.
    gProbe = {};
    int32_t pending = gPendingForeignCompletions;
    const uint32_t words[] = {11, 22, 33};
    FFStartBlockingCall(ProbeHelper, nullptr, words, 3);
    while (gProbe.done == 0) Sleep(1);
    EXPECT_EQ(static_cast<int32_t>(gProbe.threadId), THREADID_FOREIGN_HELPER);
    EXPECT_EQ(gProbe.words[0], 11u);
    EXPECT_EQ(gProbe.words[1], 22u);
    EXPECT_EQ(gProbe.words[2], 33u);
    EXPECT_EQ(gPendingForeignCompletions, pending);
}

}  // namespace
