// The line-number program: opcodes, sequences, file paths, failures, the dump and the copy into
// the project's maps.
#include <sstream>

#include "dwarf_builder.h"
#include "symbase/Location.h"
#include "test_util.h"

namespace {

using namespace dwarftest;
using symtest::ExpectThrow;
using testsupport::ByteWriter;

// One row of a line matrix reduced to the fields the tests compare; the defaults (file 1, column
// 0, is_stmt 1, no basic block) are what a row carries when no set_file, set_column, negate_stmt
// or set_basic_block came before it, so most cases list only address and line.
struct Row {
  uint32_t address;
  uint32_t line;
  uint16_t file = 1;
  uint16_t column = 0;
  uint8_t is_stmt = 1;
  uint8_t basic_block = 0;
  bool operator==(const Row&) const = default;
};

// Lets gtest print mismatched rows readably: the address in hex, the rest in decimal, and the two
// byte flags cast to int so they print as numbers rather than characters.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << std::hex << "{0x" << r.address << std::dec << " line " << r.line << " file " << r.file << " col "
            << r.column << " stmt " << int(r.is_stmt) << " bb " << int(r.basic_block) << "}";
}

// Copies every row of the matrix, in order, into Row values so a whole table can be checked with
// one EXPECT_EQ.
std::vector<Row> Rows(const CLineMatrix& m) {
  std::vector<Row> rows;
  for (const auto& r : m.m_vecRows) rows.push_back({r.nAddress, r.nLine, r.nFile, r.nColumn, r.nIsStmt, r.nBasicBlock});
  return rows;
}

class LineTest : public symtest::ScratchTest {
 protected:
  // Builds an ELF whose only line data is the given bytes, writes it to the scratch folder as
  // line.elf and opens its sections; each call overwrites the same file.
  Sections Open(const std::vector<uint8_t>& line) {
    Program p;
    p.line = line;
    return OpenSections(WriteFile("line.elf", BuildElf(p)));
  }
  // Runs one program from offset 0.
  bool Run(const LineProgram& program, CLineMatrix& matrix) {
    // The opened sections stay in sections_ until the next Run; position 0 is the start of the one
    // table LineTable builds, and ParseLineInfo's result is returned as is, so false means a
    // failed or unfinished program.
    sections_ = Open(LineTable(program));
    sections_.Line()->SetPosition(0);
    return sections_.Line()->ParseLineInfo(matrix);
  }
  Sections sections_;
};

// Header: minimum instruction length 2, line base -5, line range 14, opcode base 10.
LineProgram Header() {
  // Only the minimum instruction length differs from the LineProgram defaults; with 2, every
  // scaled address advance doubles, so advance_pc 3 moves the address by 6.
  LineProgram p;
  p.min_inst = 2;
  return p;
}

TEST_F(LineTest, OpcodesMoveTheStateAndAppendRows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> opcodes;  // after set_address 0x1000, before end_sequence
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"copy", {1}, {{0x1000, 1}}},
      {"special 0x20: address +2, line +3", {0x20}, {{0x1002, 4}}},
      {"special 10: line -5", {10}, {{0x1000, static_cast<uint32_t>(-4)}}},
      {"const_add_pc: address +34", {8, 1}, {{0x1022, 1}}},
      {"fixed_advance_pc: not scaled", {9, 0x34, 0x12, 1}, {{0x2234, 1}}},
      {"advance_pc: scaled", {2, 3, 1}, {{0x1006, 1}}},
      {"advance_line", {3, 9, 1, 3, 0x7E, 1}, {{0x1000, 10}, {0x1000, 8}}},
      {"set_file, set_column", {4, 2, 5, 7, 1}, {{0x1000, 1, 2, 7}}},
      {"negate_stmt", {6, 1, 6, 1}, {{0x1000, 1, 1, 0, 0}, {0x1000, 1, 1, 0, 1}}},
      {"set_basic_block lasts one row", {7, 1, 1}, {{0x1000, 1, 1, 0, 1, 1}, {0x1000, 1}}},
  };
  for (const auto& c : cases) {
    LineProgram p = Header();
    // Copy and each special opcode append one row; the end_sequence closes the sequence without
    // adding a row to the table.
    p.program = SetAddress(0x1000) + c.opcodes + EndSequence();
    CLineMatrix matrix;
    EXPECT_TRUE(Run(p, matrix)) << c.what;
    EXPECT_EQ(Rows(matrix), c.rows) << c.what;
    // The header values are read back from the matrix; bPending is false once the unit has been
    // parsed to its end.
    EXPECT_EQ(matrix.m_header.nLineRange, 14);
    EXPECT_EQ(matrix.m_header.nLineBase, -5);
    EXPECT_FALSE(matrix.m_header.bPending);
  }
}

