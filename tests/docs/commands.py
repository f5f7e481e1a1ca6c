#!/usr/bin/env python3
"""Runs every runner and host command that README.md and docs/ show, so that
no document shows a command the tool refuses.

  commands.py SOURCE_DIR BUILD_DIR

A command is a line of a code block that starts with `$ `, or with
build/ixo-bench, build/host or the installed host in a block without a
prompt, or an inline span that starts with build/ixo-bench; a trailing
backslash continues it. Each document's commands run in order in a scratch
folder where `build` is BUILD_DIR and every other name of the source tree is
the source's, after the preparation its prose describes (PREPARE), so a
command reads the files the one before it wrote. What each kind must show:

- a command with a placeholder (FILE, SUITE_A, [options], a module or a
  prefix of the reader's own): a synopsis; its subcommand's --help must list
  every option it names; a host synopsis is skipped with the reason;
- a command naming a PostgreSQL server: parsing only, as no server runs
  here; the server is moved to a closed loopback port, and the command must
  get as far as connecting to it;
- serve: on a free loopback port, it must say where it listens;
- any other: it runs, and exits 0, or 1 where the document shows the
  failure it reports (a check's error, a gate's FAILED).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PROMPT = "$ "
RUNNER = re.compile(r"^(build/)?ixo-bench\s+[a-z-]+(\s|$)")
HOST = re.compile(r"^(\w+=\S+\s+)*(build/host|\S*/bin/ixo-host|\"\$\(pkg-config [^)]*\)\")(\s|$)")
VALGRIND = re.compile(r"^valgrind\s.*build/host")
INLINE = re.compile(r"`(build/ixo-bench [^`]+)`")

# Words a reader replaces: FILE, SUITE_A, [BENCH...], a flag's value such as
# --fail-above F, a module folder of the reader's own or an install prefix.
PLACEHOLDER = re.compile(
    r"^\[?[A-Z][A-Z_]*(\.\.\.|\.[a-z]+)?\]?$|^\[|\.\.\.\]?$|(^|=)FILE$|(^|[=/])mine(/|$)|(^|=)P/|\$\(")

# Files a document's prose says were made before its examples, in the words
# of that prose; none of the README's shard parts can be recorded without
# the PostgreSQL server, so they are written to their JSON alone.
PREPARE = {
    "README.md": [
        "build/ixo-bench run --runs 10 --db history.db --label O0 build/opt/O0/fib",
        "build/ixo-bench run --runs 10 --db history.db --label O1 build/opt/O1/fib",
        "build/ixo-bench run --runs 10 --db history.db --label O2 build/opt/O2/fib",
        "build/ixo-bench compare --runs 10 --shard 1/2 --machine ci-1 --json part-1.json"
        " build/suite build/suite-clang",
        "build/ixo-bench compare --runs 10 --shard 2/2 --machine ci-2 --json part-2.json"
        " build/suite build/suite-clang",
        "build/ixo-bench run --runs 3 --db results.db --label O2 build/suite/*",
    ],
    "docs/history.md": ["build/ixo-bench run --runs 10 --db results.db --label O0 build/opt/O0/*"],
    "docs/serve.md": ["build/ixo-bench run --runs 3 --db results.db --label O2 build/suite/*"],
}

CLOSED_SERVER = "127.0.0.1:1"
POSTGRES = re.compile(r"postgresql://([^@/\s]*@)?[^/\s]*/")


def code_lines(path):
    """(line number, text) of every line of an indented or fenced code block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced, in_block, previous_blank = False, False, True
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            yield number, line, True
            continue
        if line.startswith("    ") and (previous_blank or in_block):
            in_block = True
            yield number, line[4:], True
        elif line.strip():
            in_block = False
            yield number, line, False
        previous_blank = not line.strip()


def commands(path):
    """(line number, command) of every runner or host command the document shows."""
    found = []
    block, prose = [], []

    def flush():
        prompted = any(text.startswith(PROMPT) for _, text in block)
        pending = None
        for number, text in block:
            if pending is not None:
                pending = (pending[0], pending[1] + " " + text.strip())
            elif prompted and text.startswith(PROMPT):
                pending = (number, text[len(PROMPT):])
            elif not prompted and (RUNNER.match(text) or HOST.match(text) or VALGRIND.match(text)):
                pending = (number, text)
            if pending is not None and not pending[1].endswith("\\"):
                found.append(pending)
                pending = None
            elif pending is not None:
                pending = (pending[0], pending[1][:-1].rstrip())
        block.clear()

    for number, text, is_code in code_lines(path):
        if is_code:
            block.append((number, text))
            continue
        flush()
        prose.append((number, text))
    flush()
    # An inline command may be cut by the paragraph's line breaks.
    joined = " ".join(text for _, text in prose)
    for match in INLINE.finditer(joined):
        first = match.group(1).split()[1]
        number = next((n for n, text in prose if "build/ixo-bench " + first in text), 0)
        found.append((number, re.sub(r"\s+", " ", match.group(1))))
    return sorted(found)


