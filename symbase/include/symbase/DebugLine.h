// The .debug_line section: the line-number programs of the compile units.
#pragma once

#include <ostream>

#include "symbase/Section.h"

class SYMBASE_API CDebugLine : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugLine() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;
  // Fourth slot: the rows of the program at the read position.
  virtual bool Ouput(std::ostream& os);

 protected:
  CDebugLine();
  explicit CDebugLine(const _Elf32_Shdr& shdr);
  explicit CDebugLine(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugLine(const CDebugLine& other);
};
