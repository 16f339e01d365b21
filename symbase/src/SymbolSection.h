// The symbol table section (used inside SymBase only).
#pragma once

#include <vector>

#include "symbase/Section.h"

class CSymbolSection : public CEntrySection {
  friend class CSection;

 public:
  bool Output(std::ostream& os) override;
  ~CSymbolSection() override;
  // Appends the table's entries, 16 bytes each in file order, to the entry list: at most
  // sh_size / sh_entsize of them (none when sh_entsize is 0), never reading past sh_size. No
  // content is CParseException 0x07001001.
  virtual bool Format();

  const std::vector<_Elf32_Sym>& GetEntries() const { return m_vecSymbols; }

 protected:
  CSymbolSection();
  explicit CSymbolSection(const _Elf32_Shdr& shdr);
  explicit CSymbolSection(const CSectionHeader& header);

  std::vector<_Elf32_Sym> m_vecSymbols;
};
