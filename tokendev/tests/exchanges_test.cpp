// The bytes of every export's exchange with the key: the request's CDB and payload, the status
// phase and the data phase, with the fixed pass-through fields checked on every phase.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "bench.h"
#include "key_guard_word.h"

namespace {

using bench::bytes;
using bench::kDataCdb;
using bench::kStatusCdb;
using bench::send_cdb;

// FIPS-197 appendix C.1: AES-128, the key 00 01 .. 0F.
const std::vector<uint8_t> kAesKey = bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                            0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f});
// Plaintext block of the same FIPS-197 vector.
const std::vector<uint8_t> kAesPlain = bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
// Expected ciphertext. The NK_SM1Encry row requires the simulated key's SM1 to turn kAesPlain
// under kAesKey into this block.
const std::vector<uint8_t> kAesCipher = bytes({0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                               0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a});

// a is taken by value, so appending b never alters the caller's vector.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Byte i is start + 7*i truncated to 8 bits; pattern(32, 0x40) begins 0x40, 0x47, 0x4E.
std::vector<uint8_t> pattern(std::size_t n, uint8_t start) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * 7);
  return out;
}

// The first `n` random bytes of a fresh key with the bench key's seed.
std::vector<uint8_t> fresh_random(uint16_t n) {
  // Serving KEY_GEN_RANDOM directly on a new key, without the bus, yields the bytes the row's
  // freshly made bench key returns for its first random request.
  sim::SecurityKey fresh;
  return fresh.serve(sim::KeyRequest{KEY_GEN_RANDOM, n, 0, {}}).data;
}

// One row of the exchange table: an export, an optional setup run after opening, and the exact
// bytes expected in each phase.
struct Exchange {
  const char* name;
  std::function<void(void* h, sim::SecurityKey& key)> setup;  // may be empty
  std::function<int(void* h, uint8_t* out, int* outLen)> call;
  std::vector<uint8_t> send;                         // CDB of the send phase
  std::vector<uint8_t> payload;                      // its data out
  uint16_t reply_len;                                // length announced by the status
  std::function<std::vector<uint8_t>(sim::SecurityKey&)> reply;  // expected data; empty: any
  std::optional<int> out_len;                        // *outLen afterwards, for calls with one
};

class Exchanges : public bench::KeyBench {};

