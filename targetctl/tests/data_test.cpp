// Memory, registers, variables, source lines, listings and sizes through the delivered library,
// as a host uses them: a project opened on a copy of a committed ARC program, the program's
// segments put into the simulated target, a debug connection on probe 0 with the core halted.
// Addresses, lines and lengths come from what the ARC binutils printed for the programs.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/ini_file.h"
#include "probe_protocol.h"
#include "small_program.h"
#include "sim/arc/elf_image.h"
#include "symbase/BaseException.h"
#include "variable_bench.h"

namespace tctest {
namespace {

// A program of one unit whose compilation folder is `folder`: one line row, line 1 of "a.c" at
// 0x90000000, the line table's path therefore `folder` + "\\a.c".
std::vector<uint8_t> OneLineProgram(const std::string& folder) {
  return SmallProgram(folder, 0x90000000, {0xE0, 0x78, 0xE0, 0x78}, {{0x90000000, 1}});
}

class Data : public VariableBench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    bus_.turn_trace_on();
    Load();
  }

  // A copy of the program opened as a project, its segments in target memory, and a debug
  // connection on it.
  int Connect(const std::string& program) {
    program_ = program;
    path_ = Program(program);
    EXPECT_EQ(TC(OpenProject)(path_.data(), &prj_), 0u);
    simarc::load_segments(arc_->target(), simarc::read_elf_file(path_));
    int id = 0;
    EXPECT_EQ(TC(ConnectDebug)(0, prj_, &id, 600), 0u);
    probe_->clear_journal();
    return id;
  }

  std::string path_;
  int prj_ = 0;
};

// ---- Memory and registers ----

TEST_F(Data, MemoryAndRegistersWhileHalted) {
  const int id = Connect("types");
  uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(TC(WriteMemory)(id, 0x90018001, bytes, 6, 0), 0u);
  EXPECT_EQ(TargetBytes(0x90018001, 6), std::vector<uint8_t>(bytes, bytes + 6));
  uint8_t back[6] = {};
  EXPECT_EQ(TC(ReadMemory)(id, 0x90018001, back, 6, 0), 0u);
  EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
  // The program's own bytes: g_uint as the ELF holds it.
  uint8_t word[4] = {};
  EXPECT_EQ(TC(ReadMemory)(id, AddressOf("g_uint"), word, 4, 0), 0u);
  EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));

  // Core registers, one by one and as a run of the register space.
  EXPECT_EQ(TC(WriteCoreRegisters)(id, 0xCAFEF00D, 13), 0u);
  EXPECT_EQ(arc_->target().core().reg(13), 0xCAFEF00Du);
  arc_->target().core().set_reg(14, 0x01020304);
  uint32_t reg = 0;
  EXPECT_EQ(TC(ReadCoreRegisters)(id, &reg, 14), 0u);
  EXPECT_EQ(reg, 0x01020304u);
  uint8_t run[8] = {};
  EXPECT_EQ(TC(ReadMemory)(id, 13, run, 8, 1), 0u);
  EXPECT_EQ(std::vector<uint8_t>(run, run + 8), (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA, 4, 3, 2, 1}));

  // Auxiliary registers: the program counter (6), also through ReadMemory with space 2.
  EXPECT_EQ(TC(WriteAuxiRegisters)(id, 0x9001003c, 6), 0u);
  EXPECT_EQ(arc_->target().core().pc(), 0x9001003cu);
  reg = 0;
  EXPECT_EQ(TC(ReadAuxiRegisters)(id, &reg, 6), 0u);
  EXPECT_EQ(reg, 0x9001003cu);
  uint8_t pc[4] = {};
  EXPECT_EQ(TC(ReadMemory)(id, 6, pc, 4, 2), 0u);
  EXPECT_EQ(std::vector<uint8_t>(pc, pc + 4), (std::vector<uint8_t>{0x3c, 0x00, 0x01, 0x90}));
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
}

// The core loops at the program's own "b_s ." (0x90010038, target of itself in the listing)
// while the host reads and writes memory and registers; it keeps running throughout.
TEST_F(Data, MemoryAndRegistersWhileRunning) {
  const int id = Connect("types");
  const auto insns = arcfixture::read_insns("types");
  const auto loop = std::find_if(insns.begin(), insns.end(), [](const arcfixture::Insn& i) {
    return i.target && *i.target == i.addr && i.length == 2;
  });
  ASSERT_NE(loop, insns.end());
  ASSERT_EQ(TC(WriteAuxiRegisters)(id, loop->addr, 6), 0u);
  ASSERT_EQ(arc_->target().run(), simarc::kDone);
  for (uint32_t round = 0; round < 3; ++round) {
    uint8_t bytes[4] = {static_cast<uint8_t>(round), 0xA5, 0x5A, 0xFF};
    EXPECT_EQ(TC(WriteMemory)(id, 0x90018000, bytes, 4, 0), 0u);
    uint8_t back[4] = {};
    EXPECT_EQ(TC(ReadMemory)(id, 0x90018000, back, 4, 0), 0u);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
    EXPECT_EQ(TC(WriteCoreRegisters)(id, 0x100 + round, 20), 0u);
    uint32_t reg = 0;
    EXPECT_EQ(TC(ReadCoreRegisters)(id, &reg, 20), 0u);
    EXPECT_EQ(reg, 0x100 + round);
    uint32_t pc = 0;
    EXPECT_EQ(TC(ReadAuxiRegisters)(id, &pc, 6), 0u);
    EXPECT_EQ(pc, loop->addr);
    EXPECT_TRUE(arc_->target().core().running());
  }
}

