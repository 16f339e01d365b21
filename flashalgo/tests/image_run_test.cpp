// The built image against the host build: the same calls on the same chip give the same results,
// the same bus accesses in the same order, the same flash contents and the same state.
#include <gtest/gtest.h>

#include <functional>

#include "algo_backend.h"

namespace qv12 {
namespace {

constexpr uint32_t kBase = 0x10000000;

struct Outcome {
  std::vector<uint32_t> results;
  std::vector<BusEvent> trace;
  std::vector<FlashOp> ops;
  std::vector<uint8_t> flash;
  std::vector<uint32_t> variables;
};

bool same_op(const FlashOp& a, const FlashOp& b) {
  return a.kind == b.kind && a.offset == b.offset && a.evrf == b.evrf && a.words == b.words && a.chk0 == b.chk0 &&
         a.chk1 == b.chk1 && a.masked == b.masked && a.permitted == b.permitted && a.failed == b.failed &&
         a.errors == b.errors;
}

// A session of a programming host with everything the algorithm does, failures included.
Outcome run_session(AlgoBackend& algo) {
  Qv12Model& chip = algo.chip();
  chip.set_trim_word(2, 0x0B12);
  chip.poke(reg::AMODENCTRL, 0);
  chip.poke(reg::TRIM_CTRL, 1u | 1u << 1);  // auto-trim running on reference 1
  chip.set_key_en(true);
  chip.fail_program_bursts = {137};  // the 2nd burst of the 2nd page of the second ProgramPage
  chip.fail_page_erases = {20};      // the 5th page of the second EraseSector
  std::vector<uint8_t> data(0x2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 256);

  Outcome out;
  auto r = [&](uint32_t v) { out.results.push_back(v); };
  r(algo.call("Init", {kBase, 0, 1}));
  r(algo.call("BlankCheck", {0x10000000, 0x2000, 0xFF}));
  r(algo.call("EraseSector", {0x10078000}));
  r(algo.program_page(0x10078000, data));
  r(algo.program_page(0x1007A000, {data.begin(), data.begin() + 700}));  // fails on its 2nd page
  r(algo.call("BlankCheck", {0x1007A1FC, 0x10, 0xFF}));
  r(algo.call("EraseSector", {0x1007A000}));  // fails on its 5th page
  r(algo.program_page(0x10000010, data));
  r(algo.call("SCM_HFRoscAutoTrim", {4, 1000}));
  r(algo.call("SCM_HFRoscAutoTrim", {5, 0}));
  r(algo.call("EraseSector", {0x10080000}));
  chip.stuck_words = {0x12344};
  r(algo.call("EraseChip"));
  r(algo.call("UnInit", {3}));
  r(algo.call("Init", {kBase, 0, 2}));
  r(algo.call("UnInit", {2}));

  out.trace = chip.trace();
  out.ops = chip.ops();
  out.flash.assign(chip.flash(), chip.flash() + reg::FLASH_SIZE);
  for (const char* v : {"nFlag", "base_adr", "cache_ctrl", "gCntUs", "gCntMs", "gHFRoscFreq", "SystemFrequency", "gAutoTrimRefFreq"})
    out.variables.push_back(algo.variable(v));
  EXPECT_TRUE(chip.faults().empty());
  return out;
}

class ImageRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ImageRun, SameResultsAccessesAndStateAsTheHostBuild) {
  Outcome host;
  {
    auto algo = make_host_backend();
    host = run_session(*algo);
  }
  auto image = make_image_backend(GetParam());
  const Outcome emulated = run_session(*image);

  EXPECT_EQ(emulated.results, host.results);
  EXPECT_EQ(host.results, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(first_difference(emulated.trace, host.trace), "");
  ASSERT_EQ(emulated.ops.size(), host.ops.size());
  for (std::size_t i = 0; i < host.ops.size(); ++i) EXPECT_TRUE(same_op(emulated.ops[i], host.ops[i])) << "operation " << i;
  EXPECT_TRUE(emulated.flash == host.flash);
  EXPECT_EQ(emulated.variables, host.variables);
}

TEST_P(ImageRun, StackStaysSmall) {
  auto image = make_image_backend(GetParam());
  image->chip().poke(reg::TRIM_CTRL, 1);
  ASSERT_EQ(image->call("Init", {kBase, 0, 1}), 0u);
  ASSERT_EQ(image->program_page(0x10000000, std::vector<uint8_t>(300, 0x5A)), 0u);
  ASSERT_EQ(image->call("EraseSector", {0x10000000}), 0u);
  ASSERT_EQ(image->call("BlankCheck", {0x10000000, 0x2000, 0}), 0u);
  // Programming a short page builds no page-sized copy of it on the stack (the calls need
  // about 100 bytes).
  EXPECT_LT(image->stack_used().value(), 256u);
}

INSTANTIATE_TEST_SUITE_P(LoadBases, ImageRun, ::testing::Values(0x20000020u, 0x20005A44u),
                         [](const auto& info) { return info.param == 0x20000020u ? "At20000020" : "At20005A44"; });

}  // namespace
}  // namespace qv12
