#!/usr/bin/env bash
# The only place that calls apt-get. Installs the Debian packages of the named groups that are
# missing: "build" (the default: everything configure and the build need, the status window's
# GTK 3 and WebKitGTK 4.1 included, and GIO for the keyring module), "browser" (chromium for the
# browser tests, and npm where no npm is on the PATH) and "test" (the virtual display and xdotool
# of the status window's test; a session bus and the keyring daemon for the keyring's test).
# With nothing missing apt is not touched, so a second run returns at once; otherwise one
# `apt-get update` and one install, through sudo when not run as root. Areas that need more add
# their packages here.
set -euo pipefail

build=(
  g++ cmake ninja-build ccache mold clang clang-16 libclang-rt-14-dev libclang-rt-16-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  libhttp-parser-dev libzip-dev libre2-dev libutf8proc-dev libpugixml-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libcurl4-openssl-dev libsqlite3-dev sqlite3
  pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
)

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

[ $# -gt 0 ] || set -- build
packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=("${build[@]}") ;;
    browser)
      packages+=(chromium)
      command -v npm >/dev/null 2>&1 || packages+=(npm)
      ;;
    test) packages+=(xvfb xdotool dbus-daemon dbus-bin gnome-keyring) ;;
    *) fail "unknown package group \"$group\" (known: build, browser, test)" ;;
  esac
done

# One dpkg-query for the whole list; packages it does not know are missing as well.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 ||
    fail "missing packages ${missing[*]}: installing them needs root or sudo, and this user has neither"
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
  fail "apt-get update failed (see its message above)"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
  fail "apt-get install ${missing[*]} failed (see its message above)"
