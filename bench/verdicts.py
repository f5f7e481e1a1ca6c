#!/usr/bin/env python3
"""The verdicts' sensitivity on the real host: how often a change of 1, 2 and
5 % is called, and how often an unchanged suite gets a false verdict, under
the settings a user types.

The modules are work loops (bench/verdicts_work.c) of 0.5 to 2.5 ms: two
builds the same but for one constant, B's loops longer by exactly the change.
Each change is compared TRIES times on BENCHMARKS benchmarks; A/A is
AA_COMPARES compares of AA_PAIRS benchmarks whose builds do not differ.

Every row is judged three ways. "old": the rule before the trimmed mean, the
median's bootstrap interval wholly beyond the threshold and the signed-rank
test's Benjamini-Hochberg adjusted p under 0.05, worked out here from the
rounds of a default compare. "new, default": ixo-bench's verdict on the same
runs. "new, settings": a compare with the row's settings (--detect, and a
time limit), its verdicts, its time and its rounds per pair.

Usage: bench/verdicts.py [BUILD]   (environment: TRIES=2 BENCHMARKS=5
AA_COMPARES=10 AA_PAIRS=40 STEPS_PER_US=625 JOBS=4, AA_SETTINGS="A;B;..."
for the settings the unchanged suites are compared with)
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
tries = int(os.environ.get("TRIES", "2"))
benchmarks = int(os.environ.get("BENCHMARKS", "5"))
aa_compares = int(os.environ.get("AA_COMPARES", "10"))
aa_pairs = int(os.environ.get("AA_PAIRS", "40"))
steps_per_us = float(os.environ.get("STEPS_PER_US", "625"))
bench = os.path.join(build, "ixo-bench")
q = 0.05

# What a user types for each row, and the threshold those settings judge by.
# One question, "did anything move by 1 % or more?", and the time given to
# it: a pair stops once it is called or could see 1 % four times in five, so
# a 2 % change, which asking for 2 % would stop on as soon as it could be
# seen four times in five, is asked for as 1 % and found in the time.
settings = {
    1: ["--detect", "1", "--threshold", "0.25", "--max-time", "55"],
    2: ["--detect", "1", "--threshold", "0.25", "--max-time", "20"],
    5: ["--detect", "1", "--threshold", "0.25", "--max-time", "20"],
}
# The unchanged suites are compared with each setting the change rows use.
aa_settings = [s.split() for s in os.environ.get(
    "AA_SETTINGS", " ".join(settings[2]) + ";" + " ".join(settings[1])).split(";")]

subprocess.run(["cmake", "--build", build, "-j", os.environ.get("JOBS", "4"), "--target",
                "ixo-bench", "host", "bench_verdicts_work_1", "bench_verdicts_work_2"],
               check=True, stdout=subprocess.DEVNULL)


def make_suite(root, build_number, count, scale):
    """COUNT work loops of 500 to 2500 microseconds' worth of steps, times scale."""
    os.makedirs(root)
    module = os.path.join(build, "bench", f"verdicts_work_{build_number}", "libapp.so")
    for i in range(count):
        folder = os.path.join(root, f"work{i:02d}")
        os.makedirs(folder)
        shutil.copy(module, os.path.join(folder, "libapp.so"))
        us = 500 + 2000 * i / max(count - 1, 1)
        steps = round(us * steps_per_us * scale)
        with open(os.path.join(folder, "input.txt"), "w") as f:
            f.write(f"{steps}\n")
        with open(os.path.join(folder, "expected.txt"), "w") as f:
            f.write("Please enter an integer\n1\n")


def compare(a, b, extra, seed):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        start = time.monotonic()
        done = subprocess.run([bench, "compare", "--json", out.name, "--warmup", "1", "--seed",
                               str(seed), *extra, a, b],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"ixo-bench compare failed ({done.returncode}): {done.stderr}")
        with open(out.name) as f:
            return json.load(f)["comparisons"][0]["pairs"], seconds


def signed_rank_p(logs):
    """Two-sided sign-flip p-value of the signed ranks (mid-ranks for ties)."""
    d = [x for x in logs if x != 0]
    if not d:
        return 1.0
    order = sorted(range(len(d)), key=lambda i: abs(d[i]))
    ranks = [0] * len(d)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and abs(d[order[j + 1]]) == abs(d[order[i]]):
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = i + j + 2  # doubled mid-rank
        i = j + 1
    observed = sum(r for r, x in zip(ranks, d) if x > 0)
    total = sum(ranks)
    if len(d) > 100:
        mean = total / 2
        sd = math.sqrt(sum(r * r for r in ranks) / 4)
        return min(1.0, math.erfc(max(0.0, abs(observed - mean) - 1) / sd / math.sqrt(2)))
    p = [1.0] + [0.0] * total
    reach = 0
    for r in ranks:
        reach += r
        for s in range(reach, r - 1, -1):
            p[s] = 0.5 * (p[s] + p[s - r])
        for s in range(min(r, reach + 1) - 1, -1, -1):
            p[s] *= 0.5
    below = sum(p[: observed + 1])
    above = sum(p[observed:])
    return min(1.0, 2 * min(below, above))


