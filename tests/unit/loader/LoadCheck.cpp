// Test harness: reads and links an object file exactly as the run-time system does, then stops
// before any program code runs.  loadcheck [-V] [-FP] [-L<hex>] [-K<hex>] file
#include <cstdio>
#include <cwchar>
#include <windows.h>
#include <shellapi.h>
#include "RTSGlobals.h"
#include "loader/RTSLoader.h"
#include "RTSConsole.h"
#include "memory/RTSMemory.h"

namespace {
[[noreturn]] void Exit(uint32_t status) {
  fflush(stdout);
  ExitProcess(status);
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const wchar_t *a = argv[i];
    if (wcscmp(a, L"-V") == 0) {
      gVerbose = 1;
    } else if (wcscmp(a, L"-FP") == 0) {
      gLargePages = 1;
    } else if (wcsncmp(a, L"-L", 2) == 0) {
      gLoaderTraceGiven = 1;
      gLoaderTraceMask = static_cast<uint32_t>(wcstoul(a + 2, nullptr, 16));
    } else if (wcsncmp(a, L"-K", 2) == 0) {
      gLoaderEchoGiven = 1;
      gLoaderEchoStart = static_cast<uint32_t>(wcstoul(a + 2, nullptr, 16));
    } else {
      wcsncpy(gObjectFileName, a, kObjectFileNameUnits - 1);
    }
  }
  gLoaderExitHook = Exit;
  LinkLoadObjectFile();
  Exit(0);
}
