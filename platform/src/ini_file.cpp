#include "platform/ini_file.h"

#include "platform/regular_file.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace platform {
namespace {

// One reader or writer of settings files at a time in this process, so that two writes to one
// file from two threads both land.
std::mutex ini_mutex;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

// A settings file as lines without their line ends, with what is needed to write it back as it was.
struct IniText {
  bool bom = false;            // starts with a UTF-8 byte order mark
  bool crlf = false;           // lines end with "\r\n"
  bool final_newline = true;   // the last line has a line end
  std::vector<std::string> lines;
};

enum class Load { Ok, Missing, Failed };

Load load(const std::string& file, IniText& text) {
  const int fd = open_regular_file(file);
  if (fd < 0) return errno == ENOENT ? Load::Missing : Load::Failed;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Load::Failed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  std::string_view rest = bytes;
  if (rest.starts_with(kBom)) {
    text.bom = true;
    rest.remove_prefix(kBom.size());
  }
  const std::size_t first_end = rest.find('\n');
  text.crlf = first_end != std::string_view::npos && first_end > 0 && rest[first_end - 1] == '\r';
  text.final_newline = rest.empty() || rest.back() == '\n';
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text.lines.emplace_back(line);
  }
  return Load::Ok;
}

// Writes `text` to `file` whole: the new text appears only once all of it is written, with the
// owner, group and permissions of the file it replaces, and a failed write leaves the old file.
bool store(const std::string& file, const IniText& text) {
  std::string bytes(text.bom ? kBom : std::string_view{});
  const std::string_view eol = text.crlf ? "\r\n" : "\n";
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    bytes += text.lines[i];
    if (i + 1 < text.lines.size() || text.final_newline) bytes += eol;
  }
  return write_whole_file(file, bytes);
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

// Index of the first line of the section that holds `key`.
std::optional<std::size_t> find_key(const std::vector<std::string>& lines, const SectionSpan& span,
                                    std::string_view key) {
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const auto kv = key_value(lines[i]);
    if (kv && same_name(kv->first, key)) return i;
  }
  return std::nullopt;
}

// A line ends at a line feed only (a carriage return before it belongs to the line end): a lone
// carriage return is a character of its line, read back as written.
bool has_line_break(std::string_view s) { return s.find('\n') != std::string_view::npos; }

}  // namespace

std::optional<std::string> ini_find_string(const std::string& file, std::string_view section, std::string_view key) {
  IniText text;
  {
    std::lock_guard lock(ini_mutex);
    if (load(file, text) != Load::Ok) return std::nullopt;
  }
  const auto span = find_section(text.lines, trim(section));
  if (!span) return std::nullopt;
  const auto at = find_key(text.lines, *span, trim(key));
  if (!at) return std::nullopt;
  std::string_view value = key_value(text.lines[*at])->second;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string ini_read_string(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view fallback) {
  auto value = ini_find_string(file, section, key);
  return value ? *value : std::string(fallback);
}

int32_t ini_read_int(const std::string& file, std::string_view section, std::string_view key, int32_t fallback) {
  const auto value = ini_find_string(file, section, key);
  if (!value || value->empty()) return fallback;
  std::string_view s = trim(*value);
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
  section = trim(section);
  key = trim(key);
  if (section.find(']') != std::string_view::npos || has_line_break(section)) return false;
  // A key line that begins with '[' reads as a section header.
  if (key.empty() || key.front() == '[' || key.find('=') != std::string_view::npos || has_line_break(key))
    return false;
  if (value && has_line_break(*value)) return false;

  std::lock_guard lock(ini_mutex);
  IniText text;
  const Load loaded = load(file, text);
  if (loaded == Load::Failed) return false;
  const std::string entry = value ? std::string(key) + "=" + std::string(*value) : std::string();
  const auto span = find_section(text.lines, section);
  if (!value) {
    // Removing a key that is not there leaves the file untouched.
    const auto at = span ? find_key(text.lines, *span, key) : std::nullopt;
    if (!at) return true;
    text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (!span) {
    text.lines.push_back("[" + std::string(section) + "]");
    text.lines.push_back(entry);
    text.final_newline = true;
  } else if (const auto found = find_key(text.lines, *span, key)) {
    text.lines[*found] = entry;
  } else {
    // Add after the section's last non-blank line.
    std::size_t at = span->end;
    while (at > span->header + 1 && trim(text.lines[at - 1]).empty()) --at;
    if (at == text.lines.size()) text.final_newline = true;
    text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  return store(file, text);
}

std::vector<std::string> ini_section_names(const std::string& file) {
  IniText text;
  {
    std::lock_guard lock(ini_mutex);
    if (load(file, text) != Load::Ok) return {};
  }
  std::vector<std::string> names;
  for (const auto& line : text.lines) {
    const auto name = section_header(line);
    if (!name) continue;
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(n, *name); });
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

}  // namespace platform
