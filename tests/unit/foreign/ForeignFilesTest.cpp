// The buffered-file, mapped-file, raw-handle and named-pipe handlers, called directly as
// ordinary functions on files of a scratch directory.
#include <gtest/gtest.h>
#include <windows.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "ForeignFiles.h"
#include "RTSRecords.h"
#include "RTSStatistics.h"
#include "ForeignFunctions.h"

namespace {

// Prefilled into output words before a call, so that an output the handler leaves alone can be
// told from one it sets to 0 or to an error code.
constexpr uint32_t kUnset = 0xDEADBEEF;

// A directory of its own for one test. The process id keeps simultaneous runs apart and the serial
// keeps the tests of one run apart. The destructor removes plain files and no subdirectories, and
// it needs the files closed by then: the directory can go only once it is empty.
struct ScratchDirectory {
    std::wstring path;
    ScratchDirectory() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int serial = 0;
        path = std::wstring(base) + L"fffile" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(serial++);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    std::wstring operator/(const wchar_t *name) const { return path + L"\\" + name; }
    ~ScratchDirectory() {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring entry = *this / found.cFileName;
                // A read-only file cannot be deleted, so the attribute is reset first. The search
                // also returns the entries "." and "..", for which the delete just fails.
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(entry.c_str());
            } while (FindNextFileW(h, &found));
            // The open search holds a handle on the directory, so it has to end before the
            // directory is removed.
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
};

void WriteBytes(const std::wstring &path, const std::vector<uint8_t> &bytes) {
    FILE *f = _wfopen(path.c_str(), L"wb");
    // A failed ASSERT leaves just this helper. The calling test records the failure and carries
    // on.
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Tests that expect
// 0 bytes cannot tell the two apart by this result.
std::vector<uint8_t> ReadBytes(const std::wstring &path) {
    std::vector<uint8_t> bytes;
    if (FILE *f = _wfopen(path.c_str(), L"rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    return bytes;
}

// A file of n bytes that starts with the byte-order mark, the rest a pattern of its offsets.
std::vector<uint8_t> MarkedBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    // The low byte of i * 7 repeats every 256 bytes, so by itself it would make all 64 KB blocks
    // alike. Adding i >> 16 shifts the pattern by one per block: offset 3 holds 21, offset 65539
    // holds 22. A view of the wrong block therefore shows up in a comparison.
    for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    if (n > 0) bytes[0] = 0xFF;
    if (n > 1) bytes[1] = 0xFE;
    return bytes;
}

// The handlers give addresses as 32-bit words. The word is widened without a sign to pointer size,
// which is right as long as the buffers lie in the lowest 4 GB of the address space.
uint16_t *BufferOf(uint32_t word) { return reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(word)); }
uint8_t *ViewOf(uint32_t word) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(word)); }

// Opens in the constructor and keeps the number and the buffer address. There is no destructor
// that closes: the file stays open when the object goes out of scope, which the test of the
// growing table relies on, so a test has to call Close itself.
struct OpenFile {
    uint32_t number = kUnset, buffer = 0, status = kUnset;
    OpenFile(const std::wstring &path, const wchar_t *mode) {
        ff_OpenFile(path.c_str(), mode, &number, &buffer, &status);
    }
    uint32_t Close() {
        // Starting from kUnset makes a close that reports nothing look like a failure, since
        // callers compare the result with 0.
        uint32_t s = kUnset;
        ff_CloseFile(&number, &s);
        return s;
    }
};

// ---------------------------------------------------------------------------------------------
// Buffered files

TEST(BufferedFiles, TypeFollowsTheByteOrderMark) {
    ScratchDirectory scratch;
    struct Case {
        const wchar_t *name;
        std::vector<uint8_t> bytes;  // empty with create = false: no file at all
        bool create;
        uint16_t firstUnit;  // what a read of one unit gives, 0 = nothing to read
        uint32_t read;
    };
    // FF FE at the start makes the file one of 16-bit units, and the mark itself is delivered as
    // the first unit, 0xFEFF. The other files give one unit per byte: the reversed mark yields
    // 0x00FE and not 0xFFFE, and a single FF is too short to be a mark.
    const Case cases[] = {
        {L"marked.txt", {0xFF, 0xFE, 0x41, 0x00}, true, 0xFEFF, 1},
        {L"latin.txt", {0x41, 0xE9}, true, 0x0041, 1},
        {L"reversed.txt", {0xFE, 0xFF, 0x00, 0x41}, true, 0x00FE, 1},
        {L"short.txt", {0xFF}, true, 0x00FF, 1},
        {L"empty.txt", {}, true, 0, 0},
    };
    for (const Case &c : cases) {
        WriteBytes(scratch / c.name, c.bytes);
        OpenFile f(scratch / c.name, L"rb");
        ASSERT_EQ(f.status, 0u) << c.name;
        uint32_t count = 1, read = kUnset, status = kUnset;
        // A slot keeps its buffer from one file to the next, so the unit is cleared first.
        // Otherwise a value left by the case before could pass for one that was read.
        BufferOf(f.buffer)[0] = 0;
        ff_ReadFile(&f.number, &count, &read, &status);
        EXPECT_EQ(status, 0u) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
        if (c.read) EXPECT_EQ(BufferOf(f.buffer)[0], c.firstUnit) << c.name;
        EXPECT_EQ(f.Close(), 0u);
    }
}

