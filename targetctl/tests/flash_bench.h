// What the flash-programming tests read back from the simulated bench: the loader commands as
// the probe carried them into the mailbox, the target's memories, and the programs' segments as
// the ELF files hold them.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "arc_fixture.h"
#include "loader_mailbox.h"
#include "platform/clock.h"
#include "probe_protocol.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/elf_image.h"
#include "sim/jtag_probe.h"

namespace tctest {

// The stand-in loaders, copied into the folder where the library looks for them.
inline void CopyLoaders(const std::filesystem::path& host) {
  const std::filesystem::path from = arcfixture::folder() + "/loaders";
  for (const char* name : {"WriteSF100.elf", "WriteSF500.elf", "WriteSF600.elf", "WriteSF700.elf", "WriteSF3000.elf",
                           "WriteSF3008.elf", "QV08_Init_Sdram_RWN.elf"})
    std::filesystem::copy_file(from / name, host / name, std::filesystem::copy_options::overwrite_existing);
}

// One loader command: the words the host wrote into the mailbox before starting the loader.
struct MailboxCmd {
  uint32_t start = 0, len = 0, low = 0, high = 0;
  bool operator==(const MailboxCmd&) const = default;
};

inline uint32_t LeWord(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// The commands in the probe's journal, from the writes of nStartAddr (which open a command) and
// of the three words after it.
inline std::vector<MailboxCmd> MailboxCommands(const std::vector<sim::ProbeCall>& journal, uint32_t mailbox) {
  std::vector<MailboxCmd> commands;
  for (const sim::ProbeCall& call : journal) {
    if (call.opcode != PROBE_OP_WRITE_MEM || call.param != PROBE_SPACE_MEMORY) continue;
    if (call.payload.size() != PROBE_MEM_HEAD_SIZE + 4) continue;
    const uint32_t address = LeWord(&call.payload[PROBE_MEM_ADDRESS]);
    const uint32_t value = LeWord(&call.payload[PROBE_MEM_HEAD_SIZE]);
    if (address == mailbox + LOADER_START_ADDR) commands.push_back({value});
    if (commands.empty()) continue;
    if (address == mailbox + LOADER_LEN) commands.back().len = value;
    if (address == mailbox + LOADER_LOW) commands.back().low = value;
    if (address == mailbox + LOADER_HIGH) commands.back().high = value;
  }
  return commands;
}

// Bytes of a target memory as the probe reads them.
inline std::vector<uint8_t> TargetBytes(simarc::ArcProbeTarget& arc, uint32_t address, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  if (!arc.target().memory().probe_read(address, bytes.data(), count)) bytes.clear();
  return bytes;
}

// A segment's p_memsz bytes as they belong in target memory.
inline std::vector<uint8_t> SegmentBytes(const simarc::ElfSegment& segment) {
  std::vector<uint8_t> bytes = segment.bytes;
  bytes.resize(segment.memsz, 0);
  return bytes;
}

inline simarc::ElfImage BurnImage(const std::string& program = "burn") {
  return simarc::read_elf_file(arcfixture::elf_path(program));
}

// The mailbox words of a program's flash segment sent in blocks of `block` bytes: the first
// `erasing` blocks carry [low, high), the others 0 and 0.
inline constexpr uint32_t kEveryBlock = 0xFFFFFFFF;
inline std::vector<MailboxCmd> Blocks(uint32_t start, uint32_t size, uint32_t block, uint32_t erasing, uint32_t low,
                                      uint32_t high) {
  std::vector<MailboxCmd> commands;
  for (uint32_t pos = 0, n = 0; pos < size; pos += block, ++n)
    commands.push_back({start + pos, std::min(block, size - pos), n < erasing ? low : 0u, n < erasing ? high : 0u});
  return commands;
}

// True when every change of internal flash was made by the flash controller (the loader).
inline bool OnlyTheLoaderChangedFlash(simarc::ArcProbeTarget& arc) {
  for (const simarc::FlashRecord& r : arc.target().memory().flash_journal())
    if (r.writer != simarc::FlashWriter::Controller) return false;
  return !arc.target().memory().flash_journal().empty();
}

// How many bytes of `got` differ from `expected` (lengths apart count as differing bytes too).
inline std::size_t DifferingBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
  const std::size_t common = std::min(got.size(), expected.size());
  std::size_t n = std::max(got.size(), expected.size()) - common;
  for (std::size_t i = 0; i < common; ++i) n += got[i] != expected[i];
  return n;
}

// The ARC target, calling a test's hook when it is started (RUN) for the nth time since the hook
// was set: the flash loader is started once for each of its commands.
class StartHookTarget : public simarc::ArcProbeTarget {
 public:
  void AtStart(int n, std::function<void()> hook) {
    starts_ = 0;
    at_ = n;
    hook_ = std::move(hook);
  }
  uint8_t run() override {
    if (++starts_ == at_ && hook_) hook_();
    return ArcProbeTarget::run();
  }

