/*
 * Opens an ELF32 file, reads its file header, its section and program header tables and its
 * section-name string table, and keeps them in members. Lookups by name, index or type then build
 * section and segment objects on demand and read their bytes from the open file. The download
 * methods hand loadable content to caller callbacks one block at a time and report progress after
 * each block. Every lookup and download depends on state that Open sets up through UpdateHeader.
 * Failures are rethrown as CElfException with the calling function and expression added to the
 * exception's path.
 */
#include "symbase/ElfMngr.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Bytes.h"
#include "SectionPtr.h"
#include "symbase/ErrorSite.h"

namespace {

// PT_LOAD, SHT_NOBITS, PF_X, PF_W, SHF_WRITE and SHF_ALLOC with their ELF values.
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kPfX = 1, kPfW = 2;
constexpr uint32_t kShfWrite = 1, kShfAlloc = 2;
// Program headers with any of these flag bits set are not the program's own.
constexpr uint32_t kForeignFlags = 0xFFF00000;
// Series number for which xDownloadBySegment runs two extra steps before the normal ones.
constexpr uint32_t kSeriesWithSdram = 3008;
constexpr char kProgressText[] = "Downloading";

using symbase::SectionPtr;

// Progress through the caller's function: percent of the bytes sent so far (100 when there is
// nothing to send). Whatever the function throws becomes 0x0500C000.
void ReportProgress(PFN_UPDATER pfnUpdater, uint64_t nDone, uint64_t nTotal) {
  // With no updater nothing is reported.
  if (pfnUpdater == nullptr) return;
  // Computed in 64 bits, so nDone * 100 cannot overflow; for example, 300 of 1200 bytes gives 25.
  const auto nPercent = static_cast<uint32_t>(nTotal != 0 ? nDone * 100 / nTotal : 100);
  try {
    // The length excludes the terminating NUL; the total is cut to 32 bits.
    pfnUpdater(nPercent, static_cast<uint32_t>(nTotal), kProgressText, sizeof kProgressText - 1);
  } catch (...) {
    SYM_THROW(CElfException, symerr::kProgressFailed);
  }
}

// One block to the caller's per-block function. A refusal is 0x0500E000; a CProbeException gets
// the caller's record and goes on under Family; other families pass unchanged; anything else
// becomes 0x0500E000.
template <class Family>
void SendBlock(PFN_DOWNLOAD_BLOCK fnDown, _SCodeInfo& codeInfo, void* pParam, const char* pFunction) {
  bool bTaken = false;
  try {
    // A null per-block function counts as a refusal.
    bTaken = fnDown != nullptr && fnDown(&codeInfo, pParam);
  } catch (CProbeException& e) {
    SYM_ADD_PATH(e, pFunction, "fnDown(&codeInfo,pParam)");
    // Family picks the exception type the caller of the download sees.
    throw Family(&e);
  } catch (CBaseException&) {
    throw;
  } catch (...) {
    SYM_THROW(CElfException, symerr::kDownloadRefused);
  }
  if (!bTaken) SYM_THROW(CElfException, symerr::kDownloadRefused);
}

}  // namespace

// All three owned pointers start null, so the destructor is valid even if Open never succeeds.
CElfMngr::CElfMngr()
    : m_pElfHeader(nullptr), m_pNameSection(nullptr), m_pElfFile(nullptr) {}

// Delegating: when opening fails the destructor frees what was made.
CElfMngr::CElfMngr(const std::string& strFile, int nMode) : CElfMngr() { Open(strFile, nMode, "CElfMngr::CElfMngr"); }

// The manager owns all three; the name section is released through CSection::DestorySection, the
// counterpart of CreateSection.
CElfMngr::~CElfMngr() {
  CSection::DestorySection(m_pNameSection);
  delete m_pElfHeader;
  delete m_pElfFile;
}

