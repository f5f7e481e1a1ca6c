#!/usr/bin/env bash
# Host-overhead benchmarks, printed as Markdown on standard output:
#   0. the host against the minimal C host (bench/minimal_host.c), runs
#      alternated: the runtime line of one-call modules, peak memory, needed
#      libraries and callgrind instructions per call, with their goals;
#   1. whole runs of the host with a module that does nothing: the runtime
#      line (the host's own timed window) and the process wall time;
#   2. the same for each sample module at its own input;
#   3. instruction counts of one empty run under callgrind (the whole
#      process, main, the timed window), when valgrind is installed;
#   4. the per-call benchmarks of host_bench (Google Benchmark).
# Usage: bench/run.sh [BUILD] [RUNS]   (defaults: build, 200)
# IXO_BENCH_SECTIONS (e.g. "machine against_minimal") runs only those parts.
# Build output goes to standard error, so `bench/run.sh > FILE` keeps only
# the tables.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-200}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
apps="fib nqueens quicksort strbuild binarytrees"
targets="host bench_empty host_bench minimal_host"
for service in put_int get_int put_line alloc; do
  for calls in 1 1000 2000; do targets="$targets bench_${service}_$calls"; done
done
for app in $apps; do targets="$targets app_$app"; done
# shellcheck disable=SC2086
cmake --build "$build" -j "${JOBS:-4}" --target $targets >&2

export IXO_BENCH_BUILD=$build IXO_BENCH_ROOT=$root IXO_BENCH_RUNS=$runs IXO_BENCH_APPS=$apps
exec python3 - <<'PYTHON'
import json, os, re, shutil, subprocess, sys, tempfile, time

build = os.environ["IXO_BENCH_BUILD"]
root = os.environ["IXO_BENCH_ROOT"]
runs = int(os.environ["IXO_BENCH_RUNS"])
apps = os.environ["IXO_BENCH_APPS"].split()
host = os.path.join(build, "host")
runtime_line = re.compile(rb"runtime: (-?[0-9]+\.[0-9]{3})ms\n\Z")


def module_env(module_dir):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    env["LD_LIBRARY_PATH"] = module_dir
    return env


def run_once(module_dir, input_path, host_path=host):
    """One run: (runtime line in ms, wall time in ms). Output to /dev/null."""
    with open(input_path, "rb") as stdin, open(os.devnull, "wb") as stdout:
        start = time.perf_counter_ns()
        done = subprocess.run([host_path], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              env=module_env(module_dir))
        wall = (time.perf_counter_ns() - start) / 1e6
    match = runtime_line.search(done.stderr)
    if done.returncode != 0 or match is None:
        sys.exit(f"bench: {host_path} with {module_dir} ended {done.returncode}: {done.stderr!r}")
    return float(match.group(1)), wall


def peak_resident_kib(module_dir, input_path, host_path=host):
    """The run's peak resident set in KiB, as GNU time measures it (its own
    small process forks and execs the host, so nothing of python3 counts)."""
    with tempfile.NamedTemporaryFile("r") as report, open(input_path, "rb") as stdin:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, host_path], stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=module_env(module_dir), check=True)
        return int(report.read().split()[-1])


