// The system handlers of the environment, the current directory, directories, paths, file
// copies, the registry, child processes and memory moves. Results go back only through the
// program's variables; an address the handler needs that is null gets an invalid-argument
// status (or, without a status word, leaves everything unchanged) rather than a fault.
#include <windows.h>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include "ForeignEnvironment.h"
#include "ForeignFunctions.h"
#include "RTSRecords.h"

namespace {

// The longest entry name that a directory search copies, with its terminator.
constexpr size_t kEntryNameUnits = MAX_PATH;
// The name area of a registry value enumeration, in characters.
constexpr DWORD kValueNameUnits = 128;

}  // namespace

// The count is in bytes, and the two areas may overlap, because memmove copies as if through a
// temporary. A count of 0 or a null address copies nothing.
extern "C" void ff_Memmove(void *destination, const void *source, const uint32_t *count) {
    if (count == nullptr) return;
    uint32_t n = *count;
    FFTrace(L"ff_Memmove: len = %u", n);
    if (n != 0 && destination != nullptr && source != nullptr) memmove(destination, source, n);
}

// *length has two meanings, told apart by comparing it with *capacity. For a path of 20
// characters, a capacity of 21 or more gives 20, without the terminator; a capacity of 10 gives
// 21, the size needed with the terminator. The status is 0 in both cases.
extern "C" void ff_GetCurrentDirectory(const int32_t *capacity, wchar_t *buffer,
                                       int32_t *length, uint32_t *status) {
    if (status == nullptr) return;
    if (capacity == nullptr || length == nullptr || (buffer == nullptr && *capacity > 0) ||
        *capacity < 0) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(*capacity), buffer);
    *length = static_cast<int32_t>(n);
    *status = n == 0 ? GetLastError() : 0;
    // The buffer holds a terminated path only when the result is nonzero and below the capacity;
    // otherwise, as with a null buffer and capacity 0, the trace gets an empty string.
    FFTrace(L"ff_GetCurrentDirectory : %s", n != 0 && n < static_cast<DWORD>(*capacity)
                                                ? buffer : L"");
}

// Unlike in ff_GetCurrentDirectory, a buffer that is too small is a failure here, though *length
// still receives the size needed. A value of 5 characters with capacity 5 yields 6, which exceeds
// 5, so the status is FF_APPLICATION_ERROR; with capacity 6 it yields 5 and status 0. A result of
// 0 counts as failure too.
extern "C" void ff_GetEnvironmentVariable(const wchar_t *name, wchar_t *buffer,
                                          const int32_t *capacity, int32_t *length,
                                          uint32_t *status) {
    if (status == nullptr) return;
    if (name == nullptr || capacity == nullptr || length == nullptr || *capacity < 0 ||
        (buffer == nullptr && *capacity > 0)) {
        *status = FF_APPLICATION_ERROR;
        return;
    }
    DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(*capacity));
    *length = static_cast<int32_t>(n);
    *status = n == 0 || n > static_cast<DWORD>(*capacity) ? FF_APPLICATION_ERROR : 0;
}

// A null value removes the variable. The change applies to this process's own environment, so
// ff_GetEnvironmentVariable sees it, and so do children that ff_CallProcess starts later, which
// inherit it.
extern "C" void ff_SetEnvironmentVariable(const wchar_t *name, const wchar_t *value,
                                          uint32_t *status) {
    if (status == nullptr) return;
    if (name == nullptr) {
        *status = FF_APPLICATION_ERROR;
        return;
    }
    *status = SetEnvironmentVariableW(name, value) == 1 ? 0 : FF_APPLICATION_ERROR;
}

// The registry functions return their error code directly, so the status comes from rc and not
// from GetLastError. *opened is written only on success; the key it then holds stays open until it
// is passed to ff_RegCloseKey.
extern "C" void ff_RegOpenKeyEx(const uint32_t *key, const wchar_t *subkey, uint32_t *opened,
                                uint32_t *status) {
    if (status == nullptr) return;
    if (key == nullptr || opened == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    FFTrace(L"ff_RegOpenKeyEx : %s\n", subkey != nullptr ? subkey : L"");
    HKEY result = nullptr;
    LONG rc = RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(*key)), subkey, 0,
                            0x20019, &result);
    FFTrace(L"ff_RegOpenKeyEx : error %u\n", static_cast<uint32_t>(rc));
    if (rc == ERROR_SUCCESS) *opened = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    *status = static_cast<uint32_t>(rc);
}