TEST(BufferedFiles, OtherFilesWidenTheirBytes) {
    ScratchDirectory scratch;
    std::vector<uint8_t> bytes(40000);
    // Many of these bytes are 0x80 or above, so widening with a sign would be noticed: 0xE9 has to
    // become 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 13 + 0x80);
    bytes[0] = 0x41;
    bytes[1] = 0xE9;
    WriteBytes(scratch / L"latin.txt", bytes);
    OpenFile f(scratch / L"latin.txt", L"rb");
    ASSERT_EQ(f.status, 0u);
    // A full-cap read widens all 32768 bytes in the buffer; the next one the rest.
    uint32_t count = FF_FILE_READ_CAP, read = kUnset, status = kUnset;
    ff_ReadFile(&f.number, &count, &read, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(read, FF_FILE_READ_CAP);
    // The buffer address holds for as long as the file is open, so this one pointer serves the
    // later reads too. Each read starts again at unit 0 of the buffer.
    const uint16_t *units = BufferOf(f.buffer);
    EXPECT_EQ(units[0], 0x0041);
    EXPECT_EQ(units[1], 0x00E9);
    // Mismatches are counted and checked once, so that a broken conversion gives one failure and
    // not thousands.
    size_t wrong = 0;
    for (size_t i = 0; i < read; i++) wrong += units[i] != bytes[i];
    EXPECT_EQ(wrong, 0u);
    ff_ReadFile(&f.number, &count, &read, &status);
    EXPECT_EQ(status, 0u);
    // 40000 - 32768 = 7232 units are left. A count below the one asked for still comes with status
    // 0.
    EXPECT_EQ(read, bytes.size() - FF_FILE_READ_CAP);
    EXPECT_EQ(units[0], bytes[FF_FILE_READ_CAP]);
    ff_ReadFile(&f.number, &count, &read, &status);  // end of file: a short count only
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(f.Close(), 0u);
}

TEST(BufferedFiles, FiveMegabyteRoundTrip) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"big.txt";
    constexpr uint32_t kUnits = 5 * 1024 * 1024 / 2;
    // Computes the unit from its index, so writer and reader agree without a stored copy. The
    // product wraps at 32 bits and its upper half is used: index 1 gives 0x9E37. Unit 0 is the
    // byte-order mark, without which the later open would read single bytes.
    auto unitAt = [](uint32_t i) { return static_cast<uint16_t>(i == 0 ? 0xFEFF : i * 2654435761u >> 16); };
    {
        OpenFile f(path, L"wb");  // a new file: TYPEUNICODE
        ASSERT_EQ(f.status, 0u);
        uint16_t *buffer = BufferOf(f.buffer);
        for (uint32_t done = 0; done < kUnits;) {
            // The 2,621,440 units make 80 full chunks of 32768. The minimum takes effect once
            // kUnits is no longer a multiple of the cap; without it the last chunk would then run
            // past the end.
            uint32_t count = std::min<uint32_t>(FF_FILE_READ_CAP, kUnits - done);
            for (uint32_t i = 0; i < count; i++) buffer[i] = unitAt(done + i);
            uint32_t written = kUnset, status = kUnset;
            ff_WriteFile(&f.number, &count, &written, &status);
            ASSERT_EQ(status, 0u);
            ASSERT_EQ(written, count);
            done += count;
        }
        // The close has to come before the size is asked for by path, because buffered data may
        // not have reached the file until then.
        EXPECT_EQ(f.Close(), 0u);
    }
    uint32_t size = kUnset, status = kUnset;
    ff_GetFileSize(path.c_str(), &size, &status);
    EXPECT_EQ(status, 0u);
    // The size is in bytes, two per unit, so 5,242,880. A newline translation or a lost chunk
    // would change it.
    EXPECT_EQ(size, kUnits * 2);
    OpenFile f(path, L"rb");
    ASSERT_EQ(f.status, 0u);
    uint32_t total = 0, wrong = 0;
    for (;;) {
        uint32_t count = 30000, read = kUnset;  // not a divisor of the size: a short last read
        ff_ReadFile(&f.number, &count, &read, &status);
        ASSERT_EQ(status, 0u);
        for (uint32_t i = 0; i < read; i++) wrong += BufferOf(f.buffer)[i] != unitAt(total + i);
        total += read;
        // The end of the file has no status of its own, so a count below the request is what ends
        // the loop. 87 reads of 30000 make 2,610,000 units and the 88th gives the remaining
        // 11,440.
        if (read < count) break;
    }
    EXPECT_EQ(total, kUnits);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(f.Close(), 0u);
}

TEST(BufferedFiles, CountsAreBoundByTheBuffer) {
    ScratchDirectory scratch;
    // 70000 marked bytes are 35000 units, enough for the one full read of 32768 units in the table
    // to come back complete.
    WriteBytes(scratch / L"in.txt", MarkedBytes(70000));
    OpenFile in(scratch / L"in.txt", L"rb");
    OpenFile out(scratch / L"out.bin", L"wb");
    ASSERT_EQ(in.status, 0u);
    ASSERT_EQ(out.status, 0u);
    struct Case {
        // The three handlers take number, count, done and status in the same order, which lets one
        // table drive them.
        void (*handler)(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
        bool reads;
        uint32_t count;
        uint32_t status;
        uint32_t done;
    };
    // The largest permitted count is paired with the one just above it. 0x80000000 units doubled
    // to bytes would wrap to 0 in 32 bits, so the bound has to hold for the count itself. A
    // refused read leaves its done word untouched, while a refused write sets it to 0.
    const Case cases[] = {
        {ff_ReadFile, true, FF_FILE_READ_CAP, 0, FF_FILE_READ_CAP},
        {ff_ReadFile, true, FF_FILE_READ_CAP + 1, FF_FILE_FAILED, kUnset},
        {ff_ReadFile, true, 0xFFFFFFFF, FF_FILE_FAILED, kUnset},
        {ff_WriteFile, false, FF_FILE_READ_CAP, 0, FF_FILE_READ_CAP},
        {ff_WriteFile, false, FF_FILE_READ_CAP + 1, FF_FILE_FAILED, 0},
        {ff_WriteFile, false, 0x80000000, FF_FILE_FAILED, 0},
        {ff_WriteFileBytes, false, FF_FILE_BUFFER_BYTES, 0, FF_FILE_BUFFER_BYTES},
        {ff_WriteFileBytes, false, FF_FILE_BUFFER_BYTES + 1, FF_FILE_FAILED, 0},
    };
    uint32_t expectedSize = 0;
    for (const Case &c : cases) {
        uint32_t done = kUnset, status = kUnset;
        const uint32_t *number = c.reads ? &in.number : &out.number;
        c.handler(number, &c.count, &done, &status);
        EXPECT_EQ(status, c.status) << c.count;
        EXPECT_EQ(done, c.done) << c.count;
        // ff_WriteFile counts units of two bytes and ff_WriteFileBytes counts bytes. Refused
        // writes add nothing, so the final size also proves that no part of them reached the file.
        if (!c.reads && c.status == 0) expectedSize += c.handler == ff_WriteFile ? 2 * c.count : c.count;
    }
    EXPECT_EQ(out.Close(), 0u);
    EXPECT_EQ(in.Close(), 0u);
    EXPECT_EQ(ReadBytes(scratch / L"out.bin").size(), expectedSize);
}

TEST(BufferedFiles, SeekBackAndOverwrite) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"seek.bin";
    // The mode allows reading and writing and starts from an empty file, so the eight bytes below
    // are its whole content.
    OpenFile f(path, L"w+b");
    ASSERT_EQ(f.status, 0u);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(BufferOf(f.buffer));
    memcpy(bytes, "abcdefgh", 8);
    uint32_t count = 8, done = kUnset, status = kUnset;
    ff_WriteFileBytes(&f.number, &count, &done, &status);
    ASSERT_EQ(status, 0u);
    struct Case {
        int32_t offset;
        uint32_t origin;
        uint32_t status;
        const char *patch;  // written after the seek, or nullptr
    };
    // Traced from abcdefgh: X goes to offset 2 and leaves the position at 3, two back is offset 1
    // for Y, and one before the end is offset 7 for Z, which gives aYXdefgZ. The cases build on
    // each other, so their order matters. An unknown origin gets the handler's own code, an
    // impossible offset the error number of the C library.
    const Case cases[] = {
        {2, 0, 0, "X"},            // from the start
        {-2, 1, 0, "Y"},           // back from the current position (3)
        {-1, 2, 0, "Z"},           // from the end
        {0, 3, FF_FILE_FAILED, nullptr},
        {-100, 0, EINVAL, nullptr},  // before the start
    };
    for (const Case &c : cases) {
        ff_Seek(&f.number, &c.offset, &c.origin, &status);
        EXPECT_EQ(status, c.status) << c.offset << " " << c.origin;
        if (c.patch) {
            // A write takes its bytes from the start of the buffer whatever the file position is,
            // so the patch goes to index 0.
            bytes[0] = static_cast<uint8_t>(c.patch[0]);
            count = 1;
            ff_WriteFileBytes(&f.number, &count, &done, &status);
            EXPECT_EQ(status, 0u);
        }
    }
    EXPECT_EQ(f.Close(), 0u);
    std::vector<uint8_t> result = ReadBytes(path);
    EXPECT_EQ(std::string(result.begin(), result.end()), "aYXdefgZ");
}

