"""Processing core of a camera-based vital-signs product.

A host runs a face detector and a neural model on video and hands the core the
model's per-frame waveforms, confidences, face boxes and timestamps in
overlapping batches. A ``Session`` keeps a bounded history and returns vitals
(heart and respiratory rate, HRV, blood pressures, ...) with confidences,
conditioned waveforms and rolling traces; a ``BufferPlanner`` tells the host
which frames to batch. Times are seconds, image coordinates pixels, rates per
minute. Records are copied in and out: reading an attribute builds a new value.

Example::

    config = SessionConfig("my-model", ["heart_rate"], 30.0, 40, 4, "face")
    session = Session(config)
"""

from collections.abc import Mapping, Sequence
from typing import ClassVar, Literal, SupportsFloat, SupportsIndex, TypeAlias, final

import numpy as np
import numpy.typing as npt

__all__ = [
    "Session",
    "SessionConfig",
    "SessionInput",
    "SignalInput",
    "FaceInput",
    "SessionResult",
    "WaveformResult",
    "VitalResult",
    "FaceResult",
    "Rect",
    "InferenceMode",
    "BufferConfig",
    "BufferActionType",
    "BufferAction",
    "BufferMetadata",
    "InferenceCommand",
    "ExecutionPlan",
    "VitalInfo",
    "BufferPlanner",
    "estimate_heart_rate",
    "estimate_respiratory_rate",
    "estimate_rate_from_detections",
    "estimate_rolling_rate_from_detections",
    "estimate_hrv_metric",
    "estimate_hrv_metric_from_detections",
    "estimate_rolling_hrv_metric_from_detections",
    "find_peaks",
    "calculate_roi",
    "get_vital_info",
    "compute_buffer_config",
    "detrend_lambda_for_cutoff",
    "moving_average_window_for_cutoff",
]

# Anything Python's float conversion accepts.
_Real: TypeAlias = SupportsFloat | SupportsIndex
# WaveformMode: "Incremental", "Global" or ("Windowed", seconds); the names are
# exact, so a type checker refuses "global" or "Incremental ".
_WaveformMode: TypeAlias = Literal["Incremental", "Global"] | tuple[Literal["Windowed"], _Real]
# RoiMethod: a method name or the Custom offsets (left, top, right, bottom).
_RoiMethod: TypeAlias = str | tuple[_Real, _Real, _Real, _Real]
_Float32Array: TypeAlias = npt.NDArray[np.float32]

@final
class Session:
    """A stateful, thread-safe session for one subject or stream.

    ``Session(config)`` copies the ``SessionConfig``; vital ids the catalogue
    does not know are ignored. Calls from several threads are serialised by
    the session's lock. The history holds at most 60 s of frames at
    ``fps_target`` outside ``"Global"`` mode.
    """

    def __new__(cls, config: SessionConfig) -> Session: ...
    def process(self, input: SessionInput, mode: _WaveformMode) -> SessionResult:
        """Ingest one batch and return the vitals, waveforms and face track.

        Args:
            input: the batch; its leading frames whose timestamps are within
                5 ms of the newest stored frame (or older) are merged into the
                stored frames instead of being appended.
            mode: ``"Incremental"`` (return only frames not returned before),
                ``"Global"`` (return the whole history, never trim it, use it
                all for the vitals) or ``("Windowed", seconds)`` (return the
                trailing ``seconds``).

        Returns:
            A new ``SessionResult``. A batch whose per-frame lists differ in
            length is not an exception: the result is empty and ``message``
            holds the error text ("Length mismatch: ...").

        Raises:
            TypeError: ``input`` is not a ``SessionInput``.
            ValueError: ``mode`` is not one of the forms above.

        Example: ``session.process(batch, "Incremental").vitals["heart_rate"].value``
        """

    def reset(self) -> None:
        """Forget the whole history (frames, signals, face boxes); keep the configuration."""

