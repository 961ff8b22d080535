// Raw handles and named pipes: the program keeps Windows handles as words and passes them back.
// The read of a raw handle and the wait for a pipe's client end in a signal of the program's
// event; every other handler returns its result at once.
#include <windows.h>
#include <cwchar>
#include "ForeignFiles.h"
#include "ForeignFunctions.h"
#include "RTSRecords.h"

namespace {

// Handles travel as 32-bit program words, so INVALID_HANDLE_VALUE, which is -1, reaches the
// program as 0xFFFFFFFF and turns back into the same handle here.
HANDLE AsHandle(uint32_t word) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(word)); }
uint32_t AsWord(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
// The size of the array includes the terminator, hence the -1: 20 bytes are 10 units of 2 bytes,
// less one is 9.
constexpr uint32_t kPipePrefixUnits = sizeof kPipePrefix / sizeof(wchar_t) - 1;
static_assert(kPipePrefixUnits == 9);
// Prefix, longest name and terminator fill the name buffer exactly; ff_CreateNamedPipe builds its
// name on the stack and relies on this sum.
static_assert(kPipePrefixUnits + FF_PIPE_MAX_NAME + 1 == FF_PIPE_NAME_UNITS);

// The argument words of ff_ConnectNamedPipe in its helper's context.
enum ConnectWord { kConnectHandle, kConnectStatus, kConnectEvent };

}  // namespace

