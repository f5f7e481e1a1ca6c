#!/usr/bin/env python3
"""The progress bar is drawn on standard error when it is a terminal (a
pseudo-terminal here) and nowhere when it is a pipe."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pty_run import on_terminal  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
args = [bench, "run", "--runs", "3", "--warmup", "0", os.path.join(fixtures, "steady")]
bar = b"/3 runs"
failures = []

# On a terminal: everything the child writes comes through the master side.
seen, code = on_terminal(args, timeout=30)
if code is None:
    failures.append("no end of output within 30 s on the terminal")
elif code != 0:
    failures.append(f"status {code} on the terminal")
if bar not in seen or b"\r[" not in seen or b"s left" not in seen:
    failures.append(f"no progress bar on the terminal: {seen[:400]!r}")
if "· steady".encode() not in seen:
    failures.append(f"no benchmark in progress on the bar: {seen[:400]!r}")
# The header comes before the bar, the tables after it.
header, bar_at, table = seen.find(b"ixo-bench "), seen.find(b"\r["), seen.rfind(b"benchmark ")
if not (0 <= header < bar_at < table):
    failures.append(f"header at {header}, bar at {bar_at}, table at {table}: {seen[:600]!r}")

# On a pipe: the same run, and not a byte of the bar.
done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
if done.returncode != 0:
    failures.append(f"status {done.returncode} on a pipe")
for name, stream in (("stderr", done.stderr), ("stdout", done.stdout)):
    if bar in stream or b"\r" in stream:
        failures.append(f"a progress bar on the {name} pipe: {stream[:400]!r}")
if b"steady" not in done.stdout:
    failures.append("no table on the pipe")

# No time left is guessed before a run has ended, and a terminal that knows
# no control sequences (TERM=dumb) gets none: spaces blank the line instead.
# One run is "1 run".
for term in ("xterm", "dumb"):
    env = dict(os.environ, TERM=term)
    seen, code = on_terminal([bench, "run", "--runs", "1", "--warmup", "0",
                              os.path.join(fixtures, "steady")], env=env, timeout=30)
    if code != 0:
        failures.append(f"TERM={term}: status {code}")
    bars = [b for b in seen.split(b"\r") if b.startswith(b"[")]
    if not bars:
        failures.append(f"TERM={term}: no bar: {seen[:400]!r}")
    for drawn in bars:
        if drawn.startswith(b"[.") and b"left" in drawn:
            failures.append(f"TERM={term}: a time left before any run ended: {drawn!r}")
        if b"1 runs" in drawn:
            failures.append(f"TERM={term}: {drawn!r}")
    if b"1 run + 0 warm-up" not in seen:
        failures.append(f"TERM={term}: the header does not say 1 run: {seen[:300]!r}")
    if term == "dumb" and b"\x1b" in b"".join(bars):
        failures.append(f"TERM=dumb: a control sequence on the bar: {seen[:600]!r}")

# A narrow terminal: every bar within its columns less one, so the line
# never wraps and the carriage return redraws it in place.
env = dict(os.environ, COLUMNS="40")
seen, code = on_terminal(args, env=env, timeout=30)
if code != 0:
    failures.append(f"COLUMNS=40: status {code}")
bars = [b.split(b"\x1b")[0].decode() for b in seen.split(b"\r") if b.startswith(b"[")]
if not bars:
    failures.append(f"COLUMNS=40: no bar: {seen[:400]!r}")
for drawn in bars:
    if len(drawn) > 39:
        failures.append(f"COLUMNS=40: a bar of {len(drawn)} columns: {drawn!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("progress bar ok")
