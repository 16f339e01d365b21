/* The shared layout header must compile as C11 (the firmware includes it). */
#include "fp_formats.h"

_Static_assert(FP_RAW_IMAGE_BYTES == 6912, "FpRawImage");
_Static_assert(FP_ADJUST_IMAGE_BYTES == 6912, "AdjustImage");
_Static_assert(FP_ADJDATA0_BYTES == 6932, "AdjData0");
_Static_assert(FP_ADJDATA1_BYTES == 6936 && FP_ADJDATA1_CHECK_OFFSET == 6932, "AdjData1");
_Static_assert(FP_SENSOR_SAMPLE_BYTES == 13828 && FP_SENSOR_SAMPLE_ADJUST_OFFSET == 6916, "SensorSample");
_Static_assert(FP_GRAY_IMAGE_BYTES == 4608, "FpGrayImage");
_Static_assert(FP_TEMPLATE_BYTES == 640000 && FP_SLOT_BYTES == 6400, "FpTemplate");
_Static_assert(FP_SLOT_RECORDS_SHORT(FP_RECORD_SHORTS_NARROW) == 40, "slot records");

/* Unpacks through the C build of the header, so the test can compare with the C++ build. */
void fp_formats_c_unpack(const uint8_t *packed, uint16_t *out, size_t samples)
{
    fp_unpack12(packed, out, samples);
}

void fp_formats_c_to_columns(const uint16_t *in, uint16_t *out, size_t rows)
{
    fp_readout_to_columns(in, out, rows);
}
