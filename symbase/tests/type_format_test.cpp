// The type model: value texts of every class in both forms, bit fields, member offsets, names,
// declaration dumps, and the reference counting of type graphs.
#include <cstring>
#include <sstream>

#include "symbase/ErrorCodes.h"
#include "symbase/Variable.h"
#include "symbase/VariableType.h"
#include "test_util.h"

namespace {

using symtest::ExpectThrow;
using Bytes = std::vector<uint8_t>;

// Holds a heap type for the length of a test and gives it back at the end.
template <class T>
class Held {
 public:
  // One reference is taken right after construction, and the destructor's Release gives it back.
  // The type is then freed once no other holder keeps it.
  template <class... Args>
  explicit Held(Args&&... args) : p_(new T(std::forward<Args>(args)...)) {
    p_->Reference();
  }
  ~Held() { p_->Release(); }
  // Copying is forbidden so that the single reference is released exactly once.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_;
};

// The type is returned unheld. Tests hand it to a holder such as an array, structure or pointer,
// whose reference is what later frees it.
CBaseType* Base(uint32_t encoding, uint32_t size, const std::string& name = "t") {
  auto* t = new CBaseType(0, encoding);
  t->SetTypeSize(size);
  t->SetTypeName(name);
  return t;
}

std::string StringText(CType& type, const Bytes& data, CType::EFormat format) {
  std::string s = "(untouched)";
  // s starts as "(untouched)", so a call that writes nothing leaves that marker. The call's return
  // is expected to be true.
  EXPECT_TRUE(type.FormatValue(s, reinterpret_cast<const char*>(data.data()), format));
  return s;
}

std::string CharText(CType& type, const Bytes& data, CType::EFormat format) {
  char buffer[symbuf::kValueTextBytes];
  std::strcpy(buffer, "(untouched)");
  // The character form writes into a fixed buffer of the library's value-text size, with the same
  // "(untouched)" marker.
  EXPECT_TRUE(type.FormatValue(buffer, reinterpret_cast<const char*>(data.data()), format, 0));
  return buffer;
}

TEST(BaseTypeText, ByEncodingSizeAndForm) {
  struct Case {
    uint32_t encoding, size;
    Bytes data;
    const char *dec, *hex, *dec_chr, *hex_chr;
  };
  // Floating-point rows take their bytes from real double and float objects, so the data has the
  // host's layout.
  const double d25 = 2.5, dm = -0.125;
  const float f15 = 1.5f;
  Bytes b25(8), bm(8), f(4);
  std::memcpy(b25.data(), &d25, 8);
  std::memcpy(bm.data(), &dm, 8);
  std::memcpy(f.data(), &f15, 4);
  // Each row gives encoding, size, bytes, then string-form decimal and hex and character-form
  // decimal and hex. The 5/8 row shows the string form keeps the low 32 bits, 0x8E04FB35 as signed
  // -1912276171, while the character form prints all 64 bits unsigned. The character forms of
  // bytes 0, 9, 10 and 13 quote nothing.
  const Case cases[] = {
      {8, 1, {0x41}, "65", "0x41", "65 'A'", "0x41 'A'"},
      {8, 1, {10}, "10", "0x0A", "10 ''", "0xA ''"},
      {8, 1, {0}, "0", "0x00", "0 ''", "0x0 ''"},
      {8, 1, {9}, "9", "0x09", "9 ''", "0x9 ''"},
      {8, 1, {13}, "13", "0x0D", "13 ''", "0xD ''"},
      {6, 1, {0xFB}, "-5", "0xFFFFFFFB", "-5 '\xFB'", "0xFFFFFFFB '\xFB'"},
      {5, 2, {0xFF, 0xFF}, "-1", "0xFFFFFFFF", "-1", "0xFFFFFFFF"},
      {5, 4, {0x60, 0x79, 0xFE, 0xFF}, "-100000", "0xFFFE7960", "-100000", "0xFFFE7960"},
      {5, 1, {0xFF}, "-1", "0xFFFFFFFF", "-1", "0xFFFFFFFF"},
      {5, 8, {0x35, 0xFB, 0x04, 0x8E, 0xE0, 0xFE, 0xFF, 0xFF}, "-1912276171", "0x8E04FB35", "18446742839141661493",
       "0xFFFFFEE08E04FB35"},
      {7, 4, {0xFF, 0xFF, 0xFF, 0xFF}, "-1", "0xFFFFFFFF", "-1", "0xFFFFFFFF"},
      {7, 2, {0xCD, 0xAB}, "43981", "0xabcd", "43981", "0xabcd"},
      {7, 1, {0x41}, "65", "0x41", "65 'A'", "0x41 'A'"},
      {7, 3, {0x03, 0x02, 0x01}, "66051", "0x00010203", "66051", "0x00010203"},
      {1, 4, {0x34, 0x12, 0, 0}, "4660", "0X00001234", "4660", "0X00001234"},
      {0, 4, {0x34, 0x12, 0, 0}, "4660", "0X00001234", "4660", "0X00001234"},
      {2, 1, {0}, "false", "false", "false", "false"},
      {2, 1, {2}, "true", "true", "true", "true"},
      {3, 8, b25, "2.500000", "2.500000", "2.500000", "2.500000"},
      {4, 4, f, "1.500000", "1.500000", "1.500000", "1.500000"},
      {4, 8, bm, "-0.125000", "-0.125000", "-0.125000", "-0.125000"},
  };
  for (const auto& c : cases) {
    Held<CBaseType> t(0, c.encoding);
    // Some encodings get no size from the constructor, so each row sets its size explicitly.
    t->SetTypeSize(c.size);
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_DEC), c.dec) << c.encoding << "/" << c.size;
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_HEX), c.hex) << c.encoding << "/" << c.size;
    EXPECT_EQ(CharText(*t.get(), c.data, CType::FORMAT_DEC), c.dec_chr) << c.encoding << "/" << c.size;
    EXPECT_EQ(CharText(*t.get(), c.data, CType::FORMAT_HEX), c.hex_chr) << c.encoding << "/" << c.size;
    // 2 and 3 are decimal, 4 hexadecimal.
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_BIN), c.dec);
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_OCT), c.dec);
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_DEFAULT), c.hex);
  }
}

