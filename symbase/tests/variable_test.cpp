// Variables against a fake target: locations, reads, member queries in both forms, and writes of
// the item the last query selected.
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "file_size_limit.h"
#include "symbase/Variable.h"
#include "test_util.h"

namespace {

using symtest::ExpectThrow;
using symtest::FakeTarget;
using Call = FakeTarget::Call;
using Bytes = std::vector<uint8_t>;
using Answer = symtest::MemberAnswer;

// Hands the path to symtest::QueryMember in the character form. Format 0 prints decimal and format
// 1 prints hexadecimal, as the pointer's "0x00003000" and the bit field's "0x05" show.
Answer Query(CVariable& v, const std::vector<uint32_t>& path, FakeTarget& target, uint8_t format = 0) {
  return symtest::QueryMember(v, path, target, format);
}


// This is the first field of a logged Call: R for a read, W for a write. The second field is 0 for
// memory and 1 for a register, so {R, 1, 5, 4} reads four bytes of register 5.
constexpr bool R = false, W = true;

// Types are allocated here and handed to a variable or to a parent type; nothing in this file
// deletes them. The copy test shows a variable holding its type at reference count 1.
CBaseType* Base(uint32_t encoding, uint32_t size, const std::string& name) {
  auto* t = new CBaseType(0, encoding);
  t->SetTypeSize(size);
  t->SetTypeName(name);
  return t;
}

// A signed four-byte type: the word 0xFFFFFFFE formats as -2.
CBaseType* Int() { return Base(5, 4, "int"); }

// The bit offset counts from the unit's most significant bit, so the field's shift is size*8 -
// offset - bits. Bits(4, 29, 3) gives 32 - 29 - 3 = 0, the low three bits, and Bits(1, 5, 3) reads
// 5 from the byte 0xE5. One-byte fields print with their character, as "5 '\x05'".
CBaseType* Bits(uint32_t size, uint32_t offset, uint32_t bits, const std::string& name = "unsigned int") {
  CBaseType* t = Base(size == 1 ? 8 : 7, size, name);
  t->SetBitOff(offset);
  t->SetBitSize(bits);
  return t;
}

// struct S { int a; short b; } (8 bytes).
CStructType* StructS() {
  // a takes bytes 0-3 and b bytes 4-5. The size of 8 is why following an S* reads 8 bytes.
  auto* s = new CStructType(0x40, "S", 8);
  s->AddMember("a", Int(), 0u, false);
  s->AddMember("b", Base(5, 2, "short"), 4u, false);
  return s;
}

// A variable of a type at a DWARF location expression; entries tell variables apart.
std::unique_ptr<CVariable> Make(const std::string& name, CType* type, Bytes expression, uint32_t entry = 0x100) {
  // This file name and line come back through GetDefineFile and GetDefineLine, in copies too.
  auto v = std::make_unique<CVariable>(name, "C:\\w\\a.c", 3);
  v->SetType(type);
  // `expression` is gone once Make returns, yet later ReadData calls evaluate it, so these tests
  // rely on the variable keeping its own bytes.
  v->SetDataLocation(reinterpret_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()));
  // A write acts only when the last member query carried this same entry offset. That is why
  // variables that are queried and written separately get distinct entries.
  v->SetEntryOffset(entry);
  return v;
}

// DW_OP_addr (0x03) followed by the address in little-endian order: Addr(0x1000) is 03 00 10 00
// 00.
Bytes Addr(uint32_t a) { return {0x03, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24)}; }

// valid starts at 77, a value QueryMember never answers, so a check can see that a query left it
// untouched. result holds the returned type, which is null when the query failed.
struct StringAnswer {
  std::string name, type, value;
  int valid = 77;
  CType* result = nullptr;
};

StringAnswer QueryString(CVariable& v, const std::vector<uint32_t>& path, FakeTarget& target, uint8_t format = 0) {
  std::vector<_SMemberIndex> records = symtest::MemberPath(path);
  StringAnswer a;
  // The string form names the top item by the text given, "var", and an array element by that text
  // plus its index, "var[0]".
  a.result = v.QueryMember("var", records.data(), format, a.name, a.type, a.value, FakeTarget::Read, &target, a.valid);
  return a;
}

