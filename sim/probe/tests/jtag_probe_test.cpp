// The simulated probe on its own, driven through the raw device bus.
#include "sim/jtag_probe.h"

#include <gtest/gtest.h>

#include <cstring>

using devices::ScsiPassThroughDirect;
using devices::SimBus;
using sim::JtagProbe;
using sim::PlainTarget;
using sim::ScriptedReply;
using Bytes = std::vector<uint8_t>;

namespace {

// The USB tests attach the probe at this path and open its pipes by appending "\PIPE01" and
// "\PIPE01\PIPE00".
const std::string kInterface = "\\\\?\\usb#probe#1#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";

struct Answer {
  uint8_t result = 0xEE;
  uint16_t length = 0;
  Bytes data;
};

// A target that counts the exchanges it saw start.
class CountingTarget : public PlainTarget {
 public:
  // Counts once per exchange served, including scripted, malformed and unknown ones.
  void before_exchange() override { ++exchanges; }
  int exchanges = 0;
};

class JtagProbeTest : public ::testing::Test {
 protected:
  // The journal is on for every test; the test of the journal's off state builds a fresh probe
  // instead.
  void SetUp() override { probe->turn_journal_on(); }
  SimBus bus;
  std::shared_ptr<CountingTarget> target = std::make_shared<CountingTarget>();
  // The probe must be owned by a shared_ptr, because attaching calls shared_from_this.
  std::shared_ptr<JtagProbe> probe = std::make_shared<JtagProbe>(target);

  // Attaches the probe as drive F and opens it; the open's error code is not checked.
  devices::Handle open_drive(devices::DriveType type = devices::DriveType::Removable) {
    probe->attach_drive(bus, 'F', type);
    uint32_t error = 0;
    return bus.open(devices::drive_path('F'), &error);
  }

  static ScsiPassThroughDirect request(uint8_t cdb0, uint8_t data_in, uint8_t* data, uint32_t n) {
    ScsiPassThroughDirect r;
    r.Cdb[0] = cdb0;
    r.DataIn = data_in;
    r.DataBuffer = data;
    r.DataTransferLength = n;
    return r;
  }

  // Send, status and data phases of one exchange over SCSI.
  Answer scsi_exchange(devices::Handle h, uint8_t opcode, uint8_t param, Bytes payload,
                       std::optional<uint16_t> announced = std::nullopt) {
    // The buffer points into this call's own payload copy, which outlives the pass-through.
    auto send = request(PROBE_CDB_SEND, devices::kScsiDataOut, payload.data(), static_cast<uint32_t>(payload.size()));
    // The command word starts at CDB byte 1. announced lets a test claim a length the payload does
    // not carry.
    probe_make_command(&send.Cdb[1], opcode, param, announced.value_or(static_cast<uint16_t>(payload.size())));
    EXPECT_TRUE(bus.scsi_pass_through(h, send));
    uint8_t block[4] = {};
    auto status = request(PROBE_CDB_STATUS, devices::kScsiDataIn, block, 4);
    EXPECT_TRUE(bus.scsi_pass_through(h, status));
    // Byte 1 of the block is the result, and bytes 2 and 3 hold the announced length,
    // little-endian.
    Answer a{block[1], probe_get_u16(block + 2), {}};
    if (a.length > 0) {
      a.data.resize(a.length);
      auto data = request(PROBE_CDB_DATA, devices::kScsiDataIn, a.data.data(), a.length);
      EXPECT_TRUE(bus.scsi_pass_through(h, data));
      // Shrinks to what the data phase moved, so a cut data phase shows up as short data.
      a.data.resize(data.DataTransferLength);
    }
    return a;
  }

  Answer exchange(devices::Handle h, uint8_t opcode, uint8_t param = 0, Bytes payload = {}) {
    return scsi_exchange(h, opcode, param, std::move(payload));
  }
};

Bytes mem_head(uint32_t address, uint16_t count) {
  Bytes p(6);
  probe_put_u32(p.data(), address);
  probe_put_u16(p.data() + 4, count);
  return p;
}

}  // namespace

