#!/usr/bin/env bash
# Checks the lock annotations: clang's -Wthread-safety over every .cpp file under src/, as
# errors. Needs clang 16 or newer (Debian package clang-16): clang 14 cannot compile the
# standard library's <expected>. Exits non-zero on any finding.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
jobs=${TALVOR_JOBS:-$jobs}

cxx=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null; then
    major=$("$c" -dumpversion | cut -d. -f1)
    if [ "$major" -ge 16 ]; then cxx=$c; break; fi
  fi
done
if [ -z "$cxx" ]; then
  echo "thread-safety: clang++ 16 or newer is missing (apt-get install clang-16)" >&2
  exit 1
fi

flags=(-fsyntax-only -std=c++2b -Wthread-safety -Werror=thread-safety
       -I"$root/src" -DTALVOR_VERSION='"0"' -DTALVOR_CHANNEL='"dev"')
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full;
# clang before 19 implements what <expected> needs but announces an older value.
if [ "$("$cxx" -dumpversion | cut -d. -f1)" -lt 19 ]; then
  flags+=(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
fi

cd "$root"
mapfile -t files < <(find src -name '*.cpp' | sort)
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 "$cxx" "${flags[@]}"
echo "thread-safety: ${#files[@]} files clean ($cxx)"
