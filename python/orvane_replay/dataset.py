"""A dataset of recordings: finding them, evaluating one, and the tables of results.

Every recording is replayed as ``replay RECORDING`` replays it (the same settings
from the same options, the same host loop and Incremental calls) and each live
estimate is scored against the recording's reference values as the replay report
scores it: against the mean reference over the vital's preferred window ending
at the call's newest frame, after a warm-up of one preferred window.

``evaluate_recording`` is the unit of work the engines run, in this process, in
a local process pool or on Dask workers; it never raises for a bad recording but
returns an ``Outcome`` whose rows carry the one-line error.
"""

from __future__ import annotations

import csv
import glob
import io
import math
import os
import time
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from . import host, report, scoring
from .readers import DATASET_SUFFIXES, ReadOptions, open_recording

RECORDING_SUFFIXES = DATASET_SUFFIXES
MANIFEST_SUFFIXES = (".txt", ".lst")

RESULTS_NAME = "results"  # results.csv, results.parquet
ESTIMATES_NAME = "estimates"  # estimates.csv, estimates.parquet

# (name, type) of each column of the results table: one row per recording and vital.
RESULT_COLUMNS: Tuple[Tuple[str, type], ...] = (
    ("recording", str),
    ("vital", str),
    ("unit", str),
    ("duration_s", float),
    ("frames", int),
    ("calls", int),  # Incremental calls after the warm-up
    ("estimates", int),  # ... that returned an estimate of the vital
    ("coverage", float),  # estimates / calls
    ("scored", int),  # estimates with a reference value
    ("mae", float),
    ("rmse", float),
    ("mape", float),  # percent of the reference
    ("pearson_r", float),
    ("bias", float),  # mean of estimate - reference
    ("within_tolerance", float),  # share of scored estimates within the tolerance
    ("tolerance", str),
    ("mean_confidence", float),  # over the estimates
    ("processing_s", float),
    ("error", str),
)

# One row per scored live estimate.
ESTIMATE_COLUMNS: Tuple[Tuple[str, type], ...] = (
    ("recording", str),
    ("vital", str),
    ("time_s", float),  # newest frame of the call, seconds from the first frame
    ("estimate", float),
    ("reference", float),
    ("confidence", float),
    ("verdict", str),  # quality verdict of heart and respiratory rate (good, uncertain, bad); empty otherwise
)


class DatasetError(Exception):
    """The dataset cannot be listed (a one-line message for the user)."""


@dataclass(frozen=True)
class Item:
    """One recording of the dataset."""

    name: str  # its name in the tables: the path relative to the dataset root
    path: str  # where to read it: an absolute path, so workers in other folders find it too

    def __post_init__(self):
        object.__setattr__(self, "path", os.path.abspath(self.path))


@dataclass(frozen=True)
class Options:
    """The replay settings every recording is evaluated with (as ``replay`` takes them)."""

    fps: Optional[float] = None
    vitals: Optional[Tuple[str, ...]] = None
    waveforms: Optional[Tuple[str, ...]] = None
    input_size: int = 40
    n_inputs: int = 4
    batch_size: Optional[int] = None
    overlap: Optional[int] = None
    reports: Optional[str] = None  # folder for each recording's replay report, or None
    read: ReadOptions = ReadOptions()  # how to read recordings that do not say everything themselves

    def describe(self) -> dict:
        out = {
            "fps": self.fps,
            "vitals": None if self.vitals is None else list(self.vitals),
            "waveforms": None if self.waveforms is None else list(self.waveforms),
            "input_size": self.input_size,
            "n_inputs": self.n_inputs,
            "batch_size": self.batch_size,
            "overlap": self.overlap,
            "reports": self.reports,
        }
        # Reader options are recorded only when given, so settings of plain CSV datasets stay as they were.
        if self.read != ReadOptions(fps=self.read.fps):
            out["read"] = self.read.describe()
        return out


