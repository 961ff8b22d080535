// DLL calls: the program's DLL and function records, loaded and resolved on first use, and
// the call shapes that pass up to ten words to a function of the standard Windows calling
// convention through FFCallDLLThunk.
//
// Loads are counted per DLL record: every acquire, and the load that a first call makes,
// takes one reference; the release of the last one frees the library and clears the record's
// handle and the addresses of every function resolved through it, so that a later call loads
// and resolves again instead of jumping into an unloaded image. A bare file name is looked
// for in the object file's directory, then the run-time system's own directory and the system
// directories, never in the current directory.
#include <windows.h>
#include <cstring>
#include <cwchar>
#include <vector>
#include "ForeignFunctions.h"
#include "RTSCCode.h"

extern "C" uint32_t FFCallDLLThunk(const void *entry, const uint32_t *arguments, uint32_t count);

namespace {

using Record = uint8_t;

uint32_t &Word(Record *record, uint32_t offset) {
    return *reinterpret_cast<uint32_t *>(record + offset);
}

struct LoadedDLL {
    Record *record;
    uint32_t references;
    std::vector<Record *> functions;  // resolved through this record
};

SRWLOCK gDLLLock = SRWLOCK_INIT;
std::vector<LoadedDLL> gLoadedDLLs;

struct DLLLock {
    DLLLock() { AcquireSRWLockExclusive(&gDLLLock); }
    ~DLLLock() { ReleaseSRWLockExclusive(&gDLLLock); }
};

LoadedDLL *Find(Record *dll) {
    for (LoadedDLL &d : gLoadedDLLs)
        if (d.record == dll) return &d;
    return nullptr;
}

// Copies a name of the string layout (length at +8, units at +0xc), cut to 256 units.
void CopyName(Record *record, wchar_t (&name)[DLL_NAME_UNITS + 1]) {
    uint32_t n = Word(record, DLL_RECORD_NAME_LENGTH);
    auto units = reinterpret_cast<const wchar_t *>(Word(record, DLL_RECORD_NAME_CHARS));
    if (n > DLL_NAME_UNITS) n = DLL_NAME_UNITS;
    if (units == nullptr) n = 0;
    for (uint32_t i = 0; i < n; i++) name[i] = units[i];
    name[n] = 0;
}

constexpr DWORD kSearchBeside =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
    LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS;

bool IsBareName(const wchar_t *name) {
    return wcspbrk(name, L"\\/:") == nullptr;
}

HMODULE LoadByFullPath(const wchar_t *name) {
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(name, static_cast<DWORD>(std::size(full)), full, nullptr);
    if (n == 0 || n >= std::size(full)) return nullptr;
    return LoadLibraryExW(full, nullptr, kSearchBeside);
}

// The object file's directory with a final separator, or an empty string.
void ObjectDirectory(wchar_t (&dir)[MAX_PATH * 2]) {
    dir[0] = 0;
    wchar_t *file = nullptr;
    DWORD n = GetFullPathNameW(gObjectFileName, static_cast<DWORD>(std::size(dir)), dir, &file);
    if (n == 0 || n >= std::size(dir) || file == nullptr) {
        dir[0] = 0;
        return;
    }
    *file = 0;
}

HMODULE LoadSafely(const wchar_t *name) {
    if (name[0] == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!IsBareName(name)) return LoadByFullPath(name);
    wchar_t candidate[MAX_PATH * 2];
    ObjectDirectory(candidate);
    size_t used = wcslen(candidate);
    if (used != 0 && used + wcslen(name) < std::size(candidate)) {
        wcscpy(candidate + used, name);
        DWORD attributes = GetFileAttributesW(candidate);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return LoadLibraryExW(candidate, nullptr, kSearchBeside);
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// Loads the record's DLL when it has no handle; under the lock. Returns 0 or an error code.
// A load counts one reference; a record that is loaded already keeps its count.
uint32_t EnsureLoaded(Record *dll) {
    if (Word(dll, DLL_RECORD_HANDLE) != 0) {
        if (Find(dll) == nullptr) gLoadedDLLs.push_back({dll, 1, {}});
        return 0;
    }
    wchar_t name[DLL_NAME_UNITS + 1];
    CopyName(dll, name);
    HMODULE module = LoadSafely(name);
    if (module == nullptr) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_MOD_NOT_FOUND;
    }
    Word(dll, DLL_RECORD_HANDLE) = reinterpret_cast<uint32_t>(module);
    LoadedDLL *d = Find(dll);
    if (d == nullptr)
        gLoadedDLLs.push_back({dll, 1, {}});
    else
        d->references = 1;
    return 0;
}

// 0 when the function record holds its entry point, else the error that kept it from it.
uint32_t ResolveDLLFunction(Record *function) {
    if (Word(function, DLL_FUNCTION_ADDRESS) != 0) return 0;
    auto *dll = reinterpret_cast<Record *>(Word(function, DLL_FUNCTION_DLL));
    if (dll == nullptr) return ERROR_INVALID_PARAMETER;
    DLLLock lock;
    if (Word(function, DLL_FUNCTION_ADDRESS) != 0) return 0;
    uint32_t error = EnsureLoaded(dll);
    if (error != 0) return error;
    char name[DLL_NAME_UNITS + 1];
    uint32_t n = Word(function, DLL_FUNCTION_NAME_LENGTH);
    auto units = reinterpret_cast<const uint16_t *>(Word(function, DLL_FUNCTION_NAME_CHARS));
    if (n > DLL_NAME_UNITS) n = DLL_NAME_UNITS;
    if (units == nullptr) n = 0;
    for (uint32_t i = 0; i < n; i++) name[i] = static_cast<char>(units[i] & 0xFF);
    name[n] = 0;
    FARPROC entry = GetProcAddress(reinterpret_cast<HMODULE>(Word(dll, DLL_RECORD_HANDLE)), name);
    if (entry == nullptr) {
        DWORD e = GetLastError();
        return e != 0 ? e : ERROR_PROC_NOT_FOUND;
    }
    Word(function, DLL_FUNCTION_ADDRESS) = reinterpret_cast<uint32_t>(entry);
    Find(dll)->functions.push_back(function);
    return 0;
}

// An 8-bit copy of a counted string (length at +0, units at +4), at most 256 bytes.
struct NarrowCopy {
    char bytes[DLL_NAME_UNITS + 4];
    uint32_t length = 0;
    explicit NarrowCopy(const uint32_t *string) {
        if (string != nullptr) {
            uint32_t n = string[DLL_STRING_LENGTH / 4];
            auto units = reinterpret_cast<const uint16_t *>(string[DLL_STRING_CHARS / 4]);
            if (n > DLL_NAME_UNITS) n = DLL_NAME_UNITS;
            if (units == nullptr) n = 0;
            for (uint32_t i = 0; i < n; i++) bytes[i] = static_cast<char>(units[i] & 0xFF);
            length = n;
        }
        bytes[length] = 0;
    }
};
static_assert(sizeof(NarrowCopy::bytes) == 260);

// The common end of every call shape: resolve, then call with the prepared words.
void Call(Record *function, uint32_t *result, const uint32_t *words, uint32_t count) {
    if (result == nullptr) return;
    if (function == nullptr) {
        *result = ERROR_INVALID_PARAMETER;
        return;
    }
    uint32_t error = ResolveDLLFunction(function);
    *result = error;
    if (error != 0) return;
    *result = FFCallDLLThunk(reinterpret_cast<const void *>(Word(function, DLL_FUNCTION_ADDRESS)),
                             words, count);
}

// Reads the words that value arguments address; false when one of the addresses is 0.
template <size_t N>
bool Values(uint32_t (&words)[N], const uint32_t *const (&from)[N]) {
    for (size_t i = 0; i < N; i++) {
        if (from[i] == nullptr) return false;
        words[i] = *from[i];
    }
    return true;
}

template <size_t N>
void CallValues(Record *function, uint32_t *result, const uint32_t *const (&from)[N]) {
    uint32_t words[N];
    if (!Values(words, from)) {
        if (result != nullptr) *result = ERROR_INVALID_PARAMETER;
        return;
    }
    Call(function, result, words, N);
}

[[noreturn]] RTSC_CODE void Unsupported() {
    RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
    RTSC_C_Disaster(L"Unimplemented Feature\n");
}

}  // namespace

extern "C" {

void ff_AcquireDLL(uint32_t *status, Record *dll) {
    if (status == nullptr) return;
    if (dll == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    DLLLock lock;
    if (Word(dll, DLL_RECORD_HANDLE) != 0) {
        // Loaded already: one more reference, no second load.
        LoadedDLL *d = Find(dll);
        if (d == nullptr)
            gLoadedDLLs.push_back({dll, 1, {}});
        else
            d->references++;
        *status = 0;
        return;
    }
    *status = EnsureLoaded(dll);
}

void ff_ReleaseDLL(uint32_t *status, Record *dll) {
    if (status == nullptr) return;
    if (dll == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    DLLLock lock;
    auto module = reinterpret_cast<HMODULE>(Word(dll, DLL_RECORD_HANDLE));
    if (module == nullptr) {
        *status = ERROR_INVALID_HANDLE;
        return;
    }
    LoadedDLL *d = Find(dll);
    if (d != nullptr && d->references > 1) {
        d->references--;
        *status = 0;
        return;
    }
    *status = FreeLibrary(module) ? 0 : GetLastError();
    Word(dll, DLL_RECORD_HANDLE) = 0;
    if (d != nullptr) {
        for (Record *f : d->functions) Word(f, DLL_FUNCTION_ADDRESS) = 0;
        *d = gLoadedDLLs.back();
        gLoadedDLLs.pop_back();
    }
}

void ff_CallDLLArg1Value(Record *f, uint32_t *result, const uint32_t *a1) {
    CallValues(f, result, {a1});
}

void ff_CallDLLArg1ValueArg2Value(Record *f, uint32_t *result, const uint32_t *a1,
                                  const uint32_t *a2) {
    CallValues(f, result, {a1, a2});
}

void ff_CallDLLArg1ValueArg2ValueArg3Value(Record *f, uint32_t *result, const uint32_t *a1,
                                           const uint32_t *a2, const uint32_t *a3) {
    CallValues(f, result, {a1, a2, a3});
}

void ff_CallDLLArg1ValueArg2ValueArg3Reference(Record *f, uint32_t *result, const uint32_t *a1,
                                               const uint32_t *a2, uint32_t *a3) {
    uint32_t words[3];
    if (!Values(words, {a1, a2, a1})) {
        if (result != nullptr) *result = ERROR_INVALID_PARAMETER;
        return;
    }
    words[2] = reinterpret_cast<uint32_t>(a3);
    Call(f, result, words, 3);
}

void ff_CallDLLArg1ValueArg2ValueArg3ValueArg4Value(Record *f, uint32_t *result,
                                                    const uint32_t *a1, const uint32_t *a2,
                                                    const uint32_t *a3, const uint32_t *a4) {
    CallValues(f, result, {a1, a2, a3, a4});
}

void ff_CallDLLArg1CountedCharStringArg2CountedCharStringArg3CountedCharString(
    Record *f, uint32_t *result, const uint32_t *s1, const uint32_t *s2, const uint32_t *s3) {
    NarrowCopy c1(s1), c2(s2), c3(s3);
    const uint32_t words[] = {reinterpret_cast<uint32_t>(c1.bytes), c1.length,
                              reinterpret_cast<uint32_t>(c2.bytes), c2.length,
                              reinterpret_cast<uint32_t>(c3.bytes), c3.length};
    Call(f, result, words, 6);
}

void ff_CallDLLArg1ValueArg2CountedCharStringArg3CountedCharStringArg4CountedCharString(
    Record *f, uint32_t *result, const uint32_t *a1, const uint32_t *s2, const uint32_t *s3,
    const uint32_t *s4) {
    if (a1 == nullptr) {
        if (result != nullptr) *result = ERROR_INVALID_PARAMETER;
        return;
    }
    NarrowCopy c2(s2), c3(s3), c4(s4);
    const uint32_t words[] = {*a1,
                              reinterpret_cast<uint32_t>(c2.bytes), c2.length,
                              reinterpret_cast<uint32_t>(c3.bytes), c3.length,
                              reinterpret_cast<uint32_t>(c4.bytes), c4.length};
    Call(f, result, words, 7);
}

void ff_CallDLL6Values(Record *f, uint32_t *result, const uint32_t *a1, const uint32_t *a2,
                       const uint32_t *a3, const uint32_t *a4, const uint32_t *a5,
                       const uint32_t *a6) {
    CallValues(f, result, {a1, a2, a3, a4, a5, a6});
}

void ff_CallDLL6ValuesArg5Chars(Record *f, uint32_t *result, const uint32_t *a1,
                                const uint32_t *a2, const uint32_t *a3, const uint32_t *a4,
                                const uint32_t *s5, const uint32_t *a6) {
    uint32_t words[6];
    if (s5 == nullptr || !Values(words, {a1, a2, a3, a4, a1, a6})) {
        if (result != nullptr) *result = ERROR_INVALID_PARAMETER;
        return;
    }
    words[4] = s5[DLL_STRING_CHARS / 4];
    Call(f, result, words, 6);
}

void ff_CallDLL10Values(Record *f, uint32_t *result, const uint32_t *a1, const uint32_t *a2,
                        const uint32_t *a3, const uint32_t *a4, const uint32_t *a5,
                        const uint32_t *a6, const uint32_t *a7, const uint32_t *a8,
                        const uint32_t *a9, const uint32_t *a10) {
    CallValues(f, result, {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10});
}

void ff_CallDLL10ValuesArg8Chars(Record *f, uint32_t *result, const uint32_t *a1,
                                 const uint32_t *a2, const uint32_t *a3, const uint32_t *a4,
                                 const uint32_t *a5, const uint32_t *a6, const uint32_t *a7,
                                 const uint32_t *s8, const uint32_t *a9, const uint32_t *a10) {
    uint32_t words[10];
    if (s8 == nullptr || !Values(words, {a1, a2, a3, a4, a5, a6, a7, a1, a9, a10})) {
        if (result != nullptr) *result = ERROR_INVALID_PARAMETER;
        return;
    }
    words[7] = s8[DLL_STRING_CHARS / 4];
    Call(f, result, words, 10);
}

void ff_CallDLL8Values(Record *f, uint32_t *result, const uint32_t *a1, const uint32_t *a2,
                       const uint32_t *a3, const uint32_t *a4, const uint32_t *a5,
                       const uint32_t *a6, const uint32_t *a7, const uint32_t *a8) {
    CallValues(f, result, {a1, a2, a3, a4, a5, a6, a7, a8});
}

// The shapes that the run-time system does not support end the run.
#define FF_DLL_UNSUPPORTED(name) \
    void name() { Unsupported(); }
FF_DLL_UNSUPPORTED(ff_CallDLLArg1Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ValueArg2Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2Value)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ValueArg2ReferenceArg3Value)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ValueArg2ReferenceArg3Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2ValueArg3Value)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2ValueArg3Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2ReferenceArg3Value)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1ReferenceArg2ReferenceArg3Reference)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1CountedCharString)
FF_DLL_UNSUPPORTED(ff_CallDLLArg1CountedCharStringArg2CountedCharString)
#undef FF_DLL_UNSUPPORTED

}  // extern "C"
