#!/usr/bin/env bash
# Every CTest name is readable and the same from build to build, so -R
# selects it reliably: letters, digits and _ . / : - only (no printed
# parameter bytes, no "# GetParam() = ..."), a parameterized test named by
# its row rather than its index, and no name longer than 120 characters.
#   tests/ctest_names_test.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1
build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed" >&2; exit 1; }
bad=$(printf '%s\n' "$names" | LC_ALL=C grep -vE '^[A-Za-z0-9_./:-]{1,120}$' || true)
numbered=$(printf '%s\n' "$names" | grep -E '/[0-9]+$' || true)
if [ -n "$bad$numbered" ]; then
  [ -z "$bad" ] || printf '%s\n' "$bad" | sed 's/^/unreadable name: /' >&2
  [ -z "$numbered" ] || printf '%s\n' "$numbered" | sed 's/^/named by its index: /' >&2
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) names, each readable"
