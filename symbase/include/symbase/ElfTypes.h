// The standard ELF32 records as SymBase reads them (little-endian files), and the section kinds
// SymBase tells apart.
#pragma once

#include <cstdint>

struct _Elf32_Ehdr {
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

struct _Elf32_Phdr {
  uint32_t p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;
};

struct _Elf32_Shdr {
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

// One symbol-table entry.
struct _Elf32_Sym {
  uint32_t st_name;
  uint32_t st_value;
  uint32_t st_size;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
};

static_assert(sizeof(_Elf32_Ehdr) == 52);
static_assert(sizeof(_Elf32_Phdr) == 32);
static_assert(sizeof(_Elf32_Shdr) == 40);
static_assert(sizeof(_Elf32_Sym) == 16);

// Header-lookup type meaning "by index, whatever the type" (CElfMngr::FindShdr).
inline constexpr uint32_t SHT_INVALID = 0x80000001;

// Open modes of CElfFile, as numbers: 1 input, 2 output, 32 binary; input is always added.
inline constexpr int ELF_MODE_IN = 1;
inline constexpr int ELF_MODE_OUT = 2;
inline constexpr int ELF_MODE_BINARY = 32;

// Section kinds (CSectionHeader::GetType with a name table).
enum _EArchSectionType : uint32_t {
  AST_NULL = 0,
  AST_PROGBITS = 1,
  AST_SYMTAB = 2,
  AST_STRTAB = 3,
  AST_RELA = 4,
  AST_HASH = 5,
  AST_DYNAMIC = 6,
  AST_NOTE = 7,
  AST_NOBITS = 8,
  AST_REL = 9,
  AST_SHLIB = 10,
  AST_DYNSYM = 11,
  AST_DATA = 100,  // PROGBITS with ALLOC and WRITE
  AST_CODE = 101,  // PROGBITS with ALLOC and EXECINSTR
  AST_STAB = 200,
  AST_DEBUG_INFO = 300,
  AST_DEBUG_LINE = 301,
  AST_DEBUG_FRAME = 302,
  AST_DEBUG_ARANGES = 303,
  AST_DEBUG_ABBREV = 304,
  AST_DEBUG_PUBNAMES = 305,
  AST_PROCESSOR = 1000,
  AST_USER = 2000,
  AST_OTHER = 3000,
};