TEST(BufferedFiles, TheTableGrowsByThirtyTwo) {
    ScratchDirectory scratch;
    WriteBytes(scratch / L"shared.txt", {0x41});
    std::vector<uint32_t> numbers;
    std::vector<uint32_t> buffers;
    // 70 files go past both 32 and 64 slots, so the table has to grow more than once while earlier
    // files are open. The objects go out of scope in the loop, but the files stay open.
    for (int i = 0; i < 70; i++) {
        OpenFile f(scratch / L"shared.txt", L"rb");
        ASSERT_EQ(f.status, 0u);
        numbers.push_back(f.number);
        buffers.push_back(f.buffer);
    }
    // Numbers are the lowest free ones; a program of this test may have files open before.
    for (size_t i = 1; i < numbers.size(); i++) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    // With 70 consecutive numbers counted from 0 or higher, the last is at least 69.
    EXPECT_GE(numbers.back(), 69u);
    // Compares all pairs, 2415 of them, because two open files that shared a buffer would
    // overwrite each other's data.
    for (size_t i = 0; i < buffers.size(); i++)
        for (size_t k = i + 1; k < buffers.size(); k++) ASSERT_NE(buffers[i], buffers[k]);
    // A freed slot is taken again, with the buffer it had.
    uint32_t status = kUnset;
    ff_CloseFile(&numbers[5], &status);
    EXPECT_EQ(status, 0u);
    // The numbers below this one are still in use, so it is the lowest free one and has to be
    // given out next. The equal buffer address shows that the buffer belongs to the slot and
    // outlives the file.
    OpenFile again(scratch / L"shared.txt", L"rb");
    EXPECT_EQ(again.number, numbers[5]);
    EXPECT_EQ(again.buffer, buffers[5]);
    numbers[5] = again.number;
    // Closing the files here is needed for the scratch directory to be removed, and it leaves the
    // slots free for tests that count on unused numbers.
    for (uint32_t n : numbers) {
        ff_CloseFile(&n, &status);
        EXPECT_EQ(status, 0u);
    }
}

TEST(BufferedFiles, NumbersThatNameNoOpenFile) {
    ScratchDirectory scratch;
    OpenFile f(scratch / L"closed.txt", L"wb");
    ASSERT_EQ(f.status, 0u);
    ASSERT_EQ(f.Close(), 0u);
    // A slot just closed, its neighbour, a number far past the table, and the two extremes.
    // 0xFFFFFFFF is -1 when taken as signed and would slip under an upper bound compared that way.
    // The neighbour is unused only while earlier tests have closed their files.
    const uint32_t numbers[] = {f.number, f.number + 1, 5000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t n : numbers) {
        uint32_t count = 1, done = kUnset, status = kUnset, origin = 0;
        int32_t offset = 0;
        ff_ReadFile(&n, &count, &done, &status);
        EXPECT_EQ(status, FF_FILE_NOT_IN_USE) << n;
        // Reset before each call, because the code left by the call before is the very one
        // expected next.
        status = kUnset;
        ff_WriteFile(&n, &count, &done, &status);
        EXPECT_EQ(status, FF_FILE_NOT_IN_USE) << n;
        status = kUnset;
        ff_WriteFileBytes(&n, &count, &done, &status);
        EXPECT_EQ(status, FF_FILE_NOT_IN_USE) << n;
        status = kUnset;
        ff_Seek(&n, &offset, &origin, &status);
        EXPECT_EQ(status, FF_FILE_NOT_IN_USE) << n;
        status = kUnset;
        ff_CloseFile(&n, &status);
        EXPECT_EQ(status, FF_FILE_NOT_IN_USE) << n;
    }
}

