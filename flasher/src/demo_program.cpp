/*
 * Builds a small fixed ELF program from four byte patterns and saves it. Elf() places each section
 * at the class's fixed address and groups them into two segments. Write() only saves those bytes
 * to a file.
 */
#include "demo_program.h"

#include "elf_writer.h"
#include "platform/whole_file.h"

namespace flasher {
namespace {

namespace elf = testsupport::elf;

// Each section gets a repeatable filler: byte i is seed + 13*i + i/256, cut to 8 bits. For
// example, seed 1 gives 1, 14, 27 and so on, so the seed is what sets each section's content
// apart.
std::vector<uint8_t> Bytes(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

}  // namespace

// The sizes are 0x400, 0x80, 0x200 and 0x20. .text starts at 0x80000100, so with 0x400 bytes it
// ends exactly where .rodata starts at 0x80000500.
DemoProgram::DemoProgram() : text(Bytes(0x400, 1)), rodata(Bytes(0x80, 2)), sqi(Bytes(0x200, 3)), data(Bytes(0x20, 4)) {}

std::vector<uint8_t> DemoProgram::Elf() const {
  testsupport::ElfImage image;
  image.entry = kTextAddr;
  image.sections = {
      {".text", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_EXECINSTR, kTextAddr, text, 0, 0, 4},
      {".rodata", elf::SHT_PROGBITS, elf::SHF_ALLOC, kRodataAddr, rodata, 0, 0, 4},
      {".sqi", elf::SHT_PROGBITS, elf::SHF_ALLOC, kSqiAddr, sqi, 0, 0, 4},
      {".data", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_WRITE, kDataAddr, data, 0, 0, 4},
  };
  testsupport::ElfSegment code;
  code.flags = elf::PF_R | elf::PF_X;
  code.vaddr = kTextAddr;
  // Segments number sections from 1. So 1 to 2 covers .text and .rodata, and 3 to 3 covers .sqi,
  // which leaves .data in no segment.
  code.first_section = 1;
  code.last_section = 2;
  testsupport::ElfSegment table;
  // The table segment keeps ElfSegment's default flags, because only its address and section range
  // are set.
  table.vaddr = kSqiAddr;
  table.first_section = 3;
  table.last_section = 3;
  image.segments = {code, table};
  return testsupport::build_elf(image).bytes;
}

bool DemoProgram::Write(const std::string& path) const {
  return platform::write_whole_file(path, Elf());
}

}  // namespace flasher
