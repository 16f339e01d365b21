// The project facade on the committed ARC programs, against what binutils printed and against a
// fake target loaded with each program's initialised sections.
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "arc_fixture.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"
#include "test_util.h"

namespace {

using namespace arcfixture;
using symtest::ExpectThrow;
using symtest::FakeTarget;

std::string Base(const std::string& path) {
  const auto n = path.find_last_of("\\/");
  return n == std::string::npos ? path : path.substr(n + 1);
}

class FixtureProjectTest : public symtest::ScratchTest {
 protected:
  std::unique_ptr<CProjectMngr> Open(const std::string& program) {
    auto project = std::make_unique<CProjectMngr>(WriteFile(program + ".elf", read_elf(program)));
    project->ParseObject();
    return project;
  }
  // An address inside a function of the unit (so that the unit's statics are in scope).
  static uint32_t AddressIn(const Dwarf& dwarf, const std::string& unit) {
    for (const auto& s : dwarf.subprograms)
      if (s.unit == unit && s.low_pc) return *s.low_pc;
    ADD_FAILURE() << "no function in " << unit;
    return 0;
  }
};

TEST_F(FixtureProjectTest, GlobalSymbolsAreTheLastGlobalOfTheirName) {
  for (const auto& program : programs()) {
    auto project = Open(program);
    std::map<std::string, uint32_t> globals;
    std::map<std::string, bool> others;
    for (const auto& s : read_symbols(program)) {
      if (s.name.empty()) continue;
      const bool kind = s.type == "NOTYPE" || s.type == "OBJECT" || s.type == "FUNC";
      if (kind && s.bind == "GLOBAL") {
        globals[s.name] = s.value;
      } else {
        others[s.name] = true;
      }
    }
    ASSERT_FALSE(globals.empty()) << program;
    for (const auto& [name, value] : globals) EXPECT_EQ(project->FindSymbolAddress(name), value) << program << " " << name;
    for (const auto& [name, unused] : others) {
      if (globals.count(name) != 0) continue;
      ExpectThrow<CProjectException>([&] { project->FindSymbolAddress(name); }, 0x03001000,
                                     "Cann't find the given symbol");
    }
    EXPECT_EQ(project->GetEntry(), globals.at("_start")) << program;
  }
}

TEST_F(FixtureProjectTest, FunctionRangesAreTheSubprogramRanges) {
  for (const auto& program : programs()) {
    auto project = Open(program);
    int checked = 0;
    for (const auto& s : read_dwarf(program).subprograms) {
      if (!s.low_pc) continue;
      for (const uint32_t a : {*s.low_pc, *s.high_pc - 1}) {
        const _SAddrRange range = project->FindFunctionRange(a);
        EXPECT_EQ(range.nStart, *s.low_pc) << program << " " << s.name;
        EXPECT_EQ(range.nEnd, *s.high_pc) << program << " " << s.name;
      }
      ++checked;
    }
    EXPECT_GT(checked, 0) << program;
    // The start-up code has no debug information: no unit holds it.
    ExpectThrow<CProjectException>([&] { project->FindFunctionRange(project->FindSymbolAddress("_start")); },
                                   0x03020000, "CProjectMngr::FindFunctionRange");
  }
}

TEST_F(FixtureProjectTest, AnAddressOfAUnitOutsideEveryFunctionHasNoRange) {
  auto project = Open("types");
  // types_use.c: mark ends at 0x9001033e and peer_id begins at 0x90010340, after one padding
  // halfword that belongs to the unit but to no function.
  const _SAddrRange pad = project->FindFunctionRange(0x9001033e);
  EXPECT_EQ(pad.nStart, 0u);
  EXPECT_EQ(pad.nEnd, 0u);
  const _SAddrRange next = project->FindFunctionRange(0x90010340);
  EXPECT_EQ(next.nStart, 0x90010340u);
}

TEST_F(FixtureProjectTest, LineRowsMapToTheirLastRow) {
  for (const auto& program : programs()) {
    auto project = Open(program);
    std::map<uint32_t, std::pair<std::string, uint32_t>> addr2loc;
    std::map<std::pair<std::string, uint32_t>, uint32_t> line2addr;
    std::vector<uint32_t> endAddresses;
    for (const auto& row : read_rows(program)) {
      if (row.end) {
        endAddresses.push_back(row.addr);
        continue;
      }
      addr2loc[row.addr] = {row.file, *row.line};
      line2addr[{row.file, *row.line}] = row.addr;
    }
    ASSERT_FALSE(addr2loc.empty()) << program;
    for (const auto& [addr, loc] : addr2loc) {
      const _SLocation& found = project->GetLocationFromAddr(addr);
      EXPECT_EQ(Base(found.strFile), loc.first) << program << std::hex << " 0x" << addr;
      EXPECT_EQ(found.nLine, loc.second) << program << std::hex << " 0x" << addr;
      EXPECT_EQ(found.nReserved, 0u);
    }
    for (const auto& [loc, addr] : line2addr) {
      const _SAddrRange range = project->GetRangeFromLocation(loc.first, loc.second);
      EXPECT_EQ(range.nStart, addr) << program << " " << loc.first << ":" << loc.second;
      EXPECT_EQ(range.nEnd, addr) << program << " " << loc.first << ":" << loc.second;
    }
    // The address after a sequence is no row's (unless another sequence starts there).
    for (const uint32_t addr : endAddresses) {
      if (addr2loc.count(addr) != 0) continue;
      ExpectThrow<CProjectException>([&] { project->GetLocationFromAddr(addr); }, 0x03002000,
                                     "Cann't find source file through given address");
    }
  }
}

TEST_F(FixtureProjectTest, LineTablePathsJoinTheCompilationDirectory) {
  auto project = Open("types");
  _SLocation location;
  project->GetLocationFromAddr(0x9001003c, location);
  EXPECT_EQ(location.strFile, "./src\\types.c");
  // A line without code, and a file the program does not have.
  ExpectThrow<CProjectException>([&] { project->GetRangeFromLocation("types.c", 1); }, 0x03003000,
                                 "Given location don't generate instruction code");
  ExpectThrow<CProjectException>([&] { project->GetRangeFromLocation("other.c", 51); }, 0x03003000);
  // Folders take no part: any folder finds the file's line.
  const _SAddrRange a = project->GetRangeFromLocation("C:\\elsewhere\\types.c", 51);
  const _SAddrRange b = project->GetRangeFromLocation("/else/types.c", 51);
  EXPECT_EQ(a.nStart, b.nStart);
}

// Every byte of the code: an instruction start lists its text, the other bytes of the
// instruction are "Illegall instruction" entries.
TEST_F(FixtureProjectTest, MemoryListingOfEveryInstruction) {
  for (const auto& program : programs()) {
    auto project = Open(program);
    for (const auto& insn : read_insns(program)) {
      std::string buffer(64 * insn.length + 64, '\0');
      project->DisassemblyToMem(buffer.data(), insn.addr, insn.addr + insn.length - 1);
      char head[16];
      std::snprintf(head, sizeof head, "0x%08X:\t", insn.addr);
      ASSERT_EQ(buffer.compare(0, 12, head), 0) << buffer;
      std::string rest;
      for (uint32_t a = insn.addr + 1; a < insn.addr + insn.length; ++a) {
        std::snprintf(head, sizeof head, "0x%08X:\t", a);
        rest += std::string(head) + "\t\t\tIllegall instruction\n";
      }
      const std::size_t textEnd = rest.empty() ? buffer.find('\0') : buffer.find(rest.substr(0, 12), 12);
      ASSERT_NE(textEnd, std::string::npos);
      const std::string text = buffer.substr(12, textEnd - 12);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find('\n'), std::string::npos) << program << " " << std::hex << insn.addr << ": " << text;
      EXPECT_EQ(buffer.substr(textEnd), rest + std::string(buffer.size() - textEnd - rest.size(), '\0'))
          << program << " " << std::hex << insn.addr;
    }
  }
}

