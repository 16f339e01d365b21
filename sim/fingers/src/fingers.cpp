/*
 * Builds simulated fingerprints and the sensor that reads them, all deterministic from 64-bit
 * seeds through the Rng stream. A Master grows a ridge pattern from a seed-chosen flow (cores,
 * deltas, arch) by repeated oriented Gabor filtering, then adds ridge-width variation and sweat
 * pores. impression() turns a Placement into a per-pixel contact depth; glue_block() gives the
 * even contact of the production block. Sensor turns contact into 12-bit counts over a per-sensor
 * background and packs them as a frame. Helpers convert frames and contact to 8-bit images and BMP
 * files.
 */
#include "fingers/fingers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "fp_formats.h"

namespace fingers {

namespace {

constexpr double kPi = 3.14159265358979323846;

// SplitMix64 step: advances x by the golden-ratio increment and mixes it, so successive calls on
// one state give well-spread words for seeding.
uint64_t splitmix64(uint64_t& x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// Fills all four state words from splitmix64, so even a zero seed gives a non-zero xoshiro state.
Rng::Rng(uint64_t seed)
{
    for (uint64_t& s : s_)
        s = splitmix64(seed);
}

// One xoshiro256** step: scrambled output from s_[1], then the xor-shift state update; the order
// of the xors is part of the algorithm.
uint64_t Rng::next()
{
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// The top 53 bits scaled by 2^-53 give a double in [0, 1) with every value equally spaced.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

// Box-Muller: each pair of uniforms yields two normals; the sine one is kept in spare_ and
// returned by the next call, so the draw sequence depends on how many normals were taken before.
double Rng::normal()
{
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    double u1 = uniform();
    // log(0) would be infinite, so u1 is redrawn until strictly positive.
    while (u1 <= 0)
        u1 = uniform();
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2 * kPi * u2);
    has_spare_ = true;
    return r * std::cos(2 * kPi * u2);
}

namespace {

constexpr int N = Master::kSize;

// A smooth random field: a sum of a few plane waves of long wavelength, about -1 .. 1.
class SmoothField {
public:
    // Each wave takes three draws (angle, wavelength, phase) from the shared rng, so constructing
    // a field moves that generator on by 3 * waves values.
    SmoothField(Rng& rng, double min_wavelength, double max_wavelength, int waves = 4)
    {
        for (int i = 0; i < waves; ++i) {
            const double angle = rng.uniform(0, 2 * kPi);
            const double k = 2 * kPi / rng.uniform(min_wavelength, max_wavelength);
            waves_.push_back({k * std::cos(angle), k * std::sin(angle), rng.uniform(0, 2 * kPi)});
        }
    }
    double at(double x, double y) const
    {
        double v = 0;
        for (const Wave& w : waves_)
            v += std::sin(w.kx * x + w.ky * y + w.phase);
        // A sine of random phase has variance 1/2, so dividing the sum of n waves by sqrt(n/2)
        // gives roughly unit deviation whatever the wave count.
        return v / std::sqrt(static_cast<double>(waves_.size()) / 2.0);
    }

private:
    struct Wave {
        double kx, ky, phase;
    };
    std::vector<Wave> waves_;
};

// Ridge flow: orientation from singular points (cores +1/2, deltas -1/2) and a ridge period.
struct Flow {
    double theta0 = 0;
    std::vector<std::array<double, 2>> cores, deltas;
    double arch_amplitude = 0, arch_wavelength = 1;
    double period = 9;
    double period_variation = 0.5;

    // Each singular point adds half its polar angle, turning the orientation by +pi (core) or -pi
    // (delta) around it. The result is not wrapped; callers only use it modulo pi.
    double orientation(double x, double y) const
    {
        double t = theta0 + arch_amplitude * std::sin(2 * kPi * x / arch_wavelength);
        for (const auto& c : cores)
            t += 0.5 * std::atan2(y - c[1], x - c[0]);
        for (const auto& d : deltas)
            t -= 0.5 * std::atan2(y - d[1], x - d[0]);
        return t;
    }
};

// The draw order fixes the pattern for a seed: adding or moving a draw changes every finger made
// after it. Roughly 55% loops, 25% whorls, 20% arches.
Flow make_flow(uint64_t seed)
{
    Rng rng(seed);
    Flow f;
    const double kind = rng.uniform();
    const double cx = N / 2.0 + rng.uniform(-30, 30), cy = N / 2.0 + rng.uniform(-30, 30);
    f.theta0 = rng.uniform(-0.35, 0.35);
    // In a loop the delta lies 90..140 px below the core and 60..110 px to a random side.
    if (kind < 0.55) {  // loop: a core, a delta below and to one side
        f.cores.push_back({cx, cy});
        const double side = rng.uniform() < 0.5 ? -1 : 1;
        f.deltas.push_back({cx + side * rng.uniform(60, 110), cy + rng.uniform(90, 140)});
    } else if (kind < 0.8) {  // whorl: two cores, two deltas
        f.cores.push_back({cx - 8, cy - rng.uniform(6, 14)});
        f.cores.push_back({cx + 8, cy + rng.uniform(6, 14)});
        f.deltas.push_back({cx - rng.uniform(80, 120), cy + rng.uniform(90, 130)});
        f.deltas.push_back({cx + rng.uniform(80, 120), cy + rng.uniform(90, 130)});
    } else {  // arch
        // Arches have no singular points; their curvature comes only from the sinusoidal bend of
        // theta0 across x.
        f.theta0 = rng.uniform(-0.15, 0.15);
        f.arch_amplitude = rng.uniform(0.25, 0.45);
        f.arch_wavelength = rng.uniform(300, 420);
    }
    f.period = rng.uniform(8.2, 9.6);
    f.period_variation = rng.uniform(0.3, 0.7);
    return f;
}

// Gabor kernels for quantised orientations and periods, zero mean, scaled so that a ridge pattern
// of amplitude 1 that fits the kernel comes out with amplitude 1.
class GaborBank {
public:
    static constexpr int kRadius = 6;
    static constexpr int kSide = 2 * kRadius + 1;
    static constexpr int kAngles = 48;
    static constexpr double kMinPeriod = 7.0, kPeriodStep = 0.25;
    static constexpr int kPeriods = 17;  // 7.0 .. 11.0

    // Builds kAngles * kPeriods kernels of kSide x kSide once; kernel(a, p) addresses them in
    // angle-major order.
    GaborBank()
    {
        kernels_.resize(static_cast<std::size_t>(kAngles) * kPeriods * kSide * kSide);
        for (int a = 0; a < kAngles; ++a) {
            const double theta = kPi * a / kAngles;  // ridge direction
            const double nx = -std::sin(theta), ny = std::cos(theta);  // across the ridges
            for (int p = 0; p < kPeriods; ++p) {
                const double period = kMinPeriod + kPeriodStep * p;
                float* k = kernel(a, p);
                // An elongated Gaussian envelope, slightly longer along the ridge than across it,
                // under a cosine across the ridges.
                const double sigma_across = 0.5 * period, sigma_along = 0.55 * period;
                double sum = 0, count = 0;
                for (int v = -kRadius; v <= kRadius; ++v)
                    for (int u = -kRadius; u <= kRadius; ++u) {
                        const double across = u * nx + v * ny, along = u * ny - v * nx;
                        const double g = std::exp(-0.5 * (across * across / (sigma_across * sigma_across) +
                                                           along * along / (sigma_along * sigma_along)));
                        const double w = g * std::cos(2 * kPi * across / period);
                        k[(v + kRadius) * kSide + u + kRadius] = static_cast<float>(w);
                        sum += w;
                        ++count;
                    }
                // After the mean is removed, gain is the kernel's response to a unit cosine at its
                // own period and angle; dividing by it makes that response exactly 1.
                double gain = 0;
                for (int v = -kRadius; v <= kRadius; ++v)
                    for (int u = -kRadius; u <= kRadius; ++u) {
                        float& w = k[(v + kRadius) * kSide + u + kRadius];
                        w = static_cast<float>(w - sum / count);
                        const double across = u * nx + v * ny;
                        gain += w * std::cos(2 * kPi * across / period);
                    }
                for (int i = 0; i < kSide * kSide; ++i)
                    k[i] = static_cast<float>(k[i] / gain);
            }
        }
    }
    const float* kernel(int angle, int period) const
    {
        return &kernels_[(static_cast<std::size_t>(angle) * kPeriods + period) * kSide * kSide];
    }
    float* kernel(int angle, int period)
    {
        return &kernels_[(static_cast<std::size_t>(angle) * kPeriods + period) * kSide * kSide];
    }
    // Wraps theta into [0, pi) and rounds to the nearest of kAngles steps. Example: theta = -0.1
    // becomes 3.042, 46.47 steps, index 46; a value that rounds up to 48 wraps to 0.
    static int angle_index(double theta)
    {
        double t = std::fmod(theta, kPi);
        if (t < 0)
            t += kPi;
        return static_cast<int>(std::lround(t / kPi * kAngles)) % kAngles;
    }
    // Nearest quarter-pixel step from 7.0, clamped: period 9.0 gives index 8, anything above 11.0
    // gives 16.
    static int period_index(double period)
    {
        return std::clamp(static_cast<int>(std::lround((period - kMinPeriod) / kPeriodStep)), 0, kPeriods - 1);
    }

private:
    std::vector<float> kernels_;
};

// Built on first use and shared; a function-local static is initialised once even with concurrent
// callers.
const GaborBank& gabor_bank()
{
    static const GaborBank bank;
    return bank;
}

float bilinear(const std::vector<float>& f, double x, double y)
{
    // Clamping just below N - 1 keeps x0 + 1 and y0 + 1 inside the field, so points past the edge
    // take the edge value.
    x = std::clamp(x, 0.0, N - 1.001);
    y = std::clamp(y, 0.0, N - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int yy, int xx) { return f[static_cast<std::size_t>(yy) * N + xx]; };
    return static_cast<float>((at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) +
                              (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy);
}

}  // namespace

// Orientation and period are fixed per pixel first from the flow seed alone, so two detail seeds
// on one flow seed share the same ridge flow.
Master::Master(uint64_t flow_seed, uint64_t detail_seed)
    : ridge_(N * N), level_(N * N), pores_(N * N, 0.0f), theta_(N * N)
{
    const Flow flow = make_flow(flow_seed);
    // A separate generator for the period field, so changes to make_flow's draws and the period
    // field's draws do not share one stream.
    Rng flow_rng(flow_seed ^ 0x5151);
    const SmoothField period_field(flow_rng, 120, 260, 3);
    std::vector<int> angle_index(N * N), period_index(N * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * N + x;
            theta_[i] = static_cast<float>(flow.orientation(x, y));
            angle_index[i] = GaborBank::angle_index(theta_[i]);
            // The local period swings by period_variation around flow.period over a 120..260 px
            // wavelength field.
            period_index[i] = GaborBank::period_index(flow.period + flow.period_variation * period_field.at(x, y));
        }

    // Ridges grown from noise by repeated oriented filtering; where they end, split and bend is
    // set by the noise, so each detail seed gives its own ridge details on the same flow.
    Rng rng(detail_seed);
    // Starting noise; the filtering below grows it into ridges, so ridge ends and forks come from
    // these values.
    for (float& v : ridge_)
        v = static_cast<float>(rng.uniform(-1, 1));
    const GaborBank& bank = gabor_bank();
    constexpr int R = GaborBank::kRadius, S = GaborBank::kSide, P = N + 2 * R;
    std::vector<float> padded(static_cast<std::size_t>(P) * P);
    // Seven passes of filter, amplify by 1.6 and clamp to -1..1 push the field towards saturated
    // ridges and valleys that follow the local orientation and period.
    for (int iteration = 0; iteration < 7; ++iteration) {
        // The field with its edge pixels repeated R times around it.
        for (int y = 0; y < P; ++y)
            for (int x = 0; x < P; ++x)
                padded[static_cast<std::size_t>(y) * P + x] =
                    ridge_[static_cast<std::size_t>(std::clamp(y - R, 0, N - 1)) * N + std::clamp(x - R, 0, N - 1)];
        // Reading row y + v from column x of the padded field puts pixel (x, y) under the kernel
        // centre, since the padding shifts everything by R.
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * N + x;
                const float* k = bank.kernel(angle_index[i], period_index[i]);
                float acc = 0;
                for (int v = 0; v < S; ++v) {
                    const float* row = &padded[static_cast<std::size_t>(y + v) * P + x];
                    const float* krow = k + v * S;
                    for (int u = 0; u < S; ++u)
                        acc += krow[u] * row[u];
                }
                // Each pass reads only padded, a copy of the previous pass, so updating ridge_ in
                // place does not feed back within the pass.
                ridge_[i] = std::clamp(acc * 1.6f, -1.0f, 1.0f);
            }
    }

    // Ridge width varies slowly over the finger.
    const SmoothField width(rng, 40, 110, 4);
    // level_ is subtracted from ridge in depth(): where it is positive, ridges come out thinner
    // and valleys wider.
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            level_[static_cast<std::size_t>(y) * N + x] = static_cast<float>(0.18 * width.at(x, y));

    // Sweat pores: small openings on ridge tops, about one per 12 px of ridge.
    struct Pore {
        double x, y, radius, strength;
    };
    std::vector<Pore> pores;
    // One pore per 110 pixels of the whole field, sought with at most 40 tries per wanted pore;
    // fewer are placed when ridge tops are scarce.
    const int wanted = N * N / 110;
    for (int tries = 0; tries < wanted * 40 && static_cast<int>(pores.size()) < wanted; ++tries) {
        const double x = rng.uniform(2, N - 2), y = rng.uniform(2, N - 2);
        // Only points near a ridge top (filtered value at least 0.6) can take a pore.
        if (bilinear(ridge_, x, y) < 0.6)
            continue;
        bool near = false;
        for (const Pore& p : pores)
            if ((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) < 7.0 * 7.0) {
                near = true;
                break;
            }
        if (!near)
            pores.push_back({x, y, rng.uniform(0.9, 1.5), rng.uniform(0.5, 0.9)});
    }
    for (const Pore& p : pores) {
        // Each pore is a Gaussian dip drawn out to three radii; overlapping pores keep the larger
        // value, not the sum.
        const int r = static_cast<int>(std::ceil(3 * p.radius));
        for (int y = std::max(0, static_cast<int>(p.y) - r); y <= std::min(N - 1, static_cast<int>(p.y) + r); ++y)
            for (int x = std::max(0, static_cast<int>(p.x) - r); x <= std::min(N - 1, static_cast<int>(p.x) + r); ++x) {
                const double d2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
                float& v = pores_[static_cast<std::size_t>(y) * N + x];
                v = std::max(v, static_cast<float>(p.strength * std::exp(-0.5 * d2 / (p.radius * p.radius))));
            }
    }
}

double Master::depth(double x, double y, double pressure) const
{
    const double ridge = bilinear(ridge_, x, y);
    const double level = bilinear(level_, x, y);
    // Maps ridge height to contact depth with pressure raising every point. Example: ridge 1,
    // level 0, pressure 0 gives 1.3, clamped to 1; ridge -1 gives -0.3, clamped to 0.
    const double d = std::clamp(0.5 + 0.8 * (ridge - level + pressure), 0.0, 1.0);
    // A pore of strength s cuts the depth by the fraction s at its centre.
    return d * (1.0 - bilinear(pores_, x, y));
}

std::vector<float> impression(const Master& master, const Placement& p)
{
    // The placement seed alone chooses the distortion fields, so the same Placement always gives
    // the same impression.
    Rng rng(p.seed * 0x9E3779B97F4A7C15ull + 17);
    const SmoothField ex(rng, 160, 320, 3), ey(rng, 160, 320, 3);
    const double a = p.rotation_deg * kPi / 180, ca = std::cos(a), sa = std::sin(a);
    const double centre = Master::kSize / 2.0;
    std::vector<float> out(kPixels);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            // u, v are sensor coordinates centred on the middle of the pixel grid.
            const double u = c - (kColumns - 1) / 2.0, v = r - (kRows - 1) / 2.0;
            // Contact: an ellipse on the sensor with a soft edge.
            const double eu = (u - p.contact_dx) / (p.contact * 48), ev = (v - p.contact_dy) / (p.contact * 54);
            const double rho = std::sqrt(eu * eu + ev * ev);
            // Touch is full inside 87.5% of the ellipse radius and falls linearly to 0 at its
            // edge.
            const double touch = std::clamp((1.0 - rho) * 8.0, 0.0, 1.0);
            if (touch <= 0) {
                out[r * kColumns + c] = 0;
                continue;
            }
            // Sensor point rotated about the centre, shifted by dx, dy onto the master and bent by
            // the smooth distortion fields.
            const double x = centre + p.dx + ca * u - sa * v + p.distortion * ex.at(u, v);
            const double y = centre + p.dy + sa * u + ca * v + p.distortion * ey.at(u, v);
            const double depth = master.depth(x, y, p.pressure);
            // Even a valley under contact reads 0.22 of full depth; only pixels outside the
            // contact read 0.
            out[r * kColumns + c] = static_cast<float>(touch * (0.22 + 0.78 * depth));
        }
    return out;
}

namespace {

// Edge gain of a pixel the way the algorithm's calibration applies it (the last test wins).
constexpr uint16_t kEdgeGains[16] = {1258, 1116, 1059, 1034, 1044, 1078, 1146, 1317,
                                     1255, 1105, 1052, 1032, 1037, 1062, 1120, 1282};

// Rows are tested before columns, so in a corner the column gain overrides the row gain.
double edge_gain(int r, int c)
{
    double g = 1024;
    if (r < 4)
        g = kEdgeGains[r];
    if (r >= kRows - 4)
        g = kEdgeGains[4 + r - (kRows - 4)];
    if (c < 4)
        g = kEdgeGains[8 + c];
    if (c >= kColumns - 4)
        g = kEdgeGains[12 + c - (kColumns - 4)];
    return g / 1024.0;
}

constexpr double kFullSignal = 1800;  // counts of a ridge top pressing fully, in the sensor's middle
constexpr double kNoTouch = 0.01;     // contact depth below which the sensor sees nothing

// The glue block: its contact depth where it presses evenly, and by how much (as a fraction) its
// pressure may change from the centre to an edge.
constexpr double kGlueDepth = 0.55;
constexpr double kGlueTilt = 0.03;

// The level registers read the mean sample level L as kRegisterScale L + kRegisterOffset, with a
// little noise (deviation, 16-bit counts).
constexpr double kRegisterScale = 16, kRegisterOffset = 63, kRegisterNoise = 2;

// lround returns long, so the bounds are long too, as std::clamp needs one type.
uint16_t clamp12(double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 4095l)); }

// Index into Sensor::first_sample_errors of a pixel, or -1 for the pixels after the first samples.
int first_sample_index(int row, int column)
{
    // Row 0, the first two columns of each group of eight: column 9 gives 2 * 1 + 1 = 3; all other
    // pixels give -1.
    return row == 0 && column % 8 < 2 ? 2 * (column / 8) + column % 8 : -1;
}

}  // namespace

