/* The check-pair section of the shared layout header must compile as C11 (the firmware and the
 * simulated sensor include it); these wrappers let the test compare the C build with C++. */
#include "fp_formats.h"

int fp_check_bytes_valid_c(const uint8_t *check)
{
    return fp_check_bytes_valid(check);
}

void fp_check_bytes_make_c(uint8_t first0, uint8_t first1, uint8_t *check)
{
    fp_check_bytes_make(first0, first1, check);
}
