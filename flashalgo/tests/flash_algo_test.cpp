// The flash algorithm's behaviour, case by case, on every backend: the host build, and the built
// image under the emulator at two load addresses. Each case expects the same of all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "algo_backend.h"

extern "C" {
#include "Device/qv12_keys.h"
}

namespace qv12 {
namespace {

// Flash offsets in these tests are counted from kBase, so EraseSector(0x10002000) works on device
// offset 0x2000, and every Init call passes kBase as its first argument.
constexpr uint32_t kBase = 0x10000000;
// The tests index this by block number. Page i of the sector at 0x78000 uses kBlockKeys[i / 8], so
// each key covers 0x1000 bytes: offset 0x79200 takes key 1 and offset 0x7EE00 takes key 6.
constexpr uint32_t kBlockKeys[QV12_BLOCK_KEY_COUNT] = QV12_BLOCK_KEYS;

// Flash timing rows written by the clock set-up.
constexpr uint32_t kSlowestTiming[4] = {0x3A3A443A, 0x48CF0F82, 0x00444006, 0x00402B08};
// The Init trace writes this row last, after kSlowestTiming. EFC_ConfigTiming picks it for any
// clock from above 72 MHz up to exactly 96000000 Hz.
constexpr uint32_t kTiming96MHz[4] = {0x27272D27, 0x308A0A57, 0x00222004, 0x00201C05};

// make is called once in SetUp, and again wherever a case needs an instance that has never run
// Init.
struct Backend {
  std::string name;
  std::function<std::unique_ptr<AlgoBackend>()> make;
};

// gtest calls this to print the parameter in failure messages, so a failure shows the backend name
// instead of the struct's raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// The host build is always present. The two image backends are added only when QV12_HAVE_IMAGE is
// nonzero. Because the same image runs at two load addresses, a result that depended on where it
// was loaded would fail on one of them.
std::vector<Backend> backends() {
  std::vector<Backend> all = {{"HostBuild", [] { return make_host_backend(); }}};
#if QV12_HAVE_IMAGE
  all.push_back({"ImageAt20000020", [] { return make_image_backend(0x20000020); }});
  all.push_back({"ImageAt20005A44", [] { return make_image_backend(0x20005A44); }});
#endif
  return all;
}

// size defaults to a word. Only the command write and the trim-word read use 2. N builds an event
// with zero size, address and value, so only its kind and mask flag carry meaning.
BusEvent R(uint32_t addr, uint32_t value, bool masked, uint8_t size = 4) { return {Access::Read, size, addr, value, masked}; }
BusEvent W(uint32_t addr, uint32_t value, bool masked, uint8_t size = 4) { return {Access::Write, size, addr, value, masked}; }
BusEvent N(bool masked) { return {Access::Nop, 0, 0, 0, masked}; }

// Keeps the values in trace order and ignores reads. The result is empty when the address was
// never written.
std::vector<uint32_t> writes_to(const std::vector<BusEvent>& trace, uint32_t addr) {
  std::vector<uint32_t> values;
  for (const auto& e : trace)
    if (e.kind == Access::Write && e.addr == addr) values.push_back(e.value);
  return values;
}

// nullopt keeps "never written" apart from "last wrote 0". EXPECT_EQ(last_write(...), 0u)
// therefore fails if WEN was never written at all.
std::optional<uint32_t> last_write(const std::vector<BusEvent>& trace, uint32_t addr) {
  const auto values = writes_to(trace, addr);
  return values.empty() ? std::nullopt : std::optional<uint32_t>(values.back());
}

// The range is [base, base + size). Testing e.addr - base < size after e.addr >= base avoids
// forming base + size, which could wrap. For example, (0x40000000, 0x90000) keeps addresses
// 0x40000000 to 0x4008FFFF.
std::vector<BusEvent> writes_in(const std::vector<BusEvent>& trace, uint32_t base, uint32_t size) {
  std::vector<BusEvent> out;
  for (const auto& e : trace)
    if (e.kind == Access::Write && e.addr >= base && e.addr - base < size) out.push_back(e);
  return out;
}

// Keeps the model's logging order, which the tests rely on when they check erases[i] or
// programs[i] by position.
std::vector<FlashOp> ops_of(const Qv12Model& chip, OpKind kind) {
  std::vector<FlashOp> out;
  std::copy_if(chip.ops().begin(), chip.ops().end(), std::back_inserter(out), [&](const FlashOp& op) { return op.kind == kind; });
  return out;
}

// Byte i is (i * 7 + seed) mod 256; seed 3 gives 3, 10, 17, and so on. Because 7 is odd, any 256
// consecutive bytes are all different, so a shifted or misplaced block shows up as a mismatch.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed);
  return data;
}

class FlashAlgo : public ::testing::TestWithParam<Backend> {
 protected:
  // Each test gets its own fresh instance of the backend under test.
  void SetUp() override { algo_ = GetParam().make(); }

