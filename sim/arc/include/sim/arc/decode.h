// ARCompact instructions as the simulated core executes them.
//
// decode() turns the halfwords at an address into one Insn: the operation, its operands with
// long immediates resolved to values, the condition and the suffixes. Lengths, classes and the
// targets of branches, calls, loops and immediate jumps come from ArcDasm; the major-4/5 and
// 16-bit field splits come from ArcDasm's JDLL_MadeArc32/16; the remaining immediates (s9, s12,
// u3 to u10 and the scaled offsets) are extracted here.
#pragma once

#include <cstdint>

namespace simarc {

enum class Op : uint8_t {
  Invalid,  // not executed by the core: a forced halt
  // result = b op c
  Add, Adc, Sub, Sbc, And, Or, Bic, Xor, Max, Min, Mov, Tst, Cmp, Rcmp, Rsub,
  Bset, Bclr, Btst, Bxor, Bmsk, Add1, Add2, Add3, Sub1, Sub2, Sub3,
  Mpy, Mpyh, Mpyhu, Mpyu,
  AslM, LsrM, AsrM, RorM,  // b shifted by c (0 to 31)
  // result = op c
  Asl, Asr, Lsr, Ror, Rrc, Rlc, Sexb, Sexw, Extb, Extw, Abs, Not, Neg,
  // memory: Ld dst, [b + c]; St data, [b + c]
  Ld, St,
  // control
  B,      // branch by displacement (condition, delay slot)
  Bl,     // call by displacement
  Br,     // compare b with c and branch (br_cond)
  Bbit0,  // branch when bit c of b is clear
  Bbit1,  // branch when bit c of b is set
  J,      // jump to c
  Jl,     // call c
  Lp,     // zero-overhead loop set-up up to target
  Flag,   // write the flags of STATUS32; bit 0 halts the core
  Lr,     // dst = auxiliary register c
  Sr,     // auxiliary register c = b
  Nop,    // also SYNC
  Brk,    // software breakpoint: halts the core
};

// Compare kinds of Op::Br, as in the instruction's low four bits.
enum class BrCond : uint8_t { Eq = 0, Ne = 1, Lt = 2, Ge = 3, Lo = 4, Hs = 5 };

// Writeback modes of loads and stores (the aa field).
enum class AddrMode : uint8_t {
  None = 0,    // address = b + c
  Pre = 1,     // .a/.aw: address = b + c, then b = address
  Post = 2,    // .ab: address = b, then b = b + c
  Scaled = 3,  // .as: address = b + (c << log2(size))
};

inline constexpr uint8_t kNoReg = 0xFF;     // no destination
inline constexpr uint8_t kDiscard = 62;     // destination "limm": the result is dropped
inline constexpr uint8_t kRegGp = 26, kRegFp = 27, kRegSp = 28, kRegBlink = 31;
inline constexpr uint8_t kRegLpCount = 60, kRegLimm = 62, kRegPcl = 63;

// A source: a core register, or an immediate (long immediates included).
struct Operand {
  bool is_imm = true;
  uint8_t reg = 0;
  uint32_t imm = 0;

  static Operand r(uint8_t reg) { return Operand{false, reg, 0}; }
  static Operand i(uint32_t value) { return Operand{true, 0, value}; }
  bool operator==(const Operand&) const = default;
};

struct Insn {
  uint32_t addr = 0;
  uint32_t word = 0;     // halfword, or the 32-bit word with the first halfword in bits 31-16
  uint8_t length = 0;    // bytes, long immediate included
  bool compact = false;  // a 16-bit form
  bool has_limm = false;
  bool short_fetch = false;  // the instruction's bytes could not all be fetched
  uint32_t limm = 0;
  int cls = -1;          // ArcDasm's class
  Op op = Op::Invalid;
  uint8_t cond = 0;      // 5-bit condition code, 0 = always
  bool set_flags = false;
  bool delay = false;    // .d: the next instruction runs before the branch takes effect
  uint8_t dst = kNoReg;
  Operand b, c;          // loads and stores: base b, offset c
  Operand data;          // stores: the value written
  uint8_t size = 4;      // loads and stores: 1, 2 or 4 bytes
  bool extend = false;   // loads: sign extension (.x)
  bool direct = false;   // loads and stores: .di (no cache; no effect here)
  AddrMode mode = AddrMode::None;
  BrCond br = BrCond::Eq;
  uint32_t target = 0;   // B, Bl, Br, Bbit0/1, Lp: the absolute target

  bool is_branch() const {
    return op == Op::B || op == Op::Bl || op == Op::Br || op == Op::Bbit0 || op == Op::Bbit1 ||
           op == Op::J || op == Op::Jl;
  }
};

// The halfwords at addr, addr + 2, ... as far as they could be fetched (1 to 4 of them).
struct Fetch {
  uint16_t half[4] = {0, 0, 0, 0};
  unsigned count = 0;
};

// Decodes the instruction at addr. An instruction the core does not execute comes back as
// Op::Invalid; one whose bytes reach past the fetched halfwords also has short_fetch set.
Insn decode(uint32_t addr, const Fetch& fetch);

// Register number of a 3-bit compact register field: r0-r3, r12-r15.
inline uint8_t compact_reg(unsigned field) { return static_cast<uint8_t>(field < 4 ? field : field + 8); }

}  // namespace simarc
