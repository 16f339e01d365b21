// SensorLink's sensor calls against the scripted module, through DevLink's pass-through call.
#include <gtest/gtest.h>

#include <cstring>

#include "bench.h"
#include "module_protocol.h"
#include "sensor_calls.h"
#include "sensorlink/sensorlink.h"

using namespace bench;
using namespace sensorlink;
using Bytes = std::vector<uint8_t>;

namespace {

// payloads() reduces the module's request log to each sub-command's bytes, in order, so a test can
// compare the exact traffic.
class SensorCallTest : public OpenModuleBench {
 protected:
  std::vector<Bytes> payloads() const {
    std::vector<Bytes> out;
    for (const auto& r : module->requests()) out.push_back(r.payload);
    return out;
  }
};

// The pattern (i * 31) % 253 makes neighbouring chunks differ, so a chunk sent from the wrong
// offset is caught; the two bytes at CALIB_RECORD_THRESHOLD are what the module takes up as its
// thresholds after an upload.
Bytes calibration_record() {
  Bytes record(CALIB_RECORD_SIZE);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>((i * 31) % 253);
  record[CALIB_RECORD_THRESHOLD] = 0x2A;
  record[CALIB_RECORD_THRESHOLD + 1] = 0x11;
  return record;
}

// Guard bytes after an output buffer of `size`.
struct Guarded {
  // 16 bytes of 0xEE follow the buffer; guard_intact checks only those, while untouched checks the
  // buffer too, for calls that must write nothing.
  explicit Guarded(std::size_t size) : size(size), bytes(size + 16, 0xEE) {}
  uint8_t* data() { return bytes.data(); }
  bool guard_intact() const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(), [](uint8_t b) { return b == 0xEE; });
  }
  bool untouched() const { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xEE; }); }
  std::size_t size;
  Bytes bytes;
};

}  // namespace

TEST_F(SensorCallTest, FrameCapture) {
  Guarded frame(MP_FRAME_SIZE);
  EXPECT_EQ(get_img_src(h, frame.data()), 0);
  EXPECT_TRUE(std::equal(module->frame.begin(), module->frame.end(), frame.bytes.begin()));
  EXPECT_TRUE(frame.guard_intact());
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0x01}}));
  EXPECT_EQ(debug, "");  // frame captures write no debug line

  // A one-byte reply is not longer than a frame, so it is refused, and its last byte 1 is the
  // result.
  module->finger_arrives = false;  // the fail answer [1]
  EXPECT_EQ(get_img_src(h, frame.data()), 1);
  module->script_reply({RT_OK, {7}});  // a nonzero last byte is the result
  EXPECT_EQ(get_img_src(h, frame.data()), 7);
  // 6912 bytes is not more than MP_FRAME_SIZE, so the reply is refused; its last byte is 0, which
  // turns into the result 1.
  module->script_reply({RT_OK, Bytes(6912, 0)});  // the frame without its status byte
  EXPECT_EQ(get_img_src(h, frame.data()), 1);
  // A failing transfer returns DevLink's result before the reply is looked at.
  module->script_reply({RT_COMMAND_ERR, {}});
  EXPECT_EQ(get_img_src(h, frame.data()), RT_COMMAND_ERR);
  // With finger_arrives still false the answer is again [1], so a null buffer gets 1 as well: the
  // reply is tested before any copy.
  EXPECT_EQ(get_img_src(h, nullptr), 1);  // the check still runs without a buffer
}

