// Decoder of 32-bit ARCompact instructions (majors 0-5).

#include "decoder.h"
#include "names.h"

namespace arcdasm {
namespace {

// Indexed by the 2-bit size field; values 0 and 3 both print no size suffix.
constexpr const char* kSizes[4] = {"", "B", "W", ""};
// Indexed by the 2-bit address write-back mode.
constexpr const char* kWriteBack[4] = {"", ".AW", ".AB", ".AS"};

// Major 4 sub-opcodes 0x00-0x1D.
constexpr const char* kMajor4[0x1E] = {
    "ADD",  "ADC",  "SUB",  "SBC",  "AND",  "OR",   "BIC",   "XOR",  "MAX",  "MIN",
    "MOV",  "TST",  "CMP",  "RCMP", "RSUB", "BSET", "BCLR",  "BTST", "BXOR", "BMSK",
    "ADD1", "ADD2", "ADD3", "SUB1", "SUB2", "SUB3", "MPY",   "MPYH", "MPYHU", "MPYU"};

// Major 4 sub-opcode 0x2F by field A, 0x00-0x0B.
constexpr const char* kSingle4[12] = {"ASL",  "ASR",  "LSR",  "ROR", "RRC", "SEXB",
                                      "SEXW", "EXTB", "EXTW", "ABS", "NOT", "RLC"};

// Major 5 sub-opcodes 0x00-0x39 (null: no instruction).
constexpr const char* kMajor5[0x3A] = {
    "ASL",    "LSR",    "ASR",     "ROR",     "MUL64",  "MULU64",  "ADDS",   "SUBS",    // 00
    "DIVAW",  nullptr,  "ASLS",    "ASRS",    "MULDW",  "MULUDW",  "MULRDW", nullptr,   // 08
    "MACDW",  "MACUDW", "MACRDW",  nullptr,   "MSUBDW", nullptr,   nullptr,  nullptr,   // 10
    nullptr,  nullptr,  nullptr,   nullptr,   nullptr,  nullptr,   nullptr,  nullptr,   // 18
    nullptr,  nullptr,  nullptr,   nullptr,   nullptr,  nullptr,   "CMACRDW", nullptr,  // 20
    "ADDSDW", "SUBSDW", nullptr,   nullptr,   nullptr,  nullptr,   nullptr,  nullptr,   // 28
    "MULULW", "MULLW",  "MULFLW",  "MACLW",   "MACFLW", "MACHULW", "MACHLW", "MACHFLW", // 30
    "MULHLW", "MULHFLW"};                                                              // 38

// Major 5 sub-opcode 0x2F by field A, 0x00-0x08.
constexpr const char* kSingle5[9] = {"SWAP",  "NORM", "SAT16", "RND16", "RND16",
                                     "ABSS", "NEGSW", "NEGS",  "NORMW"};

// Compare-and-branch operations by bits 3-0.
constexpr const char* kCompareBranch[16] = {"BREQ",  "BRNE",  "BRLT",  "BRGE",  "BRLO", "BRHS",
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, "BBIT0", "BBIT1"};

// Compared with the whole word before any sub-opcode dispatch, so this exact word prints NOP and
// not its general form.
constexpr uint32_t kNopWord = 0x264A7000u;
// Value of field B that, with the offsets checked in load and store, marks the POP and PUSH forms.
constexpr unsigned kSp = 28;

enum class AuxKind { Read, Write, Exchange };

// Decodes one word: run calls dispatch, then sets the length to 8 when an operand read the long
// immediate and to 4 otherwise; a negative class or a partial form leaves the length unwritten.
class Decoder32 {
 public:
  Decoder32(uint32_t word, uint32_t limm, uint32_t pcl) : w_(word), limm_(limm), pcl_(pcl) {}

  Outcome run() {
    out_.cls = dispatch();
    if (out_.cls >= 0 && !out_.partial) out_.length = limm_used_ ? 8 : 4;
    return out_;
  }