  // Every test also requires, when it ends, that the model logged no fault and that interrupts are
  // unmasked. gtest streams the message only when the check fails, so front() is never called on
  // an empty list.
  void TearDown() override {
    EXPECT_TRUE(chip().faults().empty()) << "first: " << chip().faults().front();
    EXPECT_FALSE(algo_->masked()) << "interrupts left masked";
  }

  Qv12Model& chip() { return algo_->chip(); }
  const std::vector<BusEvent>& trace() { return chip().trace(); }

  // Init as the programming host calls it before erasing or programming; forgets its accesses.
  void init() {
    // An ASSERT inside a helper returns only from init(), not from the test. A failed Init
    // therefore lets the test go on and fail in later checks.
    ASSERT_EQ(algo_->call("Init", {kBase, 0, 2}), 0u);
    // Clearing both logs here lets counts such as "16 erases" and checks of the first event refer
    // only to the call under test.
    chip().clear_trace();
    chip().clear_ops();
  }

  // Writes the model's array directly, so no bus event is traced. offset is a device offset, not a
  // kBase address.
  void fill_flash(uint32_t offset, uint32_t size, uint8_t value) { std::fill_n(chip().flash() + offset, size, value); }

  std::unique_ptr<AlgoBackend> algo_;
};

// ---- Init and UnInit ---------------------------------------------------------------------------

TEST_P(FlashAlgo, FirstInitBypassesCacheAndSetsTheClockTo96MHz) {
  // The expected trace reads this word from TRIM_WORDS + 4 as a half-word, so trim word 2 lies at
  // byte offset 2 * 2.
  chip().set_trim_word(2, 0x0A37);  // grade 2, trim 0x237
  ASSERT_EQ(algo_->call("Init", {kBase, 12000000, 1}), 0u);

  using namespace reg;
  // The whole bus sequence of a first Init, in order. Events up to the first TRIM_CTRL read are
  // unmasked, and every later one is masked. In the trim load, CRE (bit 0 of HFROSCCTRL) is
  // cleared while the trim byte is written and then set again: 0x000A0000, 0x000A3700, 0x000A3701.
  // The TC rows go slowest first and the 96 MHz row only after SYSCLKCTRL holds the new setting.
  const std::vector<BusEvent> expected = {
      R(CACHE_CTRL, 0x00000001, false), W(CACHE_CTRL, 0x02000001, false),  // cache bypassed
      N(false), N(false), N(false), N(false), N(false),
      // clock set-up: not yet at 96 MHz
      R(SYSCLKCTRL, 0x06000000, false), R(HFROSCCTRL, 0x00020001, false),
      R(TRIM_CTRL, 0, true), W(TRIM_CTRL, 0, true),  // auto-trim stopped meanwhile
      W(TC0, kSlowestTiming[0], true), W(TC1, kSlowestTiming[1], true),
      W(TC2, kSlowestTiming[2], true), W(TC3, kSlowestTiming[3], true),
      R(AMODENCTRL, 0x00000001, true),  // oscillator already on
      R(HFROSCCTRL, 0x00020001, true),  // grade 0: change to 2
      R(SYSCLKCTRL, 0x06000000, true), W(SYSCLKCTRL, 0x06000004, true),  // slower divider meanwhile
      R(HFROSCCTRL, 0x00020001, true), W(HFROSCCTRL, 0x000A0001, true), R(HFROSCCTRL, 0x000A0001, true),
      R(HFROSCCTRL, 0x000A0001, true), W(HFROSCCTRL, 0x000A0001, true),  // trim mid-scale
      // factory trim of grade 2
      R(HFROSCCTRL, 0x000A0001, true), R(TRIM_WORDS + 4, 0x0A37, true, 2),
      R(HFROSCCTRL, 0x000A0001, true), R(TRIM_CTRL, 0, true),
      W(HFROSCCTRL, 0x000A0000, true), W(TRIM_CTRL, 0, true),
      W(HFROSCCTRL, 0x000A3700, true), W(HFROSCCTRL, 0x000A3701, true), W(TRIM_CTRL, 0, true),
      // the setting itself, USB clock select cleared
      R(SYSCLKCTRL, 0x06000004, true), W(SYSCLKCTRL, 0x0000008C, true),
      N(true), N(true), N(true), N(true), N(true),
      W(TC0, kTiming96MHz[0], true), W(TC1, kTiming96MHz[1], true),
      W(TC2, kTiming96MHz[2], true), W(TC3, kTiming96MHz[3], true),
      R(TRIM_CTRL, 0, true), W(TRIM_CTRL, 0, true),  // TrimStart as it was
  };
  // first_difference gives an empty string when the traces match; otherwise it gives the first
  // mismatch.
  EXPECT_EQ(first_difference(trace(), expected), "");

  // cache_ctrl keeps the CACHE_CTRL value read before the bypass. UnInit restores that value in
  // the next test.
  EXPECT_EQ(algo_->variable("nFlag"), 1u);
  EXPECT_EQ(algo_->variable("base_adr"), kBase);
  EXPECT_EQ(algo_->variable("cache_ctrl"), 0x00000001u);
  EXPECT_EQ(algo_->variable("gHFRoscFreq"), 96000000u);
  EXPECT_EQ(algo_->variable("SystemFrequency"), 96000000u);
  EXPECT_EQ(algo_->variable("gCntMs"), 24000u);
  EXPECT_EQ(algo_->variable("gCntUs"), 13u);
  // TRIM_CTRL read 0 here, so no auto-trim reference frequency was recorded.
  EXPECT_EQ(algo_->variable("gAutoTrimRefFreq"), 0u);
}

TEST_P(FlashAlgo, UnInitRestoresTheCacheAndASecondInitKeepsTheClock) {
  // Init sets bit 25 and keeps the other bits: 0x01000005 becomes 0x03000005, just as 0x00000001
  // became 0x02000001 in the first test.
  chip().poke(reg::CACHE_CTRL, 0x01000005);
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
  EXPECT_EQ(chip().peek(reg::CACHE_CTRL), 0x03000005u);
  chip().clear_trace();

  ASSERT_EQ(algo_->call("UnInit", {1}), 0u);
  // UnInit writes back the value saved by Init, not a fixed one.
  EXPECT_EQ(first_difference(trace(), {W(reg::CACHE_CTRL, 0x01000005, false), N(false), N(false), N(false), N(false), N(false)}), "");
  chip().clear_trace();

  // Same load: only the cache is touched.
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 2}), 0u);
  // The 0x40000000 to 0x8FFFF window covers the registers. The cache write is the only one there,
  // because nFlag is still 1.
  EXPECT_EQ(first_difference(writes_in(trace(), 0x40000000, 0x90000), {W(reg::CACHE_CTRL, 0x03000005, false)}), "");
  EXPECT_EQ(algo_->variable("nFlag"), 1u);

  // A new load starts with nFlag 0 and sets the clock again.
  algo_->reload();
  EXPECT_EQ(algo_->variable("nFlag"), 0u);
  // Without this, SYSCLKCTRL would still hold the setting left by the first Init.
  chip().poke(reg::SYSCLKCTRL, reset::SYSCLKCTRL);
  chip().clear_trace();
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 2}), 0u);
  // A repeated clock set-up again writes the slowest row before the 96 MHz row.
  EXPECT_EQ(writes_to(trace(), reg::TC0), (std::vector<uint32_t>{kSlowestTiming[0], kTiming96MHz[0]}));
  EXPECT_EQ(chip().peek(reg::SYSCLKCTRL), 0x0000008Cu);
}

