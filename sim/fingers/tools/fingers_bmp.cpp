// Writes synthetic fingers as BMP files, to look at what the generator makes and what FpMatch
// sees of it.
//
//   fingers_bmp FOLDER [FLOW-SEED [DETAIL-SEED [IMPRESSIONS]]]    (--help tells more)
//
// For each impression n (placed on a ring around the patch centre, turned a little): n_contact.bmp
// (the finger's contact), n_frame.bmp (the packed frame's samples / 16, in column order) and
// n_image.bmp (FpMatch's 8-bit image with SensorBench's settings); adjust.bmp is the empty-sensor
// frame, and master.bmp the whole patch the impressions are taken from.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "fingers/fingers.h"
#include "fpmatch/fpmatch.h"
#include "platform/command_line.h"

namespace {

using platform::cli::Text;

// Builds the usage text: the tool's name, an English and a Chinese description, and four
// positional arguments of which only FOLDER is required.
platform::cli::Usage usage()
{
    return {"fingers_bmp",
            {"Writes synthetic fingers as BMP files into FOLDER: for each impression n,\nn_contact.bmp (the finger's "
             "contact), n_frame.bmp (the sensor frame)\nand n_image.bmp (FpMatch's image with SensorBench's "
             "settings);\nadjust.bmp, the empty-sensor frame; master.bmp, the whole patch.",
             "把合成手指写成BMP文件放进FOLDER：每次按压n写\nn_contact.bmp（手指接触）、n_frame.bmp（传感器帧）和 "
             "n_image.bmp（用SensorBench的设置得到的FpMatch图像）；\nadjust.bmp 是空传感器帧，master.bmp 是整块指纹。"},
            {},
            {{"FOLDER", true, {"an existing folder for the files", "存放文件的已有文件夹"}},
             {"FLOW-SEED", false, {"seed of the ridge flow, a whole number (default 1)", "纹线走向的种子，整数（默认1）"}},
             {"DETAIL-SEED", false, {"seed of the ridge details, a whole number (default 1)", "纹线细节的种子，整数（默认1）"}},
             {"IMPRESSIONS", false, {"how many impressions, 1 to 100 (default 4)", "按压次数，1到100（默认4）"}}},
            {}};
}

// The {} is filled with the FOLDER argument when any write fails.
const Text kCannotWrite{"cannot write the files in {}", "无法在 {} 中写入文件"};

}  // namespace

int main(int argc, char** argv)
{
    platform::cli::CommandLine line(usage(), std::cout, std::cerr);
    // Stops with the command line's status when parsing stops or FOLDER is not an existing folder.
    if (!line.parse(argc, argv) || !line.existing_folder(line.argument(0)))
        return line.status();
    // Each number is parsed only if the one before it succeeded, so parsing stops at the first bad
    // argument; a missing argument takes its default text ("1", "1", "4").
    const auto flow = line.number("FLOW-SEED", line.argument(1, "1"), 0, UINT64_MAX);
    const auto detail = flow ? line.number("DETAIL-SEED", line.argument(2, "1"), 0, UINT64_MAX) : std::nullopt;
    const auto count = detail ? line.number("IMPRESSIONS", line.argument(3, "4"), 1, 100) : std::nullopt;
    if (!count)
        return line.status();
    // The trailing slash lets each file name be appended directly.
    const std::string folder = line.argument(0) + "/";
    return platform::cli::run_guarded("fingers_bmp", std::cerr, [&] {
        const fingers::Master master(*flow, *detail);
        constexpr int side = fingers::Master::kSize;
        std::vector<uint8_t> patch(side * side);
        // Depth maps to grey as 255 × (1 − depth): depth 0 is white, depth 1 black, and 0.25 gives
        // lround(191.25) = 191.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                patch[y * side + x] = static_cast<uint8_t>(std::lround(255 * (1 - master.depth(x, y, 0))));
        // Each write runs before `&& ok`, so one failed file does not skip the rest; ok only
        // records that some write failed.
        bool ok = fingers::write_bmp8(folder + "master.bmp", patch.data(), side, side);
        const fingers::Sensor sensor(7);
        const std::vector<uint8_t> adjust = sensor.adjust_image();
        ok = fingers::write_bmp8(folder + "adjust.bmp", fingers::frame_image(adjust).data(), fingers::kColumns,
                                 fingers::kRows) && ok;

        // SensorBench's set-up.
        rud_fps_set_template(10, 8, 99, 0);
        // These calls run once, before the loop, so every impression is converted under the same
        // settings.
        rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
        rud_fps_saveadjust(adjust.data());
        const std::vector<uint8_t> no_gain(6912, 0xFF);
        rud_fps_saveadjust2(no_gain.data(), 0, nullptr);

        for (int n = 0; n < static_cast<int>(*count); ++n) {
            fingers::Placement p;
            const double a = n * 2.4;
            // Impression 1 is centred; the others lie on a ring of radius 18 at 2.4n radians, e.g.
            // n = 1 gives dx ≈ −13.3, dy ≈ 12.2.
            p.dx = n == 0 ? 0 : 18 * std::cos(a);
            p.dy = n == 0 ? 0 : 18 * std::sin(a);
            // Cycles −5°, 0°, +5° with n.
            p.rotation_deg = n % 3 * 5.0 - 5.0;
            p.seed = 100 + n;
            const std::vector<float> contact = fingers::impression(master, p);
            const std::vector<uint8_t> raw = sensor.capture(contact, p.seed, p.noise);
            std::vector<uint8_t> image(fingers::kPixels);
            // The image file is written only when this conversion returns 0.
            const int converted = rud_fps_image_16bit8(raw.data(), image.data(), 0);
            const std::string prefix = folder + std::to_string(n + 1);
            ok = fingers::write_bmp8(prefix + "_contact.bmp", fingers::contact_image(contact).data(),
                                     fingers::kColumns, fingers::kRows) && ok;
            ok = fingers::write_bmp8(prefix + "_frame.bmp", fingers::frame_image(raw).data(), fingers::kColumns,
                                     fingers::kRows) && ok;
            if (converted == 0)
                ok = fingers::write_bmp8(prefix + "_image.bmp", image.data(), fingers::kColumns, fingers::kRows) && ok;
            int size = 0;
            std::vector<uint8_t> features(6400);
            const int extracted = ExtractFinger(raw.data(), 64, 72, features.data(), &size);
            // "records" is the first two feature bytes read little-endian as a signed 16-bit
            // number.
            std::printf("%d: dx %.1f dy %.1f rot %.0f: JudgeFinger %d, ExtractFinger %d, records %d\n", n + 1, p.dx,
                        p.dy, p.rotation_deg, JudgeFinger(64, 72, raw.data()), extracted,
                        static_cast<int16_t>(features[0] | features[1] << 8));
        }
        // One message for all failed writes, after every impression has been tried.
        if (!ok)
            return line.fail(platform::cli::fill(kCannotWrite, {line.argument(0)}));
        return platform::cli::kExitDone;
    });
}