 private:
  unsigned bits(unsigned hi, unsigned lo) const { return (w_ >> lo) & ((2u << (hi - lo)) - 1); }
  bool bit(unsigned n) const { return (w_ >> n) & 1u; }
  // B is split: bits 14-12 are its high part and bits 26-24 its low part; 0b011 and 0b100 give 28.
  unsigned b() const { return bits(14, 12) * 8 + bits(26, 24); }
  unsigned p() const { return bits(23, 22); }
  unsigned sub() const { return bits(21, 16); }
  bool f() const { return bit(15); }
  unsigned c() const { return bits(11, 6); }
  unsigned a() const { return bits(5, 0); }
  unsigned condition() const { return bits(4, 0); }  // mode 3
  bool m_bit() const { return bit(5); }              // mode 3: u6 instead of register C
  // A supplies the upper 6 bits and C the lower: c 5 with a 0x3F gives 0xFC5, which sign-extends
  // to -59.
  int32_t s12() const { return sign_extend(c() | a() << 6, 12); }
  // Bits 23-16 are the low 8 bits and bit 15 is the sign bit 8; all of them set gives -1.
  int32_t s9() const { return sign_extend(bits(23, 16) | bits(15, 15) << 8, 9); }

  // A register read as a value: 62 is the long immediate by the value rule.
  Piece source(unsigned field) {
    // Any read of field 62 sets limm_used_, which run turns into a length of 8.
    if (field != kLimmField) return register_name(field);
    limm_used_ = true;
    return value_text(limm_);
  }
  // A register in an address position: 62 is the long immediate in hexadecimal.
  Piece address(unsigned field) {
    if (field != kLimmField) return register_name(field);
    limm_used_ = true;
    return hex(limm_);
  }
  // A register written: 62 discards the result and prints "0".
  static Piece dest(unsigned field) {
    // A written 62 does not set limm_used_, so on its own it never lengthens the instruction.
    return field == kLimmField ? format_piece("0") : register_name(field);
  }

  // Starts the line of a form with operands: the mnemonic and a TAB.
  Line& start(const Mnemonic& m) {
    out_.line.append("%s\t", m.c_str());
    return out_.line;
  }
  // A complete form without operands: the mnemonic alone.
  int bare(const Mnemonic& m, int cls) {
    out_.line.append("%s", m.c_str());
    return cls;
  }
  // A form that does not cover the word's mode.
  int partial(const Mnemonic& m, int cls) {
    // The flag makes run skip writing the length.
    out_.partial = true;
    return bare(m, cls);
  }
  // Text of a displacement target; sets the target.
  Piece displacement_target(int32_t displacement) {
    out_.has_target = true;
    // With an unknown pcl the target is the bare displacement, next_is_length is set, and the text
    // shows a signed offset: -16 prints [pc1]-0x10.
    if (pcl_ == kUnknownPcl) {
      out_.next_is_length = true;
      out_.target = static_cast<uint32_t>(displacement);
      const uint32_t magnitude =
          displacement < 0 ? 0u - static_cast<uint32_t>(displacement) : static_cast<uint32_t>(displacement);
      return format_piece("[pc1]%c0x%02X", displacement < 0 ? '-' : '+', magnitude);
    }
    out_.target = pcl_ + static_cast<uint32_t>(displacement);
    return hex(out_.target);
  }

  int dispatch() {
    switch (major32(w_)) {
      case 0: return branch();
      // In major 1, bit 16 set selects compare-and-branch; clear selects BL or BLcc.
      case 1: return bit(16) ? compare_branch() : call();
      case 2: return load();
      case 3: return store();
      case 4: return major4();
      case 5: return major5();
      default: return kNoEntry;
    }
  }

  // B and Bcc (major 0; bit 16 chooses B), BL and BLcc (major 1; bit 17 chooses BL). `raw` holds
  // displacement bits 20 down; the unconditional form adds bits 24-21 from bits 3-0 in place of
  // the condition.
  int displacement_branch(const char* name, bool unconditional, uint32_t raw) {
    Mnemonic m(name);
    int32_t displacement;
    if (unconditional) {
      // Bits 3-0 become displacement bits 24-21, giving a 25-bit signed value; no condition is
      // read in this form.
      displacement = sign_extend(raw | bits(3, 0) << 21, 25);
    } else {
      m.add(condition_name(bits(4, 0)));
      displacement = sign_extend(raw, 21);
    }
    // Bit 5 adds the delay-slot suffix in both forms.
    m.add_if(bit(5), ".d");
    start(m).append("%s", displacement_target(displacement).s);
    return 0;
  }
  // Bits 26-17 are displacement bits 10-1 and bits 15-6 are bits 20-11; bit 0 stays 0, so B
  // targets are halfword aligned.
  int branch() { return displacement_branch("B", bit(16), bits(26, 17) << 1 | bits(15, 6) << 11); }
  // Bits 26-18 give displacement bits 10-2, so BL targets are 4-byte aligned.
  int call() { return displacement_branch("BL", bit(17), bits(26, 18) << 2 | bits(15, 6) << 11); }

