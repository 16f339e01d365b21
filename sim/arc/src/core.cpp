// The simulated ARCompact core (see core.h).

#include "sim/arc/core.h"

namespace simarc {
namespace {

// Decoded instructions are cached in 16384 slots, indexed by halfword address. Two addresses 32
// KiB apart share a slot: 0x8000 gives (0x8000 >> 1) & 0x3FFF = 0, the same slot as 0x0000. Each
// entry therefore also keeps its address, and a hit needs an exact match.
constexpr unsigned kCacheSlots = 1u << 14;

// The auxiliary registers a program or the probe can read and write (the register dump's list
// and the loop registers); the core gives some of them a meaning of their own.
constexpr uint32_t kAuxList[] = {
    0x0,   0x1,   0x2,   0x3,   0x4,   0x5,   0x6,   0xA,   0xB,   0xC,   0x10,  0x11,  0x21,  0x22,
    0x23,  0x25,  0x41,  0x43,  0x44,  0x45,  0x46,  0x47,  0x48,  0x49,  0x4A,  0x4B,  0x4C,  0x7A,
    0x9F,  0xA0,  0x63,  0x65,  0x68,  0x6E,  0x72,  0x75,  0x76,  0x77,  0x7B,  0x7C,  0x7D,  0x7F,
    0x100, 0x101, 0x102, 0x200, 0x201, 0x400, 0x401, 0x402, 0x403, 0x404, 0x40A, 0x40B, 0x40C, 0x40D,
    0x412, 0x413, 0x414, 0x415, 0x416, 0xFFFF8000u};
// The action points are 24 consecutive aux numbers starting at 0x220. reset() creates them zeroed
// so that LR and SR can reach them.
constexpr uint32_t kActionPoints = 0x220, kActionPointCount = 24;  // AP_AMVn, AP_AMMn, AP_ACn, n 0-7

// True when bit 31 is set; the N flag and the overflow tests rely on it.
bool sign(uint32_t v) { return (v >> 31) != 0; }

int32_t as_signed(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

// Every write the memory map reports is passed to invalidate(), so a store over code drops its
// stale decodes. reset() then leaves the core halted.
Core::Core(MemoryMap& memory) : mem_(memory), cache_(kCacheSlots) {
  mem_.set_write_listener([this](uint32_t addr, uint32_t count) { invalidate(addr, count); });
  reset();
}

// aux_ is rebuilt from scratch here, so only the listed registers, the action points and the
// identity register exist afterwards. write_aux() refuses any other number. Clearing pending_
// keeps a reset core from resuming an old delay slot.
void Core::reset() {
  for (auto& r : regs_) r = 0;
  pc_ = 0;
  f_ = Flags{};
  // Bit 12 of STATUS32 stays set until an LP or an SR to STATUS32 clears it, so no zero-overhead
  // loop runs after a reset.
  loop_disabled_ = true;
  state_ = RunState::Halted;
  debug_ = 0;
  aux_.clear();
  for (uint32_t n : kAuxList) aux_[n] = 0;
  for (uint32_t n = 0; n < kActionPointCount; ++n) aux_[kActionPoints + n] = 0;
  aux_[aux::kIdentity] = kIdentityValue;
  flush_polls_ = 0;
  forced_ = ForcedHalt{};
  pending_ = PendingBranch{};
  mem_.reset_devices();
}

// Only the run state changes here and the recorded forced halt is cleared; no instruction runs. A
// second call while running returns early and clears nothing.
void Core::run() {
  if (state_ == RunState::Running) return;
  state_ = RunState::Running;
  forced_ = ForcedHalt{};
}

void Core::stop() {
  // Break, Stepped and SelfHalted are kept, so the debug register still reports why the core
  // stopped.
  if (state_ == RunState::Running) state_ = RunState::Halted;
}

void Core::set_pc(uint32_t pc) {
  pc_ = pc;
  // Setting the PC exactly to a pending delay slot keeps the branch, so the next step runs the
  // slot and then branches; any other PC abandons it.
  if (pending_.active && pc != pending_.slot) pending_.active = false;
}

uint32_t Core::reg(unsigned n) const {
  // PCL reads the PC rounded down to 4. Other numbers are masked to 6 bits, so n = 65 reads
  // register 1.
  if (n == kRegPcl) return pc_ & ~3u;
  return regs_[n & 63u];
}

void Core::set_reg(unsigned n, uint32_t value) {
  // Numbers from kRegPcl up are ignored, so the PC changes only through set_pc().
  if (n < kRegPcl) regs_[n] = value;
}

// Layout: kStatusHalted unless running, then V in bit 8, C in 9, N in 10, Z in 11 and
// loop-disabled in 12. A running core with only Z set reads 0x800.
uint32_t Core::status32() const {
  return (state_ == RunState::Running ? 0u : kStatusHalted) | (f_.v ? 1u << 8 : 0u) | (f_.c ? 1u << 9 : 0u) |
         (f_.n ? 1u << 10 : 0u) | (f_.z ? 1u << 11 : 0u) | (loop_disabled_ ? 1u << 12 : 0u);
}

bool Core::read_aux(uint32_t n, uint32_t& value) {
  switch (n) {
    case aux::kStatus:
      // Halted in bit 0, the flags Z N C V in bits 31-28.
      value = (state_ == RunState::Running ? 0u : kStatusHalted) | (f_.z ? 1u << 31 : 0u) | (f_.n ? 1u << 30 : 0u) |
              (f_.c ? 1u << 29 : 0u) | (f_.v ? 1u << 28 : 0u);
      return true;
    case aux::kStatus32: value = status32(); return true;
    // The stored bits are ORed with the break, stepped and self-halt bits taken from the run
    // state. write_aux() strips those bits, so they only ever show the current state.
    case aux::kDebug:
      value = debug_ | (state_ == RunState::Break ? kDebugBreak : 0u) | (state_ == RunState::Stepped ? kDebugStepped : 0u) |
              (state_ == RunState::SelfHalted ? kDebugSelf : 0u);
      return true;
    case aux::kPc: value = pc_; return true;
    case aux::kDcCtrl:
      // The flushing bit reads set while flush_polls_ > 0, and each read counts it down unless
      // flush_stuck is set. With kFlushPolls at 3, reads one to three show flushing and the fourth
      // does not.
      value = (aux_[n] & ~kDcCtrlFlushing) | (flush_polls_ > 0 ? kDcCtrlFlushing : 0u);
      if (flush_polls_ > 0 && !flush_stuck) --flush_polls_;
      return true;
    default: {
      const auto it = aux_.find(n);
      // An unknown number fails, and exec() turns that into a NotExecuted halt.
      if (it == aux_.end()) return false;
      value = it->second;
      return true;
    }
  }
}

bool Core::write_aux(uint32_t n, uint32_t value) {
  // Only numbers created by reset() can be written; unknown ones fail without being added, so aux_
  // never grows.
  if (aux_.find(n) == aux_.end()) return false;
  switch (n) {
    case aux::kStatus: return true;  // derived from the core's state: the write is ignored
    // Only the flags and the loop-disable bit are taken; bit 0 is not read, so an SR cannot halt
    // the core this way.
    case aux::kStatus32:
      f_.v = (value >> 8) & 1u;
      f_.c = (value >> 9) & 1u;
      f_.n = (value >> 10) & 1u;
      f_.z = (value >> 11) & 1u;
      loop_disabled_ = (value >> 12) & 1u;
      return true;
    case aux::kDebug:
      debug_ = value & ~(kDebugBreak | kDebugStepped | kDebugSelf);
      return true;
    // Going through set_pc() also cancels a pending branch unless the new PC is its slot.
    case aux::kPc: set_pc(value); return true;
    case aux::kDcFlsh:
      aux_[n] = value;
      // Bit 0 starts a countdown that DC_CTRL reports for kFlushPolls reads; a value with bit 0
      // clear is stored without touching the countdown.
      if (value & 1u) flush_polls_ = kFlushPolls;
      return true;
    default: aux_[n] = value; return true;
  }
}

void Core::invalidate(uint32_t addr, uint32_t count) {
  // A range of at least kCacheSlots bytes covers every slot, so the whole cache is dropped instead
  // of walked.
  if (count >= kCacheSlots) {
    for (auto& e : cache_) e.valid = false;
    return;
  }
  // An instruction starting up to 6 bytes below addr may reach into the range.
  const uint64_t first = addr >= 6 ? addr - 6 : 0;
  // Even addresses from (addr - 6) rounded down up to the range's end are checked, and only
  // entries whose own address matches are dropped. For addr 0x1005, count 2, the walk covers 0xFFE
  // to 0x1006. The 64-bit bounds keep addr + count from wrapping.
  for (uint64_t a = first & ~uint64_t{1}; a < uint64_t{addr} + count; a += 2) {
    CacheEntry& e = cache_[(a >> 1) & (kCacheSlots - 1)];
    if (e.valid && e.insn.addr == a) e.valid = false;
  }
}

const Insn& Core::decoded(uint32_t addr) {
  // The returned reference points into the cache slot, and a later decode landing in the same slot
  // overwrites it.
  CacheEntry& e = cache_[(addr >> 1) & (kCacheSlots - 1)];
  if (e.valid && e.insn.addr == addr) return e.insn;
  Fetch fetch;
  // Up to four halfwords are fetched, enough for a 32-bit word plus a long immediate, stopping at
  // the first failed fetch. An odd address fetches nothing, so decode() reports a short fetch.
  if ((addr & 1u) == 0) {
    while (fetch.count < 4 && mem_.fetch(addr + 2 * fetch.count, fetch.half[fetch.count])) ++fetch.count;
  }
  e.insn = decode(addr, fetch);
  // Only whole, executable decodes are kept: a failed fetch is tried again next time.
  e.valid = e.insn.op != Op::Invalid;
  return e.insn;
}

void Core::finish(Outcome outcome) {
  // Continue leaves the run state as it was: a running core stays running and a halted one stays
  // halted.
  switch (outcome) {
    case Outcome::Continue: return;
    case Outcome::Break: state_ = RunState::Break; return;
    case Outcome::SelfHalt: state_ = RunState::SelfHalted; return;
    case Outcome::Forced: state_ = RunState::Halted; return;
  }
}

void Core::execute() { finish(step_once()); }

void Core::single_step() {
  const Outcome outcome = step_once();
  finish(outcome);
  // Only a step that finishes normally becomes Stepped; a break or halt keeps its own state for
  // the debug register.
  if (outcome == Outcome::Continue) state_ = RunState::Stepped;
}

Core::Outcome Core::halt(HaltCause cause, const Insn& in, uint32_t address) {
  // The cause, the instruction's address and word, and the faulting address are kept for the
  // probe. On Outcome::Forced the callers leave pc_ on the failing instruction.
  forced_ = ForcedHalt{cause, in.addr, in.word, address};
  return Outcome::Forced;
}

bool Core::condition(uint8_t cond) const {
  switch (cond) {
    case 0x00: return true;
    case 0x01: return f_.z;
    case 0x02: return !f_.z;
    case 0x03: return !f_.n;
    case 0x04: return f_.n;
    case 0x05: return f_.c;
    case 0x06: return !f_.c;
    case 0x07: return f_.v;
    case 0x08: return !f_.v;
    // 0x09: N equal to V and Z clear, i.e. signed greater-than; 0x0C is its complement.
    case 0x09: return f_.n == f_.v && !f_.z;
    case 0x0A: return f_.n == f_.v;
    case 0x0B: return f_.n != f_.v;
    case 0x0C: return f_.z || f_.n != f_.v;
    case 0x0D: return !f_.c && !f_.z;
    case 0x0E: return f_.c || f_.z;
    case 0x0F: return !f_.n && !f_.z;
    default: return false;  // extension conditions are refused at decode
  }
}

uint32_t Core::value(const Operand& op, const Insn& in) const {
  if (op.is_imm) return op.imm;
  // PCL yields the instruction's own address rounded down to 4, not the current PC_; for an
  // instruction at 0x1006 it reads 0x1004.
  if (op.reg == kRegPcl) return in.addr & ~3u;
  return regs_[op.reg];
}

void Core::write(uint8_t reg, uint32_t value) {
  // Numbers from kRegLimm up are never written, which also covers PCL; decode() already refuses
  // PCL as a destination.
  if (reg < kRegLimm) regs_[reg] = value;  // 62: the result is dropped
}

// The zero-overhead loop: reaching LP_END in sequence goes back to LP_START while LP_COUNT,
// counted down each time, has not reached 0.
uint32_t Core::loop_end(uint32_t next) {
  // Only an exact match with LP_END counts. LP_COUNT is decremented before the test, so a count of
  // 3 runs the body three times. A count of 0 on arrival wraps to 0xFFFFFFFF and goes on looping.
  if (loop_disabled_ || next != aux_[aux::kLpEnd]) return next;
  const uint32_t count = regs_[kRegLpCount] - 1;
  regs_[kRegLpCount] = count;
  return count != 0 ? aux_[aux::kLpStart] : next;
}

uint32_t Core::alu(const Insn& in, uint32_t b, uint32_t c) {
  // The work is done on a copy of the flags, which is kept only when set_flags is on. Ops that set
  // no C or V, such as AND, keep the old values.
  Flags g = f_;
  uint32_t r = 0;
  const auto add = [&](uint32_t x, uint32_t y, uint32_t carry) {
    const uint64_t wide = uint64_t{x} + y + carry;
    r = static_cast<uint32_t>(wide);
    g.c = (wide >> 32) != 0;
    // V is set when both operands share a sign that the result lacks: 0x7FFFFFFF + 1 gives
    // 0x80000000 with V = 1 and C = 0.
    g.v = sign(~(x ^ y) & (x ^ r));
  };
  const auto sub = [&](uint32_t x, uint32_t y, uint32_t borrow) {
    r = x - y - borrow;
    // C is the borrow, computed in 64 bits so that y = 0xFFFFFFFF plus a borrow does not wrap. 0 -
    // 1 gives 0xFFFFFFFF with C = 1 and V = 0.
    g.c = uint64_t{x} < uint64_t{y} + borrow;
    g.v = sign((x ^ y) & (x ^ r));
  };
  switch (in.op) {
    case Op::Add: add(b, c, 0); break;
    case Op::Adc: add(b, c, f_.c); break;
    case Op::Add1: add(b, c << 1, 0); break;
    case Op::Add2: add(b, c << 2, 0); break;
    case Op::Add3: add(b, c << 3, 0); break;
    case Op::Sub: case Op::Cmp: sub(b, c, 0); break;
    case Op::Sbc: sub(b, c, f_.c); break;
    case Op::Sub1: sub(b, c << 1, 0); break;
    case Op::Sub2: sub(b, c << 2, 0); break;
    case Op::Sub3: sub(b, c << 3, 0); break;
    // The operands are swapped, so RSUB computes c - b.
    case Op::Rsub: case Op::Rcmp: sub(c, b, 0); break;
    case Op::And: case Op::Tst: r = b & c; break;
    case Op::Or: r = b | c; break;
    case Op::Bic: r = b & ~c; break;
    case Op::Xor: r = b ^ c; break;
    case Op::Mov: r = c; break;
    case Op::Bset: r = b | (1u << (c & 31)); break;
    case Op::Bclr: r = b & ~(1u << (c & 31)); break;
    case Op::Btst: r = b & (1u << (c & 31)); break;
    case Op::Bxor: r = b ^ (1u << (c & 31)); break;
    // The mask keeps the low c + 1 bits and is built in 64 bits so that c = 31 gives 0xFFFFFFFF; c
    // = 3 gives 0xF.
    case Op::Bmsk: r = b & static_cast<uint32_t>((uint64_t{2} << (c & 31)) - 1); break;
    case Op::Max: case Op::Min: {
      // sub() only supplies V. C then marks that c was chosen, and Z and N come from b - c rather
      // than the result. The early return skips the shared Z and N step.
      const bool take_c = in.op == Op::Max ? as_signed(c) > as_signed(b) : as_signed(c) < as_signed(b);
      sub(b, c, 0);
      r = take_c ? c : b;
      g.c = take_c;
      g.z = b == c;
      g.n = sign(b - c);
      if (in.set_flags) f_ = g;
      return r;
    }
    case Op::Mpy: case Op::Mpyu: {
      const bool is_signed = in.op == Op::Mpy;
      const uint64_t wide = is_signed ? static_cast<uint64_t>(int64_t{as_signed(b)} * as_signed(c)) : uint64_t{b} * c;
      r = static_cast<uint32_t>(wide);
      // V is set when the product does not fit 32 bits: 0x10000 * 0x10000 = 2^32 leaves r = 0 with
      // V = 1.
      g.v = is_signed ? static_cast<int64_t>(wide) != as_signed(r) : (wide >> 32) != 0;
      break;
    }
    case Op::Mpyh: r = static_cast<uint32_t>(static_cast<uint64_t>(int64_t{as_signed(b)} * as_signed(c)) >> 32); g.v = false; break;
    case Op::Mpyhu: r = static_cast<uint32_t>((uint64_t{b} * c) >> 32); g.v = false; break;
    case Op::AslM: {
      const unsigned n = c & 31;
      r = b << n;
      // C is the last bit shifted out, and a shift by 0 leaves C unchanged: 0x80000001 shifted
      // left by 1 gives 2 with C = 1.
      if (n) g.c = (b >> (32 - n)) & 1u;
      break;
    }
    case Op::LsrM: case Op::AsrM: case Op::RorM: {
      const unsigned n = c & 31;
      r = in.op == Op::LsrM ? b >> n
          : in.op == Op::AsrM ? static_cast<uint32_t>(as_signed(b) >> n)
                               : (n ? (b >> n) | (b << (32 - n)) : b);
      if (n) g.c = (b >> (n - 1)) & 1u;
      break;
    }
    // The single-operand forms work on c only; ASL sets V when bit 31 changes.
    case Op::Asl: r = c << 1; g.c = sign(c); g.v = sign(c ^ r); break;
    case Op::Asr: r = static_cast<uint32_t>(as_signed(c) >> 1); g.c = c & 1u; break;
    case Op::Lsr: r = c >> 1; g.c = c & 1u; break;
    case Op::Ror: r = (c >> 1) | (c << 31); g.c = c & 1u; break;
    case Op::Rrc: r = (c >> 1) | (f_.c ? 1u << 31 : 0u); g.c = c & 1u; break;
    case Op::Rlc: r = (c << 1) | (f_.c ? 1u : 0u); g.c = sign(c); break;
    case Op::Sexb: r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))); break;
    case Op::Sexw: r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(c))); break;
    case Op::Extb: r = c & 0xFFu; break;
    case Op::Extw: r = c & 0xFFFFu; break;
    case Op::Abs:
      r = sign(c) ? 0u - c : c;
      g.c = sign(c);
      // Only 0x80000000 overflows, since its negation is itself. C and N follow the source's sign.
      g.v = c == 0x80000000u;
      g.z = r == 0;
      g.n = sign(c);
      if (in.set_flags) f_ = g;
      return r;
    case Op::Not: r = ~c; break;
    case Op::Neg: r = 0u - c; break;
    default: break;
  }
  g.z = r == 0;
  g.n = sign(r);
  if (in.set_flags) f_ = g;
  return r;
}

