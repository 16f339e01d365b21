// Keypoint extraction: pad, detect, orient, describe. The stages run in this order from
// extract_keypoints().
#pragma once

#include <cstdint>
#include <vector>

namespace fpm {

// A detector point: kind (64 or 128), position in the padded image, and its response (after
// orient(), its orientation 0..179).
struct DetectorPoint {
    int32_t kind, x, y, value;
};

// Copies the 8-bit image into the middle of a padded image (config().border on every side),
// filling the border with the nearest image pixel.
void pad_image(const uint8_t* image, uint8_t* padded);

// Blob detector on the padded image. 0 or an error number.
int detect(const uint8_t* padded, std::vector<DetectorPoint>& points);

// Orientation 0..179 of each point, from the gradient structure around it. 0 or an error number.
int orient(const uint8_t* padded, std::vector<DetectorPoint>& points);

// One orientation from the window sums (exposed for the table of cases).
int32_t orientation_from_sums(int64_t sxy, int64_t d);

// Descriptor records of the points into the feature buffer.
void describe(const uint8_t* padded, const std::vector<DetectorPoint>& points, uint8_t* features);

// Pad, detect, orient, describe: the records of an 8-bit image into the feature buffer.
// 0 or an error number.
int extract_keypoints(const uint8_t* image, uint8_t* features);

}  // namespace fpm
