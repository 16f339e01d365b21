/*
 * Builds a gallery by enrolling candidate fingers on a mode-1 Rig, enrolls the same candidates
 * again on a separate mode-0 Rig only to count the outcomes, then verifies and identifies probes
 * of gallery and stranger fingers against the mode-1 Rig. Fingers makes one Master per plan key on
 * first use and caches each finger's probes, so every phase sees the same samples. Each service
 * call is fed by pushing samples onto the Rig's ScriptedCaptures just before the call.
 * Identification times are summed into the Report and turned into means at the end.
 */
#include "accept_rates.h"

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "fingers/fingers.h"
#include "fingers/schedule.h"

namespace wbfbench {
namespace {

constexpr uint8_t kSubFactor = 1;
constexpr int kQuickSamples = 3;  // mode 1
constexpr int kSpareSamples = 2;  // offered in mode 1 besides, for samples the engine refuses

// One service with its own store, its sensor fed by a script that holds every finger laid on it.
struct Rig {
    // Throws std::runtime_error carrying the service's error text when open fails; otherwise the
    // driver runs in the given mode for every later call.
    explicit Rig(uint32_t mode)
    {
        std::string error;
        if (service.open(&error) != S_OK)
            throw std::runtime_error("cannot open the biometric service: " + error);
        service.touch_timeout_ms = 0;
        driver.mode = mode;
    }
    // Fields are built in declaration order, and the driver and service are constructed from
    // captures and storage, so those two must stay declared first.
    biosvc::ScriptedCaptures captures;
    biosvc::SimSensorDriver driver{captures};
    biosvc::MemoryStorage storage{15};
    biosvc::BioService service{storage, driver};
};

// Finger n is identity n + 1, for gallery and stranger fingers alike, so finger 0 becomes
// sid_identity(1).
WINBIO_IDENTITY identity_of(int finger) { return biosvc::sid_identity(static_cast<uint32_t>(finger) + 1); }

class Fingers {
public:
    // Only a reference to the plan is kept, so the plan must outlive this object, as it does in
    // measure.
    explicit Fingers(const Plan& plan) : plan_(plan) {}

    // Enrollment sample k (from 1) of finger n: the sensor's enrollment grid.
    biosvc::Sample enrollment(int finger, int k) { return sample(finger, fingers::placement(finger, k)); }
    // The probes of finger n, made once.
    const std::vector<biosvc::Sample>& probes(int finger)
    {
        // Only the missing probes are made, so later calls return the same vector unchanged and
        // references held across loops stay valid. Probe p uses placement kEnrollmentImpressions +
        // 1 + p, after every enrollment placement.
        auto& made = probes_[finger];
        for (int p = static_cast<int>(made.size()); p < plan_.probes; ++p)
            made.push_back(sample(finger, fingers::placement(finger, fingers::kEnrollmentImpressions + 1 + p)));
        return made;
    }

private:
    biosvc::Sample sample(int finger, const fingers::Placement& placement)
    {
        // Masters are keyed by plan key, so fingers with one key share one Master. Key 3 gives
        // Master(4, 5003) and key 10 gives Master(4, 5010): the same flow seed with different
        // detail.
        const uint64_t key = plan_.key(finger);
        auto& master = masters_[key];
        if (!master)
            master = std::make_unique<fingers::Master>(key % 7 + 1, 5000 + key);
        return biosvc::model_sample(sensor_, *master, placement);
    }