TEST_P(FlashAlgo, ClockAlreadyAt96MHzIsLeftAlone) {
  // Both registers already hold what a full clock set-up leaves behind. Init then only bypasses
  // the cache, yet still sets nFlag.
  chip().poke(reg::SYSCLKCTRL, 0x0000000C);
  chip().poke(reg::HFROSCCTRL, 0x000A3701);
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
  EXPECT_EQ(first_difference(writes_in(trace(), 0x40000000, 0x90000), {W(reg::CACHE_CTRL, 0x02000001, false)}), "");
  EXPECT_EQ(algo_->variable("nFlag"), 1u);
  // gCntMs stays 0, which shows the delay counts are set only on the path that changes the clock.
  EXPECT_EQ(algo_->variable("gCntMs"), 0u);  // nothing done, not even the delay counts
}

TEST_P(FlashAlgo, OscillatorSwitchedOnInsideTheRegisterUnlock) {
  // With the oscillator off, Init must write AMODENCTRL. The expected REGWP0 writes are the three
  // unlock values followed by 0, and protected_refusals of 0 shows the model accepted every
  // protected write.
  chip().poke(reg::AMODENCTRL, 0);
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
  const std::vector<uint32_t> unlock = {QV12_REGWP0_UNLOCK1, QV12_REGWP0_UNLOCK2, QV12_REGWP0_UNLOCK3, 0};
  EXPECT_EQ(writes_to(trace(), reg::REGWP0), unlock);
  EXPECT_EQ(writes_to(trace(), reg::AMODENCTRL), std::vector<uint32_t>{1});
  EXPECT_EQ(chip().peek(reg::AMODENCTRL), 1u);
  EXPECT_EQ(chip().protected_refusals(), 0u);
}

TEST_P(FlashAlgo, GradeIsWrittenUntilTheOscillatorTakesIt) {
  chip().set_trim_word(2, 0x0A37);
  // The model ignores the first two grade writes, so Init has to read back and write again until
  // the grade takes.
  chip().grade_write_misses = 2;
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
  // three grade writes, the mid-scale trim and three of the trim load
  EXPECT_EQ(writes_to(trace(), reg::HFROSCCTRL).size(), 7u);
  // After the retries, the final register value is the same as on the normal path.
  EXPECT_EQ(chip().peek(reg::HFROSCCTRL), 0x000A3701u);
}

