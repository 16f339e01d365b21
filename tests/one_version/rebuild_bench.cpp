/*
 * Builds the test inputs and the simulated bench. Program lays out an ELF with build_elf, and
 * BurnDataFile writes a one-record burn-data file. Bench makes a private host folder with logs and
 * loaders, then puts the JTAG probe and the update-mode chip, both driving one ARC target, on one
 * simulated bus. The constructor sets process-wide state (the host folder and the log variable)
 * that the destructor resets, so benches must not overlap.
 */
#include "rebuild_bench.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "Frame.h"
#include "elf_writer.h"
#include "flash_bench.h"
#include "formatted_dat.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "targetctl/TargetCtl.h"

namespace oneversion {

namespace fs = std::filesystem;
namespace elf = testsupport::elf;

namespace {

const std::string kChipPath = "\\\\?\\usb#vid_7a41&pid_0101#6&2b3c4d&0&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";

}  // namespace

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes bytes(n);
  // The byte wraps mod 256. At i = 256 the term i * 7 is 1792, a multiple of 256, so the i >> 8
  // term makes that byte seed + 1 rather than a repeat of byte 0.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

Bytes FileBytes(const fs::path& path) {
  std::error_code ec;
  // A missing path or a directory gives an empty vector before the shared reader is ever called.
  if (!fs::is_regular_file(path, ec)) return {};
  return tctest::FileBytes(path);
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) { tctest::WriteFileBytes(path, bytes); }

Bytes Program(std::size_t textSize, uint8_t seed, uint32_t entry, bool sdram) {
  testsupport::ElfImage image;
  image.entry = entry;
  // .rodata starts where .text ends: a 0x400-byte .text puts it at 0x80000500, and a 0x440-byte
  // one puts it at 0x80000540.
  const uint32_t rodata = 0x80000100 + static_cast<uint32_t>(textSize);
  image.sections = {
      {".text", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_EXECINSTR, 0x80000100, Pattern(textSize, seed), 0, 0, 4},
      {".rodata", elf::SHT_PROGBITS, elf::SHF_ALLOC, rodata, Pattern(32, seed + 1), 0, 0, 4},
      {".sqi", elf::SHT_PROGBITS, elf::SHF_ALLOC, kSqi, Pattern(0x300, seed + 2), 0, 0, 4},
      {".data", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_WRITE, 0x90000000, Pattern(16, seed + 3), 0, 0, 4},
  };
  testsupport::ElfSegment code;
  code.flags = elf::PF_R | elf::PF_X;
  code.vaddr = 0x80000100;
  // Segment section numbers count from 1, because build_elf keeps index 0 for the null section
  // header, so 1..2 covers .text plus .rodata.
  code.first_section = 1;
  code.last_section = 2;
  testsupport::ElfSegment sqi;
  sqi.vaddr = kSqi;
  sqi.first_section = sqi.last_section = 3;
  testsupport::ElfSegment data;
  data.flags = elf::PF_R | elf::PF_W;
  data.vaddr = 0x90000000;
  data.first_section = data.last_section = 4;
  image.segments = {code, sqi, data};
  if (sdram) {
    image.sections.push_back({".sdram", elf::SHT_PROGBITS, elf::SHF_ALLOC, kSdram, Pattern(0x40, seed + 4), 0, 0, 4});
    testsupport::ElfSegment table;
    table.vaddr = kSdram;
    table.first_section = table.last_section = 5;
    image.segments.push_back(table);
  }
  return testsupport::build_elf(image).bytes;
}

Bytes BurnDataFile(uint32_t entry, uint32_t address, const Bytes& data) {
  Bytes bytes;
  (void)formatted_dat::put_header(bytes, entry, {});
  (void)formatted_dat::put_record(bytes, address, data);
  formatted_dat::put_terminator(bytes);
  return bytes;
}

Bench::Bench() {
  host_ = fs::temp_directory_path() / ("one-version-" + std::to_string(getpid()));
  fs::remove_all(host_);
  fs::create_directories(host_ / "prog");
  fs::create_directories(host_ / "log");
  platform::set_host_folder(host_.string() + "/");
  setenv("TOOLKIT_LOG_DIR", (host_ / "log").c_str(), 1);
  tctest::CopyLoaders(host_);
  const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
  if (source) fs::copy_file(fs::path(source) / "targetctl" / "ChipConfig.xml", host_ / "ChipConfig.xml");
  // The journal is switched on before the probe attaches, so Flash can tell a flash nothing was
  // written to from one that was written.
  arc_->target().memory().turn_flash_journal_on();
  probe_->attach_usb(bus_, tctest::kProbePath);
  chip_->attach_usb(bus_, kChipPath);
}

Bench::~Bench() {
  CloseDevice(0);
  tc::Unload();
  unsetenv("TOOLKIT_LOG_DIR");
  platform::set_host_folder("");
  fs::remove_all(host_);
}

Bytes Bench::Flash() {
  if (arc_->target().memory().flash_journal().empty()) return {};
  return tctest::TargetBytes(*arc_, kFlash, kFlashSize);
}

Bytes Bench::Sdram() {
  Bytes bytes;
  const std::optional<uint32_t> config = arc_->target().memory().sdram_config();
  if (config) formatted_dat::put_u32(bytes, *config);
  const Bytes memory = tctest::TargetBytes(*arc_, kSdram, 0x40);
  bytes.insert(bytes.end(), memory.begin(), memory.end());
  return bytes;
}

}  // namespace oneversion
