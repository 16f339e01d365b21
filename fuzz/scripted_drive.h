// A drive that takes the three pass-through phases shared by the security key's and the module's
// drive protocols (CDB byte 0 EF; byte 1: 01 the request, 02 the 4-byte status block with the
// result at byte 1 and the data length at bytes 2-3, 03 the data) and answers each request with a
// reply taken from the fuzz input:
//   status bytes moved u8, result u8, announced length u16, data length u16, data
// Once the replies run out every phase fails, as for a device that was pulled. It notes whether
// the replies since start_call() reached the host whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "fuzz_support.h"

namespace fuzz {

class ScriptedDrive : public devices::SimDevice {
 public:
  explicit ScriptedDrive(Input& in) : in_(in) {}

  void start_call();
  // Why a reply since start_call() did not reach the host whole; empty when they all did.
  std::string cut() const;
  // Stops the run unless every reply since start_call() reached the host whole: `call`, which
  // reported success, must not have rested on a cut one.
  void require_whole(const std::string& call) const { require(cut().empty(), call + " succeeded on " + cut()); }
  // The data bytes the data phases since start_call() moved, in order.
  const std::vector<uint8_t>& sent() const { return sent_; }

  bool open(int) override { return true; }
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override;

 private:
  struct Reply {
    uint8_t status_moved = 0;
    uint8_t result = 0;
    uint16_t announced = 0;
    std::vector<uint8_t> data;
  };

  Input& in_;
  Reply reply_;
  bool status_cut_ = false, data_cut_ = false;
  std::vector<uint8_t> sent_;
};

// A device bus of the run's own, current while it lives, with a scripted drive plugged in as the
// removable drive `letter`.
class ScriptedDriveBus {
 public:
  ScriptedDriveBus(Input& in, char letter) : drive_(std::make_shared<ScriptedDrive>(in)) {
    bus_.add_drive(letter, devices::DriveType::Removable, drive_);
  }
  ScriptedDrive& drive() { return *drive_; }

 private:
  devices::SimBus bus_;
  devices::ScopedBackend scoped_{bus_};
  std::shared_ptr<ScriptedDrive> drive_;
};

}  // namespace fuzz
