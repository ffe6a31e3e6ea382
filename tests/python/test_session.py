"""Sessions through Python: batches with overlap, the three waveform modes,
the result structure and the vitals of a synthetic pulse."""

import math

import numpy as np
import pytest

import orvane_core as oc

DISCLAIMER = (
    "The provided values are estimates and should be interpreted according to the provided "
    "confidence scores. The Orvane API is not a medical device and its estimates are not "
    "intended for any medical purposes."
)
FPS = 30.0


def f32(v):
    return float(np.float32(v))


def times(start, count):
    return [(start + i) / FPS for i in range(count)]


def check_structure(result, expected_times, mode_word="Latest", model="m"):
    """Strict checks of the parts of a result that do not depend on estimation."""
    assert isinstance(result, oc.SessionResult)
    assert result.message == DISCLAIMER
    assert result.timestamp == expected_times
    n = len(expected_times)
    if n >= 2:
        span = np.float32(expected_times[-1] - expected_times[0])
        assert result.fps == float(np.float32(n - 1) / span)
    face = result.face
    assert isinstance(face, oc.FaceResult)
    assert face.note is None
    assert len(face.coordinates) == n and len(face.confidence) == n
    for name, wave in result.waveforms.items():
        assert isinstance(wave, oc.WaveformResult)
        assert len(wave.data) == n and len(wave.confidence) == n
        assert wave.note.startswith(f"{mode_word} estimate of ")
        assert wave.note.endswith(f" with frame-wise confidence scores using {model}.")
    for name, vital in result.vitals.items():
        info = oc.get_vital_info(name)
        assert info is not None and info.id == name
        assert isinstance(vital, oc.VitalResult)
        assert vital.unit == info.unit
        assert vital.note == (
            f"{mode_word} estimate of {info.display_name} with confidence score using {model}."
        )
        assert info.min_value <= vital.value <= info.max_value
        assert 0.0 <= vital.confidence <= 1.0