std::vector<float> glue_block(uint64_t seed)
{
    // The seed is xored with a constant so the same number used as a placement seed and a glue
    // seed gives unrelated streams.
    Rng rng(seed ^ 0x61DE'B10Cull);
    const double tilt_x = rng.uniform(-kGlueTilt, kGlueTilt), tilt_y = rng.uniform(-kGlueTilt, kGlueTilt);
    std::vector<float> out(kPixels);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            // u and v run from about -1 to 1 across the sensor, so each tilt changes the depth by
            // at most its fraction at the edges.
            const double u = (c - (kColumns - 1) / 2.0) / (kColumns / 2.0), v = (r - (kRows - 1) / 2.0) / (kRows / 2.0);
            out[r * kColumns + c] = static_cast<float>(kGlueDepth * (1 + tilt_x * u + tilt_y * v));
        }
    return out;
}

Sensor::Sensor(uint64_t seed) : background_(kPixels), seed_(seed)
{
    // Draw order (slopes, level, column offsets, pixel noise, first-sample errors) defines each
    // sensor; changing it changes every sensor's frames.
    Rng rng(seed);
    const double slope_x = rng.uniform(-0.6, 0.6), slope_y = rng.uniform(-0.6, 0.6);
    const double level = rng.uniform(2700, 3000);
    std::vector<double> column_offset(kColumns);
    for (double& o : column_offset)
        o = 8 * rng.normal();
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            background_[r * kColumns + c] =
                clamp12(level + slope_x * (c - 32) + slope_y * (r - 36) + column_offset[c] + 12 * rng.normal());
    // Large enough that the samples carry no usable image, small enough that they stay within
    // the 12 bits at every level a capture reaches.
    for (int& e : first_errors_) {
        // Each error is 250..750 counts in size with a random sign.
        const double size = rng.uniform(250, 750);
        e = static_cast<int>(std::lround(rng.uniform() < 0.5 ? -size : size));
    }
}

