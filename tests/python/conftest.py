"""Shared helpers of the Python tests of the native module ``orvane_core``.

The module is imported from the environment: either an installed wheel or a
build directory on PYTHONPATH (e.g. build/py/src/python).
"""

import math

import pytest

import orvane_core as oc

FPS = 30.0


def pulse_batch(start_frame, count, fps=FPS, bpm=72.0, resp_bpm=None, face=True):
    """A SessionInput of `count` frames from `start_frame` holding a synthetic
    pulse wave ("ppg") at `bpm` beats per minute, optionally a respiratory
    wave ("resp") and a fixed face box."""
    times = [(start_frame + i) / fps for i in range(count)]
    beat = bpm / 60.0
    data = [
        math.sin(2.0 * math.pi * beat * t) + 0.5 * math.sin(4.0 * math.pi * beat * t + 0.7)
        for t in times
    ]
    signals = {"ppg": oc.SignalInput(data, [0.9] * count)}
    if resp_bpm is not None:
        rate = resp_bpm / 60.0
        signals["resp"] = oc.SignalInput(
            [math.sin(2.0 * math.pi * rate * t) for t in times], [1.0] * count
        )
    face_input = None
    if face:
        face_input = oc.FaceInput([[10.0, 20.0, 100.0, 120.0]] * count, [0.75] * count)
    return oc.SessionInput(face_input, signals, times)


def session_config(vitals=("heart_rate",), waveforms=None, rolling=None, fps=FPS, model="m"):
    return oc.SessionConfig(
        model,
        list(vitals),
        fps,
        40,
        4,
        "face",
        return_waveforms=None if waveforms is None else list(waveforms),
        estimate_rolling_vitals=rolling,
    )


@pytest.fixture
def make_batch():
    return pulse_batch


@pytest.fixture
def make_config():
    return session_config
