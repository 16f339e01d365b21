// ARCompact decoding for the simulated core (see decode.h).

#include "sim/arc/decode.h"

#include <arcdasm/arcdasm.h>

namespace simarc {
namespace {

int32_t sign_extend(uint32_t value, unsigned bits) {
  const uint32_t sign = 1u << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int32_t>((value ^ sign) - sign);
}

uint32_t field(uint32_t word, unsigned hi, unsigned lo) { return (word >> lo) & ((2u << (hi - lo)) - 1); }

// ---------------------------------------------------------------- 32-bit forms

// Major 4 sub-opcodes 0x00-0x1D in order.
constexpr Op kAlu4[0x1E] = {
    Op::Add,  Op::Adc,  Op::Sub,  Op::Sbc,  Op::And,  Op::Or,   Op::Bic,   Op::Xor,
    Op::Max,  Op::Min,  Op::Mov,  Op::Tst,  Op::Cmp,  Op::Rcmp, Op::Rsub,  Op::Bset,
    Op::Bclr, Op::Btst, Op::Bxor, Op::Bmsk, Op::Add1, Op::Add2, Op::Add3,  Op::Sub1,
    Op::Sub2, Op::Sub3, Op::Mpy,  Op::Mpyh, Op::Mpyhu, Op::Mpyu};

// Major 4, sub-opcode 0x2F, by field A (0x00-0x0B; EX 0x0C is not executed).
constexpr Op kSingle4[0x0C] = {Op::Asl,  Op::Asr,  Op::Lsr,  Op::Ror, Op::Rrc, Op::Sexb,
                               Op::Sexw, Op::Extb, Op::Extw, Op::Abs, Op::Not, Op::Rlc};

bool without_destination(Op op) { return op == Op::Tst || op == Op::Cmp || op == Op::Rcmp || op == Op::Btst; }

class Decoder32 {
 public:
  Decoder32(Insn& insn, uint32_t word) : in_(insn), w_(word) {
    JDLL_MadeArc32(word, f_);
  }

  void run() {
    switch (major()) {
      case 0: return branch(Op::B);
      case 1: return field(w_, 16, 16) ? compare_branch() : branch(Op::Bl);
      case 2: return load_offset();
      case 3: return store_offset();
      case 4: return major4();
      case 5: return major5();
      default: return;  // extension majors 6 and 7
    }
  }

 private:
  unsigned major() const { return f_[0]; }
  unsigned p() const { return f_[2]; }
  unsigned sub() const { return f_[3]; }
  bool f() const { return f_[4] != 0; }
  unsigned b() const { return f_[8]; }
  unsigned c() const { return f_[6]; }
  unsigned a() const { return f_[7]; }
  int32_t s12() const { return sign_extend(c() | a() << 6, 12); }
  int32_t s9() const { return sign_extend(field(w_, 23, 16) | field(w_, 15, 15) << 8, 9); }

  // A register field read as a value: 62 is the long immediate.
  Operand source(unsigned reg) const {
    if (reg != kRegLimm) return Operand::r(static_cast<uint8_t>(reg));
    in_.has_limm = true;
    return Operand::i(in_.limm);
  }
  // A destination field: 62 drops the result.
  static uint8_t dest(unsigned reg) { return static_cast<uint8_t>(reg); }

  void branch(Op op) {
    // Bcc/B far (major 0) and BLcc/BL far (major 1): the target is ArcDasm's.
    const bool far = op == Op::B ? field(w_, 16, 16) != 0 : field(w_, 17, 17) != 0;
    in_.op = op;
    in_.cond = far ? 0 : static_cast<uint8_t>(field(w_, 4, 0));
    in_.delay = field(w_, 5, 5) != 0;
  }

