"""The signal-processing functions of ``orvane_core``: argument rules, the
float32 array rule, error texts, and results checked against NumPy/SciPy
references on the same inputs."""

import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import orvane_core as oc

FS = 30.0


# ---- Signal generators and references ----


def sinusoid(bpm, seconds, fs=FS, phase=0.3, amplitude=1.0):
    t = np.arange(int(round(seconds * fs))) / fs
    return (amplitude * np.sin(2.0 * np.pi * bpm / 60.0 * t + phase)).astype(np.float32)


def pulse_wave(bpm, seconds, fs=FS, rng=None, noise=0.0, wander=0.0, kappa=3.0):
    """A pulse train with one sharp maximum per beat (a von Mises bump),
    optional white noise and baseline wander (a slow sinusoid plus drift)."""
    t = np.arange(int(round(seconds * fs))) / fs
    theta = 2.0 * np.pi * bpm / 60.0 * t + 0.4
    x = np.exp(kappa * (np.cos(theta) - 1.0))
    if wander:
        x = x + wander * (np.sin(2.0 * np.pi * 0.12 * t + 1.0) + 0.5 * t / seconds)
    if noise:
        x = x + rng.normal(0.0, noise, t.size)
    return x.astype(np.float32)


def reference_spectrum(x, fs, resolution_hz):
    """One-sided power spectrum as the rate estimator defines it (mean removed,
    Hann window, zero-padded to a power of two), in float64 with NumPy."""
    y = x.astype(np.float64)
    n = y.size
    y = y - y.mean()
    y = y * (0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(n) / (n - 1))))
    length = max(n, int(np.float32(fs) / np.float32(resolution_hz)))
    nfft = 1 << (length - 1).bit_length()
    power = np.abs(np.fft.rfft(y, nfft))[: nfft // 2] ** 2
    return fs / nfft, power


def reference_rate(x, fs, resolution_hz, min_rate, max_rate):
    """(rate of the strongest bin in the band, band concentration, bin width
    in per-minute units)."""
    df, power = reference_spectrum(x, fs, resolution_hz)
    lo = math.floor(min_rate / 60.0 / df)
    end = min(power.size - 1, math.ceil(max_rate / 60.0 / df))
    band = power[lo : end + 1]
    k = lo + int(np.argmax(band))
    half = math.ceil((1.0 / 12.0) / df)
    energy = power[max(lo, k - half) : min(end, k + half) + 1].sum()
    return k * df * 60.0, energy / band.sum(), df * 60.0


def local_maxima(x):
    """Indices with a strict rise on the left and a rise or plateau on the right."""
    i = np.arange(1, x.size - 1)
    return i[(x[i] > x[i - 1]) & (x[i] >= x[i + 1])]


def interior(positions, n, margin):
    return [p for p in positions if margin <= p <= n - 1 - margin]


# ---- Argument binding and text signatures ----


@pytest.mark.parametrize(
    "function, signature",
    [
        (oc.estimate_heart_rate, "(signal, fs)"),
        (oc.estimate_respiratory_rate, "(signal, fs)"),
        (oc.estimate_rate_from_detections, "(sequences, fs, timestamps=None, confidence=None)"),
        (
            oc.estimate_rolling_rate_from_detections,
            "(sequences, fs, vital_name, total_frames, timestamps=None, confidence=None)",
        ),
        (oc.estimate_hrv_metric, "(signal, fs, metric_name, confidence, rate_hint=None)"),
        (
            oc.estimate_hrv_metric_from_detections,
            "(sequences, fs, metric_name, timestamps=None, confidence=None)",
        ),
        (
            oc.estimate_rolling_hrv_metric_from_detections,
            "(sequences, fs, metric_name, total_frames, timestamps=None, confidence=None)",
        ),
        (
            oc.find_peaks,
            "(signal, fs, refine, rate_hint=None, min_rate=40.0, max_rate=220.0, "
            "detection_threshold=0.45, window_cycles=2.5, max_rate_change=1.0)",
        ),
        (oc.detrend_lambda_for_cutoff, "(fs, cutoff)"),
        (oc.moving_average_window_for_cutoff, "(fs, cutoff_hz, force_odd)"),
    ],
)
def test_text_signatures(function, signature):
    assert function.__text_signature__ == signature
    assert function.__doc__ is None


def test_binding_errors_name_the_function():
    with pytest.raises(TypeError) as e:
        oc.find_peaks()
    assert str(e.value) == (
        "find_peaks() missing 3 required positional arguments: 'signal', 'fs', and 'refine'"
    )
    with pytest.raises(TypeError) as e:
        oc.estimate_heart_rate(np.zeros(4, np.float32), 30.0, 1.0)
    assert str(e.value) == "estimate_heart_rate() takes 2 positional arguments but 3 were given"
    with pytest.raises(TypeError) as e:
        oc.estimate_rate_from_detections([], 30.0, timestamp=[])
    assert str(e.value) == (
        "estimate_rate_from_detections() got an unexpected keyword argument 'timestamp'"
    )


# ---- The float32 array rule ----

ARRAY_CALLS = {
    "estimate_heart_rate": lambda x: oc.estimate_heart_rate(x, FS),
    "estimate_respiratory_rate": lambda x: oc.estimate_respiratory_rate(x, FS),
    "find_peaks": lambda x: oc.find_peaks(x, FS, True),
    "estimate_hrv_metric": lambda x: oc.estimate_hrv_metric(
        x, FS, "sdnn", np.ones(np.size(x), np.float32)
    ),
}


def refused_values():
    base = np.arange(12, dtype=np.float32)
    return {
        "list": [0.0, 1.0, 2.0],
        "tuple": (0.0, 1.0, 2.0),
        "float64": base.astype(np.float64),
        "int32": base.astype(np.int32),
        "2-D": base.reshape(3, 4),
        "0-D": np.array(1.0, np.float32),
        "big-endian": base.astype(">f4"),
        "float32 scalar": np.float32(1.0),
        "None": None,
    }


@pytest.mark.parametrize("call", ARRAY_CALLS)
@pytest.mark.parametrize("kind", refused_values())
def test_array_argument_refuses_other_kinds(call, kind):
    value = refused_values()[kind]
    with pytest.raises(TypeError) as e:
        ARRAY_CALLS[call](value)
    text = str(e.value)
    assert text.startswith("argument 'signal': ")
    assert type(value).__name__ in text


def test_refusal_text_names_dtype_and_dimensions():
    with pytest.raises(TypeError, match=r"argument 'signal': .*'ndarray'.*float64"):
        oc.estimate_heart_rate(np.zeros(8), FS)
    with pytest.raises(TypeError, match=r"argument 'signal': .*'ndarray'.*2 dimensions"):
        oc.estimate_heart_rate(np.zeros((2, 4), np.float32), FS)


@pytest.mark.parametrize("call", ARRAY_CALLS)
@pytest.mark.parametrize(
    "view", [lambda x: x[::2], lambda x: x[::-1], lambda x: np.zeros((40, 2), np.float32)[:, 0]]
)
def test_strided_view_is_not_contiguous(call, view):
    x = view(sinusoid(72, 20))
    assert not x.flags.c_contiguous
    with pytest.raises(TypeError) as e:
        ARRAY_CALLS[call](x)
    assert str(e.value) == "The given array is not contiguous"


@pytest.mark.parametrize("call", ARRAY_CALLS)
def test_empty_array_is_accepted(call):
    result = ARRAY_CALLS[call](np.zeros(0, np.float32))
    assert result in ([], (0.0, 0.0))


def test_equivalent_dtypes_subclasses_and_read_only_arrays_are_read():
    x = pulse_wave(75, 20)
    expected = oc.estimate_heart_rate(x, FS)
    assert expected[0] > 0.0

    class Sub(np.ndarray):
        pass

    native = "<f4" if sys.byteorder == "little" else ">f4"
    read_only = x.copy()
    read_only.flags.writeable = False
    for variant in (x.view(Sub), x.astype(native), x.astype("=f4"), read_only):
        assert oc.estimate_heart_rate(variant, FS) == expected


def test_unaligned_array_gives_the_same_result():
    x = pulse_wave(75, 20)
    raw = b"\0" + x.tobytes()
    unaligned = np.frombuffer(raw, dtype=np.float32, offset=1)
    assert not unaligned.flags.aligned
    assert oc.estimate_heart_rate(unaligned, FS) == oc.estimate_heart_rate(x, FS)
    assert oc.find_peaks(unaligned, FS, True) == oc.find_peaks(x, FS, True)


def test_array_claims_are_released_on_every_path():
    x = pulse_wave(75, 20)
    w = np.ones_like(x)
    strided = np.ones(2 * x.size, np.float32)[::2]
    before = (sys.getrefcount(x), sys.getrefcount(w), sys.getrefcount(strided))

    oc.estimate_hrv_metric(x, FS, "rmssd", w)
    oc.find_peaks(x, FS, True)
    with pytest.raises(ValueError):
        oc.estimate_hrv_metric(x, FS, "LF/HF", w)
    with pytest.raises(TypeError):  # a later argument fails after the claim
        oc.estimate_hrv_metric(x, FS, "rmssd", w, rate_hint="fast")
    with pytest.raises(TypeError):
        oc.estimate_hrv_metric(x, FS, "rmssd", strided)
    with pytest.raises(TypeError):
        oc.find_peaks(x, FS, True, min_rate=None)

    assert (sys.getrefcount(x), sys.getrefcount(w), sys.getrefcount(strided)) == before
    x.resize(10)  # refuses while anything still references the array


def test_results_are_plain_python_values():
    x = pulse_wave(75, 20)
    hr = oc.estimate_heart_rate(x, FS)
    assert type(hr) is tuple and all(type(v) is float for v in hr)
    peaks = oc.find_peaks(x, FS, False)
    assert type(peaks) is list and peaks and all(type(p) is float for p in peaks)
    values, confidences = oc.estimate_rolling_rate_from_detections(
        [[0, 30, 60]], FS, "heart_rate", 5
    )
    assert type(values) is list and type(confidences) is list
    assert all(type(v) is float for v in values + confidences)
    assert type(oc.moving_average_window_for_cutoff(30, 3, True)) is int


def test_module_imports_without_numpy_and_array_calls_fail_clearly():
    module_dir = os.path.dirname(oc.__file__)
    script = textwrap.dedent(
        """
        import sys
        sys.modules["numpy"] = None  # makes `import numpy` fail
        import orvane_core as oc
        assert oc.estimate_rate_from_detections([[0, 30, 60, 90]], 30) == (60.0, 1.0)
        assert oc.moving_average_window_for_cutoff(30, 3, True) == 3
        try:
            oc.estimate_heart_rate([0.0, 1.0], 30)
        except ImportError as e:
            assert "NumPy" in str(e), str(e)
            assert isinstance(e.__cause__, ImportError)
        else:
            raise AssertionError("no error without NumPy")
        print("ok")
        """
    )
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([module_dir, env.get("PYTHONPATH", "")])
    done = subprocess.run(
        [sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


# ---- Spectral rates ----


def test_heart_rate_of_short_arrays_is_zero():
    for n in (0, 1):
        assert oc.estimate_heart_rate(np.ones(n, np.float32), FS) == (0.0, 0.0)
    assert oc.estimate_heart_rate(np.full(300, 3.0, np.float32), FS) == (0.0, 0.0)


@pytest.mark.parametrize(
    "bpm, seconds, fs, seed",
    [(52.0, 10, 30.0, 1), (72.0, 10, 30.0, 2), (97.3, 20, 25.0, 3), (143.0, 30, 30.0, 4),
     (188.0, 60, 30.0, 5), (66.6, 6, 20.0, 6)],
)
def test_heart_rate_matches_numpy_fft_peak(bpm, seconds, fs, seed):
    rng = np.random.default_rng(seed)
    x = (sinusoid(bpm, seconds, fs) + rng.normal(0.0, 0.5, int(seconds * fs))).astype(np.float32)
    value, confidence = oc.estimate_heart_rate(x, fs)
    peak_rate, concentration, bin_width = reference_rate(x, fs, 0.005, 40.0, 220.0)
    assert abs(value - peak_rate) <= bin_width
    assert abs(value - bpm) < 2.0
    assert confidence == pytest.approx(concentration, abs=1e-4)


@pytest.mark.parametrize("bpm, seed", [(6.0, 1), (12.0, 2), (15.5, 3), (24.0, 4), (40.0, 5)])
def test_respiratory_rate_matches_numpy_fft_peak(bpm, seed):
    rng = np.random.default_rng(seed)
    x = (sinusoid(bpm, 60) + rng.normal(0.0, 0.5, 1800)).astype(np.float32)
    value, confidence = oc.estimate_respiratory_rate(x, FS)
    peak_rate, concentration, bin_width = reference_rate(x, FS, 0.01, 3.0, 60.0)
    assert abs(value - peak_rate) <= bin_width
    assert abs(value - bpm) < 1.0
    assert confidence == pytest.approx(concentration, abs=1e-4)


@pytest.mark.parametrize("bpm", [45.0, 52.0, 60.0, 75.0, 90.0, 110.0, 130.0, 155.0, 180.0])
def test_heart_rate_of_noisy_pulse_waves_within_one_bpm(bpm):
    rng = np.random.default_rng(int(bpm * 10))
    x = pulse_wave(bpm, 20, rng=rng, noise=0.25, wander=0.8)
    value, confidence = oc.estimate_heart_rate(x, FS)
    assert abs(value - bpm) <= 1.0
    assert 0.0 < confidence <= 1.0


# ---- Detection-based rates ----


def test_rate_from_regular_detections():
    assert oc.estimate_rate_from_detections([[0, 30, 60, 90]], 30) == (60.0, 1.0)
    confidence = [0.5] * 91
    assert oc.estimate_rate_from_detections([[0, 30, 60, 90]], 30, None, confidence) == (60.0, 0.5)
    assert oc.estimate_rate_from_detections(
        [[0, 30, 60, 90]], 30, confidence=np.full(91, 0.5)
    ) == (60.0, 0.5)


@pytest.mark.parametrize("sequences", [[], [[5]], [[5], [7]], [[3, 3]]])
def test_rate_without_intervals_is_zero(sequences):
    assert oc.estimate_rate_from_detections(sequences, 30) == (0.0, 0.0)


def test_rate_uses_timestamps_when_given():
    # Frames 0.5 s apart although fs says 30 Hz: two frames per beat is 60/min.
    timestamps = [0.5 * i for i in range(10)]
    value, confidence = oc.estimate_rate_from_detections([(0, 2, 4, 6)], 30, timestamps)
    assert (value, confidence) == (60.0, 1.0)
    # Without them the same positions are 2/30 s apart.
    assert oc.estimate_rate_from_detections([(0, 2, 4, 6)], 30)[0] == pytest.approx(900.0)
    # An empty list counts as no timestamps.
    assert oc.estimate_rate_from_detections([(0, 2, 4, 6)], 30, [])[0] == pytest.approx(900.0)


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"sequences": "abc"}, "sequences"),
        ({"sequences": [[0, "a"]]}, "sequences"),
        ({"sequences": [0, 30]}, "sequences"),
        ({"fs": "30"}, "fs"),
        ({"timestamps": "x"}, "timestamps"),
        ({"timestamps": [0.0, None]}, "timestamps"),
        ({"confidence": 5}, "confidence"),
    ],
)
def test_detection_argument_errors_are_wrapped(kwargs, name):
    args = {"sequences": [[0, 30]], "fs": 30.0, **kwargs}
    with pytest.raises(TypeError) as e:
        oc.estimate_rate_from_detections(**args)
    assert str(e.value).startswith(f"argument '{name}': ")


