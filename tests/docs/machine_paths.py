#!/usr/bin/env python3
"""Finds absolute paths of a build machine in the README and docs/.

Examples are pasted from real runs, and a run names folders of the machine
it ran on (a home, a work tree, a temporary build folder). An absolute path
is taken as a leak unless its first folder is one every Debian system has
in the same place (/usr, /dev, /proc, ...), which the documents may name.

  machine_paths.py SOURCE_DIR     check README.md and docs/ (exit 1 on a leak)
  machine_paths.py --self-test    check the pattern against its table of cases
"""
import pathlib
import re
import sys

# The system's own folders: a path under one of them means the same on any
# machine. /tmp, /home, /root, /work, /build, /mnt, /srv, /opt ... do not.
SYSTEM_FOLDERS = {"usr", "etc", "dev", "proc", "sys", "bin", "sbin", "lib", "lib64", "run", "var", "boot"}

# A slash that starts a path: not one inside a relative path (build/host,
# ../bench), a URL (https://, postgresql://user@/db), a home-relative path
# (~/x) or a path after a shell expansion (${prefix}/include,
# $(pkg-config ...)/x).
ABSOLUTE = re.compile(r"(?<![\w.~/:@${})\]*%-])/([\w.+-]+)(?:/[^\s`'\"|)\]>]*)?")


def leaks(line):
    return [m.group(0) for m in ABSOLUTE.finditer(line) if m.group(1) not in SYSTEM_FOLDERS]


CASES = [
    # a real leak, as example output carried them
    ("ixo-bench 0.1.0 · host /work/wt/i10/build/host · 30 runs", ["/work/wt/i10/build/host"]),
    ("  | #0  0x0  host+0x3a0d  f at /work/wt/i10/host/services.cpp:19", ["/work/wt/i10/host/services.cpp:19"]),
    ("cmake -S . -B /home/dev/ixo/build", ["/home/dev/ixo/build"]),
    ("LD_LIBRARY_PATH=/tmp/tmp.Xy12/work/pc/c build/host", ["/tmp/tmp.Xy12/work/pc/c"]),
    ("written to `/root/results.db`", ["/root/results.db"]),
    ("(/build/ixo-host-0.1.0/runtime/trace.cpp:12)", ["/build/ixo-host-0.1.0/runtime/trace.cpp:12"]),
    ("| `/srv/ci/build/host` |", ["/srv/ci/build/host"]),
    # legitimate: the system's own paths
    ("stdin `/dev/null`, or /dev/full", []),
    ("debug files under /usr/lib/debug/.build-id/", []),
    ("`/proc/self/exe` and /sys/devices/system/cpu", []),
    ("sudo apt install ./build/ixo-host_0.1.0_amd64.deb   # the same under /usr", []),
    # legitimate: relative paths, URLs, expansions and text with slashes
    ("build/host, ../bench/RESULTS.md and P/lib/pkgconfig/ixo-host.pc", []),
    ("see https://www.debian.org/doc/ and file ~/notes/x", []),
    ("the server as `postgresql://ixo:***@/results?host=db`", []),
    ("includedir=${prefix}/include and $(pkg-config --variable=host ixo-host)/x", []),
    ("B/A ratio, 1 µs/function, and/or, `-O0`/`-O2`, runs / second", []),
]


def self_test():
    failed = 0
    for line, expected in CASES:
        found = leaks(line)
        if found != expected:
            print(f"FAIL: {line!r}: found {found}, expected {expected}")
            failed += 1
    print(f"{len(CASES) - failed} of {len(CASES)} cases right")
    return 1 if failed else 0


def check(source):
    files = [source / "README.md"] + sorted((source / "docs").rglob("*.md"))
    found = 0
    for path in files:
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            for leak in leaks(line):
                print(f"{path.relative_to(source)}:{number}: a path of the build machine: {leak}")
                found += 1
    if found:
        print("Regenerate the example from a run that names paths relative to the work tree.")
        return 1
    print(f"no machine path in {len(files)} documents")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(pathlib.Path(sys.argv[1])))