// Without a status word nothing is opened, since a failure could not be reported. A failed open
// stores 0xFFFFFFFF as the handle and the Windows error code as the status, while the pipe
// creation below has one fixed failure code.
extern "C" void ff_CreateFile(const wchar_t *path, const uint32_t *access, const uint32_t *share,
                              const uint32_t *disposition, const uint32_t *flags,
                              uint32_t *handle, uint32_t *status) {
    if (status == nullptr) return;
    if (path == nullptr || access == nullptr || share == nullptr || disposition == nullptr ||
        flags == nullptr || handle == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    FFTrace(L"ff_CreateFile : %s", path);
    // Only plain stores may stand between this call and GetLastError, because another system call
    // could replace the error code.
    HANDLE h = CreateFileW(path, *access, *share, nullptr, *disposition, *flags, nullptr);
    *handle = AsWord(h);
    *status = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

// The program's word keeps its old value after the close. Windows may give the same number to a
// later handle, so the word must not be used again.
extern "C" void ff_CloseHandle(const uint32_t *handle) {
    if (handle != nullptr) CloseHandle(AsHandle(*handle));
}

// On a pipe's server end this blocks until the client has read everything, which makes it the step
// to take before ff_DisconnectNamedPipe.
extern "C" void ff_FlushFileBuffer(const uint32_t *handle) {
    if (handle != nullptr) FlushFileBuffers(AsHandle(*handle));
}

// The read runs on the calling worker and holds it until ReadFile returns; only the notification
// goes through the event. The signal carries 1 whatever the outcome, so the program must look at
// the status and the count. The end of a disk file is status 0 with a count of 0.
extern "C" void ff_ReadFile2(const uint32_t *handle, void *buffer, const uint32_t *count,
                             uint32_t *read, void *event, uint32_t *status) {
    // The signal is owed before the read starts, as for a helper thread's.
    if (event != nullptr) __atomic_fetch_add(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
    // A null status skips the read but not the signal below: the count has already gone up, and a
    // waiter would otherwise stay blocked.
    if (status != nullptr) {
        if (handle == nullptr || count == nullptr || read == nullptr ||
            (buffer == nullptr && *count != 0)) {
            *status = ERROR_INVALID_PARAMETER;
        } else {
            // Starting from 0 gives the count a defined value even when the read fails at once.
            DWORD n = 0;
            BOOL ok = ReadFile(AsHandle(*handle), buffer, *count, &n, nullptr);
            *read = n;
            *status = ok ? 0 : GetLastError();
        }
    }
    // The signal comes last because the program may use the buffer, count and status as soon as it
    // wakes.
    if (event != nullptr) {
        const uint32_t payload[1] = {1};
        RTSEventSignalNative(event, payload, 1);
    }
}

// Any failure becomes FF_FILE_FAILED, so the Windows error code is not passed on. A null buffer is
// accepted for a count of 0.
extern "C" void ff_WriteFile2(const uint32_t *handle, const void *buffer, const uint32_t *count,
                              uint32_t *written, uint32_t *status) {
    if (status == nullptr) return;
    if (handle == nullptr || count == nullptr || written == nullptr ||
        (buffer == nullptr && *count != 0)) {
        *status = FF_FILE_FAILED;
        return;
    }
    DWORD n = 0;
    BOOL ok = WriteFile(AsHandle(*handle), buffer, *count, &n, nullptr);
    *written = n;
    *status = ok ? 0 : FF_FILE_FAILED;
}

// The program gives the bare name and the prefix is added here. Once the arguments pass the null
// check, the handle word is 0xFFFFFFFF on every failure path.
extern "C" void ff_CreateNamedPipe(const wchar_t *name, const uint32_t *openMode,
                                   const uint32_t *pipeMode, const uint32_t *maxInstances,
                                   const uint32_t *outSize, const uint32_t *inSize,
                                   const uint32_t *timeout, uint32_t *handle, uint32_t *status) {
    if (status == nullptr) return;
    if (name == nullptr || openMode == nullptr || pipeMode == nullptr ||
        maxInstances == nullptr || outSize == nullptr || inSize == nullptr ||
        timeout == nullptr || handle == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *handle = AsWord(INVALID_HANDLE_VALUE);
    // Looking one unit past the limit is enough to tell a name that is too long, and it bounds the
    // scan. A name of exactly FF_PIPE_MAX_NAME units still passes.
    size_t units = wcsnlen(name, FF_PIPE_MAX_NAME + 1);
    if (units > FF_PIPE_MAX_NAME) {
        *status = FF_FILE_FAILED;
        return;
    }
    wchar_t full[FF_PIPE_NAME_UNITS];
    wmemcpy(full, kPipePrefix, kPipePrefixUnits);
    wmemcpy(full + kPipePrefixUnits, name, units);
    // For the name "log" the terminator lands at index 9 + 3 = 12.
    full[kPipePrefixUnits + units] = 0;
    FFTrace(L"ff_CreateNamedPipe : %s", full);
    // Only clients on this machine: a pipe of the program is no service for the network.
    HANDLE h = CreateNamedPipeW(full, *openMode, *pipeMode | PIPE_REJECT_REMOTE_CLIENTS,
                                *maxInstances, *outSize, *inSize, *timeout, nullptr);
    *handle = AsWord(h);
    *status = h == INVALID_HANDLE_VALUE ? FF_FILE_FAILED : 0;
}

// The context holds the addresses of the program's handle and status words, not their values, so
// both must stay valid until the event is signalled.
extern "C" unsigned long __stdcall FF_ConnectNamedPipeThread(void *context) {
    FFHelperContext *c = FFHelperThreadBegin(context, "FF_ConnectNamedPipe");
    auto *handle = reinterpret_cast<const uint32_t *>(c->word[kConnectHandle]);
    auto *status = reinterpret_cast<uint32_t *>(c->word[kConnectStatus]);
    void *event = reinterpret_cast<void *>(c->word[kConnectEvent]);
    uint32_t result = 0;
    if (handle == nullptr) {
        result = ERROR_INVALID_PARAMETER;
    } else if (!ConnectNamedPipe(AsHandle(*handle), nullptr)) {
        // A client that came before the wait is connected all the same.
        DWORD error = GetLastError();
        // A client that was early counts as success, with status 0; other errors are passed on as
        // Windows codes.
        if (error != ERROR_PIPE_CONNECTED) result = error;
    }
    // The status must be stored before the signal, and FFHelperThreadEnd also frees the context,
    // so c must not be touched after it.
    if (status != nullptr) *status = result;
    const uint32_t payload[1] = {1};
    FFHelperThreadEnd(c, event, payload, 1);
    return 0;
}

// Returns at once while a helper thread waits for the client. If no helper can be started,
// FFStartBlockingCall signals the event itself with a word other than 1 and the status word stays
// as it was, so the program has to check the signal's word first.
extern "C" void ff_ConnectNamedPipe(const uint32_t *handle, uint32_t *status, void *event) {
    if (event == nullptr) {
        // Nothing could tell the program that the wait ended.
        if (status != nullptr) *status = ERROR_INVALID_PARAMETER;
        return;
    }
    // A local array is enough, because FFStartBlockingCall copies the words into the helper's own
    // context before it returns.
    uint32_t words[3];
    words[kConnectHandle] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    words[kConnectStatus] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status));
    words[kConnectEvent] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    FFStartBlockingCall(FF_ConnectNamedPipeThread, event, words, 3);
}

// Data that the client has not read yet is lost. The handle stays open and can wait for another
// client through ff_ConnectNamedPipe.
extern "C" void ff_DisconnectNamedPipe(const uint32_t *handle) {
    if (handle != nullptr) DisconnectNamedPipe(AsHandle(*handle));
}

// The name goes to Windows as given, so unlike in ff_CreateNamedPipe it must already include the
// pipe prefix. The worker blocks for up to the timeout, and the result is dropped.
extern "C" void ff_WaitNamedPipe(const wchar_t *name, const uint32_t *timeout) {
    if (name != nullptr && timeout != nullptr) WaitNamedPipeW(name, *timeout);
}

// The two unnamed words are ignored; null for both optional settings leaves them unchanged, so
// only the mode is set.
extern "C" void ff_SetNamedPipeHandleState(const uint32_t *handle, const uint32_t *mode, uint32_t,
                                           uint32_t, uint32_t *status) {
    if (status == nullptr) return;
    if (handle == nullptr || mode == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    DWORD m = *mode;
    *status = SetNamedPipeHandleState(AsHandle(*handle), &m, nullptr, nullptr) ? 0 : FF_FILE_FAILED;
}

// Without a buffer nothing is copied or removed, so a later read still gets the bytes. On failure
// the available word keeps its old value.
extern "C" void ff_PeekNamedPipe(const uint32_t *handle, uint32_t, uint32_t, uint32_t,
                                 uint32_t *available, uint32_t, uint32_t *status) {
    if (status == nullptr) return;
    if (handle == nullptr || available == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    DWORD total = 0;
    BOOL ok = PeekNamedPipe(AsHandle(*handle), nullptr, 0, nullptr, &total, nullptr);
    if (ok) *available = total;
    *status = ok ? 0 : FF_FILE_FAILED;
}
