// The ticks of a section list carried to a new listing of the program, and the check that the
// ticked records are still sections of it.
#include "section_ticks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

_NameSections Record(const char* name, uint32_t addr, uint32_t offset, uint32_t size, bool ticked) {
  _NameSections r{};
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.addr = addr;
  r.offset = offset;
  r.size = size;
  r.valid = ticked ? 1 : 0;
  return r;
}

std::vector<std::pair<std::string, int>> Ticks(const std::vector<_NameSections>& records) {
  std::vector<std::pair<std::string, int>> ticks;
  for (const _NameSections& r : records) ticks.emplace_back(r.name, r.valid);
  return ticks;
}

// Ticks go by name, the k-th record of a name taking the k-th tick of that name; a record without
// one keeps the tick it was listed with, whatever its address, offset or size now.
TEST(KeepTicks, ByNameInTheOrderOfEachName) {
  const std::vector<_NameSections> before = {
      Record(".text", 0x100, 0x34, 0x400, false), Record(".rodata", 0x500, 0x434, 0x20, true),
      Record(".init", 0x600, 0x454, 0x10, false), Record(".init", 0x610, 0x464, 0x10, true),
      Record(".gone", 0x700, 0x474, 0x10, true),
  };
  std::vector<_NameSections> after = {
      Record(".rodata", 0x540, 0x474, 0x20, false), Record(".init", 0x650, 0x494, 0x10, true),
      Record(".text", 0x100, 0x34, 0x440, true),    Record(".init", 0x660, 0x4a4, 0x10, false),
      Record(".init", 0x670, 0x4b4, 0x10, true),    Record(".new", 0x680, 0x4c4, 0x10, true),
      Record(".newer", 0x690, 0x4d4, 0x10, false),
  };
  formatted_dat::keep_ticks(before, after);
  EXPECT_EQ(Ticks(after), (std::vector<std::pair<std::string, int>>{
                              {".rodata", 1}, {".init", 0}, {".text", 0}, {".init", 1}, {".init", 1}, {".new", 1},
                              {".newer", 0}}));
  // The rest of each record is the new listing's.
  EXPECT_EQ(after[0].addr, 0x540u);
  EXPECT_EQ(after[2].size, 0x440u);
}

// A name is its 32 bytes up to the first NUL: a record named in all 32 bytes has a name too.
TEST(KeepTicks, ANameThatFillsItsFieldIsMatchedWhole) {
  _NameSections full = Record("", 0x100, 0x34, 0x10, true);
  std::memset(full.name, 'x', sizeof full.name);
  _NameSections shorter = full;
  shorter.name[31] = '\0';
  std::vector<_NameSections> after = {full, shorter};
  after[0].valid = after[1].valid = 0;
  formatted_dat::keep_ticks(std::vector<_NameSections>{full}, after);
  EXPECT_EQ(after[0].valid, 1);
  EXPECT_EQ(after[1].valid, 0);
  EXPECT_TRUE(formatted_dat::same_section(full, full));
  EXPECT_FALSE(formatted_dat::same_section(full, shorter));
}

// Every ticked record must be one of the list now by name, address, offset and size; unticked
// records do not count, nor do flags or the tick itself.
TEST(TickedStillListed, ByNameAddressOffsetAndSize) {
  const std::vector<_NameSections> now = {Record(".text", 0x100, 0x34, 0x400, true),
                                          Record(".rodata", 0x540, 0x474, 0x20, true)};
  const _NameSections text = Record(".text", 0x100, 0x34, 0x400, true);
  _NameSections flagged = text;
  flagged.flags = 6;
  const struct {
    const char* what;
    std::vector<_NameSections> records;
    bool listed;
  } cases[] = {
      {"nothing", {}, true},
      {"nothing ticked", {Record(".rodata", 0x500, 0x434, 0x20, false)}, true},
      {"the same record, other flags and tick", {flagged, Record(".text", 0x100, 0x34, 0x400, false)}, true},
      {"a ticked record moved", {text, Record(".rodata", 0x500, 0x434, 0x20, true)}, false},
      {"another offset", {Record(".text", 0x100, 0x54, 0x400, true)}, false},
      {"another size", {Record(".text", 0x100, 0x34, 0x440, true)}, false},
      {"another name", {Record(".text2", 0x100, 0x34, 0x400, true)}, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(formatted_dat::ticked_still_listed(k.records, now), k.listed) << k.what;
  }
  EXPECT_FALSE(formatted_dat::ticked_still_listed(std::vector<_NameSections>{text}, {})) << "a list that is empty now";
}

}  // namespace
