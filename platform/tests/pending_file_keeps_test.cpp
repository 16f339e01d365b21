// What a file replaced through a pending file keeps, as it kept it when files were written in
// place: a file the writer may not write is refused, and a file keeps its owner, group, access
// control list and extended attributes, whoever writes it. Each promise is checked over every
// writer that replaces files (the pending file, the whole-file write and the whole-file copy).
// Most cases need other users, so they run as root, which switches to them in child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "as_user.h"
#include "platform/pending_file.h"
#include "platform/whole_file.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::names_in;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using testsupport::holds_as;
using testsupport::User;

constexpr gid_t kProj = 1003;     // alice's and bob's project group
constexpr gid_t kElsewhere = 1004;  // a group nobody here belongs to
constexpr gid_t kTeam = 1005;       // bob's and carol's group
const User kAlice{1001, 1001, {kProj}};
const User kBob{1002, 1002, {kProj, kTeam}};
const User kCarol{1006, 1006, {kTeam}};
const User kNobody{65534, 65534, {}};

const std::string kNew = "the new bytes";

// The writers that replace a file, each writing kNew to `path`; false when the write failed.
struct Writer {
  const char* name;
  std::function<bool(const std::string& path)> write;
};

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The three writers; the copy reads kNew from a file in a folder every user may read.
class Writers {
 public:
  Writers() {
    fs::permissions(sources_.path(), fs::perms(0755));
    write_file(source_, kNew);
    fs::permissions(source_, fs::perms(0644));
  }
  std::vector<Writer> all() const {
    return {
        {"PendingFile",
         [](const std::string& path) {
           platform::PendingFile file(path);
           return file.write(bytes_of(kNew.substr(0, 4))) && file.write(bytes_of(kNew.substr(4))) && file.commit();
         }},
        {"write_whole_file", [](const std::string& path) { return platform::write_whole_file(path, kNew); }},
        {"copy_whole_file", [source = source_](const std::string& path) { return platform::copy_whole_file(source, path); }},
    };
  }

 private:
  TempDir sources_;
  std::string source_ = sources_.file("source.txt");
};

struct Status {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t inode;
};

Status status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_ino};
}

// An extended attribute's value; nullopt when the file has none by that name.
std::optional<std::string> attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Whether `user` can open `path` for reading.
bool opens_as(const User& user, const std::string& path) {
  return holds_as(user, [&] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
}

// Whether `user` can open `path` for reading and writing, and reads `expected` from it.
bool reads_and_writes_as(const User& user, const std::string& path, const std::string& expected) {
  return holds_as(user, [&] {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    std::string got(expected.size() + 1, '\0');
    const ssize_t n = read(fd, got.data(), got.size());
    close(fd);
    return n >= 0 && got.substr(0, static_cast<std::size_t>(n)) == expected;
  });
}

// A file system access control list as the kernel stores it (system.posix_acl_access): a version
// word, then 8-byte entries of tag, permissions and id, in tag order.
std::string access_list(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // version 2
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}
constexpr uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20, kNoId = 0xFFFFFFFF;

#define NEEDS_ROOT()                                                                                   \
  if (geteuid() != 0) GTEST_SKIP() << "needs root: runs as other users, whom file modes bind, and " \
                                      "gives files to them"

TEST(PendingFileKeeps, AFileTheWriterMayNotWriteIsRefusedAndLeftAsItWas) {
  NEEDS_ROOT();
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"the user's own read-only file", kNobody.uid, 0444},
      {"root's file in a folder everyone may write", 0, 0644},
      {"root's set-user program in a folder everyone may write", 0, 06755},
  };
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    for (const Case& c : cases) {
      TempDir dir;
      fs::permissions(dir.path(), fs::perms(0777));
      const std::string out = dir.file("release.dat");
      write_file(out, "the old bytes");
      ASSERT_EQ(chown(out.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
      const Status before = status_of(out);
      EXPECT_TRUE(holds_as(kNobody, [&] { return !writer.write(out); })) << writer.name << ": " << c.what;
      const Status after = status_of(out);
      EXPECT_EQ(read_file(out), "the old bytes") << writer.name << ": " << c.what;
      EXPECT_EQ(after.uid, c.owner) << writer.name << ": " << c.what;
      EXPECT_EQ(after.mode, c.mode) << writer.name << ": " << c.what;
      EXPECT_EQ(after.inode, before.inode) << writer.name << ": " << c.what;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"release.dat"}) << writer.name << ": " << c.what;
    }
  }
  // The pending file says why: the error of an open for writing.
  TempDir dir;
  const std::string out = dir.file("release.dat");
  write_file(out, "the old bytes");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chown(out.c_str(), kNobody.uid, kNobody.gid), 0);
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  EXPECT_TRUE(holds_as(kNobody, [&] {
    platform::PendingFile file(out);
    return !file.created() && file.error() == EACCES && !file.write(bytes_of(kNew)) && !file.commit();
  }));
}

