/*
 * Keeps a fixed-size block of bench memory in a file under the bench folder, mapped shared so that
 * writes land in the file itself. hold makes the file on first use by writing it whole under a
 * temporary name and linking it into place. It then takes an exclusive open-file lock, checks the
 * size and header against what header_of writes, maps the file and stamps this process id into the
 * holder field. remove takes the same lock before unlinking, so a file held elsewhere is refused.
 * The destructor clears the holder field, unmaps and closes, which releases the lock.
 */
#include "bench/state_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

namespace {

constexpr char kMagic[8] = {'T', 'K', 'B', 'E', 'N', 'C', 'H', '1'};
// Header layout: magic at 0, the name in 24 bytes at 8 (cut or zero-padded), the size at 32. hold
// compares only the bytes before kHolderOffset, so the holder field may change freely.
constexpr uint32_t kNameOffset = 8, kNameSize = 24, kSizeOffset = 32;

// Little-endian: v = 0x12345678 is stored as 78 56 34 12.
void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* at) {
  // at[3] is widened first because shifting a promoted int with its top bit set would overflow.
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

std::vector<uint8_t> header_of(const std::string& name, uint32_t size) {
  std::vector<uint8_t> h(StateFile::kHeaderSize, 0);
  std::memcpy(h.data(), kMagic, sizeof kMagic);
  // A name longer than 24 bytes is cut, so two names that share their first 24 bytes give the same
  // header.
  std::memcpy(h.data() + kNameOffset, name.data(), std::min<std::size_t>(name.size(), kNameSize));
  put_u32(h.data() + kSizeOffset, size);
  return h;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}


bool write_all(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    // An interrupted write is retried, and a write of zero bytes counts as failure so the loop
    // cannot spin.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// Writes a new file whole beside `path` and links it there. True when `path` exists afterwards
// (made here or by another process at the same time).
bool create(const std::string& folder, const std::string& path, const std::string& name, uint32_t size,
            const std::function<void(uint8_t*)>& fill_new, std::string* message) {
  std::string temp = folder + "/." + name + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place, so temp names the real file afterwards and can be
  // unlinked below.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *message = system_error("cannot make a file in", folder);
    return false;
  }
  std::vector<uint8_t> bytes = header_of(name, size);
  bytes.resize(StateFile::kHeaderSize + static_cast<std::size_t>(size));
  fill_new(bytes.data() + StateFile::kHeaderSize);
  const bool written = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  ::close(fd);
  // EEXIST means another process linked its file first. That counts as success, and the caller
  // then opens and checks that file instead.
  const bool linked = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  if (!linked) *message = system_error("cannot write", path);
  unlink(temp.c_str());
  return linked;
}

// Takes the exclusive lock on the open file `fd` of `path`. The lock belongs to this open file,
// so a second open in this process is refused as well. Otherwise `r` says who holds the file (or
// why it cannot be locked), and `fd` is closed.
bool lock(int fd, const std::string& path, StateFile::Result* r) {
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  // A zeroed request has l_start and l_len of 0, which locks the whole file.
  if (fcntl(fd, F_OFD_SETLK, &request) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    uint8_t holder[4] = {};
    // A holder of 0 means nobody is recorded: the file is new or its last holder cleared the field
    // on exit.
    const bool known = pread(fd, holder, 4, StateFile::kHolderOffset) == 4 && get_u32(holder) != 0;
    r->outcome = StateFile::Outcome::HeldElsewhere;
    r->message = path + " is held by " + (known ? process_text(static_cast<pid_t>(get_u32(holder))) : "another process");
  } else {
    r->message = system_error("cannot lock", path);
  }
  ::close(fd);
  return false;
}

}  // namespace

StateFile::Result StateFile::hold(const std::string& folder, const std::string& name, uint32_t size,
                                  const std::function<void(uint8_t*)>& fill_new) {
  Result r;
  const std::string path = folder + "/" + name + ".bin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    r.message = "cannot make the bench folder " + folder + ": " + ec.message();
    return r;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // Only a missing file is created. Any other open error falls through to the message below.
  if (fd < 0 && errno == ENOENT) {
    if (!create(folder, path, name, size, fill_new, &r.message)) return r;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    r.message = system_error("cannot open", path);
    return r;
  }

  if (!lock(fd, path, &r)) return r;

  // Only a file the bench wrote for this memory is taken.
  const auto damaged = [&](const std::string& what) {
    r.outcome = Outcome::Damaged;
    r.message = path + " is damaged (" + what + "); delete the folder " + folder + " to reset the bench";
    ::close(fd);
    return std::move(r);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    r.message = system_error("cannot read", path);
    ::close(fd);
    return r;
  }
  const off_t expected = static_cast<off_t>(kHeaderSize) + size;
  if (st.st_size != expected) {
    return damaged(std::to_string(st.st_size) + " bytes where " + std::to_string(expected) + " belong");
  }
  uint8_t header[kHeaderSize] = {};
  if (pread(fd, header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) {
    r.message = system_error("cannot read", path);
    ::close(fd);
    return r;
  }
  const std::vector<uint8_t> want = header_of(name, size);
  // A mismatch in magic, name or size means the file was made for other memory.
  if (std::memcmp(header, want.data(), kHolderOffset) != 0) return damaged("its header is not the bench's");

  void* map = mmap(nullptr, static_cast<std::size_t>(expected), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    r.message = system_error("cannot map", path);
    ::close(fd);
    return r;
  }
  auto* bytes = static_cast<uint8_t*>(map);
  // The id is written only after the lock is held, so a refused process reads it and can name the
  // holder.
  put_u32(bytes + kHolderOffset, static_cast<uint32_t>(getpid()));
  r.outcome = Outcome::Held;
  r.file.reset(new StateFile(path, fd, bytes, size));
  return r;
}

std::string StateFile::remove(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name + ".bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A missing file counts as removed and gives an empty message.
  if (fd < 0) return errno == ENOENT ? "" : system_error("cannot open", path);
  Result r;
  if (!lock(fd, path, &r)) return r.message;
  // Unlinked while locked: a process that opens the path from now on makes a new file.
  const std::string message = ::unlink(path.c_str()) == 0 ? "" : system_error("cannot remove", path);
  ::close(fd);
  return message;
}

std::string process_text(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string program;
  std::getline(in, program);
  // When /proc cannot be read, only the number is given.
  return "process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

StateFile::~StateFile() {
  // The field is cleared while the lock is still held, before close releases it.
  put_u32(map_ + kHolderOffset, 0);
  munmap(map_, kHeaderSize + static_cast<std::size_t>(size_));
  ::close(fd_);
}

}  // namespace bench