def quantile(sorted_values, q):
    """Nearest rank: the smallest value with at least q of the values at or below it."""
    rank = max(1, -(-len(sorted_values) * q // 1))
    return sorted_values[int(rank) - 1]


def summary(values):
    v = sorted(values)
    return [v[0], quantile(v, 0.5), quantile(v, 0.9), v[-1]]


def row(cells):
    print("| " + " | ".join(cells) + " |")


def whole_runs():
    empty = os.path.join(build, "bench", "empty")
    run_once(empty, os.devnull)  # warm the page cache
    samples = [run_once(empty, os.devnull) for _ in range(runs)]
    print(f"### Whole runs of the empty module ({runs} runs)\n")
    row(["measure", "min", "median", "p90", "max"])
    row(["---"] + ["---:"] * 4)
    row(["runtime line (µs)"] + [f"{x * 1000:.0f}" for x in summary([s[0] for s in samples])])
    row(["process wall time (ms)"] + [f"{x:.3f}" for x in summary([s[1] for s in samples])])
    peaks = [peak_resident_kib(empty, os.devnull) for _ in range(5)]
    row(["peak resident memory (KiB, 5 runs)"] + [f"{x}" for x in summary(peaks)])
    print("\nThe runtime line has a resolution of 1 µs. The wall time is measured around")
    print("python3's subprocess.run, so it includes fork, exec, dynamic loading and exit.\n")


def sample_runs():
    count = max(5, runs // 10)
    print(f"### Sample modules at their input files ({count} runs each, output to /dev/null)\n")
    row(["module", "input", "runtime min (ms)", "runtime median (ms)", "wall median (ms)",
         "peak RSS (KiB)"])
    row(["---", "---:", "---:", "---:", "---:", "---:"])
    for app in apps:
        input_path = os.path.join(root, "apps", "input", app + ".txt")
        module = os.path.join(build, "apps", app)
        samples = [run_once(module, input_path) for _ in range(count)]
        runtime = summary([s[0] for s in samples])
        wall = summary([s[1] for s in samples])
        with open(input_path) as f:
            size = f.read().strip()
        peak = peak_resident_kib(module, input_path)
        row([app, size, f"{runtime[0]:.3f}", f"{runtime[1]:.3f}", f"{wall[1]:.3f}", f"{peak}"])
    print()


def callgrind_instructions(extra, module_dir=os.path.join(build, "bench", "empty"),
                           input_path=os.devnull, host_path=host):
    """The run's instruction total under callgrind, or None when it fails."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        with open(input_path, "rb") as stdin, open(os.devnull, "wb") as devnull:
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                   *extra, host_path], stdin=stdin, stdout=devnull,
                                  stderr=subprocess.PIPE, env=module_env(module_dir))
        if done.returncode != 0 or not os.path.exists(out):
            return None
        with open(out) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1])
    return None


def against_minimal():
    """The host's own cost, measured against the minimal C host with the
    same modules and inputs, the two runs of each pair alternated so that
    drift of the machine falls on both."""
    minimal = os.path.join(build, "bench", "minimal_host")
    hosts = {"minimal": minimal, "ixo": host}
    timing_runs, rss_runs, calls = 151, 25, 1000

    def module(name):
        return os.path.join(build, "bench", name)

    def runtime_us(host_path, module_dir):
        return round(run_once(module_dir, os.devnull, host_path)[0] * 1000)

    def alternated(measure, count):
        values = {key: [] for key in hosts}
        for _ in range(count):
            for key, path in hosts.items():
                values[key].append(measure(path))
        return values

    def peak_kib(host_path):
        return peak_resident_kib(module("empty"), os.devnull, host_path)

    def needed(host_path):
        out = subprocess.run(["readelf", "-d", "-W", host_path], capture_output=True,
                             text=True, check=True).stdout
        return ", ".join(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out))

    def instructions(host_path, module_dir, input_path):
        # The host toggles callgrind's collection at its window's edges, so
        # it is counted over its window; the minimal host has no toggles and
        # is counted whole. The rows are differences of two runs, which hold
        # the calls alone either way.
        extra = ["--collect-atstart=no"] if host_path == host else []
        count = callgrind_instructions(extra, module_dir, input_path, host_path)
        if count is None:
            sys.exit(f"bench: no callgrind total for {host_path}")
        return count

    def per_call(service, input_path):
        """User instructions per call: the run of 2N calls less the run of N,
        over N, so start-up, exit and the window's fixed work cancel out."""
        return {key: (instructions(path, module(f"{service}_{2 * calls}"), input_path)
                      - instructions(path, module(f"{service}_{calls}"), input_path)) / calls
                for key, path in hosts.items()}

    def ratio(values):
        return f"{values['ixo'] / values['minimal']:.2f}"

    print("### The host against the minimal C host (runs alternated)\n")
    print("Measured on CPUs " + ",".join(map(str, sorted(os.sched_getaffinity(0))))
          + f"; runtime lines are medians of {timing_runs} runs of each host, peak memory"
          f" the least of {rss_runs}. Ratios are ixo-host over the minimal host.\n")
    row(["measure", "minimal C host", "ixo-host", "ratio", "goal", "met"])
    row(["---", "---:", "---:", "---:", "---:", "---"])
    for label, name in [("runtime line, one `putInt` (µs)", "put_int_1"),
                        ("runtime line, one `getInt`, stdin /dev/null (µs)", "get_int_1"),
                        ("runtime line, one 5-byte `putLine` (µs)", "put_line_1"),
                        ("runtime line, one alloc/dealloc pair (µs)", "alloc_1"),
                        ("runtime line, empty module (µs)", "empty")]:
        runtime_us(host, module(name))  # warm the page cache
        runtime_us(minimal, module(name))
        samples = alternated(lambda path: runtime_us(path, module(name)), timing_runs)
        medians = {key: quantile(sorted(v), 0.5) for key, v in samples.items()}
        slack = 0 if name == "empty" else 1
        goal = "≤ minimal" + (f" + {slack} µs" if slack else "")
        met = medians["ixo"] <= medians["minimal"] + slack
        row([label, f"{medians['minimal']}", f"{medians['ixo']}", ratio(medians), goal,
             "yes" if met else "no"])

    peaks = {key: min(v) for key, v in alternated(peak_kib, rss_runs).items()}
    row(["peak RSS of an empty run (KiB)", f"{peaks['minimal']}", f"{peaks['ixo']}",
         ratio(peaks), "≤ 1.02× minimal",
         "yes" if peaks["ixo"] <= 1.02 * peaks["minimal"] else "no"])

    libraries = {key: needed(path) for key, path in hosts.items()}
    row(["needed libraries", libraries["minimal"], libraries["ixo"], "",
         "libapp.so, libc.so.6", "yes" if libraries["ixo"] == "libapp.so, libc.so.6" else "no"])

    if shutil.which("valgrind") is None:
        print("\nvalgrind is not installed: no instruction counts.\n")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as lines:
        lines.write("20000\n" * (2 * calls))
        lines.flush()
        # Fixed counts, not ratios: they were set against a minimal host whose
        # own counts were 301 and 266; this one's digit loop and strtoll differ.
        for label, service, input_path, goal in [
                ("user instructions per `getInt` of a 6-byte line", "get_int", lines.name, 280),
                ("user instructions per `putInt`", "put_int", os.devnull, 200)]:
            counts = per_call(service, input_path)
            row([label, f"{counts['minimal']:.0f}", f"{counts['ixo']:.0f}", ratio(counts),
                 f"≤ {goal}", "yes" if counts["ixo"] <= goal else "no"])
    print(f"\nInstructions per call are callgrind totals of {2 * calls} calls less those of"
          f" {calls}, over {calls}; putInt prints 832040. Their goals are fixed counts.\n")


def instruction_counts():
    print("### Instructions of one empty run (valgrind --tool=callgrind)\n")
    if shutil.which("valgrind") is None:
        print("valgrind is not installed.\n")
        return
    row(["scope", "instructions"])
    row(["---", "---:"])
    # The host's two toggles flip callgrind's collection at the window's
    # edges: with collection on from the start they leave the window out,
    # and inside main they do the same, so the window is added back.
    window = callgrind_instructions(["--collect-atstart=no"])
    outside_window = {"whole process": callgrind_instructions([]),
                      "inside main": callgrind_instructions(["--toggle-collect=main"])}
    counts = {scope: None if count is None or window is None else count + window
              for scope, count in outside_window.items()}
    counts["inside the timed window"] = window
    for scope, count in counts.items():
        row([scope, f"{count:,}" if count is not None else "n/a"])
    print()


def micro_benchmarks():
    done = subprocess.run([os.path.join(build, "bench", "host_bench"),
                           "--benchmark_format=json"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: host_bench failed: {done.stderr}")
    results = json.loads(done.stdout)["benchmarks"]
    print("### Per-call costs (host_bench, Google Benchmark; writes go to /dev/null)\n")
    row(["benchmark", "case", "real time (ns)", "iterations"])
    row(["---", "---", "---:", "---:"])
    for b in results:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        ns = b["real_time"] * scale
        row([b["name"], b.get("label", ""), f"{ns:.1f}" if ns < 100 else f"{ns:.0f}",
             str(b["iterations"])])
    print()


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    print("## ixo-host benchmarks\n")
    print(f"- date: {time.strftime('%Y-%m-%d %H:%M %Z')}")
    print(f"- nproc: {os.cpu_count()}")
    print(f"- CPU: {model}")
    print(f"- kernel: {os.uname().release}")
    print(f"- build: {os.path.basename(build)} (RelWithDebInfo)\n")


sections = [machine, against_minimal, whole_runs, sample_runs, instruction_counts,
            micro_benchmarks]
# IXO_BENCH_SECTIONS="against_minimal ..." runs only the sections named.
chosen = os.environ.get("IXO_BENCH_SECTIONS", "").split()
for section in sections:
    if not chosen or section.__name__ in chosen:
        section()
PYTHON
