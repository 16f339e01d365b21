// The 18 exported calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "key_guard_word.h"
#include "key_handle.h"
#include "key_protocol.h"
#include "platform/file_bytes.h"
#include "platform/language.h"
#include "tokendev/tokendev.h"
#include "transport.h"

using namespace tokendev;

namespace {

// ---- Error texts, indexed by code; the last row is for every other code ----

struct ErrorText {
  const char* english;
  const char* chinese;
};

// Rows 0..11 follow the result codes in order, so a row's index is its code; the last row answers
// every other code.
constexpr ErrorText kErrorTexts[] = {
    {"Success!", "操作成功!"},          {"Fail!", "操作失败!"},
    {"Command error!", "命令错误!"},    {"Param error!", "参数错误!"},
    {"Over Time!", "超时!"},            {"ECC error!", "校验错误!"},
    {"Write error!", "写数据错误!"},    {"Read error!", "读数据错误!"},
    {"Package error!", "包收发错误!"},  {"Data not exist!", "数据不存在!"},
    {"Data is existed!", "数据已经存在!"}, {"Data is full!", "数据已经满了!"},
    {"Unknow error!", "未知错误!"},
};
// 13 rows give 12: the index of the fallback row and one past the highest known code.
constexpr int kKnownCodes = static_cast<int>(std::size(kErrorTexts)) - 1;

// 0 and 65535 pass; -1 and 65536 fail, because the value would not survive the 16-bit field.
bool fits_u16(int v) { return v >= 0 && v <= NK_U16_MAX; }

// A command call with the caller's handle; RT_PARAM_ERR when it names no open key.
template <typename Call>
int with_key(void* h, Call call) {
  // A null, closed or unknown handle gives 3 before any argument is checked, so NK_FormatCD with a
  // bad handle and a null path gives 3, not 1.
  KeyHandle* record = live_record(h);
  if (!record) return RT_PARAM_ERR;
  return call(*record);
}

// Codes whose parameter is the caller's value and that carry no data either way.
int value_command(void* h, uint8_t code, int value) {
  return with_key(h, [&](KeyHandle& k) {
    // A value of -1 or 70000 gives 3 without reaching the key; 512 fits, so any refusal of it
    // comes from the key.
    if (!fits_u16(value)) return static_cast<int>(RT_PARAM_ERR);
    return command(k, code, static_cast<uint16_t>(value), nullptr, 0);
  });
}

// RSA: one input block in, one result block out.
int rsa_command(void* h, uint8_t code, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(len) || (len > 0 && !in) || !out) return static_cast<int>(RT_PARAM_ERR);
    // The buffer is NK_RSA_BLOCK_MAX bytes and has no exact length, so a 128-byte or a 256-byte
    // result both succeed; outLen may be null.
    return command(k, code, 0, in, static_cast<uint16_t>(len), ReplyBuffer{out, NK_RSA_BLOCK_MAX, {}, outLen});
  });
}

// SM1: the result is as long as the input, and a result of another length is refused; an empty
// input takes no result bytes, with or without a buffer.
int sm1_command(void* h, uint8_t code, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(len) || (len > 0 && (!in || !out))) return static_cast<int>(RT_PARAM_ERR);
    const auto n = static_cast<uint16_t>(len);
    // The input length travels twice, as the parameter and as the payload length, and the reply
    // must be exactly that long.
    return command(k, code, n, in, n, ReplyBuffer{out, n, n, outLen});
  });
}

}  // namespace

