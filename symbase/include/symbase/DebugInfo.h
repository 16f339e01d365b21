// The .debug_info section: compile units and their entry trees.
#pragma once

#include <cstdint>
#include <vector>

#include "symbase/Section.h"

class CDebugAbbrev;
class CInfoTree;

// One compile unit, in section order.
class SYMBASE_API CCompileUnit {
 public:
  uint32_t m_nLength = 0;        // unit_length: bytes after this field
  uint16_t m_nVersion = 0;
  uint32_t m_nAbbrevOffset = 0;  // offset of the unit's table in .debug_abbrev
  uint8_t m_nAddrSize = 0;
  char* m_pStart = nullptr;      // first byte of the unit header in the section content
  uint32_t m_nUnitOffset = 0;    // section offset of the unit header
  CInfoTree* m_pRoot = nullptr;  // the unit's first entry, owned by the section; null until parsed
};

class SYMBASE_API CDebugInfo : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugInfo() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;

 protected:
  CDebugInfo();
  explicit CDebugInfo(const _Elf32_Shdr& shdr);
  explicit CDebugInfo(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugInfo(const CDebugInfo& other);

  CStringSection* m_pStringSection;  // the .debug_str table that strp values index
  CDebugAbbrev* m_pAbbrev;           // not owned
  std::vector<CCompileUnit> m_vecUnits;
};
