// Buffered files and mapped files: two growable descriptor tables, each under its own spin lock.
// A program names an open file by its index in the table; a number that names no open file is
// refused with a status, since the program holds numbers as plain words.
#include <windows.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ForeignFiles.h"
#include "ForeignFunctions.h"
#include "RTSCounters.h"

namespace {

// A table lock: -1 free, taken by exchanging 0 into it. A waiter backs off with one pause and
// d + 1 busy rounds (d = 1, 2d + 1, ...), then with Sleep(0) once d reaches 0xFFFF.
void TakeTableLock(volatile int32_t *word) {
    __atomic_add_fetch(&gMiscellaneousStatistics.acquires, 1, __ATOMIC_RELAXED);
    // The exchange hands back the word's old value: -1 means the lock was free and is now held, 0
    // means another thread holds it and writing 0 again changed nothing.
    if (__atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE) != 0) return;
    __atomic_add_fetch(&gMiscellaneousStatistics.retries, 1, __ATOMIC_RELAXED);
    uint32_t d = 1;
    // With d running 1, 3, 7 up to 0x7FFF, a waiter makes 15 pausing tries of 2, 4, 8 up to 32768
    // rounds, 65534 rounds in all, before d reaches 0xFFFF and it starts to yield its time slice.
    do {
        if (d >= 0xFFFF) {
            d = 0xFFFF;
            Sleep(0);
        } else {
            __builtin_ia32_pause();
            // The empty asm statement has no effect of its own but keeps the compiler from
            // removing the delay loop.
            for (uint32_t i = 0; i < d + 1; i++) __asm__ volatile("");
            __atomic_add_fetch(&gMiscellaneousStatistics.iterations, d + 1, __ATOMIC_RELAXED);
            __atomic_add_fetch(&gMiscellaneousStatistics.delays, 1, __ATOMIC_RELAXED);
            d = 2 * d + 1;
        }
    } while (__atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE) == 0);
}

