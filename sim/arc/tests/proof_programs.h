// The proof programs' results on the host (their sources built into the test) and the paths of
// their ARC builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simarc::test {

struct HostResult {
  uint32_t main_result = 0;     // main's return value, as the core leaves it in r0
  std::vector<uint32_t> words;  // the <program>_result array
};

// Runs the host build of the program once and keeps what it gave.
const HostResult& host_result(const std::string& program);

// tests/fixtures/arc/proof/<program>-<level>.elf
std::string proof_elf(const std::string& program, const std::string& level);

}  // namespace simarc::test
