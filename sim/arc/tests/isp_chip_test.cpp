// The chip's update mode from the host's side of its pipes: the flash operations it journals as
// its own, the packets and ranges it refuses, and the restart that waits for the answer to be read.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/sim_bus.h"
#include "isp_protocol.h"
#include "printers.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/memory_map.h"
#include "sim/arc/target.h"

namespace simarc {
namespace {

using Bytes = std::vector<uint8_t>;

// Programs four bytes that straddle 0x2000, then programs them again with a second pattern. Reads
// show an AND of the two, for example 0x34 & 0x0F = 0x04, while the bytes under 0xFF keep their
// first value.
TEST(IspFlash, EraseAndProgramReachBothFlashesAndOnlyInternalFlashIsJournalled) {
  MemoryMap m;
  m.turn_flash_journal_on();
  const Bytes data = {0x12, 0x34, 0xF0, 0x0F};
  ASSERT_TRUE(m.isp_program(ARC_FLASH_BASE + 0x1FFE, data.data(), 4));
  const Bytes over = {0xFF, 0x0F, 0xFF, 0xFF};
  ASSERT_TRUE(m.isp_program(ARC_FLASH_BASE + 0x1FFE, over.data(), 4));
  Bytes got(4);
  ASSERT_TRUE(m.probe_read(ARC_FLASH_BASE + 0x1FFE, got.data(), 4));
  EXPECT_EQ(got, (Bytes{0x12, 0x04, 0xF0, 0x0F})) << "programming only clears bits";
  // This program into the SQI flash succeeds, but the journal below holds only internal-flash
  // records.
  ASSERT_TRUE(m.isp_program(ARC_SQI_BASE + 0x10, data.data(), 4));
  // An erase reaches every page the range touches, and no further.
  ASSERT_TRUE(m.isp_erase(ARC_FLASH_BASE + 0x1FFF, 2));
  ASSERT_TRUE(m.probe_read(ARC_FLASH_BASE + 0x1FFE, got.data(), 4));
  EXPECT_EQ(got, Bytes(4, 0xFF));
  ASSERT_TRUE(m.isp_erase(ARC_SQI_BASE, 1));
  ASSERT_TRUE(m.probe_read(ARC_SQI_BASE + 0x10, got.data(), 4));
  EXPECT_EQ(got, Bytes(4, 0xFF));

  // Each record is writer, kind and a half-open range. A program keeps its exact bytes (0x1FFE + 4
  // = 0x2002), while an erase is widened to whole pages.
  const std::vector<FlashRecord> want = {
      {FlashWriter::Isp, FlashChange::Program, ARC_FLASH_BASE + 0x1FFE, ARC_FLASH_BASE + 0x2002},
      {FlashWriter::Isp, FlashChange::Program, ARC_FLASH_BASE + 0x1FFE, ARC_FLASH_BASE + 0x2002},
      {FlashWriter::Isp, FlashChange::Erase, ARC_FLASH_BASE + 0x1000, ARC_FLASH_BASE + 0x3000}};
  EXPECT_EQ(m.flash_journal(), want);
}

// RAM, a range running 4 bytes past either flash's end, and a zero count are refused by both
// calls. After that, with both fault knobs set, even an in-range erase and program return false.
TEST(IspFlash, RangesOutsideTheFlashesAndFaultKnobsChangeNothing) {
  MemoryMap m;
  m.turn_flash_journal_on();
  const Bytes data(8, 0);
  const struct {
    const char* name;
    uint32_t addr, count;
  } outside[] = {{"RAM", ARC_RAM_BASE, 8},
                 {"across the internal flash's end", ARC_FLASH_BASE + ARC_FLASH_SIZE - 4, 8},
                 {"across the SQI flash's end", ARC_SQI_BASE + ARC_SQI_SIZE - 4, 8},
                 {"empty", ARC_FLASH_BASE, 0}};
  for (const auto& c : outside) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(m.isp_program(c.addr, data.data(), c.count));
    EXPECT_FALSE(m.isp_erase(c.addr, c.count));
  }
  m.faults().erase_fails = true;
  m.faults().program_fails = true;
  EXPECT_FALSE(m.isp_erase(ARC_FLASH_BASE, 4));
  EXPECT_FALSE(m.isp_program(ARC_FLASH_BASE, data.data(), 4));
  // The refused and faulted calls leave no journal record, and the flash still reads erased.
  EXPECT_TRUE(m.flash_journal().empty());
  Bytes got(4);
  ASSERT_TRUE(m.probe_read(ARC_FLASH_BASE, got.data(), 4));
  EXPECT_EQ(got, Bytes(4, 0xFF));
}

// The chip on a bus, driven by hand through its pipes.
class IspChipTest : public ::testing::Test {
 protected:
  // The pipes are opened by appending pipe names to this path, so it must match the name
  // attach_usb registers.
  static constexpr const char* kPath = "\\\\?\\usb#vid_7a41&pid_0101#T#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
  Target target;
  // The chip drives the fixture's target, so its restarts show up in target.core().
  std::shared_ptr<IspChip> chip = std::make_shared<IspChip>(target);
  devices::SimBus bus;
  devices::Handle out = devices::kInvalidHandle, in = devices::kInvalidHandle;

