// The project facade on hand-built programs: variables of every location and type the builder
// knows, scopes, missing sections, a closed program, memory listings, downloads and malformed
// DWARF.
#include <cstring>

#include "dwarf_builder.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"
#include "test_util.h"

namespace {

using namespace dwarftest;
using symtest::ExpectThrow;
using symtest::FakeTarget;
using testsupport::ByteWriter;

// One abbreviation table for every hand-built unit of this file.
enum Code : uint32_t {
  // Codes count up from 1 in this order; code 0 stays free because a zero code is the null entry
  // that End writes to close a list of children.
  kUnit = 1, kFunction, kVariable, kBase, kPointer, kVoidPointer, kStruct, kMember, kBitMember, kTypedef, kConst,
  kVolatile, kArray, kSubrange, kParameter, kEnum, kEnumerator, kUnion, kUnionMember, kDataTypeVariable,
  kSubroutine, kUnitNoRange, kDeclaration, kDefinition, kConstOfNothing, kVolatileOfNothing, kSubroutineOfNothing,
};

// Each row gives a code, a tag, whether the entry owns children, and the attribute forms in the
// order the writers below must emit them. A writer that emits attributes in another order or count
// would be read out of step with this table.
std::vector<uint8_t> Abbrevs() {
  using namespace DW;
  // kDataTypeVariable gives AT_type the form data4 rather than ref4, and kDefinition refers to its
  // declaration through AT_specification instead of naming itself.
  return AbbrevTable({
      {kUnit, TAG_compile_unit, true,
       {{AT_name, FORM_string}, {AT_comp_dir, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr},
        {AT_stmt_list, FORM_data4}}},
      {kFunction, TAG_subprogram, true, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
      {kVariable, TAG_variable, false,
       {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_location, FORM_block1}, {AT_external, FORM_flag},
        {AT_decl_line, FORM_data1}}},
      {kBase, TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}}},
      {kPointer, TAG_pointer_type, false, {{AT_byte_size, FORM_data1}, {AT_type, FORM_ref4}}},
      {kVoidPointer, TAG_pointer_type, false, {{AT_byte_size, FORM_data1}}},
      {kStruct, TAG_structure_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}}},
      {kMember, TAG_member, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}}},
      {kBitMember, TAG_member, false,
       {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_byte_size, FORM_data1}, {AT_bit_size, FORM_data1},
        {AT_bit_offset, FORM_data1}, {AT_data_member_location, FORM_block1}}},
      {kTypedef, TAG_typedef, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}}},
      {kConst, TAG_const_type, false, {{AT_type, FORM_ref4}}},
      {kVolatile, TAG_volatile_type, false, {{AT_type, FORM_ref4}}},
      {kArray, TAG_array_type, true, {{AT_type, FORM_ref4}}},
      {kSubrange, TAG_subrange_type, false, {{AT_upper_bound, FORM_data1}}},
      {kParameter, TAG_formal_parameter, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_location, FORM_block1}}},
      {kEnum, TAG_enumeration_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}}},
      {kEnumerator, TAG_enumerator, false, {{AT_name, FORM_string}, {AT_const_value, FORM_sdata}}},
      {kUnion, TAG_union_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}}},
      {kUnionMember, TAG_member, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}}},
      {kDataTypeVariable, TAG_variable, false, {{AT_name, FORM_string}, {AT_type, FORM_data4}, {AT_location, FORM_block1}}},
      {kSubroutine, TAG_subroutine_type, false, {{AT_type, FORM_ref4}}},
      {kUnitNoRange, TAG_compile_unit, true, {{AT_name, FORM_string}, {AT_comp_dir, FORM_string}}},
      {kDeclaration, TAG_variable, false,
       {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_external, FORM_flag}, {AT_declaration, FORM_flag}}},
      {kDefinition, TAG_variable, false, {{AT_specification, FORM_ref4}, {AT_location, FORM_block1}}},
      // The qualified void of const void * and volatile void *; a function type without a result.
      {kConstOfNothing, TAG_const_type, false, {}},
      {kVolatileOfNothing, TAG_volatile_type, false, {}},
      {kSubroutineOfNothing, TAG_subroutine_type, false, {}},
  });
}

// Entry writers.
void Block(Unit& u, const std::vector<uint8_t>& bytes) { u.Body().u8(static_cast<uint8_t>(bytes.size())).raw(bytes); }
// DW_OP_addr followed by a 4-byte address, so the variable lives at a fixed address such as 0x9000
// whatever the current pc.
std::vector<uint8_t> Addr(uint32_t a) { return ByteWriter().u8(DW::OP_addr).u32(a).bytes(); }
// A member location as DW_OP_plus_uconst with a ULEB128 operand; offsets below 128 take two bytes,
// e.g. Offset(4) gives {OP_plus_uconst, 4}.
std::vector<uint8_t> Offset(uint32_t n) { return ByteWriter().u8(DW::OP_plus_uconst).uleb(n).bytes(); }
// A zero code closes the children of the latest entry that owns children, so every function,
// structure, array, enum or union opened here needs exactly one.
void End(Unit& u) { u.Body().u8(0); }
// The label lets later Ref4 calls point at this entry. The encoding follows DWARF base-type
// encodings, e.g. 5 for int, read as signed.
void Base(Unit& u, const std::string& label, const char* name, uint8_t size, uint8_t encoding) {
  u.Label(label).Body().uleb(kBase).cstr(name).u8(size).u8(encoding);
}
void Var(Unit& u, const char* name, const std::string& type, const std::vector<uint8_t>& location) {
  u.Body().uleb(kVariable).cstr(name);
  u.Ref4(type);
  Block(u, location);
  u.Body().u8(1).u8(7);
}
// The type is a forward or backward label reference, and the offset becomes a plus_uconst block,
// matching the kMember layout.
void Member(Unit& u, const char* name, const std::string& type, uint32_t offset) {
  u.Body().uleb(kMember).cstr(name);
  u.Ref4(type);
  Block(u, Offset(offset));
}
// kPointer's abbreviation puts a byte size before the type, so pointers get size 4. kConst,
// kVolatile and kSubroutine carry only the type reference.
void OfType(Unit& u, uint32_t code, const std::string& label, const std::string& target) {
  u.Label(label).Body().uleb(code);
  if (code == kPointer) u.Body().u8(4);
  u.Ref4(target);
}

