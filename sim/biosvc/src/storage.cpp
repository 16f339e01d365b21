#include "biosvc/storage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace biosvc {
namespace {

MemoryStorage* storage_of(WINBIO_PIPELINE* pipeline)
{
    return pipeline ? static_cast<MemoryStorage*>(pipeline->StorageContext) : nullptr;
}

#define FORWARD(name, call)                         \
    MemoryStorage* storage = storage_of(pipeline);  \
    if (!storage)                                   \
        return E_POINTER;                           \
    storage->calls.emplace_back(name);              \
    return call;

HRESULT add_record(WINBIO_PIPELINE* pipeline, WINBIO_STORAGE_RECORD* record)
{
    if (!record)
        return E_POINTER;
    FORWARD("AddRecord", storage->add(*record));
}
HRESULT delete_record(WINBIO_PIPELINE* pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor)
{
    if (!identity)
        return E_POINTER;
    FORWARD("DeleteRecord", storage->remove(*identity, sub_factor));
}
HRESULT query_by_subject(WINBIO_PIPELINE* pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor)
{
    if (!identity)
        return E_POINTER;
    FORWARD("QueryBySubject", storage->query_by_subject(*identity, sub_factor));
}
HRESULT query_by_content(WINBIO_PIPELINE* pipeline, uint8_t sub_factor, uint32_t* index_vector, size_t count)
{
    FORWARD("QueryByContent", storage->query_by_content(sub_factor, index_vector, count));
}
HRESULT get_record_count(WINBIO_PIPELINE* pipeline, size_t* count)
{
    if (!count)
        return E_POINTER;
    FORWARD("GetRecordCount", storage->record_count(count));
}
HRESULT first_record(WINBIO_PIPELINE* pipeline) { FORWARD("FirstRecord", storage->first()); }
HRESULT next_record(WINBIO_PIPELINE* pipeline) { FORWARD("NextRecord", storage->next()); }
HRESULT get_current_record(WINBIO_PIPELINE* pipeline, WINBIO_STORAGE_RECORD* record)
{
    if (!record)
        return E_POINTER;
    FORWARD("GetCurrentRecord", storage->current(record));
}

const WINBIO_STORAGE_INTERFACE kInterface = {add_record,     delete_record, query_by_subject, query_by_content,
                                             get_record_count, first_record, next_record,      get_current_record};

bool sub_factor_matches(uint8_t wanted, uint8_t stored) { return wanted == WINBIO_SUBTYPE_ANY || wanted == stored; }

}  // namespace

const WINBIO_STORAGE_INTERFACE* MemoryStorage::storage_interface() { return &kInterface; }

bool same_identity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b)
{
    if (a.Type != b.Type)
        return false;
    switch (a.Type) {
    case WINBIO_ID_TYPE_GUID:
        return std::memcmp(&a.Value.TemplateGuid, &b.Value.TemplateGuid, sizeof a.Value.TemplateGuid) == 0;
    case WINBIO_ID_TYPE_SID:
        return a.Value.AccountSid.Size == b.Value.AccountSid.Size && a.Value.AccountSid.Size <= WINBIO_SID_MAX &&
               std::memcmp(a.Value.AccountSid.Data, b.Value.AccountSid.Data, a.Value.AccountSid.Size) == 0;
    default:
        return true;
    }
}

HRESULT MemoryStorage::add(const WINBIO_STORAGE_RECORD& record)
{
    end_current();
    if (!record.Identity || (!record.TemplateBlob && record.TemplateBlobSize) ||
        (!record.PayloadBlob && record.PayloadBlobSize) || (!record.IndexVector && record.IndexElementCount))
        return E_POINTER;
    if (fail_next_add_) {
        const HRESULT hr = *fail_next_add_;
        fail_next_add_.reset();
        return hr;
    }
    if (record.IndexElementCount != index_size_)
        return WINBIO_E_DATABASE_BAD_INDEX_VECTOR;
    for (const StoredRecord& stored : records_)
        if (same_identity(stored.identity, *record.Identity) && stored.sub_factor == record.SubFactor)
            return WINBIO_E_DUPLICATE_TEMPLATE;
    StoredRecord stored;
    stored.identity = *record.Identity;
    stored.sub_factor = record.SubFactor;
    stored.index_vector.assign(record.IndexVector, record.IndexVector + record.IndexElementCount);
    stored.template_blob.assign(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize);
    stored.payload_blob.assign(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize);
    records_.push_back(std::move(stored));
    serials_.push_back(next_serial_++);
    const HRESULT hr = changed();
    if (hr < 0) {
        records_.pop_back();
        serials_.pop_back();
    }
    return hr;
}

