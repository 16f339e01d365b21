/* The proof program arith.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_arith_main
#include "arith.c"

const uint32_t arith_result_words = sizeof arith_result / sizeof arith_result[0];
