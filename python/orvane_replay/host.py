"""The live host loop: frames into planned, overlapping batches, batches into a session.

A live host keeps one frame buffer per tracked face. For every frame it asks the
``BufferPlanner`` which buffer the face box belongs to (``evaluate_target``),
adds the frame there, and when its model is free asks ``poll`` what to run: the
command names a buffer, how many frames to take and how many of them to keep,
so the kept frames are sent again at the start of the next batch. The replay
host considers the model free whenever a buffer holds ``batch_size`` frames, so
batches are ``batch_size`` frames long and overlap by the planner's ``overlap``.
Each batch goes to ``Session.process`` in ``Incremental`` mode.

After the live pass, one ``Global`` call on a second session with rolling vital
estimation enabled, over every frame the live session saw, gives the whole
recording's conditioned waveforms and rolling vital traces for the report.
"""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import numpy as np

import orvane_core

from . import names
from .quality import Quality, Tracker
from .recording import Recording

# Box used for every frame of a recording without face boxes.
FULL_FRAME = (0.0, 0.0, 640.0, 480.0)
# Frames whose timestamps and boxes the frame loop turns into Python values at a time.
FRAME_BLOCK = 65536
# Longest recording the Global pass runs on unless asked: it hands every frame to one call at once
# (a day at 30 fps needs about 1.5 GB), while the live pass keeps a bounded history.
GLOBAL_LIMIT_S = 4 * 3600.0


class ReplayError(Exception):
    """The session refused a batch (a fault of the tool, not of the recording)."""


@dataclass
class HostSettings:
    fps: float
    vitals: List[str]
    waveforms: List[str]
    input_size: int = 40
    n_inputs: int = 4
    batch_size: Optional[int] = None  # None: about one second of frames
    overlap: Optional[int] = None  # None: the planner configuration's overlap
    model_name: str = "replay"


@dataclass
class Tick:
    """The vitals after one Incremental call, as a live screen would show them."""

    time: float  # newest timestamp of the batch, seconds
    frame: int  # index of the newest frame of the batch
    vitals: Dict[str, Tuple[float, float]]  # vital id -> (value, confidence)
    quality: Dict[str, Quality] = field(default_factory=dict)  # rate vitals: signal quality of the window


@dataclass
class Series:
    """A per-frame output of the Global call."""

    data: np.ndarray
    confidence: np.ndarray
    unit: str
    note: str


@dataclass
class ReplayResult:
    settings: HostSettings
    buffer_config: Dict[str, int]
    batch_size: int
    ticks: List[Tick] = field(default_factory=list)
    final_vitals: Dict[str, dict] = field(default_factory=dict)
    message: str = ""
    batches: int = 0
    frames_sent: int = 0  # frames handed to the session, repeats included
    frames_processed: int = 0  # distinct frames the session received
    frames_dropped: int = 0  # frames never sent (lost with dropped buffers or left over)
    buffers_created: int = 0
    seconds_live: float = 0.0  # session and planner calls of the live pass
    seconds_quality: float = 0.0  # signal quality of the live estimates, computed beside the session
    # The Global pass.
    timestamps: Optional[np.ndarray] = None
    waveforms: Dict[str, Series] = field(default_factory=dict)
    rolling: Dict[str, Series] = field(default_factory=dict)
    global_vitals: Dict[str, dict] = field(default_factory=dict)
    face_confidence: Optional[np.ndarray] = None
    seconds_global: float = 0.0


class _Buffer:
    __slots__ = ("id", "roi", "frames", "created_at", "last_seen")

    def __init__(self, buffer_id: str, roi, frame: int, now: float):
        self.id = buffer_id
        self.roi = roi
        self.frames = [frame]
        self.created_at = now
        self.last_seen = now

    def metadata(self):
        return orvane_core.BufferMetadata(self.id, self.roi, len(self.frames), self.created_at, self.last_seen)


def _vital_dict(result) -> Dict[str, dict]:
    return {
        vid: {"value": v.value, "confidence": v.confidence, "unit": v.unit, "note": v.note}
        for vid, v in result.items()
    }


