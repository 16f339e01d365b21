#include "symbase/ElfFile.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Bytes.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "symbase/ErrorSite.h"

namespace {

// Open modes by their numbers: 1 in, 2 out, 4 ate, 8 app, 16 trunc, 32 binary.
std::ios::openmode ToOpenMode(int nMode) {
  std::ios::openmode mode = std::ios::in;
  if (nMode & 2) mode |= std::ios::out;
  if (nMode & 4) mode |= std::ios::ate;
  if (nMode & 8) mode |= std::ios::app;
  if (nMode & 16) mode |= std::ios::trunc;
  if (nMode & 32) mode |= std::ios::binary;
  return mode;
}

}  // namespace

CElfFile::CElfFile() : m_nMode(ELF_MODE_IN | ELF_MODE_BINARY) {}

CElfFile::CElfFile(const std::string& strPath, int nMode) : m_strName(strPath), m_nMode(nMode) {
  MakeTwin();
  OpenTwin();
}

CElfFile::~CElfFile() {
  if (m_file.is_open()) {
    m_file.close();
  } else if (!m_strTmp.empty()) {
    std::error_code ec;
    std::filesystem::remove(m_strTmp, ec);
  }
}

bool CElfFile::OpenElf(const std::string& strPath, int nMode) {
  if (m_file.is_open()) m_file.close();
  m_strName = strPath;
  m_nMode = nMode;
  MakeTwin();
  OpenTwin();
  return true;
}

// The twin sits beside the ELF file: the file name's extension becomes ".Dbg". Only the last
// path component is looked at, so a dotted folder never decides where the copy goes.
void CElfFile::MakeTwin() {
  try {
    const std::size_t dot = platform::extension_dot(m_strName);
    if (dot == std::string::npos) SYM_THROW(CElfException, symerr::kBadTwinPath, m_strName);
    const std::string strTmp = m_strName.substr(0, dot) + ".Dbg";
    if (strTmp == m_strName) SYM_THROW(CElfException, symerr::kBadTwinPath, m_strName);
    m_strTmp = strTmp;
    // The twin is a scratch copy, made anew at every open: the system copies the ELF file beside
    // it and renames it into place, so a project still reading the twin of an earlier open of the
    // same program keeps its bytes.
    const int elf = platform::open_regular_file(m_strName);
    const bool copied = elf >= 0 && platform::copy_scratch_file(elf, m_strTmp);
    const int error = errno;
    if (elf >= 0) ::close(elf);
    if (!copied) {
      throw CElfException(__LINE__, __FILE__, platform::win_error_from_errno(error), symerr::kTwinCopyFailedMessage);
    }
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, "CElfFile::CElfFile", "CopyFile");
    throw CElfException(&e);
  }
}

void CElfFile::OpenTwin() {
  m_file.open(m_strTmp, ToOpenMode(m_nMode));
  if (!m_file.is_open()) {
    m_file.clear();
    SYM_THROW(CElfException, symerr::kOpenElfFailed, m_strName);
  }
}

void CElfFile::CloseOnFailure() {
  m_file.clear();
  m_file.close();
}

void CElfFile::ReadContent(char* pBuffer, const int& nSize) {
  if (!m_file.is_open()) SYM_THROW(CElfException, symerr::kReadUnopened);
  if (nSize < 0) {
    CloseOnFailure();
    SYM_THROW(CElfException, symerr::kReadFailed);
  }
  m_file.read(pBuffer, nSize);
  if (!m_file || m_file.gcount() != nSize) {
    CloseOnFailure();
    SYM_THROW(CElfException, symerr::kReadFailed);
  }
}

int32_t CElfFile::SeekToPos(const int32_t& nPosition) {
  if (!m_file.is_open()) SYM_THROW(CElfException, symerr::kSeekUnopened);
  const auto previous = static_cast<int32_t>(m_file.tellg());
  m_file.seekg(nPosition, std::ios::beg);
  if (nPosition < 0 || !m_file) {
    CloseOnFailure();
    SYM_THROW(CElfException, symerr::kSeekFailed);
  }
  return previous;
}

void CElfFile::ReadHeader(_Elf32_Ehdr& ehdr) {
  char buffer[sizeof(_Elf32_Ehdr)];
  SeekToPos(0);
  ReadContent(buffer, static_cast<int>(sizeof buffer));
  ehdr = symbase::DecodeEhdr(buffer);
}

uint64_t CElfFile::BytesFrom(uint32_t nPosition) {
  if (!m_file.is_open()) return 0;
  // The size of the twin this object reads, which a later open may have replaced at its path.
  const std::streampos previous = m_file.tellg();
  m_file.seekg(0, std::ios::end);
  const std::streamoff size = m_file.tellg();
  m_file.clear();
  m_file.seekg(previous);
  if (size < 0 || static_cast<uint64_t>(size) <= nPosition) return 0;
  return static_cast<uint64_t>(size) - nPosition;
}