TEST_P(FlashAlgo, WithoutFactoryTrimTheOscillatorStaysAtMidScale) {
  // With a trim word of 0xFFFF there is no factory trim to load.
  chip().set_trim_word(2, 0xFFFF);
  ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
  EXPECT_EQ(chip().peek(reg::HFROSCCTRL), 0x000A0001u);  // grade 2, trim 0x200, CRE on
  EXPECT_EQ(chip().peek(reg::SYSCLKCTRL), 0x0000008Cu);
  // SCM_LoadHFRoscTrim reports the missing trim with 1, yet Init still returns 0 and sets the
  // clock.
  EXPECT_EQ(algo_->call("SCM_LoadHFRoscTrim"), 1u);
}

// Auto-trim started from Init when TrimStart was set, by reference selection.
struct AutoTrimCase {
  // ref goes into TRIM_CTRL above the TrimStart bit as 1 | ref << 1, so ref 2 writes 5. The four
  // limit fields are the register values the case expects. For ref 0 they are 80% and 120% of the
  // 96000 counts, with a window of plus or minus 96.
  uint32_t ref;
  bool trims;
  uint32_t threshold_min, threshold_max, std_min, std_max;
  uint32_t amodenctrl;
  uint8_t usb_byte;
};

TEST_P(FlashAlgo, InitRunsTheAutoTrimOfTheSelectedReference) {
  const AutoTrimCase cases[] = {
      {0, true, 76800, 115200, 95904, 96096, 0x001, 0x21},  // 96000 counts
      {1, true, 13108, 19662, 16369, 16401, 0x101, 0x21},   // 16385 counts, crystal switched on
      {2, true, 37500, 56250, 46829, 46921, 0x001, 0x31},   // 46875 counts, USB reference on
      {3, false, 0, 0, 0, 0, 0x001, 0x21},                   // reference frequency 0 at load
      {5, false, 0, 0, 0, 0, 0x001, 0x21},
      {6, false, 0, 0, 0, 0, 0x001, 0x21},                   // no such reference
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("reference " + std::to_string(c.ref));
    // A fresh instance per case makes each Init the first one of its load, so the clock set-up and
    // the auto-trim both run.
    algo_ = GetParam().make();
    chip().poke(reg::TRIM_CTRL, 1u | c.ref << 1);
    // Every case starts with the same USB byte. Only ref 2 expects 0x31 afterwards.
    chip().set_usb_byte(0x21);
    ASSERT_EQ(algo_->call("Init", {kBase, 0, 1}), 0u);
    EXPECT_EQ(chip().peek(reg::TRIM_THRESHOLD_MIN), c.threshold_min);
    EXPECT_EQ(chip().peek(reg::TRIM_THRESHOLD_MAX), c.threshold_max);
    EXPECT_EQ(chip().peek(reg::TRIM_STD_MIN), c.std_min);
    EXPECT_EQ(chip().peek(reg::TRIM_STD_MAX), c.std_max);
    EXPECT_EQ(chip().peek(reg::TRIM_CTRL), 1u | c.ref << 1);  // running again, same reference
    EXPECT_EQ(chip().peek(reg::AMODENCTRL), c.amodenctrl);
    EXPECT_EQ(chip().usb_byte(), c.usb_byte);
    // Auto-trim started from Init never records a reference frequency, for any of the references.
    EXPECT_EQ(algo_->variable("gAutoTrimRefFreq"), 0u);
    EXPECT_EQ(algo_->variable("gCntMs"), 24000u);
    EXPECT_TRUE(chip().faults().empty());
  }
}

TEST_P(FlashAlgo, AutoTrimAgainstAReferenceFrequency) {
  init();
  // Reference 3 is passed with its frequency. TRIM_CTRL ends as 1 | 3 << 1 = 7, and
  // gAutoTrimRefFreq keeps 32768.
  EXPECT_EQ(algo_->call("SCM_HFRoscAutoTrim", {3, 32768}), 0u);  // 2929 counts
  EXPECT_EQ(chip().peek(reg::TRIM_THRESHOLD_MIN), 2344u);
  EXPECT_EQ(chip().peek(reg::TRIM_THRESHOLD_MAX), 3514u);
  EXPECT_EQ(chip().peek(reg::TRIM_STD_MIN), 2927u);
  EXPECT_EQ(chip().peek(reg::TRIM_STD_MAX), 2931u);
  EXPECT_EQ(chip().peek(reg::TRIM_CTRL), 7u);
  EXPECT_EQ(algo_->variable("gAutoTrimRefFreq"), 32768u);
}

TEST_P(FlashAlgo, AutoTrimThatCannotRunDoesNothing) {
  init();
  // A reference frequency of 0 is refused, not divided by.
  EXPECT_EQ(algo_->call("SCM_HFRoscAutoTrim", {4, 0}), 1u);
  EXPECT_EQ(first_difference(trace(), {R(reg::SYSCLKCTRL, 0x0000008C, false)}), "");
  EXPECT_EQ(algo_->variable("gAutoTrimRefFreq"), 0u);

  // Not running from the high-frequency oscillator.
  chip().poke(reg::SYSCLKCTRL, 0x0000009C);
  chip().clear_trace();
  EXPECT_EQ(algo_->call("SCM_HFRoscAutoTrim", {0, 1000}), 1u);
  EXPECT_EQ(first_difference(trace(), {R(reg::SYSCLKCTRL, 0x0000009C, false)}), "");
  // The reference frequency is recorded even though the call is then refused after its only
  // access.
  EXPECT_EQ(algo_->variable("gAutoTrimRefFreq"), 1000u);
}

