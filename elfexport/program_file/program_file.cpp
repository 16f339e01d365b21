/*
 * Opens one program file and takes everything from that single descriptor. The constructor opens
 * the regular file, records its identity, and has ReadHeaders decode the ELF header, program
 * headers, section headers and section-name table, emptying the tables when that fails. All reads
 * go through ReadUpTo, a pread loop. Read adds a bound check against the size seen at opening and
 * an identity check after the read. ReadOrZeros builds on Read to zero-fill bytes past the file's
 * end only where they lie beyond the headers' held end.
 */
#include "program_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "elf_held_end.h"
#include "platform/regular_file.h"

namespace elfexport {
namespace {

// Bytes are assembled by shifts, so the result does not depend on the host's byte order.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// All header fields are little-endian, whatever the file's data-encoding byte says.
Elf32_Ehdr DecodeHeader(const uint8_t* p) {
  Elf32_Ehdr h;
  std::memcpy(h.e_ident, p, sizeof h.e_ident);
  h.e_type = le16(p + 16);
  h.e_machine = le16(p + 18);
  h.e_version = le32(p + 20);
  h.e_entry = le32(p + 24);
  h.e_phoff = le32(p + 28);
  h.e_shoff = le32(p + 32);
  h.e_flags = le32(p + 36);
  h.e_ehsize = le16(p + 40);
  h.e_phentsize = le16(p + 42);
  h.e_phnum = le16(p + 44);
  h.e_shentsize = le16(p + 46);
  h.e_shnum = le16(p + 48);
  h.e_shstrndx = le16(p + 50);
  return h;
}

Elf32_Phdr DecodeSegment(const uint8_t* p) {
  return Elf32_Phdr{le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16), le32(p + 20), le32(p + 24), le32(p + 28)};
}

Elf32_Shdr DecodeSection(const uint8_t* p) {
  return Elf32_Shdr{le32(p),      le32(p + 4),  le32(p + 8),  le32(p + 12), le32(p + 16),
                    le32(p + 20), le32(p + 24), le32(p + 28), le32(p + 32), le32(p + 36)};
}

}  // namespace

