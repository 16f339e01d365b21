// The entry of libtoolkit_bench.so, which the device bus loads when TOOLKIT_DEVICES=sim: the bench
// of the settings in the environment, made at the first call and kept as long as the process
// runs (its devices hold their files until the process ends).
#include "bench/bench.h"
#include "devices/bench_library.h"
#include "platform/export.h"

extern "C" TK_EXPORT devices::Backend* toolkit_bench_backend() {
  static bench::Bench* const bench = new bench::Bench(bench::settings_from_environment());
  return &bench->bus();
}
