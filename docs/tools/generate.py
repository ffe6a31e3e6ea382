"""Everything the site generates at build time, written to docs/_generated.

Run by the Sphinx extension on every build; also runnable alone:
``python docs/tools/generate.py`` (from the repository root).
"""

from __future__ import annotations

import shutil
import sys
import time
from pathlib import Path
from typing import Iterator, Tuple

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))


def _write(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def run_all(out: Path) -> Iterator[Tuple[str, float]]:
    import accuracy
    import figures
    import performance
    import quality_verdicts
    import ref_c
    import ref_catalogue
    import ref_errors
    import ref_python
    import report_example

    if out.exists():
        shutil.rmtree(out)
    (out / "figures").mkdir(parents=True)

    start = time.perf_counter()
    _write(out / "python_api.rst", ref_python.render(ROOT / "src/python/orvane_core.pyi"))
    _write(out / "c_api.rst", ref_c.render(ROOT / "include/orvane_core.h"))
    _write(out / "catalogue_table.md", ref_catalogue.render(ROOT / "src/catalogue/catalogue.cpp"))
    _write(out / "python_errors.md", ref_errors.render())
    yield "reference pages", time.perf_counter() - start

    for name, fn in figures.ALL.items():
        start = time.perf_counter()
        fn(out / "figures" / name)
        yield f"figure {name}", time.perf_counter() - start

    start = time.perf_counter()
    report_example.run(out)
    yield "replay report example", time.perf_counter() - start

    start = time.perf_counter()
    _write(out / "performance.md", performance.run(out / "figures"))
    yield "performance measurements", time.perf_counter() - start

    start = time.perf_counter()
    _write(out / "accuracy.md", accuracy.run(out / "figures"))
    yield "accuracy on public recordings", time.perf_counter() - start

    start = time.perf_counter()
    _write(out / "quality_verdicts.md", quality_verdicts.run(out / "figures"))
    yield "quality verdicts on public recordings", time.perf_counter() - start


if __name__ == "__main__":
    target = ROOT / "docs" / "_generated"
    for step, seconds in run_all(target):
        print(f"{step}: {seconds:.1f} s")
