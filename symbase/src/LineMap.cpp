#include "symbase/LineMap.h"

#include <algorithm>
#include <numeric>

namespace {

// Keeps the last of each run of equal elements of v, which is in `less` order. The room freed
// stays with the vector: giving it back would copy the whole map once more.
template <class T, class Less>
void KeepLast(std::vector<T>& v, Less less) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && !less(v[i], v[i + 1])) continue;  // a later equal one follows
    v[n++] = v[i];
  }
  v.resize(n);
}

// Stable-sorts v by `less` (unless it is in order already) and keeps the last of each run of
// equal elements.
template <class T, class Less>
void SortKeepingLast(std::vector<T>& v, Less less) {
  if (!std::is_sorted(v.begin(), v.end(), less)) std::stable_sort(v.begin(), v.end(), less);
  KeepLast(v, less);
}

}  // namespace

std::string_view CLineMap::BaseName(std::string_view strPath) {
  const std::size_t n = strPath.find_last_of("\\/");
  return n == std::string_view::npos ? strPath : strPath.substr(n + 1);
}

uint32_t CLineMap::Intern(std::string_view text, std::deque<std::string>& texts,
                          std::unordered_map<std::string_view, uint32_t>& ids) {
  const auto it = ids.find(text);
  if (it != ids.end()) return it->second;
  const auto nId = static_cast<uint32_t>(texts.size());
  texts.emplace_back(text);
  ids.emplace(texts.back(), nId);
  return nId;
}

uint32_t CLineMap::InternFile(const std::string& strPath) {
  const std::size_t nBefore = m_paths.size();
  const uint32_t nId = Intern(strPath, m_paths, m_pathIds);
  if (m_paths.size() != nBefore) m_vecPathBase.push_back(Intern(BaseName(m_paths.back()), m_bases, m_baseIds));
  return nId;
}

void CLineMap::Reserve(std::size_t nRows) {
  const std::size_t nNeeded = m_vecPending.size() + nRows;
  if (nNeeded > m_vecPending.capacity()) m_vecPending.reserve(std::max(nNeeded, 2 * m_vecPending.capacity()));
}

void CLineMap::AddRow(uint32_t nAddress, uint32_t nFile, uint32_t nLine) {
  m_vecPending.push_back(Row{nAddress, nFile, nLine});
}

void CLineMap::Seal() {
  if (m_vecPending.empty()) return;
  // Base names in descending byte order, then lines in descending order.
  std::vector<uint32_t> order(m_bases.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return m_bases[b] < m_bases[a]; });
  m_vecBaseRank.assign(m_bases.size(), 0);
  for (uint32_t i = 0; i < order.size(); ++i) m_vecBaseRank[order[i]] = i;

  m_vecByLocation.reserve(m_vecByLocation.size() + m_vecPending.size());
  for (const Row& row : m_vecPending) m_vecByLocation.push_back(Key{m_vecPathBase[row.nFile], row.nLine, row.nAddress});
  // The first seal takes the gathered rows over as they are, without a second copy of them.
  if (m_vecByAddress.empty()) {
    m_vecByAddress.swap(m_vecPending);
  } else {
    m_vecByAddress.insert(m_vecByAddress.end(), m_vecPending.begin(), m_vecPending.end());
  }
  m_vecPending = std::vector<Row>();
  // Units laid out in address order give rows in order: then only rows of one address replace
  // each other.
  SortKeepingLast(m_vecByAddress, [](const Row& a, const Row& b) { return a.nAddress < b.nAddress; });
  SortKeepingLast(m_vecByLocation, [&](const Key& a, const Key& b) {
    const uint32_t ra = m_vecBaseRank[a.nBase], rb = m_vecBaseRank[b.nBase];
    return ra != rb ? ra < rb : b.nLine < a.nLine;
  });
}

bool CLineMap::FindLocation(uint32_t nAddress, _SLocation& location) const {
  const auto it = std::lower_bound(m_vecByAddress.begin(), m_vecByAddress.end(), nAddress,
                                   [](const Row& row, uint32_t a) { return row.nAddress < a; });
  if (it == m_vecByAddress.end() || it->nAddress != nAddress) return false;
  location.strFile = m_paths[it->nFile];
  location.nLine = it->nLine;
  location.nReserved = 0;
  return true;
}

bool CLineMap::FindRange(const std::string& strFile, uint32_t nLine, _SAddrRange& range) const {
  uint32_t nFound = 0;
  return FindRangeAtOrBelow(strFile, nLine, nFound, range) && nFound == nLine;
}

bool CLineMap::FindRangeAtOrBelow(const std::string& strFile, uint32_t nLine, uint32_t& nFound,
                                  _SAddrRange& range) const {
  const auto base = m_baseIds.find(BaseName(strFile));
  if (base == m_baseIds.end() || base->second >= m_vecBaseRank.size()) return false;
  const uint32_t nRank = m_vecBaseRank[base->second];
  // A base name's lines are held in descending order: the first key not above nLine.
  const auto it = std::lower_bound(m_vecByLocation.begin(), m_vecByLocation.end(), nLine, [&](const Key& k, uint32_t n) {
    const uint32_t r = m_vecBaseRank[k.nBase];
    return r != nRank ? r < nRank : n < k.nLine;
  });
  if (it == m_vecByLocation.end() || it->nBase != base->second) return false;
  nFound = it->nLine;
  range = _SAddrRange{it->nAddress, it->nAddress};
  return true;
}
