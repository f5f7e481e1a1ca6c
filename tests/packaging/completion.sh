#!/usr/bin/env bash
# The bash completion of ixo-bench, loaded as bash-completion loads it,
# driven as bash drives it on TAB: it offers the subcommands, exactly the
# options `ixo-bench compare --help` lists, a prefix's completions, files
# for an option that takes a file, the metrics for --metric, the values of an
# option that takes one of a set, and nothing for one that takes a number.
#   tests/packaging/completion.sh COMPLETION_SCRIPT IXO_BENCH
# Exits 77 (skipped) without bash-completion's library.
set -euo pipefail
script=$1
bench=$2
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "SKIP: $library is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# complete WORD...: the completions of the last word, one a line, sorted.
complete_words() {
  (cd "$tmp" && bash --norc --noprofile -c '
    source "$1" && source "$2" && shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _ixo_bench "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' completion "$library" "$script" "$@") | sed '/^$/d' | sort
}

subcommands=$(complete_words "$bench" "")
for sub in run compare check history; do
  grep -qx "$sub" <<<"$subcommands" || fail "no $sub among the subcommands: $subcommands"
done

offered=$(complete_words "$bench" compare --)
listed=$("$bench" compare --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' | sed 's/^ *//; s/,/\n/' | grep -- '^--' | sort)
[ -n "$listed" ] || fail "ixo-bench compare --help lists no option"
[ "$offered" = "$listed" ] || fail "compare's options offered differ from its help: $(diff <(echo "$listed") <(echo "$offered"))"
[ "$(complete_words "$bench" compare --ru)" = --runs ] || fail "compare --ru does not complete to --runs"
[ "$(complete_words "$bench" compare --runs 5 --war)" = --warmup ] || fail "an option after a value is not completed"

touch "$tmp/results.json"
mkdir "$tmp/suite_a"
[ "$(complete_words "$bench" compare --json res)" = results.json ] || fail "--json FILE does not complete a file"
[ -z "$(complete_words "$bench" compare --runs r)" ] || fail "--runs N offers completions"
# --metric NAME offers the metrics its help names, and a prefix narrows them.
metrics=$(complete_words "$bench" compare --metric "")
for metric in runtime instructions cycles peak-rss sim-instructions; do
  grep -qx -- "$metric" <<<"$metrics" || fail "--metric does not offer $metric: $metrics"
done
[ "$(complete_words "$bench" run --metric sim-i)" = sim-instructions ] || fail "--metric sim-i does not complete"
grep -qx suite_a <<<"$(complete_words "$bench" compare suite)" || fail "compare does not complete a suite folder"
# An option's short form takes a value as its long form does (a number: no
# file), and an option whose help gives a set of values ({auto,basic,...})
# offers them, narrowed by a prefix: "WORDS|PREFIX|OFFERED".
cases=(
  "run --time-unit||microsecond millisecond second"
  "run -u|milli|millisecond"
  "compare --style|n|nocolor none"
  "report --sort||auto command mean-time"
  "merge --color|a|always auto"
  "run -r||"
  "compare -w||"
)
for case in "${cases[@]}"; do
  IFS='|' read -r words prefix expected <<<"$case"
  read -ra args <<<"$words"
  offered=$(complete_words "$bench" "${args[@]}" "$prefix" | paste -sd ' ')
  [ "$offered" = "$expected" ] || fail "$words $prefix offers '$offered', not '$expected'"
done
echo "bash completion: subcommands, compare's $(wc -l <<<"$listed") options, values"
