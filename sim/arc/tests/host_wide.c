/* The proof program wide.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_wide_main
#include "wide.c"

const uint32_t wide_result_words = sizeof wide_result / sizeof wide_result[0];
