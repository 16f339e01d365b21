// The busy word around SCSI exchanges, within one process and between processes.
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "bench.h"
#include "busy_word_testing.h"

using namespace bench;
using busy_testing::DebugLines;
using busy_testing::ended_with;
using busy_testing::kNeedsRoot;
using busy_testing::Party;
using busy_testing::RawWord;
using busy_testing::kToTheLongestHold;
using busy_testing::MovingTime;
using busy_testing::said_by;
using busy_testing::SharedClock;
using busy_testing::taken_over_line;

namespace {

// A target that notes the busy word at each exchange it serves: busy, and held by this process.
class WatchingTarget : public sim::PlainTarget {
 public:
  void before_exchange() override { seen.emplace_back(jtagpod::busy_word().busy(), jtagpod::busy_word().held()); }
  std::vector<std::pair<bool, bool>> seen;
};

// A probe whose exchanges do a read-modify-write of a counter shared between processes: read
// in the send phase, written in the status phase. Exchanges of two processes that overlap lose
// counts.
class CountingProbe : public sim::JtagProbe {
 public:
  explicit CountingProbe(volatile int* counter) : counter_(counter) {}
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override {
    if (r.Cdb[0] == PROBE_CDB_SEND) {
      seen_ = *counter_;
      sched_yield();
    }
    if (r.Cdb[0] == PROBE_CDB_STATUS) *counter_ = seen_ + 1;
    return sim::JtagProbe::scsi(endpoint, r);
  }

 private:
  volatile int* counter_;
  int seen_ = 0;
};

// A probe whose send and status phases each take `phase_ms` of the shared clock in the process
// `slow` (each within the longest a pass-through request may wait): the phase moves the clock on
// once another process waits in the queue of the busy word `word`, and ends once that process has
// looked at the time twice since (it has seen the time moved on). It notes every phase of every process as it ends, in
// order, in a shared page.
class SlowPhasesProbe : public sim::JtagProbe {
 public:
  struct Log {
    std::atomic<int> count{0};
    std::atomic<bool> begun{false};  // the slow process is inside its exchange
    std::atomic<bool> other_done{false};
    std::array<std::pair<pid_t, uint8_t>, 32> phases{};
  };
  SlowPhasesProbe(SharedClock& clock, uint32_t phase_ms, std::string word)
      : clock_(clock), phase_ms_(phase_ms), word_(std::move(word)), log_(static_cast<Log*>(mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE,
                                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (log_) Log();
    clock_.quiet = slow;
  }
  ~SlowPhasesProbe() override { munmap(log_, sizeof(Log)); }
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override {
    const uint8_t cdb = r.Cdb[0];
    if (cdb == PROBE_CDB_SEND || cdb == PROBE_CDB_STATUS || cdb == PROBE_CDB_DATA) {
      if (getpid() == slow && cdb != PROBE_CDB_DATA) {
        log_->begun = true;
        // 20 s of real time at most for each wait, so that a test that fails ends.
        const auto real_limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto wait_until = [&](const std::function<bool()>& done) {
          while (!done() && !log_->other_done && std::chrono::steady_clock::now() < real_limit) usleep(100);
        };
        const RawWord raw(word_);
        wait_until([&] { return raw.queued() > 0; });
        clock_.jump_ms(phase_ms_);
        const int reads = clock_.reads();
        wait_until([&] { return clock_.reads() >= reads + 2; });
      }
      const int at = log_->count.fetch_add(1);
      if (at < static_cast<int>(log_->phases.size())) log_->phases[at] = {getpid(), cdb};
    }
    return sim::JtagProbe::scsi(endpoint, r);
  }
  std::vector<std::string> phases(pid_t other) const {
    std::vector<std::string> out;
    for (int i = 0; i < std::min<int>(log_->count, log_->phases.size()); ++i) {
      const auto [who, cdb] = log_->phases[i];
      out.push_back(std::string(who == slow ? "slow " : who == other ? "other " : "? ") +
                    (cdb == PROBE_CDB_SEND ? "send" : cdb == PROBE_CDB_STATUS ? "status" : "data"));
    }
    return out;
  }
  Log& log() { return *log_; }
  pid_t slow = getpid();

 private:
  SharedClock& clock_;
  uint32_t phase_ms_;
  std::string word_;
  Log* log_;
};

class BusyTest : public ProbeBench {
 protected:
  // A process inside an exchange: it holds the word until told 'r', says 'R', and waits for the
  // end of the test.
  Party inside() {
    return Party([this](Party& me) {
      devices::BusyWord w(word_name);
      w.take();
      me.say('h');
      if (me.hear() != 'r') return 0;
      w.release();
      me.say('R');
      return me.hear(), 0;
    });
  }

