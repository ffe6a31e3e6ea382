"""A recording from sampled channels: roles, the frame clock, the heart-rate reference."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

import numpy as np

from ..recording import Recording, Signal
from . import beats, channels, frameclock
from .errors import fail, needs, positive_rate


@dataclass
class Channel:
    """One channel of a file, evenly sampled at ``fs`` from ``t0`` seconds."""

    title: str
    values: np.ndarray  # float64, NaN where missing
    fs: float
    t0: float = 0.0

    @property
    def end(self) -> float:
        return self.t0 + (self.values.shape[0] - 1) / self.fs


def resolve(path: str, titles: Sequence[str], mapping: Sequence[tuple]) -> List[tuple]:
    """(kind, id) of every title: a --column mapping first, then the name itself.

    A mapping that names no title fails, listing the titles there are.
    """
    wanted = {}
    for name, target in mapping:
        match = [j for j, title in enumerate(titles) if title.strip().lower() == name.strip().lower()]
        if not match:
            shown = ", ".join(f"'{t}'" for t in titles[:12]) + (" ..." if len(titles) > 12 else "")
            fail(path, f"--column {name}={target}: there is no column '{name}' (columns: {shown})")
        wanted[match[0]] = target
    return [channels.role(wanted.get(j, title)) for j, title in enumerate(titles)]


def assemble(
    path: str,
    found: Sequence[Channel],
    roles: Sequence[tuple],
    fps: Optional[float],
    beat_times: Optional[np.ndarray] = None,
    beat_source: str = "",
) -> Recording:
    """The channels on one frame clock at ``fps`` (default 30) as a recording.

    Model signals and their confidences go to the session; reference vitals are
    compared with the estimates; an ECG (or annotated beats) gives the heart-rate
    reference when no heart-rate column does; the rest is left out with a note.
    """
    fps = frameclock.DEFAULT_FPS if fps is None else positive_rate(path, fps, "the frame rate")
    for ch in found:
        positive_rate(path, ch.fs, f"the sample rate of '{ch.title}'")
    signal_ch: Dict[str, Channel] = {}
    confidence_ch: Dict[str, Channel] = {}
    reference_ch: Dict[str, Channel] = {}
    ecg: Optional[Channel] = None
    ignored: List[str] = []
    notes: List[str] = []
    for ch, (kind, ident) in zip(found, roles):
        if kind in ("signal", "reference", "confidence"):
            target = {"signal": signal_ch, "reference": reference_ch, "confidence": confidence_ch}[kind]
            if ident in target:
                fail(path, f"channels '{target[ident].title}' and '{ch.title}' both give {ident}")
            target[ident] = ch
        elif kind == channels.ECG:
            if ecg is None:
                ecg = ch
            notes.append(f"ECG channel '{ch.title}' is not sent to the session (the model gives no ECG)")
        elif kind != "ignore":
            ignored.append(ch.title)
    if not signal_ch:
        fail(
            path,
            "no channel the session can use: name or map one (--column NAME=ppg) as ppg, resp, abp or another "
            f"signal (channels: {', '.join(repr(ch.title) for ch in found) or 'none'})",
        )
    for sid in confidence_ch:
        if sid not in signal_ch:
            fail(path, f"confidence channel '{confidence_ch[sid].title}' has no signal channel for {sid}")
    start = min(ch.t0 for ch in signal_ch.values())
    end = max(ch.end for ch in signal_ch.values())
    times = frameclock.frame_times(end - start, fps, start)

    def on_clock(ch: Channel) -> np.ndarray:
        return frameclock.to_frames(ch.values, ch.fs, times, ch.t0)

    signals = {}
    for sid, ch in signal_ch.items():
        conf = confidence_ch.get(sid)
        confidence = None
        if conf is not None:
            confidence = np.clip(on_clock(conf), 0.0, 1.0).astype(np.float32)
        signals[sid] = Signal(ch.title, on_clock(ch).astype(np.float32), confidence, None if conf is None else conf.title)
        if abs(ch.fs - fps) > 1e-6 * fps:
            notes.append(f"'{ch.title}' resampled from {ch.fs:g} Hz to the {fps:g} fps frame clock")
    references = {vid: on_clock(ch) for vid, ch in reference_ch.items()}
    reference_columns = {vid: ch.title for vid, ch in reference_ch.items()}
    if "heart_rate" not in references:
        if beat_times is None and ecg is not None:
            if beats.detector_available():
                # The detector is optional (the wfdb extra): imported where it is known to be wanted.
                purpose = f"the heart-rate reference from the ECG channel '{ecg.title}'"
                processing = needs(path, "wfdb.processing", "wfdb", purpose)
                beat_times = beats.ecg_beats(path, processing, ecg.title, ecg.values, ecg.fs) + ecg.t0
                beat_source = f"R peaks of ECG '{ecg.title}'"
            else:
                notes.append(
                    f"no heart-rate reference from ECG '{ecg.title}': finding its beats needs the 'wfdb' package "
                    "(pip install 'orvane_core[wfdb]')"
                )
        if beat_times is not None:
            references["heart_rate"] = beats.rate_at(beat_times, times)
            reference_columns["heart_rate"] = beat_source
            notes.append(f"heart-rate reference from {len(beat_times)} {beat_source}")
    if any(np.isnan(ch.values).all() for ch in signal_ch.values()):
        empty = next(ch.title for ch in signal_ch.values() if np.isnan(ch.values).all())
        fail(path, f"channel '{empty}' holds no samples")
    if times.size < 2:
        fail(path, "the recording is shorter than one frame")
    return Recording(
        source=path,
        timestamps=times,
        signals=signals,
        references=references,
        reference_columns=reference_columns,
        ignored_columns=ignored,
        notes=notes,
    )
