#!/usr/bin/env python3
"""`ixo-bench serve` in a real headless Chromium driven through its
WebDriver: from / to the compare of m1's newest label to a benchmark, over
a database of made-up runs (fill_results) in which "slow" is 1.5 times
slower under "new" and "crashy" crashed. Checks that the page shows it as
slower, that the compare opens on its summary, names the crash's signal and
links its session, that each forest mark's title says its verdict, that the
other metrics are linked and keep the metric, that every link followed
leads where it says, that the browser's console holds no error, that the
pages ask for nothing but the server itself, and that no page is wider than
a 390 px phone or a 1280 px laptop. Keeps screenshots of each page at both
widths in the artifacts folder for a person to look at. Skips (77) with the
reason where Chromium or its driver cannot start.

  serve_browser_test.py IXO_BENCH FILL_RESULTS ARTIFACTS
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlparse, parse_qs, unquote

bench, fill_results, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
SKIP = 77
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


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

chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
if chromium is None or driver_path is None:
    skip("no chromium or chromedriver on PATH: install Debian's chromium and chromium-driver")


def start_server(db, log):
    server = subprocess.Popen([bench, "serve", "--db", db, "--listen", "127.0.0.1:0"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(log.name) as text:
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", text.read())
        if found:
            return server, int(found.group(1))
        if server.poll() is not None:
            break
        time.sleep(0.05)
    server.kill()
    with open(log.name) as text:
        sys.exit(f"the server did not start: {text.read()}")


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1000,1400"):
        options.add_argument(flag)
    # Its sandbox needs user namespaces that root in a container seldom has.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as error:  # the driver says why in its own words
        skip(f"chromium cannot start here: {str(error).splitlines()[0]}")


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def requested_hosts(driver):
    """Every host the page fetched anything from, by the Resource Timing API."""
    names = driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".concat([location.href])")
    return {urlparse(name).netloc for name in names}


SCREENS = (390, 1280)  # a phone's width and a laptop's, in CSS pixels


def screen(driver, width, height=900):
    """The viewport of a phone (a mobile one, which lays a page without a
    viewport meta out 980 px wide) or of a laptop."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": width < 600})


def fits(driver, what):
    """At each width, the page is no wider than the screen, and the screen
    is as wide as the device (the viewport meta took); a screenshot of each."""
    for width in SCREENS:
        screen(driver, width)
        inner, scroll = driver.execute_script(
            "return [innerWidth, document.documentElement.scrollWidth]")
        expect(inner == width, f"{what} at {width} px: the viewport is {inner} px wide")
        expect(scroll <= inner, f"{what} at {width} px: the page is {scroll} px wide")
        shoot(driver, f"serve-{what}-{width}.png", width)
    expect(not structure_problems(driver), f"{what}: {structure_problems(driver)}")
    printed, sheet = printed_width(driver)
    expect(printed <= sheet, f"{what}: printed {printed} px wide on a {sheet} px sheet")
    screen(driver, 1000)


def shoot(driver, name, width=1000):
    os.makedirs(artifacts, exist_ok=True)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    screen(driver, width, min(max(height, 600), 4000))
    driver.save_screenshot(os.path.join(artifacts, name))


def visited(driver, origin, what):
    expect(not console_errors(driver), f"{what}: console errors {console_errors(driver)}")
    expect(requested_hosts(driver) <= {origin}, f"{what}: asked {requested_hosts(driver)}")


