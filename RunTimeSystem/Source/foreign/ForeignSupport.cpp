// The support of every handler: the name table, the per-worker words of a foreign call,
// the trace printer, the default handler and the helper-thread pattern of blocking calls.
#include <windows.h>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ForeignFunctions.h"
#include "RTSRecords.h"

extern "C" {

volatile uint32_t gFFTraceSwitch = 0;
volatile int32_t gFFTraceBusy = 0;

// The name table, in number order, from the one list of foreign functions.
#define FF_BUILT(n, name) {n, L"" #name},
#define FF_LATER(n, name) {n, L"" #name},
#define FF_UNNAMED(n)
#define FF_UNNAMED_BUILT(n, name)
#define FF_NAMEONLY(n, text) {n, L"" text},
extern constexpr ForeignFunctionName ForeignFunctionNameTable[] = {
#include "ForeignFunctions.def"
};
#undef FF_BUILT
#undef FF_LATER
#undef FF_UNNAMED
#undef FF_UNNAMED_BUILT
#undef FF_NAMEONLY
extern const uint32_t ForeignFunctionNameCount = std::size(ForeignFunctionNameTable);

}  // extern "C"

namespace {
constexpr bool NamesAscend() {
    for (size_t i = 1; i < std::size(ForeignFunctionNameTable); i++)
        if (ForeignFunctionNameTable[i - 1].number >= ForeignFunctionNameTable[i].number)
            return false;
    return true;
}
static_assert(NamesAscend(), "the foreign-function list must be in ascending number order");
}  // namespace

extern "C" void ff_Dummy(const uint32_t *in, uint32_t *out) {
    *out = 0;
    while (*out != *in) *out += 1;
}

extern "C" void FFTrace(const wchar_t *format, ...) {
    if (gFFTraceSwitch == 0) return;
    while (gFFTraceBusy != 0) YieldProcessor();
    gFFTraceBusy = 1;
    va_list args;
    va_start(args, format);
    for (const wchar_t *p = format; *p != 0; p++) {
        if (*p != L'%') {
            putwchar(*p);
            continue;
        }
        p++;
        switch (*p) {
        case 0:
            p--;  // a lone % at the end prints nothing
            break;
        case L'c':
            wprintf(L"%lc", *va_arg(args, const wchar_t *));
            break;
        case L'd':
        case L'u':
            wprintf(L"%u", va_arg(args, unsigned));
            break;
        case L'f':
            wprintf(L"%f", static_cast<double>(*va_arg(args, const float *)));
            break;
        case L's':
            wprintf(L"%ls", va_arg(args, const wchar_t *));
            break;
        default:
            putwchar(*p);
            break;
        }
    }
    va_end(args);
    putwchar(L'\n');
    gFFTraceBusy = 0;
}

// The pattern of a blocking call. The count of owed completions goes up before the thread
// exists, so the run cannot end between the handler's return and the helper's signal.
extern "C" void FFStartBlockingCall(FFHelperThreadFunction helper, void *event,
                                    const uint32_t *words, uint32_t count) {
    __atomic_fetch_add(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
    auto *context = static_cast<FFHelperContext *>(malloc(sizeof(FFHelperContext)));
    if (context != nullptr) {
        if (count > FF_CONTEXT_WORDS) count = FF_CONTEXT_WORDS;
        memcpy(context->word, words, count * sizeof(uint32_t));
        HANDLE thread = CreateThread(nullptr, 0, helper, context, 0, nullptr);
        if (thread != nullptr) {
            CloseHandle(thread);
            return;
        }
        free(context);
    }
    // No helper: the event gets its signal now, with the failure word 0 (or another word
    // where 0 is the event's marker, which would leave it unsignalled for later waits).
    const uint32_t failed = FFSignalWord(event, 0);
    RTSEventSignalNative(event, &failed, 1);
}

extern "C" uint32_t FFSignalWord(const void *event, uint32_t value) {
    if (event == nullptr || static_cast<const EventHeader *>(event)->marker != value) return value;
    return value == 0 ? FF_SIGNAL_INSTEAD_OF_MARKER_0 : 0;
}

extern "C" FFHelperContext *FFHelperThreadBegin(void *context, const char *name) {
    TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(THREADID_FOREIGN_HELPER));
    if (name != nullptr) SetThreadName(static_cast<uint32_t>(-1), name);
    return static_cast<FFHelperContext *>(context);
}

extern "C" void FFHelperThreadEnd(FFHelperContext *context, void *event,
                                  const uint32_t *payload, uint32_t count) {
    RTSEventSignalNative(event, payload, count);
    free(context);
}