TEST_F(FixtureProjectTest, EveryGlobalAndStaticIsFoundAtItsAddress) {
  for (const auto& program : programs()) {
    auto project = Open(program);
    const Dwarf dwarf = read_dwarf(program);
    FakeTarget target;
    target.LoadProgram(program);
    for (const auto& v : dwarf.variables) {
      // A static local is in scope only in its function.
      CVariable* variable = nullptr;
      for (const auto& s : dwarf.subprograms) {
        if (s.unit != v.unit || !s.low_pc || variable != nullptr) continue;
        project->SetCurrentAddress(*s.low_pc);
        variable = project->FindVariable(v.name);
      }
      ASSERT_NE(variable, nullptr) << program << " " << v.name;
      ASSERT_TRUE(variable->ReadData(FakeTarget::Read, &target)) << v.name;
      EXPECT_EQ(variable->GetDataLocation().nKind, _SDataLocation::MEMORY) << v.name;
      EXPECT_EQ(variable->GetDataLocation().nAddress, v.address) << v.name;
      // Only the last subrange of a two-dimensional array counts.
      const uint32_t size = v.type.find("][") != std::string::npos ? v.size / 2 : v.size;
      EXPECT_EQ(variable->GetType()->GetTypeSize(), size) << v.name;
      EXPECT_EQ(Base(variable->GetDefineFile()), v.unit) << v.name;
      EXPECT_GT(variable->GetDefineLine(), 0) << v.name;
      const std::vector<uint8_t> bytes = target.Get(v.address, size);
      EXPECT_EQ(std::memcmp(variable->GetData(), bytes.data(), size), 0) << v.name;
      project->ReleaseVariable(variable);
      EXPECT_EQ(variable, nullptr);
    }
  }
}

