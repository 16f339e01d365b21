// Virtual time of the simulated module, in nanoseconds since power-on.
#pragma once

#include <cstdint>
#include <limits>

namespace qv03 {

using Ns = uint64_t;
inline constexpr Ns kNever = std::numeric_limits<Ns>::max();

constexpr Ns us(uint64_t v) { return v * 1000u; }
constexpr Ns ms(uint64_t v) { return v * 1000000u; }
constexpr Ns sec(uint64_t v) { return v * 1000000000u; }

// Nanoseconds taken by `count` cycles of a clock of `hz`.
constexpr Ns cycles_ns(uint64_t count, uint64_t hz) { return hz == 0 ? kNever : count * 1000000000u / hz; }

}  // namespace qv03
