// What a scripted module was sent through the pass-through command.
#pragma once

#include <cstdint>
#include <vector>

#include "module_protocol.h"
#include "sim/fp_module.h"

namespace cmdbench::test {

// The payloads of the pass-through requests `module` was asked, in order.
inline std::vector<std::vector<uint8_t>> pass_through_payloads(const sim::FpModule& module) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : module.requests())
    if (r.cmd == CMD_DIY) out.push_back(r.payload);
  return out;
}

}  // namespace cmdbench::test
