#!/usr/bin/env python3
"""The HTML page of a compare, read back: well-formed, one distribution and
one run-order plot per benchmark, the comparison table, and no reference to
anything outside the page."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

bench, fixtures = sys.argv[1], sys.argv[2]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    for suite in ("a", "b"):
        for name in ("steady", "other"):
            os.makedirs(os.path.join(tmp, suite, name))
            shutil.copy(os.path.join(fixtures, "steady", "libapp.so"),
                        os.path.join(tmp, suite, name, "libapp.so"))
    page_path = os.path.join(tmp, "page.html")
    done = subprocess.run([bench, "compare", "--runs", "3", "--warmup", "0", "--html", page_path,
                           os.path.join(tmp, "a"), os.path.join(tmp, "b")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(done.returncode == 0, f"status {done.returncode}: {done.stderr}")
    with open(page_path, encoding="utf-8") as f:
        page = f.read()

root = ET.fromstring(page.split("\n", 1)[1])  # after <!DOCTYPE html>
expect(page.startswith("<!DOCTYPE html>\n"), "no doctype")
sections = root.findall(".//section[@class='benchmark']")
expect(len(sections) == 4, f"{len(sections)} benchmark sections, not 4")
for section in sections:
    title = section.find("h3").text
    classes = [svg.get("class") for svg in section.iter("svg")]
    expect(classes == ["plot distribution", "plot run-order"], f"{title}: plots {classes}")
    for svg in section.iter("svg"):
        runs = [c for c in svg.iter("circle") if c.get("class") == "run"]
        expect(len(runs) == 3, f"{title}: {len(runs)} run points, not 3")
tables = [t.get("class") for t in root.iter("table")]
expect("comparison" in tables, f"no comparison table in {tables}")
comparison = root.find(".//table[@class='comparison']")
cells = ["".join(td.itertext()) for td in comparison.iter("td")]
expect("geometric mean" in cells, f"no geometric mean row in {cells}")
expect(any("identical modules" in c for c in cells), "no A/A note")

# Nothing fetched: no scheme, no src or href, no CSS url() or @import.
for pattern in (r"https?:", r"\bsrc\s*=", r"\bhref\s*=", r"url\(", r"@import", r"<script",
                r"<link"):
    expect(re.search(pattern, page) is None, f"external reference {pattern!r} in the page")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("html page ok")