// Two host threads on the one probe connection, one through the debugger and one straight on the
// probe, while the core runs: every exchange is whole, every answer right.
TEST_F(Data, ExchangesOfTwoThreadsOnOneConnectionDoNotMix) {
  const int id = Connect("types");
  const auto insns = arcfixture::read_insns("types");
  const auto loop = std::find_if(insns.begin(), insns.end(), [](const arcfixture::Insn& i) {
    return i.target && *i.target == i.addr && i.length == 2;
  });
  ASSERT_NE(loop, insns.end());
  ASSERT_EQ(TC(WriteAuxiRegisters)(id, loop->addr, 6), 0u);
  ASSERT_EQ(arc_->target().run(), simarc::kDone);
  const uint32_t address = AddressOf("g_uint");
  auto readMemory = TC(ReadMemory);
  auto readPc = TC(ReadAuxiRegisters2);
  int wrongWords = 0, wrongPcs = 0;
  std::thread other([&] {
    for (int i = 0; i < 300; ++i) {
      uint32_t pc = 0;
      if (readPc(0, &pc, 6) != 0 || pc != loop->addr) ++wrongPcs;
    }
  });
  for (int i = 0; i < 300; ++i) {
    uint8_t word[4] = {};
    if (readMemory(id, address, word, 4, 0) != 0 || word[0] != 0xEF || word[3] != 0xDE) ++wrongWords;
  }
  other.join();
  EXPECT_EQ(wrongWords, 0);
  EXPECT_EQ(wrongPcs, 0);
  EXPECT_TRUE(arc_->target().core().running());
}

TEST_F(Data, ProbeFailuresLeaveAsProbeExceptionsWithTheirCodes) {
  const int id = Connect("types");
  auto code = [](const std::function<void()>& call) -> uint32_t {
    try {
      call();
    } catch (const CProbeException& e) {
      return e.GetErrCode();
    }
    return 0;
  };
  uint8_t buf[4] = {9, 9, 9, 9};
  // No memory there: the target's result 0x21 is in the code.
  EXPECT_EQ(code([&] { TC(ReadMemory)(id, 0x10000000, buf, 4, 0); }), 0x01003021u);
  EXPECT_EQ(code([&] { TC(WriteMemory)(id, 0x10000000, buf, 4, 0); }), 0x01004021u);
  uint32_t reg = 0x77;
  EXPECT_EQ(code([&] { TC(ReadCoreRegisters)(id, &reg, 64); }), 0x01005021u);
  EXPECT_EQ(reg, 0u) << "a failed probe read leaves 0";
  EXPECT_EQ(code([&] { TC(WriteAuxiRegisters)(id, 1, 0x7FFF); }), 0x01008021u);
  // The MADI registers are refused by the debugger: a code, the value left as it was.
  reg = 0x77;
  EXPECT_EQ(TC(ReadMADIRegisters)(id, &reg, 1), 0x02012007u);
  EXPECT_EQ(reg, 0x77u);
  EXPECT_NE(ReportHead().find("\t33628167\tER_DEBUGGER_READ_MADIREG|ER_DETAIL_NO_IMPLEMENT"), std::string::npos)
      << ReportHead();
  EXPECT_EQ(TC(WriteMADIRegisters)(id, 1, 1), 0x02013007u);
  EXPECT_NE(ReportHead().find("ER_DEBUGGER_WRITE_MADIREG|ER_DETAIL_NO_IMPLEMENT"), std::string::npos);
}

// ---- The raw-probe exports ----

TEST_F(Data, RawProbeExportsOpenAndHaltProbeZeroOnceThenReuseIt) {
  arc_->target().core().set_reg(3, 0xFEEDBEEF);
  uint32_t reg = 0;
  ASSERT_EQ(TC(ReadCoreRegisters2)(99, &reg, 3), 0u);
  EXPECT_EQ(reg, 0xFEEDBEEFu);
  std::vector<uint8_t> ops;
  for (const auto& c : probe_->journal()) ops.push_back(c.opcode);
  EXPECT_EQ(ops, (std::vector<uint8_t>{PROBE_OP_STOP, PROBE_OP_STOP, PROBE_OP_READ_MEM}));
  probe_->clear_journal();
  ASSERT_EQ(TC(WriteAuxiRegisters2)(0, 0x90010000, 6), 0u);
  EXPECT_EQ(arc_->target().core().pc(), 0x90010000u);
  ASSERT_EQ(TC(ReadAuxiRegisters2)(0, &reg, 6), 0u);
  EXPECT_EQ(reg, 0x90010000u);
  ASSERT_EQ(TC(WriteCoreRegisters2)(0, 0x1234, 4), 0u);
  EXPECT_EQ(arc_->target().core().reg(4), 0x1234u);
  uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(TC(WriteMemory2)(0, 0x90000100, bytes, 3, 0), 0u);
  uint8_t back[3] = {};
  ASSERT_EQ(TC(ReadMemory2)(0, 0x90000100, back, 3, 0), 0u);
  EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
  EXPECT_EQ(Calls(PROBE_OP_STOP), 0u) << "the open connection is used again";
  // A debug connection shares it.
  int prj = 0, dbg = 0;
  std::string path = Program("types");
  ASSERT_EQ(TC(OpenProject)(path.data(), &prj), 0u);
  ASSERT_EQ(TC(ConnectDebug)(0, prj, &dbg, 600), 0u);
  std::size_t opens = 0;
  for (const auto& e : bus_.trace()) opens += e.op == devices::SimOp::Open && e.ok;
  EXPECT_EQ(TC(ReadCoreRegisters)(dbg, &reg, 4), 0u);
  EXPECT_EQ(reg, 0x1234u);
  std::size_t opensAfter = 0;
  for (const auto& e : bus_.trace()) opensAfter += e.op == devices::SimOp::Open && e.ok;
  EXPECT_EQ(opensAfter, opens);
}

