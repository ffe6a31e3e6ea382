"""Recordings of model outputs: the CSV format, its reader and its writer.

A recording is one row per video frame: a timestamp in seconds, the model's
signals (named by catalogue id or alias), optional per-signal confidences,
optional face boxes and optional reference vitals. See README.md for the format.
"""

from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import numpy as np

from . import names

TIMESTAMP_NAMES = ("timestamp", "time", "t")
FACE_BOX_NAMES = ("face_x", "face_y", "face_w", "face_h")
FACE_CONFIDENCE_NAME = "face_confidence"
CONFIDENCE_SUFFIX = "_confidence"

# The session treats a frame that is at most 5 ms newer than the last stored
# one as a repeat of it, so recorded frames must be further apart than that.
MIN_FRAME_SPACING = 0.005


class RecordingError(Exception):
    """A recording that cannot be replayed; the message names file, row and column."""


@dataclass
class Signal:
    """One model signal: values and confidences per frame (NaN = no value)."""

    column: str
    data: np.ndarray  # float32
    confidence: Optional[np.ndarray] = None  # float32, None when the file has none
    confidence_column: Optional[str] = None


@dataclass
class Face:
    """Face boxes per frame (x, y, w, h; a row of NaN where no box) and confidences."""

    boxes: np.ndarray  # float32, shape (n, 4)
    confidence: np.ndarray  # float32, shape (n,)


@dataclass
class Recording:
    source: str
    timestamps: np.ndarray  # float64, strictly increasing
    signals: Dict[str, Signal]  # canonical signal id -> signal
    face: Optional[Face] = None
    references: Dict[str, np.ndarray] = field(default_factory=dict)  # vital id -> float64 per frame
    reference_columns: Dict[str, str] = field(default_factory=dict)
    ignored_columns: List[str] = field(default_factory=list)
    events: List[Tuple[str, float, float]] = field(default_factory=list)  # (label, start, end)
    synthetic: Optional[dict] = None  # generator settings of a synthetic recording
    notes: List[str] = field(default_factory=list)  # what the reader did (resampling, channels left out)

    @property
    def frames(self) -> int:
        return int(self.timestamps.shape[0])

    @property
    def duration(self) -> float:
        if self.frames < 2:
            return 0.0
        return float(self.timestamps[-1] - self.timestamps[0])

    def measured_fps(self) -> Optional[float]:
        """Frame rate from the median frame spacing, or None with fewer than two frames."""
        if self.frames < 2:
            return None
        return float(1.0 / np.median(np.diff(self.timestamps)))


def _where(path: str, row: Optional[int] = None, column: Optional[str] = None) -> str:
    text = path
    if row is not None:
        text += f", row {row}"
    if column is not None:
        text += f", column '{column}'"
    return text


def _fail(path: str, message: str, row: Optional[int] = None, column: Optional[str] = None):
    raise RecordingError(f"{_where(path, row, column)}: {message}")


def read_rows(path: str, delimiter: str = ",") -> List[Tuple[int, List[str]]]:
    """All non-blank rows with their line numbers (1-based)."""
    try:
        handle = open(path, newline="", encoding="utf-8-sig")
    except IsADirectoryError:
        _fail(path, "is a directory, not a CSV file")
    except OSError as err:
        _fail(path, f"cannot open: {err.strerror or err}")
    rows = []
    with handle:
        reader = csv.reader(handle, delimiter=delimiter)
        try:
            for row in reader:
                if not row or all(not cell.strip() for cell in row):
                    continue
                rows.append((reader.line_num, row))
        except UnicodeDecodeError:
            _fail(path, "is not a UTF-8 text file")
        except csv.Error as err:
            _fail(path, f"malformed CSV: {err}", row=reader.line_num)
    return rows


def to_floats(path: str, column: str, cells: List[str], lines: List[int]) -> np.ndarray:
    """Cells as float64; empty cells and 'nan' give NaN; anything else non-numeric fails."""
    cleaned = [cell.strip() or "nan" for cell in cells]
    try:
        values = np.array(cleaned, dtype=np.float64)
    except ValueError:
        parsed = []
        for line, cell in zip(lines, cleaned):
            try:
                parsed.append(float(cell))
            except ValueError:
                _fail(path, f"'{cell}' is not a number", row=line, column=column)
        values = np.array(parsed, dtype=np.float64)
    infinite = np.isinf(values)
    if infinite.any():
        k = int(np.flatnonzero(infinite)[0])
        _fail(path, f"'{cleaned[k]}' is not a finite number", row=lines[k], column=column)
    return values


