// BurnData and JClear through the delivered library: the chip's flash programmed or cleared by
// the stand-in loaders on the simulated target, on a probe connection of the exports' own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "bench.h"
#include "flash_bench.h"

namespace tctest {
namespace {

constexpr uint32_t kFlashStart = 0x80000100;
constexpr uint32_t kFlashEnd = 0x800091D4;

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return bytes;
}

class Burn : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    CopyLoaders(host_);
    Load();
  }
  uint32_t BurnProgram(const std::string& program, int nType, int bRun) {
    std::string path = Program(program);
    probe_->clear_journal();
    arc_->target().memory().clear_flash_journal();
    return TC(BurnData)(path.data(), nType, bRun);
  }
  std::vector<MailboxCmd> Commands(uint32_t mailbox = LOADER_MAILBOX_600) {
    return MailboxCommands(probe_->journal(), mailbox);
  }
};

TEST_F(Burn, BurnDataWritesTheHeadRecordThenTheProgramThroughTheLoader) {
  struct Case {
    int type;
    uint32_t mailbox, block;
    std::vector<uint8_t> head;
  };
  const Case cases[] = {
      {600, 0x90002000, 0x8000, Words({0x12345678, kFlashStart})},
      {100, 0x90004700, 0x1000, Words({0x12345678, kFlashStart, 0xFFFFFFFF, 0x23456789, kFlashEnd})},
  };
  const simarc::ElfImage image = BurnImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const int threads = ThreadCount();
    ASSERT_EQ(BurnProgram("burn", c.type, 0), 0u);
    EXPECT_EQ(ThreadCount(), threads);

    // Flash: the head record, erased bytes up to the program, then the program's bytes.
    std::vector<uint8_t> expected = c.head;
    expected.resize(kFlashStart - 0x80000000, 0xFF);
    const std::vector<uint8_t> program = SegmentBytes(image.segments[0]);
    expected.insert(expected.end(), program.begin(), program.end());
    EXPECT_EQ(TargetBytes(*arc_, 0x80000000, kFlashEnd - 0x80000000), expected);
    EXPECT_TRUE(OnlyTheLoaderChangedFlash(*arc_));
    for (std::size_t k = 1; k < image.segments.size(); ++k)
      EXPECT_EQ(TargetBytes(*arc_, image.segments[k].vaddr, image.segments[k].memsz), SegmentBytes(image.segments[k]));

    // The head command erases the image's range; no command after it carries one.
    std::vector<MailboxCmd> commands = {{0x80000000, static_cast<uint32_t>(c.head.size()), 0x80000000, kFlashEnd}};
    for (const MailboxCmd& b : Blocks(kFlashStart, kFlashEnd - kFlashStart, c.block, 0, 0, 0)) commands.push_back(b);
    EXPECT_EQ(Commands(c.mailbox), commands);
  }
}

TEST_F(Burn, WithTheRunFlagTheProgramRunsFromFlash) {
  ASSERT_EQ(BurnProgram("burn", 600, 1), 0u);
  simarc::Target& target = arc_->target();
  for (int n = 0; n < 10000 && target.run_state() == 0; ++n) target.advance();
  ASSERT_EQ(target.run_state(), 4u) << "halted by the program's flag 1";
  EXPECT_EQ(target.core().reg(0), 0x2400u) << "main's result: the words of the table";
  // The sum main leaves, worked out here from the table in the ELF file.
  const simarc::ElfImage image = BurnImage();
  const uint32_t table = image.symbol("g_table") - kFlashStart;
  uint32_t sum = 0x600DF00D;
  for (uint32_t i = 0; i < 0x2400; ++i) sum = (sum << 1 | sum >> 31) ^ LeWord(&image.segments[0].bytes[table + 4 * i]);
  EXPECT_EQ(LeWord(TargetBytes(*arc_, image.symbol("g_sum"), 4).data()), sum);

  // Without the flag the target stays halted.
  ASSERT_EQ(BurnProgram("burn", 600, 0), 0u);
  EXPECT_NE(target.run_state(), 0u);
}

TEST_F(Burn, BurnsFromTwoThreadsRunOneAfterTheOther) {
  std::string path = Program("burn");
  uint32_t results[2] = {9, 9};
  std::thread other([&] { results[1] = TC(BurnData)(path.data(), 600, 0); });
  results[0] = TC(BurnData)(path.data(), 600, 0);
  other.join();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  const simarc::ElfSegment code = BurnImage().segments[0];
  EXPECT_EQ(TargetBytes(*arc_, code.vaddr, code.memsz), SegmentBytes(code));
}

// A target that tells the test of each start of the target and of each probe exchange.
class WatchedTarget : public simarc::ArcProbeTarget {
 public:
  std::function<void()> started;
  std::function<void()> exchanged;
  uint8_t run() override {
    if (started) started();
    return ArcProbeTarget::run();
  }
  void before_exchange() override {
    if (exchanged) exchanged();
    ArcProbeTarget::before_exchange();
  }
};

