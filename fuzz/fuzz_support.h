// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A path in the process's own temporary folder (made on first use, removed with what it holds
// when the process ends).
std::string temp_path(const std::string& name);
// Writes the input to temp_path(name) and returns that path.
std::string write_input(const std::string& name, const uint8_t* data, std::size_t size);

// Stops the run (abort, so that libFuzzer keeps the input) with `what` on stderr unless `holds`:
// for the properties a target checks beyond "does not crash".
void require(bool holds, const std::string& what);

// A value written into a settings file as reading it gives it back: blanks and one pair of
// quotes (double or single) around it removed.
std::string as_ini_reads(std::string_view value);

// The input read front to back as fields; past its end every field reads as zeros.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  // Up to n bytes, fewer at the end of the input.
  std::vector<uint8_t> bytes(std::size_t n);

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz
