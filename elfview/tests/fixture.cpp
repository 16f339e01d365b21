/*
 * Builds the shared test ELF with the ELF writer, and gives the tests raw-byte file input and
 * output plus a fresh temporary folder for each test.
 */
#include "fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "elf_writer.h"

namespace elfview::test {

std::vector<uint8_t> test_elf(std::optional<uint32_t> rodata_offset) {
  namespace e = testsupport::elf;
  testsupport::ElfImage image;
  image.entry = kEntry;
  std::vector<uint8_t> text(0x400);
  // The cast wraps, so byte i holds i & 0xFF; for example, byte 0x100 holds 0.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i);
  const std::string ro = "ABCDEFGHIJKLM";
  // .bss is NOBITS, with a size of 32 and no bytes. rodata_offset, when set, places .rodata's
  // bytes at that file offset.
  image.sections = {
      {.name = ".text", .flags = e::SHF_ALLOC | e::SHF_EXECINSTR, .addr = 0x10000000, .bytes = text, .addralign = 4},
      {.name = ".rodata", .flags = e::SHF_ALLOC, .addr = 0x10000410, .bytes = {ro.begin(), ro.end()}, .offset = rodata_offset},
      {.name = ".data", .flags = e::SHF_WRITE | e::SHF_ALLOC, .addr = 0x90000000, .bytes = std::vector<uint8_t>(16, 0xDA)},
      {.name = ".bss", .type = e::SHT_NOBITS, .flags = e::SHF_WRITE | e::SHF_ALLOC, .addr = 0x90000010, .size = 32},
  };
  // Section indices count the null section as 0, so sections 1 and 2 are .text and .rodata.
  image.segments = {{.flags = e::PF_R | e::PF_X, .vaddr = 0x10000000, .first_section = 1, .last_section = 2}};
  return testsupport::build_elf(image).bytes;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a file that does not open gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "elfview_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which std::string::data permits. On failure the test is
  // marked failed and the unchanged pattern is returned.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
  return pattern;
}

}  // namespace elfview::test