  // BRcc, BBIT0, BBIT1.
  int compare_branch() {
    const char* name = kCompareBranch[bits(3, 0)];
    if (name == nullptr) return kSubTableMiss;
    Mnemonic m(name);
    m.add_if(bit(5), ".d");
    // A 9-bit signed displacement: bits 23-17 become bits 7-1 and bit 15 becomes the sign bit 8,
    // with bit 0 always 0.
    const int32_t displacement = sign_extend(bits(23, 17) << 1 | bits(15, 15) << 8, 9);
    // Bit 4 set: C is a 6-bit unsigned immediate compared with B.
    if (bit(4)) {
      start(m).append("%s,%u,%s", address(b()).s, c(), displacement_target(displacement).s);
    } else {
      // When B and C are both 62, only the mnemonic is written and the form is marked partial.
      if (b() == kLimmField && c() == kLimmField) return partial(m, 3);
      start(m).append("%s,%s,%s", address(b()).s, address(c()).s, displacement_target(displacement).s);
    }
    return 3;
  }

  int load() {
    const unsigned dst = a();
    // A load into A = 62 with bit 11 clear and bits 8-6 zero is printed as PREFETCH, class 7.
    if (dst == kLimmField && !bit(11) && bits(8, 6) == 0) {
      Mnemonic m("PREFETCH");
      if (b() == kLimmField) {
        start(m).append("[%s]", address(b()).s);
      } else {
        start(m).append("[%s,%d]", register_name(b()).s, s9());
      }
      return 7;
    }
    // Write-back mode 2 from B = 28 with an offset of 4 is printed as POP of A.
    if (bits(10, 9) == 2 && b() == kSp && s9() == 4) {
      start(Mnemonic("POP")).append("%s", dest(dst).s);
      return 2;
    }
    Mnemonic m("LD");
    // Suffix order: size (bits 8-7), .x (bit 6), write-back (bits 10-9), .di (bit 11).
    m.add(kSizes[bits(8, 7)]).add_if(bit(6), ".x").add(kWriteBack[bits(10, 9)]).add_if(bit(11), ".di");
    // With B = 62 the address is the long immediate alone, and the s9 offset is not printed.
    if (b() == kLimmField) {
      start(m).append("%s,[%s]", dest(dst).s, address(b()).s);
    } else {
      start(m).append("%s,[%s,%d]", dest(dst).s, register_name(b()).s, s9());
    }
    return 2;
  }

  int store() {
    // Write-back mode 1 to B = 28 with an offset of -4 is printed as PUSH of C.
    if (bits(4, 3) == 1 && b() == kSp && s9() == -4) {
      start(Mnemonic("PUSH")).append("%s", address(c()).s);
      return 8;
    }
    Mnemonic m("ST");
    // Store fields sit lower than load fields: size in bits 2-1, write-back in bits 4-3, .di in
    // bit 5.
    m.add(kSizes[bits(2, 1)]).add(kWriteBack[bits(4, 3)]).add_if(bit(5), ".di");
    if (b() == kLimmField) {
      start(m).append("%s,[%s]", address(c()).s, address(b()).s);
    } else {
      start(m).append("%s,[%s,%d]", address(c()).s, register_name(b()).s, s9());
    }
    return 8;
  }

  int major4() {
    if (w_ == kNopWord) return bare(Mnemonic("NOP"), 4);
    const unsigned op = sub();
    // Sub-opcodes 0x1E and 0x1F skip this block, match nothing in the second switch and give
    // kNoEntry.
    if (op < 0x1E) {
      switch (op) {
        case 0x0A: return single(kMajor4[op], 1);
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x11: return compare(kMajor4[op]);
        case 0x0E:
          // RSUB becomes NEG only when the C field is 0; negate then chooses its form by mode.
          if (c() == 0) return negate();
          break;
        default: break;
      }
      return general(kMajor4[op], true);
    }
    switch (op) {
      case 0x20:
      case 0x21: return jump("J");
      case 0x22:
      case 0x23: return jump("JL");
      case 0x28: return loop();
      case 0x29: return flag_write("FLAG", 6);
      case 0x2A: return auxiliary("LR", AuxKind::Read, 1);
      case 0x2B: return auxiliary("SR", AuxKind::Write, 7);
      case 0x2F: return single_operand4();
      default: break;
    }
    // Sub-opcodes 0x30-0x37 are loads with a register index; every other unlisted sub-opcode gives
    // kNoEntry.
    if (op >= 0x30 && op <= 0x37) return indexed_load();
    return kNoEntry;
  }

