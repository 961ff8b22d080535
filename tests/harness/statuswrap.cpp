// Runs one command line on the Windows side and records its full 32-bit exit status,
// which Wine would otherwise cut to 8 bits on its way to Linux.
//   CASE_CMDLINE      the child's command line, verbatim (UTF-8)
//   CASE_STATUS_FILE  where the status goes, in decimal
//   CASE_TIMEOUT_MS   how long the child may run; then it is terminated (status "timeout")
//   CASE_CTRL_BREAK_FILE  if set, the child runs in a console process group of its own and gets
//                     a CTRL-BREAK half a second after it has created this file
// The child inherits this process's standard handles, so its output bytes pass untouched.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

static std::wstring Widen(const char *s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

// CTRL-BREAK for the child's process group, as the console sends it when a user presses the keys.
// Where the console cannot send it (Wine), the child's own control routine is started in it
// with the event, which is what the console does on Windows.
static bool SendCtrlBreak(const PROCESS_INFORMATION &pi) {
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId)) return true;
  FARPROC routine = nullptr;
  for (const wchar_t *dll : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE m = GetModuleHandleW(dll);
    if (m != nullptr && (routine = GetProcAddress(m, "CtrlRoutine")) != nullptr) break;
  }
  if (routine == nullptr) return false;
  HANDLE t = CreateRemoteThread(pi.hProcess, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
                                reinterpret_cast<void *>(static_cast<uintptr_t>(CTRL_BREAK_EVENT)), 0, nullptr);
  if (t == nullptr) return false;
  CloseHandle(t);
  return true;
}

static void Record(const char *file, const char *text) {
  FILE *f = fopen(file, "wb");
  if (f) { fputs(text, f); fclose(f); }
}

int main() {
  const char *cmd = getenv("CASE_CMDLINE");
  const char *statusFile = getenv("CASE_STATUS_FILE");
  const char *timeout = getenv("CASE_TIMEOUT_MS");
  if (!cmd || !statusFile) { fputs("statuswrap: CASE_CMDLINE and CASE_STATUS_FILE needed\n", stderr); return 2; }
  DWORD limit = timeout ? static_cast<DWORD>(strtoul(timeout, nullptr, 10)) : 60000;
  const char *breakFile = getenv("CASE_CTRL_BREAK_FILE");

  std::wstring line = Widen(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const DWORD flags = breakFile ? CREATE_NEW_PROCESS_GROUP : 0;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi)) {
    char msg[64];
    snprintf(msg, sizeof msg, "error %lu", GetLastError());
    Record(statusFile, msg);
    return 3;
  }
  const DWORD started = GetTickCount();
  if (breakFile) {
    const std::wstring name = Widen(breakFile);
    while (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount() - started < limit &&
           WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
    }
    if (WaitForSingleObject(pi.hProcess, 500) == WAIT_TIMEOUT && !SendCtrlBreak(pi))
      fprintf(stderr, "statuswrap: no CTRL-BREAK sent (error %lu)\n", GetLastError());
  }
  const DWORD spent = GetTickCount() - started;
  if (WaitForSingleObject(pi.hProcess, spent < limit ? limit - spent : 0) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, 5000);
    Record(statusFile, "timeout");
    return 4;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  char msg[32];
  snprintf(msg, sizeof msg, "%lu", static_cast<unsigned long>(code));
  Record(statusFile, msg);
  return 0;
}
