// How replies, failures and bad arguments become the calls' results.
#include <functional>

#include "bench.h"

using namespace bench;
using devices::SimOp;
using Bytes = std::vector<uint8_t>;
using sim::ScriptedReply;


class ResultTest : public TransportBench {};

INSTANTIATE_TEST_SUITE_P(BothTransports, ResultTest, ::testing::Values(Transport::Scsi, Transport::Usb),
                         transport_name);

TEST_P(ResultTest, ProbeResultBytesBecomeTheResultAfterOneExchange) {
  void* h = open_over(GetParam());
  // Result bytes 4 and 5 both become 16, and every other byte comes back as the call's result
  // unchanged. Stop makes exactly one exchange, with no retry.
  const std::pair<uint8_t, int> cases[] = {{4, 16}, {5, 16}, {9, 9}, {1, 1}, {0x21, 0x21}, {0xFF, 0xFF}};
  for (const auto& [byte, result] : cases) {
    SCOPED_TRACE(static_cast<int>(byte));
    probe->clear_journal();
    probe->script(ScriptedReply{byte});
    EXPECT_EQ(QV_Stop(h), result);
    EXPECT_EQ(probe->journal().size(), 1u);
  }
}

TEST_P(ResultTest, RunStateRetriesABusyProbeUpToFiveExchanges) {
  void* h = open_over(GetParam());
  int state = 77;
  // Two busy replies and then a success make three exchanges in all, and the state comes from the
  // third reply's data.
  probe->script(ScriptedReply{PROBE_RESULT_BUSY}, 1);
  probe->script(ScriptedReply{PROBE_RESULT_BUSY_TOO}, 1);
  probe->script(ScriptedReply{0, {0x02, 0x00, 0x00, 0x00}});
  EXPECT_EQ(QV_RunState(h, &state), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(probe->journal().size(), 3u);

  probe->clear_journal();
  state = 77;
  // Six busy replies are scripted, but the call gives up after the fifth exchange with 16 and
  // leaves the state untouched.
  probe->script(ScriptedReply{PROBE_RESULT_BUSY}, 6);
  EXPECT_EQ(QV_RunState(h, &state), 16);
  EXPECT_EQ(probe->journal().size(), 5u);
  EXPECT_EQ(state, 77);  // no state came
}

TEST_P(ResultTest, RunStateWithAFailedSendGivesFourAndLeavesTheState) {
  void* h = open_over(GetParam());
  int state = 77;
  // When the send fails, nothing reaches the probe, so the result is 4 and no exchange is
  // journaled.
  fail_next_send(GetParam());
  EXPECT_EQ(QV_RunState(h, &state), 4);
  EXPECT_EQ(state, 77);
  EXPECT_TRUE(probe->journal().empty());
}

TEST_P(ResultTest, ResetIgnoresTheProbeResultButNotAFailedSend) {
  void* h = open_over(GetParam());
  // Reset turns the probe's result byte 9 into 0 after one exchange, but a send that never went
  // out still gives 4.
  probe->script(ScriptedReply{9});
  EXPECT_EQ(QV_Reset(h, 1), 0);
  EXPECT_EQ(probe->journal().size(), 1u);
  fail_next_send(GetParam());
  EXPECT_EQ(QV_Reset(h, 1), 4);
}

TEST_P(ResultTest, AFailingPieceEndsTheReadWithItsResult) {
  void* h = open_over(GetParam());
  // The first piece is answered normally and the second gets result 9. The read stops there with 9
  // and does not write the count.
  probe->script_target_answers(1);
  probe->script(ScriptedReply{9});
  Bytes buf(5000);
  int n = 77;
  EXPECT_EQ(QV_ReadMemory(h, 0x1000, 5000, 0, buf.data(), &n), 9);
  EXPECT_EQ(probe->journal().size(), 2u);  // no third piece
  EXPECT_EQ(n, 77);

  probe->clear_journal();
  probe->script_target_answers(1);
  // A busy reply on the second write piece ends the write with 16 after two exchanges. Unlike
  // RunState, the write does not retry.
  probe->script(ScriptedReply{PROBE_RESULT_BUSY});
  EXPECT_EQ(QV_WriteMemory(h, 0x1000, 5000, 0, buf.data()), 16);
  EXPECT_EQ(probe->journal().size(), 2u);
}

// Calls that expect a known amount of data: a reply with fewer bytes gives 8 and no output.
TEST_P(ResultTest, ShortRepliesFailWithEightAndWriteNoOutputs) {
  void* h = open_over(GetParam());
  struct Case {
    const char* name;
    Bytes reply;
    std::function<int(void*)> call;
    std::function<bool()> untouched;
  };
  int state = 77;
  uint32_t saved = 0x5A5A5A5A;
  uint8_t buf[16];
  std::fill(std::begin(buf), std::end(buf), 0xC3);
  int n = 77;
  uint8_t reg[4] = {0xC3, 0xC3, 0xC3, 0xC3};
  // Each reply is one or more bytes short of what the call needs: 3 of the 4 state bytes, 2 of the
  // 4 saved bytes, 15 of the 16 read bytes and 2 of the 4 register bytes.
  const Case cases[] = {
      {"RunState", {2, 0, 0}, [&](void* p) { return QV_RunState(p, &state); }, [&] { return state == 77; }},
      {"SetSoftBP", {1, 2}, [&](void* p) { return QV_SetSoftBP(p, 0, 0x100, &saved); },
       [&] { return saved == 0x5A5A5A5A; }},
      {"ReadMemory", Bytes(15, 1), [&](void* p) { return QV_ReadMemory(p, 0x100, 16, 0, buf, &n); },
       [&] { return n == 77 && std::all_of(std::begin(buf), std::end(buf), [](uint8_t b) { return b == 0xC3; }); }},
      {"UploadRegister", {1, 2}, [&](void* p) { return QV_UploadRegister(p, 5, 4, reg); },
       [&] { return probe_get_u32(reg) == 0xC3C3C3C3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe->script(ScriptedReply{0, c.reply});
    EXPECT_EQ(c.call(h), 8);
    EXPECT_TRUE(c.untouched());
    // A plain exchange right after the short reply succeeds, so the refused reply left nothing
    // behind in the stream.
    EXPECT_EQ(QV_Stop(h), 0);  // the next exchange is in step
  }
}

TEST_F(ProbeBench, AScsiDataPhaseThatMovesLessThanAnnouncedFailsWithEight) {
  void* h = open_over(Transport::Scsi);
  // Going by the test's name, the reply announces more bytes than the data phase then moves. The 3
  // bytes that do arrive are not taken as a state.
  probe->script(ScriptedReply{0, {2, 0, 0}, 4});
  int state = 77;
  EXPECT_EQ(QV_RunState(h, &state), 8);
  EXPECT_EQ(state, 77);
}

// Replies longer than the call's buffer: refused with 8, drained over USB, never fetched over SCSI.
TEST_P(ResultTest, OverLongRepliesAreRefusedAndDrained) {
  void* h = open_over(GetParam());
  struct Case {
    const char* name;
    std::size_t reply_size;
    std::function<int(void*)> call;
  };
  uint8_t id[QV_IDCODE_MAX + 8] = {};
  uint8_t version[QV_VERSION_MAX + 8] = {};
  uint32_t saved = 0x5A5A5A5A;
  uint8_t buf[16] = {};
  int n = 77;
  // Each reply is larger than the call can take: one byte over the ID code or version buffer, 8
  // bytes where the saved word takes 4, and 17 where the read asked for 16.
  const Case cases[] = {
      {"ReadIDCode", QV_IDCODE_MAX + 1, [&](void* p) { return QV_ReadIDCode(p, id); }},
      {"ReadProbeVersion", QV_VERSION_MAX + 1, [&](void* p) { return QV_ReadProbeVersion(p, version); }},
      {"SetSoftBP", 8, [&](void* p) { return QV_SetSoftBP(p, 0, 0x100, &saved); }},
      {"ReadMemory", 17, [&](void* p) { return QV_ReadMemory(p, 0x100, 16, 0, buf, &n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.clear_trace();
    probe->script(ScriptedReply{0, Bytes(c.reply_size, 0xAB)});
    EXPECT_EQ(c.call(h), 8);
    // Over SCSI an over-long reply is refused from its status block alone, so no data phase is
    // ever issued.
    for (const auto& e : bus.trace_of(SimOp::Scsi)) EXPECT_NE(e.request.Cdb[0], PROBE_CDB_DATA);
    plain().state_word = PROBE_STATE_BREAKPOINT;
    int state = 77;
    // The RunState that follows must read its own status block and state. Any leftover bytes of
    // the refused reply would have been read in their place.
    EXPECT_EQ(QV_RunState(h, &state), 0);  // the next exchange reads its own status block
    EXPECT_EQ(state, PROBE_STATE_BREAKPOINT);
  }
  // Refused replies write no output, so id stays zero, saved keeps its pattern and the count stays
  // 77.
  EXPECT_EQ(Bytes(id, id + sizeof id), Bytes(sizeof id, 0));
  EXPECT_EQ(saved, 0x5A5A5A5Au);
  EXPECT_EQ(n, 77);
}

TEST_P(ResultTest, RepliesThatFillTheBufferAreTaken) {
  void* h = open_over(GetParam());
  uint8_t version[QV_VERSION_MAX + 1] = {};
  const Bytes text(QV_VERSION_MAX, 'v');
  // A version of exactly QV_VERSION_MAX bytes is taken. The extra byte at the end of the test's
  // buffer stays 0, which shows that the call writes nothing past QV_VERSION_MAX.
  probe->script(ScriptedReply{0, text});
  EXPECT_EQ(QV_ReadProbeVersion(h, version), 0);
  EXPECT_EQ(Bytes(version, version + QV_VERSION_MAX), text);
  EXPECT_EQ(version[QV_VERSION_MAX], 0);
  uint8_t id[QV_IDCODE_MAX + 1] = {};
  probe->script(ScriptedReply{0, {0x11, 0x22, 0x33, 0x44}});
  EXPECT_EQ(QV_ReadIDCode(h, id), 0);
  // Only the 4 ID bytes the probe sent are written, and the next byte stays 0.
  EXPECT_EQ(Bytes(id, id + 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0}));
}

TEST_P(ResultTest, DataTheCallDoesNotWantAreNotKeptAndTheStreamStaysInStep) {
  void* h = open_over(GetParam());
  // Stop wants no data, so the 10 bytes that come with its success are not kept. The exchange
  // still succeeds.
  probe->script(ScriptedReply{0, Bytes(10, 0xAB)});
  EXPECT_EQ(QV_Stop(h), 0);
  probe->script(ScriptedReply{9, Bytes(6, 0xCD)});  // an error that still carries data
  // The 6 bytes that come with the error 9 are not kept either. The result is the probe's byte.
  EXPECT_EQ(QV_Excute(h), 9);
  plain().state_word = PROBE_STATE_SELF_HALTED;
  int state = 77;
  EXPECT_EQ(QV_RunState(h, &state), 0);
  EXPECT_EQ(state, PROBE_STATE_SELF_HALTED);
  std::size_t data_phases = 0;
  for (const auto& e : bus.trace_of(SimOp::Scsi)) data_phases += e.request.Cdb[0] == PROBE_CDB_DATA;
  // Over SCSI the only data phase is the one for RunState's state, so unwanted data are never
  // fetched. Over USB no SCSI phase happens at all.
  EXPECT_EQ(data_phases, GetParam() == Transport::Scsi ? 1u : 0u);  // the run state's only
}

TEST_F(ProbeBench, AOneByteScsiDataPhaseAsksForTwoThroughABounceBuffer) {
  void* h = open_over(Transport::Scsi);
  plain().set_bytes(0x200, {0x5C, 0x77});
  probe->pad_data_phase = true;  // a driver that fills the whole transfer it was given
  // The probe pads the data phase to the whole transfer, so the read asks the driver for 2 bytes
  // into its own buffer. Only 1 byte is copied out, and the guard byte stays 0xC3.
  uint8_t buf[2] = {0x00, 0xC3};  // buf[1] guards the caller's one byte
  int n = 0;
  ASSERT_EQ(QV_ReadMemory(h, 0x200, 1, 0, buf, &n), 0);
  EXPECT_EQ(buf[0], 0x5C);
  EXPECT_EQ(buf[1], 0xC3);
  EXPECT_EQ(n, 1);
  const auto data = bus.trace_of(SimOp::Scsi).back();
  EXPECT_EQ(data.request.Cdb[0], PROBE_CDB_DATA);
  EXPECT_EQ(data.requested, 2u);
  EXPECT_EQ(data.done, 2u);
}

TEST_F(ProbeBench, ScsiPhaseFailuresGiveEightAndFreeTheBusyWord) {
  void* h = open_over(Transport::Scsi);
  struct Case {
    const char* name;
    std::function<void()> arm;
    int result;
  };
  const Case cases[] = {
      {"send fails", [&] { probe->fail_phase(PROBE_CDB_SEND); }, 4},
      {"status fails", [&] { probe->fail_phase(PROBE_CDB_STATUS); }, 8},
      {"status short", [&] { probe->cut_phase(PROBE_CDB_STATUS, 3); }, 8},
      {"data fails", [&] { probe->fail_phase(PROBE_CDB_DATA); }, 8},
      {"pass-through fails on the bus", [&] { bus.fail_calls("\\\\.\\F:", SimOp::Scsi, 1); }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    int state = 77;
    EXPECT_EQ(QV_RunState(h, &state), c.result);
    EXPECT_EQ(state, 77);
    // The busy word is released after every kind of failure. This is checked first so that the
    // next exchange is not left waiting.
    ASSERT_FALSE(word().busy());  // else the next exchange would wait
    EXPECT_FALSE(word().held());
    // Setting the status phase back to its full size clears the short-status case before the next
    // exchange. That exchange must then succeed without the clock moving.
    probe->cut_phase(PROBE_CDB_STATUS, PROBE_STATUS_SIZE);
    const uint64_t before = clock.now_ms();
    EXPECT_EQ(QV_RunState(h, &state), 0);  // the next exchange goes without waiting
    EXPECT_EQ(clock.now_ms(), before);
  }
}

TEST_F(ProbeBench, AWritePipeThatKeepsFailingGivesFourAfterAHundredMilliseconds) {
  void* h = open_over(Transport::Usb);
  // The write pipe refuses every call for the next 1000 ms, far beyond the bound the send allows.
  bus.fail_until(write_pipe(), SimOp::Write, clock.tick_ms() + 1000);
  const uint64_t start = clock.now_ms();
  EXPECT_EQ(QV_Stop(h), 4);
  // The send gives up after 100 ms of the test clock.
  EXPECT_EQ(clock.now_ms() - start, 100u);
  // 101 write calls are made, one per millisecond from 0 to 100 inclusive.
  EXPECT_EQ(bus.trace_of(SimOp::Write).size(), 101u);
  EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());  // nothing is read after a failed send
}

TEST_F(ProbeBench, AUsbWriteTheDriverTookPartOfGoesOnAfterTheBytesTakenOrFailsWithFour) {
  // 2042 bytes: one WRITE_MEM whose payload is 2048 bytes, one pipe write.
  Bytes data(2042);
  // Adding i/256 makes each 256-byte block differ from the others, so a repeated or skipped part
  // of the write shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 256);
  // The header is the address 0x90001000 and the count 0x07FA (2042), both little-endian.
  Bytes payload{0x00, 0x10, 0x00, 0x90, 0xFA, 0x07};  // address 0x90001000, count 2042
  payload.insert(payload.end(), data.begin(), data.end());
  const Bytes command{PROBE_OP_WRITE_MEM, 0x00, 0x00, 0x08};
  struct Case {
    const char* what;
    uint32_t refused_ms;  // after the driver took 512 of the 2048 bytes and failed
    int result;
  };
  for (const Case& c : {Case{"the probe takes the rest within the bound", 50, 0},
                        Case{"the probe refuses for a second", 1000, QV_PROBE_SEND_FAILED}}) {
    SCOPED_TRACE(c.what);
    void* h = open_over(Transport::Usb);
    plain().set_bytes(0x90001000, Bytes(data.size(), 0));
    // The driver takes 512 of the 2048 payload bytes, then fails until refused_ms has passed. With
    // 50 ms the rest goes within the 100 ms bound. With 1000 ms the send gives up with
    // QV_PROBE_SEND_FAILED.
    bus.take_part_then_fail(write_pipe(), 512, clock.tick_ms() + c.refused_ms);
    EXPECT_EQ(QV_WriteMemory(h, 0x90001000, static_cast<uint32_t>(data.size()), 0, data.data()), c.result);
    if (c.result == QV_PROBE_OK) {
      // The probe received the command and its payload once each, and nothing is left over.
      ASSERT_EQ(probe->journal().size(), 1u);
      EXPECT_EQ(probe->journal()[0].payload, payload);
      EXPECT_TRUE(probe->unserved().empty());
      EXPECT_EQ(plain().bytes_at(0x90001000, static_cast<uint32_t>(data.size())), data);
      uint8_t back[16] = {};
      int n = 0;
      EXPECT_EQ(QV_ReadMemory(h, 0x90001000, sizeof back, 0, back, &n), 0) << "the next exchange is in step";
      EXPECT_EQ(Bytes(back, back + 16), Bytes(data.begin(), data.begin() + 16));
    } else {
      // Only what the probe took went out, once: the command word and 512 bytes of the payload.
      EXPECT_TRUE(probe->journal().empty());
      // What the probe holds unserved is the command word and the first 512 payload bytes exactly
      // once. So the 512 bytes the driver took were not sent again.
      Bytes taken = command;
      taken.insert(taken.end(), payload.begin(), payload.begin() + 512);
      EXPECT_EQ(probe->unserved(), taken);
      EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());
    }
    // The bus is cleared after each case, and the next case opens its own handle on a fresh bus.
    bus.clear();
  }
}

TEST_F(ProbeBench, AWritePipeThatRecoversWithinTheBoundCarriesTheExchange) {
  void* h = open_over(Transport::Usb);
  // The write pipe recovers after 60 ms, which is inside the 100 ms bound, so the Stop command
  // still reaches the probe once.
  bus.fail_until(write_pipe(), SimOp::Write, clock.tick_ms() + 60);
  EXPECT_EQ(QV_Stop(h), 0);
  ASSERT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(probe->journal()[0].opcode, PROBE_OP_STOP);
}

TEST_F(ProbeBench, AReadPipeIsCalled502TimesAtMost) {
  void* h = open_over(Transport::Usb);
  bus.fail_calls(read_pipe(), SimOp::Read, 1000);
  const uint64_t start = clock.now_ms();
  // A read pipe that keeps failing is called 502 times in all, back to back with no clock time
  // between calls, and the exchange then ends with 16.
  EXPECT_EQ(QV_Stop(h), 16);
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 502u);
  EXPECT_EQ(clock.now_ms(), start);  // back to back
}

TEST_F(ProbeBench, AReadPipeThatAnswersOnTheLastCallCarriesTheExchange) {
  void* h = open_over(Transport::Usb);
  // 501 failures followed by an answer on the 502nd call still succeed, so 502 is exactly the
  // number of read calls allowed.
  bus.fail_calls(read_pipe(), SimOp::Read, 501);
  EXPECT_EQ(QV_Excute(h), 0);
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 502u);
}

// A null, -1, closed or unknown handle: the null-handle result, and nothing on the bus.
TEST_F(ProbeBench, BadHandlesGetTheNullHandleResultAndTouchNothing) {
  probe->attach_drive(bus, kProbeDrive, devices::DriveType::Removable);
  void* closed = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &closed), 0);
  ASSERT_EQ(QV_CloseUsb(closed), 0);
  int stranger = 0;
  // The handles are null, all-ones, one that was just closed, and the address of an unrelated int.
  // None of them may be used to reach the bus.
  void* const handles[] = {nullptr, reinterpret_cast<void*>(-1), closed, &stranger};
  uint8_t buf[QV_VERSION_MAX] = {};
  uint32_t saved = 0;
  int n = 0;
  const std::vector<std::pair<const char*, std::function<int(void*)>>> calls = {
      {"ReadMemory", [&](void* h) { return QV_ReadMemory(h, 0, 4, 0, buf, &n); }},
      {"WriteMemory", [&](void* h) { return QV_WriteMemory(h, 0, 4, 0, buf); }},
      {"UploadRegister", [&](void* h) { return QV_UploadRegister(h, 0, 4, buf); }},
      {"DownloadRegister", [&](void* h) { return QV_DownloadRegister(h, 0, 4, buf); }},
      {"Step", [&](void* h) { return QV_Step(h, 0); }},
      {"Excute", [&](void* h) { return QV_Excute(h); }},
      {"RunState", [&](void* h) { return QV_RunState(h, &n); }},
      {"Stop", [&](void* h) { return QV_Stop(h); }},
      {"Reset", [&](void* h) { return QV_Reset(h, 0); }},
      {"SetSoftBP", [&](void* h) { return QV_SetSoftBP(h, 0, 0, &saved); }},
      {"ClrSoftBP", [&](void* h) { return QV_ClrSoftBP(h, 0, 0, 0); }},
      {"SetHardBP", [&](void* h) { return QV_SetHardBP(h, 0, 0, 0, 0); }},
      {"ClrHardBP", [&](void* h) { return QV_ClrHardBP(h, 0); }},
      {"ReadIDCode", [&](void* h) { return QV_ReadIDCode(h, buf); }},
      {"ReadProbeVersion", [&](void* h) { return QV_ReadProbeVersion(h, buf); }},
      {"UpdateProbe", [&](void* h) { return QV_UpdateProbe(h, 4, buf); }},
      {"UpdateProbe1", [&](void* h) { return QV_UpdateProbe1(h, 4, buf); }},
      {"TestScanChain", [&](void* h) { return QV_TestScanChain(h); }},
  };
  // The 18 calls listed here plus count, open and close make the 21 exports.
  ASSERT_EQ(calls.size() + 3, 21u);  // every export but the count, open and close
  bus.clear_trace();
  for (std::size_t i = 0; i < std::size(handles); ++i) {
    SCOPED_TRACE(i);
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      EXPECT_EQ(call(handles[i]), 3);
    }
    // Closing any of these bad handles gives 1 and touches nothing.
    EXPECT_EQ(QV_CloseUsb(handles[i]), 1);
  }
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_TRUE(probe->journal().empty());
}

