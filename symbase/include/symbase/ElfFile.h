// The ELF file a project reads. It never reads the ELF file itself: it copies it to a twin (the
// path up to the extension of the file name, plus ".Dbg", overwritten each time) and reads that,
// so the ELF file can be rebuilt while a debug session runs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "symbase/ElfTypes.h"
#include "symbase/SymBaseApi.h"

class SYMBASE_API CElfFile {
 public:
  // Nothing opened; mode 33.
  CElfFile();
  // Makes the twin of strPath and opens it for input in nMode (ELF_MODE_* numbers; input is always
  // added). Throws CElfException: 0x05001000 when the file name has no extension or its twin
  // would be the file itself, the system's error number when the copy fails, 0x05002000 when the
  // twin cannot be opened.
  CElfFile(const std::string& strPath, int nMode);
  CElfFile(const CElfFile&) = delete;
  CElfFile& operator=(const CElfFile&) = delete;
  // An open twin is closed and stays on disk; a twin already closed by a failed read or seek is
  // deleted.
  ~CElfFile();

  // Closes the open twin, then opens strPath as the constructor does.
  bool OpenElf(const std::string& strPath, int nMode);
  // Reads nSize bytes at the current position. 0x05003000 when not open; 0x05004000 on a short
  // or failed read, which closes the file.
  void ReadContent(char* pBuffer, const int& nSize);
  // Moves to nPosition from the start and returns the previous position. 0x05003000 when not
  // open; 0x05005000 when the move fails, which closes the file.
  int32_t SeekToPos(const int32_t& nPosition);
  // The 52-byte file header at offset 0.
  void ReadHeader(_Elf32_Ehdr& ehdr);

  // The ELF path (not the twin).
  const std::string& GetName() const { return m_strName; }
  bool IsOpen() const { return m_file.is_open(); }
  // Bytes from nPosition to the end of the open twin (0 when not open or past the end).
  uint64_t BytesFrom(uint32_t nPosition);

 private:
  void MakeTwin();
  void OpenTwin();
  void CloseOnFailure();

  std::string m_strName;
  std::string m_strTmp;
  std::ifstream m_file;
  int m_nMode;
};
