// The entry trees as held (declaration and place in the section's bytes, values read when asked
// for) against what readelf printed for every committed ARC program; entry lookup by offset; and
// the project's unit lookups through its index against the walks over every unit they replace,
// on the committed programs and on hand-built units whose ranges overlap or cannot be read.
#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "arc_fixture.h"
#include "dwarf_builder.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"
#include "taglexicon/TagLexicon.h"
#include "test_util.h"

namespace {

using namespace dwarftest;
using symtest::ExpectThrow;

// ---- readelf's dump of .debug_info (expect/<program>.info)

struct DumpAttribute {
  std::string name, form, value;  // value: the text after "(form) "
};
struct DumpEntry {
  uint32_t depth = 0, offset = 0, code = 0;
  std::string tag;
  std::vector<DumpAttribute> attributes;
};

// The entries of every unit, null entries left out.
std::vector<std::vector<DumpEntry>> ReadDump(const std::string& program) {
  std::ifstream in(arcfixture::folder() + "/expect/" + program + ".info");
  EXPECT_TRUE(in) << program;
  const std::regex unit(R"(^\s*Compilation Unit @ offset)");
  const std::regex entry(R"(^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((\w+)\))?)");
  const std::regex attribute(R"(^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*: \((\w+)\) (.*)$)");
  std::vector<std::vector<DumpEntry>> units;
  std::string line;
  bool inNull = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, unit)) {
      units.emplace_back();
    } else if (std::regex_search(line, m, entry)) {
      inNull = std::stoul(m[3]) == 0;
      if (!inNull) {
        units.back().push_back(DumpEntry{static_cast<uint32_t>(std::stoul(m[1])),
                                         static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                                         static_cast<uint32_t>(std::stoul(m[3])), m[4], {}});
      }
    } else if (std::regex_search(line, m, attribute)) {
      EXPECT_FALSE(inNull) << line;
      units.back().back().attributes.push_back(DumpAttribute{m[1], m[2], m[3]});
    }
  }
  return units;
}

// The tree in section order with each node's depth.
void Flatten(CInfoTree* p, uint32_t depth, std::vector<std::pair<CInfoTree*, uint32_t>>& out) {
  out.emplace_back(p, depth);
  for (CInfoTree* child : p->GetChildren()) {
    EXPECT_EQ(child->GetParent(), p);
    Flatten(child, depth + 1, out);
  }
}

uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::stoll(text, nullptr, 0)); }

// One attribute as this library decodes it, against readelf's text for it.
void ExpectAttribute(const CInfoTree& node, const _SAttrValue& v, const DumpAttribute& d, const std::string& where) {
  EXPECT_EQ(GetAttributeByValue(v.nAttribute), d.name) << where;
  EXPECT_EQ(GetFormByValue(v.nForm), "DW_FORM_" + d.form) << where;
  std::smatch m;
  if (d.form == "strp") {
    ASSERT_TRUE(std::regex_search(d.value, m, std::regex(R"(^\(offset: (?:0x[0-9a-f]+|0)\): (.*)$)"))) << where;
    EXPECT_EQ(v.strText, m[1].str()) << where;  // strp texts as they are
    EXPECT_EQ(v.pRaw, nullptr) << where;
  } else if (d.form == "string") {
    std::string text = d.value;
    std::replace(text.begin(), text.end(), '/', '\\');
    EXPECT_EQ(v.strText, text) << where;
    EXPECT_EQ(v.pRaw, nullptr) << where;
  } else if (d.form == "block1") {
    ASSERT_TRUE(std::regex_search(d.value, m, std::regex(R"(^(\d+) byte block:((?: [0-9a-f]+)*))"))) << where;
    uint32_t length = 0;
    const char* data = nullptr;
    node.GetAttrBlock(v, length, data);
    ASSERT_EQ(length, Number(m[1])) << where;
    std::istringstream bytes(m[2].str());
    for (uint32_t i = 0; i < length; ++i) {
      unsigned byte = 0;
      bytes >> std::hex >> byte;
      EXPECT_EQ(static_cast<uint8_t>(data[i]), byte) << where << " byte " << i;
    }
  } else if (d.form == "ref4") {
    ASSERT_TRUE(std::regex_search(d.value, m, std::regex(R"(^<(0x[0-9a-f]+)>)"))) << where;
    EXPECT_EQ(node.GetAttrValue(v), Number(m[1])) << where;  // readelf shows section offsets too
  } else {
    // addr (hexadecimal), data (decimal, a comment may follow), flag, sdata (signed decimal).
    ASSERT_TRUE(std::regex_search(d.value, m, std::regex(R"(^(-?(?:0x[0-9a-f]+|\d+)))"))) << where;
    EXPECT_EQ(node.GetAttrValue(v), Number(m[1])) << where;
  }
}

