#!/usr/bin/env bash
# The runner's include table holds for the real tree, and the check that
# every build runs rejects an include that points the wrong way and a
# folder of sources that the table does not name.
set -euo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -DRUNNER_DIR="$runner" -DSTAMP="$work/real.stamp" -P "$runner/layout_check.cmake"

mkdir -p "$work/tree/measure" "$work/tree/report" "$work/tree/stats" "$work/tree/extra"
cp "$runner/layout.cmake" "$runner/layout_check.cmake" "$work/tree/"
printf '#include "runner/model.hpp"\n#include "runner/stats/order.hpp"\n' > "$work/tree/measure/ok.cpp"
printf '#include "runner/report/json.hpp"\n' > "$work/tree/measure/bad.cpp"
printf '#include "runner/model.hpp"\n' > "$work/tree/stats/bad.hpp"
printf '#include "runner/report/json.hpp"\n' > "$work/tree/extra/anything.cpp"
printf 'auto v = verdict_for(ratio, 1.0);\n' > "$work/tree/report/judges.cpp"
if cmake -DRUNNER_DIR="$work/tree" -DSTAMP="$work/bad.stamp" -P "$work/tree/layout_check.cmake" \
     2> "$work/err"; then
  echo "a measure/ file including report/ or a folder outside the table passed the check" >&2
  exit 1
fi
grep -q 'runner/measure/bad.cpp includes runner/report/json.hpp: measure may use model, stats, check, measure' "$work/err"
grep -q 'runner/stats/bad.hpp includes runner/model.hpp' "$work/err"
grep -q 'runner/extra/ is not in layout.cmake' "$work/err"
grep -q 'runner/report/judges.cpp applies the verdict rule: only compare, stats may' "$work/err"
if grep -q 'ok.cpp' "$work/err" || [ -e "$work/bad.stamp" ]; then
  echo "the check blamed an allowed include or left its stamp" >&2
  exit 1
fi
echo "layout check: real tree clean, wrong includes rejected"
