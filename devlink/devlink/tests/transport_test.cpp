// The module protocol on its three transports, byte by byte.
#include <gtest/gtest.h>

#include "bench.h"
#include "dev_handle.h"
#include "module_protocol.h"

using namespace bench;
using devices::SimOp;
using Bytes = std::vector<uint8_t>;

namespace {

// Requests go out on PIPE01 and replies come back on PIPE00 beneath it. Tests match trace paths
// against these names and aim faults at them.
const std::string kWritePipe = usb_path(kUsbInstance) + "\\PIPE01";
const std::string kReadPipe = usb_path(kUsbInstance) + "\\PIPE01\\PIPE00";

class TransportTest : public ModuleBench {
 protected:
  // on_each replaces this for each transport, so the helpers below always read the log of the
  // module that is currently open.
  std::shared_ptr<sim::FpModule> module = make_module();

  // The pass-through requests of the last exchange, as (CDB bytes 0..5, DataIn, length asked).
  struct Phase {
    Bytes cdb;
    uint8_t data_in;
    uint32_t length;
  };
  // Keeps only the SCSI pass-through entries, cut to CDB bytes 0..5, so tests compare the protocol
  // bytes without the zero tail of the 16-byte CDB.
  std::vector<Phase> scsi_phases() const {
    std::vector<Phase> out;
    for (const auto& e : bus.trace_of(SimOp::Scsi)) {
      out.push_back({Bytes(e.request.Cdb, e.request.Cdb + 6), e.request.DataIn, e.requested});
    }
    return out;
  }
  // Pipe transfers as (write?, bytes asked, bytes written).
  struct Transfer {
    bool write;
    uint32_t length;
    Bytes data;
    // Defaulted equality lets a whole expected stream be compared with one EXPECT_EQ.
    bool operator==(const Transfer&) const = default;
  };
  // Reads are recorded with empty data, so a read matches {false, n, {}} whatever the module
  // delivered.
  std::vector<Transfer> pipe_transfers() const {
    std::vector<Transfer> out;
    for (const auto& e : bus.trace()) {
      if (e.op == SimOp::Write) out.push_back({true, e.requested, e.data});
      if (e.op == SimOp::Read) out.push_back({false, e.requested, {}});
    }
    return out;
  }
  // The same shape built from the module's bridge-hook log, with data kept only for writes. USB
  // and bridge streams can then be checked against one expected list.
  std::vector<Transfer> hook_calls() const {
    std::vector<Transfer> out;
    for (const auto& c : module->bridge_calls()) out.push_back({c.write, static_cast<uint32_t>(c.len), c.write ? c.data : Bytes{}});
    return out;
  }
  // USB traffic shows on the bus and bridge traffic only in the hook log. SCSI has neither stream
  // and is checked with scsi_phases.
  std::vector<Transfer> stream_of(Transport t) const { return t == Transport::Usb ? pipe_transfers() : hook_calls(); }

  // Runs `body` once per transport with a fresh module opened over it.
  template <typename Body>
  void on_each(std::initializer_list<Transport> transports, Body body) {
    for (const Transport t : transports) {
      SCOPED_TRACE(name_of(t));
      // A fresh module per pass keeps scripted replies and logs from carrying over, and bus.clear
      // after close resets the trace for the next transport.
      module = make_module();
      void* h = open_over(t, module);
      body(t, h);
      close(h);
      bus.clear();
    }
  }
};

}  // namespace

