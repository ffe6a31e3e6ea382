"""The console entry points: a missing numpy or orvane_core is one line, not a traceback."""

from __future__ import annotations

import sys
from typing import List, Optional

EXIT_FAILURE = 1


def _missing(prog: str) -> Optional[int]:
    try:
        import numpy  # noqa: F401
    except ImportError:
        sys.stderr.write(f"{prog}: error: numpy is needed: pip install 'orvane_core[replay]'\n")
        return EXIT_FAILURE
    try:
        import orvane_core  # noqa: F401
    except ImportError as exc:
        sys.stderr.write(f"{prog}: error: cannot import orvane_core: {exc}\n")
        return EXIT_FAILURE
    return None


def replay(argv: Optional[List[str]] = None) -> int:
    """``replay``: the tool's modules are imported once numpy and orvane_core are known to be there."""
    status = _missing("replay")
    if status is not None:
        return status
    from .cli import main

    return main(argv)


def replay_eval(argv: Optional[List[str]] = None) -> int:
    """``replay-eval``."""
    status = _missing("replay-eval")
    if status is not None:
        return status
    from .dataset_cli import main

    return main(argv)
