// A busy word shared by every process of the machine that opens it by the same name: taken by a
// process for a piece of work that must not overlap the same work of another process (JtagPod:
// one SCSI exchange with the probe), and given back after it.
//
// Where processes meet: a System V semaphore set whose key comes from the name (key_of), so that
// every process in the same IPC namespace meets at it, whatever its user and its PID namespace.
// It is created readable and writable by every user, so that the processes of a later user (or
// of root) share the set an earlier one created. It holds three semaphores, all 0 in a new set
// (Linux starts them so): the word (0 free, else the number of the hold), the place of the next
// waiter (0 free, else that waiter's number), and the last number given out. When the set
// cannot be opened (another user made it without access for this one, or a set of another size
// holds the key) or stops working (it was removed and cannot be made again), the word is private
// to the process (shared() false) and the process says so on stderr: it still works, serialised
// with nobody.
//
// What it promises, to the processes that take and give back the word through this class:
// - Exclusion: one of them at a time holds the word, unless one hold lasts longer than
//   kLongestHoldMs (it is then taken over, below) or some process writes the set other than
//   through this class (below). The word is held by a process, not by a thread: threads of one
//   process take turns as processes do, and a release from any of them gives it back.
// - Ends: a process that ends while it holds the word frees it, and one that ends while it waits
//   leaves the queue, whatever step of take() or release() it was at and however it ended
//   (SIGKILL included): the kernel undoes its part (SEM_UNDO). Nothing is judged by process ids,
//   so processes of different PID namespaces exclude each other as any others do.
// - Order: waiters get the word in the order they asked for it. Each waits in the kernel's queue
//   for the place of the next waiter, and only the next waiter looks at the word (every 1 ms, on
//   the platform clock), taking it as soon as it is free. A holder that gives the word back and
//   asks again at once goes behind those that were waiting.
// - Longest wait: the next waiter waits for the holder at most kLongestHoldMs, counted from when
//   it became next; no other process takes the word meanwhile, so this counts one hold, from no
//   earlier than the moment its holder took the word. Then it takes the word over and says so on
//   the debug output ("toolkit: the busy word /VeskJTA stayed busy for 100000 ms, held by process
//   N; taken over", N as this process sees the last process that set the word, 0 for one it
//   cannot see). The hold taken over ends there: neither the release nor the end of its holder
//   frees the word afterwards. A waiter with n waiters before it in the queue becomes next within
//   (n + 1) times kLongestNextMs (real time: the waiter next now and each one before it keep the
//   place for kLongestHoldMs at most, and kLongestNextMs leaves a margin for a busy machine), and
//   then waits kLongestHoldMs at most. A place kept longer is taken to be jammed (its waiter
//   stopped, or the place was written by hand): it is freed for the first waiter in the queue,
//   said on the debug output, and a waiter that finds its place given on queues again.
// - Forging: every process that can open the set can write it (every user can). Such a process
//   can let others in beside the holder (by freeing the word), and hold up waiters (by setting
//   the word or the place of the next waiter), for as long as it goes on writing. It cannot
//   resize the set, remove it (only its creator and root may; removing it lets others in beside
//   the holder, as the processes that find it gone make it again), crash a process that uses it,
//   or hold up a waiter beyond the bounds above with what it wrote once.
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
  // The longest one waiter keeps the place of the next waiter, with a margin for a busy machine.
  static constexpr uint32_t kLongestNextMs = kLongestHoldMs + 1000;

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
  // A number not given out lately (1..32767), or 0 when the set failed.
  uint16_t draw() const;
  // Waits to hold the place of the next waiter as `next`; false when the set failed.
  bool become_next(uint16_t next) const;
  // As next waiter `next`, waits for the word and takes it as `number`: 1 taken, 0 the place
  // went to another waiter (this process stopped looking for too long), -1 the set failed.
  int take_as_next(uint16_t next, uint16_t number);
  void take_over(uint32_t waited_ms) const;
  void leave_next(uint16_t next) const;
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