TEST_F(Data, RawProbeFirstUseClosesAHandleWhoseHaltFails) {
  probe_->script({0x44, {}});  // the first halt is refused
  uint32_t reg = 0x55;
  try {
    TC(ReadCoreRegisters2)(0, &reg, 3);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x01005003u) << "no connection: JtagPod's null-handle result";
  }
  EXPECT_EQ(reg, 0x55u) << "a failed raw read writes nothing";
  std::size_t opened = 0, closed = 0;
  for (const auto& e : bus_.trace()) {
    opened += e.op == devices::SimOp::Open && e.ok;
    closed += e.op == devices::SimOp::Close;
  }
  EXPECT_GT(opened, 0u);
  EXPECT_EQ(opened, closed) << "the handle whose halt failed is closed";
  // The next call opens probe 0 again and works.
  arc_->target().core().set_reg(3, 7);
  EXPECT_EQ(TC(ReadCoreRegisters2)(0, &reg, 3), 0u);
  EXPECT_EQ(reg, 7u);
}

TEST_F(Data, RawProbeFailuresCarryTheirCodesAndMessages) {
  struct Case {
    const char* name;
    std::function<void()> call;
    uint32_t code;
    std::string message;
  };
  uint8_t buf[4] = {};
  uint32_t reg = 0x66;
  const std::vector<Case> cases = {
      {"ReadMemory2", [&] { TC(ReadMemory2)(0, 0x10000000, buf, 4, 0); }, 0x01003021, "ER_PROBE_READMEMORY"},
      {"WriteMemory2", [&] { TC(WriteMemory2)(0, 0x10000000, buf, 4, 0); }, 0x01004021, "ER_PROBE_WRITEMEMORY"},
      {"ReadCoreRegisters2", [&] { TC(ReadCoreRegisters2)(0, &reg, 64); }, 0x01005021, "ER_PROBE_READCOREREG"},
      {"WriteCoreRegisters2", [&] { TC(WriteCoreRegisters2)(0, 1, 64); }, 0x01006021, "ER_PROBE_WRITECOREREG"},
      {"ReadAuxiRegisters2", [&] { TC(ReadAuxiRegisters2)(0, &reg, 0x7FFF); }, 0x01007021, "ER_PROBE_READAUXIREG"},
      {"WriteAuxiRegisters2", [&] { TC(WriteAuxiRegisters2)(0, 1, 0x7FFF); }, 0x01008021, "ER_PROBE_WRITEAUXIREG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (CProbeException& e) {
      EXPECT_EQ(e.GetErrCode(), c.code);
      const std::string out = (host_ / "raw.exp").string();
      e.OutputErrStack(out);
      const std::string head = Lines(ReadText(out)).at(0);
      EXPECT_EQ(head.substr(0, 10), "TargetCtl\t") << head;
      EXPECT_NE(head.find("\t" + std::to_string(c.code) + "\t" + c.message), std::string::npos) << head;
    }
  }
  EXPECT_EQ(reg, 0x66u);
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp")) << "the raw-probe exports report nothing";
}

// ---- Variables ----

// Variables of every kind, read from target memory and written there: the value text before,
// the text written, the bytes the target then holds at the variable's address (readelf) plus
// the member's offset, and the value text read back.
TEST_F(Data, VariablesOfEveryKindAreQueriedAndWritten) {
  QueryAndWriteEveryKind(Connect("types"));
}

// A bit field is written in its bits alone; an item reached through a pointer is written where
// the pointer points.
TEST_F(Data, BitFieldsAndPointedToItemsAreWrittenInPlace) {
  const int id = Connect("types");
  const uint32_t flags = AddressOf("g_flags");
  const uint32_t before = TargetWord(flags);
  intptr_t handle = 0;
  const Member mode = Query(id, "g_flags", {2}, 0, &handle);
  ASSERT_EQ(mode.result, 0u);
  EXPECT_STREQ(mode.name, "mode");
  EXPECT_STREQ(mode.type, "unsigned int");
  EXPECT_STREQ(mode.value, "5");
  EXPECT_EQ(Write(id, "g_flags", 0, "2", &handle), 0u);
  EXPECT_EQ(TargetWord(flags), (before & ~0xEu) | (2u << 1));

  // g_head points at g_nodes[0]: its member value lives there.
  handle = 0;
  const Member value = Query(id, "g_head", {1, 1}, 0, &handle);
  ASSERT_EQ(value.result, 0u) << ReportHead();
  EXPECT_STREQ(value.value, "10");
  EXPECT_EQ(Write(id, "g_head", 0, "12", &handle), 0u);
  EXPECT_EQ(TargetWord(AddressOf("g_nodes")), 12u);
  EXPECT_EQ(TargetWord(AddressOf("g_head")), AddressOf("g_nodes")) << "the pointer itself is unchanged";
}

// Outputs the host leaves out (null) are not written; the others are.
TEST_F(Data, AQueryWithoutSomeOutputsFillsTheOthers) {
  const int id = Connect("types");
  Path path({2});
  char value[TC_VALUE_TEXT_BYTES] = {};
  intptr_t handle = 0;
  EXPECT_EQ(TC(QueryVariable)(id, const_cast<char*>("g_point"), path.get(), 0, nullptr, nullptr, value, nullptr,
                              &handle),
            0u);
  EXPECT_STREQ(value, "-4");
  char name[TC_NAME_TEXT_BYTES] = {};
  int valid = -1;
  EXPECT_EQ(TC(QueryVariable)(id, const_cast<char*>("g_point"), path.get(), 0, name, nullptr, nullptr, &valid,
                              &handle),
            0u);
  EXPECT_STREQ(name, "y");
  EXPECT_EQ(valid, 0) << "y is the last member";
}