// The returned pointer stays owned by the manager and is invalid after the next Open or CloseElf.
const CElfFile* CElfMngr::OpenElf(const std::string& strFile, int nMode) {
  Open(strFile, nMode, "CElfMngr::OpenElf");
  return m_pElfFile;
}

// The old file is deleted before the new one is built, so if construction throws, m_pElfFile is
// left null.
void CElfMngr::Open(const std::string& strFile, int nMode, const char* pFunction) {
  delete m_pElfFile;
  m_pElfFile = nullptr;
  try {
    m_pElfFile = new CElfFile(strFile, nMode);
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, pFunction, "CElfFile(strFile,nMode)");
    throw CElfException(&e);
  } catch (std::bad_alloc& e) {
    // Allocation failure becomes an out-of-memory CElfException carrying the library message.
    throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  try {
    UpdateHeader();
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, pFunction, "UpdateHeader");
    throw CElfException(&e);
  }
}

bool CElfMngr::CloseElf(std::string) {
  // Returns false when nothing is open; the cached headers and the name table are kept after
  // closing.
  if (m_pElfFile == nullptr || !m_pElfFile->IsOpen()) return false;
  delete m_pElfFile;
  m_pElfFile = nullptr;
  return true;
}

void CElfMngr::UpdateHeader() {
  // Cached headers are dropped before anything is read, so a failed update never leaves headers
  // from an earlier file.
  delete m_pElfHeader;
  m_pElfHeader = nullptr;
  m_vecSectionHeaders.clear();
  m_vecProgHeaders.clear();
  if (m_pElfFile == nullptr || !m_pElfFile->IsOpen()) SYM_THROW(CElfException, symerr::kUpdateUnopened);

  const char* pFunction = "CElfMngr::UpdateHeader";
  // Seeks once to the table, then reads nCount records of nSize bytes each into a buffer sized for
  // a section header, which is the larger record, and hands each one to take.
  auto readRecords = [&](uint32_t nPos, uint32_t nCount, uint32_t nSize, const char* pSeekExpr, auto&& take) {
    try {
      m_pElfFile->SeekToPos(static_cast<int32_t>(nPos));
    } catch (CElfException& e) {
      SYM_ADD_PATH(e, pFunction, pSeekExpr);
      throw CElfException(&e);
    }
    char buffer[sizeof(_Elf32_Shdr)];
    for (uint32_t i = 0; i < nCount; ++i) {
      try {
        m_pElfFile->ReadContent(buffer, static_cast<int>(nSize));
      } catch (CElfException& e) {
        SYM_ADD_PATH(e, pFunction, "m_pElfFile->ReadContent(pBuf,nSize)");
        throw CElfException(&e);
      }
      take(buffer);
    }
  };

  try {
    _Elf32_Ehdr ehdr;
    try {
      m_pElfFile->ReadHeader(ehdr);
    } catch (CElfException& e) {
      SYM_ADD_PATH(e, pFunction, "m_pElfFile->ReadHeader(ehdr)");
      throw CElfException(&e);
    }
    m_pElfHeader = new CElfHeader(ehdr);

    // A zero count still seeks but reads nothing.
    readRecords(ehdr.e_shoff, ehdr.e_shnum, sizeof(_Elf32_Shdr), "m_pElfFile->SeekToPos(nPos)",
                [&](const char* b) { m_vecSectionHeaders.emplace_back(symbase::DecodeShdr(b)); });
    readRecords(ehdr.e_phoff, ehdr.e_phnum, sizeof(_Elf32_Phdr), "m_pElfFile->SeekToPos(nPos);",
                [&](const char* b) { m_vecProgHeaders.emplace_back(symbase::DecodePhdr(b)); });

    // The section-name table. Only a string table (type 3) serves; any other section at
    // e_shstrndx leaves the program without names.
    SectionPtr pNameSection;
    try {
      // SHT_INVALID makes FindShdr select by index; an out-of-range e_shstrndx throws
      // kSectionMissing, which is wrapped here.
      pNameSection.reset(CSection::CreateSection(FindShdr(m_pElfHeader->GetShstrndex(), SHT_INVALID), nullptr));
    } catch (CElfException& e) {
      SYM_ADD_PATH(e, pFunction, "CSection::CreateSection(FindShdr(m_pElfHeader->GetShstrndex()))");
      throw CElfException(&e);
    }
    if (dynamic_cast<CStringSection*>(pNameSection.get()) == nullptr) pNameSection.reset();
    if (pNameSection) {
      try {
        pNameSection->ReadContent(m_pElfFile);
      } catch (CElfException& e) {
        SYM_ADD_PATH(e, pFunction, "pNameSection->ReadContent(m_pElfFile)");
        throw CElfException(&e);
      }
    }
    // The previous table is freed only after the new one has been fully read, so a read failure
    // above keeps it.
    CSection::DestorySection(m_pNameSection);
    m_pNameSection = static_cast<CStringSection*>(pNameSection.release());

    // Caching the names lets later code call GetStringName(nullptr); without a table, every header
    // is named "Unknow".
    for (auto& header : m_vecSectionHeaders)
      header.SetStringName(m_pNameSection != nullptr ? header.GetStringName(m_pNameSection) : "Unknow");
  } catch (std::bad_alloc& e) {
    throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
}

// Exactly one header must carry the name: a second match throws kSectionNameDoubled, and no match
// throws kSectionNameMissing.
CSectionHeader CElfMngr::FindShdr(const std::string& strName) const {
  const CSectionHeader* pFound = nullptr;
  for (const auto& header : m_vecSectionHeaders) {
    if (header.GetStringName(m_pNameSection) != strName) continue;
    if (pFound != nullptr) SYM_THROW(CElfException, symerr::kSectionNameDoubled, strName);
    pFound = &header;
  }
  if (pFound == nullptr) SYM_THROW(CElfException, symerr::kSectionNameMissing, strName);
  return *pFound;
}

// SHT_INVALID selects by position; any other value searches from the last header back, so the last
// section whose GetType() equals nType wins.
CSectionHeader CElfMngr::FindShdr(const int32_t& nIndex, uint32_t nType) const {
  if (nType == SHT_INVALID) {
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_vecSectionHeaders.size())
      SYM_THROW(CElfException, symerr::kSectionMissing);
    return m_vecSectionHeaders[static_cast<std::size_t>(nIndex)];
  }
  for (auto it = m_vecSectionHeaders.rbegin(); it != m_vecSectionHeaders.rend(); ++it)
    if (it->GetType() == nType) return *it;
  SYM_THROW(CElfException, symerr::kSectionMissing);
}