  // Sends a command over SCSI while the word stays held by `holder`: the exchange goes on once
  // the hold has stood the longest hold, at the third look (see kToTheLongestHold), and says so.
  void expect_exchange_after_the_longest_hold(void* h, pid_t holder) {
    MovingTime time(word_name, kToTheLongestHold);
    DebugLines debug;
    EXPECT_EQ(QV_Stop(h), 0);
    EXPECT_EQ(time.looks(), 3u);
    EXPECT_EQ(probe->journal().size(), 1u);
    EXPECT_EQ(debug.text(), taken_over_line(word_name, holder));
    EXPECT_FALSE(word().busy());
  }
};

}  // namespace

TEST_F(BusyTest, AScsiExchangeHoldsTheWordAndAUsbExchangeDoesNot) {
  auto target = std::make_shared<WatchingTarget>();
  probe->set_target(target);
  void* scsi = open_over(Transport::Scsi);
  EXPECT_EQ(QV_Stop(scsi), 0);
  EXPECT_FALSE(word().busy());  // given back after the receive

  auto usb_probe = std::make_shared<sim::JtagProbe>(target);
  usb_probe->attach_usb(bus, usb_path(kUsbInstance));
  bus.remove_device(probe.get());  // the USB probe is opened next
  void* usb = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &usb), 0);
  EXPECT_EQ(QV_Stop(usb), 0);
  EXPECT_EQ(QV_CloseUsb(usb), 0);
  ASSERT_EQ(target->seen.size(), 2u);
  EXPECT_EQ(target->seen[0], std::make_pair(true, true));
  EXPECT_EQ(target->seen[1], std::make_pair(false, false));
}

// The exchange waits in the kernel's queue for the word while another process is inside one, and
// goes out once the other has given the word back.
TEST_F(BusyTest, AScsiExchangeWaitsWhileAnotherProcessIsInside) {
  void* h = open_over(Transport::Scsi);
  Party other = inside();
  ASSERT_EQ(other.hear(), 'h');
  std::thread let_go([&] {
    RawWord raw(word_name);
    EXPECT_TRUE(busy_testing::soon([&] { return raw.queued() == 1; })) << "the exchange waits for the word";
    EXPECT_TRUE(probe->journal().empty()) << "nothing went out while waiting";
    other.say('r');
    EXPECT_EQ(other.hear(), 'R');
  });
  EXPECT_EQ(QV_Stop(h), 0);
  let_go.join();
  EXPECT_EQ(probe->journal().size(), 1u);
  EXPECT_FALSE(word().busy());
}

TEST_F(BusyTest, AUsbExchangeDoesNotWaitForTheWord) {
  void* h = open_over(Transport::Usb);
  Party other = inside();
  ASSERT_EQ(other.hear(), 'h');
  const uint64_t before = clock.now_ms();
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(clock.now_ms(), before);
}

