// Thin wrappers over the three ELF32 header records.
#pragma once

#include <cstdint>
#include <string>

#include "symbase/ElfTypes.h"
#include "symbase/SymBaseApi.h"

class CSection;
class CStringSection;

// Holds its own copy of the 52-byte file header; every getter reads from that copy and every
// setter writes to it, so nothing here touches the file.
class SYMBASE_API CElfHeader {
 public:
  CElfHeader();  // all zero
  CElfHeader(const _Elf32_Ehdr& ehdr);
  CElfHeader& operator=(const _Elf32_Ehdr& ehdr);

  const _Elf32_Ehdr& GetEhdrInfo() const { return m_ehdr; }
  void SetEhdrInfo(const _Elf32_Ehdr& ehdr) { m_ehdr = ehdr; }
  // Identification bytes 0x7F 'E' 'L' 'F'.
  bool IsElfFile() const;
  // The array parameter is really a pointer, so the size 16 is not checked: the caller must supply
  // all 16 identification bytes.
  void SetIdent(const uint8_t ident[16]);
  // Byte 4 is the ELF class: 1 means 32-bit and 2 means 64-bit objects.
  uint8_t GetEIClass() const { return m_ehdr.e_ident[4]; }
  // Byte 5 is the data encoding: 1 means little-endian and 2 means big-endian.
  uint8_t GetEIData() const { return m_ehdr.e_ident[5]; }
  uint8_t GetEIVersion() const { return m_ehdr.e_ident[6]; }

  uint16_t GetFileType() const { return m_ehdr.e_type; }
  void SetFileType(uint16_t v) { m_ehdr.e_type = v; }
  uint16_t GetMachineArch() const { return m_ehdr.e_machine; }
  void SetMachineArch(uint16_t v) { m_ehdr.e_machine = v; }
  uint32_t GetHeaderVersion() const { return m_ehdr.e_version; }
  void SetHeaderVersion(uint32_t v) { m_ehdr.e_version = v; }
  uint32_t GetEntry() const { return m_ehdr.e_entry; }
  void SetEntry(uint32_t v) { m_ehdr.e_entry = v; }
  // The program header table starts at this file offset; entry i lies at e_phoff + i *
  // e_phentsize, so with offset 52 and 32-byte entries, entry 2 starts at 116.
  uint32_t GetPTableOff() const { return m_ehdr.e_phoff; }
  void SetPTableOff(uint32_t v) { m_ehdr.e_phoff = v; }
  // Section header entry i lies at e_shoff + i * e_shentsize, for e_shnum entries of 40 bytes each
  // in a 32-bit file.
  uint32_t GetSTableOff() const { return m_ehdr.e_shoff; }
  void SetSTableOff(uint32_t v) { m_ehdr.e_shoff = v; }
  uint32_t GetFlags() const { return m_ehdr.e_flags; }
  void SetFlags(uint32_t v) { m_ehdr.e_flags = v; }
  uint16_t GetEhsize() const { return m_ehdr.e_ehsize; }
  void SetEhsize(uint16_t v) { m_ehdr.e_ehsize = v; }
  uint16_t GetPhEntsize() const { return m_ehdr.e_phentsize; }
  void SetPhEntsize(uint16_t v) { m_ehdr.e_phentsize = v; }
  uint16_t GetPNumber() const { return m_ehdr.e_phnum; }
  void SetPNumber(uint16_t v) { m_ehdr.e_phnum = v; }
  uint16_t GetShEntsize() const { return m_ehdr.e_shentsize; }
  void SetShEntsize(uint16_t v) { m_ehdr.e_shentsize = v; }
  uint16_t GetSNumber() const { return m_ehdr.e_shnum; }
  void SetSNumber(uint16_t v) { m_ehdr.e_shnum = v; }
  // The index, within the section header table, of the section that holds the section names.
  uint16_t GetShstrndex() const { return m_ehdr.e_shstrndx; }
  void SetShstrndex(uint16_t v) { m_ehdr.e_shstrndx = v; }

 private:
  _Elf32_Ehdr m_ehdr;
};

// Holds its own copy of one program header record; the accessors read and write that copy only.
class SYMBASE_API CProgHeader {
 public:
  CProgHeader();  // all zero
  CProgHeader(const _Elf32_Phdr& phdr);
  CProgHeader& operator=(const _Elf32_Phdr& phdr);
  ~CProgHeader();

