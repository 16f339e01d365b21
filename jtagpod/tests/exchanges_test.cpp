// What each export puts on the wire and takes back, over both transports.
#include <functional>

#include "bench.h"

using namespace bench;
using devices::SimOp;
using Bytes = std::vector<uint8_t>;

namespace {

// Byte i is seed + 13*i modulo 256, so seed 7 gives 7, 20, 33, and so on. Because 13 is odd, no
// byte repeats within 256, so a piece landing at a wrong offset shows up as a mismatch.
Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// A command case holds one export call and the exact bytes it must send. The call is a plain
// function of the handle so the same cases run over either transport.
struct CommandCase {
  const char* name;
  std::function<int(void*)> call;
  Bytes wire;  // command word, then payload
};

std::vector<CommandCase> command_cases() {
  // These are statics because the lambdas below capture nothing. Static storage lets them name
  // output buffers that outlive command_cases().
  static uint8_t reg_buf[4];
  static uint32_t saved;
  static int state;
  static uint8_t id[QV_IDCODE_MAX];
  static uint8_t version[QV_VERSION_MAX];
  static const uint8_t three[3] = {1, 2, 3};
  static const uint8_t reg_value[4] = {1, 0, 0, 0};
  static const uint8_t image[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  static uint8_t core[8];
  static int n;
  // The command word is opcode, then parameter, then a little-endian 16-bit payload length.
  // Multi-byte payload fields are little-endian too. Step keeps only the low byte 0xFF of 0x1FF.
  // The short ClrSoftBP (parameter 1) sends just the low two bytes of the saved word, while the
  // long form sends all four. UpdateProbe1 sends a 4-byte offset and a 2-byte size before its 5
  // image bytes, so its length is 11, and its parameter 1 marks the one chunk as the last.
  return {
      {"WriteMemory", [](void* h) { return QV_WriteMemory(h, 0x90000010, 3, 0, three); },
       //  op    space len        address 0x90000010      count   bytes
       {0x02, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x90, 0x03, 0x00, 1, 2, 3}},
      {"ReadMemoryCoreRegisters", [](void* h) { return QV_ReadMemory(h, 13, 8, 1, core, &n); },
       {0x01, 0x01, 0x06, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x08, 0x00}},
      {"UploadRegister", [](void* h) { return QV_UploadRegister(h, 0x48, 4, reg_buf); },
       {0x01, 0x02, 0x06, 0x00, 0x48, 0x00, 0x00, 0x00, 0x04, 0x00}},
      {"DownloadRegister", [](void* h) { return QV_DownloadRegister(h, 0x4B, 4, reg_value); },
       {0x02, 0x02, 0x0A, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x04, 0x00, 1, 0, 0, 0}},
      {"Step", [](void* h) { return QV_Step(h, 0x1FF); }, {0x03, 0xFF, 0x00, 0x00}},
      {"Excute", [](void* h) { return QV_Excute(h); }, {0x04, 0x00, 0x00, 0x00}},
      {"RunState", [](void* h) { return QV_RunState(h, &state); }, {0x05, 0x00, 0x00, 0x00}},
      {"Stop", [](void* h) { return QV_Stop(h); }, {0x06, 0x00, 0x00, 0x00}},
      {"Reset", [](void* h) { return QV_Reset(h, 3); }, {0x07, 0x03, 0x00, 0x00}},
      {"SetSoftBP", [](void* h) { return QV_SetSoftBP(h, 1, 0x80000100, &saved); },
       {0x08, 0x01, 0x04, 0x00, 0x00, 0x01, 0x00, 0x80}},
      {"ClrSoftBPShort", [](void* h) { return QV_ClrSoftBP(h, 1, 0x2000, 0xAABBCCDD); },
       {0x09, 0x01, 0x06, 0x00, 0x00, 0x20, 0x00, 0x00, 0xDD, 0xCC}},
      {"ClrSoftBPLong", [](void* h) { return QV_ClrSoftBP(h, 0, 0x2000, 0xAABBCCDD); },
       {0x09, 0x00, 0x08, 0x00, 0x00, 0x20, 0x00, 0x00, 0xDD, 0xCC, 0xBB, 0xAA}},
      {"SetHardBP", [](void* h) { return QV_SetHardBP(h, 2, 0x11223344, 0x55667788, 0x99AABBCC); },
       {0x0A, 0x02, 0x0C, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99}},
      {"ClrHardBP", [](void* h) { return QV_ClrHardBP(h, 2); }, {0x0B, 0x02, 0x00, 0x00}},
      {"ReadIDCode", [](void* h) { return QV_ReadIDCode(h, id); }, {0x0C, 0x00, 0x00, 0x00}},
      {"ReadProbeVersion", [](void* h) { return QV_ReadProbeVersion(h, version); }, {0x0D, 0x00, 0x00, 0x00}},
      {"UpdateProbe", [](void* h) { return QV_UpdateProbe(h, 5, image); },
       {0x0E, 0x00, 0x05, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}},
      {"UpdateProbe1", [](void* h) { return QV_UpdateProbe1(h, 5, image); },
       {0x0E, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}},
      {"TestScanChain", [](void* h) { return QV_TestScanChain(h); }, {0x0F, 0x00, 0x00, 0x00}},
  };
}

}  // namespace

class ExchangeTest : public TransportBench {};

// Every TEST_P of this suite runs once over SCSI and once over USB, and the trace names each run
// by its transport.
INSTANTIATE_TEST_SUITE_P(BothTransports, ExchangeTest, ::testing::Values(Transport::Scsi, Transport::Usb),
                         transport_name);

TEST_P(ExchangeTest, EachExportSendsItsCommandWordAndPayload) {
  void* h = open_over(GetParam());
  for (const auto& c : command_cases()) {
    SCOPED_TRACE(c.name);
    // The trace is cleared per case so that commands_sent() holds only this call's command. The
    // equality also requires that exactly one command went out.
    bus.clear_trace();
    EXPECT_EQ(c.call(h), 0);
    EXPECT_EQ(commands_sent(GetParam()), std::vector<Bytes>{c.wire});
  }
}

TEST_F(ProbeBench, ScsiPhasesOfAReadCarryTheFieldsAndCdbs) {
  void* h = open_over(Transport::Scsi);
  plain().set_bytes(0x1000, pattern(16, 7));
  uint8_t buf[16] = {};
  int n = 0;
  // Space 0 reads plain memory. Its 16 bytes were placed at 0x1000 just above.
  ASSERT_EQ(QV_ReadMemory(h, 0x1000, 16, 0, buf, &n), 0);
  EXPECT_EQ(Bytes(buf, buf + 16), pattern(16, 7));
  EXPECT_EQ(n, 16);

  const auto phases = bus.trace_of(SimOp::Scsi);
  // A read over SCSI takes three pass-through phases on the probe's drive: send, status and data.
  ASSERT_EQ(phases.size(), 3u);
  struct Expected {
    Bytes cdb;
    uint8_t data_in;
    uint32_t length;
  };
  const Expected expected[] = {
      {{0x92, 0x01, 0x00, 0x06, 0x00, 0, 0, 0, 0, 0}, 0, 6},  // send: the command word in bytes 1..4
      {{0x91, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 4},              // status
      {{0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 16},             // data
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = phases[i].request;
    EXPECT_EQ(phases[i].path, "\\\\.\\F:");
    EXPECT_EQ(Bytes(r.Cdb, r.Cdb + 10), expected[i].cdb);
    EXPECT_EQ(Bytes(r.Cdb + 10, r.Cdb + 16), Bytes(6, 0));
    EXPECT_EQ(r.Length, 44);
    EXPECT_EQ(r.PathId, 0);
    EXPECT_EQ(r.TargetId, 1);
    EXPECT_EQ(r.Lun, 0);
    EXPECT_EQ(r.CdbLength, 10);
    EXPECT_EQ(r.SenseInfoLength, 0);
    EXPECT_EQ(r.SenseInfoOffset, 48u);
    EXPECT_EQ(r.TimeOutValue, 3000u);
    EXPECT_EQ(r.DataIn, expected[i].data_in);
    EXPECT_EQ(phases[i].requested, expected[i].length);
  }
  EXPECT_EQ(phases[0].data, (Bytes{0x00, 0x10, 0x00, 0x00, 0x10, 0x00}));  // address 0x1000, count 16
  // The status block echoes the opcode 0x01, then result 0, then the data length 16 in
  // little-endian order.
  EXPECT_EQ(phases[1].data, (Bytes{0x01, 0x00, 0x10, 0x00}));              // echo, result 0, length 16
}

TEST_F(ProbeBench, UsbExchangeOfAReadIsTheBytesInOrderOnThePipes) {
  void* h = open_over(Transport::Usb);
  plain().set_bytes(0x1000, pattern(16, 7));
  uint8_t buf[16] = {};
  int n = 0;
  ASSERT_EQ(QV_ReadMemory(h, 0x1000, 16, 0, buf, &n), 0);
  EXPECT_EQ(Bytes(buf, buf + 16), pattern(16, 7));
  const std::string pipe01 = usb_path(kUsbInstance) + "\\PIPE01";
  // Over USB the command word and the payload are two separate writes on the write pipe. The
  // status block and the data are two reads on the read pipe.
  const std::vector<std::tuple<SimOp, std::string, Bytes>> expected = {
      {SimOp::Write, pipe01, {0x01, 0x00, 0x06, 0x00}},
      {SimOp::Write, pipe01, {0x00, 0x10, 0x00, 0x00, 0x10, 0x00}},
      {SimOp::Read, pipe01 + "\\PIPE00", {0x01, 0x00, 0x10, 0x00}},
      {SimOp::Read, pipe01 + "\\PIPE00", pattern(16, 7)},
  };
  ASSERT_EQ(bus.trace().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus.trace()[i].op, std::get<0>(expected[i]));
    EXPECT_EQ(bus.trace()[i].path, std::get<1>(expected[i]));
    EXPECT_EQ(bus.trace()[i].data, std::get<2>(expected[i]));
  }
}

TEST_P(ExchangeTest, ReadMemoryGoesInPiecesOf2048AndFillsTheBufferInOrder) {
  void* h = open_over(GetParam());
  const Bytes memory = pattern(5000, 3);
  plain().set_bytes(0x1000, memory);
  Bytes buf(5000);
  int n = 0;
  ASSERT_EQ(QV_ReadMemory(h, 0x1000, 5000, 0, buf.data(), &n), 0);
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(buf, memory);
  const auto& j = probe->journal();
  ASSERT_EQ(j.size(), 3u);
  // 5000 bytes go as 2048 + 2048 + 904, with each address 0x800 past the one before, and each
  // piece is its own command.
  const std::pair<uint32_t, uint16_t> pieces[] = {{0x1000, 2048}, {0x1800, 2048}, {0x2000, 904}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(j[i].opcode, PROBE_OP_READ_MEM);
    EXPECT_EQ(probe_get_u32(&j[i].payload[0]), pieces[i].first);
    EXPECT_EQ(probe_get_u16(&j[i].payload[4]), pieces[i].second);
  }
  if (GetParam() == Transport::Usb) {
    // Each piece's data come in one read of at most 2048 bytes after its status block.
    EXPECT_EQ(call_sizes(SimOp::Read), (std::vector<uint32_t>{4, 2048, 4, 2048, 4, 904}));
  }
}

TEST_P(ExchangeTest, WriteMemoryGoesInPiecesAndUsbWritesAtMost2048BytesPerCall) {
  void* h = open_over(GetParam());
  const Bytes data = pattern(5000, 9);
  ASSERT_EQ(QV_WriteMemory(h, 0x90000000, 5000, 0, data.data()), 0);
  EXPECT_EQ(plain().bytes_at(0x90000000, 5000), data);
  const auto sent = commands_sent(GetParam());
  ASSERT_EQ(sent.size(), 3u);
  const std::pair<uint32_t, uint16_t> pieces[] = {{0x90000000, 2048}, {0x90000800, 2048}, {0x90001000, 904}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i][0], PROBE_OP_WRITE_MEM);
    // Each write piece's length field is its 6-byte address-and-count header plus its data, so
    // 2054 for a full piece and 910 for the last.
    EXPECT_EQ(probe_get_u16(&sent[i][2]), 6 + pieces[i].second);
    EXPECT_EQ(probe_get_u32(&sent[i][4]), pieces[i].first);
    EXPECT_EQ(probe_get_u16(&sent[i][8]), pieces[i].second);
  }
  if (GetParam() == Transport::Usb) {
    // The 4-byte command word goes alone. A 2054-byte payload is split into 2048 + 6 because no
    // pipe write exceeds 2048 bytes, and the last payload of 910 fits in one write.
    EXPECT_EQ(call_sizes(SimOp::Write), (std::vector<uint32_t>{4, 2048, 6, 4, 2048, 6, 4, 910}));
  }
}

