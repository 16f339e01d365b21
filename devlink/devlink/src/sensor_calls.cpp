// DevLink's own sensor calls: the older forms of SensorLink's calls of the same names. Each sends
// one sub-command through the pass-through command and receives into a buffer of its own.
#include <array>
#include <cstring>
#include <vector>

#include "commands.h"
#include "dev_handle.h"
#include "devlink/devlink.h"
#include "imaging/imaging.h"
#include "module_protocol.h"

using namespace devlink;

namespace {

// Receives the reply of a one-byte sub-command into `reply` (its size is the capacity).
int one_byte_request(void* h, uint8_t sub, std::vector<uint8_t>& reply, int* n) {
  const uint8_t send[1] = {sub};
  return diy_trans(h, send, 1, reply.data(), static_cast<uint32_t>(reply.size()), n);
}

// A frame reply passes when the byte after the 6912 frame bytes came and is 0.
int frame_call(void* h, uint8_t sub, uint8_t* out) {
  if (!handle_of(h)) return RT_PARAM_ERR;
  std::vector<uint8_t> reply(MP_REPLY_MAX, 0);
  int n = 0;
  if (const int r = one_byte_request(h, sub, reply, &n); r != RT_OK) return r;
  if (n <= static_cast<int>(MP_FRAME_SIZE) || reply[MP_FRAME_SIZE] != 0) return 1;
  if (out) std::memcpy(out, reply.data(), MP_FRAME_SIZE);
  return 0;
}

// The VE5111A frame with its status byte, received into a buffer that also has room to unpack.
constexpr std::size_t kGreyReplyBuffer = 18448;

}  // namespace

extern "C" {

TK_EXPORT int TK_STDCALL QVH_RA5131A_GetImgSrc(void* h, uint8_t* frame) {
  return frame_call(h, MP_SUB_GET_IMAGE, frame);
}

TK_EXPORT int TK_STDCALL QVH_RA5131A_GetAdjustImg(void* h, uint8_t* frame) {
  return frame_call(h, MP_SUB_READ_CALIB, frame);
}

TK_EXPORT int TK_STDCALL QVH_RA5131A_UpdateAdjustImg(void* h) {
  if (!handle_of(h)) return RT_PARAM_ERR;
  std::vector<uint8_t> reply(MP_REPLY_MAX, 0);
  int n = 0;
  if (const int r = one_byte_request(h, MP_SUB_GAIN_JUDGE, reply, &n); r != RT_OK) return r;
  return n > 0 ? reply[0] : 1;
}

TK_EXPORT int TK_STDCALL QVH_G_GetImg(void* h, uint8_t* image) {
  if (!handle_of(h)) return RT_PARAM_ERR;
  std::vector<uint8_t> reply(kGreyReplyBuffer, 0);
  int n = 0;
  if (const int r = one_byte_request(h, MP_SUB_GET_IMAGE, reply, &n); r != RT_OK) return r;
  if (n < imaging::kVeFrameSize + 1 || reply[imaging::kVeFrameSize] != 0) return 1;
  std::array<uint8_t, imaging::kVePixels> grey;
  if (!imaging::ve5111a_grey(reply.data(), grey.data())) return 1;
  if (image) std::memcpy(image, grey.data(), grey.size());
  return 0;
}

TK_EXPORT int TK_STDCALL QVH_G_GetAdjImg(int) { return 0; }

TK_EXPORT int TK_STDCALL QVH_JudgeFinger(int w, int h, const uint8_t* image, uint8_t* rangeCount,
                                         uint8_t* darkCount, int minBlocks) {
  return imaging::judge_finger(w, h, image, rangeCount, darkCount, minBlocks);
}

TK_EXPORT int TK_STDCALL QVH_GetImgDataFromBMP(const char* path, uint8_t* data, int* width, int* height) {
  return imaging::bmp8_read(path, data, width, height, QVH_BMP_MAX_PIXELS);
}

TK_EXPORT int TK_STDCALL QVH_GetPathName(char* out, int kind) {
  return imaging::program_path(out, kind, QVH_PATH_MAX);
}

}  // extern "C"
