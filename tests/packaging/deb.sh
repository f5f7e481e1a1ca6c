#!/usr/bin/env bash
# Makes the Debian package from the build, checks its contents (those of an
# install) and declared dependencies, unpacks it into a temporary root with
# dpkg -x and builds and runs the consumer modules against what it holds.
#   tests/packaging/deb.sh BUILD_DIR
set -euo pipefail
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}
build=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$CPACK" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
debs=("$tmp"/package/ixo-host_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single ixo-host .deb: $(ls "$tmp/package")"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = ixo-host ] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends: $depends"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/ixo-host ./usr/include/ixo/host.h ./usr/lib/pkgconfig/ixo-host.pc \
  ./usr/lib/cmake/ixo-host/ixo-host-config.cmake ./usr/lib/cmake/ixo-host/ixo-host-config-version.cmake \
  ./usr/share/doc/ixo-host/README.md; do
  grep -qx -- "$file" <<<"$contents" || fail "$file not in the package: $contents"
done

# Exactly what an install holds, whatever the subfolders add (the runner).
"$CMAKE" --install "$build" --prefix "$tmp/installed" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }
installed=$(cd "$tmp/installed" && find . ! -type d | sed 's|^\./|./usr/|' | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$installed" = "$packaged" ] || fail "the package differs from an install: $(diff <(echo "$installed") <(echo "$packaged"))"

dpkg -x "$deb" "$tmp/root"
cmp "$build/host" "$tmp/root/usr/bin/ixo-host"
"$here/../consumer/check.sh" "$tmp/root/usr" "$tmp/work"
