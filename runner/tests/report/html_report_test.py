#!/usr/bin/env python3
"""The HTML pages of a compare and a run, read back as XML: well-formed, the
forest plot with one row per benchmark and the geometric mean last, per
benchmark A and B on one distribution and one run-order plot with one dot
per run each, axes with their units, the comparison table, and no
reference to anything outside the page."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

bench, fixtures = sys.argv[1], sys.argv[2]
failures = []
# The fewest rounds whose paired test can give a verdict at q = 0.05.
RUNS = 6
NAMES = ("other", "steady")


def expect(condition, what):
    if not condition:
        failures.append(what)


def page_of(args, tmp, name):
    path = os.path.join(tmp, name)
    done = subprocess.run([bench] + args[:1] + ["--runs", str(RUNS), "--warmup", "0", "--html",
                                                path] + args[1:],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(done.returncode == 0, f"{args[0]}: status {done.returncode}: {done.stderr}")
    with open(path, encoding="utf-8") as f:
        page = f.read()
    expect(page.startswith("<!DOCTYPE html>\n"), f"{name}: no doctype")
    # Nothing fetched: no scheme, no src, no href but to a place on the
    # page itself (the skip link), no CSS url() or @import.
    for pattern in (r"https?:", r"\bsrc\s*=", r"\bhref\s*=\s*\"(?!#)", r"url\(", r"@import", r"<script",
                    r"<link"):
        expect(re.search(pattern, page) is None, f"{name}: external reference {pattern!r}")
    return ET.fromstring(page.split("\n", 1)[1])


def plots(root, kind):
    return [svg for svg in root.iter("svg") if svg.get("data-plot") == kind]


def marks(node, kind):
    """The marks of a kind (run, estimate) under node: circles, or the
    paths of the other shapes."""
    return [m for m in node.iter() if m.tag in ("circle", "path")
            and kind in m.get("class", "").split()]


def runs_of(svg):
    return {g.get("data-series"): len(marks(g, "run"))
            for g in svg.iter("g") if g.get("data-series")}


def shapes_of(svg):
    """Each series's mark shapes: A's and B's must differ, colour aside."""
    return {g.get("data-series"): {m.tag for m in marks(g, "run")}
            for g in svg.iter("g") if g.get("data-series")}


def axis_titles(svg):
    return ["".join(t.itertext()) for t in svg.iter("text") if t.get("class") == "axis-title"]


with tempfile.TemporaryDirectory() as tmp:
    for suite in ("a", "b"):
        for name in NAMES:
            os.makedirs(os.path.join(tmp, suite, name))
            shutil.copy(os.path.join(fixtures, "steady", "libapp.so"),
                        os.path.join(tmp, suite, name, "libapp.so"))
    # A threshold far beyond the noise of a few runs: the verdicts are fixed.
    compare = page_of(["compare", "--threshold", "1000", os.path.join(tmp, "a"),
                       os.path.join(tmp, "b")], tmp,
                      "compare.html")
    run = page_of(["run", os.path.join(tmp, "a", "steady")], tmp, "run.html")
    # Two builds against A: each benchmark once, A, B and C on its plots.
    shutil.copytree(os.path.join(tmp, "b"), os.path.join(tmp, "c"))
    builds = page_of(["compare", "--threshold", "1000"] +
                     [os.path.join(tmp, s) for s in ("a", "b", "c")], tmp, "builds.html")
    # Inputs named by sizes that span decades: a scaling plot on log axes.
    sized = os.path.join(tmp, "sized")
    os.makedirs(os.path.join(sized, "inputs"))
    shutil.copy(os.path.join(fixtures, "steady", "libapp.so"), sized)
    for size in (1, 10, 100):
        with open(os.path.join(sized, "inputs", f"{size}.txt"), "w") as f:
            f.write(f"{size}\n")
    scaled = page_of(["run", sized], tmp, "sized.html")

