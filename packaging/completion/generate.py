#!/usr/bin/env python3
"""Writes ixo-bench's completion for bash, zsh and fish from its own help.

The subcommands, each one's options and what each option takes are read
from `ixo-bench --help` and `ixo-bench SUBCOMMAND --help` of the built
runner when the build makes the scripts, by the reader that gives the
manual page its options, so the three shells and the page never disagree
with the command line or with one another.

  generate.py IXO_BENCH OUT_DIR
writes OUT_DIR/ixo-bench.bash, OUT_DIR/_ixo-bench (zsh) and
OUT_DIR/ixo-bench.fish.

What an option takes is read from the word after its names in the help:
  nothing             a flag: the next word is completed as if it were not there
  KIND:{a,b,c}        one of a set (CLI11 lists it): those values
  FILE, FILE|URL      a path: files
  K/N|auto            a number or a word: the lower-case words (auto)
  KIND=/a/path        a path by default (--host): files
  NAME ...: a, b, c   a help that ends in a list (--metric's metrics): its words
  anything else       a number, a label, a list: nothing to offer
"""
import os
import re
import shlex
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "man"))
import cli_help  # noqa: E402  (the manual's reader of the help, one folder over)

# What each subcommand's arguments are, where its help lists any: folders
# for the suites of compare; files for the rest (benchmark folders,
# libapp.so files, saved reports, and history's benchmark names, which are
# the folder names of a suite).
POSITIONAL_KINDS = {"compare": "dir"}
# A help that ends in the values it takes, as --metric's in metric_names().
ENDING_LIST = re.compile(r":\s+([a-z0-9-]+(?:,\s+[a-z0-9-]+)+)\s*$")


@dataclass
class Option:
    names: list
    help: str
    kind: str = "flag"  # flag, file, choice or value
    values: list = field(default_factory=list)
    repeats: bool = False
    label: str = "value"  # what the help calls the value: N, PERCENT, FILE|URL


@dataclass
class Command:
    name: str
    help: str
    options: list
    positional: str = None  # file, dir or None


def option_of(names, value_text, help):
    """An option from its entry in the help: its names, and what it takes."""
    option = Option(names=names.split(","), help=cli_help.sentence(help))
    words = value_text.split()
    # CLI11's notes (Excludes: --fdr, Needs: ...) say nothing of the value.
    for note in ("Excludes:", "Needs:"):
        if note in words:
            words = words[:words.index(note)]
    option.repeats = "..." in words
    kinds = [w for w in words if w not in ("...", "REQUIRED")]
    if not kinds:
        return option
    kind, _, default = kinds[0].partition("=")
    option.label = kind.split(":")[0]
    members = re.search(r"\{(.*)\}", kind)
    listed = ENDING_LIST.search(help)
    alternatives = kind.split("|")
    words_given = [a for a in alternatives if re.fullmatch(r"[a-z][a-z0-9-]*", a)]
    if members:
        option.kind, option.values = "choice", members.group(1).split(",")
    elif "FILE" in alternatives or default.startswith(("/", ".")):
        option.kind = "file"
    elif words_given:
        option.kind, option.values = "choice", words_given
    elif listed:
        option.kind, option.values = "choice", re.split(r",\s+", listed.group(1))
    else:
        option.kind = "value"
    return option


def describe(binary):
    """The top level and every subcommand, as the help gives them."""
    top = cli_help.sections(cli_help.help_text(binary))
    commands = [Command("", "", [option_of(*entry) for entry in cli_help.entries(top.get("Options", []))])]
    for name, _, help in cli_help.entries_of_subcommands(top.get("Subcommands", [])):
        sub = cli_help.sections(cli_help.help_text(binary, name))
        options = [option_of(*entry) for entry in cli_help.entries(sub.get("Options", []))]
        positional = POSITIONAL_KINDS.get(name, "file") if sub.get("Positionals") else None
        commands.append(Command(name, cli_help.sentence(help), options, positional))
    return commands


def bash_words(words):
    return shlex.quote(" ".join(words))


def bash_offer(words):
    return f'mapfile -t COMPREPLY < <(compgen -W {bash_words(words)} -- "$cur")'


BASH_ACTIONS = {"file": "_filedir", "dir": "_filedir -d", "value": ":"}


def bash_values(option):
    return bash_offer(option.values) if option.kind == "choice" else BASH_ACTIONS[option.kind]


def bash_command(command):
    """A subcommand's branch: the value after an option, else its options or arguments."""
    lines = [f"    {command.name})"]
    takers = [o for o in command.options if o.kind != "flag"]
    if takers:
        lines.append("      case $prev in")
        by_action = {}
        for option in takers:
            by_action.setdefault(bash_values(option), []).extend(option.names)
        for action, names in by_action.items():
            lines.append(f"        {'|'.join(names)})")
            lines.append(f"          {action}")
            lines.append("          return ;;")
        lines.append("      esac")
    lines.append("      if [[ $cur == -* ]]; then")
    lines.append(f"        {bash_offer(n for o in command.options for n in o.names)}")
    if command.positional:
        lines.append("      else")
        lines.append(f"        {BASH_ACTIONS[command.positional]}")
    lines.append("      fi ;;")
    return lines


