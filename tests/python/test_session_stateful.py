"""A stateful property test of ``Session``: random sequences of batches
(overlapping, repeated, gapped, NaN-filled, occasionally malformed), modes and
resets against a small model of the stored frame history. No call may raise;
outside ``Global`` the history never holds more than ``max_frames`` frames
(seen through a ``Windowed`` call covering everything), and a malformed batch
is reported in the message and stores nothing."""

import math

import hypothesis.strategies as st
from hypothesis import settings
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import orvane_core as oc

FPS = 2.0  # max_frames = 120: the limit is reached within a few batches
MAX_FRAMES = int(FPS * 60)

values = st.one_of(st.floats(allow_nan=True, allow_infinity=False, width=32),
                   st.just(math.nan))


class SessionMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.session = oc.Session(oc.SessionConfig("m", ["heart_rate", "respiratory_rate"], FPS,
                                                   40, 4, "face",
                                                   return_waveforms=["ppg"]))
        self.stored = []  # the model: stored timestamps
        self.last_result = None
        self.global_call = False

    def merge(self, ts):
        """Appends the frames of `ts` newer than the newest stored frame by
        more than 5 ms; returns how many were appended."""
        if not self.stored:
            self.stored.extend(ts)
            return
        last = self.stored[-1]
        for i, t in enumerate(ts):
            if t > last + 0.005:
                self.stored.extend(ts[i:])
                return

    @rule(
        count=st.integers(0, 90),
        start=st.sampled_from(["next", "repeat", "within_tolerance", "gap"]),
        back=st.integers(1, 40),
        gap=st.floats(1.0, 3600.0),
        nan_burst=st.tuples(st.integers(0, 90), st.integers(0, 60)),
        mode=st.one_of(st.just("Incremental"), st.just("Global"),
                       st.tuples(st.just("Windowed"), st.floats(0.0, 1e9))),
        face=st.booleans(),
        fill=values,
    )
    def process(self, count, start, back, gap, nan_burst, mode, face, fill):
        last = self.stored[-1] if self.stored else 0.0
        first = {
            "next": last + 1.0 / FPS,
            "repeat": last - (back - 1) / FPS,
            "within_tolerance": last + 0.004,
            "gap": last + gap,
        }[start]
        ts = [first + i / FPS for i in range(count)]
        data = [math.sin(0.3 * i) for i in range(count)]
        lo, width = nan_burst
        for i in range(lo, min(count, lo + width)):
            data[i] = fill if i % 2 else math.nan
        signals = {"ppg": oc.SignalInput(data, [0.8] * count)}
        face_input = oc.FaceInput([[1.0, 2.0, 3.0, 4.0]] * count, [0.9] * count) if face else None
        result = self.session.process(oc.SessionInput(face_input, signals, ts), mode)
        assert not result.message.startswith("Length mismatch")

        self.merge(ts)
        self.global_call = mode == "Global"
        if not self.global_call:
            del self.stored[: max(0, len(self.stored) - MAX_FRAMES)]
            assert len(result.timestamp) <= MAX_FRAMES
        if isinstance(mode, tuple) and mode[1] >= 1e8:
            assert len(result.timestamp) == len(self.stored)
        if result.face is not None:
            assert len(result.face.coordinates) == len(result.timestamp)
        for vital in result.vitals.values():
            assert math.isfinite(vital.value) and 0.0 <= vital.confidence <= 1.0
        self.last_result = result

    @rule(count=st.integers(1, 20), short=st.integers(0, 19))
    def mismatched_batch(self, count, short):
        ts = [(self.stored[-1] if self.stored else 0.0) + (i + 1) / FPS for i in range(count)]
        short = min(short, count - 1)
        signals = {"ppg": oc.SignalInput([0.0] * short, [1.0] * count)}
        result = self.session.process(oc.SessionInput(None, signals, ts), "Incremental")
        assert result.message == (
            f"Length mismatch: signals[ppg].data has length {short}, expected {count}")
        # Nothing was stored.
        check = self.session.process(oc.SessionInput(None, {}, []), ("Windowed", 1e9))
        del self.stored[: max(0, len(self.stored) - MAX_FRAMES)]
        self.global_call = False
        assert len(check.timestamp) == len(self.stored)

    @rule()
    def reset(self):
        self.session.reset()
        self.stored = []
        self.global_call = False

    @precondition(lambda self: self.global_call)
    @rule()
    def leave_global(self):
        # The next call outside Global trims the history to the limit.
        result = self.session.process(oc.SessionInput(None, {}, []), ("Windowed", 1e9))
        del self.stored[: max(0, len(self.stored) - MAX_FRAMES)]
        self.global_call = False
        assert len(result.timestamp) == len(self.stored) <= MAX_FRAMES

    @invariant()
    def bounded_outside_global(self):
        if not self.global_call:
            assert len(self.stored) <= MAX_FRAMES


TestSession = SessionMachine.TestCase
TestSession.settings = settings(max_examples=40, stateful_step_count=20, deadline=None)
