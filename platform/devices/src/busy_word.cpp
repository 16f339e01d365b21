#include "devices/busy_word.h"

#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug_output.h"

namespace devices {
namespace {

std::atomic_ref<uint32_t> word_of(uint32_t& cell) { return std::atomic_ref<uint32_t>(cell); }
std::atomic_ref<int32_t> holder_of(int32_t& cell) { return std::atomic_ref<int32_t>(cell); }

bool is_zombie(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char text[512] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // "pid (comm) S ...": the state follows the last ')' (comm may itself hold parentheses).
  const char* close = std::strrchr(text, ')');
  return n > 0 && close && close[1] == ' ' && close[2] == 'Z';
}

// Read and write for every user: the word serialises the processes of the machine, whoever runs
// them, so a process of one user must be able to open the word that a process of another (root
// included) created. The system applies no umask to a segment's mode.
constexpr int kWordMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// A name is "/" and at least one character, none of them a slash.
bool well_formed(const std::string& name) {
  return name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos;
}

void say_not_shared(const std::string& name, int error) {
  char remedy[160] = "";
  if (error == EACCES) {
    std::snprintf(remedy, sizeof remedy,
                  ": it was created by another user without access for this one; remove it (ipcrm -M 0x%08x) "
                  "while no program uses it",
                  static_cast<unsigned>(BusyWord::key_of(name)));
  }
  std::fprintf(stderr, "toolkit: the busy word %s cannot be shared (%s); this process is not serialised with the others%s\n",
               name.c_str(), std::strerror(error), remedy);
}

void say_taken_over(const std::string& name, uint32_t waited_ms, int32_t holder) {
  platform::debug_output("toolkit: the busy word " + name + " stayed busy for " + std::to_string(waited_ms) +
                         " ms, held by process " + std::to_string(holder) + "; taken over\n");
}

}  // namespace

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  return !is_zombie(pid);
}

key_t BusyWord::key_of(const std::string& name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  const auto key = static_cast<key_t>(hash);
  return key == IPC_PRIVATE ? 1 : key;
}

BusyWord::BusyWord(const std::string& name) : name_(name) {
  if (!well_formed(name)) {
    say_not_shared(name, EINVAL);
    return;
  }
  // Creates the segment, zero-filled (free), when no process has it yet; else opens it.
  const int id = shmget(key_of(name), sizeof(Cells), IPC_CREAT | kWordMode);
  if (id < 0) {
    say_not_shared(name, errno);
    return;
  }
  // A larger segment under the same key is not a word of ours.
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) {
    say_not_shared(name, errno);
    return;
  }
  if (info.shm_segsz != sizeof(Cells)) {
    say_not_shared(name, EINVAL);
    return;
  }
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    say_not_shared(name, errno);
    return;
  }
  cells_ = static_cast<Cells*>(p);
  shared_ = true;
}

BusyWord::~BusyWord() {
  if (shared_) shmdt(cells_);
}

void BusyWord::remove(const std::string& name) {
  const int id = shmget(key_of(name), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

void BusyWord::take() {
  Cells& c = cells();
  auto word = word_of(c.word);
  auto holder = holder_of(c.holder);
  const int32_t me = static_cast<int32_t>(getpid());
  uint32_t unrecorded_looks = 0;
  const uint32_t start = platform::tick_ms();
  for (;;) {
    if (word.exchange(1) == 0) {
      holder.store(me);
      return;
    }
    int32_t h = holder.load();
    if (h == 0) {
      if (++unrecorded_looks >= kOrphanLooks && holder.compare_exchange_strong(h, me)) return;
    } else {
      unrecorded_looks = 0;
      if (h != me && !process_alive(h) && holder.compare_exchange_strong(h, me)) return;
    }
    if (const uint32_t waited = platform::tick_ms() - start; waited >= kLongestHoldMs) {
      holder.store(me);
      say_taken_over(name_, waited, h);
      return;
    }
    platform::sleep_ms(1);
  }
}

void BusyWord::release() {
  Cells& c = cells();
  int32_t me = static_cast<int32_t>(getpid());
  if (holder_of(c.holder).compare_exchange_strong(me, 0)) word_of(c.word).store(0);
}

void BusyWord::clear() {
  Cells& c = cells();
  holder_of(c.holder).store(0);
  word_of(c.word).store(0);
}

uint32_t BusyWord::value() const {
  Cells& c = cells();
  return word_of(c.word).load();
}

pid_t BusyWord::holder() const {
  Cells& c = cells();
  return holder_of(c.holder).load();
}

}  // namespace devices
