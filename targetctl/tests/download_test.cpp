// The debugger's download: the phases the project's download calls back (CDebugger::DownloadCode)
// on a debugger from ConnectDebug, through JtagPod to the simulated probe and ARC target, whose
// stand-in loaders program its flash.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Debugger.h"
#include "Frame.h"
#include "devices/sim_bus.h"
#include "elf_writer.h"
#include "flash_bench.h"
#include "jtagpod/jtagpod.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "symbase/BaseException.h"
#include "symbase/ErrorCodes.h"
#include "symbase/ProjectMngr.h"
#include "targetctl/TargetCtl.h"

namespace tctest {
namespace {

// The burn program's flash segment: code and table from 0x80000100, 0x90d4 bytes.
constexpr uint32_t kFlashStart = 0x80000100;
constexpr uint32_t kFlashEnd = 0x800091D4;
// Fields of an ELF32 program header.
constexpr std::size_t kPOffset = 4, kPFilesz = 16, kPMemsz = 20;

struct Phase {
  uint32_t type;
  int step;
  bool operator==(const Phase&) const = default;
};
struct Progress {
  uint32_t percent, total;
  std::string text;
  uint32_t length;
  bool operator==(const Progress&) const = default;
};
std::vector<Phase> g_phases;
std::vector<Progress> g_progress;
bool g_progressThrows = false;

bool TK_STDCALL RecordPhase(PFN_UPDATER updater, void* debugger, uint32_t nType, int step) {
  g_phases.push_back({nType, step});
  return CDebugger::DownloadCode(updater, debugger, nType, step);
}

bool TK_STDCALL RecordProgress(uint32_t percent, uint32_t total, const char* text, uint32_t length) {
  if (g_progressThrows) throw std::runtime_error("host callback failed");
  g_progress.push_back({percent, total, text, length});
  return true;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_->turn_journal_on();
    arc_->target().memory().turn_flash_journal_on();
    probe_->attach_usb(bus_, kProbePath);
    host_ = std::filesystem::temp_directory_path() / ("targetctl-download-" + std::to_string(getpid()));
    std::filesystem::create_directories(host_ / "log");
    platform::set_host_folder(host_.string());
    setenv("TOOLKIT_LOG_DIR", (host_ / "log").c_str(), 1);
    CopyLoaders(host_);
    g_phases.clear();
    g_progress.clear();
    g_progressThrows = false;
  }
  void TearDown() override {
    CloseDevice(0);
    tc::Unload();
    tc::StoreLogFlag(0);
    unsetenv("TOOLKIT_LOG_DIR");
    platform::set_host_folder("");
    std::filesystem::remove_all(host_);
  }

