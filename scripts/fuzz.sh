#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (clang 14 cannot parse libstdc++ 12's <expected>)
# and runs each for the given seconds (default 60). Not part of the test command.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh"
seconds=${1:-60}
build="$root/build/fuzz"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTALVOR_FUZZ=ON -DTALVOR_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined" >/dev/null
cmake --build "$build" -j "$jobs"
mapfile -t targets < <(find "$build/fuzz" -type f -name '*_fuzz' -perm -u+x | sort)
for t in "${targets[@]}"; do
  corpus="$build/corpus/$(basename "$t")"
  mkdir -p "$corpus"
  echo "fuzz: $(basename "$t") for ${seconds}s"
  "$t" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -3
done
