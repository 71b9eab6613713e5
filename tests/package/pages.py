#!/usr/bin/env python3
"""The README, HACKING.md and the pages under docs/ stay true to the tree.
  pages.py links SOURCE-DIR VERSION
      every relative link and picture leads to a file of the tree and every
      #anchor to a heading of the page it names (as GitHub and most Markdown
      viewers make anchors from headings), so a page moved, renamed or
      retitled without its links fails; and every version an example shows
      (a package's file name, an ENCODER tag) is VERSION.
  pages.py dependencies SOURCE-DIR
      the install page's table of what Zelvane is built with lists exactly
      the packages `tools/ensure-deps run` installs, each library the
      programs link or compile in with its licence, and the README's licence
      list names every one of those libraries with the same licence: a
      package added to or dropped from the build without the pages following
      fails."""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)
# Where an example shows the version: zelvane_1.2.3_amd64.deb, "zelvane-decode 1.2.3:".
VERSIONED = re.compile(r"zelvane_(\d+\.\d+\.\d+)_|zelvane-[a-z]+ (\d+\.\d+\.\d+)")


def anchors(page):
    """The anchors of a page's headings: lower case, punctuation dropped,
    spaces as hyphens, a repeated heading numbered from -1."""
    seen = {}
    result = set()
    for line in FENCE.sub("", page.read_text()).splitlines():
        heading = re.match(r"#{1,6}\s+(.*)", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def links(root, version):
    problems = []
    for page in [root / "README.md", root / "HACKING.md", *sorted((root / "docs").rglob("*.md"))]:
        where = page.relative_to(root)
        for shown in VERSIONED.finditer(page.read_text()):
            if version not in shown.groups():
                problems.append(f"{where}: {shown.group(0)} shows a version other than {version}")
        for target in LINK.findall(FENCE.sub("", page.read_text())):
            if re.match(r"[a-z]+:", target):
                continue  # https:, mailto:
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.is_file():
                problems.append(f"{where}: {target}: no such file")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                problems.append(f"{where}: {target}: no such heading in {dest.relative_to(root)}")
    return problems


def rungroup(ensuredeps):
    """The packages of ensure-deps' `packages=( ... )` array (the run group)."""
    found = re.search(r"^packages=\((.*?)^\)", ensuredeps.read_text(), re.S | re.M)
    if not found:
        sys.exit(f"{ensuredeps}: no packages=( ... ) array")
    return [word for line in found.group(1).splitlines() for word in line.split("#", 1)[0].split()]


def section(page, heading):
    """The lines of a section, from its heading to the next heading."""
    lines = page.read_text().splitlines()
    if heading not in lines:
        sys.exit(f"{page}: no heading {heading!r}")
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("#")), len(lines))
    return lines[start:end]


def dependencies(root):
    install = root / "docs/install.md"
    readme = root / "README.md"
    problems = []
    packages = rungroup(root / "tools/ensure-deps")
    rows = [line for line in section(install, "## What Zelvane is built with") if line.startswith("|")][2:]
    listed = {}
    for row in rows:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        if len(cells) != 4 or not re.fullmatch(r"`[^`]+`", cells[0]):
            problems.append(f"{install}: a row that is not | `package` | what | how | licence |: {row}")
            continue
        listed[cells[0].strip("`")] = cells
    problems += [f"{install}: tools/ensure-deps run installs {name}, which the table leaves out"
                 for name in packages if name not in listed]
    problems += [f"{install}: the table lists {name}, which tools/ensure-deps run does not install"
                 for name in listed if name not in packages]

    licences = " ".join(" ".join(section(readme, "## Licence")).split())
    for name, (_, what, how, licence) in listed.items():
        if not how.startswith(("linked", "compiled in")):
            continue
        library = re.sub(r"\s*\(.*\)$", "", what)
        if not licence:
            problems.append(f"{install}: {name} ({library}) is in the programs but has no licence")
        elif f"{library} ({licence})" not in licences:
            problems.append(f"{readme}: the licence list does not say \"{library} ({licence})\" as {install} does")
    return problems


if __name__ == "__main__":
    checks = {"links": (links, 2), "dependencies": (dependencies, 1)}
    if len(sys.argv) < 3 or sys.argv[1] not in checks or len(sys.argv) != 2 + checks[sys.argv[1]][1]:
        sys.exit(__doc__)
    check, _ = checks[sys.argv[1]]
    found = check(Path(sys.argv[2]).resolve(), *sys.argv[3:])
    for problem in found:
        print(problem)
    sys.exit(1 if found else 0)
