// The engine driven by the service end to end, on synthetic fingers straight from the sensor
// model: enrollment with its refusals, commit, identification with the record rewritten,
// verification, the merge-attempt limit and the storage's index-vector retry.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

#include "fingers/schedule.h"
#include "service_fixture.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc_test {
namespace {

using biosvc::sid_identity;

class Enroll : public ServiceTest {};

TEST_F(Enroll, ThreeDisplacedImpressionsInModeOneAreCommittedAsOneRecord)
{
    driver_.mode = 1;
    queue(0, {0, 1, 2});
    EXPECT_EQ(service_.enroll(sid_identity(501), 1), S_OK);
    ASSERT_EQ(storage_.records().size(), 1u);
    const auto& rec = storage_.records()[0];
    EXPECT_EQ(rec.template_blob.size(), static_cast<size_t>(FP_TEMPLATE_BYTES));
    EXPECT_EQ(rec.index_vector, std::vector<uint32_t>(15, 0));
    EXPECT_EQ(rec.sub_factor, 1);
    EXPECT_TRUE(biosvc::same_identity(rec.identity, sid_identity(501)));
    EXPECT_TRUE(rec.payload_blob.empty());
    // SET_ACTION 1 when the enrollment starts, 0 only after the third sample.
    EXPECT_EQ(driver_.actions.entries(), (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(logged("[VESK][WbfPlug] Get Mode=1\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] XXX_AdapterCheckEnrollmentStatus: count(1) hr=0x00090001, Mode=1\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] XXX_AdapterCheckEnrollmentStatus: count(3) hr=0x00000000, Mode=1\n"));
    EXPECT_TRUE(logged("[VESK][Driver][ALG] ----J_InitAlg---- Adjust\n"));
    EXPECT_EQ(captures_.pending(), 0u);
}

TEST_F(Enroll, ModeZeroNeedsFifteenSamples)
{
    driver_.mode = 0;
    // The fifteen enrollment placements of the sensor's grid, each taken as a new sample.
    for (int k = 1; k <= fingers::kEnrollmentImpressions; ++k)
        captures_.push(bank_.sample(7, fingers::placement(7, k)));
    EXPECT_EQ(service_.enroll(sid_identity(502), 1), S_OK);
    EXPECT_EQ(storage_.records().size(), 1u);
    EXPECT_EQ(captures_.pending(), 0u);
    EXPECT_TRUE(logged("[VESK][WbfPlug] XXX_AdapterCheckEnrollmentStatus: count(14) hr=0x00090001, Mode=0\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] XXX_AdapterCheckEnrollmentStatus: count(15) hr=0x00000000, Mode=0\n"));
    EXPECT_EQ(driver_.actions.entries(), (std::vector<uint32_t>{1, 0})) << "SET_ACTION 0 only after the fifteenth";
}

// Regression: once the engine had used up its merge attempts it refused every sample, and the
// service took captures for as long as they came.
TEST_F(Enroll, AnEnrollmentEndsWhenTheEngineMergesNoMore)
{
    driver_.mode = 1;
    service_.touch_timeout_ms = 0;  // the script holds every finger there is
    const int offered = WBF_MERGE_ATTEMPTS + 7;
    for (int i = 0; i < offered; ++i)
        captures_.push(bank_.enroll(6, 0));  // taken once, then "same position" every time
    EXPECT_EQ(service_.enroll(sid_identity(509), 1), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(captures_.pending(), 7u) << "one sample for each merge attempt";
    EXPECT_TRUE(storage_.records().empty());
    EXPECT_TRUE(logged("[VESK][Driver][ALG] ----EnrollFinger. ret=103, cnt=123, validMbLen=640000, nEnlNum=2\n"));
    EXPECT_FALSE(logged("[VESK][WbfPlug] EnrollFinger: return=1 nSize=640000 count=1 \n")) << "none past the limit";
}

TEST_F(Enroll, AFailedGetModeKeepsTheOldMode)
{
    driver_.mode = 1;
    queue(0, {0, 1, 2});
    ASSERT_EQ(service_.enroll(sid_identity(503), 1), S_OK);
    driver_.mode = 0;
    driver_.get_mode_error = WINBIO_IO_NOT_READY;
    queue(1, {0, 1, 2});
    EXPECT_EQ(service_.enroll(sid_identity(504), 1), S_OK) << "three samples still suffice";
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> DeviceIoControl() failed.\n"));
    EXPECT_EQ(storage_.records().size(), 2u);
}

TEST_F(Enroll, TheSameImpressionAgainIsABadCaptureWithoutSetActionZero)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    driver_.mode = 1;
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    const auto first = biosvc::build_bir(bank_.enroll(2, 0));
    for (int round = 0; round < 2; ++round) {
        auto bir = first;
        uint32_t reject = 0;
        ASSERT_EQ(engine->AcceptSampleData(pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                           WINBIO_PURPOSE_ENROLL, &reject),
                  S_OK);
        const HRESULT hr = engine->UpdateEnrollment(pipeline, &reject);
        if (round == 0) {
            EXPECT_EQ(hr, WINBIO_I_MORE_DATA);
        } else {
            EXPECT_EQ(hr, WINBIO_E_BAD_CAPTURE);
            EXPECT_EQ(reject, 7u);
        }
    }
    EXPECT_EQ(driver_.actions.entries(), std::vector<uint32_t>{1});
    EXPECT_TRUE(logged("[VESK][Driver][ALG] ----EnrollFinger. ret=103, cnt=2, validMbLen=640000, nEnlNum=2\n"));
}

TEST_F(Enroll, AnAlreadyEnrolledFingerIsADuplicateWithSetActionZero)
{
    driver_.mode = 1;
    queue(3, {0, 1, 2});
    ASSERT_EQ(service_.enroll(sid_identity(505), 2), S_OK);
    driver_.actions.clear();
    storage_.calls.clear();
    captures_.push(bank_.probe(3, 2));
    EXPECT_EQ(service_.enroll(sid_identity(506), 2), WINBIO_E_DUPLICATE_TEMPLATE);
    EXPECT_EQ(driver_.actions.entries(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(storage_.records().size(), 1u);
    EXPECT_TRUE(logged("[VESK][WbfPlug] match SubFactor=2\n"));
}

TEST_F(Enroll, ASecondCommitForTheSameIdentityAndSubFactorIsADuplicate)
{
    driver_.mode = 1;
    queue(4, {0, 1, 2});
    ASSERT_EQ(service_.enroll(sid_identity(507), 3), S_OK);
    queue(5, {0, 1, 2});
    EXPECT_EQ(service_.enroll(sid_identity(507), 3), WINBIO_E_DUPLICATE_TEMPLATE);
    EXPECT_EQ(storage_.records().size(), 1u);
}

TEST_F(Enroll, CommitRules)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    WINBIO_IDENTITY id = sid_identity(508);
    EXPECT_EQ(engine->CommitEnrollment(pipeline, &id, 1, nullptr, 0), WINBIO_E_INVALID_DEVICE_STATE) << "not enrolling";
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    EXPECT_EQ(engine->CommitEnrollment(pipeline, &id, 0, nullptr, 0), E_INVALIDARG);
    uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(engine->CommitEnrollment(pipeline, &id, 1, payload, 0), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(engine->CommitEnrollment(pipeline, &id, 1, nullptr, 4), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(engine->CommitEnrollment(pipeline, nullptr, 1, nullptr, 0), E_POINTER);
    EXPECT_EQ(engine->CommitEnrollment(pipeline, &id, 1, payload, sizeof payload), S_OK);
    ASSERT_EQ(storage_.records().size(), 1u);
    EXPECT_EQ(storage_.records()[0].payload_blob, std::vector<uint8_t>(payload, payload + 4));
    EXPECT_EQ(engine->DiscardEnrollment(pipeline), WINBIO_E_INVALID_DEVICE_STATE) << "the commit ended it";
}

// Regression: sub-factor "any" could be stored (given to the commit, or set by the control code
// or the enrollment parameters before it); identifying that finger then deleted every finger of
// the user. Refused wherever a sub-factor is set, and the context keeps the one it had.
TEST_F(Enroll, SubFactorAnyIsRefusedWhereverOneIsSet)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    uint8_t receive[4] = {};
    size_t received = 0;
    uint32_t status = 0;
    uint8_t any = WINBIO_SUBTYPE_ANY;
    WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{16, WINBIO_SUBTYPE_ANY};
    WINBIO_IDENTITY id = sid_identity(509);
    struct Case {
        const char* where;
        std::function<HRESULT()> set;
    };
    const Case cases[] = {
        {"control code", [&] { return engine->ControlUnit(pipeline, IOCTL_BIO_SET_SUBFACTOR, &any, 1, receive, 4,
                                                          &received, &status); }},
        {"enrollment parameters", [&] { return engine->SetEnrollmentParameters(pipeline, &params); }},
        {"commit", [&] { return engine->CommitEnrollment(pipeline, &id, WINBIO_SUBTYPE_ANY, nullptr, 0); }},
    };
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    for (const Case& c : cases)
        EXPECT_EQ(c.set(), E_INVALIDARG) << c.where;
    EXPECT_TRUE(storage_.records().empty());
    ASSERT_EQ(engine->CommitEnrollment(pipeline, &id, 5, nullptr, 0), S_OK) << "the context took no sub-factor";
    ASSERT_EQ(storage_.records().size(), 1u);
    EXPECT_EQ(storage_.records()[0].sub_factor, 5);

    queue(6, {0, 1, 2});
    EXPECT_EQ(service_.enroll(sid_identity(510), WINBIO_SUBTYPE_ANY), E_INVALIDARG) << "through the service";
    EXPECT_EQ(storage_.records().size(), 1u);
}

TEST_F(Enroll, TheSidAndSubFactorOverridesNameTheCommittedRecord)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    const WINBIO_IDENTITY other = sid_identity(777);
    std::vector<uint8_t> sid(other.Value.AccountSid.Data, other.Value.AccountSid.Data + other.Value.AccountSid.Size);
    uint8_t receive[4] = {};
    size_t received = 0;
    uint32_t status = 99;
    ASSERT_EQ(engine->ControlUnitPrivileged(pipeline, IOCTL_BIO_SET_SID, sid.data(), sid.size(), receive,
                                            sizeof receive, &received, &status),
              S_OK);
    EXPECT_EQ(status, 0u);
    uint8_t sub = 6;
    status = 99;
    ASSERT_EQ(engine->ControlUnit(pipeline, IOCTL_BIO_SET_SUBFACTOR, &sub, 1, receive, sizeof receive, &received,
                                  &status),
              S_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    WINBIO_IDENTITY given = sid_identity(1);
    ASSERT_EQ(engine->CommitEnrollment(pipeline, &given, 2, nullptr, 0), S_OK);
    ASSERT_EQ(storage_.records().size(), 1u);
    EXPECT_TRUE(biosvc::same_identity(storage_.records()[0].identity, other));
    EXPECT_EQ(storage_.records()[0].sub_factor, 6);
    EXPECT_TRUE(logged("[VESK][WbfPlug] sid=28\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] SubFactor=6\n"));
    EXPECT_TRUE(logged("[VESK][WbfPlug] pIdentity->Data(28)=01 05 00 00 00 00 00 05 15 00 00 00 E8 03 00 00 D0 07 00 "
                       "00 B8 0B 00 00 09 03 00 00 \n"));
}

// Regression: an oversized SID overflowed the identity record; an empty one or an empty
// sub-factor buffer read past the caller's buffer. Refused, nothing changed.
TEST_F(Enroll, SetSidAndSetSubFactorRefuseBadSizes)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    std::vector<uint8_t> big(69, 0xAB);
    uint8_t receive[4] = {};
    size_t received = 0;
    uint32_t status = 0;
    EXPECT_EQ(engine->ControlUnitPrivileged(pipeline, IOCTL_BIO_SET_SID, big.data(), big.size(), receive, 4, &received,
                                            &status),
              E_INVALIDARG);
    EXPECT_EQ(engine->ControlUnitPrivileged(pipeline, IOCTL_BIO_SET_SID, big.data(), 0, receive, 4, &received, &status),
              E_INVALIDARG);
    uint8_t sub = 9;
    EXPECT_EQ(engine->ControlUnit(pipeline, IOCTL_BIO_SET_SUBFACTOR, &sub, 0, receive, 4, &received, &status),
              E_INVALIDARG);
    // A short SID is zero-filled behind its bytes; the given identity's sub-factor is used.
    uint8_t three[3] = {1, 2, 3};
    ASSERT_EQ(engine->ControlUnitPrivileged(pipeline, IOCTL_BIO_SET_SID, three, 3, receive, 4, &received, &status), S_OK);
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    WINBIO_IDENTITY given = sid_identity(1);
    ASSERT_EQ(engine->CommitEnrollment(pipeline, &given, 4, nullptr, 0), S_OK);
    const auto& stored = storage_.records().at(0);
    EXPECT_EQ(stored.sub_factor, 4);
    EXPECT_EQ(stored.identity.Value.AccountSid.Size, 3u);
    std::vector<uint8_t> expected(68, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(std::vector<uint8_t>(stored.identity.Value.AccountSid.Data, stored.identity.Value.AccountSid.Data + 68),
              expected);
}

class Identify : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        driver_.mode = 1;
        for (int finger : {0, 1}) {
            queue(finger, {0, 1, 2});
            ASSERT_EQ(service_.enroll(sid_identity(600 + finger), 1), S_OK);
        }
        storage_.calls.clear();
    }

    // Identifies with probe `i` of `finger` through the service.
    HRESULT identify_probe(int finger, int i, WINBIO_IDENTITY* who, uint8_t* sub)
    {
        captures_.push(bank_.probe(finger, i));
        uint32_t reject = 0;
        return service_.identify(who, sub, &reject);
    }

    // What the engine answered to a sample, called straight on its table.
    struct Outputs {
        HRESULT hr = S_OK;
        WINBIO_IDENTITY who{};
        bool match = false;
        uint8_t* payload = nullptr;
        size_t payload_size = 0;
        uint8_t* hash = reinterpret_cast<uint8_t*>(1);  // the engine must clear them
        size_t hash_size = 9;
        uint32_t reject = 0;
    };
    // Hands the engine `sample`, then identifies with it or verifies it as user 600's finger 1.
    Outputs identify_or_verify(bool identify, const biosvc::Sample& sample)
    {
        auto* engine = service_.engine();
        auto* pipeline = service_.pipeline();
        Outputs out;
        auto bir = biosvc::build_bir(sample);
        EXPECT_EQ(engine->AcceptSampleData(pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                           identify ? WINBIO_PURPOSE_IDENTIFY : WINBIO_PURPOSE_VERIFY, &out.reject),
                  S_OK);
        out.who = sid_identity(600);
        uint8_t sub = 0;
        out.hr = identify ? engine->IdentifyFeatureSet(pipeline, &out.who, &sub, &out.payload, &out.payload_size,
                                                       &out.hash, &out.hash_size, &out.reject)
                          : engine->VerifyFeatureSet(pipeline, &out.who, 1, &out.match, &out.payload,
                                                     &out.payload_size, &out.hash, &out.hash_size, &out.reject);
        return out;
    }
};

TEST_F(Identify, AGenuineFingerIsFoundAndItsRecordRewritten)
{
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    ASSERT_EQ(identify_probe(1, 0, &who, &sub), S_OK);
    EXPECT_TRUE(biosvc::same_identity(who, sid_identity(601)));
    EXPECT_EQ(sub, 1);
    const auto del = std::find(storage_.calls.entries().begin(), storage_.calls.entries().end(), "DeleteRecord");
    ASSERT_NE(del, storage_.calls.entries().end());
    EXPECT_EQ(*(del + 1), "AddRecord");
    ASSERT_EQ(storage_.records().size(), 2u);
    EXPECT_TRUE(biosvc::same_identity(storage_.records()[1].identity, sid_identity(601))) << "added back last";
    EXPECT_TRUE(logged("[VESK][WbfPlug] Type=3,WINBIO_ID_TYPE_SID(3)\n"));
}

TEST_F(Identify, AnImpostorIsUnknown)
{
    captures_.push(bank_.probe(4, 0));
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service_.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID);
    EXPECT_EQ(std::count(storage_.calls.entries().begin(), storage_.calls.entries().end(), "DeleteRecord"), 0);
    EXPECT_EQ(who.Type, 0u);
}

// Regression: a failed add after the delete lost the user's enrolled template.
TEST_F(Identify, AFailedRewriteAddsTheOriginalBack)
{
    const auto before = storage_.records()[0].template_blob;
    storage_.fail_next_add(E_OUTOFMEMORY);
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    EXPECT_EQ(identify_probe(0, 1, &who, &sub), E_OUTOFMEMORY);
    EXPECT_TRUE(biosvc::same_identity(who, sid_identity(600))) << "the match is still reported";
    ASSERT_EQ(storage_.records().size(), 2u);
    const auto at = std::find_if(storage_.records().begin(), storage_.records().end(), [](const auto& r) {
        return biosvc::same_identity(r.identity, sid_identity(600)) && r.sub_factor == 1;
    });
    ASSERT_NE(at, storage_.records().end());
    EXPECT_EQ(at->template_blob, before) << "the template as it was before the match";
}

// Regression: a finger stored under sub-factor "any" (as a store written before it was refused
// may hold) was rewritten when identified, and the delete of (600, any) took every finger of
// user 600; one came back.
TEST_F(Identify, IdentifyingAFingerStoredAsAnyLeavesTheUsersOtherFingers)
{
    queue(2, {0, 1, 2});
    ASSERT_EQ(service_.enroll(sid_identity(602), 1), S_OK);
    biosvc::StoredRecord rec = storage_.records().back();
    ASSERT_EQ(storage_.remove(rec.identity, 1), S_OK);
    rec.identity = sid_identity(600);
    WINBIO_STORAGE_RECORD view{&rec.identity,           WINBIO_SUBTYPE_ANY,       rec.index_vector.data(),
                               rec.index_vector.size(), rec.template_blob.data(), rec.template_blob.size(),
                               nullptr,                 0};
    ASSERT_EQ(storage_.add(view), S_OK);
    storage_.calls.clear();

    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    ASSERT_EQ(identify_probe(2, 0, &who, &sub), S_OK);
    EXPECT_TRUE(biosvc::same_identity(who, sid_identity(600)));
    EXPECT_EQ(sub, WINBIO_SUBTYPE_ANY);
    EXPECT_EQ(std::count(storage_.calls.entries().begin(), storage_.calls.entries().end(), "DeleteRecord"), 0);
    ASSERT_EQ(storage_.records().size(), 3u);
    EXPECT_TRUE(biosvc::same_identity(storage_.records()[0].identity, sid_identity(600)));
    EXPECT_EQ(storage_.records()[0].sub_factor, 1) << "user 600's first finger stays";
}

// Regression: on a store file near a size limit (RLIMIT_FSIZE at three quarters of the file of
// two users) the rewrite's delete was saved, its add and the add of the original back were not,
// and user 600 was gone from memory and from the file. The delete and the add are one change now.
TEST(IdentifyOnFile, AWriteBackThatCannotBeSavedLeavesTheRecordAsItWas)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("biosvc_write_back_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "templates.db").string();
    FingerBank bank;
    std::vector<uint8_t> before;
    {
        biosvc::ScriptedCaptures captures;
        biosvc::SimSensorDriver driver{captures};
        driver.mode = 1;
        biosvc::FileStorage storage(path, 15);
        std::string error;
        ASSERT_EQ(storage.open(&error), S_OK) << error;
        biosvc::BioService service{storage, driver};
        ASSERT_EQ(service.open(&error), S_OK) << error;
        for (int finger : {0, 1}) {
            for (int i = 0; i < 3; ++i)
                captures.push(bank.enroll(finger, i));
            ASSERT_EQ(service.enroll(sid_identity(600 + finger), 1), S_OK);
        }
        before = storage.records()[0].template_blob;

        const auto file_size = std::filesystem::file_size(path);
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limited = old;
        limited.rlim_cur = file_size * 3 / 4;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        captures.push(bank.probe(0, 1));
        WINBIO_IDENTITY who{};
        uint8_t sub = 0;
        uint32_t reject = 0;
        const HRESULT hr = service.identify(&who, &sub, &reject);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_EQ(hr, E_ACCESSDENIED) << "the add's failure to save";
        EXPECT_TRUE(biosvc::same_identity(who, sid_identity(600))) << "the match is still reported";
        ASSERT_EQ(storage.records().size(), 2u);
        EXPECT_TRUE(biosvc::same_identity(storage.records()[0].identity, sid_identity(600)));
        EXPECT_EQ(storage.records()[0].template_blob, before) << "in memory as it was";
        service.close();
    }
    biosvc::FileStorage reopened(path, 15);
    std::string error;
    ASSERT_EQ(reopened.open(&error), S_OK) << error;
    ASSERT_EQ(reopened.records().size(), 2u);
    EXPECT_TRUE(biosvc::same_identity(reopened.records()[0].identity, sid_identity(600)));
    EXPECT_EQ(reopened.records()[0].template_blob, before) << "on disk as it was";
    std::filesystem::remove_all(dir);
}

// Takes user's record of sub-factor 1 out of the storage and adds it back (last) with `payload`.
void give_payload(biosvc::MemoryStorage& storage, uint32_t user, const std::vector<uint8_t>& payload)
{
    const auto& records = storage.records();
    const auto at = std::find_if(records.begin(), records.end(), [&](const biosvc::StoredRecord& r) {
        return biosvc::same_identity(r.identity, sid_identity(user)) && r.sub_factor == 1;
    });
    ASSERT_NE(at, records.end());
    biosvc::StoredRecord rec = *at;
    ASSERT_EQ(storage.remove(rec.identity, 1), S_OK);
    rec.payload_blob = payload;
    WINBIO_STORAGE_RECORD view{&rec.identity,           1,
                               rec.index_vector.data(), rec.index_vector.size(),
                               rec.template_blob.data(), rec.template_blob.size(),
                               rec.payload_blob.data(), rec.payload_blob.size()};
    ASSERT_EQ(storage.add(view), S_OK);
}

// The payload outputs of identify and verify stay readable, holding the record's payload,
// through later storage calls (which end the storage's copies of records) until the next sample.
TEST_F(Identify, OutputsPointIntoTheEnginesCopyUntilTheNextSample)
{
    std::vector<uint8_t> stored(40);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<uint8_t>(0x40 + i);
    give_payload(storage_, 600, stored);
    for (const bool identify : {true, false}) {
        SCOPED_TRACE(identify ? "identify" : "verify");
        const Outputs out = identify_or_verify(identify, bank_.probe(0, 2));
        ASSERT_EQ(out.hr, S_OK);
        EXPECT_TRUE(biosvc::same_identity(out.who, sid_identity(600)));
        EXPECT_EQ(out.hash, nullptr);
        EXPECT_EQ(out.hash_size, 0u);
        ASSERT_EQ(out.payload_size, stored.size());
        ASSERT_NE(out.payload, nullptr);
        // The storage moves on: new result sets, other records' copies handed out, a record
        // rewritten.
        uint32_t index[15] = {};
        size_t count = 0;
        ASSERT_EQ(storage_.query_by_content(WINBIO_SUBTYPE_ANY, index, 15), S_OK);
        ASSERT_EQ(storage_.record_count(&count), S_OK);
        for (HRESULT at = storage_.first(); at == S_OK; at = storage_.next()) {
            WINBIO_STORAGE_RECORD other{};
            ASSERT_EQ(storage_.current(&other), S_OK);
        }
        give_payload(storage_, 601, {1, 2, 3});
        EXPECT_EQ(std::vector<uint8_t>(out.payload, out.payload + out.payload_size), stored);
    }
    service_.engine()->ClearContext(service_.pipeline());
}

// A frame without a finger reaches identify and verify as a bad capture with reject detail 9,
// compared with no record.
TEST_F(Identify, AnUnusableFrameIsABadCaptureForIdentifyAndVerify)
{
    for (const bool identify : {true, false}) {
        SCOPED_TRACE(identify ? "identify" : "verify");
        storage_.calls.clear();
        clear_lines();
        const Outputs out = identify_or_verify(identify, bank_.empty());
        EXPECT_EQ(out.hr, WINBIO_E_BAD_CAPTURE);
        EXPECT_EQ(out.reject, 9u);
        EXPECT_FALSE(out.match);
        EXPECT_FALSE(logged_start("[VESK][WbfPlug] _AdapterCompareTemplateToCurrentFeatureSet()")) << "no score";
        EXPECT_EQ(std::count(storage_.calls.entries().begin(), storage_.calls.entries().end(), "DeleteRecord"), 0);
        service_.engine()->ClearContext(service_.pipeline());
    }
    // Through the service as well.
    captures_.push(bank_.empty());
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service_.identify(&who, &sub, &reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, 9u);
}

TEST_F(Identify, VerifyMatchesTheSubjectOnly)
{
    bool match = false;
    uint32_t reject = 0;
    captures_.push(bank_.probe(0, 3));
    EXPECT_EQ(service_.verify(sid_identity(600), 1, &match, &reject), S_OK);
    EXPECT_TRUE(match);
    captures_.push(bank_.probe(0, 3));
    EXPECT_EQ(service_.verify(sid_identity(601), 1, &match, &reject), WINBIO_E_NO_MATCH);
    EXPECT_FALSE(match);
    captures_.push(bank_.probe(0, 3));
    EXPECT_EQ(service_.verify(sid_identity(999), 1, &match, &reject), WINBIO_E_NO_MATCH) << "unknown subject";
    captures_.push(bank_.probe(0, 3));
    EXPECT_EQ(service_.verify(sid_identity(600), WINBIO_SUBTYPE_ANY, &match, &reject), S_OK);
}

// Regression: verification with sub-factor "any" compared only the subject's first record, so a
// user's second finger was refused. The subject's records here are its fingers 1 and 2 with
// another user's record between them; each carries its own payload.
TEST_F(Identify, VerifyWithAnySubFactorComparesEveryFingerOfTheSubject)
{
    queue(2, {0, 1, 2});
    ASSERT_EQ(service_.enroll(sid_identity(600), 2), S_OK);
    // Payloads, each record taken out and put back in its place in the order.
    for (uint8_t n = 0; n < 3; ++n) {
        biosvc::StoredRecord rec = storage_.records()[0];
        rec.payload_blob = {static_cast<uint8_t>(0xA0 + n), static_cast<uint8_t>(0xB0 + n)};
        ASSERT_EQ(storage_.remove(rec.identity, rec.sub_factor), S_OK);
        WINBIO_STORAGE_RECORD view{&rec.identity,           rec.sub_factor,       rec.index_vector.data(),
                                   rec.index_vector.size(), rec.template_blob.data(), rec.template_blob.size(),
                                   rec.payload_blob.data(), rec.payload_blob.size()};
        ASSERT_EQ(storage_.add(view), S_OK);
    }
    const uint8_t subs[3] = {storage_.records()[0].sub_factor, storage_.records()[1].sub_factor,
                             storage_.records()[2].sub_factor};
    ASSERT_TRUE(biosvc::same_identity(storage_.records()[1].identity, sid_identity(601))) << "another user between";
    ASSERT_EQ(subs[0], 1);
    ASSERT_EQ(subs[2], 2);

    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    struct Case {
        int finger;
        uint32_t user;
        uint8_t sub_factor;
        HRESULT hr;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {2, 600, 2, S_OK, {0xA2, 0xB2}},
        {2, 600, WINBIO_SUBTYPE_ANY, S_OK, {0xA2, 0xB2}},
        {0, 600, WINBIO_SUBTYPE_ANY, S_OK, {0xA0, 0xB0}},
        {2, 600, 1, WINBIO_E_NO_MATCH, {}},
        {1, 600, WINBIO_SUBTYPE_ANY, WINBIO_E_NO_MATCH, {}},
        {2, 601, WINBIO_SUBTYPE_ANY, WINBIO_E_NO_MATCH, {}},
    };
    for (const Case& c : cases) {
        auto bir = biosvc::build_bir(bank_.probe(c.finger, 1));
        uint32_t reject = 0;
        ASSERT_EQ(engine->AcceptSampleData(pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                           WINBIO_PURPOSE_VERIFY, &reject),
                  S_OK);
        WINBIO_IDENTITY who = sid_identity(c.user);
        bool match = false;
        uint8_t* payload = nullptr;
        uint8_t* hash = nullptr;
        size_t payload_size = 0, hash_size = 0;
        EXPECT_EQ(engine->VerifyFeatureSet(pipeline, &who, c.sub_factor, &match, &payload, &payload_size, &hash,
                                           &hash_size, &reject),
                  c.hr)
            << "finger " << c.finger << " as " << c.user << "/" << int(c.sub_factor);
        EXPECT_EQ(match, c.hr == S_OK);
        EXPECT_EQ(std::vector<uint8_t>(payload, payload + payload_size), c.payload) << "finger " << c.finger;
        engine->ClearContext(pipeline);
    }
}

TEST_F(Identify, VerifyAndIdentifyDuringAnEnrollmentAreBadCaptures)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    WINBIO_IDENTITY who = sid_identity(600);
    uint8_t sub = 0;
    bool match = true;
    uint8_t* payload = nullptr;
    uint8_t* hash = nullptr;
    size_t payload_size = 0, hash_size = 0;
    uint32_t reject = 0;
    EXPECT_EQ(engine->VerifyFeatureSet(pipeline, &who, 1, &match, &payload, &payload_size, &hash, &hash_size, &reject),
              WINBIO_E_BAD_CAPTURE);
    EXPECT_FALSE(match);
    EXPECT_EQ(engine->IdentifyFeatureSet(pipeline, &who, &sub, &payload, &payload_size, &hash, &hash_size, &reject),
              WINBIO_E_BAD_CAPTURE);
    EXPECT_TRUE(logged("[VESK][WbfPlug] >>> context->Enrollment.InProgress == TRUE\n"));
}

// Regression: a stored record whose template is not a whole template was matched past its end.
TEST_F(Identify, RecordsWithAForeignTemplateSizeAreSkipped)
{
    WINBIO_IDENTITY odd = sid_identity(650);
    std::vector<uint8_t> small(1000, 0);
    std::vector<uint32_t> index(15, 0);
    WINBIO_STORAGE_RECORD rec{&odd, 1, index.data(), 15, small.data(), small.size(), nullptr, 0};
    ASSERT_EQ(storage_.add(rec), S_OK);
    captures_.push(bank_.probe(4, 1));
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service_.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID);
    bool match = true;
    captures_.push(bank_.probe(4, 1));
    EXPECT_EQ(service_.verify(odd, 1, &match, &reject), WINBIO_E_NO_MATCH);
}

