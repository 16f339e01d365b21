/*
 * Carries the selection flags of a section list over to a fresh listing, and checks ticked records
 * against a current list. keep_ticks pairs records by name and by rank among records of that name.
 * same_section, which ticked_still_listed applies to every ticked record, also compares address,
 * file offset and size.
 */
#include "section_ticks.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace formatted_dat {
namespace {

// The name stops at the first NUL or after all 32 bytes, so a name filling the array without a NUL
// still compares by its 32 characters.
std::string_view name_of(const _NameSections& r) { return {r.name, strnlen(r.name, sizeof r.name)}; }

}  // namespace

bool same_section(const _NameSections& a, const _NameSections& b) {
  return name_of(a) == name_of(b) && a.addr == b.addr && a.offset == b.offset && a.size == b.size;
}

void keep_ticks(std::span<const _NameSections> before, std::span<_NameSections> after) {
  // Per name, the ticks of `before` in order, and how many of them `after` has taken.
  std::unordered_map<std::string_view, std::pair<std::vector<uint8_t>, std::size_t>> ticks;
  // Any nonzero valid byte is stored as 1.
  for (const _NameSections& r : before) ticks[name_of(r)].first.push_back(r.valid ? 1 : 0);
  for (_NameSections& r : after) {
    const auto found = ticks.find(name_of(r));
    if (found == ticks.end()) continue;
    auto& [kept, taken] = found->second;
    // Extra records of a name keep their own tick. Two "text" records before and three after: the
    // third keeps its listed value.
    if (taken < kept.size()) r.valid = kept[taken++];
  }
}

bool ticked_still_listed(std::span<const _NameSections> records, std::span<const _NameSections> now) {
  return std::all_of(records.begin(), records.end(), [&](const _NameSections& r) {
    // An unticked record passes without a search, so an empty `now` passes only when nothing is
    // ticked.
    return !r.valid || std::any_of(now.begin(), now.end(), [&](const _NameSections& n) { return same_section(r, n); });
  });
}

}  // namespace formatted_dat
