// Places in the committed program flow.elf that the run-control tests stop on and patch.
#pragma once

#include <cstdint>

namespace tctest {

constexpr uint32_t kMain = 0x900102f8;    // main, line 85
constexpr uint32_t kStart = 0x90010000;   // _start: no line information, in no function
constexpr uint32_t kFlagOne = 0x90010028; // _start's "flag 1" after main returns
constexpr uint32_t kResult = 149993;      // main's result (README of the fixtures)
constexpr const char* kFile = "./src\\flow.c";  // flow.c as the project names it

// The 16-bit b_s at `from` whose target is `to` (at most 512 bytes away).
inline uint16_t BranchTo(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xF000 | (((to - (from & ~3u)) >> 1) & 0x1FF));
}
// The 16-bit b_s whose target is its own address.
inline uint16_t BranchToSelf(uint32_t addr) { return BranchTo(addr, addr); }

// Rows of flow.c's line table (expect/flow.rows) the tests stop on. A line's range starts at its
// last row.
constexpr uint32_t kLine87 = 0x90010306;
constexpr uint32_t kInLine89 = 0x9001034c;     // an instruction of line 89 that is no row
constexpr uint32_t kLine90First = 0x90010318;
constexpr uint32_t kInLine91 = 0x90010364;     // bl count_bits, no row
constexpr uint32_t kLine90Last = 0x90010330;
constexpr uint32_t kLine92 = 0x90010380;
constexpr uint32_t kLine93First = 0x9001038e;  // right after "bl fill"
constexpr uint32_t kLine93Last = 0x90010398;
constexpr uint32_t kFill = 0x900101b8;         // fill, line 55

}  // namespace tctest
