#!/usr/bin/env bash
# valgrind memcheck over one run of the host: memcheck.sh HOST MODULE_DIR
# INPUT. Fails on any invalid read or write, use of an uninitialised value
# or bad free, on any block still allocated at exit (the host frees all it
# takes, and so do the samples; the C library keeps nothing at start-up that
# needs suppressing), and on a run that does not end with status 0.
set -euo pipefail
host=$1
module=$2
input=$3
LD_LIBRARY_PATH=$module exec valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=all --errors-for-leak-kinds=all --track-origins=yes \
  "$host" <"$input" >/dev/null
