// MB/s of: writing and reading a 64 MB UTF-16 file through the buffered-file handlers and
// through fwrite/fread with the same 64 KB blocks; copying it through mapped views and with
// CopyFileW. Each pair runs side by side in this process, best of three; the ratio is ours over
// the peer's throughput.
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
constexpr double kMegabytes = kBlocks * 2.0 * kBlockUnits / (1024 * 1024);

double Now() {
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
    for (uint32_t i = 0; i < kBlockUnits; i++) units[i] = static_cast<uint16_t>(block * 31 + i);
    if (block == 0) units[0] = 0xFEFF;
}

bool Check(uint32_t status, const char *what) {
    if (status != 0) fprintf(stderr, "bench_files: %s failed with status %u\n", what, status);
    return status == 0;
}

double OursWrite(const std::wstring &path) {
    uint32_t number, buffer, status, count = kBlockUnits, done;
    double t0 = Now();
    ff_OpenFile(path.c_str(), L"wb", &number, &buffer, &status);
    if (!Check(status, "open")) return 0;
    auto *units = reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(buffer));
    for (uint32_t b = 0; b < kBlocks; b++) {
        Fill(units, b);
        ff_WriteFile(&number, &count, &done, &status);
    }
    ff_CloseFile(&number, &status);
    return Now() - t0;
}

double PeerWrite(const std::wstring &path) {
    static uint16_t units[kBlockUnits];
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
    uint32_t number, buffer, status, count = kBlockUnits, done = kBlockUnits;
    double t0 = Now();
    ff_OpenFile(path.c_str(), L"rb", &number, &buffer, &status);
    if (!Check(status, "open")) return 0;
    auto *units = reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(buffer));
    while (done == count) {
        ff_ReadFile(&number, &count, &done, &status);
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
        done = fread(units, 2, kBlockUnits, f);
        gSink += units[done / 2];
    }
    fclose(f);
    return Now() - t0;
}

double OursCopy(const std::wstring &from, const std::wstring &to) {
    uint32_t in, out, status, readMode = 1, writeMode = 2;
    double t0 = Now();
    DeleteFileW(to.c_str());
    ff_OpenMapFile(from.c_str(), &readMode, &in, &status);
    if (!Check(status, "map source")) return 0;
    ff_OpenMapFile(to.c_str(), &writeMode, &out, &status);
    if (!Check(status, "map target")) return 0;
    uint32_t used = 0;
    for (;;) {
        uint32_t source, target, length, targetLength;
        ff_MapFileView(&in, &source, &length, &status);
        if (status == FF_FILE_NO_MORE_BLOCKS) break;
        ff_MapFileView(&out, &target, &targetLength, &status);
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(target)),
               reinterpret_cast<void *>(static_cast<uintptr_t>(source)), length);
        used = length;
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

template <typename F>
double Best(F run) {
    double best = 1e30;
    for (int i = 0; i < 3; i++) best = std::min(best, run());
    return best;
}

void Report(const char *what, double ours, double peer) {
    double a = kMegabytes / ours, b = kMegabytes / peer;
    printf("%-34s ours %8.1f MB/s   peer %8.1f MB/s   ratio %5.2f\n", what, a, b, a / b);
}

}  // namespace

int main() {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring base = std::wstring(dir) + L"bench_files" + std::to_wstring(GetCurrentProcessId());
    std::wstring a = base + L"_a.txt", b = base + L"_b.txt", c = base + L"_c.txt";
    double ow = Best([&] { return OursWrite(a); });
    double pw = Best([&] { return PeerWrite(b); });
    Report("buffered write 64 MB vs fwrite", ow, pw);
    double orr = Best([&] { return OursRead(a); });
    double pr = Best([&] { return PeerRead(b); });
    Report("buffered read 64 MB vs fread", orr, pr);
    double oc = Best([&] { return OursCopy(a, c); });
    double pc = Best([&] { return PeerCopy(a, c); });
    Report("mapped copy 64 MB vs CopyFileW", oc, pc);
    DeleteFileW(a.c_str());
    DeleteFileW(b.c_str());
    DeleteFileW(c.c_str());
    return 0;
}
