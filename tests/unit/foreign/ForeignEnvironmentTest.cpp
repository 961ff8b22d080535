// The handlers of the environment, directories, paths, file copies, the registry and memory
// moves, called directly as ordinary functions.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "ForeignEnvironment.h"

namespace {

// Calls the foreign-function handlers for the environment, directories, paths, registry, memory
// and processes as plain functions and compares what they write through their pointer arguments.
// Results and statuses come back through such pointers, so most checks first store kUnset in the
// status word; a handler that forgets to write it then fails the comparison. Tests that need files
// or registry values create them through scratch objects whose destructors remove them again.
// Tests that change the current directory restore it before their scratch directory goes away,
// because Windows does not remove a directory that is in use as a current directory.
constexpr uint32_t kUnset = 0xDEADBEEF;

// A fresh directory under the temporary directory, removed with its files at the end.
struct ScratchDirectory {
    // The process id keeps test programs running side by side apart. Within one process the name
    // is the same each time, so two of these objects must not be alive together.
    std::wstring path;
    ScratchDirectory() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = std::wstring(base) + L"ffenv" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    // Joins the name with one backslash and creates nothing. The name may itself contain
    // separators, which is how tests build paths below a directory that does not exist.
    std::wstring operator/(const wchar_t *name) const { return path + L"\\" + name; }
    // Clears one level: files are deleted and subdirectories removed, which works for empty ones
    // only. A test that leaves files deeper down has to remove them itself.
    ~ScratchDirectory() {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring entry = *this / found.cFileName;
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW(entry.c_str());
                else if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
                    RemoveDirectoryW(entry.c_str());
            } while (FindNextFileW(h, &found));
            // The search handle keeps the directory open, so it has to be closed before the
            // directory can be removed.
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
};

// The assertion leaves this helper alone, not the calling test, which goes on and fails at its own
// checks. Existing text in the file is replaced.
void WriteFileText(const std::wstring &path, const char *text) {
    FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

// A file that cannot be opened reads as an empty text, which lets the copy test use the same
// comparison for destinations that must not exist.
std::string ReadFileText(const std::wstring &path) {
    std::string text;
    if (FILE *f = _wfopen(path.c_str(), L"rb")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

TEST(EnvironmentHandlers, SetThenGet) {
    struct Case {
        const wchar_t *name;
        const wchar_t *value;   // nullptr: removed before the read
        int32_t capacity;
        uint32_t status;
        int32_t length;         // the function's result
        const wchar_t *read;    // what the buffer holds afterwards, or nullptr: not looked at
    };
    // Capacities count characters including the terminator. The value abcd needs 5: with 5 the
    // length returned is 4, while with 4 the call fails and returns the 5 it would need. A missing
    // variable also fails, but with length 0, so a caller can tell the two apart.
    const Case cases[] = {
        {L"FFENV_ONE", L"value", 16, 0, 5, L"value"},
        {L"FFENV_EXACT", L"abcd", 5, 0, 4, L"abcd"},  // the terminator just fits
        {L"FFENV_SHORT", L"abcd", 4, FF_APPLICATION_ERROR, 5, nullptr},  // size needed
        {L"FFENV_NONE", nullptr, 16, FF_APPLICATION_ERROR, 0, nullptr},
        {L"FFENV_ZERO", L"x", 0, FF_APPLICATION_ERROR, 2, nullptr},
    };
    for (const Case &c : cases) {
        uint32_t status = kUnset;
        // A null value removes the variable, and this must report success as well. The names
        // differ from case to case, so no case sees the value of another.
        ff_SetEnvironmentVariable(c.name, c.value, &status);
        EXPECT_EQ(status, 0u) << c.name;
        wchar_t buffer[32] = {};
        int32_t length = -1;
        status = kUnset;
        ff_GetEnvironmentVariable(c.name, buffer, &c.capacity, &length, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        if (c.read != nullptr) EXPECT_STREQ(buffer, c.read) << c.name;
    }
}

TEST(EnvironmentHandlers, InvalidArgumentsGetAStatus) {
    wchar_t buffer[8];
    int32_t capacity = 8, negative = -1, length = 0;
    uint32_t status = kUnset;
    ff_GetEnvironmentVariable(nullptr, buffer, &capacity, &length, &status);
    // One argument is wrong in each call while the others are usable, so the error can be put down
    // to that argument. The status is reset before the next call, or an old error would hide a
    // missing one.
    EXPECT_EQ(status, FF_APPLICATION_ERROR);
    status = kUnset;
    ff_GetEnvironmentVariable(L"PATH", nullptr, &capacity, &length, &status);
    EXPECT_EQ(status, FF_APPLICATION_ERROR);
    status = kUnset;
    ff_GetEnvironmentVariable(L"PATH", buffer, &negative, &length, &status);
    EXPECT_EQ(status, FF_APPLICATION_ERROR);
    status = kUnset;
    ff_GetEnvironmentVariable(L"PATH", buffer, &capacity, nullptr, &status);
    EXPECT_EQ(status, FF_APPLICATION_ERROR);
    status = kUnset;
    ff_SetEnvironmentVariable(nullptr, L"x", &status);
    EXPECT_EQ(status, FF_APPLICATION_ERROR);
    // Without a status word there is nothing to report to: no fault, nothing written.
    ff_GetEnvironmentVariable(L"PATH", buffer, &capacity, &length, nullptr);
    ff_SetEnvironmentVariable(L"FFENV_NOSTATUS", L"x", nullptr);
    // A result of 0 shows that the variable was never created: without a status word the setter
    // must not act at all.
    EXPECT_EQ(GetEnvironmentVariableW(L"FFENV_NOSTATUS", buffer, 8), 0u);
}

TEST(DirectoryHandlers, CurrentDirectoryChangesAndReads) {
    ScratchDirectory scratch;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    uint32_t status = kUnset;
    ff_SetCurrentDirectory(scratch.path.c_str(), &status);
    EXPECT_EQ(status, 0u);
    struct Case {
        int32_t capacity;
        bool fits;
    };
    const int32_t full = static_cast<int32_t>(scratch.path.size());
    // A capacity equal to the path's length lacks room for the terminator and counts as too small;
    // one more character is enough.
    const Case cases[] = {{MAX_PATH, true}, {full + 1, true}, {full, false}, {0, false}};
    for (const Case &c : cases) {
        wchar_t buffer[MAX_PATH] = {};
        int32_t length = -1;
        status = kUnset;
        ff_GetCurrentDirectory(&c.capacity, buffer, &length, &status);
        // A buffer that is too small is no error here, unlike in the environment getter. The
        // caller has to notice it by comparing the length with its capacity.
        EXPECT_EQ(status, 0u) << c.capacity;
        // Too small a buffer: the length is the size needed, terminator included.
        EXPECT_EQ(length, c.fits ? full : full + 1) << c.capacity;
        if (c.fits) EXPECT_EQ(std::wstring(buffer), scratch.path);
    }
    status = kUnset;
    ff_SetCurrentDirectory((scratch / L"missing").c_str(), &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    status = kUnset;
    ff_SetCurrentDirectory(nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    int32_t capacity = 8, length = 0;
    status = kUnset;
    ff_GetCurrentDirectory(&capacity, nullptr, &length, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    // Must come before the scratch object is destroyed at the end of the test, since its directory
    // cannot be removed while it is current.
    SetCurrentDirectoryW(saved);
}

TEST(DirectoryHandlers, CreateAndDeleteReportLibraryErrors) {
    ScratchDirectory scratch;
    const std::wstring sub = scratch / L"sub";
    const std::wstring deep = scratch / L"no\\such\\place";
    struct Case {
        bool create;
        const std::wstring *path;
        uint32_t status;
    };
    // The rows depend on their order. The second create finds the directory made by the first, and
    // the second delete finds it gone. The deep path fails because its parent is missing. The
    // codes are errno values, not Windows error codes as in the other directory handlers.
    const Case cases[] = {
        {true, &sub, 0},       {true, &sub, EEXIST},  {true, &deep, ENOENT},
        {false, &sub, 0},      {false, &sub, ENOENT},
    };
    for (const Case &c : cases) {
        uint32_t status = kUnset;
        if (c.create)
            ff_CreateDirectory(c.path->c_str(), &status);
        else
            ff_DeleteDirectory(c.path->c_str(), &status);
        EXPECT_EQ(status, c.status) << (c.create ? "create " : "delete ") << c.path->size();
    }
    uint32_t status = kUnset;
    ff_CreateDirectory(nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(EINVAL));
}

TEST(DirectoryHandlers, ContentListsEveryEntryThenEnds) {
    ScratchDirectory scratch;
    WriteFileText(scratch / L"a.txt", "a");
    WriteFileText(scratch / L"b.txt", "b");
    WriteFileText(scratch / L"c.dat", "c");
    const std::wstring pattern = scratch / L"*.txt";
    // The handle word carries the search from call to call: 0 starts a new one, another value
    // continues it, and the handler sets it back to 0 at the end.
    uint32_t handle = 0, status = kUnset;
    std::vector<std::wstring> names;
    wchar_t buffer[MAX_PATH];
    // Two matches and the closing call need three rounds. The limit of 10 stops the test from
    // hanging if the handle never returns to 0.
    for (int guard = 0; guard < 10; guard++) {
        // Refilled before each call, so the text left after the loop shows whether the last call
        // wrote a name.
        wcscpy(buffer, L"unchanged");
        ff_GetDirectoryContent(pattern.c_str(), &handle, buffer, &status);
        EXPECT_EQ(status, 0u);
        if (handle == 0) break;
        names.push_back(buffer);
    }
    EXPECT_EQ(handle, 0u);
    EXPECT_STREQ(buffer, L"unchanged");  // the end copies no name
    // The order in which a file system lists its entries is not fixed, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt"}));

    handle = 0;
    status = kUnset;
    wcscpy(buffer, L"unchanged");
    ff_GetDirectoryContent((scratch / L"*.none").c_str(), &handle, buffer, &status);
    // A pattern without a match is an error on the first call, whereas running out of entries
    // after some matches gives status 0.
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(handle, 0u);  // no search is left open to continue through
    EXPECT_STREQ(buffer, L"unchanged");
    // The next call with that word starts a new search of its own.
    status = kUnset;
    ff_GetDirectoryContent(pattern.c_str(), &handle, buffer, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_NE(handle, 0u);
    // Either name may come first. The loop that follows runs the search to its end, which closes
    // it before the scratch directory is removed.
    EXPECT_TRUE(wcscmp(buffer, L"a.txt") == 0 || wcscmp(buffer, L"b.txt") == 0);
    while (handle != 0) ff_GetDirectoryContent(pattern.c_str(), &handle, buffer, &status);

    handle = 0;
    status = kUnset;
    ff_GetDirectoryContent(pattern.c_str(), &handle, nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(handle, 0u);
}

TEST(PathHandlers, FileType) {
    ScratchDirectory scratch;
    WriteFileText(scratch / L"f", "x");
    struct Case {
        std::wstring path;
        uint32_t type, status;
    };
    // A directory gives 2 and a file 1. When the path does not exist the type is still written, as
    // 0, and the status tells whether the last component or a directory before it is missing.
    const Case cases[] = {
        {scratch.path, 2, 0},
        {scratch / L"f", 1, 0},
        {scratch / L"missing", 0, ERROR_FILE_NOT_FOUND},
        {scratch / L"missing\\deeper", 0, ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        uint32_t type = kUnset, status = kUnset;
        ff_GetFileType(c.path.c_str(), &type, &status);
        EXPECT_EQ(type, c.type) << c.path.size();
        EXPECT_EQ(status, c.status) << c.path.size();
    }
    uint32_t status = kUnset;
    ff_GetFileType(scratch.path.c_str(), nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST(PathHandlers, CanonicalPath) {
    ScratchDirectory scratch;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    // Relative paths are resolved against the current directory, so the expected result is known
    // once that is the scratch directory.
    SetCurrentDirectoryW(scratch.path.c_str());
    const std::wstring expected = scratch / L"x.txt";
    const int32_t full = static_cast<int32_t>(expected.size());
    struct Case {
        const wchar_t *path;
        int32_t capacity;
        uint32_t status;
        bool written;
    };
    // Neither x.txt nor sub is ever created: the path is worked out as text, without looking for
    // the file. A capacity of exactly the path's length fails for want of the terminator, and the
    // buffer then keeps its old content.
    const Case cases[] = {
        {L"x.txt", MAX_PATH, 0, true},
        {L"sub\\..\\x.txt", full + 1, 0, true},
        {L"x.txt", full, ERROR_INSUFFICIENT_BUFFER, false},
        {L"x.txt", 0, ERROR_INSUFFICIENT_BUFFER, false},
    };
    for (const Case &c : cases) {
        wchar_t buffer[MAX_PATH];
        wcscpy(buffer, L"unchanged");
        uint32_t status = kUnset;
        ff_GetFileCanonicalPath(c.path, buffer, &c.capacity, &status);
        EXPECT_EQ(status, c.status) << c.path << " " << c.capacity;
        if (c.written)
            EXPECT_EQ(std::wstring(buffer), expected);
        else
            EXPECT_STREQ(buffer, L"unchanged");
    }
    int32_t capacity = MAX_PATH;
    uint32_t status = kUnset;
    ff_GetFileCanonicalPath(nullptr, nullptr, &capacity, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    SetCurrentDirectoryW(saved);
}

TEST(PathHandlers, CopyReplacesTheDestination) {
    ScratchDirectory scratch;
    WriteFileText(scratch / L"src", "new text");
    WriteFileText(scratch / L"old", "old");
    struct Case {
        std::wstring from, to;
        uint32_t status;
        const char *result;  // the destination's text afterwards
    };
    // The second row copies eight characters over a file of three, so an existing destination must
    // be replaced and not refused. The third fails for its source, the fourth for the directory of
    // its destination.
    const Case cases[] = {
        {scratch / L"src", scratch / L"fresh", 0, "new text"},
        {scratch / L"src", scratch / L"old", 0, "new text"},
        {scratch / L"missing", scratch / L"other", ERROR_FILE_NOT_FOUND, ""},
        {scratch / L"src", scratch / L"no\\dir", ERROR_PATH_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        uint32_t status = kUnset;
        ff_CopyFile(c.from.c_str(), c.to.c_str(), &status);
        EXPECT_EQ(status, c.status) << c.to.size();
        EXPECT_EQ(ReadFileText(c.to), c.result);
    }
    uint32_t status = kUnset;
    ff_CopyFile((scratch / L"src").c_str(), nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// A key of the current user with three values, removed at the end.
struct ScratchKey {
    static constexpr const wchar_t *kPath = L"Software\\FFEnvironmentTest";
    ScratchKey() {
        HKEY key;
        RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        // Comes before the others and does not fit the small buffers below.
        const wchar_t alpha[] = L"a value much longer than four bytes";
        // With its terminator the value has 36 characters, or 72 bytes, so it exceeds even the
        // 64-byte buffer of the test. A search for a later name has to pass over it without
        // stopping at the size error.
        RegSetValueExW(key, L"Alpha", 0, REG_SZ, reinterpret_cast<const BYTE *>(alpha),
                       sizeof alpha);
        const wchar_t text[] = L"hello";
        RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                       sizeof text);
        DWORD number = 4711;
        RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                       sizeof number);
        RegCloseKey(key);
    }
    // The key can be deleted by this call because it has no subkeys; the values go with it.
    ~ScratchKey() { RegDeleteKeyW(HKEY_CURRENT_USER, kPath); }
};

TEST(RegistryHandlers, OpenFindClose) {
    ScratchKey scratch;
    // The handlers take a key as a 32-bit word behind a pointer, so the predefined key is first
    // converted to one.
    const uint32_t user = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER));
    uint32_t key = 0, status = kUnset;
    ff_RegOpenKeyEx(&user, ScratchKey::kPath, &key, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(key, 0u);
    struct Case {
        const wchar_t *name;
        uint32_t capacity, status;
        bool typeKnown;
        uint32_t type;
        const char *data;  // the first bytes of the buffer afterwards, nullptr: not looked at
        size_t dataBytes;
    };
    const uint32_t number = 4711;
    // Capacities are in bytes: hello with its terminator takes 6 times 2, or 12. A value that is
    // found but does not fit still reports its type. A name that is not there ends in
    // ERROR_NO_MORE_ITEMS even with 4 bytes, so the values passed on the way must not leave their
    // size error behind. Registry names ignore case, but this lookup does not.
    const Case cases[] = {
        {L"Text", 64, 0, true, REG_SZ, reinterpret_cast<const char *>(L"hello"), 12},
        {L"Number", 4, 0, true, REG_DWORD, reinterpret_cast<const char *>(&number), 4},
        {L"Text", 4, ERROR_MORE_DATA, true, REG_SZ, nullptr, 0},
        {L"Alpha", 4, ERROR_MORE_DATA, true, REG_SZ, nullptr, 0},
        {L"Missing", 64, ERROR_NO_MORE_ITEMS, false, 0, nullptr, 0},
        {L"Missing", 4, ERROR_NO_MORE_ITEMS, false, 0, nullptr, 0},
        {L"TEXT", 64, ERROR_NO_MORE_ITEMS, false, 0, nullptr, 0},  // case matters
    };
    for (const Case &c : cases) {
        alignas(4) char data[64] = {};
        uint32_t type = kUnset;
        status = kUnset;
        fff_RegEnumValue(&key, c.name, data, &c.capacity, &type, &status);
        EXPECT_EQ(status, c.status) << c.name;
        if (c.typeKnown) EXPECT_EQ(type, c.type) << c.name;
        if (c.data != nullptr) EXPECT_EQ(memcmp(data, c.data, c.dataBytes), 0) << c.name;
    }
    uint32_t capacity = 64;
    status = kUnset;
    fff_RegEnumValue(&key, nullptr, nullptr, &capacity, nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

    status = kUnset;
    ff_RegCloseKey(&key, &status);
    EXPECT_EQ(status, 0u);
    status = kUnset;
    // Closing the same word again must be reported as an error and not pass silently.
    ff_RegCloseKey(&key, &status);  // already closed
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_HANDLE));

    uint32_t other = kUnset;
    status = kUnset;
    ff_RegOpenKeyEx(&user, L"Software\\FFEnvironmentTest\\Missing", &other, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    // A failed open leaves the caller's key word as it was.
    EXPECT_EQ(other, kUnset);
    status = kUnset;
    ff_RegOpenKeyEx(&user, ScratchKey::kPath, nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST(MemoryHandlers, MoveAllowsOverlap) {
    struct Case {
        int to, from;
        uint32_t count;
        const char *result;
    };
    // In the second case source and destination overlap with the destination higher. Copying
    // upwards byte by byte would read characters already overwritten and give 0101010189, so the
    // handler must copy as if through a buffer.
    const Case cases[] = {
        {0, 4, 4, "4567456789"}, {2, 0, 6, "0101234589"}, {3, 3, 4, "0123456789"},
        {0, 5, 0, "0123456789"},
    };
    for (const Case &c : cases) {
        char area[11] = "0123456789";
        ff_Memmove(area + c.to, area + c.from, &c.count);
        EXPECT_STREQ(area, c.result) << c.to << " " << c.from << " " << c.count;
    }
    char area[4] = "abc";
    ff_Memmove(area, "xyz", nullptr);  // no count: nothing moves
    EXPECT_STREQ(area, "abc");
}

TEST(ProcessHandlers, ExitCodeOrNotStarted) {
    struct Case {
        const wchar_t *command;
        uint32_t result;
    };
    // An exit code is available only after the process has ended, so the handler has to wait for
    // it. The value 0x7FFFFFFF stands for a process that was not started, which keeps it apart
    // from an exit code of 0.
    const Case cases[] = {
        {L"cmd /c exit 3", 3},
        {L"cmd /c exit 0", 0},
        {L"no_such_program_here.exe", 0x7FFFFFFF},
    };
    for (const Case &c : cases) {
        wchar_t line[64];
        wcscpy(line, c.command);  // the command line must be writable
        uint32_t result = kUnset;
        ff_CallProcess(line, &result);
        EXPECT_EQ(result, c.result) << c.command;
    }
    uint32_t result = kUnset;
    ff_CallProcess(nullptr, &result);
    // A missing command line gives the same result as a program that cannot be found.
    EXPECT_EQ(result, 0x7FFFFFFFu);
}

}  // namespace
