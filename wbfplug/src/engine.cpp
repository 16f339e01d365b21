// WbfPlug: the engine adapter through which the biometric service enrolls, identifies and
// verifies fingers with the module. Its one export hands out the engine function table; each
// pipeline's state lives in its engine context.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "alg_glue.h"
#include "engine_log.h"
#include "fp_formats.h"
#include "platform/export.h"
#include "platform/named_event.h"
#include "platform/win_error.h"
#include "platform/winbio_engine.h"
#include "wbfplug/wbf_ioctl.h"

// One per pipeline, made by Attach.
struct WINIBIO_ENGINE_CONTEXT {
    // Owned buffer of WINBIO_SID_MAX bytes from ControlUnitPrivileged. When set, CommitEnrollment
    // stores it as the identity in place of the caller's. Only Detach frees it; ClearContext keeps
    // it.
    uint8_t* IdentityOverride = nullptr;  // SID bytes set by IOCTL_BIO_SET_SID
    size_t IdentityOverrideSize = 0;
    // Sub-factor chosen through ControlUnit or SetEnrollmentParameters, or taken from the first
    // commit. When nonzero it overrides the commit's argument. Only ClearContext resets it to 0.
    uint8_t SubFactor = 0;
    // Set by CreateEnrollment. Cleared by a successful commit, by a discard, and by ClearContext
    // when a template exists. While set, verify and identify refuse with WINBIO_E_BAD_CAPTURE, and
    // a resume capture retries until a usable frame arrives.
    uint8_t InProgress = 0;
    // Samples taken into the enrollment so far. 0 tells enroll_sample that the next sample starts
    // the template and resets the merge counter.
    uint64_t SampleCount = 0;
    uint8_t* Template = nullptr;  // FP_TEMPLATE_BYTES while enrolling
    // FP_TEMPLATE_BYTES when allocated, then the size EnrollFinger last reported; CommitEnrollment
    // stores FP_TEMPLATE_BYTES regardless.
    uint64_t TemplateSize = 0;
    // Owned copy made by take_sample, replaced by every AcceptSampleData and freed by ClearContext
    // and Detach; compare, merge and duplicate checks all read it.
    uint8_t* CurrentSample = nullptr;  // FP_SENSOR_SAMPLE_BYTES
    // Reused by every sensor_control on this pipeline, so one request is outstanding at a time;
    // Attach makes its event and Detach deletes it.
    WINBIO_OVERLAPPED Overlapped{};
    // Reported by IOCTL_BIO_GET_MODE at CreateEnrollment. It keeps its earlier value (0 in a new
    // context) when that request fails, and picks 3 or 15 required samples.
    uint32_t Mode = 0;
    // The record IdentifyFeatureSet or VerifyFeatureSet matched; their outputs point here until
    // the next AcceptSampleData, ClearContext or Detach.
    WINBIO_IDENTITY MatchedIdentity{};
    // Owned copy of the matched record's payload, so the pointer handed to the caller outlives the
    // storage cursor.
    std::vector<uint8_t> MatchedPayload;
};