namespace {

// Any CElfException, including a failed header lookup, gives null; on success the caller takes
// ownership of the returned section.
template <class FindHeader>
CSection* MakeAndRead(FindHeader&& find, CStringSection* pNames, CElfFile* pFile) {
  try {
    SectionPtr pSection(CSection::CreateSection(find(), pNames));
    if (!pSection) return nullptr;
    pSection->ReadContent(pFile);
    return pSection.release();
  } catch (CElfException&) {
    return nullptr;
  }
}

}  // namespace

CSection* CElfMngr::FindSection(const std::string& strName) const {
  return MakeAndRead([&] { return FindShdr(strName); }, m_pNameSection, m_pElfFile);
}

CSection* CElfMngr::FindSection(const int32_t& nIndex, uint32_t nType) const {
  return MakeAndRead([&] { return FindShdr(nIndex, nType); }, m_pNameSection, m_pElfFile);
}

// pSection must not be null; its bytes come from the currently open file.
bool CElfMngr::ReadSection(CSection* pSection) { return pSection->ReadContent(m_pElfFile); }

// The index is checked against the number of program headers read.
CProgHeader CElfMngr::FindPhdr(const uint32_t& nIndex) {
  if (nIndex >= m_vecProgHeaders.size()) SYM_THROW(CElfException, symerr::kProgramHeaderMissing);
  return m_vecProgHeaders[nIndex];
}