class EntryTreeTest : public symtest::ScratchTest {
 protected:
  // The program's sections, decoded (the string table set as the project sets it).
  Sections Parsed(const std::string& program) {
    Sections s = OpenSections(WriteFile(program + ".elf", arcfixture::read_elf(program)));
    CSectionHeader strHeader = s.elf->FindShdr(".debug_str");
    strHeader.SetType(3);
    s.str.reset(CSection::CreateSection(strHeader, nullptr));
    s.elf->ReadSection(s.str.get());
    s.Info()->SetStringSection(s.Str());
    s.Info()->ParseUnit();
    s.Info()->Parse(s.Abbrev());
    return s;
  }
};

// Every unit's tree: the entries in readelf's order at readelf's depths, offsets, abbreviation
// numbers and tags, with every attribute's name, form and value (and the accessors that read
// the values straight from the bytes agree with the decoded list).
TEST_F(EntryTreeTest, EveryEntryReadsAsReadelfPrintedIt) {
  for (const auto& program : arcfixture::programs()) {
    Sections s = Parsed(program);
    const auto dump = ReadDump(program);
    const auto& units = s.Info()->GetUnits();
    ASSERT_EQ(units.size(), dump.size()) << program;
    uint32_t sequence = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
      std::vector<std::pair<CInfoTree*, uint32_t>> nodes;
      ASSERT_NE(units[u].m_pRoot, nullptr) << program;
      Flatten(units[u].m_pRoot, 0, nodes);
      ASSERT_EQ(nodes.size(), dump[u].size()) << program << " unit " << u;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const CInfoTree& node = *nodes[i].first;
        const DumpEntry& d = dump[u][i];
        std::ostringstream where;
        where << program << std::hex << " <0x" << d.offset << ">";
        EXPECT_EQ(nodes[i].second, d.depth) << where.str();
        EXPECT_EQ(node.GetEntryOffset(), d.offset) << where.str();
        EXPECT_EQ(node.GetFileOffset(), d.offset + s.Info()->GetOffset()) << where.str();
        EXPECT_EQ(node.GetCode(), d.code) << where.str();
        EXPECT_EQ(GetTagByValue(node.GetTag()), d.tag) << where.str();
        EXPECT_EQ(node.GetSequence(), ++sequence) << where.str();
        EXPECT_EQ(node.GetUnit(), &units[u]) << where.str();
        const auto& values = node.GetAttributes();
        EXPECT_EQ(&node.GetAttributes(), &values);  // decoded once
        ASSERT_EQ(values.size(), d.attributes.size()) << where.str();
        for (std::size_t a = 0; a < values.size(); ++a) {
          ExpectAttribute(node, values[a], d.attributes[a], where.str() + " " + d.attributes[a].name);
          EXPECT_TRUE(node.HasAttribute(values[a].nAttribute));
        }
        // The accessors read the same values the list holds.
        for (const auto& v : values) {
          if (v.nAttribute == 0x03 && !v.strText.empty()) {
            EXPECT_EQ(node.GetEntryName(), v.strText) << where.str();
          }
          if (v.nAttribute == 0x49) {
            EXPECT_EQ(node.GetTypeOffset(), node.GetAttrValue(v)) << where.str();
          }
          if (v.nAttribute == 0x0b) {
            EXPECT_EQ(node.GetByteSize(), node.GetAttrValue(v)) << where.str();
          }
          if (v.nAttribute == 0x11) {
            EXPECT_EQ(node.GetPcRange().nStart, node.GetAttrValue(v)) << where.str();
          }
          if (v.nAttribute == 0x12) {
            EXPECT_EQ(node.GetPcRange().nEnd, node.GetAttrValue(v)) << where.str();
          }
        }
      }
    }
  }
}

