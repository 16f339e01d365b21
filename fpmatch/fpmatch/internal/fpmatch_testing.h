// Test hooks of FpMatch, reachable only through the static library `fpmatch_static` (the shared
// library does not export them). Tests of any folder that uses FpMatch link that library and
// start each case from a clean configuration.
#pragma once

// Restores the configuration FpMatch has at load and frees the stored frames and defect list.
void fpm_reset_for_tests();

// Makes the next work-buffer allocation reported with `error` (an error number of FpMatch) fail,
// once. 0 cancels a pending request.
void fpm_fail_next_allocation(int error);
