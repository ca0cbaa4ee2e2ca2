#!/usr/bin/env bash
# Builds the Release configuration incrementally and runs the program; options pass through.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_TESTS=OFF >/dev/null
cmake --build "$build" --target sirdal -j "$jobs"
exec "$build/sirdal" "$@"