TEST(BaseTypeText, NamesAndSizesAtConstruction) {
  // The first argument is what GetTypeID returns and the second the encoding. Encoding 4 presets
  // "float" and 5 presets "int", both 4 bytes, while 7 leaves the name empty and the size 0.
  Held<CBaseType> f(1, 4), i(2, 5), u(3, 7);
  EXPECT_EQ(f->GetTypeName(), "float");
  EXPECT_EQ(f->GetTypeSize(), 4u);
  EXPECT_EQ(i->GetTypeName(), "int");
  EXPECT_EQ(i->GetTypeSize(), 4u);
  EXPECT_EQ(u->GetTypeName(), "");
  EXPECT_EQ(u->GetTypeSize(), 0u);
  EXPECT_EQ(u->GetTypeID(), 3u);
}

TEST(BaseTypeText, FormatsAboveFourWriteNothing) {
  Held<CBaseType> t(0, 5);
  // Format 7 lies past the known formats; both forms still return true but leave the marker.
  EXPECT_EQ(StringText(*t.get(), {1, 0, 0, 0}, static_cast<CType::EFormat>(7)), "(untouched)");
  EXPECT_EQ(CharText(*t.get(), {1, 0, 0, 0}, static_cast<CType::EFormat>(7)), "(untouched)");
}

