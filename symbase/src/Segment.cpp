/*
 * Reads a program segment's p_filesz bytes from p_offset into an owned buffer, and prints its
 * header fields in hex with a dump of that buffer.
 */
#include "symbase/Segment.h"

#include <iomanip>
#include <memory>
#include <new>

#include "ReadBytes.h"
#include "symbase/ElfFile.h"
#include "symbase/ErrorSite.h"

CSegment::CSegment() : m_pContent(nullptr) {}
CSegment::CSegment(const CProgHeader& header) : m_pContent(nullptr), m_progHeader(header) {}
CSegment::~CSegment() { delete[] m_pContent; }

bool CSegment::ReadContent(CElfFile* pElf) {
  std::unique_ptr<char[]> buffer;
  try {
    // The null check sits inside the try, so an unopened file also reaches the caller with this
    // function's path entry.
    if (pElf == nullptr) SYM_THROW(CElfException, symerr::kReadUnopened);
    pElf->SeekToPos(static_cast<int32_t>(GetPOffset()));
    buffer = symbase::ReadBytes(pElf, GetPOffset(), GetPFilesz());
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, "CSegment::ReadContent", "Read segment content failed");
    throw CElfException(&e);
  } catch (std::bad_alloc& e) {
    throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  // The previous content is freed only once the new buffer has been read in full.
  delete[] m_pContent;
  m_pContent = buffer.release();
  return true;
}

bool CSegment::Ouput(std::ostream& os) {
  const auto flags = os.flags();
  os << std::hex << "Segment type 0x" << GetPType() << " offset 0x" << GetPOffset() << " vaddr 0x" << GetPVaddr()
     << " paddr 0x" << GetPPaddr() << " filesz 0x" << GetPFilesz() << " memsz 0x" << GetPMemsz() << " flags 0x"
     << GetPFlags() << " align 0x" << GetPAlign() << '\n';
  // Rows hold 16 bytes in hex behind an eight-digit offset. Without content only the header is
  // printed, and the saved stream flags are restored afterwards.
  for (uint32_t i = 0; m_pContent != nullptr && i < GetPFilesz(); ++i) {
    if (i % 16 == 0) os << (i ? "\n" : "") << std::setw(8) << std::setfill('0') << i << ':';
    os << ' ' << std::setw(2) << (static_cast<unsigned>(m_pContent[i]) & 0xFF);
  }
  os << '\n';
  os.flags(flags);
  return true;
}