// Each test builds an ELF image in memory, writes it into the fixture's scratch files and opens it
// by path.
class ProjectTest : public symtest::ScratchTest {
 protected:
  // With parse false the test runs ParseObject itself, so it can catch the exception a malformed
  // section throws and then query what was read before it.
  std::unique_ptr<CProjectMngr> Open(const Program& p, bool parse = true) {
    auto project = std::make_unique<CProjectMngr>(WriteFile("prj.elf", BuildElf(p)));
    if (parse) project->ParseObject();
    return project;
  }
  // A program of one unit [0x1000, 0x1020) with the entries the test writes between the unit's
  // root and its end, and a line program for it.
  static Program WithUnit(const std::function<void(Unit&)>& entries) {
    Unit u;
    // Root attributes in kUnit order: name, comp dir, low_pc 0x1000, high_pc 0x1020, and stmt_list
    // 0, the offset of the only line program in .debug_line.
    u.Body().uleb(kUnit).cstr("main.c").cstr("C:/w").u32(0x1000).u32(0x1020).u32(0);
    Base(u, "char", "char", 1, 8);  // a unit with children has at least one
    // The test's entries land between char and the root's closing End, so a test that opens a
    // function or structure must write that entry's own End.
    entries(u);
    End(u);
    Program p;
    p.abbrev = Abbrevs();
    p.info = u.Finish();
    LineProgram lines;
    lines.files = {{"main.c", 0}};
    // Rows: 0x1000 line 1, 0x1004 line 4, 0x1004 line 5.
    lines.program = SetAddress(0x1000) + std::vector<uint8_t>{1, 2, 4, 3, 3, 1, 3, 1, 1} + EndSequence();
    p.line = LineTable(lines);
    p.text = std::vector<uint8_t>(0x20, 0);
    // Each 2-byte slot is filled low byte first, 0xE0 then 0x78, giving 16 copies across
    // 0x1000..0x101F.
    for (std::size_t i = 0; i < p.text.size(); i += 2) p.text[i + 1] = 0x78, p.text[i] = 0xE0;  // nop_s
    // Per ELF, st_info 0x12 packs global binding (1) in the high nibble and function type (2) in
    // the low nibble; shndx 1 places main in section 1.
    p.symbols = {{.name = "main", .value = 0x1000, .info = 0x12, .shndx = 1}};
    return p;
  }
  // Reads a variable of the program and returns its string-form text.
  static std::string Text(CProjectMngr& project, const std::string& name, FakeTarget& target, uint8_t format = 0) {
    CVariable* v = project.FindVariable(name);
    EXPECT_NE(v, nullptr) << name;
    if (v == nullptr) return "";
    // A failed read is recorded, but the value is still formatted and returned.
    EXPECT_TRUE(v->ReadData(FakeTarget::Read, &target)) << name;
    const std::string text = v->FormatValue(format);
    project.ReleaseVariable(v);
    return text;
  }
};

TEST_F(ProjectTest, RegisterFrameAndMemoryVariables) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    Var(u, "g", "int", Addr(0x9000));
    u.Body().uleb(kFunction).cstr("f").u32(0x1000).u32(0x1010);
    u.Body().uleb(kParameter).cstr("r");
    u.Ref4("int");
    // DW_OP_reg0 + 3 names register 3 itself, so r reads target.registers[3], which is 7.
    Block(u, {DW::OP_reg0 + 3});
    // DW_OP_breg27 with the SLEB128 operand 0x78, which is -8: b lives at 0x2000 - 8 = 0x1FF8,
    // where 0xFFFFFFFF reads as -1 for a signed int.
    Var(u, "b", "int", {DW::OP_breg0 + 27, 0x78});
    // kFunction carries no frame-base attribute, so fb's DW_OP_fbreg has no base and its read is
    // expected to fail, while its file and line still answer.
    Var(u, "fb", "int", {DW::OP_fbreg, 0x78});
    End(u);
  }));
  FakeTarget target;
  target.registers[3] = 7;
  target.registers[27] = 0x2000;
  target.PutU32(0x1FF8, 0xFFFFFFFF);
  target.PutU32(0x9000, 12);
  // 0x1004 lies inside f's [0x1000, 0x1010), which brings r, b and fb into scope.
  project->SetCurrentAddress(0x1004);
  EXPECT_EQ(Text(*project, "r", target), "7");
  EXPECT_EQ(Text(*project, "b", target), "-1");
  EXPECT_EQ(Text(*project, "g", target), "12");
  CVariable* fb = project->FindVariable("fb");
  ASSERT_NE(fb, nullptr);
  EXPECT_FALSE(fb->ReadData(FakeTarget::Read, &target));
  // The comp dir C:/w and the name main.c come back joined, with backslashes as separators.
  EXPECT_EQ(fb->GetDefineFile(), "C:\\w\\main.c");
  EXPECT_EQ(fb->GetDefineLine(), 7);
  project->ReleaseVariable(fb);

  std::vector<std::string> locals, globals;
  // The locals are f's children in entry order; g, a child of the unit, is not among them.
  EXPECT_EQ(project->QueryLocalVariables(locals), 0);
  EXPECT_EQ(locals, (std::vector<std::string>{"r", "b", "fb"}));
  EXPECT_EQ(project->QueryGSVariables(globals), 0);
  EXPECT_EQ(globals, (std::vector<std::string>{"g", "b", "fb"}));  // external locals count too
}

TEST_F(ProjectTest, ALocalHidesAGlobalOfItsNameInsideItsFunction) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    Var(u, "x", "int", Addr(0x9000));
    u.Body().uleb(kFunction).cstr("f").u32(0x1000).u32(0x1010);
    // This x is a child of f, so it hides the unit's x at 0x9000 only for pcs in [0x1000, 0x1010).
    Var(u, "x", "int", Addr(0x9100));
    End(u);
    u.Body().uleb(kFunction).cstr("h").u32(0x1010).u32(0x1018);
    Var(u, "y", "int", Addr(0x9200));
    End(u);
  }));
  FakeTarget target;
  // The current address is set before each lookup, since FindVariable resolves a name in the scope
  // of the current pc.
  auto addressOf = [&](uint32_t pc) {
    project->SetCurrentAddress(pc);
    CVariable* v = project->FindVariable("x");
    EXPECT_TRUE(v->ReadData(FakeTarget::Read, &target));
    const uint32_t a = v->GetDataLocation().nAddress;
    project->ReleaseVariable(v);
    return a;
  };
  EXPECT_EQ(addressOf(0x100F), 0x9100u);
  EXPECT_EQ(addressOf(0x1010), 0x9000u);  // high_pc belongs to the next function
  EXPECT_EQ(addressOf(0x101A), 0x9000u);  // in the unit, in no function
  EXPECT_EQ(addressOf(0x5000), 0x9000u);  // in no unit
  EXPECT_EQ(project->FindFunctionRange(0x100F).nEnd, 0x1010u);
  EXPECT_EQ(project->FindFunctionRange(0x1010).nStart, 0x1010u);
  // 0x101A lies inside the unit's [0x1000, 0x1020) but past h's end at 0x1018. A unit address in
  // no function yields a zero range, not an exception.
  const _SAddrRange gap = project->FindFunctionRange(0x101A);
  EXPECT_EQ(gap.nStart, 0u);
  EXPECT_EQ(gap.nEnd, 0u);
  // 0x1020 is the unit's high_pc, so it lies in no unit and the lookup throws.
  ExpectThrow<CProjectException>([&] { project->FindFunctionRange(0x1020); }, 0x03020000);
}

