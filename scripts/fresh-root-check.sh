#!/usr/bin/env bash
# Runs the README's two commands as a new user would, on a fresh minimal Debian 12 root: one
# made with debootstrap (minbase plus git, ca-certificates and sudo) from the Debian mirror that
# this machine's apt sources name, with a clean clone of this repository's HEAD bound in. Once
# as root and once as a normal user with sudo, each in its own copy of the root, so that each
# installs its packages itself; only the CA certificates added on this machine are copied in.
# scripts/test.sh must pass; scripts/run.sh passes when the program it starts answers
# GET /api/state on the loopback address and ends with status 0 after POST /api/shutdown.
# Prints the time of every command; exits non-zero on any failure.
#
# Usage, as root on Debian: scripts/fresh-root-check.sh [SCRATCH]
#   SCRATCH        a folder outside the repository for the roots, clones and logs (default: a
#                  new one under /var/tmp); a base root made there earlier is used again
#   FRESH_MODES    the runs, default "root user"
#   TALVOR_JOBS    build jobs inside the roots, default 4
#   FRESH_CCACHE   a folder to share as the compiler cache of every run (default: none, so each
#                  run builds from nothing)
# Not part of test.sh. The mounts live in a private mount namespace and end with it.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TALVOR_JOBS:-4}
modes=${FRESH_MODES:-root user}

die() {
  echo "fresh-root-check: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mount)"
command -v debootstrap >/dev/null 2>&1 || die "debootstrap is missing (apt-get install debootstrap)"
command -v unshare >/dev/null 2>&1 || die "unshare is missing (util-linux)"

scratch=${1:-$(mktemp -d /var/tmp/talvor-fresh.XXXXXX)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
case "$scratch/" in "$repo"/*) die "the scratch folder $scratch lies inside the repository" ;; esac

# The mirror of the Debian archive that apt uses here (deb822 or one-line sources).
mirror=$(
  {
    awk 'BEGIN { RS = "" } /(^|\n)Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ {
           if (match($0, /(^|\n)URIs:[[:space:]]*[^[:space:]\n]+/)) {
             u = substr($0, RSTART, RLENGTH); sub(/.*URIs:[[:space:]]*/, "", u); print u
           } }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[|\]$/) i++
                       if ($(i+1) == "bookworm") print $i }' /etc/apt/sources.list 2>/dev/null
  } | head -n1 || true
)
mirror=${mirror:-http://deb.debian.org/debian}

rev=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-root-check: the work tree has uncommitted changes; the check uses HEAD $rev" >&2
fi

echo "fresh-root-check: scratch $scratch, mirror $mirror, HEAD $rev, jobs $jobs"
base="$scratch/base"
if [ ! -x "$base/bin/bash" ]; then
  rm -rf "$base.neu"
  t0=$SECONDS
  debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$base.neu" "$mirror" \
    >"$scratch/debootstrap.log" 2>&1 || die "debootstrap failed: $(tail -n1 "$scratch/debootstrap.log")"
  mv "$base.neu" "$base"
  echo "fresh-root-check: debootstrap $((SECONDS - t0)) s"
fi

# GET or POST on the loopback address; prints the answer.
http() {
  local method=$1 port=$2 path=$3
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
    "$method" "$path" "$port" >&3
  timeout 5 cat <&3
  exec 3<&-
}

free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 10000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  die "no free loopback port found"
}

# run_in ROOT MODE COMMAND: the command in the clone's folder inside the root, as root or as
# the user "talvor" through a login shell, with only what a fresh login has in its environment.
run_in() {
  local r=$1 mode=$2 cmd=$3
  local env="TALVOR_JOBS=$jobs"
  # The shared cache stays writable for root and the user alike; each root installs its own copy
  # of the same compiler, so the cache knows it by its content, not by its file's time.
  [ -n "${FRESH_CCACHE:-}" ] && env+=" CCACHE_DIR=/var/cache/talvor-ccache CCACHE_UMASK=000 CCACHE_COMPILERCHECK=content"
  if [ "$mode" = root ]; then
    chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -lc "cd ~/talvor && $env $cmd"
  else
    chroot "$r" runuser -l talvor -c "cd ~/talvor && $env $cmd"
  fi
}