@final
class SessionConfig:
    """Configuration of a ``Session`` (and input of ``compute_buffer_config``).

    ``SessionConfig(model_name, supported_vitals, fps_target, input_size,
    n_inputs, roi_method, return_waveforms=None, estimate_rolling_vitals=None)``.
    """

    def __new__(
        cls,
        model_name: str,
        supported_vitals: Sequence[str],
        fps_target: _Real,
        input_size: SupportsIndex,
        n_inputs: SupportsIndex,
        roi_method: str,
        return_waveforms: Sequence[str] | None = None,
        estimate_rolling_vitals: bool | np.bool_ | None = None,
    ) -> SessionConfig: ...
    @property
    def model_name(self) -> str:
        """Name of the model whose outputs the session receives; quoted in result notes."""

    @model_name.setter
    def model_name(self, value: str) -> None: ...
    @property
    def supported_vitals(self) -> list[str]:
        """Vital ids or aliases to estimate, e.g. ``["heart_rate", "respiratory_rate"]``."""

    @supported_vitals.setter
    def supported_vitals(self, value: Sequence[str]) -> None: ...
    @property
    def return_waveforms(self) -> list[str] | None:
        """Waveform ids or aliases to return, conditioned, in results (e.g. ``["ppg"]``); None returns none."""

    @return_waveforms.setter
    def return_waveforms(self, value: Sequence[str] | None) -> None: ...
    @property
    def fps_target(self) -> float:
        """Frame rate the host aims for, frames per second; scales windows and the history limit."""

    @fps_target.setter
    def fps_target(self, value: _Real) -> None: ...
    @property
    def input_size(self) -> int:
        """Side of the model's square input frames, pixels (used by ``compute_buffer_config``)."""

    @input_size.setter
    def input_size(self, value: SupportsIndex) -> None: ...
    @property
    def n_inputs(self) -> int:
        """Frames the model takes per inference (used by ``compute_buffer_config``)."""

    @n_inputs.setter
    def n_inputs(self, value: SupportsIndex) -> None: ...
    @property
    def roi_method(self) -> str:
        """Name of the region-of-interest method in use; stored, not interpreted."""

    @roi_method.setter
    def roi_method(self, value: str) -> None: ...
    @property
    def estimate_rolling_vitals(self) -> bool | None:
        """True to compute per-frame rolling vital traces (``SessionResult.rolling_vitals``)."""

    @estimate_rolling_vitals.setter
    def estimate_rolling_vitals(self, value: bool | np.bool_ | None) -> None: ...

@final
class SessionInput:
    """One batch of N consecutive frames for ``Session.process``.

    ``SessionInput(face, signals, timestamp)``: ``face`` a ``FaceInput`` or
    None, ``signals`` model outputs by signal name (e.g. ``"ppg"``,
    ``"resp"``), ``timestamp`` N times in seconds.
    """

    def __new__(
        cls,
        face: FaceInput | None,
        signals: Mapping[str, SignalInput],
        timestamp: Sequence[_Real],
    ) -> SessionInput: ...
    @property
    def face(self) -> FaceInput | None:
        """Face boxes of the N frames, or None (stored as zero boxes with confidence 0)."""

    @face.setter
    def face(self, value: FaceInput | None) -> None: ...
    @property
    def signals(self) -> dict[str, SignalInput]:
        """Model outputs keyed by signal id or alias, each with N samples (a copy).

        Checked in this order; one name per signal (an id and its alias in
        one batch are refused in the result's ``message``)."""

    @signals.setter
    def signals(self, value: Mapping[str, SignalInput]) -> None: ...
    @property
    def timestamp(self) -> list[float]:
        """Time of each frame, seconds, increasing."""

    @timestamp.setter
    def timestamp(self, value: Sequence[_Real]) -> None: ...

