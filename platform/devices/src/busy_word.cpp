#include "devices/busy_word.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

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
// included) created.
constexpr mode_t kWordMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// Opens the word's object, creating it when no process has it yet. An existing object is opened
// without O_CREAT: in a sticky folder such as /dev/shm the system refuses O_CREAT on another
// user's file (fs.protected_regular) even where its mode would let the file be opened.
int open_word_object(const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, kWordMode);
    if (fd >= 0) {
      // The process's umask trimmed the mode given to shm_open.
      if (fchmod(fd, kWordMode) == 0) return fd;
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if (errno != EEXIST) return -1;  // else another process created it just now: open that
  }
  return -1;
}

void say_not_shared(const std::string& name, int error) {
  std::fprintf(stderr, "toolkit: the busy word %s cannot be shared (%s); this process is not serialised with the others%s\n",
               name.c_str(), std::strerror(error),
               error == EACCES ? ": it was created by another user without access for this one; remove it from /dev/shm "
                                 "while no program uses it"
                               : "");
}

}  // namespace

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  return !is_zombie(pid);
}

BusyWord::BusyWord(const std::string& name) : name_(name) {
  const int fd = open_word_object(name);
  if (fd < 0) {
    say_not_shared(name, errno);
    return;
  }
  // A new object is empty; every opener sizes it, and the added bytes read as 0 (free).
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(Cells)) || ftruncate(fd, sizeof(Cells)) == 0)) {
    void* p = mmap(nullptr, sizeof(Cells), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      cells_ = static_cast<Cells*>(p);
      shared_ = true;
    }
  }
  if (!shared_) say_not_shared(name, errno);
  close(fd);
}

BusyWord::~BusyWord() {
  if (shared_) munmap(cells_, sizeof(Cells));
}

void BusyWord::remove(const std::string& name) { shm_unlink(name.c_str()); }

void BusyWord::take() {
  Cells& c = cells();
  auto word = word_of(c.word);
  auto holder = holder_of(c.holder);
  const int32_t me = static_cast<int32_t>(getpid());
  uint32_t unrecorded_looks = 0;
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
