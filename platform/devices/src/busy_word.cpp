#include "devices/busy_word.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Numbers run 1..kNumbers, the largest value a semaphore holds.
constexpr int kNumbers = 32767;

union SemArg {
  int val;
  semid_ds* buf;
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
    const int next = last % kNumbers + 1;
    // Only when no other process drew meanwhile: the last number is still `last`.
    if (run(id_, {step(kLastNumber, -last, IPC_NOWAIT), step(kLastNumber, 0, IPC_NOWAIT),
                  step(kLastNumber, next, IPC_NOWAIT)})) {
      return static_cast<uint16_t>(next);
    }
    if (errno != EAGAIN) return 0;
  }
}

bool BusyWord::become_next(uint16_t next) const {
  // The place is free when it is 0; it is taken by writing this waiter's number into it.
  if (run(id_, {step(kNext, 0, IPC_NOWAIT), step(kNext, next, SEM_UNDO)})) return true;
  if (errno != EAGAIN) return false;
  for (;;) {
    // Each waiter before this one, and the one next now, keeps the place kLongestNextMs at most.
    const int ahead = semctl(id_, kNext, GETZCNT);
    if (ahead < 0) return false;
    const uint64_t limit_ms = (static_cast<uint64_t>(ahead) + 1) * kLongestNextMs;
    const timespec limit{static_cast<time_t>(limit_ms / 1000), static_cast<long>(limit_ms % 1000) * 1000000};
    if (run(id_, {step(kNext, 0, 0), step(kNext, next, SEM_UNDO)}, &limit)) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    // Nobody moved up in all that time: the next waiter stopped, or the place was written by
    // hand. The place is freed, which gives it to the first waiter in the queue.
    platform::debug_output("toolkit: the busy word " + name_ + ": its next waiter kept its place for " +
                           std::to_string(limit_ms) + " ms; the place is given on\n");
    SemArg free{};
    if (semctl(id_, kNext, SETVAL, free) != 0) return false;
  }
}

void BusyWord::leave_next(uint16_t next) const {
  // Only the place this waiter holds: one given on meanwhile stays with its new waiter.
  run(id_, {step(kNext, -next, SEM_UNDO | IPC_NOWAIT), step(kNext, 0, IPC_NOWAIT)});
}

void BusyWord::take_over(uint32_t waited_ms) const {
  const int holder = semctl(id_, kWord, GETPID);
  // Setting the word ends the hold for every process: the kernel forgets what it would undo.
  SemArg free{};
  semctl(id_, kWord, SETVAL, free);
  platform::debug_output("toolkit: the busy word " + name_ + " stayed busy for " + std::to_string(waited_ms) +
                         " ms, held by process " + std::to_string(holder < 0 ? 0 : holder) + "; taken over\n");
}

int BusyWord::take_as_next(uint16_t next, uint16_t number) {
  uint32_t start = platform::tick_ms();
  for (;;) {
    // The time is read before the place is looked at: a waiter that stopped looking for long
    // (stopped, or starved of time) anywhere in this loop finds its place given on before it may
    // take the word over, and queues again rather than take it before the waiter next now.
    const uint32_t waited = platform::tick_ms() - start;
    const int place = value_of(kNext);
    if (place < 0) return -1;
    if (place != next) return 0;
    if (run(id_, {step(kWord, 0, IPC_NOWAIT), step(kWord, number, SEM_UNDO | IPC_NOWAIT)})) {
      hold_pid_ = getpid();
      hold_ = number;
      leave_next(next);
      return 1;
    }
    if (errno != EAGAIN) return -1;
    if (waited >= kLongestHoldMs) {
      take_over(waited);
      start = platform::tick_ms();
      continue;
    }
    platform::sleep_ms(1);
  }
}

void BusyWord::take() {
  while (shared_) {
    const uint16_t next = draw();
    if (next && become_next(next)) {
      const uint16_t number = draw();
      const int taken = number ? take_as_next(next, number) : -1;
      if (taken == 1) return;
      if (taken == 0) continue;
      const int error = errno;
      leave_next(next);
      errno = error;
    }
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
  // Only the hold numbered `number`: a hold taken over, and the word set anew since, stay.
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
