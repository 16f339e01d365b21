/*
 * Parses a program's command line against a Usage of options and positional arguments, checks
 * named numbers and paths, and writes usage, refusal and failure text in English or Chinese. parse
 * fills options_ and arguments_ and sets status_. The checks number, existing_folder,
 * readable_file and elf_file are called after it and report through refuse, which prints the
 * message and a hint and sets the usage's bad-arguments status. fill puts values into the "{}"
 * places of a Text picked by in_user_language, and run_guarded turns an escaping exception into a
 * message and kExitFailed.
 */
#include "platform/command_line.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <ostream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_error.h"
#include "platform/language.h"
#include "platform/regular_file.h"

namespace platform::cli {
namespace {

// The texts of the command line, in one place.
const Text kUsage{"Usage: ", "用法："};
const Text kOptionsWord{"[OPTIONS]", "[选项]"};
const Text kArgumentsHeading{"Arguments:", "参数："};
const Text kOptionsHeading{"Options:", "选项："};
const Text kHelpHelp{"show this help and end", "显示本帮助后结束"};
// Each "{}" in these texts is filled in order by fill; the hint takes the program name.
const Text kHint{"Try '{} --help'.", "用法请见“{} --help”。"};
const Text kUnknownOption{"unknown option '{}'", "未知选项“{}”"};
const Text kNeedsValue{"option '{}' needs a value ({})", "选项“{}”需要一个值（{}）"};
const Text kGivenTwice{"option '{}' is given twice", "选项“{}”重复给出"};
const Text kUnexpected{"unexpected argument '{}'", "多余的参数“{}”"};
const Text kMissing{"missing {}", "缺少参数 {}"};
const Text kNotNumber{"{} '{}' is not a number", "{}“{}”不是数字"};
const Text kOutOfRange{"{} {} is out of range ({} to {})", "{} {} 超出范围（{} 到 {}）"};
const Text kNoFolder{"folder '{}' does not exist", "文件夹“{}”不存在"};
const Text kNotFolder{"'{}' is not a folder", "“{}”不是文件夹"};
const Text kNoFile{"file '{}' does not exist", "文件“{}”不存在"};
const Text kIsFolder{"'{}' is a folder, not a file", "“{}”是文件夹，不是文件"};
const Text kCannotRead{"cannot read '{}': {}", "无法读取“{}”：{}"};
const Text kNotElf{"'{}' is not an ELF file", "“{}”不是ELF文件"};
const Text kUnexpectedFailure{"unexpected failure: {}", "意外失败：{}"};

// A lone "-" is an argument, not an option. Any longer word that starts with '-' and not a digit
// is an option, so "--out" and "-v" are options but "-5" is not.
bool is_option_word(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  return !(word[1] >= '0' && word[1] <= '9');  // "-5" is a (negative) number
}

// The value of a whole number text: decimal, or hexadecimal after "0x". nullopt when it is not
// a number; `overflow` set when it is one too large for 64 bits.
std::optional<uint64_t> whole_number(std::string_view text, bool* overflow) {
  *overflow = false;
  int base = 10;
  // Hexadecimal is chosen only when at least one character follows "0x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Text such as "12a" leaves characters unread and gives nullopt, as does empty text. On overflow
  // from_chars still reads every digit but reports result_out_of_range, so the text counts as a
  // number and only `overflow` is set.
  if (end != text.data() + text.size() || error == std::errc::invalid_argument) return std::nullopt;
  *overflow = error == std::errc::result_out_of_range;
  return value;
}

std::string reason_of(int error) { return file_error_text(error); }

// The status of a path named on the command line into `st`, or why there is none: `missing`
// (with the path) when nothing is there, else the reason the path cannot be read.
std::optional<std::string> status_of(const std::string& path, const Text& missing, struct stat& st) {
  if (::stat(path.c_str(), &st) == 0) return std::nullopt;
  const int error = errno;
  // ENOTDIR also counts as missing: in "a/b" with "a" a file, nothing named "b" can exist.
  if (error == ENOENT || error == ENOTDIR) return fill(missing, {path});
  return fill(kCannotRead, {path, reason_of(error)});
}

// Two columns: names padded to one width, then their help.
void write_rows(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  // Example: names "-o FILE" (7) and "--help" (6) give width 7, so the first gets two spaces
  // before its help and "--help" gets three.
  std::size_t width = 0;
  for (const auto& [name, help] : rows) width = std::max(width, name.size());
  for (const auto& [name, help] : rows) out << "  " << name << std::string(width - name.size() + 2, ' ') << help << '\n';
}

}  // namespace

const std::string& in_user_language(const Text& text) { return chinese_texts() ? text.chinese : text.english; }

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Each "{}" takes the next value and its closing brace is skipped. Once the values run out,
    // further "{}" stay as written, and surplus values are dropped. Example: fill("a {} b {}",
    // {"x"}) gives "a x b {}".
    if (pattern.compare(i, 2, "{}") == 0 && next != values.end()) {
      text += *next++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string fill(const Text& text, std::initializer_list<std::string_view> values) {
  return fill(in_user_language(text), values);
}

CommandLine::CommandLine(Usage usage, std::ostream& out, std::ostream& err)
    : usage_(std::move(usage)), out_(out), err_(err) {}

// Linear search by exact name; --help is not in the usage's options and is handled by parse
// itself.
const OptionSpec* CommandLine::find_option(std::string_view name) const {
  for (const OptionSpec& option : usage_.options)
    if (option.name == name) return &option;
  return nullptr;
}

bool CommandLine::parse(int argc, const char* const* argv) {
  // State is reset so that parse may run again. Help leaves status_ at kExitDone, while a refusal
  // sets the bad-arguments status, so a false result can be told apart by status.
  options_.clear();
  arguments_.clear();
  status_ = kExitDone;
  // --help anywhere wins over every mistake on the line.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      out_ << usage_text();
      return false;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!is_option_word(word)) {
      arguments_.emplace_back(word);
      continue;
    }
    const OptionSpec* option = find_option(word);
    if (!option) return refuse(fill(kUnknownOption, {word}));
    // has looks only at the options taken so far, so the second occurrence is the one refused.
    if (has(word)) return refuse(fill(kGivenTwice, {word}));
    std::string value;
    if (!option->value_name.empty()) {
      // A value that is missing, empty or another option is refused rather than guessed.
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || is_option_word(argv[i + 1]))
        return refuse(fill(kNeedsValue, {word, option->value_name}));
      // A value such as "-5" is taken, because is_option_word does not count it as an option.
      value = argv[++i];
    }
    options_.emplace_back(word, std::move(value));
  }
  std::size_t required = 0;
  for (const ArgumentSpec& argument : usage_.arguments) required += argument.required ? 1 : 0;
  // Surplus arguments name the first word beyond the specs. A shortfall names the spec at the
  // position of the first absent argument. Example: specs IN and OUT, both required, with one word
  // given give "missing OUT".
  if (arguments_.size() > usage_.arguments.size())
    return refuse(fill(kUnexpected, {arguments_[usage_.arguments.size()]}));
  if (arguments_.size() < required) return refuse(fill(kMissing, {usage_.arguments[arguments_.size()].name}));
  return true;
}