TEST(BufferedFiles, FailuresOfTheLibrary) {
    ScratchDirectory scratch;
    const std::wstring locked = scratch / L"locked.txt";
    WriteBytes(locked, {0x41, 0x42});
    // A file that another holder keeps to itself stands in for a disk that takes no writes
    // (a read-only attribute binds no one who runs as the superuser): no open for writing ...
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    OpenFile w(locked, L"wb");
    EXPECT_EQ(w.status, static_cast<uint32_t>(EACCES));
    // The handle has to go before the next open, since it shuts out readers as well as writers.
    CloseHandle(holder);
    // ... and a stream opened for reading takes no writes.
    OpenFile r(locked, L"rb");
    ASSERT_EQ(r.status, 0u);
    uint32_t count = 2, done = kUnset, status = kUnset;
    ff_WriteFileBytes(&r.number, &count, &done, &status);
    // Which error comes back is left open here; what counts is a status other than 0 together with
    // a done count of 0.
    EXPECT_NE(status, 0u);
    EXPECT_EQ(done, 0u);
    r.Close();
    // Still two bytes: neither the refused open in mode wb, which would have emptied the file, nor
    // the refused write changed it.
    EXPECT_EQ(ReadBytes(locked).size(), 2u);

    OpenFile missing(scratch / L"missing.txt", L"rb");
    EXPECT_EQ(missing.status, static_cast<uint32_t>(ENOENT));
    OpenFile badMode(scratch / L"x.txt", L"qq");
    EXPECT_EQ(badMode.status, static_cast<uint32_t>(EINVAL));

    uint32_t size = kUnset;
    ff_GetFileSize((scratch / L"missing.txt").c_str(), &size, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ENOENT));
    // A failed query leaves the size word as it was, so a caller has to look at the status before
    // using the size.
    EXPECT_EQ(size, kUnset);
    ff_DeleteFile((scratch / L"missing.txt").c_str(), &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ENOENT));
    WriteBytes(scratch / L"gone.txt", {1, 2, 3});
    ff_GetFileSize((scratch / L"gone.txt").c_str(), &size, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(size, 3u);
    ff_DeleteFile((scratch / L"gone.txt").c_str(), &status);
    EXPECT_EQ(status, 0u);
    // Asks the system directly, so the check does not depend on the handlers under test.
    EXPECT_EQ(GetFileAttributesW((scratch / L"gone.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // Missing addresses: a status, no fault.
    ff_OpenFile(nullptr, L"rb", &count, &done, &status);
    EXPECT_EQ(status, FF_FILE_FAILED);
    ff_ReadFile(&count, nullptr, &done, &status);
    EXPECT_EQ(status, FF_FILE_FAILED);
    // A missing path gives EINVAL here, while the missing path of ff_OpenFile gives
    // FF_FILE_FAILED.
    ff_DeleteFile(nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(EINVAL));
}

// ---------------------------------------------------------------------------------------------
// Mapped files

struct MapFile {
    uint32_t number = kUnset, status = kUnset;
    MapFile(const std::wstring &path, uint32_t mode) { ff_OpenMapFile(path.c_str(), &mode, &number, &status); }
    // Maps the block at the current position, which then moves on by one, so repeated calls walk
    // through the file. Address and length are reset first to keep the values of an earlier view
    // from passing for new ones.
    uint32_t View(uint32_t &address, uint32_t &length) {
        uint32_t s = kUnset;
        address = 0;
        length = kUnset;
        ff_MapFileView(&number, &address, &length, &s);
        return s;
    }
    // The position counts blocks, not bytes. A step back is passed as its 32-bit two's complement,
    // so 0xFFFFFFFF with origin 1 means one block back.
    uint32_t Seek(uint32_t position, uint32_t origin) {
        uint32_t s = kUnset;
        ff_MapFileSeek(&number, &position, &origin, &s);
        return s;
    }
    // For a file written through views, used is the number of bytes that count in its last block,
    // and the close cuts the file to that length. Readers pass 0.
    uint32_t Close(uint32_t used) {
        uint32_t s = kUnset;
        ff_CloseMapFile(&number, &used, &s);
        return s;
    }
};

// Needs just the address of the view and no file number, so views can be released in any order.
uint32_t Unmap(uint32_t address) {
    uint32_t s = kUnset;
    ff_UnmapFileView(&address, &s);
    return s;
}

TEST(MappedFiles, ReadingBlockByBlock) {
    ScratchDirectory scratch;
    struct View {
        uint32_t status, length;
    };
    struct Case {
        uint32_t size;
        std::vector<View> views;
    };
    // FF_FILE_SHORT_BLOCK is a success with fewer bytes than a block, and its view is valid.
    // 200000 bytes are three blocks of 65536, together 196608, and a short one of 3392. A file of
    // exactly 65536 bytes ends after its full block, with no empty short one.
    const Case cases[] = {
        {65535, {{FF_FILE_SHORT_BLOCK, 65535}, {FF_FILE_NO_MORE_BLOCKS, 0}}},
        {65536, {{0, 65536}, {FF_FILE_NO_MORE_BLOCKS, 0}}},
        {65537, {{0, 65536}, {FF_FILE_SHORT_BLOCK, 1}, {FF_FILE_NO_MORE_BLOCKS, 0}}},
        {200000, {{0, 65536}, {0, 65536}, {0, 65536}, {FF_FILE_SHORT_BLOCK, 3392}, {FF_FILE_NO_MORE_BLOCKS, 0}}},
    };
    for (const Case &c : cases) {
        const std::wstring path = scratch / (L"r" + std::to_wstring(c.size)).c_str();
        std::vector<uint8_t> bytes = MarkedBytes(c.size);
        WriteBytes(path, bytes);
        MapFile m(path, 1);
        ASSERT_EQ(m.status, 0u) << c.size;
        size_t offset = 0;
        for (const View &v : c.views) {
            uint32_t address, length;
            EXPECT_EQ(m.View(address, length), v.status) << c.size << " at " << offset;
            // Past the end there is no view, so there is nothing to compare or unmap.
            if (v.status == FF_FILE_NO_MORE_BLOCKS) continue;
            EXPECT_EQ(length, v.length) << c.size << " at " << offset;
            ASSERT_NE(address, 0u);
            EXPECT_EQ(memcmp(ViewOf(address), bytes.data() + offset, length), 0);
            EXPECT_EQ(Unmap(address), 0u);
            offset += length;
        }
        EXPECT_EQ(offset, c.size);
        EXPECT_EQ(m.Close(0), 0u);
        EXPECT_EQ(ReadBytes(path).size(), c.size);  // reading never cuts the file
    }
}

TEST(MappedFiles, SeekingBlocks) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"seek.bin";
    // Two blocks: block 0 is full and block 1 holds 100 bytes.
    WriteBytes(path, MarkedBytes(65536 + 100));
    MapFile m(path, 1);
    ASSERT_EQ(m.status, 0u);
    struct Case {
        uint32_t position, origin, status;
        uint32_t viewStatus;  // of the view mapped next, kUnset = none
    };
    // Each view that follows a seek moves the position on by one, so a relative case starts from
    // where the case before left it. After the fifth case the position is 2, and the refused seeks
    // must not move it: three back from 2 would be -1. Position 0 from the end means the last
    // block, not the place after it.
    const Case cases[] = {
        {0, 2, 0, FF_FILE_SHORT_BLOCK},           // the end is block 1, the short one
        {0, 0, 0, 0},                             // back to block 0; the view moves to block 1
        {0xFFFFFFFF, 1, 0, 0},                    // one back from block 1
        {0, 1, 0, FF_FILE_SHORT_BLOCK},           // stays at block 1
        {0xFFFFFFFF, 1, 0, FF_FILE_SHORT_BLOCK},  // from 2 back to 1
        {2, 0, FF_FILE_FAILED, kUnset},
        {1, 2, FF_FILE_FAILED, kUnset},
        {0xFFFFFFFD, 1, FF_FILE_FAILED, kUnset},  // from 2 to before the first block
        {0, 3, FF_FILE_FAILED, kUnset},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(m.Seek(c.position, c.origin), c.status) << c.position << " " << c.origin;
        if (c.viewStatus == kUnset) continue;
        uint32_t address, length;
        EXPECT_EQ(m.View(address, length), c.viewStatus) << c.position << " " << c.origin;
        Unmap(address);
    }
    EXPECT_EQ(m.Close(0), 0u);
}

TEST(MappedFiles, ReadingNeedsTheMark) {
    ScratchDirectory scratch;
    // Three bytes without the mark: enough data to map, so the missing mark is what refuses the
    // open.
    WriteBytes(scratch / L"plain.txt", {0x41, 0x42, 0x43});
    MapFile m(scratch / L"plain.txt", 1);
    EXPECT_EQ(m.status, FF_FILE_NO_SIGNATURE);
    MapFile missing(scratch / L"missing.txt", 1);  // the test cannot open it: the open fails
    EXPECT_EQ(missing.status, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    // A bad mode gives its slot back under the lock already held: later opens still work.
    for (int i = 0; i < 3; i++) {
        MapFile bad(scratch / L"plain.txt", 3);
        EXPECT_EQ(bad.status, FF_FILE_FAILED);
    }
    MapFile good(scratch / L"new.bin", 2);
    EXPECT_EQ(good.status, 0u);
    EXPECT_EQ(good.Close(0), 0u);
    EXPECT_EQ(ReadBytes(scratch / L"new.bin").size(), 0u);  // never mapped: stays empty
}

TEST(MappedFiles, WritingTenBytes) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"ten.bin";
    MapFile m(path, 2);
    ASSERT_EQ(m.status, 0u);
    uint32_t address, length;
    ASSERT_EQ(m.View(address, length), 0u);
    // A view for writing covers a whole block even though the file is new. The real length is
    // settled at the close.
    EXPECT_EQ(length, 65536u);
    memcpy(ViewOf(address), "0123456789", 10);
    EXPECT_EQ(Unmap(address), 0u);
    // Block 0 is the last one and 10 of its bytes count, so the file shrinks from a whole block to
    // 10 bytes.
    EXPECT_EQ(m.Close(10), 0u);
    std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

// Writes a 5 MB file through views that grow the mapping well past 256 KB, goes back to block 0
// to patch it, and closes without unmapping every view: the whole file stays.
TEST(MappedFiles, GrowthSeekBackAndCloseKeepTheWholeFile) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"grown.bin";
    // 80 full blocks and 12345 bytes more, so the loop below maps 81 views.
    constexpr uint32_t kSize = 5 * 1024 * 1024 + 12345;
    std::vector<uint8_t> expected = MarkedBytes(kSize);
    MapFile m(path, 2);
    ASSERT_EQ(m.status, 0u);
    std::vector<uint32_t> views;
    for (uint32_t offset = 0; offset < kSize; offset += FF_MAP_BLOCK) {
        uint32_t address, length;
        ASSERT_EQ(m.View(address, length), 0u) << offset;
        ASSERT_EQ(length, FF_MAP_BLOCK);
        // A full block except at the end, where 12345 bytes remain. Copying a whole block there
        // would read past the end of expected.
        uint32_t n = std::min(FF_MAP_BLOCK, kSize - offset);
        memcpy(ViewOf(address), expected.data() + offset, n);
        views.push_back(address);
    }
    // Half the views go now, the rest stay mapped for the close to deal with.
    for (size_t i = 0; i < views.size(); i += 2) EXPECT_EQ(Unmap(views[i]), 0u);
    ASSERT_EQ(m.Seek(0, 0), 0u);
    uint32_t address, length;
    ASSERT_EQ(m.View(address, length), 0u);
    // Offset 2 keeps the byte-order mark in place. The same patch goes into expected, so the
    // comparison covers it.
    memcpy(ViewOf(address) + 2, "HEAD", 4);
    memcpy(expected.data() + 2, "HEAD", 4);
    // The 12345 bytes count in the highest block reached, not in the one viewed last. Measured
    // from the current position after the seek back, the file would be cut to 12345 bytes and lose
    // its other blocks.
    EXPECT_EQ(m.Close(kSize % FF_MAP_BLOCK), 0u);
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_TRUE(bytes == expected);
}

TEST(MappedFiles, SizesAroundOneBlock) {
    ScratchDirectory scratch;
    for (uint32_t size : {65535u, 65536u, 65537u}) {
        const std::wstring path = scratch / (L"w" + std::to_wstring(size)).c_str();
        std::vector<uint8_t> expected = MarkedBytes(size);
        MapFile m(path, 2);
        ASSERT_EQ(m.status, 0u);
        uint32_t offset = 0, used = 0;
        while (offset < size) {
            uint32_t address, length;
            ASSERT_EQ(m.View(address, length), 0u);
            // After the loop this holds the bytes of the last block: 65535, 65536 and 1 for the
            // three sizes. For the middle size the close gets a full block, the largest count it
            // takes.
            used = std::min(FF_MAP_BLOCK, size - offset);
            memcpy(ViewOf(address), expected.data() + offset, used);
            EXPECT_EQ(Unmap(address), 0u);
            offset += used;
        }
        EXPECT_EQ(m.Close(used), 0u);
        EXPECT_TRUE(ReadBytes(path) == expected) << size;
        // Read back through the mapping, which needs the mark that the file begins with.
        MapFile r(path, 1);
        ASSERT_EQ(r.status, 0u);
        uint32_t address, length, total = 0;
        // The condition itself maps the next view, so the body runs for full and short blocks and
        // ends at FF_FILE_NO_MORE_BLOCKS, when there is no view to release.
        for (uint32_t s; (s = r.View(address, length)) != FF_FILE_NO_MORE_BLOCKS;) {
            EXPECT_EQ(memcmp(ViewOf(address), expected.data() + total, length), 0);
            total += length;
            Unmap(address);
            // Stops the test if the views add up to more than the file, so a reader that fails to
            // report the end cannot loop forever.
            ASSERT_LE(total, size);
        }
        EXPECT_EQ(total, size);
        EXPECT_EQ(r.Close(0), 0u);
    }
}

TEST(MappedFiles, AnExistingFileNeverMappedKeepsItsLength) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"kept.bin";
    std::vector<uint8_t> bytes = MarkedBytes(1000);
    WriteBytes(path, bytes);
    MapFile m(path, 2);
    ASSERT_EQ(m.status, 0u);
    // The count of 0 must not be taken as a new length: with no block mapped, the close has
    // nothing to cut, and the 1000 bytes stay.
    EXPECT_EQ(m.Close(0), 0u);
    EXPECT_TRUE(ReadBytes(path) == bytes);
}

TEST(MappedFiles, BadNumbersAndCounts) {
    ScratchDirectory scratch;
    MapFile m(scratch / L"count.bin", 2);
    ASSERT_EQ(m.status, 0u);
    uint32_t address, length;
    ASSERT_EQ(m.View(address, length), 0u);
    // More bytes than a block: refused, and the file stays open for a correct close.
    EXPECT_EQ(m.Close(FF_MAP_BLOCK + 1), FF_FILE_FAILED);
    // The view has not been unmapped, so the close also has to deal with it before it can cut the
    // file to 4 bytes.
    EXPECT_EQ(m.Close(4), 0u);
    EXPECT_EQ(ReadBytes(scratch / L"count.bin").size(), 4u);
    const uint32_t numbers[] = {m.number, m.number + 1, 5000, 0xFFFFFFFF};
    for (uint32_t n : numbers) {
        MapFile closed(scratch / L"x", 0);  // only for its methods: the bad mode opens nothing
        // The object now carries a number it did not get from an open, so its methods reach the
        // handlers with numbers that have no file behind them.
        closed.number = n;
        EXPECT_EQ(closed.View(address, length), FF_FILE_NOT_IN_USE) << n;
        EXPECT_EQ(closed.Seek(0, 0), FF_FILE_NOT_IN_USE) << n;
        EXPECT_EQ(closed.Close(0), FF_FILE_NOT_IN_USE) << n;
    }
    // The status is the error code of the system here, not one of the handlers' own codes.
    EXPECT_EQ(Unmap(0), static_cast<uint32_t>(ERROR_INVALID_ADDRESS));
}

// ---------------------------------------------------------------------------------------------
// Raw handles and named pipes

constexpr uint32_t kBadHandle = 0x00FFFFF0;

TEST(RawHandles, CreateWriteReadClose) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"raw.bin";
    uint32_t handle = kUnset, status = kUnset;
    uint32_t access = GENERIC_READ | GENERIC_WRITE, share = 0, disposition = CREATE_ALWAYS,
             flags = FILE_ATTRIBUTE_NORMAL;
    ff_CreateFile(path.c_str(), &access, &share, &disposition, &flags, &handle, &status);
    ASSERT_EQ(status, 0u);
    const char text[] = "raw handle text";
    // 15 bytes, without the closing zero, which is not written to the file.
    uint32_t count = sizeof text - 1, done = kUnset;
    ff_WriteFile2(&handle, text, &count, &done, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(done, count);
    ff_FlushFileBuffer(&handle);
    // Reads and writes share one file pointer. Without going back to the start, the read would
    // begin behind the text and return 0 bytes.
    SetFilePointer(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), 0, nullptr, FILE_BEGIN);
    // Filled with zeros because the file holds no terminator; the string comparison below needs
    // one after the 15 bytes.
    char back[64] = {};
    count = sizeof back;
    // Asks for 64 bytes and gets 15, which is a success. The null argument is the event, so no
    // signal is sent.
    ff_ReadFile2(&handle, back, &count, &done, nullptr, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(done, sizeof text - 1);
    EXPECT_STREQ(back, text);
    ff_CloseHandle(&handle);

    disposition = OPEN_EXISTING;
    ff_CreateFile((scratch / L"missing").c_str(), &access, &share, &disposition, &flags, &handle,
                  &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    // A failed open overwrites the old handle with the lower 32 bits of INVALID_HANDLE_VALUE, so a
    // caller cannot go on with the handle closed above.
    EXPECT_EQ(handle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE)));
}

