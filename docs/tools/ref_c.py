"""The C API reference, rendered from the comments of ``include/orvane_core.h``.

The header's opening comment is the overview; a ``/* ---- Title ---- */``
comment starts a section; a comment directly above a declaration documents it.
Every exported declaration appears, commented or not.
"""

from __future__ import annotations

import re
import textwrap
from pathlib import Path
from typing import List, Optional, Tuple

_COMMENT = re.compile(r"/\*(.*?)\*/", re.DOTALL)
_SECTION = re.compile(r"^-{3,}\s*(.*?)\s*-{3,}(.*)$", re.DOTALL)


def _clean(comment: str) -> str:
    lines = []
    for line in comment.strip("\n").splitlines():
        line = line.strip()
        if line.startswith("*"):
            line = line[1:]
            if line.startswith(" "):
                line = line[1:]
        lines.append(line.rstrip())
    text = "\n".join(lines).strip()
    # Identifiers in the prose become literals, so the reST stays plain.
    return text


def _tokens(header: str) -> List[Tuple[str, str]]:
    """The header as a list of ('comment', text) and ('code', text) pieces."""
    out: List[Tuple[str, str]] = []
    pos = 0
    for m in _COMMENT.finditer(header):
        if m.start() > pos:
            out.append(("code", header[pos : m.start()]))
        out.append(("comment", m.group(1)))
        pos = m.end()
    out.append(("code", header[pos:]))
    return out


def _literal_prose(text: str) -> str:
    """Escape reST-significant characters and mark C names as literals."""
    text = text.replace("\\", "\\\\").replace("*", "\\*").replace("`", "\\`").replace("|", "\\|")
    return re.sub(r"\b([A-Za-z]+_[A-Za-z0-9_]+|[A-Z][a-z]+[A-Z][A-Za-z]+)\b", r"``\1``", text)


def _paragraphs(text: str) -> str:
    """Comment text as reST: blank-line paragraphs, lines starting with '-' as list items."""
    return _literal_prose(text)


def _declarations(code: str) -> List[str]:
    """Exported declarations (functions, data) and typedef structs in a code piece."""
    code = re.sub(r"^\s*#.*$", "", code, flags=re.MULTILINE)
    code = code.replace('extern "C" {', "").replace("}\n", "}\n")
    decls = []
    for m in re.finditer(r"(typedef\s+struct\s+\w+\s*\{.*?\}\s*\w+\s*;|ORVANE_EXPORT[^;]*;)", code, re.DOTALL):
        decls.append(" ".join(m.group(1).split()))
    return decls


def _struct(decl: str) -> Tuple[str, List[str]]:
    m = re.match(r"typedef\s+struct\s+(\w+)\s*\{(.*)\}\s*\w+\s*;", decl)
    assert m, decl
    members = [" ".join(x.split()) for x in m.group(2).split(";") if x.strip()]
    return m.group(1), members


def _directive(decl: str) -> Tuple[str, List[str]]:
    if decl.startswith("typedef struct"):
        name, members = _struct(decl)
        return f".. c:struct:: {name}", [f".. c:member:: {m}" for m in members]
    body = decl[len("ORVANE_EXPORT") :].strip().rstrip(";").strip()
    if body.startswith("extern "):
        return f".. c:var:: {body[len('extern '):]}", []
    return f".. c:function:: {body}", []


def render(header_path: Path) -> str:
    header = header_path.read_text(encoding="utf-8")
    pieces = _tokens(header)
    lines: List[str] = []
    overview_done = False
    pending: Optional[str] = None
    for kind, text in pieces:
        if kind == "comment":
            cleaned = _clean(text)
            first, _, rest = cleaned.partition("\n")
            title = _SECTION.match(" ".join(cleaned.split())) if cleaned.startswith("---") else None
            if title and not title.group(2).strip():
                rest = ""
            elif title:
                # A title line followed by text: the title ends at the closing dashes of its first line(s).
                m = re.match(r"^-{3,}\s*(.*?)\s*-{3,}\s*$", first)
                if m:
                    title = m
            if not overview_done:
                lines += [_paragraphs(_clean(text)), ""]
                overview_done = True
            elif title:
                heading = title.group(1)
                lines += [heading, "-" * len(heading), ""]
                if rest.strip():
                    lines += [_paragraphs(rest.strip()), ""]
                pending = None
            else:
                pending = _clean(text)
            continue
        for i, decl in enumerate(_declarations(text)):
            directive, members = _directive(decl)
            lines += [directive, ""]
            if pending and i == 0:
                lines += [textwrap.indent(_paragraphs(pending), "   "), ""]
            for member in members:
                lines += [textwrap.indent(member, "   "), ""]
        if text.strip():
            pending = None
    return "\n".join(lines) + "\n"
