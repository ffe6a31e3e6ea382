#!/usr/bin/env python3
"""Atheris target for the argument conversions of the Python module: every
function, constructor and method of ``orvane_core`` called with values drawn
from the input (numbers at their edges, strings, nested sequences, NumPy
arrays of any dtype and shape, record instances, and objects whose
conversion hooks raise or change an array that is also an argument).

A call may only return or raise what the module specifies for bad arguments
(TypeError, ValueError, OverflowError, MemoryError for sizes too large to
allocate) or the exception a hostile hook raised; anything else, or a crash,
is a finding.

    PATH=.venv/bin:$PATH fuzz/fuzz_python.py [libFuzzer options] [CORPUS_DIR ...]

(-merge=1 runs the script again as a program, hence the venv on PATH.)

`test_one_input` is also imported by tests/python/test_fuzz_corpus.py, which
replays the committed corpus fuzz/corpus/fuzz_python.
"""

import math
import sys
import warnings

import atheris
import numpy as np

import orvane_core as oc


class HookError(Exception):
    """Raised by the hostile conversion hooks below."""


ALLOWED = (TypeError, ValueError, OverflowError, MemoryError, HookError)

# Integers at the edges of every width the module converts to; counts that
# would allocate for long are left out (huge ones fail fast).
INTS = [0, 1, -1, 2, 3, 4, 30, 255, 256, 2**31 - 1, 2**31, -(2**31), 2**32, 2**63 - 1, 2**63,
        2**64 - 1, 2**64, -(2**63) - 1, 2**40, 10**30]
FLOATS = [0.0, -0.0, 1.0, 0.5, 30.0, 3.4028235e38, 3.5e38, 1e-45, -1.0, math.inf, -math.inf,
          math.nan, 1e300, 60.0, 0.005]
STRINGS = ["", "heart_rate", "hr", "ppg", "resp", "Face", "face", "Incremental", "Global",
           "Windowed", "Stream", "File", "rmssd", "sdnn", "LF/HF", "\udcff", "é", "x" * 300,
           "Custom", "Forehead", "UpperBody", "hrv_sdnn", "stress_index"]
DTYPES = [np.float32, np.float64, np.int32, np.int8, ">f4", np.complex64, np.bool_]


def make_array(fdp):
    n = fdp.ConsumeIntInRange(0, 64)
    dtype = DTYPES[fdp.ConsumeIntInRange(0, len(DTYPES) - 1)]
    values = [fdp.ConsumeRegularFloat() for _ in range(n)]
    arr = np.array(values, dtype=np.float64)
    with np.errstate(all="ignore"):
        arr = arr.astype(dtype)
    shape = fdp.ConsumeIntInRange(0, 3)
    if shape == 1 and n % 2 == 0:
        arr = arr.reshape(2, n // 2)
    elif shape == 2:
        arr = arr[::2]
    elif shape == 3:
        arr = np.array(arr[0] if n else 0, dtype=arr.dtype)  # zero dimensions
    return arr


class Hostile:
    """A number whose hooks act on `target` (an array also passed) or raise."""

    def __init__(self, fdp, target):
        self.action = fdp.ConsumeIntInRange(0, 4)
        self.value = FLOATS[fdp.ConsumeIntInRange(0, len(FLOATS) - 1)]
        self.target = target

    def _act(self):
        t = self.target
        if self.action == 0:
            raise HookError("hook")
        if isinstance(t, np.ndarray) and t.ndim == 1:
            if self.action == 1:
                t.resize(0, refcheck=False)
            elif self.action == 2:
                t.resize(t.size * 3 + 1, refcheck=False)
            elif self.action == 3 and t.size % 2 == 0 and t.size:
                t.shape = (2, t.size // 2)

    def __float__(self):
        self._act()
        return self.value if self.action != 4 else "not a float"

    def __index__(self):
        self._act()
        return 3

    def __bool__(self):
        self._act()
        return True

    def __iter__(self):
        self._act()
        return iter([1.0, 2.0])

    def __len__(self):
        return 2


def make_value(fdp, arrays, depth=0):
    kind = fdp.ConsumeIntInRange(0, 13)
    if kind == 0:
        return None
    if kind == 1:
        return fdp.ConsumeBool()
    if kind == 2:
        return INTS[fdp.ConsumeIntInRange(0, len(INTS) - 1)]
    if kind == 3:
        return FLOATS[fdp.ConsumeIntInRange(0, len(FLOATS) - 1)]
    if kind == 4:
        return fdp.ConsumeRegularFloat()
    if kind == 5:
        return STRINGS[fdp.ConsumeIntInRange(0, len(STRINGS) - 1)]
    if kind == 6:
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 20))
    if kind in (7, 8) and depth < 3:
        items = [make_value(fdp, arrays, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 5))]
        return items if kind == 7 else tuple(items)
    if kind == 9 and depth < 3:
        # Keys: names the module knows, or an int (refused as a key).
        return {STRINGS[fdp.ConsumeIntInRange(0, len(STRINGS) - 1)] if fdp.ConsumeBool() else
                fdp.ConsumeIntInRange(0, 3):
                make_value(fdp, arrays, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 3))}
    if kind == 10:
        arr = make_array(fdp)
        arrays.append(arr)
        return arr
    if kind == 11:
        return Hostile(fdp, arrays[-1] if arrays else None)
    if kind == 12:
        return [fdp.ConsumeRegularFloat() for _ in range(fdp.ConsumeIntInRange(0, 40))]
    return oc.Rect(*[fdp.ConsumeRegularFloat() for _ in range(4)])


