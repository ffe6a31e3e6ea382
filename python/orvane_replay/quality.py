"""Signal quality of each live rate estimate, computed beside the session.

The confidence a session reports for heart and respiratory rate is the mean
model confidence over the window (1 when a recording has no confidence
columns); it says nothing about whether the waveform shows a clear rhythm. A
periodogram always has a highest bin, so noise or a slow drift still gives a
confident-looking rate. For every live estimate of these two vitals the tool
therefore looks again at the same window the session estimated from (the
newest ``preferred_window_seconds`` of the frames the session stored, missing
samples holding the last value) and computes two figures, without touching
the session:

- ``quality``: the spectral concentration that ``estimate_heart_rate`` /
  ``estimate_respiratory_rate`` return for the window, i.e. the share of the
  rate band's power within 5 per minute of the peak (0 to 1). A clean pulse
  wave gives about 0.6 to 0.8, a clean breathing wave 0.7 to 0.95; noise
  spreads the power and gives less than 0.4.
- ``count_rate``: the rate from counting beats or breaths in the window
  (``find_peaks`` over the vital's rate range on the window smoothed over half
  the shortest plausible period, then ``estimate_rate_from_detections``). A
  periodogram peak at a harmonic or at a slow drift disagrees with the count;
  the smoothing keeps sample noise from being counted as extra breaths.

An estimate is *low quality* when ``quality`` is below ``MIN_QUALITY`` (0.4)
or the counted rate differs from the estimate by more than ``MAX_DISAGREEMENT``
(25 % of the estimate, or no beats could be counted). Both thresholds were set
on real recordings: a noisy finger PPG scores 0.1 to 0.36 throughout, clean
ones 0.55 to 0.75; respiration windows whose periodogram picks a drift at 3 to
5 breaths per minute count 9 to 15 breaths per minute.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

import numpy as np

import orvane_core

MIN_QUALITY = 0.4
MAX_DISAGREEMENT = 0.25

# Vital id -> (source signal id, spectral estimator, rate range per minute).
RATE_VITALS = {
    "heart_rate": ("ppg_waveform", "estimate_heart_rate", 40.0, 220.0),
    "respiratory_rate": ("respiratory_waveform", "estimate_respiratory_rate", 3.0, 60.0),
}

THRESHOLD_TEXT = (
    f"spectral concentration below {MIN_QUALITY:g}, or the counted rate more than "
    f"{MAX_DISAGREEMENT:.0%} away from the estimate"
)


@dataclass
class Quality:
    quality: float  # spectral concentration of the window, 0 to 1
    count_rate: Optional[float]  # per minute from counted beats or breaths; None when none were found
    low: bool  # quality below MIN_QUALITY or count disagreeing

    def as_dict(self) -> dict:
        return {"quality": self.quality, "count_rate": self.count_rate, "low_quality": self.low}


def disagrees(value: float, count_rate: Optional[float]) -> bool:
    """True when the counted rate is missing or more than MAX_DISAGREEMENT away from ``value``."""
    if count_rate is None or not math.isfinite(value) or value <= 0:
        return True
    return abs(count_rate - value) > MAX_DISAGREEMENT * value


def is_low(value: float, quality: float, count_rate: Optional[float]) -> bool:
    """The low-quality rule for one live estimate."""
    return not quality >= MIN_QUALITY or disagrees(value, count_rate)


def held(values: np.ndarray) -> np.ndarray:
    """NaN samples replaced by the last known value (0 before the first), as the session stores them."""
    out = np.asarray(values, dtype=np.float32).copy()
    missing = np.isnan(out)
    if missing.any():
        index = np.where(missing, -1, np.arange(out.size))
        index = np.maximum.accumulate(index)
        out = np.where(index >= 0, out[np.maximum(index, 0)], np.float32(0.0)).astype(np.float32)
    return out


def window_fs(timestamps: np.ndarray, fps_target: float) -> float:
    """The frame rate the session measures over a window's timestamps."""
    if timestamps.size >= 2:
        span = np.float32(timestamps[-1] - timestamps[0])
        if span > 0:
            return float(np.float32(timestamps.size - 1) / span)
    return float(np.float32(fps_target))


def smooth_for_count(window: np.ndarray, fs: float, max_rate: float) -> np.ndarray:
    """``window`` under a centred moving average over half the shortest period
    (``max_rate`` per minute), so that noise riding on a breath or beat does not
    add peaks to the count. Windows shorter than 3 samples are returned as they are."""
    width = int(round(fs * 60.0 / max_rate / 2.0)) if math.isfinite(fs) and fs > 0 else 1
    if width < 2 or window.size < 3:
        return window
    kernel = np.full(width, 1.0 / width)
    return np.ascontiguousarray(np.convolve(window.astype(np.float64), kernel, mode="same"), dtype=np.float32)