def test_str_sequences_text():
    with pytest.raises(TypeError) as e:
        oc.estimate_rate_from_detections("abc", 30)
    assert str(e.value) == "argument 'sequences': Can't extract `str` to `Vec`"


# ---- HRV ----

# Beats at fs 1000 giving RR intervals of 800, 850, 800, 850 ms.
RR_BEATS = [[0, 800, 1650, 2450, 3300]]


@pytest.mark.parametrize(
    "name, expected",
    [
        ("sdnn", math.sqrt(4 * 25.0**2 / 3)),
        ("SDNN", math.sqrt(4 * 25.0**2 / 3)),
        ("hrv_sdnn", math.sqrt(4 * 25.0**2 / 3)),
        ("rmssd", 50.0),
        ("Hrv_Rmssd", 50.0),
        ("pnn50", 0.0),
    ],
)
def test_hrv_from_detections(name, expected):
    value, quality = oc.estimate_hrv_metric_from_detections(RR_BEATS, 1000.0, name)
    assert value == pytest.approx(expected, rel=1e-5)
    assert quality == 1.0


def test_hrv_from_detections_with_timestamps_and_confidence():
    # Millisecond timestamps make the positions' own rate irrelevant.
    timestamps = [i / 1000.0 for i in range(3301)]
    assert oc.estimate_hrv_metric_from_detections(
        RR_BEATS, 30.0, "rmssd", timestamps
    ) == pytest.approx((50.0, 1.0), rel=1e-5)
    # A beat of low confidence removes both of its intervals: 800, 850 remain
    # of 800, 850, 800, 850 when the beat at 2450 is doubtful.
    confidence = np.ones(3301)
    confidence[2450] = 0.4
    value, quality = oc.estimate_hrv_metric_from_detections(
        RR_BEATS, 1000.0, "sdnn", confidence=confidence
    )
    assert (value, quality) == (pytest.approx(math.sqrt(2 * 25.0**2)), 1.0)
    # A confidence above one half keeps the beat and bounds the quality.
    confidence[2450] = 0.625
    value, quality = oc.estimate_hrv_metric_from_detections(
        RR_BEATS, 1000.0, "sdnn", confidence=confidence
    )
    assert (value, quality) == (pytest.approx(math.sqrt(4 * 25.0**2 / 3)), 0.625)


@pytest.mark.parametrize("name", ["LF/HF", "SD1/SD2", "heart_rate", ""])
def test_invalid_hrv_metric(name):
    x = pulse_wave(70, 20)
    with pytest.raises(ValueError) as e:
        oc.estimate_hrv_metric(x, FS, name, np.ones_like(x))
    assert str(e.value) == "Invalid HRV metric"
    with pytest.raises(ValueError) as e:
        oc.estimate_hrv_metric_from_detections(RR_BEATS, 1000.0, name)
    assert str(e.value) == "Invalid HRV metric"


def test_hrv_from_waveform_matches_hrv_of_its_peaks():
    # The waveform variant detects beats with find_peaks' default settings
    # (refined), so both routes see the same RR intervals.
    # The noise is strong enough that detection without the smoothing step
    # would find extra peaks.
    rng = np.random.default_rng(7)
    x = pulse_wave(68, 40, rng=rng, noise=0.2)
    weights = np.full(x.size, 0.9, np.float32)
    peaks = oc.find_peaks(x, FS, True)
    assert abs(len(peaks) - 68 * 40 / 60) <= 1  # one peak per beat
    for upper, lower in (("SDNN", "sdnn"), ("RMSSD", "hrv_rmssd"), ("SI", "stress_index")):
        from_wave = oc.estimate_hrv_metric(x, FS, upper, weights)
        assert oc.estimate_hrv_metric(x, FS, lower, weights) == from_wave
        value, quality = oc.estimate_hrv_metric_from_detections(
            [peaks], FS, lower, confidence=weights.tolist()
        )
        assert from_wave == (value, min(quality, float(np.float32(0.9))))


