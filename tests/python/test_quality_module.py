"""The module ``orvane_quality``: assess_rate on float32 windows, the streaming
QualityMonitor over orvane_core's records, and the argument errors."""

import math
import pathlib
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import orvane_core as oc
import orvane_quality as oq

from conftest import pulse_batch, session_config

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "quality"))
import golden_windows  # noqa: E402

VERDICTS = {"good", "uncertain", "bad"}
REASONS = {"none", "harmonic", "drift", "noise", "flat", "clipped", "short", "motion"}
GOLDEN = {case["name"]: case for case in golden_windows.windows()}


def assess(name, estimate=None):
    case = GOLDEN[name]
    return oq.assess_rate(case["window"], case["fs"], case["vital_id"],
                          case["estimate"] if estimate is None else estimate)


def test_module_surface():
    assert oq.__all__ == ["QualityMonitor", "RateAssessment", "MonitorReport", "assess_rate"]
    # The companion module adds nothing to orvane_core.
    assert len(oc.__all__) == 32
    assert not any("quality" in name.lower() for name in dir(oc))


def test_module_loads_from_the_binary_of_orvane_core():
    # In a fresh interpreter, orvane_quality imported first: the name must
    # give the extension module itself (not the file that loads it), from
    # orvane_core's binary, with nothing of the loader left in it; a reload
    # keeps it as it is, and a second initialisation is refused as
    # orvane_core's is.
    code = textwrap.dedent("""
        import importlib, importlib.machinery, os, sys
        import orvane_quality as q
        import orvane_core as c
        attrs = {k: v for k, v in vars(q).items()}
        print(type(q.__loader__) is importlib.machinery.ExtensionFileLoader,
              q.__spec__.origin == q.__file__ == c.__file__,
              q.__loader__.name, sorted(k for k in vars(q) if k.startswith("_")))
        again = importlib.reload(q)
        print(again is q, vars(q).keys() == attrs.keys(),
              all(vars(q)[k] == v for k, v in attrs.items() if k not in ("__spec__", "__loader__")),
              q.__file__ == c.__file__)
        del sys.modules["orvane_quality"]
        try:
            import orvane_quality
        except ImportError as e:
            print("ImportError", "once per process" in str(e))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert out == [
        "True True orvane_quality ['__all__', '__doc__', '__file__', '__loader__', '__name__', "
        "'__package__', '__spec__']",
        "True True True True",
        "ImportError True",
    ]


def test_every_golden_window_gives_a_complete_assessment():
    for name, case in GOLDEN.items():
        got = assess(name)
        assert got.verdict in VERDICTS, name
        assert got.reason in REASONS, name
        assert (got.reason == "none") == (got.verdict == "good"), name
        assert got.suggested_rate is None or isinstance(got.suggested_rate, float)
        for figure in golden_windows.FIGURES:
            assert isinstance(getattr(got, figure), float), (name, figure)
        assert got.seconds == pytest.approx(len(case["window"]) / case["fs"])
        assert repr(got).startswith(f"RateAssessment(verdict='{got.verdict}', reason='{got.reason}'")


@pytest.mark.parametrize("name, verdict, reason", [
    ("pulse_with_noise", "good", "none"),
    ("breathing", "good", "none"),
    ("flat", "bad", "flat"),
    ("too_short", "bad", "short"),
])
def test_clear_cases(name, verdict, reason):
    got = assess(name)
    assert (got.verdict, got.reason) == (verdict, reason)


def test_a_harmonic_lock_is_flagged_and_points_to_the_fundamental():
    got = assess("sharp_pulses_at_double")
    assert got.verdict != "good"
    assert got.reason == "harmonic"
    assert got.suggested_rate == pytest.approx(62.0, abs=5.0)


def test_the_window_is_read_in_place_and_the_call_is_pure():
    window = GOLDEN["pulse_with_noise"]["window"]
    before = window.copy()
    a = oq.assess_rate(window, 30.0, "heart_rate", 80.0)
    b = oq.assess_rate(window[::1], fs=30.0, vital_id="heart_rate", estimate=80.0)
    assert np.array_equal(window, before)
    assert golden_windows.result_of(a) == golden_windows.result_of(b)


@pytest.mark.parametrize("args, error, text", [
    ((np.zeros(60, np.float32), 30.0, "pulse", 60.0), ValueError, "Unknown vital id 'pulse'"),
    ((np.zeros(60, np.float32), 30.0, "Heart_Rate", 60.0), ValueError, "Unknown vital id"),
    (([0.0] * 60, 30.0, "heart_rate", 60.0), TypeError, "argument 'window'"),
    ((np.zeros(60, np.float64), 30.0, "heart_rate", 60.0), TypeError, "argument 'window'"),
    ((np.zeros(60, np.float32), "30", "heart_rate", 60.0), TypeError, "argument 'fs'"),
    ((np.zeros(60, np.float32), 30.0, 1, 60.0), TypeError, "argument 'vital_id'"),
    ((np.zeros(60, np.float32), 30.0, "heart_rate"), TypeError, "estimate"),
])
def test_assess_rate_argument_errors(args, error, text):
    with pytest.raises(error, match=text):
        oq.assess_rate(*args)


CONFIG = dict(vitals=("heart_rate", "respiratory_rate"))


def test_monitor_rates_only_the_rates_given():
    monitor = oq.QualityMonitor(session_config(**CONFIG))
    report = monitor.process(pulse_batch(0, 600, bpm=72.0, resp_bpm=15.0), heart_rate=72.0)
    assert isinstance(report, oq.MonitorReport)
    assert report.respiratory_rate is None and report.message is None
    assert report.heart_rate.verdict == "good"
    report = monitor.process(pulse_batch(600, 300, bpm=72.0, resp_bpm=15.0), None, 15.0)
    assert report.heart_rate is None
    assert report.respiratory_rate.reason in REASONS
    assert monitor.process(pulse_batch(900, 30)).heart_rate is None


FIELDS = ("verdict", "reason", "suggested_rate", "concentration", "spectral_rate", "periodicity",
          "periodicity_double", "periodicity_triple", "counted_rate", "half_ratio", "third_ratio",
          "double_ratio", "flat_share", "clipped_share", "motion_share", "seconds")


def fields_of(assessment):
    """The fields of an assessment, figures as their float32 bits (NaN equals NaN)."""
    if assessment is None:
        return None
    values = (getattr(assessment, f) for f in FIELDS)
    return tuple(struct.pack("<f", v) if isinstance(v, float) else v for v in values)


def runtime_name(*parts):
    # A keyword name built at run time, so not the interned string compiled
    # code passes.
    return "".join(parts)


@pytest.mark.parametrize("call", [
    lambda m, b, hr, rr: m.process(b, heart_rate=hr, respiratory_rate=rr),
    lambda m, b, hr, rr: m.process(b, respiratory_rate=rr, heart_rate=hr),
    lambda m, b, hr, rr: m.process(b, hr, respiratory_rate=rr),
    lambda m, b, hr, rr: m.process(input=b, heart_rate=hr, respiratory_rate=rr),
    lambda m, b, hr, rr: m.process(b, **{runtime_name("respiratory", "_rate"): rr,
                                         runtime_name("heart", "_rate"): hr}),
], ids=["keywords", "keywords_reversed", "mixed", "all_keywords", "runtime_names"])
def test_every_way_of_passing_the_rates_rates_each_against_its_vital(call):
    config = session_config(**CONFIG)
    ours, reference = oq.QualityMonitor(config), oq.QualityMonitor(config)
    # Rates that differ from each other, and a second call where they change
    # places, so that a rate bound to the other vital shows.
    for start, n, hr, rr in ((0, 900, 72.0, 15.0), (900, 1, 15.0, 72.0), (901, 1, 70.0, 14.0)):
        batch = pulse_batch(start, n, bpm=72.0, resp_bpm=15.0)
        got = call(ours, batch, hr, rr)
        want = reference.process(batch, hr, rr)
        assert fields_of(got.heart_rate) == fields_of(want.heart_rate)
        assert fields_of(got.respiratory_rate) == fields_of(want.respiratory_rate)
        assert got.message == want.message


def test_a_rate_whose_conversion_changes_the_input_is_rated_on_the_input_as_given():
    # A rate that is not an exact float may run Python code while it is
    # converted; the batch is taken before, so what that code does to it
    # does not reach the monitor.
    config = session_config(**CONFIG)
    ours, reference = oq.QualityMonitor(config), oq.QualityMonitor(config)
    batch = pulse_batch(0, 900, bpm=72.0, resp_bpm=15.0)

    class Rate:
        def __float__(self):
            batch.timestamp = []
            return 72.0

    got = ours.process(batch, heart_rate=Rate(), respiratory_rate=15.0)
    want = reference.process(pulse_batch(0, 900, bpm=72.0, resp_bpm=15.0), 72.0, 15.0)
    assert batch.timestamp == []
    assert got.message is None
    assert fields_of(got.heart_rate) == fields_of(want.heart_rate)
    assert fields_of(got.respiratory_rate) == fields_of(want.respiratory_rate)


def test_monitor_follows_the_session_and_resets():
    config = session_config(**CONFIG)
    session, monitor = oc.Session(config), oq.QualityMonitor(config)
    verdicts = []
    for start in range(0, 900, 90):
        batch = pulse_batch(start, 90, bpm=66.0, resp_bpm=12.0)
        result = session.process(batch, "Incremental")
        hr = result.vitals.get("heart_rate")
        report = monitor.process(batch, heart_rate=None if hr is None else hr.value)
        if hr is not None:
            verdicts.append(report.heart_rate.verdict)
    assert verdicts and verdicts[-1] == "good"
    monitor.reset()
    after = monitor.process(pulse_batch(900, 3), heart_rate=66.0).heart_rate
    assert (after.verdict, after.reason) == ("bad", "short")


def test_monitor_reports_an_invalid_batch_as_the_session_does():
    config = session_config()
    bad = oc.SessionInput(None, {"ppg": oc.SignalInput([0.1], [0.9])}, [0.0, 1 / 30])
    message = oc.Session(config).process(bad, "Incremental").message
    assert message
    assert oq.QualityMonitor(config).process(bad).message == message


@pytest.mark.parametrize("call, text", [
    (lambda: oq.QualityMonitor({"model_name": "m"}), "argument 'config'"),
    (lambda: oq.QualityMonitor(session_config()).process({"timestamp": []}), "argument 'input'"),
    (lambda: oq.QualityMonitor(session_config()).process(pulse_batch(0, 3), "72"),
     "argument 'heart_rate'"),
    (lambda: oq.QualityMonitor(session_config()).process(pulse_batch(0, 3), heart_rate=72.0,
                                                          heart_rat=15.0), "heart_rat"),
    (lambda: oq.QualityMonitor(session_config()).process(pulse_batch(0, 3), heart_rate=72.0,
                                                          respiratory_rate="15"),
     "argument 'respiratory_rate'"),
])
def test_monitor_argument_errors(call, text):
    with pytest.raises(TypeError, match=text):
        call()


def test_results_are_read_only():
    got = assess("sharp_pulses")
    with pytest.raises(AttributeError):
        got.verdict = "bad"
    with pytest.raises(TypeError):
        oq.RateAssessment()


def test_golden_file_round_trips_the_float32_bits():
    # What the Kotlin and JavaScript tests read back: the window bits as given.
    golden = golden_windows.golden()
    for case in golden["cases"]:
        window = np.frombuffer(bytes.fromhex(case["window"]), dtype=">f4").astype(np.float32)
        same = GOLDEN[case["name"]]["window"]
        assert window.tobytes() == same.tobytes()
        fs = struct.unpack(">f", bytes.fromhex(case["fs"]))[0]
        got = oq.assess_rate(window, fs, case["vital_id"], struct.unpack(">f", bytes.fromhex(case["estimate"]))[0])
        assert golden_windows.result_of(got) == case["result"]
        assert not math.isnan(fs)