// Holds a table lock for the length of a scope, so every early return in the handlers gives it
// back. The lock has no owner and is not recursive: a thread that takes the same word twice spins
// forever, so code inside such a scope must call the helpers that expect the lock to be held
// already.
struct TableLock {
    volatile int32_t *word;
    explicit TableLock(volatile int32_t *w) : word(w) { TakeTableLock(word); }
    ~TableLock() { __atomic_store_n(word, -1, __ATOMIC_RELEASE); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

// A growable table of zeroed descriptors; the caller holds the table's lock.
template <typename D>
struct DescriptorTable {
    // Growing the table may move this array. A descriptor pointer or reference is therefore good
    // only while the lock is held; code that drops the lock must copy the descriptor or look it up
    // again by number.
    D *slots = nullptr;
    uint32_t count = 0;

    // The first free slot, growing the table by one step when every slot is taken; -1 when
    // no memory can be had.
    int32_t FreeSlot() {
        if (slots == nullptr) {
            slots = static_cast<D *>(calloc(FF_FILE_TABLE_STEP, sizeof(D)));
            if (slots == nullptr) return -1;
            count = FF_FILE_TABLE_STEP;
        }
        // The lowest free index is handed out, so a number is soon reused after its file is
        // closed. The slot is not marked here: the caller sets inUse before it gives up the lock,
        // or the next caller gets the same slot.
        for (uint32_t i = 0; i < count; i++)
            if (!slots[i].inUse) return static_cast<int32_t>(i);
        // The descriptors are moved as raw bytes, so D must stay a plain type for which all zeros
        // means a free slot. On failure the old table is still valid and stays in place.
        auto *grown = static_cast<D *>(realloc(slots, (count + FF_FILE_TABLE_STEP) * sizeof(D)));
        if (grown == nullptr) return -1;
        // realloc leaves the added part undefined; without this the inUse bytes there could be
        // anything.
        memset(grown + count, 0, FF_FILE_TABLE_STEP * sizeof(D));
        slots = grown;
        count += FF_FILE_TABLE_STEP;
        // The first slot of the new part: with 32 slots all taken, count becomes 64 and the result
        // is 32.
        return static_cast<int32_t>(count - FF_FILE_TABLE_STEP);
    }

    // The open descriptor of a program's number, or null.
    D *Open(uint32_t number) {
        // The range test comes first, so a wild number never indexes the table. The 0xFFFFFFFF
        // that a failed allocation leaves in the program's number is refused here too.
        return number < count && slots[number].inUse ? &slots[number] : nullptr;
    }
};

// One buffered file. The program moves its data through buffer, whose address it got from the
// open; reads and writes name just a count.
struct BufferedFile {
    FILE *stream;
    uint8_t inUse;
    // Chosen at the open from the file's first two bytes; ff_ReadFile uses it to decide between
    // reading whole units and widening bytes.
    uint32_t type;
    // Allocated when the slot is first used and kept when the file is closed, so a later file in
    // the same slot gets the same buffer.
    uint16_t *buffer;
};

// One mapped file, worked through as a sequence of blocks: each successful view moves on by one
// block, and a seek sets the block that the next view will show.
struct MappedFile {
    HANDLE file;
    HANDLE mapping;
    // The size of the mapping object, which for a file open for writing may run well past the
    // data, since the mapping grows ahead of it.
    uint32_t sizeLow, sizeHigh;
    // Bytes to add at the next growth; it starts at one block and doubles until it reaches the
    // limit.
    uint32_t growth;
    // FILE_MAP_READ or FILE_MAP_WRITE; it also serves as the mark of a file open for writing,
    // which may grow and is cut to length at the close.
    uint32_t viewAccess;
    // Index, from zero, of the block the next view will map.
    uint32_t block;
    uint8_t inUse;
    // Beyond the program's view of a descriptor: the furthest block mapped + 1 and the size the
    // file had when it was opened, so that a close never cuts off data that was written; and the
    // views still mapped, which must go before the file's end can be set.
    uint32_t extent;
    uint64_t openedSize;
    void **views;
    uint32_t viewCount, viewCapacity;
};

volatile int32_t gBufferedFileLock = -1;
volatile int32_t gMappedFileLock = -1;
DescriptorTable<BufferedFile> gBufferedFiles;
DescriptorTable<MappedFile> gMappedFiles;

// Under the buffered-file lock; -1 when no slot or no buffer can be had.
int32_t AllocateFileDescriptor() {
    int32_t i = gBufferedFiles.FreeSlot();
    if (i < 0) return -1;
    BufferedFile &d = gBufferedFiles.slots[i];
    if (d.buffer == nullptr) {
        d.buffer = static_cast<uint16_t *>(malloc(FF_FILE_BUFFER_BYTES));
        // The slot is not yet marked in use, so there is nothing to undo.
        if (d.buffer == nullptr) return -1;
    }
    d.inUse = 1;
    return i;
}

// Under the mapped-file lock.
int32_t Allocate_WindowsMapFileDescriptor() {
    int32_t i = gMappedFiles.FreeSlot();
    if (i < 0) return -1;
    MappedFile &d = gMappedFiles.slots[i];
    d.inUse = 1;
    // The other fields are zero already, from the table's clearing or from ReleaseMapDescriptor,
    // so block and extent start at 0 with an empty list of views.
    d.growth = FF_MAP_BLOCK;
    return i;
}

// Under the mapped-file lock: the slot goes back, its list of views with it.
void ReleaseMapDescriptor(uint32_t number) {
    MappedFile &d = gMappedFiles.slots[number];
    // After a close has taken the list over, this pointer is null and free does nothing, so the
    // list is not freed twice.
    free(d.views);
    d = MappedFile{};
}

// The form for callers that do not hold the lock; one that does must call ReleaseMapDescriptor
// itself.
void FreeMapDescriptor(uint32_t number) {
    TableLock lock(&gMappedFileLock);
    ReleaseMapDescriptor(number);
}

uint64_t MappingSize(const MappedFile &d) {
    // The high word is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(d.sizeHigh) << 32) | d.sizeLow;
}

// Turns a failed library call into a status that is never 0, even if the call left errno unset.
// Callers clear errno beforehand, since library functions do not reset it and an old error would
// be reported instead.
uint32_t LibraryError() { return errno != 0 ? static_cast<uint32_t>(errno) : FF_FILE_FAILED; }

// The buffered writes: count units of unitBytes bytes from the descriptor's buffer.
void WriteBuffered(const uint32_t *number, const uint32_t *count, uint32_t *written,
                   uint32_t *status, size_t unitBytes) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr || count == nullptr || written == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    *written = 0;
    // The buffer holds 64 KB: a larger count would write whatever lies past it.
    if (*count > FF_FILE_BUFFER_BYTES / unitBytes) {
        *status = FF_FILE_FAILED;
        return;
    }
    TableLock lock(&gBufferedFileLock);
    FFTrace(L"ff_WriteFile : %u %u", *number, *count);
    BufferedFile *d = gBufferedFiles.Open(*number);
    if (d == nullptr) {
        *status = FF_FILE_NOT_IN_USE;
        return;
    }
    errno = 0;
    // The count that was written is reported even on an error, so a partial write gives both a
    // smaller count and a nonzero status.
    size_t n = fwrite(d->buffer, unitBytes, *count, d->stream);
    *written = static_cast<uint32_t>(n);
    if (n != *count) *status = LibraryError();
}

}  // namespace

