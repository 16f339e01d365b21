/*
 * Turns environment values, reached through a lookup function, into Settings. Each device setting
 * is a two-word choice: a value it does not take leaves an empty optional (false for the key) and
 * adds a problem line. The refused-open counts are bounded digit strings, and the schedule file is
 * read and parsed last. Nothing here plugs devices; Bench reads the result and says the problems.
 */
#include "bench/settings.h"

#include <cstdlib>

#include "platform/file_bytes.h"

namespace bench {

namespace {

// An unset variable and one set to the empty string both read as empty, so both count as unset.
std::string value_of(const std::function<const char*(const char*)>& lookup, const char* name) {
  const char* v = lookup(name);
  return v ? v : "";
}

// XDG_CACHE_HOME is used when it is not empty. With HOME also unset, the result is
// "/.cache/toolkit/bench".
std::string default_folder(const std::function<const char*(const char*)>& lookup) {
  const std::string cache = value_of(lookup, "XDG_CACHE_HOME");
  if (!cache.empty()) return cache + "/toolkit/bench";
  return value_of(lookup, "HOME") + "/.cache/toolkit/bench";
}

template <typename T>
struct Word {
  const char* text;
  T value;
};

// A setting that takes one of two words, the first being the default when it is not set. Any
// other value gives none, and `problems` says so and what `without` then means.
template <typename T>
std::optional<T> choice(const std::function<const char*(const char*)>& lookup, const char* name, Word<T> first,
                        Word<T> second, const char* without, std::vector<std::string>& problems) {
  const std::string value = value_of(lookup, name);
  // Matching is exact and case-sensitive: TOOLKIT_BENCH_PROBE=USB matches neither word and gives
  // none.
  if (value.empty() || value == first.text) return first.value;
  if (value == second.text) return second.value;
  problems.push_back(std::string(name) + "=\"" + value + "\" is neither \"" + first.text + "\" nor \"" + second.text +
                     "\": " + without);
  return std::nullopt;
}

constexpr unsigned kMaxBootOpens = 1000;

// A count of refused opens: digits only, at most kMaxBootOpens; 0 when not set. Any other value
// gives 0, and `problems` says so and what 0 means.
unsigned boot_opens(const std::function<const char*(const char*)>& lookup, const char* name, const char* zero,
                    std::vector<std::string>& problems) {
  const std::string value = value_of(lookup, name);
  if (value.empty()) return 0;
  unsigned n = 0;
  // The four-character limit keeps stoul within range, and it makes leading zeros count. For
  // example, "1000" gives 1000, and "1001" passes the digit test but fails the bound. "00500" and
  // "-1" fail the digit test. Each of these failures gives 0.
  const bool digits = value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
  if (digits) n = static_cast<unsigned>(std::stoul(value));
  if (digits && n <= kMaxBootOpens) return n;
  problems.push_back(std::string(name) + "=\"" + value + "\" is not a count from 0 to " +
                     std::to_string(kMaxBootOpens) + ": " + zero);
  return 0;
}

}  // namespace

Settings read_settings(const std::function<const char*(const char*)>& lookup) {
  Settings s;
  // The folder is taken as given; StateFile::hold makes it when it is not there yet.
  s.folder = value_of(lookup, "TOOLKIT_BENCH_DIR");
  if (s.folder.empty()) s.folder = default_folder(lookup);

  s.probe = choice<ProbeVia>(lookup, "TOOLKIT_BENCH_PROBE", {"usb", ProbeVia::Usb}, {"scsi", ProbeVia::Scsi},
                             "the JTAG probe is left unplugged", s.problems);
  s.blank_module = choice<bool>(lookup, "TOOLKIT_BENCH_MODULE", {"calibrated", false}, {"blank", true},
                                "the fingerprint module is left unplugged", s.problems);
  s.first_usb = choice<FirstUsb>(lookup, "TOOLKIT_BENCH_USB0", {"module", FirstUsb::Module}, {"arc", FirstUsb::Arc},
                                 "the ARC chip's update mode is left unplugged", s.problems);
  // value_or(false) turns a refused word into an unplugged key, as an empty optional leaves the
  // other devices unplugged.
  s.key = choice<bool>(lookup, "TOOLKIT_BENCH_KEY", {"plugged", true}, {"unplugged", false},
                       "the security key is left unplugged", s.problems)
              .value_or(false);
  s.carrier_boot_opens = boot_opens(lookup, "TOOLKIT_BENCH_CARRIER_OPENS", "the ARC chip's drive answers at once",
                                    s.problems);
  s.update_boot_opens = boot_opens(lookup, "TOOLKIT_BENCH_UPDATE_OPENS",
                                   "the ARC chip's update mode answers at once", s.problems);

  // Only a nonempty path is read. An unreadable file and a failed parse give different problem
  // texts, and the second includes the parser's error.
  const std::string schedule = value_of(lookup, "TOOLKIT_BENCH_SCHEDULE");
  if (!schedule.empty()) {
    const auto text = platform::read_file_bytes(schedule);
    std::string error;
    if (!text) {
      s.problems.push_back("the schedule file " + schedule + " cannot be read: the sensor stays empty");
    } else if (!fingers::parse_schedule(std::string(text->begin(), text->end()), &s.schedule, &error)) {
      s.problems.push_back("the schedule file " + schedule + ", " + error + ": the sensor stays empty");
    }
  }
  return s;
}

Settings settings_from_environment() {
  // std::getenv returns nullptr for an unset variable, which value_of treats as empty.
  return read_settings([](const char* name) { return std::getenv(name); });
}

}  // namespace bench
