// Ways of running the flash algorithm against a model of the chip: its host build, or its built
// image executed under an emulator at a chosen load address. Tests run the same cases on each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv12_model.h"

namespace qv12 {

class AlgoBackend {
 public:
  virtual ~AlgoBackend() = default;

  Qv12Model& chip() { return chip_; }

  // A new load of the algorithm: its read-write data as the image holds it. The chip stays.
  virtual void reload() = 0;
  // Calls a function of the algorithm with up to four 32-bit arguments; its 32-bit result.
  virtual uint32_t call(const std::string& function, const std::vector<uint32_t>& args = {}) = 0;
  // ProgramPage(adr, data.size(), buf) with buf holding data and ending exactly where readable
  // memory ends, so that reading past the data faults.
  virtual uint32_t program_page(uint32_t adr, const std::vector<uint8_t>& data) = 0;
  // A variable of the read-write data, by name (1, 2 or 4 bytes).
  virtual uint32_t variable(const std::string& name) = 0;
  // Whether interrupts are masked now.
  virtual bool masked() = 0;
  // Deepest stack use of any call so far, in bytes, where the backend can tell.
  virtual std::optional<uint32_t> stack_used() { return std::nullopt; }

 protected:
  Qv12Model chip_;
};

std::unique_ptr<AlgoBackend> make_host_backend();

#if QV12_HAVE_IMAGE
// The built image, loaded with PrgCode at load_base (a multiple of 4) in the chip's RAM.
std::unique_ptr<AlgoBackend> make_image_backend(uint32_t load_base);
#endif

}  // namespace qv12
