/*
 * Tests open_regular_file, open_regular_stream and read_file_bytes against a folder holding a
 * regular file, pipes, a socket, a folder, links and a missing name, plus device paths. Only a
 * regular file or a link to one may open. Refusals are reported through errno: EINVAL for anything
 * else that exists, EISDIR for a folder and ENOENT for a missing name. Every call runs inside
 * holds_within, so an open that blocks, as on a pipe with no writer, fails the test instead of
 * hanging it.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_bytes.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::holds_within;
using platform::testing::TempDir;
using platform::testing::write_file;

// A folder of names a careless or hostile user might give: every kind of file there is, with a
// pipe that has a writer who never writes, and links to both kinds.
class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // "\x7f" and "ELF" are split because a hex escape would otherwise also take the E and F that
    // follow; the file is 1 + 9 = 10 bytes.
    write_file(file("plain.elf"), "\x7f" "ELF bytes");
    ASSERT_EQ(mkfifo(file("lonely.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(file("silent.fifo").c_str(), 0600), 0);
    // The writer opens its end and never writes: a blocking reader would wait for ever.
    silent_reader_ = open(file("silent.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // The nonblocking reader opened just above lets this blocking open for writing return at once
    // instead of waiting for a reader.
    silent_writer_ = open(file("silent.fifo").c_str(), O_WRONLY);
    ASSERT_GE(silent_writer_, 0);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = file("host.sock");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(dir_.path() / "folder");
    fs::create_symlink(file("plain.elf"), file("to-plain.elf"));
    fs::create_symlink(file("lonely.fifo"), file("to-fifo.elf"));
  }
  void TearDown() override {
    close(silent_writer_);
    close(silent_reader_);
    close(socket_);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  struct Case {
    const char* name;     // in the folder, or an absolute path
    int error;            // 0 when it opens
  };
  // A symbolic link is judged by what it points to, so the link to a pipe is refused like the pipe
  // itself.
  static constexpr Case kCases[] = {
      {"plain.elf", 0},          {"to-plain.elf", 0},      {"lonely.fifo", EINVAL}, {"silent.fifo", EINVAL},
      {"to-fifo.elf", EINVAL},   {"host.sock", EINVAL},    {"/dev/zero", EINVAL},   {"/dev/null", EINVAL},
      {"/dev/tty", EINVAL},      {"folder", EISDIR},       {"missing.elf", ENOENT},
  };
  // Absolute names such as the devices are used as given; the others are placed in the fixture's
  // folder.
  std::string path_of(const Case& c) const { return c.name[0] == '/' ? c.name : file(c.name); }

 private:
  TempDir dir_;
  int silent_reader_ = -1, silent_writer_ = -1, socket_ = -1;
};

TEST_F(HostileNames, OnlyARegularFileOpensAndNothingWaits) {
  for (const Case& c : kCases) {
    const std::string path = path_of(c);
    EXPECT_TRUE(holds_within(5, [&] {
      // errno is cleared first so that a stale value cannot pass as the expected error.
      errno = 0;
      const int fd = platform::open_regular_file(path);
      const int error = errno;
      if (fd >= 0) {
        char magic[4] = {};
        const bool read_whole = read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
        // A descriptor that opens must be left in blocking mode.
        const bool blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        close(fd);
        return c.error == 0 && read_whole && blocking;
      }
      return error == c.error;
    })) << c.name;
  }
}

TEST_F(HostileNames, TheStreamRefusesWhatTheDescriptorRefuses) {
  for (const Case& c : kCases) {
    const std::string path = path_of(c);
    EXPECT_TRUE(holds_within(5, [&] {
      errno = 0;
      std::FILE* stream = platform::open_regular_stream(path);
      const int error = errno;
      // A null stream must carry the case's error in errno; a stream from a regular file must
      // yield the four magic bytes.
      if (!stream) return c.error != 0 && error == c.error;
      char magic[4] = {};
      const bool read_whole = std::fread(magic, 1, 4, stream) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
      std::fclose(stream);
      return c.error == 0 && read_whole;
    })) << c.name;
  }
}

TEST_F(HostileNames, AWholeFileReadTakesOnlyARegularFile) {
  for (const Case& c : kCases) {
    const std::string path = path_of(c);
    EXPECT_TRUE(holds_within(5, [&] {
      const std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path);
      // A regular file must come back whole at 10 bytes; every other case returns no value.
      return c.error == 0 ? bytes && bytes->size() == 10 : !bytes;
    })) << c.name;
  }
}

}  // namespace