// A database made with index size 0 refuses 15 index values; the engine asks again with none.
TEST(IndexRetry, ADatabaseWithoutIndexValuesIsRetriedWithCountZero)
{
    FingerBank bank;
    OwnService own(0);
    ASSERT_EQ(own.enroll(bank, 0, 700), S_OK);
    ASSERT_EQ(own.storage.records().size(), 1u);
    EXPECT_TRUE(own.storage.records()[0].index_vector.empty());
    own.captures.push(bank.probe(0, 0));
    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(own.service.identify(&who, &sub, &reject), S_OK);
    EXPECT_GE(std::count(own.storage.calls.entries().begin(), own.storage.calls.entries().end(), "QueryByContent"), 2);
}

TEST_F(Enroll, The124thMergeAttemptFails)
{
    auto* engine = service_.engine();
    auto* pipeline = service_.pipeline();
    driver_.mode = 0;
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    auto feed = [&](const biosvc::Sample& s) {
        auto bir = biosvc::build_bir(s);
        uint32_t reject = 0;
        EXPECT_EQ(engine->AcceptSampleData(pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                           WINBIO_PURPOSE_ENROLL, &reject),
                  S_OK);
        return engine->UpdateEnrollment(pipeline, &reject);
    };
    const auto first = bank_.enroll(6, 0);
    ASSERT_EQ(feed(first), WINBIO_I_MORE_DATA);
    for (int attempt = 2; attempt <= 123; ++attempt)
        ASSERT_EQ(feed(first), WINBIO_E_BAD_CAPTURE) << "attempt " << attempt;
    clear_lines();
    // A well-displaced sample that would be taken is refused once the attempts are used up.
    EXPECT_EQ(feed(bank_.enroll(6, 1)), WINBIO_E_BAD_CAPTURE);
    EXPECT_TRUE(logged("[VESK][WbfPlug] EnrollFinger: return=1 nSize=640000 count=1 \n"));
    engine->DiscardEnrollment(pipeline);
    // A new enrollment starts counting again.
    ASSERT_EQ(engine->CreateEnrollment(pipeline), S_OK);
    EXPECT_EQ(feed(bank_.enroll(6, 1)), WINBIO_I_MORE_DATA);
}

}  // namespace
}  // namespace biosvc_test

