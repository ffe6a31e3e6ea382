"""Heart-rate reference from beats: annotated beats or R peaks found in an ECG.

The reference at each frame is 60 / the beat-to-beat interval that contains
the frame; intervals outside 0.25 to 2 s, or more than 30 % away from the median
of their 9 neighbours (a missed or an extra beat), leave their frames without
a reference. The replay tool then averages it over each
estimate's window as for any reference column.
"""

from __future__ import annotations

import importlib.util

import numpy as np

from .errors import fail

# WFDB beat annotation codes (normal, bundle branch blocks, ectopic, paced, fusion, unclassified).
BEAT_SYMBOLS = frozenset("NLRBAaJSVrFejnE/fQ?")
SHORTEST_BEAT = 0.25
LONGEST_BEAT = 2.0
NEIGHBOURS = 9  # intervals whose median an interval is checked against


def rate_at(beat_times: np.ndarray, frame_times: np.ndarray) -> np.ndarray:
    """Beats per minute at each frame from the interval that contains it (NaN outside the beats)."""
    beats = np.unique(np.asarray(beat_times, dtype=np.float64))
    out = np.full(frame_times.shape, np.nan)
    if beats.size < 2:
        return out
    interval = np.diff(beats)
    # A missed or an extra beat shows as an interval far from its neighbours' median.
    half = NEIGHBOURS // 2
    padded = np.pad(interval, half, mode="edge")
    local = np.median(np.lib.stride_tricks.sliding_window_view(padded, 2 * half + 1), axis=1)
    plausible = (interval >= SHORTEST_BEAT) & (interval <= LONGEST_BEAT) & (np.abs(interval - local) <= 0.3 * local)
    rate = np.where(plausible, 60.0 / interval, np.nan)
    k = np.searchsorted(beats, frame_times, side="right") - 1
    inside = (k >= 0) & (k < interval.size)
    out[inside] = rate[k[inside]]
    return out


def detector_available() -> bool:
    """Whether the optional beat detector (the wfdb extra) is installed."""
    return importlib.util.find_spec("wfdb") is not None


def ecg_beats(path: str, processing, channel: str, values: np.ndarray, fs: float) -> np.ndarray:
    """R-peak times (s) of an ECG, found by the XQRS detector of ``processing`` (``wfdb.processing``)."""
    signal = np.nan_to_num(np.asarray(values, dtype=np.float64))
    if signal.size < fs * 5:
        fail(path, f"the ECG channel '{channel}' is shorter than 5 s, too short to find beats in")
    detector = processing.XQRS(sig=signal, fs=fs)
    detector.detect(verbose=False)
    return np.asarray(detector.qrs_inds, dtype=np.float64) / fs