def test_hrv_argument_order_and_contiguity_before_metric_name():
    x = pulse_wave(70, 20)
    w = np.ones_like(x)
    with pytest.raises(TypeError, match=r"^argument 'metric_name': "):
        oc.estimate_hrv_metric(x[::2], FS, 5, w)  # converted before contiguity is checked
    with pytest.raises(TypeError, match=r"^argument 'confidence': "):
        oc.estimate_hrv_metric(x, FS, "sdnn", [1.0] * x.size)
    with pytest.raises(TypeError) as e:
        oc.estimate_hrv_metric(x, FS, "LF/HF", np.ones(2 * x.size, np.float32)[::2])
    assert str(e.value) == "The given array is not contiguous"
    with pytest.raises(TypeError, match=r"^argument 'rate_hint': "):
        oc.estimate_hrv_metric(x, FS, "sdnn", w, "70")
    assert oc.estimate_hrv_metric(x, FS, "sdnn", w, None) == oc.estimate_hrv_metric(
        x, FS, "sdnn", w
    )


# ---- Rolling tracks ----


def test_rolling_rate_track():
    beats = [list(range(0, 601, 30))]
    values, confidences = oc.estimate_rolling_rate_from_detections(beats, FS, "heart_rate", 620)
    assert len(values) == len(confidences) == 620
    # No estimate before 5 s of detections, then 60 per minute to the end.
    assert all(math.isnan(v) for v in values[:150]) and set(confidences[:150]) == {0.0}
    assert set(values[150:]) == {60.0} and set(confidences[150:]) == {1.0}
    # Confidences and timestamps reach the estimator: 0.5 per frame halves
    # the confidence, frames 1/15 s apart make a beat every 2 s.
    _, halved = oc.estimate_rolling_rate_from_detections(
        beats, FS, "heart_rate", 620, confidence=[0.5] * 620
    )
    assert set(halved[150:]) == {0.5}
    slow, _ = oc.estimate_rolling_rate_from_detections(
        beats, FS, "heart_rate", 620, [i / 15.0 for i in range(620)]
    )
    assert set(slow[-100:]) == {30.0}
    # An alias of the vital gives the same track.
    same = oc.estimate_rolling_rate_from_detections(beats, FS, "hr", 620)
    assert np.array_equal(np.array(same), np.array((values, confidences)), equal_nan=True)


