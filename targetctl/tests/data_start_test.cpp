// Data access after the host's own start, as an IDE does it: a project opened on a copy of a
// committed program, a debug connection, and Start, which downloads the program with the
// stand-in loaders beside the host and runs it to main; the stop address the variables are
// looked up at is the one the start left. Also source steps over code the decoder refuses, and a
// download that fails inside Start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "flash_bench.h"
#include "probe_protocol.h"
#include "variable_bench.h"

namespace tctest {
namespace {

constexpr uint32_t kDownloadRefused = 0x0500E000;  // a download phase that returned false

class StartData : public VariableBench {
 protected:
  void SetUp() override {
    VariableBench::SetUp();
    CopyLoaders(host_);
    Load();
  }
  void TearDown() override {
    if (lib_ && id_) TC(DisconnectDebug)(id_);
    VariableBench::TearDown();
  }

  // A copy of the program opened as a project, and a debug connection on it (target memory
  // holds nothing of the program yet).
  int Open(const std::string& program) {
    if (id_) {
      EXPECT_EQ(TC(DisconnectDebug)(id_), 0u);
    }
    if (prj_) {
      EXPECT_EQ(TC(CloseProject)(prj_), 0u);
    }
    id_ = prj_ = 0;
    program_ = program;
    std::string path = Program(program);
    EXPECT_EQ(TC(OpenProject)(path.data(), &prj_), 0u);
    EXPECT_EQ(TC(ConnectDebug)(0, prj_, &id_, 600), 0u);
    return id_;
  }

  struct Stop {
    uint32_t nRes = 0;
    std::string file;
    int line = -1;
  };
  Stop Start() {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = "kept";
    s.nRes = TC(Start)(id_, file, &s.line, nullptr);
    s.file = file;
    return s;
  }

  // The names of one query in the host's two passes: the count, then the names.
  std::vector<std::string> Names(decltype(QueryAutoVariable)* query) {
    int count = -1;
    EXPECT_EQ(query(id_, nullptr, &count), 0u);
    if (count < 0) return {};
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(count), std::vector<char>(TC_NAME_TEXT_BYTES, 0));
    std::vector<char*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    int written = -1;
    EXPECT_EQ(query(id_, pointers.data(), &written), 0u);
    EXPECT_EQ(written, count);
    std::vector<std::string> names;
    for (const auto& b : buffers) names.emplace_back(b.data());
    return names;
  }

  int prj_ = 0;
  int id_ = 0;
};

// ---- Variables at the start's stop ----

TEST_F(StartData, GlobalsOfEveryKindAtMain) {
  Open("types");
  const Stop s = Start();
  ASSERT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, "./src\\types.c");
  EXPECT_EQ(s.line, 51);
  QueryAndWriteEveryKind(id_);
}

// main's locals live on its stack frame (DW_OP_fbreg): they are listed by name, first, and a
// query of one is the variable code with its name.
TEST_F(StartData, LocalsAtMainAreListedAndTheirReadIsRefused) {
  Open("types");
  ASSERT_EQ(Start().line, 51);
  const std::vector<std::string> locals = Names(TC(QueryLocalVariable));
  EXPECT_EQ(locals,
            (std::vector<std::string>{"local_node", "local_array", "local_point", "local_ptr", "i", "total"}));
  const std::vector<std::string> all = Names(TC(QueryAutoVariable));
  ASSERT_GT(all.size(), locals.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(locals.size())), locals);
  EXPECT_NE(std::find(all.begin(), all.end(), "g_record"), all.end());
  EXPECT_EQ(Names(TC(QueryGSVariable)), std::vector<std::string>(all.begin() + static_cast<long>(locals.size()), all.end()));
  for (const char* local : {"total", "local_point"}) {
    intptr_t handle = 0;
    EXPECT_EQ(Query(id_, local, {}, 0, &handle).result, 0x02014000u);
    EXPECT_NE(ReportHead().find(std::string("\t33636352\tRead variable data error,strName=") + local),
              std::string::npos)
        << ReportHead();
    EXPECT_EQ(handle, 0);
  }
}

