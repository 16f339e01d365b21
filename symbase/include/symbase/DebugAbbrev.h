// The .debug_abbrev section: abbreviation declarations of the compile units.
//
// The info reader positions the section at a unit's table (SetPosition), reads that one table
// (Parse) and looks declarations up by code while it decodes the unit's entries. Only one table
// is held at a time. Reads never pass the end of the section's content: a table that runs past
// it fails like a malformed value.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "symbase/Section.h"

class CDebugInfo;

// One attribute specification of a declaration.
struct _SAttrSpec {
  uint32_t nAttribute = 0;
  uint32_t nForm = 0;
};

// One abbreviation declaration; code 0 is the terminator of a table.
class SYMBASE_API CAbbrevItem {
 public:
  // Reads one declaration at p (bytes up to pEnd): the code, and unless it is 0 the tag, the
  // children byte (any non-zero value means children) and the (attribute, form) pairs up to
  // (0, 0). Returns the byte after the declaration, or null for the terminator. A value that
  // does not fit is CParseException with this function's record.
  char* FillContent(char* p, const char* pEnd);

  uint32_t m_nCode = 0;
  uint32_t m_nTag = 0;
  bool m_bChildren = false;
  std::vector<_SAttrSpec> m_vecSpecs;
};

// The declarations of one unit, in section order, terminator included.
class SYMBASE_API CAbbrevTable {
 public:
  void AddAbbrevItem(const CAbbrevItem& item) { m_vecItems.push_back(item); }
  // The declaration with this code (the last one when several have it); none is
  // CParseException 0x07003006. Code 0 finds the terminator.
  CAbbrevItem FindByCode(const uint32_t& nCode) const;
  // Empties the table and reads the table at p (bytes up to pEnd) into it, terminator included.
  // Returns null.
  char* FillContent(char* p, const char* pEnd);
  void EmptyContent() { m_vecItems.clear(); }
  // Per declaration: "code TAB tag-name \tChild:true|false", then per specification
  // "attribute-name:code\t\t\tform-name:code"; a name without text is "Unknow". False, writing
  // nothing, when the table is empty.
  bool Output(std::ostream& os) const;

  std::vector<CAbbrevItem> m_vecItems;
};

class SYMBASE_API CDebugAbbrev : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugAbbrev() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;
  // The active table's dump.
  bool Output(std::ostream& os) override;

  // Reads the table at the read position (SetPosition) into the active table.
  bool Parse();
  // Reads the table at p, which lies in the content, into the active table; returns null.
  char* FillContent(char* p);
  // Reads the table at the entry position (an offset into the content) into the active table.
  bool ParseTable();
  CAbbrevItem FindByCode(const uint32_t& nCode) const { return m_ActiveTable.FindByCode(nCode); }
  const CAbbrevTable& GetAbbrevTable() const { return m_ActiveTable; }
  void EmptyContent() { m_ActiveTable.EmptyContent(); }
  // Writes the table of every compile unit of pInfo, in unit order, to a new file at strPath;
  // false at the first table that cannot be read or written.
  bool Output(const std::string& strPath, CDebugInfo* pInfo);

 protected:
  CDebugAbbrev();
  explicit CDebugAbbrev(const _Elf32_Shdr& shdr);
  explicit CDebugAbbrev(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugAbbrev(const CDebugAbbrev& other);
  // End of the content (the bound of every read).
  const char* ContentEnd() const;

  CAbbrevTable m_ActiveTable;  // the table of the unit being decoded
};
