// Files for the ElfExport tests: a private temporary folder and the small ELF files built with
// the test ELF writer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "formatted_dat.h"

namespace elfexport_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to `name` in the folder and returns the file's path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

// A section record as the tests compare it (name, flags, address, offset, size, valid).
struct Row {
  std::string name;
  uint32_t flags, addr, offset, size;
  uint8_t valid;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r);
Row row(const _NameSections& r);
std::vector<Row> rows(const std::vector<_NameSections>& records);

// A path of exactly `length` characters inside `dir` that ends in `leaf`; the folders on the way
// are created, the file is not.
std::string long_path(const TempDir& dir, std::size_t length, const std::string& leaf);

std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);

// The bytes of a section: byte k is (seed + 7k) mod 256, so every section's bytes differ.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed);

// F1: entry 0x10000000; one PT_LOAD segment R+X at 0x10000000, file offset 0x100, 0x130 bytes;
// sections null, .text {0x10000000, offset 0x100, size 0x100, AX}, .rodata {0x10000110, offset
// 0x210, size 0x20, A}, .data {0x20000000, size 0x10, WA}, .shstrtab. The 0x10 bytes between
// .text and .rodata (file 0x200..0x20F) belong to the segment but to no section.
testsupport::ElfImage f1_image();

// F1 with an alignment hole instead of the gap: .text of 0x101 bytes, .rodata at 0x10000104
// (file offset 0x204), segment 0x124 bytes.
testsupport::ElfImage f1_aligned_image();

// A later build of F1: .text grew by 0x20 bytes (other bytes), so .rodata and everything after it
// moved.
testsupport::ElfImage f1_rebuilt_image();

}  // namespace elfexport_test
