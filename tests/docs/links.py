#!/usr/bin/env python3
"""Every relative link of the documents under ROOT resolves: README.md and
the Markdown files of docs/ and bench/ link only to files that are there, and a link's
#anchor names a heading of the file it points at. Run on the source tree and
on the installed documentation, so that the package ships what its
documents point at.

  links.py ROOT
"""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, marks out, spaces as hyphens."""
    text = re.sub(r"[`*_]", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, fenced = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                fenced = not fenced
            elif not fenced and (m := HEADING.match(line)):
                found.add(anchor(m.group(1)))
    return found


def links(path):
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fenced = not fenced
                continue
            if fenced or line.startswith("    "):
                continue
            for target in LINK.findall(line):
                yield number, target


def main(root):
    failures, checked = [], 0
    documents = [os.path.join(root, "README.md")] if os.path.exists(os.path.join(root, "README.md")) else []
    for folder in ("docs", "bench"):
        documents += [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, folder))
                      for f in files if f.endswith(".md")]
    if not documents:
        sys.exit(f"no Markdown file under {root}")
    for document in sorted(documents):
        for number, target in links(document):
            if re.match(r"^[a-z]+:", target):
                continue  # a web or mail address: not a file of ours
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            where = f"{os.path.relpath(document, root)}:{number}: {target}"
            checked += 1
            if not os.path.exists(resolved):
                failures.append(f"{where}: no {os.path.relpath(resolved, root)}")
            elif fragment and resolved.endswith(".md") and fragment not in anchors(resolved):
                failures.append(f"{where}: no heading #{fragment}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"{checked} links of {len(documents)} documents resolve")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