def rate_quality(window: np.ndarray, fs: float, vital_id: str, value: float) -> Quality:
    """Quality of one estimate ``value`` of ``vital_id`` made from ``window`` sampled at ``fs``."""
    _, estimator, lo, hi = RATE_VITALS[vital_id]
    window = np.ascontiguousarray(window, dtype=np.float32)
    _, concentration = getattr(orvane_core, estimator)(window, fs)
    peaks = orvane_core.find_peaks(smooth_for_count(window, fs, hi), fs, True, min_rate=lo, max_rate=hi)
    counted, _ = orvane_core.estimate_rate_from_detections([peaks], fs)
    count_rate = counted if counted > 0 else None
    return Quality(concentration, count_rate, is_low(value, concentration, count_rate))


class Tracker:
    """Follows the frames a live session stores and rates each of its rate estimates.

    The session appends the frames of a batch from the first one newer than its
    newest stored frame by more than 5 ms; the others repeat stored frames.
    The tracker keeps the same frames, with missing samples holding the last
    value, so that it sees the windows the session estimated from.
    """

    def __init__(self, recording, vitals: Sequence[str], fps_target: float):
        self.fps_target = fps_target
        self.times = np.empty(recording.frames, dtype=np.float64)
        self.count = 0
        self.signals = {}
        for vid, (sid, *_rest) in RATE_VITALS.items():
            if vid not in vitals or sid not in recording.signals:
                continue
            info = orvane_core.get_vital_info(vid)
            preferred = info.preferred_window_seconds if info is not None else None
            length = int(np.float32(preferred or 10.0) * np.float32(fps_target))
            data = recording.signals[sid].data
            self.signals[vid] = (data, np.empty(recording.frames, dtype=np.float32), length)
        self.timestamps = recording.timestamps
        self.seconds = 0.0

    def store(self, frames: Sequence[int]) -> None:
        """Record a batch the session accepted (frame indices of the recording)."""
        ts = self.timestamps
        first = 0
        if self.count:
            newest = self.times[self.count - 1]
            while first < len(frames) and not ts[frames[first]] > newest + 0.005:
                first += 1
        new = np.asarray(frames[first:], dtype=np.int64)
        if new.size == 0:
            return
        end = self.count + new.size
        self.times[self.count : end] = ts[new]
        for data, series, _ in self.signals.values():
            values = data[new].astype(np.float32)
            fill = series[self.count - 1] if self.count else np.float32(0.0)
            series[self.count : end] = held(np.concatenate(([fill], values)))[1:]
        self.count = end

    def assess(self, vitals: Dict[str, tuple], whole: bool = False) -> Dict[str, Quality]:
        """Quality of the rate estimates among ``vitals`` (id -> (value, confidence)).

        The window is the newest preferred window of the stored frames, or with
        ``whole`` every stored frame (what a Global call estimates from). Over a
        whole recording the spectrum spreads whenever the rate changes, so there
        only the count decides whether the estimate is low quality.
        """
        out = {}
        for vid, (_, series, length) in self.signals.items():
            got = vitals.get(vid)
            if got is None:
                continue
            start = 0 if whole else max(0, self.count - length)
            fs = window_fs(self.times[start : self.count], self.fps_target)
            q = rate_quality(series[start : self.count], fs, vid, got[0])
            if whole:
                q.low = disagrees(got[0], q.count_rate)
            out[vid] = q
        return out


def low_stretches(ticks: Sequence, vital_id: str, start: float) -> List[tuple]:
    """(from_s, to_s) spans of consecutive low-quality estimates, seconds from ``start``.

    A span runs from the first low estimate's time to the time of the next
    estimate that is not low (or the last low one).
    """
    spans: List[tuple] = []
    begin: Optional[float] = None
    last: Optional[float] = None
    for tick in ticks:
        q = tick.quality.get(vital_id)
        if q is None:
            continue
        t = tick.time - start
        if q.low:
            if begin is None:
                begin = t
            last = t
        elif begin is not None:
            spans.append((begin, t))
            begin = None
    if begin is not None:
        spans.append((begin, last))
    return spans


def summary(ticks: Sequence, vital_id: str) -> Optional[Dict[str, float]]:
    """Counts of low-quality estimates and the median quality of one vital."""
    qs = [tick.quality[vital_id] for tick in ticks if vital_id in tick.quality]
    if not qs:
        return None
    return {
        "estimates": len(qs),
        "low_quality": sum(q.low for q in qs),
        "median_quality": float(np.median([q.quality for q in qs])),
    }