// The value texts of the types program's globals, against the values its source gives them.
TEST_F(FixtureProjectTest, ValueTextsOfEveryKindOfType) {
  auto project = Open("types");
  FakeTarget target;
  target.LoadProgram("types");
  struct Case {
    const char* name;
    const char* dec;      // string form, format 0
    const char* hex;      // string form, format 1
    const char* dec_chr;  // character form, format 0 (null: as dec)
    const char* hex_chr;  // character form, format 1 (null: as hex)
  };
  const Case cases[] = {
      {"g_char", "65", "0x41", "65 'A'", "0x41 'A'"},
      {"g_schar", "-5", "0xFFFFFFFB", "-5 '\xFB'", "0xFFFFFFFB '\xFB'"},
      {"g_uchar", "200", "0xC8", "200 '\xC8'", "0xC8 '\xC8'"},
      {"g_short", "-1234", "0xFFFFFB2E", nullptr, nullptr},
      {"g_ushort", "54321", "0xd431", nullptr, nullptr},
      {"g_int", "-100000", "0xFFFE7960", nullptr, nullptr},
      {"g_uint", "-559038737", "0xDEADBEEF", nullptr, nullptr},
      {"g_long", "-7", "0xFFFFFFF9", nullptr, nullptr},
      {"g_ulong", "7", "0x00000007", nullptr, nullptr},
      {"g_llong", "-1912276171", "0x8E04FB35", "18446742839141661493", "0xFFFFFEE08E04FB35"},
      {"g_ullong", "-1985229329", "0x89ABCDEF", nullptr, nullptr},
      {"g_float", "1.500000", "1.500000", nullptr, nullptr},
      {"g_double", "-2.250000", "-2.250000", nullptr, nullptr},
      {"g_bool", "true", "true", nullptr, nullptr},
      {"g_const", "42", "0x0000002A", nullptr, nullptr},
      {"s_counter", "3", "0x00000003", nullptr, nullptr},
      {"g_array", "[1,2,3,4,5]", "[0x00000001,0x00000002,0x00000003,0x00000004,0x00000005]", nullptr, nullptr},
      {"g_text", "[97,114,99,55,48,48,0,0]", "[0x61,0x72,0x63,0x37,0x30,0x30,0x00,0x00]", nullptr, nullptr},
      {"g_matrix", "[1,2,3]", "[0x00000001,0x00000002,0x00000003]", nullptr, nullptr},
      {"g_flags", "{ready=1;mode=5;count=300;level=13;tag=126;ext=17;spare=1000;}",
       "{ready=0x1;mode=0x5;count=0x12c;level=0xd;tag=0x7E;ext=0x11;spare=0x3e8;}", nullptr, nullptr},
      {"g_word", "{u=287454020;h=[13124,4386];b=[68,51,34,17];f=0.000000;}",
       "{u=0x11223344;h=[0x3344,0x1122];b=[0x44,0x33,0x22,0x11];f=0.000000;}", nullptr, nullptr},
      {"g_color", "BLUE", "BLUE", nullptr, nullptr},
      {"g_sign", "NEGATIVE", "NEGATIVE", nullptr, nullptr},
      {"g_u32", "305419896", "0x12345678", nullptr, nullptr},
      {"g_reg", "85", "0x00000055", nullptr, nullptr},
      {"g_point", "{x=3;y=-4;}", "{x=0x00000003;y=0xFFFFFFFC;}", nullptr, nullptr},
      {"g_head", "-1878981616", "0x90010410", nullptr, nullptr},
      {"g_nodes", "[{value=10;next=-1878981608;},{value=20;next=-1878981600;},{value=30;next=0;}]",
       "[{value=0x0000000A;next=0x90010418;},{value=0x00000014;next=0x90010420;},{value=0x0000001E;next=0x00000000;}]",
       nullptr, nullptr},
      {"g_a", "{id=1;peer=-1878981588;}", "{id=0x00000001;peer=0x9001042C;}", nullptr, nullptr},
      {"g_record",
       "{pos={x=0;y=0;};samples=[0,0,0,0];f={ready=0;mode=0;count=0;level=0;tag=0;ext=0;spare=0;};"
       "w={u=0;h=[0,0];b=[0,0,0,0];f=0.000000;};c=RED;name=[0,0,0,0,0,0];regs=[0,0];}",
       nullptr, nullptr, nullptr},
  };
  project->SetCurrentAddress(0x9001003c);  // in types.c's main
  for (const auto& c : cases) {
    CVariable* variable = project->FindVariable(c.name);
    ASSERT_NE(variable, nullptr) << c.name;
    ASSERT_TRUE(variable->ReadData(FakeTarget::Read, &target)) << c.name;
    CType* type = variable->GetType();
    // Both forms of one format, and the variable's own text of the format bytes that map to it.
    auto check = [&](CType::EFormat format, const char* text, const char* chars, std::initializer_list<uint8_t> bytes) {
      std::string s;
      char buffer[symbuf::kValueTextBytes];
      EXPECT_TRUE(type->FormatValue(s, variable->GetData(), format));
      EXPECT_EQ(s, text) << c.name;
      EXPECT_TRUE(type->FormatValue(buffer, variable->GetData(), format, 0));
      EXPECT_STREQ(buffer, chars != nullptr ? chars : text) << c.name;
      for (const uint8_t b : bytes) EXPECT_EQ(variable->FormatValue(b), text) << c.name << " format " << int(b);
    };
    check(CType::FORMAT_DEC, c.dec, c.dec_chr, {0, 2});
    if (c.hex != nullptr) check(CType::FORMAT_HEX, c.hex, c.hex_chr, {1, 9});
    project->ReleaseVariable(variable);
  }
}

