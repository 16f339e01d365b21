/*
 * Keeps biometric template records in memory behind the storage function table that a pipeline
 * reaches through its StorageContext: each table entry finds the MemoryStorage, logs its call name
 * when logging is on, and forwards. Records and their serials live in two parallel vectors that
 * every change keeps in step. A query stores the serials of its matches in result_, and first,
 * next and current walk them with a cursor, so a record deleted after the query is noticed and not
 * misread. A delete of a single record with a given sub-factor is held back, so that an add of the
 * same identity and sub-factor right after it goes through changed() once, as a replace. Any other
 * call settles the held delete first, and a failing changed() rolls the vectors back.
 */
#include "biosvc/storage.h"

#include <algorithm>
#include <cstring>

namespace biosvc {
namespace {

MemoryStorage* storage_of(WINBIO_PIPELINE* pipeline)
{
    return pipeline ? static_cast<MemoryStorage*>(pipeline->StorageContext) : nullptr;
}

// Only usable inside a function with a parameter named pipeline; a missing pipeline or context
// gives E_POINTER before the name is logged.
#define FORWARD(name, call)                         \
    MemoryStorage* storage = storage_of(pipeline);  \
    if (!storage)                                   \
        return E_POINTER;                           \
    if (storage->calls.on())                        \
        storage->calls.add(name);                   \
    return call;

HRESULT add_record(WINBIO_PIPELINE* pipeline, WINBIO_STORAGE_RECORD* record)
{
    // No record is refused as a record without an identity is.
    static const WINBIO_STORAGE_RECORD kNone{};
    FORWARD("AddRecord", storage->add(record ? *record : kNone));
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

// Positional: the order must follow the fields of WINBIO_STORAGE_INTERFACE.
const WINBIO_STORAGE_INTERFACE kInterface = {add_record,     delete_record, query_by_subject, query_by_content,
                                             get_record_count, first_record, next_record,      get_current_record};

// WINBIO_SUBTYPE_ANY matches every stored sub-factor; a stored ANY matches only a wanted ANY.
bool sub_factor_matches(uint8_t wanted, uint8_t stored) { return wanted == WINBIO_SUBTYPE_ANY || wanted == stored; }

}  // namespace

const WINBIO_STORAGE_INTERFACE* MemoryStorage::storage_interface() { return &kInterface; }

// Identities of any type other than GUID or SID compare equal on their type alone. A SID whose
// size exceeds WINBIO_SID_MAX equals nothing, itself included.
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

// Type bytes followed by the value bytes, for use as a map key; a type without a value gives only
// the type bytes. nullopt for an oversized SID, which same_identity also never matches.
std::optional<std::string> identity_key(const WINBIO_IDENTITY& identity)
{
    std::string key(reinterpret_cast<const char*>(&identity.Type), sizeof identity.Type);
    switch (identity.Type) {
    case WINBIO_ID_TYPE_GUID:
        key.append(reinterpret_cast<const char*>(&identity.Value.TemplateGuid), sizeof identity.Value.TemplateGuid);
        break;
    case WINBIO_ID_TYPE_SID:
        if (identity.Value.AccountSid.Size > WINBIO_SID_MAX)
            return std::nullopt;
        key.append(reinterpret_cast<const char*>(identity.Value.AccountSid.Data), identity.Value.AccountSid.Size);
        break;
    default:
        break;
    }
    return key;
}

// Commits a held delete. If changed() fails, the record goes back, so the failure leaves the store
// as it was before the delete.
HRESULT MemoryStorage::settle()
{
    if (!held_)
        return S_OK;
    const HRESULT hr = changed();
    if (hr < 0)
        restore_held();
    held_.reset();
    return hr;
}

void MemoryStorage::restore_held()
{
    // Clamped, since the vectors may have shrunk since the hold. The old serial is restored too,
    // so results of earlier queries find the record again.
    const auto at = static_cast<std::ptrdiff_t>(std::min(held_->position, records_.size()));
    records_.insert(records_.begin() + at, std::move(held_->record));
    serials_.insert(serials_.begin() + at, held_->serial);
    held_.reset();
}

HRESULT MemoryStorage::add(const WINBIO_STORAGE_RECORD& record)
{
    end_current();
    // An add without an identity may have been meant as the replace: refused, it brings the held
    // record back as the replace's failure does.
    const bool replacing = held_ && (!record.Identity || (same_identity(held_->record.identity, *record.Identity) &&
                                                          held_->record.sub_factor == record.SubFactor));
    if (!replacing) {
        const HRESULT hr = settle();
        if (hr < 0)
            return hr;
    }
    // On a replace, the single changed() inside add_new covers the delete and the add together;
    // the held record is never committed on its own.
    const HRESULT hr = add_new(record);
    if (hr < 0 && replacing)
        restore_held();
    held_.reset();
    return hr;
}

HRESULT MemoryStorage::add_new(const WINBIO_STORAGE_RECORD& record)
{
    if (!record.Identity || (!record.TemplateBlob && record.TemplateBlobSize) ||
        (!record.PayloadBlob && record.PayloadBlobSize) || (!record.IndexVector && record.IndexElementCount))
        return E_POINTER;
    // A one-shot injected result; it is consumed even by a call that would fail the later checks.
    if (fail_next_add_) {
        const HRESULT hr = *fail_next_add_;
        fail_next_add_.reset();
        return hr;
    }
    if (record.IndexElementCount != index_size_)
        return WINBIO_E_DATABASE_BAD_INDEX_VECTOR;
    if (const HRESULT hr = admit(record); hr < 0)
        return hr;
    // Exact sub-factor equality here, unlike the wildcard match that queries and deletes use.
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
    // Rolled back on failure, so a refused add leaves no record and no serial behind. next_serial_
    // is still advanced, so serials stay unique.
    const HRESULT hr = changed();
    if (hr < 0) {
        records_.pop_back();
        serials_.pop_back();
    }
    return hr;
}

// Replaces everything without calling changed(). The fresh serials make results of earlier queries
// find nothing.
void MemoryStorage::load(std::vector<StoredRecord> records)
{
    end_current();
    held_.reset();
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
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    std::vector<StoredRecord> kept;
    std::vector<uint64_t> kept_serials;
    size_t first_gone = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (same_identity(records_[i].identity, identity) && sub_factor_matches(sub_factor, records_[i].sub_factor)) {
            // True only for the first removed record, because after it kept.size() stays below i.
            if (kept.size() == i)
                first_gone = i;
            continue;
        }
        kept.push_back(records_[i]);
        kept_serials.push_back(serials_[i]);
    }
    if (kept.size() == records_.size())
        return WINBIO_E_DATABASE_NO_RESULTS;
    // Example: with [A1, B1, A2], remove(A, 2) drops exactly one record and holds it at position
    // 2. remove(A, ANY) drops two and commits at once.
    if (sub_factor != WINBIO_SUBTYPE_ANY && kept.size() + 1 == records_.size()) {
        // Saved with the next call: the add that may follow makes it a replace.
        held_ = Held{std::move(records_[first_gone]), first_gone, serials_[first_gone]};
        std::swap(records_, kept);
        std::swap(serials_, kept_serials);
        return S_OK;
    }
    std::swap(records_, kept);
    std::swap(serials_, kept_serials);
    // After the swap, kept holds the old vectors, so swapping again restores them.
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
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    // The previous result is dropped even when nothing matches.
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
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    // Cleared before the argument checks, so a refused query also leaves an empty result.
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
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    *count = result_.size();
    return S_OK;
}

HRESULT MemoryStorage::first()
{
    end_current();
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    cursor_ = 0;
    return result_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT MemoryStorage::next()
{
    end_current();
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    // Example: with 2 results and the cursor at 1, the cursor moves to 2. Then current reports
    // NO_MORE_RECORDS as well.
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
    if (const HRESULT hr = settle(); hr < 0)
        return hr;
    if (cursor_ >= result_.size())
        return WINBIO_E_DATABASE_NO_MORE_RECORDS;
    const auto at = std::find(serials_.begin(), serials_.end(), result_[cursor_]);
    if (at == serials_.end())
        return WINBIO_E_DATABASE_NO_RESULTS;  // deleted since the query
    // The pointers below point into current_, a copy this object owns, not into records_. A later
    // add or remove cannot move what they refer to.
    current_ = records_[static_cast<size_t>(at - serials_.begin())];
    StoredRecord& copy = *current_;
    record->Identity = &copy.identity;
    record->SubFactor = copy.sub_factor;
    record->IndexVector = copy.index_vector.data();
    record->IndexElementCount = copy.index_vector.size();
    record->TemplateBlob = copy.template_blob.data();
    record->TemplateBlobSize = copy.template_blob.size();
    // An empty payload is given as null; an empty template is given as whatever data() returns.
    record->PayloadBlob = copy.payload_blob.empty() ? nullptr : copy.payload_blob.data();
    record->PayloadBlobSize = copy.payload_blob.size();
    return S_OK;
}

}  // namespace biosvc