TEST_F(JtagProbeTest, InquiryNamesTheProbeAndTheDriveKind) {
  // bus.clear() drops the previous attachment, so each drive type starts fresh at letter F.
  for (auto type : {devices::DriveType::Removable, devices::DriveType::CdRom}) {
    bus.clear();
    const auto h = open_drive(type);
    uint8_t answer[64];
    // Filled with 0xCC so that any byte written past the 36-byte answer would show.
    std::memset(answer, 0xCC, sizeof answer);
    auto r = request(PROBE_INQUIRY_OPCODE, devices::kScsiDataIn, answer, 64);
    ASSERT_TRUE(bus.scsi_pass_through(h, r));
    EXPECT_EQ(r.DataTransferLength, 36u);
    EXPECT_EQ(answer[0], type == devices::DriveType::CdRom ? 0x05 : 0x00);
    EXPECT_EQ(answer[1], 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer + 8), 28), "JTAG Vesk ARC Probe         ");
    EXPECT_EQ(answer[36], 0xCC);  // nothing beyond the standard answer
  }
}

TEST_F(JtagProbeTest, ScsiPhasesOutOfOrderOrMalformedAreRefused) {
  const auto h = open_drive();
  uint8_t block[4] = {};
  auto status = request(PROBE_CDB_STATUS, devices::kScsiDataIn, block, 4);
  // A status phase with no send before it has no reply to fetch.
  EXPECT_FALSE(bus.scsi_pass_through(h, status));  // no request yet
  auto unknown_cdb = request(0x28, devices::kScsiDataIn, block, 4);
  EXPECT_FALSE(bus.scsi_pass_through(h, unknown_cdb));

  // Announces 6 bytes but carries 4, so serve's length check refuses it.
  EXPECT_EQ(scsi_exchange(h, PROBE_OP_SET_SOFT_BP, 0, {1, 2, 3, 4}, 6).result, sim::kProbeMalformed);
  // Lengths agree, but SET_SOFT_BP takes a 4-byte address, so the layout check refuses 3 bytes.
  EXPECT_EQ(exchange(h, PROBE_OP_SET_SOFT_BP, 0, {1, 2, 3}).result, sim::kProbeMalformed);
  // A count of 5 needs 6 + 5 = 11 bytes, not 7.
  EXPECT_EQ(exchange(h, PROBE_OP_WRITE_MEM, 0, {0, 0, 0, 0, 5, 0, 1}).result, sim::kProbeMalformed);
  // Kind 1 takes a 4-byte address plus a 2-byte saved value, 6 bytes, not 8.
  EXPECT_EQ(exchange(h, PROBE_OP_CLR_SOFT_BP, 1, {0, 0, 0, 0, 1, 2, 3, 4}).result, sim::kProbeMalformed);
  EXPECT_EQ(exchange(h, 0x10).result, sim::kProbeUnknownOpcode);
  EXPECT_EQ(exchange(h, 0x00).result, sim::kProbeUnknownOpcode);
  // The two refused pass-throughs served nothing; each of the six exchanges still reached
  // before_exchange.
  EXPECT_EQ(target->exchanges, 6);
  for (const auto& c : probe->journal()) EXPECT_TRUE(c.data.empty());
}