namespace wbfplug {
namespace {

// Reported by QueryIndexVectorSize and used as the length of the all-zero index vectors in queries
// and commits.
constexpr uint32_t kIndexVectorSize = 15;
constexpr size_t kHashBufferSize = 15;
// The 13 characters fill 13 of the 15 bytes; the rest stay zero, and QueryHashAlgorithms reports
// all 15.
const uint8_t kHashAlgorithm[kHashBufferSize] = "1.3.14.3.2.26";
constexpr size_t kSampleHint = 15;
// Reject detail when a merge fails (update_enrollment).
constexpr uint32_t kRejectMerge = 7;
// Reject detail when a capture fails or a frame is unusable.
constexpr uint32_t kRejectUnusable = 9;
constexpr uint32_t kSamplesQuick = 3;  // mode != 0
constexpr uint32_t kSamplesFull = 15;  // mode 0
// Reported both by QueryPreferredFormat and in the interface table.
constexpr WINBIO_GUID kAdapterId = {0xB876FDC8, 0x34E7, 0x471A, {0x82, 0xC8, 0x9C, 0xBA, 0x6A, 0x35, 0x38, 0xEC}};
// Handed out unchanged by QueryExtendedInfo and QueryExtendedEnrollmentStatus.
constexpr WINBIO_ENROLLMENT_REQUIREMENTS kRequirements = {15, 6, 2, 2, 2, 3};


// ---- storage calls: an absent interface or operation counts as a failure ----

#define STORAGE_CALL(pipeline, op, ...)                                                           \
    ((pipeline)->StorageInterface == nullptr ? E_POINTER                                           \
     : (pipeline)->StorageInterface->op == nullptr ? E_NOTIMPL                                     \
                                                   : (pipeline)->StorageInterface->op((pipeline), ##__VA_ARGS__))

// Selects every record with an all-zero 15-element index. When the storage rejects the index
// vector, it retries with zero elements. A success leaves the storage's result set for
// GetRecordCount and FirstRecord.
HRESULT query_by_content(PWINBIO_PIPELINE pipeline)
{
    uint32_t index[kIndexVectorSize] = {};
    HRESULT hr = STORAGE_CALL(pipeline, QueryByContent, WINBIO_SUBTYPE_ANY, index, kIndexVectorSize);
    if (hr == WINBIO_E_DATABASE_BAD_INDEX_VECTOR)
        hr = STORAGE_CALL(pipeline, QueryByContent, WINBIO_SUBTYPE_ANY, index, 0);
    return hr;
}

// Same retry as the query: on WINBIO_E_DATABASE_BAD_INDEX_VECTOR it adds again without the index
// vector.
HRESULT add_record(PWINBIO_PIPELINE pipeline, WINBIO_STORAGE_RECORD* record)
{
    HRESULT hr = STORAGE_CALL(pipeline, AddRecord, record);
    if (hr == WINBIO_E_DATABASE_BAD_INDEX_VECTOR) {
        // A copy, so the caller's record keeps its index count for later use, such as the re-add
        // in rewrite_record.
        WINBIO_STORAGE_RECORD shorter = *record;
        shorter.IndexElementCount = 0;
        hr = STORAGE_CALL(pipeline, AddRecord, &shorter);
    }
    return hr;
}

// ---- sensor control ----

// Sends a control request on the pipeline's sensor and waits for it when it completes later.
// True when it completed, with the reply's size in `returned`.
bool sensor_control(PWINBIO_PIPELINE pipeline, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size, uint32_t* returned)
{
    // Needs an attached engine context, as it reuses that context's overlapped record; its callers
    // only run with one present.
    WINBIO_SENSOR_DEVICE* device = pipeline->SensorHandle;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    *returned = 0;
    if (!device || !device->DeviceIoControl)
        return false;
    // Reset first so that a signal left over from an earlier request cannot end this wait early.
    context->Overlapped.Event->reset();
    context->Overlapped.Status = 0;
    context->Overlapped.Transferred = 0;
    const uint32_t result = device->DeviceIoControl(device, code, in, in_size, out, out_size, returned,
                                                    &context->Overlapped);
    // A pending request completes through the overlapped record: the size comes from Transferred
    // and success from Status.
    if (result == WINBIO_IO_PENDING) {
        context->Overlapped.Event->wait();
        *returned = context->Overlapped.Transferred;
        return context->Overlapped.Status == WINBIO_IO_DONE;
    }
    // Any answer other than done or pending counts as failure.
    return result == WINBIO_IO_DONE;
}

// IOCTL_BIO_SET_ACTION, without an overlapped record, whatever it answers.
void set_action(PWINBIO_PIPELINE pipeline, uint32_t value)
{
    WBF_LOG("=== Entry SetAction() ...");
    if (!pipeline) {
        WBF_LOG(">>> Attach(): Pipeline == NULL");
        return;
    }
    WINBIO_SENSOR_DEVICE* device = pipeline->SensorHandle;
    if (!device || !device->DeviceIoControl)
        return;
    uint8_t in[4];
    wbf_put_u32(in, value);
    uint8_t out[WBF_SET_ACTION_REPLY_SIZE] = {};
    uint32_t returned = 0;
    // Synchronous, with no overlapped record; the result and the 24-byte reply are ignored.
    device->DeviceIoControl(device, IOCTL_BIO_SET_ACTION, in, sizeof in, out, sizeof out, &returned, nullptr);
}

// ---- samples ----

void free_sample(WINIBIO_ENGINE_CONTEXT* context)
{
    // Safe on a null pointer, and clearing it makes repeated calls harmless.
    delete[] context->CurrentSample;
    context->CurrentSample = nullptr;
}

void free_template(WINIBIO_ENGINE_CONTEXT* context)
{
    delete[] context->Template;
    context->Template = nullptr;
}

// Releasing the payload's memory ends any payload pointer handed out by an earlier verify or
// identify.
void drop_matched(WINIBIO_ENGINE_CONTEXT* context)
{
    context->MatchedIdentity = {};
    context->MatchedPayload.clear();
    context->MatchedPayload.shrink_to_fit();
}

// Sets the BIR's blocks where the module's sample lies and copies the sample out of it (the BIR
// holds at least WBF_BIR_SIZE bytes). Null when memory ran out.
uint8_t* take_sample(uint8_t* bir)
{
    // Writes the block descriptors into the caller's BIR before copying. The sample ends exactly
    // at byte 13,964 (136 + FP_SENSOR_SAMPLE_BYTES), which is why callers need at least
    // WBF_BIR_SIZE bytes.
    wbf_set_bir_blocks(bir);
    WBF_LOG("GetImg");
    uint8_t* sample = new (std::nothrow) uint8_t[FP_SENSOR_SAMPLE_BYTES];
    if (sample)
        std::memcpy(sample, bir + WBF_BIR_SAMPLE_OFFSET, FP_SENSOR_SAMPLE_BYTES);
    return sample;
}

// Compares the sample's first four bytes, read little-endian, with the marker.
bool resume_marker(const uint8_t* sample)
{
    return wbf_get_u32(sample) == FP_SENSOR_SAMPLE_RESUME_MARKER;
}

// After a resume marker: captures until a usable frame arrives (while enrolling) or once.
HRESULT capture_after_resume(PWINBIO_PIPELINE pipeline, uint8_t purpose, uint32_t* reject_detail)
{
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    WBF_LOG("system resume from S3/S4");
    // One 13,988-byte reply buffer, reused for every round of the loop.
    std::vector<uint8_t> reply(WBF_CAPTURE_REPLY_SIZE);
    for (;;) {
        uint8_t parameters[WINBIO_CAPTURE_PARAMETERS_SIZE];
        wbf_capture_parameters(purpose, parameters);
        // Cleared each round so that nothing from an earlier capture can be read as this one's
        // data.
        std::fill(reply.begin(), reply.end(), 0);
        uint32_t returned = 0;
        // A capture counts only when the reply holds at least 13,984 bytes (20 of capture data
        // plus the 13,964-byte BIR), so take_sample reads within the reply.
        const bool captured = sensor_control(pipeline, IOCTL_BIOMETRIC_CAPTURE_DATA, parameters, sizeof parameters,
                                             reply.data(), WBF_CAPTURE_REPLY_SIZE, &returned) &&
                              returned >= WBF_CAPTURE_REPLY_MIN;
        if (!captured) {
            *reject_detail = kRejectUnusable;
            return WINBIO_E_BAD_CAPTURE;
        }
        // The BIR starts WINBIO_CAPTURE_DATA_BIR bytes into the reply.
        uint8_t* sample = take_sample(reply.data() + WINBIO_CAPTURE_DATA_BIR);
        if (!sample)
            return E_OUTOFMEMORY;
        // usable_frame also sets FpMatch up with this sample's own empty-sensor frame.
        if (usable_frame(sample)) {
            context->CurrentSample = sample;
            return S_OK;
        }
        delete[] sample;
        // Outside an enrollment there is one try. While enrolling, the loop repeats with no limit
        // until a usable frame or a failed capture.
        if (!context->InProgress) {
            *reject_detail = kRejectUnusable;
            return WINBIO_E_BAD_CAPTURE;
        }
        WBF_LOG("XXX_SampleCount=%d", static_cast<int>(context->SampleCount));
    }
}

HRESULT accept_sample(PWINBIO_PIPELINE pipeline, WINBIO_BIR* sample_buffer, size_t sample_size, uint8_t purpose,
                      uint32_t* reject_detail)
{
    if (!pipeline || !sample_buffer || !reject_detail || !pipeline->EngineContext)
        return E_POINTER;
    // Anything shorter than 13,964 bytes is refused, so every read below stays inside the buffer;
    // the zero test is covered by the same bound.
    if (sample_size == 0 || purpose == WINBIO_NO_PURPOSE_AVAILABLE || sample_size < WBF_BIR_SIZE)
        return E_INVALIDARG;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    // The old sample and match results go first, so even a refused buffer leaves the context with
    // no current sample.
    free_sample(context);
    drop_matched(context);
    uint8_t* bir = reinterpret_cast<uint8_t*>(sample_buffer);
    // The format owner and type sit in the header block at offset 32 and must match the module's
    // format.
    if (wbf_get_u16(bir + WBF_BIR_HEADER_OFFSET + WINBIO_BIR_HEADER_FORMAT_OWNER) != WBF_FORMAT_OWNER ||
        wbf_get_u16(bir + WBF_BIR_HEADER_OFFSET + WINBIO_BIR_HEADER_FORMAT_TYPE) != WBF_FORMAT_TYPE)
        return E_INVALIDARG;
    uint8_t* sample = take_sample(bir);
    if (!sample)
        return E_OUTOFMEMORY;
    // An ordinary sample is kept without a usability test; compare_with_current performs that test
    // at match time.
    if (!resume_marker(sample)) {
        context->CurrentSample = sample;
        return S_OK;
    }
    // A resume marker carries no frame, so a fresh capture takes its place.
    delete[] sample;
    return capture_after_resume(pipeline, purpose, reject_detail);
}

// ---- enrollment ----

HRESULT check_enrollment_status(WINIBIO_ENGINE_CONTEXT* context, uint32_t* reject_detail)
{
    // S_OK only when the count equals the requirement exactly: mode 0 needs 15 samples, any
    // nonzero mode 3. Every other count answers WINBIO_I_MORE_DATA.
    const uint64_t needed = context->Mode != 0 ? kSamplesQuick : kSamplesFull;
    const HRESULT hr = context->SampleCount == needed ? S_OK : WINBIO_I_MORE_DATA;
    *reject_detail = 0;
    WBF_LOG("XXX_AdapterCheckEnrollmentStatus: count(%d) hr=0x%08X, Mode=%d", static_cast<int>(context->SampleCount),
            static_cast<unsigned>(hr), static_cast<int>(context->Mode));
    return hr;
}

// Only records whose template is exactly FP_TEMPLATE_BYTES are compared; verify, identify and the
// duplicate check skip all others.
bool template_blob_fits(const WINBIO_STORAGE_RECORD& record)
{
    return record.TemplateBlob && record.TemplateBlobSize == FP_TEMPLATE_BYTES;
}

// Compares a stored record's template with the current sample; `score` takes the score.
HRESULT compare_with_current(WINIBIO_ENGINE_CONTEXT* context, WINBIO_STORAGE_RECORD& record, uint32_t* reject_detail,
                             int* score = nullptr)
{
    // A missing or unusable sample fails the whole comparison with WINBIO_E_BAD_CAPTURE instead of
    // WINBIO_E_NO_MATCH, which makes the callers stop.
    if (!context->CurrentSample || !usable_frame(context->CurrentSample)) {
        *reject_detail = kRejectUnusable;
        return WINBIO_E_BAD_CAPTURE;
    }
    const int size = static_cast<int>(record.TemplateBlobSize);
    // The stored template is passed writable; match_sample sets FpMatch up again for this sample.
    const int result = match_sample(context->CurrentSample, record.TemplateBlob, size);
    WBF_LOG("_AdapterCompareTemplateToCurrentFeatureSet(), subFactor=%d Score=%d nSize=%d ", record.SubFactor, result,
            size);
    if (score)
        *score = result;
    // Scores of 60 or more match: 60 gives S_OK, 59 gives WINBIO_E_NO_MATCH, and a failed
    // extraction (score 0) never matches.
    return result < kMatchScore ? WINBIO_E_NO_MATCH : S_OK;
}

// ---- the table's operations ----

HRESULT Attach(PWINBIO_PIPELINE pipeline)
{
    WBF_LOG("=== Entry Attach( Pipeline(%X) )...", lo(pipeline));
    if (!pipeline) {
        WBF_LOG(">>> Attach(): Pipeline == NULL");
        return E_POINTER;
    }
    // Refuses a pipeline that already holds a context or an engine handle.
    if (pipeline->EngineContext || pipeline->EngineHandle != WINBIO_INVALID_HANDLE) {
        WBF_LOG(">>> Attach(): Pipeline->EngineContext != NULL ");
        return WINBIO_E_INVALID_DEVICE_STATE;
    }
    auto* context = new (std::nothrow) WINIBIO_ENGINE_CONTEXT();
    if (!context) {
        WBF_LOG("=== Attach(): E_OUTOFMEMORY new WINIBIO_ENGINE_CONTEXT...");
        return E_OUTOFMEMORY;
    }
    // Manual-reset event, starting unsignaled; sensor_control resets it before every request.
    context->Overlapped.Event = new (std::nothrow) platform::ManualResetEvent(false);
    if (!context->Overlapped.Event) {
        WBF_LOG(">>> Overlapped.hEvent == NULL");
        delete context;
        return E_OUTOFMEMORY;
    }
    // Published only once fully built, so a failed Attach leaves the pipeline unchanged.
    pipeline->EngineContext = context;
    return S_OK;
}

HRESULT Detach(PWINBIO_PIPELINE pipeline)
{
    WBF_LOG("=== Entry Detach( Pipeline(%X) ) ...", lo(pipeline));
    if (!pipeline || !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    // Unhooked before freeing, so the pipeline never points at freed memory; the matched payload
    // goes with the context's destructor.
    pipeline->EngineContext = nullptr;
    free_sample(context);
    free_template(context);
    delete[] context->IdentityOverride;
    delete context->Overlapped.Event;
    delete context;
    return S_OK;
}

HRESULT ClearContext(PWINBIO_PIPELINE pipeline)
{
    WBF_LOG("=== Entry ClearContext( Pipeline(%X) )...", lo(pipeline));
    if (!pipeline || !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    free_sample(context);
    drop_matched(context);
    // Enrollment state is reset only when a template exists; without one, InProgress and
    // SampleCount stay as they are. IdentityOverride and Mode survive.
    if (context->Template) {
        free_template(context);
        context->TemplateSize = 0;
        context->SampleCount = 0;
        context->InProgress = 0;
    }
    // Always cleared, so a sub-factor chosen through ControlUnit lasts until the next
    // ClearContext.
    context->SubFactor = 0;
    return S_OK;
}

HRESULT QueryPreferredFormat(PWINBIO_PIPELINE pipeline, WINBIO_REGISTERED_FORMAT* standard, WINBIO_GUID* vendor)
{
    if (!pipeline || !standard || !vendor) {
        WBF_LOG(">>> QueryPreferredFormat(): Fail, Params == NULL");
        return E_POINTER;
    }
    standard->Owner = WBF_FORMAT_OWNER;
    standard->Type = WBF_FORMAT_TYPE;
    *vendor = kAdapterId;
    return S_OK;
}

HRESULT QueryIndexVectorSize(PWINBIO_PIPELINE pipeline, size_t* count)
{
    // Logs the caller's incoming value before it is overwritten.
    WBF_LOG("XXX=== Entry QueryIndexVectorSize( Pipeline(%X), IndexElementCount(%d) ) ...", lo(pipeline),
            count ? static_cast<int>(*count) : 0);
    if (!pipeline || !count)
        return E_POINTER;
    *count = kIndexVectorSize;
    return S_OK;
}

HRESULT QueryHashAlgorithms(PWINBIO_PIPELINE pipeline, size_t* count, size_t* buffer_size, uint8_t** buffer)
{
    WBF_LOG("=== Entry QueryHashAlgorithms( Pipeline(%X), AlgorithmCount(%X), AlgorithmBufferSize(%X), "
            "AlgorithmBuffer(%X) ) ...",
            lo(pipeline), lo(count), lo(buffer_size), lo(buffer));
    if (!pipeline || !count || !buffer_size || !buffer)
        return E_POINTER;
    *count = 1;
    *buffer_size = kHashBufferSize;
    *buffer = const_cast<uint8_t*>(kHashAlgorithm);
    return S_OK;
}

HRESULT SetHashAlgorithm(PWINBIO_PIPELINE pipeline, size_t size, uint8_t* buffer)
{
    WBF_LOG("=== Entry SetHashAlgorithm( Pipeline(%X), AlgorithmBufferSize(%d), AlgorithmBuffer(%X) ) ...",
            lo(pipeline), static_cast<int>(size), lo(buffer));
    // Refuses every algorithm, whatever the arguments.
    return E_NOTIMPL;
}

HRESULT QuerySampleHint(PWINBIO_PIPELINE pipeline, size_t* hint)
{
    WBF_LOG("=== Entry WbfPlugQuerySampleHint( Pipeline(%X), SampleHint(%X) ) ...", lo(pipeline), lo(hint));
    if (!pipeline || !hint)
        return E_POINTER;
    *hint = kSampleHint;
    return S_OK;
}

HRESULT AcceptSampleData(PWINBIO_PIPELINE pipeline, WINBIO_BIR* sample_buffer, size_t sample_size, uint8_t purpose,
                         uint32_t* reject_detail)
{
    WBF_LOG("=== Entry AcceptSampleData( Pipeline(%X), SampleBuffer(%X), SampleSize(%d), Purpose(%d), "
            "RejectDetail(%X) ) ...",
            lo(pipeline), lo(sample_buffer), static_cast<int>(sample_size), purpose, lo(reject_detail));
    // All the work is in accept_sample; this wrapper only logs the result.
    const HRESULT hr = accept_sample(pipeline, sample_buffer, sample_size, purpose, reject_detail);
    WBF_LOG("===XXX Leave AcceptSampleData : hr=0x%08X ===", static_cast<unsigned>(hr));
    return hr;
}

HRESULT ExportEngineData(PWINBIO_PIPELINE pipeline, uint32_t flags, WINBIO_BIR** buffer, size_t* size)
{
    WBF_LOG("=== Entry ExportEngineData( Pipeline(%X), Flags(%d), SampleBuffer(%X), SampleSize(%X) ) ...",
            lo(pipeline), static_cast<int>(flags), lo(buffer), lo(size));
    // Engine data is never exported; the outputs are left untouched.
    return E_NOTIMPL;
}

HRESULT VerifyFeatureSet(PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor, bool* match,
                         uint8_t** payload, size_t* payload_size, uint8_t** hash, size_t* hash_size,
                         uint32_t* reject_detail)
{
    WBF_LOG("=== Entry VerifyFeatureSet( Pipeline(%X), Identity(%X), SubFactor(%d), Match(%X), PayloadBlob(%X), "
            "PayloadBlobSize(%X), HashValue(%X), HashSize(%X), RejectDetail(%X) ) ...",
            lo(pipeline), lo(identity), sub_factor, lo(match), lo(payload), lo(payload_size), lo(hash), lo(hash_size),
            lo(reject_detail));
    if (!pipeline || !identity || !match || !payload || !payload_size || !hash || !hash_size || !reject_detail ||
        !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    *match = false;
    *payload = nullptr;
    *payload_size = 0;
    *hash = nullptr;
    *hash_size = 0;
    *reject_detail = 0;
    // No verification during an enrollment; the outputs are already cleared.
    if (context->InProgress)
        return WINBIO_E_BAD_CAPTURE;
    // A subject without records is a plain no-match rather than a storage error.
    HRESULT hr = STORAGE_CALL(pipeline, QueryBySubject, identity, sub_factor);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS)
        return WINBIO_E_NO_MATCH;
    if (hr < 0)
        return hr;
    hr = STORAGE_CALL(pipeline, FirstRecord);
    if (hr < 0)
        return hr;
    // Every record of the subject is compared (sub-factor "any" names all its fingers); the best
    // score decides. The payload of the best record is kept in the context, because the storage's
    // copy ends with the next storage call.
    int best_score = -1;
    for (;;) {
        WINBIO_STORAGE_RECORD record{};
        hr = STORAGE_CALL(pipeline, GetCurrentRecord, &record);
        if (hr < 0)
            return hr;
        // Records without an identity, or with a template of another size, are skipped without a
        // score.
        if (template_blob_fits(record) && record.Identity) {
            int score = 0;
            // An unusable sample returns WINBIO_E_BAD_CAPTURE, which ends the loop with
            // kRejectUnusable as reject detail.
            hr = compare_with_current(context, record, reject_detail, &score);
            if (hr < 0 && hr != WINBIO_E_NO_MATCH)
                return hr;
            // Strictly greater, so on a tie the earlier record's payload stays.
            if (hr == S_OK && score > best_score) {
                best_score = score;
                context->MatchedPayload.assign(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize);
            }
        }
        hr = STORAGE_CALL(pipeline, NextRecord);
        if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS)
            break;
        if (hr < 0)
            return hr;
    }
    // Any matched record scores at least 60, so -1 remaining means none matched; the hash outputs
    // stay null.
    if (best_score < 0)
        return WINBIO_E_NO_MATCH;
    *match = true;
    *payload = context->MatchedPayload.empty() ? nullptr : context->MatchedPayload.data();
    *payload_size = context->MatchedPayload.size();
    return S_OK;
}

// A sub-factor a finger can be stored under: not 0 (none) and not "any", which names every
// finger of an identity.
bool storable_sub_factor(uint8_t sub_factor) { return sub_factor != 0 && sub_factor != WINBIO_SUBTYPE_ANY; }

// Rewrites a matched record (its template may have learned) as delete and add. The engine keeps
// copies of the record before and after the match, and when the add fails it adds the original
// back and reports the add's failure (a storage that keeps the delete and the add as one replace
// has the record back already). A record under sub-factor "any" is not rewritten: its delete
// would take every finger of the identity.
HRESULT rewrite_record(PWINBIO_PIPELINE pipeline, const WINBIO_STORAGE_RECORD& matched,
                       const std::vector<uint8_t>& original_template)
{
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    // Saved before any storage change, so the identity IdentifyFeatureSet returns is valid even
    // when the rewrite fails.
    context->MatchedIdentity = *matched.Identity;
    context->MatchedPayload.assign(matched.PayloadBlob, matched.PayloadBlob + matched.PayloadBlobSize);
    if (matched.SubFactor == WINBIO_SUBTYPE_ANY)
        return S_OK;
    // Index, template and sub-factor are copied out first, because the record's pointers refer to
    // storage memory that the delete may invalidate.
    std::vector<uint32_t> index(matched.IndexVector, matched.IndexVector + matched.IndexElementCount);
    std::vector<uint8_t> learned(matched.TemplateBlob, matched.TemplateBlob + matched.TemplateBlobSize);
    const uint8_t sub_factor = matched.SubFactor;

    // A local identity, as the re-added record must not point into storage memory.
    WINBIO_IDENTITY identity = context->MatchedIdentity;
    // Removes the record by identity and sub-factor; a failure here leaves the stored record as it
    // was.
    HRESULT hr = STORAGE_CALL(pipeline, DeleteRecord, &identity, sub_factor);
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageDeleteRecord failed. hr=%X", static_cast<unsigned>(hr));
        return hr;
    }
    // Payload copied again so the re-add does not depend on MatchedPayload.
    std::vector<uint8_t> payload = context->MatchedPayload;
    WINBIO_STORAGE_RECORD copy{};
    copy.Identity = &identity;
    copy.SubFactor = sub_factor;
    copy.IndexVector = index.data();
    copy.IndexElementCount = index.size();
    copy.TemplateBlob = learned.data();
    copy.TemplateBlobSize = learned.size();
    copy.PayloadBlob = payload.empty() ? nullptr : payload.data();
    copy.PayloadBlobSize = payload.size();
    // The re-add carries the template as it stands after matching, with the original index and
    // payload.
    hr = add_record(pipeline, &copy);
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageAddRecord() fail hr=%X", static_cast<unsigned>(hr));
        // The template copied before the match; the result of this restoring add is ignored and
        // the first add's failure is returned.
        std::vector<uint8_t> before = original_template;
        copy.TemplateBlob = before.data();
        copy.TemplateBlobSize = before.size();
        add_record(pipeline, &copy);
    }
    return hr;
}

HRESULT IdentifyFeatureSet(PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY* identity, uint8_t* sub_factor,
                           uint8_t** payload, size_t* payload_size, uint8_t** hash, size_t* hash_size,
                           uint32_t* reject_detail)
{
    WBF_LOG("XXX=== Entry IdentifyFeatureSet( Pipeline(%X), Identity(%X), SubFactor(%X), PayloadBlob(%X), "
            "PayloadBlobSize(%X), HashValue(%X), HashSize(%X), RejectDetail(%X) )...",
            lo(pipeline), lo(identity), lo(sub_factor), lo(payload), lo(payload_size), lo(hash), lo(hash_size),
            lo(reject_detail));
    if (!pipeline || !identity || !sub_factor || !payload || !payload_size || !hash || !hash_size || !reject_detail ||
        !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    *identity = {};
    *sub_factor = WINBIO_SUBTYPE_NO_INFORMATION;
    *payload = nullptr;
    *payload_size = 0;
    *hash = nullptr;
    *hash_size = 0;
    *reject_detail = 0;
    if (context->InProgress) {
        WBF_LOG(">>> context->Enrollment.InProgress == TRUE");
        return WINBIO_E_BAD_CAPTURE;
    }
    HRESULT hr = query_by_content(pipeline);
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageQueryByContent() fail hr=%X", static_cast<unsigned>(hr));
        WBF_LOG(">>> WbioStorageQueryByContent() Leave");
        // An empty result set reads as an unknown identity; other failures pass through.
        return hr == WINBIO_E_DATABASE_NO_RESULTS ? WINBIO_E_UNKNOWN_ID : hr;
    }
    size_t record_count = 0;
    // The count is logged only; the loop runs until NextRecord reports the end.
    hr = STORAGE_CALL(pipeline, GetRecordCount, &record_count);
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageGetRecordCount() faile hr=%X", static_cast<unsigned>(hr));
        return hr;
    }
    // The identity and sub-factor logged here are the cleared outputs, not stored values.
    WBF_LOG("recordCount=%d, cPSID=0x%08X, cSub=%d.", static_cast<int>(record_count), lo(identity), *sub_factor);
    hr = STORAGE_CALL(pipeline, FirstRecord);
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageFirstRecord() faile hr=%X", static_cast<unsigned>(hr));
        return hr;
    }
    // Holds the current record's template as it was before matching, for rewrite_record's
    // fallback.
    std::vector<uint8_t> original;
    for (;;) {
        WINBIO_STORAGE_RECORD record{};
        hr = STORAGE_CALL(pipeline, GetCurrentRecord, &record);
        if (hr < 0) {
            WBF_LOG(">>> WbioStorageGetCurrentRecord() faile hr=%X", static_cast<unsigned>(hr));
            return hr;
        }
        if (template_blob_fits(record) && record.Identity) {
            WBF_LOG("Type=%d,WINBIO_ID_TYPE_SID(%d)", static_cast<int>(record.Identity->Type),
                    static_cast<int>(WINBIO_ID_TYPE_SID));
            WBF_LOG("FgID=%d", record.SubFactor);
            // Copied before the comparison, because match_sample receives the stored template
            // writable.
            original.assign(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize);
            // The first record that matches wins (unlike VerifyFeatureSet, which keeps the best
            // score), and only that record is rewritten.
            hr = compare_with_current(context, record, reject_detail);
            if (hr == S_OK) {
                // The outputs are filled from the saved identity and payload even when the rewrite
                // fails; the rewrite's result is what gets returned.
                hr = rewrite_record(pipeline, record, original);
                *identity = context->MatchedIdentity;
                *sub_factor = record.SubFactor;
                *payload = context->MatchedPayload.empty() ? nullptr : context->MatchedPayload.data();
                *payload_size = context->MatchedPayload.size();
                return hr;
            }
            if (hr != WINBIO_E_NO_MATCH) {
                WBF_LOG(">>> _AdapterCompareTemplateToCurrentFeatureSet() faile hr=%X", static_cast<unsigned>(hr));
                return hr;
            }
        }
        hr = STORAGE_CALL(pipeline, NextRecord);
        if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS)
            return WINBIO_E_UNKNOWN_ID;
        if (hr < 0) {
            WBF_LOG(">>> WbioStorageNextRecord() faile hr=%X", static_cast<unsigned>(hr));
            return hr;
        }
    }
}

