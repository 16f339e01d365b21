// Decoder of 16-bit ARCompact instructions (majors 12-31).

#include "decoder.h"
#include "names.h"

namespace arcdasm {
namespace {

// Register number reported as the indirect target of JZ_S, JNZ_S and J_S [%blink].
constexpr unsigned kBlink = 31;

// Decodes one halfword into an Outcome: run fixes the length at 2, then dispatch writes the line,
// the target fields and the class; only major 14 with h = 62 widens the length to 6.
class Decoder16 {
 public:
  Decoder16(uint16_t halfword, uint32_t limm, uint32_t pcl) : h_(halfword), limm_(limm), pcl_(pcl) {}

  Outcome run() {
    out_.length = 2;
    out_.cls = dispatch();
    return out_;
  }

 private:
  unsigned b() const { return (h_ >> 8) & 7u; }
  unsigned c() const { return (h_ >> 5) & 7u; }
  unsigned low() const { return h_ & 31u; }
  // Compact 3-bit fields are named through compact_name, never through register_name.
  static Piece r(unsigned field) { return compact_name(field); }

  // Starts the line of a form with operands: the mnemonic and a TAB.
  Line& start(const char* mnemonic) {
    out_.line.append("%s\t", mnemonic);
    return out_.line;
  }
  // Forms without operands print the mnemonic alone, with no TAB.
  int bare(const char* mnemonic, int cls) {
    out_.line.append("%s", mnemonic);
    return cls;
  }
  // A jump through a register: the register number is the target.
  int jump(const char* mnemonic, unsigned number, const Piece& name) {
    out_.has_target = true;
    out_.indirect = true;
    out_.target = number;
    start(mnemonic).append("[%s]", name.s);
    return 6;
  }
  // A branch by displacement, always from pcl.
  uint32_t branch_target(int32_t displacement) {
    // The displacement is added to whatever pcl holds; this decoder has no separate case for an
    // unknown pcl.
    out_.has_target = true;
    out_.target = pcl_ + static_cast<uint32_t>(displacement);
    return out_.target;
  }

  int dispatch() {
    const unsigned u5 = low();
    // Majors 0-11 reach the default and give kNoEntry.
    switch (major16(h_)) {
      case 12: return major12();
      case 13: {
        static constexpr const char* kNames[4] = {"ADD_S", "SUB_S", "ASL_S", "ASR_S"};
        // Bits 4-3 of the low field choose the operation and bits 2-0 are a 3-bit immediate; low
        // field 0x13 gives ASL_S with 3.
        start(kNames[(u5 >> 3) & 3]).append("%s,%s,%u", r(c()).s, r(b()).s, u5 & 7);
        return 2;
      }
      case 14: return major14();
      case 15: return major15();
      case 16:
      case 17:
      case 18:
      case 19: {
        static constexpr const char* kNames[4] = {"LD_S", "LDB_S", "LDW_S", "LDW_S.x"};
        static constexpr unsigned kScale[4] = {4, 1, 2, 2};
        const unsigned k = major16(h_) - 16;
        // The unsigned 5-bit offset is scaled by the access size: u5 = 3 prints 12 for LD_S and 3
        // for LDB_S.
        start(kNames[k]).append("%s,[%s,%u]", r(c()).s, r(b()).s, u5 * kScale[k]);
        return 2;
      }
      case 20:
      case 21:
      case 22: {
        static constexpr const char* kNames[3] = {"ST_S", "STB_S", "STW_S"};
        static constexpr unsigned kScale[3] = {4, 1, 2};
        const unsigned k = major16(h_) - 20;
        start(kNames[k]).append("%s,[%s,%u]", r(c()).s, r(b()).s, u5 * kScale[k]);
        return 8;
      }
      case 23: {
        static constexpr const char* kNames[7] = {"ASL_S",  "LSR_S",  "ASR_S", "SUB_S",
                                                  "BSET_S", "BCLR_S", "BMSK_S"};
        if (c() == 7) {
          start("BTST_S").append("%s,%u", r(b()).s, u5);
          return 7;
        }
        // Field c picks the operation (7 is BTST_S above); b is both destination and source, so it
        // is printed twice.
        start(kNames[c()]).append("%s,%s,%u", r(b()).s, r(b()).s, u5);
        return 2;
      }
      case 24: return stack();
      case 25: {
        // Bits 8-0 form a signed offset that is scaled by the access size; 0x1FF is -1, so LD_S
        // prints -4.
        const int32_t s9 = sign_extend(h_, 9);
        switch ((h_ >> 9) & 3u) {
          case 0: start("LD_S").append("%%r0,[%%gp,%d]", s9 * 4); break;
          case 1: start("LDB_S").append("%%r0,[%%gp,%d]", s9); break;
          case 2: start("LDW_S").append("%%r0,[%%gp,%d]", s9 * 2); break;
          default: start("ADD_S").append("%%r0,%%gp,%d", s9 * 4); break;
        }
        return 2;
      }
      // The 8-bit offset is unsigned and counts words: 0xFF prints 1020.
      case 26: start("LD_S").append("%s,[%%pcl,%u]", r(b()).s, (h_ & 0xFFu) * 4); return 2;
      case 27: start("MOV_S").append("%s,%u", r(b()).s, h_ & 0xFFu); return 1;
      case 28:
        // Bit 7 chooses CMP_S over ADD_S; both take a 7-bit unsigned immediate.
        if (h_ & 0x80u) {
          start("CMP_S").append("%s,%u", r(b()).s, h_ & 0x7Fu);
          return 7;
        }
        start("ADD_S").append("%s,%s,%u", r(b()).s, r(b()).s, h_ & 0x7Fu);
        return 2;
      case 29: {
        // A 7-bit signed displacement in halfwords: 0x7F is -1, so the target is pcl - 2; bit 7
        // chooses BRNE_S.
        const uint32_t target = branch_target(sign_extend(h_, 7) * 2);
        start((h_ & 0x80u) ? "BRNE_S" : "BREQ_S").append("%s,0,0x%08x", r(b()).s, target);
        return 3;
      }
      case 30: {
        static constexpr const char* kNames[3] = {"B_S", "BEQ_S", "BNE_S"};
        static constexpr const char* kConditional[8] = {"BGT_S", "BGE_S", "BLT_S", "BLE_S",
                                                        "BHI_S", "BHS_S", "BLO_S", "BLS_S"};
        const unsigned k = (h_ >> 9) & 3u;
        // k = 3 puts a 3-bit condition in bits 8-6 and leaves a 6-bit displacement, while B_S,
        // BEQ_S and BNE_S keep 9 bits.
        if (k < 3) {
          start(kNames[k]).append("0x%X", branch_target(sign_extend(h_, 9) * 2));
        } else {
          start(kConditional[(h_ >> 6) & 7u]).append("0x%X", branch_target(sign_extend(h_, 6) * 2));
        }
        return 0;
      }
      // An 11-bit signed displacement in words reaches from -4096 to +4092 bytes around pcl.
      case 31: start("BL_S").append("0x%X", branch_target(sign_extend(h_, 11) * 4)); return 0;
      default: return kNoEntry;
    }
  }