TEST_F(Data, AHandedBackHandleReusesTheVariableWithoutReadingAgain) {
  const int id = Connect("types");
  intptr_t handle = 0;
  ASSERT_EQ(Query(id, "g_record", {1}, 0, &handle).result, 0u);
  ASSERT_NE(handle, 0);
  const std::size_t reads = Calls(PROBE_OP_READ_MEM);
  EXPECT_GT(reads, 0u);
  const Member second = Query(id, "g_record", {2}, 0, &handle);
  EXPECT_EQ(second.result, 0u);
  EXPECT_EQ(Calls(PROBE_OP_READ_MEM), reads) << "no new read";
  // Another handle looks the variable up and reads it again.
  intptr_t other = 0;
  EXPECT_EQ(Query(id, "g_record", {2}, 0, &other).result, 0u);
  EXPECT_GT(Calls(PROBE_OP_READ_MEM), reads);
}

// A handle is the address of the last variable; once it is freed a new variable may get the same
// address. A stale handle given with another name is not taken for that variable.
TEST_F(Data, AStaleHandleOfAnotherVariableIsNotReused) {
  const int id = Connect("types");
  for (int round = 0; round < 4; ++round) {
    intptr_t first = 0;
    ASSERT_EQ(Query(id, "g_int", {}, 0, &first).result, 0u);
    intptr_t second = 0;
    ASSERT_EQ(Query(id, "g_uint", {}, 0, &second).result, 0u);
    // The old handle of g_int, which may now be g_uint's address.
    EXPECT_STREQ(Query(id, "g_int", {}, 0, &first).value, "-100000");
    EXPECT_EQ(Write(id, "g_int", 0, "-100000", &first), 0u);
    EXPECT_EQ(TargetWord(AddressOf("g_uint")), 0xDEADBEEFu) << "g_uint is not written";
  }
}

TEST_F(Data, VariableFailuresAreTheQueryCodeWithTheName) {
  const int id = Connect("types");
  intptr_t handle = 0;
  Member m = Query(id, "no_such", {}, 0, &handle);
  EXPECT_EQ(m.result, 0x02014000u);
  EXPECT_NE(ReportHead().find("\t33636352\tThe query variable don't exist,strName=no_such"), std::string::npos)
      << ReportHead();
  EXPECT_EQ(handle, 0);
  // A null member index: the variable was found and read, and its handle is already given.
  char name[TC_NAME_TEXT_BYTES] = {}, type[TC_NAME_TEXT_BYTES] = {}, value[TC_VALUE_TEXT_BYTES] = {};
  int valid = -1;
  EXPECT_EQ(TC(QueryVariable)(id, const_cast<char*>("g_int"), nullptr, 0, name, type, value, &valid, &handle),
            0x02014000u);
  EXPECT_NE(ReportHead().find("No variable index information appointment,strName=g_int"), std::string::npos);
  EXPECT_NE(handle, 0);
  EXPECT_STREQ(value, "");
  // An item longer than the 16-byte write buffer is not written.
  handle = 0;
  ASSERT_EQ(Query(id, "g_record", {}, 0, &handle).result, 0u);
  const auto record = TargetBytes(AddressOf("g_record"), 60);
  EXPECT_EQ(Write(id, "g_record", 0, "1", &handle), 0x02014000u);
  EXPECT_NE(ReportHead().find("\t33636352\tWrite variable data error,strName=g_record"), std::string::npos)
      << ReportHead();
  EXPECT_EQ(TargetBytes(AddressOf("g_record"), 60), record);
  // A path past the last element is the query's code, not an exception out of the export.
  handle = 0;
  m = Query(id, "g_matrix", {4}, 0, &handle);
  EXPECT_EQ(m.result, 0x02014000u);
  EXPECT_NE(ReportHead().find("\t33636352\tMember index over range"), std::string::npos) << ReportHead();
  const std::string report = ReadText(host_ / "debug.exp");
  EXPECT_NE(report.find("CDebugger::QueryVariableImp"), std::string::npos) << report;
  EXPECT_NE(report.find("UINT QueryVariable"), std::string::npos) << report;
}

// Writes that are refused change nothing in the target: another format, and texts that do not
// parse (a decimal text without digits, a hexadecimal text with another character).
TEST_F(Data, RefusedWritesChangeNothing) {
  const int id = Connect("types");
  const uint32_t address = AddressOf("g_int");
  const auto before = TargetBytes(address, 4);
  struct Case {
    uint8_t format;
    const char* text;
  };
  for (const Case& c : {Case{2, "5"}, Case{0, "abc"}, Case{0, ""}, Case{1, "0X1A"}, Case{1, "12G4"}, Case{1, "0x"}}) {
    SCOPED_TRACE(c.text);
    intptr_t handle = 0;
    ASSERT_EQ(Query(id, "g_int", {}, 0, &handle).result, 0u);
    const intptr_t given = handle;
    probe_->clear_journal();
    EXPECT_EQ(Write(id, "g_int", c.format, c.text, &handle), 1u);
    EXPECT_EQ(handle, given);
    EXPECT_EQ(Calls(PROBE_OP_WRITE_MEM), 0u);
    EXPECT_EQ(TargetBytes(address, 4), before);
  }
  // The hexadecimal reading, digit by digit and modulo 2^32.
  struct Hex {
    const char* text;
    uint32_t value;
  };
  for (const Hex& h : {Hex{"1A", 26}, Hex{"0x1A", 26}, Hex{"0xff", 255}, Hex{"123456789", 0x23456789}}) {
    SCOPED_TRACE(h.text);
    intptr_t handle = 0;
    ASSERT_EQ(Query(id, "g_int", {}, 0, &handle).result, 0u);
    EXPECT_EQ(Write(id, "g_int", 1, h.text, &handle), 0u);
    EXPECT_EQ(TargetWord(address), h.value);
  }
}