TEST(BaseTypeText, UnknownEncodingIsAnError) {
  // Encoding 9 is not one FormatValue handles. Both forms throw code 0x07005000 in decimal and
  // hex, and the string form's message is checked as well.
  Held<CBaseType> t(0, 9);
  t->SetTypeSize(4);
  const Bytes data = {1, 0, 0, 0};
  std::string s;
  char buffer[symbuf::kValueTextBytes];
  for (const auto format : {CType::FORMAT_DEC, CType::FORMAT_HEX}) {
    ExpectThrow<CParseException>([&] { t->FormatValue(s, reinterpret_cast<const char*>(data.data()), format); },
                                 0x07005000, "An unknow variable type to format.");
    ExpectThrow<CParseException>(
        [&] { t->FormatValue(buffer, reinterpret_cast<const char*>(data.data()), format, 0); }, 0x07005000);
  }
}

// An unsigned base type with a bit size: (unit << bit offset) >> (8n - bit size) within its n bytes.
TEST(BaseTypeText, BitFields) {
  struct Case {
    uint32_t encoding, size, bit_offset, bit_size;
    Bytes data;
    const char *dec, *hex, *dec_chr, *hex_chr;
  };
  // Row 4 as a worked case: bytes 20 7D are 0x7D20. Shifted left by 0 and right by 16 - 11 = 5, it
  // gives 1001. The last two rows have offset plus size beyond the unit, 30 + 3 > 32 and 12 + 5 >
  // 16. Their string form's hex text is then decimal, while the character form's hex text is 8
  // digits wide.
  const Case cases[] = {
      {7, 4, 29, 3, {0x05, 0, 0, 0}, "5", "0x00000005", "5", "0x00000005"},
      {7, 4, 0, 4, {0, 0, 0, 0xA0}, "10", "0x0000000A", "10", "0x0000000A"},
      {7, 2, 11, 5, {0x11, 0x00}, "17", "0x0011", "17", "0x0011"},
      {7, 2, 0, 11, {0x20, 0x7D}, "1001", "0x03e9", "1001", "0x03e9"},
      {8, 1, 5, 3, {0x05}, "5", "0x05", "5 '\x05'", "0x05 '\x05'"},
      // A field that does not lie inside its unit: the whole value.
      {7, 4, 30, 3, {0xF8, 0xFF, 0xFF, 0xFF}, "-8", "-8", "-8", "0xFFFFFFF8"},
      {7, 2, 12, 5, {0xF8, 0xFF}, "65528", "65528", "65528", "0x0000FFF8"},
  };
  for (const auto& c : cases) {
    Held<CBaseType> t(0, c.encoding);
    t->SetTypeSize(c.size);
    t->SetBitOff(c.bit_offset);
    t->SetBitSize(c.bit_size);
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_DEC), c.dec) << c.bit_offset << "/" << c.bit_size;
    EXPECT_EQ(StringText(*t.get(), c.data, CType::FORMAT_HEX), c.hex) << c.bit_offset << "/" << c.bit_size;
    EXPECT_EQ(CharText(*t.get(), c.data, CType::FORMAT_DEC), c.dec_chr) << c.bit_offset << "/" << c.bit_size;
    EXPECT_EQ(CharText(*t.get(), c.data, CType::FORMAT_HEX), c.hex_chr) << c.bit_offset << "/" << c.bit_size;
  }
}

TEST(EnumTypeText, EnumeratorNamesWithinTheTypesSize) {
  // A match is looked up on the value read at the type's size, whatever the format. Value 7 has no
  // enumerator and gives "Unknow".
  Held<CEnumType> color(0, "color", std::map<int, std::string>{{0, "RED"}, {5, "GREEN"}, {6, "BLUE"}});
  color->SetTypeSize(4);
  EXPECT_EQ(StringText(*color.get(), {6, 0, 0, 0}, CType::FORMAT_HEX), "BLUE");
  EXPECT_EQ(CharText(*color.get(), {6, 0, 0, 0}, CType::FORMAT_DEC), "BLUE");
  EXPECT_EQ(StringText(*color.get(), {7, 0, 0, 0}, CType::FORMAT_DEC), "Unknow");
  // A 1-byte enumeration reads one byte; a negative enumerator matches its byte.
  Held<CEnumType> small(0, "small");
  small->AddEnumator(-1, "MINUS");
  small->AddEnumator(std::map<int, std::string>{{200, "BIG"}});
  small->SetTypeSize(1);
  // The trailing 0x7E bytes would change a wider read, so a match shows that only the first byte
  // counts: 0xFF matches -1 and 200 matches BIG.
  EXPECT_EQ(StringText(*small.get(), {0xFF, 0x7E, 0x7E, 0x7E}, CType::FORMAT_DEC), "MINUS");
  EXPECT_EQ(StringText(*small.get(), {200, 0x7E, 0x7E, 0x7E}, CType::FORMAT_DEC), "BIG");
}

