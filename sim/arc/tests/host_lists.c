/* The proof program lists.c built for the host, main renamed, to give the results the simulated
   core must reach. */
#define main proof_lists_main
#include "lists.c"

const uint32_t lists_result_words = sizeof lists_result / sizeof lists_result[0];
