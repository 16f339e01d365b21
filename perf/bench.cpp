// The benchmarks: each job on a generated ARC program (or on synthetic fingers), run in a process
// of its own so that its peak memory is its own, beside the binutils tool that does the same job
// where there is one. Times are CPU times (see Clock).
//
//   perf_bench PROGRAM_DIR...          every job on each program, one table row per job
//   perf_bench --job NAME PROGRAM_DIR  one job in this process (what the table runs)
//
// A program folder holds p.elf and manifest.txt, as perf/run.sh makes them. A row gives the
// job's own time (the part it measures), its process's time and peak resident memory, the
// tool's time and peak memory, and the ratio of the tool's time to ours from one run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arcdasm/arcdasm.h"
#include "fingers/fingers.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "qm_elf_mngr.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"

extern char** environ;

namespace {

// The jobs' own figures are the CPU time of their thread, and the processes' figures their
// user and system CPU time: the machines these run on are shared, and wall time there measures
// the other work as much as ours.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

// Results the jobs compute and nobody reads, kept so that the work is not left out.
volatile uint64_t g_sink;

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

struct Program {
  std::string dir, elf;
  int units = 0, functions = 0;
};

Program read_program(const std::string& dir) {
  Program p{dir, dir + "/p.elf"};
  std::ifstream in(dir + "/manifest.txt");
  std::string key;
  int value = 0;
  while (in >> key >> value) {
    if (key == "units") p.units = value;
    if (key == "functions") p.functions = value;
  }
  if (p.units <= 0 || p.functions <= 0) {
    std::fprintf(stderr, "perf_bench: %s/manifest.txt names no units and functions\n", dir.c_str());
    std::exit(2);
  }
  return p;
}

// The program's bytes, mapped read-only (objdump reads the file too; a mapping spares the copy
// and the zeroing of a buffer the size of the file). Exits when the file cannot be mapped.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
      std::fprintf(stderr, "perf_bench: cannot read %s\n", path.c_str());
      std::exit(1);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      std::fprintf(stderr, "perf_bench: cannot map %s\n", path.c_str());
      std::exit(1);
    }
    data_ = static_cast<const uint8_t*>(p);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { munmap(const_cast<uint8_t*>(data_), size_); }
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The function addresses of the program, in unit and function order (each is a line row).
std::vector<uint32_t> function_addresses(CProjectMngr& project, const Program& p) {
  std::vector<uint32_t> addresses;
  for (int u = 0; u < p.units; ++u)
    for (int f = 0; f < p.functions; ++f)
      addresses.push_back(project.FindSymbolAddress("f_" + std::to_string(u) + "_" + std::to_string(f)));
  return addresses;
}

// ---- jobs: each prints the seconds of the part it measures

// ArcDasm over every executable section, a listing line per instruction written to stdout.
double job_dasm(const Program& p) {
  const MappedFile file(p.elf);
  const auto start = Clock::now();
  static char out[1 << 16];
  std::size_t used = 0;
  const uint8_t* eh = file.data();
  const uint32_t shoff = le32(eh + 32);
  const uint16_t shentsize = le16(eh + 46), shnum = le16(eh + 48);
  std::size_t instructions = 0;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = eh + shoff + static_cast<std::size_t>(i) * shentsize;
    const uint32_t type = le32(sh + 4), flags = le32(sh + 8), addr = le32(sh + 12), offset = le32(sh + 16),
                   size = le32(sh + 20);
    if (type != 1 || (flags & 6) != 6) continue;  // PROGBITS with ALLOC and EXECINSTR
    const uint8_t* code = eh + offset;
    auto half = [&](uint32_t o) -> uint32_t { return o + 1 < size ? le16(code + o) : 0u; };
    for (uint32_t o = 0; o < size;) {
      const uint32_t pc = addr + o, word = half(o) << 16 | half(o + 2);
      char text[ARCDASM_TEXT_SIZE];
      int32_t next = 0, target = 0, indirect = 0;
      const bool b32 = JDLL_JudgeOpN_dw(word) != 0;
      const uint32_t limm = b32 ? half(o + 4) << 16 | half(o + 6) : half(o + 2) << 16 | half(o + 4);
      const int cls = b32 ? JDLL_ParseArc32Ex(word, text, &next, &target, &indirect, limm, pc & ~3u, pc)
                          : JDLL_ParseArc16Ex(half(o), text, &next, &target, &indirect, limm, pc & ~3u, pc);
      uint32_t length = static_cast<uint32_t>(next) - pc;
      if (cls < 0 || cls > 8 || (length != 2 && length != 4 && length != 6 && length != 8)) {
        std::strcpy(text, "Illegal instruction");
        length = 2;
      }
      // "%08x:\t", the text and a line end, without the printf family either.
      if (used + 16 + ARCDASM_TEXT_SIZE > sizeof out) {
        std::fwrite(out, 1, used, stdout);
        used = 0;
      }
      char* line = out + used;
      for (int d = 0; d < 8; ++d) line[d] = "0123456789abcdef"[(pc >> (28 - 4 * d)) & 15];
      line[8] = ':';
      line[9] = '\t';
      const std::size_t n = std::strlen(text);
      std::memcpy(line + 10, text, n);
      line[10 + n] = '\n';
      used += 11 + n;
      o += length;
      ++instructions;
    }
  }
  std::fwrite(out, 1, used, stdout);
  std::fflush(stdout);
  g_sink = instructions;
  return seconds_since(start);
}

