// Data access seen from inside the library: a debug connection whose run state and stop address
// the test sets as run control leaves them, the variable callbacks SymBase is handed, and the
// hexadecimal reading of written values; on JtagPod against the simulated probe and ARC target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Debugger.h"
#include "Frame.h"
#include "inside_bench.h"
#include "probe_protocol.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/elf_image.h"
#include "symbase/BaseException.h"
#include "targetctl/TargetCtl.h"

namespace tctest {
namespace {

class DataInside : public InsideBench {
 protected:
  DataInside() : InsideBench("data", "types") {}
  void SetUp() override {
    InsideBench::SetUp();
    ASSERT_EQ(OpenProject(program_.data(), &prj_), 0u);
    simarc::load_segments(arc_->target(), simarc::read_elf_file(program_));
    ASSERT_EQ(ConnectDebug(0, prj_, &id_, 600), 0u);
    probe_->clear_journal();
  }
  // What run control leaves behind: the run state and the stop address.
  void Stopped(uint32_t state, uint32_t address) {
    tc::DebuggerUse d = tc::FindDebugger(id_);
    d->m_eStatus = state;
    d->m_nStopAddr = address;
  }
  // The names of one query, in the two passes a host makes.
  std::vector<std::string> Names(decltype(QueryAutoVariable)* query, uint32_t expect = 0) {
    int count = -1;
    EXPECT_EQ(query(id_, nullptr, &count), expect);
    if (expect != 0 || count < 0) return {};
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(count) + 1,
                                           std::vector<char>(TC_NAME_TEXT_BYTES, '\0'));
    std::vector<char*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    int written = -1;
    EXPECT_EQ(query(id_, pointers.data(), &written), 0u);
    EXPECT_EQ(written, count) << "both passes count the same names";
    EXPECT_EQ(buffers[static_cast<std::size_t>(count)][0], '\0') << "nothing past the count";
    std::vector<std::string> names;
    for (int i = 0; i < written; ++i) names.emplace_back(buffers[static_cast<std::size_t>(i)].data());
    return names;
  }

  int prj_ = 0;
  int id_ = 0;
};

// While the target runs (0) or is starting (0xFF) the variable exports answer 1 and touch
// nothing: no output, no handle, no probe exchange.
TEST_F(DataInside, VariablesAreRefusedWhileTheTargetRunsOrStarts) {
  for (uint32_t state : {kStateRunning, kStateUnknown}) {
    SCOPED_TRACE(state);
    Stopped(state, 0x9001003c);
    _SMemberIndex index{1, nullptr};
    char name[TC_NAME_TEXT_BYTES] = "kept", type[TC_NAME_TEXT_BYTES] = "kept";
    char value[TC_VALUE_TEXT_BYTES] = "42";
    int valid = 7;
    intptr_t handle = 0;
    EXPECT_EQ(QueryVariable(id_, const_cast<char*>("g_int"), &index, 0, name, type, value, &valid, &handle), 1u);
    EXPECT_EQ(WriteVariable(id_, const_cast<char*>("g_int"), &index, 0, name, type, value, &handle), 1u);
    EXPECT_STREQ(name, "kept");
    EXPECT_STREQ(type, "kept");
    EXPECT_STREQ(value, "42");
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(probe_->journal().empty());
  }
  Stopped(kStateBreakpoint, 0x9001003c);
  _SMemberIndex index{1, nullptr};
  char name[TC_NAME_TEXT_BYTES] = {}, type[TC_NAME_TEXT_BYTES] = {}, value[TC_VALUE_TEXT_BYTES] = {};
  int valid = 0;
  intptr_t handle = 0;
  EXPECT_EQ(QueryVariable(id_, const_cast<char*>("g_int"), &index, 0, name, type, value, &valid, &handle), 0u);
  EXPECT_STREQ(value, "-100000");
}

// Stopped in types.c's main (its first row, 0x9001003c): its six locals first, then the unit's
// globals; at an address of no unit (_start) there are none.
TEST_F(DataInside, NamesVisibleAtTheStopAddress) {
  Stopped(kStateBreakpoint, 0x9001003c);
  const std::vector<std::string> locals = Names(&QueryLocalVariable);
  EXPECT_EQ(locals,
            (std::vector<std::string>{"local_node", "local_array", "local_point", "local_ptr", "i", "total"}));
  const std::vector<std::string> globals = Names(&QueryGSVariable);
  EXPECT_NE(std::find(globals.begin(), globals.end(), "g_int"), globals.end());
  EXPECT_NE(std::find(globals.begin(), globals.end(), "g_handler"), globals.end());
  std::vector<std::string> both = locals;
  both.insert(both.end(), globals.begin(), globals.end());
  EXPECT_EQ(Names(&QueryAutoVariable), both);

  Stopped(kStateBreakpoint, 0x90010000);
  EXPECT_TRUE(Names(&QueryAutoVariable).empty());
  EXPECT_TRUE(Names(&QueryLocalVariable).empty());
}

// 0x9001033e is the padding between mark and peer_id in types_use.c's unit (readelf): the unit
// holds it, no function does. The local query answers 1 and leaves the count as the host gave
// it; the automatic query then has the unit's globals alone.
TEST_F(DataInside, ALocalQueryOutsideEveryFunctionIsPassedOn) {
  Stopped(kStateBreakpoint, 0x9001033e);
  int count = 5;
  EXPECT_EQ(QueryLocalVariable(id_, nullptr, &count), 1u);
  EXPECT_EQ(count, 5);
  const std::vector<std::string> globals = Names(&QueryGSVariable);
  EXPECT_NE(std::find(globals.begin(), globals.end(), "g_use_count"), globals.end());
  EXPECT_EQ(Names(&QueryAutoVariable), globals);
}

// Locals live on the stack frame (DW_OP_fbreg), which SymBase cannot locate: the read fails.
TEST_F(DataInside, ALocalThatCannotBeReadIsReported) {
  Stopped(kStateBreakpoint, 0x9001003c);
  _SMemberIndex index{1, nullptr};
  char name[TC_NAME_TEXT_BYTES] = {}, type[TC_NAME_TEXT_BYTES] = {}, value[TC_VALUE_TEXT_BYTES] = {};
  int valid = 0;
  intptr_t handle = 0;
  EXPECT_EQ(QueryVariable(id_, const_cast<char*>("total"), &index, 0, name, type, value, &valid, &handle),
            0x02014000u);
  EXPECT_NE(ReportHead().find("\t33636352\tRead variable data error,strName=total"), std::string::npos)
      << ReportHead();
  EXPECT_EQ(handle, 0);
}

TEST_F(DataInside, AProbeFailureReadingAVariableLeavesWithItsRecord) {
  Stopped(kStateBreakpoint, 0x9001003c);
  probe_->script({0x21, {}});
  _SMemberIndex index{1, nullptr};
  char name[TC_NAME_TEXT_BYTES] = {}, type[TC_NAME_TEXT_BYTES] = {}, value[TC_VALUE_TEXT_BYTES] = {};
  int valid = 0;
  intptr_t handle = 0;
  try {
    QueryVariable(id_, const_cast<char*>("g_int"), &index, 0, name, type, value, &valid, &handle);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x01003021u);
    const std::string out = (host_ / "probe.exp").string();
    e.OutputErrStack(out);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("pProbe->ProbeReadMemory(nAddr,nLen,pBuf)\tCDebugger::ReadVariableFun"), std::string::npos)
        << text;
  }
  EXPECT_EQ(handle, 0);
}