@final
class SignalInput:
    """One model output over the frames of a batch: ``SignalInput(data, confidence)``.

    NaN samples are missing and repeat the last known value.
    """

    def __new__(cls, data: Sequence[_Real], confidence: Sequence[_Real]) -> SignalInput: ...
    @property
    def data(self) -> list[float]:
        """One sample per frame, in the model's unit (often arbitrary units)."""

    @data.setter
    def data(self, value: Sequence[_Real]) -> None: ...
    @property
    def confidence(self) -> list[float]:
        """Model confidence per sample, 0 to 1."""

    @confidence.setter
    def confidence(self, value: Sequence[_Real]) -> None: ...

@final
class FaceInput:
    """Tracked face boxes over the frames of a batch: ``FaceInput(coordinates, confidence)``."""

    def __new__(
        cls, coordinates: Sequence[Sequence[_Real]], confidence: Sequence[_Real]
    ) -> FaceInput: ...
    @property
    def coordinates(self) -> list[list[float]]:
        """One row ``[x, y, width, height]`` in pixels per frame."""

    @coordinates.setter
    def coordinates(self, value: Sequence[Sequence[_Real]]) -> None: ...
    @property
    def confidence(self) -> list[float]:
        """Detector confidence per frame, 0 to 1."""

    @confidence.setter
    def confidence(self, value: Sequence[_Real]) -> None: ...

@final
class SessionResult:
    """What one ``Session.process`` call returns (read-only)."""

    @property
    def timestamp(self) -> list[float]:
        """Time of each returned frame, seconds (which frames: see the ``mode`` of ``process``)."""

    @property
    def face(self) -> FaceResult | None:
        """Stored face boxes of the returned frames; None while the session holds no frames."""

    @property
    def waveforms(self) -> dict[str, WaveformResult]:
        """Conditioned waveforms of the returned frames, keyed by waveform id."""

    @property
    def vitals(self) -> dict[str, VitalResult]:
        """Scalar estimates keyed by vital id; a vital without an accepted estimate is absent."""

    @property
    def rolling_vitals(self) -> dict[str, WaveformResult] | None:
        """Per-frame rolling estimates keyed by vital id when rolling estimation is on, else None."""

    @property
    def fps(self) -> float:
        """Frame rate of the session's data, frames per second."""

    @property
    def message(self) -> str:
        """Error text for an invalid batch, otherwise an advisory text about the estimates."""

@final
class WaveformResult:
    """A per-frame series: a conditioned waveform or a rolling vital trace (read-only)."""

    @property
    def data(self) -> list[float]:
        """One value per returned frame, in ``unit``."""

    @property
    def confidence(self) -> list[float]:
        """Confidence per value, 0 to 1."""

    @property
    def unit(self) -> str:
        """Unit of ``data`` (``"unitless"`` for a normalised waveform, ``"bpm"`` for a rate)."""

    @property
    def note(self) -> str:
        """What the series is, naming the vital or waveform and the model."""

@final
class VitalResult:
    """One scalar vital estimate (read-only)."""

    @property
    def value(self) -> float:
        """The estimate, in ``unit`` (rates per minute)."""

    @property
    def confidence(self) -> float:
        """Confidence of the estimate, 0 to 1: for rates, the mean model confidence over the window."""

    @property
    def unit(self) -> str:
        """Unit of ``value``, e.g. ``"bpm"`` or ``"mmHg"``."""

    @property
    def note(self) -> str:
        """What the estimate is, naming the vital and the model."""

@final
class FaceResult:
    """Face boxes of the returned frames (read-only)."""

    @property
    def coordinates(self) -> list[list[float]]:
        """One ``[x, y, width, height]`` row in pixels per returned frame."""

    @property
    def confidence(self) -> list[float]:
        """Detector confidence per returned frame."""

    @property
    def note(self) -> str | None:
        """Explanatory note; the session leaves it None."""

