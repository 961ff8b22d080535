// MB/s of: writing and reading a 64 MB UTF-16 file through the buffered-file handlers and
// through fwrite/fread with the same 64 KB blocks; copying it through mapped views and with
// CopyFileW. Each pair runs side by side in this process, best of five alternating rounds; the
// ratio is ours over the peer's throughput. A last line copies through 64 KB views made with the
// system calls alone, into a target of the final size: what the views themselves cost here.
#include <windows.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "ForeignFiles.h"

namespace {

constexpr uint32_t kBlockUnits = FF_FILE_READ_CAP;            // 64 KB a block
constexpr uint32_t kBlocks = 1024;                            // 64 MB
// With 32768 units a block this is 1024 * 2 * 32768 / 1048576 = 64. The factor 2.0 keeps the sum
// in floating point.
constexpr double kMegabytes = kBlocks * 2.0 * kBlockUnits / (1024 * 1024);

double Now() {
    // The counter's frequency is fixed while the system runs, so it is asked for once, at the
    // first call.
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER x;
        QueryPerformanceFrequency(&x);
        return x;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

void Fill(uint16_t *units, uint32_t block) {
    // The pattern shifts with the block number: block 0 counts from 0, block 2 from 62. The cast
    // lets the values wrap at 65536.
    for (uint32_t i = 0; i < kBlockUnits; i++) units[i] = static_cast<uint16_t>(block * 31 + i);
    // The file's first unit is the UTF-16 byte order mark.
    if (block == 0) units[0] = 0xFEFF;
}

bool Check(uint32_t status, const char *what) {
    if (status != 0) fprintf(stderr, "bench_files: %s failed with status %u\n", what, status);
    return status == 0;
}

double OursWrite(const std::wstring &path) {
    uint32_t number, buffer, status, count = kBlockUnits, done;
    // The old file is removed before the clock starts, here and in PeerWrite, so neither write
    // time includes the deletion.
    DeleteFileW(path.c_str());
    double t0 = Now();
    ff_OpenFile(path.c_str(), L"wb", &number, &buffer, &status);
    if (!Check(status, "open")) return 0;
    // The handler returns its buffer's address as a 32-bit number. The units are built right in
    // that buffer, so ff_WriteFile is given only the file number and the count.
    auto *units = reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(buffer));
    for (uint32_t b = 0; b < kBlocks; b++) {
        Fill(units, b);
        ff_WriteFile(&number, &count, &done, &status);
    }
    // Closing belongs to the measured time, as fclose does in PeerWrite.
    ff_CloseFile(&number, &status);
    return Now() - t0;
}

double PeerWrite(const std::wstring &path) {
    static uint16_t units[kBlockUnits];
    DeleteFileW(path.c_str());
    double t0 = Now();
    FILE *f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return 0;
    for (uint32_t b = 0; b < kBlocks; b++) {
        Fill(units, b);
        fwrite(units, 2, kBlockUnits, f);
    }
    fclose(f);
    return Now() - t0;
}

uint32_t gSink;

double OursRead(const std::wstring &path) {
    // Starting done at a full block lets the loop run its first round.
    uint32_t number, buffer, status, count = kBlockUnits, done = kBlockUnits;
    double t0 = Now();
    ff_OpenFile(path.c_str(), L"rb", &number, &buffer, &status);
    if (!Check(status, "open")) return 0;
    auto *units = reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(buffer));
    // A short block ends the loop. The benchmark's file is an exact multiple of the block, so
    // after 1024 full reads one more read finds nothing, and that read is part of the time.
    while (done == count) {
        ff_ReadFile(&number, &count, &done, &status);
        // One unit of the block goes into a global, so the data read is used. The index stays
        // inside the buffer: 32768 units give 16384, and an empty read gives 0.
        gSink += units[done / 2];
    }
    ff_CloseFile(&number, &status);
    return Now() - t0;
}

double PeerRead(const std::wstring &path) {
    static uint16_t units[kBlockUnits];
    double t0 = Now();
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return 0;
    size_t done = kBlockUnits;
    while (done == kBlockUnits) {
        // With an item size of 2, fread returns units and not bytes, so the result compares
        // directly with kBlockUnits. As in OursRead, a last empty read ends the loop.
        done = fread(units, 2, kBlockUnits, f);
        gSink += units[done / 2];
    }
    fclose(f);
    return Now() - t0;
}

