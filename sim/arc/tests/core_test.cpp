// What each instruction does on the simulated core: the instruction forms of the catalogue
// (tests/fixtures/arc/proof/src/isa.S, bytes as binutils assembled them) stepped one at a time
// from chosen registers and flags, with the results worked out from the instruction set.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "arc_fixture.h"
#include "listing.h"
#include "sim/arc/elf_image.h"
#include "sim/arc/target.h"

namespace simarc::test {
namespace {

// Flags as written in the cases: any of "Z", "N", "C", "V".
uint32_t status32_flags(const std::string& flags) {
  // STATUS32 bit positions: V is bit 8, C bit 9, N bit 10, Z bit 11. For example "ZC" gives 0x800
  // | 0x200 = 0xA00; any other character is ignored, so "" gives 0.
  uint32_t v = 0;
  for (char f : flags) {
    if (f == 'V') v |= 1u << 8;
    if (f == 'C') v |= 1u << 9;
    if (f == 'N') v |= 1u << 10;
    if (f == 'Z') v |= 1u << 11;
  }
  return v;
}

class Catalogue {
 public:
  // The listing and the ELF segments come from the same fixture folder, so the listed addresses
  // are those of the instructions loaded into target_.
  Catalogue() : listing_(read_listing(arcfixture::folder() + "/proof/expect/isa.dis", "isa")) {
    load_segments(target_, read_elf_file(arcfixture::folder() + "/proof/isa.elf"));
  }

  Target& target() { return target_; }
  // Address of the listed instruction with exactly this text.
  uint32_t at(const std::string& text) const { return address_of(listing_, text); }
  // The target binutils printed for the instruction.
  uint32_t target_of(const std::string& text) const {
    // Returns the first instruction with this text that has a target, and throws if none does.
    for (const ListedInsn& insn : listing_.insns)
      if (insn.text == text && insn.has_target) return insn.target;
    throw std::runtime_error("no target for " + text);
  }
  // The address after the instruction, as binutils listed its bytes.
  uint32_t after(const std::string& text) const {
    for (const ListedInsn& insn : listing_.insns)
      if (insn.text == text) return insn.addr + 2 * static_cast<uint32_t>(insn.halves.size());
    throw std::runtime_error("no instruction " + text);
  }

  void set_aux(uint32_t n, uint32_t v) {
    // ASSERT_EQ fits here because the function returns void; aux and mem return a value and so use
    // EXPECT_EQ. The word's host bytes are passed, and Target::registers takes them least
    // significant first.
    ASSERT_EQ(target_.write(Space::AuxReg, n, reinterpret_cast<const uint8_t*>(&v), 4), kDone);
  }
  uint32_t aux(uint32_t n) {
    uint32_t v = 0;
    EXPECT_EQ(target_.read(Space::AuxReg, n, reinterpret_cast<uint8_t*>(&v), 4), kDone);
    return v;
  }
  uint32_t mem(uint32_t addr) {
    uint32_t v = 0;
    EXPECT_EQ(target_.read(Space::Memory, addr, reinterpret_cast<uint8_t*>(&v), 4), kDone);
    return v;
  }
  void set_mem(uint32_t addr, uint32_t v) {
    ASSERT_EQ(target_.write(Space::Memory, addr, reinterpret_cast<const uint8_t*>(&v), 4), kDone);
  }
  // Masks STATUS32 down to the four condition flags, so its other bits never take part in a
  // comparison.
  uint32_t flags() { return aux(aux::kStatus32) & status32_flags("ZNCV"); }

  // One step of the instruction with the given registers and flags.
  void step(const std::string& text, const std::map<unsigned, uint32_t>& regs, const std::string& flags) {
    // Every case starts from a reset target and then gets its registers, a STATUS32 holding only
    // the given flags, and the PC at the instruction. The step must return kDone, which
    // Target::step gives only when the core is halted.
    target_.reset();
    for (const auto& [n, v] : regs) target_.core().set_reg(n, v);
    set_aux(aux::kStatus32, status32_flags(flags));
    set_aux(aux::kPc, at(text));
    ASSERT_EQ(target_.step(), kDone);
  }