# ---------------------------------------------------------------------------
# Finding the recordings


def _is_recording(path: str) -> bool:
    return path.lower().endswith(RECORDING_SUFFIXES)


def _in_folder(path: str, folder: Optional[str]) -> bool:
    if folder is None:
        return False
    here = os.path.realpath(path)
    there = os.path.realpath(folder)
    return here == there or here.startswith(there + os.sep)


def _name(path: str, root: str) -> str:
    return os.path.relpath(path, root).replace(os.sep, "/")


def find_recordings(source: str, exclude: Optional[str] = None) -> List[Item]:
    """The recordings of a folder (searched recursively), a glob pattern, a manifest or a single file.

    A folder gives every ``.csv``, ``.parquet`` and ``.pq`` file below it, hidden
    folders and ``exclude`` (the output folder) left out. A manifest (``.txt`` or
    ``.lst``) lists one path per line, relative to the manifest's folder; blank
    lines and lines starting with ``#`` are skipped. Names are paths relative to
    the folder, the pattern's fixed leading folders, or the manifest's folder.
    """
    source = os.fspath(source)
    if glob.has_magic(source):
        parts = source.replace(os.sep, "/").split("/")
        fixed = []
        for part in parts:
            if glob.has_magic(part):
                break
            fixed.append(part)
        root = "/".join(fixed) or ("/" if source.startswith("/") else ".")
        paths = sorted(p for p in glob.glob(source, recursive=True) if os.path.isfile(p))
        items = [Item(_name(p, root), p) for p in paths if not _in_folder(p, exclude)]
        if not items:
            raise DatasetError(f"no files match {source}")
        return items
    if os.path.isdir(source):
        items = []
        for folder, subfolders, files in os.walk(source):
            subfolders[:] = sorted(
                d for d in subfolders if not d.startswith(".") and not _in_folder(os.path.join(folder, d), exclude)
            )
            for filename in sorted(files):
                path = os.path.join(folder, filename)
                if _is_recording(filename) and not filename.startswith("."):
                    items.append(Item(_name(path, source), path))
        items.sort(key=lambda item: item.name)
        if not items:
            raise DatasetError(f"no recordings ({', '.join(RECORDING_SUFFIXES)}) in {source}")
        return items
    if not os.path.exists(source):
        raise DatasetError(f"{source}: no such file or folder")
    if source.lower().endswith(MANIFEST_SUFFIXES):
        return _read_manifest(source)
    if _is_recording(source):
        return [Item(os.path.basename(source), source)]
    raise DatasetError(f"{source}: neither a recording ({', '.join(RECORDING_SUFFIXES)}) nor a manifest (.txt, .lst)")


def _read_manifest(path: str) -> List[Item]:
    base = os.path.dirname(path)
    try:
        with open(path, encoding="utf-8-sig") as handle:
            lines = handle.read().splitlines()
    except (OSError, UnicodeDecodeError) as err:
        raise DatasetError(f"{path}: cannot read the manifest: {getattr(err, 'strerror', None) or err}")
    items: List[Item] = []
    seen = set()
    for line in lines:
        entry = line.strip()
        if not entry or entry.startswith("#"):
            continue
        name = os.path.normpath(entry).replace(os.sep, "/")
        if name in seen:
            continue
        seen.add(name)
        items.append(Item(name, entry if os.path.isabs(entry) else os.path.join(base, entry)))
    if not items:
        raise DatasetError(f"{path}: the manifest lists no recordings")
    return items


# ---------------------------------------------------------------------------
# Evaluating one recording


@dataclass
class Outcome:
    """What evaluating one recording gives: its table rows and its scored estimates."""

    index: int
    name: str
    rows: List[dict] = field(default_factory=list)
    estimates: List[tuple] = field(default_factory=list)  # rows of ESTIMATE_COLUMNS
    cpu_s: float = 0.0  # processor time the worker spent on it (for benchmarks; not in the tables)

    @property
    def error(self) -> Optional[str]:
        for row in self.rows:
            if row.get("error"):
                return row["error"]
        return None


