// The settings of the simulated bench, from the environment:
//   TOOLKIT_BENCH_DIR       the bench folder (default: $XDG_CACHE_HOME/toolkit/bench, else
//                           ~/.cache/toolkit/bench)
//   TOOLKIT_BENCH_PROBE     "usb" (default): the probe on its USB bulk driver; "scsi": as a drive
//   TOOLKIT_BENCH_MODULE    "calibrated" (default): a new module is production-calibrated;
//                           "blank": its calibration area is erased
//   TOOLKIT_BENCH_SCHEDULE  a schedule file of what lies on the module's sensor
//                           (fingers/schedule.h); none: the sensor stays empty
//   TOOLKIT_BENCH_USB0      which device is interface 0 of the module driver's class: "module"
//                           (default: the fingerprint module, then the ARC chip's update mode)
//                           or "arc" (the ARC chip's update mode, then the module)
// A setting with a value it does not take leaves its device unplugged; a schedule file that
// cannot be read leaves the sensor empty. Either is said in `problems`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fingers/schedule.h"

namespace bench {

enum class ProbeVia { Usb, Scsi };
enum class FirstUsb { Module, Arc };

struct Settings {
  std::string folder;
  std::optional<ProbeVia> probe = ProbeVia::Usb;  // none: the probe stays unplugged
  std::optional<bool> blank_module = false;      // none: the module stays unplugged
  std::vector<fingers::Scene> schedule;
  std::optional<FirstUsb> first_usb = FirstUsb::Module;  // none: the ARC chip's update mode stays unplugged
  std::vector<std::string> problems;
};

// `lookup` gives a setting's value, or nullptr when it is not set (std::getenv by default).
Settings read_settings(const std::function<const char*(const char*)>& lookup);
Settings settings_from_environment();

}  // namespace bench