// Reads the first two bytes through a stream of its own, so the caller's stream or handle is
// untouched. A file shorter than two bytes has no mark.
extern "C" bool FileHasUnicodeSignature(const wchar_t *path) {
    SystemCodeScope sys;
    FILE *f = _wfopen(path, L"rb");
    // A missing file passes the test: ff_OpenMapFile then goes on to CreateFileW and reports the
    // system's own error, and a file that ff_OpenFile is about to create gets the Unicode type.
    if (f == nullptr) return true;
    uint8_t mark[2];
    size_t n = fread(mark, 1, 2, f);
    fclose(f);
    return n == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

// Works in three steps: reserve a slot under the lock, open the file without it, then take the
// lock again to fill the slot in or give it back. The reserved slot is marked in use, so no other
// open can be handed it in between.
extern "C" void ff_OpenFile(const wchar_t *path, const wchar_t *mode, uint32_t *number,
                            uint32_t *buffer, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr || mode == nullptr || number == nullptr || buffer == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    FFTrace(L"ff_OpenFile : %s %s", path, mode);
    int32_t slot;
    {
        TableLock lock(&gBufferedFileLock);
        slot = AllocateFileDescriptor();
        *number = static_cast<uint32_t>(slot);
        if (slot < 0) {
            *status = FF_FILE_FAILED;
            return;
        }
    }
    // This has to come before the open: a mode that truncates would empty the file, and its old
    // mark could no longer be seen.
    bool unicode = FileHasUnicodeSignature(path);
    // The signature test may have left an error of its own in errno.
    errno = 0;
    FILE *stream = _wfopen(path, mode);
    // Copied at once, before the lock and the trace calls below can change errno.
    int error = errno;
    TableLock lock(&gBufferedFileLock);
    // Looked up afresh by index, since another open may have moved the table while the lock was
    // free.
    BufferedFile &d = gBufferedFiles.slots[slot];
    if (unicode) {
        d.type = FF_FILE_TYPE_UNICODE;
        FFTrace(L"ff_OpenFIle : file is TYPEUNICODE");
    } else {
        d.type = FF_FILE_TYPE_OTHER;
        FFTrace(L"ff_OpenFile : file is TYPEOTHER");
    }
    d.stream = stream;
    if (stream == nullptr) {
        *status = error != 0 ? static_cast<uint32_t>(error) : FF_FILE_FAILED;
        // The buffer stays with the slot for its next user.
        d.inUse = 0;
        return;
    }
    *buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d.buffer));
    FFTrace(L"ff_OpenFile : FILE: %u", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stream)));
}

