// Runs the decoders the way SymBase does and keeps every output for comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "arcdasm/arcdasm.h"

namespace arcdasm_test {

// Values the outputs hold before a call, to tell "untouched" from "written".
inline constexpr int32_t kSentinel = static_cast<int32_t>(0xA5A5A5A5u);
inline constexpr char kTextSentinel[] = "untouched";

struct Decoded {
  int cls;
  std::string text;
  uint32_t next;
  uint32_t target;
  int32_t indirect;
};

inline std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  return os << "class " << d.cls << " \"" << d.text << "\" next 0x" << std::hex << d.next << " target 0x"
            << d.target << std::dec << " indirect " << d.indirect;
}

using Decoder = int (*)(uint32_t, char*, int32_t*, int32_t*, int32_t*, uint32_t, uint32_t, uint32_t);

inline Decoded run(Decoder decoder, uint32_t word, uint32_t limm, uint32_t pcl, uint32_t pc) {
  char text[ARCDASM_TEXT_SIZE];
  std::memset(text, 0, sizeof text);
  std::strcpy(text, kTextSentinel);
  int32_t next = kSentinel, target = kSentinel, indirect = kSentinel;
  const int cls = decoder(word, text, &next, &target, &indirect, limm, pcl, pc);
  return {cls, text, static_cast<uint32_t>(next), static_cast<uint32_t>(target), indirect};
}

inline Decoded run32(uint32_t word, uint32_t limm, uint32_t pcl, uint32_t pc) {
  return run(JDLL_ParseArc32, word, limm, pcl, pc);
}
inline Decoded run16(uint32_t halfword, uint32_t limm, uint32_t pcl, uint32_t pc) {
  return run(JDLL_ParseArc16, halfword, limm, pcl, pc);
}

// One line of a decoder table: the instruction at an address, and what the decoder must say.
struct Row {
  uint32_t word;
  uint32_t limm;
  uint32_t pc;
  int cls;
  const char* text;
  uint32_t next;
  uint32_t target;
  int32_t indirect;
};

// The decoder returned before writing anything.
inline void expect_nothing_written(const Decoded& d) {
  EXPECT_EQ(d.text, kTextSentinel);
  EXPECT_EQ(d.next, static_cast<uint32_t>(kSentinel));
  EXPECT_EQ(d.target, static_cast<uint32_t>(kSentinel));
  EXPECT_EQ(d.indirect, kSentinel);
}

inline void expect_row(Decoder decoder, const Row& r, uint32_t pcl) {
  const Decoded d = run(decoder, r.word, r.limm, pcl, r.pc);
  const Decoded want{r.cls, r.text, r.next, r.target, r.indirect};
  EXPECT_EQ(d.cls, want.cls) << std::hex << "word 0x" << r.word << ": " << d;
  EXPECT_EQ(d.text, want.text) << std::hex << "word 0x" << r.word;
  EXPECT_EQ(d.next, want.next) << std::hex << "word 0x" << r.word << ": " << d;
  EXPECT_EQ(d.target, want.target) << std::hex << "word 0x" << r.word << ": " << d;
  EXPECT_EQ(d.indirect, want.indirect) << std::hex << "word 0x" << r.word;
}

}  // namespace arcdasm_test