@final
class Rect:
    """A bounding box in pixels: ``Rect(x, y, width, height)``, y growing downwards.

    Rects compare by identity: ``Rect(1, 2, 3, 4) == Rect(1, 2, 3, 4)`` is False.
    """

    def __new__(cls, x: _Real, y: _Real, width: _Real, height: _Real) -> Rect: ...
    @property
    def x(self) -> float:
        """Left edge, pixels."""

    @x.setter
    def x(self, value: _Real) -> None: ...
    @property
    def y(self) -> float:
        """Top edge, pixels."""

    @y.setter
    def y(self, value: _Real) -> None: ...
    @property
    def width(self) -> float:
        """Extent to the right of ``x``, pixels."""

    @width.setter
    def width(self, value: _Real) -> None: ...
    @property
    def height(self) -> float:
        """Extent below ``y``, pixels."""

    @height.setter
    def height(self, value: _Real) -> None: ...

@final
class InferenceMode:
    """Buffer fill limits for ``BufferPlanner.poll``: ``Stream`` (live) or ``File`` (offline).

    Compare with ``==`` (also against ints 0 and 1), not ``is``.
    """

    Stream: ClassVar[InferenceMode]
    """Live processing: small batches, at most ``BufferConfig.stream_max`` frames."""
    File: ClassVar[InferenceMode]
    """Offline processing of a recording: large batches, at most ``BufferConfig.file_max`` frames."""
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class BufferConfig:
    """Buffer limits, in frames; made by ``compute_buffer_config``, attributes writable."""

    @property
    def min_no_state(self) -> int:
        """Frames a buffer needs before its first inference (the session has no history yet)."""

    @min_no_state.setter
    def min_no_state(self, value: SupportsIndex) -> None: ...
    @property
    def min_with_state(self) -> int:
        """Frames a buffer needs before an inference once the session has history."""

    @min_with_state.setter
    def min_with_state(self, value: SupportsIndex) -> None: ...
    @property
    def stream_max(self) -> int:
        """Most frames taken per inference in ``Stream`` mode without flush."""

    @stream_max.setter
    def stream_max(self, value: SupportsIndex) -> None: ...
    @property
    def file_max(self) -> int:
        """Most frames per inference in ``File`` mode or on flush; in ``File`` mode also the fill to wait for."""

    @file_max.setter
    def file_max(self, value: SupportsIndex) -> None: ...
    @property
    def overlap(self) -> int:
        """Most frames kept in a buffer after an inference (sent again with the next batch)."""

    @overlap.setter
    def overlap(self, value: SupportsIndex) -> None: ...

@final
class BufferActionType:
    """What to do with a face box: ``Create``, ``KeepAlive`` or ``Ignore``.

    Compare with ``==`` (also against ints 0, 1, 2), not ``is``.
    """

    Create: ClassVar[BufferActionType]
    """Start a new buffer for the box (``BufferAction.roi`` holds its region)."""
    KeepAlive: ClassVar[BufferActionType]
    """The box belongs to the buffer named by ``BufferAction.matched_id``."""
    Ignore: ClassVar[BufferActionType]
    """Do nothing (never returned by the planner)."""
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class BufferAction:
    """Result of ``BufferPlanner.evaluate_target``."""

    @property
    def action(self) -> BufferActionType:
        """What to do with the box."""

    @action.setter
    def action(self, value: BufferActionType) -> None: ...
    @property
    def matched_id(self) -> str | None:
        """For ``KeepAlive``, the id of the matched buffer; None otherwise."""

    @matched_id.setter
    def matched_id(self, value: str | None) -> None: ...
    @property
    def roi(self) -> Rect | None:
        """For ``Create``, the region of the new buffer, pixels; None otherwise."""

    @roi.setter
    def roi(self, value: Rect | None) -> None: ...