TEST_F(ProbeBench, AWholeImageOf5000BytesGoesAsPipeWritesOf2048Then2048Then904) {
  void* h = open_over(Transport::Usb);
  const Bytes image = pattern(5000, 1);
  ASSERT_EQ(QV_UpdateProbe(h, 5000, image.data()), 0);
  // UpdateProbe is a single command of 5000 bytes whose payload is split only at the pipe: 2048,
  // 2048, 904.
  EXPECT_EQ(call_sizes(SimOp::Write), (std::vector<uint32_t>{4, 2048, 2048, 904}));
  ASSERT_EQ(probe->journal().size(), 1u);
  // The probe journals one command whose payload is the whole image, so the pipe split never shows
  // up as separate commands.
  EXPECT_EQ(probe->journal()[0].payload, image);
}

TEST_F(ProbeBench, AWholeImageGoesInOneScsiSendPhase) {
  void* h = open_over(Transport::Scsi);
  const Bytes image = pattern(65535, 1);
  ASSERT_EQ(QV_UpdateProbe(h, 65535, image.data()), 0);
  const auto sent = commands_sent(Transport::Scsi);
  ASSERT_EQ(sent.size(), 1u);
  // The largest image, 65535 bytes, fills the 16-bit length field as 0xFFFF and goes out with its
  // command word in one send.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 4), (Bytes{0x0E, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), image);
}