def failure(index: int, name: str, message: str, seconds: Optional[float] = None) -> Outcome:
    row = dict.fromkeys(column for column, _ in RESULT_COLUMNS)
    row.update(recording=name, processing_s=seconds, error=message)
    return Outcome(index, name, [row], [])


def _one_line(exc: BaseException) -> str:
    text = " ".join(str(exc).split())
    return text or type(exc).__name__


def evaluate_recording(index: int, item: Item, options: Options) -> Outcome:
    """Replay one recording as ``replay`` does and score its live estimates.

    Never raises for a bad recording: the outcome's row carries the error. With
    ``options.reports`` the same replay also gives the recording's report folder.
    """
    started = time.perf_counter()
    cpu = time.process_time()
    try:
        recording = open_recording(item.path, options.read)
        settings = host.settings_for(
            recording,
            options.fps,
            list(options.vitals) if options.vitals else None,
            list(options.waveforms) if options.waveforms else None,
            options.input_size,
            options.n_inputs,
            options.batch_size,
            options.overlap,
        )
        live = host.LiveHost(recording, settings)
        live.run()
        scored = scoring.score(recording, live.result.ticks, settings.vitals, item.name)
        rows, pairs = scored.rows, scored.estimates
        if options.reports:
            # One folder per recording, named like it (suffix kept: a.csv and a.parquet may both be there).
            folder = os.path.join(options.reports, *item.name.split("/"))
            problem = report.write_after_live(folder, recording, live, scored)
            for row in rows:
                row["error"] = problem
    except Exception as exc:  # one bad recording must not stop the dataset
        message = _one_line(exc)
        # The row names the recording already; keep the location within it.
        for lead in (item.path + ", ", item.path + ": "):
            if message.startswith(lead):
                message = message[len(lead) :]
        outcome = failure(index, item.name, message, time.perf_counter() - started)
    else:
        seconds = time.perf_counter() - started
        for row in rows:
            row["processing_s"] = seconds
        if not rows:  # no vitals configured: keep a row so the recording is counted
            rows = failure(index, item.name, "no vitals to evaluate", seconds).rows
        outcome = Outcome(index, item.name, rows, pairs)
    outcome.cpu_s = time.process_time() - cpu
    return outcome


# ---------------------------------------------------------------------------
# Tables


def _cell(value) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return "" if math.isnan(value) else repr(value)
    return str(value)


def _parse(text: str, kind: type):
    if text == "":
        return None
    if kind is str:
        return text
    return kind(float(text)) if kind is int else float(text)


