#!/usr/bin/env python3
"""The install page's table of what Zelvane is built with lists exactly the
packages `tools/ensure-deps run` installs, each library the programs link or
compile in with its licence, and the README's licence list names every one
of those libraries with the same licence: a package added to or dropped
from the build without the pages following fails here.
  dependencies.py SOURCE-DIR"""
import re
import sys
from pathlib import Path


def rungroup(ensuredeps):
    """The packages of ensure-deps' `packages=( ... )` array (the run group)."""
    text = ensuredeps.read_text()
    found = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not found:
        sys.exit(f"{ensuredeps}: no packages=( ... ) array")
    words = []
    for line in found.group(1).splitlines():
        words += line.split("#", 1)[0].split()
    return words


def tablerows(page, heading):
    """The rows of the first table under `heading`, as lists of cells."""
    lines = page.read_text().splitlines()
    try:
        start = lines.index(heading)
    except ValueError:
        sys.exit(f"{page}: no heading {heading!r}")
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # past the header and its rule


def section(page, heading):
    """The text of a `## ` section, up to the next one."""
    text = page.read_text()
    found = re.search(r"^" + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not found:
        sys.exit(f"{page}: no heading {heading!r}")
    return " ".join(found.group(1).split())


def main():
    root = Path(sys.argv[1])
    install = root / "docs/install.md"
    readme = root / "README.md"
    problems = []

    packages = rungroup(root / "tools/ensure-deps")
    rows = tablerows(install, "## What Zelvane is built with")
    listed = {}
    for row in rows:
        if len(row) != 4 or not re.fullmatch(r"`[^`]+`", row[0]):
            problems.append(f"{install}: a row that is not | `package` | what | how | licence |: {row}")
            continue
        listed[row[0].strip("`")] = row
    for name in packages:
        if name not in listed:
            problems.append(f"{install}: tools/ensure-deps run installs {name}, which the table leaves out")
    for name in listed:
        if name not in packages:
            problems.append(f"{install}: the table lists {name}, which tools/ensure-deps run does not install")

    licences = section(readme, "## Licence")
    for name, (_, what, how, licence) in listed.items():
        if not how.startswith(("linked", "compiled in")):
            continue
        library = re.sub(r"\s*\(.*\)$", "", what)
        if not licence:
            problems.append(f"{install}: {name} ({library}) is in the programs but has no licence")
        elif f"{library} ({licence})" not in licences:
            problems.append(f"{readme}: the licence list does not say \"{library} ({licence})\" as {install} does")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
