// The exports and the debugger object seen from inside the library: what the host cannot see
// through the exports alone (an exchange in progress, memory exhaustion, the workers of two
// connections, the last variable), on JtagPod against the simulated probe and ARC target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "Debugger.h"
#include "Frame.h"
#include "watched_allocation.h"
#include "inside_bench.h"
#include "jtagpod/jtagpod.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/elf_image.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"
#include "targetctl/TargetCtl.h"

namespace tctest {
namespace {

class Inside : public InsideBench {
 protected:
  Inside() : InsideBench("inside", "flow") {}

  // A debugger halted at main by a restart, the program in target memory with line 90's range
  // start (kLoop) branching to itself; its id.
  int ConnectToALoop() {
    int prj = 0, dbg = 0;
    EXPECT_EQ(OpenProject(program_.data(), &prj), 0u);
    EXPECT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
    simarc::load_segments(arc_->target(), simarc::read_elf_file(program_));
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    EXPECT_EQ(Restart(dbg, file, &line, nullptr), 0u);
    const uint8_t self[2] = {0x00, 0xF0};  // b_s 0 at a 4-aligned address
    EXPECT_EQ(arc_->target().write(simarc::Space::Memory, kLoop, self, 2), simarc::kDone);
    return dbg;
  }
  // An Excute on another thread: its result, stop line and stop address.
  static std::future<std::tuple<uint32_t, int, uint32_t>> ExcuteAsync(int dbg) {
    return std::async(std::launch::async, [dbg] {
      char stop[TC_FILE_TEXT_BYTES] = {};
      int stopLine = 0;
      uint32_t addr = 0;
      const uint32_t nRes = Excute(dbg, stop, &stopLine, &addr);
      return std::tuple(nRes, stopLine, addr);
    });
  }

  static constexpr uint32_t kLoop = 0x90010330;
};

TEST_F(Inside, CloseDeviceWaitsForAnExchangeInProgress) {
  int prj = 0, dbg = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
  std::shared_ptr<ProbeLink> link = tc::Reg().connection;
  ASSERT_TRUE(link);
  std::atomic<bool> holding{false}, released{false};
  std::thread exchange([&] {
    std::lock_guard lock(link->exchange);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(CloseDevice(3), 0u);
  EXPECT_TRUE(released) << "the close waited for the exchange";
  EXPECT_EQ(link->handle, nullptr);
  exchange.join();
  EXPECT_EQ(TestConnection(dbg), 1u) << "the debugger's next exchange meets the closed connection";
}

// While the first request waits for the worker (held here at the breakpoint lock), a second is
// refused and changes nothing; the first is served once the worker goes on.
TEST_F(Inside, ASecondBreakpointRequestIsRefusedWhileTheFirstWaits) {
  const int dbg = ConnectToALoop();
  auto run = ExcuteAsync(dbg);
  std::optional<tc::DebuggerUse> d;
  d.emplace(tc::FindDebugger(dbg));
  while ((*d)->m_eStatus.load() != 0) std::this_thread::yield();
  char flow[] = "flow.c";
  {
    // The worker serves a request under the breakpoint lock, which this thread holds meanwhile.
    std::unique_lock held((*d)->m_bpLock);
    EXPECT_EQ(AddSourceBp(dbg, flow, 90, nullptr), 0u);
    EXPECT_EQ(AddSourceBp(dbg, flow, 92, nullptr), 0x1F005000u);
    EXPECT_EQ(AddDasmBp(dbg, 0x90010004, nullptr), 0x1F005000u);
    int n = 0;
    EXPECT_EQ(ViewAllBp(dbg, nullptr, &n), 0u);
    EXPECT_EQ(n, 0) << "the first waits for the worker";
  }
  const auto [nRes, stopLine, addr] = run.get();
  EXPECT_EQ(nRes, 0u);
  EXPECT_EQ(stopLine, 90);
  EXPECT_EQ(addr, kLoop);
  int n = 0;
  EXPECT_EQ(ViewAllBp(dbg, nullptr, &n), 0u);
  EXPECT_EQ(n, 1);
  d.reset();
  EXPECT_EQ(DisconnectDebug(dbg), 0u);
}

// A Stop the debugger accepts (0) while a run starts ends that run, however close to its start it
// comes: Excute after Excute on a looping program, each stopped as soon as a Stop is taken.
TEST_F(Inside, AStopAcceptedAsARunStartsEndsIt) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kRuns = 40;
#else
  constexpr int kRuns = 200;
#endif
  const int dbg = ConnectToALoop();
  for (int i = 0; i < kRuns; ++i) {
    auto run = ExcuteAsync(dbg);
    {
      tc::DebuggerUse d = tc::FindDebugger(dbg);
      ASSERT_TRUE(d);
      // 1 while the target is still halted before the run.
      while (d->StopImp() != 0) std::this_thread::yield();
    }
    if (run.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "run " << i << ": the Stop was lost";
      EXPECT_EQ(DisconnectDebug(dbg), 0u);
      return;
    }
    const auto [nRes, stopLine, addr] = run.get();
    ASSERT_EQ(nRes, 0u) << i;
    // Halted in the loop, or, stopped before its run began, never run: still at main.
    ASSERT_TRUE(stopLine == 90 || stopLine == 85) << i << ": " << stopLine;
  }
  EXPECT_EQ(DisconnectDebug(dbg), 0u);
}

TEST_F(Inside, OutOfMemoryCreatingTheDebuggerOrTheProjectIsReported) {
  int prj = 0, dbg = -1;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  FailAllocationsOf(sizeof(CDebugger));
  const uint32_t connect = ConnectDebug(0, prj, &dbg, 600);
  FailAllocationsOf(0);
  EXPECT_EQ(connect, TC_OUT_OF_MEMORY);
  EXPECT_EQ(dbg, -1);
  EXPECT_TRUE(tc::Reg().debuggers.empty()) << "no debugger registered";
  const std::string head = ReportHead();
  EXPECT_EQ(head.substr(0, 10), "TargetCtl\t");
  EXPECT_EQ(head.substr(head.find('\t', 10)), "\t2684358656\tstd::bad_alloc");

  std::filesystem::remove(host_ / "debug.exp");
  int second = 9;
  FailAllocationsOf(sizeof(CProjectMngr));
  const uint32_t open = OpenProject(program_.data(), &second);
  FailAllocationsOf(0);
  EXPECT_EQ(open, TC_OUT_OF_MEMORY);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(tc::Reg().projects.size(), 1u);
  EXPECT_NE(ReportHead().find("\t2684358656\tstd::bad_alloc"), std::string::npos);
}

// Disconnecting one debugger ends its own workers; the other connection's go on.
TEST_F(Inside, ADisconnectEndsOnlyThatDebuggersWorkers) {
  int prj = 0, first = 0, second = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &first, 600), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &second, 600), 0u);
  std::atomic<int> polls[2] = {0, 0};
  std::atomic<bool> ended[2] = {false, false};
  int index = 0;
  for (int id : {first, second}) {
    tc::DebuggerUse d = tc::FindDebugger(id);
    ASSERT_TRUE(d);
    CDebugger* raw = d.get();
    d->StartWorker([raw, &polls, &ended, index] {
      while (!raw->Disconnecting()) {
        uint32_t state = 0;
        raw->m_usbProbe.ProbeRunStatus(state);
        ++polls[index];
        std::this_thread::yield();
      }
      ended[index] = true;
    });
    ++index;
  }
  while (polls[0] < 2 || polls[1] < 2) std::this_thread::yield();
  EXPECT_EQ(DisconnectDebug(first), 0u);
  EXPECT_TRUE(ended[0]);
  EXPECT_FALSE(ended[1]);
  const int seen = polls[1];
  while (polls[1] < seen + 2) std::this_thread::yield();
  EXPECT_EQ(DisconnectDebug(second), 0u);
  EXPECT_TRUE(ended[1]);
}