TEST_F(JtagProbeTest, PhaseFaultsAndPaddingAreScripted) {
  const auto h = open_drive();
  // Only the first send fails; the identical request then goes through.
  probe->fail_phase(PROBE_CDB_SEND);
  auto send = request(PROBE_CDB_SEND, devices::kScsiDataOut, nullptr, 0);
  probe_make_command(&send.Cdb[1], PROBE_OP_RUN_STATE, 0, 0);
  EXPECT_FALSE(bus.scsi_pass_through(h, send));
  EXPECT_TRUE(bus.scsi_pass_through(h, send));
  // The status block of the RUN_STATE served above comes out as 2 of its 4 bytes.
  probe->cut_phase(PROBE_CDB_STATUS, 2);
  uint8_t block[4] = {};
  auto status = request(PROBE_CDB_STATUS, devices::kScsiDataIn, block, 4);
  ASSERT_TRUE(bus.scsi_pass_through(h, status));
  EXPECT_EQ(status.DataTransferLength, 2u);
  probe->pad_data_phase = true;
  uint8_t data[8] = {};
  auto fetch = request(PROBE_CDB_DATA, devices::kScsiDataIn, data, 8);
  ASSERT_TRUE(bus.scsi_pass_through(h, fetch));
  EXPECT_EQ(fetch.DataTransferLength, 8u);
  // The plain target starts halted, so the state word 1 fills four bytes and 0xEE the other four.
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(JtagProbeTest, UsbStreamIsServedWhenACommandIsCompleteAndReadInAnyPieces) {
  probe->attach_usb(bus, kInterface);
  uint32_t error = 0;
  const auto w = bus.open(kInterface + "\\PIPE01", &error);
  const auto r = bus.open(kInterface + "\\PIPE01\\PIPE00", &error);
  ASSERT_TRUE(devices::valid_handle(w));
  ASSERT_TRUE(devices::valid_handle(r));
  target->set_bytes(0x400, {9, 8, 7});
  uint32_t done = 0;
  uint8_t buf[16] = {};
  const Bytes word{PROBE_OP_READ_MEM, 0, 6, 0};
  const Bytes head = mem_head(0x400, 3);
  // The word announces a 6-byte payload; after 2 of the 6 head bytes, nothing can be served yet.
  ASSERT_TRUE(bus.write(w, word.data(), 4, &done));
  ASSERT_TRUE(bus.write(w, head.data(), 2, &done));
  // Fails because nothing has been served: the read stream is empty.
  EXPECT_FALSE(bus.read(r, buf, 4, &done));  // nothing served yet
  ASSERT_TRUE(bus.write(w, head.data() + 2, 4, &done));
  // Nothing is cut, so one read takes the 4-byte status block and the first data byte together.
  ASSERT_TRUE(bus.read(r, buf, 5, &done));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{PROBE_OP_READ_MEM, 0, 3, 0, 9}));
  ASSERT_TRUE(bus.read(r, buf, 16, &done));
  EXPECT_EQ(Bytes(buf, buf + done), (Bytes{8, 7}));
  ASSERT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(probe->journal()[0].via, sim::ProbeVia::Usb);
  // The journal holds exactly the head as its payload, however the writes split it.
  EXPECT_EQ(probe->journal()[0].payload, head);
}

TEST_F(JtagProbeTest, CutScsiPhasesMoveNoMoreThanTheirBytes) {
  const auto h = open_drive();
  target->set_bytes(0x400, Bytes(16, 0x5A));
  probe->cut_phase(PROBE_CDB_SEND, 2);
  probe->cut_phase(PROBE_CDB_STATUS, 3);
  probe->cut_phase(PROBE_CDB_DATA, 5);
  Bytes head = mem_head(0x400, 16);
  auto send = request(PROBE_CDB_SEND, devices::kScsiDataOut, head.data(), 6);
  probe_make_command(&send.Cdb[1], PROBE_OP_READ_MEM, 0, 6);
  ASSERT_TRUE(bus.scsi_pass_through(h, send));
  // The send is cut to 2 bytes, so only the address's low two bytes arrive.
  EXPECT_EQ(send.DataTransferLength, 2u) << "the send took two bytes of its payload";
  EXPECT_EQ(probe->journal().back().payload, (Bytes{0x00, 0x04}));
  uint8_t block[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  auto status = request(PROBE_CDB_STATUS, devices::kScsiDataIn, block, 4);
  ASSERT_TRUE(bus.scsi_pass_through(h, status));
  EXPECT_EQ(status.DataTransferLength, 3u);
  // Three status bytes arrive: 2 payload bytes against 6 announced give kProbeMalformed with
  // length 0, and the fourth byte keeps its 0xCC.
  EXPECT_EQ(Bytes(block, block + 4), (Bytes{PROBE_OP_READ_MEM, sim::kProbeMalformed, 0, 0xCC}));

  // Lifting the send cut and letting the status block through whole leaves only the data cut of 5
  // in force.
  probe->cut_phase(PROBE_CDB_SEND, 64);
  probe->cut_phase(PROBE_CDB_STATUS, 4);
  const Answer a = exchange(h, PROBE_OP_READ_MEM, 0, mem_head(0x400, 16));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.length, 16);
  // The status block still announces 16 bytes, but the data phase delivers 5.
  EXPECT_EQ(a.data, Bytes(5, 0x5A)) << "five of the sixteen bytes";
}