def test_rolling_rate_errors_and_empty_track():
    assert oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "heart_rate", 0) == ([], [])
    with pytest.raises(ValueError) as e:
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "not_a_vital", 10)
    assert str(e.value) == "Unknown vital rate: not_a_vital"
    with pytest.raises(ValueError) as e:
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "Heart_Rate", 10)
    assert str(e.value) == "Unknown vital rate: Heart_Rate"
    with pytest.raises(ValueError) as e:
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "ppg", 10)
    assert str(e.value) == "No derivations found for vital"
    with pytest.raises(OverflowError) as e:
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "heart_rate", -1)
    assert not str(e.value).startswith("argument")
    with pytest.raises(TypeError, match=r"^argument 'total_frames': "):
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "heart_rate", 1.5)
    with pytest.raises(TypeError, match=r"^argument 'vital_name': "):
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, None, 10)


def test_rolling_track_too_large_to_allocate_raises_memory_error():
    with pytest.raises(MemoryError):
        oc.estimate_rolling_rate_from_detections([[0, 30]], FS, "heart_rate", 2**62)
    with pytest.raises(MemoryError):
        oc.estimate_rolling_hrv_metric_from_detections([[0, 30]], FS, "hrv_sdnn", 2**64 - 1)


def test_rolling_hrv_errors():
    cases = [
        ("nope", "Unknown HRV metric: nope"),
        ("SDNN", "Unknown HRV metric: SDNN"),  # the catalogue lookup is case-sensitive
        ("ppg", "No derivations found for metric"),
        ("heart_rate", "Invalid HRV metric"),
    ]
    for name, text in cases:
        with pytest.raises(ValueError) as e:
            oc.estimate_rolling_hrv_metric_from_detections([[0, 30, 60]], FS, name, 10)
        assert str(e.value) == text