  int single_operand4() {
    const unsigned op = a();
    if (op < 12) return single(kSingle4[op], 1);
    if (op == 0x0C) return auxiliary("EX", AuxKind::Exchange, 1);
    // A = 0x3F opens the zero-operand group, which is chosen by B.
    if (op == 0x3F) return zero_operand();
    return kNoEntry;
  }

  int zero_operand() {
    switch (b()) {
      case 1: return flag_write("SLEEP", 4);
      case 2: return bare(Mnemonic("SWI"), 4);
      case 3: return bare(Mnemonic("SYNC"), 4);
      case 4: return bare(Mnemonic("RTIE"), 4);
      case 5: return bare(Mnemonic("BRK"), 4);
      default: return kSubTableMiss;
    }
  }

  int major5() {
    const unsigned op = sub();
    // A selects one of 9 names; A of 9 or more gives kNoEntry.
    if (op == 0x2F) return a() < 9 ? single(kSingle5[a()], 1) : kNoEntry;
    const char* name = op < 0x3A ? kMajor5[op] : nullptr;
    if (name == nullptr) return kNoEntry;
    return general(name, op != 0x04 && op != 0x05);  // MUL64, MULU64 write no register
  }

  // Family G: destination, source 1, source 2.
  int general(const char* name, bool has_destination) {
    Mnemonic m(name);
    // Without a destination, the written operand prints as "0".
    auto to = [&](unsigned field) { return has_destination ? dest(field) : format_piece("0"); };
    // Mode 0: A written, B and C read; 1: C is a u6; 2: B is written and read with an s12; 3:
    // conditional, B written and read, with a u6 or register C chosen by bit 5.
    switch (p()) {
      case 0:
        m.add_if(f(), ".f");
        start(m).append("%s,%s,%s", to(a()).s, source(b()).s, source(c()).s);
        break;
      case 1:
        m.add_if(f(), ".f");
        start(m).append("%s,%s,%u", to(a()).s, source(b()).s, c());
        break;
      case 2:
        m.add_if(f(), ".f");
        start(m).append("%s,%s,%d", to(b()).s, source(b()).s, s12());
        break;
      default:
        m.add(".").add(condition_name(condition())).add_if(f(), ".f");
        if (m_bit()) {
          start(m).append("%s,%s,%u", to(b()).s, source(b()).s, c());
        } else {
          start(m).append("%s,%s,%s", to(b()).s, source(b()).s, source(c()).s);
        }
        break;
    }
    return 2;
  }

  // Families M (B written) and C (B read, no flag suffix): B, then the source by mode.
  int two_operands(Mnemonic m, Piece first, bool shows_flag, int cls) {
    // The condition goes before the .f suffix.
    if (p() == 3) m.add(".").add(condition_name(condition()));
    // compare passes shows_flag as false, so TST, CMP, RCMP and BTST never print .f even when F is
    // set.
    m.add_if(shows_flag && f(), ".f");
    switch (p()) {
      case 0: start(m).append("%s,%s", first.s, source(c()).s); break;
      case 1: start(m).append("%s,%u", first.s, c()); break;
      case 2: start(m).append("%s,%d", first.s, s12()); break;
      default:
        if (m_bit()) {
          start(m).append("%s,%u", first.s, c());
        } else {
          start(m).append("%s,%s", first.s, source(c()).s);
        }
        break;
    }
    return cls;
  }
  int single(const char* name, int cls) { return two_operands(Mnemonic(name), dest(b()), true, cls); }
  int compare(const char* name) { return two_operands(Mnemonic(name), source(b()), false, 7); }

  // Family N: RSUB with a zero C field.
  int negate() {
    Mnemonic m("NEG");
    switch (p()) {
      case 1:
        m.add_if(f(), ".f");
        // Mode 1 writes A from B; the zero in C is not printed.
        start(m).append("%s,%s", dest(a()).s, source(b()).s);
        return 1;
      case 3:
        m.add(".").add(condition_name(condition())).add_if(f(), ".f");
        start(m).append("%s,%s", dest(b()).s, source(b()).s);
        return 1;
      // Modes 0 and 2 give only the mnemonic, marked partial.
      default: return partial(m, 1);
    }
  }

