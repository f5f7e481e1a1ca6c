#!/usr/bin/env bash
# The results database at a team's scale: fills an SQLite file and a
# PostgreSQL database (a server of its own, on a socket in a temporary
# folder) with RUNS made-up runs through the store's own code
# (bench/history_filler.cpp: compare sessions of 9 benchmarks x 2 labels x
# 30 runs on three machines), then times, with the peak resident memory of
# the process:
#   the gate of two labels          history --baseline c100 --against c101 --fail-above 5
#   one machine's gate              the same with --machine m1
#   one benchmark's last 20 labels  history fib --last 20
#   the noise thresholds            what compare --history-threshold reads, on m1
# Targets: the gate of two labels at 10 M runs under 2 s and 100 MB.
# Usage: bench/history.sh [BUILD] [RUNS]   (defaults: build, 1000000; BUILD a
# CMake build, or a folder holding ixo-bench and bench/history_filler)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-1000000}
case $build in /*) ;; *) build=$PWD/$build ;; esac
# A folder that is not a CMake build holds the two programs already built.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j "${JOBS:-4}" --target ixo-bench history_filler >&2
fi
bench=$build/ixo-bench
filler=$build/bench/history_filler

work=$(mktemp -d /tmp/ixo-history-bench-XXXXXX)
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
as_postgres=()
if [ "$(id -u)" = 0 ]; then as_postgres=(/usr/sbin/runuser -u postgres --); chown postgres "$work"; fi
cleanup() {
  if [ -n "$pg_bin" ] && [ -f "$work/data/postmaster.pid" ]; then
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m fast stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# "SECONDS s, PEAK MB" of a command (its output discarded, its status kept).
measure() {
  local out status
  set +e
  out=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
  status=$?
  set -e
  awk -v t="$out" 'BEGIN { split(t, f, " "); printf "%6.2f s  %7.1f MB", f[1], f[2] / 1024 }'
}

report() {
  local db=$1 kind=$2
  printf '%s, %d runs\n' "$kind" "$runs"
  printf '  gate of two labels             %s\n' \
    "$(measure "$bench" history --db "$db" --baseline c100 --against c101 --fail-above 5)"
  printf '  gate of two labels on m1       %s\n' \
    "$(measure "$bench" history --db "$db" --machine m1 --baseline c100 --against c101 --fail-above 5)"
  printf '  history fib --last 20          %s\n' \
    "$(measure "$bench" history --db "$db" --last 20 fib)"
  printf '  thresholds (m1, 9 benchmarks)  %s\n' "$(measure "$filler" thresholds "$db" m1)"
}

sqlite_db=$work/results.db
printf 'filling SQLite: %s\n' "$("$filler" fill "$sqlite_db" "$runs")"
report "$sqlite_db" SQLite

if [ -z "$pg_bin" ]; then
  echo "PostgreSQL: no server in /usr/lib/postgresql/*/bin (tools/deps.sh installs postgresql)"
  exit 0
fi
"${as_postgres[@]}" "$pg_bin/initdb" -D "$work/data" -U bench -A trust -E UTF8 --no-sync >/dev/null
"${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w -o \
  "-c listen_addresses='' -c unix_socket_directories=$work -c fsync=off -c shared_buffers=256MB" \
  start >/dev/null
pg_db="postgresql://bench@/postgres?host=$work"
printf 'filling PostgreSQL: %s\n' "$("$filler" fill "$pg_db" "$runs")"
"$pg_bin/psql" -q -h "$work" -U bench -d postgres -c 'VACUUM ANALYZE' >/dev/null
report "$pg_db" PostgreSQL