@final
class BufferMetadata:
    """The host's description of one of its frame buffers, for the planner.

    ``BufferMetadata(id, roi, count, created_at, last_seen)``; times in seconds.
    """

    def __new__(
        cls, id: str, roi: Rect, count: SupportsIndex, created_at: _Real, last_seen: _Real
    ) -> BufferMetadata: ...
    @property
    def id(self) -> str:
        """The host's identifier of the buffer."""

    @id.setter
    def id(self, value: str) -> None: ...
    @property
    def roi(self) -> Rect:
        """Region the buffer collects frames of, pixels."""

    @roi.setter
    def roi(self, value: Rect) -> None: ...
    @property
    def count(self) -> int:
        """Frames the buffer holds now."""

    @count.setter
    def count(self, value: SupportsIndex) -> None: ...
    @property
    def created_at(self) -> float:
        """Time the buffer was created, seconds."""

    @created_at.setter
    def created_at(self, value: _Real) -> None: ...
    @property
    def last_seen(self) -> float:
        """Time the buffer's region was last matched, seconds."""

    @last_seen.setter
    def last_seen(self, value: _Real) -> None: ...

@final
class InferenceCommand:
    """The inference to run now, part of an ``ExecutionPlan``."""

    @property
    def buffer_id(self) -> str:
        """Id of the buffer to run the model on."""

    @buffer_id.setter
    def buffer_id(self, value: str) -> None: ...
    @property
    def take_count(self) -> int:
        """Frames to take from the front of the buffer for this inference."""

    @take_count.setter
    def take_count(self, value: SupportsIndex) -> None: ...
    @property
    def keep_count(self) -> int:
        """Of the frames taken, how many (the newest) stay in the buffer; at most ``take_count``."""

    @keep_count.setter
    def keep_count(self, value: SupportsIndex) -> None: ...

@final
class ExecutionPlan:
    """Result of ``BufferPlanner.poll``: what to run and which buffers to discard."""

    @property
    def command(self) -> InferenceCommand | None:
        """The inference to run now; None when no buffer is ready."""

    @command.setter
    def command(self, value: InferenceCommand | None) -> None: ...
    @property
    def buffers_to_drop(self) -> list[str]:
        """Ids of buffers the host should discard."""

    @buffers_to_drop.setter
    def buffers_to_drop(self, value: Sequence[str]) -> None: ...

@final
class VitalInfo:
    """Display data of a vital or signal, from ``get_vital_info``."""

    @property
    def id(self) -> str:
        """Canonical id, e.g. ``"heart_rate"``."""

    @id.setter
    def id(self, value: str) -> None: ...
    @property
    def display_name(self) -> str:
        """Full name for display, e.g. ``"Heart Rate"``."""

    @display_name.setter
    def display_name(self, value: str) -> None: ...
    @property
    def short_name(self) -> str:
        """Abbreviated name, e.g. ``"HR"``."""

    @short_name.setter
    def short_name(self, value: str) -> None: ...
    @property
    def unit(self) -> str:
        """Unit text, e.g. ``"bpm"``."""

    @unit.setter
    def unit(self, value: str) -> None: ...
    @property
    def color(self) -> str:
        """Display colour."""

    @color.setter
    def color(self, value: str) -> None: ...
    @property
    def emoji(self) -> str:
        """Display symbol."""

    @emoji.setter
    def emoji(self, value: str) -> None: ...
    @property
    def min_value(self) -> float | None:
        """Lower bound of the value range, in ``unit``, or None."""

    @min_value.setter
    def min_value(self, value: _Real | None) -> None: ...
    @property
    def max_value(self) -> float | None:
        """Upper bound of the value range, in ``unit``, or None."""

    @max_value.setter
    def max_value(self, value: _Real | None) -> None: ...
    @property
    def min_window_seconds(self) -> float | None:
        """Shortest signal, seconds, from which the vital is estimated, or None."""

    @min_window_seconds.setter
    def min_window_seconds(self, value: _Real | None) -> None: ...
    @property
    def preferred_window_seconds(self) -> float | None:
        """Signal length, seconds, a live estimate uses (the newest window of this length), or None."""

    @preferred_window_seconds.setter
    def preferred_window_seconds(self, value: _Real | None) -> None: ...

