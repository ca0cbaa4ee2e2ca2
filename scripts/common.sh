# Shared by run.sh and test.sh: the clone's root, the build jobs (TALVOR_JOBS, else every
# core), a ccache set-up that lets a fresh clone hit the cache of an earlier one, and `step`.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
jobs=${TALVOR_JOBS:-$(nproc)}

# quietly COMMAND...: the command without its standard output (its errors stay).
quietly() {
  "$@" >/dev/null
}

# step NAME [PATTERN...] -- COMMAND...
# Runs one step; its output (standard error merged in) is shown as it comes and kept. When the
# command fails, the script ends with one line that names the step and the cause. The cause is
# the failure line of a script that this step ran, else the first line that matches the first
# of the extended regular expressions that matches at all, else the last non-blank line. A
# cause that ends in ":" takes the indented lines that follow it (as CMake writes its errors).
step() {
  local name=$1 patterns=() out rc=0
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    patterns+=("$1")
    shift
  done
  shift
  out=$(mktemp)
  if "$@" 2>&1 | tee "$out"; then
    rm -f "$out"
    return 0
  else
    rc=${PIPESTATUS[0]}
  fi
  local n="" p
  n=$(grep -nE '^[a-z0-9-]+\.sh: step ".*" failed' "$out" | tail -n1 | cut -d: -f1 || true)
  for p in "${patterns[@]}"; do
    [ -n "$n" ] && break
    n=$(grep -nE -m1 -- "$p" "$out" | cut -d: -f1 || true)
  done
  [ -n "$n" ] || n=$(grep -nv '^[[:space:]]*$' "$out" | tail -n1 | cut -d: -f1 || true)
  local cause=""
  if [ -n "$n" ]; then
    cause=$(awk -v n="$n" '
      NR == n { line = $0; sub(/^[[:space:]]+/, "", line); follow = line ~ /:$/; next }
      NR > n && follow && /^[[:space:]]+[^[:space:]]/ { sub(/^[[:space:]]+/, " "); line = line $0; next }
      NR > n { exit }
      END { sub(/[[:space:]]+$/, "", line); print line }' "$out")
  fi
  rm -f "$out"
  [ -n "$cause" ] || cause="exit status $rc"
  echo "$(basename "$0"): step \"$name\" failed (exit $rc): ${cause:0:400}" >&2
  exit "$rc"
}

# benchBauen DIR TARGET...: the targets of the Release build with benchmarks in DIR, configured
# there first when it is not yet.
benchBauen() {
  local build=$1
  shift
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_BENCH=ON \
      -DTALVOR_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" -j "$jobs" >/dev/null
}
