// ElfExport: the ELF32 loader CQmElfMngr, its section lists with gap records, the burn-data
// (FormattedDat) export, and four flat calls for callers that hold no loader object.
//
// Callers construct CQmElfMngr in their own storage, so its members and their order are part of
// the library's interface; callers and the library are built with one compiler and runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "formatted_dat.h"
#include "platform/export.h"

namespace elfexport {

// The ELF standard's 32-bit records, as read from a file (little-endian). They live in this
// namespace so that including this header does not bring in <elf.h> and its macros.
struct Elf32_Ehdr {
  uint8_t e_ident[16];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};

struct Elf32_Phdr {
  uint32_t p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;
};

struct Elf32_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint32_t sh_flags;
  uint32_t sh_addr;
  uint32_t sh_offset;
  uint32_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint32_t sh_addralign;
  uint32_t sh_entsize;
};

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Shdr) == 40);

// Result codes of the library; Qm_Err2Str gives their texts.
inline constexpr unsigned kOk = 0;
inline constexpr unsigned kAlreadyLoaded = 16;   // a file is still loaded when opening
inline constexpr unsigned kNotLoaded = 17;       // the call needs a loaded file
inline constexpr unsigned kNoSections = 19;      // no record in the flash range
inline constexpr unsigned kNoFile = 33;          // no path
inline constexpr unsigned kBadElf = 34;          // path too short, no ELF magic, or headers cut off
inline constexpr unsigned kOpenFailed = 35;      // the ELF file cannot be opened for reading
inline constexpr unsigned kCreateFailed = 36;    // the output file cannot be created or written
inline constexpr unsigned kBadParameter = 48;    // null pointer, index out of range, path too long,
                                                 // a record out of formatted_dat::record_in_bounds
inline constexpr unsigned kUnknownError = 4095;  // has a text; no call returns it

// Paths and texts are held in buffers of this size: at most 259 characters and the NUL.
inline constexpr std::size_t kPathSize = 260;

class ProgramFile;  // program_file.h

}  // namespace elfexport

class TK_EXPORT CQmElfMngr {
 public:
  CQmElfMngr();
  CQmElfMngr(const CQmElfMngr& other);
  CQmElfMngr& operator=(const CQmElfMngr& other);
  virtual ~CQmElfMngr();

  // Unloads a loaded file first; 33 null path; 34 shorter than 4 characters; 48 of 260
  // characters or more; else takes the path and opens the file (Qm_OpenELF's result): 35 when it
  // cannot be opened, 34 without the ELF magic, with headers cut off, or with sections whose
  // header size is below 40. The section name table is read once here.
  unsigned Qm_LoadELF(const char* path);
  // Empties the header lists and clears the counts and flags; path, text and header bytes stay.
  unsigned Qm_UnloadELF();

  uint32_t getEntry() const;  // 0 when nothing is loaded
  int getiPhnum() const;
  int getiShnum() const;
  unsigned getmEhdr(elfexport::Elf32_Ehdr* out) const;
  unsigned getmPhdr(elfexport::Elf32_Phdr* out, int index) const;
  unsigned getmShdr(elfexport::Elf32_Shdr* out, int index) const;

  // Text calls: the text goes to m_szText (cleared first) and, when dst is non-null, to dst
  // with its NUL (dst holds at least 260 bytes). Value pointers may be null.
  unsigned getsEI_MAG(char* dst);
  unsigned getsEI_CLASS(char* dst, int* value);
  unsigned getsEI_DATA(char* dst, int* value);
  unsigned getsEI_VERSION(char* dst, int* value);
  unsigned getsEI_PAD(char* dst, int* value);
  unsigned getstype(char* dst, unsigned short* value);
  unsigned getsmachine(char* dst, unsigned short* value);
  unsigned getsversion(char* dst, uint32_t* value);
  // The name from the table read at load (the file is not opened again); 48 when e_shstrndx or
  // index names no section.
  unsigned getsShdrName(char* dst, int index);
  unsigned getsp_type(char* dst, uint32_t value);
  unsigned getsp_flags(char* dst, uint32_t value);
  unsigned gets_sh_type(char* dst, uint32_t value);
  unsigned gets_sh_flags(char* dst, uint32_t value);
  char* Qm_Err2Str(unsigned code, char* dst);

