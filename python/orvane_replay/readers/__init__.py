"""Opening a recording, whatever holds it: one function for replay, replay-eval and the docs.

- the replay CSV format and Parquet (``recording.py``): one row per frame;
- delimited text at a known rate (``--fs``) or with a time column in other units
  (``--time-unit ms``), with or without a header row (``text.py``);
- NumPy ``.npz`` with arrays named as the CSV columns (``npz.py``);
- PhysioNet WFDB records (``wfdb_record.py``, needs the ``wfdb`` extra);
- EDF, EDF+ and BDF (``edf.py``, needs the ``edf`` extra).

Every sampled source is brought onto one frame clock (``frameclock.py``). A bad
input raises ``RecordingError`` with one line naming the file and what is wrong.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Optional, Tuple

from ..recording import PARQUET_SUFFIXES, Recording, RecordingError, read_parquet
from . import channels, edf, npz, text, wfdb_record
from .errors import fail

TIME_UNITS = channels.TIME_UNITS
SUFFIXES = (".csv", ".tsv", ".txt", ".npz", ".hea", ".edf", ".bdf") + PARQUET_SUFFIXES
# Text files a dataset folder search takes for recordings (.txt is a manifest there).
DATASET_SUFFIXES = (".csv", ".tsv", ".npz", ".hea", ".edf", ".bdf") + PARQUET_SUFFIXES

__all__ = ["ReadOptions", "open_recording", "parse_column", "RecordingError", "Recording", "TIME_UNITS", "SUFFIXES"]


@dataclass(frozen=True)
class ReadOptions:
    """How to read a recording that does not say everything itself."""

    fs: Optional[float] = None  # sample rate of rows without a usable time column
    time_unit: str = "s"  # unit of the time column
    columns: Tuple[Tuple[str, str], ...] = ()  # (column name or number, what it holds)
    fps: Optional[float] = None  # frame clock of sampled sources (default 30)

    def describe(self) -> dict:
        return {"fs": self.fs, "time_unit": self.time_unit, "columns": [list(c) for c in self.columns]}


def parse_column(text_value: str) -> Tuple[str, str]:
    """``NAME=ROLE`` of --column; raises ValueError with the reason."""
    name, sep, target = text_value.partition("=")
    name, target = name.strip(), target.strip()
    if not sep or not name or not target:
        raise ValueError(f"'{text_value}' is not NAME=SIGNAL")
    kind, _ = channels.role(target)
    if kind is None:
        raise ValueError(f"'{target}' is not a signal, vital, 'time', 'ecg' or 'ignore'")
    return name, target


# The reader of each kind of sampled recording (Parquet holds frames and is read as such).
READERS = {"npz": npz.read, "edf": edf.read, "wfdb": wfdb_record.read, "text": text.read}


def kind_of(path: str) -> str:
    lower = path.lower()
    if lower.endswith(PARQUET_SUFFIXES):
        return "parquet"
    if lower.endswith(".npz"):
        return "npz"
    if lower.endswith((".edf", ".bdf", ".rec")):
        return "edf"
    if lower.endswith(".hea") or (not os.path.splitext(lower)[1] and os.path.exists(path + ".hea")):
        return "wfdb"
    return "text"


def open_recording(path, options: ReadOptions = ReadOptions()) -> Recording:
    """The recording at ``path``, ready for the session; raises RecordingError."""
    path = os.fspath(path)
    if options.time_unit not in TIME_UNITS:
        fail(path, f"unknown time unit '{options.time_unit}' (use {', '.join(TIME_UNITS)})")
    kind = kind_of(path)
    if os.path.isdir(path):
        fail(path, "is a directory, not a recording")
    if kind != "wfdb" and not os.path.exists(path):
        fail(path, "cannot open: No such file or directory")
    if kind == "parquet":
        if options.columns or options.fs:
            fail(path, "--column and --fs apply to text, .npz, WFDB and EDF recordings, not Parquet")
        return read_parquet(path)
    return READERS[kind](path, options)
