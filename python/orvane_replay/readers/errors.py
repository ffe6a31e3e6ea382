"""The one-line error of a recording that cannot be read, and optional packages."""

from __future__ import annotations

import importlib
from typing import Optional

from ..recording import RecordingError


def fail(path: str, message: str, row: Optional[int] = None, column: Optional[str] = None):
    where = path
    if row is not None:
        where += f", row {row}"
    if column is not None:
        where += f", column '{column}'"
    raise RecordingError(f"{where}: {message}")


def needs(path: str, module: str, extra: str, purpose: str):
    """Import an optional package, or fail naming the extra that installs it."""
    try:
        return importlib.import_module(module)
    except ImportError:
        fail(path, f"{purpose} needs the '{module.split('.')[0]}' package: pip install 'orvane_core[{extra}]'")


def positive_rate(path: str, rate, what: str) -> float:
    try:
        value = float(rate)
    except (TypeError, ValueError):
        fail(path, f"{what} '{rate}' is not a number")
    if not value > 0 or value == float("inf"):
        fail(path, f"{what} is {value:g}; it must be a positive number of samples per second")
    return value
