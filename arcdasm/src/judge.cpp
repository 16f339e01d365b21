// Call and branch judgements, and the rewriting of a function's returns into one exit.

#include "decoder.h"

namespace arcdasm {
namespace {

constexpr uint16_t kReturn = 0x7EE0;  // J_S [%blink]
constexpr uint16_t kShortBranch = 0xF000;  // B_S with a zero displacement field
constexpr uint32_t kShortBranchReach = 255;  // halfwords forward

// The target a decoder hands its caller for this outcome.
uint32_t delivered_target(const Outcome& o, uint32_t pcl) { return o.partial ? pcl : o.target; }

uint16_t halfword_at(const uint8_t* code, uint32_t index) {
  return static_cast<uint16_t>(code[2 * index] | code[2 * index + 1] << 8);
}

bool is_compare_branch(uint32_t word) { return major32(word) == 1 && (word >> 16 & 1u); }

}  // namespace
}  // namespace arcdasm

using namespace arcdasm;

extern "C" {

ARCDASM_API int TK_STDCALL JDLL_JudgeBL16(uint32_t halfword, uint32_t pcl, uint32_t* target) {
  if (JDLL_JudgeOpN_w(halfword)) return 32;
  const uint16_t h = static_cast<uint16_t>(halfword);
  if (major16(h) != 31) return -1;
  *target = decode16(h, 0, pcl).target;
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_JudgeBranch16(uint32_t halfword, uint32_t pcl, uint32_t* target) {
  if (JDLL_JudgeOpN_w(halfword)) return 32;
  const uint16_t h = static_cast<uint16_t>(halfword);
  if (major16(h) != 29 && major16(h) != 30) return -1;
  *target = decode16(h, 0, pcl).target;
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_JudgeBL32(uint32_t word, uint32_t pcl, uint32_t* target) {
  if (!JDLL_JudgeOpN_dw(word)) return 16;
  if (major32(word) != 1 || is_compare_branch(word)) return -1;
  *target = delivered_target(decode32(word, 0, pcl), pcl);
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_JudgeBranch32(uint32_t word, uint32_t pcl, uint32_t* target) {
  if (!JDLL_JudgeOpN_dw(word)) return 16;
  if (!is_compare_branch(word)) return -1;
  const Outcome o = decode32(word, 0, pcl);
  if (o.cls != 3) return -1;
  *target = delivered_target(o, pcl);
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_TransFun(uint32_t address, uint8_t* code, uint32_t length) {
  if (length % 2 != 0) return -1;
  const uint32_t count = length / 2;

  // Walk the instructions; only a J_S [%blink] at an instruction start is a return.
  uint32_t returns[ARCDASM_MAX_RETURNS];
  uint32_t found = 0;
  for (uint32_t i = 0; i < count;) {
    const uint16_t h = halfword_at(code, i);
    char text[ARCDASM_TEXT_SIZE];
    int32_t size = 0, target = 0, indirect = 0;
    int cls;
    if (JDLL_JudgeOpN_w(h)) {
      if (i + 1 >= count) return -2;  // a 32-bit instruction cut by the end of the code
      const uint32_t word = static_cast<uint32_t>(h) << 16 | halfword_at(code, i + 1);
      cls = JDLL_ParseArc32Ex(word, text, &size, &target, &indirect, 0, kUnknownPcl, 0);
    } else {
      cls = JDLL_ParseArc16Ex(h, text, &size, &target, &indirect, 0, kUnknownPcl, 0);
    }
    if (cls < 0 || size <= 0) return -2;
    if (h == kReturn) {
      if (found == ARCDASM_MAX_RETURNS) return -3;
      returns[found++] = i;
    }
    i += static_cast<uint32_t>(size) / 2;
  }
  if (found < 2) return 0;

  // Every earlier return becomes B_S to the last; all must reach before anything is written.
  const uint32_t last = address + 2 * returns[found - 1];
  uint16_t branches[ARCDASM_MAX_RETURNS];
  for (uint32_t k = 0; k + 1 < found; ++k) {
    const uint32_t at = address + 2 * returns[k];
    const uint32_t displacement = (last - (at & ~3u)) / 2;
    if (displacement > kShortBranchReach) return -3;
    branches[k] = static_cast<uint16_t>(kShortBranch + displacement);
  }
  for (uint32_t k = 0; k + 1 < found; ++k) {
    code[2 * returns[k]] = static_cast<uint8_t>(branches[k]);
    code[2 * returns[k] + 1] = static_cast<uint8_t>(branches[k] >> 8);
  }
  return 0;
}

}  // extern "C"