def test_rolling_hrv_track_of_constant_beats():
    beats = [list(range(0, 1801, 30))]  # one beat a second for a minute: SDNN 0
    values, confidences = oc.estimate_rolling_hrv_metric_from_detections(
        beats, FS, "hrv_sdnn", 1810
    )
    assert len(values) == len(confidences) == 1810
    known = [(v, c) for v, c in zip(values, confidences) if not math.isnan(v)]
    assert known and set(known) == {(0.0, 1.0)}
    assert not math.isnan(values[-1])
    assert math.isnan(values[0]) and confidences[0] == 0.0


# ---- Peaks ----


@pytest.mark.parametrize("bpm", [45.0, 72.0, 110.0, 160.0])
def test_find_peaks_on_sinusoids(bpm):
    x = sinusoid(bpm, 20)
    whole = oc.find_peaks(x, FS, False)
    reference = local_maxima(x).tolist()
    assert interior(whole, x.size, 3) == interior(reference, x.size, 3)
    assert all(p == int(p) for p in whole)

    # Refined positions lie close to the true maxima of the sinusoid.
    refined = interior(oc.find_peaks(x, FS, True), x.size, 3)
    period = 60.0 / bpm * FS
    first = (np.pi / 2 - 0.3) / (2 * np.pi) * period
    for p in refined:
        cycles = (p - first) / period
        assert abs(cycles - round(cycles)) * period < 0.1


@pytest.mark.parametrize("bpm", [45.0, 60.0, 85.0, 120.0, 150.0, 180.0])
def test_find_peaks_matches_scipy_on_clean_pulses(bpm):
    signal = pytest.importorskip("scipy.signal")
    x = pulse_wave(bpm, 30, wander=0.2)
    distance = math.ceil(0.75 * 60.0 / 220.0 * FS)
    expected, _ = signal.find_peaks(x, distance=distance)
    found = oc.find_peaks(x, FS, False)
    assert interior(found, x.size, 8) == interior(expected.tolist(), x.size, 8)