def _narrow32(path: str, column: str, values: np.ndarray, lines: List[int], cell) -> np.ndarray:
    """A 32-bit column (signals, confidences, face) from its float64 values; a
    value that overflows float32 is refused like a literal inf. ``cell(k)``
    gives the text of row k for the message."""
    with np.errstate(over="ignore"):
        narrowed = values.astype(np.float32)
    overflow = np.isinf(narrowed)
    if overflow.any():
        k = int(np.flatnonzero(overflow)[0])
        _fail(path, f"'{cell(k)}' is beyond the 32-bit float range", row=lines[k], column=column)
    return narrowed


def _check_timestamps(path: str, column: str, ts: np.ndarray, lines: List[int]) -> None:
    missing = np.isnan(ts)
    if missing.any():
        k = int(np.flatnonzero(missing)[0])
        _fail(path, "the timestamp is missing", row=lines[k], column=column)
    if ts.shape[0] < 2:
        return
    step = np.diff(ts)
    bad = np.flatnonzero(step <= MIN_FRAME_SPACING)
    if bad.size:
        k = int(bad[0])
        prev, cur = ts[k], ts[k + 1]
        if cur < prev:
            message = f"timestamps go backwards ({cur:g} s after {prev:g} s)"
        elif cur == prev:
            message = f"timestamp {cur:g} s repeats the previous row"
        else:
            message = (
                f"timestamp {cur:g} s is only {(cur - prev) * 1000:.3g} ms after the previous row; "
                "frames must be more than 5 ms apart"
            )
        _fail(path, message, row=lines[k + 1], column=column)


@dataclass
class _Layout:
    """What each column of a recording holds, by column index."""

    time: int
    signals: Dict[str, int]
    confidences: Dict[str, int]
    face: Dict[str, int]
    references: Dict[str, int]
    ignored: List[str]


def _layout(path: str, titles: List[str], header_line: Optional[int]) -> _Layout:
    """Sort the column names into timestamp, signals, confidences, face and references."""
    keys = [title.lower() for title in titles]
    for j, title in enumerate(titles):
        if not title:
            _fail(path, f"column {j + 1} has no name in the header", row=header_line)
    seen = {}
    for j, key in enumerate(keys):
        if key in seen:
            _fail(path, f"column '{titles[j]}' appears twice in the header", row=header_line)
        seen[key] = j

    time_cols = [j for j, key in enumerate(keys) if key in TIMESTAMP_NAMES]
    if not time_cols:
        _fail(path, "no timestamp column (name one column 'timestamp', 'time' or 't')", row=header_line)
    if len(time_cols) > 1:
        both = " and ".join(f"'{titles[j]}'" for j in time_cols)
        _fail(path, f"several timestamp columns ({both}); keep one", row=header_line)
    time_col = time_cols[0]

    # Sort the columns into signals, confidences, face, references and unknown ones.
    signal_cols: Dict[str, int] = {}
    reference_cols: Dict[str, int] = {}
    confidence_cols: List[Tuple[int, str]] = []
    face_cols: Dict[str, int] = {}
    ignored: List[str] = []
    for j, key in enumerate(keys):
        if j == time_col:
            continue
        if key in FACE_BOX_NAMES or key == FACE_CONFIDENCE_NAME:
            face_cols[key] = j
            continue
        canonical = names.canonical(key)
        if canonical is None and key.endswith(CONFIDENCE_SUFFIX):
            base = names.canonical(key[: -len(CONFIDENCE_SUFFIX)])
            if base is not None:
                confidence_cols.append((j, base))
                continue
        if canonical is None:
            ignored.append(titles[j])
            continue
        target = reference_cols if canonical in names.REFERENCE_IDS else signal_cols
        if canonical in target:
            other = titles[target[canonical]]
            _fail(path, f"columns '{other}' and '{titles[j]}' both name {canonical}", row=header_line)
        target[canonical] = j

    if not signal_cols:
        _fail(
            path,
            "no signal columns: name them by signal id or alias (for example ppg, resp, abp, spo2)",
            row=header_line,
        )
    confidence_for: Dict[str, int] = {}
    for j, base in confidence_cols:
        if base in reference_cols and base not in signal_cols:
            ignored.append(titles[j])
            continue
        if base not in signal_cols:
            _fail(path, f"confidence column '{titles[j]}' has no signal column for {base}", row=header_line)
        if base in confidence_for:
            other = titles[confidence_for[base]]
            _fail(path, f"columns '{other}' and '{titles[j]}' are both confidences of {base}", row=header_line)
        confidence_for[base] = j
    box_present = [key for key in FACE_BOX_NAMES if key in face_cols]
    if box_present and len(box_present) != len(FACE_BOX_NAMES):
        missing = ", ".join(key for key in FACE_BOX_NAMES if key not in face_cols)
        _fail(path, f"face box columns are incomplete: {missing} missing", row=header_line)
    if FACE_CONFIDENCE_NAME in face_cols and not box_present:
        _fail(path, "face_confidence needs the face box columns face_x, face_y, face_w, face_h", row=header_line)
    return _Layout(time_col, signal_cols, confidence_for, face_cols, reference_cols, ignored)


