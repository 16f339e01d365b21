// The settings files: a write into a file from the input, then its read-back. The input is the
// file's text (none: no file), a section, a key and a value, separated by NUL bytes; without the
// value the key is removed (its first entry: a later one of the same name may then read). A write
// that reports success must read back as the value (as reads give it: blanks and one pair of
// quotes around it removed) and keep every section the file had; a refused write leaves the file
// as it was.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_file.h"

namespace {

std::vector<std::string_view> fields_of(std::string_view input) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t end = input.find('\0', at);
    fields.push_back(input.substr(at, end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// True when every name of `before` is in `after`, in the same order.
bool keeps_sections(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  auto at = after.begin();
  for (const std::string& name : before) {
    at = std::find_if(at, after.end(), [&](const std::string& n) { return same_name(n, name); });
    if (at == after.end()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto fields = fields_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (fields.size() < 3) return 0;
  const std::string_view section = fields[1], key = fields[2];
  const std::optional<std::string_view> value =
      fields.size() > 3 ? std::optional<std::string_view>(fields[3]) : std::nullopt;

  std::string file = fuzz::temp_path("settings.ini");
  std::filesystem::remove(file);
  if (!fields[0].empty())
    file = fuzz::write_input("settings.ini", reinterpret_cast<const uint8_t*>(fields[0].data()), fields[0].size());
  const std::string text_before = contents(file);
  const auto sections_before = platform::ini_section_names(file);

  if (!platform::ini_write_string(file, section, key, value)) {
    fuzz::require(contents(file) == text_before, "a refused write changed the file");
    return 0;
  }
  if (value) {
    const auto back = platform::ini_find_string(file, section, key);
    fuzz::require(back.has_value(), "a written key does not read back");
    fuzz::require(*back == fuzz::as_ini_reads(*value), "a written key reads back another value");
  }
  fuzz::require(keeps_sections(sections_before, platform::ini_section_names(file)), "a write lost a section");
  return 0;
}
