// Runs one command line on the Windows side and records its full 32-bit exit status,
// which Wine would otherwise cut to 8 bits on its way to Linux.
//   CASE_CMDLINE      the child's command line, verbatim (UTF-8)
//   CASE_STATUS_FILE  where the status goes, in decimal
//   CASE_TIMEOUT_MS   how long the child may run; then it is terminated (status "timeout")
// The child inherits this process's standard handles, so its output bytes pass untouched.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::wstring Widen(const char *s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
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

  std::wstring line = Widen(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    char msg[64];
    snprintf(msg, sizeof msg, "error %lu", GetLastError());
    Record(statusFile, msg);
    return 3;
  }
  if (WaitForSingleObject(pi.hProcess, limit) != WAIT_OBJECT_0) {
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
