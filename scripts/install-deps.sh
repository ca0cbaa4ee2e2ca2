#!/usr/bin/env bash
# Installs with apt-get only the Debian packages the build needs that are missing, so a second
# run returns within seconds. Areas that need more add their packages to this list.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache mold clang clang-16 libclang-rt-14-dev libclang-rt-16-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  libhttp-parser-dev libzip-dev libre2-dev libutf8proc-dev libpugixml-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libcurl4-openssl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
