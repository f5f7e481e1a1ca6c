#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the installed files and
# that the installed host is the built one, and builds and runs the consumer
# modules against it.
#   tests/packaging/install.sh BUILD_DIR
set -euo pipefail
CMAKE=${CMAKE:-cmake}
build=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$CMAKE" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }
for file in bin/ixo-host lib/ixo-host/ixo-host include/ixo/host.h lib/pkgconfig/ixo-host.pc \
  lib/cmake/ixo-host/ixo-host-config.cmake lib/cmake/ixo-host/ixo-host-config-version.cmake \
  share/doc/ixo-host/README.md share/doc/ixo-host/copyright share/doc/ixo-host/changelog.gz \
  share/man/man1/ixo-host.1.gz; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file not installed" >&2; exit 1; }
done
for program in bin/ixo-host lib/ixo-host/ixo-host; do
  [ -x "$prefix/$program" ] || { echo "FAIL: $program is not executable" >&2; exit 1; }
done
cmp "$build/host" "$prefix/lib/ixo-host/ixo-host"
"$here/../consumer/check.sh" "$prefix" "$tmp/work"