TEST(RawHandles, BadHandlesGiveAStatus) {
    uint32_t handle = kBadHandle, status = kUnset, done = kUnset, count = 4, mode = PIPE_READMODE_MESSAGE;
    char buffer[4] = {};
    ff_WriteFile2(&handle, buffer, &count, &done, &status);
    // Writing, peeking and setting the pipe state report the general failure code, while reading
    // passes on the error of the system. Callers that compare codes have to know which handler
    // they called.
    EXPECT_EQ(status, FF_FILE_FAILED);
    status = kUnset;
    ff_ReadFile2(&handle, buffer, &count, &done, nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    status = kUnset;
    ff_PeekNamedPipe(&handle, 0, 0, 0, &done, 0, &status);
    EXPECT_EQ(status, FF_FILE_FAILED);
    status = kUnset;
    ff_SetNamedPipeHandleState(&handle, &mode, 0, 0, &status);
    EXPECT_EQ(status, FF_FILE_FAILED);
    // These handlers have no status to report through, so the test is that they return, even for a
    // missing address.
    ff_CloseHandle(&handle);
    ff_FlushFileBuffer(&handle);
    ff_DisconnectNamedPipe(&handle);
    ff_CloseHandle(nullptr);
    status = kUnset;
    ff_ReadFile2(nullptr, buffer, &count, &done, nullptr, &status);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

struct PipeArgs {
    uint32_t openMode = PIPE_ACCESS_DUPLEX;
    uint32_t pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
    uint32_t instances = 1, outSize = 4096, inSize = 4096, timeout = 0;
    uint32_t handle = kUnset, status = kUnset;
    explicit PipeArgs(const std::wstring &name) {
        ff_CreateNamedPipe(name.c_str(), &openMode, &pipeMode, &instances, &outSize, &inSize,
                           &timeout, &handle, &status);
    }
};

// Pipe names are shared by the whole machine, so the process id keeps runs at the same time from
// meeting in one pipe.
std::wstring UniquePipeName(const wchar_t *stem) {
    return std::wstring(stem) + std::to_wstring(GetCurrentProcessId());
}

TEST(NamedPipes, NameLengthLimit) {
    const std::wstring base = UniquePipeName(L"fflen");
    {
        PipeArgs ok(base + std::wstring(200, L'n'));
        EXPECT_EQ(ok.status, 0u);
        ff_CloseHandle(&ok.handle);
    }
    // Names past the full name's area are refused before it is built.
    for (size_t units : {size_t{FF_PIPE_MAX_NAME + 1}, size_t{100000}}) {
        // Padded so that the whole name, stem and process id included, is exactly units long. The
        // first case is thus one unit over the limit.
        PipeArgs over(base + std::wstring(units - base.size(), L'n'));
        EXPECT_EQ(over.status, FF_FILE_FAILED) << units;
        // The handle is set to the invalid value even though the refusal comes early, so it does
        // not keep what the caller had in it.
        EXPECT_EQ(over.handle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE)));
    }
}

