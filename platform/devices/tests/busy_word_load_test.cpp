// The busy word's promise under load, in real time: several scenarios, each with a word and
// processes of its own, all run at once, so that the test takes as long as the longest of them:
// a minute of back-to-back holds, and a word written set, taken over after the longest hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "busy_word_testing.h"
#include "devices/busy_word.h"
#include "platform/debug_output.h"

using busy_testing::ended_with;
using busy_testing::Party;
using busy_testing::RawWord;
using busy_testing::said_by;
using devices::BusyWord;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeople = 5;

// What the processes of one scenario saw, in memory they share; times in ms from its start.
struct Watch {
  Clock::time_point start;
  std::atomic<int> inside;
  std::atomic<int> overlaps;
  std::atomic<int> taken_over;  // debug lines of waiters that took the word over
  std::atomic<int> holds[kPeople];
  std::atomic<int> longest_wait_ms[kPeople];
  std::atomic<int> in_at[kPeople];   // when each got the word (last time)
  std::atomic<int> out_at[kPeople];  // when each gave it back (last time)
  std::atomic<bool> stop;

  int now() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One person of a scenario: opens the scenario's word and notes what the waiters say.
class Person {
 public:
  Person(Watch& watch, const std::string& name, int who) : watch_(watch), word_(name), who_(who) {
    platform::set_debug_sink([this](std::string_view text) {
      if (text.find("taken over") != std::string_view::npos) watch_.taken_over.fetch_add(1);
    });
  }
  // Takes the word, stays inside `ms`, and gives it back.
  void hold(int ms) {
    const int asked = watch_.now();
    word_.take();
    const int in = watch_.now();
    if (in - asked > watch_.longest_wait_ms[who_]) watch_.longest_wait_ms[who_] = in - asked;
    watch_.in_at[who_] = in;
    if (watch_.inside.fetch_add(1) != 0) watch_.overlaps.fetch_add(1);
    pause_ms(ms);
    watch_.inside.fetch_sub(1);
    watch_.holds[who_].fetch_add(1);
    watch_.out_at[who_] = watch_.now();
    word_.release();
  }

