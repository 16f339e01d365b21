// The engine table through the service's pipeline: the table itself, attach and detach, the
// fixed answers, argument checks, sample acceptance (blocks, formats, sizes, the resume marker and
// its captures), control codes, the V3 calls and the debug lines.
#include <dlfcn.h>

#include <cstring>
#include <thread>

#include "service_fixture.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc_test {
namespace {

// Fixture that calls the engine table directly, on the pipeline that the service set up and
// attached when it opened. So each call acts on the service's live engine context, and state left
// by one call (an enrollment, a sub-factor, an accepted sample) is seen by the next call in the
// same test.
class EngineTable : public ServiceTest {
protected:
    const WINBIO_ENGINE_INTERFACE* engine() { return service_.engine(); }
    WINBIO_PIPELINE* pipeline() { return service_.pipeline(); }
    // A nonzero size overrides the buffer's length, so a test can claim fewer bytes (for example
    // WBF_BIR_SIZE - 1) while the vector stays whole. Because 0 here means "use bir.size()", a
    // genuine size of 0 cannot pass through this helper; callers that need it call
    // AcceptSampleData themselves.
    HRESULT accept(std::vector<uint8_t>& bir, uint8_t purpose, uint32_t* reject, size_t size = 0)
    {
        return engine()->AcceptSampleData(pipeline(), reinterpret_cast<WINBIO_BIR*>(bir.data()), size ? size : bir.size(),
                                          purpose, reject);
    }
};

TEST_F(EngineTable, TheTableAsTheServiceFindsIt)
{
    // Checks the header the service reads when it takes the table from the engine: version, type,
    // the size of 344, and the adapter id compared byte for byte with memcmp.
    const WINBIO_ENGINE_INTERFACE* t = engine();
    EXPECT_EQ(t->Version.MajorVersion, 4);
    EXPECT_EQ(t->Version.MinorVersion, 0);
    EXPECT_EQ(t->Type, 2u);
    EXPECT_EQ(t->Size, 344u);
    const WINBIO_GUID id = {0xB876FDC8, 0x34E7, 0x471A, {0x82, 0xC8, 0x9C, 0xBA, 0x6A, 0x35, 0x38, 0xEC}};
    EXPECT_EQ(std::memcmp(&t->AdapterId, &id, sizeof id), 0);
    EXPECT_EQ(t->Reserved1, nullptr);
    EXPECT_EQ(t->Reserved2, nullptr);
    // Every other slot is filled.
    const auto* slots = reinterpret_cast<void* const*>(&t->Attach);
    for (int i = 0; i < 39; ++i) {
        if (i != 22 && i != 38) {
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        }
    }
    EXPECT_TRUE(logged("[VESK][WbfPlug] === DllMain === (EngineIntefaceSize=344)\n"));
    EXPECT_TRUE(logged_start("[VESK][WbfPlug] === Entry DllMain()...Handle="));
    EXPECT_TRUE(logged_start("[VESK][WbfPlug] === Entry WbioQueryEngineInterface(EngineInterface("));
    // The query refuses a null output.
    void* library = dlopen(biosvc::kEngineFile, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the service loaded it";
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(library, "WbioQueryEngineInterface"));
    ASSERT_NE(query, nullptr);
    // The null-output check is made through the exported entry point itself, outside the service,
    // since the service always passes a real output.
    EXPECT_EQ(query(nullptr), E_POINTER);
    dlclose(library);
}

TEST_F(EngineTable, UnloadingStandsForProcessDetach)
{
    // The attach line must already be in the log from the service's open. The detach line is
    // searched for only after close(), so it is close() that unloads the engine and produces
    // PROCESS_DETACH.
    bool attach = false;
    {
        std::lock_guard lock(lines_mutex_);
        for (const auto& l : lines_)
            attach = attach || (l.find("Reason=PROCESS_ATTACH ThrdId=") != std::string::npos);
    }
    EXPECT_TRUE(attach);
    service_.close();
    std::lock_guard lock(lines_mutex_);
    bool detach = false;
    for (const auto& l : lines_)
        detach = detach || (l.find("Reason=PROCESS_DETACH ThrdId=") != std::string::npos);
    EXPECT_TRUE(detach);
}

TEST_F(EngineTable, OpeningLogsTheServicesCallsInOrder)
{
    // The prefixes are matched in this order, with the engine's own spelling kept, including the
    // leading "XXX".
    const char* expected[] = {"=== Entry Attach( Pipeline(", "XXX=== Entry QueryIndexVectorSize( Pipeline(",
                              "=== Entry QueryHashAlgorithms( Pipeline(", "=== Entry WbfPlugQuerySampleHint( Pipeline(",
                              "=== Entry V3_PipelineInit( Pipeline(0x", "=== Entry V3_Activate( Pipeline(0x"};
    std::lock_guard lock(lines_mutex_);
    size_t at = 0;
    // The cursor at only moves forward, so each prefix must appear at or after the line that
    // matched the one before it. For example, if QueryHashAlgorithms were logged before Attach,
    // its search would start from Attach's line and could match only a later occurrence. A missing
    // prefix drives at to lines_.size(), and every prefix after it then fails too.
    for (const char* start : expected) {
        const std::string want = std::string("[VESK][WbfPlug] ") + start;
        // rfind with a start position of 0 can only match at the beginning, so this is a
        // starts-with test.
        while (at < lines_.size() && lines_[at].rfind(want, 0) != 0)
            ++at;
        EXPECT_LT(at, lines_.size()) << start;
    }
}

TEST_F(EngineTable, AttachAndDetachRules)
{
    // A second attach on the same pipeline.
    EXPECT_EQ(engine()->Attach(pipeline()), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> Attach(): Pipeline->EngineContext != NULL \n"));
    EXPECT_EQ(engine()->Attach(nullptr), E_POINTER);
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> Attach(): Pipeline == NULL\n"));
    // An engine handle other than the invalid handle.
    WINBIO_PIPELINE other = *pipeline();
    other.EngineContext = nullptr;
    other.EngineHandle = nullptr;
    EXPECT_EQ(engine()->Attach(&other), WINBIO_E_INVALID_DEVICE_STATE);
    other.EngineHandle = WINBIO_INVALID_HANDLE;
    ASSERT_EQ(engine()->Attach(&other), S_OK);
    EXPECT_NE(other.EngineContext, nullptr);
    EXPECT_EQ(engine()->Detach(&other), S_OK);
    EXPECT_EQ(other.EngineContext, nullptr);
    EXPECT_EQ(engine()->Detach(&other), E_POINTER) << "no context";
    EXPECT_EQ(engine()->Detach(nullptr), E_POINTER);
}

TEST_F(EngineTable, FixedAnswers)
{
    // These answers are the same whatever the pipeline's state. The vendor GUID is expected to
    // equal the table's AdapterId.
    WINBIO_REGISTERED_FORMAT format{};
    WINBIO_GUID vendor{};
    ASSERT_EQ(engine()->QueryPreferredFormat(pipeline(), &format, &vendor), S_OK);
    EXPECT_EQ(format.Owner, 0x1B);
    EXPECT_EQ(format.Type, 0x401);
    EXPECT_EQ(std::memcmp(&vendor, &engine()->AdapterId, sizeof vendor), 0);
    size_t n = 0;
    ASSERT_EQ(engine()->QueryIndexVectorSize(pipeline(), &n), S_OK);
    EXPECT_EQ(n, 15u);
    size_t count = 0, size = 0;
    uint8_t* algorithm = nullptr;
    ASSERT_EQ(engine()->QueryHashAlgorithms(pipeline(), &count, &size, &algorithm), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(size, 15u);
    // The buffer has the reported size of 15 bytes: 13 characters followed by two zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(algorithm, algorithm + 15),
              (std::vector<uint8_t>{'1', '.', '3', '.', '1', '4', '.', '3', '.', '2', '.', '2', '6', 0, 0}));
    ASSERT_EQ(engine()->QuerySampleHint(pipeline(), &n), S_OK);
    EXPECT_EQ(n, 15u);
}

TEST_F(EngineTable, NullArgumentsArePointerErrors)
{
    auto* p = pipeline();
    auto* e = engine();
    size_t n = 0;
    uint8_t* b = nullptr;
    uint32_t r = 0;
    WINBIO_IDENTITY id{};
    uint8_t sub = 0;
    bool flag = false;
    WINBIO_REGISTERED_FORMAT f{};
    WINBIO_GUID g{};
    uint8_t buf[8] = {};
    // Each call leaves exactly one required pointer null, either an output or the pipeline itself.
    // The results go into an array so that a failure names the call by its index.
    const HRESULT results[] = {
        e->QueryPreferredFormat(p, nullptr, &g),
        e->QueryPreferredFormat(p, &f, nullptr),
        e->QueryIndexVectorSize(p, nullptr),
        e->QueryHashAlgorithms(p, &n, nullptr, &b),
        e->QuerySampleHint(nullptr, &n),
        e->AcceptSampleData(p, nullptr, WBF_BIR_SIZE, WINBIO_PURPOSE_VERIFY, &r),
        e->VerifyFeatureSet(p, &id, 1, nullptr, &b, &n, &b, &n, &r),
        e->IdentifyFeatureSet(p, &id, &sub, &b, &n, &b, nullptr, &r),
        e->CreateEnrollment(nullptr),
        e->UpdateEnrollment(p, nullptr),
        e->GetEnrollmentStatus(p, nullptr),
        e->CheckForDuplicate(p, &id, nullptr, &flag),
        e->CommitEnrollment(p, nullptr, 1, nullptr, 0),
        e->DiscardEnrollment(nullptr),
        e->ControlUnit(p, IOCTL_BIO_SET_SUBFACTOR, nullptr, 1, buf, 8, &n, &r),
        e->ControlUnitPrivileged(p, IOCTL_BIO_SET_SID, buf, 4, buf, 8, nullptr, &r),
        e->ClearContext(nullptr),
        e->QueryExtendedInfo(p, nullptr, 36),
        e->IdentifyAll(p, nullptr, nullptr),
        e->SetEnrollmentParameters(p, nullptr),
        e->QueryExtendedEnrollmentStatus(p, nullptr, 344),
    };
    for (size_t i = 0; i < std::size(results); ++i)
        EXPECT_EQ(results[i], E_POINTER) << "call " << i;
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> ARGUMENT_PRESENT()\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> QueryPreferredFormat(): Fail, Params == NULL\n"));
}

TEST_F(EngineTable, SlotsNotProvidedAnswerNotImplemented)
{
    auto* p = pipeline();
    auto* e = engine();
    uint8_t* b = nullptr;
    size_t n = 0;
    bool flag = false;
    WINBIO_BIR* bir = nullptr;
    WINBIO_REGISTERED_FORMAT f{};
    // These calls get E_NOTIMPL even with null or zero arguments, so for them the not-implemented
    // answer comes before any argument check.
    const HRESULT results[] = {
        e->SetHashAlgorithm(p, 15, b),
        e->ExportEngineData(p, 0, &bir, &n),
        e->GetEnrollmentHash(p, &b, &n),
        e->SelectCalibrationFormat(p, &f, 1, &f),
        e->QueryCalibrationData(p, &flag, 0, &n, b),
        e->SetAccountPolicy(p, nullptr, 0),
        e->CreateKey(p, nullptr, 0, nullptr, 0, &n),
        e->IdentifyFeatureSetSecure(p, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
    };
    for (size_t i = 0; i < std::size(results); ++i)
        EXPECT_EQ(results[i], E_NOTIMPL) << "call " << i;
    // Only the V3 and V4 calls are checked for an entry line. The leading underscores are part of
    // the logged names.
    for (const char* name : {"V3_SelectCalibrationFormat", "_V3_QueryCalibrationData", "V3_SetAccountPolicy",
                             "V4_CreateKey", "_V4_IdentifyFeatureSetSecure"})
        EXPECT_TRUE(logged_start(std::string("[VESK][WbfPlug] === Entry ") + name + "( Pipeline(0x")) << name;
}

TEST_F(EngineTable, V3SizeChecksAndAnswers)
{
    auto* p = pipeline();
    auto* e = engine();
    WINBIO_EXTENDED_ENGINE_INFO info{};
    // A size of 35 is refused and 36 is accepted. The factor and the enrollment requirements
    // reported here are also the values the enrollment status gives below.
    EXPECT_EQ(e->QueryExtendedInfo(p, &info, 35), E_INVALIDARG);
    ASSERT_EQ(e->QueryExtendedInfo(p, &info, 36), S_OK);
    EXPECT_EQ(info.Factor, 8u);
    EXPECT_EQ(info.GenericEngineCapabilities, 0u);
    EXPECT_EQ(info.EnrollmentRequirements.GeneralSamples, 15u);
    EXPECT_EQ(info.EnrollmentRequirements.Center, 6u);
    EXPECT_EQ(info.EnrollmentRequirements.TopEdge, 2u);
    EXPECT_EQ(info.EnrollmentRequirements.BottomEdge, 2u);
    EXPECT_EQ(info.EnrollmentRequirements.LeftEdge, 2u);
    EXPECT_EQ(info.EnrollmentRequirements.RightEdge, 3u);

    WINBIO_EXTENDED_ENROLLMENT_STATUS status;
    // The struct is filled with 0xCC before the call, so a zero in Reserved after it shows the
    // engine cleared the memory; initialization could not have put it there.
    std::memset(&status, 0xCC, sizeof status);
    EXPECT_EQ(e->QueryExtendedEnrollmentStatus(p, &status, 343), E_INVALIDARG);
    ASSERT_EQ(e->QueryExtendedEnrollmentStatus(p, &status, 344), S_OK);
    EXPECT_EQ(status.TemplateStatus, WINBIO_E_ENROLLMENT_NOT_IN_PROGRESS);
    EXPECT_EQ(status.Factor, 8u);
    EXPECT_EQ(status.Reserved[0], 0) << "all 344 bytes cleared";

    // A Size of 15 is refused and 16 is accepted. The 5 given here is the sub-factor that the
    // extended status reports after one sample.
    WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{15, 5};
    EXPECT_EQ(e->SetEnrollmentParameters(p, &params), E_INVALIDARG);
    params.Size = 16;
    ASSERT_EQ(e->SetEnrollmentParameters(p, &params), S_OK);
    driver_.mode = 1;
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    auto bir = biosvc::build_bir(bank_.enroll(0, 0));
    uint32_t reject = 0;
    // One accepted enroll sample followed by UpdateEnrollment leaves the template incomplete
    // (WINBIO_I_MORE_DATA). The percentage is 1 × 100 / 15, truncated to 6.
    ASSERT_EQ(accept(bir, WINBIO_PURPOSE_ENROLL, &reject), S_OK);
    ASSERT_EQ(e->UpdateEnrollment(p, &reject), WINBIO_I_MORE_DATA);
    ASSERT_EQ(e->QueryExtendedEnrollmentStatus(p, &status, 344), S_OK);
    EXPECT_EQ(status.TemplateStatus, WINBIO_I_MORE_DATA);
    EXPECT_EQ(status.SubFactor, 5);
    EXPECT_EQ(status.PercentComplete, 6u) << "1 x 100 / 15";
    EXPECT_EQ(status.Requirements.GeneralSamples, 15u);
    EXPECT_EQ(status.Requirements.RightEdge, 3u);
    ASSERT_EQ(e->GetEnrollmentStatus(p, &reject), WINBIO_I_MORE_DATA);

    // A selector of 0 is refused and 1 is accepted.
    EXPECT_EQ(e->SetEnrollmentSelector(p, 0), E_INVALIDARG);
    EXPECT_EQ(e->SetEnrollmentSelector(p, 1), S_OK);
    // count and list are preset to non-zero values, so the 0 and nullptr read afterwards show that
    // IdentifyAll wrote both.
    size_t count = 9;
    void* list = &count;
    EXPECT_EQ(e->IdentifyAll(p, &count, &list), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(e->RefreshCache(p), S_OK);
    struct Power {
        uint32_t event;
        HRESULT hr;
    };
    // Events 4, 10 and 18 are accepted and events 0, 5 and 17 are refused.
    for (const Power& c : {Power{4, S_OK}, Power{10, S_OK}, Power{18, S_OK}, Power{0, E_INVALIDARG},
                           Power{5, E_INVALIDARG}, Power{17, E_INVALIDARG}})
        EXPECT_EQ(e->NotifyPowerChange(p, c.event), c.hr) << c.event;
    EXPECT_TRUE(logged_start("[VESK][WbfPlug] === Entry V2_NotifyPowerChange( Pipeline(0x"));
}

TEST_F(EngineTable, EnrollmentStateCalls)
{
    auto* p = pipeline();
    auto* e = engine();
    uint32_t reject = 0;
    // With no enrollment started, every enrollment call answers WINBIO_E_INVALID_DEVICE_STATE, and
    // the log names the in-progress flag as the cause.
    EXPECT_EQ(e->UpdateEnrollment(p, &reject), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &reject), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(e->DiscardEnrollment(p), WINBIO_E_INVALID_DEVICE_STATE);
    WINBIO_IDENTITY id{};
    uint8_t sub = 0;
    bool dup = true;
    EXPECT_EQ(e->CheckForDuplicate(p, &id, &sub, &dup), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> context->Enrollment.InProgress != TRUE\n"));
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    // Without a sample the update is a failed merge.
    EXPECT_EQ(e->UpdateEnrollment(p, &reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, 7u);
    EXPECT_EQ(e->DiscardEnrollment(p), S_OK);
    EXPECT_EQ(e->DiscardEnrollment(p), WINBIO_E_INVALID_DEVICE_STATE);
}

TEST_F(EngineTable, ClearContextEndsTheEnrollmentAndForgetsTheSubFactor)
{
    auto* p = pipeline();
    auto* e = engine();
    uint8_t sub = 7;
    uint8_t receive[4];
    size_t received = 0;
    uint32_t status = 0;
    // Sets sub-factor 7 through the unprivileged control path, then starts an enrollment, so that
    // ClearContext has both to drop.
    ASSERT_EQ(e->ControlUnit(p, IOCTL_BIO_SET_SUBFACTOR, &sub, 1, receive, 4, &received, &status), S_OK);
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    ASSERT_EQ(e->ClearContext(p), S_OK);
    uint32_t reject = 0;
    EXPECT_EQ(e->GetEnrollmentStatus(p, &reject), WINBIO_E_INVALID_DEVICE_STATE);
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    WINBIO_IDENTITY id = biosvc::sid_identity(42);
    // The commit passes 3, and records().at(0) throws if nothing was stored.
    ASSERT_EQ(e->CommitEnrollment(p, &id, 3, nullptr, 0), S_OK);
    EXPECT_EQ(storage_.records().at(0).sub_factor, 3) << "the sub-factor 7 was cleared";
}

TEST_F(EngineTable, ControlCodes)
{
    auto* p = pipeline();
    auto* e = engine();
    // Only the first byte is sent for SET_SUBFACTOR, so the sub-factor is 2.
    uint8_t send[4] = {2, 0, 0, 0};
    uint8_t receive[4];
    size_t received = 0;
    uint32_t status = 0;
    EXPECT_EQ(e->ControlUnit(p, IOCTL_BIO_SET_SUBFACTOR, send, 1, receive, 4, &received, &status), S_OK);
    EXPECT_TRUE(logged("[VESK][WbfPlug] SubFactor=2\n"));
    EXPECT_TRUE(logged_start("[VESK][WbfPlug] === Entry ControlUnit( Pipeline("));
    // On the unprivileged path every other code in the list is refused, 0 included. On the
    // privileged path SET_SUBFACTOR is refused as well.
    for (uint32_t code : {IOCTL_BIO_SET_SID, IOCTL_BIO_GET_SN_VERSION, IOCTL_BIO_GET_MODE, 0u})
        EXPECT_EQ(e->ControlUnit(p, code, send, 4, receive, 4, &received, &status), WINBIO_E_INVALID_CONTROL_CODE)
            << std::hex << code;
    // Regression: unhandled privileged codes were reported as done.
    for (uint32_t code : {IOCTL_BIO_SET_SUBFACTOR, IOCTL_BIO_GET_SN_VERSION, 0x12345u})
        EXPECT_EQ(e->ControlUnitPrivileged(p, code, send, 4, receive, 4, &received, &status),
                  WINBIO_E_INVALID_CONTROL_CODE)
            << std::hex << code;
}

TEST_F(EngineTable, AcceptedSampleBlocksAndFormats)
{
    auto good = biosvc::build_bir(bank_.enroll(0, 0));
    // The first 16 bytes hold four 32-bit fields. Accept rewrites them, and they are read back in
    // native byte order through memcpy, which avoids an unaligned cast.
    std::memset(good.data(), 0, 16);  // the blocks as a driver may leave them
    uint32_t reject = 0;
    ASSERT_EQ(accept(good, WINBIO_PURPOSE_VERIFY, &reject), S_OK);
    const uint32_t blocks[4] = {48, 32, 13884, 80};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, good.data() + 4 * i, 4);
        EXPECT_EQ(v, blocks[i]) << "field " << i;
    }
    EXPECT_TRUE(logged("[VESK][WbfPlug] GetImg\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] ===XXX Leave AcceptSampleData : hr=0x00000000 ===\n"));

    struct Case {
        const char* what;
        uint16_t owner, type;
        size_t size;
        uint8_t purpose;
    };
    const Case cases[] = {
        {"type 0x402", 0x1B, 0x402, WBF_BIR_SIZE, WINBIO_PURPOSE_VERIFY},
        {"owner 0x1C", 0x1C, 0x401, WBF_BIR_SIZE, WINBIO_PURPOSE_VERIFY},
        {"size 0", 0x1B, 0x401, 0, WINBIO_PURPOSE_VERIFY},
        {"purpose 0", 0x1B, 0x401, WBF_BIR_SIZE, 0},
        {"one byte short", 0x1B, 0x401, WBF_BIR_SIZE - 1, WINBIO_PURPOSE_VERIFY},
    };
    for (const Case& c : cases) {
        auto bir = biosvc::build_bir(bank_.enroll(0, 0));
        // The block fields are filled with 0xEE and a copy of the whole buffer is kept, so the
        // equality check after each refusal shows that nothing was written, not even the fields
        // the good path rewrites. The owner sits at bytes 72–73 and the type at 74–75, low byte
        // first; type 0x402, for example, stores 0x02 then 0x04.
        std::memset(bir.data(), 0xEE, 16);
        bir[72] = static_cast<uint8_t>(c.owner);
        bir[73] = static_cast<uint8_t>(c.owner >> 8);
        bir[74] = static_cast<uint8_t>(c.type);
        bir[75] = static_cast<uint8_t>(c.type >> 8);
        const auto before = bir;
        // The size-0 case calls AcceptSampleData directly, because accept() would replace a size
        // of 0 with the buffer's length.
        HRESULT hr = c.size == 0 ? engine()->AcceptSampleData(pipeline(), reinterpret_cast<WINBIO_BIR*>(bir.data()), 0,
                                                              c.purpose, &reject)
                                 : accept(bir, c.purpose, &reject, c.size);
        EXPECT_EQ(hr, E_INVALIDARG) << c.what;
        EXPECT_EQ(bir, before) << c.what << ": no field written";
    }
    EXPECT_TRUE(logged("[VESK][WbfPlug] ===XXX Leave AcceptSampleData : hr=0x80070057 ===\n"));
}

// Regression: the sample freed by a refused AcceptSampleData was freed again at detach.
TEST_F(EngineTable, ARefusedSampleAfterAGoodOneLeavesNothingToFreeTwice)
{
    auto good = biosvc::build_bir(bank_.enroll(0, 0));
    uint32_t reject = 0;
    ASSERT_EQ(accept(good, WINBIO_PURPOSE_VERIFY, &reject), S_OK);
    auto bad = good;
    // Setting byte 74 to 0x02 makes the type 0x402, so the second sample is refused after the
    // first was accepted. The verify then finds no record for the subject and gives
    // WINBIO_E_NO_MATCH.
    bad[74] = 0x02;
    EXPECT_EQ(accept(bad, WINBIO_PURPOSE_VERIFY, &reject), E_INVALIDARG);
    WINBIO_IDENTITY id = biosvc::sid_identity(1);
    bool match = true;
    uint8_t* b = nullptr;
    size_t n = 0;
    EXPECT_EQ(engine()->VerifyFeatureSet(pipeline(), &id, 1, &match, &b, &n, &b, &n, &reject), WINBIO_E_NO_MATCH)
        << "no record for the subject";
    // close() runs Detach, which releases whatever sample is still held; it must complete and
    // answer S_OK.
    EXPECT_EQ(service_.close(), S_OK);  // Detach frees what is left
}

TEST_F(EngineTable, AResumeMarkerCapturesOnceWithTheRightParameters)
{
    // A single scripted frame is queued, and accepting the resume marker makes the engine send one
    // capture request to the driver for it.
    captures_.push(bank_.probe(0, 0));
    auto marker = biosvc::build_bir(biosvc::resume_marker_sample(bank_.sensor().adjust_image()));
    uint32_t reject = 0;
    ASSERT_EQ(accept(marker, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
    ASSERT_EQ(driver_.capture_parameters.entries().size(), 1u);
    // The 32-byte parameter block starts with 32, its own length. Byte 4 holds the purpose passed
    // to accept. Bytes 6 and 8–9 carry 0x1B and 0x0401, the same owner and type that
    // QueryPreferredFormat reports.
    std::vector<uint8_t> expected(32, 0);
    expected[0] = 32;
    expected[4] = WINBIO_PURPOSE_IDENTIFY;
    expected[6] = 0x1B;
    expected[8] = 0x01;
    expected[9] = 0x04;
    expected[28] = 0x20;
    EXPECT_EQ(driver_.capture_parameters.entries()[0], expected);
    EXPECT_TRUE(logged("[VESK][WbfPlug] system resume from S3/S4\n"));
    // Two GetImg lines are logged: one for the marker sample and one for the frame it captured.
    // The queued frame is used up.
    EXPECT_EQ(count_lines("[VESK][WbfPlug] GetImg\n"), 2u) << "the marker's and the capture's";
    EXPECT_EQ(captures_.pending(), 0u);
}

TEST_F(EngineTable, AnUnusableFrameAfterAResumeIsRepeatedOnlyWhileEnrolling)
{
    auto marker = biosvc::build_bir(biosvc::resume_marker_sample(bank_.sensor().adjust_image()));
    uint32_t reject = 0;
    // Outside an enrollment: one capture, a bad capture.
    captures_.push(bank_.empty());
    captures_.push(bank_.probe(0, 0));
    auto bir = marker;
    EXPECT_EQ(accept(bir, WINBIO_PURPOSE_IDENTIFY, &reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, 9u);
    EXPECT_EQ(driver_.capture_parameters.entries().size(), 1u);
    EXPECT_EQ(captures_.pending(), 1u);
    // While enrolling: captured again until a usable frame comes.
    driver_.capture_parameters.clear();
    ASSERT_EQ(engine()->CreateEnrollment(pipeline()), S_OK);
    bir = marker;
    reject = 0;
    // The script is replaced to drop the leftover probe, so the enrolling run sees exactly two
    // empty frames and then an enroll frame. That gives three capture requests and two
    // SampleCount=0 lines.
    captures_ = biosvc::ScriptedCaptures();
    captures_.push(bank_.empty());
    captures_.push(bank_.empty());
    captures_.push(bank_.enroll(0, 0));
    EXPECT_EQ(accept(bir, WINBIO_PURPOSE_ENROLL, &reject), S_OK);
    EXPECT_EQ(driver_.capture_parameters.entries().size(), 3u);
    EXPECT_EQ(count_lines("[VESK][WbfPlug] XXX_SampleCount=0\n"), 2u);
    // A failed capture request ends it even while enrolling.
    bir = marker;
    EXPECT_EQ(accept(bir, WINBIO_PURPOSE_ENROLL, &reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, 9u);
}

// Regression: a short capture reply was read as a whole BIR.
TEST_F(EngineTable, AShortCaptureReplyIsAFailedCapture)
{
    auto marker = biosvc::build_bir(biosvc::resume_marker_sample(bank_.sensor().adjust_image()));
    captures_.push(bank_.probe(0, 0));
    // A reply one byte short of WBF_CAPTURE_REPLY_MIN gives WINBIO_E_BAD_CAPTURE with reject code
    // 9. A reply of exactly the minimum is accepted as a capture.
    driver_.capture_reply_bytes = WBF_CAPTURE_REPLY_MIN - 1;
    uint32_t reject = 0;
    EXPECT_EQ(accept(marker, WINBIO_PURPOSE_VERIFY, &reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, 9u);
    captures_.push(bank_.probe(0, 0));
    driver_.capture_reply_bytes = WBF_CAPTURE_REPLY_MIN;
    marker = biosvc::build_bir(biosvc::resume_marker_sample(bank_.sensor().adjust_image()));
    EXPECT_EQ(accept(marker, WINBIO_PURPOSE_VERIFY, &reject), S_OK);
}

TEST_F(EngineTable, AControlRequestMayCompleteLaterThroughTheContextsEvent)
{
    // The driver holds the GET_MODE request pending, and the completer thread completes it;
    // CreateEnrollment can return only after that completion. The mode of 0 set here is the value
    // that appears in the "Get Mode=0" log line.
    driver_.complete_later = true;
    driver_.mode = 0;
    std::thread completer([this] { EXPECT_TRUE(driver_.complete_pending()); });
    ASSERT_EQ(engine()->CreateEnrollment(pipeline()), S_OK);
    completer.join();
    EXPECT_TRUE(logged("[VESK][WbfPlug] Get Mode=0\n"));
    // SET_ACTION goes without an overlapped record, so it completes at once.
    EXPECT_EQ(driver_.actions.entries(), std::vector<uint32_t>{1});
    // The two requests are sent in this order, GET_MODE first, and SET_ACTION is recorded with the
    // value 1.
    EXPECT_EQ(driver_.codes.entries(), (std::vector<uint32_t>{IOCTL_BIO_GET_MODE, IOCTL_BIO_SET_ACTION}));
}

TEST_F(EngineTable, CommitLogsTheIdentity)
{
    ASSERT_EQ(engine()->CreateEnrollment(pipeline()), S_OK);
    WINBIO_IDENTITY id = biosvc::sid_identity(5);
    // The identity's sub-factor 2 is logged both from the argument and from the context. No
    // SET_SID control is sent in this test, and the logged context sid is 0 rather than the
    // identity's 5.
    ASSERT_EQ(engine()->CommitEnrollment(pipeline(), &id, 2, nullptr, 0), S_OK);
    EXPECT_TRUE(logged("[VESK][WbfPlug] pIdentity->nType=3\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] SubFactor=2\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] context->SubFactor=2\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] nTempleSize=640000\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] context->sid=0\n"));
}

}  // namespace
}  // namespace biosvc_test