ProgramFile::ProgramFile(std::string path) : path_(std::move(path)) {
  fd_ = platform::open_regular_file(path_);
  if (fd_ < 0) return;
  const std::optional<platform::FileIdentity> identity = platform::identity_of(fd_);
  // Read and IsAtItsPath compare against this identity, so without one the descriptor is closed
  // and Code() stays kOpenFailed.
  if (!identity) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  identity_ = *identity;
  code_ = ReadHeaders();
  // The descriptor stays open so bytes remain readable, but no partly read table is kept.
  if (code_ != kOk) {
    segments_.clear();
    sections_.clear();
  }
}

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProgramFile::ReadUpTo(uint64_t offset, uint8_t* out, std::size_t n, std::size_t& got) const {
  got = 0;
  while (got < n) {
    // An offset past the signed 64-bit range counts as a read error rather than being passed to
    // pread.
    if (offset + got > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    // A read interrupted by a signal is retried.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // End of file ends the loop with success; callers compare got with n to detect a short file.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Reads `count` records of `Size` bytes, record k at base + k * stride. False when the file ends
// inside a record.
template <std::size_t Size, typename Record, typename Decode>
static bool ReadRecords(const std::function<bool(uint64_t, uint8_t*)>& read, uint32_t base, uint16_t stride,
                        uint16_t count, std::vector<Record>& out, Decode decode) {
  out.clear();
  out.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t raw[Size];
    // The offset is computed in 64 bits, so base + k * stride cannot wrap. An offset past the
    // file's end yields no bytes, and the record fails.
    if (!read(uint64_t{base} + uint64_t{k} * stride, raw)) return false;
    out.push_back(decode(raw));
  }
  return true;
}

unsigned ProgramFile::ReadHeaders() {
  // Zero-initialized so a short file decodes with zeros where it ended, as Header() promises.
  uint8_t raw[sizeof(Elf32_Ehdr)] = {};
  std::size_t got = 0;
  if (!ReadUpTo(0, raw, sizeof raw, got)) return kBadElf;
  // Decoded before the checks, so Header() holds what was read even for a refused file.
  header_ = DecodeHeader(raw);
  if (got < 4 || std::memcmp(raw, "\x7F" "ELF", 4) != 0 || got < sizeof raw) return kBadElf;

  // whole(size) succeeds only when all `size` bytes come back, so a table cut off by the file's
  // end fails the load with kBadElf.
  const auto whole = [this](std::size_t size) {
    return [this, size](uint64_t offset, uint8_t* out) {
      std::size_t n = 0;
      return ReadUpTo(offset, out, size, n) && n == size;
    };
  };
  if (!ReadRecords<32>(whole(32), header_.e_phoff, header_.e_phentsize, header_.e_phnum, segments_, DecodeSegment) ||
      !ReadRecords<40>(whole(40), header_.e_shoff, header_.e_shentsize, header_.e_shnum, sections_, DecodeSection))
    return kBadElf;
  // Records closer together than a section header overlap: such a table is not one.
  if (header_.e_shnum > 0 && header_.e_shentsize < sizeof(Elf32_Shdr)) return kBadElf;
  ReadNameTable();
  return kOk;
}

void ProgramFile::ReadNameTable() {
  names_.clear();
  // An index naming no section leaves the table empty, and SectionName then gives empty names.
  if (header_.e_shstrndx >= sections_.size()) return;
  const Elf32_Shdr& table = sections_[header_.e_shstrndx];
  if (Size() <= table.sh_offset) return;
  // A name that starts inside the table may run past its end, up to the longest text kept.
  const uint64_t wanted = uint64_t{table.sh_size} + (kPathSize - 1);
  // Table of 100 bytes at offset 1000 in a 1200-byte file: wanted is 359, but only the 200 bytes
  // the file has are requested.
  names_.resize(static_cast<std::size_t>(std::min<uint64_t>(wanted, Size() - table.sh_offset)));
  std::size_t got = 0;
  // A read error leaves an empty table; a short read keeps the bytes that came.
  if (!ReadUpTo(table.sh_offset, reinterpret_cast<uint8_t*>(names_.data()), names_.size(), got)) got = 0;
  names_.resize(got);
}

std::string ProgramFile::SectionName(int index) const {
  if (header_.e_shstrndx >= sections_.size() || index < 0 || static_cast<std::size_t>(index) >= sections_.size())
    return {};
  const uint32_t at = sections_[static_cast<std::size_t>(index)].sh_name;
  if (at >= names_.size()) return {};
  // With a 50-byte copy and sh_name 45, most is 5, so a name without a NUL is cut to 5 characters.
  const std::size_t most = std::min<std::size_t>(names_.size() - at, kPathSize - 1);
  return std::string(names_.data() + at, strnlen(names_.data() + at, most));
}

uint64_t ProgramFile::HeldEnd() const { return IsElf() ? held_end(header_, segments_, sections_) : 0; }

bool ProgramFile::IsAtItsPath() const {
  return IsOpen() && platform::identity_at(path_) == identity_;
}

bool ProgramFile::Read(uint64_t offset, uint8_t* out, std::size_t n) const {
  // The bound uses the size seen at opening and is checked before any byte is read.
  if (!IsOpen() || !Holds(offset, n)) return false;
  std::size_t got = 0;
  if (!ReadUpTo(offset, out, n, got) || got != n) return false;
  // Checked after the read: bytes read while the file was being written in place do not count.
  return platform::identity_of(fd_) == identity_;
}

bool ProgramFile::ReadOrZeros(uint64_t offset, uint8_t* out, std::size_t n, uint64_t held) const {
  // Bytes of the range inside the file as sized at opening: size 1000, offset 900, n 300 gives
  // 100.
  const std::size_t in_file = offset < Size() ? static_cast<std::size_t>(std::min<uint64_t>(n, Size() - offset)) : 0;
  // Continuing the example: held 1200 gives max(900, 1000) = 1000 < 1200, a cut-off file, so
  // false. Held 1000 lets the 200 missing bytes become zeros.
  if (in_file < n && std::max(offset, Size()) < held) return false;
  if (in_file > 0 && !Read(offset, out, in_file)) return false;
  std::fill(out + in_file, out + n, 0);
  return true;
}

}  // namespace elfexport
