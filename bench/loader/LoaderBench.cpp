// Load throughput of the object loader on a large generated object file, beside the time a plain
// read of the same file takes.  bench_loader [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>
#include "RTSGlobals.h"
#include "loader/RTSLoader.h"

namespace {

std::string Hex(uint32_t v) {
  // A 32-bit value has at most eight hex digits, so 16 bytes are enough.
  char b[16];
  snprintf(b, sizeof b, "%X", v);
  return b;
}

// Code-like text: words, relocations, bytes, routine references and chains, then the tables.
std::string Generate(size_t targetBytes) {
  std::string t = "^13\r\n";
  // The extra 4096 bytes leave room for the last round and the tables, so the text needn't be
  // moved as it grows.
  t.reserve(targetBytes + 4096);
  // This offset runs along with the text and must advance by exactly the bytes each item stands
  // for, as later lines name places in the code by it.
  uint32_t off = 0x100;
  t += "*10 <FFFF\r\n";   // an empty line table and file-name table
  t += "*" + Hex(off) + "\r\n";
  uint32_t chain = 0;
  while (t.size() < targetBytes) {
    t += ".55 .8B .EC >12345678 +" + Hex(off) + " !RTSYield\r/RTSYield\r<1234 ;ABCDEF\r\n";
    // One term for each kind of item in the line above, 24 bytes in all: the three single bytes,
    // four items of 4, then 2 and 3.
    off += 3 + 4 + 4 + 4 + 4 + 2 + 3;
    // Each chain word holds the offset of the one before it, and the first holds 0. The first line
    // ends at 0x118, so the word there is 0. The next one, at 0x134, holds 118.
    if (chain) {
      t += "+" + Hex(chain) + "\r\n";
    } else {
      t += ">0\r\n";
    }
    chain = off;
    off += 4;
    // A round adds 28 bytes, less than the window of 32, so no 4 KB stretch passes without a
    // comment line.
    if ((off & 0xFFF) < 32) t += "\"a comment line between procedures\r\n";
  }
  t += "-" + Hex(chain) + " 0\r\n";
  // The tables start at the next multiple of 16: 0x11C becomes 0x120.
  off = (off + 15) & ~15u;
  const uint32_t ehStart = off;
  t += "*" + Hex(ehStart) + "\r\n";
  for (int k = 0; k < 3; ++k) t += ">0 >0\r\n";
  for (int k = 0; k < 4; ++k) t += "+" + Hex(0x100 + 64 * k) + " +0\r\n";
  for (int k = 0; k < 2; ++k) t += ">0 >0\r\n";
  t += ">FFFFFFFF >0\r\n";
  // The lines above make 3 + 4 + 2 + 1 = 10 entries of two words, 80 bytes. A change in those
  // loops must be matched here.
  uint32_t cs = ehStart + 10 * 8;
  for (int k = 0; k < 8; ++k) t += "+" + Hex(0x100 + 16 * k) + " +" + Hex(0x108 + 16 * k) + " >0 >0\r\n";
  // Eight entries of four words take 128 bytes. The descriptor that follows has five words, hence
  // desc + 20 for the end.
  uint32_t desc = cs + 8 * 16;
  t += "+0 +" + Hex(ehStart) + " +" + Hex(cs) + " +10 +10\r\n";
  t += "$" + Hex(desc) + "\r\n@" + Hex(desc + 20) + "\r\n";
  return t;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// As the loader's exit hook, this ends the process with the loader's status, so a failed link
// can't enter the timings.
[[noreturn]] void Stop(uint32_t status) {
  fflush(stdout);
  printf("\nlink stopped with status %u\n", status);
  ExitProcess(status);
}

}  // namespace

int main(int argc, char **argv) {
  size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 40;
  std::string text = Generate(mb << 20);
  const wchar_t *name = L"bench_loader.m0b";
  HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  double mbytes = static_cast<double>(text.size()) / (1 << 20);

  double readBest = 1e9, linkBest = 1e9;
  // The buffer is filled before the clock starts, so its first page faults aren't charged to the
  // plain read.
  std::string buffer(text.size(), '\0');
  gLoaderExitHook = Stop;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD got = 0;
    ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
    CloseHandle(h);
    auto t1 = std::chrono::steady_clock::now();
    readBest = std::min(readBest, Seconds(t1 - t0));

    wcscpy(gObjectFileName, name);
    auto t2 = std::chrono::steady_clock::now();
    LinkLoadObjectFile();
    auto t3 = std::chrono::steady_clock::now();
    linkBest = std::min(linkBest, Seconds(t3 - t2));
    // Each load's code area is released before the next one. MEM_RELEASE requires the allocation's
    // base address and a size of 0.
    VirtualFree(gCodeAreaAllocation, 0, MEM_RELEASE);
  }
  DeleteFileW(name);
  // The reserve is part of gCodeAreaBytes, so it is taken off to print the size of the code alone.
  printf("object file %.1f MB, code size %u bytes\n", mbytes, gCodeAreaBytes - CodeAreaReserveBytes());
  printf("plain read: %.3f s (%.0f MB/s)\n", readBest, mbytes / readBest);
  printf("link load:  %.3f s (%.0f MB/s)\n", linkBest, mbytes / linkBest);
  return 0;
}
