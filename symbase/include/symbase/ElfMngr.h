// The owner of one opened ELF program: its file, header, section and program headers and the
// section-name table. It makes section and segment objects on request, measures the program and
// sequences its download through the caller's callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/export.h"
#include "symbase/ElfFile.h"
#include "symbase/Disassembly.h"
#include "symbase/InstructionMap.h"
#include "symbase/ElfHeader.h"
#include "symbase/Section.h"
#include "symbase/Segment.h"
#include "symbase/SymBaseApi.h"

// One block handed to a per-block download function.
struct _SCodeInfo {
  uint8_t* pData;     // the block's bytes, valid during the call; null for a NOBITS section
                      // (the block is then nLength bytes of zeros to be placed at nAddress)
  uint32_t nLength;
  uint32_t nAddress;  // load address
  uint32_t nLow;      // the first segment block: lowest and highest end address of the loaded
  uint32_t nHigh;     // segments inside 0x80000001-0x80100000; 0 otherwise
  uint32_t nKind;     // always 1
};

// Per-block download function: true when the block was taken.
typedef bool(TK_STDCALL* PFN_DOWNLOAD_BLOCK)(_SCodeInfo* pBlock, void* pParam);
// Progress function: percent done, total bytes, the text "Downloading" and its length 11.
typedef bool(TK_STDCALL* PFN_UPDATER)(uint32_t nPercent, uint32_t nTotal, const char* pText, uint32_t nTextLen);
// Phase download function: nType is the chip series, nStep the phase (0, 1 or 2).
typedef bool(TK_STDCALL* PFN_DOWNLOAD)(PFN_UPDATER pfnUpdater, void* pParam, uint32_t nType, int nStep);

class SYMBASE_API CElfMngr {
 public:
  // Opens the file (a twin copy, see ElfFile.h) and loads every header. Failures are
  // CElfException with this member's record.
  CElfMngr(const std::string& strFile, int nMode);
  CElfMngr();
  CElfMngr(const CElfMngr&) = delete;
  CElfMngr& operator=(const CElfMngr&) = delete;
  ~CElfMngr();

  // Replaces the file by strFile and reloads the headers.
  const CElfFile* OpenElf(const std::string& strFile, int nMode);
  // False when no file is open; otherwise closes it (the twin stays on disk, the headers stay
  // loaded) and returns true. The argument is not used.
  bool CloseElf(std::string strFile);
  const CElfHeader* GetElfHeader() const { return m_pElfHeader; }
  // The ELF path (not its twin) of the open file; empty when none is open.
  std::string GetFileName() const { return m_pElfFile ? m_pElfFile->GetName() : std::string(); }

  // The one header named strName: 0x05007000 when there is none or more than one.
  CSectionHeader FindShdr(const std::string& strName) const;
  // With nType SHT_INVALID the header at nIndex, else the last header of that sh_type (the index
  // is not used); 0x05008000 when there is none.
  CSectionHeader FindShdr(const int32_t& nIndex, uint32_t nType) const;
  // A new section object with its content, or null when the header is missing or doubled, its
  // kind has no section object, or reading fails. Delete it with CSection::DestorySection.
  CSection* FindSection(const std::string& strName) const;
  CSection* FindSection(const int32_t& nIndex, uint32_t nType) const;
  // The section's ReadContent on this manager's file.
  bool ReadSection(CSection* pSection);
  // 0x05009000 when nIndex is not below the number of program headers.
  CProgHeader FindPhdr(const uint32_t& nIndex);
  // A new segment with its content, or null; the caller deletes it.
  CSegment* FindSegment(const uint32_t& nIndex);

  // Adds the memory sizes of the executable and of the writable program headers to nCode and
  // nData (less the ".stack" section, not below 0), and sets nOther to the size of the last
  // section whose flags are exactly ALLOC.
  void GetCodeSizeImp(uint32_t& nCode, uint32_t& nData, uint32_t& nOther);

  // Block-wise downloads: every code and data section, or every LOAD program header, to
  // fnDown. A refused block (or a null fnDown) is CElfException 0x0500E000; a failing progress
  // function 0x0500C000. DownloadBySegment hands each segment over as one block of its memory
  // size: a LOAD header with a file size above its memory size is 0x05013000, one with a memory
  // size above 256 MiB 0x05014000, both before any block is sent.
  bool DownloadBySection(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam);
  bool DownloadBySegment(PFN_DOWNLOAD_BLOCK fnDown, PFN_UPDATER pfnUpdater, void* pParam);
  // Phased download: steps 0, 2, 0, 1 for chip series 3008 and 0, 1 for every other series.
  // A refused step is CElfException 0x0500E000; an exception of the callback passes unchanged.
  bool xDownloadBySegment(PFN_DOWNLOAD pfnDownload, PFN_UPDATER pfnUpdater, void* pParam, uint32_t nType);

  // Listing of every executable section into the text file at strFile (created or emptied):
  // per section a line with its name, then per instruction "%8x\t%8x\t%s\n" of its address,
  // its code (the word, or the halfword of a 16-bit instruction) and its text. A step the
  // decoder refuses, or cannot measure, is "Illegal instruction" and 2 bytes long. A file that
  // cannot be created is CElfException with the system's error number.
  bool Disassembly(CDisassembly& dasm, const std::string& strFile);
  // The same walk into an address-keyed instruction map; a refused step is stored undecoded.
  bool Disassembly(CDisassembly& dasm, std::map<uint32_t, CInstruction>& mapInst);
  // The same walk into the project's compact instruction map.
  bool Disassembly(CDisassembly& dasm, CInstructionMap& mapInst);

  // Does nothing.
  void Output(std::ostream& os);

 private:
  // A section the walk enters, read (header.GetSize() bytes of content); one step of the walk:
  // its address and offset in the section, the number shown (the word, or the halfword of a
  // 16-bit instruction), whether it decoded, and the instruction (decoded, or set up only).
  using SectionVisitor = std::function<void(const CSectionHeader& header, const std::shared_ptr<CSection>& pSection)>;
  struct WalkStep {
    uint32_t nAddress;
    uint32_t nOffset;
    uint32_t nShown;
    bool bDecoded;
    const CInstruction& inst;
  };
  using StepVisitor = std::function<void(const WalkStep& step)>;
  // Walks the executable sections instruction by instruction. Without bInstructions the steps
  // are measured only: their instruction is left empty (no text is made).
  bool WalkCode(CDisassembly& dasm, const SectionVisitor& onSection, const StepVisitor& onStep,
                bool bInstructions = true);
  void Open(const std::string& strFile, int nMode, const char* pFunction);
  void UpdateHeader();

  CElfHeader* m_pElfHeader;
  CStringSection* m_pNameSection;
  std::vector<CSectionHeader> m_vecSectionHeaders;
  std::vector<CProgHeader> m_vecProgHeaders;
  CElfFile* m_pElfFile;
};
