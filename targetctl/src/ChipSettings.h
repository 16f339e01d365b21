// The process-wide chip settings every burn and download reads: the bases of the internal flash,
// the external SQI flash and the SDRAM, and the path of the SDRAM set-up loader. The hosts set
// them from one thread before they start burns; nothing here takes a lock.
#pragma once

#include <cstdint>

extern uint32_t g_nFlashBase;   // 0x80000000 until a chip is selected
extern uint32_t g_nSqiBase;     // 0x88000000
extern uint32_t g_nSdramBase;   // 0xB0000000
extern char g_szInitSdram[260]; // "<Default>": the built-in loader's file name

namespace tc {

// An address belongs to a memory when its top byte equals the top byte of the memory's base.
constexpr bool InRegion(uint32_t address, uint32_t base) { return (address >> 24) == (base >> 24); }
// The bytes of one memory: the 16 MiB that share the top byte of its base.
inline constexpr uint64_t kMemoryBytes = 1ull << 24;

}  // namespace tc