double job_open(const Program& p) {
  const auto start = Clock::now();
  CProjectMngr project(p.elf);
  project.ParseObject();
  return seconds_since(start);
}

// The open phase alone: the ELF file's twin copy and its headers, before any debug information
// is read.
double job_open_phase(const Program& p) {
  const auto start = Clock::now();
  const CProjectMngr project(p.elf);
  return seconds_since(start);
}

// 10,000 address-to-line lookups over the function addresses, after the open.
double job_lines(const Program& p) {
  CProjectMngr project(p.elf);
  project.ParseObject();
  const std::vector<uint32_t> addresses = function_addresses(project, p);
  const auto start = Clock::now();
  uint64_t sum = 0;
  for (int i = 0; i < 10000; ++i) sum += project.GetLocationFromAddr(addresses[i % addresses.size()]).nLine;
  const double s = seconds_since(start);
  g_sink = sum;
  return s;
}

// Target memory for the variable job: every byte reads as its address's low byte.
bool TK_STDCALL read_memory(const uint8_t&, const uint32_t& address, const uint32_t& length, char* buffer, void*) {
  for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(address + i);
  return true;
}

// 1,000 lookups of a global from a unit's function, each read and formatted, after the open.
double job_vars(const Program& p) {
  CProjectMngr project(p.elf);
  project.ParseObject();
  const std::vector<uint32_t> addresses = function_addresses(project, p);
  const auto start = Clock::now();
  std::size_t text = 0;
  for (int i = 0; i < 1000; ++i) {
    const int u = (i * 37) % p.units;
    project.SetCurrentAddress(addresses[static_cast<std::size_t>(u) * p.functions]);
    CVariable* v = project.FindVariable(i % 2 ? "g_rec_" + std::to_string(u) : "g_table_" + std::to_string(u));
    if (v == nullptr) {
      std::fprintf(stderr, "perf_bench: no variable for unit %d\n", u);
      std::exit(1);
    }
    v->ReadData(read_memory, nullptr);
    text += v->FormatValue(1).size();
    project.ReleaseVariable(v);
  }
  const double s = seconds_since(start);
  g_sink = text;
  return s;
}

// The burn data of every section of the program: list, then export.
double job_export(const Program& p) {
  const auto start = Clock::now();
  constexpr unsigned kBase = 0x90000000;  // the generated programs run from RAM
  unsigned count = 0;
  if (Pz_GetBurnSecLs(p.elf.c_str(), nullptr, &count, kBase) != 0) std::exit(1);
  std::vector<_NameSections> sections(count);
  Pz_GetBurnSecLs(p.elf.c_str(), sections.data(), &count, kBase);
  const _RegCell cell{0xE0001000, 0x00000003, 1};
  char message[1024] = {};
  const std::string out = p.dir + "/p.dat";
  if (Pz_ExportDAT(p.elf.c_str(), sections.data(), count, &cell, 1, out.c_str(), 3, message) != 0) std::exit(1);
  return seconds_since(start);
}

// Synthetic fingers as SensorBench sets them up. The program's size picks the template size:
// 4 impressions for the smaller program, 8 for the larger (as the manifest's units order them).
struct FingerBench {
  fingers::Sensor sensor{7};
  fingers::Master master{1, 1000};