TEST_P(FlashAlgo, FlashTimingIsTheFirstRowTheClockDoesNotExceed) {
  struct Case {
    uint32_t hz;
    std::vector<uint32_t> tc;
  };
  // Each clock picks the first row whose frequency it does not exceed. 1000000 shares the 32768
  // row, while 1000001 moves to the next row. Above 96000000 no row fits, and the slowest row is
  // written.
  const Case cases[] = {
      {32768, {0x01010101, 0x01020101, 0x00000000, 0x00000000}},
      {1000000, {0x01010101, 0x01020101, 0x00000000, 0x00000000}},
      {1000001, {0x01010101, 0x01030102, 0x00000000, 0x00000000}},
      {36000000, {0x0F0F110F, 0x12340421, 0x00111002, 0x00100A02}},
      {48000000, {0x14141714, 0x1845052C, 0x00111002, 0x00100E02}},
      {72000000, {0x1D1D221D, 0x24680841, 0x00222003, 0x00201504}},
      {96000000, {kTiming96MHz[0], kTiming96MHz[1], kTiming96MHz[2], kTiming96MHz[3]}},
      {96000001, {kSlowestTiming[0], kSlowestTiming[1], kSlowestTiming[2], kSlowestTiming[3]}},
  };
  for (const auto& c : cases) {
    chip().clear_trace();
    // The return value is not checked; only the four unmasked TC writes are.
    algo_->call("EFC_ConfigTiming", {c.hz});
    const std::vector<BusEvent> expected = {W(reg::TC0, c.tc[0], false), W(reg::TC1, c.tc[1], false),
                                            W(reg::TC2, c.tc[2], false), W(reg::TC3, c.tc[3], false)};
    EXPECT_EQ(first_difference(trace(), expected), "") << c.hz << " Hz";
  }
}

// ---- write permission --------------------------------------------------------------------------

TEST_P(FlashAlgo, WritePermissionKeysByRegion) {
  struct Case {
    uint32_t offset;
    bool key_en;
    uint32_t data;
    uint32_t chk0;
    std::vector<uint32_t> chk1;
  };
  // CHK0 gets KEY1 below the boundary held in the low 28 bits of DATA. It gets KEY2 from there up
  // to 0x7EFFF, KEY3 for 0x7F000 to 0x7FFFF, KEY4 at 0x80000, and a write of 0 beyond that. With
  // DATA 0xF007A000 the boundary is 0x7A000, so offset 0x78000 falls below it and gets KEY1. CHK1
  // gets a block key only when key_en is set and the offset lies in 0x78000 to 0x7EFFF.
  const Case cases[] = {
      {0x02000, true, 0x4000, QV12_REGION_KEY1, {}},
      {0x04000, true, 0x4000, QV12_REGION_KEY2, {}},
      {0x77E00, true, 0x4000, QV12_REGION_KEY2, {}},
      {0x78000, true, 0x4000, QV12_REGION_KEY2, {kBlockKeys[0]}},
      {0x79200, true, 0x4000, QV12_REGION_KEY2, {kBlockKeys[1]}},
      {0x7E000, true, 0x4000, QV12_REGION_KEY2, {kBlockKeys[6]}},
      {0x7EE00, true, 0x4000, QV12_REGION_KEY2, {kBlockKeys[6]}},
      {0x78000, false, 0x4000, QV12_REGION_KEY2, {}},
      {0x78000, true, 0xF007A000, QV12_REGION_KEY1, {}},  // boundary from the low 28 bits of DATA
      {0x7F000, true, 0x4000, QV12_REGION_KEY3, {}},
      {0x7FE00, true, 0x4000, QV12_REGION_KEY3, {}},
      {0x80000, true, 0x4000, QV12_REGION_KEY4, {}},
      {0x80200, true, 0x4000, 0, {}},
  };
  // Init runs once for all cases. Each case sets key_en and DATA itself and clears only the trace.
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    chip().set_key_en(c.key_en);
    chip().poke(reg::DATA, c.data);
    chip().clear_trace();
    algo_->call("EFC_MpuWrEnable", {c.offset});
    EXPECT_EQ(writes_to(trace(), reg::CHK0), std::vector<uint32_t>{c.chk0});
    EXPECT_EQ(writes_to(trace(), reg::CHK1), c.chk1);
  }
}

// ---- erase ---------------------------------------------------------------------------------------

