// The steps of the toolkit's main job. The main process runs each step in a process of its own
// (the device bus and its bench settings are read once per process), in the order of steps(),
// and gives each its verdict from that process's exit status. A step prints what it does and
// what each result means, and returns false on a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace demo {

// What every step knows: where the committed ARC programs are, where its files go, and the
// folder of the program itself (the stand-in loaders and the chip list lie there).
struct Context {
  std::string fixtures;        // tests/fixtures/arc of the source tree
  std::string out;             // the output folder, kept after the run
  std::string program_folder;  // the folder of toolkit_demo

  std::string bench() const { return out + "/bench"; }
  // TargetCtl's host folder of a whole run: the loaders and the chip list are copied there, and the
  // debugger's records and the loaders' twin files stay in the output folder, apart from other runs.
  std::string host() const { return out + "/host"; }
  // The output folder of one step, made when it is not there yet.
  std::string folder(const std::string& name) const;
  std::string fixture(const std::string& file) const { return fixtures + "/" + file; }
};

struct Step {
  const char* name;   // --step NAME
  const char* title;  // the heading the main process prints
  // The step reaches the simulated bench through the device bus: its process gets
  // TOOLKIT_DEVICES=sim and the bench folder of the output folder.
  bool on_bench;
  // TOOLKIT_BENCH_USB0 of its process: "arc" where the ARC chip's update mode must be interface 0
  // of the module driver's class (the burners open interface 0); nullptr leaves the default.
  const char* first_usb;
  // The step calls TargetCtl: its process gets TOOLKIT_HOST_DIR, the run's host folder.
  bool targetctl;
  // What lies on the module's sensor while the step runs (a schedule text, written into the
  // output folder and named in TOOLKIT_BENCH_SCHEDULE); nullptr: the sensor stays empty.
  std::string (*schedule)();
  bool (*run)(const Context&);
  // The step works on a new fingerprint module: the module's flash file is removed before its
  // process starts, also when the step runs alone.
  bool new_module = false;
};

// Every step, in the order the main job runs them.
const std::vector<Step>& steps();

// ---- the steps ----
bool run_export_step(const Context& c);
bool run_isp_burn_step(const Context& c);
bool run_loader_burn_step(const Context& c);
bool run_debug_step(const Context& c);
bool run_devlink_isp_step(const Context& c);
bool run_sensor_step(const Context& c);
bool run_service_step(const Context& c);
bool run_flmsetup_step(const Context& c);

// The schedules of what lies on the module's sensor in the two fingerprint steps.
std::string sensor_schedule();
std::string service_schedule();

// ---- shared by the steps ----

// The committed program the burning and debugging steps use, and its burn data as the export
// step writes it.
inline constexpr const char* kProgram = "burn.elf";
std::string exported_image(const Context& c);
// The burn data the export step wrote; nullopt, saying that the export step must run first, when
// it is not there.
std::optional<std::vector<uint8_t>> exported_burn_data(const Context& c);

inline constexpr uint32_t kFlashBase = 0x80000000;
inline constexpr uint32_t kFlashSize = 0x80000;

// The register cell every burn carries: a word the chip writes before it starts the program.
struct Cell {
  uint32_t addr, value, delay;
};
inline constexpr Cell kCell{0xE0001000, 0x00000003, 1};

// A copy of the committed program in `folder` (the libraries write beside the program they get).
std::string copy_program(const Context& c, const std::string& folder);

// The simulated ARC chip's internal flash as the bench keeps it in its folder.
std::optional<std::vector<uint8_t>> bench_flash(const Context& c);

// Checks that the chip's flash holds every record of the burn-data image (the flash ones) and
// prints what it found: true when all are there byte for byte.
bool flash_holds_records(const Context& c, const std::vector<uint8_t>& image);
// True when the chip's internal flash is erased; prints the first byte that is not.
bool flash_is_erased(const Context& c);

// "37,136 bytes"
std::string byte_count(uint64_t n);

}  // namespace demo
