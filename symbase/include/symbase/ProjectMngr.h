// The project: one opened ELF program with its debug information, as the debugger holds it.
//
// ParseObject reads the program once: the DWARF sections, the global symbols, the entry trees
// and line tables of every unit, and the instruction map. Then the project answers the debugger:
// the source location of an address, the address range of a source line, symbol addresses,
// function ranges, variables visible at the current address, listings and the phased download.
//
// Every failure of a member leaves the project as CProjectException: failures of the layers below
// (ELF, DWARF, LEB128, disassembly) get one error-path record of the member and keep their code.
// Exceptions thrown by the caller's own download functions come out as CProjectException with
// their code kept (a per-block function's foreign exception as 0x0500E000, a progress function's
// as 0x0500C000), except the probe family: a CProbeException of a phase function or of
// DownloadBySection's block function comes out unchanged. A phase function's exceptions outside
// the ELF, DWARF, LEB128 and disassembly families also pass unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "symbase/Disassembly.h"
#include "symbase/ElfMngr.h"
#include "symbase/InstructionMap.h"
#include "symbase/LineMap.h"
#include "symbase/Location.h"
#include "symbase/SymBaseApi.h"

class CDebugLine;
class CDebugInfo;
class CDebugAbbrev;
class CInfoTree;
class CStringSection;
class CVariable;
namespace symbase {
class UnitIndex;
}

class SYMBASE_API CProjectMngr {
 public:
  // Opens the ELF file (through its twin copy). A failure is CProjectException with this
  // member's record.
  explicit CProjectMngr(const std::string& strFile);
  // No program.
  CProjectMngr();
  // A project is not copied: it owns its sections and its ELF manager.
  CProjectMngr(const CProjectMngr&) = delete;
  CProjectMngr& operator=(const CProjectMngr&) = delete;
  // Frees everything; the twin copy stays on disk.
  ~CProjectMngr();

  // Closes the program first when one is open, then opens strFile; parsed data stay until the
  // next ParseObject.
  bool OpenPrj(const std::string& strFile);
  // Closes the program; parsed data stay. Members that need the program then fail with
  // 0x03009000.
  void ClosePrj();

  // Reads the program: the DWARF sections, the global symbols, the entry trees and line tables,
  // the instruction map. A program without a symbol table or its string table, or with
  // .debug_info but no .debug_line, fails with 0x03007000 "Seciont not initlize,Name=" and that
  // section's name; a program without .debug_info fails so after its symbols have been read.
  // Maps filled before a failure stay.
  void ParseObject();
  // The global symbol map from .symtab (NOTYPE, OBJECT and FUNC symbols of GLOBAL binding; a later
  // symbol replaces an earlier one of the same name).
  void ParseSymbol();

  // The location of a line-table row address (0x03002000 when the address is no row's). The
  // reference form stays valid until the next call on this project.
  _SLocation& GetLocationFromAddr(const uint32_t& nAddr);
  void GetLocationFromAddr(const uint32_t& nAddr, _SLocation& location);
  // The range of a source line: locations compare by file base name and line (0x03003000 when
  // the line has no code).
  _SAddrRange GetRangeFromLocation(const _SLocation& location) const;
  _SAddrRange GetRangeFromLocation(const std::string& strFile, const uint32_t& nLine);
  // The nearest line at or below nLine of that file (by base name) that has code, and its
  // range; false when the file has none at or below nLine.
  bool FindLineAtOrBelow(const std::string& strFile, uint32_t nLine, uint32_t& nFound, _SAddrRange& range) const;
  // The value of a global symbol (0x03001000 when there is none).
  uint32_t FindSymbolAddress(const std::string& strName);
  // The range of the function that holds the address, in the first unit that holds it ({0, 0}
  // when no function of that unit does); 0x03020000 when no unit holds it. When no unit's range
  // holds the address, the units whose functions hold it count as holding it (optimised code
  // places main in .text.startup, outside its unit's range); the same holds for the variable
  // queries below.
  _SAddrRange FindFunctionRange(const uint32_t& nAddr);
  // The address the variable queries work at.
  void SetCurrentAddress(const uint32_t& nAddr);
  // A new variable (the caller gives it back with ReleaseVariable): the local or global of that
  // name in scope at the current address, else the first global of that name; null when there
  // is none. A variable whose type cannot be built fails.
  CVariable* FindVariable(const std::string& strName);
  // Names of the locals of the function at the current address: 0 (none when the address is in
  // no unit), 1 when it is in a unit but in no function. Character form: see
  // CInfoTree::QueryLocalNames.
  int QueryLocalVariables(char** ppNames, int& nCount);
  int QueryLocalVariables(std::vector<std::string>& vecNames);
  // Names of the external variables of the unit at the current address; always 0.
  int QueryGSVariables(char** ppNames, int& nCount);
  int QueryGSVariables(std::vector<std::string>& vecNames);
  // Deletes the variable and sets the pointer to null.
  void ReleaseVariable(CVariable*& pVariable);
  // The ELF header's entry point; 0xFFFFFFFF without a program.
  uint32_t GetEntry();
  // The path of the open program (not its twin); empty without one.
  std::string GetFileName() const { return m_pElfMngr ? m_pElfMngr->GetFileName() : std::string(); }

  // Fills the instruction map.
  void Disassembly();
  // The listing file of the program's code.
  void DisassemblyToFile(const std::string& strFile);
  // Per byte address from nStart to nEnd inclusive: "0x%08X:\t" and the instruction's text, or
  // "\t\t\tIllegall instruction\n" where no instruction starts; no terminating zero. The caller
  // provides room for every entry. Nothing when nStart > nEnd.
  void DisassemblyToMem(void* pBuffer, const uint32_t& nStart, const uint32_t& nEnd);

  // Downloads through the ELF manager (ElfMngr.h); 0x03009000 without a program.
  bool DownloadBySection(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam);
  bool DownloadCodeBySegment(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam);
  bool xDownloadCodeBySegment(PFN_DOWNLOAD pfnDownload, PFN_UPDATER pfnUpdater, void* pParam, uint32_t nType);

 private:
  void InitSection();
  void InitLineInfo();
  // The units that have a tree, in section order.
  std::vector<CInfoTree*> Roots() const;
  // The lookups over the units' trees, made on first use after a parse.
  const symbase::UnitIndex& Units();
  CElfMngr& RequireElf() const;

  _SLocation m_cachedLocation;
  CDebugLine* m_pLine;
  CDebugInfo* m_pInfo;
  CDebugAbbrev* m_pAbbrev;
  uint32_t m_nCurrentAddress;
  CInstructionMap m_mapAddr2Inst;
  std::map<std::string, uint32_t> m_mapSym2Addr;
  // Line-table address -> location and location -> range, sealed at the end of InitLineInfo.
  CLineMap m_lineMap;
  CElfMngr* m_pElfMngr;
  CStringSection* m_pStrings;  // .debug_str, the strings of strp values
  std::unique_ptr<symbase::UnitIndex> m_pUnitIndex;  // null until asked for; goes with the trees
};
