// Phases that move fewer bytes than they asked for. A drive on the hardware backend reports what it
// moved as the bytes asked less the residue, and a USB read hands back what arrived before a
// time-out or a short packet: either way a short status block or short data arrive as a transfer
// that worked, and none of them may pass for the probe's answer or reach the caller as target
// memory.
#include <algorithm>
#include <functional>

#include "bench.h"

using namespace bench;
using devices::SimOp;
using Bytes = std::vector<uint8_t>;
using sim::ScriptedReply;

namespace {

constexpr uint8_t kUntouched = 0xC3;

class ShortReplies : public TransportBench {
 protected:
  void SetUp() override {
    TransportBench::SetUp();
    h = open_over(GetParam());
  }
  // Lifts every cut (no phase moves 64 KiB or more).
  void whole_phases() {
    for (const uint8_t cdb : {PROBE_CDB_SEND, PROBE_CDB_STATUS, PROBE_CDB_DATA}) probe->cut_phase(cdb, 0x10000);
  }
  std::size_t data_phases() const {
    std::size_t n = 0;
    for (const auto& e : bus.trace_of(SimOp::Scsi)) n += e.request.Cdb[0] == PROBE_CDB_DATA;
    return n;
  }

  void* h = nullptr;
};

INSTANTIATE_TEST_SUITE_P(BothTransports, ShortReplies, ::testing::Values(Transport::Scsi, Transport::Usb),
                         transport_name);

// The calls that hand reply data to their caller, each with a reply of `announced` bytes that the
// probe answers whole unless a fault cuts it, and whether its outputs stayed as they were.
struct DataCall {
  const char* name;
  uint16_t announced;
  std::function<int(void*)> call;
  std::function<bool()> untouched;
};

class Outputs {
 public:
  Outputs() { reset(); }
  void reset() {
    std::fill(std::begin(memory), std::end(memory), kUntouched);
    std::fill(std::begin(id), std::end(id), kUntouched);
    std::fill(std::begin(version), std::end(version), kUntouched);
    std::fill(std::begin(reg), std::end(reg), kUntouched);
    out_len = state = -7;
    saved = 0x5A5A5A5A;
  }
  std::vector<DataCall> calls() {
    auto all_untouched = [](const auto& bytes) {
      return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == kUntouched; });
    };
    return {
        {"ReadMemory", 64, [this](void* p) { return QV_ReadMemory(p, 0x100, 64, 0, memory, &out_len); },
         [=, this] { return out_len == -7 && all_untouched(memory); }},
        {"UploadRegister", 16, [this](void* p) { return QV_UploadRegister(p, 5, 16, reg); },
         [=, this] { return all_untouched(reg); }},
        {"RunState", 4, [this](void* p) { return QV_RunState(p, &state); }, [this] { return state == -7; }},
        {"SetSoftBP", 4, [this](void* p) { return QV_SetSoftBP(p, 0, 0x100, &saved); },
         [this] { return saved == 0x5A5A5A5A; }},
        {"ReadIDCode", 4, [this](void* p) { return QV_ReadIDCode(p, id); }, [=, this] { return all_untouched(id); }},
        {"ReadProbeVersion", PROBE_VERSION_SIZE, [this](void* p) { return QV_ReadProbeVersion(p, version); },
         [=, this] { return all_untouched(version); }},
    };
  }

 private:
  uint8_t memory[64];
  uint8_t reg[16];
  uint8_t id[QV_IDCODE_MAX];
  uint8_t version[QV_VERSION_MAX];
  int out_len = -7, state = -7;
  uint32_t saved = 0;
};

TEST_P(ShortReplies, DataShorterThanAnnouncedIsEightAndReachesNoOutput) {
  struct Fault {
    const char* name;
    std::function<void(sim::JtagProbe&, uint16_t announced)> arm;
  };
  const Fault faults[] = {
      {"the probe sends half the bytes it announces",
       [](sim::JtagProbe& p, uint16_t announced) {
         p.script(ScriptedReply{0, Bytes(announced / 2, 0xAB), announced});
       }},
      {"the data phase moves 2 bytes", [](sim::JtagProbe& p, uint16_t) { p.cut_phase(PROBE_CDB_DATA, 2); }},
      {"the data phase moves none", [](sim::JtagProbe& p, uint16_t) { p.cut_phase(PROBE_CDB_DATA, 0); }},
      {"the data phase moves all but one",
       [](sim::JtagProbe& p, uint16_t announced) { p.cut_phase(PROBE_CDB_DATA, announced - 1u); }},
  };
  plain().set_bytes(0x100, Bytes(64, 0x11));
  Outputs out;
  for (const DataCall& c : out.calls()) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(c.name) + ": " + f.name);
      out.reset();
      f.arm(*probe, c.announced);
      EXPECT_EQ(c.call(h), QV_PROBE_PHASE_FAILED);
      EXPECT_TRUE(c.untouched());
      whole_phases();
      if (GetParam() == Transport::Scsi) {
        EXPECT_FALSE(word().busy());
      }
    }
    EXPECT_EQ(c.call(h), 0) << "the same call on whole replies";
  }
}