class TestEndToEnd:
    def test_incremental_batches_with_overlap(self, make_batch, make_config):
        config = make_config(
            vitals=["heart_rate", "respiratory_rate", "spo2", "not_a_vital"],
            waveforms=["ppg", "heart_rate", "not_a_signal", "resp"],
            model="tiny-model",
        )
        session = oc.Session(config)
        # Batches of 90 frames; each repeats the last 30 frames of the previous one.
        results = []
        for k in range(8):
            batch = make_batch(60 * k, 90, resp_bpm=15.0)
            signals = batch.signals
            signals["spo2"] = oc.SignalInput([97.0] * 90, [1.0] * 90)
            batch.signals = signals
            results.append(session.process(batch, "Incremental"))

        check_structure(results[0], times(0, 90), model="tiny-model")
        for k in range(1, 8):
            check_structure(results[k], times(60 * k + 30, 60), model="tiny-model")

        last = results[-1]
        assert set(last.waveforms) == {"ppg_waveform", "respiratory_waveform"}
        ppg = last.waveforms["ppg_waveform"]
        assert ppg.unit == "unitless"
        assert ppg.note == (
            "Latest estimate of PPG Waveform with frame-wise confidence scores using tiny-model."
        )
        assert ppg.confidence == [f32(0.9)] * 60
        assert last.face.coordinates == [[10.0, 20.0, 100.0, 120.0]] * 60
        assert last.face.confidence == [f32(0.75)] * 60
        assert last.rolling_vitals is None

        # 510 frames of a 72 bpm pulse and a 15 breaths/min respiration.
        assert set(last.vitals) == {"heart_rate", "respiratory_rate", "spo2"}
        assert last.vitals["heart_rate"].value == pytest.approx(72.0, abs=1.0)
        assert last.vitals["heart_rate"].confidence > 0.5
        assert last.vitals["respiratory_rate"].value == pytest.approx(15.0, abs=1.0)
        assert last.vitals["spo2"].value == pytest.approx(97.0)
        assert last.vitals["spo2"].unit == "%"

    def test_repeated_frames_are_averaged(self):
        # Under 5 s of history the pulse waveform is returned as raw means.
        session = oc.Session(
            oc.SessionConfig("m", [], FPS, 40, 4, "face", return_waveforms=["ppg_waveform"])
        )
        first = oc.SessionInput(
            oc.FaceInput([[1, 1, 1, 1]] * 3, [0.5] * 3),
            {"ppg": oc.SignalInput([1.0, 2.0, 3.0], [1.0, 1.0, 1.0])},
            times(0, 3),
        )
        second = oc.SessionInput(
            oc.FaceInput([[2, 2, 2, 2]] * 3, [0.25] * 3),
            {"ppg_waveform": oc.SignalInput([5.0, 6.0, 7.0], [0.5, 0.5, 0.5])},
            times(1, 3),
        )
        session.process(first, "Incremental")
        r = session.process(second, "Global")
        check_structure(r, times(0, 4), mode_word="Global")
        wave = r.waveforms["ppg_waveform"]
        assert wave.data == [1.0, 3.5, 4.5, 7.0]
        assert wave.confidence == [1.0, 0.75, 0.75, 0.5]
        # Repeated frames add no face rows: the first delivery's boxes stay.
        assert r.face.coordinates == [[1.0] * 4] * 3 + [[2.0] * 4]
        assert r.face.confidence == [0.5, 0.5, 0.5, 0.25]

    def test_windowed_and_global_modes(self, make_batch, make_config):
        session = oc.Session(make_config(waveforms=["ppg"]))
        session.process(make_batch(0, 300), "Global")
        windowed = session.process(make_batch(300, 30), ("Windowed", 2.0))
        check_structure(windowed, times(270, 60))
        assert windowed.vitals["heart_rate"].value == pytest.approx(72.0, abs=1.0)

        glob = session.process(make_batch(330, 30), "Global")
        check_structure(glob, times(0, 360), mode_word="Global")
        # After 5 s the pulse waveform is smoothed and standardised.
        data = np.array(glob.waveforms["ppg_waveform"].data)
        assert abs(data.mean()) < 0.05
        assert data.std() == pytest.approx(1.0, abs=0.05)
        assert glob.vitals["heart_rate"].note.startswith("Global estimate of Heart Rate")

        # Nothing new since the Global call: an Incremental call returns no frames.
        nothing = session.process(oc.SessionInput(None, {}, []), "Incremental")
        assert nothing.timestamp == []
        assert nothing.face.coordinates == []
        assert nothing.waveforms == {}
        assert nothing.fps == 30.0
        assert "heart_rate" in nothing.vitals

    def test_history_limit_outside_global_mode(self, make_batch):
        # fps_target 1: at most 60 frames are kept outside Global mode.
        session = oc.Session(oc.SessionConfig("m", [], 1.0, 40, 4, "face"))
        session.process(make_batch(0, 100), "Global")
        assert len(session.process(oc.SessionInput(None, {}, []), "Global").timestamp) == 100
        r = session.process(oc.SessionInput(None, {}, []), ("Windowed", 1000.0))
        assert r.timestamp == times(40, 60)

    def test_rolling_vitals(self, make_batch, make_config):
        session = oc.Session(make_config(rolling=True))
        r = session.process(make_batch(0, 600), "Global")
        check_structure(r, times(0, 600), mode_word="Global")
        assert set(r.rolling_vitals) == {"heart_rate"}
        trace = r.rolling_vitals["heart_rate"]
        assert trace.unit == "bpm"
        assert trace.note == "Rolling estimate of Heart Rate with frame-wise confidence levels."
        assert len(trace.data) == 600 and len(trace.confidence) == 600
        # The first window ends at frame 149 (5 s); earlier frames have no estimate.
        assert all(math.isnan(v) for v in trace.data[:149])
        assert all(v == pytest.approx(72.0, abs=1.5) for v in trace.data[149:])
        # Not in another mode, nor with the option off.
        assert session.process(oc.SessionInput(None, {}, []), "Incremental").rolling_vitals is None
        off = oc.Session(make_config(rolling=False))
        assert off.process(make_batch(0, 600), "Global").rolling_vitals is None

    def test_batch_without_face_stores_zero_boxes(self, make_batch):
        session = oc.Session(oc.SessionConfig("m", [], FPS, 40, 4, "face"))
        r = session.process(make_batch(0, 3, face=False), "Incremental")
        assert r.face.coordinates == [[0.0] * 4] * 3
        assert r.face.confidence == [0.0] * 3

    def test_new_session_reports_no_face(self):
        session = oc.Session(oc.SessionConfig("m", ["heart_rate"], FPS, 40, 4, "face"))
        r = session.process(oc.SessionInput(None, {}, []), "Global")
        assert r.face is None
        assert r.timestamp == [] and r.vitals == {} and r.waveforms == {}
        assert r.fps == 30.0
        assert r.message == DISCLAIMER


