// One version of a program file for the length of one operation. The path is followed once, when
// the file is opened: the headers, the section table, the section names and every byte the
// operation reads then come from that opening, so a file renamed over the path afterwards (as a
// build does) is another file and changes nothing of it. A file written in place since it was
// opened (its size or modification time differs) gives no more bytes, nor does a read that the
// file cannot give whole.
//
// Every library that reads a program for a list, an image or a burn takes it through this object:
// ElfExport's loader holds one from its load to its unload, and TargetCtl's and ElfView's
// operations open one and take everything from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "platform/file_identity.h"
#include "qm_elf_mngr.h"

namespace elfexport {

class ProgramFile {
 public:
  // Opens the regular file at `path` (a pipe or a device is refused, never waited on) and reads its
  // ELF header, program headers, section headers and section-name table through that opening.
  explicit ProgramFile(std::string path);
  ~ProgramFile();
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  // kOk when the file opened and its headers were read; kOpenFailed when it did not open; kBadElf
  // without the ELF magic, with headers cut off, or with sections whose header size is below 40.
  // A file that opened keeps its bytes readable whatever its headers are.
  unsigned Code() const { return code_; }
  bool IsOpen() const { return fd_ >= 0; }
  bool IsElf() const { return code_ == kOk; }
  const std::string& Path() const { return path_; }
  // The file's identity and size when it was opened.
  const platform::FileIdentity& Identity() const { return identity_; }
  uint64_t Size() const { return identity_.size; }

  // The 52-byte header as read (zeros where the file ended), and the tables of an ELF file.
  const Elf32_Ehdr& Header() const { return header_; }
  const std::vector<Elf32_Phdr>& Segments() const { return segments_; }
  const std::vector<Elf32_Shdr>& Sections() const { return sections_; }
  // The section-name table with up to 259 bytes after it, within the file (empty when the header
  // names no such section).
  const std::vector<char>& NameTable() const { return names_; }
  // The name of section `index`: up to its NUL, 259 characters or the end of the copy above;
  // empty when the index or the name table's index names no section.
  std::string SectionName(int index) const;
  // The end of the bytes the headers say the file holds (0 for a file that is no ELF file).
  uint64_t HeldEnd() const;

  // True when the path still names this file, unchanged.
  bool IsAtItsPath() const;
  // n bytes from offset into out; false when the file changed or does not hold them all.
  bool Read(uint64_t offset, uint8_t* out, std::size_t n) const;
  // The same for a record's bytes that may reach past the file's end: bytes past it are zeros when
  // they lie beyond everything the file holds by its headers (`held`, HeldEnd() or 0); below that
  // the file was cut short, and the read fails.
  bool ReadOrZeros(uint64_t offset, uint8_t* out, std::size_t n, uint64_t held) const;
  // Whether the file held [offset, offset + n) when it was opened: asked before a buffer is sized
  // by a header's claim.
  bool Holds(uint64_t offset, uint64_t n) const { return offset <= Size() && n <= Size() - offset; }

 private:
  unsigned ReadHeaders();
  void ReadNameTable();
  // Up to n bytes at offset, as many as the file gives; false on a read error.
  bool ReadUpTo(uint64_t offset, uint8_t* out, std::size_t n, std::size_t& got) const;

  std::string path_;
  int fd_ = -1;
  unsigned code_ = kOpenFailed;
  platform::FileIdentity identity_;
  Elf32_Ehdr header_{};
  std::vector<Elf32_Phdr> segments_;
  std::vector<Elf32_Shdr> sections_;
  std::vector<char> names_;
};

// ---- Section lists ----

// The section list of Qm_GetAllSections (valid_only false) or Qm_GetValSections (true): every
// section, or the valid ones, in header order; with_gaps adds "*Extend_NN" records for the bytes
// of executable load segments that no section covers. name_of gives a section's name by index.
std::vector<_NameSections> ListSections(std::span<const Elf32_Phdr> segments, std::span<const Elf32_Shdr> sections,
                                        bool with_gaps, bool valid_only,
                                        const std::function<std::string(int index)>& name_of);
std::vector<_NameSections> ListSections(const ProgramFile& program, bool with_gaps, bool valid_only);
// Pz_GetBurnSecLs's list: all sections with gap records whose address has the top byte of
// flash_base, valid or not.
std::vector<_NameSections> BurnSections(const ProgramFile& program, uint32_t flash_base);

// The records a list call gives for the program, of every kind of list: records listed earlier are
// checked against them before anything is exported from them.
class ListedRecords {
 public:
  explicit ListedRecords(const ProgramFile& program);
  // True when `record` is one of them: the same name, address, offset and size.
  bool Holds(const _NameSections& record) const;

 private:
  std::vector<_NameSections> records_;
};

}  // namespace elfexport