// The value fills the first four bytes in host byte order and the rest stays zero. size is the
// length claimed for the value, and an item longer than it is refused. Clearing the log leaves
// only this write's calls to compare.
bool Write(CVariable& v, FakeTarget& target, uint32_t value, uint32_t size = 16) {
  char data[16] = {};
  std::memcpy(data, &value, 4);
  target.log.clear();
  return v.WriteData(FakeTarget::Read, FakeTarget::Write, data, size, &target);
}

// ---- Locations and reads

TEST(VariableRead, ByLocationKind) {
  // data_length is what GetDataLength reports after the read. For a register it is 4 even with a
  // 2-byte type, and the type's size when that is larger (8).
  struct Case {
    const char* what;
    Bytes expression;
    uint32_t size;
    bool read;
    uint32_t kind;
    std::vector<Call> calls;
    uint32_t data_length;
  };
  // 0x55 names register 5. 0x8b takes register 27 plus the signed LEB128 value 0x78 = -8, so the
  // read goes to 0x2000 - 8 = 0x1FF8. 0x91 counts from the frame base, which no case resolves. The
  // cut-short cases end mid-operand: one address byte instead of four, and an LEB128 byte 0x80
  // whose continuation bit asks for a byte that is missing.
  const Case cases[] = {
      {"memory", Addr(0x1000), 4, true, _SDataLocation::MEMORY, {{R, 0, 0x1000, 4}}, 4},
      {"register, 2-byte type", {0x55}, 2, true, _SDataLocation::REGISTER, {{R, 1, 5, 4}}, 4},
      {"register, 8-byte type", {0x55}, 8, true, _SDataLocation::REGISTER, {{R, 1, 5, 4}}, 8},
      {"register + offset", {0x8b, 0x78}, 4, true, _SDataLocation::REGISTER_OFFSET, {{R, 1, 27, 4}, {R, 0, 0x1FF8, 4}}, 4},
      {"frame base", {0x91, 0x78}, 4, false, _SDataLocation::UNKNOWN, {}, 0},
      {"no expression", {}, 4, false, _SDataLocation::UNKNOWN, {}, 0},
      {"address cut short", {0x03, 0x10}, 4, false, _SDataLocation::UNKNOWN, {}, 0},
      {"offset cut short", {0x8b, 0x80}, 4, false, _SDataLocation::UNKNOWN, {}, 0},
  };
  for (const auto& c : cases) {
    // A fresh target for each case, so the log holds only that case's calls.
    FakeTarget target;
    target.registers[5] = 0x11223344;
    target.registers[27] = 0x2000;
    target.PutU32(0x1000, 0xAABBCCDD);
    target.PutU32(0x1FF8, 0x55667788);
    // Encoding 5 for the four-byte type and 7 for the others. This test checks only the location,
    // the calls and the length, not the values read.
    auto v = Make("v", Base(c.size == 4 ? 5 : 7, c.size, "t"), c.expression);
    EXPECT_EQ(v->ReadData(FakeTarget::Read, &target), c.read) << c.what;
    EXPECT_EQ(v->GetDataLocation().nKind, c.kind) << c.what;
    EXPECT_EQ(target.log, c.calls) << c.what;
    EXPECT_EQ(v->GetDataLength(), c.data_length) << c.what;
  }
}