def session_config(fdp):
    return oc.SessionConfig("m", ["heart_rate", "respiratory_rate", "hrv_sdnn"], 30.0, 40, 4,
                            "face", return_waveforms=["ppg"], estimate_rolling_vitals=fdp.ConsumeBool())


# Names that take arguments drawn from the input; methods are bound on fresh
# objects below.
FUNCTIONS = [name for name in oc.__all__ if callable(getattr(oc, name))
             and not isinstance(getattr(oc, name), type)]
CLASSES = ["SessionConfig", "SessionInput", "SignalInput", "FaceInput", "Rect", "BufferConfig",
           "BufferMetadata", "Session", "BufferPlanner"]


def test_one_input(data):
    warnings.simplefilter("ignore")  # NumPy's casting warnings are expected here
    fdp = atheris.FuzzedDataProvider(data)
    choice = fdp.ConsumeIntInRange(0, len(FUNCTIONS) + len(CLASSES) + 2)
    if choice < len(FUNCTIONS):
        target = getattr(oc, FUNCTIONS[choice])
    elif choice < len(FUNCTIONS) + len(CLASSES):
        target = getattr(oc, CLASSES[choice - len(FUNCTIONS)])
    elif choice == len(FUNCTIONS) + len(CLASSES):
        target = oc.Session(session_config(fdp)).process
    elif choice == len(FUNCTIONS) + len(CLASSES) + 1:
        planner = oc.BufferPlanner(oc.compute_buffer_config(session_config(fdp)))
        target = planner.poll if fdp.ConsumeBool() else planner.evaluate_target
    else:
        # A well-formed batch with fuzzed signal values and a fuzzed mode.
        session = oc.Session(session_config(fdp))
        n = fdp.ConsumeIntInRange(0, 60)
        signals = {"ppg": oc.SignalInput([fdp.ConsumeRegularFloat() for _ in range(n)], [1.0] * n)}
        batch = oc.SessionInput(None, signals, [i / 30.0 for i in range(n)])
        arrays = []
        try:
            session.process(batch, make_value(fdp, arrays))
        except ALLOWED:
            pass
        return
    arrays = []
    args = [make_value(fdp, arrays) for _ in range(fdp.ConsumeIntInRange(0, 9))]
    kwargs = {}
    if fdp.ConsumeBool():
        kwargs[STRINGS[fdp.ConsumeIntInRange(0, len(STRINGS) - 1)]] = make_value(fdp, arrays)
    try:
        target(*args, **kwargs)
    except ALLOWED:
        pass


def main():
    # The native module carries no coverage instrumentation (it is built with
    # the release toolchain); the harness itself is instrumented, so inputs
    # that reach new value kinds and call shapes are kept.
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
