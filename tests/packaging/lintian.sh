#!/usr/bin/env bash
# Debian's own checker on the packages the debian_package test made, their
# -dbgsym packages too, checked as one group, with its pedantic and
# informational tags: no tag at all. The overrides are in packaging/lintian/,
# one file per package, each with its reason.
#   tests/packaging/lintian.sh PACKAGE_DIR
# Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
packages=$1
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed"; exit 77; }
debs=("$packages"/ixo-host_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package in $packages: the debian_package test makes it" >&2; exit 1; }
report=$(lintian --pedantic --display-info "$packages"/*.deb "$packages"/*.ddeb 2>&1 | grep -v '^running with root privileges' || true)
if [ -n "$report" ]; then
  echo "$report"
  echo "FAIL: lintian --pedantic reports tags" >&2
  exit 1
fi
echo "lintian --pedantic: no tag"
