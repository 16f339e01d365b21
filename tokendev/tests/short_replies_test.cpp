// Phases that move fewer bytes than they asked for: a drive on the hardware backend reports what it
// moved as the bytes asked less the residue, so a short status block or short data arrive as a
// successful pass-through. None of them may pass for the key's answer.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "bench.h"
#include "scratch.h"

namespace {

using devices::DriveType;

// Adds to the key bench a scratch folder and a helper that makes a file of a chosen size, for the
// calls that take a file path.
class ShortReplies : public bench::KeyBench {
 public:
  platform::testing::TempDir dir;

  // Each call writes the same name, cd.iso, and opening the stream for output truncates it, so the
  // file holds exactly n bytes of 'c' whatever an earlier call wrote.
  std::string file_of(std::size_t n) {
    const std::string path = dir.file("cd.iso");
    std::ofstream(path, std::ios::binary) << std::string(n, 'c');
    return path;
  }
};

TEST_F(ShortReplies, StatusPhaseShortOfFourBytesIsAPackageErrorNotSuccess) {
  struct Call {
    const char* name;
    // The fixture is passed in so that NK_FormatCD can make its file through file_of.
    std::function<int(ShortReplies&, void*)> run;
  };
  const std::vector<Call> calls = {
      {"NK_Update", [](ShortReplies&, void* h) { return NK_Update(h); }},
      {"NK_FormatCD", [](ShortReplies& t, void* h) { return NK_FormatCD(h, t.file_of(100).c_str()); }},
      {"NK_GetDeviceInfo",
       [](ShortReplies&, void* h) {
         uint8_t info[NK_DEVICE_INFO_MAX];
         return NK_GetDeviceInfo(h, info);
       }},
      {"NK_RandXN", [](ShortReplies&, void* h) { return NK_RandXN(h, 1); }},
  };
  void* h = open_key();
  // Every status length short of the whole block is tried, from none at all up to KEY_STATUS_SIZE
  // - 1.
  for (uint32_t moved = 0; moved < KEY_STATUS_SIZE; ++moved) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", status bytes " + std::to_string(moved));
      // The cut stays on the drive across the calls that follow until it is set again.
      drive->cut_phase(KEY_CDB_STATUS, moved);
      // Clearing the trace leaves only this call's phases for phase_kinds to check.
      bus.clear_trace();
      EXPECT_EQ(c.run(*this, h), RT_PACKAGE_ERR);
      // Only two phases reach the drive: the call stops at the short status and never asks for
      // data that the status might announce.
      EXPECT_EQ(phase_kinds(), (std::vector<int>{1, 2})) << "no data phase after a short status";
    }
  }
  // The whole status block again: the same calls work.
  drive->cut_phase(KEY_CDB_STATUS, KEY_STATUS_SIZE);
  // The same handle is still usable after all the failed calls above, so a short status leaves
  // nothing behind in it.
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(*this, h), RT_OK);
  }
  EXPECT_FALSE(key->download_flag);
}