TEST(VariableRead, ValuesAndFailures) {
  FakeTarget target;
  target.registers[27] = 0x2000;
  target.PutU32(0x1FF8, 0xFFFFFFFE);
  auto v = Make("v", Int(), {0x8b, 0x78});
  EXPECT_EQ(v->FormatValue(0), "Unknow");  // nothing read yet
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(v->FormatValue(0), "-2");
  EXPECT_EQ(v->FormatValue(1), "0xFFFFFFFE");
  EXPECT_EQ(v->OutputValue(CType::FORMAT_DEC), "0xFFFFFFFE");
  EXPECT_EQ(v->GetDataLocation().nRegister, 27u);
  EXPECT_EQ(v->GetDataLocation().nOffset, -8);
  // The location is evaluated once.
  target.log.clear();
  target.refuse_reads = true;
  // The one logged call is the refused data read. Register 27 is not read again, because the
  // location found by the first read is kept.
  EXPECT_FALSE(v->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(target.log.size(), 1u);
  EXPECT_FALSE(v->ReadData(nullptr, &target));
  // A type too large to read.
  auto big = Make("big", new CArrayType(0, Int(), 0x100000), Addr(0));
  EXPECT_FALSE(big->ReadData(FakeTarget::Read, &target));
  auto untyped = Make("none", nullptr, Addr(0));
  EXPECT_FALSE(untyped->ReadData(FakeTarget::Read, &target));
}

TEST(VariableRead, CopiesHoldTheTypeAndCopyTheBytes) {
  FakeTarget target;
  target.PutU32(0x1000, 42);
  auto v = Make("v", Int(), Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
  CType* type = v->GetType();
  // The variable holds the type's only reference. Each copy or assignment adds one, and the copy
  // gets its own data buffer, as the different data pointers show.
  EXPECT_EQ(type->GetRefCount(), 1);
  CVariable copy(*v);
  EXPECT_EQ(type->GetRefCount(), 2);
  EXPECT_NE(copy.GetData(), v->GetData());
  EXPECT_EQ(copy.FormatValue(0), "42");
  EXPECT_EQ(copy.GetDefineFile(), "C:\\w\\a.c");
  EXPECT_EQ(copy.GetDefineLine(), 3);
  CVariable assigned("other");
  assigned = copy;
  EXPECT_EQ(assigned.GetName(), "v");
  EXPECT_EQ(type->GetRefCount(), 3);
  // The copy keeps its own expression: it reads after the original is gone.
  v.reset();
  target.PutU32(0x1000, 43);
  EXPECT_TRUE(assigned.ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(assigned.FormatValue(0), "43");
}

// ---- Member queries, character form

TEST(MemberQuery, ArrayElements) {
  FakeTarget target;
  target.Put(0x1000, {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0});
  auto v = Make("a", new CArrayType(0, Int(), 4), Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));

  // Path {1} selects the whole array: the value lists every element and the name stays empty.
  Answer whole = Query(*v, {1}, target);
  EXPECT_EQ(Answer::Written(whole.type), "int");
  EXPECT_FALSE(whole.Terminated(whole.type));
  EXPECT_STREQ(whole.value, "[10,20,30,40]");
  EXPECT_EQ(whole.valid, 2);
  EXPECT_EQ(Answer::Written(whole.name), "");

  // Path entries count from 1, so {1, 2} selects element [1]. valid reads 1 here but 0 for [3],
  // the last element.
  Answer second = Query(*v, {1, 2}, target);
  EXPECT_EQ(Answer::Written(second.name), "[1]");
  EXPECT_FALSE(second.Terminated(second.name));
  EXPECT_EQ(Answer::Written(second.type), "int");
  EXPECT_STREQ(second.value, "20");
  EXPECT_EQ(second.valid, 1);
  // The write goes to the element the last query selected: four bytes at 0x1000 + 1 * 4 = 0x1004.
  ASSERT_TRUE(Write(*v, target, 99));
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1004, 4}}));
  EXPECT_EQ(target.GetU32(0x1004), 99u);

  EXPECT_EQ(Query(*v, {1, 4}, target).valid, 0);
  // Indices 0 and 5 fall outside 1..4. Each throws 0x07007000 and puts CVariable::QueryMember on
  // the error stack.
  for (const uint32_t bad : {0u, 5u}) {
    const auto e = ExpectThrow<CParseException>([&] { Query(*v, {1, bad}, target); }, 0x07007000, "Member index over range");
    EXPECT_NE(symtest::ErrStack(e).find("\tCVariable::QueryMember\n"), std::string::npos);
  }
}

TEST(MemberQuery, PointerToAStructure) {
  FakeTarget target;
  target.PutU32(0x1000, 0x3000);
  target.Put(0x3000, {7, 0, 0, 0, 0xFE, 0xFF, 0, 0});
  auto v = Make("p", new CPointerType(0, StructS()), Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));

  Answer self = Query(*v, {1}, target, 1);
  EXPECT_EQ(Answer::Written(self.type), "S*");
  EXPECT_STREQ(self.value, "0x00003000");
  EXPECT_EQ(self.valid, 2);

  target.log.clear();
  // Following the pointer reads sizeof(S) = 8 bytes at 0x3000. b's bytes FE FF read as -2.
  Answer object = Query(*v, {1, 1}, target);
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 0, 0x3000, 8}}));
  EXPECT_EQ(Answer::Written(object.type), "S");
  EXPECT_STREQ(object.value, "{a=7;b=-2;}");
  EXPECT_EQ(object.valid, 2);

  Answer b = Query(*v, {1, 1, 2}, target);
  EXPECT_EQ(Answer::Written(b.name), "b");
  EXPECT_TRUE(b.Terminated(b.name));
  EXPECT_STREQ(b.value, "-2");
  EXPECT_EQ(b.valid, 0);
  ASSERT_NE(b.result, nullptr);
  // The member is written at the pointed-to object plus its offset in it.
  ASSERT_TRUE(Write(*v, target, 5));
  // The write lands at 0x3000 + 4 = 0x3004 and covers the short's two bytes.
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x3004, 2}}));
  EXPECT_EQ(target.Get(0x3004, 2), (Bytes{5, 0}));

  // A pointer that cannot be followed answers nothing.
  target.refuse_reads = true;
  // With reads refused the object cannot be fetched. No type is returned, no value text is
  // written, and valid stays at 77.
  Answer failed = Query(*v, {1, 1, 1}, target);
  EXPECT_EQ(failed.result, nullptr);
  EXPECT_EQ(Answer::Written(failed.value), "");
  EXPECT_EQ(failed.valid, 77);
}