  void compare_branch() {
    const unsigned kind = field(w_, 3, 0);
    const unsigned creg = field(w_, 11, 6);
    in_.b = source(b());
    in_.c = field(w_, 4, 4) ? Operand::i(creg) : source(creg);
    in_.delay = field(w_, 5, 5) != 0;
    if (kind <= 5) {
      in_.op = Op::Br;
      in_.br = static_cast<BrCond>(kind);
    } else if (kind == 0x0E) {
      in_.op = Op::Bbit0;
    } else if (kind == 0x0F) {
      in_.op = Op::Bbit1;
    }
  }

  void memory_common(unsigned zz, unsigned aa, bool di) {
    in_.size = zz == 0 ? 4 : zz == 1 ? 1 : 2;
    in_.mode = static_cast<AddrMode>(aa);
    in_.direct = di;
  }

  void load_offset() {
    // LD<zz><.x><.aa><.di> a, [b, s9]
    const unsigned zz = field(w_, 8, 7);
    if (zz == 3) return;
    memory_common(zz, field(w_, 10, 9), field(w_, 11, 11) != 0);
    in_.extend = field(w_, 6, 6) != 0;
    in_.dst = dest(field(w_, 5, 0));
    in_.b = source(b());
    in_.c = Operand::i(static_cast<uint32_t>(s9()));
    in_.op = Op::Ld;
  }

  void store_offset() {
    // ST<zz><.aa><.di> c, [b, s9]
    const unsigned zz = field(w_, 2, 1);
    if (zz == 3) return;
    memory_common(zz, field(w_, 4, 3), field(w_, 5, 5) != 0);
    in_.data = source(field(w_, 11, 6));
    in_.b = source(b());
    in_.c = Operand::i(static_cast<uint32_t>(s9()));
    in_.op = Op::St;
  }

  // The second source of the general format by operand mode: register (or long immediate),
  // u6, s12, or the conditional form with a register or a u6.
  Operand second() {
    switch (p()) {
      case 0: return source(c());
      case 1: return Operand::i(c());
      case 2: return Operand::i(static_cast<uint32_t>(s12()));
      default:
        in_.cond = static_cast<uint8_t>(a() & 31u);
        return field(w_, 5, 5) ? Operand::i(c()) : source(c());
    }
  }

  // ALU operations with two sources (and MOV with one).
  void alu(Op op) {
    in_.op = op;
    in_.set_flags = f() || without_destination(op);
    in_.c = second();
    if (op == Op::Mov) {  // MOV b, c: field B is only the destination
      in_.dst = dest(b());
      return;
    }
    in_.b = source(b());
    if (without_destination(op)) return;
    in_.dst = p() <= 1 ? dest(a()) : dest(b());
  }

  void major4() {
    const unsigned s = sub();
    if (s < 0x1E) return alu(kAlu4[s]);
    switch (s) {
      case 0x20: case 0x21: case 0x22: case 0x23:
        // J, J.D, JL, JL.D [c] / u6 / s12; the flag-restoring J.F is not executed.
        if (f()) return;
        in_.op = s >= 0x22 ? Op::Jl : Op::J;
        in_.delay = (s & 1u) != 0;
        in_.c = second();
        return;
      case 0x28:
        // LPcc: the loop end is ArcDasm's target.
        if (p() == 0) return;
        in_.op = Op::Lp;
        if (p() == 3) in_.cond = static_cast<uint8_t>(a() & 31u);
        return;
      case 0x29:
        in_.op = Op::Flag;
        in_.c = second();
        return;
      case 0x2A:
        if (p() == 3) return;
        in_.op = Op::Lr;
        in_.dst = dest(b());
        in_.c = second();
        return;
      case 0x2B:
        if (p() == 3) return;
        in_.op = Op::Sr;
        in_.b = source(b());
        in_.c = second();
        return;
      case 0x2F: return single();
      default:
        if (s >= 0x30 && s <= 0x37) return load_register();
        return;
    }
  }

