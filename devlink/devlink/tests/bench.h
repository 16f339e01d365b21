// A bench for driving DevLink against scripted modules in one process: its own device bus,
// virtual time, the debug output captured, and handles opened over each transport.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "sim/fp_module.h"

namespace bench {

enum class Transport { Scsi, Usb, Bridge };

inline const char* name_of(Transport t) {
  switch (t) {
    case Transport::Scsi: return "SCSI";
    case Transport::Usb: return "USB";
    default: return "bridge";
  }
}

// A device path of the module's USB driver with the given instance field.
inline std::string usb_path(const std::string& instance) {
  return "\\\\?\\usb#vid_7a41&pid_0101#" + instance + "#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
}

inline const std::string kUsbInstance = "6&2c3f&0&1";

// A VE5111A frame: column c of every row holds 40 c, packed two samples in three bytes.
inline std::vector<uint8_t> ve5111a_ramp() {
  std::vector<uint8_t> out;
  for (int row = 0; row < 96; ++row) {
    for (int c = 0; c < 96; c += 2) {
      const int s0 = 40 * c, s1 = 40 * (c + 1);
      out.push_back(static_cast<uint8_t>(s0 >> 4));
      out.push_back(static_cast<uint8_t>(((s0 & 0x0F) << 4) | (s1 >> 8)));
      out.push_back(static_cast<uint8_t>(s1 & 0xFF));
    }
  }
  return out;
}


class ModuleBench : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  devices::SimBus bus;
  devices::ScopedBackend scoped_bus{bus};
  std::string debug;  // the debug output so far

  void SetUp() override {
    bus.turn_trace_on();
    platform::set_debug_sink([this](std::string_view text) { debug += text; });
    clock.advance_ms(5000);
  }
  void TearDown() override {
    for (void* h : opened_) QV_CloseDevice(h);
    platform::set_debug_sink(nullptr);
  }

  static std::shared_ptr<sim::FpModule> make_module(const std::string& serial = "230615A00017") {
    auto m = std::make_shared<sim::FpModule>();
    m->set_serial(serial);
    return m;
  }

  // Attaches `m` as the transport needs and opens it; the bus trace, the module's log and the
  // debug output start empty afterwards. The handle is closed at the end of the test.
  void* open_over(Transport t, const std::shared_ptr<sim::FpModule>& m) {
    void* h = nullptr;
    switch (t) {
      case Transport::Scsi:
        m->attach_drive(bus, 'E', devices::DriveType::Removable);
        EXPECT_EQ(QV_OpenDevice(0, &h), 0);
        break;
      case Transport::Usb:
        m->attach_usb(bus, usb_path(kUsbInstance));
        EXPECT_EQ(QV_OpenDevice(0, &h), 0);
        break;
      case Transport::Bridge:
        EXPECT_EQ(QV_OpenDeviceDIY(&h, m->write_channel(), m->read_channel()), 0);
        break;
    }
    keep(h);
    bus.clear_trace();
    m->clear_log();
    debug.clear();
    return h;
  }

  // Closes `h` when the test ends.
  void keep(void* h) {
    if (h) opened_.push_back(h);
  }
  // Closes `h` now.
  void close(void* h) {
    std::erase(opened_, h);
    QV_CloseDevice(h);
  }

 private:
  std::vector<void*> opened_;
};

// A bench with one module opened over USB.
class OpenModuleBench : public ModuleBench {
 protected:
  std::shared_ptr<sim::FpModule> module = make_module();
  void* h = nullptr;
  void SetUp() override {
    ModuleBench::SetUp();
    h = open_over(Transport::Usb, module);
  }
};

}  // namespace bench