bool CommandLine::has(std::string_view option) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == option; });
}

// An option given without a value yields an empty string; nullopt means it was not given.
std::optional<std::string> CommandLine::value(std::string_view option) const {
  for (const auto& [name, value] : options_)
    if (name == option) return value;
  return std::nullopt;
}

std::string CommandLine::argument(std::size_t index, std::string_view fallback) const {
  return index < arguments_.size() ? arguments_[index] : std::string(fallback);
}

std::optional<uint64_t> CommandLine::number(std::string_view what, const std::string& text, uint64_t min,
                                            uint64_t max) {
  // A leading '-' is stripped so that "-5" is refused as out of range rather than as not a number.
  // Example with min 1 and max 10: "0x20" reads as 32 and is out of range; "ten" is not a number.
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  bool overflow = false;
  const std::optional<uint64_t> value = whole_number(digits, &overflow);
  if (!value) {
    refuse(fill(kNotNumber, {what, text}));
    return std::nullopt;
  }
  if (negative || overflow || *value < min || *value > max) {
    refuse(fill(kOutOfRange, {what, text, std::to_string(min), std::to_string(max)}));
    return std::nullopt;
  }
  return value;
}

bool CommandLine::existing_folder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes.
  if (const auto refusal = status_of(path, kNoFolder, st)) return refuse(*refusal);
  if (!S_ISDIR(st.st_mode)) return refuse(fill(kNotFolder, {path}));
  return true;
}

