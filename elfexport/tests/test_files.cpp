/*
 * Provides the test helpers: a private temporary folder made with mkdtemp and removed recursively
 * on destruction, plus conversion of _NameSections records into comparable Row values that print
 * readably in gtest messages. Also here are file utilities, a deterministic byte pattern, and the
 * F1 images. The aligned and rebuilt images start from f1_image and change only .text's bytes and
 * size, .rodata's address and the segment's sizes.
 */
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elfexport_test {

using testsupport::ElfImage;
using testsupport::ElfSection;
using testsupport::ElfSegment;
namespace elf = testsupport::elf;

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "elfexport-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. A failure
  // throws, so no test runs without its folder.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload lets a failed removal pass silently instead of throwing from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string p = file(name);
  // Truncation makes a second write under the same name replace the earlier file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p);
  return p;
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
  // The numeric fields print in hex, and dec is restored afterwards so the stream is not left in
  // hex.
  return os << "{" << r.name << std::hex << " flags 0x" << r.flags << " addr 0x" << r.addr << " offset 0x"
            << r.offset << " size 0x" << r.size << " valid " << int(r.valid) << std::dec << "}";
}

Row row(const _NameSections& r) { return {r.name, r.flags, r.addr, r.offset, r.size, r.valid}; }

std::vector<Row> rows(const std::vector<_NameSections>& records) {
  std::vector<Row> out;
  for (const auto& r : records) out.push_back(row(r));
  return out;
}

std::string long_path(const TempDir& dir, std::size_t length, const std::string& leaf) {
  std::string path = dir.path();
  // Adds 60-character folders while one more, plus slashes, the leaf and at least one 'f', still
  // fits. For length 300, a 20-character folder and the leaf ".elf", the path grows
  // 20→81→142→203→264, then 31 'f's bring it to 300.
  while (path.size() + 1 + 60 + 1 + leaf.size() + 1 < length) {
    path += "/" + std::string(60, 'd');
    std::filesystem::create_directory(path);
  }
  path += "/";
  // Throws when the folder path and the leaf alone already exceed `length`.
  if (path.size() + leaf.size() > length) throw std::runtime_error("path too short for the folder");
  path += std::string(length - path.size() - leaf.size(), 'f');
  path += leaf;
  return path;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The cast wraps modulo 256. With seed 0x11, byte 1 is 0x18.
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(seed + 7 * k);
  return bytes;
}

ElfImage f1_image() {
  ElfImage image;
  image.entry = 0x10000000;
  // .text carries 0x110 bytes in the file but claims 0x100: the last 0x10 are the gap's bytes.
  image.sections.push_back({.name = ".text", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .addr = 0x10000000,
                            .bytes = pattern(0x110, 0x11), .addralign = 0x100, .size = 0x100});
  // .rodata starts right after .text's 0x110 file bytes, so the 0x10 bytes beyond .text's claimed
  // size lie between the two.
  image.sections.push_back({.name = ".rodata", .flags = elf::SHF_ALLOC, .addr = 0x10000110,
                            .bytes = pattern(0x20, 0x22), .addralign = 4});
  image.sections.push_back({.name = ".data", .flags = elf::SHF_ALLOC | elf::SHF_WRITE, .addr = 0x20000000,
                            .bytes = pattern(0x10, 0x33), .addralign = 4});
  // filesz 0x130 = 0x110 + 0x20 covers .text and .rodata. .data at 0x20000000 lies outside it.
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x10000000, .offset = 0x100, .filesz = 0x130,
                            .memsz = 0x130});
  return image;
}

ElfImage f1_aligned_image() {
  ElfImage image = f1_image();
  // The three file bytes past size 0x101 fill up to .rodata's 4-byte-aligned address. The new
  // segment size is 0x104 + 0x20 = 0x124.
  image.sections[0].bytes = pattern(0x104, 0x11);
  image.sections[0].size = 0x101;
  image.sections[1].addr = 0x10000104;
  image.segments[0].filesz = 0x124;
  image.segments[0].memsz = 0x124;
  return image;
}

ElfImage f1_rebuilt_image() {
  ElfImage image = f1_image();
  // 0x130 file bytes against a claimed 0x120 keep a 0x10 gap. .rodata moves to 0x10000130, and the
  // segment becomes 0x130 + 0x20 = 0x150.
  image.sections[0].bytes = pattern(0x130, 0x44);
  image.sections[0].size = 0x120;
  image.sections[1].addr = 0x10000130;
  image.segments[0].filesz = 0x150;
  image.segments[0].memsz = 0x150;
  return image;
}

}  // namespace elfexport_test