// ---- Source lines ----

// Both forms give a line's range as the line table has it: the address of the line's last row.
TEST_F(Data, RangeOfASourceLineInBothForms) {
  const int id = Connect("types");
  std::map<uint32_t, uint32_t> last;  // line -> address of its last row in types.c
  for (const auto& r : arcfixture::read_rows("types"))
    if (!r.end && r.file == "types.c") last[*r.line] = r.addr;
  ASSERT_FALSE(last.empty());
  char file[] = "types.c";
  for (const auto& [line, address] : last) {
    SCOPED_TRACE(line);
    uint32_t start = 1, end = 1;
    EXPECT_EQ(TC(GetDasmFromSource)(0, prj_, file, static_cast<int>(line), &start, &end), 0u);
    EXPECT_EQ(start, address);
    EXPECT_EQ(end, address);
    start = end = 1;
    EXPECT_EQ(TC(GetDasmFromSource)(id, 0, file, static_cast<int>(line), &start, &end), 0u);
    EXPECT_EQ(start, address);
    EXPECT_EQ(end, address);
  }
  // Line 52 has no code: the project's code, reported; the debugger form answers 2.
  uint32_t start = 1, end = 1;
  EXPECT_EQ(TC(GetDasmFromSource)(0, prj_, file, 52, &start, &end), 0x03003000u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_NE(ReportHead().find("\t50343936\t"), std::string::npos);
  start = end = 1;
  EXPECT_EQ(TC(GetDasmFromSource)(id, 0, file, 52, &start, &end), 2u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
}

TEST_F(Data, SourceLineOfAnAddressInBothForms) {
  const int id = Connect("types");
  // Rows of one address keep the last row's line.
  std::map<uint32_t, uint32_t> lineAt;
  for (const auto& r : arcfixture::read_rows("types"))
    if (!r.end) lineAt[r.addr] = *r.line;
  for (int debugId : {0, id}) {
    for (const auto& [address, line] : lineAt) {
      SCOPED_TRACE(address);
      char file[TC_FILE_TEXT_BYTES] = {};
      int got = -1;
      ASSERT_EQ(TC(GetSourceFromDasm)(debugId, debugId ? 0 : prj_, address, file, &got), 0u);
      EXPECT_EQ(got, static_cast<int>(line));
      const std::string path = file;
      EXPECT_TRUE(path.ends_with("types.c") || path.ends_with("types_use.c")) << path;
    }
  }
  char file[TC_FILE_TEXT_BYTES] = "kept";
  int line = -1;
  // _start has no line rows.
  EXPECT_EQ(TC(GetSourceFromDasm)(0, prj_, 0x90010000, file, &line), 0x03002000u);
  EXPECT_STREQ(file, "kept");
  EXPECT_EQ(line, 0);
  line = -1;
  EXPECT_EQ(TC(GetSourceFromDasm)(id, 0, 0x90010000, file, &line), 0x03002000u);
  EXPECT_STREQ(file, "kept");
  EXPECT_EQ(line, 0);
  EXPECT_NE(ReportHead().find("Cann't find source file through given address"), std::string::npos);
}

// A file name longer than the host's 260-byte buffer is cut at 259 characters and terminated.
TEST_F(Data, LongFileNamesAreCutToTheHostsBuffer) {
  const std::string folder(300, 'd');
  const auto bytes = OneLineProgram(folder);
  const std::filesystem::path program = host_ / "long.elf";
  WriteText(program, std::string(bytes.begin(), bytes.end()));
  std::string path = program.string();
  int prj = 0;
  ASSERT_EQ(TC(OpenProject)(path.data(), &prj), 0u) << ReadText(host_ / "debug.exp");
  int id = 0;
  ASSERT_EQ(TC(ConnectDebug)(0, prj, &id, 600), 0u);
  const std::string whole = folder + "\\a.c";
  for (int debugId : {0, id}) {
    char file[TC_FILE_TEXT_BYTES + 8];
    std::memset(file, 'x', sizeof file);
    int line = 0;
    ASSERT_EQ(TC(GetSourceFromDasm)(debugId, debugId ? 0 : prj, 0x90000000, file, &line), 0u);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(std::string(file), whole.substr(0, TC_FILE_TEXT_BYTES - 1));
    EXPECT_EQ(file[TC_FILE_TEXT_BYTES], 'x') << "nothing past the buffer";
  }
}

// Line 51 (main's first) is followed by three lines without code, then line 55: the range runs
// to line 55's row; Ex2 ends it at the start of the instruction before that row (objdump).
TEST_F(Data, RangesExtendedToTheNextLineWithCode) {
  const int id = Connect("types");
  EnableLog();
  char file[] = "types.c";
  uint32_t start = 0, end = 0;
  ASSERT_EQ(TC(GetDasmFromSourceEx1)(0, prj_, file, 51, &start, &end), 0u);
  EXPECT_EQ(start, 0x9001003cu);
  EXPECT_EQ(end, 0x90010048u);
  const std::string log = AllLogs();
  for (int line : {52, 53, 54, 55})
    EXPECT_NE(log.find("enter GetDasmFromSource(); nDebugID=0, nPrjID=" + std::to_string(prj_) +
                       ", pStrFile=types.c, nLine=" + std::to_string(line)),
              std::string::npos)
        << line;
  EXPECT_EQ(log.find("nLine=56"), std::string::npos) << "the search ends at the first line with code";
  EXPECT_NE(ReportHead().find("\t50343936\t"), std::string::npos) << "the failure of line 54 is reported";

  const auto insns = arcfixture::read_insns("types");
  const auto last = std::find_if(insns.begin(), insns.end(),
                                 [](const arcfixture::Insn& i) { return i.addr + i.length == 0x90010048u; });
  ASSERT_NE(last, insns.end());
  start = end = 0;
  ASSERT_EQ(TC(GetDasmFromSourceEx2)(id, 0, file, 51, &start, &end), 0u);
  EXPECT_EQ(start, 0x9001003cu);
  EXPECT_EQ(end, last->addr);
  // Without a debug connection the code cannot be read.
  start = end = 7;
  EXPECT_EQ(TC(GetDasmFromSourceEx2)(0, prj_, file, 51, &start, &end), TC_NO_DEBUGGER);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(end, 7u);
  // A line whose range is empty (the last line with code: no line after it has any) is written
  // as Ex1 gives it.
  start = end = 7;
  EXPECT_EQ(TC(GetDasmFromSourceEx2)(0, prj_, file, 79, &start, &end), 0u);
  EXPECT_EQ(start, 0x90010228u);
  EXPECT_EQ(end, 0x90010228u);
}

// Ex2 over code the decoder refuses (0x4000 measures 0: the walk advances by 2 and ends) and
// over code that cannot be read (the Ex1 range stands).
TEST_F(Data, TheInstructionWalkAlwaysEnds) {
  const int id = Connect("types");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    uint32_t end;
  };
  const std::vector<Case> cases = {
      {"refused words",
       [&] {
         std::vector<uint8_t> refused;
         for (int i = 0; i < 6; ++i) refused.insert(refused.end(), {0x00, 0x40});
         ASSERT_EQ(TC(WriteMemory)(id, 0x9001003c, refused.data(), 12, 0), 0u);
       },
       0x90010046},
      {"failed read", [&] { probe_->script({0x21, {}}); }, 0x90010048},
  };
  char file[] = "types.c";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    uint32_t start = 0, end = 0;
    ASSERT_EQ(TC(GetDasmFromSourceEx2)(id, 0, file, 51, &start, &end), 0u);
    EXPECT_EQ(start, 0x9001003cu);
    EXPECT_EQ(end, c.end);
  }
}

