// The delivered library itself, loaded as a program loads it: its exports answer with the
// library's own device bus, which has no probe attached.
#include <gtest/gtest.h>

#include "jtagpod/jtagpod.h"

TEST(SharedLibrary, WithNoProbeAttachedNothingIsFoundOrOpened) {
  int count = 9;
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 0);
  void* h = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(QV_OpenUsb(0, &h), 255);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(QV_CloseUsb(nullptr), 1);
  EXPECT_EQ(QV_Stop(nullptr), 3);
  EXPECT_EQ(QV_RunState(reinterpret_cast<void*>(-1), &count), 3);
}
