// Foreign-function dispatch: numbers shared by the register-level dispatcher and the handlers.
#pragma once

#define FF_TABLE_SLOTS 2049       /* numbers 0 to 2048 */
#define FF_LAST_NUMBER 2048
#define FF_ACTIVITY_NONE (-1)     /* gActivityCode while no foreign function runs */
#define FF_CONTEXT_WORDS 6        /* FFHelperContext: the handler's argument words */
#define FF_SIGNAL_INSTEAD_OF_MARKER_0 0x20000000  /* a failure signal of an event whose marker is 0 */

#ifndef __ASSEMBLER__
static_assert(FF_TABLE_SLOTS == FF_LAST_NUMBER + 1);
#endif

/* Records of the DLL calls, laid out by compiled code (byte offsets). */
#define DLL_RECORD_HANDLE 4          /* module handle, 0 while not loaded */
#define DLL_RECORD_NAME_LENGTH 8     /* file name: length in UTF-16 units */
#define DLL_RECORD_NAME_CHARS 0xc    /* file name: address of the units */
#define DLL_FUNCTION_ADDRESS 4       /* entry point, 0 while not resolved */
#define DLL_FUNCTION_NAME_LENGTH 8   /* export name: length in units */
#define DLL_FUNCTION_NAME_CHARS 0xc  /* export name: address of the units */
#define DLL_FUNCTION_DLL 0x34        /* address of the DLL record */
#define DLL_NAME_UNITS 256           /* longer names are cut */
#define DLL_STRING_LENGTH 0          /* counted string argument: length in units */
#define DLL_STRING_CHARS 4           /* counted string argument: address of the units */
#define DLL_MAX_ARGUMENTS 10
