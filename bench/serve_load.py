#!/usr/bin/env python3
"""Load on `ixo-bench serve`: pages per second and latency percentiles with
20 concurrent clients, for the overview, a compare, a benchmark page and
the alerts,
over a results database of about a million runs (1,851 compare sessions of
9 benchmarks x 2 labels x 30 runs on three machines, filled once through
the store's own code by fill_results and kept in the build folder).

Every request goes to the loopback address; each phase is bounded in
requests and in seconds. Three phases per page:
  cold     the first request after the server started (its caches empty)
  cached   20 clients, the default cache (what a team's readers meet
           between two new sessions)
  first    the first request to the server with --cache 0 (nothing the
           server keeps yet: every interval drawn)
  uncached 20 clients with --cache 0 (every request reads its rows and
           builds its page again, as after every new run; the intervals
           of runs judged before are the server's kept ones)

  serve_load.py BUILD_DIR [--sessions N] [--requests N] [--seconds S]
                [--ixo-bench PROGRAM] [--db FILE] [--rss-every S]
                [--pages overview,compare,benchmark,alerts]

The server's resident memory is sampled every second of each phase and
shown every --rss-every seconds (default 10) with its peak: with glibc's
arena per thread it once climbed past a gigabyte under --cache 0. For the
long run, `--seconds 200` keeps 20 clients on the uncached pages for ten
minutes (three pages of 200 s).

--db puts the database elsewhere (filled there when missing, such as on a
faster disk), or names a PostgreSQL server's (postgresql://...), filled
beforehand by `fill_results URL --scale N`; --ixo-bench measures another
build's server (an older one's over a database of its schema), for figures
side by side. --pages chooses among the pages by name: the alerts alone
fit any store (a history.sh store of 10 M runs names its labels and
machines otherwise than fill_results).
"""
import argparse
import http.client
import os
import re
import statistics
import subprocess
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--sessions", type=int, default=1851)
parser.add_argument("--requests", type=int, default=2000, help="per page and phase, at most")
parser.add_argument("--uncached-requests", type=int, default=200)
parser.add_argument("--seconds", type=float, default=60, help="per page and phase, at most")
parser.add_argument("--clients", type=int, default=20)
parser.add_argument("--ixo-bench", help="the program to serve with (default: BUILD_DIR's)")
parser.add_argument("--db", help="the database to serve (default: filled once in BUILD_DIR)")
parser.add_argument("--pages", default="overview,compare,benchmark,alerts",
                    help="which pages to load, by name, comma-separated")
parser.add_argument("--rss-every", type=float, default=10, help="seconds between RSS lines shown")
args = parser.parse_args()

bench = args.ixo_bench or os.path.join(args.build, "ixo-bench")
fill = os.path.join(args.build, "runner", "tests", "fill_results")
db = args.db or os.path.join(args.build, "bench", f"serve-{args.sessions}.db")
HOST = "127.0.0.1"  # loopback only, whatever else this machine has

server_db = db.startswith(("postgresql://", "postgres://"))
if server_db:
    pass  # filled beforehand: a server's database is not this script's to make
elif not os.path.exists(db):
    os.makedirs(os.path.dirname(os.path.abspath(db)), exist_ok=True)
    started = time.monotonic()
    subprocess.run([fill, db + ".part", "--scale", str(args.sessions)], check=True)
    os.replace(db + ".part", db)
    for suffix in ("-wal", "-shm"):
        if os.path.exists(db + ".part" + suffix):
            os.remove(db + ".part" + suffix)
    print(f"filled {db} in {time.monotonic() - started:.0f} s")