double OursCopy(const std::wstring &from, const std::wstring &to) {
    // The handlers take their arguments by address, so even the two open modes need variables.
    uint32_t in, out, status, readMode = 1, writeMode = 2;
    double t0 = Now();
    // Unlike the write functions, both copy functions delete the old target after the clock has
    // started, so both times include it.
    DeleteFileW(to.c_str());
    ff_OpenMapFile(from.c_str(), &readMode, &in, &status);
    if (!Check(status, "map source")) return 0;
    ff_OpenMapFile(to.c_str(), &writeMode, &out, &status);
    if (!Check(status, "map target")) return 0;
    uint32_t used = 0;
    for (;;) {
        uint32_t source, target, length, targetLength;
        // The source view is asked for first. When the source has no more blocks the loop ends
        // before another target view is made, so the target gets no extra block.
        ff_MapFileView(&in, &source, &length, &status);
        if (status == FF_FILE_NO_MORE_BLOCKS) break;
        ff_MapFileView(&out, &target, &targetLength, &status);
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(target)),
               reinterpret_cast<void *>(static_cast<uintptr_t>(source)), length);
        // After the loop this holds the length of the last block copied, which both close calls
        // receive. It stays 0 if the source gave no block at all.
        used = length;
        // Both views go before the next round, so no more than one block of each file is mapped at
        // a time.
        ff_UnmapFileView(&source, &status);
        ff_UnmapFileView(&target, &status);
    }
    ff_CloseMapFile(&in, &used, &status);
    ff_CloseMapFile(&out, &used, &status);
    return Now() - t0;
}

double PeerCopy(const std::wstring &from, const std::wstring &to) {
    double t0 = Now();
    DeleteFileW(to.c_str());
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return 0;
    return Now() - t0;
}

// Ours and the peer's alternate, five rounds each, so that both see the same load of the
// machine; the best round of each counts.
double SystemViewCopy(const std::wstring &from, const std::wstring &to) {
    // 1024 blocks of 65536 bytes make 67108864 bytes, which fits a DWORD. That is why the high
    // halves of the sizes and offsets below can be 0.
    constexpr DWORD kBytes = kBlocks * 2 * kBlockUnits;
    double t0 = Now();
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    HANDLE out = CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    HANDLE inMap = CreateFileMappingW(in, nullptr, PAGE_READONLY, 0, kBytes, nullptr);
    // CREATE_ALWAYS leaves the target empty. Creating a writable mapping of kBytes extends the
    // file to its final size at once, so the loop doesn't have to grow it.
    HANDLE outMap = CreateFileMappingW(out, nullptr, PAGE_READWRITE, 0, kBytes, nullptr);
    // Windows maps views only at multiples of its allocation granularity, so FF_MAP_BLOCK must
    // remain such a multiple, and kBytes a multiple of FF_MAP_BLOCK.
    for (DWORD at = 0; at < kBytes; at += FF_MAP_BLOCK) {
        void *source = MapViewOfFile(inMap, FILE_MAP_READ, 0, at, FF_MAP_BLOCK);
        void *target = MapViewOfFile(outMap, FILE_MAP_WRITE, 0, at, FF_MAP_BLOCK);
        memcpy(target, source, FF_MAP_BLOCK);
        UnmapViewOfFile(source);
        UnmapViewOfFile(target);
    }
    CloseHandle(inMap);
    CloseHandle(outMap);
    CloseHandle(in);
    CloseHandle(out);
    return Now() - t0;
}

// Both sides come in as callables that return seconds. The minimum is taken for each side alone,
// so the two best times may stem from different rounds. 1e30 is above any real time, so the first
// round replaces it.
template <typename F, typename G>
void BestPair(F ours, G peer, double &oursBest, double &peerBest) {
    oursBest = peerBest = 1e30;
    for (int i = 0; i < 5; i++) {
        oursBest = std::min(oursBest, ours());
        peerBest = std::min(peerBest, peer());
    }
}

void Report(const char *what, double ours, double peer) {
    // Seconds become throughput here, so a higher ratio is better for ours: 0.2 s against 0.1 s is
    // 320 against 640 MB/s, a ratio of 0.50.
    double a = kMegabytes / ours, b = kMegabytes / peer;
    printf("%-40s ours %8.1f MB/s   peer %8.1f MB/s   ratio %5.2f\n", what, a, b, a / b);
}

}  // namespace

int main() {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // The process id in the name keeps two benchmarks running at once from sharing files.
    std::wstring base = std::wstring(dir) + L"bench_files" + std::to_wstring(GetCurrentProcessId());
    // Both sides write, read and copy the same file, each write to a file deleted beforehand.
    std::wstring a = base + L"_a.txt", c = base + L"_c.txt";
    double ours, peer;
    // The writes must come first, because they leave the file that the read and copy pairs use.
    // Both writers produce the same content through Fill, so it doesn't matter whose file remains.
    BestPair([&] { return OursWrite(a); }, [&] { return PeerWrite(a); }, ours, peer);
    Report("buffered write 64 MB vs fwrite", ours, peer);
    BestPair([&] { return OursRead(a); }, [&] { return PeerRead(a); }, ours, peer);
    Report("buffered read 64 MB vs fread", ours, peer);
    BestPair([&] { return OursCopy(a, c); }, [&] { return PeerCopy(a, c); }, ours, peer);
    Report("mapped copy 64 MB vs CopyFileW", ours, peer);
    // CopyFileW is timed again here, so that this pair too has a peer measured in the same rounds.
    BestPair([&] { return SystemViewCopy(a, c); }, [&] { return PeerCopy(a, c); }, ours, peer);
    Report("(system's own 64 KB views vs CopyFileW)", ours, peer);
    DeleteFileW(a.c_str());
    DeleteFileW(c.c_str());
    return 0;
}