// A probe connection opened while a burn runs (a debug connection, or the first raw-probe call)
// waits until the burn has ended: nothing of the burn's probe exchanges comes after it, the burn
// programs the whole chip, and the connection then works.
TEST_F(Burn, AConnectionOpenedDuringABurnWaitsForItsEnd) {
  auto target = std::make_shared<WatchedTarget>();
  probe_->set_target(target);
  arc_ = target;
  std::string flow = Program("flow");
  int prj = 0;
  ASSERT_EQ(TC(OpenProject)(flow.data(), &prj), 0u);
  struct Step {
    const char* name;
    std::function<uint32_t()> call;
  };
  const Step burners[] = {
      {"BurnData", [this] { return BurnProgram("burn-large", 600, 0); }},
      {"JClear", [this] { return TC(JClear)(600); }},
  };
  const Step openers[] = {
      {"ConnectDebug",
       [this, prj] {
         int dbg = 0;
         const uint32_t result = TC(ConnectDebug)(0, prj, &dbg, 600);
         if (result == 0) {
           EXPECT_EQ(TC(DisconnectDebug)(dbg), 0u);
         }
         return result;
       }},
      {"ReadMemory2",
       [this] {
         uint8_t word[4] = {};
         return TC(ReadMemory2)(0, 0x80000000, word, 4, 0);
       }},
  };
  for (const Step& b : burners) {
    for (const Step& o : openers) {
      SCOPED_TRACE(std::string(b.name) + " with " + o.name);
      std::future<uint32_t> opened;
      std::atomic<bool> openerDone{false};
      std::atomic<int> burnExchangesAfter{0};
      // At the loader's first start the burn is under way: the connection is asked for then.
      bool asked = false;
      target->started = [&] {
        if (std::exchange(asked, true)) return;
        opened = std::async(std::launch::async, [&] {
          const uint32_t result = o.call();
          openerDone = true;
          return result;
        });
        // Time for a connection that does not wait to get in between the burn's exchanges.
        for (int i = 0; i < 200 && !openerDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      target->exchanged = [&] {
        if (openerDone) ++burnExchangesAfter;
      };
      const uint32_t burnt = b.call();
      // The connection's call ends before the hooks go, which its exchanges may still run.
      const uint32_t connected = asked ? opened.get() : 0;
      target->started = nullptr;
      target->exchanged = nullptr;
      ASSERT_TRUE(asked) << "the loader never started";
      EXPECT_EQ(burnt, 0u);
      EXPECT_EQ(burnExchangesAfter.load(), 0) << "the burn went on after the connection was made beside it";
      EXPECT_EQ(connected, 0u) << "the connection works once the burn has ended";
      EXPECT_EQ(TC(CloseDevice)(0), 0u);
    }
  }
  const simarc::ElfSegment flash = BurnImage("burn-large").segments[0];
  ASSERT_EQ(BurnProgram("burn-large", 600, 0), 0u);
  EXPECT_EQ(DifferingBytes(TargetBytes(*arc_, flash.vaddr, flash.memsz), SegmentBytes(flash)), 0u);
  EXPECT_EQ(TC(CloseProject)(prj), 0u);
}

TEST_F(Burn, BurnDataCodes) {
  std::string missing = (host_ / "missing.elf").string();
  EXPECT_EQ(TC(BurnData)(nullptr, 600, 0), 3u);
  EXPECT_EQ(TC(BurnData)(missing.data(), 600, 0), 5u);
  std::filesystem::remove(host_ / "WriteSF700.elf");
  EXPECT_EQ(BurnProgram("burn", 700, 0), 4u) << "no loader";
  EXPECT_TRUE(probe_->journal().empty()) << "nothing sent";
  // A loader that is a pipe nobody writes is no loader, refused at once.
  ASSERT_EQ(mkfifo((host_ / "WriteSF700.elf").c_str(), 0600), 0);
  alarm(10);
  EXPECT_EQ(BurnProgram("burn", 700, 0), 4u) << "a pipe as the loader";
  alarm(0);
  EXPECT_TRUE(probe_->journal().empty()) << "nothing sent";

  // A debug connection holds the probe.
  std::string flow = Program("flow");
  int prj = 0, dbg = 0;
  ASSERT_EQ(TC(OpenProject)(flow.data(), &prj), 0u);
  ASSERT_EQ(TC(ConnectDebug)(0, prj, &dbg, 600), 0u);
  EXPECT_EQ(BurnProgram("burn", 600, 0), 1u);
  EXPECT_EQ(TC(JClear)(600), 0x1000001u);
  EXPECT_TRUE(arc_->target().memory().flash_journal().empty());
  ASSERT_EQ(TC(DisconnectDebug)(dbg), 0u);
  ASSERT_EQ(TC(CloseDevice)(0), 0u);
  EXPECT_EQ(BurnProgram("burn", 600, 0), 0u) << "free again";

  bus_.remove_device(probe_.get());
  EXPECT_EQ(BurnProgram("burn", 600, 0), 1u);
  EXPECT_EQ(TC(JClear)(600), 0x1000001u);
}

TEST_F(Burn, ALoaderThatIsNoProgramIsRefused) {
  WriteText(host_ / "WriteSF600.elf", "not a program");
  EXPECT_EQ(BurnProgram("burn", 600, 0), 4u);
  EXPECT_EQ(TC(JClear)(600), 0x5002000u);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(arc_->target().memory().flash_journal().empty());
}

TEST_F(Burn, AFailingFlashControllerFailsTheBurn) {
  arc_->target().memory().faults().erase_fails = true;
  EXPECT_EQ(BurnProgram("burn", 600, 0), 5u);
  EXPECT_EQ(Commands().size(), 1u) << "the head command fails first";
}

TEST_F(Burn, AMalformedProgramIsRefusedBeforeAnyCommand) {
  std::string path = Program("burn");
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(52 + 16);  // the first program header's p_filesz, above its p_memsz
  const std::vector<uint8_t> filesz = Words({0x9200});
  file.write(reinterpret_cast<const char*>(filesz.data()), 4);
  file.close();
  probe_->clear_journal();
  EXPECT_EQ(TC(BurnData)(path.data(), 600, 0), 5u);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(arc_->target().memory().flash_journal().empty());
}

// The program file replaced after the first blocks went into flash: BurnData burns the version
// it opened, whole, or fails with "programming failed".
TEST_F(Burn, AProgramReplacedDuringTheBurnIsBurntAsOneVersionOrFails) {
  const std::shared_ptr<StartHookTarget> target = HookStarts(*probe_, arc_);
  const simarc::ElfSegment flash = BurnImage("burn-large").segments[0];
  for (const ReplacementCase& c : kReplacements) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host_ / "burn-large.elf");  // the copy the last case replaced
    std::string path = Program("burn-large");
    bool replaced = false;
    ReplaceAtStart(*target, path, c.how, replaced);
    EXPECT_EQ(TC(BurnData)(path.data(), 600, 0), c.burnt ? 0u : 5u);
    EXPECT_TRUE(replaced);
    if (c.burnt) {
      EXPECT_EQ(DifferingBytes(TargetBytes(*arc_, flash.vaddr, flash.memsz), SegmentBytes(flash)), 0u);
    }
    target->AtStart(0, {});
  }
}

