// The .debug_info section: units, entry trees, forms, accessors, the dump and malformed input.
#include <sstream>

#include "dwarf_builder.h"
#include "test_util.h"

namespace {

using namespace dwarftest;
using symtest::ExpectThrow;
using testsupport::ByteWriter;

constexpr uint32_t kUserAttr = 0x2000;  // an attribute no reader looks at

class InfoTest : public symtest::ScratchTest {
 protected:
  // Every call writes over the same info.elf. The default str {0} gives a .debug_str holding only
  // an empty string at offset 0.
  Sections Open(const std::vector<Abbrev>& decls, const std::vector<uint8_t>& info,
                std::vector<uint8_t> str = {0}) {
    Program p;
    p.abbrev = AbbrevTable(decls);
    p.info = info;
    p.str = std::move(str);
    return OpenSections(WriteFile("info.elf", BuildElf(p)));
  }
  // Splits and decodes the section.
  static CDebugInfo* Parse(Sections& s) {
    CDebugInfo* info = s.Info();
    // The string section is set before Parse so that strp values resolve. ParseUnit splits the
    // section into units before Parse decodes each unit's entries against the abbreviation
    // section.
    info->SetStringSection(s.Str());
    info->ParseUnit();
    info->Parse(s.Abbrev());
    return info;
  }
};

const std::vector<Abbrev> kUnitAndBase = {
    {1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}, {DW::AT_comp_dir, DW::FORM_strp}, {DW::AT_stmt_list, DW::FORM_data4}}},
    {2, DW::TAG_base_type, false, {{DW::AT_name, DW::FORM_string}, {DW::AT_byte_size, DW::FORM_data1}, {DW::AT_encoding, DW::FORM_data1}}},
};

TEST_F(InfoTest, BuildsTheTreeOfAUnit) {
  Unit unit;
  // The root entry holds code 1, the name, comp_dir as strp offset 1 (the "C:/w" after the leading
  // 0 of the strings), and stmt_list 0. The last u32 fills the extra four bytes that follow.
  unit.Body().uleb(1).cstr("src/main.c").u32(1).u32(0);
  const uint32_t child = unit.Here();
  // The child carries code 2, "int", byte size 4 and encoding 5. The trailing 0 closes the root's
  // children.
  unit.Body().uleb(2).cstr("int").u8(4).u8(5).u8(0);
  Sections s = Open(kUnitAndBase, unit.Finish(), {0, 'C', ':', '/', 'w', 0});
  CDebugInfo* info = Parse(s);
  ASSERT_EQ(info->GetUnits().size(), 1u);
  const CCompileUnit& u = info->GetUnits()[0];
  EXPECT_EQ(u.m_nVersion, 2);
  EXPECT_EQ(u.m_nAddrSize, 4);
  EXPECT_EQ(u.m_nUnitOffset, 0u);
  CInfoTree* root = u.m_pRoot;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetTag(), DW::TAG_compile_unit);
  // The root sits at 11 because it directly follows the 11-byte unit header.
  EXPECT_EQ(root->GetEntryOffset(), 11u);
  EXPECT_EQ(root->GetSequence(), 1u);
  EXPECT_EQ(root->GetEntryName(), "src\\main.c");  // string values turn '/' into '\\'
  EXPECT_EQ(root->GetCurrentDir(), "C:/w");        // strp values stay as they are
  EXPECT_EQ(root->GetStmtList(), 0u);
  EXPECT_EQ(root->GetUnitPath(), "C:\\w\\src\\main.c");
  ASSERT_EQ(root->GetChildren().size(), 1u);
  CInfoTree* base = root->GetChildren()[0];
  EXPECT_EQ(base->GetParent(), root);
  EXPECT_EQ(base->GetRoot(), root);
  EXPECT_EQ(base->GetSequence(), 2u);
  EXPECT_EQ(base->GetEntryOffset(), child);
  EXPECT_EQ(base->GetFileOffset(), child + s.info->GetOffset());
  EXPECT_EQ(base->GetByteSize(), 4u);
  EXPECT_EQ(base->GetEncoding(), 5u);
  EXPECT_EQ(base->GetSourcePath(), "C:\\w\\src\\main.c");
  EXPECT_EQ(root->FindEntry(child), base);
  EXPECT_EQ(root->FindEntry(child + 1), nullptr);
}

