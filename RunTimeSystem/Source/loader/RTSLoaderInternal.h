// What the loader's own files share.
#pragma once
#include <cstdint>

// The internal-failure header, the message, exit status 17.
[[noreturn]] void LoaderInternalFailure(const char *format, ...);
// A failure of the object file: the message, then exit status 12.
[[noreturn]] void LoaderObjectFailure(const char *format, ...);

const wchar_t *RoutineName(int index);
uint32_t RoutineAddress(int index);

// Set by the readers.
extern bool gDescriptorSeen;
extern uint32_t gCodeAreaEnd;   // first address past the usable code area
extern uint32_t gCodeSize;      // the code size that the pre-scan found
bool ValidateProgramTables();

struct TableSearchParameters;
// Sizes a table between t.start and t.end for the split search; stops the run when it cannot.
void SizeTable(TableSearchParameters &t, uint32_t entryBytes, const char *tooSmall, const char *tooLarge);

// RTSstart, RTSend, RTSStartEndHandler, ExceptionTableFailure: what the reserved EH entries name.
extern "C" const uint32_t RTSStartEndAddresses[4];

// Appends .m0b to gObjectFileName unless the name already ends like an object file's.
void ApplyDefaultExtension();
