// The command line of the toolkit's programs: the usage text that `--help` prints, the checks of
// options and arguments before any work starts, one readable error line each, and the exit
// statuses every program shares. Texts come in English and Chinese; the language setting
// (platform/language.h) chooses.
//
//   Usage: <program> [OPTIONS] NAME [NAME...]     (--help writes it to standard output, status 0)
//   <program>: <what is wrong>                     (errors go to standard error)
//   Try '<program> --help'.                        (after a bad command line, status 2)
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace platform::cli {

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;

// A text in both of the toolkit's languages.
struct Text {
  std::string english;
  std::string chinese;
};

// The text in the user's language: Chinese when the language setting is 2052, else English.
TK_EXPORT const std::string& in_user_language(const Text& text);

// `pattern` with each "{}" replaced by the next of `values`, in order.
TK_EXPORT std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);
// The text in the user's language, filled so.
TK_EXPORT std::string fill(const Text& text, std::initializer_list<std::string_view> values);

struct OptionSpec {
  std::string name;        // "--screenshot"
  std::string value_name;  // "FOLDER"; empty for an option that takes no value
  Text help;
};

struct ArgumentSpec {
  std::string name;  // "FOLDER", as the usage shows it
  bool required = true;
  Text help;
};

struct Usage {
  std::string program;                  // the name the usage and every error line start with
  Text summary;                         // what the program does
  std::vector<OptionSpec> options;      // besides --help
  std::vector<ArgumentSpec> arguments;  // the required ones first
  Text details;                         // lines after the lists (statuses, settings); may be empty
  int bad_arguments_status = kExitBadArguments;
};

class TK_EXPORT CommandLine {
 public:
  CommandLine(Usage usage, std::ostream& out, std::ostream& err);

  // Reads the command line. False when the program ends here, with status(): after --help
  // (the usage on `out`, kExitDone) or a bad command line (its error line and the hint on `err`,
  // the bad-arguments status). An option takes its value from the next word ("--name VALUE");
  // a word that starts with '-' is an option, except "-" and negative numbers.
  bool parse(int argc, const char* const* argv);
  int status() const { return status_; }

  bool has(std::string_view option) const;
  std::optional<std::string> value(std::string_view option) const;
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The argument at `index`, or `fallback` when fewer were given.
  std::string argument(std::size_t index, std::string_view fallback = "") const;

  // Checks of values taken from the command line, made before any work starts. Each writes
  // its error line and the hint and sets the bad-arguments status when the value is refused.
  // `what` names the value in the error ("FLOW-SEED").
  //
  // A whole number, decimal or with "0x", between `min` and `max`.
  std::optional<uint64_t> number(std::string_view what, const std::string& text, uint64_t min, uint64_t max);
  // An existing folder.
  bool existing_folder(const std::string& path);
  // A file that can be opened for reading (not a folder).
  bool readable_file(const std::string& path);
  // A readable file that starts as an ELF file does.
  bool elf_file(const std::string& path);
  // Any other refusal of the command line: writes `message` and the hint.
  bool refuse(std::string_view message);

  // A failure while working: writes "<program>: <message>" to `err`, sets and returns the status.
  int fail(std::string_view message, int status = kExitFailed);

  // The text --help writes.
  std::string usage_text() const;
  const Usage& usage() const { return usage_; }

 private:
  const OptionSpec* find_option(std::string_view name) const;

  Usage usage_;
  std::ostream& out_;
  std::ostream& err_;
  int status_ = kExitDone;
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> arguments_;
};

// Runs a program's work; an exception that escapes it is written as "<program>: <what it says>"
// to `err` and gives kExitFailed, so no program ends on an uncaught exception.
TK_EXPORT int run_guarded(std::string_view program, std::ostream& err, const std::function<int()>& work);

}  // namespace platform::cli