TEST_P(FlashAlgo, EraseSectorErasesItsSixteenPages) {
  init();
  // Filling 0x1000 to 0x4FFF with zeros lets the checks below show that bytes on both sides of the
  // sector stay unerased.
  fill_flash(0x1000, 0x4000, 0x00);
  ASSERT_EQ(algo_->call("EraseSector", {0x10002000}), 0u);

  const auto erases = ops_of(chip(), OpKind::Erase);
  ASSERT_EQ(erases.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(erases[i].offset, 0x2000 + 512 * i);
    // EVRF holds the page offset of the last word checked. 508 (0x1FC) means the whole 512-byte
    // page.
    EXPECT_EQ(erases[i].evrf, 508u);
    EXPECT_EQ(erases[i].chk0, QV12_REGION_KEY1);
    EXPECT_TRUE(erases[i].permitted && erases[i].masked && !erases[i].failed);
  }
  EXPECT_TRUE(std::all_of(chip().flash() + 0x2000, chip().flash() + 0x4000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(chip().flash()[0x1FFF], 0x00);
  EXPECT_EQ(chip().flash()[0x4000], 0x00);

  // The writes of one page, and the write enable dropped at the end.
  const auto efc = writes_in(trace(), reg::EFC, 0x4000);
  // The set-up writes are unmasked. From WEN through the two-byte command write the interrupts are
  // masked, and WEN and PEA carry the page offset 0x2000.
  const std::vector<BusEvent> first_page = {
      W(reg::CHK0, QV12_REGION_KEY1, false),
      W(reg::CTRL, 0xC0000000, false),  // SMW_en, SMW_EVPV
      W(reg::CTRL, 0xC0260000, false),  // WIPGM_th 0x13
      W(reg::SMW, 0x00040000, false), W(reg::WHV_ARRAY, 0xDDDB9542, false), W(reg::WMV_ARRAY, 0x55555555, false),
      W(reg::SMW, 0x0004002E, false),
      W(reg::WEN, 0x80002000, true), W(reg::PEA, 0x2000, true), W(reg::EVRF, 508, true),
      W(QV12_CMD_ERASE_ADDR, QV12_CMD_ERASE_CODE, true, 2),
  };
  ASSERT_GE(efc.size(), first_page.size());
  // Only the first page's writes are compared. The later pages repeat them, and the final WEN
  // write of 0 is checked separately.
  EXPECT_EQ(first_difference({efc.begin(), efc.begin() + static_cast<std::ptrdiff_t>(first_page.size())}, first_page), "");
  EXPECT_EQ(efc.back(), W(reg::WEN, 0, false));
}

TEST_P(FlashAlgo, EraseSectorStopsAtTheFirstFailingPage) {
  init();
  fill_flash(0x6000, 0x2000, 0x00);
  // Page index 3 fails. Pages 0 to 2 are erased, and page 3 and every page after it keep their
  // zeros.
  chip().fail_page_erases = {3};
  EXPECT_EQ(algo_->call("EraseSector", {0x10006000}), 1u);
  EXPECT_EQ(ops_of(chip(), OpKind::Erase).size(), 4u);
  EXPECT_EQ(chip().flash()[0x6000 + 3 * 512 - 1], 0xFF);
  EXPECT_TRUE(std::all_of(chip().flash() + 0x6000 + 3 * 512, chip().flash() + 0x8000, [](uint8_t b) { return b == 0x00; }));
  // WEN is still cleared on the failure path.
  EXPECT_EQ(last_write(trace(), reg::WEN), 0u);
}

TEST_P(FlashAlgo, EraseSectorInTheProtectedBlockGivesTheBlockKeys) {
  init();
  chip().set_key_en(true);
  fill_flash(0x78000, 0x2000, 0x00);
  ASSERT_EQ(algo_->call("EraseSector", {0x10078000}), 0u);
  const auto erases = ops_of(chip(), OpKind::Erase);
  ASSERT_EQ(erases.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    // Pages 0 to 7 of the protected sector use block key 0, and pages 8 to 15 use block key 1.
    EXPECT_EQ(erases[i].chk1, kBlockKeys[i / 8]) << "page " << i;
    EXPECT_TRUE(erases[i].permitted);
  }
  EXPECT_TRUE(std::all_of(chip().flash() + 0x78000, chip().flash() + 0x7A000, [](uint8_t b) { return b == 0xFF; }));
}

TEST_P(FlashAlgo, EraseSectorStopsAtTheEndOfTheDevice) {
  init();
  // Offset 0x80000 is the end of the 512 KB array, so the call succeeds without a single bus
  // access.
  EXPECT_EQ(algo_->call("EraseSector", {0x10080000}), 0u);
  EXPECT_TRUE(trace().empty());

  // Only the two pages left before the end are erased. The last one falls in the KEY3 region.
  EXPECT_EQ(algo_->call("EraseSector", {0x1007FC00}), 0u);
  const auto erases = ops_of(chip(), OpKind::Erase);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].offset, 0x7FC00u);
  EXPECT_EQ(erases[1].offset, 0x7FE00u);
  EXPECT_EQ(erases[1].chk0, QV12_REGION_KEY3);
}