void MemoryStorage::load(std::vector<StoredRecord> records)
{
    end_current();
    result_.clear();
    cursor_ = 0;
    records_ = std::move(records);
    serials_.resize(records_.size());
    for (uint64_t& serial : serials_)
        serial = next_serial_++;
}

HRESULT MemoryStorage::remove(const WINBIO_IDENTITY& identity, uint8_t sub_factor)
{
    end_current();
    std::vector<StoredRecord> kept;
    std::vector<uint64_t> kept_serials;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (same_identity(records_[i].identity, identity) && sub_factor_matches(sub_factor, records_[i].sub_factor))
            continue;
        kept.push_back(records_[i]);
        kept_serials.push_back(serials_[i]);
    }
    if (kept.size() == records_.size())
        return WINBIO_E_DATABASE_NO_RESULTS;
    std::swap(records_, kept);
    std::swap(serials_, kept_serials);
    const HRESULT hr = changed();
    if (hr < 0) {
        std::swap(records_, kept);
        std::swap(serials_, kept_serials);
    }
    return hr;
}

HRESULT MemoryStorage::query_by_subject(const WINBIO_IDENTITY& identity, uint8_t sub_factor)
{
    end_current();
    result_.clear();
    cursor_ = 0;
    for (size_t i = 0; i < records_.size(); ++i)
        if (same_identity(records_[i].identity, identity) && sub_factor_matches(sub_factor, records_[i].sub_factor))
            result_.push_back(serials_[i]);
    return result_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT MemoryStorage::query_by_content(uint8_t sub_factor, const uint32_t* index_vector, size_t count)
{
    end_current();
    result_.clear();
    cursor_ = 0;
    if (count != index_size_)
        return WINBIO_E_DATABASE_BAD_INDEX_VECTOR;
    if (!index_vector && count)
        return E_POINTER;
    for (size_t i = 0; i < records_.size(); ++i)
        if (sub_factor_matches(sub_factor, records_[i].sub_factor) &&
            std::equal(index_vector, index_vector + count, records_[i].index_vector.begin()))
            result_.push_back(serials_[i]);
    return result_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT MemoryStorage::record_count(size_t* count)
{
    end_current();
    *count = result_.size();
    return S_OK;
}

HRESULT MemoryStorage::first()
{
    end_current();
    cursor_ = 0;
    return result_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT MemoryStorage::next()
{
    end_current();
    if (cursor_ + 1 >= result_.size()) {
        cursor_ = result_.size();
        return WINBIO_E_DATABASE_NO_MORE_RECORDS;
    }
    ++cursor_;
    return S_OK;
}

HRESULT MemoryStorage::current(WINBIO_STORAGE_RECORD* record)
{
    end_current();
    *record = {};
    if (cursor_ >= result_.size())
        return WINBIO_E_DATABASE_NO_MORE_RECORDS;
    const auto at = std::find(serials_.begin(), serials_.end(), result_[cursor_]);
    if (at == serials_.end())
        return WINBIO_E_DATABASE_NO_RESULTS;  // deleted since the query
    current_ = records_[static_cast<size_t>(at - serials_.begin())];
    StoredRecord& copy = *current_;
    record->Identity = &copy.identity;
    record->SubFactor = copy.sub_factor;
    record->IndexVector = copy.index_vector.data();
    record->IndexElementCount = copy.index_vector.size();
    record->TemplateBlob = copy.template_blob.data();
    record->TemplateBlobSize = copy.template_blob.size();
    record->PayloadBlob = copy.payload_blob.empty() ? nullptr : copy.payload_blob.data();
    record->PayloadBlobSize = copy.payload_blob.size();
    return S_OK;
}

// ---- the file ----
// "WBFSTORE", u32 index size, u32 record count, then per record: the 76 identity bytes, the
// sub-factor, u32 index count and the index values, u32 template size and bytes, u32 payload
// size and bytes; last, the CRC-32 of everything before it. Little-endian.
namespace {

constexpr char kMagic[8] = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t end) : bytes_(bytes), end_(end) {}
    bool take(void* out, size_t n, const char* what)
    {
        if (end_ - pos_ < n)
            return fail(what);
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool u32(uint32_t* v, const char* what)
    {
        uint8_t b[4];
        if (!take(b, 4, what))
            return false;
        *v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool blob(std::vector<uint8_t>* out, const char* what)
    {
        uint32_t n = 0;
        if (!u32(&n, what))
            return false;
        if (end_ - pos_ < n)
            return fail(what);
        out->assign(bytes_.begin() + static_cast<long>(pos_), bytes_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool fail(const char* what)
    {
        char text[120];
        std::snprintf(text, sizeof text, "%s runs past the end at offset %zu", what, pos_);
        error = text;
        return false;
    }
    size_t pos() const { return pos_; }
    std::string error;

private:
    const std::vector<uint8_t>& bytes_;
    size_t end_;
    size_t pos_ = 0;
};

}  // namespace

HRESULT FileStorage::open(std::string* error)
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return S_OK;  // a new database
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto refuse = [&](std::string why) {
        if (error)
            *error = path_ + ": " + why;
        return E_INVALIDARG;
    };
    if (bytes.size() < sizeof kMagic + 12 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return refuse("not a template store");
    const size_t body = bytes.size() - 4;
    const uint32_t stored_crc = bytes[body] | bytes[body + 1] << 8 | bytes[body + 2] << 16 |
                                static_cast<uint32_t>(bytes[body + 3]) << 24;
    if (crc32(0, bytes.data(), static_cast<uInt>(body)) != stored_crc)
        return refuse("check value does not fit the contents");
    Reader r(bytes, body);
    char magic[sizeof kMagic];
    uint32_t index_size = 0, count = 0;
    r.take(magic, sizeof magic, "magic");
    if (!r.u32(&index_size, "index size") || !r.u32(&count, "record count"))
        return refuse(r.error);
    if (index_size != this->index_size())
        return refuse("index size " + std::to_string(index_size) + ", expected " + std::to_string(this->index_size()));
    std::vector<StoredRecord> records;
    for (uint32_t k = 0; k < count; ++k) {
        StoredRecord rec;
        uint32_t index_count = 0;
        if (!r.take(&rec.identity, sizeof rec.identity, "identity") || !r.take(&rec.sub_factor, 1, "sub-factor") ||
            !r.u32(&index_count, "index count"))
            return refuse(r.error);
        if (index_count != index_size)
            return refuse("record " + std::to_string(k) + " has " + std::to_string(index_count) + " index values");
        rec.index_vector.resize(index_count);
        for (uint32_t& v : rec.index_vector)
            if (!r.u32(&v, "index value"))
                return refuse(r.error);
        if (!r.blob(&rec.template_blob, "template") || !r.blob(&rec.payload_blob, "payload"))
            return refuse(r.error);
        records.push_back(std::move(rec));
    }
    if (r.pos() != body)
        return refuse("bytes after the last record");
    load(std::move(records));
    return S_OK;
}

HRESULT FileStorage::changed()
{
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, index_size());
    put32(out, static_cast<uint32_t>(records().size()));
    for (const StoredRecord& rec : records()) {
        const auto* id = reinterpret_cast<const uint8_t*>(&rec.identity);
        out.insert(out.end(), id, id + sizeof rec.identity);
        out.push_back(rec.sub_factor);
        put32(out, static_cast<uint32_t>(rec.index_vector.size()));
        for (uint32_t v : rec.index_vector)
            put32(out, v);
        put32(out, static_cast<uint32_t>(rec.template_blob.size()));
        out.insert(out.end(), rec.template_blob.begin(), rec.template_blob.end());
        put32(out, static_cast<uint32_t>(rec.payload_blob.size()));
        out.insert(out.end(), rec.payload_blob.begin(), rec.payload_blob.end());
    }
    put32(out, static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
    const std::string temporary = path_ + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size())))
            return E_ACCESSDENIED;
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace biosvc