// Counts fall as contact rises. Example: a middle pixel of background 2850 with contact 0.5 reads
// 2850 - 900 = 1950.
double Sensor::level(int r, int c, double contact) const
{
    const int first = first_sample_index(r, c);
    double v = background_[r * kColumns + c] + (first < 0 ? 0 : first_errors_[first]);
    // The outer rows and columns see less of the contact; calibration's edge gains undo it.
    if (contact > kNoTouch)
        v -= kFullSignal * contact / edge_gain(r, c);
    return v;
}

std::vector<uint8_t> Sensor::capture(const std::vector<float>& contact, uint64_t seed, double noise) const
{
    // Mixing in the sensor seed makes one capture seed give different noise on different sensors.
    Rng rng(seed ^ (seed_ * 0x2545F4914F6CDD1Dull));
    // Extra noise on touched pixels adds in quadrature with the read noise, so deviations combine
    // as independent sources.
    const double touched_noise = std::sqrt(noise * noise + kReadNoise * kReadNoise);
    std::vector<uint16_t> s(kPixels);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const int i = r * kColumns + c;
            const double deviation = contact[i] > kNoTouch ? touched_noise : kReadNoise;
            // First-sample errors and edge gains come from level(); the noise is added before
            // clamping to 12 bits.
            s[i] = clamp12(level(r, c, contact[i]) + deviation * rng.normal());
        }
    return pack_frame(s);
}