// A client thread and the server side exchange 10,000 messages in message mode; each side
// checks every message and both sum what they saw.
TEST(NamedPipes, TenThousandMessages) {
    const std::wstring name = UniquePipeName(L"ffmsg");
    const std::wstring full = L"\\\\.\\pipe\\" + name;
    PipeArgs server(name);
    ASSERT_EQ(server.status, 0u);
    constexpr uint32_t kMessages = 10000;
    // Written by the client thread alone and read after the join, so they need no atomics.
    uint32_t clientSum = 0, clientErrors = 0;
    std::thread client([&] {
        uint32_t timeout = 5000;
        ff_WaitNamedPipe(full.c_str(), &timeout);
        uint32_t handle = kUnset, status = kUnset;
        uint32_t access = GENERIC_READ | GENERIC_WRITE, share = 0, disposition = OPEN_EXISTING,
                 flags = 0;
        ff_CreateFile(full.c_str(), &access, &share, &disposition, &flags, &handle, &status);
        if (status != 0) {
            clientErrors++;
            return;
        }
        uint32_t mode = PIPE_READMODE_MESSAGE;
        // The client end of a pipe opens in byte mode even if the server made a message pipe.
        // Without this switch, message boundaries would not hold for its reads.
        ff_SetNamedPipeHandleState(&handle, &mode, 0, 0, &status);
        clientErrors += status != 0;
        for (uint32_t i = 0; i < kMessages; i++) {
            uint32_t message[3] = {i, i * 31 + 7, ~i};
            uint32_t count = 4 + i % 9, done = 0;  // messages of 4 to 12 bytes
            ff_WriteFile2(&handle, message, &count, &done, &status);
            clientErrors += status != 0 || done != count;
            uint32_t reply = 0;
            count = 4;
            ff_ReadFile2(&handle, &reply, &count, &done, nullptr, &status);
            clientErrors += status != 0 || done != 4;
            clientSum += reply;
        }
        ff_CloseHandle(&handle);
    });
    uint32_t serverSum = 0, serverErrors = 0;
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(server.handle));
    // The client may connect between the creation of the pipe and this call. The system then
    // reports a failure with ERROR_PIPE_CONNECTED, although the connection is good.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) serverErrors++;
    for (uint32_t i = 0; i < kMessages && serverErrors == 0; i++) {
        // The array is zeroed on each round, so bytes of the second word that a short message
        // lacks count as 0 and not as leftovers.
        uint32_t message[3] = {}, count = sizeof message, done = 0, status = kUnset;
        ff_ReadFile2(&server.handle, message, &count, &done, nullptr, &status);
        if (status != 0) {
            serverErrors++;
            break;
        }
        // Message mode: one read gives one whole message, of the length it was written with.
        serverErrors += done != 4 + i % 9 || message[0] != i;
        // For i = 1 the message has 5 bytes, so one byte of the second word 38 arrives, and the
        // reply is 1 ^ 38 = 39.
        uint32_t reply = message[0] ^ (done > 4 ? message[1] : 0);
        serverSum += reply;
        count = 4;
        ff_WriteFile2(&server.handle, &reply, &count, &done, &status);
        serverErrors += status != 0;
    }
    if (serverErrors != 0) ff_CloseHandle(&server.handle);  // the client's read fails and it ends
    client.join();
    EXPECT_EQ(serverErrors, 0u);
    EXPECT_EQ(clientErrors, 0u);
    EXPECT_EQ(serverSum, clientSum);
    uint32_t expected = 0;
    for (uint32_t i = 0; i < kMessages; i++) {
        uint32_t second = i % 9 >= 4 ? 4 : i % 9;  // the bytes of the second word that came
        // Rebuilds the replies without the pipe. The mask keeps the bytes that were sent: one byte
        // gives 0xFF, four give the whole word. The shift is done in 64 bits because 8 * 4 = 32 is
        // too far for a 32-bit value. The sums wrap alike on both sides.
        expected += i ^ ((i * 31 + 7) & static_cast<uint32_t>((1ull << (8 * second)) - 1));
    }
    EXPECT_EQ(serverSum, expected);
    // Disconnecting discards what the client has not read yet. The join above makes sure that it
    // has read its last reply.
    ff_DisconnectNamedPipe(&server.handle);
    ff_CloseHandle(&server.handle);
}

