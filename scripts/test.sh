#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UndefinedBehaviorSanitizer) incrementally and
# runs every test through ctest, then the browser tests, the lock-annotation check and the
# concurrency tests under ThreadSanitizer. The test build and a build of the delivered program
# turn every warning into an error, so the code stays free of warnings in both. A failing step
# ends the script with one line that names the step and its cause; the exit status is non-zero.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$root/build/test"
# The browser's and the window test's packages too, so that one run asks apt at most once.
step "install packages" -- "$root/scripts/install-deps.sh" build browser test
step configure 'Could NOT find' 'CMake Error' -- \
  quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTALVOR_SANITIZE=ON -DTALVOR_TESTS=ON -DTALVOR_BENCH=ON \
  -DTALVOR_CHANNEL=dev -DTALVOR_WERROR=ON -DTALVOR_SHARED=ON
step build ' error: ' 'error:' 'FAILED: ' -- cmake --build "$build" -j "$jobs"
# The delivered program as run.sh builds it (Release, optimised across the libraries at the
# link), with every warning an error: warnings that only its optimiser sees cannot creep in
# unseen. A folder of its own keeps run.sh's configuration as it is; ccache serves the compiles.
release="$root/build/release-werror"
step "configure release" 'Could NOT find' 'CMake Error' -- \
  quietly cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_TESTS=OFF \
  -DTALVOR_CHANNEL=kunde -DTALVOR_WERROR=ON
step "release build" ' error: ' 'error:' 'FAILED: ' -- \
  cmake --build "$release" --target sirdal -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# No test reaches beyond loopback: every program started and every server built with the
# process environment searches devices on this loopback adapter only.
export TALVOR_TEST_ADAPTER="${TALVOR_TEST_ADAPTER:-127.62.0.1/24}"
# Nor do the update check and the portal: their servers are a loopback port that refuses.
export DRAVO_UPDATE_BASIS="${DRAVO_UPDATE_BASIS:-https://127.0.0.1:9/}"
export TALVOR_PORTAL_BASIS="${TALVOR_PORTAL_BASIS:-https://127.0.0.1:9/api/v1}"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step tests 'tests failed out of' -- ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
step "browser tests" '(^# |ℹ )fail [1-9]' -- "$root/scripts/browser-test.sh" "$build/sirdal"
step "lock annotations" ' error: ' -- "$root/scripts/thread-safety.sh"
step "ThreadSanitizer tests" -- "$root/scripts/tsan.sh"