TEST_F(JtagProbeTest, CutUsbPhasesEndTheirReadsWithAShortPacket) {
  probe->attach_usb(bus, kInterface);
  uint32_t error = 0;
  const auto w = bus.open(kInterface + "\\PIPE01", &error);
  const auto r = bus.open(kInterface + "\\PIPE01\\PIPE00", &error);
  target->set_bytes(0x400, Bytes(16, 0x5A));
  const Bytes word{PROBE_OP_READ_MEM, 0, 6, 0};
  const Bytes head = mem_head(0x400, 16);
  uint32_t done = 0;
  uint8_t buf[32] = {};

  probe->cut_phase(PROBE_CDB_SEND, 3);
  ASSERT_TRUE(bus.write(w, word.data(), 4, &done));
  // The send cut limits each write to 3 bytes; the caller must write the fourth byte again.
  EXPECT_EQ(done, 3u) << "the write took three of its four bytes";
  probe->cut_phase(PROBE_CDB_SEND, 64);
  // The fourth byte, then the head, complete the request, which is served once.
  ASSERT_TRUE(bus.write(w, word.data() + 3, 1, &done));
  ASSERT_TRUE(bus.write(w, head.data(), 6, &done));
  ASSERT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(probe->journal()[0].payload, head);
  ASSERT_TRUE(bus.read(r, buf, sizeof buf, &done));
  // Nothing is cut, so the 4-byte status block and 16 data bytes come in one read of 20.
  EXPECT_EQ(done, 20u);

  struct Case {
    uint32_t status, data;      // the cuts
    std::vector<Bytes> reads;  // what reads of 32 bytes give, one after the other, until none is left
  };
  const Bytes block{PROBE_OP_READ_MEM, 0, 16, 0};
  // With cuts {3,5}, the status block ends after 3 bytes and the data after 5. A status cut of 0
  // puts a zero-length packet first, then the whole data. A data cut of 0 gives the whole block,
  // then an empty read. Large cuts leave the reply in one piece.
  const Case table[] = {
      {3, 5, {{PROBE_OP_READ_MEM, 0, 16}, Bytes(5, 0x5A)}},
      {0, 16, {{}, Bytes(16, 0x5A)}},  // a zero-length packet first
      {4, 0, {block, {}}},
      {64, 64, {[&] {
                  Bytes all = block;
                  all.insert(all.end(), 16, 0x5A);
                  return all;
                }()}},  // nothing cut: one read takes the whole reply
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.status) + ", " + std::to_string(c.data));
    // The cuts stay in force until the next row sets them again.
    probe->cut_phase(PROBE_CDB_STATUS, c.status);
    probe->cut_phase(PROBE_CDB_DATA, c.data);
    ASSERT_TRUE(bus.write(w, word.data(), 4, &done));
    ASSERT_TRUE(bus.write(w, head.data(), 6, &done));
    for (const Bytes& expected : c.reads) {
      ASSERT_TRUE(bus.read(r, buf, sizeof buf, &done));
      EXPECT_EQ(Bytes(buf, buf + done), expected);
    }
    // The bytes cut from each part were never queued, so nothing is left to read and the read
    // fails.
    EXPECT_FALSE(bus.read(r, buf, sizeof buf, &done)) << "the rest of a cut part is not sent";
  }
}