TEST(ListTypeText, ArraysStructuresAndUnions) {
  // i and uc are unheld and attached to several holders below. The array's size is element size
  // times count, 4 * 3 = 12.
  CBaseType* i = Base(5, 4, "int");
  CBaseType* uc = Base(8, 1, "unsigned char");
  Held<CArrayType> array(0, i, 3);
  EXPECT_EQ(array->GetTypeSize(), 12u);
  const Bytes three = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(StringText(*array.get(), three, CType::FORMAT_DEC), "[1,2,3]");
  EXPECT_EQ(CharText(*array.get(), three, CType::FORMAT_DEC), "[1,2,3]");

  // Elements and members are written in their string forms, also in a character-form list.
  Held<CStructType> s(0, "s", 8);
  s->AddMember("a", i, 0u, false);
  s->AddMember("b", uc, 4u, false);
  const Bytes sdata = {1, 0, 0, 0, 0x78, 0, 0, 0};
  EXPECT_EQ(CharText(*s.get(), sdata, CType::FORMAT_DEC), "{a=1;b=120;}");
  EXPECT_EQ(StringText(*s.get(), sdata, CType::FORMAT_DEC), "{a=1;b=120;}");
  // In hex each member uses its own type's width: 0x00000001 for the 4-byte int and 0x78 for the
  // byte.
  EXPECT_EQ(StringText(*s.get(), sdata, CType::FORMAT_HEX), "{a=0x00000001;b=0x78;}");

  Held<CUnionType> u(0, "u", 4);
  u->AddMember("w", i);
  u->AddMember("c", uc);
  // Every union member reads from offset 0. Bytes 41 01 00 00 give w = 0x141 = 321 and c = 0x41 =
  // 65.
  EXPECT_EQ(StringText(*u.get(), {0x41, 1, 0, 0}, CType::FORMAT_DEC), "{w=321;c=65;}");
  EXPECT_EQ(CharText(*u.get(), {0x41, 1, 0, 0}, CType::FORMAT_HEX), "{w=0x00000141;c=0x41;}");
}