TEST(NamedPipes, PeekSeesWhatWaits) {
    const std::wstring name = UniquePipeName(L"ffpeek");
    PipeArgs server(name);
    ASSERT_EQ(server.status, 0u);
    const std::wstring full = L"\\\\.\\pipe\\" + name;
    // The client can connect as soon as the pipe exists, without the server having called for a
    // connection first.
    HANDLE client = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    uint32_t available = kUnset, status = kUnset;
    // The zeros stand for the buffer and the outputs not wanted. An empty pipe is a success with 0
    // bytes available, not an error.
    ff_PeekNamedPipe(&server.handle, 0, 0, 0, &available, 0, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(available, 0u);
    DWORD n;
    WriteFile(client, "twelve bytes", 12, &n, nullptr);
    ff_PeekNamedPipe(&server.handle, 0, 0, 0, &available, 0, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(available, 12u);
    CloseHandle(client);
    ff_CloseHandle(&server.handle);
}

// ---------------------------------------------------------------------------------------------
// The two handlers that end in a signal of the program's event

// An event record with no waiters, marker 0: a signal stores its payload in the value word.
struct TestEvent {
    uint32_t word[8];
    TestEvent() {
        word[EV_MARKER / 4] = 0;
        word[EV_LOCK / 4] = EV_LOCK_FREE;
        word[EV_FIRST / 4] = word[EV_LAST / 4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
        word[EV_VALUE / 4] = 0;
    }
    // The value word once a signal came, or 0 after the time allowed.
    uint32_t Await() {
        // Polls for up to 500 * 10 ms, about 5 seconds. A payload of 0 could not be told from a
        // timeout; the handlers tested here send 1.
        for (int i = 0; i < 500 && __atomic_load_n(&word[EV_VALUE / 4], __ATOMIC_ACQUIRE) == 0; i++)
            Sleep(10);
        return word[EV_VALUE / 4];
    }
};

TEST(SignallingHandlers, ReadOfARawHandle) {
    ScratchDirectory scratch;
    const std::wstring path = scratch / L"read2.bin";
    WriteBytes(path, {1, 2, 3, 4, 5});
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        uint32_t handle;
        uint32_t count;
        uint32_t status, read;
    };
    // The second case needs the first to have moved the file pointer to the end: 0 bytes with
    // status 0 is how the end shows. On a bad handle the read count is set to 0 and not left as it
    // was.
    const Case cases[] = {
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)), 16, 0, 5},
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)), 16, 0, 0},  // at the end
        {kBadHandle, 16, ERROR_INVALID_HANDLE, 0},
    };
    for (const Case &c : cases) {
        // The counter is compared with its earlier value rather than with 0, so the test does not
        // depend on what ran before.
        int32_t pending = gPendingForeignCompletions;
        TestEvent event;
        uint8_t buffer[16] = {};
        uint32_t read = kUnset, status = kUnset;
        ff_ReadFile2(&c.handle, buffer, &c.count, &read, event.word, &status);
        // Signalled before the handler returns, with the payload 1, and nothing owed after it.
        EXPECT_EQ(event.word[EV_VALUE / 4], 1u);
        EXPECT_EQ(gPendingForeignCompletions, pending);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read, c.read);
    }
    CloseHandle(h);
}