Core::Outcome Core::exec(const Insn& in, uint32_t& next) {
  // next defaults to the address past the whole instruction, long immediate included.
  next = in.addr + in.length;
  switch (in.op) {
    case Op::Invalid: return halt(HaltCause::NotExecuted, in, in.addr);
    case Op::Nop: return Outcome::Continue;
    case Op::Brk:
      // never_halt turns both BRK and a halting FLAG into a plain continue.
      if (never_halt) return Outcome::Continue;
      return Outcome::Break;  // the PC goes past it: BRK_S + 2
    case Op::Flag: {
      if (!condition(in.cond)) return Outcome::Continue;
      const uint32_t v = value(in.c, in);
      // The flags use the STATUS32 bit positions, but bit 12 is not read here, so loop-disabled is
      // left as it was.
      f_.v = (v >> 8) & 1u;
      f_.c = (v >> 9) & 1u;
      f_.n = (v >> 10) & 1u;
      f_.z = (v >> 11) & 1u;
      return (v & 1u) && !never_halt ? Outcome::SelfHalt : Outcome::Continue;
    }
    case Op::Lr: case Op::Sr: {
      uint32_t v = 0;
      const uint32_t n = value(in.c, in);
      const bool ok = in.op == Op::Lr ? read_aux(n, v) : write_aux(n, value(in.b, in));
      if (!ok) return halt(HaltCause::NotExecuted, in, in.addr);
      if (in.op == Op::Lr) write(in.dst, v);
      return Outcome::Continue;
    }
    case Op::Ld: case Op::St: {
      const uint32_t base = value(in.b, in);
      const uint32_t offset = value(in.c, in);
      const unsigned shift = in.size == 4 ? 2 : in.size == 2 ? 1 : 0;
      uint32_t address = base + offset;
      // Post-modify accesses the base and writes back base + offset; scaled mode shifts the offset
      // by the size, so base 0x100 with offset 3 and size 4 gives 0x10C.
      if (in.mode == AddrMode::Post) address = base;
      if (in.mode == AddrMode::Scaled) address = base + (offset << shift);
      uint32_t data = 0;
      const Access access = in.op == Op::Ld ? mem_.load(address, in.size, data)
                                            : mem_.store(address, in.size, value(in.data, in));
      if (access != Access::Ok)
        return halt(access == Access::ReadOnly ? HaltCause::ReadOnlyStore : HaltCause::Unmapped, in, address);
      // Write-back happens only after a successful access and before the load result, so a load
      // whose destination is its base keeps the loaded data.
      if ((in.mode == AddrMode::Pre || in.mode == AddrMode::Post) && !in.b.is_imm) write(in.b.reg, base + offset);
      if (in.op == Op::Ld) {
        if (in.extend && in.size == 1) data = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data)));
        if (in.extend && in.size == 2) data = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(data)));
        write(in.dst, data);
      }
      return Outcome::Continue;
    }
    case Op::Lp:
      if (!condition(in.cond)) {
        // A failing condition jumps to the loop end without setting up the loop.
        next = in.target;
        return Outcome::Continue;
      }
      // LP_START becomes the instruction after LP.
      aux_[aux::kLpStart] = next;
      aux_[aux::kLpEnd] = in.target;
      loop_disabled_ = false;
      return Outcome::Continue;
    case Op::B: case Op::Bl: case Op::Br: case Op::Bbit0: case Op::Bbit1: case Op::J: case Op::Jl:
      return halt(HaltCause::NotExecuted, in, in.addr);  // branches run through step_once()
    default:
      // A failing condition leaves both the destination and the flags untouched.
      if (!condition(in.cond)) return Outcome::Continue;
      write(in.dst, alu(in, value(in.b, in), value(in.c, in)));
      return Outcome::Continue;
  }
}

