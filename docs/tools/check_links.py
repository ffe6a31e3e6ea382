"""Checks every internal link of a built HTML site, offline.

Each ``href`` and ``src`` that is not an external URL must name a file of the
site, and a ``#fragment`` must name an ``id`` in the target page. Prints one
line per broken link and exits with status 1 when there is any.
"""

from __future__ import annotations

import sys
from html.parser import HTMLParser
from pathlib import Path
from typing import Dict, List, Set, Tuple
from urllib.parse import unquote, urlsplit


class _Page(HTMLParser):
    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.ids: Set[str] = set()
        self.links: List[str] = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("id", "name"):
                self.ids.add(value)
            elif (name == "href" and tag in ("a", "link")) or (name == "src" and tag in ("img", "script")):
                self.links.append(value)


def check(site: Path) -> List[str]:
    pages: Dict[Path, _Page] = {}
    for path in site.rglob("*.html"):
        page = _Page()
        page.feed(path.read_text(encoding="utf-8"))
        pages[path.resolve()] = page
    broken: List[Tuple[Path, str, str]] = []
    for path, page in pages.items():
        for link in page.links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc or link.startswith("mailto:") or link.startswith("data:"):
                continue
            target = path if not parts.path else (path.parent / unquote(parts.path)).resolve()
            if target.is_dir():
                target = target / "index.html"
            if not target.exists():
                broken.append((path, link, "no such file"))
                continue
            if parts.fragment and target.suffix == ".html":
                ids = pages[target].ids if target in pages else set()
                if unquote(parts.fragment) not in ids:
                    broken.append((path, link, "no such anchor"))
    return [f"{p.relative_to(site.resolve())}: {link}: {why}" for p, link, why in broken]


def main(argv: List[str]) -> int:
    site = Path(argv[1] if len(argv) > 1 else "build/docs").resolve()
    if not (site / "index.html").exists():
        print(f"check_links: no site at {site}", file=sys.stderr)
        return 2
    problems = check(site)
    for line in problems:
        print(f"broken link: {line}")
    pages = len(list(site.rglob("*.html")))
    print(f"check_links: {pages} pages, {len(problems)} broken internal links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