// Types from the entry tree, read from a fake target and written as text.
TEST_F(ProjectTest, TypesBuiltFromTheTree) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    Base(u, "uint", "unsigned int", 4, 7);
    // c's type is const int, yet GetTypeName below answers int: the qualifier does not show in the
    // name.
    OfType(u, kConst, "cint", "int");
    Var(u, "c", "cint", Addr(0x9000));
    // int m[2][3]: only the last subrange counts.
    u.Label("matrix").Body().uleb(kArray);
    u.Ref4("int");
    // Two subranges with upper bounds 1 and 2. The last decides, giving 2 + 1 = 3 elements, so the
    // 12 bytes at 0x9010 show as [1,2,3].
    u.Body().uleb(kSubrange).u8(1).uleb(kSubrange).u8(2);
    End(u);
    Var(u, "m", "matrix", Addr(0x9010));
    // struct node { int v; struct node* next; } and its typedef, a typedef of the typedef.
    u.Label("node").Body().uleb(kStruct).cstr("node").u8(8);
    Member(u, "v", "int", 0);
    // next refers forward to pnode, which is written only after the structure closes, so
    // references must resolve regardless of entry order.
    Member(u, "next", "pnode", 4);
    End(u);
    OfType(u, kPointer, "pnode", "node");
    u.Label("node_t").Body().uleb(kTypedef).cstr("node_t");
    u.Ref4("node");
    u.Label("node_tt").Body().uleb(kTypedef).cstr("node_tt");
    u.Ref4("node_t");
    // n's type runs node_tt -> node_t -> node. The name shown is the outermost typedef, while the
    // members come from node.
    Var(u, "n", "node_tt", Addr(0x9020));
    // struct a_side { struct b_side* peer; }; struct b_side { struct a_side* peer; int id; }.
    u.Label("a").Body().uleb(kStruct).cstr("a_side").u8(4);
    Member(u, "peer", "pb", 0);
    End(u);
    u.Label("b").Body().uleb(kStruct).cstr("b_side").u8(8);
    Member(u, "peer", "pa", 0);
    Member(u, "id", "int", 4);
    End(u);
    OfType(u, kPointer, "pa", "a");
    OfType(u, kPointer, "pb", "b");
    // sa's type chain a -> pb -> b -> pa -> a loops, so building it must reuse types already under
    // construction; the checks at the end follow the loop back to the same object.
    Var(u, "sa", "a", Addr(0x9030));
    // struct bits { unsigned f:3; unsigned whole; void* p; volatile int v; const void gone; }: a
    // member whose type builds as none (a qualifier of nothing) is left out; the bit field's type
    // does not change the shared one.
    OfType(u, kVolatile, "vint", "int");
    u.Label("vp").Body().uleb(kVoidPointer).u8(4);
    u.Label("cvoid").Body().uleb(kConstOfNothing);
    u.Label("bits").Body().uleb(kStruct).cstr("bits").u8(20);
    u.Body().uleb(kBitMember).cstr("f");
    u.Ref4("uint");
    // Byte size 4, bit size 3, bit offset 29 counted from the most significant bit. Since 29 + 3 =
    // 32, the field is the low three bits, so 0xFFFFFFFD gives f = 0xFFFFFFFD & 7 = 5.
    u.Body().u8(4).u8(3).u8(29);
    Block(u, Offset(0));
    Member(u, "whole", "uint", 4);
    Member(u, "p", "vp", 8);
    Member(u, "v", "vint", 12);
    // gone's type is a const of nothing, so this member drops out and the 20-byte structure shows
    // only f, whole, p and v.
    Member(u, "gone", "cvoid", 16);
    End(u);
    Var(u, "bf", "bits", Addr(0x9040));
    // enum with a negative enumerator in one byte; a union without member locations.
    u.Label("sign").Body().uleb(kEnum).cstr("sign").u8(1).uleb(kEnumerator).cstr("NEG").sleb(-1);
    u.Body().uleb(kEnumerator).cstr("POS").sleb(1);
    End(u);
    Var(u, "s", "sign", Addr(0x9050));
    // Union members carry no data_member_location; both read from offset 0, so i and u each see
    // 0xFFFFFFFF.
    u.Label("word").Body().uleb(kUnion).cstr("word").u8(4).uleb(kUnionMember).cstr("i");
    u.Ref4("int");
    u.Body().uleb(kUnionMember).cstr("u");
    u.Ref4("uint");
    End(u);
    Var(u, "w", "word", Addr(0x9054));
    // A pointer to a function returning int.
    OfType(u, kSubroutine, "fn", "int");
    OfType(u, kPointer, "pfn", "fn");
    Var(u, "handler", "pfn", Addr(0x9058));
  }));
  FakeTarget target;
  target.PutU32(0x9000, 42);
  target.Put(0x9010, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  target.PutU32(0x9020, 10);
  target.PutU32(0x9024, 0x9020);
  target.PutU32(0x9030, 0x1234);
  target.PutU32(0x9040, 0xFFFFFFFD);
  target.PutU32(0x9044, 0xFFFFFFFF);
  target.PutU32(0x9048, 0x2000);
  target.PutU32(0x904C, 7);
  target.Put(0x9050, {0xFF});
  target.PutU32(0x9054, 0xFFFFFFFF);
  target.PutU32(0x9058, 0x1000);
  project->SetCurrentAddress(0x1000);

  CVariable* c = project->FindVariable("c");
  EXPECT_EQ(c->GetTypeName(), "int");
  EXPECT_EQ(c->GetType()->GetTypeSize(), 4u);
  project->ReleaseVariable(c);
  EXPECT_EQ(Text(*project, "c", target), "42");
  EXPECT_EQ(Text(*project, "m", target), "[1,2,3]");
  // next=36896 is 0x9020, the node's own address, written in decimal in the string form.
  EXPECT_EQ(Text(*project, "n", target), "{v=10;next=36896;}");
  CVariable* n = project->FindVariable("n");
  EXPECT_EQ(n->GetTypeName(), "node_tt");
  EXPECT_TRUE(n->GetType()->HasChildren());
  project->ReleaseVariable(n);
  // Format 1 writes a pointer as 0x followed by eight hexadecimal digits.
  EXPECT_EQ(Text(*project, "sa", target, 1), "{peer=0x00001234;}");
  EXPECT_EQ(Text(*project, "bf", target), "{f=5;whole=-1;p=8192;v=7;}");
  EXPECT_EQ(Text(*project, "s", target), "NEG");
  EXPECT_EQ(Text(*project, "w", target), "{i=-1;u=-1;}");
  // A pointer to a function returning int formats as any other pointer: 0x1000 in eight hex
  // digits.
  EXPECT_EQ(Text(*project, "handler", target, 1), "0x00001000");

  // The two structures that point to each other are one object each: a -> b -> a.
  CVariable* sa = project->FindVariable("sa");
  auto* a = dynamic_cast<CStructType*>(sa->GetType());
  ASSERT_NE(a, nullptr);
  // Member 0 of a_side is peer, whose type is expected to be a pointer to b_side.
  auto* toB = dynamic_cast<CPointerType*>(a->GetMembers()[0]->m_pType);
  auto* b = dynamic_cast<CStructType*>(toB->GetTarget());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetTypeName(), "b_side");
  EXPECT_EQ(dynamic_cast<CPointerType*>(b->GetMembers()[0]->m_pType)->GetTarget(), a);
  // SeekType, asked from a, finds b by its id, since b is reachable through a's members.
  EXPECT_EQ(a->SeekType(b->GetTypeID()), b);
  project->ReleaseVariable(sa);
}

