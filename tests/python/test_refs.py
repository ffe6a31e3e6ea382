"""Reference and memory hygiene: repeating calls, failures and object
lifetimes a thousand times must not leave Python objects or native memory
behind. Growth is measured after a warm-up round with tracemalloc (Python
allocations), gc.get_objects() (container objects) and the process RSS
(native allocations of the core), each against a fixed small bound."""

import gc
import os
import tracemalloc

import numpy as np
import pytest

import orvane_core as oc

ROUNDS = 1000
# Bounds on the growth over one round of ROUNDS repetitions. A leak of one
# float per repetition alone would add 24 kB of traced memory.
MAX_TRACED_BYTES = 16 * 1024
MAX_NEW_OBJECTS = 20
MAX_RSS_BYTES = 4 * 1024 * 1024


def rss_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return None


def assert_no_growth(body, rounds=ROUNDS):
    def run():
        for i in range(rounds):
            body(i)

    run()  # warm-up: caches, interned names, allocator pools
    gc.collect()
    objects_before = len(gc.get_objects())
    rss_before = rss_bytes()
    tracemalloc.start()
    try:
        run()
        gc.collect()
        traced, _peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    objects_after = len(gc.get_objects())
    rss_after = rss_bytes()
    assert traced < MAX_TRACED_BYTES, f"{traced} bytes of Python memory left behind"
    assert objects_after - objects_before < MAX_NEW_OBJECTS
    if rss_before is not None:
        assert rss_after - rss_before < MAX_RSS_BYTES, f"RSS grew by {rss_after - rss_before}"


def pulse_input(start, count, fps=30.0):
    t = (np.arange(count) + start) / fps
    data = np.sin(2 * np.pi * 1.2 * t)
    return oc.SessionInput(
        oc.FaceInput(np.tile([1.0, 2.0, 3.0, 4.0], (count, 1)), np.full(count, 0.9)),
        {"ppg": oc.SignalInput(data, np.ones(count)), "resp": oc.SignalInput(data, np.ones(count))},
        t,
    )


def read_everything(result):
    _ = (result.timestamp, result.fps, result.message, result.rolling_vitals)
    face = result.face
    if face is not None:
        _ = (face.coordinates, face.confidence, face.note)
    for wave in result.waveforms.values():
        _ = (wave.data, wave.confidence, wave.unit, wave.note)
    for vital in result.vitals.values():
        _ = (vital.value, vital.confidence, vital.unit, vital.note)


def test_process_calls():
    config = oc.SessionConfig(
        "m", ["heart_rate", "respiratory_rate"], 30.0, 40, 4, "face", return_waveforms=["ppg"]
    )
    session = oc.Session(config)
    # A steady state: the history is bounded at 60 s outside Global mode.
    for k in range(70):
        session.process(pulse_input(30 * k, 40), "Incremental")
    state = {"frame": 70 * 30}

    def body(i):
        batch = pulse_input(state["frame"], 40)
        state["frame"] += 30
        mode = ("Incremental", ("Windowed", 5.0))[i % 2]
        read_everything(session.process(batch, mode))

    assert_no_growth(body)


def test_global_mode_with_rolling_vitals():
    config = oc.SessionConfig(
        "m", ["heart_rate"], 30.0, 40, 4, "face", return_waveforms=["ppg"],
        estimate_rolling_vitals=True,
    )
    batch = pulse_input(0, 200)

    def body(i):
        session = oc.Session(config)
        read_everything(session.process(batch, "Global"))
        session.reset()

    assert_no_growth(body, rounds=200)


def test_session_lifetimes():
    config = oc.SessionConfig("m", ["heart_rate"], 30.0, 40, 4, "face")
    batch = pulse_input(0, 300)

    def body(i):
        session = oc.Session(config)
        session.process(batch, "Incremental")
        del session

    assert_no_growth(body)


class Boom:
    def __float__(self):
        raise TypeError("boom") from KeyError("cause")


_PLANNER = oc.BufferPlanner(oc.compute_buffer_config(oc.SessionConfig("m", [], 30, 40, 4, "face")))
_BUFFER = oc.BufferMetadata("id", oc.Rect(0, 0, 1, 1), 20, 0.0, 0.0)