// The last variable belongs to the debugger: it goes with the debugger, and the project, which the
// debugger keeps while it lives, goes after it and leaves the variable alone.
TEST_F(Inside, TheDebuggerDeletesItsVariableItself) {
  auto project = std::make_shared<CProjectMngr>(program_);
  project->ParseObject();
  CVariable* variable = project->FindVariable("g_result");
  ASSERT_NE(variable, nullptr);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &h), 0);
  auto debugger = std::make_unique<CDebugger>(h);
  debugger->m_pProject = project;
  debugger->m_pVariable = variable;
  WatchFreeOf(variable);
  project.reset();
  EXPECT_FALSE(Freed()) << "the host's reference to the project goes; the debugger keeps its own";
  debugger.reset();  // under the sanitizers also: neither leaked nor freed twice
  EXPECT_TRUE(Freed()) << "the debugger deletes its variable";
  EXPECT_EQ(QV_CloseUsb(h), 0);
}

// DisconnectDebug does not wait for a call that is in the host's code (here the test holds one
// there, as a progress callback that waits for the disconnecting thread would): it returns, the
// call finds the debugger disconnected, and the debugger goes when that call leaves it. A call
// that is not in the host's code is waited for.
TEST_F(Inside, ADisconnectedDebuggerGoesWhenItsLastCallLeaves) {
  int prj = 0, dbg = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
  std::optional<tc::DebuggerUse> call;
  call.emplace(tc::FindDebugger(dbg));
  CDebugger* debugger = call->get();
  WatchFreeOf(debugger);
  std::optional<CDebugger::HostCode> host;
  host.emplace(*debugger);
  auto disconnect = std::async(std::launch::async, [dbg] { return DisconnectDebug(dbg); });
  if (disconnect.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the disconnect waited for the call in the host's code";
    host.reset();
    call.reset();
    disconnect.wait();
    return;
  }
  EXPECT_EQ(disconnect.get(), 0u);
  EXPECT_FALSE(Freed()) << "the call inside keeps the debugger";
  EXPECT_TRUE(debugger->Disconnecting());
  EXPECT_FALSE(tc::FindDebugger(dbg)) << "the id is gone";
  host.reset();
  call.reset();
  EXPECT_TRUE(Freed()) << "the last call took the debugger with it";
}

