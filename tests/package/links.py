#!/usr/bin/env python3
"""Every relative link and picture in the README, HACKING.md and the pages
under docs/ leads to a file of the tree, and every #anchor to a heading of
the page it names (as GitHub and most Markdown viewers make anchors from
headings): a page moved, renamed or retitled without its links fails here.
  links.py SOURCE-DIR"""
import re
import sys
from pathlib import Path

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
    pages = [root / "README.md", root / "HACKING.md", *sorted((root / "docs").rglob("*.md"))]
    problems = []
    for page in pages:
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
