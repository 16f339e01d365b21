// Binds the module firmware built for the host to the simulated chip: its vector table, and
// the start values of its globals (section fw_ram), taken before any firmware code has run, so
// that each start of the firmware begins from them as the start-up code's data copy would.
#include <algorithm>
#include <vector>

#include "qv03/module.h"

extern "C" {
#include "startup_QV03.h"
extern char __start_fw_ram[];
extern char __stop_fw_ram[];
}

namespace qv03 {
namespace {

const std::vector<char>& start_values() {
  static const std::vector<char> values(__start_fw_ram, __stop_fw_ram);
  return values;
}
// Taken while the program starts.
const bool g_taken = !start_values().empty();

void init_data() {
  const auto& values = start_values();
  std::copy(values.begin(), values.end(), __start_fw_ram);
}

}  // namespace

FirmwareImage fpfw_image() {
  (void)g_taken;
  return {g_pfnVectors, init_data};
}

}  // namespace qv03
