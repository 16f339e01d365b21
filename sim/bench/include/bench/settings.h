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
//   TOOLKIT_BENCH_KEY       "plugged" (default): the USB security key is drive K:; "unplugged":
//                           no security key on the bench
//   TOOLKIT_BENCH_CARRIER_OPENS  opens the ARC chip's drive refuses each time it starts the SQI
//                           carrier, while it boots (0 to 1000, default 0)
//   TOOLKIT_BENCH_UPDATE_OPENS   opens its update-mode interface refuses each time it comes back
//                           from the carrier (0 to 1000, default 0)
// A setting with a value it does not take leaves its device unplugged (a count: 0); a schedule
// file that cannot be read leaves the sensor empty. Either is said in `problems`.
#pragma once

#include <cstdint>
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
  bool key = true;  // the USB security key is plugged
  unsigned carrier_boot_opens = 0;
  unsigned update_boot_opens = 0;
  std::vector<std::string> problems;
};

// `lookup` gives a setting's value, or nullptr when it is not set (std::getenv by default).
Settings read_settings(const std::function<const char*(const char*)>& lookup);
Settings settings_from_environment();

}  // namespace bench
