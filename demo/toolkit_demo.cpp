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
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/state_file.h"
#include "demo_steps.h"
#include "output_hold.h"
#include "platform/command_line.h"
#include "platform/whole_file.h"

namespace demo {

namespace fs = std::filesystem;

// Built once on the first call and kept for the process. The table's order is the run order, and
// run_all's [i/total] numbers come from it. parse matches --step names against it without stopping
// at a match, so if two entries shared a name the later one would be taken.
const std::vector<Step>& steps() {
  static const std::vector<Step> table = {
      {"export", "Burn data of burn.elf, exported with ElfExport", false, nullptr, false, nullptr, run_export_step},
      {"isp-burn", "Burning it as Flasher does: TargetCtl's in-system programming over USB", true, "arc", true, nullptr,
       run_isp_burn_step},
      {"loader-burn", "Burning it as the debugger does: TargetCtl's loader on the target, through the JTAG probe",
       true, "arc", true, nullptr, run_loader_burn_step},
      {"debug", "Debugging it with TargetCtl: start, breakpoint, step, variables, registers, memory", true, nullptr,
       true, nullptr, run_debug_step},
      {"devlink-isp", "Burning the burn data through DevLink's in-system programming calls", true, "arc", false, nullptr,
       run_devlink_isp_step},
      {"sensor", "The fingerprint module through SensorLink: production checks, calibration, enroll and match",
       true, nullptr, false, sensor_schedule, run_sensor_step, true},
      {"service", "The biometric service with WbfPlug: enroll, identify, refuse an impostor", true, nullptr,
       false, service_schedule, run_service_step},
      {"flmsetup", "FlmSetup: the flash algorithm installed into a Keil MDK installation", false, nullptr, false, nullptr,
       run_flmsetup_step},
  };
  // A reference into the function's static, so the Step pointer that parse keeps in Options stays
  // valid for the whole run.
  return table;
}

namespace {

using platform::cli::Text;

// The step names and order in the closing text are written out by hand; they must follow steps()
// when a step is added or moved.
platform::cli::Usage usage() {
  return {"toolkit_demo",
          {"Runs the toolkit's main job on the simulated bench (TOOLKIT_DEVICES=sim): exports a committed ARC\n"
           "program's burn data, burns it into the simulated ARC chip's flash through in-system programming\n"
           "and through the on-target loader, debugs it, burns it again through DevLink, checks, calibrates,\n"
           "enrolls and matches synthetic fingers on the simulated fingerprint module through SensorLink and\n"
           "through the biometric service with WbfPlug, and installs the flash algorithm with FlmSetup. Each\n"
           "step runs in a process of its own; the files stay in the output folder.",
           "在模拟台架上（TOOLKIT_DEVICES=sim）运行工具包的主要演示：导出一个已提交的ARC程序的烧录数据，\n"
           "通过在系统编程和目标上的加载程序把它烧进模拟ARC芯片的闪存，调试它，再通过DevLink烧录，\n"
           "在模拟指纹模组上用合成手指做检测、校准、注册和比对（经SensorLink和带WbfPlug的生物识别服务），\n"
           "并用FlmSetup安装闪存算法。每一步在单独的进程中运行；文件留在输出文件夹中。"},
          {{"--out", "FOLDER",
            {"where the files go, kept after the run (default: output, beside this program)",
             "文件存放处，运行后保留（默认：本程序旁边的output）"}},
           {"--fixtures", "FOLDER",
            {"the committed ARC programs (default: tests/fixtures/arc of the source tree)",
             "已提交的ARC程序（默认：源码树的tests/fixtures/arc）"}},
           {"--step", "NAME",
            {"runs one step alone, prepared as in a whole run (steps below)", "单独运行一步，准备工作与完整运行相同（步骤见下）"}}},
          {},
          {"Steps, in order: export isp-burn loader-burn debug devlink-isp sensor service flmsetup. A step run\n"
           "alone may need what a step before it left in the output folder, and then says which step must run\n"
           "first; the simulated bench keeps its flash files in FOLDER/bench. One run at a time uses a folder.\n"
           "Exit status: 0 every step passed, 1 a step failed, 2 bad arguments.",
           "步骤依次为：export isp-burn loader-burn debug devlink-isp sensor service flmsetup。单独运行的一步\n"
           "可能需要前面某一步留在输出文件夹中的文件，这时会说明须先运行哪一步；模拟台架的闪存文件在FOLDER/bench中。\n"
           "一个文件夹同时只供一次运行使用。\n"
           "退出状态：0 每一步都通过，1 有一步失败，2 参数错误。"}};
}

// Each {} is filled by platform::cli::fill with the given values in order: here the fixtures
// folder, then kProgram.
const Text kNoProgram{"folder '{}' holds no {}", "文件夹“{}”中没有 {}"};
const Text kNoStep{"there is no step '{}'", "没有步骤“{}”"};
const Text kNoOutput{"cannot make or write the output folder '{}'", "无法创建或写入输出文件夹“{}”"};
// Used when hold_output names a holder; with an empty holder the plainer kNoOutput is given
// instead.
const Text kOutputHeld{"the output folder '{}' is in use by {}", "输出文件夹“{}”正被{}使用"};

// What parse hands to main: a null step means a whole run, and hold tells a step's process of a
// run (ByParent) apart from a step started by the user.
struct Options {
  Context context;
  const Step* step = nullptr;
  OutputHold::Kind hold = OutputHold::Refused;
};

// The executable's path, read through the /proc link; on failure ec is set and the result is
// empty, which leaves program_folder empty too.
std::string program_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// The options, checked before any work; nullopt when the program ends here (line.status()).
std::optional<Options> parse(platform::cli::CommandLine& line, int argc, char** argv) {
  // When the command line itself is refused, nothing is built and main returns line.status().
  if (!line.parse(argc, argv)) return std::nullopt;
  Options o;
  // Taken from the executable rather than the working folder, so the default output folder and the
  // loaders that prepare_host copies are found the same way from anywhere.
  o.context.program_folder = fs::path(program_path()).parent_path().string();
  o.context.fixtures = line.value("--fixtures").value_or(TOOLKIT_FIXTURES_DIR);
  o.context.out = line.value("--out").value_or(o.context.program_folder + "/output");
  const std::optional<std::string> step = line.value("--step");
  // The fixtures are checked before the output folder is made, so bad arguments leave no new
  // folder behind.
  if (!line.existing_folder(o.context.fixtures)) return std::nullopt;
  std::error_code ec;
  // The error_code form reports an unreadable path as not a file instead of throwing.
  if (!fs::is_regular_file(o.context.fixture(kProgram), ec)) {
    line.refuse(platform::cli::fill(kNoProgram, {o.context.fixtures, kProgram}));
    return std::nullopt;
  }
  if (step) {
    for (const Step& s : steps())
      if (*step == s.name) o.step = &s;
    if (!o.step) {
      line.refuse(platform::cli::fill(kNoStep, {*step}));
      return std::nullopt;
    }
  }
  // Its error is not read: the checks on the next line decide whether the folder can be used.
  fs::create_directories(o.context.out, ec);
  if (!fs::is_directory(o.context.out, ec) || access(o.context.out.c_str(), W_OK) != 0) {
    line.refuse(platform::cli::fill(kNoOutput, {o.context.out}));
    return std::nullopt;
  }
  // Made absolute only after both folders are known to exist, since canonical needs existing
  // paths. The absolute forms are what a step's process receives through --out, --fixtures and the
  // environment, so it finds the same folders from any working folder.
  o.context.out = fs::canonical(o.context.out).string();
  o.context.fixtures = fs::canonical(o.context.fixtures).string();
  // Taken last, after every other check, so a refused argument never takes the hold; a step's
  // process of a run gets ByParent here, which main uses to run the step directly.
  const OutputHold hold = hold_output(o.context.out);
  if (hold.kind == OutputHold::Refused) {
    line.refuse(hold.holder.empty() ? platform::cli::fill(kNoOutput, {o.context.out})
                                    : platform::cli::fill(kOutputHeld, {o.context.out, hold.holder}));
    return std::nullopt;
  }
  o.hold = hold.kind;
  return o;
}

// The environment of a step's process: the bench's settings named, nothing left to chance.
void set_environment(const Context& c, const Step& step) {
  // Called in the forked child before execv, so these settings reach only the step's process. Each
  // variable is either set or unset, so nothing left in the user's shell decides the bench.
  setenv("TOOLKIT_DEVICES", "sim", 1);
  setenv("TOOLKIT_BENCH_DIR", c.bench().c_str(), 1);
  setenv("TOOLKIT_BENCH_MODULE", "blank", 1);  // a new module comes uncalibrated: the sensor step calibrates it
  setenv("TOOLKIT_BENCH_PROBE", "usb", 1);
  setenv("TOOLKIT_LOG_DIR", (c.out + "/log").c_str(), 1);
  if (step.targetctl) {
    setenv("TOOLKIT_HOST_DIR", c.host().c_str(), 1);
  } else {
    unsetenv("TOOLKIT_HOST_DIR");
  }
  if (step.first_usb) {
    setenv("TOOLKIT_BENCH_USB0", step.first_usb, 1);
  } else {
    unsetenv("TOOLKIT_BENCH_USB0");
  }
  if (step.schedule) {
    // The same path that prepare writes the schedule to; the two must stay alike.
    setenv("TOOLKIT_BENCH_SCHEDULE", (c.out + "/" + step.name + ".schedule").c_str(), 1);
  } else {
    unsetenv("TOOLKIT_BENCH_SCHEDULE");
  }
}

// Runs a step in a process of its own; true when it ended with exit status 0.
bool run_in_process(const Context& c, const Step& step, std::string& how) {
  // Read before fork, so the child execs the very program that is running.
  const std::string self = program_path();
  // Flushed so that text still buffered here is not written a second time from the child's copy of
  // the buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    how = std::string("could not be started: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    set_environment(c, step);
    // The child starts this program again with --step; there the output folder is found held by
    // this run, and main runs the step directly.
    std::vector<std::string> args = {self, "--step", step.name, "--fixtures", c.fixtures, "--out", c.out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    std::fprintf(stderr, "toolkit_demo: cannot start %s: %s\n", self.c_str(), std::strerror(errno));
    // _exit skips exit handlers and the flushing of stdio state copied from the parent; the parent
    // then reports exit status 127.
    _exit(127);
  }
  int status = 0;
  // A wait cut short by a signal (EINTR) is retried; any other error leaves the child's end
  // unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      how = std::string("was lost: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status)) {
    // The "exit status N" wording is what run_step_alone recognizes, so that it stays quiet about
    // ordinary failures.
    how = "exit status " + std::to_string(WEXITSTATUS(status));
    return WEXITSTATUS(status) == 0;
  }
  how = "ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

// Removes bench files that no other process holds; false (said) when one stays.
bool remove_bench_files(const Context& c, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // A nonempty text means the file stays; the first such text stops the loop, so the later names
    // are left untouched.
    if (const std::string refused = bench::StateFile::remove(c.bench(), name); !refused.empty()) {
      std::printf("  the bench cannot be reset: %s\n", refused.c_str());
      return false;
    }
  }
  return true;
}

// The run's host folder, with the stand-in loaders (*.elf) and the chip list of the program folder.
bool prepare_host(const Context& c) {
  std::error_code ec;
  fs::create_directories(c.host(), ec);
  // With ec, an unreadable program folder yields no entries, and the error is printed at the end
  // instead of being thrown.
  for (const auto& entry : fs::directory_iterator(c.program_folder, ec)) {
    const fs::path& from = entry.path();
    // Only regular files ending in .elf and the file ChipConfig.xml are copied; for example
    // loader.elf is copied and loader.map is skipped.
    if (!entry.is_regular_file() || (from.extension() != ".elf" && from.filename() != "ChipConfig.xml")) continue;
    if (!platform::copy_whole_file(from.string(), (fs::path(c.host()) / from.filename()).string())) {
      std::printf("  the host folder %s cannot be prepared: %s not copied\n", c.host().c_str(), from.c_str());
      return false;
    }
  }
  if (ec) std::printf("  the host folder %s cannot be prepared: %s\n", c.host().c_str(), ec.message().c_str());
  return !ec;
}

// What a step's process needs before it starts, the same whether the step runs alone or in a
// whole run: TargetCtl's host folder, the schedule of the module's sensor, a new module.
bool prepare(const Context& c, const Step& step) {
  // The order is host folder, then schedule, then module reset; the first failure stops
  // preparation, and its message has already been printed.
  if (step.targetctl && !prepare_host(c)) return false;
  if (step.schedule) {
    const std::string path = c.out + "/" + step.name + ".schedule";
    if (!platform::write_whole_file(path, step.schedule())) {
      std::printf("  the schedule %s cannot be written\n", path.c_str());
      return false;
    }
  }
  // Only steps marked for a new module remove module-flash, so the module starts uncalibrated; a
  // file held by another process fails the step.
  return !step.new_module || remove_bench_files(c, {"module-flash"});
}

// A step started by the user alone: prepared, then run in a process of its own with the bench's
// settings, as in a whole run. Its exit status is the step's.
int run_step_alone(const Context& c, const Step& step) {
  if (!prepare(c, step)) return 1;
  std::string how;
  if (run_in_process(c, step, how)) return 0;
  // rfind at position 0 tests whether how starts with the text. A plain nonzero exit status is not
  // printed again; only a failed start, a lost child or a signal is printed here.
  if (how.rfind("exit status ", 0) != 0) std::printf("  the step's process %s\n", how.c_str());
  return 1;
}

int run_all(const Context& c) {
  std::printf("Main job: the toolkit at work on the simulated bench\n");
  std::printf("  output folder: %s\n", c.out.c_str());
  std::printf("  bench folder:  %s (TOOLKIT_DEVICES=sim)\n", c.bench().c_str());
  // The bench starts afresh: erased flash, a new uncalibrated module.
  if (!remove_bench_files(c, {"arc-flash", "arc-sqi", "module-flash"})) return 1;

  // Steps go on after a failure, so one run reports every failing step; a later step that needs a
  // failed step's files then fails too.
  std::vector<std::string> failed;
  const std::size_t total = steps().size();
  for (std::size_t i = 0; i < total; ++i) {
    const Step& step = steps()[i];
    std::printf("\n[%zu/%zu] %s\n", i + 1, total, step.title);
    const auto t0 = std::chrono::steady_clock::now();
    std::string how = "not prepared";
    // run_in_process is called only when prepare succeeded; otherwise how keeps "not prepared".
    // The time measured includes preparation.
    const bool passed = prepare(c, step) && run_in_process(c, step, how);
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
  // Joins the names with commas: failed {debug, sensor} gives "debug, sensor".
  for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
  std::printf("Main job FAILED: %zu of %zu steps failed (%s); files in %s\n", failed.size(), total, names.c_str(),
              c.out.c_str());
  return 1;
}

}  // namespace

}  // namespace demo

int main(int argc, char** argv) {
  platform::cli::CommandLine line(demo::usage(), std::cout, std::cerr);
  const auto options = demo::parse(line, argc, argv);
  if (!options) return line.status();
  return platform::cli::run_guarded("toolkit_demo", std::cerr, [&] {
    const demo::Context& c = options->context;
    if (!options->step) return demo::run_all(c);
    // A step process of a run runs the step itself; the user's gets it prepared and started.
    if (options->hold == demo::OutputHold::ByParent) return options->step->run(c) ? 0 : 1;
    return demo::run_step_alone(c, *options->step);
  });
}
