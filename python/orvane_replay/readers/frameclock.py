"""One frame clock: signals of any rate brought onto evenly spaced frames.

A camera gives the model one sample per frame, so a recording made by other
instruments (a finger PPG at 100 Hz, an ECG at 1 kHz, a belt at 25 Hz) is
brought onto frames at ``fps`` (30 by default) before it reaches the session.
A signal faster than the frame rate is low-passed first with a windowed-sinc
FIR (Blackman window, cut-off at 0.4 x fps, stop band from 0.5 x fps, linear
phase so beats are not shifted), then read at the frame times by linear
interpolation between the two nearest filtered samples. A slower signal is
interpolated linearly (there is nothing above its Nyquist rate to fold back).

The filter is only evaluated at the samples the frames need, a block of frames
at a time, so memory grows with the frames kept, not with the filter length.
"""

from __future__ import annotations

import math
from typing import Optional

import numpy as np

DEFAULT_FPS = 30.0
CUTOFF = 0.4  # pass band edge, as a share of the frame rate
TRANSITION = 0.1  # stop band starts at (CUTOFF + TRANSITION) x fps, the frame clock's Nyquist rate
BLOCK = 65536  # frames per block


def lowpass_taps(fs: float, fps: float) -> np.ndarray:
    """Odd-length windowed-sinc low-pass for a signal at ``fs`` read at ``fps`` (unit gain at 0 Hz)."""
    # A Blackman window's transition band is about 5.5 / length of the sample rate wide.
    half = max(1, int(math.ceil(5.5 * fs / (TRANSITION * fps) / 2)))
    k = np.arange(-half, half + 1, dtype=np.float64)
    cutoff = (CUTOFF + TRANSITION / 2) * fps / fs  # centre of the transition band, cycles per sample
    taps = 2 * cutoff * np.sinc(2 * cutoff * k) * np.blackman(2 * half + 1)
    return taps / taps.sum()


def fill_gaps(values: np.ndarray) -> tuple:
    """Missing samples (NaN) bridged linearly for filtering, and where they were."""
    missing = np.isnan(values)
    if not missing.any():
        return values, None
    filled = values.copy()
    have = np.flatnonzero(~missing)
    if have.size == 0:
        return np.zeros_like(values), missing
    filled[missing] = np.interp(np.flatnonzero(missing), have, values[have])
    return filled, missing


def to_frames(values: np.ndarray, fs: float, frame_times: np.ndarray, t0: float = 0.0) -> np.ndarray:
    """A signal sampled evenly at ``fs`` from ``t0``, read at ``frame_times`` (float64; NaN where missing)."""
    values = np.asarray(values, dtype=np.float64)
    n = values.shape[0]
    out = np.full(frame_times.shape, np.nan)
    if n == 0:
        return out
    filled, missing = fill_gaps(values)
    position = (frame_times - t0) * fs  # in samples
    inside = (position >= 0) & (position <= n - 1)
    lower = np.clip(np.floor(position).astype(np.int64), 0, max(n - 2, 0))
    frac = position - lower
    if fs > fps_of(frame_times) * 1.0001 and n > 1:
        taps = lowpass_taps(fs, fps_of(frame_times))
        half = taps.size // 2
        padded = np.pad(filled, half, mode="edge")
        for a in range(0, frame_times.size, BLOCK):
            b = min(a + BLOCK, frame_times.size)
            lo = lower[a:b]
            first = int(lo.min())
            last = min(int(lo.max()) + 1, n - 1)
            # The filtered signal at every sample between the block's first and last, then read at the frames.
            segment = np.convolve(padded[first : last + 2 * half + 1], taps[::-1], mode="valid")
            y0 = segment[lo - first]
            y1 = segment[np.minimum(lo + 1, last) - first]
            out[a:b] = y0 + (y1 - y0) * frac[a:b]
    elif n > 1:
        hi = np.minimum(lower + 1, n - 1)
        out = filled[lower] + (filled[hi] - filled[lower]) * frac
    else:
        out[:] = filled[0]
    out[~inside] = np.nan
    if missing is not None:
        nearest = np.clip(np.rint(position).astype(np.int64), 0, n - 1)
        out[missing[nearest]] = np.nan
    return out


def fps_of(frame_times: np.ndarray) -> float:
    if frame_times.size < 2:
        return DEFAULT_FPS
    return 1.0 / float(frame_times[1] - frame_times[0])


def frame_times(duration: float, fps: float, start: float = 0.0) -> np.ndarray:
    """Frames at ``fps`` from ``start`` covering ``duration`` seconds."""
    count = int(math.floor(duration * fps + 1e-9)) + 1
    return start + np.arange(count, dtype=np.float64) / fps


def uneven_to_even(times: np.ndarray, values: np.ndarray, fs: Optional[float] = None) -> tuple:
    """Samples at uneven times read onto an even grid at their median rate: (values, fs, t0)."""
    if fs is None:
        fs = 1.0 / float(np.median(np.diff(times)))
    grid = frame_times(float(times[-1] - times[0]), fs, float(times[0]))
    filled, missing = fill_gaps(np.asarray(values, dtype=np.float64))
    even = np.interp(grid, times, filled)
    if missing is not None:
        nearest = np.clip(np.searchsorted(times, grid), 0, times.size - 1)
        even[missing[nearest]] = np.nan
    return even, fs, float(times[0])
