// The blocking system handlers: console input, sleep and the native-signal test. Each handler
// hands its argument words to a helper thread and returns at once; the helper makes the
// blocking call and signals the event that the program's grain waits on.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cwchar>
#include "ForeignFunctions.h"

namespace {

const uint32_t kCompleted = 1;

// The word is itself the event handle, while a word read through Pointer is the address of the
// caller's storage. Mixing the two up compiles, because both are plain 32-bit words in the
// context.
void *EventWord(const FFHelperContext *c, int i) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(c->word[i]));
}
template <typename T>
T *Pointer(const FFHelperContext *c, int i) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(c->word[i]));
}

// Fills w from index 0 in argument order, which is the index order the helper reads back. Entries
// past the list stay uninitialised, so the count given to FFStartBlockingCall must equal the
// list's length, and the list may not exceed FF_CONTEXT_WORDS.
void Words(uint32_t (&w)[FF_CONTEXT_WORDS], std::initializer_list<const void *> args) {
    int i = 0;
    for (const void *a : args) w[i++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
}

void InputTrace(const char *text) {
    if (gConsoleInputTrace) {
        fputs(text, stdout);
        // Flushed at once so that the text is visible before the thread goes on to block.
        fflush(stdout);
    }
}

// Context words: buffer, length, event.
unsigned long __stdcall FF_GetConsoleStringThread(void *arg) {
    InputTrace("ff_GetConsoleString thread start\n");
    FFHelperContext *c = FFHelperThreadBegin(arg, "FF_GetConsoleString");
    auto *buffer = Pointer<wchar_t>(c, 0);
    auto *length = Pointer<int32_t>(c, 1);
    RTSC_ConsoleLockStream();
    InputTrace("ff_GetConsoleString thread locked stream\n");
    // On entry *length is the buffer's capacity in units, terminator included; on exit it is the
    // units read, newline included. With 80 and the input "abc" plus Enter, it ends as 4. A
    // capacity of 0 or less skips the read and takes the failure path. The console lock is held
    // for the whole wait.
    wchar_t *got = *length > 0 ? fgetws(buffer, *length, stdin) : nullptr;
    if (got == nullptr) {
        printf("RTSC: ff_GetConsoleStringThread failed status = %X\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(got)));
        fflush(stdout);
    }
    InputTrace("ff_GetConsoleString thread fgetts returned\n");
    // Nothing was read at end of input: the buffer may hold anything, even no terminator.
    *length = got != nullptr ? static_cast<int32_t>(wcslen(buffer)) : 0;
    void *event = EventWord(c, 2);
    // The length is stored before this signal, since the waiting grain may read it as soon as it
    // wakes.
    RTSEventSignalNative(event, &kCompleted, 1);
    RTSC_ConsoleUnlockStream();
    InputTrace("ff_GetConsoleString thread unlocked stream\n");
    free(c);
    return 0;
}

// Context words: value, event.
unsigned long __stdcall FF_GetConsoleIntegerThread(void *arg) {
    FFHelperContext *c = FFHelperThreadBegin(arg, "FF_GetConsoleInteger");
    RTSC_ConsoleLockStream();
    wscanf(L"%u", Pointer<uint32_t>(c, 0));
    RTSEventSignalNative(EventWord(c, 1), &kCompleted, 1);
    RTSC_ConsoleUnlockStream();
    free(c);
    return 0;
}

// Context words: address of a double, event.
unsigned long __stdcall FF_GetConsoleFloatThread(void *arg) {
    FFHelperContext *c = FFHelperThreadBegin(arg, "FF_GetConsoleFloat");
    auto *result = Pointer<double>(c, 0);
    RTSC_ConsoleLockStream();
    *result = 0.0;
    // %f stores a float, so the value is read into one and then widened; input 0.1 arrives as
    // about 0.1000000015. If nothing parses, the 0.0 stored above is the result.
    float value = 0.0f;
    if (wscanf(L"%f", &value) == 1) *result = static_cast<double>(value);
    RTSEventSignalNative(EventWord(c, 1), &kCompleted, 1);
    RTSC_ConsoleUnlockStream();
    free(c);
    return 0;
}

// Context words: milliseconds, event.
unsigned long __stdcall FF_SleepThread(void *arg) {
    FFHelperContext *c = FFHelperThreadBegin(arg, "FF_Sleep");
    // The duration is read here, on the helper thread, so the caller's word must still be valid
    // after ff_Sleep returns. 0xFFFFFFFF is INFINITE to Sleep, and the event would then not be
    // signalled.
    Sleep(*Pointer<uint32_t>(c, 0));
    FFHelperThreadEnd(c, EventWord(c, 1), &kCompleted, 1);
    return 0;
}

// Context words: test event, test number, completion event.
unsigned long __stdcall ff_SignalTestThread(void *arg) {
    FFHelperContext *c = FFHelperThreadBegin(arg, "FF_SignalTest");
    void *test = EventWord(c, 0);
    uint32_t number = *Pointer<uint32_t>(c, 1);
    FFTrace(L"ff_SignalTestThread: testnum = %u", number);
    // Raises the pending count once for each signal of the test event, just before it. Paths that
    // leave without signalling that event must not call it.
    auto owe = [] { __atomic_add_fetch(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST); };
    switch (number) {
    case 1: {
        const uint32_t w[1] = {1728};
        owe();
        RTSEventSignalNative(test, w, 1);
        break;
    }
    case 2: {
        const uint32_t w[2] = {47, 79};
        owe();
        RTSEventSignalNative(test, w, 2);
        break;
    }
    case 3: {
        const uint32_t w[3] = {101, 99, 98};
        owe();
        RTSEventSignalNative(test, w, 3);
        break;
    }
    case 4: {
        auto *w = static_cast<uint32_t *>(malloc(24));
        if (w == nullptr) break;
        const double d = 2.25;
        uint32_t halves[2];
        // The double travels as two words, low half first: 2.25 is 0x4002000000000000, so the
        // payload is 21, 0, 0x40020000, 17.
        memcpy(halves, &d, sizeof d);
        w[0] = 21;
        w[1] = halves[0];
        w[2] = halves[1];
        w[3] = 17;
        owe();
        RTSEventSignalNative(test, w, 4);
        free(w);
        break;
    }
    case 100: {
        // The polled word is the address of a number; the reply is the address of a new word
        // holding that number plus one, so 41 is answered with 42. The reset stands between poll
        // and signal so that it cannot undo the reply.
        uint32_t address = RTSEventPollNative(test);
        auto *word = static_cast<uint32_t *>(malloc(4));
        if (word == nullptr) break;
        *word = *reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(address)) + 1;
        RTSEventResetNative(test);
        const uint32_t w[1] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word))};
        owe();
        RTSEventSignalNative(test, w, 1);
        break;
    }
    default:
        printf("No test number %u\n", number);
        fflush(stdout);
        break;
    }
    // Every case arrives here, an unknown number or a failed allocation included, so the
    // completion event is signalled even when the test event was not.
    FFHelperThreadEnd(c, EventWord(c, 2), &kCompleted, 1);
    return 0;
}

}  // namespace