extern "C" {

TK_EXPORT int TK_STDCALL NK_OpenDevice(int /*index*/, void** out) {
  if (!out) return 0;
  // Drives are tried from Z down to C, and the first one that answers wins, so a key on a lower
  // letter is never opened.
  for (char letter = 'Z'; letter >= 'C'; --letter) {
    const auto type = devices::drive_type(letter);
    if (type != devices::DriveType::Removable && type != devices::DriveType::CdRom) continue;
    char path[8];
    // The longest path, a backslash-escaped drive name, is 6 characters and the NUL, which fits
    // the 8 bytes.
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    auto record = std::make_unique<KeyHandle>();
    record->device = devices::open(path);
    if (!devices::valid_handle(record->device)) continue;
    uint8_t info[NK_DEVICE_INFO_MAX];
    // A drive counts as a key only when it answers GET_DEVICE_INFO with a success status and at
    // most 64 bytes of data.
    if (command(*record, KEY_GET_DEVICE_INFO, 0, nullptr, 0, ReplyBuffer{info, sizeof info}) == RT_OK) {
      *out = adopt(std::move(record));
      return 1;
    }
    // The record's device handles are closed before the unique_ptr frees the record at the end of
    // this pass.
    close_devices(*record);
  }
  // *out is left unchanged when no drive answers.
  return 0;
}

TK_EXPORT int TK_STDCALL NK_CloseDevice(void* h) {
  // An unknown or repeated handle releases nothing but still gives 1.
  if (auto record = release_record(h)) close_devices(*record);
  return 1;
}

TK_EXPORT int TK_STDCALL NK_GetErrorString(int code, char* text) {
  if (!text) return 0;
  // Code 7 selects row 7; codes -1 and 12 both select the last row.
  const ErrorText& t = kErrorTexts[code >= 0 && code < kKnownCodes ? code : kKnownCodes];
  const char* s = platform::chinese_texts() ? t.chinese : t.english;
  // Copies the terminating NUL too, so `text` must hold the chosen text and its NUL.
  std::memcpy(text, s, std::strlen(s) + 1);
  return 0;
}

TK_EXPORT int TK_STDCALL NK_GetDeviceInfo(void* h, uint8_t* out) {
  return with_key(h, [&](KeyHandle& k) {
    // Without a buffer the call only asks whether the key answers.
    const auto reply = out ? std::optional(ReplyBuffer{out, NK_DEVICE_INFO_MAX}) : std::nullopt;
    return command(k, KEY_GET_DEVICE_INFO, 0, nullptr, 0, reply);
  });
}

TK_EXPORT int TK_STDCALL NK_GenRandomNum(void* h, uint8_t* out, int count) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(count) || (count > 0 && !out)) return static_cast<int>(RT_PARAM_ERR);
    const auto n = static_cast<uint16_t>(count);
    // Count 0 with a null out passes, and the key must then announce no data.
    return command(k, KEY_GEN_RANDOM, n, nullptr, 0, ReplyBuffer{out, n, n});
  });
}

TK_EXPORT int TK_STDCALL NK_ReadInfo(void* h, uint8_t* out, int offset, int len) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(offset) || !fits_u16(len) || (len > 0 && !out)) return static_cast<int>(RT_PARAM_ERR);
    uint8_t head[KEY_INFO_HEAD_SIZE];
    key_put_u16(&head[KEY_INFO_OFFSET], static_cast<uint16_t>(offset));
    key_put_u16(&head[KEY_INFO_LEN], static_cast<uint16_t>(len));
    const auto n = static_cast<uint16_t>(len);
    // The reply must carry exactly `len` bytes; a shorter read of the info area gives 8.
    return command(k, KEY_READ_INFO, 0, head, sizeof head, ReplyBuffer{out, n, n});
  });
}

TK_EXPORT int TK_STDCALL NK_WriteInfo(void* h, const uint8_t* data, int offset, int len) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(offset) || len < 0 || len > NK_WRITE_INFO_MAX || (len > 0 && !data)) {
      return static_cast<int>(RT_PARAM_ERR);
    }
    // len 10 gives a 14-byte payload; the largest len, 65531, gives 65535, the most the 16-bit
    // length field can carry.
    std::vector<uint8_t> payload(KEY_INFO_HEAD_SIZE + static_cast<std::size_t>(len));
    key_put_u16(&payload[KEY_INFO_OFFSET], static_cast<uint16_t>(offset));
    key_put_u16(&payload[KEY_INFO_LEN], static_cast<uint16_t>(len));
    if (len > 0) std::memcpy(&payload[KEY_INFO_HEAD_SIZE], data, static_cast<std::size_t>(len));
    return command(k, KEY_WRITE_INFO, 0, payload.data(), static_cast<uint16_t>(payload.size()));
  });
}