TEST(PendingFileKeeps, ASharedFileKeepsItsOwnerAndGroupWhoeverWritesIt) {
  NEEDS_ROOT();
  struct Case {
    const char* what;
    std::optional<User> writer;  // none: root
    gid_t group;                 // the file's group; alice owns it
    mode_t mode;
    bool in_place;  // written into the file itself, which alone keeps what it had
    mode_t folder = 0770;
  };
  const Case cases[] = {
      {"bob writes alice's file", kBob, kProj, 0660, true},
      {"alice writes her file of a group she is in", kAlice, kProj, 0660, false},
      {"alice writes her file of a group she left", kAlice, kElsewhere, 0640, true},
      {"root writes alice's file", std::nullopt, kProj, 0660, false},
      {"bob writes alice's file in a folder where he may make no file", kBob, kProj, 0660, true, 0750},
      {"alice writes her file in a folder where she may make no file", kAlice, kProj, 0660, true, 0550},
  };
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    for (const Case& c : cases) {
      const std::string what = std::string(writer.name) + ": " + c.what;
      TempDir dir;
      fs::permissions(dir.path(), fs::perms(0755));
      // A project folder root:proj (0770 unless the case says) with alice's proj.dat in it.
      const fs::path folder = dir.path() / "project";
      fs::create_directory(folder);
      ASSERT_EQ(chown(folder.c_str(), 0, kProj), 0);
      ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
      const std::string out = (folder / "proj.dat").string();
      write_file(out, "alice's bytes");
      ASSERT_EQ(chown(out.c_str(), kAlice.uid, c.group), 0);
      ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
      const Status before = status_of(out);

      const bool written = c.writer ? holds_as(*c.writer, [&] { return writer.write(out); }) : writer.write(out);
      EXPECT_TRUE(written) << what;
      const Status after = status_of(out);
      EXPECT_EQ(read_file(out), kNew) << what;
      EXPECT_EQ(after.uid, kAlice.uid) << what;
      EXPECT_EQ(after.gid, c.group) << what;
      EXPECT_EQ(after.mode, c.mode) << what;
      EXPECT_EQ(after.inode == before.inode, c.in_place) << what;
      EXPECT_TRUE(reads_and_writes_as(kAlice, out, kNew)) << what << ": alice can no longer open her own file";
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"proj.dat"}) << what;
    }
  }
}

// A write that fails before the commit (here at the file size limit) leaves a shared file as it
// was, also where the committed bytes would have gone into the file itself, and where the writer
// may make no file in the folder and the bytes wait in memory.
TEST(PendingFileKeeps, AFailedWriteLeavesASharedFileAsItWas) {
  NEEDS_ROOT();
  struct Case {
    const char* what;
    User writer;
    mode_t folder;
  };
  const Case cases[] = {
      {"bob, in a folder open to new files", kBob, 0777},
      {"bob, in a folder closed to new files", kBob, 0755},
      {"alice, in a folder closed to new files", kAlice, 0755},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(c.folder));
    const std::string out = dir.file("proj.dat");
    const std::string old(300, 'a');
    write_file(out, old);
    ASSERT_EQ(chown(out.c_str(), kAlice.uid, kProj), 0);
    ASSERT_EQ(chmod(out.c_str(), 0660), 0);
    EXPECT_TRUE(holds_as(c.writer, [&] {
      return platform::testing::holds_under_file_limit(100, [&] {
        platform::PendingFile file(out);
        return file.created() && !file.write(bytes_of(std::string(200, 'b'))) && !file.commit() &&
               file.error() == EFBIG;
      });
    })) << c.what;
    EXPECT_EQ(read_file(out), old) << c.what;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"proj.dat"}) << c.what;
  }
}

