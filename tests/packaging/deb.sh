#!/usr/bin/env bash
# Makes the Debian packages from the build, checks their contents (together
# those of an install to /usr), each one's declared dependencies and
# stripped binaries with their debug files in its -dbgsym package, unpacks
# them all into a temporary root with dpkg -x and builds and runs the
# consumer modules against it. Leaves the packages in OUT_DIR for the
# trace and lintian tests.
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
# One package per part a user may want alone: the host, and where the
# runner is built the runner and each of its plugins, each with a -dbgsym.
packages=(ixo-host)
[ -x "$build/ixo-bench" ] && packages+=(ixo-bench ixo-bench-postgres ixo-bench-serve)
version=$(dpkg-deb -f "$(ls "$tmp"/package/ixo-host_*_amd64.deb | head -1)" Version)
made=$(cd "$tmp/package" && ls -- *.deb *.ddeb | sort)
wanted=$(for p in "${packages[@]}"; do echo "${p}_${version}_amd64.deb"; echo "${p}-dbgsym_${version}_amd64.ddeb"; done | sort)
[ "$made" = "$wanted" ] || fail "the packages made: $made, not $wanted"
deb_of() { echo "$tmp/package/$1_${version}_amd64.deb"; }

# What a user reads before installing, in every package: one maintainer
# named alike in the control file, the copyright file and the changelog, a
# Homepage, and a licence a Debian user can take, the one the source tree
# states, with the notices of the libraries the binaries hold.
words() { sed 's/^ \.$//' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
expected=$(sed -n '5,$p' "$here/../../LICENSE" | words)
maintainer=$(dpkg-deb -f "$(deb_of ixo-host)" Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $maintainer"
for p in "${packages[@]}"; do
  deb=$(deb_of "$p")
  ddeb=$tmp/package/${p}-dbgsym_${version}_amd64.ddeb
  [ "$(dpkg-deb -f "$deb" Package)" = "$p" ] || fail "package name $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "$p: Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
  [[ "$(dpkg-deb -f "$deb" Homepage)" =~ ^https://[a-z0-9.-]+/ ]] || fail "$p: Homepage: $(dpkg-deb -f "$deb" Homepage)"
  rm -rf "$tmp/fields"
  dpkg -x "$deb" "$tmp/fields"
  copyright=$tmp/fields/usr/share/doc/$p/copyright
  grep -qx "Upstream-Contact: $maintainer" "$copyright" || fail "$p: the copyright file's contact is not $maintainer"
  zcat "$tmp/fields/usr/share/doc/$p/changelog.gz" | grep -q "^ -- $maintainer  " ||
    fail "$p: the changelog's maintainer is not $maintainer"
  grep -qx "License: Expat" "$copyright" && ! grep -qi "reserve all rights" "$copyright" ||
    fail "$p: the copyright file states no open licence: $(grep -i license "$copyright")"
  [ "$(tac "$copyright" | sed '/^License: Expat$/q' | tac | sed 1d | words)" = "$expected" ] ||
    fail "$p: the copyright file's licence text is not LICENSE's"
  # Each bundled library's licence, with its copyright line and the clause
  # its binary form must honour.
  for notice in "BSD-3-clause-libbacktrace:Free Software Foundation" \
    "BSD-3-clause-CLI11:University of Cincinnati" "Expat-nlohmann-json:Niels Lohmann"; do
    paragraph=$(sed -n "/^License: ${notice%%:*}\$/,/^\$/p" "$copyright")
    grep -q "Copyright.*${notice#*:}" <<<"$paragraph" || fail "$p: no ${notice%%:*} copyright line"
    grep -Eq "Redistributions in binary form must reproduce|The above copyright notice and this permission" <<<"$paragraph" ||
      fail "$p: no ${notice%%:*} licence text"
  done
  [ "$(dpkg-deb -f "$ddeb" Package)" = "$p-dbgsym" ] || fail "debug package name $(dpkg-deb -f "$ddeb" Package)"
  [ "$(dpkg-deb -f "$ddeb" Depends)" = "$p (= $version)" ] || fail "$p-dbgsym Depends: $(dpkg-deb -f "$ddeb" Depends)"
done

# Each package's own dependencies: the host needs only the C library; the
# runner the host of its version and SQLite, never PostgreSQL's or the
# server's libraries, which only their plugins' packages pull in.
depends_of() { dpkg-deb -f "$(deb_of "$1")" Depends; }
# A sanitized build's host needs the sanitizers' runtimes as well; nothing
# else may come in beside the C library.
host_needs=$(depends_of ixo-host | tr ',' '\n' | sed 's/^ *//' | grep -Ev '^lib(a|ub)san[0-9]+( |$)')
[[ $host_needs =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "ixo-host Depends: $(depends_of ixo-host)"
if [ -x "$build/ixo-bench" ]; then
  runner=$(depends_of ixo-bench)
  grep -q "ixo-host (= $version)" <<<"$runner" && grep -q libsqlite3 <<<"$runner" && grep -q libelf <<<"$runner" &&
    ! grep -Eq 'libpq|httplib' <<<"$runner" || fail "ixo-bench Depends: $runner"
  grep -q "ixo-bench (= $version)" <<<"$(depends_of ixo-bench-postgres)" && grep -q libpq5 <<<"$(depends_of ixo-bench-postgres)" &&
    ! grep -q httplib <<<"$(depends_of ixo-bench-postgres)" || fail "ixo-bench-postgres Depends: $(depends_of ixo-bench-postgres)"
  grep -q "ixo-bench (= $version)" <<<"$(depends_of ixo-bench-serve)" && grep -q httplib <<<"$(depends_of ixo-bench-serve)" &&
    ! grep -q libpq <<<"$(depends_of ixo-bench-serve)" || fail "ixo-bench-serve Depends: $(depends_of ixo-bench-serve)"
  description=$(dpkg-deb -f "$(deb_of ixo-bench)" Description)
  grep -q SQLite <<<"$description" && grep -q PostgreSQL <<<"$description" || fail "Description: $description"
fi

# Each file in the package of its part.
multiarch=$(cc -print-multiarch)
has() {  # PACKAGE FILE...
  local contents
  contents=$(dpkg-deb -c "$(deb_of "$1")" | awk '{print $NF}')
  local p=$1
  shift
  for file in "$@"; do
    grep -qx -- "$file" <<<"$contents" || fail "$file not in $p: $contents"
  done
}
has ixo-host ./usr/bin/ixo-host ./usr/lib/ixo-host/ixo-host ./usr/include/ixo/host.h "./usr/lib/$multiarch/pkgconfig/ixo-host.pc" \
  ./usr/lib/cmake/ixo-host/ixo-host-config.cmake ./usr/lib/cmake/ixo-host/ixo-host-config-version.cmake \
  ./usr/share/doc/ixo-host/README.md ./usr/share/doc/ixo-host/copyright ./usr/share/doc/ixo-host/changelog.gz \
  ./usr/share/man/man1/ixo-host.1.gz
if [ -x "$build/ixo-bench" ]; then
  has ixo-bench ./usr/bin/ixo-bench ./usr/share/man/man1/ixo-bench.1.gz \
    ./usr/share/bash-completion/completions/ixo-bench ./usr/share/zsh/vendor-completions/_ixo-bench \
    ./usr/share/fish/vendor_completions.d/ixo-bench.fish
  has ixo-bench-postgres ./usr/lib/ixo-host/plugins/ixo-bench-postgres.so
  has ixo-bench-serve ./usr/lib/ixo-host/plugins/ixo-bench-serve.so ./usr/lib/systemd/system/ixo-bench-serve.service \
    ./etc/default/ixo-bench-serve
  # The server's environment file is a conffile, and nothing enables or
  # starts the service on install: it stays disabled until the
  # administrator enables it.
  dpkg-deb -I "$(deb_of ixo-bench-serve)" conffiles | grep -qx /etc/default/ixo-bench-serve || fail "no conffile"
  for p in "${packages[@]}"; do
    for script in postinst preinst prerm postrm; do
      ! dpkg-deb -I "$(deb_of "$p")" "$script" >/dev/null 2>&1 || fail "$p has a $script"
    done
  done
fi

# Exactly what an install to /usr holds, whatever the subfolders add (the
# runner).
DESTDIR=$tmp/installed "$CMAKE" --install "$build" --prefix /usr >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; exit 1; }
installed=$(cd "$tmp/installed" && find . ! -type d | sort)
packaged=$(for p in "${packages[@]}"; do dpkg-deb -c "$(deb_of "$p")"; done | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$installed" = "$packaged" ] || fail "the package differs from an install: $(diff <(echo "$installed") <(echo "$packaged"))"

for package in "$tmp"/package/*.deb "$tmp"/package/*.ddeb; do
  dpkg -x "$package" "$tmp/root"
done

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
cp "$tmp"/package/*.deb "$tmp"/package/*.ddeb "$out/"