extern "C" void ff_CloseFile(const uint32_t *number, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    TableLock lock(&gBufferedFileLock);
    FFTrace(L"ff_CloseFile : %u", *number);
    BufferedFile *d = gBufferedFiles.Open(*number);
    if (d == nullptr) {
        *status = FF_FILE_NOT_IN_USE;
        return;
    }
    errno = 0;
    // Data still held by the stream is flushed here, so a write error such as a full disk may
    // first show up at the close. The stream is gone even when fclose fails, so the slot is freed
    // in either case.
    if (fclose(d->stream) != 0) *status = LibraryError();
    d->stream = nullptr;
    d->inUse = 0;
}

// Fills the descriptor's buffer from its start with 16-bit units, whatever the file holds: Unicode
// files are read as they are, others are widened byte by byte. The result counts units in both
// cases.
extern "C" void ff_ReadFile(const uint32_t *number, const uint32_t *count, uint32_t *read,
                            uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr || count == nullptr || read == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    // The cap is 32768 units, exactly the 65536 bytes of the buffer; the byte path also needs it,
    // as its upper half holds 32768 bytes.
    if (*count > FF_FILE_READ_CAP) {
        *status = FF_FILE_FAILED;
        return;
    }
    TableLock lock(&gBufferedFileLock);
    FFTrace(L"ff_ReadFile : %u %u", *number, *count);
    BufferedFile *d = gBufferedFiles.Open(*number);
    if (d == nullptr) {
        *status = FF_FILE_NOT_IN_USE;
        return;
    }
    FFTrace(L"ff_ReadFile : FILE: %u",
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d->stream)));
    uint32_t n;
    if (d->type == FF_FILE_TYPE_UNICODE) {
        n = static_cast<uint32_t>(fread(d->buffer, 2, *count, d->stream));
    } else {
        // The bytes land in the buffer's upper half and widen forwards into the whole buffer:
        // unit i is written at bytes 2i and 2i + 1, below every byte not yet widened.
        uint8_t *bytes = reinterpret_cast<uint8_t *>(d->buffer) + FF_FILE_READ_CAP;
        n = static_cast<uint32_t>(fread(bytes, 1, *count, d->stream));
        // Going forwards matters: the last unit of a full read, i = 0x7FFF, fills bytes 0xFFFE and
        // 0xFFFF, and its source is byte 0xFFFF itself, which has been read by then.
        for (uint32_t i = 0; i < n; i++) d->buffer[i] = bytes[i];
    }
    *read = n;
    FFTrace(L"ff_ReadFile : read %u chars (%u)", n, 2u);
}

extern "C" void ff_WriteFile(const uint32_t *number, const uint32_t *count, uint32_t *written,
                             uint32_t *status) {
    // Counts are in 16-bit units, so at most 32768 pass the check; the units go out as they stand,
    // whatever the file's type.
    WriteBuffered(number, count, written, status, 2);
}

extern "C" void ff_WriteFileBytes(const uint32_t *number, const uint32_t *count,
                                  uint32_t *written, uint32_t *status) {
    // Counts are in bytes, at most 65536, taken from the start of the same buffer without
    // narrowing: the program must have packed its bytes there.
    WriteBuffered(number, count, written, status, 1);
}