// Values written while halted at main are what the program then works with; what it stores
// is what the queries at the next stop read.
TEST_F(StartData, WritesAtMainReachTheRunningProgram) {
  Open("types");
  ASSERT_EQ(Start().line, 51);
  intptr_t handle = 0;
  ASSERT_EQ(Query(id_, "g_uchar", {}, 0, &handle).result, 0u);
  ASSERT_EQ(Write(id_, "g_uchar", 0, "7", &handle), 0u);
  handle = 0;
  ASSERT_EQ(Query(id_, "g_uint", {}, 0, &handle).result, 0u);
  ASSERT_EQ(Write(id_, "g_uint", 1, "1234", &handle), 0u);
  // Line 78 "return total + s_counter;", after main's stores into the globals.
  char file[] = "types.c";
  ASSERT_EQ(TC(AddSourceBp)(id_, file, 78, nullptr), 0u);
  char stop[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  uint32_t addr = 0;
  ASSERT_EQ(TC(Excute)(id_, stop, &line, &addr), 0u);
  ASSERT_EQ(line, 78);
  const struct {
    const char* name;
    std::vector<uint32_t> path;
    const char* value;
  } after[] = {
      {"g_flags", {3}, "301"},    // count + 1
      {"g_flags", {4}, "15"},     // level = -1: a bit field's bits are read without sign
      {"g_flags2", {2}, "5"},     // mode = g_flags.mode
      {"g_points", {2, 1}, "86"},  // x = total
      {"s_counter", {}, "89"},    // 3 + total; main returns total + s_counter, 175
  };
  for (const auto& a : after) {
    SCOPED_TRACE(a.name);
    intptr_t fresh = 0;
    const Member m = Query(id_, a.name, a.path, 0, &fresh);
    EXPECT_EQ(m.result, 0u);
    EXPECT_STREQ(m.value, a.value);
  }
  EXPECT_EQ(TargetBytes(AddressOf("g_word"), 1), std::vector<uint8_t>{7}) << "g_word.b[0] = g_uchar";
  EXPECT_EQ(TargetWord(AddressOf("g_volatile")), 0x1234u) << "g_volatile = g_uint";
}

// ---- Qualified types and void pointers ----

// One variable of a qualified or pointer kind at a stop: the name queries that list it, its texts
// in both formats, a write and what it leaves in the target and in a new query.
struct KindRow {
  const char* name;
  bool local;  // listed by QueryLocalVariable, else by QueryGSVariable; QueryAutoVariable lists both
  std::vector<uint32_t> path;
  uint32_t result;  // of the queries: 0, or the refused read of a local on the stack frame
  const char* type;
  const char* dec;  // format 0
  const char* hex;  // format 1
  int valid;        // -1: left as the host gave it (a base type)
  uint8_t format;   // of the write
  const char* text;  // written; null: no write
  const char* at;    // the variable whose address (readelf) plus offset the write reaches; null: this
  uint32_t offset;
  std::vector<uint8_t> bytes;
  const char* after;  // format 0, read again
};

// A stop of a program: the start's stop at main (line 0), or a line run to from the stop before
// (from the start's stop for a program's first stop).
struct KindStop {
  const char* program;
  const char* file;
  int line;
  std::vector<KindRow> rows;
};

constexpr uint32_t kReadRefused = 0x02014000;  // a local on the stack frame (DW_OP_fbreg)

// Every qualified and pointer kind of the committed programs' DWARF (README of the fixtures):
// volatile and const volatile objects, members and elements, typedefs of them, pointers to and
// qualified pointers, void pointers (plain, const, volatile, typedef'd), pointers to functions with
// and without a result and typedefs of them, as globals, as a static local and as locals and
// parameters. A volatile type shows as the type it qualifies, as a const one does; a void pointer
// shows its address and is written as other pointers are. Rows of one stop run in order: a row
// may read what one before it wrote.
const std::vector<KindStop>& KindsOfTheFixtures() {
  static const std::vector<KindStop> stops = {
      {"types", "types.c", 0, {
          {"g_const", false, {}, 0, "int", "42", "0x0000002A", -1, 0, "43", nullptr, 0, {43, 0, 0, 0}, "43"},
          {"g_volatile", false, {}, 0, "unsigned int", "0", "0x00000000", -1, 1, "CAFE", nullptr, 0,
           {0xFE, 0xCA, 0, 0}, "51966"},
          // &g_word, then &g_word + 4
          {"g_pvoid", false, {}, 0, "void*", "-1878981640", "0x900103F8", 2, 1, "900103FC", nullptr, 0,
           {0xFC, 0x03, 0x01, 0x90}, "-1878981636"},
          {"g_msg", false, {}, 0, "char*", "-1878981768", "0x90010378", 2, 1, "90010379", nullptr, 0,
           {0x79, 0x03, 0x01, 0x90}, "-1878981767"},
          // twice, then main
          {"g_handler", false, {}, 0, "handler_t", "-1878982004", "0x9001028C", 2, 1, "9001003C", nullptr, 0,
           {0x3C, 0x00, 0x01, 0x90}, "-1878982596"},
      }},
      {"types", "types_use.c", 10, {
          {"head", true, {}, kReadRefused},  // const struct node *
      }},
      {"flow", "flow.c", 81, {
          {"fn", true, {}, kReadRefused},  // int (*)(int)
      }},
      {"qualifiers", "qualifiers.c", 0, {
          {"q_volatile", false, {}, 0, "unsigned int", "287454020", "0x11223344", -1, 1, "CAFE", nullptr, 0,
           {0xFE, 0xCA, 0, 0}, "51966"},
          {"q_const_volatile", false, {}, 0, "unsigned int", "1432778632", "0x55667788", -1, 0, "7", nullptr, 0,
           {7, 0, 0, 0}, "7"},
          {"q_vchar", false, {}, 0, "unsigned char", "118 'v'", "0x76 'v'", -1, 0, "119", nullptr, 0, {0x77},
           "119 'w'"},
          {"q_vshorts", false, {2}, 0, "short unsigned int", "2", "0x0002", 1, 0, "9", nullptr, 2, {9, 0}, "9"},
          {"q_reg", false, {}, 0, "reg32_t", "18", "0x00000012", -1, 0, "19", nullptr, 0, {19, 0, 0, 0}, "19"},
          {"q_uart", false, {}, 0, "uart", "{data=160;status=176;ctrl=[97,98,99,100];}",
           "{data=0x000000A0;status=0x000000B0;ctrl=[0x61,0x62,0x63,0x64];}", 2, 0, nullptr},
          {"q_uart", false, {1}, 0, "unsigned int", "160", "0x000000A0", 1, 1, "A5", nullptr, 0, {0xA5, 0, 0, 0},
           "165"},
          {"q_uart", false, {2}, 0, "unsigned int", "176", "0x000000B0", 1, 0, "3", nullptr, 4, {3, 0, 0, 0}, "3"},
          {"q_uart", false, {3, 3}, 0, "unsigned char", "99 'c'", "0x63 'c'", 1, 0, "100", nullptr, 10, {100},
           "100 'd'"},
          // &q_volatile: the item below it is q_volatile as the first row wrote it
          {"q_pvolatile", false, {1}, 0, "unsigned int", "51966", "0x0000CAFE", 0, 1, "BEEF", "q_volatile", 0,
           {0xEF, 0xBE, 0, 0}, "48879"},
          {"q_pvolatile", false, {}, 0, "unsigned int*", "-1878982148", "0x900101FC", 2, 1, "9001024C", nullptr, 0,
           {0x4C, 0x02, 0x01, 0x90}, "-1878982068"},
          {"q_volatile_pointer", false, {}, 0, "unsigned int*", "0", "0x00000000", 2, 1, "90010250", nullptr, 0,
           {0x50, 0x02, 0x01, 0x90}, "-1878982064"},
          // &q_seen, &q_ticks, &q_vchar, (null); each written as another address
          {"q_pvoid", false, {}, 0, "void*", "-1878982068", "0x9001024C", 2, 1, "90010250", nullptr, 0,
           {0x50, 0x02, 0x01, 0x90}, "-1878982064"},
          {"q_pcvoid", false, {}, 0, "void*", "-1878982064", "0x90010250", 2, 1, "0x9001024C", nullptr, 0,
           {0x4C, 0x02, 0x01, 0x90}, "-1878982068"},
          {"q_pvvoid", false, {}, 0, "void*", "-1878982140", "0x90010204", 2, 1, "900101FC", nullptr, 0,
           {0xFC, 0x01, 0x01, 0x90}, "-1878982148"},
          {"q_volatile_pvoid", false, {}, 0, "void*", "0", "0x00000000", 2, 0, "-1878982068", nullptr, 0,
           {0x4C, 0x02, 0x01, 0x90}, "-1878982068"},
          {"q_handle", false, {}, 0, "handle_t", "-1878982068", "0x9001024C", 2, 1, "90010204", nullptr, 0,
           {0x04, 0x02, 0x01, 0x90}, "-1878982140"},
          // tick, tock, [tick, tock], locate, tick; tick stays where the next stop needs it
          {"q_action", false, {}, 0, "function*", "-1878982596", "0x9001003C", 2, 1, "90010080", nullptr, 0,
           {0x80, 0x00, 0x01, 0x90}, "-1878982528"},
          {"q_callback", false, {}, 0, "callback_t", "-1878982528", "0x90010080", 2, 1, "9001003C", nullptr, 0,
           {0x3C, 0x00, 0x01, 0x90}, "-1878982596"},
          {"q_callbacks", false, {2}, 0, "callback_t", "-1878982528", "0x90010080", 2, 1, "9001003C", nullptr, 4,
           {0x3C, 0x00, 0x01, 0x90}, "-1878982596"},
          {"q_locate", false, {}, 0, "function*", "-1878982488", "0x900100A8", 2, 0, nullptr},
          {"q_volatile_callback", false, {}, 0, "callback_t", "-1878982596", "0x9001003C", 2, 1, "90010080", nullptr,
           0, {0x80, 0x00, 0x01, 0x90}, "-1878982528"},
          {"local_volatile", true, {}, kReadRefused},
          {"local_pvoid", true, {}, kReadRefused},
          {"local_callback", true, {}, kReadRefused},
      }},
      {"qualifiers", "qualifiers.c", 35, {
          {"s_ticks", true, {}, 0, "unsigned int", "5", "0x00000005", -1, 0, "100", nullptr, 0, {100, 0, 0, 0},
           "100"},
      }},
      {"qualifiers", "qualifiers.c", 47, {
          {"found", true, {}, kReadRefused},  // void *
      }},
  };
  return stops;
}

TEST_F(StartData, QualifiedAndVoidPointerKindsAreListedQueriedAndWritten) {
  std::string program;
  const char* lastFile = nullptr;
  int lastLine = 0;
  for (const KindStop& stop : KindsOfTheFixtures()) {
    SCOPED_TRACE(std::string(stop.program) + " " + stop.file + " " + std::to_string(stop.line));
    if (program != stop.program) {
      program = stop.program;
      Open(stop.program);
      ASSERT_EQ(Start().nRes, 0u);
      lastLine = 0;
    }
    if (stop.line != 0) {
      // Only this stop's breakpoint: the one before is taken away.
      if (lastLine != 0) {
        ASSERT_EQ(TC(DelSourceBp)(id_, const_cast<char*>(lastFile), lastLine), 0u);
      }
      ASSERT_EQ(TC(AddSourceBp)(id_, const_cast<char*>(stop.file), stop.line, nullptr), 0u);
      char file[TC_FILE_TEXT_BYTES] = {};
      int line = 0;
      uint32_t addr = 0;
      ASSERT_EQ(TC(Excute)(id_, file, &line, &addr), 0u);
      ASSERT_EQ(line, stop.line);
    }
    lastFile = stop.file;
    lastLine = stop.line;
    const std::vector<std::string> locals = Names(TC(QueryLocalVariable));
    const std::vector<std::string> globals = Names(TC(QueryGSVariable));
    const std::vector<std::string> all = Names(TC(QueryAutoVariable));
    auto listed = [](const std::vector<std::string>& names, const char* name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const KindRow& r : stop.rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(listed(locals, r.name), r.local);
      EXPECT_EQ(listed(globals, r.name), !r.local);
      EXPECT_TRUE(listed(all, r.name));
      intptr_t handle = 0;
      const Member hex = Query(id_, r.name, r.path, 1, &handle);
      EXPECT_EQ(hex.result, r.result) << ReportHead();
      if (r.result != 0) {
        EXPECT_NE(ReportHead().find(std::string("Read variable data error,strName=") + r.name), std::string::npos)
            << ReportHead();
        continue;
      }
      EXPECT_STREQ(hex.type, r.type);
      EXPECT_STREQ(hex.value, r.hex);
      EXPECT_EQ(hex.valid, r.valid);
      const Member dec = Query(id_, r.name, r.path, 0, &handle);
      EXPECT_EQ(dec.result, 0u);
      EXPECT_STREQ(dec.type, r.type);
      EXPECT_STREQ(dec.value, r.dec);
      if (r.text == nullptr) continue;
      EXPECT_EQ(Write(id_, r.name, r.format, r.text, &handle), 0u) << ReportHead();
      EXPECT_EQ(TargetBytes(AddressOf(r.at != nullptr ? r.at : r.name) + r.offset, r.bytes.size()), r.bytes);
      intptr_t fresh = 0;
      EXPECT_STREQ(Query(id_, r.name, r.path, 0, &fresh).value, r.after) << "read again from the target";
    }
  }
}

// What is written at main into volatile variables, a function pointer and a void pointer is what
// the program then works with (qualifiers.c, lines 58-73).
TEST_F(StartData, WritesIntoVolatileAndPointerVariablesReachTheRunningProgram) {
  Open("qualifiers");
  ASSERT_EQ(Start().nRes, 0u);
  const struct {
    const char* name;
    uint8_t format;
    const char* text;
  } writes[] = {
      {"q_volatile", 1, "CAFE"},
      {"q_const_volatile", 0, "7"},
      {"q_vchar", 0, "119"},
      {"q_action", 1, "90010080"},  // tock in place of tick
      {"q_pvoid", 1, "90010250"},   // &q_ticks in place of &q_seen
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    intptr_t handle = 0;
    ASSERT_EQ(Query(id_, w.name, {}, 0, &handle).result, 0u) << ReportHead();
    ASSERT_EQ(Write(id_, w.name, w.format, w.text, &handle), 0u) << ReportHead();
  }
  char file[] = "qualifiers.c";
  ASSERT_EQ(TC(AddSourceBp)(id_, file, 73, nullptr), 0u);  // return (int)q_ticks;
  char stop[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  uint32_t addr = 0;
  ASSERT_EQ(TC(Excute)(id_, stop, &line, &addr), 0u);
  ASSERT_EQ(line, 73);
  const struct {
    const char* name;
    std::vector<uint32_t> path;
    const char* value;
  } after[] = {
      {"q_uart", {1}, "51966"},       // data = q_volatile
      {"q_uart", {3, 2}, "119 'w'"},  // ctrl[1] = q_vchar
      {"q_seen", {}, "51991"},        // 7 + 0x12 + 0xCAFE
      {"q_ticks", {}, "43"},          // tick, tock, tock, tock (q_action), tick: 6 + 10 + 10 + 10 + 7
      {"q_volatile_pointer", {}, "-1878982064"},  // = q_pvoid, &q_ticks
      {"q_volatile_pvoid", {}, "-1878982128"},    // = q_locate(1), &q_uart
  };
  for (const auto& a : after) {
    SCOPED_TRACE(a.name);
    intptr_t fresh = 0;
    const Member m = Query(id_, a.name, a.path, 0, &fresh);
    EXPECT_EQ(m.result, 0u) << ReportHead();
    EXPECT_STREQ(m.value, a.value);
  }
}

// ---- Stepping over code the decoder refuses ----

// The line analysis of a source step walks the line's code to the next line's range and scans it
// for branches (and, stepping into, calls of functions with source). Line 92 of flow.c
// (0x90010380 up to line 93's first row 0x9001038e) becomes:
//   0x90010380 b_s 0x90010384   0x90010382 0x4000 (refused)   0x90010384 b_s 0x90010388
//   0x90010386 0x4000 (refused)  0x90010388 nop_s, nop_s, nop_s
// followed by line 93 as compiled, with "bl grid" at 0x90010392. The stop points: the first
// branch is the line's start (a single step), the second is run to under the assist breakpoint;
// walking the refused halfwords by 2 finds it. Stepping over ends on line 93's row; stepping
// into runs on to the call of grid (line 64, 0x90010218) and steps into it.
TEST_F(StartData, SourceStepsWalkRefusedHalfwordsByTwo) {
  Open("flow");
  using StepFn = uint32_t(int, char*, int, char*, int*, uint32_t*);
  constexpr uint32_t kLine92 = 0x90010380;
  const struct {
    const char* name;
    StepFn* step;
    int line;
    uint32_t addr;
    std::vector<uint32_t> breakpoints;  // the assist breakpoint's places, in order
    int singleSteps;
  } cases[] = {
      // b_s at the start, b_s at the goal, the three nop_s up to line 93's row.
      {"SourceStepOver", TC(SourceStepOver), 93, 0x9001038e, {kLine92 + 4}, 5},
      // b_s at the start, b_s at the goal, bl grid.
      {"SourceStepInto", TC(SourceStepInto), 64, 0x90010218, {kLine92 + 4, 0x90010392}, 3},
  };
  const uint8_t line92[14] = {0x02, 0xF0, 0x00, 0x40, 0x02, 0xF0, 0x00, 0x40, 0xE0, 0x78, 0xE0, 0x78, 0xE0, 0x78};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start().line, 85);
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    uint32_t addr = 0;
    char flow[] = "flow.c";
    ASSERT_EQ(TC(RunToCursor)(id_, flow, 92, file, &line, &addr), 0u);
    ASSERT_EQ(line, 92);
    ASSERT_EQ(TC(WriteMemory)(id_, kLine92, const_cast<uint8_t*>(line92), sizeof line92, 0), 0u);
    probe_->clear_journal();
    line = 0;
    addr = 0;
    EXPECT_EQ(c.step(id_, flow, 92, file, &line, &addr), 0u);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(addr, c.addr);
    std::vector<uint32_t> breakpoints;
    int singleSteps = 0;
    for (const sim::ProbeCall& call : probe_->journal()) {
      if (call.opcode == PROBE_OP_SET_SOFT_BP) breakpoints.push_back(LeWord(call.payload.data()));
      singleSteps += call.opcode == PROBE_OP_STEP;
    }
    EXPECT_EQ(breakpoints, c.breakpoints);
    EXPECT_EQ(singleSteps, c.singleSteps);
    std::vector<uint8_t> now(sizeof line92);
    ASSERT_EQ(TC(ReadMemory)(id_, kLine92, now.data(), sizeof line92, 0), 0u);
    EXPECT_EQ(now, std::vector<uint8_t>(line92, line92 + sizeof line92)) << "no breakpoint left in the line";
  }
}

