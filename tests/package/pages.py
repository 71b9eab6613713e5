#!/usr/bin/env python3
"""The README, HACKING.md and the pages under docs/ hold together: every
relative link and picture leads to a file of the tree and every #anchor to a
heading of the page it names (as GitHub and most Markdown viewers make
anchors from headings), so a page moved, renamed or retitled without its
links fails here; and every version an example shows (a package's file name,
an ENCODER tag) is the project's version.
  pages.py SOURCE-DIR VERSION"""
import re
import sys
from pathlib import Path

# Where an example shows the version: zelvane_1.2.3_amd64.deb, "zelvane-decode 1.2.3:".
VERSIONED = re.compile(r"zelvane_(\d+\.\d+\.\d+)_|zelvane-[a-z]+ (\d+\.\d+\.\d+)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)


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


def main():
    root = Path(sys.argv[1]).resolve()
    version = sys.argv[2]
    pages = [root / "README.md", root / "HACKING.md", *sorted((root / "docs").rglob("*.md"))]
    problems = []
    for page in pages:
        for shown in VERSIONED.finditer(page.read_text()):
            if version not in shown.groups():
                problems.append(f"{page.relative_to(root)}: {shown.group(0)} shows a version other than {version}")
        text = FENCE.sub("", page.read_text())
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # https:, mailto:
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            where = page.relative_to(root)
            if not dest.is_file():
                problems.append(f"{where}: {target}: no such file")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                problems.append(f"{where}: {target}: no such heading in {dest.relative_to(root)}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
