// The toolkit's main job: the toolkit at work on the simulated bench, one step after the other,
// each in a process of its own, with what each result means and a verdict per step; the last line
// says whether all passed, and the exit status matches it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo_steps.h"

namespace demo {

namespace fs = std::filesystem;

const std::vector<Step>& steps() {
  static const std::vector<Step> table = {
      {"export", "Burn data of burn.elf, exported with ElfExport", false, nullptr, nullptr, run_export_step},
      {"isp-burn", "Burning it as Flasher does: TargetCtl's in-system programming over USB", true, "arc", nullptr,
       run_isp_burn_step},
      {"loader-burn", "Burning it as the debugger does: TargetCtl's loader on the target, through the JTAG probe",
       true, "arc", nullptr, run_loader_burn_step},
      {"debug", "Debugging it with TargetCtl: start, breakpoint, step, variables, registers, memory", true, nullptr,
       nullptr, run_debug_step},
      {"devlink-isp", "Burning the burn data through DevLink's in-system programming calls", true, "arc", nullptr,
       run_devlink_isp_step},
      {"sensor", "The fingerprint module through SensorLink: production checks, calibration, enroll and match",
       true, nullptr, sensor_schedule, run_sensor_step},
      {"service", "The biometric service with WbfPlug: enroll, identify, refuse an impostor", true, nullptr,
       service_schedule, run_service_step},
      {"flmsetup", "FlmSetup: the flash algorithm installed into a Keil MDK installation", false, nullptr, nullptr,
       run_flmsetup_step},
  };
  return table;
}

namespace {

constexpr const char* kUsage =
    "usage: toolkit_demo [--out FOLDER] [--fixtures FOLDER] [--step NAME]\n"
    "\n"
    "Runs the toolkit's main job on the simulated bench (TOOLKIT_DEVICES=sim): exports a committed\n"
    "ARC program's burn data, burns it into the simulated ARC chip's flash through in-system\n"
    "programming and through the on-target loader, debugs it, burns it again through DevLink,\n"
    "checks, calibrates, enrolls and matches synthetic fingers on the simulated fingerprint module\n"
    "through SensorLink and through the biometric service with WbfPlug, and installs the flash\n"
    "algorithm with FlmSetup. Each step runs in a process of its own.\n"
    "\n"
    "  --out FOLDER       where the files go, kept after the run (default: output, beside this\n"
    "                     program); the bench keeps its flash files in FOLDER/bench\n"
    "  --fixtures FOLDER  the committed ARC programs (default: tests/fixtures/arc of the source tree)\n"
    "  --step NAME        runs one step alone in this process; it may need what the steps before it\n"
    "                     left in FOLDER. Steps: export isp-burn loader-burn debug devlink-isp sensor\n"
    "                     service flmsetup\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 every step passed, 1 a step failed, 2 bad arguments.\n";

struct Options {
  Context context;
  std::optional<std::string> step;
  bool help = false;
};

std::string program_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// The options, or a message saying what is wrong with them.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options o;
  o.context.program_folder = fs::path(program_path()).parent_path().string();
  o.context.fixtures = TOOLKIT_FIXTURES_DIR;
  o.context.out = o.context.program_folder + "/output";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      return o;
    }
    std::string* value = arg == "--out" ? &o.context.out : arg == "--fixtures" ? &o.context.fixtures : nullptr;
    if (arg == "--step") {
      o.step.emplace();
      value = &*o.step;
    }
    if (!value) {
      error = "unknown argument \"" + arg + "\"";
      return std::nullopt;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      error = arg + " needs a value";
      return std::nullopt;
    }
    *value = argv[++i];
  }
  std::error_code ec;
  if (!fs::is_directory(o.context.fixtures, ec)) {
    error = "the folder of ARC programs " + o.context.fixtures + " does not exist (--fixtures)";
    return std::nullopt;
  }
  if (!fs::is_regular_file(o.context.fixture(kProgram), ec)) {
    error = "the folder of ARC programs " + o.context.fixtures + " holds no " + kProgram + " (--fixtures)";
    return std::nullopt;
  }
  if (o.step) {
    bool known = false;
    for (const Step& s : steps()) known = known || *o.step == s.name;
    if (!known) {
      error = "there is no step \"" + *o.step + "\" (--step; see --help)";
      return std::nullopt;
    }
  }
  fs::create_directories(o.context.out, ec);
  if (!fs::is_directory(o.context.out, ec) || access(o.context.out.c_str(), W_OK) != 0) {
    error = "the output folder " + o.context.out + " cannot be made or written (--out)";
    return std::nullopt;
  }
  o.context.out = fs::canonical(o.context.out).string();
  o.context.fixtures = fs::canonical(o.context.fixtures).string();
  return o;
}