Core::Outcome Core::step_once() {
  // A PC moved off the delay slot, through set_pc() or otherwise, abandons the waiting branch.
  if (pending_.active && pc_ != pending_.slot) pending_.active = false;
  if (pending_.active) {
    // Resuming in the delay slot of a branch whose slot halted the core.
    const PendingBranch branch = pending_;
    pending_.active = false;
    return run_slot(branch.slot, branch.taken, branch.target);
  }

  const Insn& in = decoded(pc_);
  if (in.op == Op::Invalid) return halt(in.short_fetch ? HaltCause::Unmapped : HaltCause::NotExecuted, in, pc_);
  if (!in.is_branch()) {
    uint32_t next = 0;
    const Outcome outcome = exec(in, next);
    // A forced halt returns before pc_ changes, so the core stays on the failing instruction.
    if (outcome == Outcome::Forced) return outcome;
    // A loop set-up, a breakpoint or a halt does not count as reaching the loop's end.
    pc_ = outcome == Outcome::Continue && in.op != Op::Lp ? loop_end(next) : next;
    return outcome;
  }

  // BR and BBIT replace the decoded condition with their own register test; J and JL read their
  // target from a register at run time.
  bool taken = condition(in.cond);
  uint32_t target = in.target;
  switch (in.op) {
    case Op::Br: {
      const uint32_t b = value(in.b, in), c = value(in.c, in);
      switch (in.br) {
        case BrCond::Eq: taken = b == c; break;
        case BrCond::Ne: taken = b != c; break;
        case BrCond::Lt: taken = as_signed(b) < as_signed(c); break;
        case BrCond::Ge: taken = as_signed(b) >= as_signed(c); break;
        case BrCond::Lo: taken = b < c; break;
        case BrCond::Hs: taken = b >= c; break;
      }
      break;
    }
    case Op::Bbit0: case Op::Bbit1: {
      // The bit number is the low 5 bits of c.
      const bool set = (value(in.b, in) >> (value(in.c, in) & 31)) & 1u;
      taken = in.op == Op::Bbit1 ? set : !set;
      break;
    }
    case Op::J: case Op::Jl: target = value(in.c, in); break;
    default: break;
  }
  const uint32_t after = in.addr + in.length;
  if (!in.delay) {
    if ((in.op == Op::Bl || in.op == Op::Jl) && taken) regs_[kRegBlink] = after;
    // A branch that is not taken goes through loop_end(), so falling through at LP_END still
    // loops. A taken branch leaves without counting.
    pc_ = taken ? target : loop_end(after);
    return Outcome::Continue;
  }
  if ((in.op == Op::Bl || in.op == Op::Jl) && taken) {
    // The return address lies past the delay slot.
    const Insn& slot = decoded(after);
    // For a BL.D at 0x100 with a 2-byte slot, BLINK becomes 0x106.
    regs_[kRegBlink] = after + slot.length;
  }
  return run_slot(after, taken, target);
}