  void single() {
    // Single-operand forms: op b, c / u6. Zero-operand forms when A is 0x3F.
    if (a() == 0x3F) {
      if (b() == 3 && c() == 0) in_.op = Op::Nop;  // SYNC
      if (b() == 5 && c() == 0) in_.op = Op::Brk;  // BRK
      return;
    }
    if (a() >= 0x0C || p() >= 2) return;
    in_.op = kSingle4[a()];
    in_.set_flags = f();
    in_.dst = dest(b());
    in_.c = p() == 0 ? source(c()) : Operand::i(c());
  }

  void load_register() {
    // LD<zz><.x><.aa><.di> a, [b, c]
    const unsigned zz = field(w_, 18, 17);
    if (zz == 3) return;
    memory_common(zz, p(), f());
    in_.extend = field(w_, 16, 16) != 0;
    in_.dst = dest(a());
    in_.b = source(b());
    in_.c = source(c());
    in_.op = Op::Ld;
  }

  void major5() {
    static constexpr Op kShifts[4] = {Op::AslM, Op::LsrM, Op::AsrM, Op::RorM};
    if (sub() < 4) alu(kShifts[sub()]);
  }

  Insn& in_;
  uint32_t w_;
  uint8_t f_[9] = {};
};

// ---------------------------------------------------------------- 16-bit forms

class Decoder16 {
 public:
  Decoder16(Insn& insn, uint16_t half) : in_(insn), h_(half) { JDLL_MadeArc16(half, f_); }

  void run() {
    switch (f_[0]) {
      case 0x0C: return three_registers();
      case 0x0D: return with_u3();
      case 0x0E: return high_register();
      case 0x0F: return general();
      case 0x10: return memory(Op::Ld, 4, field(h_, 4, 0) << 2);
      case 0x11: return memory(Op::Ld, 1, field(h_, 4, 0));
      case 0x12: return memory(Op::Ld, 2, field(h_, 4, 0) << 1);
      case 0x13:
        in_.extend = true;
        return memory(Op::Ld, 2, field(h_, 4, 0) << 1);
      case 0x14: return memory(Op::St, 4, field(h_, 4, 0) << 2);
      case 0x15: return memory(Op::St, 1, field(h_, 4, 0));
      case 0x16: return memory(Op::St, 2, field(h_, 4, 0) << 1);
      case 0x17: return with_u5();
      case 0x18: return stack_based();
      case 0x19: return gp_based();
      case 0x1A:
        load(compact_reg(b3()), Operand::r(kRegPcl), field(h_, 7, 0) << 2, 4);
        return;
      case 0x1B: return set(Op::Mov, compact_reg(b3()), Operand::r(0), Operand::i(field(h_, 7, 0)));
      case 0x1C:
        if (field(h_, 7, 7)) return compare(Operand::r(compact_reg(b3())), Operand::i(field(h_, 6, 0)));
        return set(Op::Add, compact_reg(b3()), Operand::r(compact_reg(b3())), Operand::i(field(h_, 6, 0)));
      case 0x1D:
        in_.op = Op::Br;
        in_.br = field(h_, 7, 7) ? BrCond::Ne : BrCond::Eq;
        in_.b = Operand::r(compact_reg(b3()));
        in_.c = Operand::i(0);
        return;
      case 0x1E: return short_branch();
      case 0x1F:
        in_.op = Op::Bl;
        return;
      default: return;  // extension majors 0x08-0x0B
    }
  }

 private:
  unsigned b3() const { return f_[1]; }
  unsigned c3() const { return f_[2]; }
  unsigned low() const { return f_[3]; }