// ---- Listings ----

TEST_F(Data, ListingsInBothFormsAndTheirFailuresPassedOn) {
  const int id = Connect("types");
  std::vector<char> project(4096, '\x7f'), debugger(4096, '\x7f');
  ASSERT_EQ(TC(DisassemblyPrjToMem)(0, prj_, project.data(), 0x9001003c, 0x90010041), 0u);
  ASSERT_EQ(TC(DisassemblyPrjToMem)(id, 0, debugger.data(), 0x9001003c, 0x90010041), 0u);
  EXPECT_EQ(project, debugger);
  EXPECT_EQ(std::string(project.data(), 12), "0x9001003C:\t");
  const std::string listing = (host_ / "types.dasm").string();
  char path[512];
  std::snprintf(path, sizeof path, "%s", listing.c_str());
  ASSERT_EQ(TC(DisassemblyPrjToFile)(0, prj_, path), 0u);
  const std::string fromProject = ReadText(listing);
  std::filesystem::remove(listing);
  ASSERT_EQ(TC(DisassemblyPrjToFile)(id, 0, path), 0u);
  EXPECT_EQ(ReadText(listing), fromProject);
  EXPECT_NE(fromProject.find("9001003"), std::string::npos);
  // A listing that cannot be written: the project's code in both forms.
  char bad[512];
  std::snprintf(bad, sizeof bad, "%s", (host_ / "no-folder" / "x.dasm").string().c_str());
  const uint32_t code = TC(DisassemblyPrjToFile)(0, prj_, bad);
  EXPECT_NE(code, 0u);
  const std::string head = ReportHead();
  std::filesystem::remove(host_ / "debug.exp");
  EXPECT_EQ(TC(DisassemblyPrjToFile)(id, 0, bad), code);
  EXPECT_EQ(ReportHead(), head);
}

// ---- Sizes of an ELF file ----

TEST_F(Data, CodeAndDataSizesFromTheProgramHeaders) {
  // types: code segment 0x380 bytes (R E), data segment 0x130 bytes in memory (RW); the last
  // section that is only allocated is .rodata, 0xc bytes (readelf).
  const auto headers = arcfixture::read_headers("types");
  uint32_t code = 0, data = 0, rodata = 0;
  for (const auto& s : headers.segments) (s.flags == "RE" ? code : data) += s.memsz;
  for (const auto& s : headers.sections)
    if (s.flags == "A") rodata = s.size;
  ASSERT_EQ(code, 0x380u);
  ASSERT_EQ(data, 0x130u);
  ASSERT_EQ(rodata, 0xcu);
  std::string path = Program("types");
  uint32_t codeSize = 0, dataSize = 0;
  EXPECT_EQ(TC(GetCodeSize)(path.data(), &codeSize, &dataSize), 0u);
  EXPECT_EQ(codeSize, code);
  EXPECT_EQ(dataSize, data);
  EXPECT_EQ(TC(GetVeskCodeSize)(path.data(), &codeSize, &dataSize), 0u);
  EXPECT_EQ(codeSize, code + rodata);
  EXPECT_EQ(dataSize, data);
  // A null path; a file that does not open: 3, nothing written, nothing reported.
  codeSize = dataSize = 5;
  EXPECT_EQ(TC(GetCodeSize)(nullptr, &codeSize, &dataSize), TC_NULL_ELF_PATH);
  std::string missing = (host_ / "missing.elf").string();
  EXPECT_EQ(TC(GetCodeSize)(missing.data(), &codeSize, &dataSize), 3u);
  EXPECT_EQ(TC(GetVeskCodeSize)(missing.data(), &codeSize, &dataSize), 3u);
  EXPECT_EQ(codeSize, 5u);
  EXPECT_EQ(dataSize, 5u);
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
}