// A qualified type (volatile, const volatile) shows as the type it qualifies, as a const one does;
// a pointer without a target type points to void and a function type without one has no result:
// their values are addresses, as other pointers' are. Every qualified and pointer kind of the
// committed programs, in both forms and both formats, with the type text of a query of the
// variable itself. Addresses and initial values as binutils printed them.
TEST_F(FixtureProjectTest, QualifiedTypesAndVoidPointersShowAsTheTypesTheyName) {
  struct Case {
    const char* program;
    const char* name;
    const char* type;  // of a query of the variable itself
    uint32_t size;
    const char* dec;      // both forms, format 0
    const char* hex;      // string form, format 1
    const char* dec_chr;  // character form, format 0 (null: as dec)
    const char* hex_chr;  // character form, format 1 (null: as hex)
  };
  const Case cases[] = {
      {"types", "g_const", "int", 4, "42", "0x0000002A", nullptr, nullptr},  // const, as it was shown
      {"types", "g_volatile", "unsigned int", 4, "0", "0x00000000", nullptr, nullptr},
      {"types", "g_pvoid", "void*", 4, "-1878981640", "0x900103F8", nullptr, nullptr},  // &g_word
      {"types", "g_msg", "char*", 4, "-1878981768", "0x90010378", nullptr, nullptr},   // const char *
      {"types", "g_handler", "handler_t", 4, "-1878982004", "0x9001028C", nullptr, nullptr},  // twice
      {"qualifiers", "q_volatile", "unsigned int", 4, "287454020", "0x11223344", nullptr, nullptr},
      {"qualifiers", "q_const_volatile", "unsigned int", 4, "1432778632", "0x55667788", nullptr, nullptr},
      {"qualifiers", "q_vchar", "unsigned char", 1, "118", "0x76", "118 'v'", "0x76 'v'"},
      {"qualifiers", "q_vshorts", "short unsigned int", 6, "[1,2,3]", "[0x0001,0x0002,0x0003]", nullptr, nullptr},
      {"qualifiers", "q_reg", "reg32_t", 4, "18", "0x00000012", nullptr, nullptr},
      {"qualifiers", "q_uart", "uart", 12, "{data=160;status=176;ctrl=[97,98,99,100];}",
       "{data=0x000000A0;status=0x000000B0;ctrl=[0x61,0x62,0x63,0x64];}", nullptr, nullptr},
      {"qualifiers", "q_pvolatile", "unsigned int*", 4, "-1878982148", "0x900101FC", nullptr, nullptr},
      {"qualifiers", "q_volatile_pointer", "unsigned int*", 4, "0", "0x00000000", nullptr, nullptr},
      {"qualifiers", "q_pvoid", "void*", 4, "-1878982068", "0x9001024C", nullptr, nullptr},
      {"qualifiers", "q_pcvoid", "void*", 4, "-1878982064", "0x90010250", nullptr, nullptr},
      {"qualifiers", "q_pvvoid", "void*", 4, "-1878982140", "0x90010204", nullptr, nullptr},
      {"qualifiers", "q_volatile_pvoid", "void*", 4, "0", "0x00000000", nullptr, nullptr},
      {"qualifiers", "q_handle", "handle_t", 4, "-1878982068", "0x9001024C", nullptr, nullptr},
      {"qualifiers", "q_action", "function*", 4, "-1878982596", "0x9001003C", nullptr, nullptr},  // tick
      {"qualifiers", "q_callback", "callback_t", 4, "-1878982528", "0x90010080", nullptr, nullptr},  // tock
      {"qualifiers", "q_callbacks", "callback_t", 8, "[-1878982596,-1878982528]", "[0x9001003C,0x90010080]", nullptr,
       nullptr},
      {"qualifiers", "q_locate", "function*", 4, "-1878982488", "0x900100A8", nullptr, nullptr},  // locate
      {"qualifiers", "q_volatile_callback", "callback_t", 4, "-1878982596", "0x9001003C", nullptr, nullptr},
      {"qualifiers", "s_ticks", "unsigned int", 4, "5", "0x00000005", nullptr, nullptr},  // static local in tick
      {"opt-O2", "g_sink", "int", 4, "0", "0x00000000", nullptr, nullptr},
      {"opt-O2", "g_clamp", "function*", 4, "-1878982596", "0x9001003C", nullptr, nullptr},  // clamp
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.name);
    auto project = Open(c.program);
    FakeTarget target;
    target.LoadProgram(c.program);
    const Dwarf dwarf = read_dwarf(c.program);
    // The function that holds a static local; any function of the unit for the others.
    CVariable* found = symtest::LookUp([&] {
      CVariable* v = nullptr;
      for (const auto& f : dwarf.subprograms) {
        if (!f.low_pc || v != nullptr) continue;
        project->SetCurrentAddress(*f.low_pc);
        v = project->FindVariable(c.name);
      }
      return v;
    });
    if (found == nullptr) continue;
    const std::unique_ptr<CVariable> variable(found);
    ASSERT_TRUE(variable->ReadData(FakeTarget::Read, &target));
    CType* type = variable->GetType();
    EXPECT_EQ(type->GetTypeSize(), c.size);
    std::string text;
    char buffer[symbuf::kValueTextBytes] = {};
    EXPECT_TRUE(type->FormatValue(text, variable->GetData(), CType::FORMAT_DEC));
    EXPECT_EQ(text, c.dec);
    EXPECT_TRUE(type->FormatValue(text, variable->GetData(), CType::FORMAT_HEX));
    EXPECT_EQ(text, c.hex);
    EXPECT_TRUE(type->FormatValue(buffer, variable->GetData(), CType::FORMAT_DEC, 0));
    EXPECT_STREQ(buffer, c.dec_chr != nullptr ? c.dec_chr : c.dec);
    EXPECT_TRUE(type->FormatValue(buffer, variable->GetData(), CType::FORMAT_HEX, 0));
    EXPECT_STREQ(buffer, c.hex_chr != nullptr ? c.hex_chr : c.hex);
    const symtest::MemberAnswer item = symtest::QueryMember(*variable, {1}, target);
    EXPECT_NE(item.result, nullptr);
    EXPECT_EQ(symtest::MemberAnswer::Written(item.type), c.type);
    EXPECT_EQ(symtest::MemberAnswer::Written(item.value), c.dec_chr != nullptr ? c.dec_chr : c.dec);
    std::string name, subType, subValue;
    int valid = 0;
    EXPECT_NE(variable->QueryMember(c.name, symtest::MemberPath({1}).data(), 1, name, subType, subValue,
                                    FakeTarget::Read, &target, valid),
              nullptr);
    EXPECT_EQ(subType, c.type);
    EXPECT_EQ(subValue, c.hex);
  }
}

