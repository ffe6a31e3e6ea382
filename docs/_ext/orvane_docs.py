"""Sphinx extension: make the site's generated parts before the pages are read.

Figures of the concept pages, the accuracy and performance figures, the report
example and the reference tables are all produced from the installed
``orvane_core`` module (and the sources it is built from) on every build, so a
change of the library shows on the site without anyone editing a page. The
output goes to ``docs/_generated``, which the pages include and which is never
committed.
"""

from __future__ import annotations

import time
from pathlib import Path

from sphinx.application import Sphinx
from sphinx.util import logging

logger = logging.getLogger(__name__)


def _generate(app: Sphinx) -> None:
    import generate  # docs/tools/generate.py, on sys.path through conf.py

    out = Path(app.srcdir) / "_generated"
    start = time.perf_counter()
    for name, seconds in generate.run_all(out):
        logger.info(f"[orvane_docs] {name}: {seconds:.1f} s")
    logger.info(f"[orvane_docs] generated content in {time.perf_counter() - start:.1f} s")


def setup(app: Sphinx) -> dict:
    app.connect("builder-inited", _generate)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