 private:
  Watch& watch_;
  BusyWord word_;
  int who_;
};

// A scenario: its word, its watch, and its people, each a process.
class Scenario {
 public:
  explicit Scenario(const std::string& tag) : name_("/tk-busy-load-" + tag + "-" + std::to_string(getpid())) {
    BusyWord::remove(name_);
    void* p = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    watch_ = p == MAP_FAILED ? nullptr : new (p) Watch{};
    if (watch_) watch_->start = Clock::now();
    BusyWord made(name_);
  }
  ~Scenario() {
    people_.clear();
    BusyWord::remove(name_);
    if (watch_) munmap(watch_, sizeof(Watch));
  }
  // Starts person `who` doing `part` after `after_ms`.
  Party& person(int who, int after_ms, const std::function<void(Person&, Watch&)>& part) {
    people_.push_back(std::make_unique<Party>([this, who, after_ms, part](Party&) {
      Person me(*watch_, name_, who);
      pause_ms(after_ms);
      part(me, *watch_);
      return 0;
    }));
    return *people_.back();
  }
  // Waits for every person; true when all ended well.
  bool end() {
    bool all = true;
    for (auto& p : people_) {
      const int status = p->end();
      if (!ended_with(status, 0)) {
        ADD_FAILURE() << name_ << ": a person " << said_by(status);
        all = false;
      }
    }
    return all;
  }
  bool ready() const { return watch_ != nullptr; }
  Watch& watch() { return *watch_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Watch* watch_ = nullptr;
  std::vector<std::unique_ptr<Party>> people_;
};

// Back-to-back holders and waiters that ask now and then, for a minute: never two inside, every
// one served, no waiter long.
void back_to_back_for_a_minute(Scenario& s) {
  constexpr int kMinuteMs = 61000;
  for (int who = 0; who < kPeople; ++who) {
    s.person(who, 0, [who](Person& me, Watch& w) {
      std::mt19937 random(static_cast<unsigned>(who) + 1);
      while (w.now() < kMinuteMs) {
        if (who < 3) {
          me.hold(static_cast<int>(random() % 3));  // asks again as soon as it gave the word back
        } else {
          pause_ms(static_cast<int>(random() % 30));
          me.hold(static_cast<int>(random() % 10));
        }
      }
    });
  }
}

// One holder for 30 s (an exchange at its longest), a second waiter that then holds 15 s, and a
// third that asked meanwhile: the third waits for the second, and nobody is taken over.
void a_long_hold_after_a_long_hold(Scenario& s) {
  s.person(0, 0, [](Person& me, Watch&) { me.hold(30000); });
  s.person(1, 1000, [](Person& me, Watch&) { me.hold(15000); });
  s.person(2, 2000, [](Person& me, Watch&) { me.hold(100); });
}

// A program that holds the word 1 to 2 s and asks again at once, and one that asks once.
void a_poller_and_a_program_asking_once(Scenario& s) {
  s.person(0, 0, [](Person& me, Watch& w) {
    std::mt19937 random(7);
    while (w.now() < 20000) me.hold(1000 + static_cast<int>(random() % 1000));
  });
  s.person(1, 5000, [](Person& me, Watch&) { me.hold(100); });
}

// The first of two waiters stops (SIGSTOP) while another holds the word: the waiter behind it
// gets the word as soon as the holder gives it back, and the stopped one, going on, after it.
void a_waiter_that_stops(Scenario& s) {
  s.person(0, 0, [](Person& me, Watch&) { me.hold(1000); });
  Party& stopped = s.person(1, 200, [](Person& me, Watch&) { me.hold(100); });
  // By 400 ms the first holds the word and the second waits for it.
  pause_ms(400);
  if (!stopped.stop()) ADD_FAILURE() << "the waiter did not stop";
  s.person(2, 500, [](Person& me, Watch&) { me.hold(100); });
  pause_ms(3000);
  stopped.resume();
}

// The word written set by hand, with no process behind it.
void a_word_written_by_hand(Scenario& s) {
  RawWord(s.name()).set(BusyWord::kWord, 123);
  s.person(0, 0, [](Person& me, Watch&) { me.hold(100); });
}

struct LoadRun {
  const char* what;
  void (*start)(Scenario&);
  void (*check)(Watch&);
};

}  // namespace

TEST(BusyWordUnderLoad, KeepsItsPromiseForAMinute) {
  const LoadRun runs[] = {
      {"back-to-back holders and waiters for a minute", back_to_back_for_a_minute,
       [](Watch& w) {
         for (int who = 0; who < kPeople; ++who) {
           SCOPED_TRACE(who);
           EXPECT_GT(w.holds[who], 100);
           EXPECT_LT(w.longest_wait_ms[who], 2000) << "every waiter gets its turn";
         }
         EXPECT_EQ(w.taken_over, 0);
       }},
      {"a long hold after a long hold", a_long_hold_after_a_long_hold,
       [](Watch& w) {
         EXPECT_EQ(w.holds[0] + w.holds[1] + w.holds[2], 3);
         EXPECT_GE(w.in_at[1], w.out_at[0]);
         EXPECT_GE(w.in_at[2], w.out_at[1]) << "the third waits for the second's whole hold";
         EXPECT_EQ(w.taken_over, 0);
       }},
      {"a poller and a program asking once", a_poller_and_a_program_asking_once,
       [](Watch& w) {
         EXPECT_EQ(w.holds[1], 1);
         // One of the poller's holds at most (2 s), and room for a loaded machine: far from the
         // 100 s a waiter shut out until the take-over would wait.
         EXPECT_LT(w.longest_wait_ms[1], 3500) << "one of the poller's holds at most";
         EXPECT_EQ(w.taken_over, 0);
       }},
      {"a waiter that stops", a_waiter_that_stops,
       [](Watch& w) {
         EXPECT_EQ(w.holds[0] + w.holds[1] + w.holds[2], 3);
         // Asked at about 900 ms, 100 ms before the holder gives the word back: it has the word
         // within a second of that.
         EXPECT_LT(w.in_at[2] - w.out_at[0], 1000) << "the waiter behind the stopped one is not held up";
         EXPECT_GE(w.in_at[2], w.out_at[0]);
         EXPECT_GE(w.in_at[1], w.out_at[2]) << "the stopped waiter, going on, after it";
         EXPECT_EQ(w.taken_over, 0);
       }},
      {"a word written set by hand", a_word_written_by_hand,
       [](Watch& w) {
         EXPECT_EQ(w.holds[0], 1);
         EXPECT_GE(w.longest_wait_ms[0], static_cast<int>(BusyWord::kLongestHoldMs));
         EXPECT_LT(w.longest_wait_ms[0], static_cast<int>(BusyWord::kLongestNextMs + 5000));
         EXPECT_EQ(w.taken_over, 1);
       }},
  };
  std::vector<std::unique_ptr<Scenario>> scenarios;
  std::vector<std::unique_ptr<Party>> conductors;
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    scenarios.push_back(std::make_unique<Scenario>(std::to_string(i)));
    ASSERT_TRUE(scenarios.back()->ready());
  }
  // Each scenario is conducted by a process of its own, so that all of them run at once.
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    conductors.push_back(std::make_unique<Party>([&, i](Party&) {
      runs[i].start(*scenarios[i]);
      return scenarios[i]->end() ? 0 : 1;
    }));
  }
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].what);
    const int status = conductors[i]->end();
    EXPECT_TRUE(ended_with(status, 0)) << said_by(status);
    Watch& w = scenarios[i]->watch();
    EXPECT_EQ(w.overlaps, 0) << "never two inside";
    runs[i].check(w);
  }
}
