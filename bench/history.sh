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
#   one benchmark's every label     history fib
#   the noise thresholds            what compare --history-threshold reads, on m1
#   the alerts                      history --alerts, of every series and of m1's
# Targets: the gate of two labels at 10 M runs under 2 s and 100 MB;
# every label of one benchmark at 10 M runs within 5 s.
# Usage: bench/history.sh [BUILD] [RUNS]   (defaults: build, 1000000; BUILD a
# CMake build, or a folder holding ixo-bench and bench/history_filler)
# Filling 10 M runs takes a while (minutes per store), so HISTORY_DIR=FOLDER
# keeps both databases there, filled on the first run and timed again on
# the next ones (a folder filled with another RUNS is refused); by default
# they are made in a temporary folder and removed.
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

keep=${HISTORY_DIR:-}
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
  if [ -f "$work/runs" ] && [ "$(cat "$work/runs")" != "$runs" ]; then
    echo "$work holds databases of $(cat "$work/runs") runs, not $runs" >&2
    exit 2
  fi
  echo "$runs" >"$work/runs"
else
  work=$(mktemp -d /tmp/ixo-history-bench-XXXXXX)
fi
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
as_postgres=()
if [ "$(id -u)" = 0 ]; then as_postgres=(/usr/sbin/runuser -u postgres --); chown postgres "$work"; fi
cleanup() {
  if [ -n "$pg_bin" ] && [ -f "$work/data/postmaster.pid" ]; then
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m fast stop >/dev/null 2>&1 || true
  fi
  if [ -z "$keep" ]; then rm -rf "$work"; fi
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
  printf '  history fib (every label)      %s\n' \
    "$(measure "$bench" history --db "$db" fib)"
  printf '  thresholds (m1, 9 benchmarks)  %s\n' "$(measure "$filler" thresholds "$db" m1)"
  printf '  alerts (every series)          %s\n' "$(measure "$bench" history --db "$db" --alerts)"
  printf '  alerts on m1 since c100        %s\n' \
    "$(measure "$bench" history --db "$db" --alerts --machine m1 --since c100)"
}

# A kept database is marked filled only once its filler finished.
sqlite_db=$work/results.db
if [ -f "$work/sqlite.filled" ]; then
  echo "SQLite: filled by an earlier run, $(cat "$work/sqlite.filled")"
else
  rm -f "$sqlite_db" "$sqlite_db-wal" "$sqlite_db-shm"
  filled=$("$filler" fill "$sqlite_db" "$runs")
  echo "$filled" >"$work/sqlite.filled"
  printf 'filling SQLite: %s\n' "$filled"
fi
report "$sqlite_db" SQLite

if [ -z "$pg_bin" ]; then
  echo "PostgreSQL: no server in /usr/lib/postgresql/*/bin (tools/deps.sh installs postgresql)"
  exit 0
fi
if [ ! -f "$work/postgres.filled" ]; then
  rm -rf "$work/data"
  "${as_postgres[@]}" "$pg_bin/initdb" -D "$work/data" -U bench -A trust -E UTF8 --no-sync >/dev/null
fi
"${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w -o \
  "-c listen_addresses='' -c unix_socket_directories=$work -c fsync=off -c shared_buffers=256MB" \
  start >/dev/null
pg_db="postgresql://bench@/postgres?host=$work"
if [ -f "$work/postgres.filled" ]; then
  echo "PostgreSQL: filled by an earlier run, $(cat "$work/postgres.filled")"
else
  filled=$("$filler" fill "$pg_db" "$runs")
  printf 'filling PostgreSQL: %s\n' "$filled"
  "$pg_bin/psql" -q -h "$work" -U bench -d postgres -c 'VACUUM ANALYZE' >/dev/null
  echo "$filled" >"$work/postgres.filled"
fi
report "$pg_db" PostgreSQL
