"""Error messages of the Python module, grouped by call, produced by making each call.

Each case below is a real call with a bad argument; the table shows what the
installed module raises (or, for a batch the session refuses, the result's
``message``). The cases are chosen to cover every message a caller can meet.
"""

from __future__ import annotations

from typing import Callable, List, Tuple

import numpy as np

import orvane_core as oc


def _config(**kw):
    args = dict(model_name="m", supported_vitals=["heart_rate"], fps_target=30.0, input_size=40, n_inputs=4,
                roi_method="face")
    args.update(kw)
    return oc.SessionConfig(**args)


def _process(batch, mode="Incremental"):
    return oc.Session(_config()).process(batch, mode)


def _mismatch(face_rows: int, face_conf: int, data: int, conf: int) -> str:
    face = oc.FaceInput([[0, 0, 1, 1]] * face_rows, [1.0] * face_conf)
    batch = oc.SessionInput(face, {"ppg": oc.SignalInput([0.0] * data, [1.0] * conf)}, [0.0, 0.033, 0.066])
    return _process(batch).message


def _twins() -> str:
    signal = oc.SignalInput([0.0, 0.0], [1.0, 1.0])
    return _process(oc.SessionInput(None, {"ppg_ir": signal, "ppg_waveform": signal}, [0.0, 0.033])).message


_F32 = np.zeros(300, dtype=np.float32)
_RECT = oc.Rect(0, 0, 100, 100)


def _setattr(obj, name, value):
    setattr(obj, name, value)


def _delattr(obj, name):
    delattr(obj, name)


# (call, situation, thunk): a thunk that raises returns nothing; one that returns
# a string is a message delivered in a result.
Case = Tuple[str, str, Callable[[], object]]

