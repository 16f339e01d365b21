// Devices and the debug connection through the delivered library, against the simulated probe
// and ARC target with JtagPod underneath.
#include <algorithm>
#include <set>

#include "bench.h"
#include "leak_check_off.h"
#include "symbase/BaseException.h"

namespace tctest {
namespace {

using devices::SimOp;

// Fixture for the device and connection tests: each test starts with the library loaded and the
// bus tracing, so OpenHandles can rebuild the set of open handles from every operation since the
// load.
class Devices : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    // The trace is turned on before Load so the opens made while loading are recorded too;
    // OpenHandles replays the whole trace and would miss them otherwise.
    bus_.turn_trace_on();
    Load();
  }
  // Handles of the bus that are open now.
  std::set<devices::Handle> OpenHandles() const {
    // The trace keeps only the first operations; once any are dropped, a later Close could be
    // missing and the replay would report handles that are already closed.
    EXPECT_EQ(bus_.trace_dropped(), 0u) << "the trace holds only the first operations";
    std::set<devices::Handle> open;
    // Replay in order: each successful Open adds its handle and any Close removes it. For example,
    // Open of 3 (ok), Open of 4 (failed), Close of 3 leaves the set empty.
    for (const auto& e : bus_.trace()) {
      if (e.op == SimOp::Open && e.ok) open.insert(e.handle);
      if (e.op == SimOp::Close) open.erase(e.handle);
    }
    return open;
  }
  // The opcodes of the commands the simulated probe received, in journal order; tests clear the
  // journal first to see only their own commands.
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> ops;
    for (const auto& call : probe_->journal()) ops.push_back(call.opcode);
    return ops;
  }
  // Opens the "flow" program as a project; a failed open is only an EXPECT failure, and the id
  // then stays 0.
  int Project() {
    const std::string path = Program("flow");
    int id = 0;
    EXPECT_EQ(TC(OpenProject)(const_cast<char*>(path.c_str()), &id), 0u);
    return id;
  }
  // Search, query and open probe 0 through the device map, as a host does.
  void OpenProbeZero() {
    int n = 0;
    ASSERT_EQ(TC(SearchValidDeviceNum)(600, &n), 0u);
    // Index 0, no model or name yet, kind 1 and state 0; QueryValidDeviceInfo fills the model,
    // name and state from the search.
    _SDevInfo record{0, nullptr, nullptr, 1, 0};
    ASSERT_EQ(TC(QueryValidDeviceInfo)(&record, 1), 0u);
    int dev = 0;
    ASSERT_EQ(TC(OpenDevice)(&record, &dev), 0u);
    // The first device opened gets id 1.
    ASSERT_EQ(dev, 1);
  }
  // Connects debug device 0 with type 600 to the project; the id stays 0 if ConnectDebug does not
  // set it.
  int Connect(int prj) {
    int id = 0;
    EXPECT_EQ(TC(ConnectDebug)(0, prj, &id, 600), 0u);
    return id;
  }
};

