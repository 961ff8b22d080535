// Start-up of the run program: the options, the clock, the TLS reservation, the crash report.
#pragma once
#include <windows.h>
#include <cstdint>
#include "loader/RTSLoader.h"

extern "C" {
void RunTimeSystemMain(void);
void ParseCommandLineOptions(void);
void ParseCommandLine(const wchar_t *line);        // the same, for a given command line
[[noreturn]] void PrintUsage(void);
int ScanDecimalOption(const wchar_t **cursor, uint32_t *value);   // digits read; 0 keeps value
int ScanHexOption(const wchar_t **cursor, uint32_t *value);
uint32_t GetProcessorClockMHz(void);
void CalibrateClockTicks(void);
void MeasureTimestampOverhead(void);
void CheckTlsIndexes(void);
uint32_t RTSC_FirstReservedTlsIndex(void);
void NTAPI RTSC_TlsCallback(PVOID module, DWORD reason, PVOID reserved);
void WaitForEnterBeforeExit(void);
LONG SaveExceptionContext(EXCEPTION_POINTERS *exception);
void PrintExceptionReport(const char *name, uint32_t code);

// The arithmetic of start-up, kept apart so that it can be checked on its own.
uint32_t RTSC_WorkerCountFor(uint32_t processors);
uint32_t RTSC_VictimMaskFor(uint32_t workers);
int32_t RTSC_ReadyQueueLengthFor(uint32_t workers);
uint32_t RTSC_RoundSleepLimit(uint32_t n);
void RTSC_ClockScales(double mhz, uint32_t *ticksToMicroseconds, uint32_t *ticksToNanoseconds);
void RTSC_SpinScales(double mhz, uint32_t minimumTicks, double *spinIterationNanoseconds,
                     uint32_t *spinLimit);
// 0 when every index is reserved, else the exit status; *message names the missing slot.
uint32_t RTSC_TlsIndexStatus(const uint8_t *reserved, const char **message);
// Crash report of main and of the clock-tick thread: the faulting context and the stack
// words above its ESP.
constexpr int kCrashStackWords = 1000;
extern CONTEXT gCrashContext;
extern uint32_t gCrashStack[kCrashStackWords];
extern uint32_t gCrashStackCount;
}
