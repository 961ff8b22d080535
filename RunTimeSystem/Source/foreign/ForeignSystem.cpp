// The system handlers of the console, the clock, the command line, the exit status and a few
// small helpers, and the console output that they share.
#include <windows.h>
#include <sys/timeb.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include "ForeignFunctions.h"
#include "RTSRecords.h"

extern "C" {
const wchar_t *gProgramArguments = L"";
int32_t gUnbufferedConsole = 0, gConsoleLockingPutChar = 0, gConsoleInputTrace = 0;
}

namespace {

// Copies at most *length units of a terminated source, without a terminator.
void CopyUnits(wchar_t *buffer, int32_t *length, const wchar_t *source, int32_t limit) {
    // On entry *length is the room in the buffer, on return the units copied: with room for 5, a
    // source of 3 units gives 3 and one of 8 gives 5. A negative length or a null source gives 0.
    int32_t capacity = *length < limit ? *length : limit;
    int32_t n = 0;
    if (source != nullptr)
        while (n < capacity && source[n] != 0) {
            buffer[n] = source[n];
            n++;
        }
    *length = n;
}

// Cleared by the first ff_RandomNat call, so the generator is seeded once per run.
bool gRandomNeedsSeed = true;
bool gTimeZoneSet = false;

}  // namespace

// The runtime's console lock is taken first and the stream's lock inside it, then both are
// released in reverse order. Holding the outer lock for the whole run keeps the characters of two
// workers from mixing.
extern "C" void WriteConsoleChars(int32_t count, const wchar_t *chars) {
    if (count <= 0) return;
    RTSC_MIRVALDOThread_ConsoleLockStream();
    if (gConsoleLockingPutChar) {
        for (int32_t i = 0; i < count; i++) fputwc(chars[i], stdout);
    } else {
        // This C runtime has no unlocked wide put-character: hold the stream's own lock once
        // for the whole run of characters instead of once per character.
        _lock_file(stdout);
        for (int32_t i = 0; i < count; i++) fputwc(chars[i], stdout);
        _unlock_file(stdout);
    }
    // The flush happens under the console lock, so this text is out before another worker can
    // write.
    if (gUnbufferedConsole) fflush(stdout);
    RTSC_MIRVALDOThread_ConsoleUnlockStream();
}

// The sign is always printed, so 0 gives "+0". Negating as unsigned keeps the smallest value
// defined: -2147483648 prints its 10 digits without overflow. Sign, digits and terminator need 12
// of the 20 units.
extern "C" int32_t FormatConsoleInteger(int32_t value, wchar_t (&area)[20]) {
    int n;
    if (value >= 0)
        n = swprintf(area, 20, L"+%u", static_cast<unsigned>(value));
    else
        n = swprintf(area, 20, L"-%u", 0u - static_cast<unsigned>(value));
    // A formatting error becomes length 0, which WriteConsoleChars ignores.
    return n < 0 ? 0 : n;
}

// The text must be non-null and terminated, since its length is measured here.
extern "C" void ff_PutConsoleString(const wchar_t *text) {
    SystemCodeScope sys;
    WriteConsoleChars(static_cast<int32_t>(wcslen(text)), text);
}

extern "C" void ff_PutConsoleInteger(const int32_t *value) {
    SystemCodeScope sys;
    wchar_t area[20];
    int32_t n = FormatConsoleInteger(*value, area);
    WriteConsoleChars(n, area);
}

// The word is the bound on entry and a number from 0 to bound - 1 on return. A bound of 0 stays 0;
// as the very first call it selects the fixed seed and thus a repeatable sequence, and later it
// has no effect.
extern "C" void ff_RandomNat(uint32_t *n) {
    if (gRandomNeedsSeed) {
        srand(*n == 0 ? 0xBB40FE06u : static_cast<unsigned>(time(nullptr)));
        gRandomNeedsSeed = false;
    }
    uint32_t limit = *n;
    if (limit == 0) return;
    // This runtime's rand() ends at 32767, so larger bounds are scaled instead: for 100000, a draw
    // of 16384 gives 16384 * 100000 / 32768 = 50000.
    if (limit <= 32767) {
        *n = static_cast<uint32_t>(rand()) % limit;
        return;
    }
    double r = static_cast<double>(rand());
    uint32_t v = static_cast<uint32_t>(r * static_cast<double>(limit) / 32768.0);
    *n = v < limit ? v : limit - 1;
}

// A NaN has all exponent bits set and a nonzero fraction; an infinity has a zero fraction and
// gives 0.
extern "C" void ff_IsNan(const uint64_t *value, uint32_t *result) {
    // Tested on the bits, so that no floating-point operation can trap.
    uint64_t bits = *value;
    *result = (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
              (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

extern "C" void ff_SetSystemDebug(const uint32_t *on) { gFFTraceSwitch = *on; }

// Works in place: 0x12345678 becomes 0x5678 here and 0x1234 in ff_HIWORD.
extern "C" void ff_LOWORD(uint32_t *word) { *word &= 0xFFFF; }

extern "C" void ff_HIWORD(uint32_t *word) { *word >>= 16; }

// Fills ten 16-bit fields with local time. The values keep the C library's bases: years count from
// 1900, months and days of the year from 0, so March 2024 is year 124, month 2. If the conversion
// fails, the record is left untouched.
extern "C" void ff_GetCurrentTime(uint16_t *record) {
    SystemCodeScope sys;
    if (!gTimeZoneSet) {
        _tzset();
        gTimeZoneSet = true;
    }
    struct _timeb now;
    _ftime(&now);
    time_t seconds = now.time;
    const struct tm *t = localtime(&seconds);
    if (t != nullptr) {
        record[0] = 0;
        record[1] = static_cast<uint16_t>(t->tm_year);
        record[2] = static_cast<uint16_t>(t->tm_mon);
        record[3] = static_cast<uint16_t>(t->tm_yday);
        record[4] = static_cast<uint16_t>(t->tm_mday);
        record[5] = static_cast<uint16_t>(t->tm_wday);
        record[6] = static_cast<uint16_t>(t->tm_hour);
        record[7] = static_cast<uint16_t>(t->tm_min);
        record[8] = static_cast<uint16_t>(t->tm_sec);
        record[9] = static_cast<uint16_t>(now.millitm);
    }
    FFTrace(L"ff_GetCurrentTime :");
}

// Only the program's capacity limits the copy. No terminator is written, so the returned length is
// the sole end mark.
extern "C" void ff_GetCommandLine(wchar_t *buffer, int32_t *length) {
    SystemCodeScope sys;
    CopyUnits(buffer, length, gProgramArguments, INT32_MAX);
    FFTrace(L"ff_GetCommandLine : %u", *length);
}

// Only records the status; the run goes on.
extern "C" void ff_SetExitStatus(const uint32_t *status) { gExitStatus = *status; }

// The second limit keeps the copy within kObjectFullPathUnits even when the program offers more
// room.
extern "C" void ff_GetObjectFileName(wchar_t *buffer, int32_t *length) {
    SystemCodeScope sys;
    CopyUnits(buffer, length, gObjectFullPath, kObjectFullPathUnits);
    FFTrace(L"ff_GetObjectFileName : %u", *length);
}

extern "C" void ff_GetANSICodePage(uint32_t *codePage) {
    SystemCodeScope sys;
    *codePage = GetACP();
}