// FindEntry, from any node of a unit, finds each entry of that unit by its offset, and nothing at
// an offset inside an entry or in another unit.
TEST_F(EntryTreeTest, FindEntryFindsEachEntryOfItsUnitAndNothingElse) {
  for (const auto& program : arcfixture::programs()) {
    Sections s = Parsed(program);
    const auto& units = s.Info()->GetUnits();
    std::vector<std::vector<std::pair<CInfoTree*, uint32_t>>> all(units.size());
    for (std::size_t u = 0; u < units.size(); ++u) Flatten(units[u].m_pRoot, 0, all[u]);
    for (std::size_t u = 0; u < units.size(); ++u) {
      CInfoTree* from = all[u].back().first;  // the last entry: the search starts at the root
      std::set<uint32_t> offsets;
      for (const auto& [node, depth] : all[u]) {
        offsets.insert(node->GetEntryOffset());
        EXPECT_EQ(from->FindEntry(node->GetEntryOffset()), node) << program;
      }
      for (const auto& [node, depth] : all[u]) {
        if (offsets.count(node->GetEntryOffset() + 1) == 0) {
          EXPECT_EQ(from->FindEntry(node->GetEntryOffset() + 1), nullptr) << program;
        }
      }
      EXPECT_EQ(from->FindEntry(units[u].m_nUnitOffset), nullptr) << program;  // the unit header
      if (u + 1 < units.size()) {
        EXPECT_EQ(from->FindEntry(all[u + 1].front().first->GetEntryOffset()), nullptr) << program;
      }
    }
  }
}

// ---- The project's unit lookups against the walks over every unit

// What FindFunctionRange answered when it walked the units: the first unit that holds the
// address, else the first whose functions do; that unit's function range.
std::optional<_SAddrRange> WalkedFunctionRange(const std::vector<CInfoTree*>& roots, uint32_t address) {
  for (CInfoTree* root : roots)
    if (root->HoldsAddress(address)) return root->GetFunctionRange(address);
  for (CInfoTree* root : roots) {
    const _SAddrRange r = root->GetFunctionRange(address);
    if (r.nStart <= address && address < r.nEnd) return r;
  }
  return std::nullopt;
}

// A lookup's answer as text: the entry offset of the variable found ("none" for none), or the
// code of the failure.
template <class Lookup>
std::string Answer(CProjectMngr* project, Lookup&& lookup) {
  try {
    CVariable* v = lookup();
    if (v == nullptr) return "none";
    const uint32_t offset = v->GetEntryOffset();
    project->ReleaseVariable(v);
    return "entry " + std::to_string(offset);
  } catch (CBaseException& e) {
    return "fails " + std::to_string(e.GetErrCode());
  }
}

// What FindVariable answered.
std::string WalkedVariable(const std::vector<CInfoTree*>& roots, uint32_t address, const std::string& name,
                           CProjectMngr* project) {
  return Answer(project, [&]() -> CVariable* {
    std::vector<CInfoTree*> at;
    for (CInfoTree* root : roots)
      if (root->HoldsAddress(address)) at.push_back(root);
    if (at.empty()) {
      for (CInfoTree* root : roots) {
        const _SAddrRange r = root->GetFunctionRange(address);
        if (r.nStart <= address && address < r.nEnd) at.push_back(root);
      }
    }
    for (CInfoTree* root : at) {
      if (!root->SetCurrentScope(address)) continue;
      if (CVariable* v = root->FindScopedVariable(name, project)) return v;
    }
    for (CInfoTree* root : roots)
      if (CVariable* v = root->FindGlobalVariable(name, project)) return v;
    return nullptr;
  });
}

std::vector<CInfoTree*> RootsOf(CDebugInfo* info) {
  std::vector<CInfoTree*> roots;
  for (const auto& unit : info->GetUnits())
    if (unit.m_pRoot != nullptr) roots.push_back(unit.m_pRoot);
  return roots;
}