// ---- A download that fails inside Start ----

// The download is refused by a phase: Start returns the download's code and writes no stop, the
// failure is reported with the start's records, no thread is left, and the next Start goes
// through once the fault is gone.
TEST_F(StartData, ADownloadFailureInsideStartIsItsCode) {
  struct Case {
    const char* what;
    const char* program;
    std::function<void()> fault;
    std::function<void()> repair;
    bool runsOutTheLoaderWait;
    const char* logged;  // a log line of the failing phase
    int mainLine;
  };
  auto& memory = arc_->target().memory();
  auto& core = arc_->target().core();
  const std::vector<Case> cases = {
      {"flash erase fails", "flash", [&] { memory.faults().erase_fails = true; }, [&] { memory.faults() = {}; },
       false, "【DownFlash】: nRes=0x5301,", 13},
      {"flash program fails", "flash", [&] { memory.faults().program_fails = true; }, [&] { memory.faults() = {}; },
       false, "【DownFlash】: nRes=0x5302,", 13},
      {"the loader never halts", "flash", [&] { core.never_halt = true; }, [&] { core.never_halt = false; }, true,
       "【xDownloadFlash】: bRet = False", 13},
  };
  EnableLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.program);  // the connection before and its workers are gone
    std::filesystem::remove(host_ / "debug.exp");
    const int threads = ThreadCount();
    c.fault();
    std::thread timer;
    if (c.runsOutTheLoaderWait) timer = RunOutTheWait(clock_);
    const Stop failed = Start();
    if (timer.joinable()) timer.join();
    EXPECT_EQ(failed.nRes, kDownloadRefused);
    EXPECT_EQ(failed.file, "kept");
    EXPECT_EQ(failed.line, -1);
    EXPECT_NE(ReportHead().find("\t83943424\tfnDown(&codeInfo,pParam)"), std::string::npos) << ReportHead();
    const std::string report = ReadText(host_ / "debug.exp");
    EXPECT_NE(report.find("CDebugger::StartImp"), std::string::npos) << report;
    EXPECT_NE(report.find("UINT Start"), std::string::npos) << report;
    const std::string log = AllLogs();
    EXPECT_NE(log.find(c.logged), std::string::npos);
    EXPECT_NE(log.find("]: leave Start(); nRes=0x0500e000"), std::string::npos) << log;
    EXPECT_EQ(ThreadCount(), threads);
    c.repair();
    const Stop again = Start();
    EXPECT_EQ(again.nRes, 0u);
    EXPECT_EQ(again.line, c.mainLine);
  }
}

