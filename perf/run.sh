#!/usr/bin/env bash
# Runs the benchmarks: generates two ARC C programs of our own (about 130,000 and 1.3 million
# instructions), builds them with Debian's ARC gcc, and runs every job on both beside the ARC
# binutils (and gdb's full load of the program, where gdb is installed: the row then says
# "failed" for the tool otherwise). Needs gcc-arc-linux-gnu and binutils-arc-linux-gnu. Not part
# of the tests.
#
#   perf/run.sh [BUILD_DIR]        (default build/normal; built here if needed)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(realpath -m "${1:-$root/build/normal}")  # the compiles run in the sources' folder
for tool in gcc objdump readelf objcopy addr2line; do
  command -v "arc-linux-gnu-$tool" >/dev/null || { echo "perf/run.sh: arc-linux-gnu-$tool not found" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
        -DCMAKE_C_FLAGS_RELEASE=-O2
fi
cmake --build "$build" --target perf_bench

work=$build/perf/programs
jobs=$(nproc)

# program <name> <units> <functions per unit>
program() {
  local dir=$work/$1
  if [ -f "$dir/p.elf" ] && [ "$(cat "$dir/manifest.txt" 2>/dev/null)" = "$(printf 'units %d\nfunctions %d' "$2" "$3")" ]; then
    return
  fi
  rm -rf "$dir"
  python3 "$root/perf/gen_program.py" "$dir/src" "$2" "$3"
  mkdir -p "$dir/obj"
  # The flags of the committed test programs (tests/fixtures/arc/build.sh).
  (cd "$dir/src" && ls ./*.c | xargs -P "$jobs" -I{} sh -c \
    'arc-linux-gnu-gcc -mcpu=arc700 -gdwarf-2 -gstrict-dwarf -gno-as-loc-support -nostdlib -O0 -c "$1" -o "$2/obj/$(basename "$1" .c).o"' \
    _ {} "$dir")
  arc-linux-gnu-gcc -mcpu=arc700 -nostdlib -Wl,--build-id=none -Wl,-z,max-page-size=4 -Wl,-z,common-page-size=4 \
    -T "$root/tests/fixtures/arc/src/ram.ld" "$dir"/obj/*.o -o "$dir/p.elf"
  cp "$dir/src/manifest.txt" "$dir/manifest.txt"
  rm -rf "$dir/obj"
}

echo "== generating and building the programs in $work"
program small 60 13
program large 600 13
for p in small large; do
  printf '%s: %s bytes, %s instructions\n' "$p" "$(stat -c %s "$work/$p/p.elf")" \
    "$(arc-linux-gnu-objdump -d "$work/$p/p.elf" | grep -c '^[0-9a-f]*:')"
done
echo "== benchmarks (one run each; CPU times; ratio = the tool's time / ours)"
"$build/perf/perf_bench" "$work/small" "$work/large"
cmake --build "$build" --target burn_bench && "$build/targetctl/tests/burn_bench"
cmake --build "$build" --target poll_bench && "$build/perf/poll_bench"
