// A program that faults: the test prefix must end it at once, with the fault's status and no
// debugger output on standard output.
#include <cstdio>
int main() {
  std::puts("before the fault");
  std::fflush(stdout);
  *static_cast<volatile int *>(nullptr) = 1;
  std::puts("after the fault");
}
