// Writes synthetic fingers as BMP files, to look at what the generator makes and what FpMatch
// sees of it.
//
//   fingers_bmp <folder> [flow-seed detail-seed [impressions]]
//
// For each impression n (placed on a ring around the patch centre, turned a little): n_contact.bmp
// (the finger's contact), n_frame.bmp (the packed frame's samples / 16, in column order) and
// n_image.bmp (FpMatch's 8-bit image with SensorBench's settings); adjust.bmp is the empty-sensor
// frame, and master.bmp the whole patch the impressions are taken from.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fingers/fingers.h"
#include "fpmatch/fpmatch.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <folder> [flow-seed detail-seed [impressions]]\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const uint64_t flow = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1;
    const uint64_t detail = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 1;
    const int count = argc > 4 ? std::atoi(argv[4]) : 4;

    const fingers::Master master(flow, detail);
    constexpr int side = fingers::Master::kSize;
    std::vector<uint8_t> patch(side * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            patch[y * side + x] = static_cast<uint8_t>(std::lround(255 * (1 - master.depth(x, y, 0))));
    bool ok = fingers::write_bmp8(folder + "master.bmp", patch.data(), side, side);
    const fingers::Sensor sensor(7);
    const std::vector<uint8_t> adjust = sensor.adjust_image();
    ok = fingers::write_bmp8(folder + "adjust.bmp", fingers::frame_image(adjust).data(), fingers::kColumns,
                                  fingers::kRows);

    // SensorBench's set-up.
    rud_fps_set_template(10, 8, 99, 0);
    rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
    rud_fps_saveadjust(adjust.data());
    const std::vector<uint8_t> no_gain(6912, 0xFF);
    rud_fps_saveadjust2(no_gain.data(), 0, nullptr);

    for (int n = 0; n < count; ++n) {
        fingers::Placement p;
        const double a = n * 2.4;
        p.dx = n == 0 ? 0 : 18 * std::cos(a);
        p.dy = n == 0 ? 0 : 18 * std::sin(a);
        p.rotation_deg = n % 3 * 5.0 - 5.0;
        p.seed = 100 + n;
        const std::vector<float> contact = fingers::impression(master, p);
        const std::vector<uint8_t> raw = sensor.capture(contact, p.seed, p.noise);
        std::vector<uint8_t> image(fingers::kPixels);
        const int converted = rud_fps_image_16bit8(raw.data(), image.data(), 0);
        const std::string prefix = folder + std::to_string(n + 1);
        ok = fingers::write_bmp8(prefix + "_contact.bmp", fingers::contact_image(contact).data(), fingers::kColumns,
                                 fingers::kRows) && ok;
        ok = fingers::write_bmp8(prefix + "_frame.bmp", fingers::frame_image(raw).data(), fingers::kColumns,
                                 fingers::kRows) && ok;
        if (converted == 0)
            ok = fingers::write_bmp8(prefix + "_image.bmp", image.data(), fingers::kColumns, fingers::kRows) && ok;
        int size = 0;
        std::vector<uint8_t> features(6400);
        const int extracted = ExtractFinger(raw.data(), 64, 72, features.data(), &size);
        std::printf("%d: dx %.1f dy %.1f rot %.0f: JudgeFinger %d, ExtractFinger %d, records %d\n", n + 1, p.dx, p.dy,
                    p.rotation_deg, JudgeFinger(64, 72, raw.data()), extracted,
                    static_cast<int16_t>(features[0] | features[1] << 8));
    }
    if (!ok) {
        std::fprintf(stderr, "could not write the files in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
