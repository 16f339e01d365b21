/* The proof program switch.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_switch_main
#include "switch.c"

const uint32_t switch_result_words = sizeof switch_result / sizeof switch_result[0];
