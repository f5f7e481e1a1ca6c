#!/usr/bin/env python3
"""The comparison page as a browser shows it: headless Chromium renders it
and dumps the DOM it built, which must hold the forest plot with one row
per benchmark and each distribution with one dot per run. Driven through
its WebDriver at a phone's width (390 px, as a mobile browser lays it out)
and a laptop's (1280 px), the page must be no wider than the screen, open on
its summary and name the crash's signal. Screenshots of the page are kept as
test artifacts (looked at, never compared). Skips (77) with the reason where
Chromium or its driver cannot start."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

bench, fixtures, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
SKIP = 77
RUNS = 5
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


chromium = shutil.which("chromium") or shutil.which("chromium-browser")
if chromium is None:
    skip("no chromium on PATH: install Debian's chromium")
driver_path = shutil.which("chromedriver")
if driver_path is None:
    skip("no chromedriver on PATH: install Debian's chromium-driver")
# Debian's python3-selenium lives beside Debian's Python; a Python of its
# own (pyenv, a venv) on PATH does not look there.
sys.path.append("/usr/lib/python3/dist-packages")
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_checks import printed_width, structure_problems  # noqa: E402
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as error:
    skip(f"no selenium ({error}): install Debian's python3-selenium")


def chromium_command(profile, *args):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}"]
    # Its sandbox needs user namespaces that root in a container seldom has.
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(args)


class Dom(HTMLParser):
    """The elements as the dumped DOM has them: tag, attributes, parents."""

    def __init__(self):
        super().__init__()
        self.stack, self.elements = [], []

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "parents": list(self.stack)}
        self.elements.append(element)
        if tag not in ("circle", "line", "rect", "path", "meta", "br"):
            self.stack.append(element)

    def handle_startendtag(self, tag, attrs):
        self.elements.append({"tag": tag, "attrs": dict(attrs), "parents": list(self.stack)})

    def handle_endtag(self, tag):
        if all(e["tag"] != tag for e in self.stack):
            return
        while self.stack:
            if self.stack.pop()["tag"] == tag:
                break


def screens(url, profile):
    """The page on a phone and a laptop: no wider than either, its summary
    first, the crash named with its signal; a screenshot at each width."""
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as error:  # the driver says why in its own words
        skip(f"chromium cannot start here: {str(error).splitlines()[0]}")
    try:
        driver.get(url)
        first = driver.find_element(By.CSS_SELECTOR, "main > h1 + *")
        expect(first.get_attribute("id") == "summary", f"the page opens on {first.tag_name}")
        counts = driver.find_element(By.CSS_SELECTOR, '#summary li[data-summary="counts"]').text
        expect("1 failed" in counts, f"summary counts {counts!r}")
        crash = driver.find_element(By.CSS_SELECTOR, 'div.failure[data-benchmark="B: crash"]').text
        expect("crashed" in crash and "SIGSEGV" in crash, f"the crash said as {crash!r}")
        note = driver.find_element(
            By.CSS_SELECTOR, 'svg[data-plot="forest"] g[data-benchmark="crash"] .note').text
        expect("crashed: SIGSEGV" in note, f"the forest says of the crash {note!r}")
        for width in (390, 1280):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": 900, "deviceScaleFactor": 1,
                                    "mobile": width < 600})
            inner, scroll, height = driver.execute_script(
                "return [innerWidth, document.documentElement.scrollWidth,"
                " document.documentElement.scrollHeight]")
            expect(inner == width, f"at {width} px: the viewport is {inner} px wide")
            expect(scroll <= inner, f"at {width} px: the page is {scroll} px wide")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": min(height, 6000),
                                    "deviceScaleFactor": 1, "mobile": width < 600})
            driver.save_screenshot(os.path.join(artifacts, f"comparison-page-{width}.png"))
        expect(not structure_problems(driver), f"structure: {structure_problems(driver)}")
        printed, sheet = printed_width(driver)
        expect(printed <= sheet, f"printed {printed} px wide on a {sheet} px sheet")
    finally:
        driver.quit()


with tempfile.TemporaryDirectory() as tmp:
    names = ("alpha", "beta", "gamma", "crash")
    for suite in ("a", "b"):
        for name in names:
            os.makedirs(os.path.join(tmp, suite, name))
            module = "segv" if name == "crash" else "steady"
            shutil.copy(os.path.join(fixtures, module, "libapp.so"),
                        os.path.join(tmp, suite, name, "libapp.so"))
    page, report = os.path.join(tmp, "page.html"), os.path.join(tmp, "report.json")
    done = subprocess.run([bench, "compare", "--runs", str(RUNS), "--warmup", "1", "--html", page,
                           "--json", report, os.path.join(tmp, "a"), os.path.join(tmp, "b")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(done.returncode == 1, f"compare: status {done.returncode} (a crash fails): {done.stderr}")
    with open(report) as f:
        saved = json.load(f)

    profile = os.path.join(tmp, "profile")
    os.mkdir(profile)
    url = "file://" + page
    try:
        dumped = subprocess.run(chromium_command(profile, "--dump-dom", url),
                                capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        skip("chromium did not finish within 120 s")
    if dumped.returncode != 0 or "<svg" not in dumped.stdout:
        skip(f"chromium cannot start here (status {dumped.returncode}): "
             f"{dumped.stderr.strip().splitlines()[-1:] or ''}")

    os.makedirs(artifacts, exist_ok=True)
    screenshot = os.path.join(artifacts, "comparison-page.png")
    if os.path.exists(screenshot):
        os.remove(screenshot)
    shot = subprocess.run(chromium_command(profile, "--hide-scrollbars", "--window-size=900,3000",
                                           f"--screenshot={screenshot}", url),
                          capture_output=True, text=True, timeout=120)
    made = shot.returncode == 0 and os.path.exists(screenshot)
    expect(made and os.path.getsize(screenshot) > 10000,
           f"no screenshot at {screenshot}: {shot.stderr[-400:]}")
    screens(url, os.path.join(tmp, "driven"))

dom = Dom()
dom.feed(dumped.stdout)


def inside(element, tag, **attrs):
    """The nearest parent with this tag and these attributes, or None."""
    for parent in reversed(element["parents"]):
        if parent["tag"] == tag and all(parent["attrs"].get(k) == v for k, v in attrs.items()):
            return parent
    return None


# The forest plot of the deciding metric: a row per benchmark, in order.
pairs = [p["name"] for p in saved["comparisons"][0]["pairs"]]
rows = [e for e in dom.elements if e["tag"] == "g" and "data-benchmark" in e["attrs"]
        and inside(e, "svg", **{"data-plot": "forest", "data-metric": "runtime"})]
expect([r["attrs"]["data-benchmark"] for r in rows] == pairs,
       f"forest rows {[r['attrs']['data-benchmark'] for r in rows]}, pairs {pairs}")
crashed = [r for r in rows if r["attrs"]["data-benchmark"] == "crash"]
expect(crashed and crashed[0]["attrs"].get("data-verdict") == "not compared",
       "the crashed pair is not marked not compared")

# Each distribution: one dot per measured run of each member.
runs_ok = {(b["suite"], b["name"]): b["runs_ok"] for b in saved["benchmarks"]}
seen = set()
for e in dom.elements:
    if e["tag"] not in ("circle", "path") or "run" not in e["attrs"].get("class", "").split():
        continue
    plot = inside(e, "svg", **{"data-plot": "distribution"})
    series = inside(e, "g")
    if plot is None or series is None:
        continue
    seen.add((series["attrs"].get("data-series"), plot["attrs"]["data-benchmark"], id(e)))
for (suite, name), count in runs_ok.items():
    dots = len([s for s in seen if s[0] == suite and s[1] == name])
    if name == "crash":
        continue
    expect(dots == count == RUNS, f"{suite}: {name}: {dots} dots, {count} runs, {RUNS} asked")
expect(any(e["tag"] == "div" and e["attrs"].get("class") == "failure" for e in dom.elements),
       "no failure report on the page")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"browser page ok; screenshot {screenshot}")