TEST_F(LineTest, EverySequenceOfTheProgramIsRead) {
  LineProgram p = Header();
  p.program = SetAddress(0x1000) + std::vector<uint8_t>{1, 0x20} + EndSequence() + SetAddress(0x2000) +
              std::vector<uint8_t>{3, 5, 1} + EndSequence();
  CLineMatrix matrix;
  EXPECT_TRUE(Run(p, matrix));
  // The end_sequence rows are not rows of the table; the state restarts after each.
  EXPECT_EQ(Rows(matrix), (std::vector<Row>{{0x1000, 1}, {0x1002, 4}, {0x2000, 6}}));
  // A last sequence left open: false, with its rows.
  p.program = SetAddress(0x1000) + std::vector<uint8_t>{1};
  CLineMatrix open;
  EXPECT_FALSE(Run(p, open));
  EXPECT_EQ(Rows(open), (std::vector<Row>{{0x1000, 1}}));
  // An empty program is complete.
  p.program.clear();
  CLineMatrix empty;
  EXPECT_TRUE(Run(p, empty));
  EXPECT_TRUE(empty.m_vecRows.empty());
}

// Opcodes between 10 and the opcode base are standard opcodes this reader does not know: they are
// skipped with their operands.
TEST_F(LineTest, UnknownStandardOpcodesAreSkippedByTheirLengths) {
  // With opcode base 13, opcodes 10 to 12 are standard yet unknown; std_lengths gives the LEB128
  // operand count of opcodes 1 to 12 in order, here 0 for 10 and 11 and 2 for 12.
  LineProgram p = Header();
  p.opcode_base = 13;
  p.std_lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 2};
  // Opcode 12 skips two LEB128 operands, 0x85 0x01 (two bytes, since 0x85 has the continuation
  // bit) and 0x7F; 10 skips none; 13 appends a row and copy repeats it.
  p.program = SetAddress(0x1000) + std::vector<uint8_t>{12, 0x85, 0x01, 0x7F, 10, 13, 1} + EndSequence();
  CLineMatrix matrix;
  EXPECT_TRUE(Run(p, matrix));
  // Special opcode 13 is the first special: adjusted 0, line -5.
  EXPECT_EQ(Rows(matrix), (std::vector<Row>{{0x1000, static_cast<uint32_t>(-4)}, {0x1000, static_cast<uint32_t>(-4)}}));
}

// Each case stops mid-program and rows counts those appended before the bad opcode; in "operand
// past the program" two copies run before fixed_advance_pc finds only one of its two operand
// bytes.
TEST_F(LineTest, MalformedProgramsReturnFalseAndKeepTheirRows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> opcodes;
    std::size_t rows;
  };
  // An extended opcode is 0, a ULEB128 length, then the sub-opcode: 0,1,4 names a sub-opcode the
  // reader refuses, and 0,2,3,0 is define_file whose length leaves room for only one zero byte;
  // ten 0x80 bytes make an operand longer than the reader accepts, and a lone 0x80 ends the
  // program mid-operand.
  const Case cases[] = {
      {"unknown extended opcode", std::vector<uint8_t>{1} + std::vector<uint8_t>{0, 1, 4}, 1},
      {"define_file without a name", std::vector<uint8_t>{1, 0, 2, 3, 0}, 1},
      {"operand past the program", std::vector<uint8_t>{1, 1, 9, 0x34}, 2},
      {"LEB128 operand too long", std::vector<uint8_t>{1, 2} + std::vector<uint8_t>(10, 0x80) + std::vector<uint8_t>{1}, 1},
      {"LEB128 operand past the program", std::vector<uint8_t>{1, 2, 0x80}, 1},
  };
  for (const auto& c : cases) {
    LineProgram p = Header();
    // No end_sequence is appended, since each case fails before the program would end.
    p.program = SetAddress(0x1000) + c.opcodes;
    CLineMatrix matrix;
    EXPECT_FALSE(Run(p, matrix)) << c.what;
    EXPECT_EQ(matrix.m_vecRows.size(), c.rows) << c.what;
    // The header read before the failure stays, so kept rows have their file.
    EXPECT_EQ(matrix.GetFilePath(1), "a.c") << c.what;
  }
}

