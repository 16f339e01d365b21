// wbf_bench: synthetic fingers through the whole pipeline (sensor model, simulated sensor driver,
// the service, the engine adapter, FpMatch, the storage adapter). Enrolls fingers, identifies
// fresh impressions of them (genuine) and of fingers never enrolled (impostors), and times
// identification against 10 and 100 stored templates.
//
//   wbf_bench [fingers]      (at least 10; default 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "fingers/fingers.h"

namespace {

constexpr int kProbesPerFinger = 4;
constexpr int kImpostors = 10;
constexpr int kTimedTemplates[] = {10, 100};

fingers::Placement enroll_placement(int finger, int i)
{
    static const double offsets[3][2] = {{0, 0}, {22, 0}, {-22, 0}};
    fingers::Placement p;
    p.dx = offsets[i][0];
    p.dy = offsets[i][1];
    p.rotation_deg = (i - 1) * 3.0;
    p.seed = static_cast<uint64_t>(finger) * 100 + static_cast<uint64_t>(i) + 1;
    return p;
}

fingers::Placement probe_placement(int finger, int i)
{
    static const double offsets[kProbesPerFinger][3] = {{11, 11, 8}, {-11, 11, -12}, {5, -3, 3}, {-11, -11, -10}};
    fingers::Placement p;
    p.dx = offsets[i][0];
    p.dy = offsets[i][1];
    p.rotation_deg = offsets[i][2];
    p.seed = static_cast<uint64_t>(finger) * 100 + 50 + static_cast<uint64_t>(i);
    return p;
}

struct Bench {
    fingers::Sensor sensor{7};
    std::vector<std::unique_ptr<fingers::Master>> masters;
    biosvc::ScriptedCaptures captures;
    biosvc::SimSensorDriver driver{captures};
    biosvc::MemoryStorage storage{15};
    biosvc::BioService service{storage, driver};

    const fingers::Master& master(int finger)
    {
        while (static_cast<int>(masters.size()) <= finger) {
            const auto n = static_cast<uint64_t>(masters.size());
            masters.push_back(std::make_unique<fingers::Master>(n % 7 + 1, 5000 + n));
        }
        return *masters[static_cast<size_t>(finger)];
    }
    biosvc::Sample sample(int finger, const fingers::Placement& p) { return biosvc::model_sample(sensor, master(finger), p); }

    bool enroll(int finger)
    {
        for (int i = 0; i < 3; ++i)
            captures.push(sample(finger, enroll_placement(finger, i)));
        const HRESULT hr = service.enroll(biosvc::sid_identity(static_cast<uint32_t>(finger)), 1);
        captures = biosvc::ScriptedCaptures();
        return hr == S_OK;
    }

    // The identify result, and the user id found.
    HRESULT identify(int finger, int probe, uint32_t* user, double* ms)
    {
        captures.push(sample(finger, probe_placement(finger, probe)));
        WINBIO_IDENTITY who{};
        uint8_t sub = 0;
        uint32_t reject = 0;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = service.identify(&who, &sub, &reject);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const uint8_t* d = who.Value.AccountSid.Data;
        *user = d[24] | d[25] << 8 | d[26] << 16 | static_cast<uint32_t>(d[27]) << 24;
        return hr;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int fingers = argc > 1 ? std::atoi(argv[1]) : 10;
    if (fingers < 10) {
        std::fprintf(stderr, "usage: wbf_bench [fingers]  (at least 10)\n");
        return 2;
    }
    Bench bench;
    std::string error;
    if (bench.service.open(&error) != S_OK) {
        std::fprintf(stderr, "wbf_bench: %s\n", error.c_str());
        return 1;
    }
    bench.driver.mode = 1;
    std::printf("WbfPlug through the simulated service, synthetic fingers from the sensor model\n");

    int enrolled = 0;
    for (int f = 0; f < fingers; ++f)
        enrolled += bench.enroll(f) ? 1 : 0;
    std::printf("enrolled: %d of %d fingers (3 samples each)\n", enrolled, fingers);

    int genuine_accept = 0, wrong_finger = 0, genuine_refused = 0;
    for (int f = 0; f < fingers; ++f)
        for (int p = 0; p < kProbesPerFinger; ++p) {
            uint32_t user = 0;
            double ms = 0;
            const HRESULT hr = bench.identify(f, p, &user, &ms);
            if (hr == S_OK && user == static_cast<uint32_t>(f))
                ++genuine_accept;
            else if (hr == S_OK)
                ++wrong_finger;
            else
                ++genuine_refused;
        }
    std::printf("genuine: %d attempts, %d accepted as their finger, %d as another finger, %d refused\n",
                fingers * kProbesPerFinger, genuine_accept, wrong_finger, genuine_refused);

    int false_accept = 0;
    for (int f = fingers; f < fingers + kImpostors; ++f)
        for (int p = 0; p < kProbesPerFinger; ++p) {
            uint32_t user = 0;
            double ms = 0;
            false_accept += bench.identify(f, p, &user, &ms) == S_OK ? 1 : 0;
        }
    std::printf("impostors: %d attempts (%d fingers never enrolled), %d false accepts\n", kImpostors * kProbesPerFinger,
                kImpostors, false_accept);

    // Timing: a fresh database of exactly n templates; genuine probes stop at their record,
    // impostor probes compare every record.
    for (int n : kTimedTemplates) {
        Bench timed;
        if (timed.service.open(&error) != S_OK)
            return 1;
        timed.driver.mode = 1;
        // A finger the engine refuses (it matches one enrolled before) is left out.
        std::vector<int> in_store;
        int next = 0;
        for (; static_cast<int>(in_store.size()) < n; ++next)
            if (timed.enroll(next))
                in_store.push_back(next);
        double genuine_ms = 0, impostor_ms = 0, ms = 0;
        uint32_t user = 0;
        const int rounds = 5;
        for (int r = 0; r < rounds; ++r) {
            timed.identify(in_store[in_store.size() - 1 - static_cast<size_t>(r)], r % kProbesPerFinger, &user, &ms);
            genuine_ms += ms;
            timed.identify(next + r, r % kProbesPerFinger, &user, &ms);
            impostor_ms += ms;
        }
        std::printf("identify against %zu templates: %.1f ms genuine (late in the list), %.1f ms impostor\n",
                    timed.storage.records().size(), genuine_ms / rounds, impostor_ms / rounds);
    }
    return 0;
}