TEST_P(ResultTest, BadLengthsAndMissingOutputsAreRefusedBeforeAnythingIsSent) {
  void* h = open_over(GetParam());
  std::vector<uint8_t> big(70000);
  int n = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"UpdateProbe -1", [&] { return QV_UpdateProbe(h, -1, big.data()); }},
      {"UpdateProbe 65536", [&] { return QV_UpdateProbe(h, 65536, big.data()); }},
      {"UpdateProbe 70000", [&] { return QV_UpdateProbe(h, 70000, big.data()); }},
      {"UpdateProbe1 -1", [&] { return QV_UpdateProbe1(h, -1, big.data()); }},
      {"UpdateProbe1 65536", [&] { return QV_UpdateProbe1(h, 65536, big.data()); }},
      {"UploadRegister 65536", [&] { return QV_UploadRegister(h, 0, 65536, big.data()); }},
      {"DownloadRegister 65530", [&] { return QV_DownloadRegister(h, 0, 65530, big.data()); }},
      {"ReadMemory without a buffer", [&] { return QV_ReadMemory(h, 0, 4, 0, nullptr, &n); }},
      {"ReadMemory without outLen", [&] { return QV_ReadMemory(h, 0, 4, 0, big.data(), nullptr); }},
      {"WriteMemory without data", [&] { return QV_WriteMemory(h, 0, 4, 0, nullptr); }},
      {"RunState without state", [&] { return QV_RunState(h, nullptr); }},
      {"SetSoftBP without saved", [&] { return QV_SetSoftBP(h, 0, 0, nullptr); }},
      {"ReadIDCode without out", [&] { return QV_ReadIDCode(h, nullptr); }},
      {"ReadProbeVersion without out", [&] { return QV_ReadProbeVersion(h, nullptr); }},
      {"UpdateProbe without image", [&] { return QV_UpdateProbe(h, 4, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 3);
  }
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_TRUE(probe->journal().empty());
}

