"""Signal quality of each live rate estimate, from the library's quality verdict.

The confidence a session reports for heart and respiratory rate is the mean
model confidence over the window (1 when a recording has no confidence
columns); it says nothing about whether the waveform shows a clear rhythm. A
periodogram always has a highest bin, so noise, a slow drift or a harmonic of
sharp pulses still gives a confident-looking rate. So every live estimate of
these two vitals gets the verdict of ``orvane_quality``: a ``QualityMonitor``
takes the same batches as the session, keeps the same newest windows and rates
the session's values against them, without touching the session.

- ``verdict``: ``good`` (the window supports the value), ``uncertain`` (mixed
  evidence) or ``bad`` (the window contradicts the value or cannot be judged).
- ``reason``: why it is not good: ``harmonic``, ``drift``, ``noise``, ``flat``,
  ``clipped``, ``short`` or ``motion`` (``none`` when it is).
- ``suggested_rate``: the rate the evidence points to instead (for example the
  fundamental under a harmonic lock), when it points to one.
- the figures behind the verdict, among them ``concentration`` (the share of
  the rate band's power near the peak, 0 to 1) and ``counted_rate`` (the rate
  from counting beats or breaths).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

import numpy as np

import orvane_quality

# Vital id -> the waveform it is estimated from.
RATE_VITALS = {"heart_rate": "ppg_waveform", "respiratory_rate": "respiratory_waveform"}

VERDICTS = ("good", "uncertain", "bad")

VERDICT_TEXT = (
    "good: the waveform supports the value; uncertain: mixed evidence; bad: the waveform contradicts "
    "the value (harmonic, drift, noise, motion) or cannot be judged (flat, clipped, too short)"
)

FIGURES = (
    "concentration", "spectral_rate", "periodicity", "periodicity_double", "periodicity_triple",
    "counted_rate", "half_ratio", "third_ratio", "double_ratio", "flat_share", "clipped_share",
    "motion_share", "seconds",
)


def _number(value: float) -> Optional[float]:
    """A figure for JSON: None when it could not be computed (NaN)."""
    return None if value is None or math.isnan(value) else float(value)


@dataclass
class Quality:
    verdict: str  # good, uncertain or bad
    reason: str  # none, harmonic, drift, noise, flat, clipped, short or motion
    suggested_rate: Optional[float]  # per minute, where the evidence points to another rate
    figures: Dict[str, Optional[float]] = field(default_factory=dict)

    @classmethod
    def of(cls, assessment) -> "Quality":
        return cls(
            assessment.verdict,
            assessment.reason,
            assessment.suggested_rate,
            {name: _number(getattr(assessment, name)) for name in FIGURES},
        )

    @property
    def quality(self) -> float:
        """Spectral concentration of the window, 0 to 1 (0 when it could not be computed)."""
        return self.figures.get("concentration") or 0.0

    @property
    def count_rate(self) -> Optional[float]:
        """Rate from the counted beats or breaths; None when none were counted."""
        counted = self.figures.get("counted_rate")
        return counted if counted else None

    @property
    def low(self) -> bool:
        """The estimate is flagged: do not trust it."""
        return self.verdict == "bad"

    def as_dict(self) -> dict:
        return {
            "verdict": self.verdict,
            "reason": self.reason,
            "suggested_rate": self.suggested_rate,
            "quality": self.quality,
            "count_rate": self.count_rate,
            "low_quality": self.low,
            "figures": dict(self.figures),
        }


class Tracker:
    """Rates each live rate estimate of a session from the batches it was given.

    Holds an ``orvane_quality.QualityMonitor`` built from the session's
    configuration, so it keeps the same newest frames as the session
    (repeated frames merged, missing samples held) without a copy here.
    """

    def __init__(self, config):
        self.monitor = orvane_quality.QualityMonitor(config)

    def process(self, batch, vitals: Dict[str, tuple]) -> Dict[str, Quality]:
        """Add the batch the session just processed and rate the rate vitals among ``vitals``
        (id -> (value, confidence)) of its result."""

        def value(vid):
            got = vitals.get(vid)
            return None if got is None else got[0]

        report = self.monitor.process(batch, value("heart_rate"), value("respiratory_rate"))
        out = {}
        for vid, got in (("heart_rate", report.heart_rate), ("respiratory_rate", report.respiratory_rate)):
            if got is not None:
                out[vid] = Quality.of(got)
        return out


def held(values: np.ndarray) -> np.ndarray:
    """NaN samples replaced by the last known value (0 before the first), as a session stores them."""
    out = np.asarray(values, dtype=np.float32).copy()
    missing = np.isnan(out)
    if missing.any():
        index = np.where(missing, -1, np.arange(out.size))
        index = np.maximum.accumulate(index)
        out = np.where(index >= 0, out[np.maximum(index, 0)], np.float32(0.0)).astype(np.float32)
    return out


def assess_whole(recording, frames: np.ndarray, vitals: Dict[str, tuple]) -> Dict[str, Quality]:
    """Verdicts on rates estimated from the whole of ``frames`` (recording indices), as a
    Global call does. Over a whole recording the rate changes, which spreads the spectrum:
    ``uncertain`` is common there and says less than on a live window."""
    out = {}
    times = recording.timestamps[frames]
    if times.size < 2 or not times[-1] > times[0]:
        return out
    # The frame rate a session measures over the window.
    fs = float(np.float32(times.size - 1) / np.float32(times[-1] - times[0]))
    for vid, sid in RATE_VITALS.items():
        got = vitals.get(vid)
        if got is None or sid not in recording.signals:
            continue
        window = held(recording.signals[sid].data[frames])
        out[vid] = Quality.of(orvane_quality.assess_rate(window, fs, vid, got[0]))
    return out


def flagged_stretches(ticks: Sequence, vital_id: str, start: float) -> List[tuple]:
    """(from_s, to_s) spans of consecutive flagged (bad) estimates, seconds from ``start``.

    A span runs from the first flagged estimate's time to the time of the next
    estimate that is not flagged (or the last flagged one).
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


# The name the report and command line use.
low_stretches = flagged_stretches


def summary(ticks: Sequence, vital_id: str) -> Optional[Dict[str, float]]:
    """Counts of each verdict and the median spectral concentration of one vital's estimates."""
    qs = [tick.quality[vital_id] for tick in ticks if vital_id in tick.quality]
    if not qs:
        return None
    counts = {verdict: sum(q.verdict == verdict for q in qs) for verdict in VERDICTS}
    return {
        "estimates": len(qs),
        **counts,
        "low_quality": counts["bad"],
        "median_quality": float(np.median([q.quality for q in qs])),
    }