// The environment of a step's process: the bench's settings named, nothing left to chance.
void set_environment(const Context& c, const Step& step) {
  setenv("TOOLKIT_DEVICES", "sim", 1);
  setenv("TOOLKIT_BENCH_DIR", c.bench().c_str(), 1);
  setenv("TOOLKIT_BENCH_MODULE", "blank", 1);  // a new module comes uncalibrated: the sensor step calibrates it
  setenv("TOOLKIT_BENCH_PROBE", "usb", 1);
  setenv("TOOLKIT_LOG_DIR", (c.out + "/log").c_str(), 1);
  if (step.first_usb) {
    setenv("TOOLKIT_BENCH_USB0", step.first_usb, 1);
  } else {
    unsetenv("TOOLKIT_BENCH_USB0");
  }
  if (step.schedule) {
    setenv("TOOLKIT_BENCH_SCHEDULE", (c.out + "/" + step.name + ".schedule").c_str(), 1);
  } else {
    unsetenv("TOOLKIT_BENCH_SCHEDULE");
  }
}

// Runs a step in a process of its own; true when it ended with exit status 0.
bool run_in_process(const Context& c, const Step& step, std::string& how) {
  const std::string self = program_path();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    how = std::string("could not be started: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    set_environment(c, step);
    std::vector<std::string> args = {self, "--step", step.name, "--fixtures", c.fixtures, "--out", c.out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    std::fprintf(stderr, "toolkit_demo: cannot start %s: %s\n", self.c_str(), std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      how = std::string("was lost: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status)) {
    how = "exit status " + std::to_string(WEXITSTATUS(status));
    return WEXITSTATUS(status) == 0;
  }
  how = "ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

// The bench starts afresh: erased flash, a new uncalibrated module.
bool reset_bench(const Context& c) {
  std::error_code ec;
  for (const char* file : {"arc-flash.bin", "arc-sqi.bin", "module-flash.bin"}) {
    fs::remove(c.bench() + "/" + file, ec);
    if (ec) {
      std::printf("the bench file %s/%s cannot be removed: %s\n", c.bench().c_str(), file, ec.message().c_str());
      return false;
    }
  }
  return true;
}

int run_all(const Context& c) {
  std::printf("Main job: the toolkit at work on the simulated bench\n");
  std::printf("  output folder: %s\n", c.out.c_str());
  std::printf("  bench folder:  %s (TOOLKIT_DEVICES=sim)\n", c.bench().c_str());
  if (!reset_bench(c)) return 1;
  for (const Step& step : steps()) {
    if (!step.schedule) continue;
    std::ofstream(c.out + "/" + step.name + ".schedule") << step.schedule();
  }

  std::vector<std::string> failed;
  const std::size_t total = steps().size();
  for (std::size_t i = 0; i < total; ++i) {
    const Step& step = steps()[i];
    std::printf("\n[%zu/%zu] %s\n", i + 1, total, step.title);
    const auto t0 = std::chrono::steady_clock::now();
    std::string how;
    const bool passed = run_in_process(c, step, how);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (passed) {
      std::printf("  => passed (%.1f s)\n", s);
    } else {
      std::printf("  => FAILED (%s, %.1f s)\n", how.c_str(), s);
      failed.push_back(step.name);
    }
  }
  std::printf("\n");
  if (failed.empty()) {
    std::printf("Main job succeeded: all %zu steps passed; files in %s\n", total, c.out.c_str());
    return 0;
  }
  std::string names;
  for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
  std::printf("Main job FAILED: %zu of %zu steps failed (%s); files in %s\n", failed.size(), total, names.c_str(),
              c.out.c_str());
  return 1;
}

}  // namespace

}  // namespace demo

int main(int argc, char** argv) {
  std::string error;
  const auto options = demo::parse(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "toolkit_demo: %s\n(toolkit_demo --help shows the usage)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(demo::kUsage, stdout);
    return 0;
  }
  if (options->step) {
    for (const demo::Step& s : demo::steps())
      if (*options->step == s.name) return s.run(options->context) ? 0 : 1;
  }
  return demo::run_all(options->context);
}