TEST_F(InfoTest, SecondUnitContinuesTheSequenceAndResolvesItsOwnReferences) {
  const std::vector<Abbrev> decls = {
      {3, DW::TAG_compile_unit, false, {}},
      {4, DW::TAG_variable, false, {{DW::AT_type, DW::FORM_ref2}}},
  };
  Unit a;
  // 11 header bytes plus the 1-byte code and the 1-byte null make 13. Padding by 0x200 - 13 makes
  // the first unit exactly 0x200 bytes long, so the second unit starts at 0x200.
  a.Body().uleb(3).u8(0).fill(0x200 - 13);  // the first unit ends at 0x200
  Unit b;
  b.Body().uleb(4).u16(0x10);
  Sections s = Open(decls, a.Finish() + b.Finish());
  CDebugInfo* info = Parse(s);
  ASSERT_EQ(info->GetUnits().size(), 2u);
  EXPECT_EQ(info->GetUnits()[1].m_nUnitOffset, 0x200u);
  CInfoTree* second = info->GetUnits()[1].m_pRoot;
  EXPECT_EQ(info->GetUnits()[0].m_pRoot->GetSequence(), 1u);
  EXPECT_EQ(second->GetSequence(), 2u);
  // The ref2 value 0x10 is relative to its unit, and GetTypeOffset adds the unit offset 0x200,
  // giving 0x210.
  EXPECT_EQ(second->GetTypeOffset(), 0x210u);
  // ParseUnit runs once: a second call adds nothing.
  info->ParseUnit();
  EXPECT_EQ(info->GetUnits().size(), 2u);
}

// Every form moves the read position by its size: the attribute after it reads right.
TEST_F(InfoTest, FormsAdvanceByTheirSize) {
  struct Case {
    uint32_t form;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> value;      // GetAttrValue
    std::optional<std::string> text;    // string, strp
    std::vector<uint8_t> block;         // block forms
  };
  // data8 and ref8 values yield only their low 32 bits through GetAttrValue, here 0x55667788.
  const std::vector<uint8_t> eight = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  // Worked values: sdata 0x7F is -1 as signed LEB128, read back as 0xFFFFFFFF. udata E5 8E 26 is
  // 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. ref_udata 81 01 is 1 + 128 = 129. The flag byte
  // 0x02 reads as 1.
  const Case cases[] = {
      {DW::FORM_addr, {0x78, 0x56, 0x34, 0x12}, 0x12345678u, {}, {}},
      {DW::FORM_data4, {0x78, 0x56, 0x34, 0x12}, 0x12345678u, {}, {}},
      {DW::FORM_ref4, {0x08, 0x00, 0x00, 0x00}, 8u, {}, {}},
      {DW::FORM_ref_addr, {0x08, 0x00, 0x00, 0x00}, 8u, {}, {}},
      {DW::FORM_data2, {0x34, 0x12}, 0x1234u, {}, {}},
      {DW::FORM_ref2, {0x34, 0x12}, 0x1234u, {}, {}},
      {DW::FORM_data8, eight, 0x55667788u, {}, {}},
      {DW::FORM_ref8, eight, 0x55667788u, {}, {}},
      {DW::FORM_data1, {0x7F}, 0x7Fu, {}, {}},
      {DW::FORM_flag, {0x02}, 1u, {}, {}},
      {DW::FORM_ref1, {0x05}, 5u, {}, {}},
      {DW::FORM_block2, {0x02, 0x00, 0xAA, 0xBB}, {}, {}, {0xAA, 0xBB}},
      {DW::FORM_block4, {0x01, 0x00, 0x00, 0x00, 0xCC}, {}, {}, {0xCC}},
      {DW::FORM_block, {0x03, 0x01, 0x02, 0x03}, {}, {}, {0x01, 0x02, 0x03}},
      {DW::FORM_block1, {0x01, 0xDD}, {}, {}, {0xDD}},
      {DW::FORM_sdata, {0x7F}, 0xFFFFFFFFu, {}, {}},
      {DW::FORM_udata, {0xE5, 0x8E, 0x26}, 624485u, {}, {}},
      {DW::FORM_ref_udata, {0x81, 0x01}, 129u, {}, {}},
      {DW::FORM_string, {'a', '/', 'b', 0}, {}, "a\\b", {}},
      {DW::FORM_strp, {0x01, 0x00, 0x00, 0x00}, {}, "x/y", {}},
  };
  for (const auto& c : cases) {
    Unit unit;
    // The 0x5A after the tested form is the data1 byte_size, so it only reads as 0x5A if the form
    // consumed exactly its own bytes.
    unit.Body().uleb(5).raw(c.bytes).u8(0x5A);
    Sections s = Open({{5, DW::TAG_base_type, false, {{kUserAttr, c.form}, {DW::AT_byte_size, DW::FORM_data1}}}},
                      unit.Finish(), {0, 'x', '/', 'y', 0});
    CInfoTree* node = Parse(s)->GetUnits()[0].m_pRoot;
    ASSERT_NE(node, nullptr) << c.form;
    EXPECT_EQ(node->GetByteSize(), 0x5Au) << "form " << c.form;
    const _SAttrValue& v = node->GetAttributes()[0];
    EXPECT_EQ(v.nForm, c.form);
    if (c.value) {
      EXPECT_EQ(node->GetAttrValue(v), *c.value) << "form " << c.form;
    }
    if (c.text) {
      EXPECT_EQ(v.strText, *c.text);
      EXPECT_EQ(v.pRaw, nullptr);
    }
    if (!c.block.empty()) {
      uint32_t length = 0;
      const char* data = nullptr;
      node->GetAttrBlock(v, length, data);
      EXPECT_EQ(std::vector<uint8_t>(data, data + length), c.block) << "form " << c.form;
    } else {
      uint32_t length = 0;
      const char* data = nullptr;
      // Forms that are not blocks are refused by GetAttrBlock.
      ExpectThrow<CParseException>([&] { node->GetAttrBlock(v, length, data); }, 0x07008001);
    }
  }
}