extern "C" void ff_Seek(const uint32_t *number, const int32_t *offset, const uint32_t *origin,
                        uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr || offset == nullptr || origin == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    FFTrace(L"ff_Seek : fh=%u dist=%u mode=%u", *number, static_cast<uint32_t>(*offset), *origin);
    FILE *stream;
    {
        TableLock lock(&gBufferedFileLock);
        BufferedFile *d = gBufferedFiles.Open(*number);
        if (d == nullptr) {
            *status = FF_FILE_NOT_IN_USE;
            return;
        }
        stream = d->stream;
    }
    // The program's origin is an index here: 0 for the start, 1 for the current position, 2 for
    // the end. The range test below must come before the lookup.
    static constexpr int kOrigins[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (*origin > 2) {
        *status = FF_FILE_FAILED;
        return;
    }
    errno = 0;
    if (fseek(stream, *offset, kOrigins[*origin]) != 0) *status = LibraryError();
}

extern "C" void ff_DeleteFile(const wchar_t *path, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr) {
        *status = EINVAL;
        return;
    }
    FFTrace(L"ff_DeleteFile : %s", path);
    errno = 0;
    *status = _wremove(path) == 0 ? 0 : LibraryError();
}

// Asks by path, not by number, so the file need not be open. The size is stored only on success.
extern "C" void ff_GetFileSize(const wchar_t *path, uint32_t *size, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr || size == nullptr) {
        *status = EINVAL;
        return;
    }
    FFTrace(L"ff_GetFileSize : %s", path);
    struct _stat info;
    errno = 0;
    if (_wstat(path, &info) != 0) {
        *status = LibraryError();
        return;
    }
    *size = static_cast<uint32_t>(info.st_size);
    *status = 0;
    FFTrace(L"ff_GetFileSize : size is %u", *size);
}

// Mode 1 opens an existing file for reading and demands the signature; mode 2 opens or creates a
// file for reading and writing, without sharing it. As in ff_OpenFile, the slot is reserved first
// and filled in last, and every failure in between must close what was opened and return the slot.
extern "C" void ff_OpenMapFile(const wchar_t *path, const uint32_t *mode, uint32_t *number,
                               uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (path == nullptr || mode == nullptr || number == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    FFTrace(L"ff_OpenMapFile : %s %u", path, *mode);
    // Tested before a slot is taken, so a refusal has nothing to give back.
    if (*mode == 1 && !FileHasUnicodeSignature(path)) {
        *status = FF_FILE_NO_SIGNATURE;
        return;
    }
    DWORD protection, access, share, disposition, viewAccess;
    int32_t slot;
    {
        TableLock lock(&gMappedFileLock);
        slot = Allocate_WindowsMapFileDescriptor();
        *number = static_cast<uint32_t>(slot);
        if (slot < 0) {
            *status = FF_FILE_FAILED;
            FFTrace(L"ff_OpenMapFile : Allocate_WindowsMapFileDescriptor error");
            return;
        }
        if (*mode == 1) {
            protection = PAGE_READONLY;
            access = GENERIC_READ;
            share = FILE_SHARE_READ;
            viewAccess = FILE_MAP_READ;
            disposition = OPEN_EXISTING;
        } else if (*mode == 2) {
            protection = PAGE_READWRITE;
            access = GENERIC_READ | GENERIC_WRITE;
            share = 0;
            viewAccess = FILE_MAP_WRITE;
            disposition = OPEN_ALWAYS;
        } else {
            // Still under the lock: the slot goes back here, not through a second take.
            *status = FF_FILE_FAILED;
            ReleaseMapDescriptor(static_cast<uint32_t>(slot));
            return;
        }
        gMappedFiles.slots[slot].viewAccess = viewAccess;
    }
    HANDLE file = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *status = GetLastError();
        FFTrace(L"ff_OpenMapFile : CreateFileError %u", *status);
        FreeMapDescriptor(static_cast<uint32_t>(slot));
        return;
    }
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(file, &sizeHigh);
    FFTrace(L"ff_OpenMapFile : filesize:%u", static_cast<uint32_t>(sizeLow));
    // The true length is kept before an empty file's size is replaced below. A new file is mapped
    // at 0x10000 bytes, which lengthens it on disk, and a close without any view cuts it back to
    // 0.
    uint64_t opened = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    // Windows refuses to map an empty file at its own size of zero.
    if (sizeLow == 0 && sizeHigh == 0) sizeLow = FF_MAP_BLOCK;
    HANDLE mapping = CreateFileMappingW(file, nullptr, protection, sizeHigh, sizeLow, nullptr);
    if (mapping == nullptr) {
        *status = GetLastError();
        FFTrace(L"ff_OpenMapFile : CreateFileMapping Error %u", *status);
        CloseHandle(file);
        FreeMapDescriptor(static_cast<uint32_t>(slot));
        return;
    }
    TableLock lock(&gMappedFileLock);
    MappedFile &d = gMappedFiles.slots[slot];
    d.file = file;
    d.sizeLow = sizeLow;
    d.sizeHigh = sizeHigh;
    d.mapping = mapping;
    d.openedSize = opened;
}