elif not args.ixo_bench:
    # A file filled by an older build is brought to this build's schema by
    # a reader that may write (the server itself never does); opening it
    # is what upgrades it, so a store without fill_results' names (exit 2)
    # is upgraded all the same.
    done = subprocess.run([bench, "history", "--db", db, "--machine", "ci-1", "--last", "1",
                           "bench0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode not in (0, 2):
        sys.exit(f"{bench} history --db {db}: exit status {done.returncode}")

last = args.sessions - 1
machine = ["ci-1", "ci-2", "ci-3"][last % 3]
newest = last // 3
PAGES = [
    ("/", "overview"),
    (f"/compare?a=build-{newest}&b=build-{newest + 1}&machine={machine}", "compare"),
    (f"/benchmark/bench4?machine={machine}", "benchmark (50 labels)"),
    # Every series' change points, found once per state of the database.
    ("/alerts", "alerts"),
]
chosen = args.pages.split(",")
unknown = set(chosen) - {name.split()[0] for _, name in PAGES}
if unknown:
    sys.exit(f"--pages: no page named {', '.join(sorted(unknown))}")
PAGES = [(path, name) for path, name in PAGES if name.split()[0] in chosen]


def start(extra):
    server = subprocess.Popen([bench, "serve", "--db", db, "--listen", f"{HOST}:0", *extra],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", line).group(1))
    # The access log is drained so that the server never blocks on it.
    threading.Thread(target=lambda: server.stderr.read(), daemon=True).start()
    return server, port


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class RssSampler:
    """The server's VmRSS once a second while it serves, from its start."""

    def __init__(self, pid):
        self.samples, self.started, self.done = [], time.monotonic(), threading.Event()
        self.thread = threading.Thread(target=self.run, args=(pid,), daemon=True)
        self.thread.start()

    def run(self, pid):
        while not self.done.is_set():
            rss = rss_mb(pid)
            if rss is not None:
                self.samples.append((time.monotonic() - self.started, rss))
            self.done.wait(1)

    def stop(self):
        self.done.set()
        self.thread.join()


def fetch(connection, path):
    begun = time.perf_counter()
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    if response.status != 200:
        sys.exit(f"{path}: {response.status} {body[:200]!r}")
    return time.perf_counter() - begun


def load(port, path, requests):
    latencies, lock = [], threading.Lock()
    deadline = time.monotonic() + args.seconds
    remaining = [requests]

    def client():
        connection = http.client.HTTPConnection(HOST, port, timeout=60)
        while time.monotonic() < deadline:
            with lock:
                if remaining[0] == 0:
                    break
                remaining[0] -= 1
            took = fetch(connection, path)
            with lock:
                latencies.append(took)
        connection.close()

    begun = time.perf_counter()
    threads = [threading.Thread(target=client) for _ in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - begun
    latencies.sort()
    p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
    return len(latencies), len(latencies) / wall, statistics.median(latencies) * 1000, p(0.95), p(0.99)


rows, memory = [], []
for phase, extra, requests in (("cached", [], args.requests),
                               ("uncached", ["--cache", "0"], args.uncached_requests)):
    server, port = start(extra)
    sampler = RssSampler(server.pid)
    try:
        for path, name in PAGES:
            connection = http.client.HTTPConnection(HOST, port, timeout=120)
            cold = fetch(connection, path) * 1000
            connection.close()
            rows.append((name, "cold" if phase == "cached" else "first", 1, 0, cold, cold, cold))
            rows.append((name, phase, *load(port, path, requests)))
    finally:
        sampler.stop()
        memory.append((phase, sampler.samples))
        server.terminate()
        server.wait(timeout=30)

size = "a PostgreSQL server's" if server_db else f"{os.path.getsize(db) / 1e6:.0f} MB"
shown = re.sub(r"://[^@/]*@", "://", db) if server_db else db  # never a password
print(f"database: {shown} ({size}), {args.clients} clients, {os.cpu_count()} CPUs")
print(f"{'page':<24}{'phase':<10}{'requests':>9}{'pages/s':>10}{'median ms':>11}{'p95 ms':>9}"
      f"{'p99 ms':>9}")
for name, phase, count, rate, median, p95, p99 in rows:
    rate_text = f"{rate:.0f}" if phase not in ("cold", "first") else "-"
    print(f"{name:<24}{phase:<10}{count:>9}{rate_text:>10}{median:>11.1f}{p95:>9.1f}{p99:>9.1f}")

print("server RSS (MB) over time, from its start:")
for phase, samples in memory:
    if not samples:
        continue
    shown, next_at = [], 0.0
    for at, rss in samples:
        if at >= next_at:
            shown.append(f"{at:.0f}s {rss:.0f}")
            next_at = at + args.rss_every
    shown.append(f"{samples[-1][0]:.0f}s {samples[-1][1]:.0f}")
    peak = max(rss for _, rss in samples)
    print(f"  {phase:<9} peak {peak:.0f}: " + ", ".join(shown))
