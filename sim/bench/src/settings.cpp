#include "bench/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

std::string value_of(const std::function<const char*(const char*)>& lookup, const char* name) {
  const char* v = lookup(name);
  return v ? v : "";
}

std::string default_folder(const std::function<const char*(const char*)>& lookup) {
  const std::string cache = value_of(lookup, "XDG_CACHE_HOME");
  if (!cache.empty()) return cache + "/toolkit/bench";
  return value_of(lookup, "HOME") + "/.cache/toolkit/bench";
}

}  // namespace

Settings read_settings(const std::function<const char*(const char*)>& lookup) {
  Settings s;
  s.folder = value_of(lookup, "TOOLKIT_BENCH_DIR");
  if (s.folder.empty()) s.folder = default_folder(lookup);

  const std::string probe = value_of(lookup, "TOOLKIT_BENCH_PROBE");
  if (probe == "scsi") {
    s.probe = ProbeVia::Scsi;
  } else if (!probe.empty() && probe != "usb") {
    s.probe.reset();
    s.problems.push_back("TOOLKIT_BENCH_PROBE=\"" + probe +
                         "\" is neither \"usb\" nor \"scsi\": the JTAG probe is left unplugged");
  }

  const std::string module = value_of(lookup, "TOOLKIT_BENCH_MODULE");
  if (module == "blank") {
    s.blank_module = true;
  } else if (!module.empty() && module != "calibrated") {
    s.blank_module.reset();
    s.problems.push_back("TOOLKIT_BENCH_MODULE=\"" + module +
                         "\" is neither \"calibrated\" nor \"blank\": the fingerprint module is left unplugged");
  }

  const std::string usb0 = value_of(lookup, "TOOLKIT_BENCH_USB0");
  if (usb0 == "arc") {
    s.first_usb = FirstUsb::Arc;
  } else if (!usb0.empty() && usb0 != "module") {
    s.first_usb.reset();
    s.problems.push_back("TOOLKIT_BENCH_USB0=\"" + usb0 +
                         "\" is neither \"module\" nor \"arc\": the ARC chip's update mode is left unplugged");
  }

  const std::string schedule = value_of(lookup, "TOOLKIT_BENCH_SCHEDULE");
  if (!schedule.empty()) {
    std::ifstream in(schedule, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!in) {
      s.problems.push_back("the schedule file " + schedule + " cannot be read: the sensor stays empty");
    } else if (!fingers::parse_schedule(text.str(), &s.schedule, &error)) {
      s.problems.push_back("the schedule file " + schedule + ", " + error + ": the sensor stays empty");
    }
  }
  return s;
}

Settings settings_from_environment() {
  return read_settings([](const char* name) { return std::getenv(name); });
}

}  // namespace bench
