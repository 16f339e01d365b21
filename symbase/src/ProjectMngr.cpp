/*
 * Owns one opened ELF file and the debug data read from it, and answers address, line, symbol and
 * variable queries. ParseObject reads in a fixed order: first the .debug_abbrev, .debug_info,
 * .debug_line and .debug_str sections, then the symbol table into a name-to-address map, then the
 * units and line programs into a sealed CLineMap, and last the code into an instruction map.
 * Queries use these results and the address set by SetCurrentAddress; the unit index behind them
 * is built on first use and dropped whenever the units are read again. Failures of the lower
 * layers are rethrown as CProjectException with the site added.
 */
#include "symbase/ProjectMngr.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "DwarfNames.h"
#include "SectionPtr.h"
#include "SymbolSection.h"
#include "UnitIndex.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ErrorSite.h"
#include "symbase/Variable.h"

using symbase::SectionPtr;

// Failures of the layers below the project get this site's record and go on as
// CProjectException with their code.
#define PRJ_CATCH(function, expression)   \
  catch (CElfException & e) {            \
    SYM_ADD_PATH(e, function, expression); \
    throw CProjectException(&e);          \
  }                                       \
  catch (CParseException & e) {          \
    SYM_ADD_PATH(e, function, expression); \
    throw CProjectException(&e);          \
  }                                       \
  catch (CLsbException & e) {            \
    SYM_ADD_PATH(e, function, expression); \
    throw CProjectException(&e);          \
  }                                       \
  catch (CDasmException & e) {           \
    SYM_ADD_PATH(e, function, expression); \
    throw CProjectException(&e);          \
  }

namespace {

constexpr uint32_t kShtStrtab = 3;
// Text written by DisassemblyToMem for an address where no instruction starts.
constexpr char kIllegalEntry[] = "\t\t\tIllegall instruction\n";

// Frees the section and nulls the member, so a later InitSection or the destructor does not free
// it a second time.
template <class Section>
void Destroy(Section*& pSection) {
  CSection::DestorySection(pSection);
  pSection = nullptr;
}

}  // namespace

// Orders by base name descending, then by line descending, which is the order CLineMap keeps its
// location keys in; the directory is ignored. Example: x.c:10 sorts before w.c:3, because "w.c" <
// "x.c". Also, src/a.c:5 and lib/a.c:5 are neither less than the other.
bool _SLocation::operator<(const _SLocation& other) const {
  const std::string_view a = CLineMap::BaseName(strFile), b = CLineMap::BaseName(other.strFile);
  if (a != b) return b < a;
  return other.nLine < nLine;
}

// ---- Opening

CProjectMngr::CProjectMngr()
    : m_pLine(nullptr), m_pInfo(nullptr), m_pAbbrev(nullptr), m_nCurrentAddress(0), m_pElfMngr(nullptr),
      m_pStrings(nullptr) {}