// Maps the current block and moves on to the next. It works on a copy of the descriptor so that
// the system calls run without the lock, and writes the changed fields back at the end; a failed
// view leaves the block where it was.
extern "C" void ff_MapFileView(const uint32_t *number, uint32_t *view, uint32_t *length,
                               uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr || view == nullptr || length == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    *length = FF_MAP_BLOCK;
    MappedFile d;
    {
        TableLock lock(&gMappedFileLock);
        MappedFile *open = gMappedFiles.Open(*number);
        if (open == nullptr) {
            *status = FF_FILE_NOT_IN_USE;
            return;
        }
        d = *open;
    }
    uint64_t size = MappingSize(d);
    uint64_t offset = static_cast<uint64_t>(d.block) * FF_MAP_BLOCK;
    uint64_t end = offset + FF_MAP_BLOCK;
    bool grown = false;
    // True when the block does not lie wholly inside the mapping. For reading that means a short
    // last block or the end of the file; for writing it means the file must grow.
    if (size >> 32 == 0 && end > size) {
        if (d.viewAccess == FILE_MAP_READ) {
            *status = FF_FILE_SHORT_BLOCK;
            // A file of 0x18000 bytes gives block 0 in full, block 1 with length 0x8000 and the
            // short-block status, and then no more blocks. With 0x20000 bytes the remainder is 0,
            // so the view after block 1 reports the end at once.
            uint32_t shortLength = static_cast<uint32_t>(size % FF_MAP_BLOCK);
            if (shortLength == 0 || size / FF_MAP_BLOCK != d.block) {
                *status = FF_FILE_NO_MORE_BLOCKS;
                return;
            }
            *length = shortLength;
            FFTrace(L"ff_MapFileView : short block %u", shortLength);
        } else {
            // The file grows: the mapping is made again, larger, by a step that doubles.
            if (d.mapping != nullptr && !CloseHandle(d.mapping)) {
                *status = GetLastError();
                FFTrace(L"ff_MapFileView : CloseHandle Error");
                return;
            }
            // Views made from the old mapping stay valid after its handle is closed; Windows keeps
            // the section alive until they are unmapped.
            d.mapping = nullptr;
            grown = true;
            // A new file starts at 0x10000 bytes: block 1 raises it to 0x20000, block 2 to 0x40000
            // and block 4 to 0x80000. One step is enough, because the block starts no later than
            // the present end and the step is at least one block.
            uint64_t newSize = size + d.growth;
            if (d.growth < FF_MAP_GROWTH_LIMIT) d.growth *= 2;
            d.mapping = CreateFileMappingW(d.file, nullptr, PAGE_READWRITE,
                                           static_cast<DWORD>(newSize >> 32),
                                           static_cast<DWORD>(newSize), nullptr);
            if (d.mapping == nullptr) {
                *status = GetLastError();
                FFTrace(L"ff_MapFileView : CreateFileMapping error");
                // The old mapping is closed: the descriptor must not keep its handle.
                TableLock lock(&gMappedFileLock);
                if (MappedFile *open = gMappedFiles.Open(*number)) open->mapping = nullptr;
                return;
            }
            d.sizeLow = static_cast<DWORD>(newSize);
            d.sizeHigh = static_cast<DWORD>(newSize >> 32);
        }
    }
    void *address = MapViewOfFile(d.mapping, d.viewAccess, static_cast<DWORD>(offset >> 32),
                                  static_cast<DWORD>(offset), *length);
    if (address == nullptr) {
        *status = GetLastError();
        FFTrace(L"ff_MapFileView : MapViewOfFile returns NULL %u", *status);
        // The old mapping's handle is closed by now, so the new one must be stored even though no
        // view was made; otherwise the descriptor would keep a dead handle.
        if (grown) {
            TableLock lock(&gMappedFileLock);
            if (MappedFile *open = gMappedFiles.Open(*number)) {
                open->mapping = d.mapping;
                open->sizeLow = d.sizeLow;
                open->sizeHigh = d.sizeHigh;
                open->growth = d.growth;
            }
        }
        return;
    }
    *view = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    d.block++;
    FFTrace(L"ff_MapFileView : function done, returning ... %u", *status);
    TableLock lock(&gMappedFileLock);
    MappedFile *open = gMappedFiles.Open(*number);
    if (open == nullptr) {
        // The file was closed in the meantime, so no descriptor can record this view and it is
        // taken down again.
        UnmapViewOfFile(address);
        *status = FF_FILE_NOT_IN_USE;
        return;
    }
    open->mapping = d.mapping;
    open->sizeLow = d.sizeLow;
    open->sizeHigh = d.sizeHigh;
    open->growth = d.growth;
    open->block = d.block;
    // A view of an earlier block after a seek back does not lower the extent, on which the final
    // length is based.
    if (d.block > open->extent) open->extent = d.block;
    if (open->viewCount == open->viewCapacity) {
        uint32_t capacity = open->viewCapacity == 0 ? 8 : 2 * open->viewCapacity;
        // The result goes to a separate pointer because a failed realloc leaves the old list
        // allocated, and views must still point to it.
        auto *grownList = static_cast<void **>(realloc(open->views, capacity * sizeof(void *)));
        if (grownList != nullptr) {
            open->views = grownList;
            open->viewCapacity = capacity;
        }
    }
    // The test is needed again because the list may have failed to grow.
    if (open->viewCount < open->viewCapacity) open->views[open->viewCount++] = address;
}