  FingerBench() {
    rud_fps_set_template(10, 8, 99, 0);
    rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
    rud_fps_saveadjust(sensor.adjust_image().data());
    const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
  }
  std::vector<uint8_t> capture(int i, bool probe) {
    static constexpr double kEnroll[8][2] = {{0, 0},   {22, 0},  {-22, 0},  {0, 22},
                                             {0, -22}, {22, 22}, {-22, -22}, {22, -22}};
    fingers::Placement pl;
    pl.dx = probe ? (i % 2 ? 11 : -11) : kEnroll[i % 8][0];
    pl.dy = probe ? (i % 3 ? 11 : -11) : kEnroll[i % 8][1];
    pl.rotation_deg = probe ? 5.0 * (i % 4) - 7.0 : (i % 3 - 1) * 3.0;
    pl.seed = static_cast<uint64_t>(i) + (probe ? 500 : 1);
    return sensor.capture(fingers::impression(master, pl), pl.seed, pl.noise);
  }
  static std::vector<uint8_t> extract(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> f(FP_FEATURE_BUFFER_BYTES, 0);
    int size = 0;
    ExtractFinger(raw.data(), 64, 72, f.data(), &size);
    return f;
  }
};

int impressions_for(const Program& p) { return p.units >= 300 ? 8 : 4; }

double job_extract(const Program& p) {
  FingerBench b;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 2 * impressions_for(p); ++i) frames.push_back(b.capture(i, false));
  const auto start = Clock::now();
  for (const auto& raw : frames) FingerBench::extract(raw);
  return seconds_since(start) / static_cast<double>(frames.size());
}

double job_enrol(const Program& p) {
  FingerBench b;
  std::vector<std::vector<uint8_t>> features;
  for (int i = 0; i < impressions_for(p); ++i) features.push_back(FingerBench::extract(b.capture(i, false)));
  const auto start = Clock::now();
  constexpr int kRounds = 20;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0);
    for (std::size_t i = 0; i < features.size(); ++i) {
      int size = 0;
      EnrollFinger(features[i].data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, i == 0, nullptr);
    }
  }
  return seconds_since(start) / kRounds;
}

// One match of a fresh impression against the template, averaged over 8 probes, each against a
// copy of the enrolled template (a match may learn).
double job_match(const Program& p) {
  FingerBench b;
  std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0);
  for (int i = 0; i < impressions_for(p); ++i) {
    const auto f = FingerBench::extract(b.capture(i, false));
    int size = 0;
    EnrollFinger(f.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, i == 0, nullptr);
  }
  std::vector<std::vector<uint8_t>> probes;
  for (int i = 0; i < 8; ++i) probes.push_back(FingerBench::extract(b.capture(i, true)));
  constexpr int kRounds = 50;
  double total = 0;
  int score_sum = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& probe : probes) {
      std::vector<uint8_t> copy = templ;
      int size = 0;
      const auto start = Clock::now();
      score_sum += MatchFinger(nullptr, 64, 72, probe.data(), FP_FEATURE_BUFFER_BYTES, copy.data(), &size);
      total += seconds_since(start);
    }
  }
  g_sink = static_cast<uint64_t>(score_sum);
  return total / (kRounds * probes.size());
}

struct Job {
  const char* name;
  double (*run)(const Program&);
  // The tool's command for the same job ({elf} and {dir} are replaced), or empty: the ARC
  // binutils, and gdb's full load (-readnow) of the program for the project open.
  std::vector<std::string> tool;
  const char* tool_input;  // a file for the tool's standard input, in the program folder, or null
  const char* unit;        // what the job's own time is per
  bool fingers = false;    // synthetic fingers, sized by impressions_for
};

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = {
      {"disassembly", job_dasm, {"arc-linux-gnu-objdump", "-d", "{elf}"}, nullptr, "program"},
      {"project open", job_open, {"arc-linux-gnu-readelf", "--debug-dump=info,decodedline", "{elf}"}, nullptr,
       "program"},
      {"open phase", job_open_phase, {}, nullptr, "program"},
      {"open vs gdb", job_open, {"gdb", "-nx", "-batch", "-readnow", "{elf}"}, nullptr, "program"},
      {"10,000 lines", job_lines, {"arc-linux-gnu-addr2line", "-e", "{elf}"}, "addresses.txt", "10,000 lookups"},
      {"variables", job_vars, {}, nullptr, "1,000 lookups"},
      {"burn data", job_export, {"arc-linux-gnu-objcopy", "-O", "binary", "{elf}", "{dir}/p.bin"}, nullptr, "program"},
      {"extract", job_extract, {}, nullptr, "frame", true},
      {"enrol", job_enrol, {}, nullptr, "template", true},
      {"match", job_match, {}, nullptr, "match", true},
  };
  return all;
}