def test_find_peaks_argument_rules():
    x = sinusoid(90, 20)
    default = oc.find_peaks(x, FS, True)
    assert oc.find_peaks(x, FS, True, None) == default
    assert oc.find_peaks(x, FS, np.bool_(True), rate_hint=None) == default
    assert (
        oc.find_peaks(
            signal=x,
            fs=FS,
            refine=True,
            min_rate=40.0,
            max_rate=220.0,
            detection_threshold=0.45,
            window_cycles=2.5,
            max_rate_change=1.0,
        )
        == default
    )
    for name in ("min_rate", "max_rate", "detection_threshold", "window_cycles", "max_rate_change"):
        with pytest.raises(TypeError) as e:
            oc.find_peaks(x, FS, True, **{name: None})
        assert str(e.value).startswith(f"argument '{name}': ")
    with pytest.raises(TypeError, match=r"^argument 'refine': "):
        oc.find_peaks(x, FS, 1)
    with pytest.raises(TypeError, match=r"^argument 'refine': "):
        oc.find_peaks(x, FS, None)
    with pytest.raises(TypeError, match=r"^argument 'rate_hint': "):
        oc.find_peaks(x, FS, True, "90")


def test_find_peaks_settings_reach_the_detector():
    x = sinusoid(120, 20)  # a beat every 15 samples
    assert len(oc.find_peaks(x, FS, False)) == 40
    assert oc.find_peaks(x, FS, False, detection_threshold=100.0) == []
    # A 60/min ceiling forbids peaks closer than 23 samples: every other beat.
    assert len(oc.find_peaks(x, FS, False, max_rate=60.0)) == 20

    # 112.5/min is a beat every 16 samples. The minimum distance is the
    # shortest period shortened by a quarter: a 100/min ceiling (18 samples)
    # still lets every beat through, an 80/min one (22.5 samples) does not.
    x = sinusoid(112.5, 20)
    beats = len(local_maxima(x))
    assert len(oc.find_peaks(x, FS, False, max_rate=100.0)) == beats
    assert abs(len(oc.find_peaks(x, FS, False, max_rate=80.0)) - beats / 2) <= 1
    # A hint of 60/min lowers the ceiling to 60 + 20 s * 0.5 * max_rate_change.
    assert abs(len(oc.find_peaks(x, FS, False, rate_hint=60.0)) - beats / 2) <= 1
    assert len(oc.find_peaks(x, FS, False, rate_hint=60.0, max_rate_change=5.0)) == beats


def test_find_peaks_local_statistics_follow_the_amplitude():
    # 20 s loud, then 20 s at 5 % amplitude: the local thresholds find the
    # quiet beats too, unless the statistics window spans the whole signal.
    x = sinusoid(90, 40)
    x[600:] *= np.float32(0.05)
    beats = len(local_maxima(x))
    loud = 30
    assert len(oc.find_peaks(x, FS, False)) >= beats - 2
    assert len(oc.find_peaks(x, FS, False, window_cycles=100.0)) <= loud + 1
    assert len(oc.find_peaks(x, FS, False, min_rate=1.0)) <= loud + 1


def test_find_peaks_short_and_flat_signals():
    assert oc.find_peaks(np.array([0.0, 5.0], np.float32), FS, True) == []
    assert oc.find_peaks(np.zeros(0, np.float32), FS, True) == []
    assert oc.find_peaks(np.ones(300, np.float32), FS, True) == []


# ---- Cutoff conversions ----


@pytest.mark.parametrize(
    "fs, cutoff, expected", [(4, 0.04, 750.0), (30, 0, 0.0), (30, 1e-5, 0.0), (30, -1, 0.0)]
)
def test_detrend_lambda_for_cutoff(fs, cutoff, expected):
    assert oc.detrend_lambda_for_cutoff(fs, cutoff) == expected


def test_detrend_lambda_follows_the_formula():
    # (fs / cutoff)^2 * 0.075 in 32-bit floats.
    f32 = np.float32
    r = f32(30.0) / f32(0.7)
    assert oc.detrend_lambda_for_cutoff(30.0, 0.7) == float(r * r * f32(0.075))


@pytest.mark.parametrize(
    "fs, cutoff_hz, force_odd, expected",
    [
        (30, 3, True, 3),
        (30, 3, False, 4),
        (0, 3, True, 1),
        (30, 0, False, 1),
        (-30, 3, False, 1),
        (1e9, 1, False, 18446744073709551615),
        (1e9, 1, True, 18446744073709551615),
    ],
)
def test_moving_average_window_for_cutoff(fs, cutoff_hz, force_odd, expected):
    assert oc.moving_average_window_for_cutoff(fs, cutoff_hz, force_odd) == expected


