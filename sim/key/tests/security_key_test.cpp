// The simulated key: its answers to each request, its storage rules, and its drive.
#include "sim/security_key.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "key_guard_word.h"

namespace {

using sim::KeyRequest;
using sim::SecurityKey;

// Little-endian, the byte order in which the key reads the guard word.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The announced length always matches the payload, so serve()'s length check passes unless a test
// changes len afterwards.
KeyRequest request(uint8_t code, uint16_t param, std::vector<uint8_t> payload = {}) {
  return KeyRequest{code, param, static_cast<uint16_t>(payload.size()), std::move(payload)};
}

// Offset then length, each low byte first, as write_info and read_info read their head.
std::vector<uint8_t> info_head(uint16_t offset, uint16_t len) {
  return {uint8_t(offset), uint8_t(offset >> 8), uint8_t(len), uint8_t(len >> 8)};
}

TEST(SecurityKey, OnlyTheGuardWordClearsTheDownloadFlag) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t result;
    bool flag_after;
  };
  // Each case uses a fresh key, whose flag starts set; a wrong value, the wrong byte order, a
  // short payload and no payload must all leave it set.
  const Case table[] = {
      {"another word", le32(KEY_GUARD_WORD ^ 0x80000000u), RT_PARAM_ERR, true},
      {"the word big-endian", {uint8_t(KEY_GUARD_WORD >> 24), uint8_t(KEY_GUARD_WORD >> 16),
                               uint8_t(KEY_GUARD_WORD >> 8), uint8_t(KEY_GUARD_WORD)}, RT_PARAM_ERR, true},
      {"three bytes", {uint8_t(KEY_GUARD_WORD), uint8_t(KEY_GUARD_WORD >> 8), uint8_t(KEY_GUARD_WORD >> 16)},
       RT_PARAM_ERR, true},
      {"no payload", {}, RT_PARAM_ERR, true},
      {"the word", le32(KEY_GUARD_WORD), RT_OK, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    SecurityKey key;
    EXPECT_EQ(key.serve(request(KEY_UPDATE, 0, c.payload)).result, c.result);
    EXPECT_EQ(key.download_flag, c.flag_after);
  }
}

// With three blocks' capacity: a full block 0 and two bytes at block 2 make an image of 2 ×
// KEY_CD_BLOCK + 2 bytes.
TEST(SecurityKey, CdBlocksLandAtTheirIndexAndBlockZeroStartsANewImage) {
  SecurityKey key;
  key.cd_capacity = 3 * KEY_CD_BLOCK;
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 0, std::vector<uint8_t>(KEY_CD_BLOCK, 0x11))).result, RT_OK);
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 2, {0x22, 0x23})).result, RT_OK);
  ASSERT_EQ(key.cd_area().size(), 2 * KEY_CD_BLOCK + 2);
  EXPECT_EQ(key.cd_area()[KEY_CD_BLOCK - 1], 0x11);
  EXPECT_EQ(key.cd_area()[KEY_CD_BLOCK], 0xFF);  // block 1 was never written
  EXPECT_EQ(key.cd_area()[2 * KEY_CD_BLOCK + 1], 0x23);

  // Index 3 overflows the capacity; an empty block and one byte over a block are malformed, and
  // none of the three changes the image's size.
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 3, {0x01})).result, RT_DATA_FULL);
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 1, {})).result, RT_PARAM_ERR);
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 1, std::vector<uint8_t>(KEY_CD_BLOCK + 1))).result, RT_PARAM_ERR);
  EXPECT_EQ(key.cd_area().size(), 2 * KEY_CD_BLOCK + 2);

  // Block 0 starts over: the image shrinks to its single byte.
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 0, {0x33})).result, RT_OK);
  EXPECT_EQ(key.cd_area(), std::vector<uint8_t>{0x33});
}