def median(v):
    s = sorted(v)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def old_verdicts(pairs, threshold, seed):
    """The rule before: median's 95 % bootstrap interval beyond the threshold and
    the signed-rank test's adjusted p under q."""
    rng = random.Random(seed)
    ps, intervals = [], []
    for p in pairs:
        r = p["round_ratios"]
        ps.append(signed_rank_p([math.log(x) for x in r if x > 0]))
        meds = sorted(median([r[rng.randrange(len(r))] for _ in r]) for _ in range(2000))
        intervals.append((meds[50], meds[1949]))
    m = len(ps)
    order = sorted(range(m), key=lambda i: ps[i])
    adjusted = [1.0] * m
    running = 1.0
    for rank in range(m, 0, -1):
        i = order[rank - 1]
        running = min(running, m * ps[i] / rank)
        adjusted[i] = running
    out = []
    for (low, high), a in zip(intervals, adjusted):
        if a < q and low > 1 + threshold / 100:
            out.append("slower")
        elif a < q and high < 1 - threshold / 100:
            out.append("faster")
        else:
            out.append("no significant difference")
    return out


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


work = tempfile.mkdtemp(prefix="ixo-verdicts-")
started = time.monotonic()
try:
    changes = sorted(settings)
    make_suite(os.path.join(work, "A"), 1, benchmarks, 1.0)
    for c in changes:
        make_suite(os.path.join(work, f"B{c:g}"), 2, benchmarks, 1 + c / 100)
    make_suite(os.path.join(work, "AA1"), 1, aa_pairs, 1.0)
    make_suite(os.path.join(work, "AA2"), 2, aa_pairs, 1.0)
    load = os.getloadavg()
    print(f"load average at the start: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
          f"on {os.cpu_count()} CPUs\n")
    print(f"### Changes: {tries} compares of {benchmarks} work loops (0.5 to 2.5 ms) each\n")
    row("true change", "old (default 30 runs)", "new (default 30 runs)", "settings typed",
        "new (settings)", "longest compare", "rounds per pair (median)")
    row("---:", "---:", "---:", "---", "---:", "---:", "---:")
    for c in changes:
        found = {"old": 0, "default": 0, "settings": 0}
        longest = 0.0
        rounds = []
        for t in range(tries):
            pairs, _ = compare(os.path.join(work, "A"), os.path.join(work, f"B{c:g}"), [], t + 1)
            found["old"] += sum(v == "slower" for v in old_verdicts(pairs, 1.0, t))
            found["default"] += sum(p["verdict"] == "slower" for p in pairs)
            pairs, seconds = compare(os.path.join(work, "A"), os.path.join(work, f"B{c:g}"),
                                     settings[c], t + 1)
            found["settings"] += sum(p["verdict"] == "slower" for p in pairs)
            longest = max(longest, seconds)
            rounds += [len(p["round_ratios"]) for p in pairs]
        n = tries * benchmarks
        row(f"{c:g} %", f"{found['old']} of {n}", f"{found['default']} of {n}",
            "`" + " ".join(settings[c]) + "`", f"{found['settings']} of {n}", f"{longest:.0f} s",
            median(rounds))

    print(f"\n### A/A: {aa_compares} compares of {aa_pairs} benchmarks whose builds do not differ\n")
    false = {"old": [0, 0], "default": [0, 0]}
    for k in range(len(aa_settings)):
        false[k] = [0, 0]
    longest = [0.0] * len(aa_settings)
    for t in range(aa_compares):
        pairs, _ = compare(os.path.join(work, "AA1"), os.path.join(work, "AA2"), [], 100 + t)
        for rule, verdicts in (("old", old_verdicts(pairs, 1.0, t)),
                               ("default", [p["verdict"] for p in pairs])):
            wrong = sum(v in ("slower", "faster") for v in verdicts)
            false[rule][0] += 1 if wrong else 0
            false[rule][1] += wrong
        for k, typed in enumerate(aa_settings):
            pairs, seconds = compare(os.path.join(work, "AA1"), os.path.join(work, "AA2"), typed,
                                     100 + t)
            longest[k] = max(longest[k], seconds)
            wrong = sum(p["verdict"] in ("slower", "faster") for p in pairs)
            false[k][0] += 1 if wrong else 0
            false[k][1] += wrong
    row("rule", "settings typed", "compares with any false verdict", "false pairs",
        "longest compare")
    row("---", "---", "---:", "---:", "---:")
    row("old", "default 30 runs", f"{false['old'][0]} of {aa_compares}", false["old"][1], "")
    row("new", "default 30 runs", f"{false['default'][0]} of {aa_compares}", false["default"][1],
        "")
    for k, typed in enumerate(aa_settings):
        row("new", "`" + " ".join(typed) + "`", f"{false[k][0]} of {aa_compares}", false[k][1],
            f"{longest[k]:.0f} s")
    load = os.getloadavg()
    print(f"\nload average at the end: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; "
          f"{time.monotonic() - started:.0f} s in all")
finally:
    shutil.rmtree(work, ignore_errors=True)