// A file without an access control list in a folder whose default list names another user: its
// replacement gets no list from the folder, and that user no access the file did not give.
TEST(PendingFileKeeps, AFileWithoutAnAccessListGetsNoneFromItsFolder) {
  NEEDS_ROOT();
  const std::string defaults = access_list({
      {kUserObj, 07, kNoId},
      {kUser, 06, kCarol.uid},
      {kGroupObj, 07, kNoId},
      {kMask, 07, kNoId},
      {kOther, 00, kNoId},
  });
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    const std::string out = dir.file("notes.dat");
    write_file(out, "bob's bytes");
    ASSERT_EQ(chown(out.c_str(), kBob.uid, kBob.gid), 0);
    ASSERT_EQ(chmod(out.c_str(), 0660), 0);
    // The folder's default list is set after the file was made, so the file has none.
    ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0)
        << strerror(errno);
    ASSERT_FALSE(attribute(out, "system.posix_acl_access"));
    ASSERT_FALSE(opens_as(kCarol, out));

    EXPECT_TRUE(holds_as(kBob, [&] { return writer.write(out); })) << writer.name;
    EXPECT_EQ(read_file(out), kNew) << writer.name;
    EXPECT_FALSE(attribute(out, "system.posix_acl_access")) << writer.name;
    EXPECT_EQ(status_of(out).mode, 0660u) << writer.name;
    EXPECT_FALSE(opens_as(kCarol, out)) << writer.name << ": carol got access through the folder's list";
  }
}

TEST(PendingFileKeeps, AnAccessListAndExtendedAttributesAreKept) {
  NEEDS_ROOT();
  // bob's file, bob:team: bob reads and writes it, alice too through the list, and nobody else;
  // carol is in its group, whose bits the list's mask (rw-) stands in for.
  const std::string list = access_list({
      {kUserObj, 06, kNoId},   // owner rw-
      {kUser, 06, kAlice.uid},  // alice rw-
      {kGroupObj, 00, kNoId},  // group ---
      {kMask, 06, kNoId},      // mask rw-
      {kOther, 00, kNoId},     // other ---
  });
  struct Case {
    const char* what;
    std::optional<User> writer;
    bool in_place;
  };
  const Case cases[] = {
      {"root writes it", std::nullopt, false},
      {"its owner writes it", kBob, false},
      {"alice writes it through the list", kAlice, true},
  };
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    for (const Case& c : cases) {
      const std::string what = std::string(writer.name) + ": " + c.what;
      TempDir dir;
      fs::permissions(dir.path(), fs::perms(0777));
      const std::string out = dir.file("notes.dat");
      write_file(out, "bob's bytes");
      ASSERT_EQ(chown(out.c_str(), kBob.uid, kTeam), 0);
      ASSERT_EQ(chmod(out.c_str(), 0600), 0);
      ASSERT_EQ(setxattr(out.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0) << strerror(errno);
      ASSERT_EQ(setxattr(out.c_str(), "user.note", "for alice", 9, 0), 0) << strerror(errno);
      const Status before = status_of(out);
      ASSERT_EQ(before.mode, 0660u) << "the mask shows as the group's bits";
      ASSERT_FALSE(opens_as(kCarol, out)) << "the group has no access";

      const bool written = c.writer ? holds_as(*c.writer, [&] { return writer.write(out); }) : writer.write(out);
      EXPECT_TRUE(written) << what;
      const Status after = status_of(out);
      EXPECT_EQ(read_file(out), kNew) << what;
      EXPECT_EQ(attribute(out, "system.posix_acl_access"), list) << what;
      EXPECT_EQ(attribute(out, "user.note"), "for alice") << what;
      EXPECT_EQ(after.uid, kBob.uid) << what;
      EXPECT_EQ(after.gid, kTeam) << what;
      EXPECT_EQ(after.mode, 0660u) << what;
      EXPECT_EQ(after.inode == before.inode, c.in_place) << what;
      EXPECT_TRUE(reads_and_writes_as(kAlice, out, kNew)) << what << ": alice is locked out";
      EXPECT_FALSE(opens_as(kCarol, out)) << what << ": the mask became the group's bits";
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.dat"}) << what;
    }
  }
}