# check_mode MODE: prepares the root and runs both commands in a private mount namespace.
check_mode() {
  local mode=$1 r="$scratch/root-$1" clone="$scratch/clone-$1" log="$scratch/$1"
  local home=/root
  rm -rf "$r" "$clone"
  cp -a "$base" "$r"
  cp -L /etc/resolv.conf "$r/etc/resolv.conf"
  # The CA certificates added on this machine (a proxy of this network may need them): the root
  # stands on the same network and must trust what this machine trusts.
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$r/usr/local/share/ca-certificates/"
    chroot "$r" update-ca-certificates >/dev/null
  fi
  git clone -q --no-local "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$rev"
  if [ "$mode" = user ]; then
    home=/home/talvor
    chroot "$r" useradd -m -s /bin/bash talvor
    echo "talvor ALL=(ALL:ALL) NOPASSWD: ALL" >"$r/etc/sudoers.d/talvor"
    chmod 0440 "$r/etc/sudoers.d/talvor"
    chown -R "$(chroot "$r" id -u talvor):$(chroot "$r" id -g talvor)" "$clone"
  fi
  mkdir -p "$r$home/talvor"
  if [ -n "${FRESH_CCACHE:-}" ]; then
    mkdir -p "$FRESH_CCACHE" "$r/var/cache/talvor-ccache"
    chmod -R a+rwX "$FRESH_CCACHE"
  fi
  local port
  port=$(free_port)
  export -f run_in http
  export r mode clone home port jobs log
  export FRESH_CCACHE="${FRESH_CCACHE:-}"
  unshare --mount --propagation private bash -euo pipefail -c '
    mount --bind "$clone" "$r$home/talvor"
    mount -t proc proc "$r/proc"
    mount -t sysfs sysfs "$r/sys"
    mount --rbind /dev "$r/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
    [ -z "$FRESH_CCACHE" ] || mount --bind "$FRESH_CCACHE" "$r/var/cache/talvor-ccache"

    t0=$SECONDS
    if ! run_in "$r" "$mode" scripts/test.sh >"$log-test.log" 2>&1; then
      echo "fresh-root-check: $mode: scripts/test.sh FAILED after $((SECONDS - t0)) s: $(tail -n1 "$log-test.log")"
      exit 1
    fi
    echo "fresh-root-check: $mode: scripts/test.sh passed in $((SECONDS - t0)) s"

    t0=$SECONDS
    run_in "$r" "$mode" "scripts/run.sh --addr 127.0.0.1:$port" >"$log-run.log" 2>&1 &
    job=$!
    until http GET "$port" /api/state 2>/dev/null | grep -q "\"appVersion\""; do
      if ! kill -0 "$job" 2>/dev/null || [ $((SECONDS - t0)) -gt 3600 ]; then
        echo "fresh-root-check: $mode: scripts/run.sh FAILED after $((SECONDS - t0)) s: $(tail -n1 "$log-run.log")"
        kill "$job" 2>/dev/null || true
        exit 1
      fi
      sleep 1
    done
    echo "fresh-root-check: $mode: scripts/run.sh serves after $((SECONDS - t0)) s"
    http POST "$port" /api/shutdown >/dev/null || true
    rc=0
    if timeout 30 bash -c "while kill -0 $job 2>/dev/null; do sleep 0.2; done"; then
      wait "$job" || rc=$?
    else
      rc=timeout
      kill "$job" 2>/dev/null || true
    fi
    if [ "$rc" != 0 ]; then
      echo "fresh-root-check: $mode: scripts/run.sh did not end cleanly after POST /api/shutdown (status $rc)"
      exit 1
    fi
    echo "fresh-root-check: $mode: scripts/run.sh ended with status 0"
  '
}

failed=0
for mode in $modes; do
  case "$mode" in root | user) ;; *) die "unknown mode \"$mode\" (known: root, user)" ;; esac
  check_mode "$mode" || failed=1
done
[ "$failed" -eq 0 ] || die "failed; the logs are in $scratch"
echo "fresh-root-check: passed; the logs are in $scratch"
