/*
 * Checks both decoders against known encodings. Each case compares the bounded and unbounded
 * forms, the position returned and the byte count. The second test checks that every malformed
 * input throws code 0x0700B000.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lebcodec/LebCodec.h"

namespace {

// One encoding with the value and byte count it must decode to; value is int64_t so that both
// INT32_MIN and 0xFFFFFFFF fit.
struct Case {
  std::vector<uint8_t> bytes;
  bool is_signed;
  int64_t value;  // as uint32 for unsigned cases
  uint32_t count;
};

TEST(LebCodec, DecodesDwarfExamples) {
  // Worked example: 0xE5 0x8E 0x26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 =
  // 624485.
  const Case cases[] = {
      {{0x02}, false, 2, 1},
      {{0x7F}, false, 127, 1},
      {{0x80, 0x01}, false, 128, 2},
      {{0x81, 0x01}, false, 129, 2},
      {{0x82, 0x01}, false, 130, 2},
      {{0xB9, 0x64}, false, 12857, 2},
      {{0xE5, 0x8E, 0x26}, false, 624485, 3},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false, 0xFFFFFFFF, 5},
      // More than 32 bits: the low 32 are kept.
      {{0x80, 0x80, 0x80, 0x80, 0x10}, false, 0, 5},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 1, 10},
      {{0x02}, true, 2, 1},
      {{0x7E}, true, -2, 1},
      {{0xFF, 0x00}, true, 127, 2},
      {{0x81, 0x7F}, true, -127, 2},
      {{0x80, 0x01}, true, 128, 2},
      {{0x80, 0x7F}, true, -128, 2},
      {{0x7F}, true, -1, 1},
      {{0x3F}, true, 63, 1},
      {{0xC0, 0x00}, true, 64, 2},
      {{0x80, 0x80, 0x80, 0x80, 0x78}, true, INT32_MIN, 5},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, -1, 10},
  };
  for (const auto& c : cases) {
    // A trailing byte that must not be consumed.
    std::vector<uint8_t> buf = c.bytes;
    buf.push_back(0xAA);
    const uint8_t* p = buf.data();
    // Starts at 99 so that a call leaving the count untouched fails the check.
    uint32_t count = 99;
    const uint8_t* next;
    if (c.is_signed) {
      int32_t v = 0;
      next = LsbDecodeSInt(p, &v, &count);
      EXPECT_EQ(v, static_cast<int32_t>(c.value)) << "signed case of " << c.bytes.size() << " bytes";
      int32_t vb = 0;
      // The bounded form gets an end exactly after the value's last byte, so it must stop at the
      // same place without reaching the 0xAA.
      EXPECT_EQ(LsbDecodeSIntBounded(p, p + c.bytes.size(), &vb, &count), next);
      EXPECT_EQ(vb, v);
    } else {
      uint32_t v = 0;
      next = LsbDecodeUInt(p, &v, &count);
      EXPECT_EQ(v, static_cast<uint32_t>(c.value)) << "unsigned case of " << c.bytes.size() << " bytes";
      uint32_t vb = 0;
      EXPECT_EQ(LsbDecodeUIntBounded(p, p + c.bytes.size(), &vb, &count), next);
      EXPECT_EQ(vb, v);
    }
    // The trailing 0xAA must be left alone: next points just past the value.
    EXPECT_EQ(next, p + c.count);
    EXPECT_EQ(count, c.count);
  }
}

// Every refusal is CLsbException 0x0700B000, never code 0 (which a caller would take as success).
TEST(LebCodec, RefusesOverlongTruncatedAndEmptyValues) {
  // Eleven continuing bytes: the unbounded forms stop at their 10-byte end, and the bounded form,
  // though given all 11, stops at the count limit.
  const std::vector<uint8_t> eleven(11, 0x80);
  const std::vector<uint8_t> truncated = {0x80, 0x80};
  uint32_t u, n;
  int32_t s;
  auto expect_bad = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (CLsbException& e) {
      EXPECT_EQ(e.GetErrCode(), 0x0700B000u);
    }
  };
  // Ten bytes that all continue: the 11th would be needed.
  expect_bad([&] { LsbDecodeUInt(eleven.data(), &u, &n); });
  expect_bad([&] { LsbDecodeSInt(eleven.data(), &s, &n); });
  expect_bad([&] { LsbDecodeUIntBounded(eleven.data(), eleven.data() + eleven.size(), &u, &n); });
  // A value running past the end.
  expect_bad([&] { LsbDecodeUIntBounded(truncated.data(), truncated.data() + truncated.size(), &u, &n); });
  // An end one byte in: the single 0x80 still asks for more, so the end is reached first.
  expect_bad([&] { LsbDecodeSIntBounded(truncated.data(), truncated.data() + 1, &s, &n); });
  // No bytes at all, or no pointer.
  expect_bad([&] { LsbDecodeUIntBounded(truncated.data(), truncated.data(), &u, &n); });
  // A null p yields a null end, which the byte loop refuses before reading anything.
  expect_bad([&] { LsbDecodeUInt(nullptr, &u, &n); });
}

}  // namespace
