// Layouts of exception objects, argument types, descriptors and the traced-exception record,
// shared by the register-level routines (.S) and C++.
#pragma once

// ExceptionObject: a power-of-two block.
#define EXO_DESCRIPTOR 0
#define EXO_COUNT 4              /* 0..2 argument words, above 2 the ExceptionArgumentType */
#define EXO_ARG1 12              /* also the start of a typed argument block */
#define EXO_ARG2 16
#define EXO_COUNT_FORM_MAX 2
#define EXO_FIXED_BYTES 20       /* object size = 20 + 4 * count, or 20 + the type's block size */
#define EXO_COUNT_FORM_CLASS 5   /* every count-form object is a 32-byte block */
#define EXO_MIN_CLASS 3

// ExceptionArgumentType: a record of compiled code.
#define EXT_BLOCK_SIZE 0
#define EXT_INITIALISER 8
#define EXT_FINALISER 16
#define EXT_COPIER 20

// ExceptionDescriptor.
#define EXD_NAME_ROUTINE 0
#define EXD_KIND_CODE 4

// FirstExceptionRecord: the traced exception and the program counters it went through.
#define FER_OBJECT 0
#define FER_COUNT 4
#define FER_PCS 8
#define FER_MAX_PCS 126
#define FER_BYTES (FER_PCS + 4 * FER_MAX_PCS)

// What a raise adds to the grain's abort word: one delay-abort level and the in-handler flag.
#define HANDLER_LEVEL 0x140
// The abort word after an abort that arrived while a handler ran is delivered.
#define ABORT_WORD_AT_DELIVERY 0x14D

// The abort word of a grain whose worker stops the run: deep in delay-abort levels, in a
// handler, so that nothing is delivered to it any more.
#define ABORT_WORD_AT_STOP 0x40040

// Handler marker after a call: mov ecx, imm32; the handler is the marker's end + imm32.
#define CALL_SITE_MARKER_OPCODE 0xB9
#define CALL_SITE_MARKER_BYTES 5
#define CALL_SITE_MARKER_DISPLACEMENT 1   /* offset of imm32 in the marker */

// Frame canaries.
#define FRAME_CANARY 0x52B396AC
#define FRAME_BOS_CANARY_BACK 8   /* from the frame's end */
#define FRAME_TOS_POINTER_BACK 4

// Processor exceptions that the trap handler turns into the language's exception.
#define TRAP_INTEGER_DIVIDE_BY_ZERO 0xC0000094
#define TRAP_FLOAT_DIVIDE_BY_ZERO 0xC000008E
#define TRAP_UNWINDING_FLAGS 6
// The arithmetic faults of the processor, one range of exception codes (array bounds to
// privileged instruction); the other processor faults are listed where they are tested.
#define PROCESSOR_FAULT_RANGE_FIRST 0xC000008C
#define PROCESSOR_FAULT_RANGE_LAST 0xC0000096
#define XR_CODE 0x00                      /* the system's exception record: code, flags */
#define XR_FLAGS 0x04

// Words of the thread context that the trap handler reads and writes.
#define CTX_FPU_STATUS 0x20
#define CTX_FPU_TAG 0x24
#define CTX_EDI 0x9c
#define CTX_EBX 0xa4
#define CTX_EIP 0xb8
#define CTX_FLAGS 0x00
#define CTX_EXTENDED_REGISTERS_BIT 0x20   /* the extended area is valid (and is what is restored) */
#define CTX_EXTENDED 0xCC                 /* extended area: x87 status word at +2, tags at +4 */
#define CTX_EXTENDED_FPU_STATUS (CTX_EXTENDED + 2)
#define CTX_EXTENDED_FPU_TAG (CTX_EXTENDED + 4)
#define CTX_EMPTY_FPU_STATUS 0xFFFF0000
#define CTX_EMPTY_FPU_TAG 0xFFFFFFFF

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
struct ExceptionObject {
  uint32_t descriptor;
  uint32_t countOrType;
  uint32_t reserved;
  uint32_t argument[2];
};
struct ExceptionArgumentType {
  uint32_t blockSize, unused1, initialiser, unused3, finaliser, copier;
};
struct ExceptionDescriptor {
  uint32_t nameRoutine, kindCode;
};
// The traced exception of the unhandled-exception report.
#define FIRST_EXCEPTION_MAX_PCS 126
struct FirstExceptionRecordLayout {
    void *object;
    uint32_t count;
    uint32_t pcs[FIRST_EXCEPTION_MAX_PCS];
};
static_assert(offsetof(ExceptionObject, countOrType) == EXO_COUNT);
static_assert(offsetof(ExceptionObject, argument) == EXO_ARG1);
static_assert(offsetof(ExceptionObject, argument) + 4 == EXO_ARG2);
static_assert(sizeof(ExceptionObject) == EXO_FIXED_BYTES);
static_assert(offsetof(ExceptionArgumentType, initialiser) == EXT_INITIALISER);
static_assert(offsetof(ExceptionArgumentType, finaliser) == EXT_FINALISER);
static_assert(offsetof(ExceptionArgumentType, copier) == EXT_COPIER);
static_assert(offsetof(ExceptionDescriptor, kindCode) == EXD_KIND_CODE);
static_assert(offsetof(FirstExceptionRecordLayout, count) == FER_COUNT);
static_assert(offsetof(FirstExceptionRecordLayout, pcs) == FER_PCS);
static_assert(FIRST_EXCEPTION_MAX_PCS == FER_MAX_PCS);
static_assert(sizeof(FirstExceptionRecordLayout) == FER_BYTES);
static_assert((1u << EXO_COUNT_FORM_CLASS) >= EXO_FIXED_BYTES + 4 * EXO_COUNT_FORM_MAX);
#endif