bool CommandLine::readable_file(const std::string& path) {
  struct stat st {};
  if (const auto refusal = status_of(path, kNoFile, st)) return refuse(*refusal);
  if (S_ISDIR(st.st_mode)) return refuse(fill(kIsFolder, {path}));
  // A pipe, socket or device by that name is refused without waiting: it must not hang the program.
  const int fd = open_regular_file(path);
  // Opening proves the file can be read; the descriptor is closed straight away.
  if (fd < 0) return refuse(fill(kCannotRead, {path, reason_of(errno)}));
  ::close(fd);
  return true;
}

bool CommandLine::elf_file(const std::string& path) {
  if (!readable_file(path)) return false;
  // readable_file has already reported any refusal; the file is opened again to read its first
  // four bytes.
  const int fd = open_regular_file(path);
  if (fd < 0) return refuse(fill(kCannotRead, {path, reason_of(errno)}));
  char magic[4] = {};
  ssize_t n;
  do {
    n = ::read(fd, magic, sizeof magic);
  } while (n < 0 && errno == EINTR);
  // errno is taken before close, which could change it.
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  if (error) return refuse(fill(kCannotRead, {path, reason_of(error)}));
  // A file shorter than four bytes is not ELF.
  if (n != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0) return refuse(fill(kNotElf, {path}));
  return true;
}

// Returns false so that a check can end with `return refuse(...)`.
bool CommandLine::refuse(std::string_view message) {
  err_ << usage_.program << ": " << message << '\n' << fill(kHint, {usage_.program}) << '\n';
  status_ = usage_.bad_arguments_status;
  return false;
}

// Unlike refuse, prints no hint, and returns the status so that a caller can end with `return
// fail(...)`.
int CommandLine::fail(std::string_view message, int status) {
  err_ << usage_.program << ": " << message << '\n';
  status_ = status;
  return status;
}

std::string CommandLine::usage_text() const {
  std::string synopsis = usage_.program + " " + in_user_language(kOptionsWord);
  // Optional arguments nest, with their closing brackets added at the end. Example: IN required,
  // OUT and EXTRA optional give "prog [OPTIONS] IN [OUT [EXTRA]]".
  std::size_t optional = 0;
  for (const ArgumentSpec& argument : usage_.arguments) {
    if (argument.required) {
      synopsis += " " + argument.name;
    } else {
      synopsis += " [" + argument.name;
      ++optional;
    }
  }
  synopsis += std::string(optional, ']');

  std::ostringstream text;
  text << in_user_language(kUsage) << synopsis << '\n' << in_user_language(usage_.summary) << '\n';
  if (!usage_.arguments.empty()) {
    text << '\n' << in_user_language(kArgumentsHeading) << '\n';
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ArgumentSpec& argument : usage_.arguments)
      rows.emplace_back(argument.name, in_user_language(argument.help));
    write_rows(text, rows);
  }
  text << '\n' << in_user_language(kOptionsHeading) << '\n';
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& option : usage_.options)
    rows.emplace_back(option.name + (option.value_name.empty() ? "" : " " + option.value_name),
                      in_user_language(option.help));
  // --help is listed last, after the usage's own options.
  rows.emplace_back("--help", in_user_language(kHelpHelp));
  write_rows(text, rows);
  // Details are written only when the chosen language's text is not empty.
  if (const std::string& details = in_user_language(usage_.details); !details.empty()) text << '\n' << details << '\n';
  return text.str();
}

int run_guarded(std::string_view program, std::ostream& err, const std::function<int()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    err << program << ": " << fill(kUnexpectedFailure, {e.what()}) << '\n';
  } catch (...) {
    // An exception not derived from std::exception has no text, so it is reported as "?".
    err << program << ": " << fill(kUnexpectedFailure, {"?"}) << '\n';
  }
  return kExitFailed;
}

}  // namespace platform::cli
