#!/usr/bin/env python3
"""Reads ixo-bench's command line from its own help, for the manual page.

The option lists of ixo-bench(1) are made from `ixo-bench --help` and
`ixo-bench SUBCOMMAND --help` when the page is built, so an option added to
the command line is in the page with the help text it was given, and the
page never lists one that is gone.

  cli_help.py IXO_BENCH PAGE.md OUT.md
writes PAGE.md to OUT.md with the line @SYNOPSIS@ replaced by each
subcommand's usage, @COMMANDS@ by the subcommands and what each does, and
@OPTIONS@ by one subsection per subcommand listing its options.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S+)(?: (.*?))?(?: {2,}(\S.*))?$")
CONTINUATION = re.compile(r"^ {4,}(\S.*)$")


def help_text(binary, *words):
    return subprocess.run([binary, *words, "--help"], check=True, capture_output=True, text=True).stdout


def sections(text):
    """The help's sections by heading ("Options", "Subcommands", ...)."""
    found, heading = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            heading = line[:-1]
            found[heading] = []
        elif heading is not None and line.strip():
            found[heading].append(line)
    return found


# CLI11 starts an entry's help at this column, after two spaces at least
# unless the names and the value's kind fill all but one.
HELP_COLUMN = 30


def entries(lines):
    """(name column, help) for each entry; a help may start on the next line."""
    result = []
    for line in lines:
        if len(line) > HELP_COLUMN and line[HELP_COLUMN - 1] == " " and line[HELP_COLUMN] != " ":
            line = line[:HELP_COLUMN] + "  " + line[HELP_COLUMN:]
        option = OPTION.match(line)
        if option:
            result.append([option.group(1), option.group(2) or "", option.group(3) or ""])
            continue
        continuation = CONTINUATION.match(line)
        if continuation and result:
            result[-1][2] = (result[-1][2] + " " + continuation.group(1)).strip()
    return result


def escape(text):
    return re.sub(r"([\\`*_\[\]<>#|])", r"\\\1", text)


def describe(names, value_text, help):
    """One definition-list item: the names, the value's kind, the help and the default."""
    value, default, notes = "", None, []
    words = value_text.split()
    # CLI11 names the options one excludes or needs after the value's kind
    # ("Excludes: --fdr"): a note, not part of the option's name or value.
    for word in words:
        if word in ("Excludes:", "Needs:"):
            others = words[words.index(word) + 1:]
            others = others[:next((i for i, w in enumerate(others) if not w.startswith("-")), len(others))]
            verb = "not with" if word == "Excludes:" else "needs"
            notes.append(f"{verb} {', '.join(others)}")
            words = words[:words.index(word)] + words[words.index(word) + 1 + len(others):]
    for word in words:
        if word == "REQUIRED":
            notes.append("required")
        elif word == "...":
            notes.append("may be given more than once")
        elif not value:
            kind, _, default = word.partition("=")
            value = kind.split(":")[0]
    # A default that is an absolute path is where this build put a file
    # (the host beside the runner), not a fact about every install.
    if default and not default.startswith("/"):
        notes.append(f"default: {default}")
    head = ", ".join(f"**{escape(name)}**" for name in names.split(","))
    if value:
        head += f" *{escape(value)}*"
    body = escape(sentence(help)) if help else ""
    if notes:
        body = f"{body} ({'; '.join(notes)})" if body else "; ".join(notes).capitalize()
    stop = "" if body.endswith("...") else "."
    return f"{head}\n:   {body}{stop}\n"


def sentence(text):
    """The help without its closing full stop; an ellipsis (postgresql://...) stays."""
    return text if text.endswith("...") else text.rstrip(".")


def options_markdown(binary):
    top = sections(help_text(binary))
    out = ["## Options of ixo-bench itself\n"]
    out += [describe(*entry) for entry in entries(top.get("Options", []))]
    for name, _, _ in entries_of_subcommands(top.get("Subcommands", [])):
        sub = sections(help_text(binary, name))
        # Help and version are the program's, listed once above; a
        # subcommand with no option of its own (check) has no section.
        options = [describe(*entry) for entry in entries(sub.get("Options", []))
                   if entry[0] not in ("-h,--help", "-V,--version")]
        if options:
            out.append(f"\n## Options of ixo-bench {name}\n")
            out += options
    return "\n".join(out)


def usage_line(text):
    """The words after the program's name in "Usage: PATH/ixo-bench ..."."""
    for line in text.splitlines():
        if line.startswith("Usage: "):
            return line.split(None, 2)[2] if len(line.split(None, 2)) > 2 else ""
    return ""


def synopsis_markdown(binary):
    lines = []
    for name, _, _ in entries_of_subcommands(sections(help_text(binary)).get("Subcommands", [])):
        words = usage_line(help_text(binary, name)).split()
        # The subcommand in bold, the placeholders (SUITES..., [OPTIONS]) in italics.
        styled = [f"**{escape(words[0])}**"] if words else []
        styled += [f"*{escape(w)}*" if w.isupper() or w.endswith("...") else escape(w) for w in words[1:]]
        rendered = " ".join(styled)
        lines.append(f"**ixo-bench** {rendered}\n")
    return "\n".join(lines)


def commands_markdown(binary):
    out = []
    for name, _, help in entries_of_subcommands(sections(help_text(binary)).get("Subcommands", [])):
        out.append(f"**{escape(name)}**\n:   {escape(sentence(help))}.\n")
    return "\n".join(out)


def entries_of_subcommands(lines):
    result = []
    for line in lines:
        match = re.match(r"^  (\S+)\s{2,}(.*)$", line)
        if match:
            result.append((match.group(1), "", match.group(2)))
    return result


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, page, out = sys.argv[1:]
    source = open(page, encoding="utf-8").read()
    for marker, make in (("@SYNOPSIS@", synopsis_markdown), ("@COMMANDS@", commands_markdown),
                         ("@OPTIONS@", options_markdown)):
        line = f"\n{marker}\n"
        if line not in source:
            sys.exit(f"{page}: no line {marker} to replace")
        source = source.replace(line, "\n" + make(binary) + "\n")
    with open(out, "w", encoding="utf-8") as target:
        target.write(source)