// A qualified type (volatile, const volatile, in either order, of a typedef or under one) shows
// as the type it qualifies, as const does; a pointer without a target type, or to a qualified
// nothing, points to void, and a function type without one has no result: such pointers show
// their addresses as other pointers do. Their members too.
TEST_F(ProjectTest, QualifiedTypesAndPointersToVoidFromTheTree) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    Base(u, "uchar", "unsigned char", 1, 8);
    OfType(u, kVolatile, "vint", "int");
    OfType(u, kConst, "cvint", "vint");
    OfType(u, kConst, "cint", "int");
    OfType(u, kVolatile, "vcint", "cint");
    OfType(u, kVolatile, "vuchar", "uchar");
    u.Label("reg_t").Body().uleb(kTypedef).cstr("reg_t");
    u.Ref4("vint");
    // A volatile over a typedef: vr is expected to show as reg_t, the typedef it qualifies.
    OfType(u, kVolatile, "vreg", "reg_t");
    u.Label("vp").Body().uleb(kVoidPointer).u8(4);
    u.Label("cvoid").Body().uleb(kConstOfNothing);
    u.Label("vvoid").Body().uleb(kVolatileOfNothing);
    // A const over a volatile of nothing: pcvvoid must reach void through both qualifiers.
    OfType(u, kConst, "cvvoid", "vvoid");
    OfType(u, kPointer, "pcvoid", "cvoid");
    OfType(u, kPointer, "pvvoid", "vvoid");
    OfType(u, kPointer, "pcvvoid", "cvvoid");
    OfType(u, kVolatile, "vvp", "vp");
    OfType(u, kPointer, "pvint", "vint");
    // A subroutine type with no AT_type has no result; pproc points to it.
    u.Label("proc").Body().uleb(kSubroutineOfNothing);
    OfType(u, kPointer, "pproc", "proc");
    u.Label("callback_t").Body().uleb(kTypedef).cstr("callback_t");
    u.Ref4("pproc");
    OfType(u, kVolatile, "vcallback", "callback_t");
    // A function returning void* has a pointer result; palloc points to it and is written as
    // function*, like handler.
    OfType(u, kSubroutine, "alloc", "vp");
    OfType(u, kPointer, "palloc", "alloc");
    // struct regs { volatile int a; const volatile int b; void *p; callback_t f; }
    u.Label("regs").Body().uleb(kStruct).cstr("regs").u8(16);
    Member(u, "a", "vint", 0);
    Member(u, "b", "cvint", 4);
    Member(u, "p", "vp", 8);
    Member(u, "f", "callback_t", 12);
    End(u);
    OfType(u, kVolatile, "vregs", "regs");
    Var(u, "vi", "vint", Addr(0x9000));
    Var(u, "cvi", "cvint", Addr(0x9000));
    Var(u, "vci", "vcint", Addr(0x9000));
    Var(u, "vc", "vuchar", Addr(0x9000));
    Var(u, "reg", "reg_t", Addr(0x9000));
    Var(u, "vr", "vreg", Addr(0x9000));
    Var(u, "pv", "vp", Addr(0x9010));
    Var(u, "pcv", "pcvoid", Addr(0x9010));
    Var(u, "pvv", "pvvoid", Addr(0x9010));
    Var(u, "pcvv", "pcvvoid", Addr(0x9010));
    Var(u, "vpv", "vvp", Addr(0x9010));
    Var(u, "pvi", "pvint", Addr(0x9010));
    Var(u, "handler", "pproc", Addr(0x9010));
    Var(u, "callback", "callback_t", Addr(0x9010));
    Var(u, "vcb", "vcallback", Addr(0x9010));
    Var(u, "allocator", "palloc", Addr(0x9010));
    Var(u, "r", "vregs", Addr(0x9020));
  }));
  FakeTarget target;
  target.PutU32(0x9000, 0x41);
  target.PutU32(0x9010, 0x9000);
  target.PutU32(0x9020, 0xFFFFFFFF);
  target.PutU32(0x9024, 2);
  target.PutU32(0x9028, 0x9000);
  target.PutU32(0x902C, 0x1000);
  project->SetCurrentAddress(0x1000);
  // One row per variable: type is the name the query of path {1} writes, size the built type's
  // size, and dec and hex the formats 0 and 1 of the value read.
  struct Case {
    const char* name;
    const char* type;  // of a query of the variable itself
    uint32_t size;
    const char* dec;   // string form
    const char* hex;
  };
  // All scalars share 0x9000 (0x41, i.e. 65), and all pointers share 0x9010 (0x9000, i.e. 36864),
  // so the rows differ only in the type chain leading to the value.
  const Case cases[] = {
      {"vi", "int", 4, "65", "0x00000041"},
      {"cvi", "int", 4, "65", "0x00000041"},
      {"vci", "int", 4, "65", "0x00000041"},
      {"vc", "unsigned char", 1, "65", "0x41"},
      {"reg", "reg_t", 4, "65", "0x00000041"},
      {"vr", "reg_t", 4, "65", "0x00000041"},
      {"pv", "void*", 4, "36864", "0x00009000"},
      {"pcv", "void*", 4, "36864", "0x00009000"},
      {"pvv", "void*", 4, "36864", "0x00009000"},
      {"pcvv", "void*", 4, "36864", "0x00009000"},
      {"vpv", "void*", 4, "36864", "0x00009000"},
      {"pvi", "int*", 4, "36864", "0x00009000"},
      {"handler", "function*", 4, "36864", "0x00009000"},
      {"callback", "callback_t", 4, "36864", "0x00009000"},
      {"vcb", "callback_t", 4, "36864", "0x00009000"},
      {"allocator", "function*", 4, "36864", "0x00009000"},
      {"r", "regs", 16, "{a=-1;b=2;p=36864;f=4096;}",
       "{a=0xFFFFFFFF;b=0x00000002;p=0x00009000;f=0x00001000;}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVariable* found = symtest::LookUp([&] { return project->FindVariable(c.name); });
    if (found == nullptr) continue;
    // The unique_ptr deletes the variable at the end of each pass, instead of handing it back
    // through ReleaseVariable.
    const std::unique_ptr<CVariable> v(found);
    ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
    EXPECT_EQ(v->GetType()->GetTypeSize(), c.size);
    EXPECT_EQ(v->FormatValue(0), c.dec);
    EXPECT_EQ(v->FormatValue(1), c.hex);
    // Path {1} is the variable itself, so its written type is the row's type.
    const symtest::MemberAnswer item = symtest::QueryMember(*v, {1}, target);
    EXPECT_EQ(symtest::MemberAnswer::Written(item.type), c.type);
  }
  // The same types are one object: volatile int is int, as const int is.
  const std::unique_ptr<CVariable> vi(project->FindVariable("vi"));
  // vi's built type is a CBaseType itself, so the volatile left no node of its own.
  EXPECT_NE(dynamic_cast<CBaseType*>(vi->GetType()), nullptr);
  const std::unique_ptr<CVariable> pv(project->FindVariable("pcvv"));
  auto* pointer = dynamic_cast<CPointerType*>(pv->GetType());
  ASSERT_NE(pointer, nullptr);
  // A const and a volatile over nothing leave the pointer with a null target, the same as a bare
  // void*.
  EXPECT_EQ(pointer->GetTarget(), nullptr);
  const std::unique_ptr<CVariable> handler(project->FindVariable("handler"));
  auto* function = dynamic_cast<CFunType*>(dynamic_cast<CPointerType*>(handler->GetType())->GetTarget());
  ASSERT_NE(function, nullptr);
  // proc had no AT_type, so the function type's return type is null.
  EXPECT_EQ(function->GetReturnType(), nullptr);
}

