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

import contextlib
import csv
import glob
import io
import math
import os
import time
from dataclasses import asdict, dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from .recording import PARQUET_SUFFIXES

RECORDING_SUFFIXES = (".csv",) + PARQUET_SUFFIXES
MANIFEST_SUFFIXES = (".txt", ".lst")

RESULTS_NAME = "results"  # results.csv, results.parquet
ESTIMATES_NAME = "estimates"  # estimates.csv, estimates.parquet

# Largest error that still counts as agreeing with the reference: absolute in the
# vital's unit for rates and pressures, else relative to the reference value.
ABSOLUTE_TOLERANCE = {
    "heart_rate": 5.0,
    "respiratory_rate": 3.0,
    "map": 5.0,
    "pulse_pressure": 5.0,
}
RELATIVE_TOLERANCE = 0.10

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
    path: str  # where to read it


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

    def replay_args(self) -> List[str]:
        """The same settings as options of the ``replay`` command."""
        args = ["--input-size", str(self.input_size), "--n-inputs", str(self.n_inputs)]
        if self.fps is not None:
            args += ["--fps", repr(self.fps)]
        if self.vitals:
            args += ["--vitals", ",".join(self.vitals)]
        if self.waveforms:
            args += ["--waveforms", ",".join(self.waveforms)]
        if self.batch_size is not None:
            args += ["--batch-size", str(self.batch_size)]
        if self.overlap is not None:
            args += ["--overlap", str(self.overlap)]
        return args

    def describe(self) -> dict:
        out = asdict(self)
        for key in ("vitals", "waveforms"):
            if out[key] is not None:
                out[key] = list(out[key])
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
            raise DatasetError(f"no recordings (.csv, .parquet) in {source}")
        return items
    if not os.path.exists(source):
        raise DatasetError(f"{source}: no such file or folder")
    if source.lower().endswith(MANIFEST_SUFFIXES):
        return _read_manifest(source)
    if _is_recording(source):
        return [Item(os.path.basename(source), source)]
    raise DatasetError(f"{source}: neither a recording (.csv, .parquet) nor a manifest (.txt, .lst)")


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
# Metrics


def tolerance(vital_id: str) -> Tuple[float, bool]:
    """(tolerance, relative): absolute in the vital's unit, or a fraction of the reference."""
    if vital_id in ABSOLUTE_TOLERANCE:
        return ABSOLUTE_TOLERANCE[vital_id], False
    return RELATIVE_TOLERANCE, True


def tolerance_text(vital_id: str, unit: str) -> str:
    value, relative = tolerance(vital_id)
    return f"{value * 100:g} %" if relative else f"{value:g} {unit}"


def _varies(values) -> bool:
    """More spread than rounding leaves in a constant (a window mean of a fixed reference)."""
    import numpy as np

    scale = float(np.max(np.abs(values)))
    return float(np.ptp(values)) > 1e-9 * scale


def agreement(vital_id: str, estimate: Sequence[float], reference: Sequence[float]) -> Dict[str, Optional[float]]:
    """MAE, RMSE, MAPE, Pearson r, bias and the share within tolerance of paired values.

    MAPE leaves out pairs whose reference is 0; Pearson r needs two pairs and
    spread in both (it is None against a constant reference); every metric is
    None without pairs.
    """
    import numpy as np

    est = np.asarray(estimate, dtype=np.float64)
    ref = np.asarray(reference, dtype=np.float64)
    out: Dict[str, Optional[float]] = dict.fromkeys(
        ("mae", "rmse", "mape", "pearson_r", "bias", "within_tolerance"), None
    )
    if est.size == 0:
        return out
    err = est - ref
    out["mae"] = float(np.mean(np.abs(err)))
    out["rmse"] = float(np.sqrt(np.mean(err * err)))
    out["bias"] = float(np.mean(err))
    nonzero = ref != 0
    if nonzero.any():
        out["mape"] = float(np.mean(np.abs(err[nonzero] / ref[nonzero])) * 100.0)
    if est.size >= 2 and _varies(est) and _varies(ref):
        de, dr = est - est.mean(), ref - ref.mean()
        out["pearson_r"] = float(np.sum(de * dr)) / math.sqrt(float(np.sum(de * de)) * float(np.sum(dr * dr)))
    limit, relative = tolerance(vital_id)
    allowed = limit * np.abs(ref) if relative else limit
    out["within_tolerance"] = float(np.mean(np.abs(err) <= allowed))
    return out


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


