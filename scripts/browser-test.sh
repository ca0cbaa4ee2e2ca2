#!/usr/bin/env bash
# Runs the browser tests of the web application in headless chromium: chromium (and npm, where
# none is on the PATH) come from install-deps.sh, the test's npm packages from the lockfile when
# missing. The program under test is build/test/sirdal unless a path is given; its tests are
# skipped when it is not built. A failing step ends the script with one line that names the step
# and its cause; the exit status is non-zero.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dir="$root/tests/browser"

# Absolute, since the tests run in their own folder.
TALVOR_SIRDAL=$(realpath -m -- "${1:-${TALVOR_SIRDAL:-$root/build/test/sirdal}}")
export TALVOR_SIRDAL
# No test reaches beyond loopback: every program started and every server built with the
# process environment searches devices on this loopback adapter only.
export TALVOR_TEST_ADAPTER="${TALVOR_TEST_ADAPTER:-127.62.0.1/24}"
# Nor do the update check and the portal: their servers are a loopback port that refuses.
export DRAVO_UPDATE_BASIS="${DRAVO_UPDATE_BASIS:-https://127.0.0.1:9/}"
export TALVOR_PORTAL_BASIS="${TALVOR_PORTAL_BASIS:-https://127.0.0.1:9/api/v1}"
step "install packages" -- "$root/scripts/install-deps.sh" browser
cd "$dir"
# The Node.js that runs the tests, named in the output. The suite keeps to Node.js 18.19 (Debian
# 12 ships 18.20): the runner's --test-concurrency and the recursive directory listing need it.
nodeFehlt() {
  echo "$(basename "$0"): step \"Node.js\" failed (exit 1): $*" >&2
  exit 1
}
node=$(command -v node) || nodeFehlt "no node on the PATH"
version=$(node --version)
echo "browser-test.sh: Node.js $version ($node)"
IFS=. read -r major minor _ <<<"${version#v}"
if [ "$major" -lt 18 ] || { [ "$major" -eq 18 ] && [ "$minor" -lt 19 ]; }; then
  nodeFehlt "Node.js $version is older than 18.19, which the browser tests need"
fi
if [ ! -d node_modules/playwright-core ]; then
  step "npm ci" '^npm (ERR!|error)( [^ ]+){3,}' -- npm ci --no-audit --no-fund
fi
# The files run in parallel, at most four at once: more make the hand-over timings between
# tabs unreliable on a busy machine.
step "node --test" '(^# |ℹ )fail [1-9]' -- node --test --test-concurrency="$((jobs < 4 ? jobs : 4))" .
