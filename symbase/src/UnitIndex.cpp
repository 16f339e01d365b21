/*
 * Indexes compilation-unit trees so that units can be found by address and by global variable
 * name. Units are referred to by their position in the roots vector, and Roots turns positions
 * back into tree pointers. The constructor fills two span lists, one for the ranges a unit holds
 * and one for its function ranges, and the name map, then seals both span lists. UnitsAt depends
 * on that sealing for its ordering and running maximum. Address lookups use the function ranges
 * only when no held range matches, and name lookups always add the units whose variable names
 * could not be read.
 */
#include "UnitIndex.h"

#include <algorithm>
#include <iterator>

#include "DwarfNames.h"
#include "symbase/ErrorSite.h"
#include "symbase/DebugInfo.h"

namespace tag = symbase::tag;
namespace attr = symbase::attr;

namespace symbase {

namespace {

// The entry's pc range; false when it cannot be read.
bool RangeOf(const CInfoTree* p, _SAddrRange& range) {
  // A range that cannot be read surfaces as CParseException, which is turned into false here.
  try {
    range = p->GetPcRange();
    return true;
  } catch (CParseException&) {
    return false;
  }
}

}  // namespace

UnitIndex::UnitIndex(std::vector<CInfoTree*> vecRoots) : m_vecRoots(std::move(vecRoots)) {
  // Units are visited in increasing order, and each list checks its last entry, so every unit list
  // stays sorted and free of duplicates, as set_union needs.
  for (uint32_t u = 0; u < m_vecRoots.size(); ++u) {
    CInfoTree* pRoot = m_vecRoots[u];
    _SAddrRange range;
    // A unit with a bound of its own holds its range (nothing when it cannot be read); one
    // without holds the ranges of its functions.
    if (pRoot->HasAttribute(attr::kLowPc) || pRoot->HasAttribute(attr::kHighPc)) {
      if (RangeOf(pRoot, range)) m_holding.Add(range.nStart, range.nEnd, u);
    } else {
      for (const CInfoTree* pChild : pRoot->GetChildren())
        if (pChild->GetTag() == tag::kSubprogram && RangeOf(pChild, range)) m_holding.Add(range.nStart, range.nEnd, u);
    }
    // GetFunctionRange gives up at the first function whose range cannot be read.
    for (const CInfoTree* pChild : pRoot->GetChildren()) {
      if (pChild->GetTag() != tag::kSubprogram) continue;
      // The first unreadable function range ends this unit's function list.
      if (!RangeOf(pChild, range)) break;
      m_functions.Add(range.nStart, range.nEnd, u);
    }
    for (const CInfoTree* pChild : pRoot->GetChildren()) {
      if (pChild->GetTag() != tag::kVariable) continue;
      try {
        // The name is read before operator[] inserts anything, so a throwing entry adds no map
        // key.
        std::vector<uint32_t>& units = m_mapGlobals[pChild->GetEntryNameOr("")];
        if (units.empty() || units.back() != u) units.push_back(u);
      } catch (CParseException&) {
        if (m_vecUnreadable.empty() || m_vecUnreadable.back() != u) m_vecUnreadable.push_back(u);
      }
    }
  }
  m_holding.Seal();
  m_functions.Seal();
}

std::vector<CInfoTree*> UnitIndex::Roots(const std::vector<uint32_t>& vecUnits) const {
  std::vector<CInfoTree*> roots;
  roots.reserve(vecUnits.size());
  // Each unit number must be a position in m_vecRoots; nothing here checks it.
  for (uint32_t u : vecUnits) roots.push_back(m_vecRoots[u]);
  return roots;
}

std::vector<CInfoTree*> UnitIndex::UnitsAt(uint32_t nAddress) const {
  std::vector<uint32_t> units = m_holding.UnitsAt(nAddress);
  if (units.empty()) units = m_functions.UnitsAt(nAddress);
  return Roots(units);
}

std::vector<CInfoTree*> UnitIndex::GlobalCandidates(const std::string& strName) const {
  std::vector<uint32_t> units;
  const auto it = m_mapGlobals.find(strName);
  if (it != m_mapGlobals.end()) {
    // Both lists are sorted and without duplicates, so the union lists each unit once, in order.
    std::set_union(it->second.begin(), it->second.end(), m_vecUnreadable.begin(), m_vecUnreadable.end(),
                   std::back_inserter(units));
  } else {
    units = m_vecUnreadable;
  }
  return Roots(units);
}

void UnitIndex::Spans::Add(uint32_t nStart, uint32_t nEnd, uint32_t nUnit) {
  // Ends are exclusive, and an empty or reversed range is dropped.
  if (nStart < nEnd) m_vecSpans.push_back(Span{nStart, nEnd, nUnit});
}

void UnitIndex::Spans::Seal() {
  // After sorting by start, m_vecMaxEnd[i] is the largest end among the first i+1 spans. For
  // example, ends 10, 5, 20 give 10, 10, 20.
  std::sort(m_vecSpans.begin(), m_vecSpans.end(), [](const Span& a, const Span& b) { return a.nStart < b.nStart; });
  m_vecMaxEnd.resize(m_vecSpans.size());
  uint32_t nMax = 0;
  for (std::size_t i = 0; i < m_vecSpans.size(); ++i) m_vecMaxEnd[i] = nMax = std::max(nMax, m_vecSpans[i].nEnd);
}

std::vector<uint32_t> UnitIndex::Spans::UnitsAt(uint32_t nAddress) const {
  std::vector<uint32_t> units;
  // The spans that start at or before the address, walked back while one of them may still
  // reach past it.
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(m_vecSpans.begin(), m_vecSpans.end(), nAddress,
                       [](uint32_t a, const Span& s) { return a < s.nStart; }) -
      m_vecSpans.begin());
  // The walk stops once no earlier span can reach past the address. For example, spans [0,10) of
  // unit 0, [4,6) of unit 1 and [8,20) of unit 2 at address 9 collect units 2 and 0.
  while (i > 0 && m_vecMaxEnd[i - 1] > nAddress) {
    --i;
    if (m_vecSpans[i].nEnd > nAddress) units.push_back(m_vecSpans[i].nUnit);
  }
  // A unit can own several matching spans, so the result is sorted and its duplicates removed.
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

}  // namespace symbase
