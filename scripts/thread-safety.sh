#!/usr/bin/env bash
# Checks the lock annotations: clang's -Wthread-safety, as errors, over every .cpp file under
# src/; a repeat checks only what changed since. The compile commands (include paths, defines) come from a CMake configuration for clang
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

# One check per translation unit under src/, taken from compile_commands.json (JSON escapes
# undone: \\ and \"): a ninja build step with -fsyntax-only that touches a stamp and writes its
# own dependency file, so a repeat checks again only the files whose sources, headers or
# commands changed since the last clean check.
list="$build/thread-safety.commands"
grep -E '^\s*"command": ' "$build/compile_commands.json" |
  grep -F -- "-c $root/src/" |
  sed -E 's/^\s*"command": "(.*)",?$/\1/; s/\\\\/\x01/g; s/\\"/"/g; s/\x01/\\/g' \
    >"$list"
count=$(wc -l <"$list")
[ "$count" -gt 0 ] || { echo "thread-safety: no compile commands found" >&2; exit 1; }

# Ninja's own escapes: "$" in values; "$", " " and ":" in paths.
ninja_wert() { printf '%s' "${1//\$/\$\$}"; }
ninja_pfad() { local p=${1//\$/\$\$}; p=${p// /\$ }; printf '%s' "${p//:/\$:}"; }
manifest="$build/check.ninja"
{
  echo "ninja_required_version = 1.10"
  echo "builddir = check"
  echo "rule check"
  echo "  command = \$cmd -fsyntax-only -MD -MF \$out.d -MT \$out && touch \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = thread-safety \$in"
  while IFS= read -r cmd; do
    src=${cmd##* -c }
    src=${src%% *}
    obj=${cmd##* -o }
    obj=${obj%% *}
    echo "build $(ninja_pfad "check/$obj.ok"): check $(ninja_pfad "$src")"
    echo "  cmd = $(ninja_wert "$cmd")"
  done <"$list"
} >"$manifest.neu"
mv "$manifest.neu" "$manifest"
ninja -C "$build" -f check.ninja -j "$jobs"
echo "thread-safety: $count files clean ($(basename "$cxx"))"