// The callbacks: memory and core registers; other spaces are refused with their texts.
TEST_F(DataInside, VariableCallbacksReachMemoryAndCoreRegistersOnly) {
  tc::DebuggerUse d = tc::FindDebugger(id_);
  void* probe = &d->m_usbProbe;
  arc_->target().core().set_reg(2, 0x11223344);
  arc_->target().core().set_reg(3, 0x55667788);
  char regs[8] = {};
  EXPECT_TRUE(CDebugger::ReadVariableFun(1, 2, 8, regs, probe));
  EXPECT_EQ(std::vector<uint8_t>(regs, regs + 8),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  const char word[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_TRUE(CDebugger::WriteVariableFun(1, 5, 99, word, probe));
  EXPECT_EQ(arc_->target().core().reg(5), 0x12345678u);
  EXPECT_TRUE(CDebugger::WriteVariableFun(0, 0x90018000, 4, word, probe));
  char back[4] = {};
  EXPECT_TRUE(CDebugger::ReadVariableFun(0, 0x90018000, 4, back, probe));
  EXPECT_EQ(std::memcmp(back, word, 4), 0);
  struct Refused {
    bool write;
    const char* message;
  };
  for (const Refused r :
       {Refused{false, "Error resource type to read"}, Refused{true, "Error resource type to write"}}) {
    try {
      if (r.write) CDebugger::WriteVariableFun(2, 6, 4, word, probe);
      else CDebugger::ReadVariableFun(2, 6, 4, back, probe);
      ADD_FAILURE() << "no exception";
    } catch (const CDebugException& e) {
      EXPECT_EQ(e.GetErrCode(), 0x02046000u);
      const std::string out = (host_ / "space.exp").string();
      e.OutputErrStack(out);
      std::ifstream in(out);
      std::string head;
      std::getline(in, head);
      EXPECT_NE(head.find(std::string("\t33841152\t") + r.message), std::string::npos) << head;
    }
  }
}

TEST_F(DataInside, HexadecimalValueTexts) {
  struct Case {
    const char* text;
    int result;
    uint32_t value;  // 0xDEAD: left unchanged
  };
  const Case cases[] = {
      {"1A", 0, 26},           {"0x1A", 0, 26},   {"0xff", 0, 255},       {"FFFFFFFF", 0, 0xFFFFFFFF},
      {"123456789", 0, 0x23456789}, {"", 0, 0},   {"0", 0, 0},            {"0X1A", -1, 0xDEAD},
      {"0x", -1, 0xDEAD},      {"1G", -1, 0xDEAD}, {" 1", -1, 0xDEAD},    {"-1", -1, 0xDEAD},
  };
  for (const Case& c : cases) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(CDebugger::ParseHexValue(c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(DataInside, TraceAndPrintBufferSettingsAreKept) {
  EXPECT_EQ(TraceReisters(id_, 5), 0u);
  EXPECT_EQ(SetPrintBuffer(id_, 0x90018000, 0x40), 0u);
  {
    tc::DebuggerUse d = tc::FindDebugger(id_);
    EXPECT_TRUE(d->m_bTrace);
    EXPECT_EQ(d->m_nPrintBufferAddr, 0x90018000u);
    EXPECT_EQ(d->m_nPrintBufferLen, 0x40u);
  }
  EXPECT_EQ(TraceReisters(id_, 0), 0u);
  tc::DebuggerUse d = tc::FindDebugger(id_);
  EXPECT_FALSE(d->m_bTrace);
}

}  // namespace
}  // namespace tctest
