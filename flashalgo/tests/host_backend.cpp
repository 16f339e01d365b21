// The algorithm's host build: its bus accesses reach the model through the functions of
// qv12_io.h defined here.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "algo_backend.h"

extern "C" {
#include "Device/Efc.h"
#include "Device/Scm.h"
#include "Device/system_QV12.h"
#include "FlashPrg.h"

// Bounds of the algorithm's read-write data (all of it is placed in this section).
extern char __start_PrgData[];
// The bytes between these bounds are copied once into kPrgDataImage and written back by reload.
extern char __stop_PrgData[];
}

namespace {

// Set by the HostBackend constructor; its destructor clears it only if it still points at its own
// model, so destroying an older backend does not unbind a newer one.
qv12::Qv12Model* g_chip = nullptr;
uint32_t g_primask = 0;

// A bus access with no bound model aborts the process instead of dereferencing null.
qv12::Qv12Model& chip() {
  if (g_chip == nullptr) {
    std::fputs("qv12 host build: bus access with no chip model bound\n", stderr);
    std::abort();
  }
  return *g_chip;
}

bool masked() { return g_primask != 0; }

}  // namespace

extern "C" {
// Each width forwards to the model with the current mask; the narrow reads truncate the model's
// 32-bit result.
uint32_t qv12_rd32(uint32_t addr) { return chip().read(addr, 4, masked()); }
uint16_t qv12_rd16(uint32_t addr) { return static_cast<uint16_t>(chip().read(addr, 2, masked())); }
uint8_t qv12_rd8(uint32_t addr) { return static_cast<uint8_t>(chip().read(addr, 1, masked())); }
void qv12_wr32(uint32_t addr, uint32_t value) { chip().write(addr, 4, value, masked()); }
void qv12_wr16(uint32_t addr, uint16_t value) { chip().write(addr, 2, value, masked()); }
void qv12_wr8(uint32_t addr, uint8_t value) { chip().write(addr, 1, value, masked()); }
// Returns the previous mask and masks; restore keeps only bit 0, so restoring a saved value of 2
// unmasks.
uint32_t qv12_irq_save(void) {
  const uint32_t mask = g_primask;
  g_primask = 1;
  return mask;
}
void qv12_irq_restore(uint32_t mask) { g_primask = mask & 1; }
// Reports five model no-op events, the same kind of event the emulated image reports for each NOP
// it executes.
void qv12_nop5(void) {
  for (int i = 0; i < 5; ++i) chip().nop(masked());
}
}

namespace qv12 {
namespace {

// PrgData as the program started, before any call changed it.
const std::vector<char> kPrgDataImage(__start_PrgData, __stop_PrgData);

using Function = std::function<uint32_t(const std::vector<uint32_t>&)>;

// Adapts each callable by name to a list of 32-bit arguments; at() throws std::out_of_range on too
// few arguments, and functions returning nothing report 0.
const std::map<std::string, Function>& functions() {
  static const std::map<std::string, Function> table = {
      {"Init", [](const auto& a) { return static_cast<uint32_t>(Init(a.at(0), a.at(1), a.at(2))); }},
      {"UnInit", [](const auto& a) { return static_cast<uint32_t>(UnInit(a.at(0))); }},
      {"EraseChip", [](const auto&) { return static_cast<uint32_t>(EraseChip()); }},
      {"EraseSector", [](const auto& a) { return static_cast<uint32_t>(EraseSector(a.at(0))); }},
      {"BlankCheck", [](const auto& a) { return static_cast<uint32_t>(BlankCheck(a.at(0), a.at(1), a.at(2))); }},
      {"EFC_ConfigTiming", [](const auto& a) { EFC_ConfigTiming(a.at(0)); return 0u; }},
      {"EFC_MpuWrEnable", [](const auto& a) { EFC_MpuWrEnable(a.at(0)); return 0u; }},
      {"SCM_LoadHFRoscTrim", [](const auto&) { return static_cast<uint32_t>(SCM_LoadHFRoscTrim()); }},
      {"SCM_HFRoscAutoTrim", [](const auto& a) { return static_cast<uint32_t>(SCM_HFRoscAutoTrim(a.at(0), a.at(1))); }},
  };
  return table;
}

struct Variable {
  const void* address;
  std::size_t size;
};

// variable() copies size bytes of each entry into a zeroed uint32_t, so every size listed here
// must be at most 4.
const std::map<std::string, Variable>& variables() {
  static const std::map<std::string, Variable> table = {
      {"nFlag", {&nFlag, sizeof nFlag}},
      {"base_adr", {&base_adr, sizeof base_adr}},
      {"cache_ctrl", {&cache_ctrl, sizeof cache_ctrl}},
      {"gCntUs", {&gCntUs, sizeof gCntUs}},
      {"gCntMs", {&gCntMs, sizeof gCntMs}},
      {"gHFRoscFreq", {&gHFRoscFreq, sizeof gHFRoscFreq}},
      {"SystemFrequency", {&SystemFrequency, sizeof SystemFrequency}},
      {"gAutoTrimRefFreq", {&gAutoTrimRefFreq, sizeof gAutoTrimRefFreq}},
  };
  return table;
}

// Pages of memory whose last readable byte is the last byte of data: a read past it faults.
class GuardedBuffer {
 public:
  // With a 4096-byte page and 700 bytes of data: data_pages = (700 + 4095) / 4096 + 1 = 2, three
  // pages are mapped, the third is made inaccessible, and the data starts at base + 8192 − 700.
  // Empty data starts right at the guard page.
  explicit GuardedBuffer(const std::vector<uint8_t>& data) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (data.size() + page - 1) / page + 1;
    size_ = (data_pages + 1) * page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_ + data_pages * page, page, PROT_NONE);
    start_ = base_ + data_pages * page - data.size();
    if (!data.empty()) std::memcpy(start_, data.data(), data.size());
  }
  ~GuardedBuffer() { munmap(base_, size_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  const uint8_t* data() const { return start_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* start_ = nullptr;
  std::size_t size_ = 0;
};

class HostBackend final : public AlgoBackend {
 public:
  // Binds the global model so the extern "C" bus functions reach this chip, unmasks, and restores
  // PrgData.
  HostBackend() {
    g_chip = &chip_;
    g_primask = 0;
    reload();
  }
  ~HostBackend() override {
    if (g_chip == &chip_) g_chip = nullptr;
  }

  // The algorithm's variables are process-wide globals, so each backend starts from the values the
  // program began with, even after an earlier session changed them.
  void reload() override { std::memcpy(__start_PrgData, kPrgDataImage.data(), kPrgDataImage.size()); }

  uint32_t call(const std::string& function, const std::vector<uint32_t>& args) override {
    return functions().at(function)(args);
  }

  // The data ends exactly at the guard page, so ProgramPage reading past its size bytes faults;
  // the mapping is released when the call returns.
  uint32_t program_page(uint32_t adr, const std::vector<uint8_t>& data) override {
    GuardedBuffer buf(data);
    return static_cast<uint32_t>(ProgramPage(adr, static_cast<uint32_t>(data.size()), buf.data()));
  }

  uint32_t variable(const std::string& name) override {
    const Variable& v = variables().at(name);
    uint32_t value = 0;
    std::memcpy(&value, v.address, v.size);
    return value;
  }

  bool masked() override { return g_primask != 0; }
};

}  // namespace

// All HostBackends share PrgData and g_chip, so only one should be live at a time.
std::unique_ptr<AlgoBackend> make_host_backend() { return std::make_unique<HostBackend>(); }

}  // namespace qv12
