#!/usr/bin/env bash
# Debian's own checker on the package the debian_package test made: no error
# and no warning on its default profile. Informational tags are printed but
# pass; the overrides are in packaging/, each with its reason.
#   tests/packaging/lintian.sh PACKAGE_DIR
# Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
packages=$1
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed"; exit 77; }
debs=("$packages"/ixo-host_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package in $packages: the debian_package test makes it" >&2; exit 1; }
report=$(lintian "${debs[0]}" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || echo "$report"
if grep -Eq '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian reports errors or warnings" >&2
  exit 1
fi
echo "lintian: no error and no warning"
