#include "sensor_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "devlink/devlink.h"
#include "imaging/imaging.h"
#include "module_protocol.h"
#include "sensorlink/sensorlink.h"

namespace sensorlink {
namespace {

bool null_handle(void* h) { return h == nullptr || reinterpret_cast<intptr_t>(h) == -1; }

// One sub-command's reply, received after a leading byte that stays 0, so that "the last byte"
// of an empty reply reads as 0.
class Reply {
 public:
  int request(void* h, const uint8_t* payload, int len) {
    n_ = 0;
    return QV_DIYTrans(h, payload, len, buffer_.data() + 1, &n_);
  }
  int n() const { return n_; }
  uint8_t last() const { return buffer_[static_cast<std::size_t>(n_)]; }
  const uint8_t* data() const { return buffer_.data() + 1; }
  // A record reply: its status byte is 0 and it carries more than a frame and at most the record.
  bool carries_record(uint32_t record_size) const {
    return last() == 0 && n_ > static_cast<int>(MP_FRAME_SIZE) && static_cast<uint32_t>(n_ - 1) <= record_size;
  }

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 + QV_DIY_TRANS_CAPACITY, 0);
  int n_ = 0;
};

int one_byte_request(void* h, uint8_t sub, Reply& reply) {
  const uint8_t payload[1] = {sub};
  return reply.request(h, payload, 1);
}

// Sends a one-byte sub-command whose reply carries a record of at most `record_size` bytes and a
// status byte. An accepted record is copied to out (when given) and its length to *len (when
// given); otherwise the result is what `refused` makes of the reply.
template <typename Refused>
int record_call(void* h, uint8_t sub, uint32_t record_size, uint8_t* out, int* len, Refused refused) {
  if (null_handle(h)) return RT_PARAM_ERR;
  Reply reply;
  if (const int r = one_byte_request(h, sub, reply); r != RT_OK) return r;
  if (!reply.carries_record(record_size)) return refused(reply);
  if (out) std::memcpy(out, reply.data(), static_cast<std::size_t>(reply.n() - 1));
  if (len) *len = reply.n() - 1;
  return 0;
}

int refused_plainly(const Reply&) { return 1; }

}  // namespace

int get_img_src(void* h, uint8_t* frame) {
  return record_call(h, MP_SUB_GET_IMAGE, MP_FRAME_SIZE, frame, nullptr,
                     [](const Reply& reply) { return reply.last() != 0 ? reply.last() : 1; });
}

int get_adjust_img(void* h, uint8_t* record) {
  return record_call(h, MP_SUB_READ_CALIB, CALIB_RECORD_READ_SIZE, record, nullptr, [](const Reply& reply) {
    return reply.last() == MP_ANSWER_NO_CALIB ? QVH_NO_CALIB_DATA : 1;
  });
}

int get_adj_data0(void* h, uint8_t* out, int* len) {
  return record_call(h, MP_SUB_GAIN_JUDGE, MP_ADJ_DATA0_SIZE, out, len, refused_plainly);
}

int get_adj_data1(void* h, uint8_t* out, int* len) {
  return record_call(h, MP_SUB_GET_IMAGE_EXT, MP_ADJ_DATA1_SIZE, out, len, refused_plainly);
}

int set_lmt0(void* h, int value) {
  if (null_handle(h)) return RT_PARAM_ERR;
  const uint8_t payload[MP_SET_THRESHOLD_LEN] = {MP_SUB_SET_THRESHOLD, static_cast<uint8_t>(value >> 8),
                                                 static_cast<uint8_t>(value & 0xFF)};
  Reply reply;
  if (const int r = reply.request(h, payload, MP_SET_THRESHOLD_LEN); r != RT_OK) return r;
  return reply.last();
}

int set_adj_data1(void* h, const uint8_t* data, int n) {
  if (null_handle(h)) return RT_PARAM_ERR;
  if (!data || n < 1) return RT_PARAM_ERR;
  std::vector<uint8_t> payload(CALIB_CHUNK_DATA + CALIB_CHUNK_SIZE);
  Reply reply;
  for (int i = 0, offset = 0; offset < n; ++i) {
    const int size = std::min(n - offset, static_cast<int>(CALIB_CHUNK_SIZE));
    payload[0] = MP_SUB_WRITE_CALIB;
    payload[CALIB_CHUNK_INDEX] = static_cast<uint8_t>(i);
    mp_put_u16be(&payload[CALIB_CHUNK_SIZE_HI], static_cast<uint16_t>(size));
    std::memcpy(&payload[CALIB_CHUNK_DATA], data + offset, static_cast<std::size_t>(size));
    if (const int r = reply.request(h, payload.data(), static_cast<int>(CALIB_CHUNK_DATA) + size); r != RT_OK) {
      return r;
    }
    if (reply.last() != 0) return 1;
    offset += size;
  }
  return 0;
}

int g_get_img(void* h, uint8_t* image) {
  if (null_handle(h)) return RT_PARAM_ERR;
  Reply reply;
  if (const int r = one_byte_request(h, MP_SUB_GET_IMAGE, reply); r != RT_OK) return r;
  if (reply.n() < imaging::kVeFrameSize + 1 || reply.last() != 0) return 1;
  std::array<uint8_t, imaging::kVePixels> grey;
  if (!imaging::ve5111a_grey(reply.data(), grey.data())) return 1;
  if (image) std::memcpy(image, grey.data(), grey.size());
  return 0;
}

}  // namespace sensorlink
