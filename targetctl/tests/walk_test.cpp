// Walks instruction by instruction over code the decoder measures strangely: halfwords it
// refuses (length 0 from the decoder: the walk moves on by 2 and ends), ranges whose end is no
// instruction start; in the line ranges of GetDasmFromSourceEx2 and in the listings, on programs
// written by hand for the shapes a compiler never emits. (The source steps' walk:
// StartData.SourceStepsWalkRefusedHalfwordsByTwo.)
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
// 0x4000 and 0x4001: 16-bit forms the decoder refuses (it measures them 0).
constexpr uint8_t kNop[2] = {0xE0, 0x78};      // nop_s
constexpr uint8_t kRefused[2] = {0x00, 0x40};  // 0x4000
constexpr uint8_t kStore[4] = {0xF8, 0x1B, 0x80, 0xB0};  // st r2,[fp,-8]: 4 bytes (flow.dis)

std::vector<uint8_t> Code(std::initializer_list<const uint8_t*> parts, std::initializer_list<std::size_t> sizes) {
  std::vector<uint8_t> out;
  auto size = sizes.begin();
  for (const uint8_t* p : parts) out.insert(out.end(), p, p + *size++);
  return out;
}

class Walk : public SmallBench {
 protected:
  int Connect(const std::vector<uint8_t>& code, const std::vector<SmallRow>& rows) {
    return SmallBench::Connect("small", kBase, code, rows);
  }
};

// Line 1's range runs to line 2's row; Ex2 ends it at the start of the last instruction walked,
// also when that instruction reaches past the range's end.
TEST_F(Walk, TheEx2RangeEndsAtTheStartOfItsLastInstruction) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t line2;  // line 2's row, the end of the Ex1 range
    uint32_t end;
  };
  const std::vector<Case> cases = {
      {"refused halfwords", Code({kNop, kRefused, kRefused, kNop, kNop}, {2, 2, 2, 2, 2}), kBase + 8, kBase + 6},
      // The row at an odd address: the last halfword walked is one byte short of the end (the
      // word read there reaches three bytes past it).
      {"odd end", Code({kNop, kNop, kNop, kNop}, {2, 2, 2, 2}), kBase + 3, kBase + 2},
      {"last instruction past the end", Code({kStore, kStore}, {4, 4}), kBase + 6, kBase + 4},
      {"one instruction", Code({kStore, kNop}, {4, 2}), kBase + 4, kBase},
  };
  char file[] = "a.c";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = Connect(c.code, {{kBase, 1}, {c.line2, 2}});
    uint32_t start = 0, end = 0;
    ASSERT_EQ(TC(GetDasmFromSourceEx1)(0, prj_, file, 1, &start, &end), 0u);
    ASSERT_EQ(start, kBase);
    ASSERT_EQ(end, c.line2);
    start = end = 0;
    EXPECT_EQ(TC(GetDasmFromSourceEx2)(id, 0, file, 1, &start, &end), 0u);
    EXPECT_EQ(start, kBase);
    EXPECT_EQ(end, c.end);
    ASSERT_EQ(TC(DisconnectDebug)(id), 0u);
    ASSERT_EQ(TC(CloseProject)(prj_), 0u);
  }
}

// The listing file has one line per step of the walk over the section: a refused halfword is an
// illegal step of 2 bytes, and the walk goes on to the section's end. Both forms, the
// debugger's passing the project's failures on.
TEST_F(Walk, ListingsStepOverRefusedHalfwords) {
  const int id = Connect(Code({kNop, kRefused, kStore, kRefused, kNop}, {2, 2, 4, 2, 2}), {{kBase, 1}});
  const std::string listing = (host_ / "small.dasm").string();
  char path[512];
  std::snprintf(path, sizeof path, "%s", listing.c_str());
  for (int debugId : {0, id}) {
    SCOPED_TRACE(debugId);
    std::filesystem::remove(listing);
    ASSERT_EQ(TC(DisassemblyPrjToFile)(debugId, debugId ? 0 : prj_, path), 0u);
    EXPECT_EQ(Lines(ReadText(listing)), (std::vector<std::string>{
                                            ".text",
                                            "90000000\t    78e0\tNOP_S",
                                            "90000002\t    4000\tIllegal instruction",
                                            "90000004\t1bf8b080\tST\t%r2,[%fp,-8]",
                                            "90000008\t    4000\tIllegal instruction",
                                            "9000000a\t    78e0\tNOP_S",
                                        }));
  }
  // The listing into memory: one entry per byte address, with the instruction the walk found
  // there, so the store after the refused halfword is decoded whole. An entry of a refused
  // halfword cannot be shown: its code, in both forms, after the entries before it.
  for (int debugId : {0, id}) {
    SCOPED_TRACE(debugId);
    std::vector<char> buffer(4096, 0);
    ASSERT_EQ(TC(DisassemblyPrjToMem)(debugId, debugId ? 0 : prj_, buffer.data(), kBase + 4, kBase + 7), 0u);
    EXPECT_EQ(std::string(buffer.data()),
              "0x90000004:\tST\t%r2,[%fp,-8]"
              "0x90000005:\t\t\t\tIllegall instruction\n"
              "0x90000006:\t\t\t\tIllegall instruction\n"
              "0x90000007:\t\t\t\tIllegall instruction\n");
    std::fill(buffer.begin(), buffer.end(), 0);
    std::filesystem::remove(host_ / "debug.exp");
    EXPECT_EQ(TC(DisassemblyPrjToMem)(debugId, debugId ? 0 : prj_, buffer.data(), kBase, kBase + 7), 0x06001000u);
    EXPECT_EQ(std::string(buffer.data()), "0x90000000:\tNOP_S0x90000001:\t\t\t\tIllegall instruction\n");
    EXPECT_NE(ReadText(host_ / "debug.exp").find("Instruction didn't dassembly"), std::string::npos);
  }
}

}  // namespace
}  // namespace tctest