// The line range divides the adjusted opcode for special opcodes and const_add_pc; with 0 the unit
// fails and not even the leading copy appends a row, so the check happens before the program runs.
TEST_F(LineTest, ALineRangeOfZeroFailsTheUnit) {
  LineProgram p = Header();
  p.line_range = 0;
  p.program = SetAddress(0x1000) + std::vector<uint8_t>{1, 0x20, 8} + EndSequence();
  CLineMatrix matrix;
  EXPECT_FALSE(Run(p, matrix));
  EXPECT_TRUE(matrix.m_vecRows.empty());
}

TEST_F(LineTest, DefineFileAddsToTheFileTable) {
  LineProgram p = Header();
  // define_file: extended sub-opcode 3 with the name "new.c", folder index 0 and two zero
  // ULEB128s; it becomes file 2 after a.c, and set_file 2 with copy then uses it.
  p.program = SetAddress(0x1000) + ByteWriter().u8(0).uleb(8).u8(3).cstr("new.c").uleb(0).uleb(0).uleb(0).bytes() +
              std::vector<uint8_t>{4, 2, 1} + EndSequence();
  CLineMatrix matrix;
  matrix.SetCurrentDir("C:\\w");
  EXPECT_TRUE(Run(p, matrix));
  // GetFilePath joins with m_header.strCompDir, set here directly; folder index 0 makes the path
  // C:\w\new.c.
  matrix.m_header.strCompDir = "C:\\w";
  EXPECT_EQ(matrix.GetFilePath(2), "C:\\w\\new.c");
}