// ---- The password word ----

TEST_F(Data, PasswordWordFromTheTextAndTheKeySetting) {
  EnableLog();
  const std::string logBefore = AllLogs();
  struct Case {
    const char* text;
    uint32_t word;
  };
  // Key "VESK": K0 'V' 0x56, K1 'E' 0x45, K2 'S' 0x53, K3 'K' 0x4B.
  const std::vector<Case> cases = {
      {"", 0x4B534556},
      {"ABCDEFGH", 0xDADECCD9},    // 0x4B+'G'+'H', 0x53+'E'+'F', 0x45+'C'+'D', 0x56+'A'+'B'
      {"ABCDEFGHWXYZ", 0xDADECCD9},  // the characters after the eighth do not count
      {"A", 0x4B534597},
      {"\xff\xff\xff\xff\xff\xff\xff\xff", 0x49514354},  // sums modulo 256
  };
  for (const Case& c : cases) {
    uint32_t word = 0;
    EXPECT_EQ(TC(Qm_Password2DWORD)(const_cast<char*>(c.text), &word), 0u);
    EXPECT_EQ(word, c.word) << c.text;
  }
  uint32_t word = 0;
  EXPECT_EQ(TC(Qm_Password2DWORD)(nullptr, &word), 0u);
  EXPECT_EQ(word, 0x4B534556u) << "a null text counts as empty";
  EXPECT_EQ(AllLogs(), logBefore) << "no log lines";
  // The key comes from the settings; only four upper-case letters count.
  ASSERT_TRUE(platform::ini_write_string((host_ / "ApiDLL.ini").string(), "KTIDE_DEBUG", "PasswordKey", "ABCD"));
  EXPECT_EQ(TC(Qm_Password2DWORD)(const_cast<char*>(""), &word), 0u);
  EXPECT_EQ(word, 0x44434241u);
  for (const char* bad : {"abcd", "ABC", "ABCDE", "AB1D"}) {
    ASSERT_TRUE(platform::ini_write_string((host_ / "ApiDLL.ini").string(), "KTIDE_DEBUG", "PasswordKey", bad));
    EXPECT_EQ(TC(Qm_Password2DWORD)(const_cast<char*>(""), &word), 0u);
    EXPECT_EQ(word, 0x4B534556u) << bad;
  }
}

// ---- Unknown ids ----

