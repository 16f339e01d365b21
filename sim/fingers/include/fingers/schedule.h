// The fingers of the simulated bench and what lies on its sensor, capture after capture.
//
// Finger N (1..kFingerCount) is one master pattern, its seeds in one table. Impression K of a
// finger is one placement of it on the sensor: 1..kEnrollmentImpressions are the enrollment
// placements, on a grid spaced so that FpMatch stores every one of them as a new sample, in any
// order one after the other; kEnrollmentImpressions + 1 and above are probe placements inside
// the grid, turned and pressed differently, as a finger comes back to be matched. Every
// impression covers the whole sensor.
//
// A schedule is a list of scenes, each lasting a number of captures served: the empty sensor,
// the glue block of production, or finger N impression K. It advances by captures, not by time,
// so a run serves the same frames whatever the programs' sleeps do. After its last scene the
// sensor stays empty.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fingers/fingers.h"
#include "fp_formats.h"

namespace fingers {

inline constexpr int kFingerCount = 10;
inline constexpr int kEnrollmentImpressions = 15;

struct FingerSeeds {
    uint64_t flow, detail;  // see Master
};

// The seeds of finger n, 1..kFingerCount; std::out_of_range for any other n.
FingerSeeds finger_seeds(int n);

// Where impression k (from 1) of finger n lies on the sensor; std::out_of_range for k < 1.
Placement placement(int finger, int impression);

struct Scene {
    enum class Kind { Empty, GlueBlock, Finger };
    Kind kind = Kind::Empty;
    int finger = 0;          // Finger: 1..kFingerCount
    int impression = 0;      // Finger: from 1
    uint32_t captures = 1;   // captures served while it lies there, from 1
    bool operator==(const Scene&) const = default;
};

// Reads a schedule text: one scene a line, '#' starts a comment, blank lines are skipped.
//   empty <captures>
//   glue <captures>
//   finger <N> <K> <captures>
// Numbers are decimal. On a line that is none of these, false with *error naming the line
// ("line 3: ...") and *scenes left alone.
bool parse_schedule(std::string_view text, std::vector<Scene>* scenes, std::string* error);

class Schedule {
public:
    Schedule() = default;
    explicit Schedule(std::vector<Scene> scenes) : scenes_(std::move(scenes)) {}

    // What lies on the sensor now.
    Scene current() const;
    // One capture served: the current scene lasts one capture less.
    void served();
    // Captures served so far.
    uint32_t captures_served() const { return served_; }

private:
    std::vector<Scene> scenes_;
    std::size_t at_ = 0;        // the current scene
    uint32_t used_ = 0;         // captures it has served
    uint32_t served_ = 0;
};

// A capture as the sensor delivers it: the packed frame and the register samples after it.
struct SceneCapture {
    std::vector<uint8_t> frame;
    std::array<uint16_t, FP_REGISTER_SAMPLES> samples{};
};

// The sensor made from a seed, with the fingers it has been shown (each master is made once).
class SceneSensor {
public:
    explicit SceneSensor(uint64_t sensor_seed) : sensor_(sensor_seed) {}

    // What the sensor reads of `scene`; `capture_seed` chooses the read noise (and, for the glue
    // block, its tilt). The empty sensor and the glue block add no noise to the sensor's own.
    SceneCapture capture(const Scene& scene, uint64_t capture_seed);

    const Sensor& sensor() const { return sensor_; }

private:
    const Master& master(int finger);

    Sensor sensor_;
    std::map<int, std::unique_ptr<Master>> masters_;
};

}  // namespace fingers
