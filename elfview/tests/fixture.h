// What ElfView's tests share: a program folder in a temporary directory and a test ELF file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording_prompt.h"

namespace elfview::test {

using testsupport::RecordingPrompt;
using testsupport::Shown;

// The test ELF, entry 0x10000004:
//   0 (null)
//   1 .text    0x10000000, 0x400 bytes (i & 0xFF), AX   valid
//   2 .rodata  0x10000410, "ABCDEFGHIJKLM" (13), A      valid
//   3 .data    0x90000000, 16 bytes, WA
//   4 .bss     0x90000010, 32 bytes, WA, no file bytes
//   5 .shstrtab
// One executable load segment covers .text and .rodata, leaving the 16 bytes at 0x10000400 to a
// gap record. `rodata_offset` moves .rodata's bytes (to run past the end of the file).
std::vector<uint8_t> test_elf(std::optional<uint32_t> rodata_offset = std::nullopt);
inline constexpr uint32_t kEntry = 0x10000004;

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);

// A fresh folder for one test.
std::filesystem::path temp_folder();

}  // namespace elfview::test
