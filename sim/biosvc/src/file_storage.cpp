// The storage in a file: one writer at a time under a lock file, the file read after its header
// is checked, and written whole through a pending file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "biosvc/storage.h"
#include "platform/pending_file.h"
#include "platform/win_error.h"
#include "store_file.h"

namespace biosvc {
namespace {

HRESULT from_errno(int error) { return static_cast<HRESULT>(0x80070000u | platform::win_error_from_errno(error)); }

// Reads up to `size` bytes; the count read (short at the end of the file), or -1 with errno.
ssize_t read_fully(int fd, uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileStorage::~FileStorage()
{
    settle();
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

HRESULT FileStorage::open(std::string* error)
{
    auto fail = [&](HRESULT hr, const std::string& why) {
        if (error)
            *error = path_ + ": " + why;
        if (lock_fd_ >= 0)
            ::close(lock_fd_);
        lock_fd_ = -1;
        return hr;
    };
    auto system_failure = [&](const char* what, int e) { return fail(from_errno(e), what + std::string(": ") + std::strerror(e)); };
    if (lock_fd_ < 0) {
        const std::string lock_path = path_ + ".lock";
        lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ < 0)
            return system_failure(("cannot open the lock file " + lock_path).c_str(), errno);
        int locked;
        while ((locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            if (errno == EWOULDBLOCK)
                return fail(kStoreInUse, "in use by another writer (its lock file " + lock_path + " is held)");
            return system_failure(("cannot lock " + lock_path).c_str(), errno);
        }
    }
    const Fd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            load({});
            return S_OK;  // a new database
        }
        return system_failure("cannot open", errno);
    }
    std::vector<uint8_t> bytes(store_file::kHeaderBytes);
    ssize_t got = read_fully(file.get(), bytes.data(), bytes.size());
    if (got < 0)
        return system_failure("cannot read", errno);
    if (static_cast<size_t>(got) < bytes.size() || !store_file::has_magic(bytes.data()))
        return fail(E_INVALIDARG, "not a template store");
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return system_failure("cannot read", errno);
    // The rest, up to the size the file had when opened (and as far as it goes).
    const size_t size = std::max<size_t>(static_cast<size_t>(st.st_size), bytes.size());
    bytes.resize(size);
    got = read_fully(file.get(), bytes.data() + store_file::kHeaderBytes, size - store_file::kHeaderBytes);
    if (got < 0)
        return system_failure("cannot read", errno);
    bytes.resize(store_file::kHeaderBytes + static_cast<size_t>(got));
    std::vector<StoredRecord> records;
    std::string why;
    if (!store_file::decode(bytes, index_size(), &records, &why))
        return fail(E_INVALIDARG, why);
    load(std::move(records));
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
    if (lock_fd_ < 0)
        return E_ACCESSDENIED;
    const std::vector<uint8_t> bytes = store_file::encode(records(), index_size());
    platform::PendingFile file(path_);
    if (!file.write(bytes) || !file.commit())
        return E_ACCESSDENIED;
    return S_OK;
}

}  // namespace biosvc