// A void pointer is queried and written as other pointers are: the pointer itself, expandable, its
// 4 bytes written at its address. Below it lies nothing: the level below reads nothing and
// answers as a pointer whose target cannot be read ("Unknow"), and a write after it writes nothing.
TEST_F(ProjectTest, AVoidPointerIsWrittenAsOtherPointers) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    u.Label("vp").Body().uleb(kVoidPointer).u8(4);
    u.Label("cvoid").Body().uleb(kConstOfNothing);
    OfType(u, kPointer, "pcvoid", "cvoid");
    OfType(u, kPointer, "pint", "int");
    Var(u, "pv", "vp", Addr(0x9010));
    Var(u, "pcv", "pcvoid", Addr(0x9010));
    Var(u, "pi", "pint", Addr(0x9010));
  }));
  project->SetCurrentAddress(0x1000);
  using Call = FakeTarget::Call;
  // pi is an int pointer; at the first level it must behave exactly as the two void pointers do.
  for (const char* name : {"pi", "pv", "pcv"}) {
    SCOPED_TRACE(name);
    // A fresh target per name, so one pass's write cannot change what the next pass reads.
    FakeTarget target;
    target.PutU32(0x9000, 7);
    target.PutU32(0x9010, 0x9000);
    CVariable* found = symtest::LookUp([&] { return project->FindVariable(name); });
    if (found == nullptr) continue;
    const std::unique_ptr<CVariable> v(found);
    ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
    const symtest::MemberAnswer item = symtest::QueryMember(*v, {1}, target, 1);
    EXPECT_EQ(symtest::MemberAnswer::Written(item.value), "0x00009000");
    EXPECT_EQ(item.valid, 2) << "expandable, as every pointer";
    // The bytes are little-endian: 0x20, 0x90 make 0x9020. The write stores it at 0x9010 and
    // leaves the int at 0x9000 untouched.
    char value[symbuf::kWriteValueBytes] = {0x20, static_cast<char>(0x90)};
    target.log.clear();
    EXPECT_TRUE(v->WriteData(FakeTarget::Read, FakeTarget::Write, value, &target));
    // Exactly one logged call, for address 0x9010 and 4 bytes: only the pointer itself is written.
    EXPECT_EQ(target.log, (std::vector<Call>{{true, 0, 0x9010, 4}}));
    EXPECT_EQ(target.GetU32(0x9010), 0x9020u);
    EXPECT_EQ(target.GetU32(0x9000), 7u);
  }
  // The second part only reads, so one target serves both names.
  FakeTarget target;
  target.PutU32(0x9010, 0x9000);
  for (const char* name : {"pv", "pcv"}) {
    SCOPED_TRACE(name);
    CVariable* found = symtest::LookUp([&] { return project->FindVariable(name); });
    if (found == nullptr) continue;
    const std::unique_ptr<CVariable> v(found);
    ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
    target.log.clear();
    std::string subName, subType, subValue;
    int valid = -1;
    // Path {1, 1} asks for the level below the pointer. With void beneath, no member object comes
    // back and the value text is "Unknow".
    EXPECT_EQ(v->QueryMember(name, symtest::MemberPath({1, 1}).data(), 0, subName, subType, subValue,
                             FakeTarget::Read, &target, valid),
              nullptr);
    EXPECT_EQ(subValue, "Unknow");
    const symtest::MemberAnswer below = symtest::QueryMember(*v, {1, 1}, target);
    EXPECT_EQ(below.result, nullptr);
    EXPECT_EQ(symtest::MemberAnswer::Written(below.value), "") << "the character form writes no value";
    char value[symbuf::kWriteValueBytes] = {1};
    // After the query of the level below, a write through v fails without reading or writing any
    // target byte.
    EXPECT_FALSE(v->WriteData(FakeTarget::Read, FakeTarget::Write, value, &target));
    EXPECT_TRUE(target.log.empty()) << "nothing read, nothing written";
  }
}