  // A copy of a committed program in the host folder, opened as a project and connected.
  void Connect(const std::string& program, uint32_t nType) {
    path_ = (host_ / (program + ".elf")).string();
    std::filesystem::copy_file(arcfixture::elf_path(program), path_, std::filesystem::copy_options::overwrite_existing);
    int prj = 0, dbg = 0;
    ASSERT_EQ(OpenProject(path_.data(), &prj), 0u);
    ASSERT_EQ(ConnectDebug(0, prj, &dbg, static_cast<int>(nType)), 0u);
    project_ = tc::FindProject(prj);
    debugger_ = tc::Reg().debuggers.at(dbg).get();
    debugger_->m_usbProbe.nType = nType;
    probe_->clear_journal();
    arc_->target().memory().clear_flash_journal();
  }
  bool RunDownload(uint32_t nType) { return project_->xDownloadCodeBySegment(RecordPhase, RecordProgress, debugger_, nType); }
  // The download's failure code (0 when it went through).
  uint32_t DownloadCode(uint32_t nType) {
    try {
      EXPECT_TRUE(RunDownload(nType));
    } catch (const CBaseException& e) {
      return e.GetErrCode();
    }
    return 0;
  }
  std::vector<MailboxCmd> Commands(uint32_t mailbox = LOADER_MAILBOX_600) {
    return MailboxCommands(probe_->journal(), mailbox);
  }
  std::string Log() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(host_ / "log")) {
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<StartHookTarget> target_ = std::make_shared<StartHookTarget>();
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = target_;
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  std::filesystem::path host_;
  std::string path_;
  tc::SharedProject project_;
  CDebugger* debugger_ = nullptr;
};

TEST_F(Download, Series600WritesTheLoaderThenTheProgram) {
  tc::StoreLogFlag(1);
  Connect("burn", 600);
  ASSERT_TRUE(RunDownload(600));
  EXPECT_EQ(g_phases, (std::vector<Phase>{{600, 0}, {600, 1}}));

  // The loader in RAM, the flash segment through it, the other segments through the probe.
  const simarc::ElfImage loader = simarc::read_elf_file((host_ / "WriteSF600.elf").string());
  for (const simarc::ElfSegment& s : loader.segments)
    EXPECT_EQ(TargetBytes(*arc_, s.vaddr, s.memsz), SegmentBytes(s)) << std::hex << s.vaddr;
  const simarc::ElfImage image = BurnImage();
  ASSERT_EQ(image.segments.size(), 4u);
  for (const simarc::ElfSegment& s : image.segments)
    EXPECT_EQ(TargetBytes(*arc_, s.vaddr, s.memsz), SegmentBytes(s)) << std::hex << s.vaddr;
  EXPECT_EQ(TargetBytes(*arc_, 0x80000000, 0x100), std::vector<uint8_t>(0x100, 0xFF)) << "erased, no head record";

  // Only the very first block of the phase carries the erase range.
  EXPECT_EQ(Commands(), Blocks(kFlashStart, kFlashEnd - kFlashStart, 0x8000, 1, kFlashStart, kFlashEnd));
  EXPECT_TRUE(OnlyTheLoaderChangedFlash(*arc_));
  const auto& journal = arc_->target().memory().flash_journal();
  EXPECT_EQ(journal.front(), (simarc::FlashRecord{simarc::FlashWriter::Controller, simarc::FlashChange::Erase,
                                                  0x80000000, 0x8000A000}));

  // One report per counted segment, RAM segments included.
  const uint32_t total = 0x90D4 + 0x20 + 0x20 + 0xC;
  std::vector<Progress> expected;
  uint32_t done = 0;
  for (uint32_t size : {0x90D4u, 0x20u, 0x20u, 0xCu}) {
    done += size;
    expected.push_back({static_cast<uint32_t>(static_cast<double>(done) / total * 100), total, "Downloading", 11});
  }
  EXPECT_EQ(g_progress, expected);
  EXPECT_EQ(g_progress.back().percent, 100u);

  const std::string log = Log();
  EXPECT_NE(log.find("【DownFlash】: nStartAddr=0x80000100, nLen=0x00008000; nLow=0x80000100,nHigh=0x800091d4"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("【DownFlash】: nStartAddr=0x80008100, nLen=0x000010d4; nLow=0x00000000,nHigh=0x00000000"),
            std::string::npos);
  EXPECT_NE(log.find("【DownFlash】: nRes=0x5300,"), std::string::npos);
  EXPECT_NE(log.find("【xDownloadFlash】: bRet = True"), std::string::npos);
}

TEST_F(Download, EachSeriesUsesItsMailboxAndBlockSize) {
  struct Case {
    uint32_t type, mailbox, block;
  };
  for (const Case& c : {Case{100, 0x90004700, 0x1000}, Case{500, 0x90001700, 0x1000}, Case{700, 0x90004700, 0x1000},
                        Case{3000, 0x90002000, 0x8000}}) {
    SCOPED_TRACE(c.type);
    Connect("burn", c.type);
    ASSERT_TRUE(RunDownload(c.type));
    EXPECT_EQ(Commands(c.mailbox), Blocks(kFlashStart, kFlashEnd - kFlashStart, c.block, 1, kFlashStart, kFlashEnd));
    const simarc::ElfSegment flash = BurnImage().segments[0];
    EXPECT_EQ(TargetBytes(*arc_, flash.vaddr, flash.memsz), SegmentBytes(flash));
    EXPECT_TRUE(OnlyTheLoaderChangedFlash(*arc_));
    CloseDevice(0);
    tc::Unload();
  }
}

TEST_F(Download, Series3008RunsTheSdramLoaderOnlyForAProgramWithSdram) {
  Connect("burn", 3008);
  const uint64_t before = clock_.now_ms();
  ASSERT_TRUE(RunDownload(3008));
  EXPECT_EQ(g_phases, (std::vector<Phase>{{3008, 0}, {3008, 2}, {3008, 0}, {3008, 1}}));
  EXPECT_EQ(arc_->target().memory().sdram_config(), std::optional<uint32_t>(0x00C3A00Du)) << "the set-up loader ran";
  EXPECT_GE(clock_.now_ms() - before, 1000u) << "and was given its second";
  const simarc::ElfSegment sdram = BurnImage().segments[2];
  EXPECT_EQ(TargetBytes(*arc_, sdram.vaddr, sdram.memsz), SegmentBytes(sdram));
  CloseDevice(0);
  tc::Unload();

  arc_ = std::make_shared<simarc::ArcProbeTarget>();
  probe_->set_target(arc_);
  Connect("flash", 3008);
  const uint64_t start = clock_.now_ms();
  ASSERT_TRUE(RunDownload(3008));
  EXPECT_EQ(g_phases.size(), 8u);
  EXPECT_FALSE(arc_->target().memory().sdram_config().has_value()) << "no SDRAM section: nothing run";
  EXPECT_EQ(clock_.now_ms(), start);
}

// Whether a file descriptor of this process is open on `path`.
bool OpenHere(const std::filesystem::path& path) {
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == wanted && !ec) return true;
  }
  return false;
}

