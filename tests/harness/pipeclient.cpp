// The client of a program's named pipe, as a process of its own:
//   pipeclient NAME COUNT
// waits for the pipe \\.\pipe\NAME, reads it in message mode and sends COUNT messages of 4 to
// 12 bytes {i, 31 i + 7, ~i}, each answered by one word: i xor the part of the second word that
// the message held. Prints the sum of the answers; exit status 0 when every answer was right,
// 1 when one was wrong, 2 when the pipe could not be used.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::string name = std::string("\\\\.\\pipe\\") + argv[1];
  uint32_t count = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 100 && pipe == INVALID_HANDLE_VALUE; tries++) {
    WaitNamedPipeA(name.c_str(), 100);
    pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return 2;
  uint32_t sum = 0;
  int wrong = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t message[3] = {i, i * 31 + 7, ~i};
    DWORD length = 4 + i % 9, done = 0;
    if (!WriteFile(pipe, message, length, &done, nullptr) || done != length) return 2;
    uint32_t reply = 0;
    if (!ReadFile(pipe, &reply, 4, &done, nullptr) || done != 4) return 2;
    uint32_t second = length - 4 > 4 ? 4 : length - 4;
    uint32_t expected = i ^ (message[1] & static_cast<uint32_t>((1ull << (8 * second)) - 1));
    wrong += reply != expected;
    sum += reply;
  }
  CloseHandle(pipe);
  printf("client %u\n", sum);
  fflush(stdout);
  return wrong == 0 ? 0 : 1;
}
