#!/usr/bin/env python3
"""Verdicts in colour on a terminal (a pseudo-terminal here), and not one
escape with NO_COLOR set or on a pipe; --style and --color as hyperfine's
users expect them, over the terminal's choice of colour and progress bar."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pty_run import on_terminal  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
failures = []
ESCAPE = b"\x1b["
VERDICT = "no significant difference".encode()


def seen_on_terminal(args, env):
    seen, code = on_terminal(args, env)
    if code is None:
        failures.append("no end of output within 60 s on the terminal")
    return seen


with tempfile.TemporaryDirectory() as tmp:
    for suite in ("a", "b"):
        os.makedirs(os.path.join(tmp, suite, "steady"))
        shutil.copy(os.path.join(fixtures, "steady", "libapp.so"),
                    os.path.join(tmp, suite, "steady", "libapp.so"))
    # Twenty rounds, not six: on a machine loaded past its CPUs a few rounds
    # of one member can all start late, and the window check then rightly
    # withholds the verdict this test looks for; three in four of twenty
    # rounds late by chance is too rare to meet.
    args = [bench, "compare", "--runs", "20", "--warmup", "1", "--threshold", "1000",
            os.path.join(tmp, "a"), os.path.join(tmp, "b")]
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    env["TERM"] = "xterm"

    seen = seen_on_terminal(args, env)
    # The progress bar's own escape aside, the verdict comes wrapped in colour.
    expect = b"\x1b[2m" + VERDICT
    if expect not in seen:
        failures.append(f"no coloured verdict on the terminal: {seen[-600:]!r}")

    seen = seen_on_terminal(args, dict(env, NO_COLOR="1"))
    if VERDICT not in seen or b"\x1b[2m" in seen or b"\x1b[0m" in seen:
        failures.append(f"colour despite NO_COLOR: {seen[-600:]!r}")

    done = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if VERDICT not in done.stdout or ESCAPE in done.stdout:
        failures.append(f"an escape on a pipe: {done.stdout[-600:]!r}")

    # (options, NO_COLOR, on a terminal) -> colour on standard output, the bar.
    cases = [
        (["--style", "basic"], False, True, False, False),
        (["--style", "nocolor"], False, True, False, True),
        (["--style", "color"], False, True, True, False),
        (["--color", "never"], False, True, False, True),
        (["--color", "always"], True, True, True, True),
        (["--style", "full"], False, False, True, True),
        (["--color", "always"], False, False, True, False),
        (["--show-output"], False, True, True, False),
    ]
    coloured = b"\x1b[2m" + VERDICT
    for options, no_colour, terminal, colour, bar in cases:
        shown = f"{' '.join(options)}{' NO_COLOR=1' if no_colour else ''} on a {'terminal' if terminal else 'pipe'}"
        case_env = dict(env, NO_COLOR="1") if no_colour else env
        case_args = args[:2] + options + args[2:]
        if terminal:
            out = err = seen_on_terminal(case_args, case_env)
        else:
            done = subprocess.run(case_args, env=case_env, stdin=subprocess.DEVNULL,
                                  capture_output=True)
            out, err = done.stdout, done.stderr
        if VERDICT not in out:
            failures.append(f"{shown}: no verdict: {out[-600:]!r}")
        if (coloured in out) != colour:
            failures.append(f"{shown}: colour {not colour}: {out[-600:]!r}")
        if (b"\r[" in err) != bar:
            failures.append(f"{shown}: progress bar {not bar}: {err[:600]!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("terminal colour ok")
