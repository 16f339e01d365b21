#include "fingers/schedule.h"

#include <charconv>
#include <stdexcept>

namespace fingers {

namespace {

// Finger n is row n - 1. Each has a ridge flow and a ridge detail of its own.
constexpr FingerSeeds kFingers[kFingerCount] = {
    {21, 2021}, {22, 2022}, {23, 2023}, {24, 2024}, {25, 2025},
    {26, 2026}, {27, 2027}, {28, 2028}, {29, 2029}, {30, 2030},
};

// Enrollment grid: 5 columns 20 pixels apart, 3 rows 22 apart. Every sample lies at least 20
// pixels across or 22 along from every other, beyond FpMatch's duplicate limits (12, 14); the
// order skips a column or a row each time, so a sample lies 40 across or 44 along from the one
// before it, far beyond the limits of a finger that has not moved (16, 18).
constexpr double kGridX[5] = {-40, -20, 0, 20, 40};
constexpr double kGridY[3] = {-22, 0, 22};
constexpr int kColumnOrder[5] = {2, 0, 3, 1, 4};
constexpr int kRowOrder[3] = {1, 0, 2};  // the middle row first: impression 1 lies in the middle

// Probes lie inside the grid, at most 10 across and 11 along from a grid point.
// The largest count of captures, and impression number, a schedule line takes.
constexpr int kMaxNumber = 1000000;

constexpr double kProbeX = 30, kProbeY = 16, kProbeTurn = 10;

}  // namespace

FingerSeeds finger_seeds(int n)
{
    if (n < 1 || n > kFingerCount)
        throw std::out_of_range("finger " + std::to_string(n) + " is not one of 1.." + std::to_string(kFingerCount));
    return kFingers[n - 1];
}

Placement placement(int finger, int impression)
{
    if (impression < 1)
        throw std::out_of_range("impression " + std::to_string(impression) + " is not 1 or more");
    Placement p;
    p.seed = static_cast<uint64_t>(finger) * 1000 + static_cast<uint64_t>(impression);
    if (impression <= kEnrollmentImpressions) {
        const int i = impression - 1;
        p.dx = kGridX[kColumnOrder[i % 5]];
        p.dy = kGridY[kRowOrder[i / 5]];
        p.rotation_deg = (i % 3 - 1) * 3.0;
        p.pressure = ((i * 7) % 5 - 2) * 0.05;
        return p;
    }
    Rng rng(p.seed ^ 0x9B0BE5ull);
    p.dx = rng.uniform(-kProbeX, kProbeX);
    p.dy = rng.uniform(-kProbeY, kProbeY);
    p.rotation_deg = rng.uniform(-kProbeTurn, kProbeTurn);
    p.pressure = rng.uniform(-0.1, 0.1);
    return p;
}

namespace {

// The next word of a line, or an empty view at its end.
std::string_view next_word(std::string_view& line)
{
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t\r");
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return word;
}

bool number(std::string_view word, int lo, int hi, int* out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

// One line's scene; an empty text when it is one, else what is wrong with it.
std::string parse_line(std::string_view line, Scene* scene)
{
    const std::string_view kind = next_word(line);
    std::vector<std::string_view> args;
    for (std::string_view w = next_word(line); !w.empty(); w = next_word(line))
        args.push_back(w);
    const auto count_arg = [&](std::string_view word) {
        int n = 0;
        if (!number(word, 1, kMaxNumber, &n))
            return false;
        scene->captures = static_cast<uint32_t>(n);
        return true;
    };
    if (kind == "empty" || kind == "glue") {
        if (args.size() != 1)
            return "\"" + std::string(kind) + "\" takes one number: the captures it lasts";
        scene->kind = kind == "empty" ? Scene::Kind::Empty : Scene::Kind::GlueBlock;
        return count_arg(args[0]) ? "" : "the captures must be a number from 1 to " + std::to_string(kMaxNumber);
    }
    if (kind == "finger") {
        if (args.size() != 3)
            return "\"finger\" takes three numbers: the finger, the impression and the captures it lasts";
        scene->kind = Scene::Kind::Finger;
        if (!number(args[0], 1, kFingerCount, &scene->finger))
            return "the finger must be a number from 1 to " + std::to_string(kFingerCount);
        if (!number(args[1], 1, kMaxNumber, &scene->impression))
            return "the impression must be a number from 1 to " + std::to_string(kMaxNumber);
        return count_arg(args[2]) ? "" : "the captures must be a number from 1 to " + std::to_string(kMaxNumber);
    }
    return "\"" + std::string(kind) + "\" is not a scene (empty, glue or finger)";
}

}  // namespace

bool parse_schedule(std::string_view text, std::vector<Scene>* scenes, std::string* error)
{
    std::vector<Scene> out;
    int number_of_line = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number_of_line;
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        Scene scene;
        const std::string wrong = parse_line(line, &scene);
        if (!wrong.empty()) {
            if (error)
                *error = "line " + std::to_string(number_of_line) + ": " + wrong;
            return false;
        }
        out.push_back(scene);
    }
    *scenes = std::move(out);
    return true;
}

Scene Schedule::current() const
{
    return at_ < scenes_.size() ? scenes_[at_] : Scene{};
}

void Schedule::served()
{
    ++served_;
    if (at_ < scenes_.size() && ++used_ >= scenes_[at_].captures) {
        ++at_;
        used_ = 0;
    }
}

const Master& SceneSensor::master(int finger)
{
    auto& m = masters_[finger];
    if (!m) {
        const FingerSeeds seeds = finger_seeds(finger);
        m = std::make_unique<Master>(seeds.flow, seeds.detail);
    }
    return *m;
}

SceneCapture SceneSensor::capture(const Scene& scene, uint64_t capture_seed)
{
    std::vector<float> contact;
    double noise = 0;
    uint64_t seed = capture_seed;
    switch (scene.kind) {
    case Scene::Kind::Empty:
        contact.assign(kPixels, 0.0f);
        break;
    case Scene::Kind::GlueBlock:
        contact = glue_block(capture_seed);
        break;
    case Scene::Kind::Finger: {
        Placement p = placement(scene.finger, scene.impression);
        // The same placement taken again is another capture: other skin noise and read noise.
        p.seed += capture_seed << 20;
        contact = impression(master(scene.finger), p);
        noise = p.noise;
        seed = p.seed;
        break;
    }
    }
    return {sensor_.capture(contact, seed, noise), sensor_.register_samples(contact, seed)};
}

}  // namespace fingers