// The status announces 32 bytes of device information each time, but fewer arrive, whether because
// the key sends fewer or because the drive reports fewer moved.
TEST_F(ShortReplies, DeviceInfoShorterThanAnnouncedIsAPackageError) {
  void* h = open_key();
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // The first case is short at the key's end; the other three are short at the drive, down to a
  // single byte missing (31 of 32).
  const std::vector<Case> table = {
      {"the key sends 5 of 32 announced", [&] { key->script_reply({RT_OK, std::vector<uint8_t>(5, 0x5A), 32}); }},
      {"the drive moves 5 of 32", [&] { drive->cut_phase(KEY_CDB_DATA, 5); }},
      {"the drive moves none of 32", [&] { drive->cut_phase(KEY_CDB_DATA, 0); }},
      {"the drive moves 31 of 32", [&] { drive->cut_phase(KEY_CDB_DATA, 31); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    c.fault();
    uint8_t info[NK_DEVICE_INFO_MAX];
    std::fill(std::begin(info), std::end(info), 0xCC);
    bus.clear_trace();
    EXPECT_EQ(NK_GetDeviceInfo(h, info), RT_PACKAGE_ERR);
    const auto p = phases();
    // ASSERT rather than EXPECT, because p[2] is read on the next line.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].length, 32u) << "the length the status announced";
    // Setting a bound well above 32 undoes this case's data cut, so the next case and the final
    // call start from a drive that moves whole phases.
    drive->cut_phase(KEY_CDB_DATA, 0xFFFF);
  }
  uint8_t info[NK_DEVICE_INFO_MAX];
  // After every fault, a plain call still returns RT_OK and the expected text.
  ASSERT_EQ(NK_GetDeviceInfo(h, info), RT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), "NKEY V1.00");
}

// The status says RT_OK and announces a length, but fewer bytes come (10 of 16, then 100 of 128).
// out_len must keep its sentinel, so a caller never gets a length for bytes that did not arrive.
TEST_F(ShortReplies, DataShorterThanAnnouncedIsAPackageErrorAndLeavesOutLen) {
  void* h = open_key();
  const uint8_t sm1_key[16] = {1};
  ASSERT_EQ(NK_SetSM1Key(h, sm1_key, 16), 0);
  const uint8_t in[16] = {};
  uint8_t out[16];
  int out_len = -7;
  key->script_reply({RT_OK, std::vector<uint8_t>(10, 0x5A), 16});
  EXPECT_EQ(NK_SM1Encry(h, in, 16, out, &out_len), RT_PACKAGE_ERR);
  EXPECT_EQ(out_len, -7);
  key->script_reply({RT_OK, std::vector<uint8_t>(100, 0x5A), 128});
  // The buffer is large enough for any RSA block. The same out_len is reused, so it must still
  // hold -7 after the second failure.
  uint8_t block[NK_RSA_BLOCK_MAX];
  EXPECT_EQ(NK_RSAPublicOPT(h, in, 16, block, &out_len), RT_PACKAGE_ERR);
  EXPECT_EQ(out_len, -7);
}

// The key's reply is complete and RT_OK, yet only a result as long as the 32-byte input counts.
TEST_F(ShortReplies, AnSm1ResultOfAnotherLengthThanTheInputIsAPackageError) {
  struct Call {
    const char* name;
    // A plain function pointer fits both SM1 calls, since they share one signature.
    int (*run)(void*, const uint8_t*, int, uint8_t*, int*);
  };
  const Call calls[] = {{"NK_SM1Encry", NK_SM1Encry}, {"NK_SM1Decry", NK_SM1Decry}};
  void* h = open_key();
  const uint8_t sm1_key[16] = {1};
  ASSERT_EQ(NK_SetSM1Key(h, sm1_key, 16), 0);
  const uint8_t in[32] = {};
  for (const Call& c : calls) {
    // The lengths tried are an empty result, half the input, one byte short, and exact.
    for (const std::size_t length : {std::size_t{0}, std::size_t{16}, std::size_t{31}, std::size_t{32}}) {
      SCOPED_TRACE(std::string(c.name) + " with a result of " + std::to_string(length) + " bytes");
      key->script_reply({RT_OK, std::vector<uint8_t>(length, 0x5A)});
      uint8_t out[32] = {};
      int out_len = -7;
      // sizeof in is 32. For example, a reply of 31 gives RT_PACKAGE_ERR and out_len stays at -7;
      // a reply of 32 gives RT_OK and out_len becomes 32.
      const int expected = length == sizeof in ? RT_OK : RT_PACKAGE_ERR;
      EXPECT_EQ(c.run(h, in, 32, out, &out_len), expected);
      EXPECT_EQ(out_len, expected == RT_OK ? 32 : -7);
    }
  }
}

// The drive takes only 6 of the 8 payload bytes.
TEST_F(ShortReplies, SendPhaseThatTakesPartOfThePayloadIsAPackageError) {
  void* h = open_key();
  drive->cut_phase(KEY_CDB_SEND, 6);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(NK_WriteInfo(h, data, 0, 8), RT_PACKAGE_ERR);
  EXPECT_EQ(phase_kinds(), (std::vector<int>{1})) << "no status asked after a short send";
  // The cut of 6 is still set, but a send phase with no payload has nothing to lose to it.
  EXPECT_EQ(NK_RandXN(h, 1), RT_OK) << "a send without payload moves all of its none";
}

// Whatever answers short while NK_OpenDevice probes it is passed over. The call returns 0, leaves
// h as it was, and closes every handle it opened while probing.
TEST_F(ShortReplies, NoDriveThatAnswersShortIsTakenForTheKey) {
  struct Case {
    const char* name;
    std::function<void(devices::SimBus&)> attach;
  };
  // key_with returns an attach function for a removable key drive at M: with one phase cut. phase
  // and moved are captured by value so they outlive key_with's call.
  auto key_with = [](uint8_t phase, uint32_t moved) {
    return [=](devices::SimBus& bus) {
      sim::attach_key_drive(bus, 'M', DriveType::Removable, std::make_shared<sim::SecurityKey>())
          ->cut_phase(phase, moved);
    };
  };
  const std::vector<Case> table = {
      {"a drive that accepts every phase and moves nothing",
       [](devices::SimBus& bus) { bus.add_drive('M', DriveType::CdRom, std::make_shared<devices::BlankDrive>()); }},
      {"status of 0 bytes", key_with(KEY_CDB_STATUS, 0)},
      {"status of 1 byte", key_with(KEY_CDB_STATUS, 1)},
      {"status of 2 bytes", key_with(KEY_CDB_STATUS, 2)},
      {"status of 3 bytes", key_with(KEY_CDB_STATUS, 3)},
      {"device information of 5 of 32 bytes", key_with(KEY_CDB_DATA, 5)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The bus is emptied before each case attaches its drive, so each case probes only its own
    // drive.
    bus.clear();
    c.attach(bus);
    // The sentinel shows whether NK_OpenDevice wrote to h at all.
    void* h = reinterpret_cast<void*>(0x77);
    EXPECT_EQ(NK_OpenDevice(0, &h), 0);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(bus.open_handle_count(), 0u);
  }
}

}  // namespace
