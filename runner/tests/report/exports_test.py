#!/usr/bin/env python3
"""The exports read by the tools that define their formats: Google
Benchmark's compare.py compares the --gbench-json files of two runs and names
every benchmark; the --hyperfine-json file has the fields and types of the
file hyperfine itself writes, one time per measured run. A comparison writes
one file of each per suite, and the hyperfine file named holds every suite,
as hyperfine's file of several commands does, each input a parameter as
hyperfine's --parameter-list writes it. Skips (77) where a tool is missing."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

bench, fixtures = sys.argv[1], sys.argv[2]
COMPARE_PY = "/usr/share/benchmark/compare.py"
# compare.py needs scipy as Debian packages it, for Debian's python3.
DEBIAN_PYTHON = "/usr/bin/python3"
SKIP = 77
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


if not os.path.exists(COMPARE_PY):
    skip(f"{COMPARE_PY} missing: install libbenchmark-tools")
if subprocess.run([DEBIAN_PYTHON, "-c", "import scipy"], capture_output=True).returncode != 0:
    skip("scipy is not importable by /usr/bin/python3: install python3-scipy")
hyperfine = shutil.which("hyperfine")
if hyperfine is None:
    skip("hyperfine missing: install hyperfine")

RUNS = 9
NAMES = ("steady", "other")
# The counts both exports carry beside the times where runs measured them:
# Google Benchmark's user counters, extra fields of a hyperfine result.
COUNTS = ("instructions", "cycles", "sim_instructions", "sim_cycles", "sim_l1_hits",
          "sim_ll_hits", "sim_memory_accesses")


def measure(tmp, command, paths, prefix):
    g, h = os.path.join(tmp, prefix + "g.json"), os.path.join(tmp, prefix + "h.json")
    done = subprocess.run([bench, command, "--runs", str(RUNS), "--warmup", "0",
                           "--gbench-json", g, "--hyperfine-json", h] + paths,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(done.returncode == 0, f"{command}: status {done.returncode}: {done.stderr}")
    return g, h


def hyperfine_shape(result):
    """A result's shape without the counts, which hyperfine's own lack; each
    count there must be a list of whole numbers, one per run."""
    for key in COUNTS:
        if key in result:
            expect(isinstance(result[key], list) and
                   all(isinstance(v, int) and v >= 0 for v in result[key]),
                   f"hyperfine: {key} of {result['command']} is {result[key]}")
    return {k: v for k, v in type_names(result).items() if k not in COUNTS}


def type_names(value):
    """The shape of a JSON value: its keys and their types, recursively."""
    if isinstance(value, dict):
        return {k: type_names(v) for k, v in value.items()}
    if isinstance(value, list):
        return [type_names(value[0])] if value else []
    return "number" if isinstance(value, (int, float)) and not isinstance(value, bool) else \
        type(value).__name__


with tempfile.TemporaryDirectory() as tmp:
    for suite in ("a", "b"):
        for name in NAMES:
            os.makedirs(os.path.join(tmp, suite, name))
            shutil.copy(os.path.join(fixtures, "steady", "libapp.so"),
                        os.path.join(tmp, suite, name, "libapp.so"))
    paths = [os.path.join(tmp, "a", n) for n in NAMES]
    g1, h1 = measure(tmp, "run", paths, "1")
    g2, _ = measure(tmp, "run", paths, "2")

    # Google Benchmark: one iteration entry per run, then the aggregates.
    with open(g1) as f:
        doc = json.load(f)
    expect(isinstance(doc.get("context"), dict), "gbench: no context object")
    for name in NAMES:
        runs = [b for b in doc["benchmarks"] if b["name"] == name]
        expect(len(runs) == RUNS, f"gbench: {len(runs)} entries of {name}, not {RUNS}")
        expect([b["repetition_index"] for b in runs] == list(range(RUNS)),
               f"gbench: repetition indices of {name}")
        for b in runs:
            expect(b["run_type"] == "iteration" and b["run_name"] == name and
                   b["repetitions"] == RUNS and b["iterations"] == 1 and
                   b["time_unit"] == "us" and b["real_time"] > 0 and b["cpu_time"] >= 0,
                   f"gbench: run entry {b}")
            # A user counter is a number, as compare.py reads one.
            expect(all(isinstance(b[k], int) for k in COUNTS if k in b),
                   f"gbench: counters of {b}")
        aggregates = {b["aggregate_name"]: b for b in doc["benchmarks"]
                      if b.get("run_type") == "aggregate" and b["run_name"] == name}
        expect(sorted(aggregates) == ["mean", "median", "stddev"],
               f"gbench: aggregates of {name}: {sorted(aggregates)}")
        if "mean" in aggregates:
            mean = sum(b["real_time"] for b in runs) / len(runs)
            expect(abs(aggregates["mean"]["real_time"] - mean) < 1e-9 * mean,
                   f"gbench: mean {aggregates['mean']['real_time']} of {name}, not {mean}")
            expect(aggregates["mean"]["name"] == name + "_mean", "gbench: aggregate name")

    # compare.py reads both and names every benchmark, with its U test.
    done = subprocess.run([DEBIAN_PYTHON, COMPARE_PY, "--no-color", "benchmarks", g1, g2],
                          capture_output=True, text=True)
    expect(done.returncode == 0, f"compare.py: status {done.returncode}: {done.stderr}")
    lines = done.stdout.splitlines()
    for name in NAMES:
        expect(sum(1 for l in lines if l.split() and l.split()[0] == name) == RUNS,
               f"compare.py: not {RUNS} rows of {name}:\n{done.stdout}")
        expect(any(l.startswith(name + "_pvalue") for l in lines),
               f"compare.py: no U test of {name}:\n{done.stdout}")
    expect(any(l.startswith("OVERALL_GEOMEAN") for l in lines),
           f"compare.py: no geometric mean:\n{done.stdout}")

    # hyperfine: the fields and types of its own export, one time per run.
    reference_path = os.path.join(tmp, "reference.json")
    done = subprocess.run([hyperfine, "--runs", "2", "-N", "--export-json", reference_path,
                           "--style", "none", "true"], capture_output=True, text=True)
    expect(done.returncode == 0, f"hyperfine: status {done.returncode}: {done.stderr}")
    with open(reference_path) as f:
        reference = json.load(f)
    with open(h1) as f:
        ours = json.load(f)
    reference_result = {k: v for k, v in type_names(reference)["results"][0].items()
                        if k != "parameters"}
    for result in ours["results"]:
        expect(hyperfine_shape(result) == reference_result,
               f"hyperfine: {type_names(result)} is not {reference_result}")
        expect(len(result["times"]) == RUNS and len(result["exit_codes"]) == RUNS,
               f"hyperfine: {len(result['times'])} times of {result['command']}")
        expect(result["min"] <= result["median"] <= result["max"], f"hyperfine: order {result}")
        # Seconds: a fixture run takes well under a second and over a microsecond.
        expect(all(1e-6 < t < 1 for t in result["times"]), f"hyperfine: times {result['times']}")
    expect(sorted(r["command"] for r in ours["results"]) == sorted(NAMES),
           f"hyperfine: commands {[r['command'] for r in ours['results']]}")

    # A comparison: one file per suite, each holding that suite's benchmarks.
    g, h = measure(tmp, "compare", [os.path.join(tmp, "a"), os.path.join(tmp, "b")], "c")
    for suite in ("A", "B"):
        stem = os.path.join(tmp, "c")
        for path, key, field in ((stem + f"g.{suite}.json", "benchmarks", "name"),
                                 (stem + f"h.{suite}.json", "results", "command")):
            expect(os.path.exists(path), f"compare: no {os.path.basename(path)}")
            if os.path.exists(path):
                with open(path) as f:
                    names = {e[field] for e in json.load(f)[key]}
                expect(set(NAMES) <= names, f"compare: {os.path.basename(path)} names {names}")
    done = subprocess.run([DEBIAN_PYTHON, COMPARE_PY, "--no-color", "benchmarks",
                           os.path.join(tmp, "cg.A.json"), os.path.join(tmp, "cg.B.json")],
                          capture_output=True, text=True)
    expect(done.returncode == 0 and all(n + "_pvalue" in done.stdout for n in NAMES),
           f"compare.py of a comparison's files: {done.stdout} {done.stderr}")

    # hyperfine's file of several commands: both builds of each benchmark,
    # one after the other, the input of a benchmark of several its parameter.
    for suite in ("a", "b"):
        sized = os.path.join(tmp, suite, "sized")
        os.makedirs(os.path.join(sized, "inputs"))
        shutil.copy(os.path.join(fixtures, "steady", "libapp.so"), sized)
        for size in ("10", "200"):
            with open(os.path.join(sized, "inputs", size + ".txt"), "w") as f:
                f.write(size + "\n")
    _, h = measure(tmp, "compare", [os.path.join(tmp, "a"), os.path.join(tmp, "b")], "p")
    parametrized_path = os.path.join(tmp, "parametrized.json")
    done = subprocess.run([hyperfine, "--runs", "2", "-N", "--export-json", parametrized_path,
                           "--style", "none", "-L", "size", "10,200", "true {size}", "echo {size}"],
                          capture_output=True, text=True)
    expect(done.returncode == 0, f"hyperfine -L: status {done.returncode}: {done.stderr}")
    with open(parametrized_path) as f:
        with_parameter = type_names(json.load(f))["results"][0]
    expect(os.path.exists(h), "compare: no hyperfine file of both suites")
    if os.path.exists(h):
        with open(h) as f:
            combined = json.load(f)["results"]
        commands = [r["command"] for r in combined]
        expect(commands == ["A: other", "B: other", "A: sized/10", "B: sized/10", "A: sized/200",
                            "B: sized/200", "A: steady", "B: steady"],
               f"hyperfine, both suites: commands {commands}")
        for result in combined:
            sized = result["command"].split(": ")[1].startswith("sized/")
            expect(hyperfine_shape(result) == (with_parameter if sized else reference_result),
                   f"hyperfine, both suites: {type_names(result)} of {result['command']}")
            expect(len(result["times"]) == RUNS, f"hyperfine, both suites: times of {result}")
            if sized:
                expect(result["parameters"] == {"size": result["command"].split("/")[1]},
                       f"hyperfine, both suites: parameters of {result['command']}")
        # Each suite's own file carries the parameter too, so hyperfine's
        # plot_parametrized.py draws one line per file: it takes the first
        # result's parameter and reads every result's as a number.
        for suite in ("A", "B"):
            with open(os.path.join(tmp, f"ph.{suite}.json")) as f:
                results = json.load(f)["results"]
            parameters = {r["command"]: r.get("parameters") for r in results}
            expect(parameters == {"other": None, "sized/10": {"size": "10"},
                                  "sized/200": {"size": "200"}, "steady": None},
                   f"hyperfine, suite {suite}: parameters {parameters}")
        with open(os.path.join(tmp, "ph.A.json")) as f:
            alone = {r["command"]: r for r in json.load(f)["results"]}
        for result in combined:
            if result["command"].startswith("A: "):
                expect(alone[result["command"][3:]]["times"] == result["times"],
                       f"hyperfine, both suites: times of {result['command']} not A's own")

    # A benchmark whose every run failed: Google Benchmark's errored entry,
    # which compare.py still lists, and no hyperfine result.
    os.makedirs(os.path.join(tmp, "crash"))
    shutil.copy(os.path.join(fixtures, "segv", "libapp.so"), os.path.join(tmp, "crash"))
    exports = []
    for i in (1, 2):
        g, h = os.path.join(tmp, f"e{i}g.json"), os.path.join(tmp, f"e{i}h.json")
        done = subprocess.run([bench, "run", "--runs", "2", "--warmup", "0", "--gbench-json", g,
                               "--hyperfine-json", h, os.path.join(tmp, "a", "steady"),
                               os.path.join(tmp, "crash")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        expect(done.returncode == 1, f"crash: status {done.returncode}: {done.stderr}")
        exports.append((g, h))
    with open(exports[0][0]) as f:
        crashed = [b for b in json.load(f)["benchmarks"] if b["name"] == "crash"]
    expect(len(crashed) == 1 and crashed[0].get("error_occurred") is True and
           crashed[0].get("error_message"), f"gbench: crash entries {crashed}")
    with open(exports[0][1]) as f:
        commands = [r["command"] for r in json.load(f)["results"]]
    expect(commands == ["steady"], f"hyperfine: commands {commands} with a crash")
    done = subprocess.run([DEBIAN_PYTHON, COMPARE_PY, "--no-color", "benchmarks",
                           exports[0][0], exports[1][0]], capture_output=True, text=True)
    expect(done.returncode == 0 and any(l.split()[:1] == ["crash"]
                                        for l in done.stdout.splitlines()),
           f"compare.py with an errored benchmark: {done.stdout} {done.stderr}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("exports ok")
