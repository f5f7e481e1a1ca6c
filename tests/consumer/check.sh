#!/usr/bin/env bash
# Builds this folder's modules against the ixo-host installed in PREFIX, once
# through its CMake package and once through pkg-config, checks that each is
# a libapp.so bound eagerly, and runs each under the installed host, through
# the ixo-host command (a launcher that answers --version with no module) and
# as the host itself, in PREFIX/lib/ixo-host.
#   tests/consumer/check.sh PREFIX WORK_DIR
set -euo pipefail
CMAKE=${CMAKE:-cmake}
prefix=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
host=$prefix/lib/ixo-host/ixo-host
launcher=$prefix/bin/ixo-host
c_out=$'hello from C\n42\n'
cxx_out=$'hello from C++, a string longer than twenty-three bytes\n10\n'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check_module() {  # libapp.so
  local dynamic
  dynamic=$(readelf -d -W "$1")
  grep -q '(SONAME).*\[libapp\.so\]' <<<"$dynamic" || fail "$1: soname is not libapp.so"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || fail "$1: not linked with -z now"
}

# run_host HOST EXPECTED_STDOUT [NAME=VALUE...]: one run with stdin empty.
run_host() {
  local host_path=$1 expected=$2
  shift 2
  local status=0
  env -u LD_LIBRARY_PATH "$@" "$host_path" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "$host_path $*: exit status $status: $(cat "$work/err")"
  printf '%s' "$expected" | cmp -s - "$work/out" || fail "$host_path $*: stdout was: $(cat "$work/out")"
  grep -Eqx 'runtime: [0-9]+\.[0-9]{3}ms' "$work/err" && [ "$(wc -l <"$work/err")" -eq 1 ] ||
    fail "$host_path $*: stderr was: $(cat "$work/err")"
}

run_module() {  # MODULE_DIR EXPECTED_STDOUT
  check_module "$1/libapp.so"
  run_host "$host" "$2" LD_LIBRARY_PATH="$1"
  run_host "$launcher" "$2" LD_LIBRARY_PATH="$1"
}

mkdir -p "$work"

# The command answers --version and --help with no module anywhere.
version=$(env -u LD_LIBRARY_PATH "$launcher" --version 2>&1) || fail "ixo-host --version: $version"
grep -Eqx 'ixo-host [0-9]+\.[0-9]+\.[0-9]+' <<<"$version" || fail "ixo-host --version says: $version"
help=$(env -u LD_LIBRARY_PATH "$launcher" --help 2>&1) || fail "ixo-host --help: $help"
grep -q '^Usage: ' <<<"$help" || fail "ixo-host --help says: $help"

# The CMake package: find_package, ixo_add_module and ixo::host.
"$CMAKE" -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake.log" ||
  { cat "$work/cmake.log" >&2; fail "configuring the consumer project"; }
"$CMAKE" --build "$work/cmake" -j 2 >>"$work/cmake.log" ||
  { cat "$work/cmake.log" >&2; fail "building the consumer project"; }
[ "$(cat "$work/cmake/host_path.txt")" -ef "$host" ] || fail "ixo::host is $(cat "$work/cmake/host_path.txt")"
run_module "$work/cmake/greet_c" "$c_out"
run_module "$work/cmake/greet_cxx" "$cxx_out"

# pkg-config, and only the installed file, in either of the places an
# install puts it (lib/<multiarch>/pkgconfig under /usr, as a package has
# it): the header's flags and the module's link flags.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/lib/$(cc -print-multiarch)/pkgconfig PKG_CONFIG_PATH=
cflags=$(pkg-config --cflags ixo-host)
ldflags=$(pkg-config --variable=module_ldflags ixo-host)
# Plain paths, no "dir/../.." a user would have to read through.
for flag in $cflags $(pkg-config --variable=includedir ixo-host) $(pkg-config --variable=host ixo-host); do
  [[ "$flag" != *"/../"* && "$flag" != *"/./"* && "$flag" != *"//"* ]] || fail "pkg-config gives an unnormalised path: $flag"
done
[ "$(pkg-config --variable=host ixo-host)" -ef "$host" ] || fail "pkg-config's host is $(pkg-config --variable=host ixo-host)"
mkdir -p "$work/pc/c" "$work/pc/cxx"
# shellcheck disable=SC2086 # the flags are lists of words
cc -std=c11 -O2 -Wall -Wextra -Werror $cflags -o "$work/pc/c/libapp.so" "$here/greet.c" $ldflags
# shellcheck disable=SC2086
c++ -std=c++17 -O2 -Wall -Wextra -Werror $cflags -o "$work/pc/cxx/libapp.so" "$here/greet.cpp" $ldflags
run_module "$work/pc/c" "$c_out"
run_module "$work/pc/cxx" "$cxx_out"

# With no LD_LIBRARY_PATH the host takes the libapp.so beside itself, also
# when started through the command.
cp "$work/pc/c/libapp.so" "$(dirname "$host")/libapp.so"
run_host "$host" "$c_out"
run_host "$launcher" "$c_out"
rm "$(dirname "$host")/libapp.so"
echo "consumer modules built and run against $prefix"