class TestInvalidBatches:
    @pytest.mark.parametrize(
        "face,signals,message",
        [
            (
                oc.FaceInput([[0, 0, 1, 1]] * 2, [1.0] * 3),
                {},
                "Length mismatch: face.coordinates has length 2, expected 3",
            ),
            (
                oc.FaceInput([[0, 0, 1, 1]] * 3, [1.0] * 4),
                {},
                "Length mismatch: face.confidence has length 4, expected 3",
            ),
            (
                None,
                {"ppg": oc.SignalInput([1.0] * 3, [1.0] * 2)},
                "Length mismatch: signals[ppg].confidence has length 2, expected 3",
            ),
            (
                None,
                {"my 'sig'": oc.SignalInput([1.0], [1.0])},
                "Length mismatch: signals[my 'sig'].data has length 1, expected 3",
            ),
        ],
    )
    def test_length_mismatch_is_reported_in_the_message(self, face, signals, message):
        session = oc.Session(oc.SessionConfig("m", ["heart_rate"], 25.0, 40, 4, "face"))
        r = session.process(oc.SessionInput(face, signals, times(0, 3)), "Global")
        assert r.message == message
        assert r.timestamp == [] and r.face is None
        assert r.waveforms == {} and r.vitals == {} and r.rolling_vitals is None
        assert r.fps == 25.0
        # Nothing was stored.
        assert session.process(oc.SessionInput(None, {}, []), "Global").face is None


    @pytest.mark.parametrize("names", [("resp", "spo2", "ppg"), ("spo2", "ppg", "resp"),
                                       ("ppg", "resp", "spo2")])
    def test_signals_are_checked_in_dict_order(self, names):
        session = oc.Session(oc.SessionConfig("m", ["heart_rate"], 25.0, 40, 4, "face"))
        signals = {name: oc.SignalInput([1.0], [1.0]) for name in names}
        r = session.process(oc.SessionInput(None, signals, times(0, 3)), "Global")
        assert r.message == f"Length mismatch: signals[{names[0]}].data has length 1, expected 3"

    @pytest.mark.parametrize(
        "first,second,signal",
        [("ppg", "ppg_ir", "ppg_waveform"), ("abp_waveform", "abp", "abp_waveform"),
         ("systolic", "sbp", "sbp"), ("pulse", "hr", "heart_rate")],
    )
    def test_two_names_of_one_signal_are_refused(self, first, second, signal):
        session = oc.Session(oc.SessionConfig("m", ["heart_rate"], 25.0, 40, 4, "face"))
        ok = oc.SignalInput([1.0, 2.0, 3.0], [1.0] * 3)
        signals = {first: ok, "resp": ok, "mystery": ok, second: ok}
        r = session.process(oc.SessionInput(None, signals, times(0, 3)), "Global")
        assert r.message == (
            f"Duplicate signal: signals[{first}] and signals[{second}] both name {signal}")
        assert r.timestamp == [] and r.face is None and r.waveforms == {} and r.vitals == {}
        assert session.process(oc.SessionInput(None, {}, []), "Global").face is None
        # The same batch without the second name is taken.
        del signals[second]
        r = session.process(oc.SessionInput(None, signals, times(0, 3)), "Global")
        assert r.timestamp == times(0, 3)

    def test_lengths_are_checked_before_names(self):
        session = oc.Session(oc.SessionConfig("m", [], 25.0, 40, 4, "face"))
        ok = oc.SignalInput([1.0, 2.0, 3.0], [1.0] * 3)
        signals = {"ppg": ok, "ppg_ir": ok, "resp": oc.SignalInput([1.0], [1.0] * 3)}
        r = session.process(oc.SessionInput(None, signals, times(0, 3)), "Global")
        assert r.message == "Length mismatch: signals[resp].data has length 1, expected 3"


class TestSignalOrder:
    def test_signals_read_back_in_the_order_given(self):
        names = ["zeta", "ppg", "alpha", "resp", "mystery", "abp"]
        inp = oc.SessionInput(None, {n: oc.SignalInput([], []) for n in names}, [])
        assert list(inp.signals) == names
        inp.signals = {n: oc.SignalInput([], []) for n in reversed(names)}
        assert list(inp.signals) == names[::-1]