TEST_F(JtagProbeTest, ScriptedRepliesReplaceTheTargetInOrder) {
  const auto h = open_drive();
  // The queue is served in order: two busy replies, one target answer, then one odd reply.
  probe->script(ScriptedReply{PROBE_RESULT_BUSY}, 2);
  probe->script_target_answers();
  probe->script(ScriptedReply{0, {1, 2}, 9});
  // The third exchange, answered by the target, reports this state as 2.
  target->state_word = PROBE_STATE_BREAKPOINT;
  EXPECT_EQ(exchange(h, PROBE_OP_RUN_STATE).result, PROBE_RESULT_BUSY);
  EXPECT_EQ(exchange(h, PROBE_OP_RUN_STATE).result, PROBE_RESULT_BUSY);
  const Answer real = exchange(h, PROBE_OP_RUN_STATE);
  EXPECT_EQ(real.result, 0);
  EXPECT_EQ(real.data, (Bytes{2, 0, 0, 0}));
  const Answer odd = exchange(h, PROBE_OP_RUN_STATE);
  // The odd reply announces 9 but carries 2; the data phase asks for 9 and gets 2.
  EXPECT_EQ(odd.length, 9);
  EXPECT_EQ(odd.data, (Bytes{1, 2}));
  EXPECT_EQ(target->exchanges, 4);  // every exchange starts at the target, scripted or not
  const auto& j = probe->journal();
  ASSERT_EQ(j.size(), 4u);
  EXPECT_TRUE(j[0].scripted);
  EXPECT_FALSE(j[2].scripted);
  EXPECT_EQ(j[3].announced, 9);
}

