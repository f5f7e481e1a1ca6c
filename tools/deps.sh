#!/usr/bin/env bash
# The Debian packages the build, the tests and the benchmarks need: the one
# list. Installs what is missing when run as root; otherwise stops with the
# one apt-get line to run.
set -euo pipefail

packages=(
  make cmake g++-12 pkg-config python3 dpkg-dev
  libgcc-12-dev          # libbacktrace, for stack traces
  clang clang-14 libclang-rt-14-dev  # the second toolchain, fuzzing and sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev
  valgrind strace time   # memcheck, system-call checks, peak memory
  libcli11-dev nlohmann-json3-dev libfmt-dev libelf-dev libsqlite3-dev  # the runner
  libcpp-httplib-dev     # ixo-bench serve: the web server over the results database
  libboost-dev           # Boost.Math's Student t, for the runner's verdicts
  nettle-dev             # SHA-256 of modules and inputs in the results database
  libssl-dev             # the server test's own SHA-256 of what it serves
  linux-perf             # perf stat: whether hardware counters are allowed here
  libpq-dev postgresql   # the shared results database, and a server for its tests
  slurm-wlm munge        # a one-node cluster for the sharded compare's test
  chromium chromium-driver python3-selenium  # the browser tests of the pages
  libbenchmark-tools python3-scipy hyperfine  # the peers that read our exports
  pandoc man-db groff-base bash-completion    # manual pages and completion
  zsh fish               # the shells whose completion is tested beside bash's
  lintian                # the package's own check
  binutils xz-utils      # the Debian package: stripping and its debug package
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
