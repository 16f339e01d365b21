// Test support for the module firmware on the simulated QV03: a module plugged into a bus of its
// own, raw request/reply exchanges over the simulated USB host, and helpers for the sensor log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sim_bus.h"
#include "module_protocol.h"
#include "qv03/module.h"

namespace fwtest {

using qv03::Ns;
using qv03::ms;
using qv03::sec;
using qv03::us;

// One exchange as the host saw it.
struct Exchange {
  qv03::UsbResult sent = qv03::UsbResult::Timeout;      // header (and payload)
  qv03::UsbResult received = qv03::UsbResult::Timeout;  // reply block (and data)
  std::vector<uint8_t> block;                           // the 4-byte reply block
  std::vector<uint8_t> data;
  Ns sent_at = 0, answered_at = 0;

  uint8_t sw() const { return block.size() == 4 ? block[1] : 0xFF; }
  uint16_t len() const { return block.size() == 4 ? static_cast<uint16_t>(block[2] | block[3] << 8) : 0; }
};

// A module plugged into its own bus and enumerated.
class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(qv03::ChipConfig config = {}) : module_(std::make_shared<qv03::Qv03Module>(config)) {}
  void SetUp() override;
  void TearDown() override;
  // Runs before the module is powered on and plugged in.
  virtual void Prepare() {}

  qv03::Chip& chip() { return module_->chip(); }
  qv03::UsbHost& host() { return module_->host(); }
  qv03::Ra5131a& sensor() { return module_->chip().sensor; }

  // Sends a request (header, then payload as its own transfer) and reads the reply.
  // `announced` overrides cLen, and only that much of the payload is sent.
  Exchange exchange(uint8_t cmd, const std::vector<uint8_t>& payload, int announced = -1);
  Exchange exchange_raw(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload);
  Exchange diy(const std::vector<uint8_t>& payload) { return exchange(CMD_DIY, payload); }
  // A finger on the sensor from now on.
  void finger_on() { sensor().finger_on(chip().now()); }

  std::shared_ptr<qv03::Qv03Module> module_;
  devices::SimBus bus_;
  bool plugged_ = false;
};

// The fail answer: cSW 0, cLen 1, data [1].
void expect_answer(const Exchange& e, uint8_t value);

// The calibration area as the flash holds it.
std::vector<uint8_t> area(qv03::Chip& chip, uint32_t offset, uint32_t len);

// Register writes of the sensor from index `from` on, as (register, value) pairs.
std::vector<std::pair<uint8_t, uint8_t>> sensor_writes(const qv03::Ra5131a& s, size_t from = 0);

// The 33 configuration writes with the given thresholds and register 0x06.
std::vector<std::pair<uint8_t, uint8_t>> config_writes(uint8_t th0, uint8_t th1, uint8_t reg06 = 0x0F);

// A CalibRecord whose bytes are a pattern and whose threshold pair is (th0, th1).
std::vector<uint8_t> calib_record(uint8_t th0, uint8_t th1);

}  // namespace fwtest