HRESULT CreateEnrollment(PWINBIO_PIPELINE pipeline)
{
    WBF_LOG("=== Entry CreateEnrollment( Pipeline(%X) ) ...", lo(pipeline));
    if (!pipeline || !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    uint8_t in[4] = {};
    uint8_t out[4] = {};
    uint32_t returned = 0;
    // Mode is taken only from an exactly 4-byte reply; otherwise the earlier value stays.
    if (sensor_control(pipeline, IOCTL_BIO_GET_MODE, in, sizeof in, out, sizeof out, &returned) && returned == 4) {
        context->Mode = wbf_get_u32(out);
        WBF_LOG("Get Mode=%d", static_cast<int>(context->Mode));
    } else {
        WBF_LOG(">>> DeviceIoControl() failed.");
    }
    // An existing template buffer is kept as it is; a new one starts zeroed.
    if (!context->Template) {
        context->Template = new (std::nothrow) uint8_t[FP_TEMPLATE_BYTES]();
        if (!context->Template) {
            WBF_LOG(">>> _AdapterAlloc(SizeTemplate) E_OUTOFMEMORY");
            return E_OUTOFMEMORY;
        }
        context->TemplateSize = FP_TEMPLATE_BYTES;
    }
    // The count restarts at 0, so the next merge starts a new template and resets the merge
    // counter.
    context->SampleCount = 0;
    context->InProgress = 1;
    // Tells the sensor that enrollment starts, only after the context is ready.
    set_action(pipeline, 1);
    return S_OK;
}

// Declared ahead because update_enrollment calls it before its definition.
HRESULT CheckForDuplicate(PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY* identity, uint8_t* sub_factor,
                          bool* duplicate);

HRESULT GetEnrollmentStatus(PWINBIO_PIPELINE pipeline, uint32_t* reject_detail)
{
    WBF_LOG("=== Entry GetEnrollmentStatus( Pipeline(%X), RejectDetail(%X) ) ...", lo(pipeline), lo(reject_detail));
    if (!pipeline || !reject_detail || !pipeline->EngineContext)
        return E_POINTER;
    // Only answers during an enrollment.
    if (!pipeline->EngineContext->InProgress)
        return WINBIO_E_INVALID_DEVICE_STATE;
    return check_enrollment_status(pipeline->EngineContext, reject_detail);
}

HRESULT update_enrollment(PWINBIO_PIPELINE pipeline, uint32_t* reject_detail)
{
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    if (!context->InProgress)
        return WINBIO_E_INVALID_DEVICE_STATE;
    WBF_LOG("XXX__AdapterMergeFeatureSetWithEnrollment");
    WBF_LOG("----SampleCount=%d, Mode=%d, nTempSize=%d", static_cast<int>(context->SampleCount),
            static_cast<int>(context->Mode), static_cast<int>(context->TemplateSize));
    // Once 15 samples are in, no more merging is done, but the duplicate check and the count still
    // run.
    if (context->SampleCount != kSamplesFull) {
        int result = -1;
        int template_size = static_cast<int>(context->TemplateSize);
        // Without a sample or a template, result stays -1 and the merge counts as failed.
        if (context->CurrentSample && context->Template) {
            // The coverage is only logged, under whatever FpMatch set-up was last in force.
            ALG_LOG("----MyFingerDown-- ret=%d%%", finger_down(context->CurrentSample));
            WBF_LOG("----1");
            result = enroll_sample(context->CurrentSample, context->Template, &template_size, context->SampleCount);
            WBF_LOG("EnrollFinger: return=%d nSize=%d count=%d ", result, template_size,
                    static_cast<int>(context->SampleCount));
        }
        // A failed merge, or a template under 2 bytes, rejects the sample without counting it:
        // with a result of 0 and a size of 1 the answer is still WINBIO_E_BAD_CAPTURE with detail
        // 7.
        if (result != 0 || template_size < 2) {
            *reject_detail = kRejectMerge;
            return WINBIO_E_BAD_CAPTURE;
        }
        context->TemplateSize = static_cast<uint64_t>(template_size);
    }
    WINBIO_IDENTITY identity{};
    uint8_t sub_factor = 0;
    bool duplicate = false;
    // Compares the current sample, not the template, against every stored record; a match of 60 or
    // more stops the enrollment's progress.
    HRESULT hr = CheckForDuplicate(pipeline, &identity, &sub_factor, &duplicate);
    if (hr < 0)
        return hr;
    if (duplicate)
        return WINBIO_E_DUPLICATE_TEMPLATE;
    // Counted only after a merge and a clean duplicate check. Mode 0 at count 14: merge, count 15,
    // status S_OK.
    context->SampleCount += 1;
    WBF_LOG("=== Entry GetEnrollmentStatus( Pipeline(%X), RejectDetail(%X) ) ...", lo(pipeline), lo(reject_detail));
    return check_enrollment_status(context, reject_detail);
}

HRESULT UpdateEnrollment(PWINBIO_PIPELINE pipeline, uint32_t* reject_detail)
{
    WBF_LOG("=== Entry UpdateEnrollment( Pipeline(%X), RejectDetail(%X) ) ...", lo(pipeline), lo(reject_detail));
    if (!pipeline || !reject_detail || !pipeline->EngineContext)
        return E_POINTER;
    const HRESULT hr = update_enrollment(pipeline, reject_detail);
    // The sensor hears that enrollment ends on completion, on a duplicate and on any other
    // failure, but not while more samples are wanted or after a bad capture.
    if (hr != WINBIO_I_MORE_DATA && hr != WINBIO_E_BAD_CAPTURE)
        set_action(pipeline, 0);
    return hr;
}

HRESULT GetEnrollmentHash(PWINBIO_PIPELINE pipeline, uint8_t** hash, size_t* hash_size)
{
    WBF_LOG("=== Entry GetEnrollmentHash( Pipeline(%X), HashValue(%X), HashSize(%X) ) ...", lo(pipeline), lo(hash),
            lo(hash_size));
    // Clears the outputs only during an enrollment; the answer is E_NOTIMPL either way.
    if (pipeline && pipeline->EngineContext && pipeline->EngineContext->InProgress && hash && hash_size) {
        *hash = nullptr;
        *hash_size = 0;
    }
    return E_NOTIMPL;
}

HRESULT CheckForDuplicate(PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY* identity, uint8_t* sub_factor,
                          bool* duplicate)
{
    WBF_LOG("=== Entry CheckForDuplicate( Pipeline(%X), Identity(%X), SubFactor(%p), Duplicate(%p) ) ...",
            lo(pipeline), lo(identity), static_cast<void*>(sub_factor), static_cast<void*>(duplicate));
    if (!pipeline || !identity || !sub_factor || !duplicate) {
        WBF_LOG(">>> ARGUMENT_PRESENT()");
        return E_POINTER;
    }
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    if (!context) {
        WBF_LOG(">>> Invalid engine context.");
        return WINBIO_E_INVALID_DEVICE_STATE;
    }
    // Only valid during an enrollment, including when the service calls it directly.
    if (!context->InProgress) {
        WBF_LOG(">>> context->Enrollment.InProgress != TRUE");
        return WINBIO_E_INVALID_DEVICE_STATE;
    }
    *identity = {};
    *sub_factor = WINBIO_SUBTYPE_NO_INFORMATION;
    *duplicate = false;
    HRESULT hr = query_by_content(pipeline);
    // No stored records means no duplicate, and S_OK.
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
        hr = S_OK;
    } else if (hr < 0) {
        WBF_LOG(">>> WbioStorageQueryByContent() fail hr=%X", static_cast<unsigned>(hr));
    } else {
        // The lambda lets every failure leave early while the closing log still reports hr.
        [&] {
            size_t record_count = 0;
            hr = STORAGE_CALL(pipeline, GetRecordCount, &record_count);
            if (hr < 0) {
                WBF_LOG(">>> WbioStorageGetRecordCount() fail hr=%X", static_cast<unsigned>(hr));
                return;
            }
            WBF_LOG("recordCount=%d ", static_cast<int>(record_count));
            hr = STORAGE_CALL(pipeline, FirstRecord);
            if (hr < 0) {
                WBF_LOG(">>> WbioStorageFirstRecord() fail hr=%X", static_cast<unsigned>(hr));
                return;
            }
            for (;;) {
                WINBIO_STORAGE_RECORD record{};
                hr = STORAGE_CALL(pipeline, GetCurrentRecord, &record);
                if (hr < 0) {
                    WBF_LOG(">>> WbioStorageGetCurrentRecord() fail hr=%X", static_cast<unsigned>(hr));
                    return;
                }
                // Without a current sample no record is compared and the answer is not duplicate.
                if (template_blob_fits(record) && record.Identity && context->CurrentSample) {
                    const int size = static_cast<int>(record.TemplateBlobSize);
                    const int score = match_sample(context->CurrentSample, record.TemplateBlob, size);
                    WBF_LOG("_AdapterCompareTemplateToEnrollmentTemplate(),nScore = %d nSize = %d", score, size);
                    // The first record scoring 60 or more decides; its identity and sub-factor are
                    // reported.
                    if (score >= kMatchScore) {
                        *identity = *record.Identity;
                        *sub_factor = record.SubFactor;
                        *duplicate = true;
                        WBF_LOG("match SubFactor=%d", record.SubFactor);
                        return;
                    }
                }
                hr = STORAGE_CALL(pipeline, NextRecord);
                // Reaching the end without a match is success with duplicate false.
                if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS) {
                    hr = S_OK;
                    return;
                }
                if (hr < 0) {
                    WBF_LOG(">>> WbioStorageNextRecord() fail hr=%X", static_cast<unsigned>(hr));
                    return;
                }
            }
        }();
    }
    WBF_LOG(">>>WbfPlugCheckForDuplicate return hr=%X", static_cast<unsigned>(hr));
    return hr;
}