// Takes just an address, so the descriptor that lists the view has to be found by searching the
// whole table.
extern "C" void ff_UnmapFileView(const uint32_t *view, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (view == nullptr) {
        *status = ERROR_INVALID_PARAMETER;
        return;
    }
    void *address = reinterpret_cast<void *>(static_cast<uintptr_t>(*view));
    if (!UnmapViewOfFile(address)) {
        *status = GetLastError();
        return;
    }
    *status = 0;
    TableLock lock(&gMappedFileLock);
    for (uint32_t i = 0; i < gMappedFiles.count; i++) {
        MappedFile &d = gMappedFiles.slots[i];
        for (uint32_t k = 0; d.inUse && k < d.viewCount; k++)
            if (d.views[k] == address) {
                // The order of the list has no meaning, so the last entry fills the gap. Leaving
                // the address in would make the close unmap it again, by which time something else
                // might be mapped there.
                d.views[k] = d.views[--d.viewCount];
                return;
            }
    }
}

// Moves the block index without touching the file: origin 0 counts from the start, 1 from the
// current block, and 2 goes to the end and accepts no distance.
extern "C" void ff_MapFileSeek(const uint32_t *number, const uint32_t *position,
                               const uint32_t *origin, uint32_t *status) {
    if (status == nullptr) return;
    if (number == nullptr || position == nullptr || origin == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    TableLock lock(&gMappedFileLock);
    MappedFile *d = gMappedFiles.Open(*number);
    if (d == nullptr) {
        *status = FF_FILE_NOT_IN_USE;
        return;
    }
    // With 0x18000 bytes this is block 1, the short one; with exactly 0x20000 it is 2, one past
    // the last full block, where a reader is told there are no more blocks and a writer makes the
    // file grow.
    uint32_t last = static_cast<uint32_t>(MappingSize(*d) / FF_MAP_BLOCK);
    // A distance back is given as a wrapped word: from block 3, 0xFFFFFFFF leads to block 2.
    uint32_t p = *position;
    uint32_t target;
    if (*origin == 0)
        target = p;
    else if (*origin == 1)
        target = d->block + p;
    else if (*origin == 2 && p == 0)
        target = last;
    else {
        *status = FF_FILE_FAILED;
        return;
    }
    // A block before the first wraps round to a huge number and is refused with the rest.
    if (target > last) {
        *status = FF_FILE_FAILED;
        return;
    }
    d->block = target;
}

// Closes in the order Windows demands: for a written file the views go first, then the mapping,
// and only then can the end be set. The slot stays in use until the last step, so no open can be
// given it while the handles are still being closed.
extern "C" void ff_CloseMapFile(const uint32_t *number, const uint32_t *used, uint32_t *status) {
    SystemCodeScope sys;
    if (status == nullptr) return;
    if (number == nullptr || used == nullptr) {
        *status = FF_FILE_FAILED;
        return;
    }
    *status = 0;
    FFTrace(L"ff_CloseMapFile : fh:%u size:%u", *number, *used);
    MappedFile d;
    {
        TableLock lock(&gMappedFileLock);
        MappedFile *open = gMappedFiles.Open(*number);
        if (open == nullptr) {
            *status = FF_FILE_NOT_IN_USE;
            return;
        }
        if (open->viewAccess == FILE_MAP_WRITE && *used > FF_MAP_BLOCK) {
            // More bytes than a block holds: the file stays open for a correct close.
            *status = FF_FILE_FAILED;
            return;
        }
        // From here on the handles are used through the copy, since the table may move once the
        // lock is released.
        d = *open;
        // The list goes with the copy: from here the close owns it.
        open->views = nullptr;
        open->viewCount = open->viewCapacity = 0;
    }
    bool ok = true;
    if (d.viewAccess == FILE_MAP_WRITE) {
        // The file's end cannot be set while any view of it is mapped.
        for (uint32_t k = 0; k < d.viewCount; k++) UnmapViewOfFile(d.views[k]);
    }
    free(d.views);
    if (d.mapping != nullptr && !CloseHandle(d.mapping)) {
        *status = GetLastError();
        FFTrace(L"ff_CloseMapFile : CloseHandle Error %u", *status);
        ok = false;
    }
    // If the mapping could not be closed, the length is left alone, as Windows will not shorten a
    // file that is still mapped.
    if (ok && d.viewAccess == FILE_MAP_WRITE) {
        // The count is of the bytes used in the furthest block mapped: a seek back to patch an
        // earlier block keeps everything written after it. With no view ever mapped the file
        // keeps the length it was opened with.
        uint64_t length = d.extent == 0
                              ? d.openedSize
                              : static_cast<uint64_t>(d.extent - 1) * FF_MAP_BLOCK + *used;
        LARGE_INTEGER at;
        // With an extent of 3 and 0x100 bytes used, the length is 2 * 0x10000 + 0x100 = 0x20100;
        // whatever the mapping had grown beyond that is cut off.
        at.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFilePointerEx(d.file, at, nullptr, FILE_BEGIN)) {
            *status = GetLastError();
            FFTrace(L"ff_CloseMapFile : SetFilePointer error %u", *status);
        } else if (!SetEndOfFile(d.file)) {
            *status = GetLastError();
            FFTrace(L"ff_CloseMapFile : SetEndOfFile error %u", *status);
        }
    }
    // The file handle goes whatever failed before, so that no close leaks it.
    if (!CloseHandle(d.file)) {
        // An earlier error is kept, since it tells more about what went wrong with the data.
        if (*status == 0) *status = GetLastError();
        FFTrace(L"ff_CloseMapFile : CloseHandleError");
    }
    FreeMapDescriptor(*number);
}
