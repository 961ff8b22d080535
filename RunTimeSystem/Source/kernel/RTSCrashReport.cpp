// The crash report of main and of the clock-tick thread.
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

extern "C" {
CONTEXT gCrashContext;
uint32_t gCrashStack[kCrashStackWords];
uint32_t gCrashStackCount = 0;
}


extern "C" {

// ---- Crash report.

LONG SaveExceptionContext(EXCEPTION_POINTERS *exception) {
  // The report is printed from this copy, so it must be filled before PrintExceptionReport runs.
  gCrashContext = *exception->ContextRecord;
  // PrintExceptionReport looks for the last nonzero word, so words left unread here must be zero.
  for (int i = 0; i < kCrashStackWords; i++) gCrashStack[i] = 0;
  uint32_t esp = gCrashContext.Esp;
  uint32_t stackBase, stackLimit;
  // The stack bounds come from the calling thread's TEB, so this has to run on the thread that
  // raised the exception.
  asm volatile("movl %%fs:%c1, %0" : "=r"(stackBase) : "i"(TEB_STACK_BASE));
  asm volatile("movl %%fs:%c1, %0" : "=r"(stackLimit) : "i"(TEB_STACK_LIMIT));
  uint32_t count = 0;
  // Words above a stack pointer outside this thread's stack are not read: they may not exist.
  if (esp >= stackLimit && esp < stackBase && esp % 4 == 0) {
    uint32_t at = esp;
    // Reading stops at the next 64 KB boundary, at the stack base or when the array is full. With
    // ESP 0x12FFF8 it reads 0x12FFF8 and 0x12FFFC, then stops at 0x130000 with a count of 2. The
    // test follows the read, so an ESP that is itself on a boundary still gives words.
    do {
      gCrashStack[count++] = *reinterpret_cast<const uint32_t *>(at);
      at += 4;
    } while (count < kCrashStackWords && at % 0x10000 != 0 && at < stackBase);
  }
  gCrashStackCount = count;
  return EXCEPTION_EXECUTE_HANDLER;
}

void PrintExceptionReport(const char *name, uint32_t code) {
  const CONTEXT &c = gCrashContext;
  RTSC_printf("\n");
  RTSC_printf("*** Exception %x in %s() at %x\n", static_cast<unsigned>(code), name,
              static_cast<unsigned>(c.Eip));
  RTSC_printf("    EIP=%x EAX=%x EBX=%x ECX=%x EDX=%x ESI=%x EDI=%x EBP=%x ESP=%x FLAGS=%x\n",
              static_cast<unsigned>(c.Eip), static_cast<unsigned>(c.Eax), static_cast<unsigned>(c.Ebx),
              static_cast<unsigned>(c.Ecx), static_cast<unsigned>(c.Edx), static_cast<unsigned>(c.Esi),
              static_cast<unsigned>(c.Edi), static_cast<unsigned>(c.Ebp), static_cast<unsigned>(c.Esp),
              static_cast<unsigned>(c.EFlags));
  int last = 0;
  // Trailing zero words are dropped. If none is nonzero, last stays 0 and word 0 is still printed.
  for (int i = kCrashStackWords - 1; i > 0; i--)
    if (gCrashStack[i] != 0) {
      last = i;
      break;
    }
  for (int i = 0; i <= last; i++)
    RTSC_printf("StackContent[%u] %x = %x\n", static_cast<unsigned>(i), static_cast<unsigned>(c.Esp + 4 * i),
                static_cast<unsigned>(gCrashStack[i]));
}

}  // extern "C"