TEST_P(FlashAlgo, EraseChipErasesAndVerifiesTheWholeArray) {
  init();
  // One word each at the start, the middle and the last word of the array shows that the chip
  // erase reaches all of them.
  for (uint32_t o : {0x0u, 0x40000u, 0x7FFFCu}) fill_flash(o, 4, 0x00);
  ASSERT_EQ(algo_->call("EraseChip"), 0u);
  EXPECT_TRUE(std::all_of(chip().flash(), chip().flash() + reg::FLASH_SIZE, [](uint8_t b) { return b == 0xFF; }));

  ASSERT_FALSE(chip().ops().empty());
  const FlashOp& erase = chip().ops().front();
  EXPECT_EQ(erase.kind, OpKind::ChipErase);
  EXPECT_TRUE(erase.permitted && erase.masked);
  EXPECT_EQ(erase.chk0, QV12_REGION_KEY1);

  const auto efc = writes_in(trace(), reg::EFC, 0x4000);
  // Every write here is masked, and CHK0 is cleared after the command.
  const std::vector<BusEvent> chip_erase = {
      W(reg::CHK0, QV12_REGION_KEY1, true), W(reg::CTRL, 0, true),
      W(reg::WEN, 0x80018000, true), W(reg::PEA, 0x18000, true),
      W(reg::CTRL, 0x00001400, true),  // WMV 5
      W(reg::CTRL, 0x0001B400, true),  // WHV 13
      W(reg::CTRL, 0x2001B400, true),  // MAS1
      W(QV12_CMD_ERASE_ADDR, QV12_CMD_ERASE_CODE, true, 2),
      W(reg::CTRL, 0x0001B400, true), W(reg::CHK0, 0, true),
  };
  ASSERT_GE(efc.size(), chip_erase.size());
  EXPECT_EQ(first_difference({efc.begin(), efc.begin() + static_cast<std::ptrdiff_t>(chip_erase.size())}, chip_erase), "");

  const auto verifies = ops_of(chip(), OpKind::Verify);
  // 0x80000 / 512 = 1024 page verifies. ASSERT stops at the first wrong entry instead of reporting
  // up to 1024 failures.
  ASSERT_EQ(verifies.size(), 1024u);
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(verifies[i].offset, 512 * i);
    ASSERT_EQ(verifies[i].evrf, 508u);
  }
}

TEST_P(FlashAlgo, EraseChipReportsCellsThatStayProgrammed) {
  init();
  // The word at 0x40004 stays programmed. The verify of page 0x40000 counts it, and no page after
  // it is verified: 0x40000 / 512 + 1 = 513 verifies.
  chip().stuck_words = {0x40004};
  EXPECT_EQ(algo_->call("EraseChip"), 1u);
  const auto verifies = ops_of(chip(), OpKind::Verify);
  ASSERT_EQ(verifies.size(), 0x40000u / 512 + 1);  // stops at the failing page
  EXPECT_EQ(verifies.back().offset, 0x40000u);
  EXPECT_EQ(verifies.back().errors, 1u);
}

// ---- blank check -------------------------------------------------------------------------------

TEST_P(FlashAlgo, BlankCheckVerifiesPageByPage) {
  struct Case {
    uint32_t adr, sz;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;  // PEA, EVRF
  };
  std::vector<std::pair<uint32_t, uint32_t>> sector;
  for (uint32_t i = 0; i < 16; ++i) sector.emplace_back(512 * i, 508);
  // Each chunk ends at a page boundary or at the last word of the range, and a partial word is
  // rounded up. For example, 6 bytes at 0 check the words at 0 and 4 (EVRF 4), and 0x200 bytes
  // from 0x100 split into 0x100 to 0x1FC and 0x200 to 0x2FC (EVRF 0xFC). A size of 0 makes no
  // verify.
  const Case cases[] = {
      {0x100001FC, 8, {{0x1FC, 0x1FC}, {0x200, 0}}},  // crosses a page boundary
      {0x10000000, 6, {{0, 4}}},                      // two words
      {0x10000100, 0x200, {{0x100, 0x1FC}, {0x200, 0xFC}}},
      {0x10000000, 0x2000, sector},
      {0x10000000, 0, {}},
  };
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE("BlankCheck(" + std::to_string(c.adr) + ", " + std::to_string(c.sz) + ")");
    chip().clear_ops();
    // The third argument is the pattern to compare with; 0xFF is the erased value from the device
    // record.
    EXPECT_EQ(algo_->call("BlankCheck", {c.adr, c.sz, 0xFF}), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (const auto& op : ops_of(chip(), OpKind::Verify)) {
      chunks.emplace_back(op.offset, op.evrf);
      EXPECT_TRUE(op.masked);
    }
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(chip().peek(reg::CTRL) & 0x41800000u, 0x00800000u);  // HW_MR set; EV and SMW_en clear
  }
}

