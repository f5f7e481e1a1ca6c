#!/usr/bin/env bash
# The runner's peak memory with a module printing 1.05 GB (bench/gigabyte.c):
# every run's output is checked and hashed as it streams, the first run's
# copied to a file as the later runs' reference, so the peak should stay
# that of a module printing nothing. Each case once, side by side: the
# output checked against the first run, against an expected.txt of the same
# bytes, and not checked (--no-output-check); /usr/bin/time -v's maximum
# resident set size of ixo-bench itself (its runs' own memory is their own
# processes').
# Usage: bench/output_memory.sh [BUILD] [RUNS]   (defaults: build, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
case $build in /*) ;; *) build=$PWD/$build ;; esac
[ -x /usr/bin/time ] || { echo "output_memory: needs /usr/bin/time (Debian's time package)" >&2; exit 2; }

cmake --build "$build" -j "${JOBS:-4}" --target host ixo-bench bench_gigabyte bench_empty >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/first" "$work/expected"
cp "$build/bench/gigabyte/libapp.so" "$work/first/"
cp "$build/bench/gigabyte/libapp.so" "$work/expected/"
LD_LIBRARY_PATH="$work/first" "$build/host" >"$work/expected/expected.txt" 2>/dev/null

peak_kib() {
  /usr/bin/time -v "$build/ixo-bench" run --host "$build/host" --runs "$runs" --warmup 0 "$@" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
}

printf '%-44s %12s\n' "ixo-bench run --runs $runs, one module" "peak RSS KiB"
printf '%-44s %12s\n' "printing nothing" "$(peak_kib "$build/bench/empty")"
printf '%-44s %12s\n' "printing 1.05 GB, checked against run 1" "$(peak_kib "$work/first")"
printf '%-44s %12s\n' "printing 1.05 GB, checked against expected" "$(peak_kib "$work/expected")"
printf '%-44s %12s\n' "printing 1.05 GB, --no-output-check" \
  "$(peak_kib --no-output-check "$work/first")"