def host_settings(recording, options: Options):
    """The host settings ``replay`` uses for this recording with these options."""
    from . import host, names

    fps = options.fps or recording.measured_fps() or 30.0
    vitals = list(options.vitals) if options.vitals else names.default_vitals(recording.signals)
    waveforms = list(options.waveforms) if options.waveforms else list(names.DEFAULT_WAVEFORMS)
    return host.HostSettings(
        fps=fps,
        vitals=names.display_order(vitals),
        waveforms=waveforms,
        input_size=options.input_size,
        n_inputs=options.n_inputs,
        batch_size=options.batch_size,
        overlap=options.overlap,
    )


def score(recording, ticks, vital_ids: Iterable[str], name: str) -> Tuple[List[dict], List[tuple]]:
    """Result rows (without timing) and scored estimates of one replayed recording."""
    import numpy as np

    from . import names
    from .evaluate import window_truth

    rows, pairs = [], []
    start = float(recording.timestamps[0])
    times = np.array([tick.time for tick in ticks], dtype=np.float64)
    for vid in vital_ids:
        found = names.info(vid)
        window = float(found.preferred_window_seconds or 10.0)
        after = times - start >= window
        value = np.array([tick.vitals[vid][0] if vid in tick.vitals else np.nan for tick in ticks])
        conf = np.array([tick.vitals[vid][1] if vid in tick.vitals else np.nan for tick in ticks])
        got = after & ~np.isnan(value)
        calls, estimates = int(after.sum()), int(got.sum())
        row = {
            "recording": name,
            "vital": vid,
            "unit": found.unit,
            "duration_s": recording.duration,
            "frames": recording.frames,
            "calls": calls,
            "estimates": estimates,
            "coverage": estimates / calls if calls else None,
            "scored": None,
            "tolerance": tolerance_text(vid, found.unit),
            "mean_confidence": float(np.mean(conf[got])) if estimates else None,
            "error": None,
        }
        metrics = dict.fromkeys(("mae", "rmse", "mape", "pearson_r", "bias", "within_tolerance"))
        if vid in recording.references:
            truth = window_truth(recording, vid, times, window)
            scored = got & ~np.isnan(truth)
            row["scored"] = int(scored.sum())
            metrics = agreement(vid, value[scored], truth[scored])
            verdict = [tick.quality[vid].verdict if vid in tick.quality else None for tick in ticks]
            for k in np.flatnonzero(scored).tolist():
                pairs.append((name, vid, float(times[k] - start), float(value[k]), float(truth[k]), float(conf[k]),
                              verdict[k]))
        row.update(metrics)
        rows.append(row)
    return rows, pairs


def _one_line(exc: BaseException) -> str:
    text = " ".join(str(exc).split())
    return text or type(exc).__name__


def _write_report(item: Item, options: Options) -> Optional[str]:
    """The replay report folder of one recording; the error text when it could not be written."""
    from .cli import main as replay_main

    # One folder per recording, named like it (suffix kept: a.csv and a.parquet may both be there).
    out_dir = os.path.join(options.reports, *item.name.split("/"))
    err = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
        status = replay_main([item.path, "--out", out_dir, "--quiet", *options.replay_args()])
    if status == 0:
        return None
    lines = [line for line in err.getvalue().splitlines() if "error:" in line]
    return "report not written: " + (lines[-1].split("error: ", 1)[-1] if lines else f"replay exit status {status}")


def evaluate_recording(index: int, item: Item, options: Options) -> Outcome:
    """Replay one recording as ``replay`` does and score its live estimates.

    Never raises for a bad recording: the outcome's row carries the error.
    """
    started = time.perf_counter()
    cpu = time.process_time()
    try:
        from . import host
        from .recording import read_recording

        recording = read_recording(item.path)
        settings = host_settings(recording, options)
        live = host.LiveHost(recording, settings)
        live.run()
        rows, pairs = score(recording, live.result.ticks, settings.vitals, item.name)
        if options.reports:
            problem = _write_report(item, options)
            if problem:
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
        import pyarrow  # noqa: F401
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def write_parquet(path: str, rows: Sequence, columns) -> None:
    import pyarrow as pa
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
