// What the flash-programming tests read back from the simulated bench: the loader commands as
// the probe carried them into the mailbox, the target's memories, and the programs' segments as
// the ELF files hold them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Threads of this process: a command that leaves a thread behind shows here. A thread is
// started and joined first, so that helper threads a runtime starts with the first thread (the
// ThreadSanitizer's) are there in every count.
inline int ThreadCount() {
  std::thread([] {}).join();
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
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
