// The walks of the ELF manager over the program's code.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/pending_file.h"
#include "platform/win_error.h"
#include "symbase/ElfMngr.h"
#include "SectionPtr.h"
#include "StepDecode.h"
#include "symbase/ErrorSite.h"

namespace {

constexpr uint32_t kShtNobits = 8;
constexpr char kIllegalText[] = "Illegal instruction";


// The content of one section as the walk reads it: bytes past its end read as zero.
class CodeBytes {
 public:
  CodeBytes(const char* pContent, uint32_t nSize) : m_pContent(pContent), m_nSize(nSize) {}
  uint32_t Halfword(uint64_t nOffset) const { return Byte(nOffset) | (Byte(nOffset + 1) << 8); }
  // The 32 bits at nOffset in the ARCompact order: the first halfword in bits 31-16.
  uint32_t Word(uint64_t nOffset) const { return (Halfword(nOffset) << 16) | Halfword(nOffset + 2); }

 private:
  uint32_t Byte(uint64_t nOffset) const {
    return nOffset < m_nSize ? static_cast<uint8_t>(m_pContent[nOffset]) : 0u;
  }
  const char* m_pContent;
  uint32_t m_nSize;
};

}  // namespace

bool CElfMngr::WalkCode(CDisassembly& dasm, const SectionVisitor& onSection, const StepVisitor& onStep,
                        bool bInstructions) {
  try {
    CInstruction inst;
    for (const auto& header : m_vecSectionHeaders) {
      if (header.GetType() == kShtNobits || !header.IsInstruction()) continue;
      // An executable section of a type without a section object has nothing to walk.
      // Shared: a consumer may keep the section (and so its content) beyond the walk.
      const std::shared_ptr<CSection> pSection(CSection::CreateSection(header, m_pNameSection), symbase::SectionDeleter());
      if (!pSection) continue;
      try {
        pSection->ReadContent(m_pElfFile);
      } catch (CElfException& e) {
        SYM_ADD_PATH(e, "CElfMngr::Disassembly", "pSection->ReadContent(m_pElfFile)");
        throw CElfException(&e);
      }
      onSection(header, pSection);
      const CodeBytes code(pSection->GetContent(), header.GetSize());
      for (uint64_t o = 0; o < header.GetSize();) {
        const uint32_t a = header.GetAddr() + static_cast<uint32_t>(o);
        const uint32_t w = code.Word(o);
        const bool b32 = dasm.IsValidateInst32(w);
        const uint32_t nShown = b32 ? w : code.Halfword(o);
        const uint32_t nData = code.Word(o + (b32 ? 4 : 2));
        uint32_t nLength = 0;
        if (!bInstructions) {
          uint32_t nNext = 0;
          if (symbase::DecodeStep(b32, nShown, nData, a & ~3u, a, nNext) >= 0) nLength = nNext - a;
        } else {
          inst.SetAddress(a);
          inst.SetCode(nShown);
          inst.SetData(nData);
          try {
            if (b32) {
              dasm.DasmInst(inst, w);
            } else {
              dasm.DasmInst(inst, static_cast<uint16_t>(nShown));
            }
            nLength = inst.GetBranch1() - a;
          } catch (CDasmException&) {
            nLength = 0;
          }
        }
        // A length the decoder could not give (a refusal, or an operand form it leaves
        // unfinished with next = pc) is an illegal step of 2 bytes: the walk always moves on.
        const bool bDecoded = nLength == 2 || nLength == 4 || nLength == 6 || nLength == 8;
        if (!bDecoded) {
          nLength = 2;
          if (bInstructions) inst.SetPC(a);  // stored undecoded
        } else if (!b32) {
          nLength = nLength == 6 ? 6 : 2;
        }
        onStep(WalkStep{a, static_cast<uint32_t>(o), nShown, bDecoded, inst});
        if (bInstructions) inst.Clear();
        o += nLength;
      }
    }
  } catch (CDasmException& e) {
    SYM_ADD_PATH(e, "CElfMngr::Disassembly", "Dassembly elf to file failed.");
    throw CElfException(&e);
  }
  return true;
}

bool CElfMngr::Disassembly(CDisassembly& dasm, const std::string& strFile) {
  // The listing appears whole once the walk is done; a walk or a write that fails leaves the path
  // as it was.
  platform::PendingFile file(strFile);
  const auto failed = [&strFile] {
    return CElfException(__LINE__, __FILE__, platform::win_error_from_errno(errno),
                         std::string(symerr::kListingCreateFailedMessage) + strFile);
  };
  if (!file.created()) throw failed();
  std::string strListing;
  const bool bWalked = WalkCode(
      dasm, [&](const CSectionHeader& header, const std::shared_ptr<CSection>&) {
        strListing += header.GetStringName(nullptr) + "\n";
      },
      [&](const WalkStep& step) {
        const std::string strText = step.bDecoded ? step.inst.GetDisassembly() : kIllegalText;
        char szNumbers[32];
        std::snprintf(szNumbers, sizeof szNumbers, "%8x\t%8x\t", step.nAddress, step.nShown);
        strListing += szNumbers + strText + "\n";
      });
  if (!file.write(std::span(reinterpret_cast<const uint8_t*>(strListing.data()), strListing.size())) ||
      !file.commit())
    throw failed();
  return bWalked;
}

bool CElfMngr::Disassembly(CDisassembly& dasm, std::map<uint32_t, CInstruction>& mapInst) {
  return WalkCode(
      dasm, [](const CSectionHeader&, const std::shared_ptr<CSection>&) {},
      [&](const WalkStep& step) { mapInst[step.nAddress] = step.inst; });
}

bool CElfMngr::Disassembly(CDisassembly& dasm, CInstructionMap& mapInst) {
  return WalkCode(
      dasm, [&](const CSectionHeader& header, const std::shared_ptr<CSection>& pSection) {
        mapInst.AddSection(header.GetAddr(), pSection, header.GetSize());
      },
      [&](const WalkStep& step) { mapInst.AddStep(step.nOffset, step.bDecoded); }, false);
}