  void set(Op op, uint8_t dst, Operand b, Operand c) {
    in_.op = op;
    in_.dst = dst;
    in_.b = b;
    in_.c = c;
  }
  void compare(Operand b, Operand c) {
    in_.op = Op::Cmp;
    in_.set_flags = true;
    in_.b = b;
    in_.c = c;
  }
  void load(uint8_t dst, Operand base, uint32_t offset, uint8_t size) {
    in_.op = Op::Ld;
    in_.dst = dst;
    in_.b = base;
    in_.c = Operand::i(offset);
    in_.size = size;
  }
  void store(Operand data, Operand base, uint32_t offset, uint8_t size) {
    in_.op = Op::St;
    in_.data = data;
    in_.b = base;
    in_.c = Operand::i(offset);
    in_.size = size;
  }

  void three_registers() {
    // LD_S/LDB_S/LDW_S a, [b, c]; ADD_S a, b, c
    const uint8_t a = compact_reg(field(h_, 2, 0));
    const Operand b = Operand::r(compact_reg(b3())), c = Operand::r(compact_reg(c3()));
    switch (field(h_, 4, 3)) {
      case 0: in_.size = 4; break;
      case 1: in_.size = 1; break;
      case 2: in_.size = 2; break;
      default: return set(Op::Add, a, b, c);
    }
    in_.op = Op::Ld;
    in_.dst = a;
    in_.b = b;
    in_.c = c;
  }

  void with_u3() {
    // ADD_S / SUB_S / ASL_S / ASR_S c, b, u3
    static constexpr Op kOps[4] = {Op::Add, Op::Sub, Op::AslM, Op::AsrM};
    set(kOps[field(h_, 4, 3)], compact_reg(c3()), Operand::r(compact_reg(b3())), Operand::i(field(h_, 2, 0)));
  }

  void high_register() {
    // ADD_S b, b, h; MOV_S b, h; CMP_S b, h; MOV_S h, b (h 62: the long immediate)
    const unsigned h = field(h_, 2, 0) << 3 | c3();
    const uint8_t b = compact_reg(b3());
    const Operand hv = h == kRegLimm ? Operand::i(in_.limm) : Operand::r(static_cast<uint8_t>(h));
    in_.has_limm = h == kRegLimm && field(h_, 4, 3) != 3;
    switch (field(h_, 4, 3)) {
      case 0: return set(Op::Add, b, Operand::r(b), hv);
      case 1: return set(Op::Mov, b, Operand::r(0), hv);
      case 2: return compare(Operand::r(b), hv);
      default:
        if (h == kRegLimm) return;
        return set(Op::Mov, static_cast<uint8_t>(h), Operand::r(0), Operand::r(b));
    }
  }

  void general() {
    const uint8_t b = compact_reg(b3());
    const Operand rb = Operand::r(b), rc = Operand::r(compact_reg(c3()));
    switch (low()) {
      case 0x00: return jumps();
      case 0x02: return set(Op::Sub, b, rb, rc);
      case 0x04: return set(Op::And, b, rb, rc);
      case 0x05: return set(Op::Or, b, rb, rc);
      case 0x06: return set(Op::Bic, b, rb, rc);
      case 0x07: return set(Op::Xor, b, rb, rc);
      case 0x0B:
        in_.op = Op::Tst;
        in_.set_flags = true;
        in_.b = rb;
        in_.c = rc;
        return;
      case 0x0D: return set(Op::Sexb, b, rb, rc);
      case 0x0E: return set(Op::Sexw, b, rb, rc);
      case 0x0F: return set(Op::Extb, b, rb, rc);
      case 0x10: return set(Op::Extw, b, rb, rc);
      case 0x11: return set(Op::Abs, b, rb, rc);
      case 0x12: return set(Op::Not, b, rb, rc);
      case 0x13: return set(Op::Neg, b, rb, rc);
      case 0x14: return set(Op::Add1, b, rb, rc);
      case 0x15: return set(Op::Add2, b, rb, rc);
      case 0x16: return set(Op::Add3, b, rb, rc);
      case 0x18: return set(Op::AslM, b, rb, rc);
      case 0x19: return set(Op::LsrM, b, rb, rc);
      case 0x1A: return set(Op::AsrM, b, rb, rc);
      case 0x1B: return set(Op::Asl, b, rb, rc);
      case 0x1C: return set(Op::Asr, b, rb, rc);
      case 0x1D: return set(Op::Lsr, b, rb, rc);
      case 0x1F:
        if (h_ == 0x7FFF) in_.op = Op::Brk;
        return;
      default: return;  // MUL64_S, TRAP_S and the free sub-opcodes
    }
  }