TEST_F(FixtureProjectTest, FormatFourIsHexadecimalButStructureBitFieldsStayDecimal) {
  auto project = Open("types");
  FakeTarget target;
  target.LoadProgram("types");
  project->SetCurrentAddress(0x9001003c);
  CVariable* flags = project->FindVariable("g_flags");
  ASSERT_TRUE(flags->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(flags->OutputValue(CType::FORMAT_DEC), "{ready=1;mode=5;count=300;level=13;tag=0x7E;ext=17;spare=1000;}");
  project->ReleaseVariable(flags);
}

// Member queries and writes of the types program's globals through a fake target.
TEST_F(FixtureProjectTest, MemberQueriesAndWrites) {
  using symtest::MemberAnswer;
  auto project = Open("types");
  FakeTarget target;
  target.LoadProgram("types");
  project->SetCurrentAddress(0x9001003c);
  auto find = [&](const char* name) {
    CVariable* v = project->FindVariable(name);
    EXPECT_TRUE(v->ReadData(FakeTarget::Read, &target)) << name;
    return std::unique_ptr<CVariable>(v);
  };
  char value[16] = {};
  auto write = [&](CVariable& v, uint32_t n) {
    std::memcpy(value, &n, 4);
    target.log.clear();
    return v.WriteData(FakeTarget::Read, FakeTarget::Write, value, &target);
  };
  using Call = FakeTarget::Call;

  // struct flags: mode is bits 1-3 of the first word; ext bits 0-4 of the halfword at 4.
  auto flags = find("g_flags");
  MemberAnswer mode = symtest::QueryMember(*flags, {1, 2}, target);
  EXPECT_STREQ(mode.name, "mode");
  EXPECT_STREQ(mode.type, "unsigned int");
  EXPECT_STREQ(mode.value, "5");
  EXPECT_EQ(mode.valid, 1);
  EXPECT_STREQ(symtest::QueryMember(*flags, {1, 2}, target, 1).value, "0x00000005");
  const uint32_t before = target.GetU32(0x900103f0);
  ASSERT_TRUE(write(*flags, 2));
  EXPECT_EQ(target.log, (std::vector<Call>{{false, 0, 0x900103f0, 4}, {true, 0, 0x900103f0, 4}}));
  EXPECT_EQ(target.GetU32(0x900103f0), (before & ~0xEu) | (2u << 1));
  MemberAnswer ext = symtest::QueryMember(*flags, {1, 6}, target);
  EXPECT_STREQ(ext.value, "17");
  EXPECT_STREQ(ext.type, "short unsigned int");
  const auto halfword = target.Get(0x900103f4, 2);
  ASSERT_TRUE(write(*flags, 0));
  EXPECT_EQ(target.log, (std::vector<Call>{{false, 0, 0x900103f4, 2}, {true, 0, 0x900103f4, 2}}));
  EXPECT_EQ(target.Get(0x900103f4, 2), (std::vector<uint8_t>{static_cast<uint8_t>(halfword[0] & 0xE0), halfword[1]}));
  EXPECT_EQ(symtest::QueryMember(*flags, {1, 7}, target).valid, 0);  // spare: the last member

  // Through a pointer: g_head->next is written in g_nodes[0].
  auto head = find("g_head");
  MemberAnswer next = symtest::QueryMember(*head, {1, 1, 2}, target, 1);
  EXPECT_STREQ(next.name, "next");
  EXPECT_EQ(MemberAnswer::Written(next.type), "node*");
  EXPECT_STREQ(next.value, "0x90010418");
  EXPECT_EQ(next.valid, 2);
  ASSERT_TRUE(write(*head, 0));
  EXPECT_EQ(target.log, (std::vector<Call>{{true, 0, 0x90010414, 4}}));

  auto nodes = find("g_nodes");
  MemberAnswer third = symtest::QueryMember(*nodes, {1, 3}, target);
  EXPECT_EQ(MemberAnswer::Written(third.name), "[2]");
  EXPECT_EQ(MemberAnswer::Written(third.type), "node");
  EXPECT_STREQ(third.value, "{value=30;next=0;}");
  EXPECT_EQ(third.valid, 2);
  EXPECT_STREQ(symtest::QueryMember(*nodes, {1, 3, 1}, target).value, "30");
  ASSERT_TRUE(write(*nodes, 31));
  EXPECT_EQ(target.log, (std::vector<Call>{{true, 0, 0x90010420, 4}}));

  auto record = find("g_record");
  symtest::QueryMember(*record, {1, 3, 2}, target);  // f.mode
  ASSERT_TRUE(write(*record, 1));
  EXPECT_EQ(target.log, (std::vector<Call>{{false, 0, 0x90010484, 4}, {true, 0, 0x90010484, 4}}));

  // A typedef'd structure shows the typedef's name; a union member's name is not terminated.
  auto flags2 = find("g_flags2");
  EXPECT_STREQ(symtest::QueryMember(*flags2, {1}, target).type, "flags_t");
  auto word = find("g_word");
  MemberAnswer b = symtest::QueryMember(*word, {1, 3}, target);
  EXPECT_EQ(MemberAnswer::Written(b.name), "b");
  EXPECT_FALSE(MemberAnswer::Terminated(b.name));
  EXPECT_EQ(MemberAnswer::Written(b.type), "unsigned char");
  EXPECT_STREQ(b.value, "[68,51,34,17]");
  EXPECT_EQ(b.valid, 3);
  // A write after a query of another variable is refused.
  EXPECT_FALSE(write(*record, 1));
  EXPECT_TRUE(target.log.empty());

  auto matrix = find("g_matrix");
  ExpectThrow<CParseException>([&] { symtest::QueryMember(*matrix, {1, 4}, target); }, 0x07007000);
}

TEST_F(FixtureProjectTest, StaticsResolveInTheUnitOfTheCurrentAddress) {
  auto project = Open("types");
  const Dwarf dwarf = read_dwarf("types");
  project->SetCurrentAddress(AddressIn(dwarf, "types_use.c"));
  CVariable* inUse = project->FindVariable("s_counter");
  project->SetCurrentAddress(AddressIn(dwarf, "types.c"));
  CVariable* inTypes = project->FindVariable("s_counter");
  ASSERT_NE(inUse, nullptr);
  ASSERT_NE(inTypes, nullptr);
  FakeTarget target;
  ASSERT_TRUE(inUse->ReadData(FakeTarget::Read, &target));
  ASSERT_TRUE(inTypes->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(inUse->GetDataLocation().nAddress, 0x90010454u);
  EXPECT_EQ(inTypes->GetDataLocation().nAddress, 0x900103b8u);
  // Outside every unit the first unit's global of the name is found.
  project->SetCurrentAddress(0);
  CVariable* any = project->FindVariable("s_counter");
  ASSERT_TRUE(any->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(any->GetDataLocation().nAddress, 0x900103b8u);
  EXPECT_EQ(project->FindVariable("no_such_variable"), nullptr);
  project->ReleaseVariable(inUse);
  project->ReleaseVariable(inTypes);
  project->ReleaseVariable(any);
}

// A global declared extern in a header and defined in the unit: the declaration carries the name,
// the definition the address.
TEST_F(FixtureProjectTest, AnExternDeclarationIsReadAtItsDefinition) {
  auto project = Open("types");
  FakeTarget target;
  target.LoadProgram("types");
  project->SetCurrentAddress(0x9001003c);
  CVariable* g_int = project->FindVariable("g_int");
  ASSERT_TRUE(g_int->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(g_int->GetDataLocation().nAddress, 0x90010388u);
  EXPECT_EQ(g_int->FormatValue(0), "-100000");
  // The unit that only uses it has the declaration alone: without a location it cannot be read.
  project->SetCurrentAddress(AddressIn(read_dwarf("types"), "types_use.c"));
  CVariable* declared = project->FindVariable("g_int");
  ASSERT_NE(declared, nullptr);
  EXPECT_FALSE(declared->ReadData(FakeTarget::Read, &target));
  project->ReleaseVariable(g_int);
  project->ReleaseVariable(declared);
}

TEST_F(FixtureProjectTest, LocalsAreFoundButTheirFrameLocationIsNotRead) {
  auto project = Open("types");
  project->SetCurrentAddress(0x9001003c);
  CVariable* local = project->FindVariable("total");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->GetTypeName(), "int");
  FakeTarget target;
  EXPECT_FALSE(local->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(local->GetDataLocation().nKind, _SDataLocation::UNKNOWN);
  EXPECT_TRUE(target.log.empty());
  project->ReleaseVariable(local);
  // A static local (DW_OP_addr) is read.
  auto flow = Open("flow");
  const Dwarf dwarf = read_dwarf("flow");
  uint32_t next_id = 0;
  for (const auto& s : dwarf.subprograms)
    if (s.name == "next_id") next_id = *s.low_pc;
  flow->SetCurrentAddress(next_id);
  CVariable* id = flow->FindVariable("id");
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(id->GetDataLocation().nAddress, 0x900105a0u);
  flow->ReleaseVariable(id);
}

TEST_F(FixtureProjectTest, NameListsOfLocalsAndGlobals) {
  auto project = Open("types");
  project->SetCurrentAddress(0x9001003c);
  std::vector<std::string> locals;
  EXPECT_EQ(project->QueryLocalVariables(locals), 0);
  EXPECT_EQ(locals, (std::vector<std::string>{"local_node", "local_array", "local_point", "local_ptr", "i", "total"}));

  std::vector<std::string> globals;
  EXPECT_EQ(project->QueryGSVariables(globals), 0);
  EXPECT_EQ(std::count(globals.begin(), globals.end(), "g_int"), 1);
  EXPECT_EQ(std::count(globals.begin(), globals.end(), "g_char"), 1);
  EXPECT_EQ(std::count(globals.begin(), globals.end(), "s_counter"), 0);  // static
  EXPECT_EQ(std::count(globals.begin(), globals.end(), "total"), 0);
  EXPECT_EQ(globals.front(), "g_int");

  // Character form: locals then globals into the same zero-filled buffers, no terminating zeros.
  std::vector<std::vector<char>> storage(symbuf::kMaxNameCount, std::vector<char>(symbuf::kNameTextBytes, 0));
  std::vector<char*> names;
  for (auto& s : storage) names.push_back(s.data());
  int count = 0;
  EXPECT_EQ(project->QueryLocalVariables(names.data(), count), 0);
  EXPECT_EQ(project->QueryGSVariables(names.data(), count), 0);
  ASSERT_EQ(count, static_cast<int>(locals.size() + globals.size()));
  EXPECT_STREQ(names[0], "local_node");
  EXPECT_STREQ(names[5], "total");
  EXPECT_STREQ(names[6], "g_int");

  // In a unit but in no function (a padding halfword): 1, nothing added.
  project->SetCurrentAddress(0x9001033e);
  std::vector<std::string> none;
  EXPECT_EQ(project->QueryLocalVariables(none), 1);
  EXPECT_TRUE(none.empty());
  // In no unit: 0, nothing added.
  project->SetCurrentAddress(project->FindSymbolAddress("_start"));
  EXPECT_EQ(project->QueryLocalVariables(none), 0);
  EXPECT_EQ(project->QueryGSVariables(none), 0);
  EXPECT_TRUE(none.empty());
}

// The error stack of a twin copy that cannot be made, reported through the ELF file, the ELF
// manager and the project: four lines.
TEST_F(FixtureProjectTest, TwinCopyFailureThroughTheProjectWritesTheFourLineErrorStack) {
  const std::string elf = PathOf("missing.elf");
  const auto e = ExpectThrow<CProjectException>([&] { CProjectMngr project(elf); }, 2);
  const std::string prj_src = "symbase/src/ProjectMngr.cpp";
  const std::string expected =
      symtest::TwinCopyFailureStack() + prj_src + "\t" +
      std::to_string(symtest::SourceLine(prj_src, "PRJ_CATCH(\"CProjectMngr::CProjectMngr\", \"CElfMngr(strFile)\")")) +
      "\tCElfMngr(strFile)\tCProjectMngr::CProjectMngr\n";
  EXPECT_EQ(symtest::ErrStack(e), expected);
}

}  // namespace

namespace {

// The optimised programs (opt.c at -O2 and -Os): main lies in .text.startup, after its unit's
// low_pc/high_pc; clamp and weigh are inlined (clamp also kept out of line), so their parameters
// and locals carry their names and types only through DW_AT_abstract_origin; weigh has a static
// local; struct sample holds an anonymous union that holds an anonymous structure.
class OptimisedProgram : public FixtureProjectTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // The subprogram of that name with code (the out-of-line copy for clamp).
  static Subprogram Function(const Dwarf& dwarf, const std::string& name) {
    for (const auto& s : dwarf.subprograms)
      if (s.name == name && s.low_pc) return s;
    ADD_FAILURE() << "no function " << name;
    return {};
  }
  static std::vector<std::string> Locals(CProjectMngr& project, uint32_t address) {
    project.SetCurrentAddress(address);
    std::vector<std::string> names;
    EXPECT_EQ(project.QueryLocalVariables(names), 0);
    return names;
  }
};

TEST_P(OptimisedProgram, MainOutsideItsUnitsRangeHasItsRangeAndLocals) {
  auto project = Open(GetParam());
  const Dwarf dwarf = read_dwarf(GetParam());
  const Subprogram main = Function(dwarf, "main");
  ASSERT_GE(*main.low_pc, *dwarf.units.at(0).high_pc);
  for (const uint32_t a : {*main.low_pc, *main.high_pc - 1}) {
    const _SAddrRange range = project->FindFunctionRange(a);
    EXPECT_EQ(range.nStart, *main.low_pc);
    EXPECT_EQ(range.nEnd, *main.high_pc);
  }
  // Its own local, then those of the inlined clamp and weigh.
  EXPECT_EQ(Locals(*project, *main.low_pc),
            (std::vector<std::string>{"result", "limit", "value", "over", "shift", "value", "weighted"}));
  CVariable* result = project->FindVariable("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType()->GetTypeName(), "int");
  EXPECT_EQ(result->GetDefineLine(), 44);
  project->ReleaseVariable(result);
  // Past the end of main no unit and no function holds the address.
  ExpectThrow<CProjectException>([&] { project->FindFunctionRange(*main.high_pc); }, 0x03020000);
}

TEST_P(OptimisedProgram, LocalsAreNamedThroughTheirAbstractOrigin) {
  auto project = Open(GetParam());
  const Dwarf dwarf = read_dwarf(GetParam());
  FakeTarget target;
  target.LoadProgram(GetParam());
  target.registers[2] = 0x1234;

  const Subprogram clamp = Function(dwarf, "clamp");
  EXPECT_EQ(Locals(*project, *clamp.low_pc), (std::vector<std::string>{"value", "limit", "over"}));
  struct Case {
    const char* name;
    int line;  // of the declaration in opt.c, which only the abstract entry carries
  };
  for (const Case c : {Case{"value", 35}, Case{"limit", 35}, Case{"over", 36}}) {
    CVariable* variable = project->FindVariable(c.name);
    ASSERT_NE(variable, nullptr) << c.name;
    EXPECT_EQ(variable->GetType()->GetTypeName(), "int") << c.name;
    EXPECT_EQ(variable->GetDefineLine(), c.line) << c.name;
    project->ReleaseVariable(variable);
  }
  // The out-of-line copy's own location: over lives in r2.
  CVariable* over = project->FindVariable("over");
  ASSERT_TRUE(over->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(over->GetDataLocation().nKind, _SDataLocation::REGISTER);
  EXPECT_EQ(over->GetDataLocation().nRegister, 2u);
  EXPECT_EQ(over->FormatValue(1), "0x00001234");
  project->ReleaseVariable(over);

  const Subprogram total = Function(dwarf, "total");
  EXPECT_EQ(Locals(*project, *total.low_pc),
            (std::vector<std::string>{"values", "count", "sum", "i", "shift", "value", "weighted"}));
  CVariable* weighted = project->FindVariable("weighted");
  ASSERT_NE(weighted, nullptr);
  EXPECT_EQ(weighted->GetDefineLine(), 22);
  project->ReleaseVariable(weighted);
}

TEST_P(OptimisedProgram, AStaticLocalOfAnInlinedFunctionIsFoundWhereItIsInlined) {
  auto project = Open(GetParam());
  const Dwarf dwarf = read_dwarf(GetParam());
  FakeTarget target;
  target.LoadProgram(GetParam());
  uint32_t address = 0;
  for (const auto& v : dwarf.variables)
    if (v.name == "s_weighed") address = v.address;
  ASSERT_NE(address, 0u);
  for (const char* function : {"total", "main"}) {
    project->SetCurrentAddress(*Function(dwarf, function).low_pc);
    CVariable* variable = project->FindVariable("s_weighed");
    ASSERT_NE(variable, nullptr) << function;
    ASSERT_TRUE(variable->ReadData(FakeTarget::Read, &target));
    EXPECT_EQ(variable->GetDataLocation().nKind, _SDataLocation::MEMORY);
    EXPECT_EQ(variable->GetDataLocation().nAddress, address);
    EXPECT_EQ(variable->GetDefineLine(), 21);
    project->ReleaseVariable(variable);
  }
  // clamp inlines no weigh: the static is not in scope there.
  project->SetCurrentAddress(*Function(dwarf, "clamp").low_pc);
  EXPECT_EQ(project->FindVariable("s_weighed"), nullptr);
}

TEST_P(OptimisedProgram, AnonymousMembersAreListedWithAnEmptyName) {
  auto project = Open(GetParam());
  FakeTarget target;
  target.LoadProgram(GetParam());
  project->SetCurrentAddress(project->FindSymbolAddress("main"));
  CVariable* sample = project->FindVariable("g_sample");
  ASSERT_NE(sample, nullptr);
  ASSERT_TRUE(sample->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(sample->GetType()->GetTypeSize(), 8u);
  // kind = 2; whole = 0x00030004, which is lo = 4 and hi = 3.
  EXPECT_EQ(sample->FormatValue(0), "{kind=2;={whole=196612;={lo=4;hi=3;};};}");

  using symtest::MemberAnswer;
  MemberAnswer in_union = symtest::QueryMember(*sample, {1, 2}, target);
  EXPECT_STREQ(in_union.name, "");
  EXPECT_EQ(in_union.valid, 2);
  MemberAnswer hi = symtest::QueryMember(*sample, {1, 2, 2, 2}, target);
  EXPECT_STREQ(hi.name, "hi");
  EXPECT_STREQ(hi.value, "3");
  char value[16] = {7};
  target.log.clear();
  ASSERT_TRUE(sample->WriteData(FakeTarget::Read, FakeTarget::Write, value, &target));
  const uint32_t at = project->FindSymbolAddress("g_sample");
  EXPECT_EQ(target.log, (std::vector<FakeTarget::Call>{{true, 0, at + 6, 2}}));
  EXPECT_EQ(target.Get(at + 6, 2), (std::vector<uint8_t>{7, 0}));
  project->ReleaseVariable(sample);
}

INSTANTIATE_TEST_SUITE_P(Optimised, OptimisedProgram, ::testing::Values("opt-O2", "opt-Os"));

// A global declared extern in a header and defined in the unit: the line is the definition's
// (types.c), not the declaration's (types.h).
TEST_F(FixtureProjectTest, AnExternGlobalReportsItsDefinitionsLine) {
  auto project = Open("types");
  project->SetCurrentAddress(0x9001003c);
  struct Case {
    const char* name;
    int line;
  };
  for (const Case c : {Case{"g_int", 9}, Case{"g_nodes", 36}}) {
    CVariable* variable = project->FindVariable(c.name);
    ASSERT_NE(variable, nullptr) << c.name;
    EXPECT_EQ(variable->GetDefineLine(), c.line) << c.name;
    EXPECT_EQ(Base(variable->GetDefineFile()), "types.c") << c.name;
    project->ReleaseVariable(variable);
  }
}

}  // namespace
