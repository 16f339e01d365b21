// NK_FormatCD: a file goes to the key's CD area in blocks of 2048 bytes, each with its index.
#include <filesystem>
#include <fstream>

#include "bench.h"
#include "scratch.h"

namespace {

using bench::send_cdb;

// Fixture adding a temporary directory for image files and a view of the blocks the key received.
class FormatCd : public bench::KeyBench {
 protected:
  platform::testing::TempDir dir;

  // Byte i is i*31 + i/2048 truncated to 8 bits, so the block number is mixed into the content and
  // a block stored at the wrong place would change cd_area().
  std::string write_file(const std::string& name, std::size_t size) {
    std::vector<uint8_t> content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 31 + i / 2048);
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(size));
    return path;
  }

  // (index, length) of every block the key received.
  std::vector<std::pair<int, int>> blocks() const {
    std::vector<std::pair<int, int>> out;
    // Any request other than KEY_FORMAT_CD fails the test.
    for (const auto& r : key->requests()) {
      EXPECT_EQ(r.code, KEY_FORMAT_CD);
      out.emplace_back(r.param, r.len);
    }
    return out;
  }
};

// Each case pairs a file size with the expected (index, length) blocks: full 2048-byte blocks,
// then a short last block only when the size is not a multiple of 2048.
TEST_F(FormatCd, AFileGoesAsFullBlocksAndAShortLastOne) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<int, int>> blocks;
  };
  const Case table[] = {
      {1, {{0, 1}}},
      {2048, {{0, 2048}}},
      {4096, {{0, 2048}, {1, 2048}}},
      {4097, {{0, 2048}, {1, 2048}, {2, 1}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.size);
    // A new key per case, so its request list and CD area begin empty.
    key = std::make_shared<sim::SecurityKey>();
    bus.clear();
    void* h = open_key();
    const std::string path = write_file("image.bin", c.size);
    EXPECT_EQ(NK_FormatCD(h, path.c_str()), 0);
    EXPECT_EQ(blocks(), c.blocks);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(key->cd_area(), content);
  }
}

TEST_F(FormatCd, TheLastBlockOfA4097ByteFileCarriesIndexTwoAndOneByte) {
  void* h = open_key();
  const std::string path = write_file("image.bin", 4097);
  ASSERT_EQ(NK_FormatCD(h, path.c_str()), 0);
  const auto p = phases();
  ASSERT_EQ(p.size(), 6u);  // send and status per block, no data phases
  // Phase 4 is the third block's send: code 0x0E, index 2 as the parameter, and payload length 1.
  EXPECT_EQ(p[4].cdb, bench::bytes({0xEF, 0x01, 0x0E, 0x00, 0x02, 0x00, 0x01, 0x00, 0, 0}));
  // The single byte is file byte 4096: 4096*31 + 4096/2048, that is 4096*31 + 2, truncated.
  EXPECT_EQ(p[4].data, std::vector<uint8_t>{static_cast<uint8_t>(4096 * 31 + 2)});
  EXPECT_EQ(p[0].cdb, send_cdb(KEY_FORMAT_CD, 0, 2048));
  EXPECT_EQ(p[2].cdb, send_cdb(KEY_FORMAT_CD, 1, 2048));
}

// Four thousand ninety-seven bytes make three blocks. The default first reply passes block 0,
// block 1 gets RT_WRITE_ERR, and block 2 is never sent.
TEST_F(FormatCd, AnErrorOnABlockIsReturnedAtOnceAndNoLaterBlockIsSent) {
  void* h = open_key();
  const std::string path = write_file("image.bin", 4097);
  key->script_reply({});
  key->script_reply({RT_WRITE_ERR, {}, {}});
  EXPECT_EQ(NK_FormatCD(h, path.c_str()), RT_WRITE_ERR);
  EXPECT_EQ(blocks(), (std::vector<std::pair<int, int>>{{0, 2048}, {1, 2048}}));

  key->clear_requests();
  // A failed send phase gives RT_PACKAGE_ERR before the key records any request.
  drive->fail_phase(KEY_CDB_SEND);
  EXPECT_EQ(NK_FormatCD(h, path.c_str()), RT_PACKAGE_ERR);
  EXPECT_TRUE(key->requests().empty());
}

// Two thousand forty-nine bytes make two blocks, and the second block's RT_DATA_FULL is what the
// call returns.
TEST_F(FormatCd, TheLastBlocksResultIsTheCallsResult) {
  void* h = open_key();
  const std::string path = write_file("image.bin", 2049);
  key->script_reply({});
  key->script_reply({RT_DATA_FULL, {}, {}});
  EXPECT_EQ(NK_FormatCD(h, path.c_str()), RT_DATA_FULL);
}

// An empty file succeeds with no SCSI traffic. A missing file, a folder and a null path all give
// RT_FAIL, also with none.
TEST_F(FormatCd, EmptyMissingAndUnnamedFiles) {
  void* h = open_key();
  const std::string empty = write_file("empty.bin", 0);
  EXPECT_EQ(NK_FormatCD(h, empty.c_str()), 0);
  EXPECT_EQ(NK_FormatCD(h, dir.file("missing.bin").c_str()), RT_FAIL);
  EXPECT_EQ(NK_FormatCD(h, dir.path().c_str()), RT_FAIL);  // a folder
  EXPECT_EQ(NK_FormatCD(h, nullptr), RT_FAIL);
  EXPECT_TRUE(bus.trace_of(devices::SimOp::Scsi).empty());
}

TEST_F(FormatCd, AFileWhoseBlockIndexWouldWrapIsRefusedBeforeAnyBlock) {
  void* h = open_key();
  // Sparse files: nothing is written to disk.
  for (const long long size : {NK_FORMAT_CD_MAX + 1, NK_FORMAT_CD_MAX * 2}) {
    SCOPED_TRACE(size);
    // The file is created empty and then resized, so the size check runs on a file whose bytes
    // were never written.
    const std::string path = write_file("huge.bin", 0);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
    // Both sizes are refused with RT_PARAM_ERR before the first block is sent.
    EXPECT_EQ(NK_FormatCD(h, path.c_str()), RT_PARAM_ERR);
    EXPECT_TRUE(key->requests().empty());
  }
}

}  // namespace
