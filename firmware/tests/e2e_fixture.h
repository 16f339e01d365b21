// The simulated module plugged into a device bus that the host libraries reach, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "devices/sim_bus.h"
#include "platform/clock.h"
#include "qv03/module.h"

namespace fwtest {

// Fixture for the host-library tests: the module is plugged into a bus that the host libraries
// reach through the scoped backend, under a virtual clock.
class HostLibraryTest : public ::testing::Test {
 protected:
  // The sensor's write and burst logs are on before the plug, so start-up traffic is recorded; a
  // failed enumeration ends SetUp and skips the test body.
  void SetUp() override {
    sensor().writes.turn_on();
    sensor().bursts.turn_on();
    ASSERT_TRUE(module_->plug(bus_)) << "the module did not enumerate";
  }
  // Unplugs after reporting any chip rule the run broke, then checks that the libraries closed
  // every handle they opened on the bus.
  void TearDown() override {
    for (const auto& v : module_->chip().violations) ADD_FAILURE() << "chip rule broken: " << v;
    module_->unplug();
    EXPECT_EQ(bus_.open_handle_count(), 0u) << "every handle closed";
  }
  qv03::Chip& chip() { return module_->chip(); }
  qv03::Ra5131a& sensor() { return module_->chip().sensor; }

  // Members are built in this order and destroyed in reverse, so the clock and the bus with their
  // scoped installers exist before the module and outlive it.
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<qv03::Qv03Module> module_ = std::make_shared<qv03::Qv03Module>();
};

}  // namespace fwtest