// The caller owns the segment; a missing index or a failed read gives null.
CSegment* CElfMngr::FindSegment(const uint32_t& nIndex) {
  try {
    auto pSegment = std::make_unique<CSegment>(FindPhdr(nIndex));
    pSegment->ReadContent(m_pElfFile);
    return pSegment.release();
  } catch (CElfException&) {
    return nullptr;
  }
}

// Adds memsz to the caller's counters without resetting them, so nCode and nData must start at
// zero; a segment flagged both X and W counts in both.
void CElfMngr::GetCodeSizeImp(uint32_t& nCode, uint32_t& nData, uint32_t& nOther) {
  for (const auto& ph : m_vecProgHeaders) {
    if (ph.GetPFlags() & kForeignFlags) continue;
    if (ph.GetPFlags() & kPfX) nCode += ph.GetPMemsz();
    if (ph.GetPFlags() & kPfW) nData += ph.GetPMemsz();
  }
  nOther = 0;
  uint32_t nStack = 0;
  for (const auto& header : m_vecSectionHeaders) {
    // This is assignment, not a sum: nOther ends as the size of the last section whose flags are
    // exactly ALLOC.
    if (header.GetFlags() == kShfAlloc) nOther = header.GetSize();
    if (header.GetStringName(nullptr) == ".stack" && (header.GetFlags() & (kShfAlloc | kShfWrite)) == (kShfAlloc | kShfWrite))
      nStack = header.GetSize();
  }
  // The stack is taken out of data and clamped at zero; for example, data 0x3000 with stack 0x1000
  // gives 0x2000, and with stack 0x4000 gives 0.
  nData = nData > nStack ? nData - nStack : 0;
}

// Each step calls the caller's download function; a null function or a false result throws
// kDownloadRefused, so reaching the end means every step succeeded.
bool CElfMngr::xDownloadBySegment(PFN_DOWNLOAD pfnDownload, PFN_UPDATER pfnUpdater, void* pParam, uint32_t nType) {
  auto step = [&](uint32_t nSeries, int nStep) {
    if (pfnDownload == nullptr || !pfnDownload(pfnUpdater, pParam, nSeries, nStep))
      SYM_THROW(CElfException, symerr::kDownloadRefused);
  };
  if (nType == kSeriesWithSdram) {
    step(kSeriesWithSdram, 0);
    step(kSeriesWithSdram, 2);
  }
  step(nType, 0);
  step(nType, 1);
  return true;
}

