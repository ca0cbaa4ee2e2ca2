#!/usr/bin/env bash
# Runs the browser tests of the web application in headless chromium: installs chromium (apt)
# and the test's npm packages (from the lockfile) when missing. The program under test is
# build/test/sirdal unless a path is given; its tests are skipped when it is not built.
# Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dir="$root/tests/browser"

if ! command -v chromium >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
fi
if ! command -v npm >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null
fi
if [ ! -d "$dir/node_modules/playwright-core" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --silent)
fi

export TALVOR_SIRDAL="${1:-${TALVOR_SIRDAL:-$root/build/test/sirdal}}"
cd "$dir"
node --test --test-concurrency=1 .