TEST_P(ExchangeTest, ChunkedUpdateMarksTheLastPiece) {
  void* h = open_over(GetParam());
  const Bytes image = pattern(4096, 5);
  ASSERT_EQ(QV_UpdateProbe1(h, 4096, image.data()), 0);
  const auto sent = commands_sent(GetParam());
  ASSERT_EQ(sent.size(), 2u);
  // For 4096 bytes there are two chunks of 2048. Each length is 0x0806 (2054 = 6 + 2048), and each
  // carries a little-endian offset (0, then 0x800) and size 0x800. Only the second chunk has
  // parameter 1, which marks it as the last.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 10), (Bytes{0x0E, 0x00, 0x06, 0x08, 0, 0, 0, 0, 0x00, 0x08}));
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 10), (Bytes{0x0E, 0x01, 0x06, 0x08, 0, 8, 0, 0, 0x00, 0x08}));
  EXPECT_EQ(Bytes(sent[0].begin() + 10, sent[0].end()), Bytes(image.begin(), image.begin() + 2048));
  EXPECT_EQ(Bytes(sent[1].begin() + 10, sent[1].end()), Bytes(image.begin() + 2048, image.end()));

  bus.clear_trace();
  ASSERT_EQ(QV_UpdateProbe1(h, 5000, pattern(5000, 5).data()), 0);
  const auto three = commands_sent(GetParam());
  ASSERT_EQ(three.size(), 3u);
  // For 5000 bytes the third chunk is the last one. Its offset is 0x1000 (4096) and its size is
  // 0x388 (904), so its length is 0x38E (910).
  EXPECT_EQ(Bytes(three[2].begin(), three[2].begin() + 10),
            (Bytes{0x0E, 0x01, 0x8E, 0x03, 0x00, 0x10, 0, 0, 0x88, 0x03}));  // offset 4096, size 904
}