TEST_F(BusyTest, AnExchangeGoesOnAtOnceAfterAProcessThatEndedInsideOne) {
  void* h = open_over(Transport::Scsi);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended without giving the word back");
    Party other([this, killed](Party& me) {
      devices::BusyWord w(word_name);
      w.take();
      me.say('h');
      return killed ? (me.hear(), 0) : 0;
    });
    ASSERT_EQ(other.hear(), 'h');
    if (killed) other.kill();
    other.end();
    const uint64_t before = clock.now_ms();
    EXPECT_EQ(QV_Stop(h), 0);
    EXPECT_EQ(clock.now_ms(), before);
    EXPECT_FALSE(word().busy());
  }
}

TEST_F(BusyTest, TwoProcessesExchangingOverScsiTakeTurns) {
  constexpr int kExchanges = 200;
  auto* counter = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  bus.clear();
  auto counting = std::make_shared<CountingProbe>(counter);
  counting->attach_drive(bus, kProbeDrive, devices::DriveType::Removable);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &h), 0);
  (void)word();  // opened before the fork, as a library loaded by both
  auto work = [&](Party&) {
    platform::set_clock(nullptr);  // real 1 ms sleeps while waiting
    int failures = 0;
    for (int i = 0; i < kExchanges; ++i) failures += QV_Stop(h) != 0;
    return failures == 0 ? 0 : 1;
  };
  Party a(work), b(work);
  EXPECT_TRUE(ended_with(a.end(), 0));
  EXPECT_TRUE(ended_with(b.end(), 0));
  EXPECT_EQ(*counter, 2 * kExchanges);
  EXPECT_FALSE(word().busy());
  QV_CloseUsb(h);
  munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(BusyTest, AnExchangeWaitsForAHolderThatNeverLetsGoOnlyForTheLongestHold) {
  void* h = open_over(Transport::Scsi);
  Party other = inside();
  ASSERT_EQ(other.hear(), 'h');
  expect_exchange_after_the_longest_hold(h, other.pid());
  other.say('r');
  EXPECT_EQ(other.hear(), 'R');
  EXPECT_FALSE(word().busy()) << "the late release of the holder taken over changes nothing";
}

TEST_F(BusyTest, AWordForgedByAnotherUserHoldsUpAnExchangeOnlyForTheLongestHold) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  void* h = open_over(Transport::Scsi);
  (void)word();
  pid_t forger = 0;
  ASSERT_TRUE(busy_testing::holds_as_nobody([&] {
    // Written set, as no process that takes it does; and not removable by this user.
    RawWord raw(word_name);
    return raw.set(devices::BusyWord::kWord, 4242) && semctl(raw.id(), 0, IPC_RMID) != 0;
  }));
  forger = semctl(RawWord(word_name).id(), devices::BusyWord::kWord, GETPID);
  expect_exchange_after_the_longest_hold(h, forger);
}

// An exchange whose send and status phases each take almost the longest a pass-through request
// may wait holds the word for longer than one request; a process that asks for the word
// meanwhile still waits for its end: its send never goes out between the other's send and
// status phases.
TEST_F(BusyTest, AnExchangeWhosePhasesEachTakeAlmostTheLongestRequestIsNotTakenOver) {
  constexpr uint32_t kPhaseMs = devices::kPassThroughTimeoutMaxS * 1000 - 5000;
  SharedClock shared;
  ASSERT_TRUE(shared.ready());
  platform::ScopedClock scoped(shared);
  bus.clear();
  auto slow = std::make_shared<SlowPhasesProbe>(shared, kPhaseMs, word_name);
  slow->attach_drive(bus, kProbeDrive, devices::DriveType::Removable);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &h), 0);
  (void)word();  // opened before the fork, as a library loaded by both
  Party other([&](Party&) {
    // Asks once this process's exchange has begun (inside its send phase, by the clock).
    while (!slow->log().begun) usleep(100);
    const int r = QV_Stop(h);
    slow->log().other_done = true;
    return r;
  });
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_TRUE(ended_with(other.end(), 0));
  EXPECT_EQ(slow->phases(other.pid()),
            (std::vector<std::string>{"slow send", "slow status", "other send", "other status"}));
  QV_CloseUsb(h);
}
