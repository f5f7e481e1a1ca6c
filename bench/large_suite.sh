#!/usr/bin/env bash
# How ixo-bench bears a large suite: N benchmarks sharing the empty module
# (each folder's libapp.so a symlink to one file), one run each and no
# warm-up, with the JSON report written; the whole wall time of the command
# and its peak resident memory (GNU time's maximum RSS of ixo-bench and its
# hosts, of which the runner is the largest), and whether every run passed.
# The benchmarks are named in the command line relative to the suite's
# folder, so 100,000 of them fit its limit.
# Usage: bench/large_suite.sh [BUILD] [N...]   (defaults: build, 1000 20000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 20000)
case $build in /*) ;; *) build=$PWD/$build ;; esac

cmake --build "$build" -j "${JOBS:-4}" --target host ixo-bench bench_empty >&2
module=$build/bench/empty/libapp.so
[ -x /usr/bin/time ] || { echo "large_suite.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '| benchmarks | wall (s) | peak RSS (MiB) | runs ok | exit |\n| ---: | ---: | ---: | ---: | ---: |\n'
for n in "${counts[@]}"; do
  suite=$work/suite-$n
  python3 -c 'import os, sys
suite, n, module = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(1, n + 1):
    folder = os.path.join(suite, f"{i:06d}")
    os.makedirs(folder)
    os.symlink(module, os.path.join(folder, "libapp.so"))' "$suite" "$n" "$module"
  status=0
  (cd "$suite" && /usr/bin/time -f '%e %M' -o "$work/time-$n" "$build/ixo-bench" run \
    --runs 1 --warmup 0 --no-counters --json "$work/report-$n.json" -- ?????? \
    >"$work/out-$n" 2>"$work/err-$n") || status=$?
  read -r wall rss_kib <"$work/time-$n"
  ok=$(python3 -c 'import json, sys
report = json.load(open(sys.argv[1]))
print(sum(1 for r in report["runs"] if r["outcome"] == "ok"))' "$work/report-$n.json" 2>/dev/null || echo "?")
  printf '| %s | %s | %s | %s | %s |\n' "$n" "$wall" "$((rss_kib / 1024))" "$ok" "$status"
  rm -rf "$suite"
done
