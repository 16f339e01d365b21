// Turns the leak checker off for the allocations of one scope: for what the library leaves open
// on purpose past its unload (the probe connection of ConnectDebug, which only CloseDevice
// closes). Nothing outside the AddressSanitizer build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tctest {

struct ScopedLeakCheckOff {
#if defined(__SANITIZE_ADDRESS__)
  ScopedLeakCheckOff() { __lsan_disable(); }
  ~ScopedLeakCheckOff() { __lsan_enable(); }
#endif
};

}  // namespace tctest
