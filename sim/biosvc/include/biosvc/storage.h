// The simulated service's storage adapter: templates in memory, or in a file that is read whole
// at open (a damaged file is refused) and written again after every change.
//
// A DeleteRecord of one finger (a sub-factor other than WINBIO_SUBTYPE_ANY) followed by the
// AddRecord of the same identity and sub-factor is a replace, kept as one change: when the add
// fails, whatever refuses it (its checks here, the file's limits, the save), the record is back
// as it was; so it is when an add without an identity (or no record at all) is refused. A
// deletion followed by any other call is saved before that call is answered; when that save
// fails, the record is back and the call answers the failure.
//
// Queries build a result set (sub-factor WINBIO_SUBTYPE_ANY matches any); FirstRecord and
// NextRecord move through it; GetCurrentRecord hands out a copy of the record under the cursor,
// valid and writable until the next storage call, so what an engine writes into it never
// changes the stored bytes. The database has a fixed index-vector size: a query or record with
// another count is answered WINBIO_E_DATABASE_BAD_INDEX_VECTOR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/recording.h"
#include "platform/winbio_engine.h"

namespace biosvc {

struct StoredRecord {
    WINBIO_IDENTITY identity{};
    uint8_t sub_factor = 0;
    std::vector<uint32_t> index_vector;
    std::vector<uint8_t> template_blob;
    std::vector<uint8_t> payload_blob;
};

class MemoryStorage {
public:
    explicit MemoryStorage(uint32_t index_size) : index_size_(index_size) {}
    virtual ~MemoryStorage() = default;

    // The calls an engine makes; the pipeline's StorageContext must point at this storage.
    static const WINBIO_STORAGE_INTERFACE* storage_interface();

    const std::vector<StoredRecord>& records() const { return records_; }
    uint32_t index_size() const { return index_size_; }

    // The next AddRecord answers `hr` and stores nothing.
    void fail_next_add(HRESULT hr) { fail_next_add_ = hr; }

    // What the engine called, in order ("AddRecord", "DeleteRecord", ...), for a test that turns
    // it on (the first kCallLimit since the last clear).
    static constexpr size_t kCallLimit = 100000;
    platform::Recording<std::string> calls{kCallLimit};

    HRESULT add(const WINBIO_STORAGE_RECORD& record);
    HRESULT remove(const WINBIO_IDENTITY& identity, uint8_t sub_factor);
    HRESULT query_by_subject(const WINBIO_IDENTITY& identity, uint8_t sub_factor);
    HRESULT query_by_content(uint8_t sub_factor, const uint32_t* index_vector, size_t count);
    HRESULT record_count(size_t* count);
    HRESULT first();
    HRESULT next();
    HRESULT current(WINBIO_STORAGE_RECORD* record);

protected:
    // Called after every change of the records; a failure undoes the change.
    virtual HRESULT changed() { return S_OK; }
    // Whether a record may be added (before anything of it is read or copied).
    virtual HRESULT admit(const WINBIO_STORAGE_RECORD&) const { return S_OK; }
    // Takes records kept before (checked by the caller: one record per identity and sub-factor)
    // in place of any held, as they are; changed() is not called.
    void load(std::vector<StoredRecord> records);
    // Saves a deletion still held for a replace (see above); a failed save brings the record back.
    HRESULT settle();

private:
    void end_current() { current_.reset(); }
    void restore_held();
    // The add itself, with its checks: nothing is kept when it fails.
    HRESULT add_new(const WINBIO_STORAGE_RECORD& record);

    uint32_t index_size_;
    std::vector<StoredRecord> records_;
    std::vector<uint64_t> result_;       // serials of the records in the result set
    std::vector<uint64_t> serials_;      // one per record
    uint64_t next_serial_ = 1;
    size_t cursor_ = 0;
    std::optional<StoredRecord> current_;  // the copy handed out
    std::optional<HRESULT> fail_next_add_;
    // The record a DeleteRecord took out, not yet saved, with its place and serial.
    struct Held {
        StoredRecord record;
        size_t position;
        uint64_t serial;
    };
    std::optional<Held> held_;
};

// Two identities are the same when their types and contents are.
bool same_identity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b);
// Bytes that are equal for two identities exactly when same_identity() holds; nothing for an
// identity that is the same as none (a SID longer than WINBIO_SID_MAX).
std::optional<std::string> identity_key(const WINBIO_IDENTITY& identity);

// The storage in a file, for one writer at a time, however the file is named: open() takes the
// lock file beside the file the path names ("<file>.lock", after any symbolic link: so every name
// that leads there, by a link, a relative path or a link to its folder, finds the one lock), and
// a kernel lock on the file itself as opened and as last saved (so another hard link of it finds
// it held too), held until the storage is destroyed. Whoever may write the store (its owner, and
// every user its permissions let write it) may take its lock, whatever the permissions were when
// the lock file was made and whoever made it, and nobody else: the lock is taken through the lock
// file opened for reading, which is readable by every user, and gets the store file's owner and
// group where the system allows. A store in a folder where this user may make no file, with no
// lock file yet, is written in place and held by the lock on the file itself (whoever makes the
// lock file later finds the file held). Only a file that
// does not exist is a new, empty database; a name that is no regular file (a pipe, a device) is
// refused at once. The file is read by its own counts and lengths, each checked against what is
// left of it before anything is kept. Every change writes the file anew beside it and renames it
// over the path once it is whole and synced.
class FileStorage : public MemoryStorage {
public:
    FileStorage(std::string path, uint32_t index_size) : MemoryStorage(index_size), path_(std::move(path)) {}
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    // S_OK; or, with `error` naming the path and the reason: kStoreInUse when another storage
    // holds the file (by any name), the system's error when the file or its lock cannot be opened
    // or read, E_INVALIDARG when the file is no store or is damaged (no regular file, wrong magic,
    // lengths past its end, a check value that does not fit, two records of one identity and
    // sub-factor).
    HRESULT open(std::string* error);

protected:
    // Refused (E_ACCESSDENIED) until open() succeeded, and when the file cannot be written.
    HRESULT changed() override;
    // Sizes past what the file's 32-bit fields hold are refused with E_INVALIDARG.
    HRESULT admit(const WINBIO_STORAGE_RECORD& record) const override;

private:
    std::string path_;
    bool open_ = false;   // open() succeeded
    int lock_fd_ = -1;    // the lock file (none for a store written in place, see open())
    int opened_fd_ = -1;  // the file as opened, locked
    int saved_fd_ = -1;   // the file as last saved, locked
};

// open()'s answer while another storage, in this process or another, holds the file:
// ERROR_SHARING_VIOLATION.
inline constexpr HRESULT kStoreInUse = static_cast<HRESULT>(0x80070020u);

}  // namespace biosvc