// Both orders of a client's connection and the server's wait end in success and one signal.
TEST(SignallingHandlers, ConnectBeforeAndAfterTheClient) {
    for (bool clientFirst : {true, false}) {
        const std::wstring name = UniquePipeName(clientFirst ? L"ffearly" : L"fflate");
        const std::wstring full = L"\\\\.\\pipe\\" + name;
        PipeArgs server(name);
        ASSERT_EQ(server.status, 0u);
        HANDLE client = INVALID_HANDLE_VALUE;
        auto open = [&] {
            client = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        };
        int32_t pending = gPendingForeignCompletions;
        if (clientFirst) open();
        TestEvent event;
        uint32_t status = kUnset;
        // The call returns before a client is there, or this same thread could not go on to open
        // one. Until the signal comes, status and event are still in use by the wait, so both have
        // to stay alive.
        ff_ConnectNamedPipe(&server.handle, &status, event.word);
        if (!clientFirst) {
            // Gives the wait time to begin, so that the check for no signal means something.
            Sleep(50);
            EXPECT_EQ(event.word[EV_VALUE / 4], 0u);  // still waiting for its client
            uint32_t timeout = 2000;
            ff_WaitNamedPipe(full.c_str(), &timeout);
            open();
        }
        EXPECT_NE(client, INVALID_HANDLE_VALUE);
        EXPECT_EQ(event.Await(), 1u) << clientFirst;
        EXPECT_EQ(status, 0u) << clientFirst;
        // The counter may go down slightly after the signal, so it gets up to a second to return
        // to its old value.
        for (int i = 0; i < 100 && gPendingForeignCompletions != pending; i++) Sleep(10);
        EXPECT_EQ(gPendingForeignCompletions, pending);
        CloseHandle(client);
        ff_CloseHandle(&server.handle);
    }
    // A handle that is no pipe: the error comes back through the status, with the signal.
    TestEvent event;
    uint32_t handle = kBadHandle, status = kUnset;
    ff_ConnectNamedPipe(&handle, &status, event.word);
    // The signal has to come on failure as well, or a program waiting for the event would never
    // learn of the error.
    EXPECT_EQ(event.Await(), 1u);
    EXPECT_EQ(status, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

// ---------------------------------------------------------------------------------------------
// Both tables from several threads at once

TEST(FileTables, ThreadsAtOnceKeepTheirOwnFiles) {
    ScratchDirectory scratch;
    constexpr int kWriters = 6, kMappers = 2, kBlocks = 150, kUnits = 1000, kMaps = 40;
    uint32_t acquiresBefore = __atomic_load_n(&gMiscellaneousStatistics.acquires, __ATOMIC_RELAXED);
    // Each thread adds to its own element, and the main thread reads them after the joins, so no
    // lock is needed.
    int wrong[kWriters + kMappers] = {};
    std::vector<std::thread> threads;
    // Threads of their own, not workers: no worker's system-code word is theirs to set.
    auto notAWorker = [] {
        TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(THREADID_FOREIGN_HELPER));
    };
    for (int t = 0; t < kWriters; t++)
        threads.emplace_back([&, t] {
            notAWorker();
            const std::wstring path = scratch / (L"t" + std::to_wstring(t)).c_str();
            // The thread number is part of the value, so data from another thread's buffer is
            // noticed: thread 1, block 2, unit 3 gives 7919 + 62 + 3 = 7984. The first unit is the
            // mark, so the second open reads units and not bytes.
            auto unit = [t](int b, int i) { return static_cast<uint16_t>(i == 0 && b == 0 ? 0xFEFF : t * 7919 + b * 31 + i); };
            OpenFile w(path, L"wb");
            if (w.status != 0) { wrong[t]++; return; }
            for (int b = 0; b < kBlocks; b++) {
                for (int i = 0; i < kUnits; i++) BufferOf(w.buffer)[i] = unit(b, i);
                uint32_t count = kUnits, done, status;
                ff_WriteFile(&w.number, &count, &done, &status);
                wrong[t] += status != 0 || done != count;
            }
            wrong[t] += w.Close() != 0;
            // Other threads take and free slots meanwhile, so this open may get a different number
            // and buffer than the first one did.
            OpenFile r(path, L"rb");
            if (r.status != 0) { wrong[t]++; return; }
            for (int b = 0; b < kBlocks; b++) {
                uint32_t count = kUnits, done, status;
                ff_ReadFile(&r.number, &count, &done, &status);
                wrong[t] += status != 0 || done != count;
                for (int i = 0; i < kUnits; i++) wrong[t] += BufferOf(r.buffer)[i] != unit(b, i);
            }
            wrong[t] += r.Close() != 0;
        });
    for (int t = kWriters; t < kWriters + kMappers; t++)
        threads.emplace_back([&, t] {
            notAWorker();
            for (int k = 0; k < kMaps; k++) {
                const std::wstring path = scratch / (L"m" + std::to_wstring(t) + L"_" + std::to_wstring(k)).c_str();
                MapFile m(path, 2);
                if (m.status != 0) { wrong[t]++; continue; }
                uint32_t address, length;
                wrong[t] += m.View(address, length) != 0;
                // Fills 100 to 139 bytes with the thread's number. The close is given the same
                // count, so both the length and the content tell whose file it is.
                memset(ViewOf(address), t, 100 + k);
                wrong[t] += Unmap(address) != 0;
                wrong[t] += m.Close(100 + k) != 0;
                std::vector<uint8_t> bytes = ReadBytes(path);
                wrong[t] += bytes != std::vector<uint8_t>(100 + k, static_cast<uint8_t>(t));
            }
        });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kWriters + kMappers; t++) EXPECT_EQ(wrong[t], 0) << t;
    // Every take of either lock counts with the miscellaneous locks.
    uint32_t acquires = __atomic_load_n(&gMiscellaneousStatistics.acquires, __ATOMIC_RELAXED) - acquiresBefore;
    // Six writers at 306 takes and two mappers with 40 files at 6 takes make at least 1836 + 480 =
    // 2316. It is a lower bound, because other locks may add to the same counter.
    EXPECT_GE(acquires, static_cast<uint32_t>(kWriters * (2 * kBlocks + 6) + kMappers * kMaps * 6));
}

// The byte-order-mark test runs inside ff_OpenFile and enters the system itself: leaving it
// must not clear the word that the open still needs.
TEST(FileTables, SystemCodeWordThroughANestedScope) {
    SystemCodeScope outer;
    // Checked before the number is used as an index: the test has to run on a worker thread for
    // there to be a word to look at.
    ASSERT_LT(outer.worker, static_cast<uint32_t>(MAX_WORKERS));
    EXPECT_EQ(gInSystemCode[outer.worker], 1);
    // The result does not matter, since the file does not exist. The call is made for the scope it
    // enters and leaves inside, also on its failing path.
    FileHasUnicodeSignature(L"no such file here");
    EXPECT_EQ(gInSystemCode[outer.worker], 1);
    {
        // Ends at the closing brace. Leaving it must keep the word at 1, because the outer scope
        // is still active.
        SystemCodeScope inner;
    }
    EXPECT_EQ(gInSystemCode[outer.worker], 1);
}

}  // namespace