TEST_P(FlashAlgo, BlankCheckReportsProgrammedWords) {
  init();
  // A byte at 0x204 lies in the second page, so the first two-chunk check fails on its second
  // chunk.
  fill_flash(0x204, 1, 0x7F);
  EXPECT_EQ(algo_->call("BlankCheck", {0x10000000, 0x400, 0xFF}), 1u);
  EXPECT_EQ(ops_of(chip(), OpKind::Verify).size(), 2u);  // stops at the chunk with the error
  // 0x208 to 0x3FF leaves out the word at 0x204, so it passes. The 6 bytes at 0x200 reach into
  // that word and fail.
  EXPECT_EQ(algo_->call("BlankCheck", {0x10000208, 0x1F8, 0xFF}), 0u);
  EXPECT_EQ(algo_->call("BlankCheck", {0x10000200, 6, 0xFF}), 1u);
}

// ---- program -----------------------------------------------------------------------------------

TEST_P(FlashAlgo, ProgramPageWritesAWholeBlock) {
  init();
  const auto data = pattern(0x2000, 3);
  ASSERT_EQ(algo_->program_page(0x10004000, data), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().flash() + 0x4000));

  const auto programs = ops_of(chip(), OpKind::Program);
  // Each 512-byte page is written as 8 bursts of 16 words, so 0x2000 bytes make 128 bursts. The
  // voltage arrays are written once per page.
  ASSERT_EQ(programs.size(), 128u);  // 16 pages of 8 bursts
  for (uint32_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(programs[i].offset, 0x4000 + 512 * (i / 8));
    EXPECT_EQ(programs[i].words, 16u);
    EXPECT_EQ(programs[i].chk0, QV12_REGION_KEY2);
    EXPECT_TRUE(programs[i].permitted && programs[i].masked);
  }
  EXPECT_EQ(writes_to(trace(), reg::WHV_ARRAY), std::vector<uint32_t>(16, 0x55555554));  // once a page
  EXPECT_EQ(writes_to(trace(), reg::WMV_ARRAY), std::vector<uint32_t>(16, 0x66666666));
  EXPECT_EQ(chip().peek(reg::SMW), 0x00040C00u);  // Use_sep_WHV, N_smp 12
  EXPECT_EQ(last_write(trace(), reg::WEN), 0u);
}

TEST_P(FlashAlgo, ShortLastPageIsFilledWithErasedBytes) {
  init();
  // The sizes cover less than a page, more than a page, a single word and one byte short of a
  // page: 1, 2, 1 and 1 pages.
  for (uint32_t sz : {100u, 600u, 4u, 511u}) {
    SCOPED_TRACE("sz " + std::to_string(sz));
    // Resetting the first 0x1000 bytes before each size keeps bytes from the previous size from
    // passing the padding check.
    fill_flash(0, 0x1000, 0xFF);
    chip().clear_ops();
    // The buffer ends with the data: reading a byte beyond sz faults.
    const auto data = pattern(sz, 11);
    ASSERT_EQ(algo_->program_page(0x10000000, data), 0u);
    const uint32_t pages = (sz + 511) / 512;
    EXPECT_EQ(ops_of(chip(), OpKind::Program).size(), 8 * pages);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().flash()));
    EXPECT_TRUE(std::all_of(chip().flash() + sz, chip().flash() + 512 * pages, [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_P(FlashAlgo, ProgramPageStopsAtTheFirstFailingBurst) {
  init();
  // Burst index 2 fails. Only the first two bursts, 128 bytes, hold data, and the rest still read
  // 0xFF from the model's initial array.
  chip().fail_program_bursts = {2};
  const auto data = pattern(1024, 5);
  EXPECT_EQ(algo_->program_page(0x10000000, data), 1u);
  EXPECT_EQ(ops_of(chip(), OpKind::Program).size(), 3u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 128, chip().flash()));
  EXPECT_TRUE(std::all_of(chip().flash() + 128, chip().flash() + 1024, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(last_write(trace(), reg::WEN), 0u);
}

TEST_P(FlashAlgo, UnalignedProgramAddressIsRefusedBeforeAnyAccess) {
  init();
  // Program addresses must be 512-byte aligned. Each of these is refused with 1 before any bus
  // access.
  for (uint32_t adr : {0x10000004u, 0x10000100u, 0x100001FFu}) {
    EXPECT_EQ(algo_->program_page(adr, pattern(16, 1)), 1u) << adr;
    EXPECT_TRUE(trace().empty()) << adr;
  }
}

TEST_P(FlashAlgo, ProgramPageStopsAtTheEndOfTheDevice) {
  init();
  const auto data = pattern(1024, 9);
  // Only the page at 0x7FE00 fits before 0x80000. The remaining 512 bytes are dropped, and the
  // call still returns 0.
  EXPECT_EQ(algo_->program_page(0x1007FE00, data), 0u);
  const auto programs = ops_of(chip(), OpKind::Program);
  ASSERT_EQ(programs.size(), 8u);
  EXPECT_EQ(programs.back().offset, 0x7FE00u);
  EXPECT_EQ(programs.back().chk0, QV12_REGION_KEY3);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, chip().flash() + 0x7FE00));
}

// The generator names each instance after Backend::name. gtest accepts only letters, digits and
// underscores in these names, which is why the backend names contain nothing else.
INSTANTIATE_TEST_SUITE_P(Backends, FlashAlgo, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv12
