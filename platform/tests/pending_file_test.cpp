/*
 * Tests PendingFile, which collects bytes through write() and puts them at its path only when
 * commit() is called. Destroying it without a commit leaves the path as it was. created() tells
 * whether setup worked and error() holds the errno of a failure; after any failure, later writes
 * and the commit return false. The tests cover new and replaced files, hard and symbolic links,
 * devices, pipes, sockets, umasks, ownership and name lengths. Most of them list the folder
 * afterwards to show that no temporary file is left behind.
 */
#include "platform/pending_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::PendingFile;
using platform::testing::names_in;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

// Views the string's characters as bytes without copying, so the span is valid only while text
// lives; each caller passes it straight to write().
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Keeps only the permission bits, including the set-user, set-group and sticky bits, and drops the
// file type; if stat fails, the zeroed struct yields 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PendingFile, TheFileAppearsWholeOnlyWhenCommitted) {
  TempDir dir;
  const std::string out = dir.file("out.dat");
  {
    // The scope ends the PendingFile's life right after the commit, so the checks below also show
    // that destruction after a commit keeps the file.
    PendingFile file(out);
    ASSERT_TRUE(file.created());
    EXPECT_TRUE(file.write(bytes_of("first ")));
    EXPECT_TRUE(file.write(bytes_of("second")));
    EXPECT_FALSE(fs::exists(out)) << "nothing at the path before the commit";
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_file(out), "first second");
  // Only the final name remains, so no temporary file was left in the folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.dat"});
  // umask cannot be read without being set: setting 0 returns the current mask, which is put
  // straight back. With a mask of 022, the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(out), 0666 & ~mask) << "a new file has the permissions of any new file";
}

TEST(PendingFile, AnAbandonedFileLeavesThePathAsItWas) {
  TempDir dir;
  const std::string fresh = dir.file("fresh.dat"), old = dir.file("old.dat");
  write_file(old, "old bytes");
  {
    // a creates a new file and b would replace an existing one; both are destroyed at the end of
    // the scope without a commit.
    PendingFile a(fresh), b(old);
    ASSERT_TRUE(a.created() && b.created());
    EXPECT_TRUE(a.write(bytes_of("never")));
    EXPECT_TRUE(b.write(bytes_of("never")));
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(read_file(old), "old bytes");
  // Neither pending file left a temporary behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.dat"});
}

TEST(PendingFile, AFileStillBeingReadUnderTheSameNameIsNotCutShort) {
  // Runs once writing through the name being read and once through a hard link to it. In both runs
  // the reader must keep the old bytes, so the commit must put a new file in place rather than
  // rewrite the old one.
  for (const bool same_name : {true, false}) {
    TempDir dir;
    const std::string path = dir.file("data.elf"), link = dir.file("link.dat");
    write_file(path, "the bytes being read");
    chmod(path.c_str(), 0640);
    fs::create_hard_link(path, link);  // a second name for the same file
    const std::string out = same_name ? path : link;
    std::ifstream reading(path, std::ios::binary);  // opened before the output
    PendingFile file(out);
    ASSERT_TRUE(file.created()) << out;
    ASSERT_TRUE(file.write(bytes_of("replaced")));
    ASSERT_TRUE(file.commit()) << out;
    // The stream opened before the output still reads the whole old text, not the replacement.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reading), {}), "the bytes being read") << out;
    EXPECT_EQ(read_file(out), "replaced") << out;
    EXPECT_EQ(mode_of(out), 0640u) << "a replaced file keeps its permissions";
    // Through the link, only that name moves to the new file; the original name still reaches the
    // old one.
    if (!same_name) {
      EXPECT_EQ(read_file(path), "the bytes being read") << "the other name keeps the file";
    }
  }
}

TEST(PendingFile, ASymbolicLinkIsFollowedToItsFile) {
  TempDir dir;
  const std::string target = dir.file("target.dat"), link = dir.file("link.dat");
  write_file(target, "old");
  fs::create_symlink(target, link);
  // The link itself is given to PendingFile. Afterwards the link is still a link and its target
  // holds the new bytes.
  PendingFile file(link);
  ASSERT_TRUE(file.created());
  ASSERT_TRUE(file.write(bytes_of("new")));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "new");
}