// Delegating first makes every pointer null before the file is opened. ELF layer failures and
// running out of memory both leave as CProjectException, and nothing is parsed here.
CProjectMngr::CProjectMngr(const std::string& strFile) : CProjectMngr() {
  try {
    m_pElfMngr = new CElfMngr(strFile, ELF_MODE_BINARY);
  }
  PRJ_CATCH("CProjectMngr::CProjectMngr", "CElfMngr(strFile)")
  catch (std::bad_alloc& e) {
    throw CProjectException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
}

CProjectMngr::~CProjectMngr() {
  Destroy(m_pLine);
  Destroy(m_pInfo);
  Destroy(m_pAbbrev);
  Destroy(m_pStrings);
  delete m_pElfMngr;
}

// Any open file is closed first. If the new one then fails to open, m_pElfMngr stays null and
// later calls fail in RequireElf. Data parsed from the previous file stays until ParseObject runs
// again.
bool CProjectMngr::OpenPrj(const std::string& strFile) {
  if (m_pElfMngr != nullptr) ClosePrj();
  try {
    m_pElfMngr = new CElfMngr(strFile, ELF_MODE_BINARY);
  }
  PRJ_CATCH("CProjectMngr::OpenPrj", "CElfMngr(strFile)")
  catch (std::bad_alloc& e) {
    throw CProjectException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  return true;
}

// Only the ELF manager is freed; the sections, maps and unit index stay until the next InitSection
// or the destructor.
void CProjectMngr::ClosePrj() {
  delete m_pElfMngr;
  m_pElfMngr = nullptr;
}

// Gate for the methods that read the file: it throws kNoElfToDownload when no file is open.
CElfMngr& CProjectMngr::RequireElf() const {
  if (m_pElfMngr == nullptr) SYM_THROW(CProjectException, symerr::kNoElfToDownload);
  return *m_pElfMngr;
}

// ---- Parsing

void CProjectMngr::ParseObject() {
  // The order matters: InitSection provides the sections that InitLineInfo checks and parses, and
  // ParseSymbol fills the symbol map. InitLineInfo and Disassembly already throw
  // CProjectException, so here their failures only get this site added.
  RequireElf();
  InitSection();
  ParseSymbol();
  try {
    InitLineInfo();
  } catch (CProjectException& e) {
    SYM_ADD_PATH(e, "CProjectMngr::ParseObject()", "InitLineInfo()");
    throw CProjectException(&e);
  }
  try {
    Disassembly();
  } catch (CProjectException& e) {
    SYM_ADD_PATH(e, "CProjectMngr::ParseObject()", "Disassembly()");
    throw CProjectException(&e);
  }
}

void CProjectMngr::InitSection() {
  CElfMngr& elf = RequireElf();
  const char* pFunction = "CProjectMngr::InitSection";
  // The unit index holds roots taken from m_pInfo, which is freed next, so the index is dropped
  // first.
  m_pUnitIndex.reset();
  Destroy(m_pAbbrev);
  Destroy(m_pInfo);
  Destroy(m_pLine);
  Destroy(m_pStrings);
  // Each section is kept when it is of its class.
  auto take = [](CSection* pSection, auto*& pMember) {
    // A section of another class is freed and the member is left null; for .debug_info and
    // .debug_line, InitLineInfo then reports the section as not initialised.
    pMember = dynamic_cast<std::remove_reference_t<decltype(pMember)>>(pSection);
    if (pMember == nullptr) CSection::DestorySection(pSection);
  };
  CSection* pSection = nullptr;
  try {
    pSection = elf.FindSection(".debug_abbrev");
  }
  PRJ_CATCH(pFunction, "pSection = m_pElfMngr->FindSection(\".debug_abbrev\")")
  take(pSection, m_pAbbrev);
  try {
    pSection = elf.FindSection(".debug_info");
  }
  PRJ_CATCH(pFunction, "pSection = m_pElfMngr->FindSection(\".debug_info\")")
  take(pSection, m_pInfo);
  try {
    pSection = elf.FindSection(".debug_line");
  }
  PRJ_CATCH(pFunction, "pSection = m_pElfMngr->FindSection(\".debug_line\")")
  take(pSection, m_pLine);

  // .debug_str holds the texts of strp values; it is read as a string table whatever its type.
  try {
    CSectionHeader header = elf.FindShdr(".debug_str");
    header.SetType(kShtStrtab);
    // SectionPtr owns the new section until it has been read, so a CElfException from ReadSection
    // frees it and leaves m_pStrings null.
    SectionPtr pStrings(CSection::CreateSection(header, nullptr));
    elf.ReadSection(pStrings.get());
    m_pStrings = static_cast<CStringSection*>(pStrings.release());
  } catch (CElfException&) {
    m_pStrings = nullptr;  // strp values then fail as out of range
  }
}

void CProjectMngr::ParseSymbol() {
  CElfMngr& elf = RequireElf();
  const char* pFunction = "CProjectMngr::ParseSymbol()";
  SectionPtr pSymbols;
  try {
    pSymbols.reset(elf.FindSection(".symtab"));
  }
  PRJ_CATCH(pFunction, "pSection = m_pElfMngr->FindSection(\".symtab\")")
  auto* pSymbol = dynamic_cast<CSymbolSection*>(pSymbols.get());
  if (pSymbol == nullptr) SYM_THROW(CProjectException, symerr::kSectionNotInitialised, ".symtab");
  try {
    pSymbol->Format();
  }
  PRJ_CATCH(pFunction, "pSymbol->Format()")

  const auto nLink = static_cast<int32_t>(pSymbol->GetLink());
  SectionPtr pStrings;
  try {
    pStrings.reset(elf.FindSection(nLink, SHT_INVALID));
  }
  PRJ_CATCH(pFunction, "pSection = m_pElfMngr->FindSection(pSymbol->GetLink(),SHT_INVALID)")
  auto* pString = dynamic_cast<CStringSection*>(pStrings.get());
  // The linked section is not a string section. The error names it by its header, or by an empty
  // name when even the header cannot be read.
  if (pString == nullptr) {
    std::string strName;
    try {
      strName = elf.FindShdr(nLink, SHT_INVALID).GetStringName(nullptr);
    } catch (CElfException&) {
      strName.clear();
    }
    SYM_THROW(CProjectException, symerr::kSectionNotInitialised, strName);
  }
  try {
    pSymbol->BuildSym2AddrMap(m_mapSym2Addr, pString);
  }
  PRJ_CATCH(pFunction, "pSymbol->BuildSym2AddrMap(m_mapSym2Addr,pString)")
}

void CProjectMngr::InitLineInfo() {
  const char* pFunction = "CProjectMngr::InitLineInfo";
  // Both sections must have been taken by InitSection; a missing .debug_abbrev or .debug_str is
  // not checked here.
  if (m_pInfo == nullptr) SYM_THROW(CProjectException, symerr::kSectionNotInitialised, ".debug_info");
  if (m_pLine == nullptr) SYM_THROW(CProjectException, symerr::kSectionNotInitialised, ".debug_line");
  try {
    m_pInfo->SetStringSection(m_pStrings);
    m_pInfo->ParseUnit();
    m_pInfo->SetAbbrev(m_pAbbrev);
  }
  PRJ_CATCH(pFunction, "m_pInfo->ParseUnit()")
  m_pUnitIndex.reset();
  try {
    m_pInfo->Parse(m_pAbbrev);
  }
  PRJ_CATCH(pFunction, "m_pInfo->Parse(m_pAbbrev)")

  CLineMatrix lineMatrix;
  // The rows of the units read before a failure stay: the map is sealed on the way out too.
  struct SealOnFailure {
    CLineMap& lineMap;
    // This flag is set just before the normal Seal, so the rows are sealed once, whether the loop
    // ends normally or by an exception.
    bool bDone = false;
    ~SealOnFailure() {
      if (bDone) return;
      try {
        lineMap.Seal();
      } catch (...) {  // the failure on its way out is the one reported
      }
    }
  } sealOnFailure{m_lineMap};
  // Every row takes at least one byte of a line program: room for all of them at once, so the
  // gathered rows are never moved (the room they do not use is never touched). Without that much
  // room the rows grow as they come.
  try {
    // Running out of memory here is not a failure, because the rows then grow as they come.
    // Example: a 1 MB .debug_line reserves room for about a million more rows.
    m_lineMap.Reserve(m_pLine->GetSize());
  } catch (std::bad_alloc&) {
  }
  for (CInfoTree* pInfoTree : Roots()) {
    // A unit without a line program has no rows.
    if (!pInfoTree->HasAttribute(symbase::attr::kStmtList)) continue;
    // Each unit's rows pass through the one matrix. The position comes from the unit's
    // DW_AT_stmt_list, and the compilation directory is set before the program is read. The rows
    // are then appended to the still unsealed map, and the matrix is emptied for the next unit.
    uint32_t nOffset = 0;
    try {
      nOffset = pInfoTree->GetStmtList();
      m_pLine->SetPosition(nOffset);
    }
    PRJ_CATCH(pFunction, "m_pLine->SetPosition(nOffset)")
    try {
      lineMatrix.SetCurrentDir(pInfoTree->GetCurrentDir());
    }
    PRJ_CATCH(pFunction, "pInfoTree->GetCurrentDir()")
    try {
      m_pLine->ParseLineInfo(lineMatrix);
    }
    PRJ_CATCH(pFunction, "m_pLine->ParseLineInfo(lineMatrix)")
    try {
      lineMatrix.CopyToMap(m_lineMap);
    }
    PRJ_CATCH(pFunction, "lineMatrix.CopyToMap(m_mapAddr2Loca,m_mapLoca2Addr)")
    lineMatrix.EmptyContent();
  }
  sealOnFailure.bDone = true;
  m_lineMap.Seal();
}

// Decodes the code into m_mapAddr2Inst, which DisassemblyToMem later reads through GetInstruction.
void CProjectMngr::Disassembly() {
  CElfMngr& elf = RequireElf();
  CDisassembly dasm;
  try {
    elf.Disassembly(dasm, m_mapAddr2Inst);
  }
  PRJ_CATCH("CProjectMngr::Disassembly()", "m_pElfMngr->Disassembly(dasm,m_mapAddr2Inst)")
}

// Units whose root entry is null are left out, and without a taken .debug_info the list is empty.
std::vector<CInfoTree*> CProjectMngr::Roots() const {
  std::vector<CInfoTree*> roots;
  if (m_pInfo == nullptr) return roots;
  for (const auto& unit : m_pInfo->GetUnits())
    if (unit.m_pRoot != nullptr) roots.push_back(unit.m_pRoot);
  return roots;
}

// ---- Queries

_SLocation& CProjectMngr::GetLocationFromAddr(const uint32_t& nAddr) {
  // Only a row at exactly this address matches. The reference is to a member that the next call
  // overwrites.
  if (!m_lineMap.FindLocation(nAddr, m_cachedLocation)) SYM_THROW(CProjectException, symerr::kNoSourceForAddress);
  return m_cachedLocation;
}

void CProjectMngr::GetLocationFromAddr(const uint32_t& nAddr, _SLocation& location) {
  location = GetLocationFromAddr(nAddr);
}

_SAddrRange CProjectMngr::GetRangeFromLocation(const _SLocation& location) const {
  _SAddrRange range;
  // The line must match exactly, but the file matches only by base name. The returned range starts
  // and ends at one address, that of the line's row.
  if (!m_lineMap.FindRange(location.strFile, location.nLine, range))
    SYM_THROW(CProjectException, symerr::kNoCodeForLocation);
  return range;
}

_SAddrRange CProjectMngr::GetRangeFromLocation(const std::string& strFile, const uint32_t& nLine) {
  _SLocation location;
  location.strFile = strFile;
  location.nLine = nLine;
  return GetRangeFromLocation(location);
}

bool CProjectMngr::FindLineAtOrBelow(const std::string& strFile, uint32_t nLine, uint32_t& nFound,
                                     _SAddrRange& range) const {
  return m_lineMap.FindRangeAtOrBelow(strFile, nLine, nFound, range);
}

uint32_t CProjectMngr::FindSymbolAddress(const std::string& strName) {
  const auto it = m_mapSym2Addr.find(strName);
  // Names come from the symbol table read by ParseSymbol; an unknown name throws instead of
  // returning an address.
  if (it == m_mapSym2Addr.end()) SYM_THROW(CProjectException, symerr::kSymbolNotFound);
  return it->second;
}

const symbase::UnitIndex& CProjectMngr::Units() {
  // The index is built on first use from the current roots and kept until InitSection or
  // InitLineInfo drops it. Running out of memory becomes a CProjectException.
  if (!m_pUnitIndex) {
    try {
      m_pUnitIndex = std::make_unique<symbase::UnitIndex>(Roots());
    } catch (std::bad_alloc& e) {
      throw CProjectException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
    }
  }
  return *m_pUnitIndex;
}

namespace {

// The first unit at the address, or null. When no unit's range holds it, the units with a
// function that holds it count: optimised code places functions outside their unit's
// low_pc/high_pc (main in .text.startup), which strict DWARF 2 cannot describe otherwise.
CInfoTree* UnitOf(const symbase::UnitIndex& units, uint32_t nAddr) {
  const std::vector<CInfoTree*> roots = units.UnitsAt(nAddr);
  // The callers use only this first unit, even when several units hold the address.
  return roots.empty() ? nullptr : roots.front();
}

}  // namespace

_SAddrRange CProjectMngr::FindFunctionRange(const uint32_t& nAddr) {
  // Only the unit's top-level subprograms are searched. When none holds the address, or a range
  // cannot be read, the result is an empty range rather than an error.
  if (CInfoTree* pRoot = UnitOf(Units(), nAddr)) return pRoot->GetFunctionRange(nAddr);
  SYM_THROW(CProjectException, symerr::kNoUnitForAddress);
}

// FindVariable and the Query methods use this address; nothing is checked here.
void CProjectMngr::SetCurrentAddress(const uint32_t& nAddr) { m_nCurrentAddress = nAddr; }

CVariable* CProjectMngr::FindVariable(const std::string& strName) {
  const char* pFunction = "CProjectMngr::FindVariable";
  // Each unit at the address is tried in turn, and a unit with no function holding the address is
  // skipped. SetCurrentScope stores the function in that unit's root. FindScopedVariable then
  // searches its locals, then the statics of functions inlined into it, then the unit's globals.
  for (CInfoTree* pRoot : Units().UnitsAt(m_nCurrentAddress)) {
    if (!pRoot->SetCurrentScope(m_nCurrentAddress)) continue;
    try {
      if (CVariable* pVariable = pRoot->FindScopedVariable(strName, this)) return pVariable;
    }
    PRJ_CATCH(pFunction, "pInfoTree->FindScopedVariable(strName,this)")
  }
  // Next come the units the index offers for the name, which finds globals of other units. The
  // caller owns the returned variable and frees it with ReleaseVariable.
  for (CInfoTree* pRoot : Units().GlobalCandidates(strName)) {
    try {
      if (CVariable* pVariable = pRoot->FindGlobalVariable(strName, this)) return pVariable;
    }
    PRJ_CATCH(pFunction, "pInfoTree->FindGlobalVariable(strName,this)")
  }
  return nullptr;
}

int CProjectMngr::QueryLocalVariables(char** ppNames, int& nCount) {
  // Only the first unit at the address is used. The result is 0 when no unit holds the address
  // (nothing is written) or when names were added, and 1 when the unit has no function holding the
  // address.
  CInfoTree* pRoot = UnitOf(Units(), m_nCurrentAddress);
  if (pRoot == nullptr) return 0;
  if (!pRoot->SetCurrentScope(m_nCurrentAddress)) return 1;
  try {
    // Adds the names of variables and parameters anywhere in the function, appended from nCount
    // on; AppendName stops at symbuf::kMaxNameCount.
    pRoot->GetCurrentScope()->QueryLocalNames(ppNames, nCount);
  }
  PRJ_CATCH("CProjectMngr::QueryLocalVariables", "pFunction->QueryLocalNames(pName,nCount)")
  return 0;
}

int CProjectMngr::QueryLocalVariables(std::vector<std::string>& vecNames) {
  CInfoTree* pRoot = UnitOf(Units(), m_nCurrentAddress);
  if (pRoot == nullptr) return 0;
  if (!pRoot->SetCurrentScope(m_nCurrentAddress)) return 1;
  try {
    pRoot->GetCurrentScope()->QueryLocalNames(vecNames);
  }
  PRJ_CATCH("CProjectMngr::QueryLocalVariables", "pFunction->QueryLocalNames(vecNames)")
  return 0;
}

int CProjectMngr::QueryGSVariables(char** ppNames, int& nCount) {
  // Lists the external variables and parameters anywhere in the tree of the first unit at the
  // address. The result is 0 even when no unit holds the address.
  if (CInfoTree* pRoot = UnitOf(Units(), m_nCurrentAddress)) {
    try {
      pRoot->QueryGlobalNames(ppNames, nCount);
    }
    PRJ_CATCH("CProjectMngr::QueryGSVariables", "pInfoTree->QueryGlobalNames(pName,nCount)")
  }
  return 0;
}

int CProjectMngr::QueryGSVariables(std::vector<std::string>& vecNames) {
  if (CInfoTree* pRoot = UnitOf(Units(), m_nCurrentAddress)) {
    try {
      pRoot->QueryGlobalNames(vecNames);
    }
    PRJ_CATCH("CProjectMngr::QueryGSVariables", "pInfoTree->QueryGlobalNames(vecNames)")
  }
  return 0;
}

void CProjectMngr::ReleaseVariable(CVariable*& pVariable) {
  // Nulling the caller's pointer makes a second release delete null.
  delete pVariable;
  pVariable = nullptr;
}

uint32_t CProjectMngr::GetEntry() {
  // With no file open, or no ELF header, 0xFFFFFFFF is returned instead of an entry address.
  if (m_pElfMngr == nullptr || m_pElfMngr->GetElfHeader() == nullptr) return 0xFFFFFFFF;
  return m_pElfMngr->GetElfHeader()->GetEntry();
}

// ---- Listings

void CProjectMngr::DisassemblyToFile(const std::string& strFile) {
  CElfMngr& elf = RequireElf();
  CDisassembly dasm;
  try {
    elf.Disassembly(dasm, strFile);
  }
  PRJ_CATCH("CProjectMngr::DisassemblyToFile", "m_pElfMngr->Disassembly(dasm,strDasmFile)")
}

void CProjectMngr::DisassemblyToMem(void* pBuffer, const uint32_t& nStart, const uint32_t& nEnd) {
  // Writes one entry for every byte address from nStart to nEnd inclusive, with no terminating
  // zero, so the caller's buffer must hold them all. Example: nStart 0x100 and nEnd 0x103 give
  // four entries. Only addresses where an instruction starts carry its text, and the rest get
  // kIllegalEntry. With nStart above nEnd, nothing is written.
  auto* pOut = static_cast<char*>(pBuffer);
  CDisassembly dasm;
  CInstruction inst;
  // A 64-bit counter: an end of 0xFFFFFFFF ends the walk too.
  for (uint64_t a = nStart; a <= nEnd; ++a) {
    const auto nAddr = static_cast<uint32_t>(a);
    std::string strText = kIllegalEntry;
    if (m_mapAddr2Inst.GetInstruction(nAddr, dasm, inst)) {
      try {
        strText = inst.GetDisassembly();
      }
      PRJ_CATCH("CProjectMngr::DisassemblyToMem", "it->second.GetDisassembly()")
    }
    char head[16];
    // The head is always 12 characters ("0x", eight hex digits, a colon and a tab), which fits in
    // head together with its terminator.
    const int n = std::snprintf(head, sizeof head, "0x%08X:\t", nAddr);
    std::memcpy(pOut, head, static_cast<std::size_t>(n));
    pOut += n;
    std::memcpy(pOut, strText.data(), strText.size());
    pOut += strText.size();
  }
}

// ---- Downloads

bool CProjectMngr::DownloadBySection(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam) {
  // Hands the download to the ELF manager; the result is true, or else an exception.
  CElfMngr& elf = RequireElf();
  try {
    elf.DownloadBySection(fnDown, pfnUpdater, pParam);
  }
  PRJ_CATCH("CProjectMngr::DownloadBySection", "m_pElfMngr->DownloadBySection(pfnDownload,pfnUpdater,pParam)")
  return true;
}

// Downloads by segment instead of by section, with the same result rule.
bool CProjectMngr::DownloadCodeBySegment(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam) {
  CElfMngr& elf = RequireElf();
  try {
    elf.DownloadBySegment(fnDown, pfnUpdater, pParam);
  }
  PRJ_CATCH("CProjectMngr::DownloadCodeBySegment", "m_pElfMngr->DownloadBySegment(pfnDownload,pfnUpdater,pParam)")
  return true;
}

bool CProjectMngr::xDownloadCodeBySegment(PFN_DOWNLOAD pfnDownload, PFN_UPDATER pfnUpdater, void* pParam,
                                          uint32_t nType) {
  // nType is passed on unchanged; the result is true, or else an exception.
  CElfMngr& elf = RequireElf();
  try {
    elf.xDownloadBySegment(pfnDownload, pfnUpdater, pParam, nType);
  }
  PRJ_CATCH("CProjectMngr::xDownloadCodeBySegment",
            "m_pElfMngr->xDownloadBySegment(pfnDownload,pfnUpdater,pParam,nType)")
  return true;
}