// With a second probe on the bus, the count is 2 for each type tried, so the type does not filter
// the search.
TEST_F(Devices, SearchCountsEveryProbeWhateverTheType) {
  auto second = std::make_shared<sim::JtagProbe>();
  second->attach_usb(bus_, "\\\\?\\usb#vid_0b6a&pid_5346#5&1a2b3c&0&3#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
  for (int type : {600, 1, 100}) {
    int n = -1;
    EXPECT_EQ(TC(SearchValidDeviceNum)(type, &n), 0u);
    EXPECT_EQ(n, 2) << type;
  }
}

TEST_F(Devices, QueryFillsTheRecordsFromTheLastSearch) {
  // Before any search, both records come back absent with "Unknow" strings, while their index and
  // kind are left as the caller gave them.
  _SDevInfo records[2] = {{0, nullptr, nullptr, 9, 0}, {5, nullptr, nullptr, 9, 0}};
  EXPECT_EQ(TC(QueryValidDeviceInfo)(records, 2), 0u);
  for (const _SDevInfo& r : records) {
    EXPECT_STREQ(r.model, "Unknow");
    EXPECT_STREQ(r.name, "Unknow");
    EXPECT_EQ(r.state, TC_DEV_STATE_ABSENT);
  }
  int n = 0;
  ASSERT_EQ(TC(SearchValidDeviceNum)(600, &n), 0u);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(TC(QueryValidDeviceInfo)(records, 2), 0u);
  EXPECT_STREQ(records[0].model, "Zo600");
  EXPECT_STREQ(records[0].name, "Tarnwell Zo600 Probe");
  EXPECT_EQ(records[0].state, TC_DEV_STATE_FOUND);
  EXPECT_STREQ(records[1].model, "Unknow");
  EXPECT_EQ(records[1].state, TC_DEV_STATE_ABSENT);
  EXPECT_EQ(records[0].index, 0u);
  EXPECT_EQ(records[1].index, 5u);
  EXPECT_EQ(records[0].kind, 9u) << "index and kind are the caller's";
  // A null array with a count of 3 still returns 0.
  EXPECT_EQ(TC(QueryValidDeviceInfo)(nullptr, 3), 0u);
}

// OpenDevice's results as the test shows them: 0 opened, 1 already open, 2 index not in the last
// search, 3 a state it does not accept or a null record, 4 the probe did not open.
TEST_F(Devices, OpenDeviceResultsByState) {
  int n = 0;
  ASSERT_EQ(TC(SearchValidDeviceNum)(600, &n), 0u);
  _SDevInfo records[3] = {{0, nullptr, nullptr, 1, 0}, {5, nullptr, nullptr, 1, 0}, {0, nullptr, nullptr, 1, 0}};
  ASSERT_EQ(TC(QueryValidDeviceInfo)(records, 3), 0u);
  int id = -1;
  EXPECT_EQ(TC(OpenDevice)(&records[0], &id), 0u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(records[0].state, TC_DEV_STATE_OPENED);
  EXPECT_EQ(TC(OpenDevice)(&records[0], &id), 1u) << "already open";
  EXPECT_EQ(TC(OpenDevice)(&records[1], &id), 2u) << "not in the list";
  // A state value that the query does not set, to reach result 3.
  records[2].state = 7;
  EXPECT_EQ(TC(OpenDevice)(&records[2], &id), 3u);
  EXPECT_EQ(TC(OpenDevice)(nullptr, &id), 3u);
  records[2].state = TC_DEV_STATE_FOUND;
  // The same search entry opened again through a record reset to found gives a new id, 2.
  EXPECT_EQ(TC(OpenDevice)(&records[2], &id), 0u) << "a second handle of the same probe";
  EXPECT_EQ(id, 2);
  // The probe does not open: state 3 and no id.
  bus_.fail_open(std::string(kProbePath) + "\\PIPE01");
  records[2].state = TC_DEV_STATE_FOUND;
  id = -1;
  EXPECT_EQ(TC(OpenDevice)(&records[2], &id), 4u);
  EXPECT_EQ(records[2].state, TC_DEV_STATE_ABSENT);
  EXPECT_EQ(id, -1);
}

TEST_F(Devices, DeviceLogLines) {
  EnableLog();
  int n = 0;
  ASSERT_EQ(TC(SearchValidDeviceNum)(600, &n), 0u);
  _SDevInfo record{0, nullptr, nullptr, 1, 0};
  ASSERT_EQ(TC(QueryValidDeviceInfo)(&record, 1), 0u);
  int id = 0;
  ASSERT_EQ(TC(OpenDevice)(&record, &id), 0u);
  char ptr[32];
  // The pointer as the log writes it: "0x" and at least eight hex digits of the record's address.
  std::snprintf(ptr, sizeof ptr, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(&record));
  std::vector<std::string> messages;
  for (const std::string& line : Lines(AllLogs()))
    if (!line.empty() && line[0] == '[') messages.push_back(line.substr(line.find("]: ") + 3));
  const std::vector<std::string> expected = {
      "enter SearchValidDeviceNum(); nType=600",
      "leave SearchValidDeviceNum(); nRes=0x00000000, nType=600, Num=1",
      "enter QueryValidDeviceInfo(); nNum=1, pDevInfo=" + std::string(ptr) + ", nIndex=0",
      "leave QueryValidDeviceInfo(); nRes=0x00000000, pDev=" + std::string(ptr) + ", nIndex_=0",
      "enter OpenDevice(); pDevInfo=" + std::string(ptr) + ", nIndex=0",
      "leave OpenDevice(); nRes=0x00000000, pDevInfo=" + std::string(ptr) + ", nDevID=1",
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(Devices, ConnectWithAnUnknownProjectKeepsTheProbeAndRegistersNothing) {
  int id = -1;
  // Neither device 7 nor project 9 exists; the id is not written.
  EXPECT_EQ(TC(ConnectDebug)(7, 9, &id, 600), TC_NO_PROJECT);
  EXPECT_EQ(id, -1);
  // A single stop in the journal: the probe was opened and the target halted before the project
  // lookup failed.
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{PROBE_OP_STOP}) << "opened and halted first";
  EXPECT_FALSE(OpenHandles().empty()) << "the probe connection stays open";
  // No debugger was registered, so id 1 is unknown.
  EXPECT_EQ(TC(DisconnectDebug)(1), TC_NO_DEBUGGER);

  // The next connection reuses the open probe connection, and halts the target again.
  const auto before = OpenHandles();
  const int prj = Project();
  // Another device number and type 3008 still reuse the connection left open above.
  EXPECT_EQ(TC(ConnectDebug)(7, prj, &id, 3008), 0u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(OpenHandles(), before);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{PROBE_OP_STOP, PROBE_OP_STOP}));
}

TEST_F(Devices, AHaltThatFailsClosesTheHandleUnlessADebuggerUsesIt) {
  // The scripted answer makes the next halt fail.
  probe_->script({0x21});
  int id = -1;
  // Project 1 does not exist yet, but the result is the halt's failure, so the halt comes before
  // the project lookup.
  EXPECT_EQ(TC(ConnectDebug)(0, 1, &id, 600), TC_PROBE_NOT_OPENED);
  EXPECT_TRUE(OpenHandles().empty()) << "the handle whose halt failed is closed";
  EXPECT_EQ(id, -1);

  const int prj = Project();
  const int first = Connect(prj);
  EXPECT_EQ(first, 1);
  const auto open = OpenHandles();
  probe_->script({0x21});
  EXPECT_EQ(TC(ConnectDebug)(0, prj, &id, 600), TC_PROBE_NOT_OPENED);
  // The failed second connect leaves the set of open handles exactly as it was.
  EXPECT_EQ(OpenHandles(), open) << "the first debugger still uses the connection";
  EXPECT_EQ(TC(TestConnection)(first), 0u);
}

TEST_F(Devices, CloseDeviceClosesTheConnectionWhateverTheIdAndConnectOpensItAgain) {
  OpenProbeZero();
  const auto deviceHandles = OpenHandles();
  const int prj = Project();
  const int dbg = Connect(prj);
  ASSERT_GT(OpenHandles().size(), deviceHandles.size());
  // Any id closes the debug connection; 42 matches nothing that was opened.
  EXPECT_EQ(TC(CloseDevice)(42), 0u);
  EXPECT_EQ(OpenHandles(), deviceHandles) << "only the connection closed; OpenDevice's handle stays";
  EXPECT_EQ(TC(CloseDevice)(42), 0u) << "nothing left to close";
  // The debugger's exchanges now meet a closed handle: the reset fails.
  EXPECT_EQ(TC(TestConnection)(dbg), 1u);
  EXPECT_EQ(TC(DisconnectDebug)(dbg), 0u);
  // With no debugger left, the next id is 1 again; with 1 and 3 live, the next is 4 (see
  // DebuggerIdsFollowTheSameRule), one above the highest id still in use in both cases.
  EXPECT_EQ(Connect(prj), 1);
  EXPECT_GT(OpenHandles().size(), deviceHandles.size());
}

TEST_F(Devices, QuickDebugChainsTheStepsAndStopsAtTheFirstFailure) {
  const std::string path = Program("flow");
  int dev = -1, prj = -1, dbg = -1;
  // With the probe off the bus the device step fails, so QuickDebug returns 5 after opening the
  // project.
  bus_.remove_device(probe_.get());
  EXPECT_EQ(TC(QuickDebug)(const_cast<char*>(path.c_str()), &dev, &prj, &dbg), 5u);
  EXPECT_EQ(prj, 1) << "the project stays registered";
  EXPECT_EQ(dev, -1);
  EXPECT_EQ(dbg, -1);
  probe_->attach_usb(bus_, kProbePath);
  EXPECT_EQ(TC(QuickDebug)(const_cast<char*>(path.c_str()), &dev, &prj, &dbg), 0u);
  EXPECT_EQ(dev, 1);
  // Project 2, because the project from the failed call is still registered.
  EXPECT_EQ(prj, 2);
  EXPECT_EQ(dbg, 1);
  int id = 0;
  EXPECT_EQ(TC(QuickDebug)(nullptr, &dev, &id, &dbg), TC_NULL_ELF_PATH);
}

TEST_F(Devices, PrepareDebugClearsWordTwoAndKeepsTheCallbacks) {
  // Word two is set to a non-zero pattern so the test can see PrepareDebug clear it; words zero
  // and four must come back unchanged.
  _SDebugConfig config{1, 0, static_cast<intptr_t>(0xDEADBEEF), 0, 4};
  EXPECT_EQ(TC(PrepareDebug)(&config), 0u);
  EXPECT_EQ(config.nCleared, 0);
  EXPECT_EQ(config.nHostCallback0, 1);
  EXPECT_EQ(config.nHostCallback4, 4);
  EXPECT_EQ(TC(PrepareDebug)(nullptr), 0u);
}

TEST_F(Devices, TestConnectionResetsTheCoreAndTurnsAFailureIntoOne) {
  const int dbg = Connect(Project());
  // Clearing the journal leaves only the commands of TestConnection.
  probe_->clear_journal();
  EXPECT_EQ(TC(TestConnection)(dbg), 0u);
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{PROBE_OP_RESET});
  // The reset's answer does not count: only a command that does not go out fails it.
  bus_.fail_until(std::string(kProbePath) + "\\PIPE01", SimOp::Write, clock_.tick_ms() + 1000);
  EXPECT_EQ(TC(TestConnection)(dbg), 1u) << "the probe's failure is no exception here";
  clock_.advance_ms(2000);
  EXPECT_EQ(TC(TestConnection)(dbg), 0u);
  EXPECT_EQ(TC(TestConnection)(dbg + 1), TC_NO_DEBUGGER);
  // A failed test reports 1 and writes no debug.exp into the host folder.
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
}

TEST_F(Devices, AProjectInUseIsNotClosedUntilItsDebuggerIsGone) {
  const int prj = Project();
  const int dbg = Connect(prj);
  // The project is refused while a debugger is connected to it, and closes once that debugger is
  // disconnected.
  EXPECT_EQ(TC(CloseProject)(prj), TC_PROJECT_IN_USE);
  EXPECT_EQ(TC(DisconnectDebug)(dbg), 0u);
  EXPECT_EQ(TC(DisconnectDebug)(dbg), TC_NO_DEBUGGER);
  EXPECT_EQ(TC(CloseProject)(prj), 0u);
}

TEST_F(Devices, DebuggerIdsFollowTheSameRule) {
  const int prj = Project();
  EXPECT_EQ(Connect(prj), 1);
  EXPECT_EQ(Connect(prj), 2);
  EXPECT_EQ(Connect(prj), 3);
  EXPECT_EQ(TC(DisconnectDebug)(2), 0u);
  EXPECT_EQ(Connect(prj), 4);
  EXPECT_EQ(TC(ClearException)(0), 0u);
  EXPECT_EQ(TC(SetChipInfo)(0), 0u);
  // Both exports resolve to the same address.
  EXPECT_EQ(reinterpret_cast<void*>(TC(SetChipInfo)), reinterpret_cast<void*>(TC(ClearException)))
      << "one function under two names";
}

// Unloading the library deletes the projects, then the debuggers, then closes the probes of
// the device map; the connection of ConnectDebug stays open.
TEST_F(Devices, UnloadClosesTheDeviceMapsProbesAndLeavesTheConnection) {
  OpenProbeZero();
  const auto deviceHandles = OpenHandles();
  const int prj = Project();
  {
    // The connection stays open past the unload, as it should; JtagPod's record of it is then
    // nobody's to free, which the leak checker is told.
    [[maybe_unused]] ScopedLeakCheckOff off;
    // Connect sits inside the scope so that only its allocations are left out of the leak check.
    Connect(prj);
  }
  const auto all = OpenHandles();
  // True while some descriptor of this process points at a file whose name ends in "flow.Dbg", the
  // project's twin.
  auto twinOpen = [] {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(fd.path(), ec);
      if (!ec && target.string().ends_with("flow.Dbg")) return true;
    }
    return false;
  };
  ASSERT_TRUE(twinOpen());
  // Trace length before the unload, so the loop below checks only the operations the unload makes.
  const std::size_t traced = bus_.trace().size();
  Unload();
  EXPECT_FALSE(twinOpen()) << "the project is gone";
  std::set<devices::Handle> closed;
  for (std::size_t i = traced; i < bus_.trace().size(); ++i) {
    const auto& e = bus_.trace()[i];
    EXPECT_EQ(e.op, SimOp::Close) << "nothing but the closes at unload";
    closed.insert(e.handle);
  }
  EXPECT_EQ(closed, deviceHandles);
  std::set<devices::Handle> still;
  // set_difference needs sorted ranges, which std::set gives; "still" holds the handles opened by
  // ConnectDebug alone.
  std::set_difference(all.begin(), all.end(), deviceHandles.begin(), deviceHandles.end(),
                      std::inserter(still, still.end()));
  EXPECT_EQ(OpenHandles(), still) << "the debug connection is not closed at unload";
  EXPECT_FALSE(still.empty());
}

}  // namespace
}  // namespace tctest
