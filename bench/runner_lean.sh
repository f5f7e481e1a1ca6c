#!/usr/bin/env bash
# How lean ixo-bench is: the whole wall time of `ixo-bench run` over N runs
# of the empty module against bare start-and-wait loops in C over the same
# runs (bench/runner_lean.c: one with posix_spawn, one with vfork and execve
# as ixo-bench starts its runs, and that one again reading the host's two
# pipes to their end, as ixo-bench must), taking turns so drift of the machine falls
# on all of them, on the CPUs kept for timing; the medians of the tries are
# compared. The target is a ratio of at most 1.05 to the loop reading both pipes. Without counters
# (--no-counters) against the vfork loop; with them (--metric instructions,
# the host counting its own window) against the vfork loop that hands each
# host the same window descriptor, where the machine allows counters.
# The wall times swing by more than the runner's own share on a loaded
# machine, so where perf may count the software clock, each try also gives
# the CPU time of the parent process alone (perf stat --no-inherit
# task-clock) of the loop reading both pipes and of ixo-bench: what the
# runner spends per run of its own, the children left out.
# Usage: bench/runner_lean.sh [BUILD] [RUNS] [TRIES]   (defaults: build, 1000, 9)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-1000}
tries=${3:-9}
cpus=${IXO_BENCH_CPUS:-12-14}
case $build in /*) ;; *) build=$PWD/$build ;; esac

cmake --build "$build" -j "${JOBS:-4}" --target host ixo-bench bench_empty runner_lean >&2
empty=$build/bench/empty

now_ms() { date +%s%N | awk '{ printf "%.3f", $1 / 1e6 }'; }

# The wall time of one ixo-bench run of N runs, in milliseconds.
timed_runner() {
  local start end
  start=$(now_ms)
  taskset -c "$cpus" "$build/ixo-bench" run --runs "$runs" --warmup 0 "$@" "$empty" >/dev/null 2>&1
  end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# The CPU time of the process alone, in milliseconds, or nothing.
own_cpu() {
  local file
  file=$(mktemp)
  if perf stat --no-inherit -x, -e task-clock -o "$file" taskset -c "$cpus" "$@" >/dev/null 2>&1; then
    awk -F, '/task-clock/ { printf "%.1f", $1 }' "$file"
  fi
  rm -f "$file"
}
own=no
[ -n "$(own_cpu true)" ] && own=yes

counters=yes
"$build/ixo-bench" run --runs 1 --warmup 0 --metric instructions "$empty" >/dev/null 2>&1 || counters=no

spawns=()
vforks=()
pipeds=()
runners=()
loop_cpus=()
runner_cpus=()
windows=()
counted=()
for _ in $(seq "$tries"); do
  spawn=$(taskset -c "$cpus" "$build/bench/runner_lean" "$build/host" "$empty" "$runs" posix_spawn)
  vfork=$(taskset -c "$cpus" "$build/bench/runner_lean" "$build/host" "$empty" "$runs" vfork)
  piped=$(taskset -c "$cpus" "$build/bench/runner_lean" "$build/host" "$empty" "$runs" vfork-pipes)
  runner=$(timed_runner --no-counters)
  line="try: posix_spawn loop $spawn ms, vfork loop $vfork ms, reading both pipes $piped ms, ixo-bench $runner ms"
  pipeds+=("$piped")
  spawns+=("$spawn")
  vforks+=("$vfork")
  runners+=("$runner")
  if [ "$own" = yes ]; then
    loop_cpu=$(own_cpu "$build/bench/runner_lean" "$build/host" "$empty" "$runs" vfork-pipes)
    runner_cpu=$(own_cpu "$build/ixo-bench" run --runs "$runs" --warmup 0 --no-counters "$empty")
    line="$line, own CPU: loop $loop_cpu ms, ixo-bench $runner_cpu ms"
    loop_cpus+=("$loop_cpu")
    runner_cpus+=("$runner_cpu")
  fi
  if [ "$counters" = yes ]; then
    window=$(taskset -c "$cpus" "$build/bench/runner_lean" "$build/host" "$empty" "$runs" vfork-pipes-window)
    count=$(timed_runner --metric instructions)
    line="$line, counting: vfork loop $window ms, ixo-bench $count ms"
    windows+=("$window")
    counted+=("$count")
  fi
  echo "$line" >&2
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spawn=$(median "${spawns[@]}")
vfork=$(median "${vforks[@]}")
piped=$(median "${pipeds[@]}")
runner=$(median "${runners[@]}")
awk -v spawn="$spawn" -v vfork="$vfork" -v piped="$piped" -v runner="$runner" -v runs="$runs" -v cpus="$cpus" -v tries="$tries" 'BEGIN {
  printf "| %d runs of the empty module, CPUs %s, median of %d tries | whole wall time (ms) | ixo-bench / loop |\n", runs, cpus, tries
  printf "|---|---:|---:|\n"
  printf "| bare posix_spawn + waitpid loop | %.1f | %.3f |\n", spawn, runner / spawn
  printf "| bare vfork + execve + waitpid loop | %.1f | %.3f |\n", vfork, runner / vfork
  printf "| the same reading the host'"'"'s two pipes to their end | %.1f | %.3f |\n", piped, runner / piped
  printf "| ixo-bench run --runs %d --warmup 0 --no-counters | %.1f | |\n", runs, runner
}'
if [ "$own" = yes ]; then
  loop_cpu=$(median "${loop_cpus[@]}")
  runner_cpu=$(median "${runner_cpus[@]}")
  awk -v loop="$loop_cpu" -v runner="$runner_cpu" -v runs="$runs" 'BEGIN {
    printf "| own CPU of the parent alone (perf stat --no-inherit task-clock): loop reading both pipes | %.1f | |\n", loop
    printf "| own CPU of the parent alone: ixo-bench, start-up and report included | %.1f | %.1f µs a run more |\n", runner, (runner - loop) * 1000 / runs
  }'
fi
if [ "$counters" = yes ]; then
  window=$(median "${windows[@]}")
  count=$(median "${counted[@]}")
  awk -v window="$window" -v count="$count" -v runs="$runs" 'BEGIN {
    printf "| bare vfork loop reading both pipes, each host counting its window (IXO_WINDOW_FD) | %.1f | %.3f |\n", window, count / window
    printf "| ixo-bench run --runs %d --warmup 0 --metric instructions | %.1f | |\n", runs, count
  }'
else
  echo "| with counters | counters unavailable here | |"
fi
