// The peer of the semaphore and team benchmark, a DLL that the benchmark program calls in the
// same run: n enter/leave pairs of an uncontended CRITICAL_SECTION, and n thread-pool work items,
// each submitted and waited for.  Each returns the microseconds of its loop.
#include <windows.h>
#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

namespace {
volatile long gCount;
void CALLBACK Empty(PTP_CALLBACK_INSTANCE, void *, PTP_WORK) { gCount = gCount + 1; }

uint32_t Us(const LARGE_INTEGER &a, const LARGE_INTEGER &b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<uint32_t>((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart);
}
}  // namespace

EXPORT uint32_t __stdcall PeerCriticalSectionPairs(uint32_t pairs) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (uint32_t i = 0; i < pairs; i++) {
    EnterCriticalSection(&cs);
    gCount = gCount + 1;
    LeaveCriticalSection(&cs);
  }
  QueryPerformanceCounter(&b);
  DeleteCriticalSection(&cs);
  return Us(a, b);
}

EXPORT uint32_t __stdcall PeerWorkItems(uint32_t items) {
  PTP_WORK work = CreateThreadpoolWork(Empty, nullptr, nullptr);
  if (work == nullptr) return 0;
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (uint32_t i = 0; i < items; i++) {
    SubmitThreadpoolWork(work);
    WaitForThreadpoolWorkCallbacks(work, FALSE);
  }
  QueryPerformanceCounter(&b);
  CloseThreadpoolWork(work);
  return Us(a, b);
}