// The send CDB is EF 01, the command code, a zero byte, the 16-bit parameter and the 16-bit
// payload length (both little-endian), and two zeros. NK_ReadInfo's row spells this out: code
// 0x0D, parameter 0, and payload length 4 for its offset and length.
TEST_F(Exchanges, EveryExportFramesItsRequestAndFetchesStatusThenData) {
  const auto block = pattern(128, 3);
  // WriteInfo's payload is a 4-byte header (offset 0x1F10 as 10 1F, length 5 as 05 00) followed by
  // the data, giving a length of 9. SM1Encry's parameter is its input length, 16.
  const std::vector<Exchange> table = {
      {"NK_GetDeviceInfo", {}, [](void* h, uint8_t* out, int*) { return NK_GetDeviceInfo(h, out); },
       send_cdb(1, 0, 0), {}, 32,
       [](sim::SecurityKey& k) { auto i = k.device_info(); return std::vector<uint8_t>(i.begin(), i.end()); }, {}},
      {"NK_GenRandomNum", {}, [](void* h, uint8_t* out, int*) { return NK_GenRandomNum(h, out, 8); },
       send_cdb(2, 8, 0), {}, 8, [](sim::SecurityKey&) { return fresh_random(8); }, {}},
      {"NK_ReadInfo",
       [](void*, sim::SecurityKey& k) {
         // Seeds the key's info area at offset 0x100 so the read has known bytes to return.
         const auto p = pattern(32, 0x40);
         std::copy(p.begin(), p.end(), k.info_area.begin() + 0x100);
       },
       [](void* h, uint8_t* out, int*) { return NK_ReadInfo(h, out, 0x100, 32); },
       bytes({0xEF, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x04, 0x00, 0, 0}), bytes({0x00, 0x01, 0x20, 0x00}), 32,
       [](sim::SecurityKey&) { return pattern(32, 0x40); }, {}},
      {"NK_WriteInfo", {},
       [](void* h, uint8_t*, int*) {
         const auto d = bytes({0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
         return NK_WriteInfo(h, d.data(), 0x1F10, 5);
       },
       send_cdb(12, 0, 9), bytes({0x10, 0x1F, 0x05, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), 0, {}, {}},
      {"NK_GenerateRSAKey", {}, [](void* h, uint8_t*, int*) { return NK_GenerateRSAKey(h, 1024); },
       send_cdb(3, 1024, 0), {}, 0, {}, {}},
      {"NK_RSAPublicOPT", [](void* h, sim::SecurityKey&) { ASSERT_EQ(NK_GenerateRSAKey(h, 1024), 0); },
       [&](void* h, uint8_t* out, int* n) { return NK_RSAPublicOPT(h, block.data(), 128, out, n); },
       send_cdb(4, 0, 128), block, 128, {}, 128},
      {"NK_RSAPrivateOPT", [](void* h, sim::SecurityKey&) { ASSERT_EQ(NK_GenerateRSAKey(h, 1024), 0); },
       [&](void* h, uint8_t* out, int* n) { return NK_RSAPrivateOPT(h, block.data(), 128, out, n); },
       send_cdb(5, 0, 128), block, 128, {}, 128},
      {"NK_SetSM1Key", {}, [](void* h, uint8_t*, int*) { return NK_SetSM1Key(h, kAesKey.data(), 16); },
       send_cdb(6, 0, 16), kAesKey, 0, {}, {}},
      {"NK_SM1Encry", [](void* h, sim::SecurityKey&) { ASSERT_EQ(NK_SetSM1Key(h, kAesKey.data(), 16), 0); },
       [](void* h, uint8_t* out, int* n) { return NK_SM1Encry(h, kAesPlain.data(), 16, out, n); },
       bytes({0xEF, 0x01, 0x07, 0x00, 0x10, 0x00, 0x10, 0x00, 0, 0}), kAesPlain, 16,
       [](sim::SecurityKey&) { return kAesCipher; }, 16},
      {"NK_SM1Decry", [](void* h, sim::SecurityKey&) { ASSERT_EQ(NK_SetSM1Key(h, kAesKey.data(), 16), 0); },
       [](void* h, uint8_t* out, int* n) {
         const auto twice = concat(kAesCipher, kAesCipher);
         return NK_SM1Decry(h, twice.data(), 32, out, n);
       },
       send_cdb(8, 32, 32), concat(kAesCipher, kAesCipher), 32,
       [](sim::SecurityKey&) { return concat(kAesPlain, kAesPlain); }, 32},
      {"NK_SM1XNEncry", {}, [](void* h, uint8_t*, int*) { return NK_SM1XNEncry(h, 0x1234); },
       send_cdb(9, 0x1234, 0), {}, 0, {}, {}},
      {"NK_SM1XNDecry", {}, [](void* h, uint8_t*, int*) { return NK_SM1XNDecry(h, 5); },
       send_cdb(10, 5, 0), {}, 0, {}, {}},
      {"NK_RandXN", {}, [](void* h, uint8_t*, int*) { return NK_RandXN(h, 0xBEEF); },
       send_cdb(11, 0xBEEF, 0), {}, 0, {}, {}},
      {"NK_Update", {}, [](void* h, uint8_t*, int*) { return NK_Update(h); },
       send_cdb(16, 0, 4),
       bytes({KEY_GUARD_WORD & 0xFF, (KEY_GUARD_WORD >> 8) & 0xFF, (KEY_GUARD_WORD >> 16) & 0xFF,
              KEY_GUARD_WORD >> 24}),
       0, {}, {}},
  };

  // Each row gets a new key and an emptied bus, so RSA keys, SM1 keys and the random stream never
  // carry over from a previous row.
  for (const Exchange& x : table) {
    SCOPED_TRACE(x.name);
    key = std::make_shared<sim::SecurityKey>();
    bus.clear();
    void* h = open_key();
    // Setup runs before the trace is cleared, so any exchanges it makes are not counted in
    // phases().
    if (x.setup) x.setup(h, *key);
    bus.clear_trace();
    // The 0xCC fill exposes any write past the reply length (checked at the end of the loop). The
    // -1 in out_len shows whether a call without an out length touched it.
    std::vector<uint8_t> out(256, 0xCC);
    int out_len = -1;
    EXPECT_EQ(x.call(h, out.data(), &out_len), 0);

    const auto p = phases();
    // Three phases when the status announces data, two when it announces none.
    ASSERT_EQ(p.size(), x.reply_len > 0 ? 3u : 2u);
    EXPECT_EQ(p[0].cdb, x.send);
    EXPECT_EQ(p[0].direction, devices::kScsiDataOut);
    EXPECT_EQ(p[0].length, x.payload.size());
    EXPECT_EQ(p[0].data, x.payload);
    EXPECT_EQ(p[1].cdb, kStatusCdb);
    EXPECT_EQ(p[1].direction, devices::kScsiDataIn);
    EXPECT_EQ(p[1].length, 4u);
    // Status is the echoed command code, result 0, and the reply length as 16 bits little-endian.
    // For 8 random bytes this is 02 00 08 00.
    EXPECT_EQ(p[1].data, bytes({x.send[2], 0x00, x.reply_len & 0xFF, x.reply_len >> 8}));
    if (x.reply_len > 0) {
      EXPECT_EQ(p[2].cdb, kDataCdb);
      EXPECT_EQ(p[2].direction, devices::kScsiDataIn);
      EXPECT_EQ(p[2].length, x.reply_len);
      // The data phase's bytes are exactly what the caller's buffer received.
      EXPECT_EQ(p[2].data, std::vector<uint8_t>(out.begin(), out.begin() + x.reply_len));
      if (x.reply) {
        EXPECT_EQ(p[2].data, x.reply(*key));
      }
    }
    if (x.out_len) {
      EXPECT_EQ(out_len, *x.out_len);
    } else {
      EXPECT_EQ(out_len, -1);
    }
    // Nothing at or past reply_len was written; for zero-length replies the whole buffer is
    // untouched.
    EXPECT_TRUE(std::all_of(out.begin() + x.reply_len, out.end(), [](uint8_t b) { return b == 0xCC; }));
  }
}

// Round trip through the info area: the bytes land at 0x800 up to 0x828 (0x800 + 40) and read back
// unchanged.
TEST_F(Exchanges, WrittenInfoBytesLandAtTheirOffset) {
  void* h = open_key();
  const auto d = pattern(40, 9);
  ASSERT_EQ(NK_WriteInfo(h, d.data(), 0x0800, 40), 0);
  EXPECT_EQ(std::vector<uint8_t>(key->info_area.begin() + 0x800, key->info_area.begin() + 0x828), d);
  std::vector<uint8_t> back(40);
  ASSERT_EQ(NK_ReadInfo(h, back.data(), 0x0800, 40), 0);
  EXPECT_EQ(back, d);
}

TEST_F(Exchanges, OpeningProbesTheDriveWithTheDeviceInformationRequest) {
  // Attaches the bench key as a removable drive at the bench's key letter, which the trace shows
  // as K, so the probe that opening makes is itself traced.
  drive = sim::attach_key_drive(bus, bench::kKeyDrive, devices::DriveType::Removable, key);
  void* h = nullptr;
  // A nonzero first argument (7) still finds the key.
  ASSERT_EQ(NK_OpenDevice(7, &h), 1);
  const auto opens = bus.trace_of(devices::SimOp::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, "\\\\.\\K:");
  const auto p = phases();
  ASSERT_EQ(p.size(), 3u);
  // The probe is a device-information request with parameter 0 and no payload, and it fetches the
  // full kDeviceInfoSize reply.
  EXPECT_EQ(p[0].cdb, send_cdb(KEY_GET_DEVICE_INFO, 0, 0));
  EXPECT_EQ(p[1].cdb, kStatusCdb);
  EXPECT_EQ(p[2].cdb, kDataCdb);
  EXPECT_EQ(p[2].length, sim::SecurityKey::kDeviceInfoSize);
  EXPECT_EQ(NK_CloseDevice(h), 1);
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

}  // namespace
