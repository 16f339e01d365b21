/* The proof program sort.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_sort_main
#include "sort.c"

const uint32_t sort_result_words = sizeof sort_result / sizeof sort_result[0];