TEST(MemberQuery, StructureMembersTypedefsUnionsAndLeaves) {
  FakeTarget target;
  // Packed: struct R { S_t s; unsigned char flags:3 (bit offset 5); union U { int i; short h; } u;
  //                   enum color c; a function f; } at 0x1000, 21 bytes.
  auto* u = new CUnionType(0, "U", 4);
  u->AddMember("i", Int());
  u->AddMember("h", Base(5, 2, "short"));
  auto* color = new CEnumType(0, "color", std::map<int, std::string>{{1, "ONE"}});
  color->SetTypeSize(4);
  auto* r = new CStructType(0, "R", 21);
  r->AddMember("s", new CDefineType(0, StructS(), "S_t"), 0u, false);
  r->AddMember("flags", Bits(1, 5, 3, "unsigned char"), 8u, false);
  r->AddMember("u", u, 9u, false);
  r->AddMember("c", color, 13u, false);
  r->AddMember("f", new CFunType(0, Int()), 17u, false);
  // How the bytes divide: s holds a=1 and b=2; flags' unit 0xE5 sits at offset 8; the union at 9
  // reads 0x4241 = 16961 as a short; the enum at 13 holds 1, which shows as "ONE"; f's word at 17
  // reads 0x11223344 = 287454020.
  target.Put(0x1000, {1, 0, 0, 0, 2, 0, 0, 0, 0xE5, 0x41, 0x42, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});
  auto v = Make("r", r, Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));

  // A typedef'd structure shows the typedef's name, terminated.
  Answer s = Query(*v, {1, 1}, target);
  EXPECT_STREQ(s.type, "S_t");
  EXPECT_EQ(Answer::Written(s.name), "s");
  EXPECT_TRUE(s.Terminated(s.name));
  // valid is 3 for this expandable first member, against 2 for the whole array or the pointed-to
  // object.
  EXPECT_EQ(s.valid, 3);

  // A bit field is answered by the structure.
  Answer flags = Query(*v, {1, 2}, target);
  EXPECT_STREQ(flags.name, "flags");
  EXPECT_STREQ(flags.type, "unsigned char");
  EXPECT_STREQ(flags.value, "5 '\x05'");
  EXPECT_EQ(flags.valid, 1);
  EXPECT_STREQ(Query(*v, {1, 2}, target, 1).value, "0x05 '\x05'");
  ASSERT_TRUE(Write(*v, target, 2));
  // The one-byte unit at 0x1000 + 8 is read first, then written back with only its low three bits
  // changed: 0xE5 becomes 0xE2.
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 0, 0x1008, 1}, {W, 0, 0x1008, 1}}));
  EXPECT_EQ(target.Get(0x1008, 1), (Bytes{0xE2}));

  // A union member's name is not terminated.
  Answer h = Query(*v, {1, 3, 2}, target);
  EXPECT_EQ(Answer::Written(h.name), "h");
  EXPECT_FALSE(h.Terminated(h.name));
  EXPECT_STREQ(h.value, "16961");
  ASSERT_TRUE(Write(*v, target, 1));
  // A plain member is written without a read first: two bytes at 0x1000 + 9.
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1009, 2}}));

  Answer c = Query(*v, {1, 4}, target);
  EXPECT_STREQ(c.value, "ONE");
  EXPECT_EQ(c.valid, 1);
  Answer f = Query(*v, {1, 5}, target);
  EXPECT_STREQ(f.name, "f");
  EXPECT_EQ(Answer::Written(f.type), "function");
  EXPECT_STREQ(f.value, "287454020");
  EXPECT_EQ(f.valid, 0);

  // R has five members, so index 6 throws.
  ExpectThrow<CParseException>([&] { Query(*v, {1, 6}, target); }, 0x07007000);
}

