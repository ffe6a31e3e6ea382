"""The vital catalogue as a table, asked of the library itself.

The module has no call that lists the catalogue, so the names to ask about are
collected from the catalogue's source (every string literal that looks like a
signal name). Each is passed to ``get_vital_info``: names the library resolves
to themselves are canonical ids, the others that resolve are aliases. Every
value in the table comes from ``get_vital_info``; the source only says which
names to try and in which order to list the entries.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Dict, List

import orvane_core as oc

_NAME = re.compile(r"^[a-z][a-z0-9_]{1,21}$")


def candidate_names(source: Path) -> List[str]:
    text = source.read_text(encoding="utf-8")
    constants = dict(re.findall(r'constexpr\s+std::string_view\s+(k\w+)\s*=\s*"([^"]*)"', text))
    names: List[str] = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"|\b(k[A-Z]\w*)\b', text):
        name = m.group(1) if m.group(1) is not None else constants.get(m.group(2))
        if name and _NAME.match(name) and name not in names:
            names.append(name)
    return names


def entries(source: Path) -> List[dict]:
    """One dict per canonical id, in the order the ids first appear in the table of entries."""
    names = candidate_names(source)
    by_id: Dict[str, dict] = {}
    for name in names:
        info = oc.get_vital_info(name)
        if info is None:
            continue
        entry = by_id.setdefault(info.id, {"info": oc.get_vital_info(info.id), "aliases": []})
        if name != info.id and name not in entry["aliases"]:
            entry["aliases"].append(name)
    text = source.read_text(encoding="utf-8")
    start = text.find("kEntries")
    table = text[start:] if start >= 0 else text
    constants = dict(re.findall(r'constexpr\s+std::string_view\s+(k\w+)\s*=\s*"([^"]*)"', text))

    def first(vid: str) -> int:
        spots = [table.find(f'"{vid}"')] + [table.find(k) for k, v in constants.items() if v == vid]
        spots = [s for s in spots if s >= 0]
        return min(spots) if spots else len(table)

    if not by_id:
        raise SystemExit(f"catalogue table: no name in {source} is known to get_vital_info")
    return [by_id[v] for v in sorted(by_id, key=lambda v: (first(v), v))]


def _num(value) -> str:
    if value is None:
        return "—"
    text = f"{value:.6g}"
    return text


def render(source: Path) -> str:
    rows = [
        "| id | aliases | display name | short | unit | colour | emoji | range | min window (s) | preferred window (s) |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for e in entries(source):
        i = e["info"]
        aliases = ", ".join(f"`{a}`" for a in e["aliases"]) or "—"
        rng = "—" if i.min_value is None else f"{_num(i.min_value)} … {_num(i.max_value)}"
        swatch = f'<span class="swatch" style="background:{i.color}"></span> `{i.color}`'
        rows.append(
            f"| `{i.id}` | {aliases} | {i.display_name} | {i.short_name} | {i.unit} | {swatch} | {i.emoji} "
            f"| {rng} | {_num(i.min_window_seconds)} | {_num(i.preferred_window_seconds)} |"
        )
    return "\n".join(rows) + "\n"