TEST(ListTypeText, StructureBitFieldsAndSpecialMembers) {
  CBaseType* unit4 = Base(7, 4, "unsigned int");
  // Bit offsets count from the unit's most significant bit, per the formula above the BitFields
  // test.
  unit4->SetBitOff(28);
  unit4->SetBitSize(3);
  CBaseType* wide = Base(7, 8, "long long unsigned int");
  wide->SetBitOff(0);
  wide->SetBitSize(3);
  CBaseType* signed4 = Base(5, 4, "int");
  signed4->SetBitOff(12);
  signed4->SetBitSize(4);
  CVariable member("inner");
  // Worked from word 0x000D000A: mode is << 28 = 0xA0000000, then >> 29 = 5. level is << 12 =
  // 0xD000A000, then >> 28 = 13.
  Held<CStructType> s(0, "s", 16);
  s->AddMember("mode", unit4, 0u, false);
  s->AddMember("level", signed4, 0u, false);
  s->AddMember("big", wide, 4u, false);
  s->AddMember("v", &member);
  // mode = 5 (bits 1-3), level = -3 as 4 bits (bits 16-19), big = 0x1F...
  const Bytes data = {0x0A, 0x00, 0x0D, 0x00, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Bit fields are extracted without sign; a bit field of another size than 1, 2 or 4 bytes is
  // written as its type writes it; a variable member shows its name only.
  EXPECT_EQ(StringText(*s.get(), data, CType::FORMAT_DEC), "{mode=5;level=13;big=31;v=}");
  EXPECT_EQ(StringText(*s.get(), data, CType::FORMAT_HEX), "{mode=0x5;level=0xd;big=31;v=}");
  // Format 4 is hexadecimal for member types, decimal for the structure's own bit-field texts.
  EXPECT_EQ(StringText(*s.get(), data, CType::FORMAT_DEFAULT), "{mode=5;level=13;big=31;v=}");
}

TEST(ListTypeText, AMemberOutsideItsStructureHasNoText) {
  Held<CStructType> s(0, "s", 4);
  // Member "far" covers bytes 2 to 5, past the 4-byte structure, so FormatValue returns false. A
  // 4-byte member of a 2-byte union fails the same way.
  s->AddMember("far", Base(5, 4), 2u, false);
  std::string text;
  const Bytes data(4);
  EXPECT_FALSE(s->FormatValue(text, reinterpret_cast<const char*>(data.data()), CType::FORMAT_DEC));
  Held<CUnionType> u(0, "u", 2);
  u->AddMember("w", Base(5, 4));
  EXPECT_FALSE(u->FormatValue(text, reinterpret_cast<const char*>(data.data()), CType::FORMAT_DEC));
}

// Character-form lists longer than 1024 characters: the first 1000 and "......}".
TEST(ListTypeText, LongCharacterFormListsAreCut) {
  // "[10,10,...]" with n elements takes 2n digits, n - 1 commas and 2 brackets, 3n + 1 characters.
  // 341 elements make exactly 1024 and are kept whole. 342 make 1027 and are cut to 1000 plus
  // "......}", 1007.
  for (const int count : {341, 342}) {
    Held<CArrayType> array(0, Base(5, 4), count);
    Bytes data(4 * count);
    for (int k = 0; k < count; ++k) data[4 * k] = 10;
    const std::string full = StringText(*array.get(), data, CType::FORMAT_DEC);
    ASSERT_EQ(full.size(), count == 341 ? 1024u : 1027u);
    const std::string cut = CharText(*array.get(), data, CType::FORMAT_DEC);
    if (count == 341) {
      EXPECT_EQ(cut, full);
    } else {
      EXPECT_EQ(cut, full.substr(0, 1000) + "......}");
      EXPECT_EQ(cut.size(), 1007u);
    }
  }
}

TEST(OtherTypeText, PointersFunctionsAndTypedefs) {
  Held<CPointerType> p(0, Base(5, 4, "int"));
  // Bytes 10 04 01 90 are the address 0x90010410. The character form in decimal shows it as signed
  // 32-bit, -1878981616.
  const Bytes address = {0x10, 0x04, 0x01, 0x90};
  EXPECT_EQ(StringText(*p.get(), address, CType::FORMAT_HEX), "0x90010410");
  EXPECT_EQ(CharText(*p.get(), address, CType::FORMAT_DEC), "-1878981616");
  Held<CFunType> f(0, Base(5, 4, "int"));
  EXPECT_EQ(StringText(*f.get(), address, CType::FORMAT_DEFAULT), "0x90010410");
  Held<CDefineType> d(0, Base(7, 2, "unsigned short"), "u16");
  // A typedef formats and sizes as its target: unsigned short bytes 31 D4 give 0xd431 and size 2.
  EXPECT_EQ(StringText(*d.get(), {0x31, 0xD4}, CType::FORMAT_HEX), "0xd431");
  EXPECT_EQ(d->GetTypeSize(), 2u);
  Held<CDefineType> empty(0);
  std::string s;
  // A typedef built without a target has nothing to format, so FormatValue returns false.
  EXPECT_FALSE(empty->FormatValue(s, "", CType::FORMAT_DEC));
}

TEST(TypeNames, NamesChildrenAndPointers) {
  CBaseType* i = Base(5, 4, "int");
  Held<CStructType> s(1, "node", 8);
  Held<CPointerType> p(2, s.get());
  Held<CArrayType> a(3, i, 4);
  Held<CDefineType> d(4, p.get(), "node_ptr");
  Held<CDefineType> di(5, i, "my_int");
  Held<CFunType> f(6, i);
  Held<CUnionType> u(7, "word", 4);
  Held<CEnumType> e(8, "color");
  struct Case {
    CType* type;
    const char* name;
    bool children, pointer;
    uint32_t count;
  };
  // A pointer is named "pointer" and a function "function" whatever they refer to. An array takes
  // its element's name and a typedef its own. Only the pointer reports IsPointer, and only the
  // array a nonzero count. A typedef has children exactly when its target does: d over a pointer
  // has them, di over int does not.
  const Case cases[] = {
      {i, "int", false, false, 0},        {s.get(), "node", true, false, 0},      {p.get(), "pointer", true, true, 0},
      {a.get(), "int", true, false, 4},   {d.get(), "node_ptr", true, false, 0}, {di.get(), "my_int", false, false, 0},
      {f.get(), "function", false, false, 0}, {u.get(), "word", true, false, 0}, {e.get(), "color", false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->GetTypeName(), c.name);
    EXPECT_EQ(c.type->HasChildren(), c.children) << c.name;
    EXPECT_EQ(c.type->IsPointer(), c.pointer) << c.name;
    EXPECT_EQ(c.type->GetArraySize(), c.count) << c.name;
    EXPECT_EQ(c.type->QueryRelation(nullptr), 0);
  }
  EXPECT_EQ(d->GetTypeSize(), 4u);  // the typedef takes its target's size
  EXPECT_EQ(a->GetTypeSize(), 16u);
  // Changing the count resizes the array: 4 bytes times 2 = 8.
  a->SetArraySize(2);
  EXPECT_EQ(a->GetTypeSize(), 8u);
}

// Offsets of structure members from one-operation location expressions.
TEST(StructMembers, OffsetsFromLocationExpressions) {
  struct Case {
    Bytes expression;
    bool added;
    uint32_t offset;
  };
  // Only plus_uconst, addr and the constant operations up to 4 bytes are accepted. ULEB128 bytes
  // 80 01 give 128. Signed operands are stored as 32-bit patterns: const1s 0xFF and SLEB128 0x7F
  // are both -1, 0xFFFFFFFF. Eight-byte constants, fbreg, a cut-short operand and a bare
  // plus_uconst are rejected.
  const Case cases[] = {
      {{0x23, 0x04}, true, 4},                           // plus_uconst (what gcc writes)
      {{0x23, 0x80, 0x01}, true, 128},
      {{0x03, 0x10, 0x00, 0x00, 0x00}, true, 0},         // addr
      {{0x08, 0x07}, true, 7},                           // const1u
      {{0x09, 0xFF}, true, 0xFFFFFFFF},                  // const1s
      {{0x0a, 0x34, 0x12}, true, 0x1234},                // const2u
      {{0x0b, 0xFE, 0xFF}, true, 0xFFFFFFFE},            // const2s
      {{0x0c, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678},  // const4u
      {{0x0d, 0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFF},  // const4s
      {{0x10, 0x80, 0x01}, true, 128},                   // constu
      {{0x11, 0x7F}, true, 0xFFFFFFFF},                  // consts
      {{0x0e, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0},        // const8u
      {{0x0f, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0},        // const8s
      {{0x91, 0x08}, false, 0},                          // fbreg
      {{0x0c, 0x78}, false, 0},                          // operand cut short
      {{0x23}, false, 0},
  };
  for (const auto& c : cases) {
    Held<CStructType> s(0, "s", 8);
    Held<CBaseType> i(0, 5);
    // A rejected expression adds no member at all, so the list stays empty.
    const bool added = s->AddMember("m", i.get(), reinterpret_cast<const char*>(c.expression.data()),
                                    static_cast<uint32_t>(c.expression.size()), false);
    EXPECT_EQ(added, c.added) << std::hex << int(c.expression[0]);
    ASSERT_EQ(s->GetMembers().size(), c.added ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(s->GetMembers()[0]->m_nOffset, c.offset) << std::hex << int(c.expression[0]);
    }
  }
  // Without an expression the value is the offset.
  Held<CStructType> s(0, "s", 8);
  EXPECT_TRUE(s->AddMember("m", Base(5, 4), nullptr, 6u, false));
  EXPECT_EQ(s->GetMembers()[0]->m_nOffset, 6u);
}

TEST(TypeDumps, Declarations) {
  CBaseType* i = Base(5, 4, "int");
  CBaseType* bits = Base(7, 4, "unsigned int");
  bits->SetBitSize(3);
  Held<CStructType> s(0, "rec", 24);
  s->AddMember("n", i, 0u, false);
  s->AddMember("f", bits, 4u, false);
  s->AddMember("a", new CArrayType(0, i, 2), 8u, false);
  s->AddMember("p", new CPointerType(0, i), 16u, false);
  std::ostringstream out;
  // Output writes each member type's own dump before the body: "\tint;" for int, "int" for the
  // array and "\tint*" for the pointer. In the body a bit field gets its ":3" suffix, and the
  // pointer member shows the type name "pointer".
  EXPECT_TRUE(s->Output(out));
  EXPECT_EQ(out.str(),
            "\tint;\n\tunsigned int;\nint\n\tint*\n"
            "struct rec{\n\tint\tn;\n\tunsigned int\tf:3;\n\tint\ta[2];\n\tpointer\tp;\n}\n");

  // The map orders enumerators by value, and the dump lists them in that order, RED=0 before
  // GREEN=5.
  Held<CEnumType> e(0, "color", std::map<int, std::string>{{5, "GREEN"}, {0, "RED"}});
  std::ostringstream enums;
  e->Output(enums);
  EXPECT_EQ(enums.str(), "\tcolor{\nRED=0,\nGREEN=5,\n}\n");

  Held<CUnionType> u(0, "word", 4);
  u->AddMember("w", i);
  Held<CDefineType> d(0, u.get(), "word_t");
  Held<CFunType> f(0, i);
  std::ostringstream other;
  u->Output(other);
  d->Output(other);
  f->Output(other);
  // The union dumps its member types before "union\tword{...}". The typedef writes "typedef", its
  // target's name and its own, and the function writes its return type.
  EXPECT_EQ(other.str(), "\tint;\nunion\tword{\n\tint\tw;\n}\ntypedef\tword\tword_t\n\tint\n");
}

// A type that counts its living objects, to see graphs freed as a whole.
class Counted : public CBaseType {
 public:
  static int alive;
  Counted() : CBaseType(0, 5) { ++alive; }
  ~Counted() override { --alive; }
};
// Tests reset the count before use so objects from other tests do not show.
int Counted::alive = 0;

TEST(TypeGraphs, AGraphHeldOnlyFromInsideItselfIsFreedWithItsLastHolder) {
  Counted::alive = 0;
  {
    // struct node { counted value; struct node* next; }: node <-> pointer.
    auto* node = new CStructType(1, "node", 8);
    // node starts unheld. The pointer's hold is node's first reference, and adding next closes the
    // cycle node -> next -> node.
    auto* next = new CPointerType(2, node);
    node->AddMember("value", new Counted, 0u, false);
    node->AddMember("next", next, 4u, false);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(node->GetRefCount(), 1);  // the pointer's hold
    CVariable variable("v");
    // SetType adds a second hold. Once the variable is gone at the end of the block, only the
    // cycle's own holds remain, and the whole graph, Counted member included, is freed, as alive
    // == 0 shows.
    variable.SetType(node);
    EXPECT_EQ(node->GetRefCount(), 2);
    // SeekType walks the cycle once.
    EXPECT_EQ(node->SeekType(2), next);
    EXPECT_EQ(next->SeekType(1), node);
    EXPECT_EQ(node->SeekType(99), nullptr);
    {
      CVariable copy(variable);  // the copy holds the same graph
      EXPECT_EQ(node->GetRefCount(), 3);
    }
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);

  // Two structures that point to each other, and a part shared with another holder.
  auto* a = new CStructType(1, "a_side", 8);
  auto* b = new CStructType(2, "b_side", 8);
  auto* shared = new Counted;
  // Neither side is held from outside; a's Reference and Release pair drops the cycle a -> pointer
  // -> b -> pointer -> a as a whole.
  a->AddMember("peer", new CPointerType(3, b), 4u, false);
  b->AddMember("peer", new CPointerType(4, a), 4u, false);
  a->AddMember("id", shared, 0u, false);
  // This extra outside hold keeps shared alive after the graph goes, until its own Release.
  shared->Reference();
  a->Reference();
  a->Release();
  EXPECT_EQ(Counted::alive, 1);  // still held here
  EXPECT_EQ(shared->GetRefCount(), 1);
  shared->Release();
  EXPECT_EQ(Counted::alive, 0);
}

// A type that refuses to be held.
class Refusing : public CBaseType {
 public:
  Refusing() : CBaseType(0, 5) {}
  // A false Reference makes every attach below throw CParseException 0x07009000.
  bool Reference() override { return false; }
};

TEST(TypeGraphs, ARefusedHoldCannotBeAttached) {
  // It lives on the stack; no attach succeeds, so nothing ever releases it.
  Refusing refusing;
  Held<CStructType> s(0, "s", 8);
  Held<CUnionType> u(0, "u", 8);
  Held<CPointerType> p(0, nullptr);
  Held<CArrayType> a(0);
  Held<CDefineType> d(0);
  Held<CFunType> f(0, nullptr);
  CVariable v("v");
  const std::vector<std::function<void()>> attaches = {
      [&] { s->AddMember("m", &refusing, 0u, false); }, [&] { u->AddMember("m", &refusing); },
      [&] { p->PointTo(&refusing); },                   [&] { a->SetArrayType(&refusing); },
      [&] { d->SetType(&refusing); },                   [&] { f->SetType(&refusing); },
      [&] { f->AddParameter(&refusing); },              [&] { v.SetType(&refusing); },
  };
  // Each refusal must leave its holder unchanged: no member added and no target set.
  for (const auto& attach : attaches) ExpectThrow<CParseException>(attach, 0x07009000, "Type reference refused");
  EXPECT_TRUE(s->GetMembers().empty());
  EXPECT_TRUE(u->GetMembers().empty());
  EXPECT_EQ(p->GetTarget(), nullptr);
  EXPECT_EQ(v.GetType(), nullptr);
}

TEST(TypeGraphs, CopiesHoldWhatTheOriginalHolds) {
  Held<CBaseType> i(0, 5);
  {
    CPointerType p(1, i.get());
    CArrayType a(2, i.get(), 2);
    CStructType s(3, "s", 4);
    s.AddMember("m", i.get(), 0u, false);
    // i has one hold from Held, and p, a and s add one each, making 4.
    EXPECT_EQ(i->GetRefCount(), 4);
    CPointerType pc(p);
    CArrayType ac(a);
    CStructType sc(s);
    // Each copy takes its own hold on what the original holds, making 7; leaving the block drops
    // all six, back to 1.
    EXPECT_EQ(i->GetRefCount(), 7);
    EXPECT_EQ(sc.GetMembers()[0]->m_strName, "m");
    // The copied array keeps the count 2 and element size 4, which gives 8 bytes.
    EXPECT_EQ(ac.GetTypeSize(), 8u);
  }
  EXPECT_EQ(i->GetRefCount(), 1);
}

}  // namespace
