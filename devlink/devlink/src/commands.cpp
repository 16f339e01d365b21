/*
 * Sends DevLink's device-information, configuration and free-form (DIY) commands through exchange,
 * each with a fixed reply capacity, and turns result codes into English or Chinese text. The
 * exported calls map the caller's void* through handle_of, so a null or -1 handle reaches exchange
 * as a null record. A compile-time check ties QV_ERR_TEXT_MAX to the longest text.
 */
#include "commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devlink/devlink.h"
#include "module_protocol.h"
#include "platform/language.h"
#include "trace.h"
#include "transport.h"

namespace devlink {
namespace {

struct ErrorText {
  const char* english;
  const char* chinese;
};

// Texts of the codes 0..8, then the text of every other code.
constexpr ErrorText kErrorTexts[] = {
    {"Success", "成功"},
    {"Fail", "失败"},
    {"Command error", "命令错误"},
    {"Param error", "参数错误"},
    {"Time out", "超时"},
    {"ECC Error", "校验错误"},
    {"Write data error!", "写入数据时失败!"},
    {"Read data error!", "读取数据时失败!"},
    {"Package error", "包收发错误"},
    {"Unknow error!", "未知错误"},
};
// Index 9, the last entry: codes 0..8 have texts of their own, and any other code, for example -1
// or 42, gets the last text.
constexpr int kUnknownCode = sizeof kErrorTexts / sizeof kErrorTexts[0] - 1;

}  // namespace

int get_dev_info(DevHandle* h, uint8_t* info) {
  trace("[ZO600]: QV_GetDevInfo");
  int len = 0;
  return exchange(h, CMD_GET_DEV_INFO, 0, nullptr, info, QV_DEV_INFO_CAPACITY, &len);
}

int diy_trans(void* handle, const uint8_t* send, int sendLen, uint8_t* recv, uint32_t capacity, int* recvLen) {
  // The first payload byte, or 0 when there is no payload; image fetches skip the trace line.
  const uint8_t sub = send && sendLen > 0 ? send[0] : 0;
  if (sub != MP_SUB_GET_IMAGE) trace("[ZO600]: QV_DIYTrans. pSend[0]=0x%02X", sub);
  // A null payload is refused only when a length is claimed; a null payload with length 0 goes on
  // to exchange.
  if (!send && sendLen > 0) return RT_PARAM_ERR;
  return exchange(handle_of(handle), CMD_DIY, sendLen, send, recv, capacity, recvLen);
}

}  // namespace devlink

using namespace devlink;

extern "C" {

TK_EXPORT int TK_STDCALL QV_GetDevInfo(void* h, uint8_t* info) { return get_dev_info(handle_of(h), info); }

TK_EXPORT int TK_STDCALL QV_GetDevConfig(void* h, uint8_t* cfg) {
  int len = 0;
  return exchange(handle_of(h), CMD_GET_DEV_CONFIG, 0, nullptr, cfg, QV_DEV_CONFIG_CAPACITY, &len);
}

TK_EXPORT int TK_STDCALL QV_DIYTrans(void* h, const uint8_t* send, int sendLen, uint8_t* recv, int* recvLen) {
  return diy_trans(h, send, sendLen, recv, QV_DIY_TRANS_CAPACITY, recvLen);
}

TK_EXPORT int TK_STDCALL QV_Err2Str(int code, char* text) {
  if (!text) return 0;
  const ErrorText& t = kErrorTexts[code >= 0 && code < kUnknownCode ? code : kUnknownCode];
  const char* s = platform::chinese_texts() ? t.chinese : t.english;
  // Copies the text with its NUL, at most QV_ERR_TEXT_MAX bytes, which the caller's buffer must
  // hold.
  std::memcpy(text, s, std::strlen(s) + 1);
  return 0;
}

}  // extern "C"

namespace {
constexpr std::size_t longest_error_text() {
  std::size_t longest = 0;
  for (const auto& t : kErrorTexts) {
    longest = std::max({longest, std::char_traits<char>::length(t.english) + 1,
                        std::char_traits<char>::length(t.chinese) + 1});
  }
  return longest;
}
// Fails the build when a text's length changes and QV_ERR_TEXT_MAX no longer matches it.
static_assert(longest_error_text() == QV_ERR_TEXT_MAX, "QV_ERR_TEXT_MAX is the longest text with its NUL");
}  // namespace