def session_config(settings: HostSettings, rolling: bool = False):
    return orvane_core.SessionConfig(
        settings.model_name,
        settings.vitals,
        settings.fps,
        settings.input_size,
        settings.n_inputs,
        "face",
        return_waveforms=settings.waveforms,
        estimate_rolling_vitals=True if rolling else None,
    )


def plan_buffers(settings: HostSettings):
    """The planner configuration and the batch size the host runs with.

    Raises ValueError when the batch size or overlap cannot work with it.
    """
    config = orvane_core.compute_buffer_config(session_config(settings))
    if config.stream_max == 0:
        raise ValueError(f"--input-size {settings.input_size} leaves no room for a single frame in a buffer")
    if settings.overlap is not None:
        config.overlap = settings.overlap
    if settings.batch_size is None:
        # About one second of frames, but enough for the first inference and within the stream limit.
        batch = int(round(settings.fps))
        batch = max(batch, config.min_no_state, config.overlap + 1)
        batch = min(batch, config.stream_max)
    else:
        batch = settings.batch_size
        if batch > config.stream_max:
            raise ValueError(
                f"--batch-size {batch} is above the planner's stream limit of {config.stream_max} frames "
                f"for --input-size {settings.input_size}"
            )
    if batch <= config.overlap:
        raise ValueError(f"the batch size ({batch}) must be larger than the overlap ({config.overlap})")
    return config, batch