// Forms whose size is not known cannot be stepped over: never a silently shifted decode.
TEST_F(InfoTest, FormsOfUnknownSizeFail) {
  // These form codes have no known size, FORM_indirect (0x16) among them, because its real form
  // comes from a further value in the data.
  for (const uint32_t form : {0x00u, 0x02u, 0x16u, 0x17u, 0x40u}) {
    Unit unit;
    unit.Body().uleb(5).u8(1).u8(0x5A);
    Sections s = Open({{5, DW::TAG_base_type, false, {{kUserAttr, form}, {DW::AT_byte_size, DW::FORM_data1}}}},
                      unit.Finish());
    ExpectThrow<CParseException>([&] { Parse(s); }, 0x0700400A, "Dwarf info format error");
    // A failed decode leaves no partial tree behind.
    EXPECT_EQ(s.Info()->GetUnits()[0].m_pRoot, nullptr) << form;
  }
}

TEST_F(InfoTest, AccessorsReadTheirAttributes) {
  const std::vector<Abbrev> decls = {
      {1, DW::TAG_variable, false,
       {{DW::AT_name, DW::FORM_string}, {DW::AT_name, DW::FORM_string}, {DW::AT_location, DW::FORM_data4},
        {DW::AT_low_pc, DW::FORM_addr}, {DW::AT_decl_line, DW::FORM_data1}, {DW::AT_decl_line, DW::FORM_data2},
        {DW::AT_const_value, DW::FORM_sdata}, {DW::AT_upper_bound, DW::FORM_data1},
        {DW::AT_upper_bound, DW::FORM_data2}, {DW::AT_external, DW::FORM_flag},
        {DW::AT_data_member_location, DW::FORM_block1}, {DW::AT_byte_size, DW::FORM_string},
        {DW::AT_byte_size, DW::FORM_udata}}},
      {2, DW::TAG_variable, false,
       {{DW::AT_name, DW::FORM_string}, {DW::AT_location, DW::FORM_block1}, {DW::AT_type, DW::FORM_data4},
        {DW::AT_low_pc, DW::FORM_string}, {DW::AT_const_value, DW::FORM_string}}},
      {3, DW::TAG_variable, false, {{DW::AT_location, DW::FORM_string}, {DW::AT_data_member_location, DW::FORM_string}}},
  };
  Unit unit;
  // Decoded in order: AT_name "" and then "first", location data4 5, low_pc 0x1000, decl_line 7
  // and then 300, const_value -2, upper_bound 3 and then 9, and external flag 0.
  unit.Body().uleb(1).cstr("").cstr("first").u32(5).u32(0x1000).u8(7).u16(300).sleb(-2).u8(3).u16(9).u8(0);
  // member location as block1 {0x23, 0x08}, then byte_size as the string "" and as udata 12.
  unit.Body().raw({2, 0x23, 0x08}).cstr("").uleb(12);
  // Entry 2 holds an empty name, a 3-byte block1 location, a type in data4 0x20 (no reference
  // form), a low_pc as a string and a const_value as a string.
  unit.Body().uleb(2).cstr("").raw({3, 0x91, 0x7C, 0x00}).u32(0x20).cstr("pc").cstr("c");
  // Entry 3 gives both locations as strings, a form the location accessors refuse.
  unit.Body().uleb(3).cstr("loc").cstr("member");
  const std::vector<uint8_t> info = unit.Finish();
  Sections s = Open(decls, info);
  CInfoTree* a = Parse(s)->GetUnits()[0].m_pRoot;
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetChildren().size(), 2u);  // a root without children flag keeps the next entries
  CInfoTree* b = a->GetChildren()[0];
  CInfoTree* c = a->GetChildren()[1];

  EXPECT_EQ(a->GetEntryName(), "first");
  EXPECT_EQ(a->GetEntryNameOr("dflt"), "first");
  uint32_t length = 0;
  const char* data = nullptr;
  a->GetLocation(length, data);
  EXPECT_EQ(length, 5u);
  // A data4 location comes back as a length equal to its value, with no data pointer.
  EXPECT_EQ(data, nullptr);
  const _SAddrRange onlyLow = a->GetPcRange();
  EXPECT_EQ(onlyLow.nStart, 0x1000u);
  // Without high_pc the range ends at 0.
  EXPECT_EQ(onlyLow.nEnd, 0u);
  EXPECT_EQ(a->GetDeclLine(), 300u);  // the last one wins
  EXPECT_EQ(a->GetConstValue(), -2);
  EXPECT_EQ(a->GetUpperBound(), 9u);
  // The flag's value is 0, yet IsExternal is true because the attribute is present.
  EXPECT_TRUE(a->IsExternal());  // present, whatever its value
  a->GetMemberLocation(length, data);
  ASSERT_EQ(length, 2u);
  EXPECT_EQ(static_cast<uint8_t>(data[1]), 0x08);
  // The string form of byte_size does not convert, so the later udata 12 is used.
  EXPECT_EQ(a->GetByteSize(), 12u);  // the first one that converts
  EXPECT_EQ(a->GetTypeOffset(), 0u);
  // The entry has no AT_encoding attribute.
  ExpectThrow<CParseException>([&] { a->GetEncoding(); }, 0x07008001, "Debug info entry error");

  // Names that are all empty fail even with a default; no name at all gives the default.
  ExpectThrow<CParseException>([&] { b->GetEntryName(); }, 0x07008001);
  ExpectThrow<CParseException>([&] { b->GetEntryNameOr("x"); }, 0x07008001);
  EXPECT_EQ(c->GetEntryNameOr("dflt"), "dflt");
  ExpectThrow<CParseException>([&] { c->GetEntryName(); }, 0x07008001);
  b->GetLocation(length, data);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(static_cast<uint8_t>(data[0]), 0x91);
  EXPECT_FALSE(b->IsExternal());
  EXPECT_EQ(b->GetConstValue(), 0);  // a form that is no constant gives 0
  // A type held in data4 fails with its own code, and a string low_pc fails with a different one.
  ExpectThrow<CParseException>([&] { b->GetTypeOffset(); }, 0x07008049);
  ExpectThrow<CParseException>([&] { b->GetPcRange(); }, 0x07008012);
  // A location or member location given as a string fails with 0x07008002, while a member location
  // that is absent fails with 0x07008001.
  ExpectThrow<CParseException>([&] { c->GetLocation(length, data); }, 0x07008002);
  ExpectThrow<CParseException>([&] { c->GetMemberLocation(length, data); }, 0x07008002);
  ExpectThrow<CParseException>([&] { b->GetMemberLocation(length, data); }, 0x07008001);
}