def without_comment(command):
    return re.sub(r"\s+#\s.*$", "", command).strip()


def placeholders(command):
    return [word for word in shlex.split(command, comments=True) if PLACEHOLDER.search(word)]


def run(command, cwd, timeout=600):
    return subprocess.run(["bash", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def check_synopsis(command, cwd):
    words = shlex.split(command, comments=True)
    if not RUNNER.match(command):
        return "skipped: a host command for the reader's own module or prefix"
    sub = words[1]
    help_run = run(f"build/ixo-bench {sub} --help", cwd)
    if help_run.returncode != 0:
        raise AssertionError(f"no subcommand {sub}: {help_run.stderr.strip()}")
    listed = set(re.findall(r"(?<![\w-])(--[\w-]+)", help_run.stdout))
    unknown = [w.split("=")[0] for w in words[2:] if w.startswith("--") and w.split("=")[0] not in listed]
    if unknown:
        raise AssertionError(f"{sub} --help does not list {', '.join(unknown)}")
    return "synopsis: every option is in its --help"


def check_postgres(command, cwd):
    moved = POSTGRES.sub(lambda m: f"postgresql://{m.group(1) or ''}{CLOSED_SERVER}/", command)
    result = run(moved, cwd)
    if "connection to server" not in result.stderr or CLOSED_SERVER.split(":")[0] not in result.stderr:
        raise AssertionError(f"exit {result.returncode} before connecting: {result.stderr.strip()[-400:]}")
    return "parsed: got as far as connecting (no PostgreSQL server here)"


def check_serve(command, cwd):
    words = shlex.split(command)
    if "--listen" in words:
        words[words.index("--listen") + 1] = "127.0.0.1:0"
    else:
        words += ["--listen", "127.0.0.1:0"]  # 8080 may be taken on a shared machine
    server = subprocess.Popen(words, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    try:
        line = server.stdout.readline()
    finally:
        server.terminate()
        server.wait(timeout=30)
    if "read-only on http://127.0.0.1:" not in line:
        raise AssertionError(f"did not listen: {line.strip()}")
    return "served: " + line.strip()


def check_run(command, cwd, shown_failure):
    result = run(command, cwd)
    # A gate's answer is the measurements': passing and failing are both answers.
    allowed = (0, 1) if shown_failure or "--fail-above" in command else (0,)
    if result.returncode not in allowed:
        raise AssertionError(f"exit {result.returncode}: {result.stderr.strip()[-600:]}")
    return f"ran: exit {result.returncode}"


def shown_failure(path, number):
    """Whether the output a document shows under the command at `number` is a failure it reports."""
    with open(path, encoding="utf-8") as f:
        after = f.read().split("\n")[number:number + 40]
    shown = []
    for line in after:
        if line.startswith("    $ ") or (line.strip() and not line.startswith("    ")):
            break
        shown.append(line)
    return any(re.search(r": error: |^\s*FAILED: ", line) for line in shown)


def documents(source):
    found = [os.path.join(source, "README.md")]
    docs = os.path.join(source, "docs")
    found += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    return found


def scratch_folder(source, build):
    cwd = tempfile.mkdtemp(prefix="docs-commands.")
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(cwd, name))
    os.symlink(build, os.path.join(cwd, "build"))
    return cwd


def main(source, build):
    failures, ran = [], 0
    for path in documents(source):
        name = os.path.relpath(path, source)
        shown = commands(path)
        if not shown:
            continue
        cwd = scratch_folder(source, build)
        try:
            for setup in PREPARE.get(name, []):
                result = run(setup, cwd)
                if result.returncode != 0:
                    failures.append(f"{name}: preparing with {setup}: exit {result.returncode}: "
                                    f"{result.stderr.strip()[-400:]}")
            for number, text in shown:
                command = re.sub(r"^ixo-bench ", "build/ixo-bench ", without_comment(text))
                try:
                    if placeholders(command):
                        how = check_synopsis(command, cwd)
                    elif "postgresql://" in command:
                        how = check_postgres(command, cwd)
                    elif re.match(r"^(build/)?ixo-bench serve\b", command):
                        how = check_serve(command, cwd)
                    else:
                        how = check_run(command, cwd, shown_failure(path, number))
                    ran += 1
                    print(f"{name}:{number}: {command}\n    {how}")
                except (AssertionError, subprocess.TimeoutExpired) as error:
                    failures.append(f"{name}:{number}: {command}\n    {error}")
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    if ran == 0:
        sys.exit("no command found in the documents")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
