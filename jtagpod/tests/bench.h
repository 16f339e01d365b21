// A bench for driving JtagPod against the simulated probe in one process: its own device bus,
// virtual time, its own busy word, and handles opened over either transport.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "busy.h"
#include "devices/busy_word.h"
#include "devices/sim_bus.h"
#include "jtagpod/jtagpod.h"
#include "platform/clock.h"
#include "probe_protocol.h"
#include "sim/jtag_probe.h"

namespace bench {

enum class Transport { Scsi, Usb };

inline std::string name_of(Transport t) { return t == Transport::Scsi ? "SCSI" : "USB"; }

// A device path of the probe's USB driver with the given instance field.
inline std::string usb_path(const std::string& instance) {
  return "\\\\?\\usb#vid_0b6a&pid_5346#" + instance + "#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";
}

inline const std::string kUsbInstance = "5&1a2b3c&0&2";
inline const char kProbeDrive = 'F';

class ProbeBench : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  devices::SimBus bus;
  devices::ScopedBackend scoped_bus{bus};
  std::shared_ptr<sim::JtagProbe> probe = std::make_shared<sim::JtagProbe>();
  const std::string word_name = "/tk-jtagpod-" + std::to_string(getpid());

  void SetUp() override {
    bus.turn_trace_on();
    probe->turn_journal_on();
    jtagpod::use_busy_word(word_name);
    clock.advance_ms(1000);
  }
  void TearDown() override {
    for (void* h : opened_) QV_CloseUsb(h);
    devices::BusyWord::remove(word_name);
  }

  sim::PlainTarget& plain() { return static_cast<sim::PlainTarget&>(probe->target()); }
  devices::BusyWord& word() { return jtagpod::busy_word(); }

  // Attaches the probe as the transport needs and opens it; the bus trace and the probe's
  // journal start empty afterwards. The handle is closed at the end of the test.
  void* open_over(Transport t) {
    if (t == Transport::Scsi) {
      probe->attach_drive(bus, kProbeDrive, devices::DriveType::Removable);
    } else {
      probe->attach_usb(bus, usb_path(kUsbInstance));
    }
    void* h = nullptr;
    EXPECT_EQ(QV_OpenUsb(0, &h), 0);
    opened_.push_back(h);
    bus.clear_trace();
    probe->clear_journal();
    return h;
  }

  std::string write_pipe() const { return usb_path(kUsbInstance) + "\\PIPE01"; }
  std::string read_pipe() const { return write_pipe() + "\\PIPE00"; }

  // Makes the next send fail: the send phase over SCSI, the write pipe (for a second) over USB.
  void fail_next_send(Transport t) {
    if (t == Transport::Scsi) {
      probe->fail_phase(PROBE_CDB_SEND);
    } else {
      bus.fail_until(write_pipe(), devices::SimOp::Write, clock.tick_ms() + 1000);
    }
  }

  // The bytes that went out for each exchange since the trace was cleared, command word and
  // payload together: over SCSI from the send phase's CDB and data, over USB from the pipe writes.
  std::vector<std::vector<uint8_t>> commands_sent(Transport t) const {
    std::vector<std::vector<uint8_t>> out;
    if (t == Transport::Scsi) {
      for (const auto& e : bus.trace_of(devices::SimOp::Scsi)) {
        if (e.request.Cdb[0] != PROBE_CDB_SEND) continue;
        std::vector<uint8_t> bytes(e.request.Cdb + 1, e.request.Cdb + 5);
        bytes.insert(bytes.end(), e.data.begin(), e.data.end());
        out.push_back(bytes);
      }
      return out;
    }
    std::vector<uint8_t> stream;
    for (const auto& e : bus.trace_of(devices::SimOp::Write)) stream.insert(stream.end(), e.data.begin(), e.data.end());
    for (std::size_t at = 0; at + PROBE_COMMAND_SIZE <= stream.size();) {
      const std::size_t n = PROBE_COMMAND_SIZE + probe_get_u16(&stream[at + PROBE_COMMAND_LENGTH]);
      out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + n, stream.size())));
      at += n;
    }
    return out;
  }

  // Sizes of the driver calls of one kind on the bus since the trace was cleared.
  std::vector<uint32_t> call_sizes(devices::SimOp op) const {
    std::vector<uint32_t> out;
    for (const auto& e : bus.trace_of(op)) out.push_back(e.requested);
    return out;
  }

 private:
  std::vector<void*> opened_;
};

class TransportBench : public ProbeBench, public ::testing::WithParamInterface<Transport> {};

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) { return name_of(info.param); }

}  // namespace bench