TEST(MemberQuery, LeavesAnswerThemselves) {
  FakeTarget target;
  target.PutU32(0x1000, 1);
  auto base = Make("b", Int(), Addr(0x1000));
  ASSERT_TRUE(base->ReadData(FakeTarget::Read, &target));
  symtest::MemberAnswer a = Query(*base, {1, 3, 3}, target);  // a deeper path is ignored
  EXPECT_STREQ(a.value, "1");
  EXPECT_EQ(Answer::Written(a.type), "int");
  EXPECT_EQ(a.valid, 77);  // a base type leaves valid as it is
  auto fn = Make("f", new CFunType(0, Int()), Addr(0x1000));
  ASSERT_TRUE(fn->ReadData(FakeTarget::Read, &target));
  Answer f = Query(*fn, {1}, target);
  EXPECT_STREQ(f.name, "Function");
  EXPECT_EQ(f.valid, 0);

  auto unread = Make("u", Int(), Addr(0x1000));
  // Querying before any ReadData throws 0x07002001.
  ExpectThrow<CParseException>([&] { Query(*unread, {1}, target); }, 0x07002001, "No content to read.");
  char name[] = "b";
  int valid = 0;
  // In the pointer-argument form, a null member path throws 0x07007000.
  ExpectThrow<CParseException>(
      [&] { base->QueryMember(name, nullptr, 0, nullptr, nullptr, nullptr, &valid, FakeTarget::Read, &target); },
      0x07007000);
}

// ---- Member queries, string form

TEST(MemberQuery, StringForm) {
  FakeTarget target;
  target.PutU32(0x1000, 0x3000);
  target.Put(0x2000, {10, 0, 0, 0, 20, 0, 0, 0});
  target.Put(0x3000, {7, 0, 0, 0, 0xFE, 0xFF, 0, 0});
  auto array = Make("a", new CArrayType(0, StructS(), 1), Addr(0x2000));
  // Entry 0x200 keeps the pointer's queries apart from the array's default of 0x100.
  auto pointer = Make("p", new CPointerType(0, StructS()), Addr(0x1000), 0x200);
  ASSERT_TRUE(array->ReadData(FakeTarget::Read, &target));
  ASSERT_TRUE(pointer->ReadData(FakeTarget::Read, &target));

  StringAnswer element = QueryString(*array, {1, 1}, target);
  EXPECT_EQ(element.name, "var[0]");
  EXPECT_EQ(element.type, "S");
  // The element's bytes at 0x2000 give a = 10, and b = 20 from the two bytes at offset 4.
  EXPECT_EQ(element.value, "{a=10;b=20;}");
  EXPECT_EQ(element.valid, 2);
  StringAnswer member = QueryString(*array, {1, 1, 2}, target);
  EXPECT_EQ(member.name, "b");
  EXPECT_EQ(member.value, "20");
  EXPECT_EQ(member.valid, 0);

  StringAnswer self = QueryString(*pointer, {1}, target, 1);
  EXPECT_EQ(self.name, "var");
  EXPECT_EQ(self.type, "S*");
  EXPECT_EQ(self.value, "0x00003000");
  EXPECT_EQ(self.valid, 2);
  // The pointer itself is written like a plain item.
  ASSERT_TRUE(Write(*pointer, target, 0x4000));
  // The pointer's own four bytes at 0x1000 are overwritten; the object at 0x3000 is not touched.
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1000, 4}}));

  target.refuse_reads = true;
  StringAnswer failed = QueryString(*pointer, {1, 1, 1}, target);
  // The string form answers "Unknow" where the character form leaves the value unwritten.
  EXPECT_EQ(failed.value, "Unknow");
  EXPECT_EQ(failed.result, nullptr);
  target.refuse_reads = false;

  // A typedef selected as a whole answers 2, whatever it names; the character form keeps what
  // its target answers.
  target.PutU32(0x5000, 0xFFFFFFFF);
  struct Case {
    const char* what;
    CType* type;
    int string_valid, char_valid;
  };
  const Case cases[] = {
      {"typedef of int", new CDefineType(0, Int(), "int_t"), 2, 77},
      {"typedef of a structure", new CDefineType(0, StructS(), "S_t"), 2, 2},
      {"typedef of a pointer", new CDefineType(0, new CPointerType(0, StructS()), "P_t"), 2, 2},
  };
  // entry++ gives each case its own entry, 0x300 to 0x302.
  uint32_t entry = 0x300;
  for (const Case& c : cases) {
    auto v = Make("t", c.type, Addr(0x5000), entry++);
    ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
    const StringAnswer whole = QueryString(*v, {1}, target);
    EXPECT_EQ(whole.valid, c.string_valid) << c.what;
    EXPECT_EQ(whole.type, c.type->GetTypeName()) << c.what;
    EXPECT_EQ(Query(*v, {1}, target).valid, c.char_valid) << c.what;
  }
}