def bash_script(commands):
    top, subs = commands[0], commands[1:]
    lines = [
        "# bash completion for ixo-bench, generated from its help by",
        "# packaging/completion/generate.py when the runner is built.",
        "",
        "_ixo_bench() {",
        "  local cur prev words cword split",
        "  # -s: a value given as --option=VALUE is completed as the option's.",
        "  _init_completion -s || return",
        "  # No option of ixo-bench itself takes a value: the first other word",
        "  # is the subcommand.",
        "  local sub='' i",
        "  for ((i = 1; i < cword; i++)); do",
        "    if [[ ${words[i]} != -* ]]; then",
        "      sub=${words[i]}",
        "      break",
        "    fi",
        "  done",
        '  case $sub in',
        "    '')",
        '      if [[ $cur == -* ]]; then',
        f"        {bash_offer(n for o in top.options for n in o.names)}",
        "      else",
        f"        {bash_offer(c.name for c in subs)}",
        "      fi ;;",
    ]
    for command in subs:
        lines += bash_command(command)
    lines += ["  esac", "}", "complete -F _ixo_bench ixo-bench", ""]
    return "\n".join(lines)


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_help(text):
    return re.sub(r"([\[\]\\:])", r"\\\1", text)


ZSH_ACTIONS = {"file": "_files", "dir": "_files -/", "value": " "}


def zsh_argument(option, exclusive=None):
    """One _arguments word for an option: the names excluding each other (or what
    `exclusive` says), the help, the value."""
    names = option.names
    if exclusive is None:
        exclusive = "" if option.repeats or len(names) == 1 else f"({' '.join(names)})"
    repeat = "*" if option.repeats else ""
    value = ""
    if option.kind == "choice":
        value = f":{zsh_help(option.label)}:({' '.join(option.values)})"
    elif option.kind != "flag":
        value = f":{zsh_help(option.label)}:{ZSH_ACTIONS[option.kind]}"
    body = f"[{zsh_help(option.help)}]{value}"
    # A value follows its option as the next word, or in the same word:
    # after = for a long name (--json=FILE), directly for a short one (-r5).
    if value:
        names = [name + ("=" if name.startswith("--") else "+") for name in names]
    if len(names) == 1:
        return zsh_quote(f"{exclusive}{repeat}{names[0]}{body}")
    return zsh_quote(exclusive + repeat) + "{" + ",".join(names) + "}" + zsh_quote(body)


def zsh_script(commands):
    top, subs = commands[0], commands[1:]
    lines = [
        "#compdef ixo-bench",
        "# zsh completion for ixo-bench, generated from its help by",
        "# packaging/completion/generate.py when the runner is built.",
        "",
        "_ixo-bench() {",
        "  local curcontext=$curcontext state line ret=1",
        "  local -a subcommands",
        "  subcommands=(",
    ]
    lines += [f"    {zsh_quote(c.name + ':' + c.help.replace(':', chr(92) + ':'))}" for c in subs]
    lines += [
        "  )",
        "  _arguments -C \\",
    ]
    # --help and --version end the line: nothing after them.
    lines += [f"    {zsh_argument(o, '(- *)')} \\" for o in top.options]
    lines += [
        "    '1:subcommand:->subcommand' \\",
        "    '*::argument:->argument' && ret=0",
        "  case $state in",
        "    subcommand) _describe -t subcommands 'ixo-bench subcommand' subcommands && ret=0 ;;",
        "    argument)",
        "      curcontext=${curcontext%:*:*}:ixo-bench-$words[1]:",
        "      case $words[1] in",
    ]
    for command in subs:
        words = [zsh_argument(o) for o in command.options]
        if command.positional:
            words.append(zsh_quote(f"*:argument:{ZSH_ACTIONS[command.positional]}"))
        lines.append(f"        {command.name})")
        lines.append("          _arguments \\")
        lines += [f"            {word} \\" for word in words]
        lines.append("            && ret=0 ;;")
    lines += ["      esac ;;", "  esac", "  return ret", "}", "", '_ixo-bench "$@"', ""]
    return "\n".join(lines)


def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish_script(commands):
    top, subs = commands[0], commands[1:]
    lines = [
        "# fish completion for ixo-bench, generated from its help by",
        "# packaging/completion/generate.py when the runner is built.",
        "",
        "complete -c ixo-bench -f",
    ]
    for option in top.options:
        lines.append(f"complete -c ixo-bench -n __fish_use_subcommand {fish_flags(option)}")
    for command in subs:
        lines.append(f"complete -c ixo-bench -n __fish_use_subcommand -a {command.name} -d {fish_quote(command.help)}")
    for command in subs:
        condition = f"-n {fish_quote('__fish_seen_subcommand_from ' + command.name)}"
        if command.positional == "file":
            lines.append(f"complete -c ixo-bench {condition} -F")
        elif command.positional == "dir":
            lines.append(f"complete -c ixo-bench {condition} -a '(__fish_complete_directories)'")
        for option in command.options:
            lines.append(f"complete -c ixo-bench {condition} {fish_flags(option)}")
    lines.append("")
    return "\n".join(lines)


def fish_flags(option):
    words = []
    for name in option.names:
        words.append(f"-l {name[2:]}" if name.startswith("--") else f"-s {name[1:]}")
    if option.kind == "choice":
        words.append(f"-x -a {fish_quote(' '.join(option.values))}")
    elif option.kind == "file":
        words.append("-r -F")
    elif option.kind == "value":
        words.append("-x")
    words.append(f"-d {fish_quote(option.help)}")
    return " ".join(words)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, out_dir = sys.argv[1:]
    commands = describe(binary)
    os.makedirs(out_dir, exist_ok=True)
    for name, make in (("ixo-bench.bash", bash_script), ("_ixo-bench", zsh_script),
                       ("ixo-bench.fish", fish_script)):
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            out.write(make(commands))