  void jumps() {
    const uint8_t b = compact_reg(b3());
    switch (c3()) {
      case 0: case 1: case 2: case 3:
        // J_S [b], J_S.D [b], JL_S [b], JL_S.D [b]
        in_.op = c3() >= 2 ? Op::Jl : Op::J;
        in_.delay = (c3() & 1u) != 0;
        in_.c = Operand::r(b);
        return;
      case 6:
        // SUB_S.NE b, b, b
        set(Op::Sub, b, Operand::r(b), Operand::r(b));
        in_.cond = 2;
        return;
      case 7:
        switch (b3()) {
          case 0: in_.op = Op::Nop; return;
          case 4: case 5: case 6: case 7:
            // JEQ_S, JNE_S, J_S, J_S.D [blink]
            in_.op = Op::J;
            in_.c = Operand::r(kRegBlink);
            in_.cond = b3() == 4 ? 1 : b3() == 5 ? 2 : 0;
            in_.delay = b3() == 7;
            return;
          default: return;  // UNIMP_S and the free forms
        }
      default: return;
    }
  }

  void memory(Op op, uint8_t size, uint32_t offset) {
    const Operand base = Operand::r(compact_reg(b3()));
    if (op == Op::Ld) return load(compact_reg(c3()), base, offset, size);
    store(Operand::r(compact_reg(c3())), base, offset, size);
  }

  void with_u5() {
    // ASL_S, LSR_S, ASR_S, SUB_S, BSET_S, BCLR_S, BMSK_S b, b, u5; BTST_S b, u5
    static constexpr Op kOps[8] = {Op::AslM, Op::LsrM, Op::AsrM, Op::Sub, Op::Bset, Op::Bclr, Op::Bmsk, Op::Btst};
    const uint8_t b = compact_reg(b3());
    const Op op = kOps[c3()];
    if (op == Op::Btst) {
      in_.op = op;
      in_.set_flags = true;
      in_.b = Operand::r(b);
      in_.c = Operand::i(low());
      return;
    }
    set(op, b, Operand::r(b), Operand::i(low()));
  }

  void stack_based() {
    const uint8_t b = compact_reg(b3());
    const uint32_t u7 = low() << 2;
    const Operand sp = Operand::r(kRegSp);
    switch (c3()) {
      case 0: return load(b, sp, u7, 4);
      case 1: return load(b, sp, u7, 1);
      case 2: return store(Operand::r(b), sp, u7, 4);
      case 3: return store(Operand::r(b), sp, u7, 1);
      case 4: return set(Op::Add, b, sp, Operand::i(u7));
      case 5:
        if (b3() == 0) return set(Op::Add, kRegSp, sp, Operand::i(u7));
        if (b3() == 1) return set(Op::Sub, kRegSp, sp, Operand::i(u7));
        return;
      case 6:
        // POP_S b / POP_S blink: ld.ab reg, [sp, 4]
        if (low() != 0x01 && low() != 0x11) return;
        load(low() == 0x11 ? kRegBlink : b, sp, 4, 4);
        in_.mode = AddrMode::Post;
        return;
      default:
        // PUSH_S b / PUSH_S blink: st.aw reg, [sp, -4]
        if (low() != 0x01 && low() != 0x11) return;
        store(Operand::r(low() == 0x11 ? kRegBlink : b), sp, static_cast<uint32_t>(-4), 4);
        in_.mode = AddrMode::Pre;
        return;
    }
  }