// The SID bytes as "%02X " groups.
std::string sid_text(const WINBIO_IDENTITY& identity)
{
    std::string text;
    // Clamped so a size above WINBIO_SID_MAX never reads past Data.
    const uint32_t size = std::min<uint32_t>(identity.Value.AccountSid.Size, WINBIO_SID_MAX);
    // Room for two hex digits, a space and the terminator.
    char group[4];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(group, sizeof group, "%02X ", identity.Value.AccountSid.Data[i]);
        text += group;
    }
    return text;
}

HRESULT CommitEnrollment(PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY* identity, uint8_t sub_factor, uint8_t* payload,
                         size_t payload_size)
{
    WBF_LOG("=== Entry CommitEnrollment( Pipeline(%X), Identity(%X), SubFactor(%d), PayloadBlob(%X), "
            "PayloadBlobSize(%d) ) ...",
            lo(pipeline), lo(identity), sub_factor, lo(payload), static_cast<int>(payload_size));
    if (!pipeline || !identity || !pipeline->EngineContext)
        return E_POINTER;
    // Sub-factor 0 and "any" cannot be stored.
    if (!storable_sub_factor(sub_factor))
        return E_INVALIDARG;
    // Payload pointer and size must both be present or both absent: a pointer with size 0 is
    // refused.
    if ((payload != nullptr) != (payload_size != 0))
        return WINBIO_E_INVALID_DEVICE_STATE;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    // Needs an enrollment under way with its template still allocated.
    if (!context->InProgress || !context->Template)
        return WINBIO_E_INVALID_DEVICE_STATE;

    WINBIO_IDENTITY chosen{};
    // The override replaces the caller's identity entirely, always as a SID of the stored size.
    if (context->IdentityOverride) {
        chosen.Type = WINBIO_ID_TYPE_SID;
        chosen.Value.AccountSid.Size = static_cast<uint32_t>(context->IdentityOverrideSize);
        std::memcpy(chosen.Value.AccountSid.Data, context->IdentityOverride, context->IdentityOverrideSize);
    } else {
        chosen = *identity;
    }
    // A sub-factor already in the context beats the argument; otherwise the argument is recorded
    // and holds for later commits until ClearContext.
    if (context->SubFactor != 0)
        sub_factor = context->SubFactor;
    else
        context->SubFactor = sub_factor;

    WBF_LOG("context->sid=%X", lo(context->IdentityOverride));
    WBF_LOG("pIdentity=%X", lo(identity));
    WBF_LOG("pIdentity->nType=%d", static_cast<int>(chosen.Type));
    if (chosen.Type == WINBIO_ID_TYPE_SID)
        WBF_LOG("pIdentity->Data(%d)=%s", static_cast<int>(chosen.Value.AccountSid.Size), sid_text(chosen).c_str());
    WBF_LOG("Identity=%X", lo(identity));
    WBF_LOG("&aIdentity=%X", lo(&chosen));
    WBF_LOG("SubFactor=%d", sub_factor);
    WBF_LOG("context->SubFactor=%d", context->SubFactor);
    WBF_LOG("nTempleSize=%d", static_cast<int>(context->TemplateSize));

    // Any record already under this identity and sub-factor refuses the commit. A failing query of
    // any kind lets the add go ahead.
    if (STORAGE_CALL(pipeline, QueryBySubject, &chosen, sub_factor) >= 0)
        return WINBIO_E_DUPLICATE_TEMPLATE;

    // All-zero index of 15 elements, dropped by add_record if the storage rejects it.
    uint32_t index[kIndexVectorSize] = {};
    WINBIO_STORAGE_RECORD record{};
    record.Identity = &chosen;
    record.SubFactor = sub_factor;
    record.IndexVector = index;
    record.IndexElementCount = kIndexVectorSize;
    record.TemplateBlob = context->Template;
    // The full FP_TEMPLATE_BYTES buffer is stored whatever TemplateSize says.
    record.TemplateBlobSize = FP_TEMPLATE_BYTES;
    record.PayloadBlob = payload;
    record.PayloadBlobSize = payload_size;
    const HRESULT hr = add_record(pipeline, &record);
    // On failure the enrollment stays in progress with its template, so a commit can be tried
    // again.
    if (hr < 0) {
        WBF_LOG(">>> WbioStorageAddRecord() fail hr=%X", static_cast<unsigned>(hr));
        return hr;
    }
    // Enrollment ends only after the record is stored.
    free_template(context);
    context->TemplateSize = 0;
    context->SampleCount = 0;
    context->InProgress = 0;
    return hr;
}

