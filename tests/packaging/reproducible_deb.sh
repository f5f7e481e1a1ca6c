#!/usr/bin/env bash
# Makes the Debian packages twice, from two clones of this source tree in
# different folders, committed at the source's last commit time but at
# different moments, each built in its own folder in turn, and checks that
# every .deb and .ddeb file is the same in both, byte for byte: no machine path,
# build time or file order gets in.
#   tests/packaging/reproducible_deb.sh SOURCE_DIR BUILD_TYPE C_COMPILER CXX_COMPILER
set -euo pipefail
CMAKE=${CMAKE:-cmake}
source=$1
build_type=$2
c_compiler=$3
cxx_compiler=$4
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset SOURCE_DATE_EPOCH
# The last commit's time where the source is a checkout; else the clones'
# own commit time, which is the same for both.
date=$(git -C "$source" log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00+00:00)

clone() {  # DESTINATION
  "$here/copy_source.sh" "$source" "$1"
  git -C "$1" init -q
  git -C "$1" add -A
  GIT_AUTHOR_DATE=$date GIT_COMMITTER_DATE=$date git -C "$1" -c user.name=test -c user.email=test@invalid \
    commit -q -m "the sources"
}

package() {  # SOURCE BUILD LOG
  { "$CMAKE" -S "$1" -B "$2" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_C_COMPILER="$c_compiler" \
    -DCMAKE_CXX_COMPILER="$cxx_compiler" -DBUILD_TESTING=OFF -DIXO_CHECK_DEPS=OFF -DIXO_WERROR=ON &&
    "$CMAKE" --build "$2" -j "${JOBS:-4}" --target package; } >"$3" 2>&1
}

clone "$tmp/one/src"
sleep 1
clone "$tmp/second/tree/ixo-host"
# One after the other: two builds at once need twice the memory, which a
# loaded machine may not have.
package "$tmp/one/src" "$tmp/one/src/build" "$tmp/one.log" || { cat "$tmp/one.log" >&2; exit 1; }
package "$tmp/second/tree/ixo-host" "$tmp/elsewhere/b" "$tmp/second.log" ||
  { cat "$tmp/second.log" >&2; exit 1; }

# Every package of both builds, the same names and the same bytes.
names() { (cd "$1" && ls -- *.deb *.ddeb 2>/dev/null | sort); }
[ -n "$(names "$tmp/one/src/build")" ] || { echo "FAIL: the first build made no package" >&2; exit 1; }
[ "$(names "$tmp/one/src/build")" = "$(names "$tmp/elsewhere/b")" ] ||
  { echo "FAIL: the two builds made other packages: $(names "$tmp/one/src/build") and $(names "$tmp/elsewhere/b")" >&2; exit 1; }
for name in $(names "$tmp/one/src/build"); do
  one=$tmp/one/src/build/$name
  other=$tmp/elsewhere/b/$name
  if ! cmp "$one" "$other"; then
    diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$other") >&2 || true
    echo "FAIL: the two builds' $name differ" >&2
    exit 1
  fi
done
echo "the packages built from two clones are the same: $(names "$tmp/one/src/build" | tr '\n' ' ')"
