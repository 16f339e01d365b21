// How gtest prints the simulator's records in failure messages.
#pragma once

#include <ostream>

#include "sim/arc/memory_map.h"

namespace simarc {

inline void PrintTo(const FlashRecord& r, std::ostream* os) {
  *os << (r.writer == FlashWriter::Controller ? "controller " : r.writer == FlashWriter::Probe ? "probe " : "isp ")
      << (r.change == FlashChange::Erase ? "erase" : r.change == FlashChange::Program ? "program" : "patch") << " ["
      << std::hex << r.start << ", " << r.end << ")" << std::dec;
}

}  // namespace simarc