def _assemble(path: str, titles: List[str], layout: _Layout, column, lines: List[int], cell=None) -> Recording:
    """The recording from its columns; ``column(j)`` gives column j as float64
    values and ``cell(j, k)`` the text of column j in row k (for messages)."""

    def column32(j: int, share: bool = False) -> np.ndarray:
        values = column(j)
        text = (lambda k: cell(j, k)) if cell is not None else (lambda k: f"{values[k]:g}")
        if share:
            outside = (values < 0.0) | (values > 1.0)
            if outside.any():
                k = int(np.flatnonzero(outside)[0])
                _fail(path, f"confidence '{text(k)}' is outside 0 to 1", row=lines[k], column=titles[j])
        return _narrow32(path, titles[j], values, lines, text)

    timestamps = column(layout.time)
    _check_timestamps(path, titles[layout.time], timestamps, lines)

    signals: Dict[str, Signal] = {}
    for sid, j in layout.signals.items():
        conf_col = layout.confidences.get(sid)
        signals[sid] = Signal(
            column=titles[j],
            data=column32(j),
            confidence=None if conf_col is None else column32(conf_col, share=True),
            confidence_column=None if conf_col is None else titles[conf_col],
        )
    face = None
    face_cols = layout.face
    if all(key in face_cols for key in FACE_BOX_NAMES):
        boxes = np.stack([column32(face_cols[key]) for key in FACE_BOX_NAMES], axis=1)
        if FACE_CONFIDENCE_NAME in face_cols:
            conf = column32(face_cols[FACE_CONFIDENCE_NAME], share=True)
        else:
            conf = np.where(np.isnan(boxes).any(axis=1), 0.0, 1.0).astype(np.float32)
        face = Face(boxes=boxes, confidence=conf)
    references = {vid: column(j) for vid, j in layout.references.items()}
    return Recording(
        source=path,
        timestamps=timestamps,
        signals=signals,
        face=face,
        references=references,
        reference_columns={vid: titles[j] for vid, j in layout.references.items()},
        ignored_columns=list(layout.ignored),
    )


def from_columns(path: str, titles: List[str], header_line: Optional[int], column, lines: List[int], cell=None) -> Recording:
    """A recording from named columns of frames: ``column(j)`` gives column j as float64
    values, ``cell(j, k)`` the text of column j in row k (for messages)."""
    layout = _layout(path, titles, header_line)
    return _assemble(path, titles, layout, column, lines, cell)