std::array<uint16_t, FP_REGISTER_SAMPLES> Sensor::register_samples(const std::vector<float>& contact,
                                                                   uint64_t seed) const
{
    // The registers follow the mean noise-free level over all pixels, first-sample errors
    // included.
    double sum = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            sum += level(r, c, contact[r * kColumns + c]);
    const double mean = sum / kPixels;
    // An extra xor keeps this stream apart from capture()'s for the same seed.
    Rng rng(seed ^ (seed_ * 0x2545F4914F6CDD1Dull) ^ 0x1617ull);
    std::array<uint16_t, FP_REGISTER_SAMPLES> samples;
    for (uint16_t& sample : samples) {
        // Example: a mean level of 2850 reads 16 * 2850 + 63 = 45663, then gets noise of deviation
        // 2 and is clamped to 16 bits.
        const double value = kRegisterScale * mean + kRegisterOffset + kRegisterNoise * rng.normal();
        sample = static_cast<uint16_t>(std::clamp(std::lround(value), 0l, 65535l));
    }
    return samples;
}

std::vector<uint8_t> Sensor::adjust_image() const
{
    // Empty sensor, fixed seed and no extra noise: the same frame on every call for one sensor,
    // carrying read noise only.
    return capture(std::vector<float>(kPixels, 0.0f), 0xAD1u, 0);
}

