#!/usr/bin/env bash
# ixo-bench's completion in one shell, loaded as the shell loads it and
# driven as TAB drives it: bash through bash-completion's library and
# COMP_WORDS, zsh on a pty (completion_capture.zsh), fish by `complete -C`.
# Each shell must offer the same words for the same line: subcommands,
# exactly the options `ixo-bench compare --help` lists, files and folders
# where an option or an argument takes one (after any flag), the values of
# an option that takes one of a set, and nothing for a number.
#   tests/packaging/completion.sh bash|zsh|fish SCRIPT IXO_BENCH
# Exits 77 (skipped), saying why, where the shell is not installed.
set -euo pipefail
shell=$1
script=$(realpath "$2")
bench=$3
here=$(cd "$(dirname "$0")" && pwd)
library=/usr/share/bash-completion/bash_completion
command -v "$shell" >/dev/null || { echo "SKIP: $shell is not installed"; exit 77; }
[ "$shell" != bash ] || [ -f "$library" ] || { echo "SKIP: $library is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work/build/suite/fib" "$work/build/suite/fact" "$work/suite_a"
touch "$work/results.json"

fail() {
  echo "FAIL ($shell): $*" >&2
  exit 1
}

# offered WORD...: what the shell offers for the last word, one a line,
# sorted, as a reader would take them: no folder's trailing slash, no
# --option= that a shell repeats in front of a value or after a name.
offered() {
  case $shell in
    bash)
      (cd "$work" && bash --norc --noprofile -c '
        source "$1" && source "$2" && shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _ixo_bench "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' completion "$library" "$script" "$@") ;;
    zsh)
      (cd "$work" && zsh -f "$here/completion_capture.zsh" "$(dirname "$script")" "$tmp/zsh.out" "$@" &&
        cat "$tmp/zsh.out") ;;
    fish)
      (cd "$work" && fish --no-config -c 'source $argv[1]; complete -C (string join " " -- $argv[2..])' \
        "$script" "$@" | cut -f1) ;;
  esac | sed -E '/^$/d; s|/$||; s/=$//; s/^--[a-z-]+=(.)/\1/' | sort -u
}

listed=$("$bench" compare --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' | sed 's/^ *//; s/,/\n/' |
  grep -- '^--' | sort)
[ -n "$listed" ] || fail "ixo-bench compare --help lists no option"
[ "$(offered ixo-bench compare --)" = "$listed" ] ||
  fail "compare's options offered differ from its help: $(diff <(echo "$listed") <(offered ixo-bench compare --))"

# "WORDS|LAST WORD|OFFERED": exactly those words, or with a leading ~ at
# least those. Every value after a flag (--wide, --json of history) is
# completed as if the flag were not there.
cases=(
  "||~check compare history merge report run serve submit"
  "|--ver|--version"
  "run --wide|build/suite/f|build/suite/fact build/suite/fib"
  "history --json||build results.json suite_a"
  "run --no-counters --wide|bui|build"
  "compare|suite|suite_a"
  "compare --wide||build suite_a"
  "compare --ru|--ru|--runs"
  "compare --runs 5|--war|--warmup"
  "history --fail-above 5|--allow|--allow-missing"
  "compare --json|res|results.json"
  "compare|--json=res|results.json"
  "run --host||build results.json suite_a"
  "submit --db|res|results.json"
  "run --runs|r|"
  "run -r||"
  "compare -w||"
  "serve --listen||"
  "run --metric||~runtime instructions cycles peak-rss sim-instructions sim-cycles"
  "run --metric|sim-i|sim-instructions"
  "run --time-unit||microsecond millisecond second"
  "run -u|milli|millisecond"
  "compare --style|n|nocolor none"
  "report --sort||auto command mean-time"
  "merge --color|a|always auto"
  "compare --shard||auto"
)
for case in "${cases[@]}"; do
  IFS='|' read -r words last expected <<<"$case"
  read -ra args <<<"$words"
  got=$(offered ixo-bench "${args[@]}" "$last" | paste -sd ' ')
  if [[ $expected == "~"* ]]; then
    for word in ${expected#"~"}; do
      grep -qw -- "$word" <<<"$got" || fail "'$words $last' does not offer $word: '$got'"
    done
  else
    [ "$got" = "$expected" ] || fail "'$words $last' offers '$got', not '$expected'"
  fi
done
echo "$shell completion: compare's $(wc -l <<<"$listed") options, ${#cases[@]} lines"