// ---- Writes

TEST(VariableWrite, MembersOfMemoryVariables) {
  FakeTarget target;
  auto v = Make("s", StructS(), Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
  // Path {1, 2} selects b, so the next write covers two bytes at 0x1004.
  Query(*v, {1, 2}, target);
  ASSERT_TRUE(Write(*v, target, 0xBEEF));
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1004, 2}}));
  // Only EF BE change; the two bytes after b stay zero.
  EXPECT_EQ(target.Get(0x1004, 4), (Bytes{0xEF, 0xBE, 0, 0}));
  // The four-argument form writes with the debugger's 16-byte value.
  char value[16] = {1, 2};
  target.log.clear();
  // This form takes no size and writes b's two bytes from the 16-byte buffer.
  EXPECT_TRUE(v->WriteData(FakeTarget::Read, FakeTarget::Write, value, &target));
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1004, 2}}));
  // A failed write callback is a failed write.
  target.refuse_writes = true;
  EXPECT_FALSE(Write(*v, target, 1));
}

TEST(VariableWrite, BitFieldsChangeOnlyTheirBits) {
  FakeTarget target;
  auto* s = new CStructType(0, "F", 4);
  s->AddMember("low", Bits(4, 29, 3), 0u, false);
  target.PutU32(0x1000, 0xFFFFFFF8);
  auto v = Make("f", s, Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
  symtest::MemberAnswer a = Query(*v, {1, 1}, target);
  EXPECT_STREQ(a.value, "0");
  EXPECT_EQ(a.valid, 0);
  ASSERT_TRUE(Write(*v, target, 5));
  // A bit-field write reads the whole four-byte unit and writes it back: 0xFFFFFFF8 with its low
  // bits set to 5 becomes 0xFFFFFFFD.
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 0, 0x1000, 4}, {W, 0, 0x1000, 4}}));
  EXPECT_EQ(target.GetU32(0x1000), 0xFFFFFFFDu);
  // Only the value's low bits enter the field.
  ASSERT_TRUE(Write(*v, target, 0xFFFFFFF2));
  // Of 0xFFFFFFF2 only the low three bits, 2, enter the field, which gives 0xFFFFFFFA.
  EXPECT_EQ(target.GetU32(0x1000), 0xFFFFFFFAu);
  // A refused read of the unit writes nothing.
  target.refuse_reads = true;
  EXPECT_FALSE(Write(*v, target, 1));
  // The one logged call is the refused read; no write follows it.
  EXPECT_EQ(target.log.size(), 1u);
}

TEST(VariableWrite, RegisterAndRegisterOffsetVariables) {
  FakeTarget target;
  target.registers[3] = 0x12345678;
  target.registers[27] = 0x2000;
  // 0x53 names register 3, which is read and written as four bytes.
  auto reg = Make("r", Int(), {0x53}, 0x300);
  ASSERT_TRUE(reg->ReadData(FakeTarget::Read, &target));
  EXPECT_EQ(reg->FormatValue(1), "0x12345678");
  Query(*reg, {1}, target);
  ASSERT_TRUE(Write(*reg, target, 0xCAFE));
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 1, 3, 4}}));
  EXPECT_EQ(target.registers[3], 0xCAFEu);
  EXPECT_FALSE(Write(*reg, target, 1, 2));  // fewer than the register's 4 bytes

  auto* s = new CStructType(0, "F", 4);
  // The unit is the upper halfword of register 3 (member offset 2). The shift is 16 - 4 - 8 = 4,
  // so the field covers register bits 20 to 27.
  s->AddMember("mid", Bits(2, 4, 8, "short unsigned int"), 2u, false);
  auto regBits = Make("rb", s, {0x53}, 0x301);
  ASSERT_TRUE(regBits->ReadData(FakeTarget::Read, &target));
  Query(*regBits, {1, 1}, target);
  target.registers[3] = 0xFFFFFFFF;
  ASSERT_TRUE(Write(*regBits, target, 0));
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 1, 3, 4}, {W, 1, 3, 4}}));
  // Clearing those bits of 0xFFFFFFFF leaves 0xF00FFFFF. The register is read before it is
  // written.
  EXPECT_EQ(target.registers[3], 0xF00FFFFFu);

  // Register 27 plus 0x10 places the structure at 0x2010.
  auto frame = Make("fr", StructS(), {0x8b, 0x10}, 0x302);
  ASSERT_TRUE(frame->ReadData(FakeTarget::Read, &target));
  Query(*frame, {1, 2}, target);
  ASSERT_TRUE(Write(*frame, target, 3));
  // The write evaluates register 27 again and then writes b at 0x2010 + 4 = 0x2014.
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 1, 27, 4}, {W, 0, 0x2014, 2}}));
}