// Samples come in column order and are reordered into readout order, then packed two per three
// bytes; the count is assumed to be a whole number of readout rows.
std::vector<uint8_t> pack_frame(const std::vector<uint16_t>& columns)
{
    std::vector<uint16_t> readout(columns.size());
    fp_columns_to_readout(columns.data(), readout.data(), columns.size() / FP_READOUT_ROW);
    std::vector<uint8_t> raw(FP_RAW_BYTES(columns.size()));
    fp_pack12(readout.data(), raw.data(), readout.size());
    return raw;
}

std::vector<uint8_t> contact_image(const std::vector<float>& contact)
{
    std::vector<uint8_t> img(contact.size());
    // Full contact maps to black and no contact to white, so ridges show dark.
    for (std::size_t i = 0; i < contact.size(); ++i)
        img[i] = static_cast<uint8_t>(std::lround(255 * (1 - std::clamp(contact[i], 0.0f, 1.0f))));
    return img;
}

std::vector<uint8_t> frame_image(const std::vector<uint8_t>& raw)
{
    // Inverse of pack_frame: 12-bit packing stores two samples in three bytes.
    const std::size_t samples = raw.size() * 2 / 3;
    std::vector<uint16_t> readout(samples), columns(samples);
    fp_unpack12(raw.data(), readout.data(), samples);
    fp_readout_to_columns(readout.data(), columns.data(), samples / FP_READOUT_ROW);
    std::vector<uint8_t> img(samples);
    for (std::size_t i = 0; i < samples; ++i)
        img[i] = static_cast<uint8_t>(columns[i] / 16);
    return img;
}