// For each record call, a reply of record + 2 bytes ending in 0 is refused, because n - 1 = record
// + 1 exceeds the record (a frame: 6914 bytes gives 6913 > 6912); a reply of exactly record + 1
// bytes is accepted and fills exactly record bytes.
TEST_F(SensorCallTest, RepliesLongerThanTheRecordAreRefusedUncopied) {
  // A module with the larger sensor answers a frame capture with 13824 + 1 bytes.
  const struct {
    const char* call;
    int (*run)(void* h, uint8_t* out, int* len);
    uint32_t record;
  } cases[] = {
      {"frame", [](void* h, uint8_t* out, int*) { return get_img_src(h, out); }, MP_FRAME_SIZE},
      {"stored record", [](void* h, uint8_t* out, int*) { return get_adjust_img(h, out); }, CALIB_RECORD_READ_SIZE},
      {"gain check", get_adj_data0, MP_ADJ_DATA0_SIZE},
      {"capture with extras", get_adj_data1, MP_ADJ_DATA1_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Bytes longer(c.record + 2, 0x11);
    longer.back() = 0;
    module->script_reply({RT_OK, longer});
    Guarded out(c.record + 8);
    int len = -5;
    EXPECT_EQ(c.run(h, out.data(), &len), 1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(len, -5);

    Bytes exact(c.record + 1, 0x22);
    exact.back() = 0;
    module->script_reply({RT_OK, exact});
    EXPECT_EQ(c.run(h, out.data(), &len), 0);
    EXPECT_EQ(out.bytes[c.record - 1], 0x22);
    EXPECT_EQ(out.bytes[c.record], 0xEE);
  }
  // 13825 bytes, the larger frame plus a status byte, exceeds the 6912-byte frame and is refused
  // without any copy.
  module->script_reply({RT_OK, Bytes(13825, 0)});
  Guarded frame(MP_FRAME_SIZE);
  EXPECT_EQ(get_img_src(h, frame.data()), 1);
  EXPECT_TRUE(frame.untouched());
}

TEST_F(SensorCallTest, StoredRecordAndTheChunkedUpload) {
  Guarded record_out(CALIB_RECORD_READ_SIZE);
  // No record has been uploaded yet, so the read gives 209 and writes nothing.
  EXPECT_EQ(get_adjust_img(h, record_out.data()), QVH_NO_CALIB_DATA);
  EXPECT_TRUE(record_out.untouched());

  const Bytes record = calibration_record();
  module->clear_log();
  // CALIB_RECORD_SIZE bytes go out as 7 chunks, 6 x 1024 + 792; each payload is 0xF9, the chunk
  // index, the size as two big-endian bytes, then the data.
  EXPECT_EQ(set_adj_data1(h, record.data(), static_cast<int>(record.size())), 0);
  const auto sent = payloads();
  ASSERT_EQ(sent.size(), 7u);
  for (uint8_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(int(i));
    const uint16_t size = i < 6 ? 1024 : 792;
    ASSERT_EQ(sent[i].size(), 4u + size);
    EXPECT_EQ(Bytes(sent[i].begin(), sent[i].begin() + 4),
              Bytes({0xF9, i, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)}));
    EXPECT_TRUE(std::equal(sent[i].begin() + 4, sent[i].end(), record.begin() + i * 1024));
  }
  // 792 = 0x0318, so the last chunk's size bytes are 0x03, 0x18.
  EXPECT_EQ(Bytes(sent[6].begin(), sent[6].begin() + 4), Bytes({0xF9, 0x06, 0x03, 0x18}));
  EXPECT_EQ(module->thresholds, (std::array<uint8_t, 2>{0x2A, 0x11}));

  // The read gives back the first CALIB_RECORD_READ_SIZE bytes of the uploaded record and leaves
  // the guard intact.
  EXPECT_EQ(get_adjust_img(h, record_out.data()), 0);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + CALIB_RECORD_READ_SIZE, record_out.bytes.begin()));
  EXPECT_TRUE(record_out.guard_intact());
}

TEST_F(SensorCallTest, UploadChunkCountsAndEarlyStops) {
  const Bytes record = calibration_record();
  const struct {
    int n;
    std::vector<std::size_t> chunk_sizes;
    int result;  // the module refuses a short chunk that is not the last of a whole record
  } cases[] = {
      {1024, {1028}, 0},
      {1025, {1028, 5}, 1},
      {1, {5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    module->clear_log();
    EXPECT_EQ(set_adj_data1(h, record.data(), c.n), c.result);
    std::vector<std::size_t> sizes;
    for (const auto& p : payloads()) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.chunk_sizes);
  }

  // A chunk refused on the way stops the upload.
  module->clear_log();
  // Three scripted answers: chunks 0 and 1 are accepted and chunk 2 answers 1, so the upload stops
  // after three payloads with the result 1.
  module->script_reply({RT_OK, {0}});
  module->script_reply({RT_OK, {0}});
  module->script_reply({RT_OK, {1}});
  EXPECT_EQ(set_adj_data1(h, record.data(), static_cast<int>(record.size())), 1);
  EXPECT_EQ(payloads().size(), 3u);
  // A failing transfer on the first chunk returns its transport result unchanged.
  module->script_reply({RT_ECC_ERR, {}});
  EXPECT_EQ(set_adj_data1(h, record.data(), static_cast<int>(record.size())), RT_ECC_ERR);

  // An empty or null input is refused before any request is sent.
  EXPECT_EQ(set_adj_data1(h, record.data(), 0), RT_PARAM_ERR);
  EXPECT_EQ(set_adj_data1(h, nullptr, 10), RT_PARAM_ERR);
}

TEST_F(SensorCallTest, Thresholds) {
  // The payload is 0xF7 followed by the value as two big-endian bytes: 0x1234 gives 0x12, 0x34.
  EXPECT_EQ(set_lmt0(h, 0x1234), 0);
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xF7, 0x12, 0x34}}));
  EXPECT_EQ(module->thresholds, (std::array<uint8_t, 2>{0x12, 0x34}));
  // The module's last answer byte is the result: 1 here.
  module->script_reply({RT_OK, {1}});
  EXPECT_EQ(set_lmt0(h, 0x2710), 1);
  module->script_reply({RT_OK, {}});  // no reply data: the leading byte, 0, is "the last byte"
  EXPECT_EQ(set_lmt0(h, 0x2710), 0);
  EXPECT_EQ(set_lmt0(nullptr, 1), RT_PARAM_ERR);
}

