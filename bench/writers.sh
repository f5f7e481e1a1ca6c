#!/usr/bin/env bash
# Writers of one results database at once, through the real runner:
#  - PostgreSQL (a server of its own, fsync on and then off): 8 reports of
#    different sessions handed to `ixo-bench submit` one after another by
#    one job, against the same number handed in by 8 jobs at once; runs
#    stored per second either way, and the speed-up.
#  - SQLite: `submit` of one report into a file holding a few runs, and
#    into the same file padded with 400 MB of pages no write reads.
# The reports are one `run --json` of two fixture benchmarks (RUNS runs
# each), copied under new session uuids and machine names.
#
#   bench/writers.sh [BUILD] [RUNS]   (make bench-writers)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-1000}
jobs=8
trials=${TRIALS:-3}
case $build in /*) ;; *) build=$PWD/$build ;; esac
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j "${JOBS:-4}" --target ixo-bench ixo_bench_postgres \
    runner_fixture_steady runner_fixture_busywait >&2
fi
bench=$build/ixo-bench
fixtures=$build/runner-fixtures

work=$(mktemp -d /tmp/ixo-writers-bench-XXXXXX)
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
as_postgres=()
if [ "$(id -u)" = 0 ]; then as_postgres=(/usr/sbin/runuser -u postgres --); chown postgres "$work"; fi
stop_server() {
  if [ -n "$pg_bin" ] && [ -f "$work/data/postmaster.pid" ]; then
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

"$bench" run --runs "$runs" --warmup 0 --machine base --json "$work/base.json" \
  "$fixtures/steady" "$fixtures/busywait" >/dev/null 2>&1
per_report=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["runs"]))' \
  "$work/base.json")

# reports NAME COUNT: COUNT copies of the base report as sessions of their
# own, $work/NAME-1.json ...
reports() {
  python3 - "$work/base.json" "$work" "$1" "$2" <<'EOF'
import json, sys, uuid
base, folder, name, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
doc = json.load(open(base))
for i in range(1, count + 1):
    doc["session_uuid"] = str(uuid.uuid4())
    doc["machine"]["name"] = f"{name}-{i}"
    json.dump(doc, open(f"{folder}/{name}-{i}.json", "w"))
EOF
}

# Seconds a command took, to the millisecond (its output discarded).
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

one_job() {
  local db=$1 name=$2 i
  for i in $(seq 1 $jobs); do "$bench" submit --db "$db" "$work/$name-$i.json" >/dev/null; done
}
many_jobs() {
  local db=$1 name=$2 i pids=()
  for i in $(seq 1 $jobs); do
    "$bench" submit --db "$db" "$work/$name-$i.json" >/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

echo "$jobs reports of $per_report runs each ($((jobs * per_report)) runs), median of $trials trials"
if [ -z "$pg_bin" ]; then
  echo "PostgreSQL: no server in /usr/lib/postgresql/*/bin (tools/deps.sh installs postgresql)"
else
  "${as_postgres[@]}" "$pg_bin/initdb" -D "$work/data" -U bench -A trust -E UTF8 --no-sync >/dev/null
  for fsync in on off; do
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w -o \
      "-c listen_addresses='' -c unix_socket_directories=$work -c fsync=$fsync -c max_connections=40" \
      start >/dev/null
    db="postgresql://bench@/postgres?host=$work"
    one=() many=()
    for t in $(seq 1 "$trials"); do
      reports "one-$fsync-$t" $jobs
      reports "many-$fsync-$t" $jobs
      one+=("$(seconds one_job "$db" "one-$fsync-$t")")
      many+=("$(seconds many_jobs "$db" "many-$fsync-$t")")
    done
    one_s=$(printf '%s\n' "${one[@]}" | median)
    many_s=$(printf '%s\n' "${many[@]}" | median)
    total=$((jobs * per_report))
    stored=$("$pg_bin/psql" -qtA -h "$work" -U bench -d postgres -c \
      "SELECT count(*) FROM runs JOIN sessions ON sessions.id = session_id
       WHERE machine LIKE 'one-$fsync-%' OR machine LIKE 'many-$fsync-%'")
    printf 'PostgreSQL, fsync %-3s  1 job: %6.3f s (%6.0f runs/s)   %d jobs: %6.3f s (%6.0f runs/s)   speed-up %.2fx   (%s runs stored, of %d)\n' \
      "$fsync" "$one_s" "$(echo "$total / $one_s" | bc -l)" $jobs "$many_s" \
      "$(echo "$total / $many_s" | bc -l)" "$(echo "$one_s / $many_s" | bc -l)" \
      "$stored" $((2 * trials * total))
    stop_server
  done
fi

# SQLite: a file of a few runs, and a copy of it padded by 400 MB in a
# table of its own, each then given reports one at a time.
small=$work/small.db padded=$work/padded.db
reports seed 1
"$bench" submit --db "$small" "$work/seed-1.json" >/dev/null
cp "$small" "$padded"
python3 - "$padded" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE padding (bytes BLOB)")
for _ in range(400):
    db.execute("INSERT INTO padding VALUES (randomblob(1048576))")
db.commit()
db.close()
EOF
for db in "$small" "$padded"; do
  times=()
  for t in $(seq 1 "$trials"); do
    name=$(basename "$db" .db)-$t
    reports "$name" 1
    times+=("$(seconds "$bench" submit --db "$db" "$work/$name-1.json")")
  done
  printf 'SQLite, %-7s %4d MB: submit of %d runs %6.3f s\n' "$(basename "$db" .db)" \
    $(($(stat -c %s "$db") / 1048576)) "$per_report" "$(printf '%s\n' "${times[@]}" | median)"
done