namespace biosvc_test {
namespace {

// Regression: the comparison judged the frame against the calibration of whatever sample came
// before; a sample from another module (its own empty-sensor frame) was refused as unusable.
TEST(ComparePath, TheFrameIsJudgedWithItsOwnCalibration)
{
    FingerBank bank;
    OwnService own;
    ASSERT_EQ(own.enroll(bank, 0, 800), S_OK);
    // The same finger on a module whose sensor reads 600 counts higher, empty or touched.
    auto probe = bank.probe(0, 2);
    std::vector<uint16_t> samples(FP_RA5131A_PIXELS);
    for (size_t at : {size_t{FP_SENSOR_SAMPLE_FRAME_OFFSET}, size_t{FP_SENSOR_SAMPLE_ADJUST_OFFSET}}) {
        fp_unpack12(&probe[at], samples.data(), samples.size());
        for (uint16_t& v : samples)
            v = static_cast<uint16_t>(std::min(v + 600, FP_SAMPLE_MAX));
        fp_pack12(samples.data(), &probe[at], samples.size());
    }
    own.captures.push(probe);
    bool match = false;
    uint32_t reject = 0;
    EXPECT_EQ(own.service.verify(biosvc::sid_identity(800), 1, &match, &reject), S_OK);
    EXPECT_TRUE(match);
}

}  // namespace
}  // namespace biosvc_test