CASES: List[Case] = [
    ("Session.process", "face rows do not match the timestamps", lambda: _mismatch(2, 3, 3, 3)),
    ("Session.process", "face confidences do not match", lambda: _mismatch(3, 2, 3, 3)),
    ("Session.process", "a signal's data does not match", lambda: _mismatch(3, 3, 2, 3)),
    ("Session.process", "a signal's confidences do not match", lambda: _mismatch(3, 3, 3, 2)),
    ("Session.process", "two names of one signal (here an alias and its id)", lambda: _twins()),
    ("Session.process", "unknown mode string", lambda: _process(oc.SessionInput(None, {}, []), "incremental")),
    ("Session.process", "a tuple mode other than Windowed", lambda: _process(oc.SessionInput(None, {}, []), ("Global", 0))),
    ("Session.process", "a mode that is neither", lambda: _process(oc.SessionInput(None, {}, []), ["Windowed", 10])),
    ("Session.process", "input of another type", lambda: oc.Session(_config()).process({}, "Incremental")),
    ("Session.process", "wrong number of arguments", lambda: oc.Session(_config()).process()),
    ("SessionConfig", "a str where a list is expected", lambda: _config(supported_vitals="heart_rate")),
    ("SessionConfig", "a negative count", lambda: _config(n_inputs=-1)),
    ("SessionConfig", "a float where a count is expected", lambda: _config(n_inputs=4.0)),
    ("SessionConfig", "an int where a bool is expected", lambda: _config(estimate_rolling_vitals=1)),
    ("SessionInput", "a signal that is not a SignalInput", lambda: oc.SessionInput(None, {"ppg": [1.0]}, [0.0])),
    ("SignalInput", "a str as data", lambda: oc.SignalInput("abc", [1.0])),
    ("Rect", "a missing argument", lambda: oc.Rect(1, 2, 3)),
    ("Rect", "a str as a coordinate", lambda: _setattr(oc.Rect(0, 0, 1, 1), "x", "a")),
    ("Rect", "deleting an attribute", lambda: _delattr(oc.Rect(0, 0, 1, 1), "x")),
    ("BufferMetadata", "a count above 4294967295", lambda: _setattr(oc.BufferMetadata("a", _RECT, 1, 0.0, 0.0), "count", 2**32)),
    ("BufferConfig, SessionResult, InferenceMode", "calling a class without constructor", lambda: oc.BufferConfig()),
    ("BufferPlanner", "a SessionConfig instead of a BufferConfig", lambda: oc.BufferPlanner(_config())),
    ("BufferPlanner.poll", "a str as mode", lambda: oc.BufferPlanner(oc.compute_buffer_config(_config())).poll([], 0.0, "Stream", False, False)),
    ("BufferPlanner.poll", "an int as a flag", lambda: oc.BufferPlanner(oc.compute_buffer_config(_config())).poll([], 0.0, oc.InferenceMode.Stream, 1, False)),
    ("calculate_roi", "unknown method string", lambda: oc.calculate_roi(_RECT, "Face")),
    ("calculate_roi", "a method that is neither", lambda: oc.calculate_roi(_RECT, [0.1, 0.2, 0.1, 0.3])),
    ("calculate_roi", "detector None", lambda: oc.calculate_roi(_RECT, "face", detector=None)),
    ("calculate_roi", "unknown detector", lambda: oc.calculate_roi(_RECT, "face", detector="apple")),
    ("calculate_roi", "container of the wrong length", lambda: oc.calculate_roi(_RECT, "face", container=(640, 480, 3))),
    ("calculate_roi", "a tuple as face", lambda: oc.calculate_roi((0, 0, 100, 100), "face")),
    ("get_vital_info", "an int as id", lambda: oc.get_vital_info(1)),
    ("estimate_heart_rate", "a float64 array", lambda: oc.estimate_heart_rate(np.zeros(300), 30.0)),
    ("estimate_heart_rate", "a strided view", lambda: oc.estimate_heart_rate(_F32[::2], 30.0)),
    ("estimate_hrv_metric", "unknown metric", lambda: oc.estimate_hrv_metric(_F32, 30.0, "LF/HF", _F32)),
    ("estimate_rolling_rate_from_detections", "unknown vital", lambda: oc.estimate_rolling_rate_from_detections([[0, 30]], 30.0, "pulse_rate", 60)),
    ("estimate_rolling_rate_from_detections", "a vital without derivations", lambda: oc.estimate_rolling_rate_from_detections([[0, 30]], 30.0, "ppg", 60)),
    ("estimate_rolling_hrv_metric_from_detections", "unknown metric", lambda: oc.estimate_rolling_hrv_metric_from_detections([[0, 30]], 30.0, "hrv_x", 60)),
    ("estimate_rolling_hrv_metric_from_detections", "a catalogue name that is no metric", lambda: oc.estimate_rolling_hrv_metric_from_detections([[0, 30]], 30.0, "heart_rate", 60)),
    ("find_peaks", "None for a number with a default", lambda: oc.find_peaks(_F32, 30.0, True, min_rate=None)),
]


def _cell(text: str) -> str:
    """The exact message as a code span; a double-backtick span keeps backticks in the text."""
    return "`` " + text.replace("|", "\\|") + " ``"


def run() -> List[Tuple[str, str, str, str]]:
    rows = []
    for call, situation, thunk in CASES:
        try:
            value = thunk()
        except Exception as exc:  # noqa: BLE001 - the point is to show it
            rows.append((call, situation, type(exc).__name__, str(exc)))
        else:
            if isinstance(value, str):
                rows.append((call, situation, "result `message`", value))
            else:
                raise SystemExit(f"errors page: the case '{call}: {situation}' raised nothing")
    return rows


def render() -> str:
    out: List[str] = []
    current = None
    for call, situation, kind, message in run():
        if call != current:
            out += ["", f"### `{call}`", "", "| situation | raised | message |", "|---|---|---|"]
            current = call
        out.append(f"| {situation} | {kind if kind.startswith('result') else '`' + kind + '`'} | {_cell(message)} |")
    return "\n".join(out).lstrip() + "\n"