// With a writer set, offsets are index × KEY_CD_BLOCK, the writer's result becomes the reply, and
// the key's own image stays empty.
TEST(SecurityKey, AHostKeepsTheCdAreaAndDecidesTheUpdate) {
  SecurityKey key;
  key.cd_capacity = 2 * KEY_CD_BLOCK;
  std::vector<std::pair<std::size_t, std::vector<uint8_t>>> written;
  uint8_t host_result = RT_OK;
  key.cd_writer = [&](std::size_t offset, const std::vector<uint8_t>& block) {
    written.emplace_back(offset, block);
    return host_result;
  };
  unsigned asked = 0;
  uint8_t update_result = RT_WRITE_ERR;
  key.on_update = [&] {
    ++asked;
    return update_result;
  };

  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 1, {0x41, 0x42})).result, RT_OK);
  host_result = RT_WRITE_ERR;
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 0, {0x43})).result, RT_WRITE_ERR) << "the host's result is the reply's";
  EXPECT_EQ(key.serve(request(KEY_FORMAT_CD, 2, {0x44})).result, RT_DATA_FULL) << "checked before the host sees it";
  const std::vector<std::pair<std::size_t, std::vector<uint8_t>>> want = {{KEY_CD_BLOCK, {0x41, 0x42}}, {0, {0x43}}};
  EXPECT_EQ(written, want);
  EXPECT_TRUE(key.cd_area().empty());

  // A wrong word is refused before on_update is asked; the host's refusal keeps the flag, and only
  // its RT_OK clears it, after two asks.
  EXPECT_EQ(key.serve(request(KEY_UPDATE, 0, le32(KEY_GUARD_WORD ^ 1u))).result, RT_PARAM_ERR);
  EXPECT_EQ(asked, 0u) << "a wrong word never reaches the host";
  EXPECT_EQ(key.serve(request(KEY_UPDATE, 0, le32(KEY_GUARD_WORD))).result, RT_WRITE_ERR);
  EXPECT_TRUE(key.download_flag) << "the host refused";
  update_result = RT_OK;
  EXPECT_EQ(key.serve(request(KEY_UPDATE, 0, le32(KEY_GUARD_WORD))).result, RT_OK);
  EXPECT_FALSE(key.download_flag);
  EXPECT_EQ(asked, 2u);
}

TEST(SecurityKey, InfoAreaAccessStaysInsideTheArea) {
  SecurityKey key;
  // 0x1FFE: a two-byte write there ends exactly at the area's end.
  const uint16_t last = SecurityKey::kInfoAreaSize - 2;
  auto write = info_head(last, 2);
  write.insert(write.end(), {0xAB, 0xCD});
  EXPECT_EQ(key.serve(request(KEY_WRITE_INFO, 0, write)).result, RT_OK);
  EXPECT_EQ(key.serve(request(KEY_READ_INFO, 0, info_head(last, 2))).data, (std::vector<uint8_t>{0xAB, 0xCD}));

  // Starting one byte later ends one past the area and must be refused.
  auto beyond = info_head(last + 1, 2);
  beyond.insert(beyond.end(), {0xEE, 0xEE});
  EXPECT_EQ(key.serve(request(KEY_WRITE_INFO, 0, beyond)).result, RT_PARAM_ERR);
  // Announces three bytes but carries one, so the payload is not head plus len.
  auto short_data = info_head(0, 3);
  short_data.push_back(0xEE);
  EXPECT_EQ(key.serve(request(KEY_WRITE_INFO, 0, short_data)).result, RT_PARAM_ERR);
  EXPECT_EQ(key.serve(request(KEY_READ_INFO, 0, info_head(last + 1, 2))).result, RT_PARAM_ERR);
  EXPECT_EQ(key.serve(request(KEY_READ_INFO, 0, {0, 0})).result, RT_PARAM_ERR);
  // The refused writes left the last byte and the rest of the area untouched.
  EXPECT_EQ(key.info_area[last + 1], 0xCD);
  EXPECT_EQ(std::count(key.info_area.begin(), key.info_area.end(), 0xEE), 0);
}

TEST(SecurityKey, RefusesUnknownCodesAndPayloadsOfAnotherLengthThanAnnounced) {
  SecurityKey key;
  // These codes have no handler and fall to the default refusal.
  for (const uint8_t code : {0, 15, 17, 0xFE}) {
    SCOPED_TRACE(int{code});
    EXPECT_EQ(key.serve(request(code, 0)).result, RT_COMMAND_ERR);
  }
  // Announcing 17 for a 16-byte payload is refused before dispatch, so the otherwise valid SM1 key
  // is never set.
  KeyRequest r = request(KEY_SET_SM1_KEY, 0, std::vector<uint8_t>(16));
  r.len = 17;
  EXPECT_EQ(key.serve(r).result, RT_PARAM_ERR);
  EXPECT_FALSE(key.sm1_key().has_value());
}