# Failures in the first, a middle and the last argument of constructors, free
# functions and methods on a live object.
BAD_CALLS = [
    lambda: oc.Rect(Boom(), 2, 3, 4),
    lambda: oc.Rect(1, "2", 3, 4),
    lambda: oc.Rect(1, 2, 3),
    lambda: oc.Rect(1, 2, 3, 4, depth=5),
    lambda: oc.Rect(1, 2, 3, Boom()),
    lambda: oc.SessionConfig("m", ["a", "b"], 30, 40, 4, "face", ["ppg"], 1),
    lambda: oc.SessionConfig("m", ["a", "b"], 30, 40, -1, "face"),
    lambda: oc.SessionInput(None, {"ppg": oc.SignalInput([1.0], [1.0])}, [0.0, "x"]),
    lambda: oc.SessionInput(oc.FaceInput([[1, 2, 3, 4]], [1.0]), {"ppg": [1.0]}, []),
    lambda: oc.FaceInput([[1, 2, 3, 4], "abcd"], []),
    lambda: oc.SignalInput(np.ones(50), [1.0, None]),
    lambda: oc.BufferMetadata("id", oc.Rect(0, 0, 1, 1), 2**32, 0.0, 0.0),
    lambda: oc.BufferPlanner(oc.SessionConfig("m", [], 30, 40, 4, "face")),
    lambda: oc.Session(None),
    lambda: oc.VitalResult(),
    lambda: oc.calculate_roi(oc.Rect(0, 0, 1, 1), "face", container=[1, 2]),
    lambda: oc.calculate_roi(oc.Rect(0, 0, 1, 1), ("Windowed",)),
    lambda: oc.calculate_roi(oc.Rect(0, 0, 1, 1), "face", detector="nope"),
    lambda: oc.get_vital_info(None),
    lambda: oc.find_peaks(),
    lambda: oc.calculate_roi(None, "face"),
    lambda: oc.calculate_roi(oc.Rect(0, 0, 1, 1), "face", "nope", None, False),
    lambda: oc.calculate_roi(oc.Rect(0, 0, 1, 1), "face", "default", None, []),
    lambda: _PLANNER.poll([_BUFFER, None], 1.0, oc.InferenceMode.Stream, False, False),
    lambda: _PLANNER.poll([_BUFFER], "1", oc.InferenceMode.Stream, False, False),
    lambda: _PLANNER.poll([_BUFFER], 1.0, "Stream", False, False),
    lambda: _PLANNER.poll([_BUFFER], 1.0, oc.InferenceMode.Stream, False, None),
    lambda: _PLANNER.evaluate_target(oc.Rect(0, 0, 1, 1), 1.0, [_BUFFER, 3]),
]


@pytest.mark.parametrize("call", BAD_CALLS, ids=range(len(BAD_CALLS)))
def test_constructor_and_call_failures(call):
    def body(i):
        try:
            call()
        except (TypeError, ValueError, OverflowError):
            pass
        else:
            raise AssertionError("the call was expected to fail")

    assert_no_growth(body)


def test_session_process_failures():
    session = oc.Session(oc.SessionConfig("m", ["heart_rate"], 30.0, 40, 4, "face"))
    good = pulse_input(0, 30)
    mismatch = oc.SessionInput(oc.FaceInput([[0, 0, 1, 1]], [1.0]), {}, [0.0, 0.1])

    def body(i):
        for mode in ("Windowed", ("Windowed", "x"), ["Global"]):
            try:
                session.process(good, mode)
            except ValueError:
                pass
        try:
            session.process(None, "Global")
        except TypeError:
            pass
        assert session.process(mismatch, "Global").message.startswith("Length mismatch")

    assert_no_growth(body)


def test_attribute_access_and_failed_writes():
    config = oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face")
    inp = pulse_input(0, 20)
    info = oc.get_vital_info("hr")

    def body(i):
        config.supported_vitals = ["heart_rate", "rr"]
        _ = (config.supported_vitals, config.return_waveforms, config.model_name)
        try:
            config.supported_vitals = ["ok", 1]
        except TypeError:
            pass
        try:
            del config.model_name
        except AttributeError:
            pass
        _ = (inp.face.coordinates, inp.signals, inp.timestamp)
        inp.face = inp.face
        info.min_value = None
        info.min_value = 40.0
        _ = repr(info), repr(oc.Rect(i, 1, 2, 3))

    assert_no_growth(body)


def test_planner_and_functions():
    planner = oc.BufferPlanner(
        oc.compute_buffer_config(oc.SessionConfig("m", [], 30, 40, 4, "face"))
    )
    buffers = [oc.BufferMetadata(f"b{i}", oc.Rect(i, 0, 100, 100), 20 * i, i, 0.0) for i in range(5)]
    target = oc.Rect(2, 0, 100, 100)

    def body(i):
        action = planner.evaluate_target(target, 1.0, buffers)
        _ = (action.action, action.matched_id, action.roi)
        plan = planner.poll(buffers, 1.0, oc.InferenceMode.Stream, True, False)
        _ = (plan.command.buffer_id, plan.buffers_to_drop)
        _ = oc.calculate_roi(target, (0.1, 0.1, 0.1, 0.1), "vision", (640, 480), True)
        _ = oc.get_vital_info("heart_rate"), oc.get_vital_info("nothing")
        _ = oc.InferenceMode.File == 1, oc.InferenceMode.File == "x", int(oc.BufferActionType.Ignore)

    assert_no_growth(body)
