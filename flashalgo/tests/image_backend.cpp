// The built algorithm image executed by a Cortex-M0 emulator (Unicorn). The image is placed the
// way a flash programming host places it: PrgCode at the load base, PrgData behind it at its link
// offset, r9 (the static base) at PrgData, a stack of its own, and the return address at a stop
// location. The chip's peripherals, flash window and USB byte are memory-mapped I/O that calls the
// model; each no-op instruction the code executes is reported to the model as well.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "algo_backend.h"
#include "flm_image.h"

namespace qv12 {
namespace {

constexpr uint32_t kRam = 0x20000000, kRamSize = 0x10000;
constexpr uint32_t kStackTop = 0x2000F000, kStackSize = 0x1000;  // room the algorithm may use
constexpr uint32_t kReturn = 0x2000FF00;                          // calls end when they get here
constexpr uint32_t kBuffer = 0x30000000, kBufferSize = 0x4000;    // ProgramPage data, at the end
constexpr uint8_t kStackFill = 0xCD;
constexpr uint64_t kMaxInstructions = 20'000'000;  // a call that runs longer has hung

struct Window {
  uint32_t base, size;
};
constexpr Window kWindows[] = {
    {0x10000000, 0x90000},  // flash array and factory information
    {0x40000000, 0x90000},  // APB peripherals: system control, flash controller, cache
    {0x50040000, 0x1000},   // USB controller
};

const FlmImage& image() {
  static const FlmImage flm = FlmImage::read_file(QV12_F512_FLM_PATH);
  return flm;
}

class ImageBackend final : public AlgoBackend {
 public:
  explicit ImageBackend(uint32_t load_base) : base_(load_base) { reload(); }
  ~ImageBackend() override {
    if (uc_ != nullptr) uc_close(uc_);
  }

  void reload() override {
    if (uc_ != nullptr) uc_close(uc_);
    uc_ = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "select Cortex-M0");
    check(uc_mem_map(uc_, kRam, kRamSize, UC_PROT_ALL), "map RAM");
    check(uc_mem_map(uc_, kBuffer, kBufferSize, UC_PROT_READ | UC_PROT_WRITE), "map buffer");
    for (std::size_t i = 0; i < std::size(kWindows); ++i) {
      contexts_[i] = {this, kWindows[i].base};
      check(uc_mmio_map(uc_, kWindows[i].base, kWindows[i].size, &ImageBackend::mmio_read, &contexts_[i],
                        &ImageBackend::mmio_write, &contexts_[i]),
            "map I/O");
    }
    for (const char* name : {"PrgCode", "PrgData"}) {
      const FlmSection* s = image().section(name);
      if (s == nullptr) throw std::runtime_error(std::string("image has no ") + name);
      const auto bytes = image().section_bytes(*s);
      check(uc_mem_write(uc_, base_ + s->addr, bytes.data(), bytes.size()), "load image");
    }
    const std::vector<uint8_t> fill(kStackSize, kStackFill);
    check(uc_mem_write(uc_, kStackTop - kStackSize, fill.data(), fill.size()), "fill stack");
    hook_nops();
  }

  uint32_t call(const std::string& function, const std::vector<uint32_t>& args) override {
    const FlmSymbol* sym = image().symbol(function);
    if (sym == nullptr) throw std::runtime_error("image has no function " + function);
    static const int kArgRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    if (args.size() > std::size(kArgRegs)) throw std::invalid_argument("more than four arguments");
    for (std::size_t i = 0; i < args.size(); ++i) write_reg(kArgRegs[i], args[i]);
    const uint32_t static_base = base_ + image().section("PrgData")->addr;
    write_reg(UC_ARM_REG_R9, static_base);
    write_reg(UC_ARM_REG_SP, kStackTop);
    write_reg(UC_ARM_REG_LR, kReturn | 1);

    const uc_err err = uc_emu_start(uc_, base_ + sym->value, kReturn, 0, kMaxInstructions);
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    if (err != UC_ERR_OK || pc != kReturn) {
      ADD_FAILURE() << function << " at load base 0x" << std::hex << base_ << " stopped at pc 0x" << pc << ": "
                    << uc_strerror(err);
      return 0xDEADDEAD;
    }
    EXPECT_EQ(read_reg(UC_ARM_REG_SP), kStackTop) << function << " left the stack unbalanced";
    EXPECT_EQ(read_reg(UC_ARM_REG_R9), static_base) << function << " changed the static base";
    return read_reg(UC_ARM_REG_R0);
  }

  uint32_t program_page(uint32_t adr, const std::vector<uint8_t>& data) override {
    if (data.size() > kBufferSize) throw std::invalid_argument("data larger than the buffer area");
    const uint32_t buf = kBuffer + kBufferSize - static_cast<uint32_t>(data.size());
    check(uc_mem_write(uc_, buf, data.data(), data.size()), "write buffer");
    return call("ProgramPage", {adr, static_cast<uint32_t>(data.size()), buf});
  }

  uint32_t variable(const std::string& name) override {
    const FlmSymbol* sym = image().symbol(name);
    if (sym == nullptr || sym->size == 0 || sym->size > 4) throw std::runtime_error("image has no variable " + name);
    uint8_t bytes[4] = {};
    check(uc_mem_read(uc_, base_ + sym->value, bytes, sym->size), "read variable");
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }

  bool masked() override { return (read_reg(UC_ARM_REG_PRIMASK) & 1) != 0; }

  std::optional<uint32_t> stack_used() override {
    std::vector<uint8_t> stack(kStackSize);
    check(uc_mem_read(uc_, kStackTop - kStackSize, stack.data(), stack.size()), "read stack");
    const auto first_used = std::find_if(stack.begin(), stack.end(), [](uint8_t b) { return b != kStackFill; });
    return static_cast<uint32_t>(stack.end() - first_used);
  }

 private:
  struct Context {
    ImageBackend* self = nullptr;
    uint32_t base = 0;
  };

  static void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
  }

  uint32_t read_reg(int regid) {
    uint32_t v = 0;
    check(uc_reg_read(uc_, regid, &v), "read register");
    return v;
  }
  void write_reg(int regid, uint32_t v) { check(uc_reg_write(uc_, regid, &v), "write register"); }

  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* c = static_cast<Context*>(user);
    return c->self->chip_.read(c->base + static_cast<uint32_t>(offset), size, c->self->masked());
  }

  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* c = static_cast<Context*>(user);
    c->self->chip_.write(c->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value), c->self->masked());
  }

  static void on_nop(uc_engine*, uint64_t, uint32_t, void* user) {
    auto* self = static_cast<ImageBackend*>(user);
    self->chip_.nop(self->masked());
  }

  // A hook on every half-word of PrgCode that encodes NOP; only those executed report.
  void hook_nops() {
    const FlmSection* code = image().section("PrgCode");
    const auto bytes = image().section_bytes(*code);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] != 0x00 || bytes[i + 1] != 0xBF) continue;
      const uint64_t at = base_ + code->addr + i;
      uc_hook hook;
      check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&ImageBackend::on_nop), this, at, at), "hook");
    }
  }

  uint32_t base_;
  uc_engine* uc_ = nullptr;
  Context contexts_[std::size(kWindows)];
};

}  // namespace

std::unique_ptr<AlgoBackend> make_image_backend(uint32_t load_base) { return std::make_unique<ImageBackend>(load_base); }

}  // namespace qv12
