#!/usr/bin/env bash
# Checks the lock annotations: clang's -Wthread-safety, as errors, over every .cpp file under
# src/. The compile commands (include paths, defines) come from a CMake configuration for clang
# in build/thread-safety; nothing is built. Needs clang 16 or newer (Debian package clang-16):
# clang 14 cannot compile the standard library's <expected>. Exits non-zero on any finding.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cxx=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null && [ "$("$c" -dumpversion | cut -d. -f1)" -ge 16 ]; then
    cxx=$(command -v "$c")
    break
  fi
done
if [ -z "$cxx" ]; then
  echo "thread-safety: clang++ 16 or newer is missing (apt-get install clang-16)" >&2
  exit 1
fi

flags="-Wthread-safety -Werror=thread-safety"
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full;
# clang before 19 implements what <expected> needs but announces an older value.
if [ "$("$cxx" -dumpversion | cut -d. -f1)" -lt 19 ]; then
  flags+=" -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"
fi

build="$root/build/thread-safety"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DTALVOR_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# One shell command per translation unit under src/, taken from compile_commands.json (JSON
# escapes undone: \\ and \"), with -fsyntax-only appended.
list="$build/thread-safety.commands"
grep -E '^\s*"command": ' "$build/compile_commands.json" |
  grep -F -- "-c $root/src/" |
  sed -E 's/^\s*"command": "(.*)",?$/\1/; s/\\\\/\x01/g; s/\\"/"/g; s/\x01/\\/g; s/$/ -fsyntax-only/' \
    >"$list"
count=$(wc -l <"$list")
[ "$count" -gt 0 ] || { echo "thread-safety: no compile commands found" >&2; exit 1; }
cd "$build"
tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -n 1 bash -c 'eval "$0"'
echo "thread-safety: $count files clean ($(basename "$cxx"))"