def read_csv(path: str) -> Recording:
    """Read and validate a recording; raises RecordingError with a one-line message."""
    path = os.fspath(path)
    rows = read_rows(path)
    if not rows:
        _fail(path, "the file is empty")
    header_line, header = rows[0]
    data_rows = rows[1:]
    titles = [cell.strip() for cell in header]
    layout = _layout(path, titles, header_line)

    if not data_rows:
        _fail(path, "no data rows after the header")
    width = len(header)
    for line, row in data_rows:
        if len(row) != width:
            _fail(path, f"has {len(row)} cells, the header has {width}", row=line)
    lines = [line for line, _ in data_rows]

    def column(j: int) -> np.ndarray:
        return to_floats(path, titles[j], [row[j] for _, row in data_rows], lines)

    def cell(j: int, k: int) -> str:
        return data_rows[k][1][j].strip()

    return _assemble(path, titles, layout, column, lines, cell)


PARQUET_SUFFIXES = (".parquet", ".pq")


def read_parquet(path: str) -> Recording:
    """Read and validate a recording kept as a Parquet file with the columns of the CSV format.

    Columns hold numbers (nulls are missing values, like empty cells); rows are
    numbered from 1 in messages. Needs pyarrow.
    """
    path = os.fspath(path)
    try:
        # pyarrow is optional (the parquet extra): only Parquet recordings need it.
        import pyarrow.parquet as pq
        import pyarrow.types as pa_types
    except ImportError:
        _fail(path, "reading Parquet needs pyarrow: pip install 'orvane_core[parquet]'")
    if os.path.isdir(path):
        _fail(path, "is a directory, not a Parquet file")
    try:
        table = pq.read_table(path)
    except FileNotFoundError:
        _fail(path, "cannot open: No such file or directory")
    except OSError as err:
        _fail(path, f"cannot open: {err.strerror or err}")
    except Exception as err:  # pyarrow raises its own error types for damaged files
        text = str(err).splitlines()[0] if str(err) else type(err).__name__
        _fail(path, f"not a readable Parquet file: {text}")
    titles = [str(name).strip() for name in table.column_names]
    if not titles:
        _fail(path, "the file has no columns")
    layout = _layout(path, titles, None)
    if table.num_rows == 0:
        _fail(path, "no data rows")
    lines = list(range(1, table.num_rows + 1))

    def column(j: int) -> np.ndarray:
        data = table.column(j)
        kind = data.type
        if not (pa_types.is_integer(kind) or pa_types.is_floating(kind) or pa_types.is_null(kind)):
            _fail(path, f"holds {kind} values, not numbers", column=titles[j])
        values = np.asarray(data.to_numpy(zero_copy_only=False), dtype=np.float64)
        infinite = np.isinf(values)
        if infinite.any():
            k = int(np.flatnonzero(infinite)[0])
            _fail(path, f"'{values[k]}' is not a finite number", row=lines[k], column=titles[j])
        return values

    return _assemble(path, titles, layout, column, lines)


def read_recording(path: str) -> Recording:
    """A recording from a Parquet file (by its suffix) or else a CSV file."""
    if os.fspath(path).lower().endswith(PARQUET_SUFFIXES):
        return read_parquet(path)
    return read_csv(path)


def _fmt32(values: np.ndarray) -> List[str]:
    # Nine significant digits give every 32-bit float back exactly.
    return ["nan" if math.isnan(v) else f"{v:.9g}" for v in values.tolist()]


def write_csv(recording: Recording, path: str) -> None:
    """Write a recording in the CSV format read_csv reads."""
    columns: List[Tuple[str, List[str]]] = [("timestamp", [repr(t) for t in recording.timestamps.tolist()])]
    for sid, sig in recording.signals.items():
        columns.append((sig.column, _fmt32(sig.data)))
        if sig.confidence is not None:
            columns.append((sig.confidence_column or f"{sig.column}{CONFIDENCE_SUFFIX}", _fmt32(sig.confidence)))
    if recording.face is not None:
        for k, key in enumerate(FACE_BOX_NAMES):
            columns.append((key, _fmt32(recording.face.boxes[:, k])))
        columns.append((FACE_CONFIDENCE_NAME, _fmt32(recording.face.confidence)))
    for vid, values in recording.references.items():
        name = recording.reference_columns.get(vid, vid)
        columns.append((name, ["nan" if math.isnan(v) else repr(v) for v in values.tolist()]))
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow([title for title, _ in columns])
        writer.writerows(zip(*(cells for _, cells in columns)))
