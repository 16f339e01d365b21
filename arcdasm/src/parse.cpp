// The decoder exports: size check, start values, the line and the numbers for the caller.

#include <cstring>

#include "decoder.h"

namespace arcdasm {
namespace {

// Copies the decoded line over the hex prefix the caller wrote. For a full decode it then sets the
// outputs from the length: at pc 0x100 a 6-byte instruction gives next 0x106, and target 0x106
// unless the instruction has its own target.
int deliver(const Outcome& o, uint32_t pc, char* text, int32_t* next, int32_t* target, int32_t* indirect) {
  // Returning kNoEntry here makes both kinds of miss report -1; only the text tells them apart.
  if (o.cls == kSubTableMiss) return kNoEntry;  // the text keeps the hexadecimal word
  // size() + 1 copies the terminator too.
  std::memcpy(text, o.line.c_str(), o.line.size() + 1);
  if (o.cls < 0 || o.partial) return o.cls;  // next, target and indirect keep their start values
  const uint32_t after = o.next_is_length ? o.length : pc + o.length;
  *next = static_cast<int32_t>(after);
  *target = static_cast<int32_t>(o.has_target ? o.target : after);
  *indirect = o.indirect ? 1 : 0;
  return o.cls;
}

// next starts at pc and target at pcl, so a miss or a partial decode reports these values back.
void set_start_values(uint32_t pc, uint32_t pcl, int32_t* next, int32_t* target, int32_t* indirect) {
  *next = static_cast<int32_t>(pc);
  *target = static_cast<int32_t>(pcl);
  *indirect = 0;
}

}  // namespace
}  // namespace arcdasm

using namespace arcdasm;

extern "C" {

// Low 16 bits below 0x4000 means major 0-7, a halfword that opens a 32-bit instruction: 0x3FFF
// gives 1 and 0x4000 gives 0.
ARCDASM_API int TK_STDCALL JDLL_JudgeOpN_w(uint32_t halfword) { return (halfword & 0xFFFFu) < 0x4000u ? 1 : 0; }

ARCDASM_API int TK_STDCALL JDLL_JudgeOpN_dw(uint32_t word) { return word < 0x40000000u ? 1 : 0; }

ARCDASM_API int TK_STDCALL JDLL_ParseArc32(uint32_t word, char* text, int32_t* next, int32_t* target,
                                           int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc) {
  // On the 16 and 32 returns, and on the major checks after them, nothing is written, not even the
  // start values.
  if (!JDLL_JudgeOpN_dw(word)) return 16;
  if (major32(word) > 5) return kNoEntry;
  // Written before decoding, so a sub-table miss can leave the hex word and its tab as the text.
  format_text(text, ARCDASM_TEXT_SIZE, "%08X\t", word);
  set_start_values(pc, pcl, next, target, indirect);
  return deliver(decode32(word, limm, pcl), pc, text, next, target, indirect);
}

ARCDASM_API int TK_STDCALL JDLL_ParseArc16(uint32_t halfword, char* text, int32_t* next, int32_t* target,
                                           int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc) {
  if (JDLL_JudgeOpN_w(halfword)) return 32;
  const uint16_t h = static_cast<uint16_t>(halfword);
  if (major16(h) < 12) return kNoEntry;
  format_text(text, ARCDASM_TEXT_SIZE, "%04X", static_cast<unsigned>(h));
  set_start_values(pc, pcl, next, target, indirect);
  return deliver(decode16(h, limm, pcl), pc, text, next, target, indirect);
}

ARCDASM_API int TK_STDCALL JDLL_ParseArc32Ex(uint32_t word, char* text, int32_t* next, int32_t* target,
                                             int32_t* indirect, uint32_t limm, uint32_t pcl, uint32_t pc) {
  // Because the locals start at zero, the early returns (where ParseArc32 writes nothing) still
  // set all three outputs to 0.
  int32_t n = 0, t = 0, i = 0;
  const int cls = JDLL_ParseArc32(word, text, &n, &t, &i, limm, pcl, pc);
  *next = n;
  *target = t;
  *indirect = i;
  return cls;
}

ARCDASM_API int TK_STDCALL JDLL_ParseArc16Ex(uint32_t halfword, char* text, int32_t* next,
                                             int32_t* target, int32_t* indirect, uint32_t limm,
                                             uint32_t pcl, uint32_t pc) {
  int32_t n = 0, t = 0, i = 0;
  const int cls = JDLL_ParseArc16(halfword, text, &n, &t, &i, limm, pcl, pc);
  *next = n;
  *target = t;
  *indirect = i;
  return cls;
}

}  // extern "C"
