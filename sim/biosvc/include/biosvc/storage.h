// The simulated service's storage adapter: templates in memory, or in a file that is read whole
// at open (a damaged file is refused) and written again after every change.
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

    // What the engine called, in order ("AddRecord", "DeleteRecord", ...).
    std::vector<std::string> calls;

    HRESULT add(const WINBIO_STORAGE_RECORD& record);
    HRESULT remove(const WINBIO_IDENTITY& identity, uint8_t sub_factor);
    HRESULT query_by_subject(const WINBIO_IDENTITY& identity, uint8_t sub_factor);
    HRESULT query_by_content(uint8_t sub_factor, const uint32_t* index_vector, size_t count);
    HRESULT record_count(size_t* count);
    HRESULT first();
    HRESULT next();
    HRESULT current(WINBIO_STORAGE_RECORD* record);

protected:
    // Called after every change of the records.
    virtual HRESULT changed() { return S_OK; }
    // Takes records kept before (by this storage, so without two for one identity and
    // sub-factor) in place of any held, as they are: nothing is checked and changed() is not called.
    void load(std::vector<StoredRecord> records);

private:
    void end_current() { current_.reset(); }

    uint32_t index_size_;
    std::vector<StoredRecord> records_;
    std::vector<uint64_t> result_;       // serials of the records in the result set
    std::vector<uint64_t> serials_;      // one per record
    uint64_t next_serial_ = 1;
    size_t cursor_ = 0;
    std::optional<StoredRecord> current_;  // the copy handed out
    std::optional<HRESULT> fail_next_add_;
};

// Two identities are the same when their types and contents are.
bool same_identity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b);

// The storage in a file. open() reads it (an absent file is an empty database); a file that is
// damaged (wrong magic, lengths past its end, a check value that does not fit) is refused.
class FileStorage : public MemoryStorage {
public:
    FileStorage(std::string path, uint32_t index_size) : MemoryStorage(index_size), path_(std::move(path)) {}
    // S_OK, or E_INVALIDARG with `error` saying what is wrong with the file.
    HRESULT open(std::string* error);

protected:
    HRESULT changed() override;

private:
    std::string path_;
};

}  // namespace biosvc
