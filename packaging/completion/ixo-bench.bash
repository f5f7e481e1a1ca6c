# bash completion for ixo-bench: its subcommands, each one's options, and
# files where an option or an argument takes one. Subcommands and options
# are read from the help of the very ixo-bench being completed when TAB is
# pressed, as bash-completion's own _longopt does, so the completion knows
# every option of that build and never offers one that is gone.

# The subcommands: the "Subcommands:" section of `ixo-bench --help`.
_ixo_bench_subcommands() {
  "$1" --help 2>/dev/null | awk '/^Subcommands:/ {on = 1; next} /^[^ ]/ {on = 0} on && /^  [a-z]/ {print $1}'
}

# The options of ixo-bench, or of one subcommand: BENCH [SUBCOMMAND].
_ixo_bench_options() {
  "$@" --help 2>/dev/null | grep -oE '^  (-[A-Za-z],)?--[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^ *//; s/,/ /'
}

# What an option takes, from the word after it in the help (FILE, TEXT,
# INT:POSITIVE=30, ...); nothing for a flag: BENCH SUBCOMMAND OPTION.
_ixo_bench_value_kind() {
  "$1" "$2" --help 2>/dev/null | awk -v option="$3" '
    $1 == option || $1 ~ ("," option "$") || index($1, option ",") == 1 {
      if (NF > 1 && $2 ~ /^[A-Z]/) print $2; exit
    }'
}

# The values of a kind CLI11 gives as a set, UNIT:{microsecond,second}=auto.
_ixo_bench_set() {
  local kind=${1#*\{}
  kind=${kind%%\}*}
  echo "${kind//,/ }"
}

# The values an option's help names after its last colon, as --metric's
# "...: runtime, instructions, cycles": BENCH SUBCOMMAND OPTION.
_ixo_bench_choices() {
  "$1" "$2" --help 2>/dev/null | awk -v option="$3" '
    on && /^  -/ { exit }
    $1 == option || $1 ~ ("," option "$") || index($1, option ",") == 1 { on = 1; text = $0; next }
    on { text = text " " $0 }
    END { n = split(text, parts, ": "); if (n > 1) print parts[n] }' |
    grep -E '^[a-z0-9-]+(, [a-z0-9-]+)+ *$' | tr -d ','
}

_ixo_bench() {
  local cur prev words cword
  _init_completion || return
  local bench=${words[0]} sub="" i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      sub=${words[i]}
      break
    fi
  done

  if [[ -z $sub ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_ixo_bench_options "$bench")" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$(_ixo_bench_subcommands "$bench")" -- "$cur")
    fi
    return
  fi

  if [[ $prev == -* && $prev != "$sub" ]]; then
    local kind
    kind=$(_ixo_bench_value_kind "$bench" "$sub" "$prev")
    case $kind in
      "") ;;                         # a flag: complete as if after it
      *:\{*\}*)                      # one of a set (--time-unit, --style, --sort)
        mapfile -t COMPREPLY < <(compgen -W "$(_ixo_bench_set "$kind")" -- "$cur")
        return ;;
      FILE* | *=/* | *=.*) _filedir; return ;;  # a file, or a path by default (--host)
      NAME*)                         # one of the values the help names (--metric)
        mapfile -t COMPREPLY < <(compgen -W "$(_ixo_bench_choices "$bench" "$sub" "$prev")" -- "$cur")
        return ;;
      *) return ;;                   # a number, a list, a label: nothing to offer
    esac
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_ixo_bench_options "$bench" "$sub")" -- "$cur")
    return
  fi
  case $sub in
    compare) _filedir -d ;;                     # two suites: folders
    *) _filedir ;;                              # benchmark folders, libapp.so files
  esac
}
complete -F _ixo_bench ixo-bench