class LiveHost:
    """Replays a recording frame by frame through a planner and a session."""

    def __init__(self, recording: Recording, settings: HostSettings):
        self.rec = recording
        self.settings = settings
        self.config, self.batch_size = plan_buffers(settings)
        self.planner = orvane_core.BufferPlanner(self.config)
        self.session = orvane_core.Session(session_config(settings))
        self._keep_alive = orvane_core.BufferActionType.KeepAlive
        self._stream = orvane_core.InferenceMode.Stream

        n = recording.frames
        # Per-frame values stay in arrays; each batch (and each block of the frame loop)
        # becomes Python lists on its own, so memory grows with the arrays, not with lists.
        self._timestamps = recording.timestamps
        self._signals = [(sid, sig.data, sig.confidence) for sid, sig in recording.signals.items()]
        if recording.face is not None:
            self._boxes = _held_boxes(recording.face.boxes)
            self._face_conf = np.nan_to_num(recording.face.confidence, nan=0.0)
        else:
            self._boxes = None
            self._face_conf = None
        self._full_frame = orvane_core.Rect(*FULL_FRAME)

        self._buffers: List[_Buffer] = []
        self._has_state = False
        self._next_id = 0
        self._sent = np.zeros(n, dtype=bool)
        self.result = ReplayResult(
            settings=settings,
            buffer_config={
                "min_no_state": self.config.min_no_state,
                "min_with_state": self.config.min_with_state,
                "stream_max": self.config.stream_max,
                "file_max": self.config.file_max,
                "overlap": self.config.overlap,
            },
            batch_size=self.batch_size,
        )
        self._last_vitals: Optional[dict] = None
        self._quality = Tracker(recording, settings.vitals, settings.fps)
        self._on_tick: Optional[Callable[[Tick], None]] = None

    def run(self, on_tick: Optional[Callable[[Tick], None]] = None) -> ReplayResult:
        """The live pass; ``on_tick`` sees the vitals after every batch."""
        self._on_tick = on_tick
        start = time.perf_counter()
        n = self.rec.frames
        evaluate = self.planner.evaluate_target
        for a in range(0, n, FRAME_BLOCK):
            b = min(a + FRAME_BLOCK, n)
            ts = self._timestamps[a:b].tolist()
            if self._boxes is None:
                rois = [self._full_frame] * (b - a)
            else:
                rois = [orvane_core.Rect(*row) for row in self._boxes[a:b].tolist()]
            for i in range(a, b):
                now = ts[i - a]
                roi = rois[i - a]
                action = evaluate(roi, now, [buf.metadata() for buf in self._buffers])
                if action.action == self._keep_alive:
                    buf = self._find(action.matched_id or "")
                    buf.frames.append(i)
                    buf.last_seen = now
                    # The buffer follows the face it tracks.
                    buf.roi = roi
                else:
                    buf = _Buffer(f"face-{self._next_id}", action.roi, i, now)
                    self._next_id += 1
                    self._buffers.append(buf)
                    self.result.buffers_created += 1
                if len(buf.frames) >= self.batch_size:
                    self._poll(now, flush=False)
        self._flush()
        self.result.seconds_live = time.perf_counter() - start - self.result.seconds_quality
        self.result.frames_processed = int(self._sent.sum())
        self.result.frames_dropped = n - self.result.frames_processed
        if self._last_vitals is not None:
            self.result.final_vitals = _vital_dict(self._last_vitals)
        return self.result

    def _find(self, buffer_id: str) -> _Buffer:
        for buf in self._buffers:
            if buf.id == buffer_id:
                return buf
        raise ReplayError(f"the planner named an unknown buffer '{buffer_id}'")

    def _poll(self, now: float, flush: bool) -> bool:
        """Ask the planner what to run and do it; True when a batch with new frames ran."""
        plan = self.planner.poll([b.metadata() for b in self._buffers], now, self._stream, self._has_state, flush)
        dropped = set(plan.buffers_to_drop)
        if dropped:
            self._buffers = [b for b in self._buffers if b.id not in dropped]
        command = plan.command
        if command is None:
            return False
        buf = self._find(command.buffer_id)
        take = buf.frames[: command.take_count]
        buf.frames = buf.frames[command.take_count - command.keep_count :]
        if not take or self._sent[take].all():
            return False
        self._process(take)
        return True

    def _flush(self) -> None:
        """At the end of the recording run whatever new frames the buffers still hold."""
        if self.rec.frames == 0:
            return
        now = float(self._timestamps[-1])
        while any(not self._sent[b.frames].all() for b in self._buffers if b.frames):
            if not self._poll(now, flush=True):
                break
        self._buffers = []

    def _process(self, frames: List[int]) -> None:
        first, last = frames[0], frames[-1]
        pick = slice(first, last + 1) if last - first + 1 == len(frames) else np.asarray(frames)
        count = len(frames)
        signals = {
            sid: orvane_core.SignalInput(
                data[pick].tolist(), [1.0] * count if conf is None else conf[pick].tolist()
            )
            for sid, data, conf in self._signals
        }
        face = None
        if self._boxes is not None:
            face = orvane_core.FaceInput(self._boxes[pick].tolist(), self._face_conf[pick].tolist())
        batch = orvane_core.SessionInput(face, signals, self._timestamps[pick].tolist())
        result = self.session.process(batch, "Incremental")
        vitals = result.vitals
        if not vitals and result.message.startswith("Length mismatch"):
            raise ReplayError(f"the session refused a batch: {result.message}")
        self._has_state = True
        self._last_vitals = vitals
        self.result.message = result.message
        self.result.batches += 1
        self.result.frames_sent += len(frames)
        self._sent[frames] = True
        tick = Tick(
            time=float(self._timestamps[last]),
            frame=last,
            vitals={vid: (v.value, v.confidence) for vid, v in vitals.items()},
        )
        started = time.perf_counter()
        self._quality.store(frames)
        tick.quality = self._quality.assess(tick.vitals)
        self.result.seconds_quality += time.perf_counter() - started
        self.result.ticks.append(tick)
        if self._on_tick is not None:
            self._on_tick(tick)

    def global_fits(self) -> bool:
        """Whether the Global pass runs without being asked (recordings up to GLOBAL_LIMIT_S)."""
        return self.rec.duration <= GLOBAL_LIMIT_S

    def run_global(self) -> ReplayResult:
        """One Global call with rolling estimation over every frame the live session received."""
        start = time.perf_counter()
        idx = np.flatnonzero(self._sent)
        if idx.size == 0:
            self.result.seconds_global = time.perf_counter() - start
            return self.result
        rec = self.rec
        session = orvane_core.Session(session_config(self.settings, rolling=True))
        signals = {}
        for sid, sig in rec.signals.items():
            # Without confidences one shared 1.0 serves every frame (a day of frames is millions of them).
            conf = sig.confidence[idx].tolist() if sig.confidence is not None else [1.0] * idx.size
            signals[sid] = orvane_core.SignalInput(sig.data[idx].tolist(), conf)
        face = None
        if self._boxes is not None:
            face = orvane_core.FaceInput(self._boxes[idx].tolist(), self._face_conf[idx].tolist())
        batch = orvane_core.SessionInput(face, signals, rec.timestamps[idx].tolist())
        del signals, face
        out = session.process(batch, "Global")
        del batch
        self.result.timestamps = np.asarray(out.timestamp, dtype=np.float64)
        self.result.waveforms = _series(out.waveforms)
        self.result.rolling = _series(out.rolling_vitals or {})
        self.result.global_vitals = _vital_dict(out.vitals)
        if out.face is not None:
            self.result.face_confidence = np.asarray(out.face.confidence, dtype=np.float32)
        self.result.seconds_global = time.perf_counter() - start
        # The whole-recording rates get the signal quality of the whole recording.
        started = time.perf_counter()
        estimates = {vid: (v["value"], v["confidence"]) for vid, v in self.result.global_vitals.items()}
        for vid, q in self._quality.assess(estimates, whole=True).items():
            self.result.global_vitals[vid].update(q.as_dict())
        self.result.seconds_quality += time.perf_counter() - started
        return self.result