// A project closed while a call holds it lives until that call lets it go.
TEST_F(Inside, AClosedProjectGoesWithItsLastUse) {
  int prj = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  std::optional<tc::SharedProject> use;
  use.emplace(tc::FindProject(prj));
  WatchFreeOf(use->Unlocked());
  EXPECT_EQ(CloseProject(prj), 0u);
  EXPECT_FALSE(tc::FindProject(prj)) << "the id is gone";
  EXPECT_FALSE(Freed()) << "the use keeps the project";
  EXPECT_NE((*use)->GetEntry(), 0xFFFFFFFFu) << "and answers from it";
  use.reset();
  EXPECT_TRUE(Freed());
}

// Unloading stops and joins the workers before anything they may use goes.
TEST_F(Inside, UnloadJoinsTheWorkersFirst) {
  int prj = 0, dbg = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
  WatchFreeOf(tc::Reg().projects.at(prj).get());
  std::atomic<bool> projectSeen{true};
  std::atomic<bool> endedBeforeTheProject{false};
  std::atomic<int> polls{0};
  {
    tc::DebuggerUse d = tc::FindDebugger(dbg);
    CDebugger* raw = d.get();
    d->StartWorker([raw, &projectSeen, &endedBeforeTheProject, &polls] {
      while (!raw->Disconnecting()) {
        // The project is still there while the worker runs.
        projectSeen = projectSeen && !Freed() && raw->m_pProject->GetEntry() != 0xFFFFFFFFu;
        ++polls;
        std::this_thread::yield();
      }
      endedBeforeTheProject = !Freed();
    });
  }
  while (polls < 2) std::this_thread::yield();
  EXPECT_EQ(CloseDevice(0), 0u);  // unloading leaves the connection open: the host closes it
  tc::Unload();
  EXPECT_TRUE(projectSeen);
  EXPECT_TRUE(endedBeforeTheProject) << "the worker was joined before the project was deleted";
  EXPECT_TRUE(Freed()) << "the project was deleted";
  EXPECT_TRUE(tc::Reg().projects.empty());
  EXPECT_TRUE(tc::Reg().debuggers.empty());
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

std::vector<std::tuple<uint32_t, uint32_t, std::string, uint32_t>> g_progress;
bool TK_STDCALL HostProgress(uint32_t percent, uint32_t total, const char* text, uint32_t length) {
  g_progress.emplace_back(percent, total, text, length);
  return false;
}
bool TK_STDCALL HostQuery(uint32_t a, uint32_t b) { return a + 1 == b; }

// Every debugger reached through an export carries the trampolines to the callbacks of the
// latest PrepareDebug.
TEST_F(Inside, DebuggersCarryTheTrampolinesToTheHostsCallbacks) {
  int prj = 0, dbg = 0;
  ASSERT_EQ(OpenProject(program_.data(), &prj), 0u);
  ASSERT_EQ(ConnectDebug(0, prj, &dbg, 600), 0u);
  {
    tc::DebuggerUse d = tc::FindDebugger(dbg);
    EXPECT_EQ(d->m_pfnDownloadUpdater.load(), nullptr) << "none before PrepareDebug";
    EXPECT_EQ(d->m_pfnHostQuery.load(), nullptr);
  }
  _SDebugConfig config{0, reinterpret_cast<intptr_t>(&HostProgress), 5, reinterpret_cast<intptr_t>(&HostQuery), 0};
  ASSERT_EQ(PrepareDebug(&config), 0u);
  tc::DebuggerUse d = tc::FindDebugger(dbg);
  PFN_UPDATER progress = d->m_pfnDownloadUpdater.load();
  TC_PFN_HOST_QUERY query = d->m_pfnHostQuery.load();
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(progress(42, 0x1200, "Downloading", 11)) << "true whatever the host answered";
  ASSERT_EQ(g_progress.size(), 1u);
  EXPECT_EQ(g_progress[0], std::make_tuple(42u, 0x1200u, std::string("Downloading"), 11u));
  EXPECT_TRUE(query(1, 2));
  EXPECT_FALSE(query(1, 3));
  // Without host callbacks the trampolines stay harmless.
  _SDebugConfig none{};
  ASSERT_EQ(PrepareDebug(&none), 0u);
  EXPECT_TRUE(progress(1, 2, "Downloading", 11));
  EXPECT_EQ(g_progress.size(), 1u);
  EXPECT_FALSE(query(1, 2));
}

}  // namespace
}  // namespace tctest