// The source path of a unit joins the compilation folder and the name with "\\".
TEST_F(InfoTest, UnitPathJoinsFolderAndName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  // Traced rules: '/' becomes '\\'; a trailing separator on the folder is not doubled; a name
  // starting with '/', '\\' or a drive letter replaces the folder; an empty folder leaves the name
  // alone.
  const Case cases[] = {
      {"C:/w", "a.c", "C:\\w\\a.c"},     {"./src", "types.c", ".\\src\\types.c"},
      {"/w/", "a.c", "\\w\\a.c"},         {"C:\\w\\", "a.c", "C:\\w\\a.c"},
      {"/w", "/abs/a.c", "\\abs\\a.c"},   {"C:\\w", "D:\\x\\a.c", "D:\\x\\a.c"},
      {"/w", "\\abs\\a.c", "\\abs\\a.c"}, {"", "a.c", "a.c"},
  };
  for (const auto& c : cases) {
    ByteWriter str;
    // The strings are 0, then dir with its terminator, then name, so dir is at offset 1 and name
    // at 2 + len(dir), for example 6 for "C:/w".
    str.u8(0).cstr(c.dir).cstr(c.name);
    Unit unit;
    // This is code 1, then comp_dir at string offset 1 and name at the offset computed above.
    unit.Body().uleb(1).u32(1).u32(static_cast<uint32_t>(2 + std::string(c.dir).size()));
    Sections s = Open({{1, DW::TAG_compile_unit, false, {{DW::AT_comp_dir, DW::FORM_strp}, {DW::AT_name, DW::FORM_strp}}}},
                      unit.Finish(), str.bytes());
    EXPECT_EQ(Parse(s)->GetUnits()[0].m_pRoot->GetUnitPath(), c.path) << c.dir << " + " << c.name;
  }
  // Without a name there is no path.
  Unit unit;
  unit.Body().uleb(1);
  Sections s = Open({{1, DW::TAG_compile_unit, false, {}}}, unit.Finish());
  ExpectThrow<CParseException>([&] { Parse(s)->GetUnits()[0].m_pRoot->GetUnitPath(); }, 0x07008001);
}