HRESULT DiscardEnrollment(PWINBIO_PIPELINE pipeline)
{
    WBF_LOG("=== Entry DiscardEnrollment( Pipeline(%X) ) ...", lo(pipeline));
    if (!pipeline || !pipeline->EngineContext)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    if (!context->InProgress)
        return WINBIO_E_INVALID_DEVICE_STATE;
    // SampleCount is left as it is; CreateEnrollment resets it.
    free_template(context);
    context->InProgress = 0;
    return S_OK;
}

HRESULT ControlUnit(PWINBIO_PIPELINE pipeline, uint32_t code, uint8_t* send, size_t send_size, uint8_t* receive,
                    size_t receive_size, size_t* received, uint32_t* status)
{
    HRESULT hr = S_OK;
    // All buffers must be present, though only send and status are used; received is never
    // written.
    if (!pipeline || !send || !receive || !received || !status) {
        hr = E_POINTER;
    } else if (!pipeline->EngineContext) {
        hr = WINBIO_E_INVALID_DEVICE_STATE;
    } else if (code == IOCTL_BIO_SET_SUBFACTOR) {
        // An empty buffer or "any" is refused; 0 is accepted and lets the commit's own sub-factor
        // count again.
        if (send_size == 0 || send[0] == WINBIO_SUBTYPE_ANY) {
            hr = E_INVALIDARG;
        } else {
            pipeline->EngineContext->SubFactor = send[0];
            *status = 0;
            WBF_LOG("SubFactor=%X", pipeline->EngineContext->SubFactor);
        }
    } else {
        // Every code but IOCTL_BIO_SET_SUBFACTOR is refused.
        hr = WINBIO_E_INVALID_CONTROL_CODE;
    }
    // Logged after the work, whatever the result.
    WBF_LOG("=== Entry ControlUnit( Pipeline(%X), ControlCode(%X), SendBuffer(%X), SendBufferSize(%X), "
            "ReceiveBuffer(-), ReceiveBufferSize(%X), ReceiveDataSize(%X), OperationStatus(%X) ) ...",
            lo(pipeline), code, lo(send), static_cast<unsigned>(send_size), static_cast<unsigned>(receive_size),
            lo(received), lo(status));
    return hr;
}

