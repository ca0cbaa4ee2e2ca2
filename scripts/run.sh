#!/usr/bin/env bash
# Builds the delivered program (Release, channel "kunde") incrementally and runs it; options
# pass through.
# A failing step ends the script with one line that names the step and its cause.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$root/build/release"
step "install packages" -- "$root/scripts/install-deps.sh"
step configure 'Could NOT find' 'CMake Error' -- \
  quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_TESTS=OFF \
  -DTALVOR_CHANNEL=kunde
step build ' error: ' 'error:' 'FAILED: ' -- cmake --build "$build" --target sirdal -j "$jobs"
exec "$build/sirdal" "$@"
