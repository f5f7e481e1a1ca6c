#!/usr/bin/env bash
# copy_source.sh leaves out a build folder whatever its name, in a git
# checkout (only tracked files) and in a plain tree (no folder holding
# CMakeCache.txt). A copy of a build folder named rel/ made the
# reproducibility check fail under ctest -j while ctest wrote into it.
set -euo pipefail
copy=$(dirname "$0")/copy_source.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_tree() {  # DIR
  mkdir -p "$1/src" "$1/rel/CMakeFiles" "$1/build-x"
  echo source >"$1/CMakeLists.txt"
  echo code >"$1/src/a.c"
  echo cache >"$1/rel/CMakeCache.txt"
  echo object >"$1/rel/CMakeFiles/a.o"
  echo cache >"$1/build-x/CMakeCache.txt"
}

expect_files() {  # DIR FILES...
  local dir=$1
  shift
  local found
  found=$(cd "$dir" && find . -type f | sort | tr '\n' ' ')
  local want
  want=$(printf './%s\n' "$@" | sort | tr '\n' ' ')
  if [ "$found" != "$want" ]; then
    echo "copied: $found" >&2
    echo "wanted: $want" >&2
    exit 1
  fi
}

make_tree "$tmp/plain"
"$copy" "$tmp/plain" "$tmp/plain-copy"
expect_files "$tmp/plain-copy" CMakeLists.txt src/a.c

make_tree "$tmp/repo"
git -C "$tmp/repo" init -q
git -C "$tmp/repo" add CMakeLists.txt src/a.c
echo untracked >"$tmp/repo/src/notes.txt"
echo changed >"$tmp/repo/src/a.c"
"$copy" "$tmp/repo" "$tmp/repo-copy"
expect_files "$tmp/repo-copy" CMakeLists.txt src/a.c
[ "$(cat "$tmp/repo-copy/src/a.c")" = changed ]
echo "only the sources were copied"