TEST(PendingFile, ADeviceIsWrittenInPlaceAndNeverRemoved) {
  {
    PendingFile null("/dev/null");
    ASSERT_TRUE(null.created());
    EXPECT_TRUE(null.write(bytes_of("gone")));
    EXPECT_TRUE(null.commit());
  }
  {
    // Every write to /dev/full fails for lack of space, and that failure carries into the commit.
    PendingFile full("/dev/full");
    ASSERT_TRUE(full.created());
    EXPECT_FALSE(full.write(bytes_of("no room")));
    EXPECT_FALSE(full.commit());
  }
  // Both device nodes still exist, so nothing was renamed over them or unlinked.
  EXPECT_TRUE(fs::exists("/dev/null"));
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(PendingFile, FailuresAreReportedAndLeaveNothing) {
  TempDir dir;
  // No folder to create it in.
  PendingFile nowhere(dir.file("no/such/out.dat"));
  // A missing parent folder makes creation fail with ENOENT; after that, write and commit both
  // return false without touching anything.
  EXPECT_FALSE(nowhere.created());
  EXPECT_EQ(nowhere.error(), ENOENT);
  EXPECT_FALSE(nowhere.write(bytes_of("x")));
  EXPECT_FALSE(nowhere.commit());

  // A write that fails half-way: later writes are skipped and the commit fails.
  const std::string out = dir.file("big.dat");
  write_file(out, "old");
  // The block sizes are set against the limit of 100: one 64-byte block fits and two would make
  // 128, so the second write is the one expected to fail with EFBIG. The one-byte third write is
  // still refused because the earlier failure sticks.
  EXPECT_TRUE(platform::testing::holds_under_file_limit(100, [&] {
    PendingFile file(out);
    const std::string block(64, 'b');
    const bool first = file.write(bytes_of(block));
    const bool second = file.write(bytes_of(block));
    const bool third = file.write(bytes_of("c"));
    return first && !second && !third && !file.commit() && file.error() == EFBIG;
  }));
  // The failed pending file neither replaced the old contents nor left a temporary.
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.dat"});

  // A second commit has nothing left to put in place.
  PendingFile twice(dir.file("twice.dat"));
  // A commit with no writes still succeeds; the second commit finds nothing pending.
  ASSERT_TRUE(twice.commit());
  EXPECT_FALSE(twice.commit());
}


// Like mode_of, but returns the whole stat record (zeroed if stat fails) so that owner and group
// can be checked.
struct stat status_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// The one temporary file in the folder beside `keep`, while a file is pending.
std::string temporary_in(const fs::path& folder, const std::string& keep) {
  // Returns the first name other than keep, or an empty string when keep is the only name; the
  // result is meaningful only while a single file is pending in the folder.
  for (const std::string& name : names_in(folder)) {
    if (name != keep) return (folder / name).string();
  }
  return {};
}

TEST(PendingFile, ANewFileGetsTheModeOfAnyNewFileUnderEachUmask) {
  // Each mask is set just before the file is created and restored only after the commit, so the
  // file is made under it: 022 gives 0644, 077 gives 0600, 002 gives 0664 and 0 gives 0666.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    TempDir dir;
    const std::string out = dir.file("out.dat");
    const mode_t old = umask(mask);
    {
      PendingFile file(out);
      EXPECT_TRUE(file.write(bytes_of("x")));
      EXPECT_TRUE(file.commit());
    }
    umask(old);
    EXPECT_EQ(mode_of(out), 0666 & ~mask) << std::oct << mask;
  }
}

TEST(PendingFile, NewContentsAreNeverReadableByOthersBeforeTheCommit) {
  struct Case {
    const char* what;
    bool replaces;
    mode_t old_mode;
    mode_t final_mode;
  };
  // All three cases run under mask 022, so a new file ends at 0644; the previous mask is restored
  // after the loop.
  const mode_t mask = umask(022);
  for (const Case& c : {Case{"a new file", false, 0, 0644}, Case{"a private file replaced", true, 0600, 0600},
                        Case{"an open file replaced", true, 0644, 0644}}) {
    TempDir dir;
    const std::string out = dir.file("out.dat");
    if (c.replaces) {
      write_file(out, "old");
      chmod(out.c_str(), c.old_mode);
    }
    PendingFile file(out);
    ASSERT_TRUE(file.write(bytes_of("secret")));
    // Looked up after the first write, while the temporary is the only other name in the folder.
    const std::string temporary = temporary_in(dir.path(), "out.dat");
    ASSERT_FALSE(temporary.empty()) << c.what;
    EXPECT_EQ(mode_of(temporary), 0600u) << c.what << ": only the owner reads the bytes while they are pending";
    ASSERT_TRUE(file.commit());
    // A new file takes the umask mode and a replaced one keeps its old mode. Yet in all three
    // cases the temporary was 0600 just before the commit, so a wider mode such as 0644 arrives
    // only with the commit.
    EXPECT_EQ(mode_of(out), c.final_mode) << c.what;
  }
  umask(mask);
}

