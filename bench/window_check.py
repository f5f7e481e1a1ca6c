#!/usr/bin/env python3
"""How often the window check doubts a pair that did nothing wrong, and
whether it finds the work moved out of the window, on the real host.

A/A compares of build/suite against itself and of build/suite-clang against
itself, and the samples' gcc build against their clang build, each REPEATS
times with the runs a user types (30, and 6, the fewest a verdict can use
at q = 0.05, below which no window is doubted), first with the machine as it is and then
beside one busy loop per CPU. Every pair that raised a window doubt is
counted, of every pair compared; the largest growth of B's time outside
the window (its lower quartile) over A's (its median) is shown beside what
the rule needs (more than 1 ms and more than five of A's spreads). The forging
fixture (work done from a destructor, the host's runtime line hidden, a
runtime of its own printed) is compared against the same work done inside
the window, so the check is seen to catch what it is for.

Usage: bench/window_check.py [BUILD]   (environment: REPEATS=5 JOBS=8)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
repeats = int(os.environ.get("REPEATS", "5"))
bench = os.path.join(build, "ixo-bench")
host = os.path.join(build, "host")

subprocess.run(["cmake", "--build", build, "-j", os.environ.get("JOBS", "8"), "--target",
                "ixo-bench", "host", "runner_fixture_forges", "ixo_bench_suites"],
               check=True, stdout=subprocess.DEVNULL)


def forging_suites(root):
    """A: the fixture's work inside the window; B: the same from a
    destructor, with the host's line hidden and one of its own printed."""
    module = os.path.join(build, "runner-fixtures", "forges", "libapp.so")
    for side, mode in (("a", "inside"), ("b", "hidden")):
        folder = os.path.join(root, side, "x")
        os.makedirs(folder)
        shutil.copy(module, os.path.join(folder, "libapp.so"))
        with open(os.path.join(folder, "input.txt"), "w") as f:
            f.write(mode + "\n")
    return os.path.join(root, "a"), os.path.join(root, "b")


def compare(a, b, runs, seed):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        done = subprocess.run([bench, "compare", "--host", host, "--runs", str(runs), "--seed",
                               str(seed), "--json", out.name, a, b],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # 1: a pair failed, which a window doubt is; anything else is the run's.
        if done.returncode not in (0, 1):
            sys.exit(f"ixo-bench compare failed ({done.returncode}): {done.stderr}")
        with open(out.name) as f:
            return json.load(f)


def growths(report):
    """For each pair: B's lower quartile of time outside the window less A's
    median, over the rounds both succeeded in, and that growth in A's
    spreads (its MAD scaled to a standard deviation), as the check reckons
    them."""
    outside = {}
    for run in report["runs"]:
        if run["warmup"] or run["simulated"] or run["outcome"] != "ok":
            continue
        outside.setdefault(run["benchmark"], {})[run["round"]] = run["overhead_ms"]
    found = []
    for pair in report["comparisons"][0]["pairs"]:
        a, b = outside.get(pair["a"], {}), outside.get(pair["b"], {})
        rounds = sorted(set(a) & set(b))
        if len(rounds) < 3:
            continue
        in_a, in_b = [a[r] for r in rounds], [b[r] for r in rounds]
        centre = statistics.median(in_a)
        spread = 1.4826 * statistics.median([abs(x - centre) for x in in_a])
        growth = statistics.quantiles(in_b, n=4, method="inclusive")[0] - centre
        found.append((growth, growth / spread if spread > 0 else float("inf")))
    return found


def measure(label, a, b, runs, tally):
    doubted = pairs = 0
    worst = (float("-inf"), float("-inf"))
    for k in range(repeats):
        report = compare(a, b, runs, seed=1 + k)
        for pair in report["comparisons"][0]["pairs"]:
            pairs += 1
            doubted += pair.get("window_doubt") is not None
        for growth, spreads in growths(report):
            worst = (max(worst[0], growth), max(worst[1], spreads))
    tally.append((label, runs, doubted, pairs, worst))


def busy_loops():
    """One spinning process per CPU, ended by the caller."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 1)]


def main():
    suite, clang = os.path.join(build, "suite"), os.path.join(build, "suite-clang")
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as root:
        forged_a, forged_b = forging_suites(root)
        rows = []
        for condition in ("idle", "busy"):
            loops = busy_loops() if condition == "busy" else []
            try:
                for runs in (30, 6):
                    for label, a, b in (("gcc A/A", suite, suite), ("clang A/A", clang, clang),
                                        ("gcc vs clang", suite, clang),
                                        ("forged", forged_a, forged_b)):
                        measure(f"{condition}: {label}", a, b, runs, rows)
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()
    load = os.getloadavg()
    print(f"{repeats} compares each, {os.cpu_count()} CPUs, load at the end {load[0]:.1f}, "
          f"{time.monotonic() - started:.0f} s")
    print(f"{'compare':24} {'runs':>4} {'doubted':>12}  largest growth of B's time outside")
    for label, runs, doubted, pairs, (growth, spreads) in rows:
        print(f"{label:24} {runs:4} {doubted:5} of {pairs:4}  {growth:+7.2f} ms, "
              f"{spreads:7.1f} spreads")
    false_alarms = [r for r in rows if "forged" not in r[0]]
    print(f"false alarms: {sum(r[2] for r in false_alarms)} of "
          f"{sum(r[3] for r in false_alarms)} pairs; forgeries found: "
          f"{sum(r[2] for r in rows if 'forged' in r[0])} of "
          f"{sum(r[3] for r in rows if 'forged' in r[0])}")


main()
