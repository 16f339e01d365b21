// The small program the screenshot option burns (and the tests burn): code and constants in the
// internal flash, a table in the SQI flash, data in RAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flasher {

struct DemoProgram {
  static constexpr uint32_t kTextAddr = 0x80000100, kRodataAddr = 0x80000500, kSqiAddr = 0x88000000,
                            kDataAddr = 0x90000000;
  std::vector<uint8_t> text, rodata, sqi, data;

  DemoProgram();
  // The ELF file's bytes: the four sections, a code segment over .text and .rodata and one over
  // .sqi.
  std::vector<uint8_t> Elf() const;
  // Writes the ELF file; false when it cannot be written.
  bool Write(const std::string& path) const;
};

}  // namespace flasher