TK_EXPORT int TK_STDCALL NK_GenerateRSAKey(void* h, int value) { return value_command(h, KEY_GEN_RSA_KEY, value); }

TK_EXPORT int TK_STDCALL NK_RSAPublicOPT(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return rsa_command(h, KEY_RSA_PUBLIC, in, len, out, outLen);
}

TK_EXPORT int TK_STDCALL NK_RSAPrivateOPT(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return rsa_command(h, KEY_RSA_PRIVATE, in, len, out, outLen);
}

TK_EXPORT int TK_STDCALL NK_SetSM1Key(void* h, const uint8_t* key, int len) {
  return with_key(h, [&](KeyHandle& k) {
    if (!fits_u16(len) || (len > 0 && !key)) return static_cast<int>(RT_PARAM_ERR);
    return command(k, KEY_SET_SM1_KEY, 0, key, static_cast<uint16_t>(len));
  });
}

TK_EXPORT int TK_STDCALL NK_SM1Encry(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return sm1_command(h, KEY_SM1_ENCRY, in, len, out, outLen);
}

TK_EXPORT int TK_STDCALL NK_SM1Decry(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen) {
  return sm1_command(h, KEY_SM1_DECRY, in, len, out, outLen);
}

TK_EXPORT int TK_STDCALL NK_SM1XNEncry(void* h, int value) { return value_command(h, KEY_SM1XN_ENCRY, value); }
TK_EXPORT int TK_STDCALL NK_SM1XNDecry(void* h, int value) { return value_command(h, KEY_SM1XN_DECRY, value); }
TK_EXPORT int TK_STDCALL NK_RandXN(void* h, int value) { return value_command(h, KEY_RAND_XN, value); }

TK_EXPORT int TK_STDCALL NK_Update(void* h) {
  return with_key(h, [&](KeyHandle& k) {
    uint8_t word[KEY_UPDATE_PAYLOAD_SIZE];
    // Written least significant byte first, which is the order the protocol uses.
    key_put_u32(word, KEY_GUARD_WORD);
    return command(k, KEY_UPDATE, 0, word, sizeof word);
  });
}

TK_EXPORT int TK_STDCALL NK_FormatCD(void* h, const char* path) {
  return with_key(h, [&](KeyHandle& k) {
    if (!path) return static_cast<int>(RT_FAIL);
    std::error_code ec;
    // A missing or unreadable path gives 1 before any block is sent.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return static_cast<int>(RT_FAIL);
    if (size > static_cast<uintmax_t>(NK_FORMAT_CD_MAX)) return static_cast<int>(RT_PARAM_ERR);
    const auto bytes = platform::read_file_bytes(path, size);
    // A read that fails or returns another size than the one measured just before also gives 1.
    if (!bytes || bytes->size() != size) return static_cast<int>(RT_FAIL);
    int result = RT_OK;
    // A 5000-byte file goes out as block 0 (2048 bytes), block 1 (2048) and block 2 (904).
    // NK_FORMAT_CD_MAX keeps the index at or below 65535.
    for (std::size_t at = 0, index = 0; at < bytes->size(); at += KEY_CD_BLOCK, ++index) {
      const auto n = static_cast<uint16_t>(std::min<std::size_t>(KEY_CD_BLOCK, bytes->size() - at));
      result = command(k, KEY_FORMAT_CD, static_cast<uint16_t>(index), bytes->data() + at, n);
      // Stops at the first refused block; the blocks already sent stay written on the key.
      if (result != RT_OK) return result;
    }
    // An empty file sends no command and gives 0.
    return result;
  });
}

}  // extern "C"