TEST(VariableWrite, ABitFieldThroughAPointer) {
  FakeTarget target;
  auto* s = new CStructType(0, "F", 8);
  s->AddMember("x", Int(), 0u, false);
  s->AddMember("bits", Bits(4, 0, 4), 4u, false);
  target.PutU32(0x1000, 0x3000);
  target.PutU32(0x3004, 0x0FFFFFFF);
  auto v = Make("p", new CPointerType(0, s), Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));
  // bits is the top nibble of the unit at 0x3000 + 4 (shift 32 - 0 - 4 = 28), which is 0 in
  // 0x0FFFFFFF.
  EXPECT_STREQ(Query(*v, {1, 1, 2}, target).value, "0");
  ASSERT_TRUE(Write(*v, target, 0xA));
  EXPECT_EQ(target.log, (std::vector<Call>{{R, 0, 0x3004, 4}, {W, 0, 0x3004, 4}}));
  // 0xA enters the top nibble, giving 0xAFFFFFFF. The pointer's word at 0x1000 keeps 0x3000.
  EXPECT_EQ(target.GetU32(0x3004), 0xAFFFFFFFu);
  EXPECT_EQ(target.GetU32(0x1000), 0x3000u);
}

// The write acts on the last query: it must have been for this variable's entry, and the item
// must fit in the value given.
TEST(VariableWrite, RefusedWrites) {
  FakeTarget target;
  auto a = Make("a", StructS(), Addr(0x1000), 0x100);
  auto b = Make("b", Int(), Addr(0x2000), 0x104);
  ASSERT_TRUE(a->ReadData(FakeTarget::Read, &target));
  ASSERT_TRUE(b->ReadData(FakeTarget::Read, &target));
  Query(*a, {1, 1}, target);
  // The last query was for entry 0x100, while b's entry is 0x104, so nothing is read or written.
  EXPECT_FALSE(Write(*b, target, 1));
  EXPECT_TRUE(target.log.empty());
  // The same entry found again writes.
  auto again = Make("a", StructS(), Addr(0x1000), 0x100);
  // `again` never reads its own data; the record left by a's query serves it because the entry
  // matches.
  EXPECT_TRUE(Write(*again, target, 1));
  // An item longer than the value.
  Query(*a, {1}, target);
  // S's 8 bytes do not fit a 4-byte value but do fit an 8-byte one.
  EXPECT_FALSE(Write(*a, target, 1, 4));
  EXPECT_TRUE(Write(*a, target, 1, 8));
  auto array = Make("big", new CArrayType(0, Int(), 5), Addr(0x3000), 0x108);
  ASSERT_TRUE(array->ReadData(FakeTarget::Read, &target));
  Query(*array, {1}, target);
  char value[16] = {};
  // Five ints take 20 bytes, more than the four-argument form's 16.
  EXPECT_FALSE(array->WriteData(FakeTarget::Read, FakeTarget::Write, value, &target));
  // A variable whose location cannot be read.
  auto local = Make("local", Int(), {0x91, 0x08}, 0x10c);
  // 0x91 addresses from the frame base, which ReadData does not resolve.
  EXPECT_FALSE(local->ReadData(FakeTarget::Read, &target));
}

