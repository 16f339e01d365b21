// One program header with the bytes it covers in the file.
#pragma once

#include <cstdint>
#include <ostream>

#include "symbase/ElfHeader.h"
#include "symbase/SymBaseApi.h"

class CElfFile;

class SYMBASE_API CSegment {
 public:
  CSegment();
  // No content until ReadContent.
  CSegment(const CProgHeader& header);
  CSegment(const CSegment&) = delete;
  CSegment& operator=(const CSegment&) = delete;
  ~CSegment();

  CProgHeader& GetHeader() { return m_progHeader; }
  // p_filesz bytes, or null before they are read.
  char* GetContent() const { return m_pContent; }
  uint32_t GetPType() const { return m_progHeader.GetPType(); }
  uint32_t GetPOffset() const { return m_progHeader.GetPOffset(); }
  uint32_t GetPVaddr() const { return m_progHeader.GetPVaddr(); }
  uint32_t GetPPaddr() const { return m_progHeader.GetPPaddr(); }
  uint32_t GetPFilesz() const { return m_progHeader.GetPFilesz(); }
  uint32_t GetPMemsz() const { return m_progHeader.GetPMemsz(); }
  uint32_t GetPFlags() const { return m_progHeader.GetPFlags(); }
  uint32_t GetPAlign() const { return m_progHeader.GetPAlign(); }

  // Reads the p_filesz bytes at p_offset; failures are CElfException with this site's record.
  bool ReadContent(CElfFile* pElf);
  // A readable dump of the header and the bytes.
  bool Ouput(std::ostream& os);

 private:
  char* m_pContent;
  CProgHeader m_progHeader;
};