@final
class BufferPlanner:
    """Matches face boxes to the host's frame buffers and plans inferences.

    ``BufferPlanner(config)`` copies the ``BufferConfig``; a buffer not seen
    for more than 5 s is idle (not matched, dropped) and a box matches a
    buffer at an IoU of 0.6 or more. The
    planner keeps no buffers itself: the host passes its ``BufferMetadata``.
    """

    def __new__(cls, config: BufferConfig) -> BufferPlanner: ...
    def evaluate_target(
        self, target_roi: Rect, timestamp: _Real, active_buffers: Sequence[BufferMetadata]
    ) -> BufferAction:
        """Decide which buffer a face box belongs to.

        Args:
            target_roi: the face box of the new frame, pixels.
            timestamp: time of the frame, seconds.
            active_buffers: the host's buffers (may be empty).

        Returns:
            ``KeepAlive`` with ``matched_id``, or ``Create`` with the new ``roi``.

        Raises:
            TypeError: an argument of the wrong type.
        """

    def poll(
        self,
        active_buffers: Sequence[BufferMetadata],
        current_time: _Real,
        mode: InferenceMode,
        has_state: bool | np.bool_,
        flush: bool | np.bool_,
    ) -> ExecutionPlan:
        """Plan the next inference.

        Args:
            active_buffers: the host's buffers.
            current_time: now, seconds.
            mode: ``InferenceMode.Stream`` or ``InferenceMode.File`` (a str is refused).
            has_state: True once the session has received a batch.
            flush: True to run whatever a buffer holds (end of a recording).

        Returns:
            The command to run (or None) and the ids of buffers to discard.

        Raises:
            TypeError: an argument of the wrong type.
        """

def estimate_heart_rate(signal: _Float32Array, fs: _Real) -> tuple[float, float]:
    """Heart rate of a pulse waveform from its power spectrum (40 to 220 per minute).

    Args:
        signal: contiguous 1-D ``numpy.float32`` array, read in place.
        fs: sampling rate, Hz.

    Returns:
        ``(rate, concentration)``: beats per minute, and the share (0 to 1) of
        the band's power within 5 per minute of the peak. ``(0.0, 0.0)`` when
        no rate is found.

    Raises:
        TypeError: not a 1-D float32 array, or not contiguous.

    Example: ``estimate_heart_rate(np.sin(2 * np.pi * 1.2 * t).astype(np.float32), 30.0)`` gives about 72.
    """

def estimate_respiratory_rate(signal: _Float32Array, fs: _Real) -> tuple[float, float]:
    """Respiratory rate of a breathing waveform from its power spectrum (3 to 60 per minute).

    Args:
        signal: contiguous 1-D ``numpy.float32`` array, read in place.
        fs: sampling rate, Hz.

    Returns:
        ``(rate, concentration)``: breaths per minute, and the share (0 to 1)
        of the band's power within 5 per minute of the peak. ``(0.0, 0.0)``
        when no rate is found.

    Raises:
        TypeError: not a 1-D float32 array, or not contiguous.
    """

def estimate_rate_from_detections(
    sequences: Sequence[Sequence[_Real]],
    fs: _Real,
    timestamps: Sequence[_Real] | None = None,
    confidence: Sequence[_Real] | None = None,
) -> tuple[float, float]:
    """Rate per minute from detected beat or breath positions.

    Args:
        sequences: lists of positions (fractional sample indices), one per run of detections.
        fs: sampling rate, Hz (used when ``timestamps`` is None).
        timestamps: optional time of each frame, seconds.
        confidence: optional confidence of each frame, 0 to 1.

    Returns:
        ``(rate, confidence)``; ``(0.0, 0.0)`` with fewer than two detections.

    Example: ``estimate_rate_from_detections([[0, 30, 60, 90]], 30.0)`` returns ``(60.0, 1.0)``.
    """

