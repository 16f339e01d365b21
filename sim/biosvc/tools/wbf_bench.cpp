// wbf_bench: measures the accept rates of the whole pipeline on synthetic fingers (see
// accept_rates.h), for each gallery size asked for, and the time one identification takes.
//
//   wbf_bench [--impostors N] [--probes N] [--rounds N] [GALLERY]   (--help tells more)
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "accept_rates.h"
#include "biosvc/capture.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "platform/command_line.h"

namespace {

// Every text is an English and Chinese pair; the GALLERY entry also states its range, which main
// enforces.
platform::cli::Usage usage()
{
    return {"wbf_bench",
            {"Measures WbfPlug's accept rates through the simulated biometric service on synthetic fingers: for a\n"
             "gallery of GALLERY fingers (default 10, then 100) it enrolls them and counts genuine and false accepts per\n"
             "comparison and per identification, false accepts over repeated rounds (identification learns), the\n"
             "duplicate refusals at enrollment in modes 1 and 0, and the time one identification takes.",
             "通过模拟的生物识别服务在合成手指上测量WbfPlug的接受率：对GALLERY个手指的图库（默认先10后100）\n"
             "注册这些手指，统计每次比对和每次识别的真接受与误接受、重复多轮的误接受（识别会学习）、\n"
             "模式1和模式0注册时的重复拒绝，以及一次识别所需的时间。"},
            {{"--impostors", "N", {"fingers never enrolled (default 100)", "从未注册的手指数（默认100）"}},
             {"--probes", "N", {"probes per finger (default 4)", "每个手指的探测次数（默认4）"}},
             {"--rounds", "N", {"rounds of impostor identification (default 3)", "冒名识别的轮数（默认3）"}}},
            {{"GALLERY", false, {"fingers to enroll, 1 to 1000 (default: 10, then 100)", "注册的手指数，1到1000（默认：10，然后100）"}}},
            {"The engine adapter: TOOLKIT_WBF_ENGINE, else libWbfPlug.so beside the program or in the build.",
             "引擎适配器：TOOLKIT_WBF_ENGINE，否则为程序旁边或构建目录中的libWbfPlug.so。"}};
}

// The {} is filled with the service's own error text.
const platform::cli::Text kNoService{"cannot open the biometric service: {}", "无法打开生物识别服务：{}"};

// Formats accepted of attempts with the percentage to `digits` decimals; no attempts prints 0
// rather than dividing by zero. With 3 of 400 and 3 digits this gives "3 of 400 (0.750 %)".
std::string share(const wbfbench::Tally& t, int digits)
{
    char text[80];
    std::snprintf(text, sizeof text, "%d of %d (%.*f %%)", t.accepted, t.attempts, digits,
                  t.attempts ? 100.0 * t.accepted / t.attempts : 0.0);
    return text;
}

void print_enrollment(const char* mode, const wbfbench::Enrollment& e)
{
    std::printf("  enrollment, %s: %d of %d fingers enrolled, %d refused as duplicates, %d failed otherwise\n", mode,
                e.enrolled, e.fingers, e.duplicates, e.failed);
}

// Impostor rates get more decimals than genuine ones; there is one line per round of impostor
// identification.
void print(const wbfbench::Plan& plan, const wbfbench::Report& r)
{
    std::printf("gallery of %d fingers; %d fingers never enrolled; %d probes a finger\n", plan.gallery, plan.impostors,
                plan.probes);
    print_enrollment("mode 1 (3 samples)", r.mode1);
    print_enrollment("mode 0 (15 samples, each checked for duplicates)", r.mode0);
    std::printf("  genuine comparisons (a probe against its finger's template): %s accepted\n",
                share(r.genuine_compare, 1).c_str());
    std::printf("  impostor comparisons (a probe against another finger's template): %s accepted\n",
                share(r.impostor_compare, 3).c_str());
    std::printf("  genuine identification: %s found as their finger, %d as another finger\n",
                share(r.genuine_identify, 1).c_str(), r.genuine_found_as_other);
    for (size_t round = 0; round < r.impostor_identify.size(); ++round)
        std::printf("  impostor identification, round %zu: %s accepted\n", round + 1,
                    share(r.impostor_identify[round], 2).c_str());
    std::printf("  identify: %.1f ms genuine, %.1f ms impostor (every template compared)\n", r.genuine_identify_ms,
                r.impostor_identify_ms);
    // Flushing puts each report on stdout before the next gallery's progress lines reach stderr.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    platform::cli::CommandLine line(usage(), std::cout, std::cerr);
    // On a parse failure, the exit code comes from the command line object.
    if (!line.parse(argc, argv))
        return line.status();
    wbfbench::Plan plan;
    // Each option falls back to the same default as Plan and is checked against its range; any
    // failure ends the run with the command line status.
    const auto impostors = line.number("--impostors", line.value("--impostors").value_or("100"), 1, 1000);
    const auto probes = line.number("--probes", line.value("--probes").value_or("4"), 1, 20);
    const auto rounds = line.number("--rounds", line.value("--rounds").value_or("3"), 1, 10);
    if (!impostors || !probes || !rounds)
        return line.status();
    // Without GALLERY, two measurements run, 10 then 100; a GALLERY argument replaces both with
    // one size, and only the first argument is read.
    std::vector<int> galleries = {10, 100};
    if (!line.arguments().empty()) {
        const auto size = line.number("GALLERY", line.argument(0), 1, 1000);
        if (!size)
            return line.status();
        galleries = {static_cast<int>(*size)};
    }
    return platform::cli::run_guarded("wbf_bench", std::cerr, [&] {
        {
            biosvc::ScriptedCaptures captures;
            biosvc::SimSensorDriver driver(captures);
            biosvc::MemoryStorage storage(15);
            biosvc::BioService service(storage, driver);
            std::string error;
            if (service.open(&error) != S_OK)
                return line.fail(platform::cli::fill(kNoService, {error}));
        }
        std::printf("WbfPlug through the simulated service on synthetic fingers from the sensor model\n");
        for (int size : galleries) {
            // Every field is set again on each pass, though only the gallery size changes between
            // passes.
            plan.gallery = size;
            plan.impostors = static_cast<int>(*impostors);
            plan.probes = static_cast<int>(*probes);
            plan.rounds = static_cast<int>(*rounds);
            // Progress lines go to stderr with the program's prefix, and the report goes to
            // stdout.
            print(plan, wbfbench::measure(plan, [](const char* what) { std::fprintf(stderr, "wbf_bench: %s\n", what); }));
        }
        return platform::cli::kExitDone;
    });
}
