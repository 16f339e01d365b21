/* The proof program bits.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_bits_main
#include "bits.c"

const uint32_t bits_result_words = sizeof bits_result / sizeof bits_result[0];