std::vector<uint8_t> bmp8(const uint8_t* pixels, int width, int height)
{
    // BMP rows are padded to a multiple of four bytes.
    const int stride = (width + 3) / 4 * 4;
    // 1078 bytes precede the pixels: 14 of file header, 40 of info header and a 256-entry, 4-byte
    // palette.
    const uint32_t size = 1078 + static_cast<uint32_t>(stride) * height;
    std::vector<uint8_t> b(size, 0);
    auto u16 = [&](std::size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto u32 = [&](std::size_t at, uint32_t v) {
        u16(at, v & 0xFFFF);
        u16(at + 2, v >> 16);
    };
    b[0] = 'B';
    b[1] = 'M';
    u32(2, size);
    u32(10, 1078);
    u32(14, 40);
    u32(18, static_cast<uint32_t>(width));
    u32(22, static_cast<uint32_t>(height));
    u16(26, 1);
    u16(28, 8);
    // Grey palette: index i shows as grey level i, with the fourth byte left zero.
    for (int i = 0; i < 256; ++i) {
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
    }
    // A positive height in the header means bottom-up rows, so input row r goes to row height - 1
    // - r.
    for (int r = 0; r < height; ++r)
        std::copy(pixels + static_cast<std::size_t>(r) * width, pixels + static_cast<std::size_t>(r + 1) * width,
                  b.begin() + 1078 + static_cast<std::size_t>(height - 1 - r) * stride);
    return b;
}

bool write_bmp8(const std::string& path, const uint8_t* pixels, int width, int height)
{
    const std::vector<uint8_t> b = bmp8(pixels, width, height);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // False when the file could not be opened or the write failed; the stream's state carries
    // both.
    return static_cast<bool>(out);
}

}  // namespace fingers