def estimate_rolling_rate_from_detections(
    sequences: Sequence[Sequence[_Real]],
    fs: _Real,
    vital_name: str,
    total_frames: SupportsIndex,
    timestamps: Sequence[_Real] | None = None,
    confidence: Sequence[_Real] | None = None,
) -> tuple[list[float], list[float]]:
    """Per-frame rate track from detections, over the catalogue's window for the vital.

    Args:
        sequences: detection positions (fractional sample indices), one list per run.
        fs: sampling rate, Hz.
        vital_name: a rate vital id, e.g. ``"heart_rate"``.
        total_frames: length of the returned lists.
        timestamps: optional time of each frame, seconds.
        confidence: optional confidence of each frame, 0 to 1.

    Returns:
        ``(values, confidences)``, each ``total_frames`` long; frames without
        an estimate hold ``nan`` and 0.0.

    Raises:
        ValueError: "Unknown vital rate: ..." or "No derivations found for vital".
    """

def estimate_hrv_metric(
    signal: _Float32Array,
    fs: _Real,
    metric_name: str,
    confidence: _Float32Array,
    rate_hint: _Real | None = None,
) -> tuple[float, float]:
    """One heart-rate-variability metric of a pulse waveform.

    Args:
        signal: contiguous 1-D ``numpy.float32`` pulse waveform.
        fs: sampling rate, Hz.
        metric_name: any letter case of ``"sdnn"``, ``"rmssd"``, ``"lfhf"``, ``"si"``/``"stress_index"``,
            ``"pnn50"``, ``"sd1sd2"``, or the ids ``"hrv_sdnn"`` etc. (not ``"LF/HF"``).
        confidence: contiguous 1-D ``numpy.float32`` confidence per sample, 0 to 1.
        rate_hint: optional expected heart rate, beats per minute.

    Returns:
        ``(value, confidence)``; SDNN and RMSSD in milliseconds, pNN50 in percent,
        LF/HF and SD1/SD2 ratios, stress index in percent per second squared.

    Raises:
        TypeError: an array that is not 1-D float32 or not contiguous.
        ValueError: "Invalid HRV metric".
    """

def estimate_hrv_metric_from_detections(
    sequences: Sequence[Sequence[_Real]],
    fs: _Real,
    metric_name: str,
    timestamps: Sequence[_Real] | None = None,
    confidence: Sequence[_Real] | None = None,
) -> tuple[float, float]:
    """One heart-rate-variability metric from detected beat positions.

    Args:
        sequences: beat positions (fractional sample indices), one list per run.
        fs: sampling rate, Hz.
        metric_name: as for ``estimate_hrv_metric``.
        timestamps: optional time of each frame, seconds.
        confidence: optional confidence of each frame, 0 to 1.

    Returns:
        ``(value, confidence)``.

    Raises:
        ValueError: "Invalid HRV metric".
    """

def estimate_rolling_hrv_metric_from_detections(
    sequences: Sequence[Sequence[_Real]],
    fs: _Real,
    metric_name: str,
    total_frames: SupportsIndex,
    timestamps: Sequence[_Real] | None = None,
    confidence: Sequence[_Real] | None = None,
) -> tuple[list[float], list[float]]:
    """Per-frame track of one HRV metric from detected beat positions.

    Args:
        sequences: beat positions (fractional sample indices), one list per run.
        fs: sampling rate, Hz.
        metric_name: a catalogue HRV id such as ``"hrv_rmssd"``.
        total_frames: length of the returned lists.
        timestamps: optional time of each frame, seconds.
        confidence: optional confidence of each frame, 0 to 1.

    Returns:
        ``(values, confidences)``, each ``total_frames`` long; ``nan`` and 0.0 where none.

    Raises:
        ValueError: "Unknown HRV metric: ...", "No derivations found for metric"
            or "Invalid HRV metric".
    """

