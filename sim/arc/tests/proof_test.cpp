// The proof programs (tests/fixtures/arc/proof) run on the simulated core at every optimisation
// level and end with the results the same sources give on the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arc_fixture.h"
#include "proof_programs.h"
#include "sim/arc/elf_image.h"
#include "sim/arc/target.h"

namespace simarc::test {
namespace {

class ProofProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(ProofProgram, EndsWithTheHostsResultsAtEveryLevel) {
  const HostResult& host = host_result(GetParam());
  for (const char* level : {"O0", "O1", "O2", "Os"}) {
    SCOPED_TRACE(level);
    // Each level gets a fresh image in a new Target, so no state from one level carries into the
    // next.
    const ElfImage image = read_elf_file(proof_elf(GetParam(), level));
    Target target;
    load_segments(target, image);
    const uint32_t entry = image.entry;
    // The entry is written through the PC auxiliary register, as the probe would set it, in the
    // host's byte order.
    ASSERT_EQ(target.write(Space::AuxReg, aux::kPc, reinterpret_cast<const uint8_t*>(&entry), 4), kDone);
    ASSERT_EQ(target.run(), kDone);
    uint64_t exchanges = 0;
    // run() only starts the core, and nothing runs outside an exchange, so this polls up to 100000
    // exchanges until the run state leaves 0.
    while (target.run_state() == 0 && exchanges < 100000) {
      target.advance();
      ++exchanges;
    }
    // State 4 is the halt from the program's own flag 1; any other state reports the forced halt's
    // cause and PC.
    ASSERT_EQ(target.run_state(), 4u) << "cause " << static_cast<int>(target.core().forced_halt().cause) << " at "
                                      << std::hex << target.core().forced_halt().pc;
    EXPECT_EQ(target.core().reg(0), host.main_result);
    std::vector<uint32_t> words(host.words.size());
    ASSERT_EQ(target.read(Space::Memory, image.symbol(std::string(GetParam()) + "_result"),
                          reinterpret_cast<uint8_t*>(words.data()), 4 * words.size()),
              kDone);
    EXPECT_EQ(words, host.words);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ProofProgram, ::testing::Values("arith", "sort", "bits", "lists", "switch", "wide"));

}  // namespace
}  // namespace simarc::test