// At the bounds of every unit and function (and one byte either side), at every line row and at
// the ends of the address space: the same function range (or the same failure), the same
// variables, the same local and global names.
TEST_F(EntryTreeTest, ProjectLookupsAnswerAsTheWalksOverEveryUnitOnEveryProgram) {
  for (const auto& program : arcfixture::programs()) {
    Sections s = Parsed(program);
    const std::vector<CInfoTree*> roots = RootsOf(s.Info());
    CProjectMngr project(WriteFile(program + "-prj.elf", arcfixture::read_elf(program)));
    project.ParseObject();
    const arcfixture::Dwarf dwarf = arcfixture::read_dwarf(program);
    std::set<uint32_t> addresses = {0, 0xFFFFFFFF};
    auto around = [&](std::optional<uint32_t> a) {
      if (a) addresses.insert({*a - 1, *a, *a + 1});
    };
    for (const auto& u : dwarf.units) around(u.low_pc), around(u.high_pc);
    for (const auto& f : dwarf.subprograms) around(f.low_pc), around(f.high_pc);
    for (const auto& row : arcfixture::read_rows(program)) addresses.insert(row.addr);
    std::set<std::string> names = {"no_such_variable", ""};
    for (const auto& v : dwarf.variables) names.insert(v.name);

    for (uint32_t a : addresses) {
      std::ostringstream where;
      where << program << std::hex << " 0x" << a;
      const auto expected = WalkedFunctionRange(roots, a);
      if (expected) {
        const _SAddrRange found = project.FindFunctionRange(a);
        EXPECT_EQ(found.nStart, expected->nStart) << where.str();
        EXPECT_EQ(found.nEnd, expected->nEnd) << where.str();
      } else {
        ExpectThrow<CProjectException>([&] { project.FindFunctionRange(a); }, 0x03020000);
      }
      project.SetCurrentAddress(a);
      for (const auto& name : names) {
        EXPECT_EQ(Answer(&project, [&] { return project.FindVariable(name); }), WalkedVariable(roots, a, name, &project))
            << where.str() << " " << name;
      }
      std::vector<std::string> locals, globals;
      const int localAnswer = project.QueryLocalVariables(locals);
      project.QueryGSVariables(globals);
      CInfoTree* unit = nullptr;
      for (CInfoTree* root : roots)
        if (unit == nullptr && root->HoldsAddress(a)) unit = root;
      if (unit == nullptr) {
        for (CInfoTree* root : roots) {
          const _SAddrRange r = root->GetFunctionRange(a);
          if (unit == nullptr && r.nStart <= a && a < r.nEnd) unit = root;
        }
      }
      std::vector<std::string> walkedLocals, walkedGlobals;
      int walkedAnswer = 0;
      if (unit != nullptr) {
        unit->QueryGlobalNames(walkedGlobals);
        if (unit->SetCurrentScope(a)) {
          unit->GetCurrentScope()->QueryLocalNames(walkedLocals);
        } else {
          walkedAnswer = 1;
        }
      }
      EXPECT_EQ(localAnswer, walkedAnswer) << where.str();
      EXPECT_EQ(locals, walkedLocals) << where.str();
      EXPECT_EQ(globals, walkedGlobals) << where.str();
    }
  }
}

// Hand-built units: one abbreviation table for all of them.
enum Code : uint32_t { kUnit = 1, kUnitNoRange, kFunction, kBadFunction, kVariable, kNameless, kBase };

std::vector<uint8_t> Abbrevs() {
  using namespace DW;
  return AbbrevTable({
      {kUnit, TAG_compile_unit, true, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
      {kUnitNoRange, TAG_compile_unit, true, {{AT_name, FORM_string}}},
      {kFunction, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
      // A function whose low_pc is a text: its range cannot be read.
      {kBadFunction, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_low_pc, FORM_string}, {AT_high_pc, FORM_addr}}},
      {kVariable, TAG_variable, false,
       {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_location, FORM_block1}, {AT_external, FORM_flag}}},
      // A variable whose only name is empty: reading its name fails.
      {kNameless, TAG_variable, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}}},
      {kBase, TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}}},
  });
}

struct Fn {
  const char* name;
  uint32_t low, high;
  bool readable = true;
};

