"""Runs every Python code block of the documentation pages.

The blocks of one page run in order in one namespace, as a reader would type
them, in a scratch directory. A block that raises fails the page's test.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parent
_FENCE = re.compile(r"^(?P<indent> *)(?P<fence>`{3,}|~{3,})\s*(?P<info>[^\n`]*)$")


def fenced_blocks(text: str):
    """(line number, info string, code) of each fenced block of a page."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = _FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info, start = m.group("fence"), m.group("info").strip(), i
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1
        yield start + 1, info, "\n".join(body) + "\n"


def python_blocks(text: str):
    """(line number, code) of each fenced block whose language is python."""
    for line, info, code in fenced_blocks(text):
        if info in ("python", "{code-block} python", "py"):
            yield line, code


ALL_PAGES = sorted(p for p in DOCS.rglob("*.md") if "_generated" not in p.parts and p.name != "README.md")
PAGES = [p for p in ALL_PAGES if any(True for _ in python_blocks(p.read_text(encoding="utf-8")))]


def test_fence_reader():
    text = "intro\n```python\nx = 1\n```\n\n```sh\nls\n```\n:::{note}\n```python\ny = 2\n```\n:::\n"
    assert list(python_blocks(text)) == [(2, "x = 1\n"), (10, "y = 2\n")]


@pytest.mark.parametrize("page", PAGES, ids=[str(p.relative_to(DOCS)) for p in PAGES])
def test_page_examples_run(page: Path, tmp_path: Path):
    blocks = list(python_blocks(page.read_text(encoding="utf-8")))
    namespace = {"__name__": "__doc_example__"}
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        for line, code in blocks:
            try:
                exec(compile(code, f"{page.name}:{line}", "exec"), namespace)
            except Exception as exc:
                raise AssertionError(f"{page.relative_to(DOCS)}, block at line {line}: {exc!r}") from exc
    finally:
        os.chdir(cwd)


def c_programs(text: str):
    """(line number, code) of each fenced C block that is a whole program."""
    for line, info, code in fenced_blocks(text):
        if info == "c" and "int main(" in code:
            yield line, code


ROOT = DOCS.parent
LIBDIR = ROOT / "build" / "release" / "src" / "export"
C_PROGRAMS = [(p, line, code) for p in ALL_PAGES for line, code in c_programs(p.read_text(encoding="utf-8"))]


@pytest.mark.skipif(not (LIBDIR / "liborvane_core.so").exists(), reason="build/release has no liborvane_core.so")
@pytest.mark.parametrize("page,line,code", C_PROGRAMS, ids=[f"{p.name}:{n}" for p, n, _ in C_PROGRAMS])
def test_c_programs_build_and_run(page: Path, line: int, code: str, tmp_path: Path):
    import subprocess

    source = tmp_path / "example.c"
    source.write_text(code, encoding="utf-8")
    program = tmp_path / "example"
    subprocess.run(
        ["cc", "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", f"-I{ROOT / 'include'}", str(source),
         f"-L{LIBDIR}", "-lorvane_core", f"-Wl,-rpath,{LIBDIR}", "-o", str(program)],
        check=True,
    )
    subprocess.run([str(program)], check=True)