  // Family J: J, JL.
  int jump(const char* name) {
    Mnemonic m(name);
    if (p() == 3) m.add(condition_name(condition()));
    // Bits 16-15: 1 prints .F, 2 prints .D, and 0 or 3 print nothing.
    const unsigned suffix = bits(16, 15);
    m.add_if(suffix == 1, ".F").add_if(suffix == 2, ".D");
    out_.has_target = true;
    // An immediate form sets the target to the immediate itself, not to an address relative to
    // pcl: J 12 gives target 12.
    if (p() == 1 || (p() == 3 && m_bit())) {
      out_.target = c();
      start(m).append("%u", c());
    } else if (p() == 2) {
      out_.target = static_cast<uint32_t>(s12());
      start(m).append("%s", hex(out_.target).s);
    } else if (c() == kLimmField) {
      out_.target = limm_;
      start(m).append("%s", source(c()).s);
    } else {
      out_.target = c();
      // A register jump reports the register number as its target, with indirect set.
      out_.indirect = true;
      start(m).append("[%s]", register_name(c()).s);
    }
    return 6;
  }

  // Family L: LP.
  int loop() {
    Mnemonic m("LP");
    if (p() == 3) m.add(condition_name(condition()));
    m.add_if(f(), ".f");
    uint32_t offset;
    if (p() == 2) {
      // s12 counts halfwords: -59 gives an offset of -118 from pcl, through unsigned wraparound.
      offset = static_cast<uint32_t>(s12()) * 2;
    } else if (p() == 3) {
      // Mode 3 reads C as unsigned, so a conditional LP reaches only forward, up to 126 bytes.
      offset = c() * 2;
    } else {
      // Modes 0 and 1 give only the mnemonic, marked partial.
      return partial(m, 0);
    }
    out_.has_target = true;
    out_.target = pcl_ + offset;
    start(m).append("%s", hex(out_.target).s);
    return 0;
  }

  // Family F: FLAG, SLEEP.
  int flag_write(const char* name, int cls) {
    Mnemonic m(name);
    switch (p()) {
      case 0: start(m).append("%s", source(c()).s); break;
      case 1: start(m).append("%u", c()); break;
      case 2: start(m).append("%d", s12()); break;
      default:
        m.add(".").add(condition_name(condition()));
        if (m_bit()) {
          start(m).append("%u", c());
        } else {
          start(m).append("%s", source(c()).s);
        }
        break;
    }
    return cls;
  }

  // Family A: LR, SR, EX.
  int auxiliary(const char* name, AuxKind kind, int cls) {
    Mnemonic m(name);
    // For these forms the F bit prints .di.
    m.add_if(f(), ".di");
    if (p() == 3) return partial(m, cls);
    // SR reads B while LR and EX write it, which decides whether a 62 in B prints the limm or "0".
    const Piece first = kind == AuxKind::Write ? source(b()) : dest(b());
    if (p() == 0) {
      start(m).append("%s,[%s]", first.s, source(c()).s);
      return cls;
    }
    // The auxiliary number comes from the u6 in mode 1 or the s12 in mode 2; EX prints it in
    // decimal, while LR and SR print a name through aux_register_name.
    const int32_t number = p() == 1 ? static_cast<int32_t>(c()) : s12();
    if (kind == AuxKind::Exchange) {
      start(m).append("%s,[%d]", first.s, number);
    } else {
      bool named = false;
      start(m).append("%s,[%s]", first.s, aux_register_name(static_cast<uint32_t>(number), &named).s);
    }
    return cls;
  }

  // Major 4 sub-opcodes 0x30-0x37: loads with a register index.
  int indexed_load() {
    const unsigned op = sub();
    // Sub-opcode 0x30 into A = 62 with F clear is printed as PREFETCH.
    if (op == 0x30 && a() == kLimmField && !f()) {
      Mnemonic m("PREFETCH");
      m.add(kWriteBack[p()]);
      start(m).append("[%s,%s]", address(b()).s, address(c()).s);
      return 7;
    }
    Mnemonic m("LD");
    // Sub-opcode bits 2-1 give the size and bit 0 gives .x; 0x35 prints W.x; the mode field is the
    // write-back mode and F prints .di.
    m.add(kSizes[(op >> 1) & 3]).add_if(op & 1, ".x").add(kWriteBack[p()]).add_if(f(), ".di");
    start(m).append("%s,[%s,%s]", dest(a()).s, address(b()).s, address(c()).s);
    return 2;
  }

  uint32_t w_;
  uint32_t limm_;
  uint32_t pcl_;
  Outcome out_;
  // Set by source and address when they print the long immediate, and read once by run.
  bool limm_used_ = false;
};

}  // namespace

// A fresh decoder per call, so limm_used_ and the Outcome start empty for each word.
Outcome decode32(uint32_t word, uint32_t limm, uint32_t pcl) { return Decoder32(word, limm, pcl).run(); }

}  // namespace arcdasm