class TestInputIsCopied:
    def test_changing_the_input_afterwards_has_no_effect(self):
        session = oc.Session(
            oc.SessionConfig("m", [], FPS, 40, 4, "face", return_waveforms=["ppg"])
        )
        inp = oc.SessionInput(None, {"ppg": oc.SignalInput([1.0, 2.0], [1.0, 1.0])}, times(0, 2))
        session.process(inp, "Incremental")
        inp.signals = {"ppg": oc.SignalInput([100.0, 200.0], [1.0, 1.0])}
        inp.timestamp = times(2, 2)
        # Reusing the changed input appends two new frames.
        r = session.process(inp, "Global")
        assert r.timestamp == times(0, 4)
        assert r.waveforms["ppg_waveform"].data == [1.0, 2.0, 100.0, 200.0]


    @pytest.mark.parametrize(
        "field, value",
        [("signals", {}), ("timestamp", [100.0, 100.1]), ("face", None)],
    )
    def test_a_mode_conversion_that_changes_the_input_does_not_reach_the_call(
        self, make_batch, make_config, field, value
    ):
        # The input is converted before the mode: what the mode's conversion
        # does to it afterwards is not seen by the call, and the change itself
        # succeeds (the input is not held while Python code runs).
        config = make_config(waveforms=["ppg"])
        changed, plain = oc.Session(config), oc.Session(config)
        inp = make_batch(0, 60)

        class Seconds:
            def __float__(self):
                setattr(inp, field, value)
                return 8.0

        a = changed.process(inp, ("Windowed", Seconds()))
        assert getattr(inp, field) == value
        b = plain.process(make_batch(0, 60), ("Windowed", 8.0))
        assert a.timestamp == b.timestamp == times(0, 60)
        assert a.face.coordinates == b.face.coordinates
        assert a.waveforms["ppg_waveform"].data == b.waveforms["ppg_waveform"].data


class TestReset:
    def test_reset_gives_a_fresh_session(self, make_batch, make_config):
        config = make_config(waveforms=["ppg"], rolling=True)
        used = oc.Session(config)
        used.process(make_batch(0, 400), "Global")
        assert used.reset() is None
        fresh = oc.Session(config)
        batch = make_batch(1000, 200)
        a = used.process(batch, "Incremental")
        b = fresh.process(batch, "Incremental")
        assert a.timestamp == b.timestamp
        assert a.face.coordinates == b.face.coordinates
        assert a.waveforms["ppg_waveform"].data == b.waveforms["ppg_waveform"].data
        assert {k: (v.value, v.confidence) for k, v in a.vitals.items()} == {
            k: (v.value, v.confidence) for k, v in b.vitals.items()
        }

    def test_session_outlives_its_config_object(self, make_batch):
        config = oc.SessionConfig("m", ["heart_rate"], FPS, 40, 4, "face")
        session = oc.Session(config)
        config.fps_target = 1.0
        config.supported_vitals = []
        del config
        r = session.process(make_batch(0, 300), "Incremental")
        assert "heart_rate" in r.vitals


def test_sessions_are_independent(make_batch, make_config):
    a = oc.Session(make_config())
    b = oc.Session(make_config())
    a.process(make_batch(0, 300), "Incremental")
    r = b.process(make_batch(0, 30), "Global")
    assert r.timestamp == times(0, 30)
    assert r.vitals == {}


class TestReentrancy:
    """Python code run by an argument conversion may use the same objects:
    conversions happen before the session's lock is taken, and instances are
    only read while Python code can run."""

    def test_process_called_from_inside_a_mode_conversion(self, make_batch, make_config):
        session = oc.Session(make_config())
        inner = []

        class Seconds:
            def __float__(self):
                inner.append(session.process(make_batch(0, 30), "Incremental"))
                return 1.0

        r = session.process(make_batch(30, 30), ("Windowed", Seconds()))
        assert inner[0].timestamp == times(0, 30)
        assert r.timestamp == times(30, 30)

    def test_attribute_read_and_write_from_inside_a_conversion(self):
        rect = oc.Rect(1, 2, 3, 4)
        seen = []

        class Value:
            def __float__(self):
                seen.append(rect.x)
                rect.x = 7.0  # the outer write happens after this one
                return 9.0

        rect.x = Value()
        assert seen == [1.0]
        assert rect.x == 9.0

    def test_buffers_changed_while_the_list_is_read(self):
        planner = oc.BufferPlanner(
            oc.compute_buffer_config(oc.SessionConfig("m", [], 30, 40, 4, "face"))
        )
        later = oc.BufferMetadata("later", oc.Rect(0, 0, 100, 100), 100, 5.0, 0.0)

        class Buffers:
            def __len__(self):
                return 2

            def __getitem__(self, i):
                if i == 0:
                    later.id = "renamed"  # before it is read
                    return oc.BufferMetadata("first", oc.Rect(0, 0, 1, 1), 100, 1.0, 0.0)
                if i == 1:
                    return later
                raise IndexError(i)

        plan = planner.poll(Buffers(), 0.0, oc.InferenceMode.Stream, False, False)
        assert plan.command.buffer_id == "renamed"
        assert plan.buffers_to_drop == ["first"]
