// Sections of an ELF file: one section's header and bytes, and the classes that know how to read
// particular sections. CSection::CreateSection picks the class from the section's kind; the DWARF
// sections (DebugAbbrev.h, DebugInfo.h, DebugLine.h) derive from CEntrySection.
//
// Virtual slots of every section, in this order: ReadContent, Output, the destructor; further
// slots of a class follow them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "symbase/ElfHeader.h"
#include "symbase/SymBaseApi.h"

class CElfFile;
class CStringSection;

class SYMBASE_API CSection {
 public:
  // A new section object of the class for the header's type: a symbol table for type 2, a string
  // table for type 3, none (null) for types 4-7 and 9-11, a plain section otherwise. No content
  // is read. An allocation failure is CElfException 0xA0001000.
  static CSection* CreateSection(const _Elf32_Shdr& shdr);
  // With a name table the class follows the kind (GetType): also .debug_info, .debug_line and
  // .debug_abbrev objects, and none for kinds 302, 303 and 305. Without one, as above.
  static CSection* CreateSection(const CSectionHeader& header, CSection* pNames);
  // Deletes a section made by CreateSection (null allowed).
  static void DestorySection(CSection* pSection);

  CSection(const CSection&) = delete;
  CSection& operator=(const CSection&) = delete;

  // Reads the sh_size bytes at sh_offset as the content (replacing earlier content) and returns
  // true; a failed seek or read is CElfException with this site's record.
  virtual bool ReadContent(CElfFile* pElf);
  // A readable dump of the section.
  virtual bool Output(std::ostream& os);
  virtual ~CSection();

  const CSectionHeader& GetHeader() const { return m_secHeader; }
  // sh_size bytes once read, else null.
  char* GetContent() const { return m_pContent; }
  std::string GetStringName(CStringSection* pNames) const { return m_secHeader.GetStringName(pNames); }
  // Moves the read position to content + nOffset; an offset above sh_size is CElfException
  // 0x05012000 (sh_size itself is allowed).
  bool SetPosition(const uint32_t& nOffset);
  bool IsData() const { return m_secHeader.IsData(); }
  bool IsInstruction() const { return m_secHeader.IsInstruction(); }

  uint32_t GetName() const { return m_secHeader.GetName(); }
  uint32_t GetType() const { return m_secHeader.GetType(); }
  uint32_t GetFlags() const { return m_secHeader.GetFlags(); }
  uint32_t GetAddr() const { return m_secHeader.GetAddr(); }
  uint32_t GetOffset() const { return m_secHeader.GetOffset(); }
  uint32_t GetSize() const { return m_secHeader.GetSize(); }
  uint32_t GetLink() const { return m_secHeader.GetLink(); }
  uint32_t GetInfo() const { return m_secHeader.GetInfo(); }
  uint32_t GetAddralign() const { return m_secHeader.GetAddralign(); }
  uint32_t GetEntsize() const { return m_secHeader.GetEntsize(); }

 protected:
  CSection();
  explicit CSection(const _Elf32_Shdr& shdr);
  explicit CSection(const CSectionHeader& header);

  char* m_pContent;      // owned; sh_size bytes
  char* m_pCurrentPos;   // read position inside the content
  CSectionHeader m_secHeader;
};

// A section read as a sequence of entries.
class SYMBASE_API CEntrySection : public CSection {
 public:
  bool ReadContent(CElfFile* pElf) override;
  ~CEntrySection() override;

 protected:
  CEntrySection();
  explicit CEntrySection(const _Elf32_Shdr& shdr);
  explicit CEntrySection(const CSectionHeader& header);

  uint32_t m_nEntryPos;  // 0 at construction
};

// A section read at random places.
class SYMBASE_API CFreeSection : public CSection {
 public:
  ~CFreeSection() override;

 protected:
  CFreeSection();
  explicit CFreeSection(const _Elf32_Shdr& shdr);
  explicit CFreeSection(const CSectionHeader& header);
};

// A string table.
class SYMBASE_API CStringSection : public CFreeSection {
  friend class CSection;

 public:
  bool Output(std::ostream& os) override;
  ~CStringSection() override;

  // The bytes from nIndex up to the next NUL or the end of the section. No content is
  // CParseException 0x07002001; an index at or past sh_size is CParseException 0x07000003.
  std::string GetString(const uint32_t& nIndex) const;

 protected:
  CStringSection();
  explicit CStringSection(const _Elf32_Shdr& shdr);
  explicit CStringSection(const CSectionHeader& header);
};