// A unit with a range (or none when low == high == 0) and the functions and variables given;
// each variable lives at `address`.
std::vector<uint8_t> UnitBytes(const char* name, uint32_t low, uint32_t high, const std::vector<Fn>& functions,
                               const std::vector<std::pair<std::string, uint32_t>>& variables,
                               bool nameless = false) {
  Unit u;
  if (low == 0 && high == 0) {
    u.Body().uleb(kUnitNoRange).cstr(name);
  } else {
    u.Body().uleb(kUnit).cstr(name).u32(low).u32(high);
  }
  u.Label("int").Body().uleb(kBase).cstr("int").u8(4).u8(5);
  for (const Fn& f : functions) {
    if (f.readable) {
      u.Body().uleb(kFunction).cstr(f.name).u32(f.low).u32(f.high);
    } else {
      u.Body().uleb(kBadFunction).cstr(f.name).cstr("x").u32(f.high);
    }
  }
  if (nameless) {
    u.Body().uleb(kNameless).cstr("");
    u.Ref4("int");
  }
  for (const auto& [var, address] : variables) {
    u.Body().uleb(kVariable).cstr(var.c_str());
    u.Ref4("int");
    u.Body().u8(5).u8(DW::OP_addr).u32(address).u8(1);
  }
  u.Body().u8(0);
  return u.Finish();
}

class UnitIndexTest : public symtest::ScratchTest {
 protected:
  std::unique_ptr<CProjectMngr> Open(const std::vector<std::vector<uint8_t>>& units) {
    Program p;
    p.abbrev = Abbrevs();
    p.info = std::vector<uint8_t>();
    for (const auto& u : units) *p.info = *p.info + u;
    p.line = LineTable(LineProgram{});
    p.text = std::vector<uint8_t>(0x10, 0);
    p.symbols = {{.name = "main", .value = 0x1000, .info = 0x12, .shndx = 1}};
    auto project = std::make_unique<CProjectMngr>(WriteFile("units.elf", BuildElf(p)));
    project->ParseObject();
    return project;
  }
  // The address the variable found at the current address lives at; 0 for none.
  static uint32_t VariableAt(CProjectMngr& project, uint32_t address, const std::string& name) {
    project.SetCurrentAddress(address);
    CVariable* v = project.FindVariable(name);
    if (v == nullptr) return 0;
    // The location expression is DW_OP_addr and the address.
    const _SDataLocation& location = v->GetDataLocation();
    EXPECT_EQ(location.nLength, 5u);
    uint32_t found = 0;
    for (int i = 4; i >= 1 && location.pExpression != nullptr; --i)
      found = found << 8 | static_cast<uint8_t>(location.pExpression[i]);
    project.ReleaseVariable(v);
    return found;
  }
};

// Overlapping units answer in unit order, not in address order: the first unit listed holds
// [0x1080, 0x1200), the second, which starts lower, [0x1000, 0x1100).
TEST_F(UnitIndexTest, OverlappingUnitsAnswerInUnitOrder) {
  auto project = Open({UnitBytes("a.c", 0x1080, 0x1200, {{"fa", 0x1100, 0x1140}}, {{"g", 0xA000}}),
                       UnitBytes("b.c", 0x1000, 0x1100, {{"fb", 0x1080, 0x10C0}}, {{"g", 0xB000}, {"h", 0xB004}})});
  struct Case {
    uint32_t address;
    _SAddrRange range;
    uint32_t g;  // where the g in scope lives
  };
  const Case cases[] = {
      // b.c only, outside fb: no function in scope, so the first unit's global
      {0x1000, {0, 0}, 0xA000},
      // both hold it: the range is a.c's (none of its functions holds it), the scope b.c's fb
      {0x1090, {0, 0}, 0xB000},
      {0x1110, {0x1100, 0x1140}, 0xA000},  // a.c only, in fa
      {0x10C0, {0, 0}, 0xA000},            // both, fb ends before it
  };
  for (const Case& c : cases) {
    const _SAddrRange r = project->FindFunctionRange(c.address);
    EXPECT_EQ(r.nStart, c.range.nStart) << std::hex << c.address;
    EXPECT_EQ(r.nEnd, c.range.nEnd) << std::hex << c.address;
    EXPECT_EQ(VariableAt(*project, c.address, "g"), c.g) << std::hex << c.address;
  }
  ExpectThrow<CProjectException>([&] { project->FindFunctionRange(0x1200); }, 0x03020000);
  // Outside every unit a global is the first unit's that has it.
  EXPECT_EQ(VariableAt(*project, 0x5000, "g"), 0xA000u);
  EXPECT_EQ(VariableAt(*project, 0x5000, "h"), 0xB004u);
  EXPECT_EQ(VariableAt(*project, 0x5000, "none"), 0u);
}

