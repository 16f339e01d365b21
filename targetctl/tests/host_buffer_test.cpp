// The host's buffers for names and texts have fixed sizes (TargetCtl.h): a name or type text
// 256 bytes, a value text 1025 bytes, a name list at most 512 names. Longer names and texts and
// longer lists are cut to them, and nothing is written past them. On a program written by hand
// with 513 globals whose names are 300 characters long and an array of 1000 ints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "small_program.h"

namespace tctest {
namespace {

constexpr uint32_t kBase = 0x90000000;
constexpr int kGlobals = 513;
constexpr char kGuard = 0x7F;

// Global i: "g" and three digits, then x up to 300 characters.
std::string LongName(int i) {
  char head[8];
  std::snprintf(head, sizeof head, "g%03d", i);
  return std::string(head) + std::string(296, 'x');
}

class HostBuffers : public SmallBench {
 protected:
  void SetUp() override {
    SmallBench::SetUp();
    std::vector<SmallGlobal> globals;
    for (int i = 0; i < kGlobals; ++i) globals.push_back({LongName(i), kBase + 0x1000 + 4 * static_cast<uint32_t>(i)});
    globals.push_back({"big", kBase + 0x2000, 1000});
    const std::vector<uint8_t> code = {0xE0, 0x78, 0xE0, 0x78, 0xE0, 0x78, 0xE0, 0x78};  // nop_s
    id_ = Connect("many", kBase, code, {{kBase, 1}}, globals);
    ASSERT_FALSE(HasFailure());
    // Halted inside main after one instruction step: the stop address the lookups use.
    ASSERT_EQ(TC(WriteAuxiRegisters)(id_, kBase, 6), 0u);
    uint32_t stop = 0;
    ASSERT_EQ(TC(InstStepInto)(id_, kBase, &stop), 0u);
    ASSERT_EQ(stop, kBase + 2);
  }
  int id_ = 0;
};

// The count pass gives 512; the names pass writes 512 names of 255 characters each (no
// terminating zero: the host zero-filled its buffers) and leaves the next buffer alone.
TEST_F(HostBuffers, NameListsStopAt512NamesOf255Characters) {
  for (auto* query : {TC(QueryGSVariable), TC(QueryAutoVariable)}) {
    int count = -1;
    ASSERT_EQ(query(id_, nullptr, &count), 0u);
    EXPECT_EQ(count, TC_MAX_NAME_COUNT);
    std::vector<char> block(static_cast<std::size_t>(kGlobals + 1) * TC_NAME_TEXT_BYTES, 0);
    std::vector<char*> buffers;
    for (int i = 0; i <= kGlobals; ++i) buffers.push_back(block.data() + static_cast<std::size_t>(i) * TC_NAME_TEXT_BYTES);
    int written = -1;
    ASSERT_EQ(query(id_, buffers.data(), &written), 0u);
    EXPECT_EQ(written, TC_MAX_NAME_COUNT);
    for (int i = 0; i < TC_MAX_NAME_COUNT; ++i)
      ASSERT_EQ(std::string(buffers[static_cast<std::size_t>(i)]), LongName(i).substr(0, TC_NAME_TEXT_BYTES - 1)) << i;
    for (int i = TC_MAX_NAME_COUNT; i <= kGlobals; ++i)
      EXPECT_EQ(std::string(buffers[static_cast<std::size_t>(i)], TC_NAME_TEXT_BYTES),
                std::string(TC_NAME_TEXT_BYTES, '\0'))
          << i;
  }
}

// A value text longer than 1024 characters comes cut to its first 1000 and "......}", with its
// terminating zero inside the host's 1025 bytes; nothing is written past the buffers.
TEST_F(HostBuffers, AValueTextLongerThanItsBufferIsCut) {
  _SMemberIndex index{1, nullptr};
  // Name and type buffers zero-filled as the host gives them (the texts come without a
  // terminating zero), then guard bytes.
  std::vector<char> name(TC_NAME_TEXT_BYTES + 8, 0), type(TC_NAME_TEXT_BYTES + 8, 0);
  std::fill(name.begin() + TC_NAME_TEXT_BYTES, name.end(), kGuard);
  std::fill(type.begin() + TC_NAME_TEXT_BYTES, type.end(), kGuard);
  std::vector<char> value(TC_VALUE_TEXT_BYTES + 8, kGuard);
  int valid = -1;
  intptr_t handle = 0;
  char big[] = "big";
  ASSERT_EQ(TC(QueryVariable)(id_, big, &index, 0, name.data(), type.data(), value.data(), &valid, &handle), 0u);
  const std::string text(value.data());
  ASSERT_EQ(text.size(), 1007u);
  EXPECT_EQ(text.substr(0, 6), "[0,0,0");
  EXPECT_EQ(text.substr(1000), "......}");
  EXPECT_EQ(std::string(value.data() + TC_VALUE_TEXT_BYTES, 8), std::string(8, kGuard));
  EXPECT_EQ(std::string(name.data() + TC_NAME_TEXT_BYTES, 8), std::string(8, kGuard));
  EXPECT_EQ(std::string(type.data() + TC_NAME_TEXT_BYTES, 8), std::string(8, kGuard));
  // One of the long-named ints: its value, and the handle of a variable found by its whole name.
  handle = 0;
  std::string longName = LongName(7);
  uint8_t word[4] = {42, 0, 0, 0};
  ASSERT_EQ(TC(WriteMemory)(id_, kBase + 0x1000 + 4 * 7, word, 4, 0), 0u);
  ASSERT_EQ(TC(QueryVariable)(id_, longName.data(), &index, 0, name.data(), type.data(), value.data(), &valid, &handle),
            0u);
  EXPECT_STREQ(value.data(), "42");
  EXPECT_NE(handle, 0);
}

}  // namespace
}  // namespace tctest
