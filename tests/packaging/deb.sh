#!/usr/bin/env bash
# Makes the Debian packages from the build, checks their contents (those of
# an install to /usr), declared dependencies and stripped binaries with
# their debug files in the -dbgsym package, unpacks both into a temporary
# root with dpkg -x and builds and runs the consumer modules against it.
# Leaves the two packages in OUT_DIR for the trace test.
#   tests/packaging/deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}
build=$1
out=$2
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
ddebs=("$tmp"/package/ixo-host-dbgsym_*_amd64.ddeb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single ixo-host .deb: $(ls "$tmp/package")"
[ ${#ddebs[@]} -eq 1 ] && [ -f "${ddebs[0]}" ] || fail "no single ixo-host-dbgsym .ddeb: $(ls "$tmp/package")"
deb=${debs[0]}
ddeb=${ddebs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = ixo-host ] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends: $depends"
version=$(dpkg-deb -f "$deb" Version)
# What a user reads before installing: both database kinds, one maintainer
# named alike in the control file, the copyright file and the changelog, and
# a licence a Debian user can take, the one the source tree states.
description=$(dpkg-deb -f "$deb" Description)
grep -q SQLite <<<"$description" && grep -q PostgreSQL <<<"$description" || fail "Description: $description"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $maintainer"
dpkg -x "$deb" "$tmp/fields"
copyright=$tmp/fields/usr/share/doc/ixo-host/copyright
grep -qx "Upstream-Contact: $maintainer" "$copyright" || fail "the copyright file's contact is not $maintainer"
zcat "$tmp/fields/usr/share/doc/ixo-host/changelog.gz" | grep -q "^ -- $maintainer  " ||
  fail "the changelog's maintainer is not $maintainer"
grep -qx "License: Expat" "$copyright" && ! grep -qi "reserve all rights" "$copyright" ||
  fail "the copyright file states no open licence: $(grep -i license "$copyright")"
words() { sed 's/^ \.$//' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
expected=$(sed -n '5,$p' "$here/../../LICENSE" | words)
[ "$(tac "$copyright" | sed '/^License: Expat$/q' | tac | sed 1d | words)" = "$expected" ] ||
  fail "the copyright file's licence text is not LICENSE's"

[ "$(dpkg-deb -f "$ddeb" Package)" = ixo-host-dbgsym ] || fail "debug package name $(dpkg-deb -f "$ddeb" Package)"
[ "$(dpkg-deb -f "$ddeb" Depends)" = "ixo-host (= $version)" ] || fail "debug Depends: $(dpkg-deb -f "$ddeb" Depends)"

multiarch=$(cc -print-multiarch)
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/ixo-host ./usr/lib/ixo-host/ixo-host ./usr/include/ixo/host.h "./usr/lib/$multiarch/pkgconfig/ixo-host.pc" \
  ./usr/lib/cmake/ixo-host/ixo-host-config.cmake ./usr/lib/cmake/ixo-host/ixo-host-config-version.cmake \
  ./usr/share/doc/ixo-host/README.md ./usr/share/doc/ixo-host/copyright ./usr/share/doc/ixo-host/changelog.gz \
  ./usr/share/man/man1/ixo-host.1.gz; do
  grep -qx -- "$file" <<<"$contents" || fail "$file not in the package: $contents"
done
if [ -x "$build/ixo-bench" ]; then
  for file in ./usr/bin/ixo-bench ./usr/lib/ixo-host/plugins/ixo-bench-postgres.so \
    ./usr/lib/ixo-host/plugins/ixo-bench-serve.so ./usr/share/man/man1/ixo-bench.1.gz \
    ./usr/share/bash-completion/completions/ixo-bench ./usr/share/zsh/vendor-completions/_ixo-bench \
    ./usr/share/fish/vendor_completions.d/ixo-bench.fish ./usr/lib/systemd/system/ixo-bench-serve.service \
    ./etc/default/ixo-bench-serve; do
    grep -qx -- "$file" <<<"$contents" || fail "$file not in the package: $contents"
  done
fi
if [ -x "$build/ixo-bench" ]; then
  # The server's environment file is a conffile, and nothing enables or
  # starts the service on install: it stays disabled until the
  # administrator enables it.
  dpkg-deb -I "$deb" conffiles | grep -qx /etc/default/ixo-bench-serve || fail "no conffile"
  for script in postinst preinst prerm postrm; do
    ! dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "the package has a $script"
  done
fi

# Exactly what an install to /usr holds, whatever the subfolders add (the
# runner).
DESTDIR=$tmp/installed "$CMAKE" --install "$build" --prefix /usr >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; exit 1; }
installed=$(cd "$tmp/installed" && find . ! -type d | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$installed" = "$packaged" ] || fail "the package differs from an install: $(diff <(echo "$installed") <(echo "$packaged"))"

dpkg -x "$deb" "$tmp/root"
dpkg -x "$ddeb" "$tmp/root"

# Each packaged binary is the built one with its symbols and debug
# information taken out: the same build-id, no symbol table left, and the
# debug file in the dbgsym package under that build-id. The host keeps its
# function names in .gnu_debugdata.
build_id() { readelf -n "$1" | awk '/Build ID:/ {print $3}'; }
without_symbols() {
  objcopy --strip-all --remove-section=.comment --remove-section=.gnu_debugdata --remove-section=.gnu_debuglink "$1" "$2"
}
for pair in host:lib/ixo-host/ixo-host launcher/ixo-host:bin/ixo-host ixo-bench:bin/ixo-bench; do
  built=$build/${pair%%:*}
  [ -f "$built" ] || continue
  packaged_file=$tmp/root/usr/${pair#*:}
  id=$(build_id "$built")
  [ -n "$id" ] && [ "$(build_id "$packaged_file")" = "$id" ] || fail "$packaged_file: build-id differs from $built"
  sections=$(readelf -S -W "$packaged_file")
  ! grep -Eq ' \.(symtab|debug_info) ' <<<"$sections" || fail "$packaged_file is not stripped"
  debug=$tmp/root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] && grep -q ' \.debug_info ' <(readelf -S -W "$debug" 2>/dev/null) || fail "no debug file for $packaged_file at $debug"
  without_symbols "$built" "$tmp/built.bare"
  without_symbols "$packaged_file" "$tmp/packaged.bare"
  cmp -s "$tmp/built.bare" "$tmp/packaged.bare" || fail "$packaged_file is not $built stripped"
done
grep -q ' \.gnu_debugdata ' <(readelf -S -W "$tmp/root/usr/lib/ixo-host/ixo-host") || fail "ixo-host has no .gnu_debugdata"
[ "$(env -u LD_LIBRARY_PATH "$tmp/root/usr/bin/ixo-host" --version)" = "ixo-host $version" ] ||
  fail "ixo-host --version: $(env -u LD_LIBRARY_PATH "$tmp/root/usr/bin/ixo-host" --version 2>&1)"

# The unpacked tree is a system root to pkg-config, whose file names /usr.
PKG_CONFIG_SYSROOT_DIR=$tmp/root "$here/../consumer/check.sh" "$tmp/root/usr" "$tmp/work"

# The installed documents link only to what the package ships.
python3 "$here/../docs/links.py" "$tmp/root/usr/share/doc/ixo-host" >"$tmp/links.log" ||
  fail "the installed documents' links: $(cat "$tmp/links.log")"

# What the package gives a user: the pages render, and the runner says its
# version and completes from the unpacked files.
for page in "$tmp"/root/usr/share/man/man1/*.1.gz; do
  MANWIDTH=80 man -l "$page" 2>&1 | grep -q '^NAME$' || fail "man -l $page renders no NAME"
done
if [ -x "$tmp/root/usr/bin/ixo-bench" ]; then
  [ "$("$tmp/root/usr/bin/ixo-bench" --version)" = "ixo-bench $version" ] ||
    fail "ixo-bench --version: $("$tmp/root/usr/bin/ixo-bench" --version 2>&1)"
  # The unpacked runner finds its PostgreSQL plugin beside the host and
  # gets as far as the server (none listens on port 1 of loopback).
  reached=$("$tmp/root/usr/bin/ixo-bench" history --db postgresql://127.0.0.1:1/results 2>&1) || true
  grep -q 'port 1 failed' <<<"$reached" || fail "the packaged runner's PostgreSQL plugin: $reached"
  for script in bash:bash-completion/completions/ixo-bench zsh:zsh/vendor-completions/_ixo-bench \
    fish:fish/vendor_completions.d/ixo-bench.fish; do
    status=0
    "$here/completion.sh" "${script%%:*}" "$tmp/root/usr/share/${script#*:}" \
      "$tmp/root/usr/bin/ixo-bench" >"$tmp/completion.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] ||
      { cat "$tmp/completion.log" >&2; fail "the packaged ${script%%:*} completion"; }
  done
fi

mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.ddeb
cp "$deb" "$ddeb" "$out/"