 private:
  int starts_ = 0;
  int at_ = 0;
  std::function<void()> hook_;
};

// How a program file is replaced while it is being burnt: a newer build renamed over it (as a
// linker or a copy to a temporary name does), written into the same file (as cp does), or the
// same file cut to half its length.
enum class Replacement { RenamedOver, WrittenInPlace, CutShort };

struct ReplacementCase {
  const char* name;
  Replacement how;
  bool burnt;  // the burn goes through with the version it opened; otherwise it fails
};
inline constexpr ReplacementCase kReplacements[] = {
    {"renamed over", Replacement::RenamedOver, true},
    {"written in place", Replacement::WrittenInPlace, false},
    {"cut short", Replacement::CutShort, false},
};
// The loader start at which the tests replace the file: four blocks of the large burn program
// are in flash by then on series 600, ten more to come.
inline constexpr int kReplacedAtStart = 5;

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A newer build of the program at `path`: the same headers, every byte of its first segment
// changed, and four bytes more at the end of the file.
inline std::vector<uint8_t> NewerBuild(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = FileBytes(path);
  constexpr std::size_t kFirstHeader = 52, kOffset = 4, kFilesz = 16;
  const uint32_t offset = LeWord(&bytes[kFirstHeader + kOffset]);
  const uint32_t size = LeWord(&bytes[kFirstHeader + kFilesz]);
  for (uint32_t i = 0; i < size; ++i) bytes[offset + i] ^= 0xA5;
  bytes.insert(bytes.end(), 4, 0);
  return bytes;
}

inline void Replace(const std::filesystem::path& path, Replacement how, const std::vector<uint8_t>& newer) {
  switch (how) {
    case Replacement::RenamedOver: {
      const std::filesystem::path temporary = path.string() + ".new";
      WriteFileBytes(temporary, newer);
      std::filesystem::rename(temporary, path);
      break;
    }
    case Replacement::WrittenInPlace: WriteFileBytes(path, newer); break;
    case Replacement::CutShort: std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2); break;
  }
}

// Puts a StartHookTarget behind the probe in place of `arc`, before anything ran on it.
inline std::shared_ptr<StartHookTarget> HookStarts(sim::JtagProbe& probe, std::shared_ptr<simarc::ArcProbeTarget>& arc) {
  auto target = std::make_shared<StartHookTarget>();
  probe.set_target(target);
  arc = target;
  return target;
}

// Replaces the program file at `path` by its newer build as `how` says when the target is started
// for the kReplacedAtStart-th time; `replaced` tells that it happened.
inline void ReplaceAtStart(StartHookTarget& target, const std::filesystem::path& path, Replacement how,
                           bool& replaced) {
  target.AtStart(kReplacedAtStart, [path, how, newer = NewerBuild(path), &replaced] {
    Replace(path, how, newer);
    replaced = true;
  });
}

// Threads of this process: a command that leaves a thread behind shows here. A thread is
// started and joined first, so that helper threads a runtime starts with the first thread (the
// ThreadSanitizer's) are there in every count. A thread just joined (that one, or a worker the
// command joined) may still be listed for a moment: the count is taken once it holds still.
inline int ThreadCount() {
  std::atomic<pid_t> helper{0};
  std::thread([&helper] { helper = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::filesystem::path gone = "/proc/self/task/" + std::to_string(helper.load());
  for (int look = 0; look < 1000 && std::filesystem::exists(gone); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto count = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  int n = count();
  for (int look = 0; look < 500; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int again = count();
    if (again == n) break;
    n = again;
  }
  return n;
}

// Moves the virtual clock past the loader's limit (8000 ms) once a wait on it has begun, after
// `meanwhile` has run.
inline std::thread RunOutTheWait(platform::VirtualClock& clock, std::function<void()> meanwhile = {}) {
  return std::thread([&clock, meanwhile] {
    while (clock.waiters() == 0) std::this_thread::yield();
    if (meanwhile) meanwhile();
    clock.advance_ms(8000);
  });
}

}  // namespace tctest