  void gp_based() {
    // LD_S r0,[gp,s11]; LDB_S r0,[gp,s9]; LDW_S r0,[gp,s10]; ADD_S r0,gp,s11
    const int32_t s9 = sign_extend(field(h_, 8, 0), 9);
    const Operand gp = Operand::r(kRegGp);
    switch (field(h_, 10, 9)) {
      case 0: return load(0, gp, static_cast<uint32_t>(s9 * 4), 4);
      case 1: return load(0, gp, static_cast<uint32_t>(s9), 1);
      case 2: return load(0, gp, static_cast<uint32_t>(s9 * 2), 2);
      default: return set(Op::Add, 0, gp, Operand::i(static_cast<uint32_t>(s9 * 4)));
    }
  }

  void short_branch() {
    // B_S, BEQ_S, BNE_S s10; Bcc_S s7 (GT GE LT LE HI HS LO LS)
    static constexpr uint8_t kConditions[8] = {9, 10, 11, 12, 13, 6, 5, 14};
    in_.op = Op::B;
    switch (field(h_, 10, 9)) {
      case 0: in_.cond = 0; return;
      case 1: in_.cond = 1; return;
      case 2: in_.cond = 2; return;
      default: in_.cond = kConditions[field(h_, 8, 6)]; return;
    }
  }

  Insn& in_;
  uint16_t h_;
  uint8_t f_[4] = {};
};

}  // namespace

Insn decode(uint32_t addr, const Fetch& fetch) {
  Insn in;
  in.addr = addr;
  in.short_fetch = true;
  if (fetch.count == 0) return in;
  const uint16_t first = fetch.half[0];
  const bool wide = JDLL_JudgeOpN_w(first) == 1;
  if (wide && fetch.count < 2) return in;
  in.short_fetch = false;
  in.compact = !wide;
  in.word = wide ? static_cast<uint32_t>(first) << 16 | fetch.half[1] : first;
  const unsigned at = wide ? 2 : 1;
  if (fetch.count >= at + 2) in.limm = static_cast<uint32_t>(fetch.half[at]) << 16 | fetch.half[at + 1];

  if (wide) {
    Decoder32(in, in.word).run();
  } else {
    Decoder16(in, first).run();
  }
  const uint32_t own_length = (wide ? 4u : 2u) + (in.has_limm ? 4u : 0u);

  // Length, class and targets from ArcDasm. For the forms it names without operands (RSUB
  // read as NEG) it leaves next at the address: the length is then the one found above.
  char text[ARCDASM_TEXT_SIZE];
  int32_t next = 0, target = 0, indirect = 0;
  in.cls = wide ? JDLL_ParseArc32Ex(in.word, text, &next, &target, &indirect, in.limm, addr & ~3u, addr)
                : JDLL_ParseArc16Ex(in.word, text, &next, &target, &indirect, in.limm, addr & ~3u, addr);
  in.length = static_cast<uint8_t>(own_length);
  if (in.cls < 0 || in.cls > 8) {
    in.op = Op::Invalid;
    return in;
  }
  const uint32_t length = static_cast<uint32_t>(next) - addr;
  if (length != 0 && length != own_length) in.op = Op::Invalid;  // the two readings disagree
  if (in.has_limm && fetch.count * 2 < own_length) {  // the long immediate was not fetched
    in.short_fetch = true;
    in.op = Op::Invalid;
    return in;
  }
  if (!in.has_limm) in.limm = 0;
  // Branch, call, compare-and-branch and loop targets come from ArcDasm.
  if (in.op == Op::B || in.op == Op::Bl || in.op == Op::Br || in.op == Op::Bbit0 || in.op == Op::Bbit1 ||
      in.op == Op::Lp)
    in.target = static_cast<uint32_t>(target);
  // Writing PCL and the extension conditions are not executed.
  if (in.dst == kRegPcl || in.cond >= 0x10) in.op = Op::Invalid;
  return in;
}

}  // namespace simarc