// An id that no connection or project has: the export layer's code, outputs untouched, nothing
// sent to the probe, nothing reported.
TEST_F(Data, UnknownIdsTouchNothing) {
  std::string path = Program("types");
  int prj = 0;
  ASSERT_EQ(TC(OpenProject)(path.data(), &prj), 0u);
  probe_->clear_journal();
  int i = 11;
  uint32_t u = 0x1234, v = 0x5678;
  intptr_t param = 0x99;
  char text[TC_VALUE_TEXT_BYTES] = "kept";
  char* names[1] = {text};
  uint8_t buf[4] = {1, 2, 3, 4};
  char file[] = "types.c";
  Path index({});
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t code;
  };
  const int bad = 9;
  const std::vector<Case> cases = {
      {"QueryVariable", [&] { return TC(QueryVariable)(bad, file, index.get(), 0, text, text, text, &i, &param); },
       TC_NO_DEBUGGER},
      {"WriteVariable", [&] { return TC(WriteVariable)(bad, file, index.get(), 0, text, text, text, &param); },
       TC_NO_DEBUGGER},
      {"QueryAutoVariable", [&] { return TC(QueryAutoVariable)(bad, names, &i); }, TC_NO_DEBUGGER},
      {"QueryLocalVariable", [&] { return TC(QueryLocalVariable)(bad, names, &i); }, TC_NO_DEBUGGER},
      {"QueryGSVariable", [&] { return TC(QueryGSVariable)(bad, names, &i); }, TC_NO_DEBUGGER},
      {"GetDasmFromSource", [&] { return TC(GetDasmFromSource)(bad, prj, file, 51, &u, &v); }, TC_NO_DEBUGGER},
      {"GetDasmFromSourceEx1", [&] { return TC(GetDasmFromSourceEx1)(bad, prj, file, 51, &u, &v); }, TC_NO_DEBUGGER},
      {"GetDasmFromSourceEx2", [&] { return TC(GetDasmFromSourceEx2)(bad, prj, file, 51, &u, &v); }, TC_NO_DEBUGGER},
      {"GetSourceFromDasm", [&] { return TC(GetSourceFromDasm)(bad, prj, 0x9001003c, text, &i); }, TC_NO_DEBUGGER},
      {"DisassemblyPrjToFile", [&] { return TC(DisassemblyPrjToFile)(bad, prj, file); }, TC_NO_DEBUGGER},
      {"DisassemblyPrjToMem", [&] { return TC(DisassemblyPrjToMem)(bad, prj, text, 0x9001003c, 0x9001003c); },
       TC_NO_DEBUGGER},
      {"TraceReisters", [&] { return TC(TraceReisters)(bad, 1); }, TC_NO_DEBUGGER},
      {"SetPrintBuffer", [&] { return TC(SetPrintBuffer)(bad, 0x90000000, 16); }, TC_NO_DEBUGGER},
      {"ReadMemory", [&] { return TC(ReadMemory)(bad, 0x90000000, buf, 4, 0); }, TC_NO_DEBUGGER},
      {"WriteMemory", [&] { return TC(WriteMemory)(bad, 0x90000000, buf, 4, 0); }, TC_NO_DEBUGGER},
      {"ReadCoreRegisters", [&] { return TC(ReadCoreRegisters)(bad, &u, 2); }, TC_NO_DEBUGGER},
      {"ReadAuxiRegisters", [&] { return TC(ReadAuxiRegisters)(bad, &u, 2); }, TC_NO_DEBUGGER},
      {"ReadMADIRegisters", [&] { return TC(ReadMADIRegisters)(bad, &u, 2); }, TC_NO_DEBUGGER},
      {"WriteCoreRegisters", [&] { return TC(WriteCoreRegisters)(bad, 5, 2); }, TC_NO_DEBUGGER},
      {"WriteAuxiRegisters", [&] { return TC(WriteAuxiRegisters)(bad, 5, 2); }, TC_NO_DEBUGGER},
      {"WriteMADIRegisters", [&] { return TC(WriteMADIRegisters)(bad, 5, 2); }, TC_NO_DEBUGGER},
      // The project forms with a project id never given out.
      {"GetDasmFromSource/0", [&] { return TC(GetDasmFromSource)(0, bad, file, 51, &u, &v); }, TC_NO_PROJECT},
      {"GetDasmFromSourceEx1/0", [&] { return TC(GetDasmFromSourceEx1)(0, bad, file, 51, &u, &v); }, TC_NO_PROJECT},
      {"GetDasmFromSourceEx2/0", [&] { return TC(GetDasmFromSourceEx2)(0, bad, file, 51, &u, &v); }, TC_NO_PROJECT},
      {"GetSourceFromDasm/0", [&] { return TC(GetSourceFromDasm)(0, bad, 0x9001003c, text, &i); }, TC_NO_PROJECT},
      {"DisassemblyPrjToFile/0", [&] { return TC(DisassemblyPrjToFile)(0, bad, file); }, TC_NO_PROJECT},
      {"DisassemblyPrjToMem/0", [&] { return TC(DisassemblyPrjToMem)(0, bad, text, 0x9001003c, 0x9001003c); },
       TC_NO_PROJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(i, 11);
  EXPECT_EQ(u, 0x1234u);
  EXPECT_EQ(v, 0x5678u);
  EXPECT_EQ(param, 0x99);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
  EXPECT_FALSE(std::filesystem::exists(host_ / "types.c"));
  EXPECT_TRUE(probe_->journal().empty());
}

// ---- Log lines ----

TEST_F(Data, LogLinesCarryTheOutputs) {
  const int id = Connect("types");
  EnableLog();
  uint8_t buf[10] = {};
  ASSERT_EQ(TC(ReadMemory)(id, AddressOf("g_uint"), buf, 10, 0), 0u);
  char ptr[32];
  std::snprintf(ptr, sizeof ptr, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(buf));
  std::string log = AllLogs();
  EXPECT_NE(log.find("]: leave ReadMemory(); nRes=0x00000000, pBuf=" + std::string(ptr) +
                     "\n\t*pBuf=EF BE AD DE F9 FF FF FF \n"),
            std::string::npos)
      << log;
  uint32_t reg = 0;
  ASSERT_EQ(TC(WriteAuxiRegisters)(id, 0x9001003c, 6), 0u);
  ASSERT_EQ(TC(ReadAuxiRegisters)(id, &reg, 6), 0u);
  log = AllLogs();
  EXPECT_NE(
      log.find("]: enter ReadAuxiRegisters(); nDebugID=" + std::to_string(id) + ", *pReg=0x00000000, nIndex=6\n["),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("]: leave ReadAuxiRegisters(); nRes=0x00000000, *pReg=0x9001003c\n"), std::string::npos);
  char file[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  ASSERT_EQ(TC(GetSourceFromDasm)(0, prj_, 0x9001003c, file, &line), 0u);
  log = AllLogs();
  EXPECT_NE(log.find("]: leave GetSourceFromDasm(); nRes=0x00000000, nDebugID=0, nPrjID=" + std::to_string(prj_) +
                     ", nAddr=0x9001003c, pSrcFile=" + std::string(file) + ", Line=51\n"),
            std::string::npos)
      << log;
  intptr_t handle = 0;
  ASSERT_EQ(Query(id, "g_int", {}, 0, &handle).result, 0u);
  log = AllLogs();
  EXPECT_NE(log.find("]: leave QueryVariable(); nRes=0x00000000, pName=g_int, "), std::string::npos) << log;
  EXPECT_NE(log.find(", pSubType=int, pSubValue=-100000, Validate="), std::string::npos) << log;
  uint32_t codeSize = 0, dataSize = 0;
  ASSERT_EQ(TC(GetCodeSize)(path_.data(), &codeSize, &dataSize), 0u);
  log = AllLogs();
  EXPECT_NE(log.find("]: leave GetCodeSize(); nRes=0x00000000, pStrElf=" + path_ + ", CodeSize=896, DataSize=304\n"),
            std::string::npos)
      << log;
  ASSERT_EQ(TC(TraceReisters)(id, 1), 0u);
  ASSERT_EQ(TC(SetPrintBuffer)(id, 0x90018000, 64), 0u);
  log = AllLogs();
  EXPECT_NE(log.find("]: enter SetPrintBuffer(); nDebugID=" + std::to_string(id) + ", nAddr=0x90018000, nLen=64\n["),
            std::string::npos);
  EXPECT_NE(log.find("]: leave SetPrintBuffer(); nRes=0x00000000\n"), std::string::npos);
}

}  // namespace
}  // namespace tctest