TEST_P(ExchangeTest, RepliesComeBackAsTheCallsOutputs) {
  void* h = open_over(GetParam());
  plain().set_bytes(0x80000100, {0x11, 0x22, 0x33, 0x44});
  plain().state_word = 0xA5A5A502;
  plain().aux[0x48] = 0x000001C2;
  plain().core[13] = 0x90001000;
  plain().core[14] = 0x90002000;

  uint32_t saved = 0;
  EXPECT_EQ(QV_SetSoftBP(h, 1, 0x80000100, &saved), 0);
  // The saved word is the four original bytes read as a little-endian value, 11 22 33 44 giving
  // 0x44332211.
  EXPECT_EQ(saved, 0x44332211u);
  // With parameter 1 only two bytes are overwritten, with 0xFF then 0x7F. Clearing with the same
  // parameter writes back the saved word's low two bytes, which restores all four.
  EXPECT_EQ(plain().bytes_at(0x80000100, 2), (Bytes{0xFF, 0x7F}));
  EXPECT_EQ(QV_ClrSoftBP(h, 1, 0x80000100, saved), 0);
  EXPECT_EQ(plain().bytes_at(0x80000100, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  int state = -1;
  EXPECT_EQ(QV_RunState(h, &state), 0);
  EXPECT_EQ(static_cast<uint32_t>(state), 0xA5A5A502u);  // the whole word, as the probe gave it

  uint8_t reg[4] = {};
  EXPECT_EQ(QV_UploadRegister(h, 0x48, 4, reg), 0);
  EXPECT_EQ(probe_get_u32(reg), 0x1C2u);
  uint8_t core[8] = {};
  int n = 0;
  // Space 1 reads core registers. Address 13 with count 8 returns registers 13 and 14 as two
  // little-endian words.
  EXPECT_EQ(QV_ReadMemory(h, 13, 8, 1, core, &n), 0);
  EXPECT_EQ(probe_get_u32(core), 0x90001000u);
  EXPECT_EQ(probe_get_u32(core + 4), 0x90002000u);

  uint8_t id[QV_IDCODE_MAX] = {};
  EXPECT_EQ(QV_ReadIDCode(h, id), 0);
  EXPECT_EQ(Bytes(id, id + 4), plain().idcode);
  uint8_t version[QV_VERSION_MAX] = {};
  EXPECT_EQ(QV_ReadProbeVersion(h, version), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(version), "VeskJTAG 2.10");

  EXPECT_EQ(QV_SetHardBP(h, 1, 1, 2, 3), 0);
  EXPECT_EQ(plain().hard_bps.at(1), (std::array<uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(QV_Reset(h, 0), 0);
  EXPECT_EQ(plain().last_reset_mode, 0);
}

TEST_P(ExchangeTest, EmptyTransfersSendNothing) {
  void* h = open_over(GetParam());
  int n = 77;
  uint8_t b = 0;
  // A zero-length read still succeeds and sets the count to 0. None of the three calls below puts
  // anything on the bus or reaches the probe.
  EXPECT_EQ(QV_ReadMemory(h, 0x1000, 0, 0, &b, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QV_WriteMemory(h, 0x1000, 0, 0, &b), 0);
  EXPECT_EQ(QV_UpdateProbe1(h, 0, &b), 0);
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_TRUE(probe->journal().empty());
}
