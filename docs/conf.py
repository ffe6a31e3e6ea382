"""Sphinx configuration of the orvane_core documentation site."""

from __future__ import annotations

import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE / "_ext"))
sys.path.insert(0, str(HERE / "tools"))


def _version() -> str:
    # The project's one version: the project() line of CMakeLists.txt.
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(orvane_core VERSION ([0-9][0-9.]*)", text, re.MULTILINE)
    return found.group(1) if found else "unknown"


project = "orvane_core"
author = "the orvane_core developers"
copyright = "the orvane_core developers"
release = _version()
version = release

extensions = [
    "myst_parser",
    "orvane_docs",  # generates figures, tables and reference pages at build time
]
myst_enable_extensions = ["colon_fence", "deflist", "substitution"]
myst_substitutions = {"version": release}
myst_heading_anchors = 3

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
# _generated holds build-time output that pages include; it is never a page itself.
exclude_patterns = ["_build", "_generated", "README.md", "test_*.py", "tools", "_ext"]

html_theme = "furo"
html_title = f"orvane_core {release}"
html_static_path = ["_static"]
html_css_files = ["orvane.css"]
html_copy_source = False
html_show_sourcelink = False

# Every cross-reference must resolve; the build runs with -n -W.
nitpicky = True
nitpick_ignore = [
    # Types from other libraries that the stub signatures mention.
    ("py:class", "numpy.float32"),
    ("py:class", "numpy.bool_"),
    ("py:class", "numpy.typing.NDArray"),
    ("py:class", "collections.abc.Sequence"),
    ("py:class", "collections.abc.Mapping"),
    ("py:class", "typing.SupportsFloat"),
    ("py:class", "typing.SupportsIndex"),
    ("py:class", "SupportsFloat"),
    ("py:class", "SupportsIndex"),
    ("py:class", "Sequence"),
    ("py:class", "Mapping"),
    ("py:class", "ClassVar"),
    ("py:class", "np.bool_"),
    ("py:class", "np.float32"),
    ("py:class", "npt.NDArray"),
]
nitpick_ignore_regex = [
    ("py:class", r"_[A-Za-z0-9]+"),  # the stub's private type aliases, listed on the page
    ("c:identifier", r"u?int(8|16|32|64)_t"),
]