HRESULT ControlUnitPrivileged(PWINBIO_PIPELINE pipeline, uint32_t code, uint8_t* send, size_t send_size,
                              uint8_t* receive, size_t receive_size, size_t* received, uint32_t* status)
{
    WBF_LOG("=== Entry ControlUnitPrivileged( Pipeline(%X), ControlCode(%X), SendBuffer(%X), SendBufferSize(%d), "
            "ReceiveBuffer(%X), ReceiveBufferSize(%X), ReceiveDataSize(%X), OperationStatus(%X) ) ...",
            lo(pipeline), code, lo(send), static_cast<int>(send_size), lo(receive), static_cast<unsigned>(receive_size),
            lo(received), lo(status));
    if (!pipeline || !send || !receive || !received || !status)
        return E_POINTER;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    if (!context)
        return WINBIO_E_INVALID_DEVICE_STATE;
    if (code != IOCTL_BIO_SET_SID)
        return WINBIO_E_INVALID_CONTROL_CODE;
    // The SID takes 1 to WINBIO_SID_MAX bytes.
    if (send_size == 0 || send_size > WINBIO_SID_MAX)
        return E_INVALIDARG;
    // Always a zeroed WINBIO_SID_MAX-byte buffer, so the commit's copy of the stored size stays in
    // bounds.
    auto* copy = new (std::nothrow) uint8_t[WINBIO_SID_MAX]();
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, send, send_size);
    // The old SID is freed only once its replacement exists, so an allocation failure keeps it.
    delete[] context->IdentityOverride;
    context->IdentityOverride = copy;
    context->IdentityOverrideSize = send_size;
    *status = 0;
    WBF_LOG("sid=%d", static_cast<int>(send_size));
    return S_OK;
}

