#!/usr/bin/env bash
# Builds the host of this source tree twice, from copies in two different
# folders (one build folder inside its source, one outside), and checks that
# the two binaries are the same byte for byte: no machine path gets in.
#   tests/packaging/reproducible.sh SOURCE_DIR BUILD_TYPE C_COMPILER CXX_COMPILER
set -euo pipefail
CMAKE=${CMAKE:-cmake}
source=$1
build_type=$2
c_compiler=$3
cxx_compiler=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

copy_source() {  # DESTINATION
  "$(dirname "$0")/copy_source.sh" "$source" "$1"
}

build_host() {  # SOURCE BUILD
  "$CMAKE" -S "$1" -B "$2" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_C_COMPILER="$c_compiler" \
    -DCMAKE_CXX_COMPILER="$cxx_compiler" -DBUILD_TESTING=OFF -DIXO_CHECK_DEPS=OFF >"$tmp/log" 2>&1 &&
    "$CMAKE" --build "$2" -j 2 --target host >>"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
}

copy_source "$tmp/one/src"
copy_source "$tmp/second/tree/ixo-host"
build_host "$tmp/one/src" "$tmp/one/src/build"
build_host "$tmp/second/tree/ixo-host" "$tmp/elsewhere/b"
cmp "$tmp/one/src/build/host" "$tmp/elsewhere/b/host"
echo "the host built in two folders is the same"
