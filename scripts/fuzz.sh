#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (clang 14 cannot parse libstdc++ 12's <expected>)
# and runs each for the given seconds (default 60), from the small corpus of valid inputs kept in
# the tree (fuzz/seeds/NAME_fuzz/, read only) and the run's own corpus in the build folder, into
# which new inputs go. Not part of the test command.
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
# A sanitizer's "runtime error" does not stop the run (UBSan goes on after it), so each run's
# whole output is searched for one; a crash fails through the run's own status.
failed=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  log="$build/$name.log"
  echo "fuzz: $name for ${seconds}s"
  status=0
  seeds=("$root/fuzz/seeds/$name")
  [ -d "${seeds[0]}" ] || seeds=()
  "$t" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/$name-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  tail -3 "$log"
  if grep -q "runtime error" "$log"; then
    echo "fuzz: $name: sanitizer findings (whole output in $log):" >&2
    grep "runtime error" "$log" | sort -u | head -20 >&2
    failed=1
  fi
  if [ "$status" != 0 ]; then
    echo "fuzz: $name ended with status $status (whole output in $log)" >&2
    failed=1
  fi
done
exit "$failed"
