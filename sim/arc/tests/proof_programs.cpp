/*
 * Links the host builds of the proof programs into the test, keyed by name; host_result runs a
 * program's main once, copies its result array and caches both, and proof_elf gives the path of
 * its ARC build at one optimisation level.
 */
#include "proof_programs.h"

#include <map>
#include <stdexcept>

#include "arc_fixture.h"

extern "C" {
// Declares, with C linkage, a program's renamed main, its result array and that array's word
// count, e.g. proof_sort_main, sort_result and sort_result_words.
#define PROOF_PROGRAM(name)                  \
  int proof_##name##_main(void);             \
  extern uint32_t name##_result[];           \
  extern const uint32_t name##_result_words;
PROOF_PROGRAM(arith)
PROOF_PROGRAM(sort)
PROOF_PROGRAM(bits)
PROOF_PROGRAM(lists)
PROOF_PROGRAM(switch)
PROOF_PROGRAM(wide)
#undef PROOF_PROGRAM
}

namespace simarc::test {
namespace {

struct HostProgram {
  int (*main)(void);
  const uint32_t* result;
  const uint32_t* words;
};

const std::map<std::string, HostProgram>& host_programs() {
  static const std::map<std::string, HostProgram> programs = {
      {"arith", {proof_arith_main, arith_result, &arith_result_words}},
      {"sort", {proof_sort_main, sort_result, &sort_result_words}},
      {"bits", {proof_bits_main, bits_result, &bits_result_words}},
      {"lists", {proof_lists_main, lists_result, &lists_result_words}},
      {"switch", {proof_switch_main, switch_result, &switch_result_words}},
      {"wide", {proof_wide_main, wide_result, &wide_result_words}}};
  return programs;
}

}  // namespace

const HostResult& host_result(const std::string& program) {
  static std::map<std::string, HostResult> done;
  const auto it = done.find(program);
  if (it != done.end()) return it->second;
  const HostProgram& p = host_programs().at(program);
  HostResult r;
  // main runs first so the copy below sees the array it filled; an unknown name has already thrown
  // std::out_of_range from at().
  r.main_result = static_cast<uint32_t>(p.main());
  r.words.assign(p.result, p.result + *p.words);
  return done.emplace(program, std::move(r)).first->second;
}

std::string proof_elf(const std::string& program, const std::string& level) {
  return arcfixture::folder() + "/proof/" + program + "-" + level + ".elf";
}

}  // namespace simarc::test
