"""Estimation error against reference values (the truth of a synthetic recording).

The session estimates a rate over a trailing window (the vital's preferred window,
10 s for heart rate, 30 s for respiratory rate), so the truth an estimate is
compared with is the mean reference value over the same trailing window ending at
the newest frame of the call. Calls before the warm-up (by default one preferred
window from the first frame) are left out: until then the estimator has not yet
seen a full window.
"""

from __future__ import annotations

from typing import Dict, List, Optional

import numpy as np

from . import names
from .host import Tick
from .recording import Recording


def window_truth(recording: Recording, vital_id: str, times: np.ndarray, window: float) -> np.ndarray:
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


def live_errors(
    recording: Recording, ticks: List[Tick], vital_ids: List[str], warmup: Optional[float] = None
) -> Dict[str, dict]:
    """Error of each Incremental call's estimate against the reference, per vital."""
    out: Dict[str, dict] = {}
    if not ticks or recording.frames == 0:
        return out
    start = float(recording.timestamps[0])
    times = np.array([tick.time for tick in ticks])
    for vid in vital_ids:
        if vid not in recording.references:
            continue
        found = names.info(vid)
        window = float(found.preferred_window_seconds or 10.0)
        wait = window if warmup is None else warmup
        truth = window_truth(recording, vid, times, window)
        estimate = np.array([tick.vitals[vid][0] if vid in tick.vitals else np.nan for tick in ticks])
        considered = (times - start >= wait) & ~np.isnan(truth)
        got = considered & ~np.isnan(estimate)
        err = estimate[got] - truth[got]
        entry = {
            "unit": found.unit,
            "warmup_s": wait,
            "truth_window_s": window,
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


def truth_summary(recording: Recording) -> Dict[str, dict]:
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