HRESULT NotifyPowerChange(PWINBIO_PIPELINE pipeline, uint32_t event)
{
    WBF_LOG("=== Entry V2_NotifyPowerChange( Pipeline(0x%X), PowerEventType(0x%X) ...", lo(pipeline), event);
    if (!pipeline)
        return E_POINTER;
    // Only event values 4, 10 and 18 get S_OK and all others E_INVALIDARG; no state changes either
    // way.
    return event == 4 || event == 10 || event == 18 ? S_OK : E_INVALIDARG;
}

// Expects a variable named pipeline in scope.
#define V3_ENTRY(name) WBF_LOG("=== Entry " name "( Pipeline(0x%X) ...", lo(pipeline))

// These four succeed for any pipeline and keep no state.
HRESULT PipelineInit(PWINBIO_PIPELINE pipeline)
{
    V3_ENTRY("V3_PipelineInit");
    return pipeline ? S_OK : E_POINTER;
}
HRESULT PipelineCleanup(PWINBIO_PIPELINE pipeline)
{
    V3_ENTRY("V3_PipelineCleanup");
    return pipeline ? S_OK : E_POINTER;
}
HRESULT Activate(PWINBIO_PIPELINE pipeline)
{
    V3_ENTRY("V3_Activate");
    return pipeline ? S_OK : E_POINTER;
}
HRESULT Deactivate(PWINBIO_PIPELINE pipeline)
{
    V3_ENTRY("V3_Deactivate");
    return pipeline ? S_OK : E_POINTER;
}

HRESULT QueryExtendedInfo(PWINBIO_PIPELINE pipeline, WINBIO_EXTENDED_ENGINE_INFO* info, size_t info_size)
{
    V3_ENTRY("V3_QueryExtendedInfo");
    if (!pipeline || !info)
        return E_POINTER;
    // The caller's buffer must hold the whole structure before anything is written.
    if (info_size < sizeof(WINBIO_EXTENDED_ENGINE_INFO))
        return E_INVALIDARG;
    *info = {};
    info->GenericEngineCapabilities = 0;
    info->Factor = WINBIO_TYPE_FINGERPRINT;
    info->FingerprintCapabilities = 0;
    info->EnrollmentRequirements = kRequirements;
    return S_OK;
}

