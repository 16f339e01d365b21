// The busy word around SCSI exchanges, within one process and between processes.
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

#include "bench.h"
#include "busy_word_testing.h"

using namespace bench;
using busy_testing::DebugLines;
using busy_testing::ended_with;
using busy_testing::kNeedsRoot;
using busy_testing::Party;
using busy_testing::RawWord;
using busy_testing::said_by;
using busy_testing::SteppingClock;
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

// A clock shared by the test and the processes it forks: its time sits in a shared page and
// moves when any of them sleeps on it, so that one process's waits measure the other's phases.
class SharedClock final : public platform::Clock {
 public:
  SharedClock()
      : now_(static_cast<std::atomic<uint32_t>*>(
            mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (now_) std::atomic<uint32_t>(1000);
  }
  ~SharedClock() override { munmap(now_, sizeof *now_); }
  uint32_t tick_ms() override { return now_->load(); }
  void sleep_ms(uint32_t ms) override { now_->fetch_add(ms); }
  std::tm local_time() override { return {}; }
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t,
                const std::function<bool()>& done) override {
    return done();
  }

 private:
  std::atomic<uint32_t>* now_;
};

// A probe whose send and status phases each take `phase_ms` of the shared clock in the process
// `slow` (each within the longest a pass-through request may wait), and that notes every phase
// of every process as it ends, in order, in a shared page.
class SlowPhasesProbe : public sim::JtagProbe {
 public:
  struct Log {
    std::atomic<int> count{0};
    std::atomic<bool> begun{false};  // the slow process is inside its exchange
    std::atomic<bool> other_done{false};
    std::array<std::pair<pid_t, uint8_t>, 32> phases{};
  };
  SlowPhasesProbe(platform::Clock& clock, uint32_t phase_ms)
      : clock_(clock), phase_ms_(phase_ms), log_(static_cast<Log*>(mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE,
                                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (log_) Log();
  }
  ~SlowPhasesProbe() override { munmap(log_, sizeof(Log)); }
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override {
    const uint8_t cdb = r.Cdb[0];
    if (cdb == PROBE_CDB_SEND || cdb == PROBE_CDB_STATUS || cdb == PROBE_CDB_DATA) {
      if (getpid() == slow && cdb != PROBE_CDB_DATA) {
        // The phase lasts phase_ms on the shared clock (moved by the processes waiting meanwhile),
        // or until the other process is done; 20 s of real time at most, so that a test that
        // fails ends.
        log_->begun = true;
        const uint32_t begun = clock_.tick_ms();
        const auto real_limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (clock_.tick_ms() - begun < phase_ms_ && !log_->other_done && std::chrono::steady_clock::now() < real_limit)
          usleep(100);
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
  platform::Clock& clock_;
  uint32_t phase_ms_;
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

  // Sends a command over SCSI while the word stays held by `holder`: the exchange goes on after
  // the longest hold and says so; the word is freed after twice the bound, so that a wait
  // without the bound ends, and fails, instead of hanging the test.
  void expect_exchange_after_the_longest_hold(void* h, pid_t holder) {
    RawWord raw(word_name);
    SteppingClock stepping;
    platform::ScopedClock scoped(stepping);
    DebugLines debug;
    stepping.on_sleep = [&](std::size_t n) {
      if (n == 2 * devices::BusyWord::kLongestHoldMs) raw.set(devices::BusyWord::kWord, 0);
    };
    EXPECT_EQ(QV_Stop(h), 0);
    EXPECT_EQ(stepping.sleeps.size(), devices::BusyWord::kLongestHoldMs);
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

TEST_F(BusyTest, AScsiExchangeWaitsInOneMillisecondStepsWhileAnotherProcessIsInside) {
  void* h = open_over(Transport::Scsi);
  Party other = inside();
  ASSERT_EQ(other.hear(), 'h');
  SteppingClock stepping;
  platform::ScopedClock scoped(stepping);
  stepping.on_sleep = [&](std::size_t n) {
    if (n != 3) return;
    EXPECT_TRUE(bus.trace().empty());  // nothing went out while waiting
    other.say('r');
    EXPECT_EQ(other.hear(), 'R');
  };
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(stepping.sleeps, (std::vector<uint32_t>{1, 1, 1}));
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
  platform::ScopedClock scoped(shared);
  bus.clear();
  auto slow = std::make_shared<SlowPhasesProbe>(shared, kPhaseMs);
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
