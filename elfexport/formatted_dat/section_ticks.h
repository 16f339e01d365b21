// The ticks of a section list (the `valid` byte of _NameSections, which the section pickers use
// as their "selected" flag) across a new listing of the same program: Flasher and ElfView list a
// program again when it changed under them, and the user's choice goes with the names.
#pragma once

#include <span>

#include "formatted_dat.h"

namespace formatted_dat {

// Whether two records name the same bytes of a program: the same name, address, file offset and
// size.
bool same_section(const _NameSections& a, const _NameSections& b);

// Carries the ticks of `before` over to `after` by name: the k-th record of a name in `after`
// takes the tick of the k-th record of that name in `before`. A record `before` has no match for
// (a section new to the list) keeps the tick it was listed with.
void keep_ticks(std::span<const _NameSections> before, std::span<_NameSections> after);

// Whether every ticked record of `records` is one of `now` (same_section).
bool ticked_still_listed(std::span<const _NameSections> records, std::span<const _NameSections> now);

}  // namespace formatted_dat
