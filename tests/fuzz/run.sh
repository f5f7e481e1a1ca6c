#!/usr/bin/env bash
# One bounded run of a fuzz target: run.sh BINARY WORK SEEDS. New inputs go
# to WORK (in the build tree), the committed SEEDS are only read.
# IXO_FUZZ_SECONDS sets the time: 15 by default, as in `make test`; `make
# fuzz` gives 300. The final statistics include the executions made.
set -euo pipefail
binary=$1
work=$2
seeds=$3
mkdir -p "$work"
exec "$binary" -max_total_time="${IXO_FUZZ_SECONDS:-15}" -seed=1 -timeout=10 \
  -print_final_stats=1 "$work" "$seeds"