def _series(results) -> Dict[str, Series]:
    return {
        key: Series(
            data=np.asarray(w.data, dtype=np.float32),
            confidence=np.asarray(w.confidence, dtype=np.float32),
            unit=w.unit,
            note=w.note,
        )
        for key, w in results.items()
    }


def _held_boxes(boxes: np.ndarray) -> np.ndarray:
    """Face boxes with missing rows (NaN or empty) replaced by the nearest earlier box.

    A live tracker holds the last box through detector drop-outs; frames before the
    first detection take the first box. Without any box the full frame is used.
    """
    valid = ~np.isnan(boxes).any(axis=1) & (boxes[:, 2] > 0) & (boxes[:, 3] > 0)
    if valid.all():
        return boxes
    out = np.empty_like(boxes)
    if not valid.any():
        out[:] = np.asarray(FULL_FRAME, dtype=boxes.dtype)
        return out
    index = np.where(valid, np.arange(len(boxes)), -1)
    index = np.maximum.accumulate(index)
    index[index < 0] = int(np.flatnonzero(valid)[0])
    return boxes[index]


def replay(
    recording: Recording,
    settings: HostSettings,
    on_tick: Optional[Callable[[Tick], None]] = None,
    rolling: bool = True,
) -> ReplayResult:
    """Live pass, then (unless ``rolling`` is false) the Global pass."""
    host = LiveHost(recording, settings)
    host.run(on_tick)
    if rolling:
        host.run_global()
    return host.result


def settings_for(
    recording: Recording,
    fps: Optional[float] = None,
    vitals: Optional[List[str]] = None,
    waveforms: Optional[List[str]] = None,
    input_size: int = 40,
    n_inputs: int = 4,
    batch_size: Optional[int] = None,
    overlap: Optional[int] = None,
) -> HostSettings:
    """The host settings for a recording: the given frame rate, else the measured one, else 30;
    the given vitals, else heart and respiratory rate and what the signals allow."""
    return HostSettings(
        fps=fps or recording.measured_fps() or 30.0,
        vitals=names.display_order(vitals if vitals else names.default_vitals(recording.signals)),
        waveforms=list(waveforms) if waveforms else list(names.DEFAULT_WAVEFORMS),
        input_size=input_size,
        n_inputs=n_inputs,
        batch_size=batch_size,
        overlap=overlap,
    )
