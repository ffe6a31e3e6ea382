"""The one scorer: live estimates against reference values, for replay, replay-eval and the docs.

The session estimates a vital over a trailing window (the vital's preferred
window, 10 s for heart rate, 30 s for respiratory rate), so the reference an
estimate is compared with is the mean reference over the same trailing window
ending at the newest frame of the call. Calls within the first preferred window
are a warm-up and left out: until then the estimator has not seen a full window.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import names, quality

# Window of a vital the catalogue gives no window for.
FALLBACK_WINDOW = 10.0

# Largest error that still counts as agreeing with the reference: absolute in the
# vital's unit for rates and pressures, else relative to the reference value.
ABSOLUTE_TOLERANCE = {
    "heart_rate": 5.0,
    "respiratory_rate": 3.0,
    "map": 5.0,
    "pulse_pressure": 5.0,
}
RELATIVE_TOLERANCE = 0.10
METRICS = ("mae", "rmse", "mape", "pearson_r", "bias", "within_tolerance")


def preferred_window(vital_id: str) -> float:
    """Seconds of signal a live estimate of the vital uses."""
    return float(names.info(vital_id).preferred_window_seconds or FALLBACK_WINDOW)


def window_truth(recording, vital_id: str, times: np.ndarray, window: float) -> np.ndarray:
    """Mean reference over the frames in (time - window, time] for each time (NaN where none)."""
    ref = recording.references[vital_id]
    ts = recording.timestamps
    have = ~np.isnan(ref)
    sums = np.concatenate(([0.0], np.cumsum(np.where(have, ref, 0.0))))
    counts = np.concatenate(([0], np.cumsum(have)))
    hi = np.searchsorted(ts, times, side="right")
    lo = np.searchsorted(ts, times - window, side="right")
    n = counts[hi] - counts[lo]
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(n > 0, (sums[hi] - sums[lo]) / np.maximum(n, 1), np.nan)


def truth_at(recording, vital_id: str, at: float) -> Optional[float]:
    """The reference an estimate made at ``at`` is compared with, or None."""
    value = float(window_truth(recording, vital_id, np.array([at]), preferred_window(vital_id))[0])
    return None if math.isnan(value) else value


@dataclass
class Track:
    """One vital over the live calls of a replay: what every score is computed from."""

    vital: str
    unit: str
    window: float  # truth window, seconds
    warmup: float  # seconds from the first frame before calls count
    times: np.ndarray  # newest frame of each call, seconds
    elapsed: np.ndarray  # ... from the first frame
    value: np.ndarray  # estimate, NaN where none
    confidence: np.ndarray
    truth: Optional[np.ndarray]  # window mean of the reference, None without a reference

    @property
    def after(self) -> np.ndarray:
        return self.elapsed >= self.warmup

    @property
    def got(self) -> np.ndarray:
        return self.after & ~np.isnan(self.value)

    @property
    def scored(self) -> np.ndarray:
        return self.got & ~np.isnan(self.truth)


def track(recording, ticks: Sequence, vital_id: str, warmup: Optional[float] = None) -> Track:
    window = preferred_window(vital_id)
    start = float(recording.timestamps[0])
    times = np.array([tick.time for tick in ticks], dtype=np.float64)
    value = np.array([tick.vitals[vital_id][0] if vital_id in tick.vitals else np.nan for tick in ticks])
    conf = np.array([tick.vitals[vital_id][1] if vital_id in tick.vitals else np.nan for tick in ticks])
    truth = window_truth(recording, vital_id, times, window) if vital_id in recording.references else None
    return Track(
        vital=vital_id,
        unit=names.info(vital_id).unit,
        window=window,
        warmup=window if warmup is None else warmup,
        times=times,
        elapsed=times - start,
        value=value,
        confidence=conf,
        truth=truth,
    )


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
    scale = float(np.max(np.abs(values)))
    return float(np.ptp(values)) > 1e-9 * scale


def agreement(vital_id: str, estimate: Sequence[float], reference: Sequence[float]) -> Dict[str, Optional[float]]:
    """MAE, RMSE, MAPE, Pearson r, bias and the share within tolerance of paired values.

    MAPE leaves out pairs whose reference is 0; Pearson r needs two pairs and
    spread in both (it is None against a constant reference); every metric is
    None without pairs.
    """
    est = np.asarray(estimate, dtype=np.float64)
    ref = np.asarray(reference, dtype=np.float64)
    out: Dict[str, Optional[float]] = dict.fromkeys(METRICS, None)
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


def live_errors(recording, ticks, vital_ids: List[str], warmup: Optional[float] = None) -> Dict[str, dict]:
    """The replay report's error of each Incremental call's estimate against the reference, per vital."""
    out: Dict[str, dict] = {}
    if not ticks or recording.frames == 0:
        return out
    for vid in vital_ids:
        if vid not in recording.references:
            continue
        t = track(recording, ticks, vid, warmup)
        considered = t.after & ~np.isnan(t.truth)
        got = t.scored
        err = t.value[got] - t.truth[got]
        entry = {
            "unit": t.unit,
            "warmup_s": t.warmup,
            "truth_window_s": t.window,
            "calls": int(considered.sum()),
            "estimates": int(got.sum()),
            "missing": int(considered.sum() - got.sum()),
            "mae": None,
            "bias": None,
            "rmse": None,
            "max_abs": None,
        }
        if err.size:
            entry.update(
                mae=float(np.mean(np.abs(err))),
                bias=float(np.mean(err)),
                rmse=float(np.sqrt(np.mean(err * err))),
                max_abs=float(np.max(np.abs(err))),
            )
        out[vid] = entry
    return out


def can_give(recording, vital_id: str) -> bool:
    """Whether the recording holds a signal the session estimates the vital from."""
    return names.derivable(vital_id, recording.signals)


def dataset_rows(recording, ticks, vital_ids, name: str) -> Tuple[List[dict], List[tuple]]:
    """replay-eval's rows (without timing) and scored estimates of one replayed recording.

    Calls, estimates and coverage (estimates / calls after the warm-up) are given
    only for the vitals the recording holds a source signal for; for the others
    they are empty and the summary leaves the row out of the vital's counts.
    """
    rows, pairs = [], []
    for vid in vital_ids:
        t = track(recording, ticks, vid)
        after, got = t.after, t.got
        calls, estimates = int(after.sum()), int(got.sum())
        possible = can_give(recording, vid)
        row = {
            "recording": name,
            "vital": vid,
            "unit": t.unit,
            "duration_s": recording.duration,
            "frames": recording.frames,
            "calls": calls if possible else None,
            "estimates": estimates if possible else None,
            "coverage": estimates / calls if calls and possible else None,
            "scored": None,
            "tolerance": tolerance_text(vid, t.unit),
            "mean_confidence": float(np.mean(t.confidence[got])) if estimates else None,
            "error": None,
        }
        metrics = dict.fromkeys(METRICS)
        if t.truth is not None:
            scored = t.scored
            row["scored"] = int(scored.sum())
            metrics = agreement(vid, t.value[scored], t.truth[scored])
            # The quality verdict of heart and respiratory rate (None for the other vitals).
            verdict = [tick.quality[vid].verdict if vid in tick.quality else None for tick in ticks]
            for k in np.flatnonzero(scored).tolist():
                pairs.append(
                    (name, vid, float(t.elapsed[k]), float(t.value[k]), float(t.truth[k]), float(t.confidence[k]),
                     verdict[k])
                )
        row.update(metrics)
        rows.append(row)
    return rows, pairs


def truth_summary(recording) -> Dict[str, dict]:
    """Range and mean of every reference, with its unit."""
    out = {}
    for vid, ref in recording.references.items():
        have = ref[~np.isnan(ref)]
        if have.size == 0:
            continue
        out[vid] = {
            "unit": names.info(vid).unit,
            "column": recording.reference_columns.get(vid, vid),
            "mean": float(have.mean()),
            "min": float(have.min()),
            "max": float(have.max()),
        }
    return out


@dataclass
class Scored:
    """Everything scored of one replayed recording, for replay-eval's tables and the report folder."""

    rows: List[dict] = field(default_factory=list)  # replay-eval's rows, without timing
    estimates: List[tuple] = field(default_factory=list)  # scored estimates, rows of replay-eval's estimates table
    errors: Dict[str, dict] = field(default_factory=dict)  # the report's live errors per vital
    truth: Dict[str, dict] = field(default_factory=dict)  # range and mean of every reference
    # (window, mean reference over the trailing window at every frame) of each referenced vital
    window_means: Dict[str, Tuple[float, np.ndarray]] = field(default_factory=dict)
    # (from_s, to_s) spans of each vital's estimates of low signal quality, seconds from the first frame
    low_stretches: Dict[str, List[tuple]] = field(default_factory=dict)


def score(recording, ticks, vital_ids, name: str = "") -> Scored:
    """Score the live calls ``ticks`` of a replay of ``recording`` once, for every reader of the scores."""
    rows, estimates = dataset_rows(recording, ticks, vital_ids, name)
    means = {}
    for vid in vital_ids:
        if vid in recording.references:
            window = preferred_window(vid)
            means[vid] = (window, window_truth(recording, vid, recording.timestamps, window))
    errors, truth = live_errors(recording, ticks, vital_ids), truth_summary(recording)
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    stretches = {vid: quality.low_stretches(ticks, vid, start) for vid in vital_ids}
    return Scored(rows, estimates, errors, truth, means, stretches)
