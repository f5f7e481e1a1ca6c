# completion_capture.zsh COMPLETION_DIR OUT WORDS...: the matches zsh's
# completion offers for the last of WORDS, one a line in OUT, as zsh finds
# them on TAB in an interactive shell on a pty: compadd is wrapped to write
# down what the completion functions add.
zmodload zsh/zpty
dir=$1 out=$2; shift 2
: >$out
rm -f $out.ready
zpty z zsh -f -i
# The shell says when its line editor is reading (zle-line-init): what is
# typed before then is the terminal's, which TAB would not reach. Paths
# (compadd -W) are added too, as _files offers every file only where no
# folder was added; other matches added would end _describe's search for
# more. A long list is listed, not asked about (LISTMAX). An interactive
# zsh -f takes no comments, so they are here.
zpty -w z "PS1=''; fpath=($dir \$fpath); autoload -U compinit; compinit -u -D
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits; local -A opts
  zparseopts -E -A opts P: p: S: s:
  builtin compadd -A hits \"\$@\"
  local h; for h in \$hits; do print -r -- \"\$opts[-p]\$h\" >>$out; done
  if (( \$@[(I)-W] )); then builtin compadd \"\$@\"; fi
  return 0
}
LISTMAX=100000
zle-line-init() { print ready >>$out.ready }; zle -N zle-line-init"
wait_for() {
  local chunk i
  for i in {1..300}; do
    # What the shell echoes is read as it comes, or it would stop on a full pty.
    while zpty -r -t z chunk; do :; done
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
wait_for '[[ -s $out.ready ]]' || { print -u2 "zsh never read a line"; exit 1 }
zpty -w -n z "$*"$'\t'
zpty -w z $'\C-u'"print -r -- __done__ >>$out"
wait_for 'grep -qx __done__ $out' || { print -u2 "zsh never completed"; exit 1 }
zpty -d z
sed -i '/^__done__$/d' $out
