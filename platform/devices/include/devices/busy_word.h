// A busy word shared by every process of the machine that opens it by the same name: 1 while
// some process is inside the work it guards, 0 otherwise. It lives beside the process id of its
// holder in a System V shared-memory segment whose key comes from the name (key_of): a segment
// keeps its size, and one that its creator removes stays with the processes that have it, so no
// other process can take the word from under a process that uses it.
//
// It is taken by an atomic exchange with 1, with 1 ms sleeps (on the platform clock) between
// looks, and given back by its holder. A waiter that finds the holder's process gone (ended, or
// a zombie) takes the word over, so a process that dies while holding it holds up the others
// only until they look; a word that stays set with no holder recorded (its taker died between
// the exchange and recording itself) is taken over after kOrphanLooks looks. A waiter that has
// waited kLongestHoldMs, longer than a holder keeps the word, takes it over whoever is recorded
// and says so on the debug output, naming that holder: every process that can open the word can
// write it, and the holder it records counts as alive whenever that process exists (one of
// another user always does), so without the bound a word written set would hold up every later
// waiter for ever.
//
// The word is created readable and writable by every user, so that the processes of a later user
// (or of root) share the word an earlier one created. When the segment cannot be opened (another
// user made it without access for this one, or a segment of another size holds the key) the
// word is private to the process (shared() false) and the process says so on stderr: it still
// works, serialised with nobody.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "devices/device_bus.h"
#include "platform/export.h"

namespace devices {

class TK_EXPORT BusyWord {
 public:
  // Looks at a set word with no recorded holder before taking it over.
  static constexpr uint32_t kOrphanLooks = 1000;
  // The longest a holder keeps the word, in milliseconds: one SCSI exchange of the probe, whose
  // pass-through request waits at most kPassThroughTimeoutMaxS, and a margin.
  static constexpr uint32_t kLongestHoldMs = (kPassThroughTimeoutMaxS + 10) * 1000;

  // Opens the word shared under `name` ("/" and no other slash), creating it as free when no
  // process has it yet.
  explicit BusyWord(const std::string& name);
  ~BusyWord();
  BusyWord(const BusyWord&) = delete;
  BusyWord& operator=(const BusyWord&) = delete;

  // Waits until the word is free or its holder is gone, or for kLongestHoldMs at the most, and
  // makes it this process's.
  void take();
  // Gives the word back when this process holds it; a word that some other process holds now
  // (after a clear() and a new take) is left alone.
  void release();
  // Frees the word whoever holds it.
  void clear();

  uint32_t value() const;  // 1 busy, 0 free
  pid_t holder() const;    // the recorded holder, 0 for none
  bool shared() const { return shared_; }
  const std::string& name() const { return name_; }

  // The key of the segment of the word `name`: the name's 32-bit FNV-1a hash.
  static key_t key_of(const std::string& name);
  // Removes the segment of `name` (processes that have it attached keep it); for tests.
  static void remove(const std::string& name);

 private:
  struct Cells {
    uint32_t word;
    int32_t holder;
  };

  Cells& cells() const { return shared_ ? *cells_ : local_; }

  std::string name_;
  Cells* cells_ = nullptr;
  mutable Cells local_{0, 0};
  bool shared_ = false;
};

// True when process `pid` exists and is not a zombie.
TK_EXPORT bool process_alive(pid_t pid);

}  // namespace devices