TEST(SecurityKey, RsaKeyPairsAreDrawnForTheTwoModulusSizesOnly) {
  // Any size but 1024 and 2048 is refused and leaves no pair.
  for (const uint16_t bits : {0, 512, 1023, 4096}) {
    SCOPED_TRACE(bits);
    SecurityKey key;
    EXPECT_EQ(key.serve(request(KEY_GEN_RSA_KEY, bits)).result, RT_PARAM_ERR);
    EXPECT_FALSE(key.has_rsa_key());
  }
  // a and b share the default seed 1 and must draw the same pair; c's seed 2 must differ.
  SecurityKey a, b, c(2);
  ASSERT_EQ(a.serve(request(KEY_GEN_RSA_KEY, 1024)).result, RT_OK);
  ASSERT_EQ(b.serve(request(KEY_GEN_RSA_KEY, 1024)).result, RT_OK);
  ASSERT_EQ(c.serve(request(KEY_GEN_RSA_KEY, 1024)).result, RT_OK);
  // A 1024-bit modulus is 128 bytes, with its top byte non-zero.
  EXPECT_EQ(a.rsa_block_size(), 128u);
  EXPECT_EQ(a.rsa_modulus().size(), 128u);
  EXPECT_EQ(a.rsa_exponent(), (std::vector<uint8_t>{0x01, 0x00, 0x01}));
  EXPECT_EQ(a.rsa_modulus(), b.rsa_modulus());  // the same seed draws the same pair
  EXPECT_NE(a.rsa_modulus(), c.rsa_modulus());
}

TEST(SecurityKey, RandomBytesRepeatPerSeed) {
  // a and b share seed 1, c uses 9; a's second draw continues the sequence and must differ from
  // its first.
  SecurityKey a, b, c(9);
  const auto first = a.serve(request(KEY_GEN_RANDOM, 32)).data;
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(b.serve(request(KEY_GEN_RANDOM, 32)).data, first);
  EXPECT_NE(c.serve(request(KEY_GEN_RANDOM, 32)).data, first);
  EXPECT_NE(a.serve(request(KEY_GEN_RANDOM, 32)).data, first);  // the generator moves on
}

TEST(SecurityKey, AScriptedReplyStandsInForTheKeysOwnAnswerOnce) {
  SecurityKey key;
  key.turn_requests_on();
  // Announces 40 bytes while carrying 3, and stands in for a valid update.
  key.script_reply({RT_DATA_EXISTED, {1, 2, 3}, 40});
  const auto scripted = key.serve(request(KEY_UPDATE, 0, le32(KEY_GUARD_WORD)));
  EXPECT_EQ(scripted.result, RT_DATA_EXISTED);
  EXPECT_EQ(scripted.length(), 40);
  EXPECT_TRUE(key.download_flag);  // the key did not act on it
  // The same request is now served for real; both were recorded.
  EXPECT_EQ(key.serve(request(KEY_UPDATE, 0, le32(KEY_GUARD_WORD))).result, RT_OK);
  EXPECT_EQ(key.requests().size(), 2u);
}

// ---- The drive ----

class Drive : public ::testing::Test {
 protected:
  void SetUp() override { key->turn_requests_on(); }
  // Members are set up in declaration order: the bus, then the key, the drive attached as CD-ROM
  // K, and finally the open handle.
  devices::SimBus bus;
  std::shared_ptr<SecurityKey> key = std::make_shared<SecurityKey>();
  std::shared_ptr<sim::KeyDrive> drive = sim::attach_key_drive(bus, 'K', devices::DriveType::CdRom, key);
  uint32_t open_error = 0;
  devices::Handle h = bus.open(devices::drive_path('K'), &open_error);

  // CDB bytes from 2 on come from `rest` (code, parameter, length); `data` is cut to the bytes the
  // phase reports moved.
  bool phase(uint8_t cdb0, uint8_t cdb1, uint8_t dir, std::vector<uint8_t>& data,
             std::initializer_list<uint8_t> rest = {}) {
    devices::ScsiPassThroughDirect r;
    r.Cdb[0] = cdb0;
    r.Cdb[1] = cdb1;
    int i = 2;
    for (uint8_t b : rest) r.Cdb[i++] = b;
    r.DataIn = dir;
    r.DataBuffer = data.data();
    r.DataTransferLength = static_cast<uint32_t>(data.size());
    const bool ok = bus.scsi_pass_through(h, r);
    data.resize(r.DataTransferLength);
    return ok;
  }
};

TEST_F(Drive, ServesTheThreePhases) {
  std::vector<uint8_t> none;
  // Parameter 6 asks six random bytes with no payload.
  ASSERT_TRUE(phase(0xEF, 0x01, devices::kScsiDataOut, none, {KEY_GEN_RANDOM, 0, 6, 0, 0, 0}));
  std::vector<uint8_t> status(4);
  ASSERT_TRUE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  // Echo, result and the length 6 low byte first.
  EXPECT_EQ(status, (std::vector<uint8_t>{KEY_GEN_RANDOM, RT_OK, 6, 0}));
  std::vector<uint8_t> data(64);  // more than there is: the bytes there are
  ASSERT_TRUE(phase(0xEF, 0x03, devices::kScsiDataIn, data));
  EXPECT_EQ(data.size(), 6u);
  EXPECT_EQ(key->requests().back().param, 6);
}

