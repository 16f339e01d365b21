// Drives a stand-in flash loader the way the debugger's flash programming does: the loader's
// segments into RAM once, then per command a reset, DEBUG bit 24 and the PC at the loader's
// entry, the mailbox words, a software breakpoint on main's last halfword, the data, a data-cache
// flush, a run and polls of the run state until the target halts, and the status word.
//
// The probe side is a template parameter, so the same sequence runs straight against the
// simulated target and through JtagPod's exports. A Port has:
//   uint8_t reset(); uint8_t run(); uint8_t run_state(uint32_t& state);
//   uint8_t read(space, addr, uint8_t* out, count); uint8_t write(space, addr, const uint8_t*, count);
//   uint8_t set_bp(addr, uint32_t& saved); uint8_t clear_bp(addr, saved);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arc_fixture.h"
#include "sim/arc/core.h"
#include "sim/arc/elf_image.h"
#include "loader_mailbox.h"

namespace simarc::test {

struct LoaderPlan {
  ElfImage image;
  uint32_t entry = 0;
  uint32_t breakpoint = 0;  // main's last halfword
  uint32_t mailbox = 0;
  uint32_t block = 0;
};

inline std::string loader_path(const std::string& file) { return arcfixture::folder() + "/loaders/" + file; }

// The loader of a series, from the committed fixtures or from another folder (ending in '/').
inline LoaderPlan loader_plan(unsigned series, const std::string& folder = loader_path("")) {
  LoaderPlan p;
  p.image = read_elf_file(folder + "WriteSF" + std::to_string(series) + ".elf");
  p.entry = p.image.entry;
  const ElfSymbol& main = p.image.symbols.at("main");
  p.breakpoint = main.value + main.size - 2;
  switch (series) {
    case 100: p.mailbox = LOADER_MAILBOX_100; p.block = LOADER_BLOCK_SMALL; break;
    case 500: p.mailbox = LOADER_MAILBOX_500; p.block = LOADER_BLOCK_SMALL; break;
    case 700: p.mailbox = LOADER_MAILBOX_700; p.block = LOADER_BLOCK_SMALL; break;
    case 3000: p.mailbox = LOADER_MAILBOX_3000; p.block = LOADER_BLOCK_LARGE; break;
    case 3008: p.mailbox = LOADER_MAILBOX_3008; p.block = LOADER_BLOCK_LARGE; break;
    default: p.mailbox = LOADER_MAILBOX_600; p.block = LOADER_BLOCK_LARGE; break;
  }
  return p;
}

struct LoaderCommand {
  std::vector<uint8_t> data;
  uint32_t start = 0, low = 0, high = 0;
  bool clear_res = true;  // nRes = 0 before the command (the debugger's download does)
};

// What became of one command.
struct LoaderOutcome {
  uint8_t failed = 0;      // a probe result other than 0 on the way
  uint32_t state = 0;      // the run state the polling ended on (0: it never halted)
  uint32_t pc = 0;
  uint32_t res = 0;        // nRes afterwards
};

template <class Port>
uint8_t put_word(Port& port, uint8_t space, uint32_t addr, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
  return port.write(space, addr, b, 4);
}

template <class Port>
uint8_t get_word(Port& port, uint8_t space, uint32_t addr, uint32_t& value) {
  uint8_t b[4] = {};
  const uint8_t r = port.read(space, addr, b, 4);
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
  return r;
}

// The loader's segments into target RAM (zero-filled to p_memsz).
template <class Port>
uint8_t put_loader(Port& port, const LoaderPlan& plan) {
  for (const ElfSegment& seg : plan.image.segments) {
    if (seg.type != 1 || seg.memsz == 0) continue;
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    if (const uint8_t r = port.write(0, seg.vaddr, bytes.data(), static_cast<uint32_t>(bytes.size()))) return r;
  }
  return 0;
}

template <class Port>
LoaderOutcome run_loader_command(Port& port, const LoaderPlan& plan, const LoaderCommand& cmd, unsigned polls = 100000) {
  LoaderOutcome out;
  const auto step = [&](uint8_t r) {
    if (r != 0 && out.failed == 0) out.failed = r;
    return r == 0;
  };
  uint32_t debug = 0, saved = 0, dc = 0;
  if (!step(port.reset())) return out;
  if (!step(get_word(port, 2, aux::kDebug, debug)) || !step(put_word(port, 2, aux::kDebug, debug | 0x01000000u)) ||
      !step(put_word(port, 2, aux::kPc, plan.entry)))
    return out;
  if (cmd.clear_res && !step(put_word(port, 0, plan.mailbox + LOADER_RES, 0))) return out;
  if (!step(put_word(port, 0, plan.mailbox + LOADER_START_ADDR, cmd.start)) ||
      !step(put_word(port, 0, plan.mailbox + LOADER_LEN, static_cast<uint32_t>(cmd.data.size()))) ||
      !step(put_word(port, 0, plan.mailbox + LOADER_LOW, cmd.low)) ||
      !step(put_word(port, 0, plan.mailbox + LOADER_HIGH, cmd.high)))
    return out;
  if (!step(port.set_bp(plan.breakpoint, saved))) return out;
  if (!cmd.data.empty() && !step(port.write(0, plan.mailbox + LOADER_BUFFER_OFFSET, cmd.data.data(),
                                            static_cast<uint32_t>(cmd.data.size()))))
    return out;
  // The data-cache flush of series 600, 3000 and 3008: DC_CTRL 0xC2, DC_FLSH 1, wait, restore.
  get_word(port, 2, aux::kDcCtrl, dc);
  put_word(port, 2, aux::kDcCtrl, 0xC2);
  put_word(port, 2, aux::kDcFlsh, 1);
  for (uint32_t v = kDcCtrlFlushing, n = 0; (v & kDcCtrlFlushing) && n < 1000; ++n) get_word(port, 2, aux::kDcCtrl, v);
  put_word(port, 2, aux::kDcCtrl, dc);
  if (!step(port.run())) return out;
  for (unsigned i = 0; i < polls && out.state == 0; ++i)
    if (!step(port.run_state(out.state))) return out;
  get_word(port, 2, aux::kPc, out.pc);
  step(get_word(port, 0, plan.mailbox + LOADER_RES, out.res));
  step(port.clear_bp(plan.breakpoint, saved));
  return out;
}

}  // namespace simarc::test