// Series 3008 opens the program in its SDRAM phase and writes it from that opening in its program
// phase; the opening goes with the download's end, the program phase or a phase that fails (after
// which the project's download calls none).
TEST_F(Download, Series3008HoldsItsProgramFromTheSdramPhaseToTheDownloadsEnd) {
  Connect("burn", 3008);
  ASSERT_TRUE(RunDownload(3008));
  EXPECT_FALSE(OpenHere(path_)) << "let go after the program phase";

  ASSERT_TRUE(CDebugger::DownloadCode(nullptr, debugger_, 3008, 2));
  EXPECT_TRUE(OpenHere(path_)) << "held for the program phase";
  ASSERT_TRUE(CDebugger::DownloadCode(nullptr, debugger_, 3008, 0));
  EXPECT_TRUE(OpenHere(path_)) << "held across the flash loader's phase";
  std::filesystem::remove(host_ / "QV08_Init_Sdram_RWN.elf");
  EXPECT_THROW(CDebugger::DownloadCode(nullptr, debugger_, 3008, 0), CBaseException);
  EXPECT_FALSE(OpenHere(path_)) << "let go after a phase that failed";
}

TEST_F(Download, ASelectionFileWithBitZeroWritesOnlyTheSelectedRecords) {
  Connect("burn", 600);
  uint32_t count = 0;
  ASSERT_EQ(GetSectionlist(path_.data(), nullptr, &count, 0), 0u);
  std::vector<_NameSections> records(count);
  ASSERT_EQ(GetSectionlist(path_.data(), records.data(), &count, 0), 0u);
  ASSERT_EQ(count, 2u);
  ASSERT_STREQ(records[1].name, ".rodata");
  records[1].valid = 0;

  // Bit 0 clear: the file is ignored.
  ASSERT_EQ(IDE_SaveSectionsSelInfo(path_.data(), records.data(), count, 0x2), 0u);
  ASSERT_TRUE(RunDownload(600));
  EXPECT_EQ(Commands(), Blocks(kFlashStart, kFlashEnd - kFlashStart, 0x8000, 1, kFlashStart, kFlashEnd));

  // Bit 0 set: .text alone, with the erase range of the selection; the RAM parts still go.
  arc_->target().memory().clear_flash_journal();
  probe_->clear_journal();
  g_progress.clear();
  ASSERT_EQ(IDE_SaveSectionsSelInfo(path_.data(), records.data(), count, 0x1), 0u);
  ASSERT_TRUE(RunDownload(600));
  EXPECT_EQ(Commands(), (std::vector<MailboxCmd>{{kFlashStart, 0xD4, kFlashStart, 0x800001D4}}));
  EXPECT_EQ(g_progress, (std::vector<Progress>{{100, 0xD4, "Downloading", 11}}));
  const simarc::ElfImage image = BurnImage();
  EXPECT_EQ(TargetBytes(*arc_, 0x800001D4, 0x10), std::vector<uint8_t>(0x10, 0xFF)) << ".rodata left erased";
  EXPECT_EQ(TargetBytes(*arc_, kFlashStart, 0xD4),
            std::vector<uint8_t>(image.segments[0].bytes.begin(), image.segments[0].bytes.begin() + 0xD4));
  const simarc::ElfSegment& data = image.segments[3];
  EXPECT_EQ(TargetBytes(*arc_, data.vaddr, data.memsz), SegmentBytes(data));
}

