/*
 * Reads sysfs attribute files and folder listings, and scrubs text into device-path fields. Each
 * reader gives none or an empty result when it cannot read, instead of throwing.
 */
#include "sysfs.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace devices::linux_hw {

namespace fs = std::filesystem;

std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const auto first = text.find_first_not_of(" \t\r\n");
  // A file of white space only gives an empty string, not none.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::vector<uint8_t>> read_bytes(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads into a buffer of limit bytes and shrinks it to what arrived; a shorter file is no error,
  // since only badbit is checked.
  std::vector<uint8_t> bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error at any entry ends the listing, keeping the names read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> resolved_name(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::string path_field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Bytes of non-ASCII letters also become '_' here: "USB Serial#1" gives "usb_serial_1".
    if (std::isalnum(c) || c == '.' || c == '-') {
      out += static_cast<char>(std::tolower(c));
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace devices::linux_hw