TEST_F(InfoTest, TreeShapes) {
  const std::vector<Abbrev> decls = {
      {1, DW::TAG_compile_unit, true, {}},
      {2, DW::TAG_subprogram, true, {}},
      {3, DW::TAG_variable, false, {}},
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> entries;
    int root_children;  // -1: no root
  };
  // Traces: in {1,2,3,3} the subprogram takes both variables and the data runs out, leaving the
  // root one child. In {1,2,3,0,3,0} the first 0 closes the subprogram, so the second variable
  // belongs to the root. In the last case code 7 is never declared, yet it is never read.
  const Case cases[] = {
      {"a null entry first ends the unit without a root", {0, 1, 3, 0}, -1},
      {"the unit's end finishes what was built", {1, 2, 3, 3}, 1},
      {"closed normally", {1, 2, 3, 0, 3, 0}, 2},
      {"bytes after the root closed are not read", {1, 3, 0, 7, 7, 7}, 1},
  };
  for (const auto& c : cases) {
    Unit unit;
    unit.Body().raw(c.entries);
    Sections s = Open(decls, unit.Finish());
    CInfoTree* root = Parse(s)->GetUnits()[0].m_pRoot;
    if (c.root_children < 0) {
      EXPECT_EQ(root, nullptr) << c.what;
    } else {
      ASSERT_NE(root, nullptr) << c.what;
      EXPECT_EQ(static_cast<int>(root->GetChildren().size()), c.root_children) << c.what;
    }
  }
}