HRESULT IdentifyAll(PWINBIO_PIPELINE pipeline, size_t* count, void** list)
{
    V3_ENTRY("V3_IdentifyAll");
    // Reports an empty list; nothing is allocated.
    if (!pipeline || !count || !list)
        return E_POINTER;
    *count = 0;
    *list = nullptr;
    return S_OK;
}

HRESULT SetEnrollmentSelector(PWINBIO_PIPELINE pipeline, uint64_t selector)
{
    V3_ENTRY("V3_SetEnrollmentSelector");
    if (!pipeline)
        return E_POINTER;
    // Every nonzero selector is accepted and ignored.
    return selector == 0 ? E_INVALIDARG : S_OK;
}

HRESULT SetEnrollmentParameters(PWINBIO_PIPELINE pipeline, WINBIO_EXTENDED_ENROLLMENT_PARAMETERS* parameters)
{
    V3_ENTRY("V3_SetEnrollmentParameters");
    if (!pipeline || !parameters || !pipeline->EngineContext)
        return E_POINTER;
    // The structure must be complete and the sub-factor not "any"; 0 is accepted.
    if (parameters->Size < sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS) ||
        parameters->SubFactor == WINBIO_SUBTYPE_ANY)
        return E_INVALIDARG;
    pipeline->EngineContext->SubFactor = parameters->SubFactor;
    return S_OK;
}

HRESULT QueryExtendedEnrollmentStatus(PWINBIO_PIPELINE pipeline, WINBIO_EXTENDED_ENROLLMENT_STATUS* status,
                                      size_t status_size)
{
    V3_ENTRY("V3_QueryExtendedEnrollmentStatus");
    if (!pipeline || !status || !pipeline->EngineContext)
        return E_POINTER;
    if (status_size < sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS))
        return E_INVALIDARG;
    WINIBIO_ENGINE_CONTEXT* context = pipeline->EngineContext;
    std::memset(static_cast<void*>(status), 0, sizeof *status);
    status->Factor = WINBIO_TYPE_FINGERPRINT;
    status->SubFactor = context->SubFactor;
    // Outside an enrollment only the factor, sub-factor and status are filled.
    if (!context->InProgress) {
        status->TemplateStatus = WINBIO_E_ENROLLMENT_NOT_IN_PROGRESS;
        return S_OK;
    }
    uint32_t reject = 0;
    status->TemplateStatus = check_enrollment_status(context, &reject);
    status->RejectDetail = 0;
    // Always measured against 15 samples: 7 samples give 700 / 15 = 46 percent.
    status->PercentComplete = static_cast<uint32_t>(context->SampleCount * 100 / kSamplesFull);
    status->Requirements = kRequirements;
    return S_OK;
}

// Nothing is cached, so there is nothing to refresh.
HRESULT RefreshCache(PWINBIO_PIPELINE pipeline)
{
    V3_ENTRY("V3_RefreshCache");
    return pipeline ? S_OK : E_POINTER;
}

// This and the four operations below are refused with E_NOTIMPL whatever they receive.
HRESULT SelectCalibrationFormat(PWINBIO_PIPELINE pipeline, WINBIO_REGISTERED_FORMAT*, size_t, WINBIO_REGISTERED_FORMAT*)
{
    V3_ENTRY("V3_SelectCalibrationFormat");
    return E_NOTIMPL;
}
HRESULT QueryCalibrationData(PWINBIO_PIPELINE pipeline, bool*, size_t, size_t*, uint8_t*)
{
    V3_ENTRY("_V3_QueryCalibrationData");
    return E_NOTIMPL;
}
HRESULT SetAccountPolicy(PWINBIO_PIPELINE pipeline, void*, size_t)
{
    V3_ENTRY("V3_SetAccountPolicy");
    return E_NOTIMPL;
}
HRESULT CreateKey(PWINBIO_PIPELINE pipeline, const uint8_t*, size_t, uint8_t*, size_t, size_t*)
{
    V3_ENTRY("V4_CreateKey");
    return E_NOTIMPL;
}
HRESULT IdentifyFeatureSetSecure(PWINBIO_PIPELINE pipeline, const uint8_t*, size_t, const uint8_t*, size_t,
                                 WINBIO_IDENTITY*, uint8_t*, uint32_t*, uint8_t**, size_t*)
{
    V3_ENTRY("_V4_IdentifyFeatureSetSecure");
    return E_NOTIMPL;
}

// Positional: the entries must follow the field order of WINBIO_ENGINE_INTERFACE, with null in the
// two slots that have no operation.
const WINBIO_ENGINE_INTERFACE kEngineInterface = {
    {4, 0},
    WINBIO_ADAPTER_TYPE_ENGINE,
    sizeof(WINBIO_ENGINE_INTERFACE),
    kAdapterId,
    Attach,
    Detach,
    ClearContext,
    QueryPreferredFormat,
    QueryIndexVectorSize,
    QueryHashAlgorithms,
    SetHashAlgorithm,
    QuerySampleHint,
    AcceptSampleData,
    ExportEngineData,
    VerifyFeatureSet,
    IdentifyFeatureSet,
    CreateEnrollment,
    UpdateEnrollment,
    GetEnrollmentStatus,
    GetEnrollmentHash,
    CheckForDuplicate,
    CommitEnrollment,
    DiscardEnrollment,
    ControlUnit,
    ControlUnitPrivileged,
    NotifyPowerChange,
    nullptr,
    PipelineInit,
    PipelineCleanup,
    Activate,
    Deactivate,
    QueryExtendedInfo,
    IdentifyAll,
    SetEnrollmentSelector,
    SetEnrollmentParameters,
    QueryExtendedEnrollmentStatus,
    RefreshCache,
    SelectCalibrationFormat,
    QueryCalibrationData,
    SetAccountPolicy,
    CreateKey,
    IdentifyFeatureSetSecure,
    nullptr,
};

// The library's load and unload stand for the process attach and detach of the entry routine;
// this platform reports no thread attach or detach to a library.
void entry_routine(const char* reason)
{
    // Logs the table's size and, at each load and unload, the reason, the thread id and the
    // current errno as a Windows error code.
    WBF_LOG("=== DllMain === (EngineIntefaceSize=%d)", static_cast<int>(sizeof(WINBIO_ENGINE_INTERFACE)));
    WBF_LOG("=== Entry DllMain()...Handle=%Xh Reason=%s ThrdId=%d Err=%Xh", lo(&kEngineInterface), reason,
            static_cast<int>(syscall(SYS_gettid)), platform::win_error_from_errno(errno));
}

// Runs at load and at unload of the library.
__attribute__((constructor)) void on_load() { entry_routine("PROCESS_ATTACH"); }
__attribute__((destructor)) void on_unload() { entry_routine("PROCESS_DETACH"); }

}  // namespace
}  // namespace wbfplug

// The library's one export: it hands the service the address of the static table, which stays
// valid while the library is loaded.
extern "C" TK_EXPORT HRESULT WbioQueryEngineInterface(const WINBIO_ENGINE_INTERFACE** engine_interface)
{
    WBF_LOG("=== Entry WbioQueryEngineInterface(EngineInterface(%X))...", wbfplug::lo(engine_interface));
    if (!engine_interface)
        return E_POINTER;
    *engine_interface = &wbfplug::kEngineInterface;
    return S_OK;
}