// Writing 8 bytes from register 62 fills registers 62 and 63, each little-endian.
TEST_F(JtagProbeTest, PlainRegistersRunFourBytesEachFromTheNumberGiven) {
  const auto h = open_drive();
  Bytes payload = mem_head(62, 8);
  const Bytes values{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  payload.insert(payload.end(), values.begin(), values.end());
  EXPECT_EQ(exchange(h, PROBE_OP_WRITE_MEM, PROBE_SPACE_CORE_REG, payload).result, 0);
  EXPECT_EQ(target->core[62], 0x44332211u);
  EXPECT_EQ(target->core[63], 0x88776655u);
  // Two bytes from register 63 are its two low bytes.
  EXPECT_EQ(exchange(h, PROBE_OP_READ_MEM, PROBE_SPACE_CORE_REG, mem_head(63, 2)).data, (Bytes{0x55, 0x66}));

  // A run past register 63 is refused whole.
  Bytes past = mem_head(63, 8);
  past.insert(past.end(), 8, 0xAA);
  // The write would reach register 64, so it is refused whole and register 63 keeps its value.
  EXPECT_EQ(exchange(h, PROBE_OP_WRITE_MEM, PROBE_SPACE_CORE_REG, past).result, sim::kTargetUnmapped);
  EXPECT_EQ(target->core[63], 0x88776655u);
  // Five bytes from register 63 need a byte of register 64.
  EXPECT_EQ(exchange(h, PROBE_OP_READ_MEM, PROBE_SPACE_CORE_REG, mem_head(63, 5)).result, sim::kTargetUnmapped);
  // The test expects space byte 3 to be refused.
  EXPECT_EQ(exchange(h, PROBE_OP_READ_MEM, 3, mem_head(0, 4)).result, sim::kTargetUnmapped);

  target->aux[0x48] = 0x1C2;
  // 0x1C2 reads back little-endian from the auxiliary register map.
  EXPECT_EQ(exchange(h, PROBE_OP_READ_MEM, PROBE_SPACE_AUX_REG, mem_head(0x48, 4)).data, (Bytes{0xC2, 0x01, 0, 0}));
}

TEST_F(JtagProbeTest, PlainSoftBreakpointsPlantBrkSAndPutBackTwoOrFourBytes) {
  const auto h = open_drive();
  target->set_bytes(0x1000, {0x01, 0x02, 0x03, 0x04});
  Bytes address(4);
  probe_put_u32(address.data(), 0x1000);
  // Kind 1 still reports the four bytes it found at the address.
  EXPECT_EQ(exchange(h, PROBE_OP_SET_SOFT_BP, 1, address).data, (Bytes{1, 2, 3, 4}));
  // Only the first two bytes become BRK_S.
  EXPECT_EQ(target->bytes_at(0x1000, 4), (Bytes{0xFF, 0x7F, 3, 4}));
  // Changes the halfword after the breakpoint, so the test can show a short clear leaves it alone.
  target->set_bytes(0x1002, {0xA3, 0xA4});
  Bytes short_clear = address;
  short_clear.insert(short_clear.end(), {1, 2});
  EXPECT_EQ(exchange(h, PROBE_OP_CLR_SOFT_BP, 1, short_clear).result, 0);
  EXPECT_EQ(target->bytes_at(0x1000, 4), (Bytes{1, 2, 0xA3, 0xA4}));  // the halfword after stays

  // Setting again reports the restored halfword together with the changed bytes after it.
  EXPECT_EQ(exchange(h, PROBE_OP_SET_SOFT_BP, 0, address).data, (Bytes{1, 2, 0xA3, 0xA4}));
  Bytes long_clear = address;
  long_clear.insert(long_clear.end(), {1, 2, 3, 4});
  EXPECT_EQ(exchange(h, PROBE_OP_CLR_SOFT_BP, 0, long_clear).result, 0);
  EXPECT_EQ(target->bytes_at(0x1000, 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(JtagProbeTest, PlainRunStatesFollowTheRunOperations) {
  const auto h = open_drive();
  const std::pair<uint8_t, uint8_t> steps[] = {
      {PROBE_OP_RUN, PROBE_STATE_RUNNING},
      {PROBE_OP_STOP, PROBE_STATE_HALTED},
      {PROBE_OP_STEP, PROBE_STATE_STEPPED},
      {PROBE_OP_RUN, PROBE_STATE_RUNNING},
      {PROBE_OP_RESET, PROBE_STATE_HALTED},
  };
  for (const auto& [op, state] : steps) {
    SCOPED_TRACE(static_cast<int>(op));
    // Param 2 goes to every operation; RESET records it, while STEP and the others ignore it.
    EXPECT_EQ(exchange(h, op, 2).result, 0);
    EXPECT_EQ(exchange(h, PROBE_OP_RUN_STATE).data, (Bytes{state, 0, 0, 0}));
  }
  EXPECT_EQ(target->last_reset_mode, 2);
  // The list holds one STEP, so the count is 1.
  EXPECT_EQ(target->steps, 1u);
}

TEST_F(JtagProbeTest, PlainHardBreakpointsIdAndVersion) {
  const auto h = open_drive();
  Bytes words(12);
  // The three words are 0x100, 0x200 and 0x300.
  for (int i = 0; i < 3; ++i) probe_put_u32(&words[4 * i], 0x100u * (i + 1));
  EXPECT_EQ(exchange(h, PROBE_OP_SET_HARD_BP, 3, words).result, 0);
  EXPECT_EQ(target->hard_bps.at(3), (std::array<uint32_t, 3>{0x100, 0x200, 0x300}));
  EXPECT_EQ(exchange(h, PROBE_OP_CLR_HARD_BP, 3).result, 0);
  EXPECT_TRUE(target->hard_bps.empty());
  EXPECT_EQ(exchange(h, PROBE_OP_READ_IDCODE).data, target->idcode);
  const Bytes version = exchange(h, PROBE_OP_READ_VERSION).data;
  Bytes padded(PROBE_VERSION_SIZE);
  // The version text is zero-padded to PROBE_VERSION_SIZE.
  std::copy_n("VeskJTAG 2.10", 13, padded.begin());
  EXPECT_EQ(version, padded);
  // One UPDATE chunk: offset 0, size 1, one byte; the plain target accepts it, and the payload is
  // journaled exactly as sent.
  EXPECT_EQ(exchange(h, PROBE_OP_UPDATE, 1, {0, 0, 0, 0, 1, 0, 0x5A}).result, 0);
  EXPECT_EQ(probe->journal().back().payload, (Bytes{0, 0, 0, 0, 1, 0, 0x5A}));
  EXPECT_EQ(exchange(h, PROBE_OP_TEST_SCAN_CHAIN).result, 0);
}

// ---- The journal: a probe that serves a program for as long as it runs records nothing ----

TEST_F(JtagProbeTest, TheJournalIsOffUntilATestTurnsItOnAndChangesNoAnswer) {
  // Replaces the fixture's probe with one whose journal was never turned on.
  probe = std::make_shared<JtagProbe>(target);  // as the bench makes it
  const auto h = open_drive();
  const Answer version = exchange(h, PROBE_OP_READ_VERSION);
  EXPECT_EQ(version.result, 0);
  EXPECT_EQ(exchange(h, PROBE_OP_RUN).result, 0);
  // A thousand exchanges with the journal off leave no entries and no dropped count.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(exchange(h, PROBE_OP_RUN_STATE).data, (Bytes{PROBE_STATE_RUNNING, 0, 0, 0}));
  EXPECT_TRUE(probe->journal().empty());
  EXPECT_EQ(probe->journal_dropped(), 0u);

  probe->turn_journal_on();
  // Turning the journal on does not change the answer.
  EXPECT_EQ(exchange(h, PROBE_OP_READ_VERSION).data, version.data);
  ASSERT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(probe->journal()[0].opcode, PROBE_OP_READ_VERSION);
  EXPECT_EQ(probe->journal()[0].announced, uint16_t{PROBE_VERSION_SIZE});
  EXPECT_EQ(probe->journal()[0].data, version.data) << "the answer it gave";
}

TEST_F(JtagProbeTest, TheJournalKeepsTheFirstRequestsUpToItsLimitAndCountsTheRest) {
  const auto h = open_drive();
  EXPECT_EQ(exchange(h, PROBE_OP_RUN).result, 0);
  // RUN plus kJournalLimit + 2 RUN_STATE exchanges make kJournalLimit + 3 in all, so exactly 3 are
  // dropped.
  for (std::size_t i = 1; i < JtagProbe::kJournalLimit + 3; ++i) ASSERT_EQ(exchange(h, PROBE_OP_RUN_STATE).result, 0);
  EXPECT_EQ(probe->journal().size(), JtagProbe::kJournalLimit);
  EXPECT_EQ(probe->journal_dropped(), 3u);
  // The journal keeps the earliest requests, so its first entry is still the RUN.
  EXPECT_EQ(probe->journal().front().opcode, PROBE_OP_RUN);
  EXPECT_EQ(probe->journal().back().opcode, PROBE_OP_RUN_STATE);
  // A clear starts again, with the journal still on.
  probe->clear_journal();
  EXPECT_TRUE(probe->journal().empty());
  EXPECT_EQ(probe->journal_dropped(), 0u);
  // After a clear, recording starts again from the next request.
  EXPECT_EQ(exchange(h, PROBE_OP_STOP).result, 0);
  ASSERT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(probe->journal()[0].opcode, PROBE_OP_STOP);
}
