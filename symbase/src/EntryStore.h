// How .debug_info's entry trees are held: every node of a section in a few large blocks, each
// node pointing at its declaration (a shape shared by every entry of that abbreviation) and at its
// values in the section's bytes. Values are read when asked for, not copied at the decode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"

namespace symbase {

// One abbreviation declaration as the entries of a parse use it.
struct EntryShape {
  uint32_t nCode = 0;
  uint32_t nTag = 0;
  bool bChildren = false;
  std::vector<_SAttrSpec> vecSpecs;
  // The string table strp values index, as it was at the decode (checked there).
  const char* pStrings = nullptr;
  uint32_t nStringsSize = 0;
};

// The declarations of one abbreviation table by code (the last one of a code wins).
class ShapeTable {
 public:
  void Add(uint32_t nCode, const EntryShape* pShape) {
    if (nCode < kDenseCodes) {
      if (nCode >= m_vecDense.size()) m_vecDense.resize(nCode + 1, nullptr);
      m_vecDense[nCode] = pShape;
    } else {
      m_mapSparse[nCode] = pShape;
    }
  }
  // Null when the table has no declaration of that code.
  const EntryShape* Find(uint32_t nCode) const {
    if (nCode < m_vecDense.size()) return m_vecDense[nCode];
    if (nCode < kDenseCodes) return nullptr;
    const auto it = m_mapSparse.find(nCode);
    return it != m_mapSparse.end() ? it->second : nullptr;
  }

 private:
  static constexpr uint32_t kDenseCodes = 4096;  // compilers number declarations from 1 upwards
  std::vector<const EntryShape*> m_vecDense;
  std::unordered_map<uint32_t, const EntryShape*> m_mapSparse;
};

// Everything one parse of a section made; freed as a whole.
struct EntryStore {
  // A new node, value-initialised, in the current block.
  CInfoTree* NewNode() {
    if (vecBlocks.empty() || nUsed == nBlockSize) {
      nBlockSize = vecBlocks.empty() ? kFirstBlock : std::min<std::size_t>(nBlockSize * 2, kLargestBlock);
      vecBlocks.push_back(std::make_unique<CInfoTree[]>(nBlockSize));
      nUsed = 0;
    }
    return &vecBlocks.back()[nUsed++];
  }

  static constexpr std::size_t kFirstBlock = 64, kLargestBlock = 8192;
  std::vector<std::unique_ptr<CInfoTree[]>> vecBlocks;
  std::size_t nBlockSize = 0, nUsed = 0;
  std::vector<std::unique_ptr<EntryShape>> vecShapes;
  std::deque<std::vector<CInfoTree*>> dequeChildren;  // the children lists of the nodes that have any
  std::unordered_map<uint32_t, ShapeTable> mapTables;  // by offset in .debug_abbrev
};

// Moves the cursor over one value of the form; a form of unknown size is a format error. The
// same reads the decode checked, so on a decoded entry it cannot fail.
inline void SkipValue(DwarfCursor& cursor, uint32_t nForm, uint8_t nAddrSize) {
  switch (nForm) {
    case form::kAddr: case form::kData4: case form::kRef4: case form::kStrp: cursor.Skip(4); break;
    case form::kData2: case form::kRef2: cursor.Skip(2); break;
    case form::kData8: case form::kRef8: cursor.Skip(8); break;
    case form::kData1: case form::kFlag: case form::kRef1: cursor.Skip(1); break;
    case form::kBlock2: cursor.Skip(cursor.U16()); break;
    case form::kBlock4: cursor.Skip(cursor.U32()); break;
    case form::kBlock1: cursor.Skip(cursor.U8()); break;
    case form::kBlock: cursor.Skip(cursor.ULeb()); break;
    case form::kSdata: cursor.SLeb(); break;
    case form::kUdata: case form::kRefUdata: cursor.ULeb(); break;
    case form::kRefAddr:
      if (nAddrSize == 0) SYM_THROW(CParseException, symerr::kDwarfFormatError);
      cursor.Skip(nAddrSize);
      break;
    case form::kString: cursor.SkipCStr(); break;
    default: SYM_THROW(CParseException, symerr::kDwarfFormatError);
  }
}

}  // namespace symbase

template <class Fn>
void CInfoTree::ForEachValue(Fn&& fn) const {
  if (m_pShape == nullptr) return;
  symbase::DwarfCursor cursor(m_pValues, m_pUnit->GetEnd());
  for (const _SAttrSpec& spec : m_pShape->vecSpecs) {
    const char* pValue = cursor.Pos();
    if (!fn(spec.nAttribute, spec.nForm, pValue)) return;
    symbase::SkipValue(cursor, spec.nForm, m_pUnit->m_nAddrSize);
  }
}