// Device information over SCSI takes three phases. The first sends the request with no data out,
// the second reads the 4-byte reply block, and the third reads the 32 bytes the reply announced.
TEST_F(TransportTest, ScsiDeviceInformationTakesThreePassThroughPhases) {
  void* h = open_over(Transport::Scsi, module);
  uint8_t info[32] = {};
  ASSERT_EQ(QV_GetDevInfo(h, info), 0);
  // The string compare stops at the first NUL, so the version text must end before byte 16. Bytes
  // 16..31 hold a 12-character serial and zero fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info)), "RE5131Z_OV0.09");
  EXPECT_EQ(Bytes(info + 16, info + 32), Bytes({'2', '3', '0', '6', '1', '5', 'A', '0', '0', '0', '1', '7', 0, 0, 0, 0}));

  const auto t = bus.trace_of(SimOp::Scsi);
  ASSERT_EQ(t.size(), 3u);
  const struct {
    Bytes cdb;  // all 16 CDB bytes
    uint8_t data_in;
    uint32_t length;
  } expected[] = {
      {{0xEF, 0x01, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {{0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 4},
      {{0xEF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 32},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = t[i].request;
    SCOPED_TRACE("phase " + std::to_string(i + 1));
    EXPECT_EQ(t[i].path, "\\\\.\\E:");
    EXPECT_EQ(Bytes(r.Cdb, r.Cdb + 16), expected[i].cdb);
    EXPECT_EQ(r.DataIn, expected[i].data_in);
    EXPECT_EQ(r.DataTransferLength, expected[i].length);
    // These header fields must be identical in all three phases; only the CDB, the direction and
    // the length differ.
    EXPECT_EQ(r.Length, 44);
    EXPECT_EQ(r.PathId, 0);
    EXPECT_EQ(r.TargetId, 1);
    EXPECT_EQ(r.Lun, 0);
    EXPECT_EQ(r.CdbLength, 10);
    EXPECT_EQ(r.SenseInfoLength, 0);
    EXPECT_EQ(r.SenseInfoOffset, 48u);
    EXPECT_EQ(r.TimeOutValue, 2000u);
  }
}

TEST_F(TransportTest, ScsiPayloadTravelsAsDataOutOfTheSendPhase) {
  void* h = open_over(Transport::Scsi, module);
  const uint8_t send[3] = {0xF7, 0x12, 0x34};
  uint8_t recv[8] = {};
  int n = -1;
  ASSERT_EQ(QV_DIYTrans(h, send, 3, recv, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(recv[0], 0);
  const auto t = bus.trace_of(SimOp::Scsi);
  ASSERT_EQ(t.size(), 3u);
  // CDB bytes 4 and 5 carry the payload length low byte first: 3 becomes 0x03 0x00. The payload
  // itself travels as data out of this first phase.
  EXPECT_EQ(Bytes(t[0].request.Cdb, t[0].request.Cdb + 6), Bytes({0xEF, 0x01, 0xFE, 0x00, 0x03, 0x00}));
  EXPECT_EQ(t[0].requested, 3u);
  EXPECT_EQ(t[0].data, Bytes({0xF7, 0x12, 0x34}));
  // The third phase asks for exactly the one byte the reply announced.
  EXPECT_EQ(t[2].requested, 1u);
}

TEST_F(TransportTest, StreamTransportsCarryHeaderPayloadBlockAndData) {
  on_each({Transport::Usb, Transport::Bridge}, [&](Transport t, void* h) {
      const uint8_t send[3] = {0xF7, 0x12, 0x34};
      uint8_t recv[8] = {0xEE};
      int n = -1;
      ASSERT_EQ(QV_DIYTrans(h, send, 3, recv, &n), 0);
      EXPECT_EQ(n, 1);
      EXPECT_EQ(recv[0], 0);
      // On streams the same exchange is four transfers: the 6-byte header, the 3-byte payload, the
      // 4-byte reply block, and the 1 announced byte. recv[0] goes from 0xEE to 0, which shows
      // that byte was stored.
      EXPECT_EQ(stream_of(t), (std::vector<Transfer>{{true, 6, {0xEF, 0x01, 0xFE, 0x00, 0x03, 0x00}},
                                                     {true, 3, {0xF7, 0x12, 0x34}},
                                                     {false, 4, {}},
                                                     {false, 1, {}}}));
      if (t == Transport::Usb) {
        const auto w = bus.trace_of(SimOp::Write);
        const auto r = bus.trace_of(SimOp::Read);
        EXPECT_EQ(w[0].path, kWritePipe);
        EXPECT_EQ(r[0].path, kReadPipe);
      }
  });
}

TEST_F(TransportTest, RequestsWithoutPayloadAndRepliesWithoutData) {
  on_each({Transport::Scsi, Transport::Usb, Transport::Bridge}, [&](Transport t, void* h) {
    auto& m = module;
      m->script_reply({RT_OK, {}});
      uint8_t recv[4] = {0xEE, 0xEE};
      int n = -1;
      // With a send length of 0 there is no payload write. With no scripted data there is no data
      // read, and recv keeps 0xEE.
      EXPECT_EQ(QV_DIYTrans(h, recv, 0, recv, &n), 0);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(recv[0], 0xEE);
      if (t == Transport::Scsi) {
        const auto p = scsi_phases();
        ASSERT_EQ(p.size(), 2u);  // send with no data, status; no data phase
        EXPECT_EQ(p[0].cdb, Bytes({0xEF, 0x01, 0xFE, 0x00, 0x00, 0x00}));
        EXPECT_EQ(p[0].length, 0u);
      } else {
        EXPECT_EQ(stream_of(t), (std::vector<Transfer>{{true, 6, {0xEF, 0x01, 0xFE, 0x00, 0x00, 0x00}}, {false, 4, {}}}));
      }
  });
}

TEST_F(TransportTest, StatusWithDataDiffersByTransport) {
  on_each({Transport::Scsi, Transport::Usb, Transport::Bridge}, [&](Transport t, void* h) {
    auto& m = module;
      m->script_reply({RT_FAIL, {1, 2, 3, 4, 5}});
      const uint8_t send[1] = {0xF5};
      uint8_t recv[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      int n = -1;
      // A failing status (1) that comes with five data bytes. Over SCSI the data phase is skipped.
      // Over streams the data are read into recv before the status returns, so n is 5 and the
      // sixth byte keeps 0xEE.
      EXPECT_EQ(QV_DIYTrans(h, send, 1, recv, &n), 1);
      if (t == Transport::Scsi) {
        EXPECT_EQ(n, -1);  // untouched, and no data phase ran
        EXPECT_EQ(recv[0], 0xEE);
        EXPECT_EQ(scsi_phases().size(), 2u);
      } else {
        EXPECT_EQ(n, 5);  // the data are read before the status is returned
        EXPECT_EQ(Bytes(recv, recv + 6), Bytes({1, 2, 3, 4, 5, 0xEE}));
      }
      // Status 2 without data ends after the reply block.
      m->script_reply({RT_COMMAND_ERR, {}});
      // Clearing both logs makes the counts below cover only the second exchange.
      bus.clear_trace();
      m->clear_log();
      uint8_t cfg[64];
      EXPECT_EQ(QV_GetDevConfig(h, cfg), RT_COMMAND_ERR);
      if (t == Transport::Scsi) {
        EXPECT_EQ(scsi_phases().size(), 2u);
      } else {
        EXPECT_EQ(stream_of(t).size(), 2u);  // header write and one 4-byte read
      }
  });
}

TEST_F(TransportTest, RepliesLongerThanTheBufferFailAndKeepTheStreamInStep) {
  on_each({Transport::Scsi, Transport::Usb, Transport::Bridge}, [&](Transport t, void* h) {
    auto& m = module;
      m->script_reply({RT_OK, Bytes(33, 0x77)});  // one byte more than the 32 of the device information
      uint8_t info[40] = {};
      // 33 bytes against the 32 of the device information fails, and info stays all zero.
      EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
      EXPECT_EQ(info[0], 0);
      if (t == Transport::Scsi) {
        EXPECT_EQ(scsi_phases().size(), 2u);
      } else {
        // Over streams the 33 bytes are still read and discarded, so the next header is not taken
        // from leftover data.
        EXPECT_EQ(stream_of(t).back().length, 33u);  // read and dropped
      }
      EXPECT_EQ(QV_GetDevInfo(h, info), 0);  // the next exchange reads its own reply
      EXPECT_EQ(info[0], 'R');

      m->script_reply({RT_OK, Bytes(65, 1)});
      uint8_t cfg[80] = {};
      EXPECT_EQ(QV_GetDevConfig(h, cfg), RT_PACKAGE_ERR);
      m->script_reply({RT_OK, Bytes(64, 1)});
      EXPECT_EQ(QV_GetDevConfig(h, cfg), 0);
      EXPECT_EQ(cfg[63], 1);
      // cfg[64] stays 0, so 64 is the bound and no byte was written past it.
      EXPECT_EQ(cfg[64], 0);
  });
}

TEST_F(TransportTest, DataNobodyAskedForAreDrainedOverStreams) {
  on_each({Transport::Scsi, Transport::Usb, Transport::Bridge}, [&](Transport t, void* h) {
      const uint8_t send[1] = {0x01};
      int n = -1;
      // With a null receive buffer, n still reports the announced count. Streams read and drop
      // those bytes, and SCSI simply skips the data phase. The device-information call after it
      // proves the stream is still in step.
      EXPECT_EQ(QV_DIYTrans(h, send, 1, nullptr, &n), 0);
      EXPECT_EQ(n, static_cast<int>(MP_REPLY_GET_IMAGE));
      if (t == Transport::Scsi) {
        EXPECT_EQ(scsi_phases().size(), 2u);
      } else {
        EXPECT_EQ(stream_of(t).back().length, MP_REPLY_GET_IMAGE);
      }
      uint8_t info[32] = {};
      EXPECT_EQ(QV_GetDevInfo(h, info), 0);
      EXPECT_EQ(info[0], 'R');
  });
}

TEST_F(TransportTest, SendLengthsOutside16BitsAreRefusedUncut) {
  void* h = open_over(Transport::Usb, module);
  std::vector<uint8_t> big(65536, 0xAB);
  int n = 0;
  // 65536 and -1 do not fit the 16-bit length field and are refused before any write rather than
  // cut. A null send with length 4 is refused too.
  EXPECT_EQ(QV_DIYTrans(h, big.data(), 65536, nullptr, &n), RT_PARAM_ERR);
  EXPECT_EQ(QV_DIYTrans(h, big.data(), -1, nullptr, &n), RT_PARAM_ERR);
  EXPECT_EQ(QV_DIYTrans(h, nullptr, 4, nullptr, &n), RT_PARAM_ERR);
  EXPECT_TRUE(bus.trace_of(SimOp::Write).empty());

  module->script_reply({RT_OK, {}});
  EXPECT_EQ(QV_DIYTrans(h, big.data(), 65535, nullptr, &n), 0);
  const auto w = bus.trace_of(SimOp::Write);
  ASSERT_EQ(w.size(), 2u);
  // 65535 is the largest accepted length: the header carries 0xFF 0xFF and the payload write asks
  // for all of it.
  EXPECT_EQ(w[0].data, Bytes({0xEF, 0x01, 0xFE, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(w[1].requested, 65535u);
}

TEST_F(TransportTest, NullAndUnknownHandles) {
  uint8_t info[32];
  int n = 0;
  EXPECT_EQ(QV_GetDevInfo(nullptr, info), RT_PARAM_ERR);
  EXPECT_EQ(QV_GetDevInfo(reinterpret_cast<void*>(-1), info), RT_PARAM_ERR);
  EXPECT_EQ(QV_GetDevConfig(nullptr, info), RT_PARAM_ERR);
  EXPECT_EQ(QV_DIYTrans(nullptr, info, 1, info, &n), RT_PARAM_ERR);
  devlink::DevHandle odd;
  odd.mode = 7;
  // Null and -1 handles fail the handle check with RT_PARAM_ERR. An unknown mode 7, or a SCSI
  // handle without an opened device, gets past that check and fails as RT_PACKAGE_ERR.
  EXPECT_EQ(QV_GetDevInfo(&odd, info), RT_PACKAGE_ERR);
  devlink::DevHandle closed;  // SCSI without a device
  closed.mode = devlink::kModeScsi;
  EXPECT_EQ(QV_GetDevInfo(&closed, info), RT_PACKAGE_ERR);
}

TEST_F(TransportTest, UsbReadsGiveUpAfterFiveHundredAndTwoCalls) {
  void* h = open_over(Transport::Usb, module);
  bus.fail_calls(kReadPipe, SimOp::Read, 100000);
  uint8_t info[32];
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
  // With every read failing, the receive stops after 502 calls. With 501 failures the 502nd call
  // succeeds, so 502 is the exact number of attempts.
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 502u);

  // 501 failures, then the read works.
  bus.clear();
  auto m = make_module();
  void* g = open_over(Transport::Usb, m);
  bus.fail_calls(kReadPipe, SimOp::Read, 501);
  EXPECT_EQ(QV_GetDevInfo(g, info), 0);
}

// The module's read pipe, which falls silent on demand: every read then waits out the driver's
// time-out of one second and fails.
class FallsSilent : public devices::SimDevice {
 public:
  explicit FallsSilent(std::shared_ptr<sim::FpModule> module) : module_(std::move(module)) {}
  // Forwards to the module until silent is set. After that, each call costs 1000 ms on the sleep
  // and fails, so elapsed time counts the calls.
  bool read(int, uint8_t* b, uint32_t n, uint32_t* done) override {
    if (!silent) return module_->read(sim::FpModule::kReadPipe, b, n, done);
    platform::sleep_ms(1000);
    return false;
  }
  bool silent = false;

 private:
  std::shared_ptr<sim::FpModule> module_;
};

TEST_F(TransportTest, ASilentUsbModuleEndsTheExchangeInSecondsNotMinutes) {
  module->attach_usb(bus, usb_path(kUsbInstance));
  auto pipe = std::make_shared<FallsSilent>(module);
  // Replacing the read pipe's device after attach_usb keeps the module answering until silent is
  // set.
  bus.add_path(kReadPipe, pipe, 0);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDevice(0, &h), 0);
  keep(h);
  // Silence starts only after the open, so only the device-information exchange meets it.
  pipe->silent = true;
  bus.clear_trace();
  const uint32_t start = clock.tick_ms();
  uint8_t info[32];
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
  // Three one-second reads end the exchange at 3000 ms. The 502 attempts counted above, at a
  // second each, would run past eight minutes.
  EXPECT_EQ(clock.tick_ms() - start, 3000u);
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 3u);
}

TEST_F(TransportTest, UsbWritesRetryForAHundredMilliseconds) {
  void* h = open_over(Transport::Usb, module);
  uint8_t info[32];
  // Writes that fail for 150 ms outlast the 100 ms retry window. The send gives up at 100 ms, no
  // read follows, and the module receives nothing.
  bus.fail_until(kWritePipe, SimOp::Write, clock.tick_ms() + 150);
  const uint32_t start = clock.tick_ms();
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
  EXPECT_EQ(clock.tick_ms() - start, 100u);
  EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());  // no receive after a failed send
  EXPECT_TRUE(module->requests().empty());

  bus.clear_trace();
  // Failures for 60 ms end inside the window, so the retried write succeeds and the module sees
  // exactly one request.
  bus.fail_until(kWritePipe, SimOp::Write, clock.tick_ms() + 60);
  EXPECT_EQ(QV_GetDevInfo(h, info), 0);
  EXPECT_EQ(module->requests().size(), 1u);
}

TEST_F(TransportTest, AUsbWriteTheModuleTookPartOfGoesOnAfterTheBytesTaken) {
  const uint8_t send[3] = {0xF7, 0x12, 0x34};
  struct Case {
    const char* what;
    uint32_t refused_ms;  // after the driver took 2 of the 6 header bytes and failed
    int result;
  };
  for (const Case& c : {Case{"the module takes the rest within the bound", 50, 0},
                        Case{"the module refuses for a second", 1000, RT_PACKAGE_ERR}}) {
    SCOPED_TRACE(c.what);
    module = make_module();
    void* h = open_over(Transport::Usb, module);
    // The driver takes 2 of the 6 header bytes and then refuses for refused_ms. Within the bound,
    // the other four bytes follow and the module sees one whole request with its payload. A second
    // of refusal exceeds the write window, so the call fails before any read.
    bus.take_part_then_fail(kWritePipe, 2, clock.tick_ms() + c.refused_ms);
    uint8_t recv[8] = {};
    int n = -1;
    EXPECT_EQ(QV_DIYTrans(h, send, 3, recv, &n), c.result);
    if (c.result == 0) {
      // The request reached the module once, whole: no header byte went twice.
      ASSERT_EQ(module->requests().size(), 1u);
      EXPECT_EQ(module->requests()[0].payload, Bytes(send, send + 3));
    } else {
      EXPECT_TRUE(module->requests().empty());
      EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());
    }
    close(h);
    bus.clear();
  }
}

TEST_F(TransportTest, BridgeHookFailuresAreTransferFailures) {
  void* h = open_over(Transport::Bridge, module);
  uint8_t info[32];
  // A bridge write fault fails the exchange after one hook call, with no retry and no receive. A
  // read fault fails it the same way.
  module->bridge_write_faults = 1;
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
  EXPECT_EQ(module->bridge_calls().size(), 1u);  // no retries, no receive
  module->bridge_read_faults = 1;
  EXPECT_EQ(QV_GetDevInfo(h, info), RT_PACKAGE_ERR);
}