// Runs the delay-slot instruction at slot_addr, then takes the branch (or goes on in sequence).
Core::Outcome Core::run_slot(uint32_t slot_addr, bool taken, uint32_t target) {
  const Insn slot = decoded(slot_addr);
  // A slot that is invalid, a branch or an LP halts with the PC on the slot and the branch still
  // pending, so resuming retries the slot first. The decode is copied rather than held by
  // reference.
  if (slot.op == Op::Invalid || slot.is_branch() || slot.op == Op::Lp) {
    pc_ = slot_addr;
    pending_ = PendingBranch{true, slot_addr, taken, target};
    return halt(slot.short_fetch ? HaltCause::Unmapped : HaltCause::NotExecuted, slot, slot_addr);
  }
  uint32_t next = 0;
  const Outcome outcome = exec(slot, next);
  if (outcome != Outcome::Continue) {
    // The slot halted the core: the branch waits for the core to resume at the slot.
    pending_ = PendingBranch{true, slot_addr, taken, target};
    // After a forced halt pc_ stays on the slot.
    pc_ = outcome == Outcome::Forced ? slot_addr : next;
    return outcome;
  }
  // The slot's own next address is used when not taken, so a slot ending at LP_END still counts
  // the loop.
  pc_ = taken ? target : loop_end(next);
  return Outcome::Continue;
}

}  // namespace simarc
