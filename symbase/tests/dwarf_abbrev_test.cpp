// The .debug_abbrev section: reading tables, looking declarations up, the dumps and malformed
// tables.
#include <sstream>

#include "dwarf_builder.h"
#include "test_util.h"

namespace {

using namespace dwarftest;
using symtest::ExpectThrow;

class AbbrevTest : public symtest::ScratchTest {
 protected:
  // A program whose .debug_abbrev holds these bytes (and .debug_info, when given).
  Sections Open(const std::vector<uint8_t>& abbrev, std::optional<std::vector<uint8_t>> info = std::nullopt) {
    Program p;
    p.abbrev = abbrev;
    p.info = std::move(info);
    return OpenSections(WriteFile("abbrev.elf", BuildElf(p)));
  }
};

TEST_F(AbbrevTest, ReadsOneTableWithItsTerminator) {
  // code 1, compile_unit, children, (name, string), (stmt_list... here 0x13 language, data1); end.
  const std::vector<uint8_t> bytes = {0x01, 0x11, 0x01, 0x03, 0x08, 0x13, 0x0b, 0x00, 0x00, 0x00};
  Sections s = Open(bytes);
  ASSERT_NE(s.Abbrev(), nullptr);
  EXPECT_TRUE(s.Abbrev()->Parse());
  const auto& items = s.Abbrev()->GetAbbrevTable().m_vecItems;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].m_nCode, 1u);
  EXPECT_EQ(items[0].m_nTag, 0x11u);
  EXPECT_TRUE(items[0].m_bChildren);
  ASSERT_EQ(items[0].m_vecSpecs.size(), 2u);
  EXPECT_EQ(items[0].m_vecSpecs[1].nAttribute, 0x13u);
  EXPECT_EQ(items[0].m_vecSpecs[1].nForm, 0x0bu);
  const CAbbrevItem terminator = s.Abbrev()->FindByCode(0);
  EXPECT_EQ(terminator.m_nTag, 0u);
  EXPECT_FALSE(terminator.m_bChildren);
  EXPECT_TRUE(terminator.m_vecSpecs.empty());
  ExpectThrow<CParseException>([&] { s.Abbrev()->FindByCode(7); }, 0x07003006, "Cann't find abbrevate item.");
}

TEST_F(AbbrevTest, LaterDeclarationOfACodeWinsAndAnyChildrenByteCounts) {
  const auto first = AbbrevTable({{2, DW::TAG_base_type, false, {}}, {2, DW::TAG_variable, false, {}}});
  // code 5, base_type, children byte 2, no specifications; end of table.
  const std::vector<uint8_t> second = {0x05, 0x24, 0x02, 0x00, 0x00, 0x00};
  Sections s = Open(first + second);
  s.Abbrev()->Parse();
  EXPECT_EQ(s.Abbrev()->FindByCode(2).m_nTag, DW::TAG_variable);
  // Positioned at the second table, only that one is read.
  s.Abbrev()->SetPosition(static_cast<uint32_t>(first.size()));
  s.Abbrev()->Parse();
  EXPECT_TRUE(s.Abbrev()->FindByCode(5).m_bChildren);
  ExpectThrow<CParseException>([&] { s.Abbrev()->FindByCode(2); }, 0x07003006);
  // A position past the section is refused by the section.
  ExpectThrow<CElfException>([&] { s.Abbrev()->SetPosition(static_cast<uint32_t>(first.size() + second.size() + 1)); },
                             0x05012000);
}

TEST_F(AbbrevTest, ATableStartingWithZeroHoldsOnlyTheTerminator) {
  Sections s = Open({0x00});
  s.Abbrev()->Parse();
  ASSERT_EQ(s.Abbrev()->GetAbbrevTable().m_vecItems.size(), 1u);
  EXPECT_EQ(s.Abbrev()->FindByCode(0).m_nCode, 0u);
}

TEST_F(AbbrevTest, DumpOfTables) {
  Sections s = Open(AbbrevTable({{1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}, {0x7777, 0x55}}}}));
  std::ostringstream empty;
  EXPECT_FALSE(s.Abbrev()->Output(empty));
  EXPECT_EQ(empty.str(), "");
  s.Abbrev()->Parse();
  std::ostringstream out;
  EXPECT_TRUE(s.Abbrev()->Output(out));
  EXPECT_EQ(out.str(),
            "1\tDW_TAG_compile_unit\tChild:true\n"
            "DW_AT_name:3\t\t\tDW_FORM_string:8\n"
            "Unknow:30583\t\t\tUnknow:85\n"
            "0\tUnknow\tChild:false\n");
}

