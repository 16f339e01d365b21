#include "devices/busy_word.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/debug_output.h"

namespace devices {
namespace {

// Read and write for every user: the word serialises the processes of the machine, whoever runs
// them, so a process of one user must be able to open the set that a process of another (root
// included) created. The system applies no umask to a set's mode.
constexpr int kWordMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

constexpr int kNumbers = BusyWord::kNumbers;

union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// A name is "/" and at least one character, none of them a slash.
bool well_formed(const std::string& name) {
  return name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos;
}

// Whether a failed call says the set is gone (removed, or its id no longer valid).
bool gone(int error) { return error == EIDRM || error == EINVAL; }

sembuf step(BusyWord::Semaphore s, int change, int flags) {
  return sembuf{s, static_cast<short>(change), static_cast<short>(flags)};
}

// The steps run as one: all of them or none. False, with errno set, when they did not run.
bool run(int id, std::initializer_list<sembuf> steps, const timespec* timeout = nullptr) {
  return semtimedop(id, const_cast<sembuf*>(steps.begin()), steps.size(), timeout) == 0;
}

void say_not_shared(const std::string& name, int error) {
  char remedy[160] = "";
  if (error == EACCES) {
    std::snprintf(remedy, sizeof remedy,
                  ": it was created by another user without access for this one; remove it (ipcrm -S 0x%08x) "
                  "while no program uses it",
                  static_cast<unsigned>(BusyWord::key_of(name)));
  }
  std::fprintf(stderr, "toolkit: the busy word %s cannot be shared (%s); this process is not serialised with the others%s\n",
               name.c_str(), std::strerror(error), remedy);
}

// The number the next draw gives after the last number drawn `last` (any value of the semaphore).
int number_after(int last) { return last % kNumbers + 1; }

// How many numbers were drawn between two values of the last number drawn, when fewer than
// kNumbers were (the count goes round after that many).
int drawn_between(int before, int after) { return ((after - before) % kNumbers + kNumbers) % kNumbers; }

// How many draws after the last number `last` give `number` again (1..kNumbers). A value that no
// draw gives (kTakingOver, or one written by hand) counts as given by the next draw, so that any
// draw makes its hold count afresh.
int draws_until(int number, int last) {
  if (number < 1 || number > kNumbers) return 1;
  return ((number - 1 - last) % kNumbers + kNumbers) % kNumbers + 1;
}

}  // namespace

key_t BusyWord::key_of(const std::string& name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  const auto key = static_cast<key_t>(hash);
  return key == IPC_PRIVATE ? 1 : key;
}

std::string BusyWord::name_from_setting(const std::string& fallback) {
  const char* setting = std::getenv(kBusyWordSetting);
  return setting && *setting ? setting : fallback;
}

void BusyWord::remove(const std::string& name) {
  const int id = semget(key_of(name), 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

BusyWord::BusyWord(const std::string& name) : name_(name) {
  if (!open_set()) say_not_shared(name_, errno);
}

bool BusyWord::open_set() {
  if (!well_formed(name_)) {
    errno = EINVAL;
    return false;
  }
  // Makes the set, every semaphore 0 (free), when no process has it yet; else opens it.
  const int id = semget(key_of(name_), kSemaphores, IPC_CREAT | kWordMode);
  if (id < 0) return false;
  // A larger set under the same key is not a word of ours.
  semid_ds info{};
  SemArg arg{};
  arg.buf = &info;
  if (semctl(id, 0, IPC_STAT, arg) != 0) return false;
  if (info.sem_nsems != kSemaphores) {
    errno = EINVAL;
    return false;
  }
  id_ = id;
  shared_ = true;
  return true;
}

int BusyWord::value_of(Semaphore s) const { return semctl(id_, s, GETVAL); }

uint16_t BusyWord::draw() const {
  for (;;) {
    const int last = value_of(kLastNumber);
    if (last < 0) return 0;
    const int next = number_after(last);
    // Only when no other process drew meanwhile: the last number is still `last`.
    if (run(id_, {step(kLastNumber, -last, IPC_NOWAIT), step(kLastNumber, 0, IPC_NOWAIT),
                  step(kLastNumber, next, IPC_NOWAIT)})) {
      return static_cast<uint16_t>(next);
    }
    if (errno != EAGAIN) return 0;
  }
}

bool BusyWord::take_shared() {
  uint16_t number = draw();
  if (number == 0) return false;
  int last = number;          // the last number drawn, as this waiter saw it last
  int drawn_since_mine = 0;   // numbers drawn since this waiter's own, as far as it can tell
  int counted = -1;           // the word as first seen (its hold's number, 0 free), -1 none yet
  int counted_last = 0;       // the last number drawn then
  int drawn_since_seen = 0;   // numbers drawn since
  uint32_t seen_at = 0;       // when, on the platform clock
  bool away = false;          // out of the kernel's queue for kLookMs or longer: stopped, maybe
  for (;;) {
    unsigned short values[kSemaphores];
    if (semctl(id_, 0, GETALL, SemArg{.array = values}) != 0) return false;
    const uint32_t now = platform::tick_ms();
    // A waiter that was away cannot tell how many numbers were drawn meanwhile: all, maybe.
    const int drawn = away ? kNumbers : drawn_between(last, values[kLastNumber]);
    last = values[kLastNumber];
    drawn_since_mine = std::min(drawn_since_mine + drawn, kNumbers);
    drawn_since_seen = std::min(drawn_since_seen + drawn, kNumbers);
    if (drawn_since_mine >= kNumbers) {
      // This waiter's number may be another's now (one taken over, still given back): a new one.
      number = draw();
      if (number == 0) return false;
      drawn_since_mine = 0;
    }
    // The hold counted is the one seen first only while the word shows its number and no number
    // drawn since could have made a new hold with it.
    const int word = values[kWord];
    if (word != counted || drawn_since_seen >= draws_until(counted, counted_last)) {
      counted = word;
      counted_last = last;
      drawn_since_seen = 0;
      seen_at = now;
    }
    const uint32_t waited = now - seen_at;
    if (counted != 0 && waited >= kLongestHoldMs) {
      const int taken = take_over(counted, last, waited);
      if (taken != 0) return taken > 0;
      continue;  // the word or the last number changed: looked at again
    }
    // Waits in the kernel's queue for the word to be free, and takes it in the same step: until
    // the hold counted has stood the longest hold, staying in its place in the queue meanwhile;
    // a look only after the word was seen free, so that a hold that took it since is counted
    // from then.
    const uint32_t wait = platform::clock().kernel_wait_ms(counted == 0 ? kLookMs : kLongestHoldMs - waited);
    const timespec limit{static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
    if (run(id_, {step(kWord, 0, 0), step(kWord, number, SEM_UNDO)}, &limit)) {
      hold_pid_ = getpid();
      hold_ = number;
      return true;
    }
    if (errno == EINTR) {
      // A signal, or a stop and its end: the waiter left the queue, maybe for long.
      away = platform::tick_ms() - now >= kLookMs;
      continue;
    }
    if (errno != EAGAIN) return false;
    away = false;
  }
}

int BusyWord::take_over(int number, int last, uint32_t waited_ms) {
  const int holder = semctl(id_, kWord, GETPID);
  // The new hold gets the next number, never the one taken over, whose holder may still try to
  // give it back.
  int mine = number_after(last);
  if (mine == number) mine = number_after(mine);
  // One step, only while the word shows `number` and nobody drew since `last`: the word is set to
  // kTakingOver, which neither the release of the hold taken over nor its holder's end frees.
  if (!run(id_, {step(kWord, -number, IPC_NOWAIT), step(kWord, 0, IPC_NOWAIT), step(kWord, kTakingOver, IPC_NOWAIT),
                 step(kLastNumber, -last, IPC_NOWAIT), step(kLastNumber, 0, IPC_NOWAIT),
                 step(kLastNumber, mine, IPC_NOWAIT)})) {
    return errno == EAGAIN ? 0 : -1;
  }
  platform::debug_output("toolkit: the busy word " + name_ + " stayed busy for " + std::to_string(waited_ms) +
                         " ms, held by process " + std::to_string(holder < 0 ? 0 : holder) + "; taken over\n");
  // Setting the word makes the kernel forget what it would undo of it, for every process; then
  // the word becomes this process's hold, which the kernel undoes at its end.
  if (semctl(id_, kWord, SETVAL, SemArg{.val = kTakingOver}) != 0) return -1;
  if (!run(id_, {step(kWord, -kTakingOver, IPC_NOWAIT), step(kWord, 0, IPC_NOWAIT),
                 step(kWord, mine, SEM_UNDO | IPC_NOWAIT)})) {
    return errno == EAGAIN ? 0 : -1;
  }
  hold_pid_ = getpid();
  hold_ = static_cast<uint16_t>(mine);
  return 1;
}

void BusyWord::take() {
  while (shared_) {
    if (take_shared()) return;
    // The set failed: it is made again when it was removed; else the word becomes private.
    const int error = errno;
    if (gone(error) && open_set()) continue;
    say_not_shared(name_, error);
    shared_ = false;
  }
  take_privately();
}

void BusyWord::release() {
  const uint16_t number = hold_.exchange(0);
  if (number == 0 || hold_pid_ != getpid()) return;
  if (!shared_) {
    release_privately();
    return;
  }
  // Only a hold nobody took over: the last change to the word is this process's own. A hold
  // taken over was set anew by its taker, and a later hold may have this number again.
  if (semctl(id_, kWord, GETPID) != getpid()) return;
  run(id_, {step(kWord, -number, SEM_UNDO | IPC_NOWAIT), step(kWord, 0, IPC_NOWAIT)});
}

bool BusyWord::held() const { return hold_ != 0 && hold_pid_ == getpid(); }

bool BusyWord::busy() const {
  if (shared_) return value_of(kWord) > 0;
  std::lock_guard lock(private_mutex_);
  return private_busy_;
}

void BusyWord::take_privately() {
  std::unique_lock lock(private_mutex_);
  private_freed_.wait(lock, [this] { return !private_busy_; });
  private_busy_ = true;
  hold_pid_ = getpid();
  hold_ = 1;
}

void BusyWord::release_privately() {
  {
    std::lock_guard lock(private_mutex_);
    private_busy_ = false;
  }
  private_freed_.notify_one();
}

}  // namespace devices