def table_lines(rows: Iterable, columns) -> str:
    """CSV text of rows (dicts or tuples) without the header."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    for row in rows:
        values = [row.get(name) for name, _ in columns] if isinstance(row, dict) else row
        writer.writerow([_cell(v) for v in values])
    return buffer.getvalue()


def header_line(columns) -> str:
    return ",".join(name for name, _ in columns) + "\n"


def read_table(path: str, columns, as_dicts: bool) -> List:
    """Rows of a table written by this module; rows of the wrong width (a cut-off last line) are dropped."""
    with open(path, newline="", encoding="utf-8") as handle:
        reader = csv.reader(handle)
        header = next(reader, None)
        if header != [name for name, _ in columns]:
            raise DatasetError(f"{path}: not a table of this tool (other columns)")
        rows = []
        for cells in reader:
            if len(cells) != len(columns):
                continue
            try:
                values = [_parse(cell, kind) for cell, (_, kind) in zip(cells, columns)]
            except ValueError:
                continue
            rows.append(dict(zip((name for name, _ in columns), values)) if as_dicts else tuple(values))
        return rows


def write_table(path: str, rows: Iterable, columns) -> None:
    """The whole table as CSV, written to a temporary file first so a reader never sees half of it."""
    temporary = path + ".tmp"
    with open(temporary, "w", newline="", encoding="utf-8") as handle:
        handle.write(header_line(columns))
        handle.write(table_lines(rows, columns))
    os.replace(temporary, path)


def have_parquet() -> bool:
    try:
        # pyarrow is optional (the parquet extra): only Parquet tables need it.
        import pyarrow  # noqa: F401
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def write_parquet(path: str, rows: Sequence, columns) -> None:
    import pyarrow as pa  # optional (the parquet extra)
    import pyarrow.parquet as pq

    arrow_type = {str: pa.string(), int: pa.int64(), float: pa.float64()}
    schema = pa.schema([(name, arrow_type[kind]) for name, kind in columns])
    data = {}
    for k, (name, _) in enumerate(columns):
        values = [row.get(name) for row in rows] if rows and isinstance(rows[0], dict) else [row[k] for row in rows]
        data[name] = [None if isinstance(v, float) and math.isnan(v) else v for v in values]
    temporary = path + ".tmp"
    pq.write_table(pa.Table.from_pydict(data, schema=schema), temporary)
    os.replace(temporary, path)


# ---------------------------------------------------------------------------
# The output folder: results written as they come, so a run can be resumed.


class Journal:
    """results.csv and estimates.csv, appended to as each recording finishes.

    With ``resume`` the rows of recordings evaluated before (without error) are
    kept and those recordings are listed in ``outcomes``; the files are then
    rewritten with just those rows. Raises DatasetError for files of another tool.
    """

    def __init__(self, folder: str, items: Sequence[Item], resume: bool):
        self.results = os.path.join(folder, RESULTS_NAME + ".csv")
        self.estimates = os.path.join(folder, ESTIMATES_NAME + ".csv")
        self.outcomes: Dict[str, Outcome] = {}
        index = {item.name: k for k, item in enumerate(items)}
        if resume and os.path.exists(self.results):
            rows = read_table(self.results, RESULT_COLUMNS, as_dicts=True)
            pairs = (
                read_table(self.estimates, ESTIMATE_COLUMNS, as_dicts=False) if os.path.exists(self.estimates) else []
            )
            # Each recording's rows were appended in one write; a file that does not end with a
            # line break was cut off in the last one, so that recording is run again.
            with open(self.results, "rb") as handle:
                handle.seek(0, os.SEEK_END)
                if handle.tell():
                    handle.seek(-1, os.SEEK_END)
                    if handle.read(1) != b"\n" and rows:
                        rows = [row for row in rows if row["recording"] != rows[-1]["recording"]]
            # A recording counts as done when it has rows and none of them has an error.
            for row in rows:
                name = row["recording"]
                if name in index:
                    self.outcomes.setdefault(name, Outcome(index[name], name)).rows.append(row)
            for name in [n for n, o in self.outcomes.items() if o.error is not None]:
                del self.outcomes[name]
            for pair in pairs:
                if pair[0] in self.outcomes:
                    self.outcomes[pair[0]].estimates.append(pair)
        self.resumed = len(self.outcomes)
        # Start the files afresh with what is kept.
        kept = self.ordered()
        write_table(self.results, [row for o in kept for row in o.rows], RESULT_COLUMNS)
        write_table(self.estimates, [pair for o in kept for pair in o.estimates], ESTIMATE_COLUMNS)

    def add(self, outcome: Outcome) -> None:
        # Estimates first: a recording is only taken as done once its rows are in results.csv.
        with open(self.estimates, "a", newline="", encoding="utf-8") as handle:
            handle.write(table_lines(outcome.estimates, ESTIMATE_COLUMNS))
        with open(self.results, "a", newline="", encoding="utf-8") as handle:
            handle.write(table_lines(outcome.rows, RESULT_COLUMNS))
        self.outcomes[outcome.name] = outcome

    def ordered(self) -> List[Outcome]:
        return sorted(self.outcomes.values(), key=lambda o: o.index)
