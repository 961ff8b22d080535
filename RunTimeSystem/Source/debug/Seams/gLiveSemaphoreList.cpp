// The head of the live-semaphore list until the semaphores define it: with no semaphore routine
// in the program the list is empty.  An archive member, so the owner's definition replaces it.
#include <cstdint>
extern "C" volatile int32_t gLiveSemaphoreList = -1;
