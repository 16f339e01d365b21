// Frames: unpacking, calibration against the stored empty-sensor frame, defect repair and the
// three conversions to 8 bits.
#pragma once

#include <cstdint>

namespace fpm {

// Unpacks config().pixels samples; `reordered` puts RA5131A rows into column order and repairs
// row 0.
void unpack(const uint8_t* raw, uint16_t* out, bool reordered);

// RA5131A row-0 repair of a frame in column order.
void repair_row0(uint16_t* frame, uint32_t columns);

// Types 11 and 12: undo the sensor's scrambling of a plainly unpacked frame. `row_words` holds
// one word per row (type 11).
void unscramble(uint16_t* frame, uint16_t* row_words);

// Calibrates a raw frame into `out` (config().pixels values, 4095 = empty). 0 or an error number.
int calibrate(const uint8_t* raw, uint16_t* out);

// Replaces listed defective pixels by the mean of their unlisted neighbours. 0 or 86.
int repair_defects(uint16_t* image);

void convert_fixed(const uint16_t* image, uint8_t* out, uint32_t pixels);
void convert_shift(const uint16_t* image, uint8_t* out, uint32_t pixels);
void convert_stretched(const uint16_t* image, uint8_t* out, uint32_t pixels);

// The conversion the cut method chooses (stretched for 0..8, fixed above).
void convert_by_cut_method(const uint16_t* image, uint8_t* out);

}  // namespace fpm