TEST_F(Download, LoaderFailuresFailThePhaseWithNoThreadLeft) {
  struct Case {
    const char* name;
    std::function<void(simarc::Target&)> fault;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"halts without answering", [](simarc::Target& t) { t.memory().faults().dropped_store = LOADER_MAILBOX_600; },
       "【DownFlash】: nRes=0x0,"},
      {"erase fails", [](simarc::Target& t) { t.memory().faults().erase_fails = true; }, "【DownFlash】: nRes=0x5301,"},
      {"program fails", [](simarc::Target& t) { t.memory().faults().program_fails = true; },
       "【DownFlash】: nRes=0x5302,"},
  };
  tc::StoreLogFlag(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect("burn", 600);
    const int threads = ThreadCount();
    c.fault(arc_->target());
    EXPECT_EQ(DownloadCode(600), symerr::kDownloadRefused.code);
    EXPECT_EQ(g_progress.size(), 0u);
    EXPECT_EQ(Commands().size(), 1u) << "the first block fails the phase";
    EXPECT_NE(Log().find(c.logged), std::string::npos);
    EXPECT_NE(Log().find("【xDownloadFlash】: bRet = False"), std::string::npos);
    EXPECT_EQ(ThreadCount(), threads);
    CloseDevice(0);
    tc::Unload();
    arc_->target().memory().faults() = {};
  }
}

// The download of a run call that the host stops runs no program on the target after the Stop:
// no further block's command starts the loader, and the SDRAM set-up program is not started (one
// the Stop finds running is halted). The download is refused, and the target is halted.
TEST_F(Download, AStopEndsTheDownloadWithNoLoaderRunAfterIt) {
  struct Case {
    const char* name;
    uint32_t type;
    int stopAtStart;  // the loader start during which the Stop comes; 0: before the download
    std::size_t runs;   // the loader starts in all
  };
  const Case cases[] = {
      {"before the download", 600, 0, 0},
      {"during the first of two flash blocks", 600, 1, 1},
      {"while the SDRAM set-up program runs", 3008, 1, 1},
  };
  const auto runs = [this] {
    return static_cast<std::size_t>(std::count_if(probe_->journal().begin(), probe_->journal().end(),
                                                  [](const sim::ProbeCall& c) { return c.opcode == PROBE_OP_RUN; }));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect("burn", c.type);
    {
      CDebugger::RunCall call(*debugger_);
      if (c.stopAtStart == 0) {
        EXPECT_EQ(debugger_->StopImp(), 0u);
      } else {
        target_->AtStart(c.stopAtStart, [this] { EXPECT_EQ(debugger_->StopImp(), 0u); });
      }
      EXPECT_EQ(DownloadCode(c.type), symerr::kDownloadRefused.code);
      target_->AtStart(0, {});
    }
    EXPECT_EQ(runs(), c.runs) << "loader starts";
    EXPECT_NE(arc_->target().run_state(), 0u) << "the target is halted";
    CloseDevice(0);
    tc::Unload();
  }
}

// After a phase whose commands all succeeded the mailbox still says 0x5300: a loader that then
// halts without writing its status must not pass for one that programmed its block.
TEST_F(Download, ABlockAfterOneThatSucceededMustAnswerForItself) {
  Connect("burn", 600);
  ASSERT_EQ(DownloadCode(600), 0u);
  arc_->target().memory().faults().dropped_store = LOADER_MAILBOX_600;
  EXPECT_EQ(DownloadCode(600), symerr::kDownloadRefused.code);
}