TEST_F(ProjectTest, TypesThatBuildAsNoneFailTheLookup) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    // self is a typedef of itself, and c1 and c2 are consts of each other, so following these
    // types never reaches a base.
    u.Label("self").Body().uleb(kTypedef).cstr("self");
    u.Ref4("self");
    OfType(u, kConst, "c1", "c2");
    OfType(u, kConst, "c2", "c1");
    // Qualifiers that name each other, alone and under a pointer; a variable of a qualified
    // nothing (const void).
    OfType(u, kVolatile, "v1", "v2");
    OfType(u, kConst, "v2", "v1");
    OfType(u, kPointer, "pv1", "v1");
    u.Label("cvoid").Body().uleb(kConstOfNothing);
    Var(u, "loop", "self", Addr(0x9000));
    Var(u, "consts", "c1", Addr(0x9000));
    Var(u, "qualifiers", "v1", Addr(0x9000));
    Var(u, "pqualifiers", "pv1", Addr(0x9000));
    Var(u, "nothing", "cvoid", Addr(0x9000));
    u.Body().uleb(kVariable).cstr("nowhere").u32(0x7FFF).u8(0).u8(1).u8(7);  // a type entry that is not there
    // The type attribute here is read with the data4 form, not as a reference, and this lookup
    // fails with a code of its own.
    u.Body().uleb(kDataTypeVariable).cstr("badform").u32(0x0b);
    Block(u, Addr(0x9000));
    // struct box { struct box inner; int v; }: a structure cannot contain itself.
    u.Label("box").Body().uleb(kStruct).cstr("box").u8(4);
    Member(u, "inner", "box", 0);
    // v's offset is also 0; with inner dropped, v alone reads the 3 at 0x9000.
    Member(u, "v", "int", 0);
    End(u);
    Var(u, "box", "box", Addr(0x9000));
  }));
  project->SetCurrentAddress(0x1000);
  // Every one of these causes fails with the same code and message.
  for (const char* name : {"loop", "consts", "qualifiers", "pqualifiers", "nothing", "nowhere"})
    ExpectThrow<CProjectException>([&] { project->FindVariable(name); }, 0x07008000, "Debug info entry error");
  ExpectThrow<CProjectException>([&] { project->FindVariable("badform"); }, 0x07008049);
  FakeTarget target;
  target.PutU32(0x9000, 3);
  EXPECT_EQ(Text(*project, "box", target), "{v=3;}");
}

// No compiler writes type chains hundreds deep: a type more than 255 entries above its base builds
// as none and fails the lookup, without a deep recursion.
TEST_F(ProjectTest, TypeChainsDeeperThan256BuildAsNone) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    // chain k is a typedef of chain k + 1; chain 300 is int.
    for (int k = 0; k < 300; ++k) {
      const std::string name = "t" + std::to_string(k);
      u.Label("chain" + std::to_string(k)).Body().uleb(kTypedef).cstr(name.c_str());
      // chain k refers to chain k + 1, and chain299 to int, so chain k sits 300 - k typedefs above
      // int: chain45 is 255 and chain44 is 256.
      u.Ref4(k + 1 < 300 ? "chain" + std::to_string(k + 1) : "int");
    }
    Var(u, "shallow", "chain45", Addr(0x9000));  // 255 typedefs above int
    Var(u, "deep", "chain44", Addr(0x9000));     // 256
    Var(u, "deepest", "chain0", Addr(0x9000));
  }));
  project->SetCurrentAddress(0x1000);
  FakeTarget target;
  target.PutU32(0x9000, 5);
  EXPECT_EQ(Text(*project, "shallow", target), "5");
  // deep is one level past the limit that shallow meets; deepest, at 300, fails the same way.
  for (const char* name : {"deep", "deepest"})
    ExpectThrow<CProjectException>([&] { project->FindVariable(name); }, 0x07008000, "Debug info entry error");
}

TEST_F(ProjectTest, AnExternDeclarationFollowedByItsDefinition) {
  auto project = Open(WithUnit([](Unit& u) {
    Base(u, "int", "int", 4, 5);
    // The declaration has name, type, external 1 and declaration 1, but no location. The
    // definition below points to it through AT_specification and adds the address.
    u.Label("decl").Body().uleb(kDeclaration).cstr("shared");
    u.Ref4("int");
    u.Body().u8(1).u8(1);
    u.Body().uleb(kDefinition);
    u.Ref4("decl");
    Block(u, Addr(0x9100));
  }));
  FakeTarget target;
  target.PutU32(0x9100, 77);
  // The name comes from the declaration and the location from the definition, giving 77 at 0x9100.
  EXPECT_EQ(Text(*project, "shared", target), "77");
  std::vector<std::string> globals;
  project->QueryGSVariables(globals);
  EXPECT_EQ(globals, (std::vector<std::string>{}));  // the address 0 is in no unit
  project->SetCurrentAddress(0x1000);
  // With the pc inside the unit, the declaration and its definition yield one global name, not
  // two.
  project->QueryGSVariables(globals);
  EXPECT_EQ(globals, (std::vector<std::string>{"shared"}));
}

TEST_F(ProjectTest, LinesOfTheUnit) {
  auto project = Open(WithUnit([](Unit&) {}));
  EXPECT_EQ(project->GetLocationFromAddr(0x1004).nLine, 5u);
  EXPECT_EQ(project->GetLocationFromAddr(0x1004).strFile, "C:\\w\\main.c");
  EXPECT_EQ(project->GetRangeFromLocation("main.c", 4).nStart, 0x1004u);
  EXPECT_EQ(project->GetRangeFromLocation("D:\\other\\main.c", 1).nStart, 0x1000u);
  // 0x1002 and 0x1006 begin no row, and both lookups throw rather than falling back to an earlier
  // row.
  ExpectThrow<CProjectException>([&] { project->GetLocationFromAddr(0x1002); }, 0x03002000);
  ExpectThrow<CProjectException>([&] { project->GetLocationFromAddr(0x1006); }, 0x03002000);
  EXPECT_EQ(project->FindSymbolAddress("main"), 0x1000u);
  // In this program the entry equals main's address, 0x1000.
  EXPECT_EQ(project->GetEntry(), 0x1000u);
}