TEST_F(Burn, JClearWritesTheClearCommandAndRemovesTheLoadersTwin) {
  ASSERT_EQ(BurnProgram("burn", 600, 0), 0u);
  probe_->clear_journal();
  ASSERT_EQ(TC(JClear)(600), 0u);
  EXPECT_EQ(Commands(), (std::vector<MailboxCmd>{{0x80000000, 4, 0x80000000, 0x80000004}}));
  EXPECT_EQ(TargetBytes(*arc_, 0x80000000, 8), std::vector<uint8_t>(8, 0xFF)) << "no head record";
  EXPECT_TRUE(OnlyTheLoaderChangedFlash(*arc_));
  EXPECT_FALSE(std::filesystem::exists(host_ / "WriteSF600.Dbg"));
}

TEST_F(Burn, JClearGivesTheRunCodeOfTheFailingStep) {
  struct Case {
    const char* name;
    std::function<void(simarc::Target&)> fault;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      // The first command run of the call: 0x10000 plus the step.
      {"halts without answering", [](simarc::Target& t) { t.memory().faults().dropped_store = LOADER_MAILBOX_600; },
       0x10009},
      {"erase fails", [](simarc::Target& t) { t.memory().faults().erase_fails = true; }, 0x5301},
      {"controller stays busy", [](simarc::Target& t) { t.memory().faults().stays_busy = true; }, 0x5303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(arc_->target());
    EXPECT_EQ(TC(JClear)(600), c.code);
    arc_->target().memory().faults() = {};
  }
}

TEST_F(Burn, ALoaderThatNeverHaltsTimesOutWithNoThreadLeft) {
  const int threads = ThreadCount();
  arc_->target().core().never_halt = true;
  std::thread timer = RunOutTheWait(clock_);
  EXPECT_EQ(TC(JClear)(600), 0x1000Cu);
  timer.join();
  EXPECT_EQ(ThreadCount(), threads) << "the poller was stopped and joined before the probe closed";

  timer = RunOutTheWait(clock_);
  EXPECT_EQ(BurnProgram("burn", 600, 0), 5u);
  timer.join();
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
}  // namespace tctest