 private:
  Listing listing_;
  Target target_;
};

struct Case {
  const char* text;
  std::map<unsigned, uint32_t> in;
  const char* flags_in;
  std::map<unsigned, uint32_t> out;
  // An empty string is different from none: it expects all four flags cleared. For example, btst
  // r5,0x6 with Z in and bit 6 set expects "".
  std::optional<std::string> flags_out;  // none: the flags stay as they were
};

// Memory cases place their words at and around this address.
constexpr uint32_t kR = 0x90001000;  // a RAM address for the memory cases

// Expected results worked from the instruction set. For example adc r0,r1,r2 with 5, 7 and C gives
// 5 + 7 + 1 = 13; sub1 subtracts r2 shifted left 1 (10 - 6 = 4); sub2 r0,r1,0x10 gives 100 - (16
// << 2) = 36; add3_s gives 1 + (2 << 3) = 17. Conditional forms such as max.lt appear twice, once
// with the condition true and once false.
const Case kAluCases[] = {
    {"adc r0,r1,r2", {{1, 5}, {2, 7}}, "C", {{0, 13}}, {}},
    {"adc.f r0,r1,0x5", {{1, 0xFFFFFFFB}}, "", {{0, 0}}, "ZC"},
    {"sbc.f r3,r3,-100", {{3, 5}}, "C", {{3, 104}}, "C"},
    {"max r0,r1,r2", {{1, 0xFFFFFFFD}, {2, 2}}, "", {{0, 2}}, {}},
    {"min.f r0,r1,0x7", {{1, 9}}, "", {{0, 7}}, "C"},
    {"max.lt r2,r2,r3", {{2, 1}, {3, 10}}, "N", {{2, 10}}, {}},
    {"max.lt r2,r2,r3", {{2, 1}, {3, 10}}, "", {{2, 1}}, {}},
    {"bset r0,r1,0x1f", {{1, 1}}, "", {{0, 0x80000001}}, {}},
    {"bclr.f r0,r1,r2", {{1, 0x80000000}, {2, 31}}, "N", {{0, 0}}, "Z"},
    {"bxor r4,r4,0x3", {{4, 0xF}}, "", {{4, 0x7}}, {}},
    {"bmsk r0,r1,0xf", {{1, 0x12345678}}, "", {{0, 0x5678}}, {}},
    {"btst r5,0x6", {{5, 0x40}}, "Z", {{5, 0x40}}, ""},
    {"btst r5,0x6", {{5, 0xBF}}, "", {}, "Z"},
    {"rcmp r1,r2", {{1, 5}, {2, 3}}, "", {{1, 5}}, "NC"},
    {"tst r0,256", {{0, 0x100}}, "Z", {{0, 0x100}}, ""},
    {"sub1 r0,r1,r2", {{1, 10}, {2, 3}}, "", {{0, 4}}, {}},
    {"sub2 r0,r1,0x10", {{1, 100}}, "", {{0, 36}}, {}},
    {"sub3 r0,r0,0xc", {{0, 100}}, "", {{0, 4}}, {}},
    {"add1.f r0,r1,r2", {{1, 0x7FFFFFFF}, {2, 1}}, "", {{0, 0x80000001}}, "NV"},
    {"mpyh r0,r1,r2", {{1, 0xFFFFFFFE}, {2, 3}}, "", {{0, 0xFFFFFFFF}}, {}},
    {"mpyhu.f r0,r1,0x3e8", {{1, 0xFFFFFFFF}}, "Z", {{0, 999}}, ""},
    {"mpyu r0,r1,r2", {{1, 0x10000}, {2, 0x10000}}, "", {{0, 0}}, {}},
    {"mpy.f r0,r1,0xfffffffb", {{1, 3}}, "", {{0, 0xFFFFFFF1}}, "N"},
    {"mpy.f r0,r1,0xfffffffb", {{1, 0x40000000}}, "", {{0, 0xC0000000}}, "NV"},
    {"asl r0,r1", {{1, 0xC0000001}}, "", {{0, 0x80000002}}, {}},
    {"asl.f r0,r1", {{1, 0xC0000001}}, "", {{0, 0x80000002}}, "NC"},
    {"asl.f r0,r1", {{1, 0x40000000}}, "", {{0, 0x80000000}}, "NV"},
    {"asr r0,r1", {{1, 0x80000002}}, "", {{0, 0xC0000001}}, {}},
    {"asr.f r0,0x12345678", {}, "C", {{0, 0x091A2B3C}}, ""},
    {"lsr r0,0x21", {}, "", {{0, 0x10}}, {}},
    {"ror.f r0,r1", {{1, 3}}, "", {{0, 0x80000001}}, "NC"},
    {"rrc r0,r1", {{1, 2}}, "C", {{0, 0x80000001}}, {}},
    {"rrc.f r0,r1", {{1, 1}}, "", {{0, 0}}, "ZC"},
    {"rlc r0,r1", {{1, 0x80000000}}, "C", {{0, 1}}, {}},
    {"rlc.f r0,r1", {{1, 0x80000000}}, "", {{0, 0}}, "ZC"},
    {"sexb r0,r1", {{1, 0x1280}}, "", {{0, 0xFFFFFF80}}, {}},
    {"sexw.f r0,r1", {{1, 0x18000}}, "", {{0, 0xFFFF8000}}, "N"},
    {"extb r0,r1", {{1, 0x1234}}, "", {{0, 0x34}}, {}},
    {"extw r0,r1", {{1, 0x12345678}}, "", {{0, 0x5678}}, {}},
    {"abs.f r0,r1", {{1, 0xFFFFFFF9}}, "", {{0, 7}}, "NC"},
    {"abs.f r0,r1", {{1, 0x80000000}}, "", {{0, 0x80000000}}, "NCV"},
    {"not.f r0,r1", {{1, 0}}, "", {{0, 0xFFFFFFFF}}, "N"},
    {"asr r0,r1,r2", {{1, 0x80000000}, {2, 35}}, "", {{0, 0xF0000000}}, {}},
    {"asr.f r0,r1,0x5", {{1, 0x30}}, "", {{0, 1}}, "C"},
    {"ror r0,r1,r2", {{1, 1}, {2, 1}}, "", {{0, 0x80000000}}, {}},
    {"ror r0,r1,0x7", {{1, 0x80}}, "", {{0, 1}}, {}},
    {"lsr.f r0,r1,0x1f", {{1, 0x40000000}}, "", {{0, 0}}, "ZC"},
    {"asl r2,r2,0xc", {{2, 1}}, "", {{2, 0x1000}}, {}},
    {"add r0,r1,0x80000000", {{1, 1}}, "", {{0, 0x80000001}}, {}},
    {"add r0,0x80000000,r1", {{1, 2}}, "", {{0, 0x80000002}}, {}},
    {"mov.f r0,0", {{0, 5}}, "NC", {{0, 0}}, "ZC"},
    {"mov.ne r0,0x11223344", {{0, 5}}, "Z", {{0, 5}}, {}},
    {"mov.ne r0,0x11223344", {{0, 5}}, "", {{0, 0x11223344}}, {}},
    {"add.c r0,r0,r1", {{0, 1}, {1, 2}}, "C", {{0, 3}}, {}},
    {"sub.v r0,r0,0x1", {{0, 1}}, "", {{0, 1}}, {}},
    {"sub.nv r0,r0,0x1", {{0, 1}}, "", {{0, 0}}, {}},
    {"and.pnz r0,r0,r1", {{0, 6}, {1, 3}}, "", {{0, 2}}, {}},
    {"and.pnz r0,r0,r1", {{0, 6}, {1, 3}}, "N", {{0, 6}}, {}},
    {"or.n r0,r0,0x3", {{0, 8}}, "N", {{0, 11}}, {}},
    {"xor.p r0,r0,r1", {{0, 8}, {1, 1}}, "N", {{0, 8}}, {}},
    {"cmp r0,0x90000000", {{0, 0x90000000}}, "NC", {}, "Z"},
    {"cmp r0,0x90000000", {{0, 1}}, "", {}, "C"},
    {"cmp.eq r0,r1", {{0, 1}, {1, 2}}, "", {}, ""},
    {"tst.ne r0,r1", {{0, 1}, {1, 1}}, "Z", {}, "Z"},
    // 16-bit forms
    {"add_s r12,r13,0x7", {{13, 5}}, "", {{12, 12}}, {}},
    {"sub_s r0,r1,0x3", {{1, 5}}, "", {{0, 2}}, {}},
    {"asl_s r0,r1,0x5", {{1, 3}}, "", {{0, 96}}, {}},
    {"asr_s r0,r1,0x7", {{1, 0x80000000}}, "", {{0, 0xFF000000}}, {}},
    {"add_s r0,r0,r20", {{0, 1}, {20, 2}}, "", {{0, 3}}, {}},
    {"mov_s r0,r30", {{30, 77}}, "", {{0, 77}}, {}},
    {"mov_s r40,r1", {{1, 78}}, "", {{40, 78}}, {}},
    {"cmp_s r1,r45", {{1, 3}, {45, 3}}, "", {}, "Z"},
    {"mov_s r0,0x90001234", {}, "", {{0, 0x90001234}}, {}},
    {"add_s r13,r13,0x90001234", {{13, 1}}, "", {{13, 0x90001235}}, {}},
    {"bic_s r0,r0,r1", {{0, 0xFF}, {1, 0x0F}}, "", {{0, 0xF0}}, {}},
    {"tst_s r0,r1", {{0, 1}, {1, 2}}, "", {}, "Z"},
    {"sexb_s r0,r1", {{1, 0x7F}}, "", {{0, 0x7F}}, {}},
    {"sexw_s r0,r1", {{1, 0xFFFF}}, "", {{0, 0xFFFFFFFF}}, {}},
    {"extw_s r0,r1", {{1, 0xFFFFFFFF}}, "", {{0, 0xFFFF}}, {}},
    {"abs_s r0,r1", {{1, 0xFFFFFFFF}}, "", {{0, 1}}, {}},
    {"not_s r0,r1", {{1, 0xF0F0F0F0}}, "", {{0, 0x0F0F0F0F}}, {}},
    {"neg_s r0,r1", {{1, 1}}, "", {{0, 0xFFFFFFFF}}, {}},
    {"add3_s r0,r0,r1", {{0, 1}, {1, 2}}, "", {{0, 17}}, {}},
    {"asl_s r0,r0,r1", {{0, 1}, {1, 33}}, "", {{0, 2}}, {}},
    {"lsr_s r0,r0,r1", {{0, 0x80000000}, {1, 31}}, "", {{0, 1}}, {}},
    {"asr_s r0,r0,r1", {{0, 0x80000000}, {1, 31}}, "", {{0, 0xFFFFFFFF}}, {}},
    {"asl_s r0,r1", {{1, 0x80000001}}, "", {{0, 2}}, {}},
    {"asr_s r0,r1", {{1, 0x80000001}}, "", {{0, 0xC0000000}}, {}},
    {"lsr_s r0,r1", {{1, 0x80000001}}, "", {{0, 0x40000000}}, {}},
    {"asl_s r0,r0,0x1f", {{0, 1}}, "", {{0, 0x80000000}}, {}},
    {"sub_s r0,r0,0x1f", {{0, 31}}, "", {{0, 0}}, {}},
    {"bset_s r0,r0,0x4", {{0, 0}}, "", {{0, 0x10}}, {}},
    {"bclr_s r0,r0,0x5", {{0, 0x3F}}, "", {{0, 0x1F}}, {}},
    {"bmsk_s r0,r0,0x6", {{0, 0xFFFF}}, "", {{0, 0x7F}}, {}},
    {"btst_s r0,0x7", {{0, 0x80}}, "Z", {}, ""},
    {"add_s r1,sp,0x7c", {{28, 0x90002000}}, "", {{1, 0x9000207C}}, {}},
    {"add_s sp,sp,0x10", {{28, 0x90002000}}, "", {{28, 0x90002010}}, {}},
    {"sub_s sp,sp,0x10", {{28, 0x90002000}}, "", {{28, 0x90001FF0}}, {}},
    {"add_s r0,gp,-1024", {{26, 0x90002000}}, "", {{0, 0x90001C00}}, {}},
    {"mov_s r1,0xff", {}, "", {{1, 0xFF}}, {}},
    {"add_s r1,r1,0x7f", {{1, 1}}, "", {{1, 0x80}}, {}},
    {"cmp_s r1,0x7f", {{1, 0x7E}}, "", {}, "NC"},
    {"sub_s.ne r0,r0,r0", {{0, 9}}, "", {{0, 0}}, {}},
    {"sub_s.ne r0,r0,r0", {{0, 9}}, "Z", {{0, 9}}, {}},
};

TEST(CoreAlu, EachFormGivesTheInstructionSetsResult) {
  Catalogue cat;
  for (const Case& c : kAluCases) {
    SCOPED_TRACE(c.text);
    cat.step(c.text, c.in, c.flags_in);
    // Every case is expected to leave the same run state, 3.
    EXPECT_EQ(cat.target().run_state(), 3u);
    // Only the registers listed in out are checked, so an instruction may change others freely.
    for (const auto& [reg, value] : c.out) EXPECT_EQ(cat.target().core().reg(reg), value) << "r" << reg;
    // With no flags_out the flags must equal flags_in, i.e. the instruction leaves them untouched.
    EXPECT_EQ(cat.flags(), status32_flags(c.flags_out.value_or(c.flags_in)));
    // A straight-line instruction moves the PC over itself, long immediate included.
    EXPECT_EQ(cat.target().core().pc(), cat.after(c.text));
  }
}

struct MemCase {
  const char* text;
  std::map<unsigned, uint32_t> in;
  std::map<uint32_t, uint32_t> mem_in;  // words written before the step
  std::map<unsigned, uint32_t> out;
  std::map<uint32_t, uint32_t> mem_out;  // words expected after it
};

// Scaled and write-back forms with worked addresses. ld.as [0x90001000,r2] with r2 = 2 reads kR +
// 2 * 4 = kR + 8. sth.as [r1,3] scales by 2, to kR + 6, the high half of the word at kR + 4, hence
// 0x12340000. sth [r1,255] straddles two words: byte 0xEF at kR + 255, the top of word kR + 252,
// and 0xBE at kR + 256. .aw writes the address back before the access (ld.aw [r1,-8] reads kR);
// .ab writes it back after (stb.ab stores at kR + 4, then r1 = kR + 3).
const MemCase kMemoryCases[] = {
    {"ld.di r0,[r1,4]", {{1, kR}}, {{kR + 4, 0xAABBCCDD}}, {{0, 0xAABBCCDD}, {1, kR}}, {}},
    {"st.di r0,[r1,8]", {{0, 0x11}, {1, kR}}, {}, {{1, kR}}, {{kR + 8, 0x11}}},
    {"ld.aw r0,[r1,-8]", {{1, kR + 8}}, {{kR, 5}}, {{0, 5}, {1, kR}}, {}},
    {"ldb.ab.x r0,[r1,1]", {{1, kR}}, {{kR, 0x80}}, {{0, 0xFFFFFF80}, {1, kR + 1}}, {}},
    {"ldh.x r0,[r1,-256]", {{1, kR + 256}}, {{kR, 0x00008001}}, {{0, 0xFFFF8001}}, {}},
    {"ld r0,[0x90001000]", {}, {{kR, 42}}, {{0, 42}}, {}},
    {"ld r0,[r1,r2]", {{1, kR}, {2, 4}}, {{kR + 4, 43}}, {{0, 43}}, {}},
    {"ldb.x r0,[r1,r2]", {{1, kR}, {2, 1}}, {{kR, 0x0000FF00}}, {{0, 0xFFFFFFFF}}, {}},
    {"ldh.aw r0,[r1,r2]", {{1, kR}, {2, 2}}, {{kR, 0x12345678}}, {{0, 0x1234}, {1, kR + 2}}, {}},
    {"ld.ab r0,[r1,r2]", {{1, kR}, {2, 8}}, {{kR, 44}}, {{0, 44}, {1, kR + 8}}, {}},
    {"ld.as r0,[0x90001000,r2]", {{2, 2}}, {{kR + 8, 45}}, {{0, 45}}, {}},
    {"st 0x12345678,[r1,4]", {{1, kR}}, {}, {}, {{kR + 4, 0x12345678}}},
    {"st.as r0,[r1,3]", {{0, 7}, {1, kR}}, {}, {{1, kR}}, {{kR + 12, 7}}},
    {"sth.as r0,[r1,3]", {{0, 0xABCD1234}, {1, kR}}, {{kR + 4, 0}}, {}, {{kR + 4, 0x12340000}}},
    {"stb.ab r0,[r1,-1]", {{0, 0xAB}, {1, kR + 4}}, {{kR + 4, 0}}, {{1, kR + 3}}, {{kR + 4, 0xAB}}},
    {"st r0,[0x90001000]", {{0, 46}}, {}, {}, {{kR, 46}}},
    {"sth r0,[r1,255]", {{0, 0xBEEF}, {1, kR}}, {{kR + 252, 0}, {kR + 256, 0}}, {}, {{kR + 252, 0xEF000000}, {kR + 256, 0xBE}}},
    {"ld_s r0,[r1,r2]", {{1, kR}, {2, 4}}, {{kR + 4, 47}}, {{0, 47}}, {}},
    {"ldb_s r12,[r13,r14]", {{13, kR}, {14, 2}}, {{kR, 0x00FF0000}}, {{12, 0xFF}}, {}},
    {"ldw_s r15,[r0,r3]", {{0, kR}, {3, 2}}, {{kR, 0x80000000}}, {{15, 0x8000}}, {}},
    {"ld_s r0,[r1,0x7c]", {{1, kR}}, {{kR + 0x7C, 48}}, {{0, 48}}, {}},
    {"ldb_s r0,[r1,0x1f]", {{1, kR}}, {{kR + 0x1C, 0x9A000000}}, {{0, 0x9A}}, {}},
    {"ldw_s r0,[r1,0x3e]", {{1, kR}}, {{kR + 0x3C, 0x80010000}}, {{0, 0x8001}}, {}},
    {"ldw_s.x r0,[r1,0x3e]", {{1, kR}}, {{kR + 0x3C, 0x80010000}}, {{0, 0xFFFF8001}}, {}},
    {"st_s r0,[r1,0x7c]", {{0, 49}, {1, kR}}, {}, {}, {{kR + 0x7C, 49}}},
    {"stb_s r0,[r1,0x1f]", {{0, 0x1FF}, {1, kR}}, {{kR + 0x1C, 0}}, {}, {{kR + 0x1C, 0xFF000000}}},
    {"stw_s r0,[r1,0x3e]", {{0, 0x12345}, {1, kR}}, {{kR + 0x3C, 0}}, {}, {{kR + 0x3C, 0x23450000}}},
    {"ld_s r1,[sp,0x7c]", {{28, kR}}, {{kR + 0x7C, 50}}, {{1, 50}}, {}},
    {"ldb_s r1,[sp,0x8]", {{28, kR}}, {{kR + 8, 0x1234}}, {{1, 0x34}}, {}},
    {"st_s r1,[sp,0x7c]", {{1, 51}, {28, kR}}, {}, {}, {{kR + 0x7C, 51}}},
    {"stb_s r1,[sp,0x8]", {{1, 0x5A5}, {28, kR}}, {{kR + 8, 0}}, {}, {{kR + 8, 0xA5}}},
    {"push_s r12", {{12, 52}, {28, kR + 0x100}}, {}, {{28, kR + 0xFC}}, {{kR + 0xFC, 52}}},
    {"pop_s r12", {{28, kR + 0xFC}}, {{kR + 0xFC, 53}}, {{12, 53}, {28, kR + 0x100}}, {}},
    {"push_s blink", {{31, 54}, {28, kR + 0x100}}, {}, {{28, kR + 0xFC}}, {{kR + 0xFC, 54}}},
    {"pop_s blink", {{28, kR + 0xFC}}, {{kR + 0xFC, 55}}, {{31, 55}, {28, kR + 0x100}}, {}},
    {"ld_s r0,[gp,-1024]", {{26, kR + 1024}}, {{kR, 56}}, {{0, 56}}, {}},
    {"ld_s r0,[gp,1020]", {{26, kR}}, {{kR + 1020, 57}}, {{0, 57}}, {}},
    {"ldb_s r0,[gp,-256]", {{26, kR + 256}}, {{kR, 0x77}}, {{0, 0x77}}, {}},
    {"ldw_s r0,[gp,510]", {{26, kR}}, {{kR + 508, 0xCAFE0000}}, {{0, 0xCAFE}}, {}},
    {"ld_s r1,[pcl,0x3fc]", {}, {{0x9001060C, 58}}, {{1, 58}}, {}},
};

TEST(CoreMemory, LoadsAndStoresReachTheirAddressesAndWriteBack) {
  Catalogue cat;
  for (const MemCase& c : kMemoryCases) {
    SCOPED_TRACE(c.text);
    // Words are written before the step, and the test expects the reset inside step to leave
    // memory as it is; words left by earlier cases stay in place, because one Catalogue serves
    // every case.
    for (const auto& [addr, word] : c.mem_in) cat.set_mem(addr, word);
    cat.step(c.text, c.in, "");
    EXPECT_EQ(cat.target().run_state(), 3u);
    for (const auto& [reg, value] : c.out) EXPECT_EQ(cat.target().core().reg(reg), value) << "r" << reg;
    for (const auto& [addr, word] : c.mem_out) EXPECT_EQ(cat.mem(addr), word) << std::hex << addr;
  }
}

struct FlowCase {
  const char* text;
  std::map<unsigned, uint32_t> in;
  const char* flags;
  // When not taken, the PC is expected right after the instruction and its delay slot, if it has
  // one.
  bool taken;                       // the PC goes to binutils' target (or to the register's)
  std::optional<uint32_t> blink;    // the link register afterwards, when the step writes it
};

constexpr uint32_t kTo = 0x90010100;  // a register's jump target

// Conditions worked from the flags. bgt is taken with N and V both set (N equals V, Z clear) but
// not with N alone. brlt compares signed, so 0xFFFFFFFF (-1) < 0 is taken, while brlo compares
// unsigned and is not. bbit1 r0,r1 with r1 = 63 tests bit 63 & 31 = 31 of 0x80000000, so it is
// taken. blgt not taken keeps the preset blink of 1, showing an untaken call leaves the link
// register alone.
const FlowCase kFlowCases[] = {
    {"j_s [r1]", {{1, kTo}}, "", true, {}},
    {"j_s.d [r1]", {{1, kTo}}, "", true, {}},
    {"jl_s [r1]", {{1, kTo}}, "", true, 0x90010226},
    {"jl_s.d [r1]", {{1, kTo}}, "", true, 0x9001022A},  // past the delay slot
    {"jeq_s [blink]", {{31, kTo}}, "Z", true, {}},
    {"jeq_s [blink]", {{31, kTo}}, "", false, {}},
    {"jne_s [blink]", {{31, kTo}}, "", true, {}},
    {"j_s.d [blink]", {{31, kTo}}, "", true, {}},
    {"j.d [r1]", {{1, kTo}}, "", true, {}},
    {"jl.d [r1]", {{1, kTo}}, "", true, 0x90010240},
    {"jl 0x90010000", {}, "", true, 0x90010248},
    {"jne [r2]", {{2, kTo}}, "Z", false, {}},
    {"jne [r2]", {{2, kTo}}, "", true, {}},
    {"jl [r2]", {{2, kTo}}, "", true, 0x90010254},
    {"b 0", {}, "", true, {}},
    {"b.d -4", {}, "", true, {}},
    {"bne.d -8", {}, "Z", false, {}},
    {"bne.d -8", {}, "", true, {}},
    {"bgt -16", {}, "NV", true, {}},
    {"bgt -16", {}, "N", false, {}},
    {"bl -20", {{31, 1}}, "", true, 0x90010274},
    {"bl.d -24", {{31, 1}}, "", true, 0x9001027A},
    {"blgt -28", {{31, 1}}, "Z", false, 1},
    {"bl_s -32", {{31, 1}}, "", true, 0x90010280},
    {"b_s -36", {}, "", true, {}},
    {"beq_s -36", {}, "Z", true, {}},
    {"bne_s -40", {}, "Z", false, {}},
    {"bgt_s -40", {}, "", true, {}},
    {"bge_s -44", {}, "N", false, {}},
    {"blt_s -44", {}, "V", true, {}},
    {"ble_s -48", {}, "Z", true, {}},
    {"bhi_s -48", {}, "C", false, {}},
    {"bhs_s -52", {}, "", true, {}},
    {"blo_s -52", {}, "C", true, {}},
    {"bls_s -56", {}, "", false, {}},
    {"breq r0,r1,-56", {{0, 3}, {1, 3}}, "", true, {}},
    {"brne r0,0x5,-60", {{0, 5}}, "", false, {}},
    {"brlt.d r0,r1,-64", {{0, 0xFFFFFFFF}, {1, 0}}, "", true, {}},
    {"brlt.d r0,r1,-64", {{0, 1}, {1, 0}}, "", false, {}},
    {"brge r0,0x3f,-72", {{0, 63}}, "", true, {}},
    {"brlo r0,r1,-76", {{0, 0xFFFFFFFF}, {1, 0}}, "", false, {}},
    {"brhs 0x90010000,r1,-80", {{1, 0x90010000}}, "", true, {}},
    {"bbit0.d r0,0x5,-88", {{0, 0x20}}, "", false, {}},
    {"bbit0.d r0,0x5,-88", {{0, 0xDF}}, "", true, {}},
    {"bbit1 r0,r1,-92", {{0, 0x80000000}, {1, 63}}, "", true, {}},
    {"breq_s r0,0,-96", {{0, 0}}, "", true, {}},
    {"brne_s r1,0,-100", {{1, 0}}, "", false, {}},
};

TEST(CoreFlow, BranchesJumpsAndCallsWithTheirDelaySlotsAreOneStep) {
  Catalogue cat;
  // Read again here because the operands and targets of the listed instructions are needed and
  // Catalogue does not expose its listing.
  const Listing listing = read_listing(arcfixture::folder() + "/proof/expect/isa.dis", "isa");
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(std::string(c.text) + " with flags " + c.flags);
    const ListedInsn* listed = nullptr;
    // No break, so listed ends at the last instruction with this text.
    for (const ListedInsn& insn : listing.insns)
      if (insn.text == c.text) listed = &insn;
    ASSERT_NE(listed, nullptr);
    // Any ".d" in the text marks a delayed form.
    const bool delayed = std::string(c.text).find(".d") != std::string::npos;
    // Not taken: the next address, plus 2 when the delay slot's nop_s is executed in the same
    // step.
    uint32_t expected = cat.after(c.text) + (delayed ? 2 : 0);  // the delay slots are nop_s
    if (c.taken) {
      if (listed->has_target) {
        expected = listed->target;
      } else if (std::string(c.text).find('[') != std::string::npos) {
        expected = kTo;
      } else {
        expected = std::stoul(listed->operands.at(0));  // an immediate jump
      }
    }
    cat.step(c.text, c.in, c.flags);
    EXPECT_EQ(cat.target().run_state(), 3u);
    EXPECT_EQ(cat.target().core().pc(), expected);
    if (c.blink) {
      EXPECT_EQ(cat.target().core().reg(kRegBlink), *c.blink);
    }
  }
}

TEST(CoreFlow, LoopSetUpAndTheZeroOverheadLoopOfTheFormsCatalogue) {
  Catalogue cat;
  cat.step("lp 14", {}, "");
  EXPECT_EQ(cat.aux(aux::kLpStart), cat.after("lp 14"));
  EXPECT_EQ(cat.aux(aux::kLpEnd), cat.target_of("lp 14"));
  // After lp, the PC carries on into the loop body, which is where LP_START points.
  EXPECT_EQ(cat.target().core().pc(), cat.after("lp 14"));
  EXPECT_EQ(cat.aux(aux::kStatus32) & (1u << 12), 0u) << "LP enabled";

  // lpne with Z set: no loop, straight to its end.
  cat.step("lpne 0xa", {}, "Z");
  EXPECT_EQ(cat.target().core().pc(), cat.target_of("lpne 0xa"));
  EXPECT_EQ(cat.aux(aux::kLpEnd), 0u);

  // forms in flow.elf: mov lp_count,3; lp 7f; add_s r0,r0,1; nop; 7: ... runs the body 3 times.
  Target target;
  // A separate target loaded with flow.elf, so the catalogue target's state does not carry over.
  load_segments(target, read_elf_file(arcfixture::elf_path("flow")));
  const Listing flow = read_listing(arcfixture::folder() + "/expect/flow.dis", "flow");
  const uint32_t start = address_of(flow, "mov lp_count,0x3");
  const uint32_t end = address_of(flow, "lp 12") + 12 - 2;  // lp's target, 0x90010558
  target.core().set_pc(start);
  // r0 starts at 10 and the body adds 1 per pass, so three passes give 13.
  target.core().set_reg(0, 10);
  unsigned steps = 0;
  // The 20-step cap stops the test if the loop never reaches its end, instead of hanging.
  while (target.core().pc() != end && steps < 20) {
    ASSERT_EQ(target.step(), kDone);
    ++steps;
  }
  EXPECT_EQ(target.core().pc(), end);
  EXPECT_EQ(target.core().reg(0), 13u);
  EXPECT_EQ(target.core().reg(kRegLpCount), 0u);
  // Eight steps, not nine: going back from the body's end to LP_START takes no step of its own.
  EXPECT_EQ(steps, 2u + 3u * 2u);  // mov, lp, then add_s and nop three times
}

}  // namespace
}  // namespace simarc::test
