// The two records SymBase answers the debugger's line and range questions with.
#pragma once

#include <cstdint>
#include <string>

#include "symbase/SymBaseApi.h"

// A source location. Locations are ordered by the base name of their file (the text after the
// last '\\' or '/') in descending byte order, then by line in descending order; the folder and
// the third field take no part, so two locations with equal base names and lines are the same key
// (files of equal names in different folders collide).
struct SYMBASE_API _SLocation {
  std::string strFile;  // source path as the line table gives it
  uint32_t nLine = 0;
  uint32_t nReserved = 0;  // always 0; copied with the record, never compared

  bool operator<(const _SLocation& other) const;
};

// An address range: a source line's is {row address, row address} of its last line-table row; a
// function's is {low_pc, high_pc}.
struct _SAddrRange {
  uint32_t nStart = 0;
  uint32_t nEnd = 0;
};