TEST_P(ResultTest, LengthsAtTheLimitGoOut) {
  void* h = open_over(GetParam());
  std::vector<uint8_t> big(65535, 0x42);
  EXPECT_EQ(QV_UpdateProbe(h, 65535, big.data()), 0);
  // UpdateProbe1 with 65535 bytes makes 31 full chunks of 2048 (63488 bytes) and a last chunk of
  // 2047, so 32 commands.
  EXPECT_EQ(QV_UpdateProbe1(h, 65535, big.data()), 0);
  // A download of 65529 bytes plus its 6-byte header fills the length field at 65535.
  EXPECT_EQ(QV_DownloadRegister(h, 7, 65529, big.data()), 0);
  EXPECT_EQ(QV_UploadRegister(h, 7, 65535, big.data()), 0);
  const auto& j = probe->journal();
  // One command from UpdateProbe, 32 from UpdateProbe1, one from the download and one from the
  // upload make 35 journal entries.
  ASSERT_EQ(j.size(), 1u + 32u + 1u + 1u);
  EXPECT_EQ(j[0].length, 65535);
  EXPECT_EQ(j[32].param, PROBE_UPDATE_LAST_CHUNK);
  // The size field of the last chunk sits at PROBE_UPDATE_SIZE in its payload and holds 65535 -
  // 31*2048, which is 2047.
  EXPECT_EQ(probe_get_u16(&j[32].payload[PROBE_UPDATE_SIZE]), 65535 - 31 * 2048);
  EXPECT_EQ(j[33].length, 65535);
  // The upload asks for the full 65535 bytes in its count field.
  EXPECT_EQ(probe_get_u16(&j[34].payload[PROBE_MEM_COUNT]), 65535);
}
