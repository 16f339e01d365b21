// Synthetic fingers: a deterministic generator of ridge patterns, impressions of them on the
// RA5131A sensor, and the sensor model that turns an impression (or the glue block of production)
// into the packed frame the module sends and the register samples it reads after it, together
// with the matching empty-sensor frame (AdjustImage).
//
// Everything follows from seeds through the generator's own random numbers (no library
// distributions), so the same seeds give the same frames on every run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fp_formats.h"

namespace fingers {

// splitmix64-seeded xoshiro256**.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint64_t next();
    double uniform();                  // [0, 1)
    double uniform(double lo, double hi);
    double normal();                   // mean 0, deviation 1 (Box-Muller)

private:
    uint64_t s_[4];
    double spare_ = 0;
    bool has_spare_ = false;
};

// Frame geometry of the RA5131A.
inline constexpr int kRows = 72;
inline constexpr int kColumns = 64;
inline constexpr int kPixels = kRows * kColumns;

// A master finger: a patch of ridge pattern larger than the sensor, from which impressions are
// taken. `flow_seed` chooses the ridge flow (core, delta, orientation, period); `detail_seed` the
// ridge texture grown on it (where ridges end and split, pores, width). Two masters with one flow
// seed and different detail seeds are different fingers with the same flow.
class Master {
public:
    static constexpr int kSize = 168;  // pixels on each side

    Master(uint64_t flow_seed, uint64_t detail_seed);

    // Ridge depth at a point of the patch (bilinear), about 0 in valleys and 1 on ridge tops; the
    // pressure moves the level at which a ridge touches (positive: wider ridges).
    double depth(double x, double y, double pressure) const;

    // Ridge orientation at a pixel of the patch, radians (for tests of the flow).
    double orientation(int x, int y) const { return theta_[static_cast<std::size_t>(y) * kSize + x]; }

private:
    std::vector<float> ridge_;   // grown texture, about -1 .. 1
    std::vector<float> level_;   // local touch level (ridge-width variation)
    std::vector<float> pores_;   // 0 .. 1, how much of the ridge a pore removes
    std::vector<float> theta_;
};

// How a finger lies on the sensor for one capture.
struct Placement {
    double dx = 0, dy = 0;       // sensor centre relative to the patch centre, pixels
    double rotation_deg = 0;     // finger rotation
    double pressure = 0;         // -0.3 .. 0.3
    double distortion = 2.0;     // amplitude of the smooth elastic displacement, pixels
    double contact = 1.0;        // size of the contact ellipse relative to the sensor (1: fully covered)
    double contact_dx = 0, contact_dy = 0;  // centre of the contact ellipse on the sensor
    uint64_t seed = 1;           // distortion and sensor noise of this capture
    double noise = 50.0;         // noise of the finger's contact (skin, moisture), counts (deviation),
                                 // on top of the sensor's read noise; a full signal is 1,800 counts
};

// Contact depth of one capture: kPixels values in column order, 0 where the finger does not
// touch, up to 1 where a ridge top presses fully.
std::vector<float> impression(const Master& master, const Placement& placement);

// Contact depth of the glue block that production presses on the sensor: a flat block of even
// material over the whole sensor, a signal of about 1,000 counts; `seed` chooses how its pressure
// tilts across the sensor (a few percent).
std::vector<float> glue_block(uint64_t seed);

// One module's sensor: its empty-sensor levels (fixed pattern and slope) in column order, and the
// error of the first samples it sends in every frame.
class Sensor {
public:
    // Samples in the first 16 the sensor sends: columns 8k and 8k + 1 of row 0.
    static constexpr int kFirstSamples = 16;
    // Deviation of the read noise every sample carries, counts.
    static constexpr double kReadNoise = 2.5;

    explicit Sensor(uint64_t seed);

    // The packed frame (FpRawImage, read-out order) of a capture. Every sample carries the read
    // noise; where something touches, `noise` more (see Placement::noise).
    std::vector<uint8_t> capture(const std::vector<float>& contact, uint64_t seed, double noise) const;

    // The ten register samples (registers 0x16, 0x17) the module reads after the capture with the
    // same contact and seed: the sensor's mean level L as about 16 L + 63, so that the module's
    // check value 1023 - (65535 - sample) / 64 is L / 4, the scale of FpQuality's window levels.
    std::array<uint16_t, FP_REGISTER_SAMPLES> register_samples(const std::vector<float>& contact,
                                                               uint64_t seed) const;

    // The empty-sensor frame the module keeps in flash (AdjustImage): a capture without contact,
    // as production takes it.
    std::vector<uint8_t> adjust_image() const;

    const std::vector<uint16_t>& background() const { return background_; }

    // What the first samples of every frame read above their level (negative: below), in column
    // order of row 0: [2k] is column 8k, [2k + 1] column 8k + 1. The conversions start before the
    // sensor has settled, so these samples show no image the algorithm could use, but the error
    // is the sensor's own and the same in every frame.
    const std::array<int, kFirstSamples>& first_sample_errors() const { return first_errors_; }

private:
    // The level a sample reads without noise: the empty level and the first-sample error, less
    // the signal of the contact.
    double level(int row, int column, double contact) const;

    std::vector<uint16_t> background_;
    std::array<int, kFirstSamples> first_errors_{};
    uint64_t seed_;
};

// Packs samples in column order (rows of 64) into an RA5131A frame: read-out order, 12 bits.
std::vector<uint8_t> pack_frame(const std::vector<uint16_t>& columns);

// Contact depth (0..1 per pixel) as an 8-bit image, dark where the finger presses.
std::vector<uint8_t> contact_image(const std::vector<float>& contact);

// The samples of a packed frame, put in column order (without any repair), as an 8-bit image
// (sample / 16).
std::vector<uint8_t> frame_image(const std::vector<uint8_t>& raw);

// An 8-bit grey BMP: 1,078-byte header with a grey palette, rows bottom-up, `width` bytes each.
std::vector<uint8_t> bmp8(const uint8_t* pixels, int width, int height);
bool write_bmp8(const std::string& path, const uint8_t* pixels, int width, int height);

}  // namespace fingers