// Malformed units fail with the family's codes; nothing is read past a buffer and nothing leaks.
TEST_F(InfoTest, MalformedUnitsFail) {
  const std::vector<Abbrev> decls = {
      {1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}}},
      {2, DW::TAG_variable, false, {{DW::AT_location, DW::FORM_block1}}},
      {3, DW::TAG_lexical_block, true, {}},
      {4, DW::TAG_variable, false, {{DW::AT_name, DW::FORM_strp}}},
  };
  auto unitWith = [](const std::vector<uint8_t>& entries) {
    Unit unit;
    unit.Body().raw(entries);
    return unit.Finish();
  };
  // A root followed by 1100 lexical_block entries, each opening a new level that no null entry
  // ever closes.
  std::vector<uint8_t> deep = {1, 'a', 0};
  for (int i = 0; i < 1100; ++i) deep.push_back(3);
  struct Case {
    const char* what;
    std::vector<uint8_t> info;
    uint32_t code;
  };
  // Worked cases: 10 bytes is less than the 11-byte header. 0xFFFFFFFC plus the 4 length bytes
  // wraps to 0 in 32 bits. An abbreviation offset of 0x400 lies past the table, so the section's
  // SetPosition fails with its ELF code.
  const Case cases[] = {
      {"header cut short", {7, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 0x0700400A},
      {"length past the section", ByteWriter().u32(0x100).u16(2).u32(0).u8(4).uleb(1).bytes(), 0x0700400A},
      {"length that wraps", ByteWriter().u32(0xFFFFFFFC).u16(2).u32(0).u8(4).u8(0).bytes(), 0x0700400A},
      {"length shorter than the header", ByteWriter().u32(3).u16(2).u32(0).u8(4).bytes(), 0x0700400A},
      {"code missing from the table", unitWith({1, 'a', 0, 9, 0}), 0x07003006},
      {"children but no child", unitWith({1, 'a', 0, 3, 0, 0}), 0x0700400A},
      {"string without its end", unitWith({1, 'a', 'b'}), 0x0700400A},
      {"block past the unit", unitWith({1, 'a', 0, 2, 9, 1}), 0x0700400A},
      {"code cut short", unitWith({1, 'a', 0, 0x80}), 0x0700B000},
      {"strp past the strings", unitWith({1, 'a', 0, 4, 0x40, 0, 0, 0}), 0x07000003},
      {"nesting without end", unitWith(deep), 0x0700400A},
      {"abbreviations past the section", ByteWriter().u32(9).u16(2).u32(0x400).u8(4).uleb(1).u8(0).bytes(),
       0x05012000},
  };
  for (const auto& c : cases) {
    Sections s = Open(decls, c.info);
    s.Info()->SetStringSection(s.Str());
    ExpectThrow<CParseException>(
        [&] {
          s.Info()->ParseUnit();
          s.Info()->Parse(s.Abbrev());
        },
        c.code);
    // After every failure no unit keeps a root.
    for (const auto& unit : s.Info()->GetUnits()) EXPECT_EQ(unit.m_pRoot, nullptr) << c.what;
  }
}

TEST_F(InfoTest, EmptyOrMissingSections) {
  // An empty vector still writes a .debug_info section, one with no units.
  Sections s = Open(kUnitAndBase, {});
  s.Info()->ParseUnit();
  EXPECT_TRUE(s.Info()->GetUnits().empty());
  std::ostringstream out;
  EXPECT_FALSE(s.Info()->Output(out));
  // Without an abbreviation section Parse fails, whether none was set or nullptr was passed. With
  // one, zero units parse successfully.
  ExpectThrow<CParseException>([&] { s.Info()->Parse(); }, 0x07004008);
  ExpectThrow<CParseException>([&] { s.Info()->Parse(nullptr); }, 0x07004008, "No Abbrev section associate.");
  EXPECT_TRUE(s.Info()->Parse(s.Abbrev()));
  // A section object whose content was never read.
  symbase::SectionPtr names(s.elf->FindSection(".shstrtab"));
  symbase::SectionPtr unread(CSection::CreateSection(s.elf->FindShdr(".debug_info"), names.get()));
  ExpectThrow<CParseException>([&] { dynamic_cast<CDebugInfo*>(unread.get())->ParseUnit(); }, 0x07004001,
                               "Empty section to parse.");
}

