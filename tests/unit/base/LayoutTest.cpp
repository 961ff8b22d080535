#include <gtest/gtest.h>
#include <windows.h>
#include "RTSLayout.h"

// The free-list slots are read by compiled code at fixed TEB offsets; TlsGetValue must agree.
TEST(Layout, TlsSlotOffsetMatchesTeb) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  ASSERT_LT(index, 64u);
  TlsSetValue(index, reinterpret_cast<void *>(0x12345678));
  unsigned value;
  asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(TLS_SLOT_OFFSET(index)));
  EXPECT_EQ(value, 0x12345678u);
  TlsFree(index);
}
