// The state dumps "debug.bps", "debug.dmp" and "debug.err" in the host folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Debugger.h"
#include "platform/paths.h"

namespace {

// A name and number pair used only to build the layout tables below.
struct Reg {
  const char* name;
  uint32_t number;
};

// Lines of the register dump: a register, or a heading (number unused).
struct DumpLine {
  // kind picks which probe read DumpRegisters uses; a heading is written as its label alone.
  enum Kind { kCore, kAux, kHeading } kind;
  std::string label;
  uint32_t number;
};

const std::vector<DumpLine>& DumpLayout() {
  // Built once, on the first call, as a function-local static. The order of the lines is the order
  // of the dump.
  static const std::vector<DumpLine> layout = [] {
    std::vector<DumpLine> lines;
    // Core registers 0 to 25, each numbered by its index, for example CORE_R7 with number 7.
    for (uint32_t r = 0; r <= 25; ++r) lines.push_back({DumpLine::kCore, "CORE_R" + std::to_string(r), r});
    const Reg core1[] = {{"GP", 26}, {"FP", 27}, {"SP", 28}, {"ILINK1", 29}, {"ILINK2", 30}, {"BLINK", 31}};
    for (const Reg& r : core1) lines.push_back({DumpLine::kCore, std::string("CORE_") + r.name, r.number});
    lines.push_back({DumpLine::kHeading, "tarnwell core reg extensions", 0});
    const Reg core2[] = {{"VESKDIVHIR32", 32}, {"VESKDIVRR33", 33}, {"VESKDIVQHIR34", 34}, {"VESKXMACR56", 56},
                         {"VESKXMACR57", 57},  {"LPCOUNT", 60},     {"LMLI", 62},          {"PCL", 63}};
    for (const Reg& r : core2) lines.push_back({DumpLine::kCore, std::string("CORE_") + r.name, r.number});
    lines.push_back({DumpLine::kHeading, "Auxi registers:", 0});
    const Reg aux1[] = {{"STATUS", 0x0},       {"SEMAPHORE", 0x1},    {"LP_START", 0x2},        {"LP_END", 0x3},
                        {"IDENTITY", 0x4},     {"DEBUG", 0x5},        {"PC", 0x6},              {"STATUS32", 0xA},
                        {"STATUS32_L1", 0xB},  {"STATUS32_L2", 0xC},  {"IVIC", 0x10},           {"CHE_MODE", 0x11},
                        {"COUNT0", 0x21},      {"CONTROL0", 0x22},    {"LIMIT0", 0x23},         {"INT_VECTOR_BASE", 0x25},
                        {"AUX_MACMODE", 0x41}, {"AUX_IRQ_LV12", 0x43}};
    for (const Reg& r : aux1) lines.push_back({DumpLine::kAux, std::string("AUXI_") + r.name, r.number});
    lines.push_back({DumpLine::kHeading, "Tarnwell extension aux regs:", 0});
    const Reg aux2[] = {{"VESKAUXMAC0", 0x44},      {"VESKAUXMAC1", 0x45},     {"VESKAUXMAC2", 0x46},
                        {"DC_IVDC", 0x47},          {"DC_CTRL", 0x48},         {"DC_LDL", 0x49},
                        {"DC_IVDL", 0x4A},          {"DC_FLSH", 0x4B},         {"DC_FLDL", 0x4C},
                        {"VESKMACBUILD", 0x7A},     {"VESKAUXMACLWH", 0x9F},   {"VESKAUXMACLWL", 0xA0},
                        {"VESKEXTCFG", 0xFFFF8000}, {"BTA_LINK_BUILD", 0x63},  {"TEL_INSTR_BUILD", 0x65},
                        {"VECBASE_AC_BUILD", 0x68}, {"RF_BUILD", 0x6E},        {"D_CHACHE", 0x72},
                        {"TIMER_BUILD", 0x75},      {"AP_BUILD", 0x76},        {"I_CHAHE_BUILD", 0x77},
                        {"MULTIPLY_BUILD", 0x7B},   {"SWAP_BUILD", 0x7C},      {"NORM_BUILD", 0x7D},
                        {"BARREL_BUILD", 0x7F},     {"COUNT1", 0x100},         {"CONTROL1", 0x101},
                        {"LIMIT1", 0x102},          {"AUX_IRQ_LEV", 0x200},    {"AUX_IRQ_HINT", 0x201}};
    for (const Reg& r : aux2) lines.push_back({DumpLine::kAux, std::string("AUXI_") + r.name, r.number});
    for (uint32_t n = 0; n < 8; ++n) {
      const std::string i = std::to_string(n);
      // Three registers per n, three numbers apart: n=2 gives 0x226, 0x227 and 0x228.
      lines.push_back({DumpLine::kAux, "AUXI_AP_AMV" + i, 0x220 + 3 * n});
      lines.push_back({DumpLine::kAux, "AUXI_AP_AMM" + i, 0x221 + 3 * n});
      lines.push_back({DumpLine::kAux, "AUXI_AP_AC" + i, 0x222 + 3 * n});
    }
    const Reg aux3[] = {{"ERET", 0x400},          {"ERBTA", 0x401},           {"ERSTATUS", 0x402},
                        {"ECR", 0x403},           {"EFA", 0x404},             {"ICAUSE1", 0x40A},
                        {"ICAUSE2", 0x40B},       {"AUX_IENABLE", 0x40C},     {"AUX_ITRIGGER", 0x40D},
                        {"BTA", 0x412},           {"BTA_L1", 0x413},          {"BTA_L2", 0x414},
                        {"AUX_IRQ_PLUSE", 0x415}, {"AUX_IRQ_PENDING", 0x416}};
    for (const Reg& r : aux3) lines.push_back({DumpLine::kAux, std::string("AUXI_") + r.name, r.number});
    return lines;
  }();
  return layout;
}

// A dump file in the host folder. The dumps are written while the breakpoint lock is held, so the
// file is opened and written without waiting: a pipe of that name that nobody reads is not written,
// and one whose reader falls behind gets what fits. A regular file is written line by line, so that
// a dump ended by a failure keeps the lines before it.
class DumpFile {
 public:
  // fd_ is -1 when the open fails, and is_open then reports false. O_TRUNC drops the previous
  // dump, and 0666 is reduced by the process umask.
  explicit DumpFile(const char* name)
      : fd_(::open((platform::host_folder() + name).c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)) {}
  ~DumpFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes `text`; after a failed write nothing more is written.
  void put(const std::string& text) {
    // The loop ends when all of text is written, or as soon as fd_ becomes -1.
    for (std::size_t done = 0; fd_ >= 0 && done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      // A write interrupted by a signal is retried from the same offset.
      if (n < 0 && errno == EINTR) continue;
      // A zero write or any other error closes the file, including EAGAIN from a full pipe. For
      // example, a pipe that takes 100 of 300 bytes and then refuses keeps those 100, and later
      // puts write nothing.
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
  }

 private:
  int fd_;
};

std::string Hex(uint32_t v) {
  // Sixteen bytes hold the eight hex digits of any uint32_t plus the terminator; the digits are
  // lowercase with no prefix, so 255 gives "ff".
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace

void CDebugger::DumpBreakpoints(uint32_t pc) {
  DumpFile out("debug.bps");
  if (!out.is_open()) return;
  // The whole list is built first and written in a single put. Disabled breakpoints are skipped,
  // and each line holds the file, line and address, then a kind label chosen by IsHardBp.
  std::string text = "Current PC=" + Hex(pc) + "\n当前下载断点列表：\n";
  for (CBaseBp* bp : m_vecBp) {
    if (!bp->m_bEnable) continue;
    text += bp->m_strFile + "\t" + std::to_string(bp->m_nLine) + "\t" + Hex(bp->m_nAddr) +
            (bp->IsHardBp() ? "\t硬件断点" : "\t软件断点") + "\n";
  }
  out.put(text);
}

void CDebugger::DumpRegisters(uint32_t addr, bool toErr) {
  // toErr only chooses the file name; both files get the same content.
  DumpFile out(toErr ? "debug.err" : "debug.dmp");
  if (!out.is_open()) return;
  uint8_t code[8] = {};
  // The eight bytes at addr follow the stop address, each in unpadded hex, so 0x0a is shown as
  // "a".
  m_usbProbe.ProbeReadMemory(addr, sizeof code, 0, code);
  // The first line shows m_nStopAddr, not addr.
  std::string first = "Stop address=\t" + Hex(m_nStopAddr) + "\t";
  for (uint8_t b : code) first += Hex(b) + "\t";
  out.put(first + "\nCore registers list:\n");
  for (const DumpLine& line : DumpLayout()) {
    uint32_t value = 0;
    switch (line.kind) {
      case DumpLine::kHeading:
        out.put(line.label + "\n");
        // A heading writes only its label and skips the register read.
        continue;
      case DumpLine::kCore: m_usbProbe.ProbeReadCoreRegister(line.number, value); break;
      case DumpLine::kAux: m_usbProbe.ProbeReadAuxRegister(line.number, value); break;
    }
    out.put(line.label + "\t" + Hex(value) + "\n");
  }
}