// Finds a value by walking the key's values by index until a name equals valueName, with case
// significant. The steps read into the program's own data and type, so after a failed search these
// may hold what belongs to another value; only a status of 0 means the complete data of the value
// asked for.
extern "C" void fff_RegEnumValue(const uint32_t *key, const wchar_t *valueName, void *data,
                                 const uint32_t *capacity, uint32_t *type, uint32_t *status) {
    if (status == nullptr) return;
    *status = 0;
    if (key == nullptr || valueName == nullptr || capacity == nullptr || type == nullptr ||
        (data == nullptr && *capacity != 0)) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    FFTrace(L"ff_RegEnumValue : ValueName - %s\n", valueName);
    FFTrace(L"ff_RegEnumValue : BufferSize - %u\n", *capacity);
    HKEY hkey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(*key));
    for (DWORD index = 0;; index++) {
        wchar_t name[kValueNameUnits];
        name[0] = 0;
        // RegEnumValueW overwrites both sizes with the lengths it found, so they are set again for
        // each index. Otherwise, with a capacity of 100, a 4-byte value would leave 4, and a
        // following 20-byte value would be reported as too large.
        DWORD nameLength = kValueNameUnits;
        DWORD size = *capacity;
        LONG rc = RegEnumValueW(hkey, index, name, &nameLength, nullptr,
                                reinterpret_cast<DWORD *>(type), static_cast<BYTE *>(data),
                                &size);
        *status = static_cast<uint32_t>(rc);
        // A name that did not fit its area is not terminated there.
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) name[0] = 0;
        name[kValueNameUnits - 1] = 0;
        FFTrace(L"ff_RegEnumValue : %u #%s# #%s#\n", index, valueName, name);
        // A match ends the search even with ERROR_MORE_DATA, which stays in *status and tells the
        // program that the value exists but did not fit. Without a match the walk runs on to
        // ERROR_NO_MORE_ITEMS or another error, which becomes the status.
        if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && wcscmp(name, valueName) == 0) {
            FFTrace(L"ff_RegEnumValue : Found\n");
            break;
        }
        // Another value whose data does not fit the buffer must not end the search for
        // this one.
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
        *status = 0;
    }
    FFTrace(L"ff_RegEnumValue : error %u\n", *status);
}

// The program's key word is only read, so it still holds the old handle after the close and must
// not be used again.
extern "C" void ff_RegCloseKey(const uint32_t *key, uint32_t *status) {
    if (status == nullptr) return;
    if (key == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    *status = static_cast<uint32_t>(
        RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(*key))));
}

// The current directory belongs to the whole process, so this changes how relative paths resolve
// in all threads and in handlers such as ff_CopyFile and ff_GetFileCanonicalPath.
extern "C" void ff_SetCurrentDirectory(const wchar_t *path, uint32_t *status) {
    if (status == nullptr) return;
    if (path == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    *status = SetCurrentDirectoryW(path) ? 0 : GetLastError();
}

// The status is an errno value from the C runtime, not a Windows error code, hence EINVAL for a
// null path. An existing directory gives EEXIST and a missing parent ENOENT, since only the last
// component is created.
extern "C" void ff_CreateDirectory(const wchar_t *path, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr) {
        *status = EINVAL;
        return;
    }
    FFTrace(L"ff_CreateDirectory : %s", path);
    *status = _wmkdir(path) == 0 ? 0 : static_cast<uint32_t>(errno);
}

// Only an empty directory can be removed; one with entries stays in place and gives ENOTEMPTY. The
// status is an errno value, as in ff_CreateDirectory.
extern "C" void ff_DeleteDirectory(const wchar_t *path, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr) {
        *status = EINVAL;
        return;
    }
    FFTrace(L"ff_DeleteDirectory : %s", path);
    *status = _wrmdir(path) == 0 ? 0 : static_cast<uint32_t>(errno);
}

