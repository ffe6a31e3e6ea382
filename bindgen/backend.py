"""Back ends, and writing their output.

A back end is one module in `bindgen.backends` exposing

    DESCRIPTION: str
    OPTIONS: dict[str, str]          # option name -> help text (defaults in it)
    def render(interface: model.Interface, options: dict[str, str]) -> dict[str, str]

`render` returns every file to write, as relative path -> text, and writes
nothing itself. `write_tree` then replaces the output directory as a whole,
so a failure at any point leaves the previous output untouched.
"""

from __future__ import annotations

import importlib
import os
import pkgutil
import shutil
import tempfile
from types import ModuleType

from . import backends


def available() -> list[str]:
    return sorted(m.name for m in pkgutil.iter_modules(backends.__path__) if not m.name.startswith("_"))


def load(name: str) -> ModuleType:
    if name not in available():
        raise ValueError(f"unknown back end {name!r} (available: {', '.join(available())})")
    return importlib.import_module(f"{backends.__name__}.{name}")


def write_tree(out_dir: str, files: dict[str, str]) -> None:
    """Writes `files` into a fresh directory and swaps it in for `out_dir`."""
    out_dir = os.path.abspath(out_dir)
    parent = os.path.dirname(out_dir)
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".bindgen-", dir=parent)
    try:
        for rel, text in files.items():
            path = os.path.join(staging, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
        old = None
        if os.path.exists(out_dir):
            old = tempfile.mkdtemp(prefix=".bindgen-old-", dir=parent)
            os.rmdir(old)
            os.rename(out_dir, old)
        os.rename(staging, out_dir)
        if old is not None:
            shutil.rmtree(old)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