    const Plan& plan_;
    // One sensor model, seeded once, produces every enrollment sample and probe.
    fingers::Sensor sensor_{7};
    std::map<uint64_t, std::unique_ptr<fingers::Master>> masters_;
    std::map<int, std::vector<biosvc::Sample>> probes_;
};

// Enrolls finger n as the user of its number; counts the outcome. True when enrolled.
bool enroll(Rig& rig, Fingers& fingers, int finger, int samples, Enrollment* counts)
{
    // In mode 1 this queues five samples, three plus two spares, though the service may consume
    // fewer.
    for (int k = 1; k <= samples; ++k)
        rig.captures.push(fingers.enrollment(finger, k));
    const HRESULT hr = rig.service.enroll(identity_of(finger), kSubFactor);
    // Resetting the script drops any samples the service left unread, so they cannot feed the next
    // call.
    rig.captures = biosvc::ScriptedCaptures();
    // Each call adds one to fingers and exactly one to enrolled, duplicates or failed.
    ++counts->fingers;
    if (hr == S_OK)
        ++counts->enrolled;
    else if (hr == WINBIO_E_DUPLICATE_TEMPLATE)
        ++counts->duplicates;
    else
        ++counts->failed;
    return hr == S_OK;
}

bool verified(Rig& rig, const biosvc::Sample& probe, int finger)
{
    rig.captures.push(probe);
    bool match = false;
    uint32_t reject = 0;
    // Accepted only when the call succeeds and reports a match; the reject detail is not used.
    return rig.service.verify(identity_of(finger), kSubFactor, &match, &reject) == S_OK && match;
}

// Identifies with the probe: S_OK and the finger found, or the failure; the time it took goes to
// `ms`.
HRESULT identify(Rig& rig, const biosvc::Sample& probe, WINBIO_IDENTITY* who, double* ms)
{
    rig.captures.push(probe);
    uint8_t sub = 0;
    uint32_t reject = 0;
    // The timer covers only the identify call, and the time is added to `ms`, which the caller
    // later divides into a mean.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = rig.service.identify(who, &sub, &reject);
    *ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return hr;
}

}  // namespace

Report measure(const Plan& plan, const std::function<void(const char*)>& progress)
{
    // An empty progress function is skipped rather than called.
    auto say = [&](const char* what) {
        if (progress)
            progress(what);
    };
    Report report;
    Fingers fingers(plan);

    say("enrolling in mode 1");
    // This rig holds the gallery and serves every comparison and identification after enrollment.
    Rig rig(1);
    std::vector<int> gallery;
    int candidates = 0;
    for (; static_cast<int>(gallery.size()) < plan.gallery; ++candidates) {
        // The check runs before each attempt: with a gallery of 10, it throws at the 21st
        // candidate if 20 attempts enrolled fewer than 10.
        if (candidates == 2 * plan.gallery)
            throw std::runtime_error("the engine enrolled only " + std::to_string(gallery.size()) + " of " +
                                     std::to_string(candidates) + " fingers");
        if (enroll(rig, fingers, candidates, kQuickSamples + kSpareSamples, &report.mode1))
            gallery.push_back(candidates);
    }
    std::vector<int> strangers;
    // Strangers are numbered after the last candidate tried, so with the default key none shares a
    // master with any candidate, refused ones included.
    for (int i = 0; i < plan.impostors; ++i)
        strangers.push_back(candidates + i);

    say("enrolling in mode 0");
    {
        // This rig has its own store and is destroyed at the end of the block; it enrolls every
        // candidate, including those mode 1 refused, and only its counts are kept.
        Rig full(0);
        for (int finger = 0; finger < candidates; ++finger)
            enroll(full, fingers, finger, fingers::kEnrollmentImpressions, &report.mode0);
    }

    say("comparing");
    for (int finger : gallery)
        for (const auto& probe : fingers.probes(finger))
            for (int other : gallery) {
                // With a gallery of 10 and 4 probes, this gives 40 genuine attempts and 360
                // impostor attempts.
                Tally& tally = other == finger ? report.genuine_compare : report.impostor_compare;
                ++tally.attempts;
                tally.accepted += verified(rig, probe, other) ? 1 : 0;
            }
    // Each stranger probe is verified against every gallery template: 100 strangers × 4 probes ×
    // 10 templates gives 4,000 attempts.
    for (int finger : strangers)
        for (const auto& probe : fingers.probes(finger))
            for (int other : gallery) {
                ++report.impostor_compare.attempts;
                report.impostor_compare.accepted += verified(rig, probe, other) ? 1 : 0;
            }

    say("identifying enrolled fingers");
    for (int finger : gallery)
        for (const auto& probe : fingers.probes(finger)) {
            WINBIO_IDENTITY who{};
            const HRESULT hr = identify(rig, probe, &who, &report.genuine_identify_ms);
            ++report.genuine_identify.attempts;
            // A success naming another identity is counted apart; failed calls count only as
            // attempts.
            if (hr == S_OK && biosvc::same_identity(who, identity_of(finger)))
                ++report.genuine_identify.accepted;
            else if (hr == S_OK)
                ++report.genuine_found_as_other;
        }
    // Guards the division when no genuine identification was made.
    if (report.genuine_identify.attempts)
        report.genuine_identify_ms /= report.genuine_identify.attempts;

    say("identifying fingers never enrolled");
    int impostor_attempts = 0;
    // All rounds run on the same rig with no reset, so any change the service makes to templates
    // carries into later rounds.
    for (int round = 0; round < plan.rounds; ++round) {
        Tally tally;
        for (int finger : strangers)
            for (const auto& probe : fingers.probes(finger)) {
                WINBIO_IDENTITY who{};
                ++tally.attempts;
                // Any success counts as a false accept, since no stranger was ever enrolled.
                tally.accepted += identify(rig, probe, &who, &report.impostor_identify_ms) == S_OK ? 1 : 0;
            }
        impostor_attempts += tally.attempts;
        report.impostor_identify.push_back(tally);
    }
    // The mean covers every round together, not each round separately.
    if (impostor_attempts)
        report.impostor_identify_ms /= impostor_attempts;
    return report;
}

}  // namespace wbfbench