// Each patched table makes ParseLineInfo throw CParseException with the same code and text instead
// of returning false.
TEST_F(LineTest, AHeaderThatDoesNotFitIsAnError) {
  const std::vector<uint8_t> good = LineTable(Header());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The patches write 32-bit words: offset 0 is the unit length and offset 6, after that length
  // and the 2-byte version, the header length; a unit length of 8 ends the unit inside the header.
  std::vector<uint8_t> longTotal = good, longHeader = good, headerAfterEnd = good;
  testsupport::set_u32(longTotal, 0, 0x1000);
  testsupport::set_u32(longHeader, 6, 0x1000);
  testsupport::set_u32(headerAfterEnd, 0, 8);
  const Case cases[] = {
      {"total length past the section", longTotal},
      {"header length past the section", longHeader},
      {"header longer than the program", headerAfterEnd},
      {"fixed fields cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
  };
  for (const auto& c : cases) {
    Sections s = Open(c.bytes);
    s.Line()->SetPosition(0);
    CLineMatrix matrix;
    ExpectThrow<CParseException>([&] { s.Line()->ParseLineInfo(matrix); }, 0x07006000, "Line program header over range");
  }
  // A file table that runs past the header: the program fails.
  LineProgram p = Header();
  // Shortening the header length by 3 cuts into the file table at the end of the header; that case
  // returns false rather than throwing.
  std::vector<uint8_t> cut = LineTable(p);
  testsupport::set_u32(cut, 6, testsupport::get_u32(cut, 6) - 3);
  Sections s = Open(cut);
  s.Line()->SetPosition(0);
  CLineMatrix matrix;
  EXPECT_FALSE(s.Line()->ParseLineInfo(matrix));
}

// Directory of a file: the compilation folder for index 0 and "..", include folder d, else the
// first include folder; joined with '\\' unless the folder ends with a separator.
TEST_F(LineTest, FilePathsFromTheFileTable) {
  // dirs are include folders 1 to 3 and files are entries 1 to 5, each with its folder index.
  LineProgram p = Header();
  p.dirs = {"inc", "..", "sub/dir/"};
  p.files = {{"a.c", 0}, {"b.h", 1}, {"c.h", 2}, {"d.h", 9}, {"e.h", 3}};
  CLineMatrix matrix;
  EXPECT_TRUE(Run(p, matrix));
  matrix.m_header.strCompDir = "C:\\w";
  EXPECT_EQ(matrix.GetFilePath(1), "C:\\w\\a.c");
  EXPECT_EQ(matrix.GetFilePath(2), "inc\\b.h");
  EXPECT_EQ(matrix.GetFilePath(3), "C:\\w\\c.h");
  // d.h names folder 9 of three, so it falls back to "inc", the first include folder.
  EXPECT_EQ(matrix.GetFilePath(4), "inc\\d.h");
  EXPECT_EQ(matrix.GetFilePath(5), "sub\\dir\\e.h");  // include folders turn '/' into '\\'
  // File numbers start at 1; 0 and 7 (past the five entries) give an empty path.
  EXPECT_EQ(matrix.GetFilePath(0), "");
  EXPECT_EQ(matrix.GetFilePath(7), "");
  matrix.m_header.strCompDir = "C:\\w\\";
  // A compilation folder that already ends in a separator gets no second one.
  EXPECT_EQ(matrix.GetFilePath(1), "C:\\w\\a.c");
  matrix.m_header.strCompDir = "./src";
  // The compilation folder keeps its '/', and only the join adds '\\'.
  EXPECT_EQ(matrix.GetFilePath(1), "./src\\a.c");
  matrix.m_header.strCompDir = "";
  // With no compilation folder only the file name remains.
  EXPECT_EQ(matrix.GetFilePath(1), "a.c");
}

TEST_F(LineTest, CopyToMapKeepsTheLastRowOfEachAddressAndLine) {
  // Trace of the program: copy; advance_line 1 and copy; special 0x20 (+2, +3); advance_pc 1
  // (scaled to 2) and copy; set_file 2, advance_pc 1 and copy.
  LineProgram p = Header();
  p.files = {{"m.c", 0}, {"n.c", 0}};
  // Rows: 0x1000 line 1, 0x1000 line 2 (same address), 0x1002 line 5, 0x1004 line 5 (same line),
  // then 0x1006 line 5 of file 2.
  p.program =
      SetAddress(0x1000) + std::vector<uint8_t>{1, 3, 1, 1, 0x20, 2, 1, 1, 4, 2, 2, 1, 1} + EndSequence();
  CLineMatrix matrix;
  EXPECT_TRUE(Run(p, matrix));
  // The folder is set after parsing; CopyToMap copies it into strCompDir, as checked below.
  matrix.SetCurrentDir("C:\\w");
  std::map<uint32_t, _SLocation> addr2loc;
  std::map<_SLocation, _SAddrRange> loc2range;
  matrix.CopyToMap(addr2loc, loc2range);
  EXPECT_EQ(matrix.m_header.strCompDir, "C:\\w");
  EXPECT_EQ(addr2loc.at(0x1000).nLine, 2u);
  EXPECT_EQ(addr2loc.at(0x1000).strFile, "C:\\w\\m.c");
  EXPECT_EQ(addr2loc.at(0x1006).strFile, "C:\\w\\n.c");
  EXPECT_EQ(loc2range.at({"m.c", 5, 0}).nStart, 0x1004u);
  EXPECT_EQ(loc2range.at({"m.c", 5, 0}).nEnd, 0x1004u);
  EXPECT_EQ(loc2range.count({"m.c", 6, 0}), 0u);
  // EmptyContent drops the rows and resets the header, pending again and with minimum instruction
  // length 16 instead of 2, but keeps the current folder.
  matrix.EmptyContent();
  EXPECT_TRUE(matrix.m_vecRows.empty());
  EXPECT_TRUE(matrix.m_header.bPending);
  EXPECT_EQ(matrix.m_header.nMinInstLength, 16);
  EXPECT_EQ(matrix.GetCurrentDir(), "C:\\w");
}

TEST_F(LineTest, RowDump) {
  LineProgram p = Header();
  // set_column 3, set_basic_block, copy, then special 0x20: the block flag shows 1 on the first
  // row and 0 on the second.
  p.program = SetAddress(0x1000) + std::vector<uint8_t>{5, 3, 7, 1, 0x20} + EndSequence();
  Sections s = Open(LineTable(p));
  s.Line()->SetPosition(0);
  std::ostringstream out;
  EXPECT_TRUE(s.Line()->Ouput(out));
  // Each row prints as tab-separated fields with the address in decimal (4096 is 0x1000), followed
  // by the file path on its own line.
  EXPECT_EQ(out.str(),
            "\tFile:1\tLine:1\tColum:3\tAddr:4096\tBlock:1\tSource:1\na.c\n"
            "\tFile:1\tLine:4\tColum:3\tAddr:4098\tBlock:0\tSource:1\na.c\n");
}

// Descending gives b.c 9, b.c 1, then a.c 5; main.c, added below, sorts before them all since "m"
// is above "b".
TEST(LocationOrder, BaseNamesDescendingThenLinesDescending) {
  std::map<_SLocation, int> keys;
  keys[{"a.c", 5, 0}] = 1;
  keys[{"b.c", 1, 0}] = 2;
  keys[{"b.c", 9, 0}] = 3;
  std::vector<int> order;
  for (const auto& [key, value] : keys) order.push_back(value);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // Folders (with either separator) and the third field take no part.
  keys[{"C:\\a\\main.c", 7, 0}] = 4;
  keys[{"D:\\b\\main.c", 7, 99}] = 5;
  keys[{"/src/main.c", 7, 0}] = 6;
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys.at({"main.c", 7, 0}), 6);
  EXPECT_EQ(keys.begin()->first.strFile, "C:\\a\\main.c");  // the key keeps its first text
}

}  // namespace