// A unit without a range holds its functions' ranges; when no unit holds an address, a function
// outside its unit's range (optimised main in .text.startup) still finds its unit, unless a
// function of that unit listed before it has a range that cannot be read.
TEST_F(UnitIndexTest, FunctionsOutsideTheirUnitsAndUnreadableRanges) {
  auto project = Open({
      UnitBytes("ranged.c", 0x1000, 0x1100, {{"inside", 0x1000, 0x1040}, {"startup", 0x3000, 0x3020}}, {}),
      UnitBytes("sections.c", 0, 0, {{"broken", 0, 0x2010, false}, {"f1", 0x2000, 0x2010}, {"f2", 0x2100, 0x2110}},
                {{"s", 0xC000}}),
      UnitBytes("late.c", 0x1100, 0x1200, {{"bad", 0, 0x4010, false}, {"after", 0x4000, 0x4010}}, {}),
  });
  struct Case {
    uint32_t address;
    std::optional<_SAddrRange> range;  // none: no unit holds the address
  };
  const Case cases[] = {
      {0x1020, _SAddrRange{0x1000, 0x1040}},
      {0x3010, _SAddrRange{0x3000, 0x3020}},  // outside ranged.c's range, in its function
      // sections.c holds 0x2000 through f1 although the unreadable function comes first, but its
      // function range gives up at that function.
      {0x2000, _SAddrRange{0, 0}},
      {0x2105, _SAddrRange{0, 0}},
      {0x2050, std::nullopt},
      {0x4005, std::nullopt},  // after an unreadable function of a ranged unit: no unit
  };
  for (const Case& c : cases) {
    if (c.range) {
      const _SAddrRange r = project->FindFunctionRange(c.address);
      EXPECT_EQ(r.nStart, c.range->nStart) << std::hex << c.address;
      EXPECT_EQ(r.nEnd, c.range->nEnd) << std::hex << c.address;
    } else {
      ExpectThrow<CProjectException>([&] { project->FindFunctionRange(c.address); }, 0x03020000);
    }
  }
  // The variable queries find the unit the same way.
  project->SetCurrentAddress(0x2105);
  std::vector<std::string> globals;
  project->QueryGSVariables(globals);
  EXPECT_EQ(globals, std::vector<std::string>{"s"});
  project->SetCurrentAddress(0x2050);
  globals.clear();
  project->QueryGSVariables(globals);
  EXPECT_TRUE(globals.empty());
}

// A unit whose variable has no readable name fails a global lookup that reaches it, as the walk
// over the units did; a unit before it that has the name answers first.
TEST_F(UnitIndexTest, AnUnreadableNameFailsOnlyTheLookupsThatReachIt) {
  auto project = Open({UnitBytes("a.c", 0x1000, 0x1100, {}, {{"early", 0xA000}}),
                       UnitBytes("b.c", 0x1100, 0x1200, {}, {{"late", 0xB000}}, true),
                       UnitBytes("c.c", 0x1200, 0x1300, {}, {{"late", 0xC000}, {"last", 0xC004}})});
  EXPECT_EQ(VariableAt(*project, 0x5000, "early"), 0xA000u);
  // b.c's nameless variable comes before its "late": the lookup fails there.
  ExpectThrow<CProjectException>([&] { VariableAt(*project, 0x5000, "late"); }, 0x07008000 | 0x001);
  ExpectThrow<CProjectException>([&] { VariableAt(*project, 0x5000, "last"); }, 0x07008000 | 0x001);
  ExpectThrow<CProjectException>([&] { VariableAt(*project, 0x5000, "none"); }, 0x07008000 | 0x001);
}

}  // namespace
