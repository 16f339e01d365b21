#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace platform {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> read_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Section name of a "[name]" line.
std::optional<std::string_view> section_header(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || section_header(line)) return std::nullopt;
  return std::make_pair(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
}

// Index of the section's header line, and of the line after its last line.
struct SectionSpan {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionSpan> find_section(const std::vector<std::string>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = section_header(lines[i]);
    if (!name || !same_name(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !section_header(lines[end])) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<std::string> find_value(const std::string& file, std::string_view section, std::string_view key) {
  const auto lines = read_lines(file);
  const auto span = find_section(lines, section);
  if (!span) return std::nullopt;
  for (std::size_t i = span->header + 1; i < span->end; ++i) {
    const auto kv = key_value(lines[i]);
    if (!kv || !same_name(kv->first, key)) continue;
    std::string_view value = kv->second;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string ini_read_string(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view fallback) {
  auto value = find_value(file, section, key);
  return value ? *value : std::string(fallback);
}

int32_t ini_read_int(const std::string& file, std::string_view section, std::string_view key, int32_t fallback) {
  const auto value = find_value(file, section, key);
  if (!value || value->empty()) return fallback;
  std::string_view s = *value;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint32_t result = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else break;
    result = result * base + digit;
  }
  return static_cast<int32_t>(negative ? 0u - result : result);
}

bool ini_write_string(const std::string& file, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value) {
  auto lines = read_lines(file);
  const std::string entry = value ? std::string(key) + "=" + std::string(*value) : std::string();
  if (const auto span = find_section(lines, section)) {
    bool done = false;
    for (std::size_t i = span->header + 1; i < span->end && !done; ++i) {
      const auto kv = key_value(lines[i]);
      if (!kv || !same_name(kv->first, key)) continue;
      if (value) lines[i] = entry;
      else lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      done = true;
    }
    if (!done && value) {
      // Add after the section's last non-blank line.
      std::size_t at = span->end;
      while (at > span->header + 1 && trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  } else if (value) {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace platform