// The program file replaced while Start downloads it: the program that runs to main is the
// version the download opened, whole in flash, or the start fails with the download's code.
TEST_F(StartData, AProgramReplacedDuringTheDownloadRunsAsOneVersionOrFails) {
  const std::shared_ptr<StartHookTarget> target = HookStarts(*probe_, arc_);
  const simarc::ElfSegment flash = BurnImage("burn-large").segments[0];
  for (const ReplacementCase& c : kReplacements) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host_ / "burn-large.elf");  // the copy the last case replaced
    Open("burn-large");
    const std::filesystem::path path = host_ / "burn-large.elf";
    bool replaced = false;
    ReplaceAtStart(*target, path, c.how, replaced);
    const Stop s = Start();
    EXPECT_TRUE(replaced);
    target->AtStart(0, {});
    if (c.burnt) {
      EXPECT_EQ(s.nRes, 0u);
      EXPECT_EQ(s.line, 42);
      EXPECT_EQ(DifferingBytes(TargetBytes(flash.vaddr, flash.memsz), SegmentBytes(flash)), 0u);
    } else {
      EXPECT_EQ(s.nRes, kDownloadRefused);
      EXPECT_EQ(s.line, -1);
    }
  }
}

// The probe refuses the write of the program's code segment into RAM: the phase fails like a
// loader's, with the same code.
TEST_F(StartData, AProbeFailureWritingTheProgramFailsTheStart) {
  Open("flow");
  const int threads = ThreadCount();  // no worker yet; a start joins the workers of the one before
  const uint32_t code = 0x90010000;  // the code segment's address (readelf)
  ASSERT_EQ(Start().line, 85);
  probe_->clear_journal();
  ASSERT_EQ(Start().line, 85);
  // The exchanges of a start up to the code segment's write.
  uint32_t before = 0;
  bool found = false;
  for (const sim::ProbeCall& call : probe_->journal()) {
    if (call.opcode == PROBE_OP_WRITE_MEM && call.param == PROBE_SPACE_MEMORY &&
        LeWord(&call.payload[PROBE_MEM_ADDRESS]) == code) {
      found = true;
      break;
    }
    ++before;
  }
  ASSERT_TRUE(found);
  probe_->clear_journal();
  probe_->script_target_answers(before);
  probe_->script({0x21, {}});
  const Stop failed = Start();
  EXPECT_EQ(failed.nRes, kDownloadRefused);
  EXPECT_EQ(failed.line, -1);
  ASSERT_GT(probe_->journal().size(), before);
  const sim::ProbeCall& refused = probe_->journal()[before];
  EXPECT_TRUE(refused.scripted);
  EXPECT_EQ(refused.opcode, PROBE_OP_WRITE_MEM);
  EXPECT_EQ(LeWord(&refused.payload[PROBE_MEM_ADDRESS]), code) << "the refused exchange is the program's write";
  EXPECT_NE(ReportHead().find("\t83943424\t"), std::string::npos) << ReportHead();
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(Start().line, 85);
}

}  // namespace
}  // namespace tctest