TEST_F(AbbrevTest, ADeclarationWithoutSpecificationsDumpsTwoLines) {
  Sections s = Open(AbbrevTable({{3, DW::TAG_base_type, false, {}}}));
  s.Abbrev()->Parse();
  std::ostringstream out;
  EXPECT_TRUE(s.Abbrev()->Output(out));
  EXPECT_EQ(out.str(), "3\tDW_TAG_base_type\tChild:false\n0\tUnknow\tChild:false\n");
}

// A bad value in the middle of a table: the active table is emptied and the error path names
// the declaration's site first, then the table's, then the section's.
TEST_F(AbbrevTest, AMalformedValueEmptiesTheTableAndRecordsEveryLevel) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t code;
  };
  const Case cases[] = {
      // The second declaration's form runs past the end of the section.
      {"truncated", {0x01, 0x24, 0x00, 0x03, 0x08, 0x00, 0x00, 0x02, 0x34, 0x00, 0x03, 0x88}, 0x0700B000},
      // A form of eleven LEB128 bytes.
      {"too long", std::vector<uint8_t>{0x01, 0x24, 0x00, 0x03} + std::vector<uint8_t>(10, 0x80) +
                       std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00},
       0x0700B000},
      // A children byte past the end.
      {"no children byte", {0x01, 0x24}, 0x0700400A},
  };
  for (const auto& c : cases) {
    Sections s = Open(c.bytes);
    const auto e = ExpectThrow<CParseException>([&] { s.Abbrev()->Parse(); }, c.code);
    EXPECT_TRUE(s.Abbrev()->GetAbbrevTable().m_vecItems.empty()) << c.what;
    const std::string stack = symtest::ErrStack(e);
    const auto item = stack.find("\tCAbbrevItem::FillContent\n");
    const auto table = stack.find("\tpPtr = item.FillContent(pPtr)\tCAbbrevTable::FillContent\n");
    const auto section = stack.find("\tpPtr = m_ActiveTable.FillContent(pPtr)\tCDebugAbbrev::FillContent\n");
    const auto parse = stack.find("\tFillContent(m_pCurrentPos)\tCDebugAbbrev::Parse\n");
    ASSERT_NE(item, std::string::npos) << c.what << "\n" << stack;
    EXPECT_LT(item, table) << stack;
    EXPECT_LT(table, section) << stack;
    EXPECT_LT(section, parse) << stack;
    EXPECT_NE(parse, std::string::npos) << stack;
  }
}

TEST_F(AbbrevTest, ParseTableReadsAtTheEntryPositionAndKeepsItOnFailure) {
  Sections s = Open(AbbrevTable({{1, DW::TAG_base_type, false, {}}}));
  EXPECT_TRUE(s.Abbrev()->ParseTable());
  EXPECT_EQ(s.Abbrev()->FindByCode(1).m_nTag, DW::TAG_base_type);
  Sections bad = Open({0x01, 0x24});
  ExpectThrow<CParseException>([&] { bad.Abbrev()->ParseTable(); }, 0x0700400A);
  EXPECT_TRUE(bad.Abbrev()->GetAbbrevTable().m_vecItems.empty());
}

TEST_F(AbbrevTest, DumpOfEveryUnitsTableToAFile) {
  const auto first = AbbrevTable({{1, DW::TAG_compile_unit, false, {}}});
  const auto second = AbbrevTable({{1, DW::TAG_base_type, false, {}}});
  Unit a(0), b(static_cast<uint32_t>(first.size()));
  a.Body().uleb(1);
  b.Body().uleb(1);
  Sections s = Open(first + second, a.Finish() + b.Finish());
  s.Info()->ParseUnit();
  const std::string path = PathOf("tables.txt");
  WriteFile("tables.txt", {'o', 'l', 'd', '\n'});
  EXPECT_TRUE(s.Abbrev()->Output(path, s.Info()));
  EXPECT_EQ(symtest::ReadText(path),
            "1\tDW_TAG_compile_unit\tChild:false\n0\tUnknow\tChild:false\n"
            "1\tDW_TAG_base_type\tChild:false\n0\tUnknow\tChild:false\n");
  // An abbreviation offset past the section: the dump stops with false and leaves the dump made
  // before whole.
  const std::string before = symtest::ReadText(path);
  Unit c(0x1000);
  c.Body().uleb(1);
  Sections t = Open(first, c.Finish());
  t.Info()->ParseUnit();
  EXPECT_FALSE(t.Abbrev()->Output(path, t.Info()));
  EXPECT_EQ(symtest::ReadText(path), before);
}

}  // namespace