TEST_F(SensorCallTest, CalibrationData) {
  module->samples[9] = 0xBEEF;
  Guarded out(MP_ADJ_DATA1_SIZE);
  int len = 0;
  // The gain-check record starts with the frame and has MP_ADJ_DATA0_SIZE bytes, with nothing
  // written past it.
  EXPECT_EQ(get_adj_data0(h, out.data(), &len), 0);
  EXPECT_EQ(len, static_cast<int>(MP_ADJ_DATA0_SIZE));
  EXPECT_TRUE(std::equal(module->frame.begin(), module->frame.end(), out.bytes.begin()));
  // samples[9] is stored big-endian at offset 9 x 2 = 18 past MP_REG_SAMPLES_OFFSET.
  EXPECT_EQ(out.bytes[MP_REG_SAMPLES_OFFSET + 18], 0xBE);
  EXPECT_EQ(out.bytes[MP_REG_SAMPLES_OFFSET + 19], 0xEF);
  EXPECT_EQ(out.bytes[MP_ADJ_DATA0_SIZE], 0xEE);

  module->finger_byte = 1;  // a finger lies on the sensor
  len = -1;
  // With a finger present the reply is refused with 1, and len keeps its -1.
  EXPECT_EQ(get_adj_data0(h, out.data(), &len), 1);
  EXPECT_EQ(len, -1);

  EXPECT_EQ(get_adj_data1(h, out.data(), &len), 0);
  EXPECT_EQ(len, static_cast<int>(MP_ADJ_DATA1_SIZE));
  const Bytes otp(module->otp.begin(), module->otp.end());
  EXPECT_EQ(Bytes(out.bytes.begin() + MP_OTP_OFFSET, out.bytes.begin() + MP_OTP_OFFSET + 4), otp);
  EXPECT_TRUE(out.guard_intact());
  // Null out and len are allowed; the call only reports the module's answer.
  EXPECT_EQ(get_adj_data1(h, nullptr, nullptr), 0);
  module->finger_arrives = false;
  EXPECT_EQ(get_adj_data1(h, out.data(), &len), 1);
  // Each call sent one request: two gain checks (0xF6) and three captures with extras (0xF8).
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xF6}, {0xF6}, {0xF8}, {0xF8}, {0xF8}}));
}

// A 9216-byte grey image is 96 x 96; on row 10 the ramp frame gives 255 at the left, 129 at column
// 47 and 0 from column 86 on.
TEST_F(SensorCallTest, GreyCaptureNeedsTheFrameAndItsStatusByte) {
  const Bytes ramp = ve5111a_ramp();
  module->frame = ramp;
  Guarded image(9216);
  ASSERT_EQ(g_get_img(h, image.data()), 0);
  const struct {
    int col, grey;
  } cases[] = {{0, 255}, {9, 255}, {47, 129}, {86, 0}, {95, 0}};
  for (const auto& c : cases) EXPECT_EQ(image.bytes[10 * 96 + c.col], c.grey) << c.col;
  EXPECT_TRUE(image.guard_intact());

  Guarded other(9216);
  module->script_reply({RT_OK, ramp});  // 13824 bytes: no status byte after the frame
  EXPECT_EQ(g_get_img(h, other.data()), 1);
  // A status byte of 1 after a full frame is refused.
  Bytes bad_status = ramp;
  bad_status.push_back(1);
  module->script_reply({RT_OK, bad_status});
  EXPECT_EQ(g_get_img(h, other.data()), 1);
  // A full frame with status 0 whose contents the grey conversion rejects also gives 1, and none
  // of the three refusals wrote to other.
  module->frame = Bytes(13824, 0x55);
  EXPECT_EQ(g_get_img(h, other.data()), 1);
  EXPECT_TRUE(other.untouched());
}

TEST_F(SensorCallTest, NullHandlesAndTransportFailures) {
  uint8_t buf[8];
  int len = 0;
  // Both null and -1 count as no handle, and every call answers RT_PARAM_ERR.
  for (void* bad : {static_cast<void*>(nullptr), reinterpret_cast<void*>(-1)}) {
    EXPECT_EQ(get_img_src(bad, buf), RT_PARAM_ERR);
    EXPECT_EQ(get_adjust_img(bad, buf), RT_PARAM_ERR);
    EXPECT_EQ(get_adj_data0(bad, buf, &len), RT_PARAM_ERR);
    EXPECT_EQ(get_adj_data1(bad, buf, &len), RT_PARAM_ERR);
    EXPECT_EQ(set_lmt0(bad, 0), RT_PARAM_ERR);
    EXPECT_EQ(set_adj_data1(bad, buf, 1), RT_PARAM_ERR);
    EXPECT_EQ(g_get_img(bad, buf), RT_PARAM_ERR);
  }
  // No debug line shows that none of these calls reached DevLink.
  EXPECT_EQ(debug, "");  // refused before reaching DevLink
  // A failing read on the module's pipe makes the frame capture return RT_PACKAGE_ERR from
  // DevLink.
  bus.fail_calls(usb_path(kUsbInstance) + "\\PIPE01\\PIPE00", devices::SimOp::Read, 502);
  EXPECT_EQ(get_img_src(h, buf), RT_PACKAGE_ERR);
}