// A write takes away a program's file capabilities (as it takes away the set-user bit of another
// writer): its replacement does not get them, though it keeps its other attributes.
TEST(PendingFileKeeps, AReplacedProgramLosesItsCapabilities) {
  NEEDS_ROOT();
  // vfs_cap_data, revision 2: magic and flags (effective), then permitted and inheritable words
  // for capabilities 0-31 and 32-63; permitted CAP_NET_RAW (13).
  const uint32_t capabilities[5] = {0x02000001, 1u << 13, 0, 0, 0};
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    TempDir dir;
    const std::string out = dir.file("tool");
    write_file(out, "a program");
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    if (setxattr(out.c_str(), "security.capability", capabilities, sizeof capabilities, 0) != 0) {
      GTEST_SKIP() << "file capabilities cannot be set here: " << strerror(errno);
    }
    ASSERT_EQ(setxattr(out.c_str(), "user.note", "kept", 4, 0), 0);
    EXPECT_TRUE(writer.write(out)) << writer.name;
    EXPECT_EQ(read_file(out), kNew) << writer.name;
    EXPECT_EQ(attribute(out, "security.capability"), std::nullopt) << writer.name;
    EXPECT_EQ(attribute(out, "user.note"), "kept") << writer.name;
    EXPECT_EQ(status_of(out).mode, 0755u) << writer.name;
  }
}

// Another user may write root's world-writable program: it is written in place, where the system
// takes away its set-user and set-group bits; it is never made that user's set-user program.
TEST(PendingFileKeeps, NoSetUserProgramOfRootIsMadeByAnotherUser) {
  NEEDS_ROOT();
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    const std::string out = dir.file("tool");
    write_file(out, "root's program");
    ASSERT_EQ(chmod(out.c_str(), 06777), 0);
    EXPECT_TRUE(holds_as(kNobody, [&] { return writer.write(out); })) << writer.name;
    const Status st = status_of(out);
    EXPECT_EQ(st.uid, 0u) << writer.name;
    EXPECT_EQ(st.mode & 06000, 0u) << writer.name;
    EXPECT_EQ(read_file(out), kNew) << writer.name;
  }
}

TEST(PendingFileKeeps, ASymbolicLinkToAFileNotYetMadeMakesItsTarget) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points at (in order)
    std::string path;    // the path written
    std::string target;  // where the bytes are then
  };
  const Case cases[] = {
      {"a link to a file in its folder", {{"link.dat", "target.dat"}}, "link.dat", "target.dat"},
      {"a link into a subfolder", {{"link.dat", "sub/target.dat"}}, "link.dat", "sub/target.dat"},
      {"a link from a subfolder up", {{"sub/link.dat", "../target.dat"}}, "sub/link.dat", "target.dat"},
      {"a chain of two links", {{"first.dat", "second.dat"}, {"second.dat", "sub/target.dat"}}, "first.dat",
       "sub/target.dat"},
  };
  const Writers writers;
  for (const Writer& writer : writers.all()) {
    for (const bool absolute : {false, true}) {
      for (const Case& c : cases) {
        const std::string what = std::string(writer.name) + ": " + c.what + (absolute ? ", absolute" : "");
        TempDir dir;
        fs::create_directory(dir.path() / "sub");
        for (const auto& [name, points_at] : c.links) {
          const fs::path link = dir.path() / name;
          fs::create_symlink(absolute ? (dir.path() / fs::path(name).parent_path() / points_at).string() : points_at,
                             link);
        }
        EXPECT_TRUE(writer.write(dir.file(c.path))) << what;
        EXPECT_EQ(read_file(dir.path() / c.target), kNew) << what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.target))) << what;
        for (const auto& [name, points_at] : c.links) {
          EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << what << ": " << name << " was replaced";
        }
      }
    }
  }
}

TEST(PendingFileKeeps, LinksThatLeadNowhereAreRefusedAndKept) {
  TempDir dir;
  fs::create_symlink("b.dat", dir.path() / "a.dat");
  fs::create_symlink("a.dat", dir.path() / "b.dat");
  fs::create_symlink("no/such/folder/c.dat", dir.path() / "c.dat");
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"a.dat", ELOOP}, Case{"c.dat", ENOENT}}) {
    platform::PendingFile file(dir.file(c.name));
    EXPECT_FALSE(file.created()) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a.dat") && fs::is_symlink(dir.path() / "b.dat") &&
              fs::is_symlink(dir.path() / "c.dat"));
}

}  // namespace