  // The chip must be attached before the pipes can be opened. Requests are written to out and
  // replies are read from in.
  void SetUp() override {
    chip->attach_usb(bus, kPath);
    uint32_t error = 0;
    out = bus.open(std::string(kPath) + "\\PIPE01", &error);
    in = bus.open(std::string(kPath) + "\\PIPE01\\PIPE00", &error);
    ASSERT_TRUE(devices::valid_handle(out) && devices::valid_handle(in));
  }

  // Builds the command header for the payload's length with mp_make_request, appends the payload,
  // and writes it all in one bus write.
  void send(uint8_t cmd, const Bytes& payload) {
    Bytes request(TPCCMD_SIZE);
    mp_make_request(reinterpret_cast<TPCCmd*>(request.data()), cmd, static_cast<uint16_t>(payload.size()));
    request.insert(request.end(), payload.begin(), payload.end());
    uint32_t done = 0;
    ASSERT_TRUE(bus.write(out, request.data(), static_cast<uint32_t>(request.size()), &done));
  }
  // Reads n bytes of the reply stream.
  Bytes receive(uint32_t n) {
    Bytes b(n);
    uint32_t done = 0;
    EXPECT_TRUE(bus.read(in, b.data(), n, &done));
    b.resize(done);
    return b;
  }
  // Payload for erase and read: the address and length, each at its own offset.
  static Bytes range(uint32_t addr, uint32_t length) {
    Bytes p(ISP_RANGE_SIZE);
    isp_put_u32(&p[ISP_ADDRESS], addr);
    isp_put_u32(&p[ISP_LENGTH], length);
    return p;
  }
};

// The restart's four-byte answer is read in two halves. The restart count and the halted core only
// change once the last two bytes are taken.
TEST_F(IspChipTest, TheRestartComesOnlyAfterTheAnswerIsReadWhole) {
  send(ISP_CMD_RESTART, {});
  EXPECT_EQ(chip->restarts(), 0u);
  EXPECT_EQ(target.core().state(), RunState::Halted);
  EXPECT_EQ(receive(2), (Bytes{ISP_CMD_RESTART, RT_OK}));
  EXPECT_EQ(chip->restarts(), 0u) << "half the answer is still waiting";
  EXPECT_EQ(receive(2), (Bytes{0, 0}));
  EXPECT_EQ(chip->restarts(), 1u);
  EXPECT_EQ(target.core().state(), RunState::Running);
  EXPECT_EQ(target.core().pc(), ARC_BOOT_ROM_BASE) << "from the boot code";
}

// Each case expects a four-byte answer that echoes the command with its status and a zero length.
// Only the block-sized write is accepted, so write_packets logs a single entry.
TEST_F(IspChipTest, RequestsItRefuses) {
  chip->turn_log_on();
  // One data byte over kBlockSize after the write header, with the flash address at offset 0.
  Bytes too_long(ISP_WRITE_DATA + IspChip::kBlockSize + 1, 0);
  isp_put_u32(too_long.data(), ARC_FLASH_BASE);
  Bytes largest(ISP_WRITE_DATA + IspChip::kBlockSize, 0);
  isp_put_u32(largest.data(), ARC_FLASH_BASE);
  Bytes in_ram(ISP_WRITE_DATA + 4, 0);
  isp_put_u32(in_ram.data(), ARC_RAM_BASE);
  const struct {
    const char* name;
    uint8_t cmd;
    Bytes payload;
    uint8_t sw;
  } cases[] = {
      {"a module's capture", CMD_DIY, {MP_SUB_GET_IMAGE}, RT_COMMAND_ERR},
      {"the module's configuration", CMD_GET_DEV_CONFIG, {}, RT_COMMAND_ERR},
      {"a packet over the block size", ISP_CMD_WRITE, too_long, RT_PARAM_ERR},
      {"a packet of the block size", ISP_CMD_WRITE, largest, RT_OK},
      {"a write without data", ISP_CMD_WRITE, Bytes(ISP_WRITE_DATA, 0), RT_PARAM_ERR},
      {"a write into RAM", ISP_CMD_WRITE, in_ram, RT_PARAM_ERR},
      {"an erase of RAM", ISP_CMD_ERASE, range(ARC_RAM_BASE, 4), RT_PARAM_ERR},
      {"an erase with a short payload", ISP_CMD_ERASE, Bytes(4, 0), RT_PARAM_ERR},
      {"a read over the block size", ISP_CMD_READ, range(ARC_FLASH_BASE, IspChip::kBlockSize + 1), RT_PARAM_ERR},
      {"a read past the SQI flash", ISP_CMD_READ, range(ARC_SQI_BASE + ARC_SQI_SIZE - 2, 4), RT_PARAM_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.cmd, c.payload);
    EXPECT_EQ(receive(TRESPOND_SIZE), (Bytes{c.cmd, c.sw, 0, 0}));
  }
  EXPECT_EQ(chip->write_packets(), std::vector<uint32_t>{IspChip::kBlockSize});
}

TEST_F(IspChipTest, ReadsAnsweredShortAndWritesRefusedOnRequest) {
  chip->turn_log_on();
  Bytes write(ISP_WRITE_DATA + 8, 0x5A);
  isp_put_u32(write.data(), ARC_FLASH_BASE);
  // With refused_write = 2, the second write is answered RT_WRITE_ERR. The first data byte drops
  // by one each pass, giving 0x59, 0x58 and 0x57.
  chip->refused_write = 2;
  for (uint8_t sw : {RT_OK, RT_WRITE_ERR, RT_OK}) {
    write[ISP_WRITE_DATA] = static_cast<uint8_t>(write[ISP_WRITE_DATA] - 1);
    send(ISP_CMD_WRITE, write);
    EXPECT_EQ(receive(TRESPOND_SIZE), (Bytes{ISP_CMD_WRITE, sw, 0, 0}));
  }
  Bytes flash(8);
  ASSERT_TRUE(target.memory().probe_read(ARC_FLASH_BASE, flash.data(), 8));
  // The flash starts erased, so the first write leaves 0x59 and the third ANDs in 0x57 (0x51). The
  // refused packet is still logged, giving three entries.
  EXPECT_EQ(flash[0], 0x59 & 0x57) << "the first and third write programmed, the second nothing";
  EXPECT_EQ(chip->write_packets().size(), 3u);

  // read_reply_bytes = 1 caps the data sent after the header, which still announces 8 in its
  // length bytes. The one byte sent is at ARC_FLASH_BASE + 1, untouched by the writes and still
  // 0x5A.
  chip->read_reply_bytes = 1;
  send(ISP_CMD_READ, range(ARC_FLASH_BASE + 1, 8));
  EXPECT_EQ(receive(TRESPOND_SIZE), (Bytes{ISP_CMD_READ, RT_OK, 8, 0})) << "the whole range announced";
  EXPECT_EQ(receive(8), (Bytes{0x5A})) << "one byte of it sent";
}

// A chip that serves a program for as long as it runs keeps no log; the write it is to refuse is
// counted all the same, from the last clear_log().
TEST_F(IspChipTest, TheLogIsOffUntilATestTurnsItOnAndWritesAreRefusedByTheirNumberEitherWay) {
  Bytes write(ISP_WRITE_DATA + 8, 0);
  isp_put_u32(write.data(), ARC_FLASH_BASE);
  chip->refused_write = 2;
  for (uint8_t sw : {RT_OK, RT_WRITE_ERR, RT_OK}) {
    send(ISP_CMD_WRITE, write);
    EXPECT_EQ(receive(TRESPOND_SIZE), (Bytes{ISP_CMD_WRITE, sw, 0, 0}));
  }
  EXPECT_TRUE(chip->commands().empty());
  EXPECT_TRUE(chip->write_packets().empty());

  // After clear_log, the count of writes restarts, so with refused_write = 1 the very next write
  // is refused. Its 8-byte packet is logged because the log is now on.
  chip->clear_log();
  chip->turn_log_on();
  chip->refused_write = 1;
  send(ISP_CMD_WRITE, write);
  EXPECT_EQ(receive(TRESPOND_SIZE), (Bytes{ISP_CMD_WRITE, RT_WRITE_ERR, 0, 0})) << "the first since the clear";
  send(ISP_CMD_GET_ADDR, {});
  // The address reply is the response header followed by ISP_ADDR_SIZE bytes.
  EXPECT_EQ(receive(TRESPOND_SIZE + ISP_ADDR_SIZE).size(), TRESPOND_SIZE + ISP_ADDR_SIZE);
  EXPECT_EQ(chip->commands(), (Bytes{ISP_CMD_WRITE, ISP_CMD_GET_ADDR}));
  EXPECT_EQ(chip->write_packets(), std::vector<uint32_t>{8});
}

}  // namespace
}  // namespace simarc