  const _Elf32_Phdr& GetHeader() const { return m_phdr; }
  void SetHeader(const _Elf32_Phdr& phdr) { m_phdr = phdr; }
  uint32_t GetPType() const { return m_phdr.p_type; }
  void SetPType(uint32_t v) { m_phdr.p_type = v; }
  uint32_t GetPOffset() const { return m_phdr.p_offset; }
  void SetPOffset(uint32_t v) { m_phdr.p_offset = v; }
  // p_vaddr is where the segment sits in memory when it runs; p_paddr is its physical load address
  // where the target tells the two apart.
  uint32_t GetPVaddr() const { return m_phdr.p_vaddr; }
  void SetPVaddr(uint32_t v) { m_phdr.p_vaddr = v; }
  uint32_t GetPPaddr() const { return m_phdr.p_paddr; }
  void SetPPaddr(uint32_t v) { m_phdr.p_paddr = v; }
  // A segment occupies p_filesz bytes in the file and p_memsz bytes in memory; by the ELF rules,
  // the bytes past the file size up to the memory size are zero-filled.
  uint32_t GetPFilesz() const { return m_phdr.p_filesz; }
  void SetPFilesz(uint32_t v) { m_phdr.p_filesz = v; }
  uint32_t GetPMemsz() const { return m_phdr.p_memsz; }
  void SetPMemsz(uint32_t v) { m_phdr.p_memsz = v; }
  uint32_t GetPFlags() const { return m_phdr.p_flags; }
  void SetPFlags(uint32_t v) { m_phdr.p_flags = v; }
  uint32_t GetPAlign() const { return m_phdr.p_align; }
  void SetPAlign(uint32_t v) { m_phdr.p_align = v; }

 private:
  _Elf32_Phdr m_phdr;
};

// Pairs one section header record with a separately kept name string; the name stays apart from
// sh_name.
class SYMBASE_API CSectionHeader {
 public:
  CSectionHeader();
  CSectionHeader(const _Elf32_Shdr& shdr);
  CSectionHeader(const CSectionHeader& other);
  CSectionHeader& operator=(const CSectionHeader& other);
  // Takes the record and clears the name.
  CSectionHeader& operator=(const _Elf32_Shdr& shdr);
  ~CSectionHeader();

  const _Elf32_Shdr& GetHeader() const { return m_shdr; }
  // Takes the record and clears the name.
  void SetHeader(const _Elf32_Shdr& shdr);

  // sh_name: the index of the name in the section-name table.
  uint32_t GetName() const { return m_shdr.sh_name; }
  // This changes only the index into the name table; the stored name string is left as it is.
  void SetName(uint32_t v) { m_shdr.sh_name = v; }
  uint32_t GetType() const { return m_shdr.sh_type; }
  void SetType(uint32_t v) { m_shdr.sh_type = v; }
  uint32_t GetFlags() const { return m_shdr.sh_flags; }
  void SetFlags(uint32_t v) { m_shdr.sh_flags = v; }
  uint32_t GetAddr() const { return m_shdr.sh_addr; }
  void SetAddr(uint32_t v) { m_shdr.sh_addr = v; }
  uint32_t GetOffset() const { return m_shdr.sh_offset; }
  void SetOffset(uint32_t v) { m_shdr.sh_offset = v; }
  // Bytes of content; a NOBITS section has this size in memory but takes no bytes in the file.
  uint32_t GetSize() const { return m_shdr.sh_size; }
  void SetSize(uint32_t v) { m_shdr.sh_size = v; }
  uint32_t GetLink() const { return m_shdr.sh_link; }
  void SetLink(uint32_t v) { m_shdr.sh_link = v; }
  uint32_t GetInfo() const { return m_shdr.sh_info; }
  void SetInfo(uint32_t v) { m_shdr.sh_info = v; }
  uint32_t GetAddralign() const { return m_shdr.sh_addralign; }
  void SetAddralign(uint32_t v) { m_shdr.sh_addralign = v; }
  // The size of each entry in a table section, for example 16 for a symbol table of _Elf32_Sym
  // records; 0 when the section holds no fixed-size entries.
  uint32_t GetEntsize() const { return m_shdr.sh_entsize; }
  void SetEntsize(uint32_t v) { m_shdr.sh_entsize = v; }

  // With a name table: the string at sh_name in it, "Unknow" when that lookup fails. Without
  // one: the stored name.
  std::string GetStringName(CStringSection* pNames) const;
  // Sets only the stored string, which GetStringName returns when it is given no name table.
  void SetStringName(const std::string& strName) { m_strName = strName; }
  // The section's kind, from its type, flags and (with a name table) its name.
  _EArchSectionType GetType(CSection* pNames) const;
  // ALLOC and WRITE both set.
  bool IsData() const;
  // ALLOC and EXECINSTR both set.
  bool IsInstruction() const;

 private:
  _Elf32_Shdr m_shdr;
  // The name kept apart from the record; SetHeader and assignment from a record empty it.
  std::string m_strName;
};
