// Start-up: the processor clock and the time-stamp counter's scale factors.
#include <windows.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "RTSStartupInternal.h"

namespace {
void MemoryFence() { asm volatile("mfence" ::: "memory"); }

uint64_t ReadTimestamp() {
  uint32_t lo, hi;
  MemoryFence();
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t ClampToU32(double v) {
  if (!(v > 0)) return 0;   // also NaN
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

extern "C" {

// ---- Clock.

uint32_t GetProcessorClockMHz(void) {
  static const wchar_t *const kPath[] = {L"HARDWARE", L"DESCRIPTION", L"System", L"CentralProcessor", L"0"};
  HKEY key = HKEY_LOCAL_MACHINE;
  bool opened = false;
  for (const wchar_t *part : kPath) {
    HKEY next;
    LONG rc = RegOpenKeyExW(key, part, 0, KEY_READ, &next);
    if (opened) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return 0;
    key = next;
    opened = true;
  }
  DWORD value = 0, type = 0, size = sizeof value;
  LONG rc = RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return 0;
  return value + 1;
}

// The scale factors in double, so that no rate overflows a word or divides by zero.
void RTSC_ClockScales(double mhz, uint32_t *ticksToMicroseconds, uint32_t *ticksToNanoseconds) {
  const double two32 = 4294967296.0;
  if (!(mhz > 0)) mhz = 1;
  *ticksToMicroseconds = ClampToU32(two32 / mhz);
  *ticksToNanoseconds = mhz > 1000 ? ClampToU32(two32 * 1000 / mhz) : 0xFFFFFFFFu;
}

void RTSC_SpinScales(double mhz, uint32_t minimumTicks, double *spinIterationNanoseconds,
                     uint32_t *spinLimit) {
  if (!(mhz > 0)) mhz = 1;
  // A difference of 0 would divide by zero; one tick is the least the counter can show.
  double ticksPerIteration = (minimumTicks ? minimumTicks : 1) / 1000.0;
  *spinIterationNanoseconds = (1000.0 / mhz) * ticksPerIteration;
  *spinLimit = ClampToU32((mhz * 10000.0) / ticksPerIteration) / 2;
}

void MeasureTimestampOverhead(void) {
  uint32_t best = 0xFFFFFFFFu;
  for (int trial = 0; trial < 99; trial++) {
    uint64_t before = ReadTimestamp();
    // One pause per iteration: the idle spin and the lock back-offs count pause instructions,
    // so the limit and the time per iteration must describe a pause, not a bare decrement
    // (a pause takes tens of times longer).
    for (int i = 1000; i > 0; i--) asm volatile("pause" : "+r"(i));
    uint64_t after = ReadTimestamp();
    uint32_t t = static_cast<uint32_t>(after - before);
    if (t < best) best = t;
  }
  gMinimumTimestampTicks = best;
  RTSC_SpinScales(gClockMHzDouble, best, &gSpinIterationNanoseconds, &gSpinLimit);
}

void CalibrateClockTicks(void) {
  gClockMHzDouble = static_cast<double>(gClockMHz);
  RTSC_ClockScales(gClockMHzDouble, &gTicksToMicroseconds, &gTicksToNanoseconds);
  MeasureTimestampOverhead();
}

}  // extern "C"