TEST_F(InfoTest, ParseWithoutTreesChecksEveryUnitsTable) {
  // The second unit's abbreviation offset 0x300 lies past the table.
  Unit good, bad(0x300);
  good.Body().uleb(1).cstr("a").u32(0).u32(0).u8(0);
  bad.Body().uleb(1);
  Sections s = Open(kUnitAndBase, good.Finish() + bad.Finish());
  s.Info()->ParseUnit();
  s.Info()->SetAbbrev(s.Abbrev());
  // The argument-less Parse uses the section given to SetAbbrev and positions it at each unit's
  // table. The bad offset fails there, and the first unit still has no root.
  const auto e = ExpectThrow<CParseException>([&] { s.Info()->Parse(); }, 0x05012000);
  EXPECT_NE(symtest::ErrStack(e).find("\tm_pAbbrev->SetPosition(It1->GetAbbrevOffset())\tCDebugInfo::Parse()\n"),
            std::string::npos);
  EXPECT_EQ(s.Info()->GetUnits()[0].m_pRoot, nullptr);
}

TEST_F(InfoTest, DumpOfUnitsAndEntries) {
  const std::vector<Abbrev> decls = {
      {1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}, {DW::AT_low_pc, DW::FORM_addr}}},
      {2, DW::TAG_variable, false,
       {{DW::AT_external, DW::FORM_flag}, {DW::AT_type, DW::FORM_ref4}, {DW::AT_location, DW::FORM_block1},
        {DW::AT_name, DW::FORM_strp}, {DW::AT_const_value, DW::FORM_data8}}},
      {3, DW::TAG_variable, false, {{DW::AT_type, DW::FORM_ref_addr}, {DW::AT_name, DW::FORM_string}}},
  };
  Unit unit;
  // The root starts at 0xb. Code (1) + "m.c\0" (4) + low_pc (4) puts the variable at 11 + 9 =
  // 0x14, matching the dump's <1><14>.
  unit.Body().uleb(1).cstr("m.c").u32(0x1000);
  // Here external is 1, the ref4 type 0x0b points at the root, the location is a 2-byte block, the
  // strp offset 1 names "v", and the data8 has low word 1 and high word 2. The final 0 closes the
  // root.
  unit.Body().uleb(2).u8(1).u32(0x0b).raw({2, 0x03, 0xAB}).u32(1).raw({1, 0, 0, 0, 2, 0, 0, 0}).u8(0);
  Sections s = Open(decls, unit.Finish(), {0, 'v', 0});
  CDebugInfo* info = Parse(s);
  std::ostringstream out;
  EXPECT_TRUE(info->Output(out));
  // In the dump the const_value shows all 64 bits in hex (0x200000001), while GetAttrValue keeps
  // only the low word.
  EXPECT_EQ(out.str(),
            "Compile unit:0\t0\nLength:\t" + std::to_string(info->GetUnits()[0].m_nLength) +
                "\nVersion:\t2\nAbbrev Offset:\t0\nPointer Size:\t4\n"
                "<0><b>: Abbrev number:1 <DW_TAG_compile_unit>\n"
                "DW_AT_name\t\t:m.c\n"
                "DW_AT_low_pc\t\t:1000\n"
                "<1><14>: Abbrev number:2 <DW_TAG_variable>\n"
                "DW_AT_external\t\t:true\n"
                "DW_AT_type\t\t:b\n"
                "DW_AT_location\t\t:2 bytes block\t3 ab \n"
                "DW_AT_name\t\t:v\n"
                "DW_AT_const_value\t\t:200000001\n");
  // A value that cannot be shown ends the dump of its entry with false.
  Unit bad;
  // A ref_addr of 0 cannot be shown, so the entry's dump stops before its AT_name.
  bad.Body().uleb(3).u32(0).cstr("");
  Sections t = Open(decls, bad.Finish());
  std::ostringstream out2;
  EXPECT_FALSE(Parse(t)->Output(out2));
  EXPECT_NE(out2.str().find("DW_AT_type\t\t:Invalidate reference address value\n"), std::string::npos);
  EXPECT_EQ(out2.str().find("DW_AT_name"), std::string::npos);
}

}  // namespace