// One call delivers one entry name, and *handle carries the search between calls. At 0 the pattern
// opens a search and yields its first name; at another value the pattern is ignored and the next
// name follows. The end shows as *handle 0 with status 0 and an untouched buffer.
extern "C" void ff_GetDirectoryContent(const wchar_t *pattern, uint32_t *handle,
                                       wchar_t *buffer, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    *status = 0;
    if (handle == nullptr || buffer == nullptr || (*handle == 0 && pattern == nullptr)) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    WIN32_FIND_DATAW found;
    if (*handle == 0) {
        HANDLE search = FindFirstFileW(pattern, &found);
        if (search == INVALID_HANDLE_VALUE) {
            // No search is open: the word stays 0, so that the next call starts a new one
            // instead of continuing through the invalid handle.
            *status = GetLastError();
            *handle = 0;
            return;
        }
        *handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(search));
    } else {
        HANDLE search = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*handle));
        if (!FindNextFileW(search, &found)) {
            // The error is read before FindClose, which could replace it. Running out of entries
            // is the normal end and becomes 0; with either outcome the search is closed and the
            // word cleared, so that the next call begins anew.
            DWORD error = GetLastError();
            FindClose(search);
            *handle = 0;
            *status = error == ERROR_NO_MORE_FILES ? 0 : error;
            return;
        }
    }
    // The name area of a search entry holds at most kEntryNameUnits units with the terminator.
    found.cFileName[kEntryNameUnits - 1] = 0;
    // No capacity is passed in, so the program's buffer must have room for MAX_PATH units, 260
    // with the terminator.
    wcscpy(buffer, found.cFileName);
}

// *type becomes 2 for a directory and 1 for another existing entry. When the attributes cannot be
// read, as for a missing path, it becomes 0 and the status says why.
extern "C" void ff_GetFileType(const wchar_t *path, uint32_t *type, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr || type == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &info)) {
        *type = 0;
        *status = GetLastError();
        return;
    }
    *type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
    *status = 0;
}

extern "C" void ff_GetFileCanonicalPath(const wchar_t *path, wchar_t *buffer,
                                        const int32_t *capacity, uint32_t *status) {
    if (status == nullptr) return;
    if (path == nullptr || capacity == nullptr || *capacity < 0 ||
        (buffer == nullptr && *capacity > 0)) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    // A path that fits returns its length without the terminator, one that does not returns the
    // size with it. With capacity 10, 9 characters return 9 and fit, while 10 characters return
    // 11. The path need not exist.
    DWORD n = GetFullPathNameW(path, static_cast<DWORD>(*capacity), buffer, nullptr);
    if (n == 0)
        *status = GetLastError();
    else if (n >= static_cast<DWORD>(*capacity))
        // The path did not fit: the program gets no length back, so it must learn it here.
        *status = ERROR_INSUFFICIENT_BUFFER;
    else
        *status = 0;
}

// The FALSE passed to CopyFileW lets it replace an existing destination file.
extern "C" void ff_CopyFile(const wchar_t *source, const wchar_t *destination,
                            uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (source == nullptr || destination == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    FFTrace(L"ff_CopyFile: %s", source);
    *status = CopyFileW(source, destination, FALSE) ? 0 : GetLastError();
}

// Blocks the calling thread until the child ends. With no application name, CreateProcessW takes
// the program from the command line, which must be writable memory because the call may modify it.
// Inheritable handles pass to the child.
extern "C" void ff_CallProcess(wchar_t *commandLine, uint32_t *result) {
    SystemCodeScope sys;
    if (result == nullptr) return;
    // There is no separate status: the result word holds either the child's exit code or this mark
    // for a child that was not started.
    constexpr uint32_t kNotStarted = 0x7FFFFFFF;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (commandLine == nullptr ||
        !CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process)) {
        *result = kNotStarted;
        FFTrace(L"ff_CallProcess : %u", *result);
        return;
    }
    DWORD code = STILL_ACTIVE;
    for (;;) {
        if (!GetExitCodeProcess(process.hProcess, &code)) {
            wprintf(L"ff_CallProcess GetExitCodeProcess errored: error code: %u CommandLine %ls\n",
                    static_cast<unsigned>(GetLastError()), commandLine);
            wprintf(L".... GetExitCodeProcess result %u\n", static_cast<unsigned>(GetLastError()));
            continue;
        }
        if (code != STILL_ACTIVE) break;
        // The child is polled, so its end can be noticed about 100 ms late; the pause keeps the
        // loop from occupying a processor meanwhile.
        Sleep(100);
    }
    *result = code;
    // CreateProcessW hands over both handles open, and they belong to this function; left open,
    // they would pile up with each call.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    FFTrace(L"ff_CallProcess : %u", *result);
}
