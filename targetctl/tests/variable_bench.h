// Variables of the committed program types.elf as a host queries and writes them through the
// exports: member paths, the member texts a query fills, and every kind of global with the value
// texts before and after a write and the bytes the target then holds.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "bench.h"

namespace tctest {

// The member path {1, rest...}: the first record stands for the variable itself.
struct Path {
  explicit Path(std::vector<uint32_t> levels) {
    levels.insert(levels.begin(), 1);
    records.resize(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
      records[i] = {levels[i], i + 1 < levels.size() ? &records[i + 1] : nullptr};
  }
  _SMemberIndex* get() { return records.data(); }
  std::vector<_SMemberIndex> records;
};

// A member's texts as a query gives them.
struct Member {
  uint32_t result = 0;
  char name[TC_NAME_TEXT_BYTES] = {};
  char type[TC_NAME_TEXT_BYTES] = {};
  char value[TC_VALUE_TEXT_BYTES] = {};
  int valid = -1;
};

// One global of types.elf: the value text before (format 0), the write, the bytes the target
// holds at the variable's address (readelf) plus the member's offset afterwards, and the value
// text read back.
struct VariableCase {
  const char* name;
  std::vector<uint32_t> path;
  const char* before;
  uint8_t format;  // of the write
  const char* text;
  uint32_t offset;
  std::vector<uint8_t> bytes;
  const char* after;
};

inline const std::vector<VariableCase>& VariablesOfEveryKind() {
  static const std::vector<VariableCase> cases = {
      {"g_char", {}, "65 'A'", 0, "66", 0, {66}, "66 'B'"},
      {"g_schar", {}, "-5 '\xFB'", 0, "-100", 0, {0x9C}, "-100 '\x9C'"},
      {"g_short", {}, "-1234", 1, "0x7FFF", 0, {0xFF, 0x7F}, "32767"},
      {"g_ushort", {}, "54321", 0, "1", 0, {1, 0}, "1"},
      {"g_int", {}, "-100000", 0, "42", 0, {42, 0, 0, 0}, "42"},
      {"g_uint", {}, "-559038737", 1, "1A", 0, {0x1A, 0, 0, 0}, "26"},
      {"g_long", {}, "-7", 0, "-2", 0, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      // The write buffer is 16 bytes with the value in its first word: the upper word is 0.
      {"g_llong", {}, "18446742839141661493", 0, "5", 0, {5, 0, 0, 0, 0, 0, 0, 0}, "5"},
      {"g_bool", {}, "true", 0, "0", 0, {0}, "false"},
      {"g_color", {}, "BLUE", 0, "0", 0, {0, 0, 0, 0}, "RED"},
      {"g_u32", {}, "305419896", 1, "0xabcdef01", 0, {0x01, 0xEF, 0xCD, 0xAB}, "-1412567295"},
      {"g_reg", {}, "85", 0, "86", 0, {86, 0, 0, 0}, "86"},
      {"g_array", {3}, "3", 0, "33", 8, {33, 0, 0, 0}, "33"},
      {"g_points", {2, 1}, "0", 0, "9", 4, {9, 0}, "9"},
      {"g_text", {1}, "97 'a'", 1, "41", 0, {0x41}, "65 'A'"},
      {"g_point", {2}, "-4", 0, "7", 2, {7, 0}, "7"},
      {"g_word", {3, 4}, "17 '\x11'", 0, "18", 3, {18}, "18 '\x12'"},
      {"g_nodes", {2, 1}, "20", 0, "21", 8, {21, 0, 0, 0}, "21"},
      {"g_a", {1}, "1", 0, "5", 0, {5, 0, 0, 0}, "5"},
  };
  return cases;
}

class VariableBench : public Bench {
 protected:
  std::vector<uint8_t> TargetBytes(uint32_t address, std::size_t n) {
    std::vector<uint8_t> bytes(n);
    EXPECT_EQ(arc_->target().read(simarc::Space::Memory, address, bytes.data(), n), simarc::kDone);
    return bytes;
  }
  uint32_t TargetWord(uint32_t address) {
    const auto b = TargetBytes(address, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }

  // A global's address as readelf printed it.
  uint32_t AddressOf(const std::string& name) {
    for (const auto& v : arcfixture::read_dwarf(program_).variables)
      if (v.name == name) return v.address;
    ADD_FAILURE() << name;
    return 0;
  }

  Member Query(int id, const char* name, std::vector<uint32_t> path, uint8_t format, intptr_t* handle) {
    Member m;
    Path p(std::move(path));
    m.result = TC(QueryVariable)(id, const_cast<char*>(name), p.get(), format, m.name, m.type, m.value, &m.valid,
                                 handle);
    return m;
  }
  uint32_t Write(int id, const char* name, uint8_t format, const char* text, intptr_t* handle) {
    char value[TC_VALUE_TEXT_BYTES] = {};
    std::strcpy(value, text);
    return TC(WriteVariable)(id, const_cast<char*>(name), nullptr, format, nullptr, nullptr, value, handle);
  }

  // Every case of VariablesOfEveryKind on connection `id`: queried, written, the target's bytes
  // compared, and read again with a fresh handle.
  void QueryAndWriteEveryKind(int id) {
    for (const VariableCase& c : VariablesOfEveryKind()) {
      SCOPED_TRACE(c.name);
      intptr_t handle = 0;
      const Member m = Query(id, c.name, c.path, 0, &handle);
      ASSERT_EQ(m.result, 0u) << ReportHead();
      EXPECT_STREQ(m.value, c.before);
      EXPECT_NE(handle, 0);
      EXPECT_EQ(Write(id, c.name, c.format, c.text, &handle), 0u);
      EXPECT_EQ(TargetBytes(AddressOf(c.name) + c.offset, c.bytes.size()), c.bytes);
      intptr_t fresh = 0;
      EXPECT_STREQ(Query(id, c.name, c.path, 0, &fresh).value, c.after) << "read again from the target";
    }
  }

  // The head line of "debug.exp": file, line, code (decimal) and message.
  std::string ReportHead() { return Lines(ReadText(host_ / "debug.exp")).at(0); }

  std::string program_;  // the committed program the connection runs
};

}  // namespace tctest