forests = [f for f in plots(compare, "forest") if f.get("data-metric") == "runtime"]
expect(len(forests) == 1, f"{len(forests)} forest plots of runtime, not 1")
for forest in forests:
    rows = [g for g in forest.iter("g") if g.get("data-benchmark") or g.get("data-summary")]
    names = [g.get("data-benchmark") or g.get("data-summary") for g in rows]
    expect(names == list(NAMES) + ["geometric mean"], f"forest rows {names}")
    for g in rows:
        expect(g.get("data-verdict") == "no significant difference",
               f"forest row {g.get('data-benchmark')}: verdict {g.get('data-verdict')}")
        estimate = marks(g, "estimate")
        expect(len(estimate) == 1, f"forest row {g.get('data-benchmark')}: no estimate")
        # Its verdict in words in the mark's title, not by colour alone.
        title = "".join(estimate[0].find("title").itertext()) if estimate else ""
        expect(title.endswith("(no significant difference)"), f"forest mark title {title!r}")
    expect(any(r.get("class") == "band" for r in forest.iter("rect")), "forest: no threshold band")
    expect(axis_titles(forest) == ["B/A of runtime"], f"forest axis {axis_titles(forest)}")

sections = compare.findall(".//section[@class='benchmark']")
expect([s.get("data-name") for s in sections] == list(NAMES),
       f"sections {[s.get('data-name') for s in sections]}")
for section in sections:
    title = section.get("data-name")
    kinds = [svg.get("data-plot") for svg in section.iter("svg")]
    expect(kinds == ["distribution", "run-order"], f"{title}: plots {kinds}")
    for svg in section.iter("svg"):
        expect(runs_of(svg) == {"A": RUNS, "B": RUNS}, f"{title}: runs {runs_of(svg)}")
        shapes = shapes_of(svg)
        expect(shapes.get("A") and shapes.get("B") and shapes["A"].isdisjoint(shapes["B"]),
               f"{title}: A and B drawn alike {shapes}")
        titles = axis_titles(svg)
        expect(any(re.fullmatch(r"runtime \((µs|ms|s)\)", t) for t in titles),
               f"{title}: axis titles {titles}")
        ticks = [t for t in svg.iter("text") if t.get("class") == "tick-text"]
        expect(len(ticks) >= 3, f"{title}: {len(ticks)} tick labels")

comparison = compare.find(".//table[@class='comparison']")
cells = ["".join(td.itertext()) for td in comparison.iter("td")]
expect("geometric mean" in cells, f"no geometric mean row in {cells}")
expect(any("identical modules" in c for c in cells), "no A/A note")

# A run: no forest, one series per plot, in the same drawing.
expect(plots(run, "forest") == [], "a forest plot on a run page")
for svg in plots(run, "distribution") + plots(run, "run-order"):
    expect(runs_of(svg) == {"steady": RUNS}, f"run page: runs {runs_of(svg)}")
expect(len(plots(run, "distribution")) == 1, "run page: not one distribution")

sections = builds.findall(".//section[@class='benchmark']")
expect([s.get("data-name") for s in sections] == list(NAMES),
       f"builds: sections {[s.get('data-name') for s in sections]}")
for section in sections:
    for svg in section.iter("svg"):
        expect(runs_of(svg) == {"A": RUNS, "B": RUNS, "C": RUNS},
               f"builds: {section.get('data-name')}: runs {runs_of(svg)}")
expect(len([f for f in plots(builds, "forest") if f.get("data-metric") == "runtime"]) == 2,
       "builds: not one forest plot of runtime per build")

scaling = plots(scaled, "scaling")
expect(len(scaling) == 1, f"{len(scaling)} scaling plots, not 1")
for svg in scaling:
    expect(svg.get("data-benchmark") == "sized" and svg.get("data-log-x") == "true",
           f"scaling plot {svg.attrib}")
    points = marks(svg, "estimate")
    expect(len(points) == 3, f"scaling: {len(points)} points, not 3")
    expect(axis_titles(svg)[-1] == "input size (log)", f"scaling axes {axis_titles(svg)}")
expect(plots(run, "scaling") == [], "a scaling plot without sized inputs")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("html page ok")