  int major12() {
    static constexpr const char* kLoads[3] = {"LD_S", "LDB_S", "LDW_S"};
    // Bits 4-3 choose a load or ADD_S, and bits 2-0 are a third compact register a, which is
    // written.
    const unsigned k = (low() >> 3) & 3;
    const unsigned a = low() & 7;
    if (k < 3) {
      start(kLoads[k]).append("%s,[%s,%s]", r(a).s, r(b()).s, r(c()).s);
    } else {
      start("ADD_S").append("%s,%s,%s", r(a).s, r(b()).s, r(c()).s);
    }
    return 2;
  }

  // ADD_S, MOV_S and CMP_S with a 6-bit register h, which may be the long immediate.
  int major14() {
    // h takes low-field bits 2-0 as its high part and c as its low part; low 7 with c 6 gives 62,
    // the long immediate, and the instruction becomes 6 bytes.
    const unsigned h = (low() & 7) * 8 + c();
    if (h == kLimmField) out_.length = 6;
    const Piece value = h == kLimmField ? value_text(limm_) : register_name(h);
    switch ((low() >> 3) & 3) {
      case 0: start("ADD_S").append("%s,%s,%s", r(b()).s, r(b()).s, value.s); return 2;
      case 1: start("MOV_S").append("%s,%s", r(b()).s, value.s); return 1;
      case 2: start("CMP_S").append("%s,%s", r(b()).s, value.s); return 7;
      default: {
        // The reverse move writes h; a written 62 prints "0".
        const Piece to = h == kLimmField ? format_piece("0") : register_name(h);
        start("MOV_S").append("%s,%s", to.s, r(b()).s);
        return 1;
      }
    }
  }

