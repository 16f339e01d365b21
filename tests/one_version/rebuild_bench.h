// The simulated bench the tests of this folder run the calls and the dialogs on, and the builds of
// a program they rebuild under them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "recording_prompt.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/isp_chip.h"
#include "sim/jtag_probe.h"

namespace oneversion {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kFlash = 0x80000000, kSqi = 0x88000000, kSdram = 0xB0000000, kFlashSize = 512 * 1024;

Bytes Pattern(std::size_t n, uint8_t seed);
// The file's bytes; none when it is not a regular file.
Bytes FileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// One build of the program: .text in the internal flash, .rodata right after it, .sqi in the SQI
// flash, .data in RAM and, with `sdram`, .sdram in SDRAM (last in the file, so the other sections
// lie where they lie without it). A build with another .text size has its .rodata and everything
// after it elsewhere in the file and in the flash; one with the same size and another seed has the
// same layout with other bytes.
Bytes Program(std::size_t textSize, uint8_t seed, uint32_t entry, bool sdram = false);

// A burn-data file of one record, for the merge.
Bytes BurnDataFile(uint32_t entry, uint32_t address, const Bytes& data);

// A host folder with the flash loaders and the chip list, the JTAG probe with the ARC target, and
// the chip's update mode on the same target. One bench at a time: the host folder is the
// process's.
class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  std::filesystem::path host() const { return host_; }
  testsupport::RecordingPrompt& prompt() { return prompt_; }
  std::string program() const { return (host_ / "prog" / "app.elf").string(); }
  // The internal flash when anything was written into it, else nothing.
  Bytes Flash();
  // The SDRAM controller's configuration word when a program set it up (else nothing), then the
  // first 0x40 bytes of SDRAM.
  Bytes Sdram();

 private:
  std::filesystem::path host_;
  testsupport::RecordingPrompt prompt_;
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = std::make_shared<simarc::ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  std::shared_ptr<simarc::IspChip> chip_ = std::make_shared<simarc::IspChip>(arc_->target(), arc_);
};

}  // namespace oneversion
