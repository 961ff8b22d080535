// Constant names of the built-in exception kinds and the routine-table cell through which their
// name routines assign them; checks of the layouts that the register-level routines use.
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "RTSExceptionLayout.h"
#include "loader/RTSLoader.h"

namespace {
constexpr std::string_view kRoutineNames[] = {
#define RTS_ROUTINE(name) #name,
#define RTS_DATA(name) #name,
#include "loader/RTSRoutineNames.def"
#undef RTS_ROUTINE
#undef RTS_DATA
};
constexpr std::size_t RoutineIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kRoutineNames); ++i)
    if (kRoutineNames[i] == name) return i;
  return std::size(kRoutineNames);
}
constexpr std::size_t kStringAssignIndex = RoutineIndex("RTSStringAssign");
static_assert(kStringAssignIndex < std::size(kRoutineNames));

// Thread-context words the trap handler reads and writes.
static_assert(offsetof(CONTEXT, FloatSave.StatusWord) == CTX_FPU_STATUS);
static_assert(offsetof(CONTEXT, FloatSave.TagWord) == CTX_FPU_TAG);
static_assert(offsetof(CONTEXT, ContextFlags) == CTX_FLAGS);
static_assert(offsetof(CONTEXT, ExtendedRegisters) == CTX_EXTENDED);
static_assert((CONTEXT_EXTENDED_REGISTERS & ~CONTEXT_i386) == CTX_EXTENDED_REGISTERS_BIT);
// The extended area is the processor's 512-byte save image: control, status, abridged tags.
static_assert(sizeof(CONTEXT::ExtendedRegisters) == 512);
static_assert(offsetof(CONTEXT, Edi) == CTX_EDI);
static_assert(offsetof(CONTEXT, Ebx) == CTX_EBX);
static_assert(offsetof(CONTEXT, Eip) == CTX_EIP);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionFlags) == 4);
static_assert(EXCEPTION_UNWINDING == 2 && EXCEPTION_EXIT_UNWIND == 4);
}  // namespace

// A constant string: no inline area, the capacity twice the length; only ever a source.
struct ConstantStringHeader {
  uint32_t length;
  const char16_t *characters;
  uint32_t capacity;
};
static_assert(sizeof(ConstantStringHeader) == 12);

#define EXCEPTION_TEXT(name, text) \
  extern const ConstantStringHeader name##Text = {std::size(text) - 1, text, 2 * (std::size(text) - 1)}

extern "C" {
extern const uint32_t *const gRTSStringAssignCell = &RTSRoutineAddresses[kStringAssignIndex];

EXCEPTION_TEXT(RTSInternalAbortException, u"Internal Abort!");
EXCEPTION_TEXT(RTSExternalAbortException, u"External Abort!");
EXCEPTION_TEXT(RTSOutOfMemoryException, u"Out Of Memory Exception!");
EXCEPTION_TEXT(RTSDivideByZeroException, u"Divide By Zero Exception!");
EXCEPTION_TEXT(RTSExponentiationZeroToZeroException, u"Exponentiation Zero To Zero Exception!");
EXCEPTION_TEXT(RTSExponentiationNegativeBaseException, u"Exponentiation Negative Base Exception!");
EXCEPTION_TEXT(RTSValueNotFoundException, u"ValueNotFound Exception!");
EXCEPTION_TEXT(RTSVerifyException, u"Verify Exception!");
EXCEPTION_TEXT(RTSSemaphoreResetException, u"Semaphore Reset Exception!");
EXCEPTION_TEXT(RTSEndOfEnumerationException, u"EndOfEnumeration Exception!");
}
