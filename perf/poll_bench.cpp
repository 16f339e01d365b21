// Benchmark of long runs on the simulated bench (TOOLKIT_DEVICES=sim): the ARC chip runs an
// endless loop and the program polls its run state through JtagPod, as a debugger does while a
// target runs; and the program asks the fingerprint module for its device information through
// SensorLink, one exchange with the module's firmware each. Each a thousand times and a million
// times, each in a process of its own so that its peak memory is its own. Prints each run's CPU
// time and peak resident memory: a bench that keeps nothing of the calls has the same peak after
// a million calls as after a thousand. Not a test: perf/run.sh runs it.
//
//   poll_bench                  every run, one table row each
//   poll_bench --polls N        N run-state polls in this process (what a row runs)
//   poll_bench --exchanges N    N module exchanges in this process
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/busy_word.h"
#include "jtagpod/jtagpod.h"
#include "module_protocol.h"
#include "probe_protocol.h"
#include "sensorlink/sensorlink.h"
#include "sim/arc/core.h"
#include "sim/arc/devices.h"

extern char** environ;

namespace {

// Polls the run state `polls` times while the ARC chip runs "b 0", which branches to itself for
// ever; 0 when every poll found it running.
int poll_in_this_process(long polls) {
  void* h = nullptr;
  if (QV_OpenUsb(0, &h) != QV_PROBE_OK) {
    std::fprintf(stderr, "poll_bench: the bench's probe does not open\n");
    return 1;
  }
  const uint8_t branch_to_itself[4] = {0x01, 0x00, 0x00, 0x00};
  const uint32_t loop = ARC_RAM_BASE + 0x100;
  const uint8_t pc[4] = {static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(loop >> 16),
                         static_cast<uint8_t>(loop >> 24)};
  int failed = QV_WriteMemory(h, loop, 4, 0, branch_to_itself) != QV_PROBE_OK ||
               QV_WriteMemory(h, simarc::aux::kPc, 4, 2, pc) != QV_PROBE_OK || QV_Excute(h) != QV_PROBE_OK;
  for (long i = 0; i < polls && !failed; ++i) {
    int state = -1;
    failed = QV_RunState(h, &state) != QV_PROBE_OK || state != PROBE_STATE_RUNNING;
  }
  failed |= QV_Stop(h) != QV_PROBE_OK;
  QV_CloseUsb(h);
  if (failed) std::fprintf(stderr, "poll_bench: a call failed\n");
  return failed;
}

// Asks the module for its device information `exchanges` times; 0 when every exchange answered.
int exchange_in_this_process(long exchanges) {
  void* h = nullptr;
  if (QVH_OpenDevice(0, &h) != 0) {
    std::fprintf(stderr, "poll_bench: the bench's module does not open\n");
    return 1;
  }
  uint8_t info[TDEVINFO_SIZE] = {};
  int failed = 0;
  for (long i = 0; i < exchanges && !failed; ++i) failed = QVH_GetDevInfo(h, info) != 0;
  QVH_CloseDevice(h);
  if (failed) std::fprintf(stderr, "poll_bench: an exchange failed\n");
  return failed;
}

struct Run {
  bool ok = false;
  double cpu = 0;
  long peak_kib = 0;
};

// Runs this program with `option` (--polls or --exchanges) and `calls`; its CPU time (user and
// system) and peak resident memory from the kernel.
Run spawn_calls(const char* option, long calls) {
  const std::string count = std::to_string(calls);
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(option), const_cast<char*>(count.c_str()),
                  nullptr};
  Run r;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return r;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  r.peak_kib = usage.ru_maxrss;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--polls") == 0) return poll_in_this_process(std::atol(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--exchanges") == 0) return exchange_in_this_process(std::atol(argv[2]));
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--polls N | --exchanges N]\n", argv[0]);
    return 2;
  }
  // A bench folder and a busy word of this run's own.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("poll_bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  const std::string word = "/tk-poll-bench-" + std::to_string(getpid());
  setenv("TOOLKIT_DEVICES", "sim", 1);
  setenv("TOOLKIT_BENCH_DIR", folder.c_str(), 1);
  setenv(devices::kBusyWordSetting, word.c_str(), 1);

  // The first process makes the bench's files, which the runs then find, as a program started
  // after another does.
  int failures = 0;
  if (!spawn_calls("--polls", 0).ok) {
    std::printf("the first run, which makes the bench's files, failed\n");
    ++failures;
  }
  std::printf("calls on the simulated bench, each run in a process of its own\n");
  std::printf("%-18s %12s %12s %12s\n", "", "calls", "process", "peak");
  const struct {
    const char* name;
    const char* option;
  } kinds[] = {{"run-state polls", "--polls"}, {"module exchanges", "--exchanges"}};
  for (const auto& kind : kinds) {
    for (long calls : {1000L, 1000000L}) {
      const Run r = spawn_calls(kind.option, calls);
      if (!r.ok) {
        std::printf("%-18s %12ld failed\n", kind.name, calls);
        ++failures;
        continue;
      }
      std::printf("%-18s %12ld %10.2f s %8.1f MiB\n", kind.name, calls, r.cpu, static_cast<double>(r.peak_kib) / 1024);
      std::fflush(stdout);
    }
  }
  devices::BusyWord::remove(word);
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
