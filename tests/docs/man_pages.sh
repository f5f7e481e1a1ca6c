#!/usr/bin/env bash
# The built manual pages: groff reports no warning on them (-ww, every
# warning on), man renders each (and warns of nothing, as lintian asks it),
# each is dated, the rendered text shows names whole and no Markdown left
# over, ixo-bench(1) lists under each subcommand exactly the options, long
# and short, that the built ixo-bench's help gives it, each with its help,
# so a page that lags the command line fails, and its ENVIRONMENT names
# every variable the runner's sources read.
#   tests/docs/man_pages.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

pages=(ixo-host)
[ -x "$build/ixo-bench" ] && pages+=(ixo-bench)
for name in "${pages[@]}"; do
  page=$build/man/$name.1.gz
  [ -f "$page" ] || fail "$page was not built"
  zcat "$page" >"$tmp/$name.1"
  groff -man -ww -z "$tmp/$name.1" 2>"$tmp/groff.err" || fail "groff on $name.1: $(cat "$tmp/groff.err")"
  [ ! -s "$tmp/groff.err" ] || fail "groff -man -ww warns on $name.1: $(cat "$tmp/groff.err")"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$tmp/man.err" ||
    fail "man --warnings on $name.1: $(cat "$tmp/man.err")"
  [ ! -s "$tmp/man.err" ] || fail "man warns on $name.1: $(cat "$tmp/man.err")"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$tmp/$name.txt" 2>&1 || fail "man -l $page: $(cat "$tmp/$name.txt")"
  upper=${name^^}
  grep -q "^$upper(1)" "$tmp/$name.txt" || fail "$name.1 renders no $upper(1) header: $(head -3 "$tmp/$name.txt")"
  # .TH NAME SECTION DATE FOOTER HEADER: a page without a date renders "".
  grep -qE '^\.TH "[^"]+" "1" "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$tmp/$name.1" ||
    fail "$name.1 has no date: $(grep '^\.TH' "$tmp/$name.1")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" "$tmp/$name.txt" || fail "$name.1 has no $section section"
  done
done

# What a reader sees, not the source: no Markdown marks or emphasis that
# pandoc made of underscores inside a name (ixo__mainForHost_size).
for name in "${pages[@]}"; do
  ! grep -n -F '**' "$tmp/$name.txt" || fail "$name.1 renders a literal **"
done
for entry in ixo__mainForHost_size ixo__mainForHost_1_exposed_generic ixo__mainForHost_1__Fx_result_size \
  ixo__mainForHost_1__Fx_caller; do
  grep -q -F "$entry" "$tmp/ixo-host.txt" || fail "ixo-host.1 does not render $entry whole"
  ! grep -F "$entry" "$tmp/ixo-host.1" | grep -q -E '\\f[IR]' || fail "ixo-host.1 sets part of $entry in another font"
done

if [ -x "$build/ixo-bench" ]; then
  rendered=$tmp/ixo-bench.txt
  subcommands=$("$build/ixo-bench" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}')
  [ -n "$subcommands" ] || fail "ixo-bench --help lists no subcommand"
  for sub in $subcommands; do
    options=$("$build/ixo-bench" "$sub" --help | grep -oE '^  (-[a-z],)?--[a-z][a-z0-9-]*' | sed 's/^ *//; s/,/\n/' |
      grep -vx -- '--help\|-h' || true)
    if [ -z "$options" ]; then
      ! grep -q "^   Options of ixo-bench $sub\$" "$rendered" || fail "ixo-bench.1 has an empty section of $sub's options"
      continue
    fi
    grep -q "^   Options of ixo-bench $sub\$" "$rendered" || fail "ixo-bench.1 has no options of $sub"
    # The section of each subcommand lists exactly the options its help
    # gives, short names too: none missing, none of another command's.
    section=$(awk -v heading="   Options of ixo-bench $sub" '
      $0 == heading {on = 1; next}
      /^[A-Z]/ || /^   [A-Z]/ {on = 0}
      on' "$rendered")
    listed=$(grep -E '^       -' <<<"$section" | grep -oE '^ +(-[a-z], )?--[a-z][a-z0-9-]*' |
      sed 's/^ *//; s/, /\n/' | sort)
    [ "$listed" = "$(sort <<<"$options")" ] ||
      fail "ixo-bench.1's options of $sub are not its help's: $(diff <(sort <<<"$options") <(echo "$listed"))"
    # Every option says what it does: a help the reader lost renders as ".".
    ! grep -B1 -E '^ +\.$' <<<"$section" | grep -E '^ +-' ||
      fail "ixo-bench.1 gives an option of $sub no help"
  done
  # CLI11's notes after a value's kind are no part of an option's name, and
  # a help that ends in an ellipsis keeps it.
  ! grep -n -E '^ +--[a-z-]+.*(Excludes|Needs):?' "$rendered" || fail "ixo-bench.1 names an option with CLI11's note"
  grep -q -F 'postgresql://...' "$rendered" || fail "ixo-bench.1 cuts postgresql://..."
  # Every variable the runner reads: getenv's, directly or through a
  # constant, and the schedulers' that --shard auto reads by name.
  variables=$(cd "$source_dir/runner" && {
    grep -rhoP 'getenv\("\K[A-Z][A-Z0-9_]+' --include=*.cpp --include=*.hpp --exclude-dir=tests .
    for constant in $(grep -rhoP 'getenv\(\Kk[A-Za-z]+' --include=*.cpp --exclude-dir=tests .); do
      grep -rhoP "$constant = \"\\K[A-Z][A-Z0-9_]+" --include=*.hpp --include=*.cpp .
    done
    grep -hoP '(required|optional|lookup)\("\K[A-Z][A-Z0-9_]+|\{"\K[A-Z][A-Z0-9_]+(?=", from_)' measure/shard.cpp
  } | sort -u)
  [ "$(wc -l <<<"$variables")" -ge 10 ] || fail "found too few of the runner's variables: $variables"
  environment=$(awk '/^ENVIRONMENT$/ {on = 1; next} /^[A-Z]/ {on = 0} on' "$rendered")
  for variable in $variables; do
    grep -qw -- "$variable" <<<"$environment" || fail "ixo-bench.1's ENVIRONMENT lacks $variable"
  done
  # Every section of options lists at least one.
  awk '/^   Options of / {if (heading && !seen) exit 1; heading = $0; seen = 0; next}
       /^[A-Z]/ || /^   [A-Z]/ {if (heading && !seen) exit 1; heading = ""}
       heading && /^       -/ {seen = 1}
       END {if (heading && !seen) exit 1}' "$rendered" || fail "ixo-bench.1 has a section of options with none"
fi
echo "manual pages: ${pages[*]}"