def test_cutoff_argument_errors():
    with pytest.raises(TypeError, match=r"^argument 'force_odd': "):
        oc.moving_average_window_for_cutoff(30, 3, 1)
    with pytest.raises(TypeError, match=r"^argument 'cutoff_hz': "):
        oc.moving_average_window_for_cutoff(30, "3", True)
    with pytest.raises(TypeError, match=r"^argument 'cutoff': "):
        oc.detrend_lambda_for_cutoff(30, None)
    assert oc.moving_average_window_for_cutoff(30, 3, np.bool_(True)) == 3


# ---- Arrays changed by Python code that runs during argument conversion ----


class Hostile:
    """A number whose ``__float__`` runs `action` first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __float__(self):
        self.action()
        return float(self.value)


def hostile_number(value, action, via_index):
    if not via_index:
        return Hostile(value, action)

    class IndexOnly:  # no __float__: float conversion goes through __index__
        def __index__(self):
            action()
            return int(value)

    return IndexOnly()


def shrink(arr):
    return lambda: arr.resize(0, refcheck=False)


def grow(arr):
    # Moves the data to a new block; the old block is freed.
    return lambda: arr.resize(arr.size * 4, refcheck=False)


# (case, the call built from the two arrays and one number, the array that
# the number's conversion changes, the number's plain value)
HOSTILE_CALLS = [
    ("estimate_heart_rate fs", lambda s, w, h: oc.estimate_heart_rate(s, h), "signal", FS),
    ("estimate_respiratory_rate fs", lambda s, w, h: oc.estimate_respiratory_rate(s, h),
     "signal", FS),
    ("find_peaks fs", lambda s, w, h: oc.find_peaks(s, h, True), "signal", FS),
    ("find_peaks rate_hint", lambda s, w, h: oc.find_peaks(s, FS, True, rate_hint=h), "signal",
     75),
    ("find_peaks max_rate_change",
     lambda s, w, h: oc.find_peaks(s, FS, False, max_rate_change=h), "signal", 1),
    ("estimate_hrv_metric fs", lambda s, w, h: oc.estimate_hrv_metric(s, h, "rmssd", w),
     "signal", FS),
    ("estimate_hrv_metric rate_hint, confidence",
     lambda s, w, h: oc.estimate_hrv_metric(s, FS, "sdnn", w, rate_hint=h), "confidence", 75),
    ("estimate_hrv_metric rate_hint, signal",
     lambda s, w, h: oc.estimate_hrv_metric(s, FS, "sdnn", w, rate_hint=h), "signal", 75),
]


@pytest.mark.parametrize("name, call, target, value", HOSTILE_CALLS,
                         ids=[c[0] for c in HOSTILE_CALLS])
@pytest.mark.parametrize("change", [shrink, grow], ids=["shrink", "grow"])
@pytest.mark.parametrize("via_index", [False, True], ids=["__float__", "__index__"])
def test_array_changed_during_conversion_is_read_as_it_is_then(name, call, target, value, change,
                                                                via_index):
    signal = pulse_wave(75, 20)
    confidence = np.ones_like(signal)
    victim = signal if target == "signal" else confidence
    got = call(signal, confidence, hostile_number(value, change(victim), via_index))
    # The core saw the arrays as they were after the conversion ran (the
    # freed block was not read: ASan builds of the module would say so).
    assert got == call(signal.copy(), confidence.copy(), value)


def test_array_reshaped_or_retyped_during_conversion_is_refused():
    base = "argument 'signal': expected a one-dimensional float32 numpy.ndarray, got 'ndarray'"
    signal = pulse_wave(75, 20)

    def reshape():
        signal.shape = (2, signal.size // 2)

    with pytest.raises(TypeError) as err:
        oc.find_peaks(signal, Hostile(FS, reshape), True)
    assert str(err.value) == base + " with 2 dimensions"

    signal = pulse_wave(75, 20)

    def retype():
        signal.dtype = np.int32

    with pytest.raises(TypeError) as err:
        oc.estimate_heart_rate(signal, Hostile(FS, retype))
    assert str(err.value) == base + " with an incompatible buffer"


def test_second_array_check_that_changes_the_first_array():
    # The confidence array's own checks run Python code (an ndarray subclass
    # property) after the signal was accepted.
    signal = pulse_wave(75, 20)

    class Meddling(np.ndarray):
        @property
        def ndim(self):
            signal.resize(0, refcheck=False)
            return 1

    confidence = np.ones_like(signal).view(Meddling)
    got = oc.estimate_hrv_metric(signal, FS, "rmssd", confidence)
    assert got == oc.estimate_hrv_metric(signal.copy(), FS, "rmssd", np.asarray(confidence))
