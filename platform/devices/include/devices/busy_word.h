// A busy word shared by every process of the machine that opens it by the same name: taken by a
// process for a piece of work that must not overlap the same work of another process (JtagPod:
// one SCSI exchange with the probe), and given back after it.
//
// Where processes meet: a System V semaphore set whose key comes from the name (key_of), so that
// every process in the same IPC namespace meets at it, whatever its user and its PID namespace.
// It is created readable and writable by every user, so that the processes of a later user (or
// of root) share the set an earlier one created. It holds three semaphores, all 0 in a new set
// (Linux starts them so): the word (0 free, else the number of the hold, or kTakingOver while a
// waiter takes a hold over), one left alone (kNext: the place of the next waiter in an earlier
// version, kept so that the set keeps its size), and the last number drawn. When the set cannot
// be opened (another user made it without access for this one, or a set of another size holds
// the key) or stops working (it was removed and cannot be made again), the word is private to
// the process (shared() false) and the process says so on stderr: it still works, serialised
// with nobody.
//
// What it promises, to the processes that take and give back the word through this class:
// - Exclusion: one of them at a time holds the word, unless one hold lasts longer than
//   kLongestHoldMs (it is then taken over, below) or some process writes the set other than
//   through this class (below). The word is held by a process, not by a thread: threads of one
//   process take turns as processes do, and a release from any of them gives it back.
// - Ends: a process that ends while it holds the word frees it, and one that ends while it waits
//   leaves the queue, whatever step of take() or release() it was at and however it ended
//   (SIGKILL included): the kernel undoes its part (SEM_UNDO). One that ends in the middle of
//   taking a hold over leaves the word set, and the next waiter takes it over as below. No
//   process judges another by its process id, so processes of different PID namespaces exclude
//   each other as any others do (a holder only checks, before it gives the word back, that the
//   last change to the word was its own).
// - Order: as the kernel gives it. Each waiter waits in the kernel's queue for the word itself,
//   and the word a holder gives back goes at once to the first waiter in the queue (the kernel
//   takes it for that waiter), so waiters get the word in the order they asked for it, and a
//   holder that asks again at once goes behind those that were waiting. A waiter keeps its place
//   until the hold it counts has stood the longest hold (below; it then looks, and queues again,
//   last, unless it takes that hold over), except that one that saw the word free looks again
//   within kLookMs, and one that is stopped (SIGSTOP, Ctrl-Z, a debugger) or interrupted by a
//   signal leaves the queue and joins it again, last, when it goes on: a stopped waiter holds
//   nobody up.
// - Longest wait: a waiter counts a hold from when it first sees it: when it asks (or within
//   kLookMs after it saw the word free), or, for a hold that began while it waited (a waiter
//   ahead of it took the word), when its wait for the hold before ends. A hold that stands
//   kLongestHoldMs by that count, the same hold the whole time (its number at every look, and no
//   number drawn since that could have made a new hold with that number), is taken over: the
//   waiter sets the word anew as its own, in one step that needs the word to show that number
//   still, and says so on the debug output ("toolkit: the busy word /VeskJTA stayed busy for
//   100000 ms, held by process N; taken over", N as this process sees the last process that set
//   the word, 0 for one it cannot see). The hold taken over ends there: neither the release nor
//   the end of its holder frees the word afterwards. So the first waiter in line waits
//   kLongestNextMs at most, and one with others ahead of it up to twice that for each of their
//   holds; only a process stopped while it holds the word (or a word written by hand) holds the
//   others up that long. A waiter out of the queue for kLookMs or longer (stopped itself) counts
//   afresh a hold it cannot tell from a new one.
// - Forging: every process that can open the set can write it (every user can). Such a process
//   can let others in beside the holder (by freeing the word), and hold up waiters (by setting
//   the word, or the last number drawn, which makes a waiter count a hold afresh), for as long
//   as it goes on writing: what it writes once holds a waiter up by one longest wait at most. It
//   cannot resize the set, remove it (only its creator and root may; removing it lets others in
//   beside the holder, as the processes that find it gone make it again), or crash a process
//   that uses it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "devices/device_bus.h"
#include "platform/export.h"

namespace devices {

// The setting (environment variable) that names the busy word in place of a program's own name
// for it, for tests and for running two benches side by side: "/" and a name without slashes.
inline constexpr const char* kBusyWordSetting = "TOOLKIT_BUSY_WORD";

class TK_EXPORT BusyWord {
 public:
  // The longest a holder keeps the word, in milliseconds: one SCSI exchange of the probe, whose
  // three pass-through requests (send, status, data) each wait at most kPassThroughTimeoutMaxS,
  // and a margin.
  static constexpr uint32_t kLongestHoldMs = (3 * kPassThroughTimeoutMaxS + 10) * 1000;
  // A waiter that saw the word free looks at it again within kLookMs; one out of the kernel's
  // queue that long counts its hold afresh.
  static constexpr uint32_t kLookMs = 1000;
  // The longest the first waiter in line waits for the hold ahead of it: the longest hold, and a
  // look.
  static constexpr uint32_t kLongestNextMs = kLongestHoldMs + kLookMs;
  // The numbers of holds run 1..kNumbers; the word shows kTakingOver while a waiter takes a hold
  // over.
  static constexpr int kNumbers = 32766;
  static constexpr int kTakingOver = 32767;

  // The semaphores of the set.
  enum Semaphore : unsigned short { kWord = 0, kNext = 1, kLastNumber = 2, kSemaphores = 3 };

  // Opens the word shared under `name` ("/" and no other slash), creating it as free when no
  // process has it yet.
  explicit BusyWord(const std::string& name);
  BusyWord(const BusyWord&) = delete;
  BusyWord& operator=(const BusyWord&) = delete;

  // Waits for the word as promised above and makes it this process's.
  void take();
  // Gives the word back when this process holds it; a hold taken over is left to its taker.
  void release();

  bool busy() const;  // some process holds the word, as far as the word shows
  bool held() const;  // this process holds it
  bool shared() const { return shared_.load(); }
  const std::string& name() const { return name_; }

  // `fallback`, unless the setting kBusyWordSetting names another word.
  static std::string name_from_setting(const std::string& fallback);
  // The key of the semaphore set of the word `name`: the name's 32-bit FNV-1a hash.
  static key_t key_of(const std::string& name);
  // Removes the semaphore set of `name` (the processes that use it make it again); for tests.
  static void remove(const std::string& name);

 private:
  // Opens (or makes) the set; false, with errno set, when it cannot be shared.
  bool open_set();
  // A number not given out lately (1..kNumbers), or 0 when the set failed.
  uint16_t draw() const;
  // Waits in the kernel's queue for the word and takes it, taking over a hold that stands for
  // the longest hold; false when the set failed.
  bool take_shared();
  // Takes the hold `number` over when the word shows it still and the last number drawn is still
  // `last`: 1 taken, 0 the word or the last number changed, -1 the set failed.
  int take_over(int number, int last, uint32_t waited_ms);
  int value_of(Semaphore s) const;

  void take_privately();
  void release_privately();

  std::string name_;
  std::atomic<int> id_{-1};
  std::atomic<bool> shared_{false};
  // This process's hold: its process id (a child forked meanwhile holds nothing) and number.
  std::atomic<pid_t> hold_pid_{0};
  std::atomic<uint16_t> hold_{0};

  // The private word.
  mutable std::mutex private_mutex_;
  std::condition_variable private_freed_;
  bool private_busy_ = false;
};

}  // namespace devices