TEST_F(Download, ALoaderThatNeverHaltsRunsOutItsWait) {
  Connect("burn", 600);
  const int threads = ThreadCount();
  arc_->target().core().never_halt = true;
  std::thread timer = RunOutTheWait(clock_);
  EXPECT_EQ(DownloadCode(600), symerr::kDownloadRefused.code);
  timer.join();
  EXPECT_EQ(ThreadCount(), threads) << "the poller was stopped and joined";
  EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(Download, ATimeOutFlagEndsThePollerWithoutASignal) {
  Connect("burn", 600);
  arc_->target().core().never_halt = true;
  CDebugger::m_bTimeout = true;  // left from an earlier run: not this command's
  std::thread timer = RunOutTheWait(clock_, [] {
    CDebugger::m_bTimeout = true;
    while (CDebugger::m_bTimeout) std::this_thread::yield();  // the poller took it and ended
  });
  EXPECT_EQ(DownloadCode(600), symerr::kDownloadRefused.code);
  timer.join();
  EXPECT_FALSE(CDebugger::m_bTimeout);
}

TEST_F(Download, AMissingSdramLoaderFailsEveryPhaseWithTheModelsException) {
  Connect("burn", 600);
  std::filesystem::remove(host_ / "QV08_Init_Sdram_RWN.elf");
  EXPECT_EQ(DownloadCode(600), 2u) << "the system's number for a missing file";
  EXPECT_EQ(g_phases, (std::vector<Phase>{{600, 0}}));
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(arc_->target().memory().flash_journal().empty());
}

TEST_F(Download, AFailingProgressCallbackLeavesWithTheProgressCode) {
  Connect("burn", 600);
  g_progressThrows = true;
  EXPECT_EQ(DownloadCode(600), symerr::kProgressFailed.code);
}

// A program whose flash segment cannot be what it says is refused before any loader command.
TEST_F(Download, AMalformedSegmentIsRefusedBeforeAnyCommand) {
  struct Case {
    const char* name;
    std::size_t field;  // offset in the first program header
    uint32_t value;
  };
  const Case cases[] = {
      {"file size above memory size", kPFilesz, 0x9200},
      {"memory past the flash's 16 MiB", kPMemsz, 0x01000000},
      {"bytes past the end of the file", kPOffset, 0x9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect("burn", 600);
    // The project read its twin; the download reads the program file itself.
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(52 + c.field);
    const char bytes[4] = {static_cast<char>(c.value), static_cast<char>(c.value >> 8),
                           static_cast<char>(c.value >> 16), static_cast<char>(c.value >> 24)};
    file.write(bytes, 4);
    file.close();
    EXPECT_EQ(DownloadCode(600), symerr::kDownloadRefused.code);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(arc_->target().memory().flash_journal().empty());
    CloseDevice(0);
    tc::Unload();
  }
}

// The program file replaced while its flash segment goes in block by block: the flash holds the
// version the phase opened, whole, or the phase fails.
TEST_F(Download, AProgramReplacedDuringTheDownloadGoesInAsOneVersionOrFails) {
  const simarc::ElfImage opened = BurnImage("burn-large");
  const simarc::ElfSegment& flash = opened.segments[0];
  for (const ReplacementCase& c : kReplacements) {
    SCOPED_TRACE(c.name);
    Connect("burn-large", 600);
    bool replaced = false;
    ReplaceAtStart(*target_, path_, c.how, replaced);
    EXPECT_EQ(DownloadCode(600), c.burnt ? 0u : symerr::kDownloadRefused.code);
    EXPECT_TRUE(replaced);
    if (c.burnt) {
      EXPECT_EQ(DifferingBytes(TargetBytes(*arc_, flash.vaddr, flash.memsz), SegmentBytes(flash)), 0u);
    }
    target_->AtStart(0, {});
    CloseDevice(0);
    tc::Unload();
  }
}

// The stand-alone plan on its own probe connection: the loader into RAM (mode 0), then a
// program in the mode given.
class Plan : public Download {
 protected:
  void SetUp() override {
    Download::SetUp();
    ASSERT_EQ(QV_OpenUsb(0, &handle_), 0);
    probe_adapter_ = std::make_unique<CUsbProbe>(handle_);
    const std::string loader = (host_ / "WriteSF600.elf").string();
    ASSERT_TRUE(tc::OpenLoaderProgram(loader, loader_));
    probe_adapter_->ProbeStop();
    probe_adapter_->ProbeReset(0);
    ASSERT_EQ(tc::ProgramElfByLoader(loader.c_str(), *probe_adapter_, loader_.entry, loader_.breakpoint, 600, 0), 0u);
  }
  void TearDown() override {
    QV_CloseUsb(handle_);
    Download::TearDown();
  }
  // A program of the given segments, each from one section of its own.
  std::string Write(const std::string& name, const std::vector<testsupport::ElfSegment>& segments,
                    const std::vector<testsupport::ElfSection>& sections) {
    testsupport::ElfImage image;
    image.entry = 0x80000100;
    image.sections = sections;
    image.segments = segments;
    const std::vector<uint8_t> bytes = testsupport::build_elf(image).bytes;
    const std::filesystem::path path = host_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  uint32_t Program(const std::string& path, uint32_t nType, int mode) {
    probe_->clear_journal();
    return tc::ProgramElfByLoader(path.c_str(), *probe_adapter_, loader_.entry, loader_.breakpoint, nType, mode);
  }
  static testsupport::ElfSection Bytes(const char* name, uint32_t addr, uint32_t size, uint8_t first) {
    testsupport::ElfSection s{name, testsupport::elf::SHT_PROGBITS, testsupport::elf::SHF_ALLOC, addr};
    for (uint32_t i = 0; i < size; ++i) s.bytes.push_back(static_cast<uint8_t>(first + i * 7));
    return s;
  }
  static testsupport::ElfSegment Segment(uint32_t vaddr, std::size_t section, std::optional<uint32_t> memsz = {}) {
    testsupport::ElfSegment seg;
    seg.vaddr = vaddr;
    seg.first_section = seg.last_section = section;
    seg.memsz = memsz;
    return seg;
  }

  void* handle_ = nullptr;
  std::unique_ptr<CUsbProbe> probe_adapter_;
  tc::LoaderProgram loader_;
};

TEST_F(Plan, ModeZeroErasesWithEveryBlockOfTheFirstFlashSegmentOnly) {
  // A flash segment of 0x9000 bytes of which 0x8800 come from the file, a second flash segment,
  // and a RAM segment.
  const std::string path = Write("plan.elf",
                                 {Segment(0x80000100, 1, 0x9000), Segment(0x8000A000, 2), Segment(0x90010000, 3)},
                                 {Bytes(".a", 0x80000100, 0x8800, 1), Bytes(".b", 0x8000A000, 0x100, 2),
                                  Bytes(".c", 0x90010000, 0x10, 3)});
  struct Case {
    uint32_t type, mailbox, block;
  };
  for (const Case& c : {Case{600, LOADER_MAILBOX_600, 0x8000}, Case{100, LOADER_MAILBOX_100, 0x1000}}) {
    SCOPED_TRACE(c.type);
    if (c.type != 600) {
      const std::string loader = (host_ / "WriteSF100.elf").string();
      ASSERT_TRUE(tc::OpenLoaderProgram(loader, loader_));
      ASSERT_EQ(tc::ProgramElfByLoader(loader.c_str(), *probe_adapter_, loader_.entry, loader_.breakpoint, 100, 0), 0u);
    }
    ASSERT_EQ(Program(path, c.type, tc::kPlanSegments), 0u);
    std::vector<MailboxCmd> expected = Blocks(0x80000100, 0x9000, c.block, kEveryBlock, 0x80000100, 0x8000A100);
    expected.push_back({0x8000A000, 0x100, 0, 0});
    EXPECT_EQ(Commands(c.mailbox), expected);
    const simarc::ElfImage image = simarc::read_elf_file(path);
    EXPECT_EQ(TargetBytes(*arc_, 0x8000A000, 0x100), image.segments[1].bytes);
    EXPECT_EQ(TargetBytes(*arc_, 0x90010000, 0x10), image.segments[2].bytes);

    // With the head record (the burn's mode), one erase and every byte in place, zeros for the
    // bytes of the first segment that the file does not hold.
    ASSERT_EQ(Program(path, c.type, tc::kPlanWithHead), 0u);
    std::vector<uint8_t> first = image.segments[0].bytes;
    first.resize(0x9000, 0);
    EXPECT_EQ(TargetBytes(*arc_, 0x80000100, 0x9000), first);
    EXPECT_EQ(TargetBytes(*arc_, 0x8000A000, 0x100), image.segments[1].bytes);
  }
}

// The stand-alone plan likewise: after a plan that went through, a command whose loader halts
// without its status gives step 9, not success.
TEST_F(Plan, ACommandAfterOneThatSucceededMustAnswerForItself) {
  const std::string path = Write("one.elf", {Segment(0x80000100, 1)}, {Bytes(".a", 0x80000100, 0x10, 1)});
  ASSERT_EQ(Program(path, 600, tc::kPlanSegments), 0u);
  arc_->target().memory().faults().dropped_store = LOADER_MAILBOX_600;
  const uint32_t result = Program(path, 600, tc::kPlanSegments);
  EXPECT_EQ(result & 0xFFFF, 9u) << std::hex << result;
  EXPECT_NE(result >> 16, 0u) << "a run code";
}

TEST_F(Plan, AnEmptyFirstFlashSegmentStillTakesTheEraseRange) {
  const std::string path = Write("empty-first.elf", {Segment(0x80000100, 1, 0), Segment(0x80001000, 2)},
                                 {Bytes(".none", 0x80000100, 0, 0), Bytes(".b", 0x80001000, 0x10, 5)});
  ASSERT_EQ(Program(path, 600, tc::kPlanSegments), 0u);
  EXPECT_EQ(Commands(), (std::vector<MailboxCmd>{{0x80001000, 0x10, 0, 0}}));
}

// Three hundred zero-filled flash segments of 1 MiB each (300 MiB for a 16 MiB flash): refused
// before a buffer is made or a command is sent.
TEST_F(Plan, FlashSegmentsLargerThanTheFlashAreRefusedBeforeAnyBuffer) {
  std::vector<testsupport::ElfSegment> segments(300, Segment(0x80F00000, 1, 1u << 20));
  const std::string path = Write("huge.elf", segments, {Bytes(".none", 0x80F00000, 0, 0)});
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(Program(path, 600, tc::kPlanWithHead), tc::kPlanBadFile);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(Commands().empty());
  for (const auto& call : probe_->journal()) EXPECT_NE(call.opcode, PROBE_OP_RUN) << "nothing started";
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L << 10) << "peak memory grew by KiB";
}

// The program file replaced while the burn sends its blocks: the flash holds the version the
// plan opened, whole, or the plan fails with its code for a file it cannot read.
TEST_F(Plan, AProgramReplacedDuringTheBurnGoesInAsOneVersionOrFails) {
  const simarc::ElfImage opened = BurnImage("burn-large");
  const simarc::ElfSegment& flash = opened.segments[0];
  const std::filesystem::path path = host_ / "large.elf";
  for (const ReplacementCase& c : kReplacements) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(arcfixture::elf_path("burn-large"), path,
                               std::filesystem::copy_options::overwrite_existing);
    bool replaced = false;
    ReplaceAtStart(*target_, path, c.how, replaced);
    EXPECT_EQ(Program(path.string(), 600, tc::kPlanWithHead), c.burnt ? 0u : tc::kPlanBadFile);
    EXPECT_TRUE(replaced);
    if (c.burnt) {
      EXPECT_EQ(DifferingBytes(TargetBytes(*arc_, flash.vaddr, flash.memsz), SegmentBytes(flash)), 0u);
    }
    target_->AtStart(0, {});
  }
}

TEST_F(Plan, AProgramWithoutFlashSendsTheHeadWithHighZero) {
  const std::string path = Write("ram-only.elf", {Segment(0x90010000, 1)}, {Bytes(".c", 0x90010000, 0x10, 3)});
  ASSERT_EQ(Program(path, 600, tc::kPlanWithHead), 0u);
  EXPECT_EQ(Commands(), (std::vector<MailboxCmd>{{0x80000000, 8, 0x80000000, 0}}));
  EXPECT_EQ(tc::ProgramElfByLoader(nullptr, *probe_adapter_, loader_.entry, loader_.breakpoint, 600, 1),
            tc::kPlanNoPath);
  EXPECT_EQ(Program((host_ / "none.elf").string(), 600, tc::kPlanWithHead), tc::kPlanBadFile);
}

}  // namespace
}  // namespace tctest
