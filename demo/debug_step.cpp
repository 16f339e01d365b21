/*
 * Drives a source-level debug session on burn.c. run_debug_step opens a project on a copy of the
 * fixture program, loads the export step's burn data, connects probe 0 and hands the session to
 * debug(). debug() runs to main, stops on the count line, steps, overwrites g_words, runs to the
 * return line and checks the total. It also reads registers and compares the first 16 bytes of
 * flash with the burn data. Each check depends on where the previous stop left the program.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "demo_steps.h"
#include "formatted_dat.h"
#include "symbase/BaseException.h"
#include "targetctl/TargetCtl.h"

namespace demo {

namespace {

// burn.c: main's loop adds up the table in flash, counting the words in g_words.
constexpr const char* kSource = "burn.c";
// These line numbers must match burn.c; stopped_at fails on any other stop line.
constexpr int kMainLine = 42;   // main's opening brace
constexpr int kCountLine = 47;  // g_words++;
constexpr int kLoopLine = 45;   // the for statement, where each pass ends
constexpr int kReturnLine = 50; // return g_words;
constexpr uint32_t kTableWords = 0x2400;
constexpr uint32_t kWritten = 1000;

constexpr uint32_t kPc = 6, kStatus32 = 0xA;  // auxiliary registers
constexpr uint32_t kSp = 28, kBlink = 31;     // core registers

// Where a run or a step stopped.
struct Stop {
  uint32_t rc = 0;
  std::string file;
  int line = -1;
  uint32_t addr = 0;
};

// The last quarter printed starts at -1, so the first call, at 0%, prints. It holds 0 for 0–24%, 1
// for 25–49% and 4 at 100%, which gives at most five lines per download.
int g_reported = -1;

// The debugger's download progress, a line each quarter.
bool TK_STDCALL progress(uint32_t percent, uint32_t total, const char* text, uint32_t length) {
  const int quarter = static_cast<int>(percent / 25);
  if (quarter != g_reported) {
    g_reported = quarter;
    std::printf("    %.*s: %3u%% of %s\n", static_cast<int>(length), text, percent, byte_count(total).c_str());
    std::fflush(stdout);
  }
  return true;
}

class Session {
 public:
  explicit Session(int debug) : debug_(debug) {}

  std::string query(const char* name, uint8_t format) {
    _SMemberIndex self{1, nullptr};
    char sub_name[TC_NAME_TEXT_BYTES] = {}, sub_type[TC_NAME_TEXT_BYTES] = {}, value[TC_VALUE_TEXT_BYTES] = {};
    int valid = 0;
    intptr_t handle = 0;
    const uint32_t rc = QueryVariable(debug_, const_cast<char*>(name), &self, format, sub_name, sub_type, value,
                                      &valid, &handle);
    if (rc != 0) return "(not read: " + std::to_string(rc) + ")";
    return std::string(value) + " (" + sub_type + ")";
  }
  // The value's text alone, for comparing.
  std::string value(const char* name, uint8_t format) {
    const std::string text = query(name, format);
    return text.substr(0, text.find(' '));
  }
  bool write(const char* name, uint32_t value) {
    char text[TC_VALUE_TEXT_BYTES] = {};
    // The value goes to WriteVariable as decimal text.
    std::snprintf(text, sizeof text, "%u", value);
    intptr_t handle = 0;
    return WriteVariable(debug_, const_cast<char*>(name), nullptr, 0, nullptr, nullptr, text, &handle) == 0;
  }
  Stop start() {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = {};
    char entry[] = "";
    s.rc = Start(debug_, file, &s.line, entry);
    s.file = file;
    return s;
  }
  Stop run() {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = {};
    s.rc = Excute(debug_, file, &s.line, &s.addr);
    s.file = file;
    return s;
  }
  Stop step_over(const Stop& from) {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = {};
    // The stop's file name is copied because SourceStepOver takes a writable char pointer, while
    // from is const.
    std::string run_file = from.file;
    s.rc = SourceStepOver(debug_, run_file.data(), from.line, file, &s.line, &s.addr);
    s.file = file;
    return s;
  }
  bool breakpoint(int line, bool add) {
    // The same copy is made into a writable string for AddSourceBp and DelSourceBp.
    std::string file = kSource;
    return (add ? AddSourceBp(debug_, file.data(), line, nullptr) : DelSourceBp(debug_, file.data(), line)) == 0;
  }
  bool reg(bool aux, uint32_t n, uint32_t* value) {
    return (aux ? ReadAuxiRegisters(debug_, value, n) : ReadCoreRegisters(debug_, value, n)) == 0;
  }
  bool memory(uint32_t address, uint8_t* bytes, uint32_t n) { return ReadMemory(debug_, address, bytes, n, 0) == 0; }

 private:
  int debug_;
};

// A nonzero rc fails before any line is compared. The address is printed only when set, since
// start() does not fill it.
bool stopped_at(const char* what, const Stop& s, int line) {
  if (s.rc != 0) {
    std::printf("  %s failed: 0x%08X\n", what, s.rc);
    return false;
  }
  std::printf("  %s: stopped at %s line %d", what, s.file.c_str(), s.line);
  if (s.addr) std::printf(" (0x%08X)", s.addr);
  std::printf("\n");
  if (s.line != line) {
    std::printf("  expected line %d\n", line);
    return false;
  }
  return true;
}

// The program's first flash bytes as the export step found them in the ELF file.
std::vector<uint8_t> program_bytes(const std::vector<uint8_t>& image, uint32_t* address, uint32_t n) {
  const formatted_dat::ReadResult read = formatted_dat::read(image);
  if (!read.ok() || read.image.records.empty() || read.image.records[0].size < n) return {};
  const formatted_dat::Record& r = read.image.records[0];
  *address = r.address;
  return {image.begin() + r.data_offset, image.begin() + r.data_offset + n};
}

// The code and text of a SymBase exception, the text as the head line of its error stack gives it
// ("file TAB line TAB code TAB message"); the stack stays in `stack_file`.
std::string exception_text(const CBaseException& e, const std::string& stack_file) {
  e.OutputErrStack(stack_file);
  std::ifstream in(stack_file);
  std::string head;
  std::getline(in, head);
  std::size_t at = 0;
  // Skips three tab-separated fields. In "a.c\t12\t5\tbad file" the position moves to 4, then 7,
  // then 9, which leaves "bad file"; with fewer than three tabs the message part is empty.
  for (int field = 0; field < 3 && at != std::string::npos; ++field) {
    at = head.find('\t', at);
    if (at != std::string::npos) ++at;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", e.GetErrCode());
  return std::string(code) + " \"" + (at == std::string::npos ? "" : head.substr(at)) + "\" (error stack in " +
         stack_file + ")";
}

std::string hex_bytes(const uint8_t* b, std::size_t n) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < n; ++i) {
    // Every byte but the first gets a leading space: {0x01, 0xAB} gives "01 AB".
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", b[i]);
    text += part;
  }
  return text;
}

bool debug(const std::vector<uint8_t>& image, Session& s) {
  std::printf("  starting: the program is downloaded into flash through the loader, then runs to main\n");
  std::fflush(stdout);
  const Stop start = s.start();
  if (!stopped_at("Start", start, kMainLine)) return false;

  if (!s.breakpoint(kCountLine, true)) {
    std::printf("  the breakpoint at %s line %d was not set\n", kSource, kCountLine);
    return false;
  }
  std::printf("  breakpoint set at %s line %d (g_words++;)\n", kSource, kCountLine);
  const Stop at_count = s.run();
  if (!stopped_at("run", at_count, kCountLine)) return false;
  std::printf("  g_seed = %s, g_words = %s\n", s.query("g_seed", 1).c_str(), s.query("g_words", 0).c_str());
  // The value is compared as the text query() returns in format 1.
  if (s.value("g_seed", 1) != "0x600DF00D") {
    std::printf("  g_seed should read 0x600DF00D, its initial value in the program\n");
    return false;
  }

  // Stepping over the count line stops back on the for line, with g_words counted up to 1 by that
  // line.
  const Stop stepped = s.step_over(at_count);
  if (!stopped_at("step over one line", stepped, kLoopLine)) return false;
  const std::string counted = s.value("g_words", 0);
  std::printf("  g_words = %s after the line ran\n", counted.c_str());
  if (counted != "1") return false;

  if (!s.write("g_words", kWritten)) {
    std::printf("  g_words could not be written\n");
    return false;
  }
  const std::string written = s.value("g_words", 0);
  std::printf("  wrote g_words = %u; it reads back %s\n", kWritten, written.c_str());
  if (written != std::to_string(kWritten)) return false;

  if (!s.breakpoint(kCountLine, false) || !s.breakpoint(kReturnLine, true)) {
    std::printf("  the breakpoints could not be moved to line %d\n", kReturnLine);
    return false;
  }
  const Stop at_return = s.run();
  if (!stopped_at("run to the end of the loop", at_return, kReturnLine)) return false;
  // After the first pass, g_words is set to 1000, and the remaining 0x2400 − 1 = 9215 passes add
  // one each. That makes 10215.
  const uint32_t expected = kWritten + kTableWords - 1;
  const std::string total = s.value("g_words", 0);
  std::printf("  g_words = %s: the loop counted on from the value written (%u + %u passes left)\n", total.c_str(),
              kWritten, kTableWords - 1);
  std::printf("  g_sum = %s (the table's check sum)\n", s.query("g_sum", 1).c_str());
  if (total != std::to_string(expected)) {
    std::printf("  expected %u\n", expected);
    return false;
  }

  uint32_t pc = 0, status = 0, sp = 0, blink = 0;
  if (!s.reg(true, kPc, &pc) || !s.reg(true, kStatus32, &status) || !s.reg(false, kSp, &sp) ||
      !s.reg(false, kBlink, &blink)) {
    std::printf("  the registers could not be read\n");
    return false;
  }
  std::printf("  registers: PC 0x%08X, STATUS32 0x%08X, SP 0x%08X, BLINK 0x%08X\n", pc, status, sp, blink);
  // Stopped at a breakpoint, PC must hold the address that the run reported.
  if (pc != at_return.addr) {
    std::printf("  PC should be the breakpoint's address 0x%08X\n", at_return.addr);
    return false;
  }

  uint32_t address = 0;
  // The 16 bytes come from the start of the burn data's first record, at that record's address.
  const std::vector<uint8_t> expected_code = program_bytes(image, &address, 16);
  uint8_t code[16] = {};
  if (expected_code.empty() || !s.memory(address, code, sizeof code)) {
    std::printf("  the program's first bytes could not be read\n");
    return false;
  }
  std::printf("  memory at 0x%08X: %s\n", address, hex_bytes(code, sizeof code).c_str());
  if (std::memcmp(code, expected_code.data(), sizeof code) != 0) {
    std::printf("  the ELF file has %s there\n", hex_bytes(expected_code.data(), expected_code.size()).c_str());
    return false;
  }
  std::printf("  checked: the same bytes as the program file\n");
  return true;
}

}  // namespace

bool run_debug_step(const Context& c) {
  std::string elf = copy_program(c, c.folder("debug"));
  int project = 0;
  uint32_t opened = 0;
  try {
    // OpenProject can fail in two ways: by throwing or by returning a nonzero code. Both paths are
    // handled below.
    opened = OpenProject(elf.data(), &project);
  } catch (const CBaseException& e) {
    // A file that cannot be opened as an ELF file leaves OpenProject as SymBase's exception.
    std::printf("  the project %s could not be opened: %s\n", elf.c_str(),
                exception_text(e, c.folder("debug") + "/project.err").c_str());
    return false;
  }
  if (opened != 0) {
    std::printf("  the project %s could not be opened: 0x%08X\n", elf.c_str(), opened);
    // A project handle that was set despite the error is closed.
    if (project != 0) CloseProject(project);
    return false;
  }
  std::printf("  project opened: %s\n", elf.c_str());
  const auto image = exported_burn_data(c);  // what the program's memory is checked against
  if (!image) {
    CloseProject(project);
    return false;
  }
  // The progress callback is passed as an integer in the config before any connection is made.
  _SDebugConfig config{0, reinterpret_cast<intptr_t>(&progress), 0, 0, 0};
  PrepareDebug(&config);
  int debug_id = 0;
  bool ok = false;
  if (const uint32_t rc = ConnectDebug(0, project, &debug_id, 600); rc != 0) {
    std::printf("  no debug connection on probe 0: 0x%08X\n", rc);
  } else {
    std::printf("  connected to the ARC chip through the JTAG probe (chip series 600)\n");
    Session session(debug_id);
    ok = debug(*image, session);
    // Disconnect happens only after a successful connect. CloseProject and CloseDevice run on both
    // paths.
    DisconnectDebug(debug_id);
  }
  CloseProject(project);
  CloseDevice(0);
  return ok;
}

}  // namespace demo
