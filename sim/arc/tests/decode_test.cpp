// The interpreter's decodes against what the ARC binutils printed for every committed program:
// mnemonic with its suffixes, every operand (registers, immediates, long immediates, scaled and
// signed offsets), lengths and targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "arc_fixture.h"
#include "listing.h"
#include "sim/arc/decode.h"

namespace simarc::test {
namespace {

std::string join(const std::vector<std::string>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += (s.empty() ? "" : " ") + t;
  return s;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// Instructions objdump names that the core does not execute (they halt it).
const std::set<std::string> kNotExecuted = {"trap_s"};

TEST(Decode, AgreesWithBinutilsOnEveryListedInstruction) {
  for (const std::string& path : listing_paths()) {
    SCOPED_TRACE(path);
    const Listing listing = read_listing(path, path);
    ASSERT_FALSE(listing.insns.empty());
    const auto tables = jump_tables(listing);
    unsigned compared = 0;
    for (const ListedInsn& listed : listing.insns) {
      const bool data = std::any_of(tables.begin(), tables.end(), [&](const auto& t) {
        return listed.addr >= t.first && listed.addr < t.second;
      });
      if (data) continue;
      SCOPED_TRACE(hex(listed.addr) + " " + listed.mnemonic + " " + join(listed.operands));
      const Insn in = decode(listed.addr, fetch_from(listing, listed.addr));
      EXPECT_EQ(in.length, 2 * listed.halves.size());
      if (in.op == Op::Invalid) {
        EXPECT_TRUE(kNotExecuted.count(listed.mnemonic)) << "not executed";
        continue;
      }
      const Rendered r = render(in);
      EXPECT_EQ(r.mnemonic, listed.mnemonic);
      EXPECT_EQ(join(r.operands), join(listed.operands));
      if (listed.has_target) {
        // Branches, calls and loops: the target; a pc-relative load: the address it reads.
        const bool pc_load = in.op == Op::Ld && !in.b.is_imm && in.b.reg == kRegPcl;
        EXPECT_EQ(hex(pc_load ? (in.addr & ~3u) + in.c.imm : in.target), hex(listed.target));
      }
      ++compared;
    }
    EXPECT_GT(compared, 0u);
  }
}

// The digests of the debug fixtures (expect/<program>.insn): length, word, long immediate and
// the target binutils printed, for every instruction of every executable section.
TEST(Decode, AgreesWithTheInstructionDigestsOfTheDebugFixtures) {
  for (const std::string& program : arcfixture::programs()) {
    SCOPED_TRACE(program);
    const Listing listing = read_listing(arcfixture::folder() + "/expect/" + program + ".dis", program);
    const auto insns = arcfixture::read_insns(program);
    ASSERT_FALSE(insns.empty());
    for (const arcfixture::Insn& want : insns) {
      SCOPED_TRACE(hex(want.addr));
      const Insn in = decode(want.addr, fetch_from(listing, want.addr));
      EXPECT_EQ(in.length, want.length);
      EXPECT_EQ(in.word, want.word);
      EXPECT_EQ(in.has_limm, want.limm.has_value());
      if (want.limm) {
        EXPECT_EQ(in.limm, *want.limm);
      }
      if (in.op == Op::Invalid) continue;  // trap_s
      if (want.target && (in.op == Op::J || in.op == Op::Jl)) {
        EXPECT_EQ(in.c, Operand::i(*want.target)) << "immediate jump";
      } else if (want.target) {
        EXPECT_EQ(hex(in.target), hex(*want.target));
      }
    }
  }
}

}  // namespace
}  // namespace simarc::test