TEST_F(Drive, RefusesWhatIsNotAKeyPhase) {
  std::vector<uint8_t> buf(36);
  EXPECT_FALSE(phase(0x12, 0x00, devices::kScsiDataIn, buf));                 // INQUIRY
  buf.assign(4, 0);
  // No send has happened yet, so there is no reply to report.
  EXPECT_FALSE(phase(0xEF, 0x02, devices::kScsiDataIn, buf));                 // status before a request
  EXPECT_FALSE(phase(0xEF, 0x01, devices::kScsiDataIn, buf, {1, 0, 0, 0}));  // a request the wrong way
  EXPECT_FALSE(phase(0xEF, 0x04, devices::kScsiDataIn, buf));
  // None of the refused phases reached the key.
  EXPECT_TRUE(key->requests().empty());
}

TEST_F(Drive, AnsweringTheModulesDeviceInformationRequestChangesNothing) {
  std::vector<uint8_t> none;
  // DevLink's request: EF 01 04 00 00 00, no payload.
  ASSERT_TRUE(phase(0xEF, 0x01, devices::kScsiDataOut, none, {CMD_GET_DEV_INFO, 0, 0, 0}));
  std::vector<uint8_t> status(4);
  ASSERT_TRUE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  // The code is not one the key serves, so it must answer with a refusal and change no state.
  EXPECT_NE(status[1], RT_OK);
  EXPECT_TRUE(key->download_flag);
  EXPECT_FALSE(key->has_rsa_key());
}

TEST_F(Drive, FailedPhasesAndAVanishedKey) {
  std::vector<uint8_t> none, status(4);
  // The next two status fetches fail; the third still finds the kept reply.
  drive->fail_phase(KEY_CDB_STATUS, 2);
  ASSERT_TRUE(phase(0xEF, 0x01, devices::kScsiDataOut, none, {KEY_GET_DEVICE_INFO}));
  EXPECT_FALSE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  EXPECT_FALSE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  EXPECT_TRUE(phase(0xEF, 0x02, devices::kScsiDataIn, status));

  // Once absent, sends fail and opening the drive gives an invalid handle; only the first send was
  // recorded.
  drive->present = false;
  EXPECT_FALSE(phase(0xEF, 0x01, devices::kScsiDataOut, none, {KEY_GET_DEVICE_INFO}));
  EXPECT_EQ(bus.open(devices::drive_path('K'), &open_error), devices::kInvalidHandle);
  EXPECT_EQ(key->requests().size(), 1u);
}

TEST_F(Drive, CutPhasesMoveNoMoreThanTheirBytes) {
  drive->cut_phase(KEY_CDB_SEND, 2);
  drive->cut_phase(KEY_CDB_STATUS, 3);
  drive->cut_phase(KEY_CDB_DATA, 5);
  std::vector<uint8_t> payload = {0x00, 0x01, 0x20, 0x00};  // READ_INFO at 0x100, 32 bytes
  // The CDB announces four payload bytes but the send keeps two, so the key refuses with
  // RT_PARAM_ERR.
  ASSERT_TRUE(phase(0xEF, 0x01, devices::kScsiDataOut, payload, {KEY_READ_INFO, 0, 0, 0, 4, 0}));
  EXPECT_EQ(payload.size(), 2u) << "the send took two bytes of its payload";
  EXPECT_EQ(key->requests().back().payload, (std::vector<uint8_t>{0x00, 0x01}));
  std::vector<uint8_t> status(4);
  ASSERT_TRUE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  // The status cut of 3 gives echo, result and the low length byte 0.
  EXPECT_EQ(status, (std::vector<uint8_t>{KEY_READ_INFO, RT_PARAM_ERR, 0})) << "three of the four bytes";

  // Raising the cuts lets the empty send and the full status through; the data cut of 5 stays.
  drive->cut_phase(KEY_CDB_SEND, 64);
  drive->cut_phase(KEY_CDB_STATUS, 4);
  std::vector<uint8_t> none;
  ASSERT_TRUE(phase(0xEF, 0x01, devices::kScsiDataOut, none, {KEY_GET_DEVICE_INFO}));
  status.assign(4, 0xCC);
  ASSERT_TRUE(phase(0xEF, 0x02, devices::kScsiDataIn, status));
  EXPECT_EQ(status, (std::vector<uint8_t>{KEY_GET_DEVICE_INFO, RT_OK, 32, 0}));
  std::vector<uint8_t> data(32);
  ASSERT_TRUE(phase(0xEF, 0x03, devices::kScsiDataIn, data));
  // Five bytes of the default version text, the start of the 32-byte device information.
  EXPECT_EQ(data, (std::vector<uint8_t>{'N', 'K', 'E', 'Y', ' '}));
}

}  // namespace