  // Section lists, called twice: with null records for the count, then with an array of that
  // many records. withGaps adds "*Extend_NN" records for the bytes of executable load segments
  // that no section covers.
  unsigned Qm_GetAllSections(_NameSections* records, unsigned* count, int withGaps);
  unsigned Qm_GetValSections(_NameSections* records, unsigned* count, int withGaps);

  // Writes a FormattedDat file of the given records (mode bit 0: valid ones only; records of
  // size 0 are never written; 48, before the output exists, for a selected record out of
  // formatted_dat::record_in_bounds) and cells; outPath null: the ELF path with ".dat" in place of
  // its extension. message, when non-null, receives the report text. The bytes come from the file
  // as it was loaded (an object with nothing loaded opens its path).
  unsigned Qm_ExportDAT(const _NameSections* records, unsigned count, const _RegCell* cells, int cellCount,
                        const char* outPath, unsigned mode, char* message);

 protected:
  unsigned Qm_OpenELF();

  char m_szPath[elfexport::kPathSize];
  char m_szText[elfexport::kPathSize];
  elfexport::Elf32_Ehdr m_ehdr;
  int m_bPathSet;
  int m_bLoaded;
  int m_iPhnum;
  int m_iShnum;
  std::vector<elfexport::Elf32_Phdr> m_vecPhdr;
  std::vector<elfexport::Elf32_Shdr> m_vecShdr;
  // The section name table's bytes as loaded (empty when e_shstrndx names no section).
  std::vector<char> m_vecShstr;
  // The loaded file, held open from the load to the unload (shared by copies of the object).
  std::shared_ptr<const elfexport::ProgramFile> m_program;

 public:
  // The loaded file (null when nothing is loaded), for callers that read the same version.
  const std::shared_ptr<const elfexport::ProgramFile>& Program() const { return m_program; }

 private:
#define ELFEXPORT_INTERNAL __attribute__((visibility("hidden")))
  ELFEXPORT_INTERNAL unsigned list_sections(_NameSections* records, unsigned* count, int withGaps, bool valid_only);
  // Clears m_szText; true when a file is loaded.
  ELFEXPORT_INTERNAL bool start_text();
  // Puts text into m_szText (cut at 259 characters) and, when dst is non-null, into dst.
  ELFEXPORT_INTERNAL void set_text(const char* text, char* dst);
  // A text of the loaded header: 17 when nothing is loaded; else the field to *value (when
  // value is non-null) and the text to m_szText and dst.
  template <typename Value>
  ELFEXPORT_INTERNAL unsigned header_text(char* dst, Value* value, uint32_t field, const char* text);
#undef ELFEXPORT_INTERNAL
};

extern "C" {

// Loads elfPath, lists all sections with gap records and keeps those whose address has the top
// byte of flashBase. 48 null elfPath or count; the load's code; 19 when none is kept. With
// records, *count on entry is their capacity: 48 with the needed count when more are kept.
TK_EXPORT int Pz_GetBurnSecLs(const char* elfPath, _NameSections* records, unsigned* count, unsigned flashBase);
// Loads elfPath and exports as CQmElfMngr::Qm_ExportDAT does; a failed load returns its code. The
// records come from an earlier list: each one the export writes must still be a record of the file
// as it is now (the same name, address, offset and size in one of its lists), else 48 and no file.
TK_EXPORT int Pz_ExportDAT(const char* elfPath, const _NameSections* records, unsigned count,
                           const _RegCell* cells, int cellCount, const char* outPath, unsigned mode, char* message);
// The entry address; 0 for a null path or a file that does not load.
TK_EXPORT unsigned Pz_GetEntry(const char* elfPath);
// Writes the code's text into buffer and returns buffer; a null buffer gets nothing (null).
TK_EXPORT char* Pz_Err2Str(int code, char* buffer);

}  // extern "C"