// Only a query that selected an item leaves something to write: before, a failed query through a
// pointer left the pointer member selected, and an index past an array's end the whole array.
TEST(VariableWrite, AWriteAfterAFailedQueryWritesNothing) {
  FakeTarget target;
  // struct H { S* p; int n[2]; } at 0x1000, p = 0x3000.
  auto* h = new CStructType(0, "H", 12);
  // p takes bytes 0-3 and n bytes 4-11.
  h->AddMember("p", new CPointerType(0, StructS()), 0u, false);
  h->AddMember("n", new CArrayType(0, Int(), 2), 4u, false);
  target.PutU32(0x1000, 0x3000);
  auto v = Make("h", h, Addr(0x1000));
  ASSERT_TRUE(v->ReadData(FakeTarget::Read, &target));

  // A query that succeeded first, so that a stale record would have something to write.
  ASSERT_NE(Query(*v, {1, 2, 1}, target).result, nullptr);
  ASSERT_TRUE(Write(*v, target, 9));
  EXPECT_EQ(target.log, (std::vector<Call>{{W, 0, 0x1004, 4}}));

  target.refuse_reads = true;
  // The path runs through p, whose object cannot be read while reads are refused.
  EXPECT_EQ(Query(*v, {1, 1, 1, 1}, target).result, nullptr);
  EXPECT_FALSE(Write(*v, target, 0xDEAD));
  EXPECT_TRUE(target.log.empty());
  EXPECT_EQ(QueryString(*v, {1, 1, 1, 2}, target).result, nullptr);
  EXPECT_FALSE(Write(*v, target, 0xDEAD));
  EXPECT_TRUE(target.log.empty());
  target.refuse_reads = false;

  // n has two elements, so index 3 throws.
  ExpectThrow<CParseException>([&] { Query(*v, {1, 2, 3}, target); }, 0x07007000);
  EXPECT_FALSE(Write(*v, target, 0xDEAD));
  EXPECT_TRUE(target.log.empty());
  // H has two members, so index 3 throws.
  ExpectThrow<CParseException>([&] { QueryString(*v, {1, 3}, target); }, 0x07007000);
  EXPECT_FALSE(Write(*v, target, 0xDEAD));
  EXPECT_TRUE(target.log.empty());
  // The earlier 9 and the pointer word are unchanged, so none of the refused writes reached
  // memory.
  EXPECT_EQ(target.GetU32(0x1000), 0x3000u);
  EXPECT_EQ(target.GetU32(0x1004), 9u);
}

TEST(VariableOutput, TypeDumpIntoTheDumpFolder) {
  // The process id keeps this folder apart from other runs that share the temporary directory.
  const auto folder = std::filesystem::temp_directory_path() / ("symbase_dump_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The dump folder is a static setting of CVariable. It is saved here and restored at the end so
  // later tests find it unchanged.
  const std::string saved = CVariable::GetTypeDumpFolder();
  CVariable::SetTypeDumpFolder(folder.string());
  auto v = Make("v", new CDefineType(0, Int(), "a/b:c"), Addr(0));
  EXPECT_TRUE(v->OutputType());
  // '/' and ':' in the type name become '_' in the file name, while the text inside keeps the name
  // as written.
  EXPECT_EQ(symtest::ReadText((folder / "a_b_c.txt").string()), "typedef\tint\ta/b:c\n");
  CVariable untyped("u");
  EXPECT_FALSE(untyped.OutputType());
  // A dump that cannot be written whole (a full disk) fails and leaves the older dump whole.
  auto wide = Make("w", new CDefineType(0, Int(), "a/b:c_and_a_much_longer_name"), Addr(0));
  // The older dump takes the file name the wider type would write, so a partial write would show
  // in it.
  std::filesystem::rename(folder / "a_b_c.txt", folder / "a_b_c_and_a_much_longer_name.txt");
  {
    // The new text is 12 + 28 + 1 = 41 bytes, over the 20-byte limit, while the old 18-byte text
    // fits under it. The block ends the limit before the file is read back.
    const testsupport::FileSizeLimit limit(20);
    EXPECT_FALSE(wide->OutputType());
  }
  EXPECT_EQ(symtest::ReadText((folder / "a_b_c_and_a_much_longer_name.txt").string()), "typedef\tint\ta/b:c\n");
  // OutputType does not create a missing folder, so this dump fails.
  CVariable::SetTypeDumpFolder((folder / "missing").string());
  EXPECT_FALSE(v->OutputType());
  CVariable::SetTypeDumpFolder(saved);
  std::filesystem::remove_all(folder);
}

}  // namespace