with tempfile.TemporaryDirectory() as tmp:
    db = os.path.join(tmp, "results.db")
    subprocess.run([fill_results, db], check=True)
    log = open(os.path.join(tmp, "server.log"), "w")
    server, port = start_server(db, log)
    origin = f"127.0.0.1:{port}"
    driver = browser(os.path.join(tmp, "profile"))
    try:
        # 1. The overview: m1's newest label judged against its previous one.
        driver.get(f"http://{origin}/")
        visited(driver, origin, "/")
        expect(driver.title == "Benchmark results", f"overview title {driver.title!r}")
        m1 = driver.find_element(By.CSS_SELECTOR, 'section[data-machine="m1"]')
        slow_row = m1.find_element(By.CSS_SELECTOR, 'tr[data-benchmark="slow"]')
        expect(slow_row.get_attribute("data-verdict") == "slower",
               f"overview: slow is {slow_row.get_attribute('data-verdict')}")
        crash = m1.find_element(By.CSS_SELECTOR, 'ul.failures li[data-benchmark="crashy"]')
        expect("crashed" in crash.text and "SIGSEGV" in crash.text, f"overview: {crash.text!r}")
        fits(driver, "overview")

        # 2. Its link to the compare, which must say what it compares.
        link = m1.find_element(By.LINK_TEXT, "compare")
        href = link.get_attribute("href")
        link.click()
        visited(driver, origin, "compare")
        expect(driver.current_url == href, f"compare: at {driver.current_url}, not {href}")
        query = parse_qs(urlparse(driver.current_url).query)
        expect(query == {"a": ["base"], "b": ["new"], "machine": ["m1"]}, f"compare query {query}")
        expect(driver.title == "new against base", f"compare title {driver.title!r}")
        # The summary comes first: the gate, the counts, the worst change.
        first = driver.find_element(By.CSS_SELECTOR, "main > h1 + *")
        expect(first.get_attribute("id") == "summary", f"compare opens on {first.tag_name}")
        said = {li.get_attribute("data-summary"): li.text
                for li in first.find_elements(By.CSS_SELECTOR, "li[data-summary]")}
        expect("gate FAILED" in first.text, f"summary: {first.text!r}")
        expect(re.search(r"1 slower, 0 faster, 2 unchanged, 3 failed", said.get("counts", "")),
               f"summary counts {said.get('counts')!r}")
        expect(re.match(r"worst change: slow \+50\.\d% \[\+49\.\d%, \+50\.\d%\] \(95% interval\)",
                        said.get("worst", "")), f"summary worst {said.get('worst')!r}")
        expect({"geomean", "runs"} <= said.keys(), f"summary says {sorted(said)}")
        forest = driver.find_element(By.CSS_SELECTOR, 'svg[data-plot="forest"]')
        dot = forest.find_element(By.CSS_SELECTOR, 'g[data-benchmark="slow"]')
        expect(dot.get_attribute("data-verdict") == "slower", "forest: slow is not slower")
        # Each mark says its verdict in words, not by its colour alone, and
        # slower and unchanged differ in shape.
        shapes = {}
        for g in forest.find_elements(By.CSS_SELECTOR, "g[data-benchmark]"):
            mark = g.find_element(By.CSS_SELECTOR, ".estimate")
            title = mark.find_element(By.TAG_NAME, "title").get_attribute("textContent")
            verdict = g.get_attribute("data-verdict")
            expect(title.endswith(f"({verdict})"), f"forest mark {title!r} is {verdict}")
            shapes.setdefault(verdict, set()).add(mark.tag_name)
        expect(shapes.get("slower", set()).isdisjoint(shapes.get("no significant difference", {"?"})),
               f"forest shapes {shapes}")
        level = forest.find_element(By.TAG_NAME, "title").get_attribute("textContent")
        expect("95% intervals" in level, f"forest title {level!r}")
        row = driver.find_element(By.CSS_SELECTOR, 'table.verdicts tr[data-benchmark="slow"]')
        cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        expect(cells[5] == "slower" and cells[6] == "FAIL", f"compare row {cells}")
        expect(re.match(r"\+50\.\d% \[\+49\.\d%, \+50\.\d%\]", cells[3]), f"change {cells[3]}")
        expect(re.match(r"1\.50\d× \[1\.4\d\d, 1\.5\d\d\]", cells[4]), f"ratio {cells[4]}")
        expect(cells[1] == "20.0 ms" and cells[2] == "30.1 ms", f"medians {cells[1:3]}")
        # The benchmark named <script>: shown as text, never run.
        names = [r.find_element(By.TAG_NAME, "td").text
                 for r in driver.find_elements(By.CSS_SELECTOR, "table.verdicts tr[data-benchmark]")]
        expect("<script>alert(1)</script>" in names, f"compare names {names}")
        expect(not driver.execute_script("return window.alerted === true"), "a script ran")
        expect(len(driver.find_elements(By.TAG_NAME, "script")) == 0, "the page holds a script")
        # The crash, once, with its signal and the session that ran it.
        crashes = driver.find_elements(By.CSS_SELECTOR, 'ul.failures li[data-benchmark="crashy"]')
        expect(len(crashes) == 1, f"crashy listed {len(crashes)} times as a failure")
        expect("crashy" not in " ".join(li.text for li in driver.find_elements(
            By.CSS_SELECTOR, "ul.not-compared li")), "crashy also listed as not compared")
        if crashes:
            expect("crashed" in crashes[0].text and "SIGSEGV" in crashes[0].text,
                   f"crash said as {crashes[0].text!r}")
            crash_session = crashes[0].find_element(By.PARTIAL_LINK_TEXT, "session").get_attribute(
                "href")
        fits(driver, "compare")
        compare_url = driver.current_url

        # 2b. The same compare on another metric, linked from the page:
        # exact counts say so, and the benchmarks' links keep the metric.
        driver.find_element(By.CSS_SELECTOR, "nav.metric-links").find_element(
            By.LINK_TEXT, "sim-instructions").click()
        visited(driver, origin, "compare on sim-instructions")
        expect(parse_qs(urlparse(driver.current_url).query).get("metric") == ["sim-instructions"],
               f"metric link led to {driver.current_url}")
        fib = driver.find_element(By.CSS_SELECTOR, 'table.verdicts tr[data-benchmark="fib"]')
        expect("exact" in fib.text and "[1.00000, 1.00000]" not in fib.text, f"fib {fib.text!r}")
        fib.find_element(By.LINK_TEXT, "fib").click()
        expect(parse_qs(urlparse(driver.current_url).query).get("metric") == ["sim-instructions"],
               f"benchmark link dropped the metric: {driver.current_url}")
        links = driver.find_element(By.CSS_SELECTOR, "nav.metric-links")
        expect(links.find_element(By.CSS_SELECTOR, "[aria-current]").text == "sim-instructions",
               "benchmark page: the metric shown is not named")
        links.find_element(By.LINK_TEXT, "runtime")
        driver.get(compare_url)

        # 3. The benchmark, from its row: slow's history on m1.
        driver.find_element(By.CSS_SELECTOR, 'table.verdicts tr[data-benchmark="slow"]').find_element(
            By.LINK_TEXT, "slow").click()
        visited(driver, origin, "benchmark")
        path = unquote(urlparse(driver.current_url).path)
        expect(path == "/benchmark/slow", f"benchmark: at {path}")
        expect(parse_qs(urlparse(driver.current_url).query) == {"machine": ["m1"]},
               f"benchmark query {driver.current_url}")
        new = driver.find_element(By.CSS_SELECTOR, 'table.history tr[data-label="new"]')
        expect(new.get_attribute("data-verdict") == "slower", "benchmark: new is not slower")
        driver.find_element(By.CSS_SELECTOR, 'svg[data-plot="history"]')
        fits(driver, "benchmark")

        # 4. Back to the compare through the history's change, then a session.
        new = driver.find_element(By.CSS_SELECTOR, 'table.history tr[data-label="new"]')
        new.find_element(By.PARTIAL_LINK_TEXT, "%").click()
        expect(parse_qs(urlparse(driver.current_url).query).get("b") == ["new"],
               f"history ratio led to {driver.current_url}")
        driver.get(f"http://{origin}/")
        driver.find_element(By.LINK_TEXT, "3").click()
        visited(driver, origin, "session")
        expect(urlparse(driver.current_url).path == "/session/3", f"session at {driver.current_url}")
        expect("Made-up CPU" in driver.page_source, "session: no environment")
        simulated = driver.find_elements(By.CSS_SELECTOR, 'table.runs tr[data-simulated="true"]')
        expect(len(simulated) == 3, f"session: {len(simulated)} simulated runs shown")
        fits(driver, "session")
        # The crash's session, as its failure links it.
        driver.get(crash_session)
        expect("killed by SIGSEGV" in driver.page_source, f"{crash_session} shows no crash")

        # 4b. The alerts page, reached from every page's navigation.
        driver.find_element(By.LINK_TEXT, "alerts").click()
        visited(driver, origin, "alerts")
        expect(driver.title == "Alerts", f"alerts title {driver.title!r}")
        fits(driver, "alerts")

        # 5. A mistyped benchmark: a 404 page that lists what exists.
        driver.get(f"http://{origin}/benchmark/nope")
        expect("the benchmarks are" in driver.page_source, "404 page lists nothing")
        shoot(driver, "serve-not-found.png")
    finally:
        driver.quit()
        server.send_signal(signal.SIGTERM)
        status = server.wait(timeout=20)
        expect(status == 0, f"the server exited {status}")

for failure in failures:
    print(f"FAILED: {failure}")
sys.exit(1 if failures else 0)