// The example of a debugger's memory view: 64 bytes announced, 4 sent, the rest must not show as
// zeros of the target's memory.
TEST_P(ShortReplies, ReadMemoryOfSixtyFourAnsweredWithFourIsNoRead) {
  probe->script(ScriptedReply{0, {1, 2, 3, 4}, 64});
  Bytes buf(64, kUntouched);
  int n = -7;
  EXPECT_EQ(QV_ReadMemory(h, 0x90000000, 64, 0, buf.data(), &n), QV_PROBE_PHASE_FAILED);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(buf, Bytes(64, kUntouched));
}

TEST_P(ShortReplies, StatusBlockShortOfFourBytesIsEight) {
  struct Call {
    const char* name;
    std::function<int(void*)> run;
  };
  int state = -7;
  const Call calls[] = {
      {"Stop", [](void* p) { return QV_Stop(p); }},
      {"RunState", [&](void* p) { return QV_RunState(p, &state); }},
  };
  plain().state_word = PROBE_STATE_BREAKPOINT;
  for (uint32_t moved = 0; moved < PROBE_STATUS_SIZE; ++moved) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", status bytes " + std::to_string(moved));
      probe->cut_phase(PROBE_CDB_STATUS, moved);
      probe->script(ScriptedReply{0, {}, PROBE_RUN_STATE_SIZE});  // a block alone, with no data after it
      bus.clear_trace();
      EXPECT_EQ(c.run(h), QV_PROBE_PHASE_FAILED);
      EXPECT_EQ(state, -7);
      EXPECT_EQ(data_phases(), 0u) << "no data phase after a short status";
      if (GetParam() == Transport::Scsi) {
        EXPECT_FALSE(word().busy());
      }
    }
  }
  whole_phases();
  EXPECT_EQ(QV_RunState(h, &state), 0);
  EXPECT_EQ(state, PROBE_STATE_BREAKPOINT);
}

TEST_P(ShortReplies, ASendTheDriverTookPartOfIsFourAndNothingIsRead) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Over SCSI the cut takes part of the payload; over USB part of the command word, then of the
  // payload.
  for (const uint32_t moved : {0u, 3u, 9u}) {
    SCOPED_TRACE(moved);
    probe->cut_phase(PROBE_CDB_SEND, moved);
    bus.clear_trace();
    EXPECT_EQ(QV_WriteMemory(h, 0x100, 8, 0, data), QV_PROBE_SEND_FAILED);
    EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());
    for (const auto& e : bus.trace_of(SimOp::Scsi)) EXPECT_EQ(e.request.Cdb[0], PROBE_CDB_SEND);
    if (GetParam() == Transport::Scsi) {
        EXPECT_FALSE(word().busy());
      }
  }
  EXPECT_EQ(plain().bytes_at(0x100, 8), Bytes(8, 0)) << "no write reached the target";
}

TEST_P(ShortReplies, IdCodeAndVersionRepliesShorterThanTheBufferAreEightAndLeaveItAlone) {
  struct Case {
    const char* name;
    uint16_t size;  // the reply that fills the buffer
    std::function<int(void*, uint8_t*)> call;
  };
  const Case calls[] = {
      {"ReadIDCode", QV_IDCODE_MAX, [](void* p, uint8_t* out) { return QV_ReadIDCode(p, out); }},
      {"ReadProbeVersion", QV_VERSION_MAX, [](void* p, uint8_t* out) { return QV_ReadProbeVersion(p, out); }},
  };
  for (const Case& c : calls) {
    for (const uint16_t length : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(c.size - 1), c.size}) {
      SCOPED_TRACE(std::string(c.name) + " with a reply of " + std::to_string(length) + " bytes");
      Bytes reply(length);
      for (uint16_t i = 0; i < length; ++i) reply[i] = static_cast<uint8_t>(0x40 + i);
      probe->script(ScriptedReply{0, reply});
      Bytes out(c.size + 1, kUntouched);
      const int expected = length == c.size ? QV_PROBE_OK : QV_PROBE_PHASE_FAILED;
      EXPECT_EQ(c.call(h, out.data()), expected);
      Bytes want(c.size + 1, kUntouched);
      if (expected == QV_PROBE_OK) std::copy(reply.begin(), reply.end(), want.begin());
      EXPECT_EQ(out, want);
      plain().state_word = PROBE_STATE_BREAKPOINT;
      int state = 0;
      EXPECT_EQ(QV_RunState(h, &state), 0);  // the next exchange reads its own status block
      EXPECT_EQ(state, PROBE_STATE_BREAKPOINT);
    }
  }
}

TEST_F(ProbeBench, AOneByteScsiDataPhaseIsWholeWithOneOfTheTwoBytesAsked) {
  void* h = open_over(Transport::Scsi);
  plain().set_bytes(0x200, {0x5C});
  uint8_t buf[2] = {0x00, kUntouched};
  int n = 0;
  ASSERT_EQ(QV_ReadMemory(h, 0x200, 1, 0, buf, &n), 0);
  EXPECT_EQ(buf[0], 0x5C);
  EXPECT_EQ(buf[1], kUntouched);
  EXPECT_EQ(n, 1);
  const auto data = bus.trace_of(SimOp::Scsi).back();
  EXPECT_EQ(data.requested, 2u);
  EXPECT_EQ(data.done, 1u);

  probe->cut_phase(PROBE_CDB_DATA, 0);
  n = -7;
  EXPECT_EQ(QV_ReadMemory(h, 0x200, 1, 0, buf, &n), QV_PROBE_PHASE_FAILED);
  EXPECT_EQ(n, -7);
}

}  // namespace