bool CElfMngr::DownloadBySegment(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam) {
  const char* pFunction = "CElfMngr::DownloadBySegment";
  std::vector<CProgHeader> loads;
  uint64_t nTotal = 0;
  // The window covers only loads whose vaddr lies in the range tested below; with none, nLow stays
  // 0xFFFFFFFF and nHigh stays 0.
  uint32_t nLow = 0xFFFFFFFF, nHigh = 0;
  for (const auto& ph : m_vecProgHeaders) {
    if (ph.GetPType() != kPtLoad || (ph.GetPFlags() & kForeignFlags)) continue;
    // Every load is checked before any block is sent, so a bad segment causes no partial download.
    if (ph.GetPFilesz() > ph.GetPMemsz()) SYM_THROW(CElfException, symerr::kSegmentFileOverMemory);
    if (ph.GetPMemsz() > symerr::kMaxSegmentBlock) SYM_THROW(CElfException, symerr::kSegmentTooLarge);
    loads.push_back(ph);
    nTotal += ph.GetPMemsz();
    if (ph.GetPVaddr() >= 0x80000001 && ph.GetPVaddr() <= 0x80100000) {
      nLow = std::min(nLow, ph.GetPVaddr());
      // For example, loads at 0x80000100 with size 0x200 and at 0x80001000 with size 0x100 give
      // nLow 0x80000100 and nHigh 0x80001100.
      nHigh = std::max(nHigh, ph.GetPVaddr() + ph.GetPMemsz());
    }
  }

  uint64_t nDone = 0;
  bool bFirst = true;
  for (const auto& ph : loads) {
    CSegment segment(ph);
    try {
      segment.ReadContent(m_pElfFile);
    } catch (CElfException& e) {
      SYM_ADD_PATH(e, pFunction, "pSegment->ReadContent(m_pElfFile)");
      throw CElfException(&e);
    }
    std::unique_ptr<uint8_t[]> block;
    try {
      // The empty parentheses zero the block, so the part past filesz is sent as zeros.
      block.reset(new uint8_t[ph.GetPMemsz()]());
    } catch (std::bad_alloc&) {
      throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, symerr::kCreateSegmentFailedMessage);
    }
    // Only the file bytes are copied; the remainder up to memsz stays zero.
    std::copy_n(segment.GetContent(), ph.GetPFilesz(), block.get());
    // The address window goes only with the first block; later blocks carry 0 and 0.
    _SCodeInfo codeInfo{block.get(), ph.GetPMemsz(), ph.GetPVaddr(), bFirst ? nLow : 0, bFirst ? nHigh : 0, 1};
    SendBlock<CElfException>(fnDown, codeInfo, pParam, pFunction);
    bFirst = false;
    nDone += ph.GetPMemsz();
    ReportProgress(pfnUpdater, nDone, nTotal);
  }
  return true;
}

bool CElfMngr::DownloadBySection(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam) {
  const char* pFunction = "CElfMngr::DownloadBySection";
  // The blocks, in the order they are sent: each section of a non-zero type first as code when
  // it is code, then as data when it is data; a section whose type has no section object is not
  // sent.
  std::vector<SectionPtr> sections;
  uint64_t nTotal = 0;
  for (const auto& header : m_vecSectionHeaders) {
    // A section that is both code and data is sent twice and counted twice.
    const int nSends = (header.IsInstruction() ? 1 : 0) + (header.IsData() ? 1 : 0);
    if (header.GetType() == 0 || nSends == 0) continue;
    SectionPtr pSection(CSection::CreateSection(header, m_pNameSection));
    if (!pSection) continue;
    // The total counts each send so the reported percentage reaches 100.
    nTotal += static_cast<uint64_t>(header.GetSize()) * nSends;
    sections.push_back(std::move(pSection));
  }

  uint64_t nDone = 0;
  for (auto& pSection : sections) {
    // NOBITS sections have no file bytes; they are not read and are sent with null content but
    // their full size.
    const bool bNobits = pSection->GetType() == kShtNobits;
    if (!bNobits) {
      try {
        pSection->ReadContent(m_pElfFile);
      } catch (CElfException& e) {
        SYM_ADD_PATH(e, pFunction, "pSection->ReadContent(m_pElfFile)");
        throw CElfException(&e);
      }
    }
    const int nSends = (pSection->IsInstruction() ? 1 : 0) + (pSection->IsData() ? 1 : 0);
    for (int i = 0; i < nSends; ++i) {
      _SCodeInfo codeInfo{bNobits ? nullptr : reinterpret_cast<uint8_t*>(pSection->GetContent()),
                          pSection->GetSize(), pSection->GetAddr(), 0, 0, 1};
      // Unlike the segment path, probe failures reach the caller as CProbeException.
      SendBlock<CProbeException>(fnDown, codeInfo, pParam, pFunction);
      nDone += pSection->GetSize();
      ReportProgress(pfnUpdater, nDone, nTotal);
    }
    // Each section is freed once sent, so only one section's content is held at a time.
    pSection.reset();
  }
  return true;
}

void CElfMngr::Output(std::ostream&) {}