TEST(PendingFile, AReplacedFileKeepsItsOwnerAndGroup) {
  // Only root may give a file to another user, so the test skips otherwise; 65534 serves as an
  // owner and group other than root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const mode_t mode : {mode_t{0644}, mode_t{0600}, mode_t{06755}}) {
    TempDir dir;
    const std::string out = dir.file("out.dat");
    write_file(out, "theirs");
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    // The mode is set after chown because a change of owner can clear the set-user and set-group
    // bits that the 06755 case needs.
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    PendingFile file(out);
    ASSERT_TRUE(file.write(bytes_of("still theirs")));
    ASSERT_TRUE(file.commit());
    const struct stat st = status_of(out);
    EXPECT_EQ(st.st_uid, 65534u) << std::oct << mode;
    EXPECT_EQ(st.st_gid, 65534u) << std::oct << mode;
    EXPECT_EQ(st.st_mode & 07777, mode) << "the owner keeps the set-user and set-group bits it had";
    EXPECT_EQ(read_file(out), "still theirs");
  }
}

TEST(PendingFile, APipeAsTheTargetNeverBlocks) {
  TempDir dir;
  const std::string pipe = dir.file("out.dat");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Nobody reads: nothing is created, at once.
  EXPECT_TRUE(platform::testing::holds_within(5, [&] {
    PendingFile file(pipe);
    return !file.created() && file.error() == ENXIO && !file.commit();
  }));
  // A reader is there: the bytes go to it.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    // This open succeeds only because the nonblocking reader opened above holds the other end.
    PendingFile file(pipe);
    ASSERT_TRUE(file.created());
    EXPECT_TRUE(file.write(bytes_of("through the pipe")));
    EXPECT_TRUE(file.commit());
  }
  char got[32] = {};
  // "through the pipe" is 16 bytes; got is zero-filled and longer than that, so the bytes read
  // form a terminated string.
  EXPECT_EQ(read(reader, got, sizeof got), 16);
  EXPECT_STREQ(got, "through the pipe");
  close(reader);
  // Only the pipe is in the folder, so writing to the pipe used no temporary file.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.dat"});
}

TEST(PendingFile, ASocketAsTheTargetIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.file("out.sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminator must fit in sun_path for bind to create the socket's name in the
  // folder.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(platform::testing::holds_within(5, [&] {
    PendingFile file(path);
    return !file.created() && !file.write(bytes_of("x")) && !file.commit();
  }));
  // The socket's name is still there after the refused attempt.
  EXPECT_TRUE(fs::is_socket(path));
  close(listener);
}

TEST(PendingFile, ANameTheSystemTakesIsTakenWhateverItsLength) {
  // Every length up to 255, the usual longest name, must work both for creating a file and for
  // replacing it. This means the pending file's own temporary name must also stay within that
  // limit.
  for (const std::size_t length : {std::size_t{1}, std::size_t{200}, std::size_t{235}, std::size_t{254},
                                   std::size_t{255}}) {
    TempDir dir;
    const std::string name(length, 'n');
    const std::string out = dir.file(name);
    // The first pass creates the file and the second replaces it.
    for (const char* bytes : {"first", "replaced"}) {
      PendingFile file(out);
      ASSERT_TRUE(file.created()) << length << ": " << std::strerror(file.error());
      ASSERT_TRUE(file.write(bytes_of(bytes)));
      ASSERT_TRUE(file.commit()) << length;
      EXPECT_EQ(read_file(out), bytes) << length;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
  }
  // A name longer than the system takes is still refused.
  TempDir dir;
  // 256 characters is past the limit, so creation fails with ENAMETOOLONG.
  PendingFile too_long(dir.file(std::string(256, 'n')));
  EXPECT_FALSE(too_long.created());
  EXPECT_EQ(too_long.error(), ENAMETOOLONG);
}

}  // namespace
