// The storage in a file: one writer at a time under the locks of the file's name and of the file
// itself, the file read by its own counts, and written whole through a pending file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>

#include "biosvc/storage.h"
#include "platform/pending_file.h"
#include "platform/regular_file.h"
#include "platform/win_error.h"
#include "store_file.h"

namespace biosvc {
namespace {

HRESULT from_errno(int error) { return static_cast<HRESULT>(0x80070000u | platform::win_error_from_errno(error)); }

// Takes the kernel lock of an open file without waiting: 0, or the errno (EWOULDBLOCK while
// another open of the file holds it).
int lock_now(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The permissions of a lock file: readable by every user and written by none. The lock is taken
// through a descriptor opened for reading, so everyone who may write the store now or later (its
// permissions may change after the lock file is made, and another user may have made it) can
// open it; who may take it is decided from the store itself (write_refusal).
constexpr mode_t kLockFileMode = S_IRUSR | S_IRGRP | S_IROTH;

// Opens the lock file for reading, made when there is none, never through a symbolic link and
// without waiting (a pipe by its name does not hold the open up). One that exists is opened
// without being created: a folder that anyone may write, with its sticky bit, refuses that to
// everyone but the file's owner. -1 with errno when it cannot be opened; `*none` then says
// whether there is none and the folder refused to make it.
int open_lock_file(const std::string& path, bool* none)
{
    constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    *none = false;
    for (;;) {
        int fd = ::open(path.c_str(), kOpen);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.c_str(), kOpen | O_CREAT | O_EXCL, kLockFileMode);
        if (fd >= 0 || errno != EEXIST) {
            *none = fd < 0 && (errno == EACCES || errno == EPERM);
            return fd;
        }
    }
}

// Whether this process may write the store file `file`: 0 when it may, else the errno that
// refuses it. Its owner may (it may always give itself the permission back), and so may every
// user its permissions let write it.
int write_refusal(const std::string& file, const struct stat& store)
{
    if (store.st_uid == ::geteuid() || ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0)
        return 0;
    return errno;
}

// Gives the lock file the store file's owner and group (`store`, when there is a store) and the
// lock file's permissions. Only a lock file with no other name is changed; what the system
// refuses to change (another user's lock file, a group this user is no member of) stays.
void settle_lock_file(int lock_fd, const struct stat* store)
{
    struct stat lock {};
    if (::fstat(lock_fd, &lock) != 0 || !S_ISREG(lock.st_mode) || lock.st_nlink != 1)
        return;
    if (store && (lock.st_uid != store->st_uid || lock.st_gid != store->st_gid) &&
        ::fchown(lock_fd, store->st_uid, store->st_gid) != 0)
        std::ignore = ::fchown(lock_fd, static_cast<uid_t>(-1), store->st_gid);
    if ((lock.st_mode & 07777) != kLockFileMode)
        std::ignore = ::fchmod(lock_fd, kLockFileMode);
}

}  // namespace

FileStorage::~FileStorage()
{
    settle();
    close_fd(lock_fd_);
    close_fd(opened_fd_);
    close_fd(saved_fd_);
}

HRESULT FileStorage::open(std::string* error)
{
    auto fail = [&](HRESULT hr, const std::string& why) {
        if (error)
            *error = path_ + ": " + why;
        open_ = false;
        close_fd(lock_fd_);
        close_fd(opened_fd_);
        close_fd(saved_fd_);
        return hr;
    };
    auto system_failure = [&](const std::string& what, int e) { return fail(from_errno(e), what + ": " + std::strerror(e)); };
    close_fd(opened_fd_);  // its locks are taken anew with the contents
    close_fd(saved_fd_);
    // The lock sits beside the file the pending file writes, whatever name leads there.
    const std::string file = platform::pending_file_target(path_).value_or(path_);
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (lock_fd_ < 0) {
        const std::string lock_path = file + ".lock";
        // Only a user who may write the store takes its lock.
        if (const int e = exists ? write_refusal(file, st) : 0)
            return system_failure("cannot open the lock file " + lock_path, e);
        bool none = false;
        lock_fd_ = open_lock_file(lock_path, &none);
        // A store in a folder that takes no new file from this user, with no lock file yet, is
        // written in place (the pending file cannot be put beside it): the lock of the store file
        // itself, taken below, holds it under every name. Whoever makes the lock file later
        // finds the store file held.
        if (lock_fd_ < 0 && !(none && exists))
            return system_failure("cannot open the lock file " + lock_path, errno);
        if (lock_fd_ >= 0) {
            if (const int e = lock_now(lock_fd_)) {
                if (e == EWOULDBLOCK)
                    return fail(kStoreInUse, "in use by another writer (its lock file " + lock_path + " is held)");
                return system_failure("cannot lock " + lock_path, e);
            }
            settle_lock_file(lock_fd_, exists ? &st : nullptr);
        }
    }
    opened_fd_ = platform::open_regular_file(path_);
    if (opened_fd_ < 0) {
        if (errno == ENOENT && lock_fd_ >= 0) {
            load({});
            open_ = true;
            return S_OK;  // a new database
        }
        if (errno == EINVAL)
            return fail(E_INVALIDARG, "not a template store (no regular file)");
        return system_failure("cannot open", errno);
    }
    if (const int e = lock_now(opened_fd_)) {
        if (e == EWOULDBLOCK)
            return fail(kStoreInUse, "in use by another writer (under another name of the file)");
        return system_failure("cannot lock", e);
    }
    struct stat opened {};
    if (::fstat(opened_fd_, &opened) != 0)
        return system_failure("cannot read", errno);
    std::vector<StoredRecord> records;
    std::string why;
    const int result = store_file::read(opened_fd_, static_cast<uint64_t>(opened.st_size), index_size(), &records, &why);
    if (result == store_file::kDamaged)
        return fail(E_INVALIDARG, why);
    if (result != 0)
        return system_failure("cannot read", result);
    load(std::move(records));
    open_ = true;
    return S_OK;
}

HRESULT FileStorage::admit(const WINBIO_STORAGE_RECORD& record) const
{
    constexpr size_t kLargest = std::numeric_limits<uint32_t>::max();
    if (record.TemplateBlobSize > kLargest || record.PayloadBlobSize > kLargest || records().size() >= kLargest)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT FileStorage::changed()
{
    if (!open_)
        return E_ACCESSDENIED;
    const std::vector<uint8_t> bytes = store_file::encode(records(), index_size());
    platform::PendingFile file(path_);
    if (!file.write(bytes) || !file.commit())
        return E_ACCESSDENIED;
    // The file saved is a new one: it is held too, under any name it may be given.
    close_fd(saved_fd_);
    saved_fd_ = platform::open_regular_file(path_);
    if (saved_fd_ >= 0 && lock_now(saved_fd_) != 0)
        close_fd(saved_fd_);
    return S_OK;
}

}  // namespace biosvc
