/*
 * Turns typed hexadecimal text into command payloads and formats replies back into hex text. It
 * also computes the 16-bit module's per-sample gains and their upload blocks, converts 16-bit
 * samples to grey, and runs the device exchanges of the command test and the erase. Every exchange
 * goes through exchange(), which zero-fills the caller's reply before it looks at the transport's
 * result, so a failed or short reply reads as zeros. Messages go to the sink set on the controller
 * and are dropped when none is set. The destructor stops any worker and releases FpMatch.
 */
#include "cmdbench/controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devlink/devlink.h"
#include "module_protocol.h"

namespace cmdbench {

namespace {

// One hexadecimal digit in either case as 0..15; -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text field of the device information, copied bounded so that it always ends.
std::string field_text(const uint8_t* field, std::size_t size) {
  // Stops at the first zero byte, or after `size` bytes when there is none.
  const auto* end = std::find(field, field + size, uint8_t{0});
  return std::string(field, end);
}

}  // namespace

// Pairs digits into bytes, high digit first: "f5 0a" gives {0xF5, 0x0A}. A lone last digit is
// dropped, so "abc" gives {0xAB}.
ParsedCommand parse_command(std::string_view text) {
  ParsedCommand out;
  // Only a text with no characters at all is Empty; a text of only blanks passes with no bytes.
  if (text.empty()) {
    out.result = ParsedCommand::Result::Empty;
    return out;
  }
  int high = -1;  // the first digit of a pair, while its partner is awaited
  for (char c : text) {
    // Characters past kMaxCommandBytes parsed bytes are not read, not even checked for legality.
    if (out.bytes.size() == kMaxCommandBytes) break;
    // Only space, CR and LF are skipped; a tab or any other non-digit makes the whole text
    // Illegal.
    if (c == ' ' || c == '\r' || c == '\n') continue;
    const int v = hex_value(c);
    if (v < 0) {
      out.result = ParsedCommand::Result::Illegal;
      // An Illegal result never carries the bytes parsed before the bad character.
      out.bytes.clear();
      return out;
    }
    if (high < 0) {
      high = v;
    } else {
      out.bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// Each byte as two upper-case digits and a space: {0x90, 0x00, 0xAB} gives "90 00 AB ", trailing
// space included.
std::string format_reply(std::span<const uint8_t> reply) {
  std::string out;
  out.reserve(reply.size() * 3);
  char item[4];
  for (uint8_t b : reply) {
    // "XX " plus its terminating zero fills the four bytes of `item` exactly.
    std::snprintf(item, sizeof item, "%02X ", b);
    out += item;
  }
  return out;
}

// `a` is the frame under the first light and `b` the frame under the second. Only the first n =
// min(sizes) samples count. Each gain is 100 times the difference of the means over that sample's
// own difference. Example: means 1000 and 2000 give d = 1000; a sample at 900 and 1400 gets 100 *
// 1000 / 500 = 200.
std::vector<uint8_t> compute_gains(std::span<const uint16_t> a, std::span<const uint16_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  int64_t sum_a = 0, sum_b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  // With no samples both means are 0, and the result is empty.
  const int64_t mean_a = n ? sum_a / static_cast<int64_t>(n) : 0;
  const int64_t mean_b = n ? sum_b / static_cast<int64_t>(n) : 0;
  const double d = static_cast<double>(mean_b - mean_a);
  std::vector<uint8_t> gains(n, 100);
  for (std::size_t j = 0; j < n; ++j) {
    // A sample that does not rise from `a` to `b` keeps the neutral gain 100, which also avoids a
    // division by zero or a negative difference.
    if (a[j] >= b[j]) continue;
    const double g = 100.0 * d / static_cast<double>(b[j] - a[j]);
    // Held in range before the conversion: a negative or huge gain is no byte.
    gains[j] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
  }
  return gains;
}

// The upload data is kWideSamples gain bytes, padded with 0 or cut to that count, then
// kWideSamples samples of `a`, each low byte first. That is 3 * kWideSamples bytes, sent in
// 4096-byte blocks.
std::vector<std::vector<uint8_t>> gain_upload_blocks(std::span<const uint8_t> gains,
                                                     std::span<const uint16_t> a) {
  std::vector<uint8_t> data(gains.begin(), gains.end());
  data.resize(kWideSamples, 0);
  for (std::size_t i = 0; i < kWideSamples; ++i) {
    const uint16_t s = i < a.size() ? a[i] : 0;
    data.push_back(static_cast<uint8_t>(s & 0xFF));
    data.push_back(static_cast<uint8_t>(s >> 8));
  }
  std::vector<std::vector<uint8_t>> blocks;
  constexpr std::size_t kBlockData = 4096;
  // Only whole 4096-byte blocks are built; any bytes past the last whole block are in no block.
  for (std::size_t k = 0; k < data.size() / kBlockData; ++k) {
    // Each block starts with 0xF3 and its index; the index is kept to its low 8 bits.
    std::vector<uint8_t> block = {0xF3, static_cast<uint8_t>(k), 0x10, 0x00};
    block.insert(block.end(), data.begin() + k * kBlockData, data.begin() + (k + 1) * kBlockData);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Big-endian byte pairs: {0x12, 0x34} gives 0x1234. Samples that the bytes do not reach stay 0.
std::vector<uint16_t> samples_from_be(std::span<const uint8_t> bytes, std::size_t count) {
  std::vector<uint16_t> out(count, 0);
  for (std::size_t i = 0; i < count && 2 * i + 1 < bytes.size(); ++i)
    out[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return out;
}

// Scales rows x cols 16-bit samples to grey around the mean of the inner rows. The window is at
// most 2550 wide. Example: mean 1000, range 200 gives lo 900.5 and hi 1100.5; a sample of 1000
// becomes (99.5 * 255 / 200) = 126.
std::vector<uint8_t> window_convert(std::span<const uint16_t> samples, int rows, int cols) {
  std::vector<uint8_t> out(static_cast<std::size_t>(rows) * cols, 0);
  // Too few samples, fewer than 54 rows or no columns give an all-black picture.
  if (samples.size() < out.size() || rows < 54 || cols <= 0) return out;
  int max = 0, min = 65535;
  int64_t sum = 0, count = 0;
  // The first 26 and the last 26 rows are left out of the statistics, though every row is
  // converted.
  for (int r = 26; r <= rows - 27; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int s = samples[static_cast<std::size_t>(r) * cols + c];
      max = std::max(max, s);
      min = std::min(min, s);
      sum += s;
      ++count;
    }
  }
  const int64_t mean = sum / count;
  const int range = std::min(max - min, 2550);
  const double lo = static_cast<double>(2 * mean - range) * 0.5 + 0.5;
  const double hi = static_cast<double>(2 * mean + range) * 0.5 + 0.5;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double s = samples[i];
    if (s < lo) {
      out[i] = 0;
    } else if (s > hi) {
      out[i] = 255;
    } else {
      // lo < s <= hi holds here only when hi > lo, so the scale is finite.
      const double v = (s - lo) * (255.0 / (hi - lo));
      out[i] = static_cast<uint8_t>(std::min(v, 255.0));
    }
  }
  return out;
}

// Stops any worker and releases FpMatch before the members go.
Controller::~Controller() { shutdown(); }

void Controller::message(MessageKind kind, const std::string& text) const {
  if (sink_) sink_(kind, text);
}

// A handle left open by an earlier open is closed first, so a second open starts over.
void Controller::open_device() {
  QV_CloseDevice(handle_);
  handle_ = nullptr;
  void* h = nullptr;
  if (QV_OpenDevice(0, &h) != 0 || !h) {
    message(MessageKind::Box, "打开设备失败!");
    return;
  }
  handle_ = h;
  uint8_t info[TDEVINFO_SIZE] = {};
  // On this failure the device stays open, with no device line shown.
  if (QV_GetDevInfo(handle_, info) != 0) {
    message(MessageKind::Box, "获取设备信息失败!");
    return;
  }
  const std::string sn = field_text(info + TDEVINFO_SN, TDEVINFO_SN_LEN);
  const std::string ver = field_text(info + TDEVINFO_VER, TDEVINFO_VER_LEN);
  message(MessageKind::DeviceLine, "SN=" + sn + ",Ver=" + ver);
  message(MessageKind::Box, "打开设备成功!");
}

void Controller::close_device() {
  QV_CloseDevice(handle_);
  handle_ = nullptr;
  message(MessageKind::DeviceLine, "设备已关闭.");
}

// `reply` may be any size; it is zeroed first, so a failing exchange leaves it all zeros.
// `reply_len` gets the count the module sent, clamped to 0..kReplyCapacity, which may exceed
// reply.size().
bool Controller::exchange(std::span<const uint8_t> send, std::span<uint8_t> reply, int* reply_len) {
  std::vector<uint8_t> buffer(kReplyCapacity, 0);
  int n = 0;
  const int rc = QV_DIYTrans(handle_, send.data(), static_cast<int>(send.size()), buffer.data(), &n);
  std::fill(reply.begin(), reply.end(), uint8_t{0});
  if (rc != 0) return false;
  // A negative count reads as 0 and a count above the buffer reads as the full buffer.
  const std::size_t got = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), 0, kReplyCapacity);
  std::copy_n(buffer.begin(), std::min(got, reply.size()), reply.begin());
  if (reply_len) *reply_len = static_cast<int>(got);
  return true;
}

// `receive` is written only on success; every failure leaves it as it was and shows a box.
bool Controller::run_command(std::string_view send, std::string& receive) {
  const ParsedCommand cmd = parse_command(send);
  if (cmd.result == ParsedCommand::Result::Empty) {
    message(MessageKind::Box, "发送数据内容为空!");
    return false;
  }
  if (cmd.result == ParsedCommand::Result::Illegal) {
    message(MessageKind::Box, "Error：写入数据中有非法字符");
    return false;
  }
  std::vector<uint8_t> reply(kReplyCapacity, 0);
  int n = 0;
  if (!exchange(cmd.bytes, reply, &n)) {
    message(MessageKind::Box, "数据收发失败!");
    return false;
  }
  // Only the bytes the module sent are formatted, not the whole zeroed buffer.
  receive = format_reply(std::span<const uint8_t>(reply.data(), static_cast<std::size_t>(n)));
  return true;
}

// `kind` is the erase list's index, sent as the third byte.
void Controller::erase(int kind) {
  const uint8_t send[4] = {0xFE, 0x1A, static_cast<uint8_t>(kind), 0x00};
  uint8_t reply[kEraseReplySize] = {};
  if (!exchange(send, reply)) {
    message(MessageKind::ApplicationBox, "通信失败!");
    return;
  }
  // Only the first reply byte is judged; an empty reply reads as 0 and so as a failure.
  message(MessageKind::ApplicationBox, reply[0] == 0x90 ? "擦除成功!" : "擦除失败");
}

}  // namespace cmdbench
