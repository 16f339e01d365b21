// The .debug_abbrev section: abbreviation declarations of the compile units.
#pragma once

#include <cstdint>
#include <vector>

#include "symbase/Section.h"

// One attribute specification of a declaration.
struct _SAttrSpec {
  uint32_t nAttribute = 0;
  uint32_t nForm = 0;
};

// One abbreviation declaration; code 0 is the terminator of a table.
class SYMBASE_API CAbbrevItem {
 public:
  uint32_t m_nCode = 0;
  uint32_t m_nTag = 0;
  bool m_bChildren = false;
  std::vector<_SAttrSpec> m_vecSpecs;
};

// The declarations of one unit, in section order, terminator included.
class SYMBASE_API CAbbrevTable {
 public:
  std::vector<CAbbrevItem> m_vecItems;
};

class SYMBASE_API CDebugAbbrev : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugAbbrev() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;

 protected:
  CDebugAbbrev();
  explicit CDebugAbbrev(const _Elf32_Shdr& shdr);
  explicit CDebugAbbrev(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugAbbrev(const CDebugAbbrev& other);

  CAbbrevTable m_ActiveTable;  // the table of the unit being decoded
};
