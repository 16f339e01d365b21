// wbf_bench: synthetic fingers through the whole pipeline (sensor model, simulated sensor driver,
// the service, the engine adapter, FpMatch, the storage adapter). Enrolls fingers, identifies
// fresh impressions of them (genuine) and of fingers never enrolled (impostors), and times
// identification against 10 and 100 stored templates.
//
//   wbf_bench [FINGERS]      (10 to 1000; default 10; --help tells more)
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "fingers/fingers.h"
#include "platform/command_line.h"

namespace {

constexpr int kProbesPerFinger = 4;
constexpr int kImpostors = 10;
constexpr int kTimedTemplates[] = {10, 100};

platform::cli::Usage usage()
{
    return {"wbf_bench",
            {"Runs synthetic fingers through the simulated biometric service and WbfPlug: enrolls FINGERS fingers,\n"
             "identifies fresh impressions of them and of fingers never enrolled, and times identification\n"
             "against 10 and 100 stored templates.",
             "让合成手指经过模拟的生物识别服务和WbfPlug：注册FINGERS个手指，\n"
             "识别它们的新按压和从未注册的手指，并测量在10个和100个已存模板中识别的时间。"},
            {},
            {{"FINGERS", false, {"how many fingers to enroll, 10 to 1000 (default 10)", "注册的手指数，10到1000（默认10）"}}},
            {"The engine adapter: TOOLKIT_WBF_ENGINE, else libWbfPlug.so beside the program or in the build.",
             "引擎适配器：TOOLKIT_WBF_ENGINE，否则为程序旁边或构建目录中的libWbfPlug.so。"}};
}

// Fingers tried per template wanted in the timing runs.
constexpr int kEnrollTries = 4;

const platform::cli::Text kTooFewEnrolled{"the engine enrolled only {} of {} fingers", "引擎只注册了 {} 个手指（共 {} 个）"};
const platform::cli::Text kNoService{"cannot open the biometric service: {}", "无法打开生物识别服务：{}"};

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

    // The script holds every finger the bench lays: a capture on its empty sensor fails at once.
    Bench() { service.touch_timeout_ms = 0; }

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

// The measurements; the status of the program.
int run(platform::cli::CommandLine& line, int fingers)
{
    Bench bench;
    std::string error;
    if (bench.service.open(&error) != S_OK)
        return line.fail(platform::cli::fill(kNoService, {error}));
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
            return line.fail(platform::cli::fill(kNoService, {error}));
        timed.driver.mode = 1;
        // A finger the engine refuses (it matches one enrolled before) is left out; an engine that
        // refuses most of them ends the run rather than trying for ever.
        std::vector<int> in_store;
        int next = 0;
        for (; static_cast<int>(in_store.size()) < n; ++next) {
            if (next == kEnrollTries * n)
                return line.fail(
                    platform::cli::fill(kTooFewEnrolled, {std::to_string(in_store.size()), std::to_string(next)}));
            if (timed.enroll(next))
                in_store.push_back(next);
        }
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
    return platform::cli::kExitDone;
}

int main(int argc, char** argv)
{
    platform::cli::CommandLine line(usage(), std::cout, std::cerr);
    if (!line.parse(argc, argv))
        return line.status();
    const auto count = line.number("FINGERS", line.argument(0, "10"), 10, 1000);
    if (!count)
        return line.status();
    return platform::cli::run_guarded("wbf_bench", std::cerr, [&] { return run(line, static_cast<int>(*count)); });
}