def find_peaks(
    signal: _Float32Array,
    fs: _Real,
    refine: bool | np.bool_,
    rate_hint: _Real | None = None,
    min_rate: _Real = 40.0,
    max_rate: _Real = 220.0,
    detection_threshold: _Real = 0.45,
    window_cycles: _Real = 2.5,
    max_rate_change: _Real = 1.0,
) -> list[float]:
    """Beat (or breath) positions in a waveform.

    Args:
        signal: contiguous 1-D ``numpy.float32`` array, read in place.
        fs: sampling rate, Hz.
        refine: True for fractional positions (parabolic refinement), False for whole samples.
        rate_hint: optional expected rate, per minute.
        min_rate, max_rate: plausible rate range, per minute.
        detection_threshold: local standard deviations a peak must rise above the local mean.
        window_cycles: length of the local statistics window, in periods of the expected rate.
        max_rate_change: how fast the rate may rise above ``rate_hint``, per minute per second.

    Returns:
        Peak positions in samples, all sequences concatenated in order.

    Raises:
        TypeError: not a 1-D float32 array, not contiguous, or ``refine`` not a bool.
    """

def calculate_roi(
    face: Rect,
    method: _RoiMethod,
    detector: str = ...,
    container: tuple[_Real, _Real] | None = None,
    force_even: bool | np.bool_ = False,
) -> Rect:
    """Region of interest derived from a face box.

    Args:
        face: the face box, pixels.
        method: ``"face"``, ``"forehead"``, ``"upper_body"``, ``"upper_body_cropped"``, or
            ``(left, top, right, bottom)``: fractions of the face size by which each side moves out.
        detector: ``"default"`` (omitted) or ``"vision"``/``"apple_vision"`` for Apple Vision
            boxes, any letter case.
        container: optional ``(width, height)`` of the image, pixels, to clip to.
        force_even: True to round the position to whole pixels and the size to even pixels.

    Returns:
        The region, pixels.

    Raises:
        ValueError: an unknown method or detector, or a container tuple not of length 2.
        TypeError: an argument of the wrong type.

    Example: ``calculate_roi(Rect(100, 80, 120, 150), "forehead", container=(640, 480))``
    """

def get_vital_info(vital_id: str) -> VitalInfo | None:
    """Display data of a vital or signal by id or alias; None when unknown.

    Example: ``get_vital_info("hr").display_name`` is ``"Heart Rate"``.
    """

def compute_buffer_config(config: SessionConfig) -> BufferConfig:
    """Buffer limits (frames) for a session configuration, from ``input_size`` and ``n_inputs`` only.

    Example: input size 40 and 4 frames per inference give ``min_no_state`` 16,
    ``min_with_state`` 4, ``stream_max`` 150, ``file_max`` 900 and ``overlap`` 3.

    Raises:
        TypeError: ``config`` is not a ``SessionConfig``.
    """

def detrend_lambda_for_cutoff(fs: _Real, cutoff: _Real) -> float:
    """Smoothness-priors detrending lambda for a high-pass cutoff.

    Args:
        fs: sampling rate, Hz.
        cutoff: cutoff frequency, Hz.

    Returns:
        The lambda; 0.0 when ``cutoff`` is at most 1e-5.

    Example: ``detrend_lambda_for_cutoff(4.0, 0.04)`` returns 750.0.
    """

def moving_average_window_for_cutoff(
    fs: _Real, cutoff_hz: _Real, force_odd: bool | np.bool_
) -> int:
    """Moving-average length, in samples, for a low-pass cutoff.

    Args:
        fs: sampling rate, Hz.
        cutoff_hz: cutoff frequency, Hz.
        force_odd: True to round the length up to an odd number.

    Returns:
        The window length, at least 1.

    Example: ``moving_average_window_for_cutoff(30.0, 3.0, True)`` returns 3.
    """
