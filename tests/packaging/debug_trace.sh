#!/usr/bin/env bash
# The stack trace of the packaged, stripped host, once with the debug
# package installed and once without: unpacks both packages into a scratch
# root, then in a mount namespace of its own binds the root's
# /usr/lib/debug (or an empty folder) over the system's, where the trace
# reader looks a debug file up by build-id. With it a frame names files and
# lines; without it, functions from the host's own symbol table.
#   tests/packaging/debug_trace.sh PACKAGE_DIR FIXTURE_MODULE_DIR
# Exits 77 (skipped) where no mount namespace can be made.
set -euo pipefail
packages=$1
fixture=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! unshare --mount --map-root-user true 2>/dev/null && ! unshare --mount true 2>/dev/null; then
  echo "SKIP: no mount namespace can be made here (unshare --mount)"
  exit 77
fi
[ -d /usr/lib/debug ] || { echo "SKIP: /usr/lib/debug does not exist to bind over"; exit 77; }
for package in "$packages"/ixo-host_*.deb "$packages"/ixo-host-dbgsym_*.ddeb; do
  [ -f "$package" ] || fail "no $package: the debian_package test makes it"
  dpkg -x "$package" "$tmp/root"
done
mkdir -p "$tmp/empty"

# trace DEBUG_DIR: the fatal report of the fixture under the packaged host.
trace() {
  local namespace=(unshare --mount)
  unshare --mount --map-root-user true 2>/dev/null && namespace=(unshare --mount --map-root-user)
  "${namespace[@]}" sh -c 'mount --bind "$1" /usr/lib/debug && LD_LIBRARY_PATH="$2" exec "$3" </dev/null' \
    trace "$1" "$fixture" "$tmp/root/usr/bin/ixo-host" 2>&1 >/dev/null || true
}

with_debug=$(trace "$tmp/root/usr/lib/debug")
grep -q '^thread [0-9]* panic: incorrect alignment$' <<<"$with_debug" || fail "no report: $with_debug"
grep -Eq '^#0 .* ixo-host\+0x[0-9a-f]+ +check_returned_pointer at host/services\.cpp:[0-9]+$' <<<"$with_debug" ||
  fail "with the debug package, frame #0 names no file and line: $with_debug"
grep -Eq 'inlined into ixo_dealloc at host/services\.cpp:[0-9]+$' <<<"$with_debug" ||
  fail "with the debug package, the inlined calls are missing: $with_debug"
grep -Eq 'ixo-host\+0x[0-9a-f]+ +call_the_closure at host/main\.cpp:[0-9]+$' <<<"$with_debug" ||
  fail "with the debug package, main's frame names no file: $with_debug"

without_debug=$(trace "$tmp/empty")
grep -Eq '^#0 .* ixo-host\+0x[0-9a-f]+ +ixo_dealloc$' <<<"$without_debug" ||
  fail "without the debug package, frame #0 is not ixo_dealloc by its symbol: $without_debug"
grep -Eq '^#[0-9]+ .* ixo-host\+0x[0-9a-f]+ +main$' <<<"$without_debug" ||
  fail "without the debug package, no frame names main: $without_debug"
! grep -q ' at host/' <<<"$without_debug" || fail "without the debug package a file is named: $without_debug"
echo "the packaged host's trace names lines with the debug package and functions without it"
