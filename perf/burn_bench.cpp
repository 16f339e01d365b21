// Benchmark of BurnData (TargetCtl): the large burn program (448 KB of flash) programmed through
// the stand-in flash loader on the simulated probe and ARC target. Prints the host time, the
// probe exchanges that carry data (memory and register reads and writes) with their bytes,
// counted apart from the run-state polls and the other exchanges, and the time those data
// exchanges would need on the probe's USB full-speed link at its best bulk rate. Not a test:
// perf/run.sh runs it.
//
//   burn_bench [series]     (default 600)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/sim_bus.h"
#include "probe_protocol.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/elf_image.h"
#include "sim/jtag_probe.h"
#include "targetctl/TargetCtl.h"

namespace {

constexpr const char* kProbePath =
    "\\\\?\\usb#vid_0b6a&pid_5346#5&1a2b3c&0&2#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";
// Bulk data of a USB full-speed link at best, bytes per second.
constexpr double kFullSpeedBytesPerSecond = 1.2e6;
// Command and status blocks of every exchange.
constexpr std::size_t kFrameBytes = PROBE_COMMAND_SIZE + PROBE_STATUS_SIZE;

struct Tally {
  std::size_t exchanges = 0;
  std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int series = argc > 1 ? std::atoi(argv[1]) : 600;
  const std::filesystem::path fixtures = TOOLKIT_ARC_FIXTURES;
  const std::filesystem::path work = std::filesystem::temp_directory_path() / ("burn_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  // The loaders are the ones the build put beside this program.
  const std::filesystem::path program = work / "burn-large.elf";
  std::filesystem::copy_file(fixtures / "burn-large.elf", program);

  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto arc = std::make_shared<simarc::ArcProbeTarget>();
  auto probe = std::make_shared<sim::JtagProbe>(arc);
  probe->turn_journal_on();
  probe->attach_usb(bus, kProbePath);

  std::string path = program.string();
  const auto started = std::chrono::steady_clock::now();
  const uint32_t result = BurnData(path.data(), series, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The flash must hold the program, or the figures mean nothing.
  const simarc::ElfImage image = simarc::read_elf_file(path);
  const simarc::ElfSegment& code = image.segments.at(0);
  std::vector<uint8_t> flash(code.bytes.size());
  const bool programmed = result == 0 && arc->target().memory().probe_read(code.vaddr, flash.data(), flash.size()) &&
                          flash == code.bytes;

  Tally data, polls, other;
  for (const sim::ProbeCall& call : probe->journal()) {
    Tally& t = call.opcode == PROBE_OP_READ_MEM || call.opcode == PROBE_OP_WRITE_MEM ? data
               : call.opcode == PROBE_OP_RUN_STATE                                   ? polls
                                                                                     : other;
    ++t.exchanges;
    t.bytes += kFrameBytes + call.payload.size() + call.data.size();
  }
  std::printf("BurnData of %s (%zu bytes of flash), series %d: result %u, flash %s\n", program.filename().c_str(),
              code.bytes.size(), series, result, programmed ? "holds the program" : "DIFFERS");
  std::printf("  host time                          %10.3f s\n", seconds);
  std::printf("  data exchanges (memory, registers) %10zu  %12zu bytes\n", data.exchanges, data.bytes);
  std::printf("  run-state polls                    %10zu  %12zu bytes\n", polls.exchanges, polls.bytes);
  std::printf("  other exchanges                    %10zu  %12zu bytes\n", other.exchanges, other.bytes);
  std::printf("  data exchanges on USB full speed   %10.3f s at %.1f MB/s\n",
              static_cast<double>(data.bytes) / kFullSpeedBytesPerSecond, kFullSpeedBytesPerSecond / 1e6);
  // Counts of a journal that dropped requests are short.
  if (probe->journal_dropped() > 0) {
    std::printf("  the journal kept the first %zu requests of %zu: the counts are short\n", probe->journal().size(),
                probe->journal().size() + probe->journal_dropped());
  }

  std::filesystem::remove_all(work);
  return programmed && probe->journal_dropped() == 0 ? 0 : 1;
}
