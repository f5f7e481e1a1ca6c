#!/usr/bin/env python3
"""How far the comparison's verdicts can be trusted, on the real host.

A/A: COMPARES compares of a suite of PAIRS benchmarks whose two builds are
the same sources but for one constant (bench/verdicts_spin.c, spinning 1 to
3 ms), so every true ratio is 1: how many compares held any false verdict,
and how many pairs were false. Detection: the same suite with B's spins 1 %,
2 % and 5 % longer in every pair: how many pairs were called slower. Each
is judged twice from the same runs: "before", the interval alone beyond the
1 % threshold (the rule before the test and its correction), and "after",
the verdict ixo-bench gives now. Last, what --precision 1 needed on the
samples, build/suite against build/suite-clang: rounds per pair and time.

Usage: bench/verdicts.py [BUILD]   (environment: COMPARES=20 PAIRS=40
RUNS=20 DETECT_RUNS=30 CHANGES=1,2,5)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
compares = int(os.environ.get("COMPARES", "20"))
pairs = int(os.environ.get("PAIRS", "40"))
runs = int(os.environ.get("RUNS", "20"))
detect_runs = int(os.environ.get("DETECT_RUNS", "30"))
changes = [float(c) for c in os.environ.get("CHANGES", "1,2,5").split(",")]
bench = os.path.join(build, "ixo-bench")
threshold = 1.0

subprocess.run(["cmake", "--build", build, "-j", os.environ.get("JOBS", "4"), "--target",
                "ixo-bench", "host", "bench_verdicts_spin_1", "bench_verdicts_spin_2"],
               check=True, stdout=subprocess.DEVNULL)


def make_suite(root, build_number, scale):
    """PAIRS benchmarks spinning 1000, 1050, ... microseconds times scale."""
    os.makedirs(root)
    module = os.path.join(build, "bench", f"verdicts_spin_{build_number}", "libapp.so")
    for i in range(pairs):
        folder = os.path.join(root, f"spin{i:02d}")
        os.makedirs(folder)
        shutil.copy(module, os.path.join(folder, "libapp.so"))
        us = round((1000 + 2000 * i / max(pairs - 1, 1)) * scale)
        with open(os.path.join(folder, "input.txt"), "w") as f:
            f.write(f"{us}\n")
        with open(os.path.join(folder, "expected.txt"), "w") as f:
            f.write(f"Please enter an integer\n{us}\n")


def compare(a, b, extra):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        start = time.monotonic()
        done = subprocess.run([bench, "compare", "--json", out.name, *extra, a, b],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"ixo-bench compare failed ({done.returncode}): {done.stderr}")
        with open(out.name) as f:
            return json.load(f), seconds


def before(pair):
    """The old rule: the whole interval beyond the threshold."""
    r = pair["ratio"]
    if r is None:
        return "none"
    if r["low"] > 1 + threshold / 100:
        return "slower"
    if r["high"] < 1 - threshold / 100:
        return "faster"
    return "no significant difference"


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


work = tempfile.mkdtemp(prefix="ixo-verdicts-")
try:
    make_suite(os.path.join(work, "A"), 1, 1.0)
    make_suite(os.path.join(work, "AA"), 2, 1.0)
    for c in changes:
        make_suite(os.path.join(work, f"B{c:g}"), 2, 1 + c / 100)

    print(f"### A/A: {compares} compares of {pairs} pairs, {runs} runs + 1 warm-up each\n")
    row("rule", "compares with any false verdict", "false pairs", "of pairs")
    row("---", "---:", "---:", "---:")
    counts = {"before": [0, 0], "after": [0, 0]}
    spent = 0.0
    detectable = []
    for seed in range(1, compares + 1):
        doc, seconds = compare(os.path.join(work, "A"), os.path.join(work, "AA"),
                               ["--runs", str(runs), "--warmup", "1", "--seed", str(seed)])
        spent += seconds
        ps = doc["comparisons"][0]["pairs"]
        for rule, verdicts in (("before", [before(p) for p in ps]),
                               ("after", [p["verdict"] for p in ps])):
            false = sum(v not in ("no significant difference", "none") for v in verdicts)
            counts[rule][0] += 1 if false else 0
            counts[rule][1] += false
        detectable += [p["detectable_percent"] for p in ps if p["detectable_percent"] is not None]
    for rule, (suites, false_pairs) in counts.items():
        label = "interval beyond 1 % (before)" if rule == "before" else "adjusted p < 0.05 and interval (after)"
        row(label, f"{suites} of {compares}", false_pairs,
            f"{100 * false_pairs / (compares * pairs):.2f} %")
    detectable.sort()
    print(f"\n{spent:.0f} s for the {compares} compares; median detectable change "
          f"{detectable[len(detectable) // 2]:.1f} %.\n")

    print(f"### Detection: every pair of B slower by the change, {detect_runs} runs + 1 warm-up\n")
    row("change", "found before", "found after", "median detectable (after)", "time")
    row("---:", "---:", "---:", "---:", "---:")
    for c in changes:
        doc, seconds = compare(os.path.join(work, "A"), os.path.join(work, f"B{c:g}"),
                               ["--runs", str(detect_runs), "--warmup", "1"])
        ps = doc["comparisons"][0]["pairs"]
        found_before = sum(before(p) == "slower" for p in ps)
        found_after = sum(p["verdict"] == "slower" for p in ps)
        seen = sorted(p["detectable_percent"] for p in ps if p["detectable_percent"] is not None)
        median = f"{seen[len(seen) // 2]:.1f} %" if seen else "-"
        row(f"{c:g} %", f"{found_before} of {pairs}", f"{found_after} of {pairs}", median,
            f"{seconds:.0f} s")

    print("\n### --precision 1 on the samples: build/suite against build/suite-clang\n")
    doc, seconds = compare(os.path.join(build, "suite"), os.path.join(build, "suite-clang"),
                           ["--precision", "1", "--warmup", "1"])
    row("benchmark", "rounds", "half-width", "reached", "verdict")
    row("---", "---:", "---:", "---", "---")
    for p in doc["comparisons"][0]["pairs"]:
        pr = p["precision"] or {}
        row(p["name"], pr.get("rounds", "-"), f"{pr.get('half_width_percent', 0):.2f} %",
            "yes" if pr.get("reached") else "no", p["verdict"])
    measured = sum(1 for r in doc["runs"] if not r["warmup"])
    print(f"\n{seconds:.0f} s, {measured} measured runs, looks at "
          f"{doc['correction']['looks']} round counts up to {doc['options']['max_runs']}.")
finally:
    shutil.rmtree(work, ignore_errors=True)