struct Run {
  double cpu = 0;
  long peak_kib = 0;
  double own = 0;  // the job's own figure, read from its output
  bool ok = false;
};

// Runs argv with stdout to /dev/null and stdin from `input`; CPU time (user and system) and peak
// resident memory from the kernel.
Run spawn(const std::vector<std::string>& args, const std::string& input) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  Run r;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

std::string replaced(std::string s, const Program& p) {
  for (const auto& [key, value] : std::map<std::string, std::string>{{"{elf}", p.elf}, {"{dir}", p.dir}}) {
    const auto at = s.find(key);
    if (at != std::string::npos) s.replace(at, key.size(), value);
  }
  return s;
}

std::string figure(double seconds) {
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  return text;
}

std::string memory(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024);
  return text;
}

int table(const std::vector<std::string>& dirs) {
  std::printf("%-13s %-26s %-16s %-10s %-10s | %-10s %-10s %s\n", "job", "program", "own time", "process",
              "peak", "tool", "tool peak", "tool/ours");
  int failures = 0;
  for (const auto& dir : dirs) {
    const Program p = read_program(dir);
    // addr2line reads the same function addresses the lookups use.
    {
      CProjectMngr project(p.elf);
      project.ParseSymbol();
      std::ofstream out(dir + "/addresses.txt");
      const auto addresses = function_addresses(project, p);
      for (int i = 0; i < 10000; ++i) out << std::hex << "0x" << addresses[i % addresses.size()] << "\n";
    }
    char program_size[64], finger_size[64];
    std::snprintf(program_size, sizeof program_size, "%d units x %d functions", p.units, p.functions);
    std::snprintf(finger_size, sizeof finger_size, "%d impressions", impressions_for(p));
    for (const Job& job : jobs()) {
      const char* size = job.fingers ? finger_size : program_size;
      const std::string own_file = dir + "/own.txt";
      std::remove(own_file.c_str());
      const Run ours = spawn({"/proc/self/exe", "--job", job.name, dir}, "");
      double own = 0;
      if (std::FILE* f = std::fopen(own_file.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &own) != 1) own = 0;
        std::fclose(f);
      }
      if (!ours.ok) {
        std::printf("%-13s %-26s failed\n", job.name, size);
        ++failures;
        continue;
      }
      std::string tool = "-", tool_peak = "-", ratio = "-";
      if (!job.tool.empty()) {
        std::vector<std::string> args;
        for (const auto& a : job.tool) args.push_back(replaced(a, p));
        const Run theirs = spawn(args, job.tool_input ? dir + "/" + job.tool_input : "");
        if (theirs.ok) {
          tool = figure(theirs.cpu);
          tool_peak = memory(theirs.peak_kib);
          char text[32];
          std::snprintf(text, sizeof text, "%.2fx", theirs.cpu / ours.cpu);
          ratio = text;
        } else {
          tool = "failed";
        }
      }
      std::printf("%-13s %-26s %-16s %-10s %-10s | %-10s %-10s %s\n", job.name, size,
                  (figure(own) + "/" + job.unit).c_str(), figure(ours.cpu).c_str(), memory(ours.peak_kib).c_str(),
                  tool.c_str(), tool_peak.c_str(), ratio.c_str());
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--job") == 0) {
    for (const Job& job : jobs()) {
      if (job.name != std::string(argv[2])) continue;
      const Program p = read_program(argv[3]);
      const double s = job.run(p);
      // Its own figure goes beside the program for the table; stdout is the job's (the listing).
      std::FILE* f = std::fopen((p.dir + "/own.txt").c_str(), "w");
      if (f == nullptr) return 1;
      std::fprintf(f, "%.9f\n", s);
      std::fclose(f);
      return 0;
    }
    std::fprintf(stderr, "perf_bench: no job %s\n", argv[2]);
    return 2;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: perf_bench PROGRAM_DIR...\n       perf_bench --job NAME PROGRAM_DIR\n");
    return 2;
  }
  return table(std::vector<std::string>(argv + 1, argv + argc));
}
