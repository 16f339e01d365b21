#!/usr/bin/env bash
# Fuzzes one parser of outside input for longer than the test suite's regression run: builds the
# fuzz targets with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) in
# build/fuzz and runs one of them from its seed corpus.
#
#   tools/fuzz.sh <name> [seconds]
#
# <name>: project, elfexport, formatted_dat, leb128, bmp, probe_replies, module_replies,
# module_drive_replies, key_replies, section_file, isp_replies, ini, chip_list, template_store,
# wbf_sample, sqiwriter, cmdbench_command or bench (see fuzz/README.md); seconds default to 600.
# Inputs that reach new code go to build/fuzz/found/<name>, failing ones to
# build/fuzz/crashes/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: tools/fuzz.sh <name> [seconds]}
seconds=${2:-600}
tools/setup.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DTOOLKIT_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "fuzz_$name"
mkdir -p "build/fuzz/found/$name" "build/fuzz/crashes/$name"
exec "build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="build/fuzz/crashes/$name/" \
  "build/fuzz/found/$name" "build/fuzz/fuzz/corpus/$name"
