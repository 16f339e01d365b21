// The simulated bench's inputs; the first byte picks.
//
// Settings: the values of the bench's settings from the input (NUL-separated, in the order of
// kChoices, then the two counts, then the schedule file's text; an empty value is not set). Each
// setting is taken as its documented words and counts allow, else it leaves its device unplugged
// (a count: 0) with a problem naming it; a schedule is taken only with sound scenes (at least one
// capture each, fingers 1..10, impressions from 1).
//
// State file: a memory's size (u16), then its file. A file the bench holds is a whole one of that
// memory, with its contents as they were (and no holder recorded once let go); a second hold is
// refused while the first lasts; a damaged file is left as it was.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/settings.h"
#include "bench/state_file.h"
#include "fingers/schedule.h"
#include "fuzz_support.h"

namespace {

struct Choice {
  const char* name;
  const char* first;   // also when not set
  const char* second;
};
constexpr Choice kChoices[] = {{"TOOLKIT_BENCH_PROBE", "usb", "scsi"},
                               {"TOOLKIT_BENCH_MODULE", "calibrated", "blank"},
                               {"TOOLKIT_BENCH_USB0", "module", "arc"},
                               {"TOOLKIT_BENCH_KEY", "plugged", "unplugged"}};
constexpr const char* kCounts[] = {"TOOLKIT_BENCH_CARRIER_OPENS", "TOOLKIT_BENCH_UPDATE_OPENS"};

// True when a problem is said about the setting `name`.
bool mentions(const bench::Settings& s, const std::string& name) {
  for (const std::string& p : s.problems)
    if (p.starts_with(name + "=")) return true;
  return false;
}

// Which of the two words the value names: 0 the first (or not set), 1 the second, none for another.
std::optional<int> word_of(const Choice& c, const std::string& value) {
  if (value.empty() || value == c.first) return 0;
  if (value == c.second) return 1;
  return std::nullopt;
}

std::optional<unsigned> count_of(const std::string& value) {
  if (value.empty()) return 0;
  if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned n = static_cast<unsigned>(std::stoul(value));
  return n <= 1000 ? std::optional<unsigned>(n) : std::nullopt;
}

void check_settings(std::string_view input) {
  std::vector<std::string> fields(7);
  std::size_t at = 0;
  for (std::string& field : fields) {
    if (at > input.size()) break;
    const std::size_t end = std::min(input.find('\0', at), input.size());
    field = input.substr(at, end - at);
    at = end + 1;
  }
  std::map<std::string, std::string> values;
  for (int i = 0; i < 4; ++i) values[kChoices[i].name] = fields[i];
  for (int i = 0; i < 2; ++i) values[kCounts[i]] = fields[4 + i];
  values["TOOLKIT_BENCH_DIR"] = fuzz::temp_path("bench");
  if (!fields[6].empty()) {
    values["TOOLKIT_BENCH_SCHEDULE"] = fuzz::write_input(
        "schedule.txt", reinterpret_cast<const uint8_t*>(fields[6].data()), fields[6].size());
  }
  const bench::Settings s = bench::read_settings([&](const char* name) -> const char* {
    const auto v = values.find(name);
    return v == values.end() || v->second.empty() ? nullptr : v->second.c_str();
  });

  using Word = std::optional<int>;
  const Word taken[] = {s.probe ? Word(*s.probe == bench::ProbeVia::Scsi) : std::nullopt,
                        s.blank_module ? Word(*s.blank_module) : std::nullopt,
                        s.first_usb ? Word(*s.first_usb == bench::FirstUsb::Arc) : std::nullopt,
                        s.key ? Word(0) : std::nullopt};
  for (int i = 0; i < 4; ++i) {
    const Choice& c = kChoices[i];
    const std::optional<int> word = word_of(c, fields[i]);
    // A key left unplugged on purpose and one refused look alike: the problem tells them apart.
    const std::optional<int> expected = i == 3 && word == 1 ? std::nullopt : word;
    fuzz::require(taken[i].value_or(-1) == expected.value_or(-1) && mentions(s, c.name) == !word,
                  std::string(c.name) + " is not taken as its words allow");
  }
  const unsigned counts[] = {s.carrier_boot_opens, s.update_boot_opens};
  for (int i = 0; i < 2; ++i) {
    const std::optional<unsigned> n = count_of(fields[4 + i]);
    fuzz::require(counts[i] == n.value_or(0) && mentions(s, kCounts[i]) == !n,
                  std::string(kCounts[i]) + " is not taken as a count from 0 to 1000");
  }
  for (const fingers::Scene& scene : s.schedule) {
    const bool finger_sound = scene.kind != fingers::Scene::Kind::Finger ||
                              (scene.finger >= 1 && scene.finger <= fingers::kFingerCount && scene.impression >= 1);
    fuzz::require(scene.captures >= 1 && finger_sound, "the schedule holds a scene it cannot serve");
  }
}

std::vector<uint8_t> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_state_file(fuzz::Input& in) {
  const uint32_t size = in.u16();
  const std::vector<uint8_t> given = in.bytes(1 << 20);
  const std::string folder = fuzz::temp_path("state");
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/mem.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(given.data()), static_cast<std::streamsize>(given.size()));
  }
  const auto never_made = [](uint8_t*) { fuzz::require(false, "an existing state file was made anew"); };
  bench::StateFile::Result held = bench::StateFile::hold(folder, "mem", size, never_made);
  using Outcome = bench::StateFile::Outcome;
  if (held.outcome == Outcome::Damaged) {
    fuzz::require(contents(path) == given, "a damaged state file was changed");
    return;
  }
  fuzz::require(held.outcome == Outcome::Held, "a state file in a free folder is neither held nor damaged");
  fuzz::require(given.size() == bench::StateFile::kHeaderSize + size && held.file->size() == size &&
                    std::equal(given.begin() + bench::StateFile::kHeaderSize, given.end(), held.file->cells()),
                "a held state file is not the memory's contents as the file holds them");
  fuzz::require(bench::StateFile::hold(folder, "mem", size, never_made).outcome == Outcome::HeldElsewhere,
                "a held state file is held twice");
  held.file.reset();
  std::vector<uint8_t> expected = given;
  std::fill_n(expected.begin() + bench::StateFile::kHolderOffset, 4, 0);
  fuzz::require(contents(path) == expected, "a state file let go is not as it was, without its holder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    fuzz::Input in(data + 1, size - 1);
    check_state_file(in);
  } else {
    check_settings(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  return 0;
}