// A unit without a line program, and a unit without a root, next to a normal unit.
TEST_F(ProjectTest, UnitsWithoutLinesOrRootAreSkipped) {
  Program p = WithUnit([](Unit&) {});
  Unit noLines;
  // kUnitNoRange has no low_pc, high_pc or stmt_list, so this unit has neither an address range
  // nor a line program.
  noLines.Body().uleb(kUnitNoRange).cstr("b.c").cstr("/w");
  Base(noLines, "int", "int", 4, 5);
  End(noLines);
  Unit noRoot;
  // The unit's first entry is a null entry, so it has no root.
  noRoot.Body().u8(0).u8(0);
  *p.info = *p.info + noLines.Finish() + noRoot.Finish();
  auto project = Open(p);
  EXPECT_EQ(project->GetLocationFromAddr(0x1000).nLine, 1u);
  project->SetCurrentAddress(0x2000);
  // 0x2000 lies in no unit; an unknown name there gives nullptr rather than an exception.
  EXPECT_EQ(project->FindVariable("x"), nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(project->QueryLocalVariables(names), 0);
}

TEST_F(ProjectTest, GlobalSymbols) {
  Program p = WithUnit([](Unit&) {});
  // Per ELF st_info: 0x11 global object, 0x12 global function, 0x02 local function, 0x22 weak
  // function, 0x10 global without type, 0x13 global section.
  p.symbols = {
      {.name = "twice", .value = 0x10, .info = 0x11},  {.name = "twice", .value = 0x20, .info = 0x12},
      {.name = "local", .value = 0x30, .info = 0x02},  {.name = "weak", .value = 0x40, .info = 0x22},
      {.name = "plain", .value = 0x50, .info = 0x10},  {.name = "section", .value = 0x60, .info = 0x13},
  };
  auto project = Open(p);
  // Both entries named twice are global; the later one, at 0x20, wins.
  EXPECT_EQ(project->FindSymbolAddress("twice"), 0x20u);
  EXPECT_EQ(project->FindSymbolAddress("plain"), 0x50u);
  // Local, weak and section symbols are not found, nor is the empty name.
  for (const char* name : {"local", "weak", "section", ""})
    ExpectThrow<CProjectException>([&] { project->FindSymbolAddress(name); }, 0x03001000);
}

TEST_F(ProjectTest, MissingSectionsFailTheParse) {
  struct Case {
    const char* what;
    std::function<void(Program&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"no symbol table", [](Program& p) { p.symtab = false; }, "Seciont not initlize,Name=.symtab"},
      {"no line table", [](Program& p) { p.line.reset(); }, "Seciont not initlize,Name=.debug_line"},
      {"no debug info", [](Program& p) { p.info.reset(); }, "Seciont not initlize,Name=.debug_info"},
  };
  for (const auto& c : cases) {
    Program p = WithUnit([](Unit&) {});
    c.change(p);
    // The parse is left to the ExpectThrow below, so the exception and its call stack can be
    // inspected.
    auto project = Open(p, false);
    const auto e = ExpectThrow<CProjectException>([&] { project->ParseObject(); }, 0x03007000, c.message.c_str());
    // Without a symbol table the parse fails before any symbol is read. The other two cases fail
    // in InitLineInfo, after the symbols, so main still answers.
    if (std::string(c.what) != "no symbol table") {
      EXPECT_NE(symtest::ErrStack(e).find("\tInitLineInfo()\tCProjectMngr::ParseObject()\n"), std::string::npos);
      EXPECT_EQ(project->FindSymbolAddress("main"), 0x1000u);  // the symbols were read first
      // The instruction map is not built.
      std::string buffer(64, '\0');
      project->DisassemblyToMem(buffer.data(), 0x1000, 0x1000);
      // With no instruction map, an address lists as "Illegall instruction".
      EXPECT_EQ(buffer.substr(0, 36), "0x00001000:\t\t\t\tIllegall instruction\n");
    }
  }
  // A symbol table whose string table is no string table.
  Program p = WithUnit([](Unit&) {});
  std::vector<uint8_t> bytes = BuildElf(p);
  // e_shoff and e_shnum locate the section headers, walked below in kShdrSize steps.
  const auto shoff = testsupport::get_u32(bytes, testsupport::elf::kShoff);
  const auto shnum = testsupport::get_u16(bytes, testsupport::elf::kShnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    const std::size_t header = shoff + i * testsupport::elf::kShdrSize;
    // A symbol table's sh_link names its string table; pointing it at section 1 makes the parse
    // fail with a message naming .text.
    if (testsupport::get_u32(bytes, header + testsupport::elf::kShType) == testsupport::elf::SHT_SYMTAB)
      testsupport::set_u32(bytes, header + testsupport::elf::kShLink, 1);  // .text
  }
  CProjectMngr project(WriteFile("badlink.elf", bytes));
  ExpectThrow<CProjectException>([&] { project.ParseObject(); }, 0x03007000, "Seciont not initlize,Name=.text");
  // A ".symtab" that is no symbol table.
  for (uint32_t i = 0; i < shnum; ++i) {
    const std::size_t header = shoff + i * testsupport::elf::kShdrSize;
    // These bytes keep the changed link. Retyping the section to SHT_PROGBITS keeps the name
    // .symtab, but the parse no longer takes it as a symbol table.
    if (testsupport::get_u32(bytes, header + testsupport::elf::kShType) == testsupport::elf::SHT_SYMTAB)
      testsupport::set_u32(bytes, header + testsupport::elf::kShType, testsupport::elf::SHT_PROGBITS);
  }
  CProjectMngr notSymbols(WriteFile("notsym.elf", bytes));
  ExpectThrow<CProjectException>([&] { notSymbols.ParseObject(); }, 0x03007000, "Seciont not initlize,Name=.symtab");
  // Without abbreviations the entries cannot be read.
  p.abbrev.reset();
  auto noAbbrev = Open(p, false);
  ExpectThrow<CProjectException>([&] { noAbbrev->ParseObject(); }, 0x07004008);
}

TEST_F(ProjectTest, AClosedProgram) {
  auto project = Open(WithUnit([](Unit&) {}));
  // Closing drops the ELF file but keeps the parsed data, while GetEntry now reports 0xFFFFFFFF.
  project->ClosePrj();
  EXPECT_EQ(project->GetEntry(), 0xFFFFFFFFu);
  EXPECT_EQ(project->FindSymbolAddress("main"), 0x1000u);  // parsed data stay
  const std::vector<std::function<void()>> needElf = {
      [&] { project->ParseObject(); },
      [&] { project->DisassemblyToFile(PathOf("list.txt")); },
      [&] { project->xDownloadCodeBySegment(nullptr, nullptr, nullptr, 600); },
      [&] { project->DownloadCodeBySegment(nullptr, nullptr, nullptr); },
      [&] { project->DownloadBySection(nullptr, nullptr, nullptr); },
  };
  // Every call that needs the ELF throws the same code and message.
  for (const auto& call : needElf) ExpectThrow<CProjectException>(call, 0x03009000, "No open elf file to download");
  // Reopening the same file by path makes ParseObject work again.
  EXPECT_TRUE(project->OpenPrj(PathOf("prj.elf")));
  project->ParseObject();
  // A project with no file behaves as a closed one: entry 0xFFFFFFFF, and the parse throws.
  CProjectMngr empty;
  EXPECT_EQ(empty.GetEntry(), 0xFFFFFFFFu);
  ExpectThrow<CProjectException>([&] { empty.ParseObject(); }, 0x03009000);
}

TEST_F(ProjectTest, MemoryListings) {
  Program p = WithUnit([](Unit&) {});
  // Three halfwords at 0x1000, 0x1002 and 0x1004.
  p.text = {0xE0, 0x78, 0x00, 0x40, 0xE0, 0x78};  // nop_s, a refused halfword, nop_s
  auto project = Open(p);
  std::string buffer(256, '#');
  // A start above the end writes nothing, so the buffer keeps all its '#'.
  project->DisassemblyToMem(buffer.data(), 0x1001, 0x1000);
  EXPECT_EQ(buffer, std::string(256, '#'));
  // The refused halfword is stored undecoded: listing it fails, after the entries before it.
  const auto e = ExpectThrow<CProjectException>([&] { project->DisassemblyToMem(buffer.data(), 0x1000, 0x1004); },
                                                0x06001000, "Instruction didn't dassembly");
  // The throw carries the listing method in its call stack, and the text listed before the failure
  // stays in the buffer.
  EXPECT_NE(symtest::ErrStack(e).find("\tCProjectMngr::DisassemblyToMem\n"), std::string::npos);
  EXPECT_EQ(buffer.substr(0, 54), "0x00001000:\tNOP_S0x00001001:\t\t\t\tIllegall instruction\n#");
  // The last address of the space ends the listing.
  std::string top(128, '#');
  // Both top addresses are listed, each in 36 characters, and the listing then stops instead of
  // wrapping to 0, so byte 72 is still '#'.
  project->DisassemblyToMem(top.data(), 0xFFFFFFFE, 0xFFFFFFFF);
  EXPECT_EQ(top.substr(0, 72),
            "0xFFFFFFFE:\t\t\t\tIllegall instruction\n0xFFFFFFFF:\t\t\t\tIllegall instruction\n");
  EXPECT_EQ(top[72], '#');
  // The listing file.
  project->DisassemblyToFile(PathOf("list.txt"));
  // The listing file begins with the section name on a line of its own.
  EXPECT_EQ(symtest::ReadText(PathOf("list.txt")).substr(0, 6), ".text\n");
}

// Refuses every block it is given.
bool TK_STDCALL RefuseBlock(_SCodeInfo*, void*) { return false; }
// Accepts every step except step 2.
bool TK_STDCALL RefuseStep(PFN_UPDATER, void*, uint32_t, int nStep) { return nStep != 2; }
bool TK_STDCALL ProbeFails(PFN_UPDATER, void*, uint32_t, int) {
  // Throws the caller's own exception type, to check that the project passes it through unchanged.
  throw CProbeException(1, "probe.cpp", 0x01002000, "probe");
}
// A global, because the callbacks are plain functions with no parameter free to carry a capture.
std::vector<int> g_steps;
bool TK_STDCALL RecordStep(PFN_UPDATER, void*, uint32_t, int nStep) {
  g_steps.push_back(nStep);
  return true;
}

TEST_F(ProjectTest, DownloadsThroughTheProject) {
  auto project = Open(WithUnit([](Unit&) {}));
  g_steps.clear();
  EXPECT_TRUE(project->xDownloadCodeBySegment(RecordStep, nullptr, nullptr, 3008));
  // With type 3008, this program reports steps 0, 2, 0 and 1 in that order.
  EXPECT_EQ(g_steps, (std::vector<int>{0, 2, 0, 1}));
  const auto e = ExpectThrow<CProjectException>(
      [&] { project->xDownloadCodeBySegment(RefuseStep, nullptr, nullptr, 3008); }, 0x0500E000);
  EXPECT_NE(symtest::ErrStack(e).find(
                "\tm_pElfMngr->xDownloadBySegment(pfnDownload,pfnUpdater,pParam,nType)\tCProjectMngr::xDownloadCodeBySegment\n"),
            std::string::npos);
  // The caller's own exceptions pass unchanged.
  ExpectThrow<CProbeException>([&] { project->xDownloadCodeBySegment(ProbeFails, nullptr, nullptr, 600); }, 0x01002000);
  // A refused block under DownloadBySection also turns into a project exception.
  ExpectThrow<CProjectException>([&] { project->DownloadBySection(RefuseBlock, nullptr, nullptr); }, 0x0500E000);
  EXPECT_TRUE(project->DownloadCodeBySegment(RefuseBlock, nullptr, nullptr));  // no LOAD segments: nothing sent
}

// Malformed DWARF fails the parse with the family's codes, converted to the project's family.
TEST_F(ProjectTest, MalformedDwarfFailsTheParse) {
  struct Case {
    const char* what;
    std::function<void(Program&)> change;
    uint32_t code;
  };
  // Wraps raw entry bytes in a unit header, with no root and no closing entry added.
  auto unitOf = [](const std::vector<uint8_t>& entries) {
    Unit u;
    u.Body().raw(entries);
    return u.Finish();
  };
  const Case cases[] = {
      {"truncated unit", [](Program& p) { p.info->erase(p.info->end() - 8, p.info->end()); }, 0x0700400A},
      {"huge unit length", [](Program& p) { testsupport::set_u32(*p.info, 0, 0xFFFFFFF0); }, 0x0700400A},
      {"unknown abbreviation code", [&](Program& p) { p.info = unitOf({0x7F, 0}); }, 0x07003006},
      {"bad LEB128 code", [&](Program& p) { p.info = unitOf(std::vector<uint8_t>(12, 0x80)); }, 0x0700B000},
      {"line header past the section", [](Program& p) { testsupport::set_u32(*p.line, 0, 0x10000); }, 0x07006000},
      {"line program offset past the section", [](Program& p) { testsupport::set_u32(*p.info, 11 + 1 + 7 + 5 + 8, 0x5000); },
       0x05012000},
  };
  for (const auto& c : cases) {
    Program p = WithUnit([](Unit& u) {
      Base(u, "int", "int", 4, 5);
      Var(u, "g", "int", Addr(0x9000));
    });
    c.change(p);
    auto project = Open(p, false);
    ExpectThrow<CProjectException>([&] { project->ParseObject(); }, c.code);
    // Symbols are read before the DWARF, so they stay after each failure.
    EXPECT_EQ(project->FindSymbolAddress("main"), 0x1000u) << c.what;
  }
}

}  // namespace

namespace {

// A second unit whose line program lies past the section fails the parse; the rows of the first
// unit stay, and answer.
TEST_F(ProjectTest, LinesReadBeforeAFailingUnitStay) {
  Program p = WithUnit([](Unit&) {});
  Unit second;
  // stmt_list 0x5000 lies past .debug_line, so this second unit fails the parse after the first
  // unit's rows are read.
  second.Body().uleb(kUnit).cstr("b.c").cstr("/w").u32(0x2000).u32(0x2010).u32(0x5000);
  Base(second, "int", "int", 4, 5);
  End(second);
  *p.info = *p.info + second.Finish();
  auto project = Open(p, false);
  ExpectThrow<CProjectException>([&] { project->ParseObject(); }, 0x05012000);
  // The first unit's rows still answer both queries after the failed parse.
  EXPECT_EQ(project->GetLocationFromAddr(0x1004).nLine, 5u);
  EXPECT_EQ(project->GetRangeFromLocation("main.c", 1).nStart, 0x1000u);
}

}  // namespace