  // Major 15 by its low field: b,b,c operations, b,c operations and the rest.
  enum class Form { None, Zero, BBC, BC, Mul64, Trap, Brk };
  struct Entry {
    const char* name;
    Form form;
    int cls;
  };
  // Indexed by the 5-bit low field, so every value has an entry; None rejects the word, and Zero
  // passes it to the c and b sub-table.
  static constexpr Entry kMajor15[32] = {
      {nullptr, Form::Zero, 0},   {nullptr, Form::None, 0},   {"SUB_S", Form::BBC, 2},
      {nullptr, Form::None, 0},   {"AND_S", Form::BBC, 2},    {"OR_S", Form::BBC, 2},
      {"BIC_S", Form::BBC, 2},    {"XOR_S", Form::BBC, 2},    {nullptr, Form::None, 0},
      {nullptr, Form::None, 0},   {nullptr, Form::None, 0},   {"TST_S", Form::BC, 7},
      {"MUL64_S", Form::Mul64, 2}, {"SEXB_S", Form::BC, 1},   {"SEXW_S", Form::BC, 1},
      {"EXTB_S", Form::BC, 1},    {"EXTW_S", Form::BC, 1},    {"ABS_S", Form::BC, 1},
      {"NOT_S", Form::BC, 1},     {"NEG_S", Form::BC, 1},     {"ADD1_S", Form::BBC, 2},
      {"ADD2_S", Form::BBC, 2},   {"ADD3_S", Form::BBC, 2},   {nullptr, Form::None, 0},
      {"ASL_S", Form::BBC, 2},    {"LSR_S", Form::BBC, 2},    {"ASR_S", Form::BBC, 2},
      {"ASL_S", Form::BC, 1},     {"ASR_S", Form::BC, 1},     {"LSR_S", Form::BC, 1},
      {"TRAP_S", Form::Trap, 6},  {"BRK_S", Form::Brk, 4}};

  int major15() {
    const Entry& e = kMajor15[low()];
    switch (e.form) {
      case Form::Zero: return major15_zero();
      case Form::BBC: start(e.name).append("%s,%s,%s", r(b()).s, r(b()).s, r(c()).s); break;
      case Form::BC: start(e.name).append("%s,%s", r(b()).s, r(c()).s); break;
      case Form::Mul64: start(e.name).append("0,%s,%s", r(b()).s, r(c()).s); break;
      // The trap number is b * 8 + c; b 1 and c 2 give 10.
      case Form::Trap: start(e.name).append("%u", b() * 8 + c()); break;
      case Form::Brk: return bare(e.name, e.cls);
      case Form::None: return kNoEntry;
    }
    return e.cls;
  }

  int major15_zero() {
    static constexpr const char* kJumps[4] = {"J_S", "J_S.d", "JL_S", "JL_S.d"};
    static constexpr const char* kBlinkJumps[4] = {"JZ_S", "JNZ_S", "J_S", "J_S.d"};
    // For c 0-3 the jump goes through register b, and the target is its compact register number,
    // not the raw field.
    if (c() < 4) return jump(kJumps[c()], compact_number(b()), r(b()));
    if (c() == 6) {
      start("SUB_S.ne").append("%s,%s,%s", r(b()).s, r(b()).s, r(b()).s);
      return 2;
    }
    // c values 4 and 5 have no form here.
    if (c() != 7) return kSubTableMiss;
    switch (b()) {
      case 0: return bare("NOP_S", 4);
      case 1: return bare("UNIMP_S", 4);
      case 4:
      case 5:
      case 6:
      case 7: return jump(kBlinkJumps[b() - 4], kBlink, register_name(kBlink));
      default: return kSubTableMiss;
    }
  }

  // Major 24: stack-pointer loads, stores, adjustments, PUSH_S and POP_S.
  int stack() {
    // Offsets are unsigned 5-bit word counts: low field 31 gives 124.
    const unsigned offset = low() * 4;
    switch (c()) {
      case 0: start("LD_S").append("%s,[%%sp,%u]", r(b()).s, offset); return 2;
      case 1: start("LDB_S").append("%s,[%%sp,%u]", r(b()).s, offset); return 2;
      case 2: start("ST_S").append("%s,[%%sp,%u]", r(b()).s, offset); return 8;
      case 3: start("STB_S").append("%s,[%%sp,%u]", r(b()).s, offset); return 8;
      case 4: start("ADD_S").append("%s,%%sp,%u", r(b()).s, offset); return 2;
      case 5:
        // Only b 0 (add) and b 1 (subtract) adjust sp; other b values have no form.
        if (b() > 1) return kSubTableMiss;
        start(b() == 0 ? "ADD_S" : "SUB_S").append("%%sp,%%sp,%u", offset);
        return 2;
      default: {
        const char* name = c() == 6 ? "POP_S" : "PUSH_S";
        // Low field 0x01 names register b and 0x11 names blink; c 6 is POP_S and c 7 is PUSH_S;
        // any other low field has no form.
        if (low() == 0x01) {
          start(name).append("%s", r(b()).s);
        } else if (low() == 0x11) {
          start(name).append("%%blink");
        } else {
          return kSubTableMiss;
        }
        return 5;
      }
    }
  }

  uint16_t h_;
  uint32_t limm_;
  uint32_t pcl_;
  Outcome out_;
};

}  // namespace

// A fresh decoder per call, so nothing carries over from one halfword to the next.
Outcome decode16(uint16_t halfword, uint32_t limm, uint32_t pcl) {
  return Decoder16(halfword, limm, pcl).run();
}

}  // namespace arcdasm