// Only addresses are handed over, so buffer and length must stay valid until the event is
// signalled.
extern "C" void ff_GetConsoleString(wchar_t *buffer, int32_t *length, void *event) {
    InputTrace("ff_GetConsoleString called\n");
    uint32_t w[FF_CONTEXT_WORDS];
    Words(w, {buffer, length, event});
    FFStartBlockingCall(FF_GetConsoleStringThread, event, w, 3);
    InputTrace("ff_GetConsoleString exit\n");
}

extern "C" void ff_GetConsoleInteger(uint32_t *value, void *event) {
    uint32_t w[FF_CONTEXT_WORDS];
    Words(w, {value, event});
    FFStartBlockingCall(FF_GetConsoleIntegerThread, event, w, 2);
}

extern "C" void ff_GetConsoleFloat(double *value, void *event) {
    uint32_t w[FF_CONTEXT_WORDS];
    Words(w, {value, event});
    FFStartBlockingCall(FF_GetConsoleFloatThread, event, w, 2);
}

extern "C" void ff_Sleep(const uint32_t *milliseconds, void *event) {
    uint32_t w[FF_CONTEXT_WORDS];
    Words(w, {milliseconds, event});
    FFStartBlockingCall(FF_SleepThread, event, w, 2);
}

extern "C" void ff_SignalTest(void *testEvent, const uint32_t *number, void *completion) {
    uint32_t w[FF_CONTEXT_WORDS];
    Words(w, {testEvent, number, completion});
    // The completion event is the one passed as the call's event; the test event travels only as
    // context word 0.
    FFStartBlockingCall(ff_SignalTestThread, completion, w, 3);
}
