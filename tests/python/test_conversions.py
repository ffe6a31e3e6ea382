"""Argument binding, value conversions with their error wrapping, the
string/tuple argument forms and the object/geometry functions."""

import collections
import decimal
import fractions
import math

import numpy as np
import pytest

import orvane_core as oc


def f32(v):
    return float(np.float32(v))


def cfg(**overrides):
    c = oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face")
    for k, v in overrides.items():
        setattr(c, k, v)
    return c


def planner():
    return oc.BufferPlanner(oc.compute_buffer_config(cfg()))


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floatable:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


# ---------------------------------------------------------------------------
# Binding
# ---------------------------------------------------------------------------

SESSION = oc.Session(cfg())
EMPTY_INPUT = oc.SessionInput(None, {}, [])
RECT = oc.Rect(0, 0, 10, 10)
PLANNER = planner()

BINDING_CASES = [
    (lambda: oc.Rect(1, 2, 3), "Rect.__new__() missing 1 required positional argument: 'height'"),
    (
        lambda: oc.Rect(1, 2),
        "Rect.__new__() missing 2 required positional arguments: 'width' and 'height'",
    ),
    (
        lambda: oc.Rect(),
        "Rect.__new__() missing 4 required positional arguments: 'x', 'y', 'width', and 'height'",
    ),
    (
        lambda: oc.Rect(1, 2, 3, 4, 5),
        "Rect.__new__() takes 4 positional arguments but 5 were given",
    ),
    (
        lambda: oc.Rect(1, 2, 3, 4, depth=1),
        "Rect.__new__() got an unexpected keyword argument 'depth'",
    ),
    (
        lambda: oc.Rect(1, x=1, y=2, width=3, height=4),
        "Rect.__new__() got multiple values for argument 'x'",
    ),
    (
        lambda: oc.SessionConfig("m", [], 30, 40, 4, "face", None, None, 9),
        "SessionConfig.__new__() takes from 6 to 8 positional arguments but 9 were given",
    ),
    (
        lambda: oc.SessionConfig("m", [], 30, 40, 4),
        "SessionConfig.__new__() missing 1 required positional argument: 'roi_method'",
    ),
    (
        lambda: oc.SessionConfig(model_name="m", return_waveforms=None),
        "SessionConfig.__new__() missing 5 required positional arguments: 'supported_vitals', "
        "'fps_target', 'input_size', 'n_inputs', and 'roi_method'",
    ),
    (lambda: oc.Session(), "Session.__new__() missing 1 required positional argument: 'config'"),
    (
        lambda: oc.BufferPlanner(None, None),
        "BufferPlanner.__new__() takes 1 positional arguments but 2 were given",
    ),
    (
        lambda: SESSION.process(),
        "Session.process() missing 2 required positional arguments: 'input' and 'mode'",
    ),
    (
        lambda: SESSION.process(EMPTY_INPUT, "Global", 1),
        "Session.process() takes 2 positional arguments but 3 were given",
    ),
    (
        lambda: SESSION.process(EMPTY_INPUT, "Global", input=EMPTY_INPUT),
        "Session.process() got multiple values for argument 'input'",
    ),
    (
        lambda: PLANNER.poll(),
        "BufferPlanner.poll() missing 5 required positional arguments: 'active_buffers', "
        "'current_time', 'mode', 'has_state', and 'flush'",
    ),
    (
        lambda: PLANNER.evaluate_target(RECT, 0.0, [], extra=1),
        "BufferPlanner.evaluate_target() got an unexpected keyword argument 'extra'",
    ),
    (
        lambda: oc.calculate_roi(),
        "calculate_roi() missing 2 required positional arguments: 'face' and 'method'",
    ),
    (
        lambda: oc.calculate_roi(RECT, "face", "default", None, False, 1),
        "calculate_roi() takes from 2 to 5 positional arguments but 6 were given",
    ),
    (
        lambda: oc.get_vital_info("hr", "x"),
        "get_vital_info() takes 1 positional arguments but 2 were given",
    ),
    (
        lambda: oc.compute_buffer_config(conf=None),
        "compute_buffer_config() got an unexpected keyword argument 'conf'",
    ),
    (
        lambda: oc.find_peaks(1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
        "find_peaks() takes from 3 to 9 positional arguments but 10 were given",
    ),
    (
        lambda: oc.estimate_hrv_metric(None, fs=30),
        "estimate_hrv_metric() missing 2 required positional arguments: 'metric_name' and "
        "'confidence'",
    ),
    (
        lambda: oc.moving_average_window_for_cutoff(30, 3, True, force_odd=True),
        "moving_average_window_for_cutoff() got multiple values for argument 'force_odd'",
    ),
]


@pytest.mark.parametrize("call,message", BINDING_CASES, ids=[m for _, m in BINDING_CASES])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_every_parameter_can_be_given_by_keyword():
    r = oc.Rect(height=4, width=3, y=2, x=1)
    assert (r.x, r.y, r.width, r.height) == (1.0, 2.0, 3.0, 4.0)
    c = oc.SessionConfig(
        roi_method="face",
        n_inputs=4,
        input_size=40,
        fps_target=30,
        supported_vitals=[],
        model_name="m",
        estimate_rolling_vitals=True,
    )
    assert c.estimate_rolling_vitals is True and c.return_waveforms is None
    roi = oc.calculate_roi(force_even=True, method="face", face=oc.Rect(100, 100, 100, 100))
    assert (roi.x, roi.width) == (120.0, 60.0)
    assert SESSION.process(mode="Incremental", input=EMPTY_INPUT).timestamp == []


def test_binding_precedes_conversion():
    # A surplus argument is reported although the first one is also wrong.
    with pytest.raises(TypeError, match="takes 4 positional arguments"):
        oc.Rect("a", 2, 3, 4, 5)


def test_reset_takes_no_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        SESSION.reset(1)


# ---------------------------------------------------------------------------
# Converters, Python to core: a table of bad values per converter.
# Each case: (assignment target, attribute, value, exception, exact text or
# None for Python's own text). TypeErrors carry the "argument" prefix.
# ---------------------------------------------------------------------------


def target(name):
    return {
        "rect": lambda: oc.Rect(1, 2, 3, 4),
        "config": cfg,
        "meta": lambda: oc.BufferMetadata("b", oc.Rect(0, 0, 1, 1), 1, 0.0, 0.0),
        "face": lambda: oc.FaceInput([], []),
        "input": lambda: oc.SessionInput(None, {}, []),
        "bufcfg": lambda: oc.compute_buffer_config(cfg()),
        "action": lambda: PLANNER.evaluate_target(RECT, 0.0, []),
        "info": lambda: oc.get_vital_info("hr"),
    }[name]()


class NotAFloat:
    pass


class FloatRaisingWithCause:
    def __float__(self):
        raise TypeError("inner problem") from KeyError("root")


class MyTypeError(TypeError):
    pass


class FloatRaisingSubclass:
    def __float__(self):
        raise MyTypeError("subclass problem")


class FloatRaisingValueError:
    def __float__(self):
        raise ValueError("value problem")


def gen():
    yield 1.0


BAD_VALUES = [
    # f32
    ("rect", "x", "a", TypeError, "argument 'x': must be real number, not str"),
    ("rect", "y", None, TypeError, "argument 'y': must be real number, not NoneType"),
    ("rect", "width", [1.0], TypeError, "argument 'width': must be real number, not list"),
    ("rect", "height", 1j, TypeError, "argument 'height': must be real number, not complex"),
    ("rect", "x", NotAFloat(), TypeError, "argument 'x': must be real number, not NotAFloat"),
    ("rect", "x", Floatable("s"), TypeError, "argument 'x': Floatable.__float__ returned non-float (type str)"),
    ("rect", "x", FloatRaisingSubclass(), MyTypeError, "subclass problem"),
    ("rect", "x", FloatRaisingValueError(), ValueError, "value problem"),
    ("rect", "x", 10**400, OverflowError, None),
    # f64
    ("meta", "created_at", "1.0", TypeError, "argument 'created_at': must be real number, not str"),
    ("meta", "last_seen", b"1", TypeError, "argument 'last_seen': must be real number, not bytes"),
    # u64
    ("config", "n_inputs", 4.0, TypeError, "argument 'n_inputs': 'float' object cannot be interpreted as an integer"),
    ("config", "input_size", "4", TypeError, "argument 'input_size': 'str' object cannot be interpreted as an integer"),
    ("config", "input_size", None, TypeError, "argument 'input_size': 'NoneType' object cannot be interpreted as an integer"),
    ("config", "n_inputs", -1, OverflowError, None),
    ("config", "input_size", 2**64, OverflowError, None),
    ("config", "input_size", np.float64(3.0), TypeError, None),
    # u32
    ("meta", "count", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("bufcfg", "overlap", 2**40, OverflowError, "out of range integral type conversion attempted"),
    ("meta", "count", -1, OverflowError, None),
    ("meta", "count", 1.5, TypeError, None),
    # bool (strict)
    ("config", "estimate_rolling_vitals", 1, TypeError, "argument 'estimate_rolling_vitals': 'int' object cannot be converted to 'bool'"),
    ("config", "estimate_rolling_vitals", 0, TypeError, None),
    ("config", "estimate_rolling_vitals", "True", TypeError, None),
    ("config", "estimate_rolling_vitals", np.int64(1), TypeError, None),
    ("config", "estimate_rolling_vitals", 1.0, TypeError, None),
    # str
    ("config", "model_name", 1, TypeError, "argument 'model_name': 'int' object cannot be converted to 'str'"),
    ("config", "roi_method", None, TypeError, None),
    ("config", "roi_method", b"face", TypeError, None),
    ("config", "model_name", "\ud800", UnicodeEncodeError, None),
    # list of T
    ("config", "supported_vitals", "heart_rate", TypeError, "argument 'supported_vitals': Can't extract `str` to `Vec`"),
    ("config", "supported_vitals", {"hr": 1}, TypeError, "argument 'supported_vitals': 'dict' object cannot be converted to 'Sequence'"),
    ("config", "supported_vitals", {"hr"}, TypeError, "argument 'supported_vitals': 'set' object cannot be converted to 'Sequence'"),
    ("config", "supported_vitals", iter(["hr"]), TypeError, None),
    ("config", "supported_vitals", 5, TypeError, None),
    ("config", "supported_vitals", ["hr", 5], TypeError, "argument 'supported_vitals': 'int' object cannot be converted to 'str'"),
    ("config", "return_waveforms", "ppg", TypeError, "argument 'return_waveforms': Can't extract `str` to `Vec`"),
    ("face", "confidence", gen(), TypeError, "argument 'confidence': 'generator' object cannot be converted to 'Sequence'"),
    ("face", "confidence", [1.0, "x"], TypeError, "argument 'confidence': must be real number, not str"),
    ("input", "timestamp", [0.0, None], TypeError, "argument 'timestamp': must be real number, not NoneType"),
    # list of lists of f32
    ("face", "coordinates", [[1, 2], 3], TypeError, "argument 'coordinates': 'int' object cannot be converted to 'Sequence'"),
    ("face", "coordinates", ["abcd"], TypeError, "argument 'coordinates': Can't extract `str` to `Vec`"),
    ("face", "coordinates", "abcd", TypeError, "argument 'coordinates': Can't extract `str` to `Vec`"),
    # dict of str to SignalInput
    ("input", "signals", [], TypeError, "argument 'signals': 'list' object cannot be converted to 'dict'"),
    ("input", "signals", {"ppg": [1.0]}, TypeError, "argument 'signals': 'list' object cannot be converted to 'SignalInput'"),
    ("input", "signals", {1: oc.SignalInput([], [])}, TypeError, "argument 'signals': 'int' object cannot be converted to 'str'"),
    ("input", "signals", {"\udc00": oc.SignalInput([], [])}, UnicodeEncodeError, None),
    # record classes
    ("meta", "roi", (0, 0, 1, 1), TypeError, "argument 'roi': 'tuple' object cannot be converted to 'Rect'"),
    ("meta", "roi", None, TypeError, "argument 'roi': 'NoneType' object cannot be converted to 'Rect'"),
    ("input", "face", oc.SignalInput([], []), TypeError, "argument 'face': 'SignalInput' object cannot be converted to 'FaceInput'"),
    ("action", "action", oc.InferenceMode.Stream, TypeError, "argument 'action': 'InferenceMode' object cannot be converted to 'BufferActionType'"),
    ("action", "action", 0, TypeError, "argument 'action': 'int' object cannot be converted to 'BufferActionType'"),
    ("action", "roi", [0, 0, 1, 1], TypeError, "argument 'roi': 'list' object cannot be converted to 'Rect'"),
    # optional T
    ("info", "min_value", "1", TypeError, "argument 'min_value': must be real number, not str"),
    ("action", "matched_id", 3, TypeError, "argument 'matched_id': 'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize(
    "name,attr,value,exc,text", BAD_VALUES, ids=[f"{n}.{a}-{i}" for i, (n, a, *_) in enumerate(BAD_VALUES)]
)
def test_bad_attribute_values(name, attr, value, exc, text):
    obj = target(name)
    before = getattr(obj, attr)
    with pytest.raises(BaseException) as info:
        setattr(obj, attr, value)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    if exc is TypeError:
        assert str(info.value).startswith(f"argument '{attr}': ")
    else:
        # Only TypeErrors are wrapped.
        assert not str(info.value).startswith("argument")
    after = getattr(obj, attr)
    # The attribute keeps its old value.
    assert type(after) is type(before)
    if isinstance(before, (oc.Rect, oc.BufferActionType)) or before is None:
        assert repr(after) == repr(before) or after == before
    else:
        assert after == before


def test_wrapping_carries_the_cause():
    r = oc.Rect(1, 2, 3, 4)
    with pytest.raises(TypeError) as info:
        r.x = FloatRaisingWithCause()
    assert str(info.value) == "argument 'x': inner problem"
    assert isinstance(info.value.__cause__, KeyError)
    assert info.value.__cause__.args == ("root",)
    with pytest.raises(TypeError) as info:
        r.x = "a"
    assert info.value.__cause__ is None


def test_constructor_arguments_are_wrapped_under_their_names():
    with pytest.raises(TypeError, match="^argument 'data': Can't extract `str` to `Vec`$"):
        oc.SignalInput("abc", [1.0])
    with pytest.raises(TypeError, match="^argument 'supported_vitals': Can't extract `str` to `Vec`$"):
        oc.SessionConfig("m", "heart_rate", 30, 40, 4, "face")
    with pytest.raises(
        TypeError, match="^argument 'signals': 'list' object cannot be converted to 'SignalInput'$"
    ):
        oc.SessionInput(None, {"ppg": [1.0]}, [])
    with pytest.raises(
        TypeError,
        match="^argument 'config': 'SessionConfig' object cannot be converted to 'BufferConfig'$",
    ):
        oc.BufferPlanner(cfg())
    with pytest.raises(
        TypeError, match="^argument 'config': 'BufferConfig' object cannot be converted to 'SessionConfig'$"
    ):
        oc.Session(oc.compute_buffer_config(cfg()))
    # Conversion runs in parameter order: the first bad argument is reported.
    with pytest.raises(TypeError, match="^argument 'y': "):
        oc.Rect(1, "b", "c", 4)
    with pytest.raises(OverflowError):
        oc.BufferMetadata("b", oc.Rect(0, 0, 1, 1), 2**32, "x", 0.0)


ACCEPTED_NUMBERS = [
    1,
    True,
    2.5,
    np.float32(2.5),
    np.float64(2.5),
    np.int32(3),
    decimal.Decimal("2.5"),
    fractions.Fraction(5, 2),
    Indexable(3),
    Floatable(2.5),
    math.nan,
    -math.inf,
]


@pytest.mark.parametrize("value", ACCEPTED_NUMBERS, ids=repr)
def test_float_conversion_accepts_what_python_accepts(value):
    r = oc.Rect(value, value, value, value)
    expected = f32(float(value.__index__() if isinstance(value, Indexable) else value))
    for got in (r.x, r.y, r.width, r.height):
        assert type(got) is float
        assert got == expected or (math.isnan(got) and math.isnan(expected))
    m = oc.BufferMetadata("b", r, 0, value, value)
    f64 = float(value.__index__() if isinstance(value, Indexable) else value)
    assert m.created_at == f64 or (math.isnan(f64) and math.isnan(m.created_at))


def test_f32_rounds_and_f64_does_not():
    m = oc.BufferMetadata("b", oc.Rect(0.1, 0, 0, 0), 0, 0.1, 1e300)
    assert m.roi.x == f32(0.1) != 0.1
    assert m.created_at == 0.1
    assert m.last_seen == 1e300
    assert oc.Rect(1e300, 0, 0, 0).x == math.inf


@pytest.mark.parametrize(
    "value,expected",
    [(0, 0), (True, 1), (2**64 - 1, 2**64 - 1), (np.uint64(2**64 - 1), 2**64 - 1), (Indexable(7), 7)],
    ids=repr,
)
def test_unsigned_conversion_accepts_index(value, expected):
    c = cfg(input_size=value)
    assert c.input_size == expected and type(c.input_size) is int
    if expected <= 2**32 - 1:
        m = oc.BufferMetadata("b", oc.Rect(0, 0, 0, 0), value, 0, 0)
        assert m.count == expected


def test_u32_upper_bound():
    m = oc.BufferMetadata("b", oc.Rect(0, 0, 0, 0), 2**32 - 1, 0, 0)
    assert m.count == 4294967295


@pytest.mark.parametrize(
    "value,expected", [(True, True), (False, False), (None, None), (np.bool_(True), True), (np.bool_(False), False)]
)
def test_bool_conversion(value, expected):
    c = cfg(estimate_rolling_vitals=value)
    assert c.estimate_rolling_vitals is expected


def test_str_subclass_and_unicode_text():
    class Name(str):
        pass

    c = cfg(model_name=Name("modèle ❤️"), supported_vitals=[Name("hr")])
    assert c.model_name == "modèle ❤️" and type(c.model_name) is str
    assert c.supported_vitals == ["hr"]


@pytest.mark.parametrize(
    "value",
    [
        [1, 2.5, True],
        (1, 2.5, True),
        range(3),
        np.array([0.0, 1.0, 2.0]),
        np.array([1, 2, 3], dtype=np.int16),
        np.array([0.5, 1.5], dtype=np.float32),
        b"\x01\x02",
        collections.deque([1.0, 2.0]),
        np.array([0.1, -0.0, np.nan, -np.inf, 3.4e39, 1e-46]),
        np.arange(10, dtype=np.float32)[::3],
        np.linspace(0.1, 0.9, 5)[::-1],
        np.array([0.1, 0.2], dtype=">f4"),
        np.array([0.1, 0.2], dtype=">f8"),
        np.array([0.1, 0.2], dtype=np.float16),
        np.zeros(0, np.float32),
        np.zeros((3, 2), np.float32)[:, 1],
    ],
    ids=["list", "tuple", "range", "float64", "int16", "float32", "bytes", "deque",
         "float64-special", "float32-strided", "float64-reversed", "big-endian-f32",
         "big-endian-f64", "float16", "empty", "column"],
)
def test_sequences_are_read_item_by_item(value):
    s = oc.SignalInput(value, value)
    expected = [f32(float(v)) for v in value]
    # Bit for bit: NaN, infinities and the sign of zero included.
    assert np.array(s.data).tobytes() == np.array(expected, dtype=float).tobytes()
    assert np.array(s.confidence).tobytes() == np.array(expected, dtype=float).tobytes()
    assert type(s.data) is list and all(type(v) is float for v in s.data)


@pytest.mark.parametrize(
    "array",
    [
        np.arange(12, dtype=np.float32).reshape(3, 4) / 7,
        np.arange(12, dtype=np.float64).reshape(3, 4) / 7,
        np.asfortranarray(np.arange(12, dtype=np.float64).reshape(3, 4) / 7),
        (np.arange(12, dtype=np.float32).reshape(4, 3) / 7).T,
        (np.arange(24, dtype=np.float64).reshape(4, 6) / 7)[::2, 1::2],
        np.zeros((2, 0), np.float32),
        np.arange(8, dtype=np.int32).reshape(2, 4),
        np.arange(8, dtype=">f4").reshape(2, 4),
    ],
    ids=["float32", "float64", "fortran", "transposed", "sliced", "no-columns", "int32",
         "big-endian"],
)
def test_array_rows_and_timestamps_read_as_their_items(array):
    # Whatever the layout and dtype, an array reads as iterating it gives.
    f = oc.FaceInput(array, array[:, 0] if array.shape[1] else [])
    assert f.coordinates == [[f32(float(v)) for v in row] for row in array]
    column = array[:, 0] if array.shape[1] else array[:, :0].ravel()
    inp = oc.SessionInput(None, {}, column)
    assert inp.timestamp == [float(v) for v in column]


def test_a_list_changed_while_it_is_read_is_read_as_its_iterator_reads_it():
    class Growing:
        def __init__(self, values, value):
            self.values, self.value = values, value

        def __float__(self):
            self.values.append(9.0)
            del self.values[0]
            return self.value

    class Subclass(list):
        pass

    got = []
    for kind in (list, Subclass):
        values = kind([1.0, 2.0])
        values.insert(1, Growing(values, 5.0))
        got.append(oc.SignalInput(values, []).data)
    # The subclass is read through its iterator, the exact list by index:
    # after 1.0 the list is [Growing, 2.0, 9.0], so index 2 holds 9.0.
    assert got[0] == got[1] == [1.0, 5.0, 9.0]


def test_numpy_inputs_for_records():
    s = oc.SignalInput(np.array([0.0, 1.0, 2.0]), (1, 1, 1))
    assert s.data == [0.0, 1.0, 2.0]
    assert s.confidence == [1.0, 1.0, 1.0]
    f = oc.FaceInput(np.arange(8, dtype=np.float64).reshape(2, 4), np.ones(2))
    assert f.coordinates == [[0.0, 1.0, 2.0, 3.0], [4.0, 5.0, 6.0, 7.0]]
    # Inner rows are not checked for a common length.
    ragged = oc.FaceInput([[1], [], [1, 2, 3, 4, 5]], [])
    assert ragged.coordinates == [[1.0], [], [1.0, 2.0, 3.0, 4.0, 5.0]]
    inp = oc.SessionInput(None, {}, np.linspace(0.0, 1.0, 3))
    assert inp.timestamp == [0.0, 0.5, 1.0]


def test_dict_subclasses_are_accepted():
    od = collections.OrderedDict(ppg=oc.SignalInput([1.0], [1.0]))
    dd = collections.defaultdict(lambda: None, {"resp": oc.SignalInput([2.0], [1.0])})
    assert list(oc.SessionInput(None, od, [0.0]).signals) == ["ppg"]
    assert list(oc.SessionInput(None, dd, [0.0]).signals) == ["resp"]


# ---------------------------------------------------------------------------
# Argument forms
# ---------------------------------------------------------------------------

WAVEFORM_MODE_ERRORS = [
    ("incremental", "Invalid WaveformMode string"),
    ("GLOBAL", "Invalid WaveformMode string"),
    ("Windowed", "Invalid WaveformMode string"),
    ("", "Invalid WaveformMode string"),
    ("\ud800", "Invalid WaveformMode string"),
    (["Windowed", 10], "WaveformMode must be a string or ('Windowed', seconds)"),
    (("Windowed",), "WaveformMode must be a string or ('Windowed', seconds)"),
    (("Windowed", 1, 2), "WaveformMode must be a string or ('Windowed', seconds)"),
    (("Windowed", "10"), "WaveformMode must be a string or ('Windowed', seconds)"),
    ((1, 10), "WaveformMode must be a string or ('Windowed', seconds)"),
    (None, "WaveformMode must be a string or ('Windowed', seconds)"),
    (3, "WaveformMode must be a string or ('Windowed', seconds)"),
    (("windowed", 10), "Invalid WaveformMode tuple"),
    (("Global", 0), "Invalid WaveformMode tuple"),
]


@pytest.mark.parametrize("mode,message", WAVEFORM_MODE_ERRORS, ids=repr)
def test_waveform_mode_errors(mode, message):
    session = oc.Session(cfg())
    with pytest.raises(ValueError) as info:
        session.process(EMPTY_INPUT, mode)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    # Nothing was stored: an Incremental call sees an empty session.
    assert session.process(EMPTY_INPUT, "Incremental").face is None


class NamedPair(tuple):
    pass


@pytest.mark.parametrize(
    "mode",
    ["Incremental", "Global", ("Windowed", 10), ("Windowed", 2.5), ("Windowed", -1),
     ("Windowed", math.nan), ("Windowed", np.float32(1)), NamedPair(("Windowed", 1))],
    ids=repr,
)
def test_waveform_modes_accepted(mode):
    session = oc.Session(cfg())
    batch = oc.SessionInput(None, {}, [0.0, 1 / 30])
    result = session.process(batch, mode)
    assert isinstance(result, oc.SessionResult)


def test_windowed_seconds_reach_the_session():
    session = oc.Session(cfg())
    times = [i / 30 for i in range(90)]
    session.process(oc.SessionInput(None, {}, times), "Global")
    # 2 s at 30 fps: the last 60 frames; a negative window returns nothing.
    assert session.process(EMPTY_INPUT, ("Windowed", 2.0)).timestamp == times[-60:]
    assert session.process(EMPTY_INPUT, ("Windowed", -1)).timestamp == []
    assert session.process(EMPTY_INPUT, ("Windowed", 100.0)).timestamp == times


FACE = oc.Rect(100, 100, 100, 100)


@pytest.mark.parametrize(
    "kwargs,exc,message",
    [
        ({"method": "Face"}, ValueError, "Invalid RoiMethod string"),
        ({"method": "upper-body"}, ValueError, "Invalid RoiMethod string"),
        ({"method": [0.1, 0.2, 0.1, 0.3]}, ValueError, "RoiMethod must be a string or tuple(l,t,r,b)"),
        ({"method": (0.1, 0.2, 0.1)}, ValueError, "RoiMethod must be a string or tuple(l,t,r,b)"),
        ({"method": (0.1, 0.2, 0.1, "x")}, ValueError, "RoiMethod must be a string or tuple(l,t,r,b)"),
        ({"method": None}, ValueError, "RoiMethod must be a string or tuple(l,t,r,b)"),
        ({"method": "face", "detector": None}, ValueError, "FaceDetector must be a string"),
        ({"method": "face", "detector": 1}, ValueError, "FaceDetector must be a string"),
        ({"method": "face", "detector": "apple"}, ValueError, "Invalid FaceDetector string"),
        ({"method": "face", "detector": " default"}, ValueError, "Invalid FaceDetector string"),
        ({"method": "face", "container": (640, 480, 3)}, ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        ({"method": "face", "container": ()}, ValueError,
         "expected tuple of length 2, but got tuple of length 0"),
        ({"method": "face", "container": [640, 480]}, TypeError,
         "argument 'container': 'list' object cannot be converted to 'tuple'"),
        ({"method": "face", "container": (640, "480")}, TypeError,
         "argument 'container': must be real number, not str"),
        ({"method": "face", "force_even": 1}, TypeError,
         "argument 'force_even': 'int' object cannot be converted to 'bool'"),
        ({"method": "face", "force_even": None}, TypeError,
         "argument 'force_even': 'NoneType' object cannot be converted to 'bool'"),
    ],
    ids=repr,
)
def test_calculate_roi_argument_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        oc.calculate_roi(FACE, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_calculate_roi_face_must_be_a_rect():
    with pytest.raises(TypeError, match=r"^argument 'face': 'tuple' object cannot be converted to 'Rect'$"):
        oc.calculate_roi((0, 0, 100, 100), "face")
    # The face is converted before the method.
    with pytest.raises(TypeError):
        oc.calculate_roi(None, "nonsense")


def box(r):
    return (r.x, r.y, r.width, r.height)


def roi_oracle(face, offsets, detector_offsets=None):
    """The side-offset rule in f32 arithmetic (l*w and t*h computed once)."""
    x, y, w, h = (np.float32(v) for v in face)

    def apply(x, y, w, h, sides):
        l, t, r, b = (np.float32(v) for v in sides)
        lw = l * w
        th = t * h
        return x - lw, y - th, (w + lw) + r * w, (h + th) + b * h

    if detector_offsets is not None:
        x, y, w, h = apply(x, y, w, h, detector_offsets)
    return tuple(float(v) for v in apply(x, y, w, h, offsets))


METHOD_OFFSETS = {
    "face": (-0.2, -0.1, -0.2, -0.1),
    "forehead": (-0.35, -0.15, -0.35, -0.75),
    "upper_body": (0.25, 0.2, 0.25, 0.4),
    "upper_body_cropped": (0.19, 0.1455, 0.19, 0.2769),
}
APPLE = (-0.05, 0.1, -0.05, 0.25)


@pytest.mark.parametrize("method", sorted(METHOD_OFFSETS))
@pytest.mark.parametrize("detector", [None, "default", "Default", "vision", "VISION", "applevision", "Apple_Vision"])
def test_calculate_roi_methods_and_detectors(method, detector):
    face = (37.5, 12.25, 101.0, 133.0)
    kwargs = {} if detector is None else {"detector": detector}
    got = box(oc.calculate_roi(oc.Rect(*face), method, **kwargs))
    apple = detector is not None and detector.lower() != "default"
    assert got == roi_oracle(face, METHOD_OFFSETS[method], APPLE if apple else None)


def test_calculate_roi_examples():
    assert box(oc.calculate_roi(FACE, "face")) == (120.0, 110.0, 60.0, 80.0)
    assert box(oc.calculate_roi(FACE, "face", container=(150, 150))) == (120.0, 110.0, 30.0, 40.0)
    # None and omission do not clip; a tuple subclass clips.
    assert box(oc.calculate_roi(FACE, "face", container=None)) == (120.0, 110.0, 60.0, 80.0)
    assert box(oc.calculate_roi(FACE, "face", container=NamedPair((150, 150)))) == (120.0, 110.0, 30.0, 40.0)
    assert box(oc.calculate_roi(oc.Rect(0, 0, 100, 100), "forehead")) == roi_oracle(
        (0, 0, 100, 100), METHOD_OFFSETS["forehead"]
    )
    assert box(oc.calculate_roi(oc.Rect(0, 0, 100, 100), (0, 0, 0, 0), "vision")) == (5.0, -10.0, 90.0, 135.0)
    assert box(oc.calculate_roi(FACE, (0, 0, 0, 0))) == (100.0, 100.0, 100.0, 100.0)
    assert box(oc.calculate_roi(FACE, (0.1, 0.2, 0.1, 0.3))) == roi_oracle(
        (100, 100, 100, 100), (0.1, 0.2, 0.1, 0.3)
    )
    # UpperBody at the top-left corner: negative without a container, clipped with one.
    corner = oc.Rect(0, 0, 100, 100)
    x, y, w, h = box(oc.calculate_roi(corner, "upper_body"))
    assert (x, y, w, h) == (-25.0, -20.0, 150.0, 160.0)
    assert box(oc.calculate_roi(corner, "upper_body", container=(640, 480))) == (0.0, 0.0, 125.0, 140.0)
    # A region entirely outside the container gets a zero size.
    assert box(oc.calculate_roi(oc.Rect(1000, 1000, 10, 10), "face", container=(640, 480))) == (1002.0, 1001.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "face,method,expected",
    [
        ((0, 0, 61.4, 10), (0, 0, 0, 0), (0.0, 0.0, 60.0, 10.0)),
        ((0, 0, 62.5, 1.2), (0, 0, 0, 0), (0.0, 0.0, 62.0, 0.0)),
        ((0, 0, 0.4, 3), (0, 0, 0, 0), (0.0, 0.0, 0.0, 2.0)),
        ((10.5, -10.5, 4, 4), (0, 0, 0, 0), (11.0, -11.0, 4.0, 4.0)),
        # Negative widths without clipping: odd becomes 0, even is kept.
        ((0, 0, 15, 10), (-0.6, 0, -0.6, 0), (9.0, 0.0, 0.0, 10.0)),
        ((0, 0, 10, 10), (-0.6, 0, -0.6, 0), (6.0, 0.0, -2.0, 10.0)),
    ],
)
def test_calculate_roi_force_even(face, method, expected):
    assert box(oc.calculate_roi(oc.Rect(*face), method, force_even=True)) == expected
    assert box(oc.calculate_roi(oc.Rect(*face), method, force_even=np.bool_(True))) == expected


def test_get_vital_info():
    info = oc.get_vital_info("hr")
    assert isinstance(info, oc.VitalInfo)
    assert (info.id, info.display_name, info.short_name, info.unit, info.color, info.emoji) == (
        "heart_rate",
        "Heart Rate",
        "HR",
        "bpm",
        "#E62100",
        "\u2764\ufe0f",
    )
    assert (info.min_value, info.max_value, info.min_window_seconds, info.preferred_window_seconds) == (
        40.0,
        220.0,
        5.0,
        10.0,
    )
    ppg = oc.get_vital_info("ppg")
    assert ppg.id == "ppg_waveform"
    assert (ppg.min_value, ppg.max_value, ppg.min_window_seconds, ppg.preferred_window_seconds) == (
        None,
        None,
        None,
        None,
    )
    assert oc.get_vital_info("systolic").id == "sbp"
    for unknown in ("HR", "", "x", "heart_rate" * 3):
        assert oc.get_vital_info(unknown) is None
    with pytest.raises(TypeError, match="^argument 'vital_id': 'int' object cannot be converted to 'str'$"):
        oc.get_vital_info(1)
    with pytest.raises(UnicodeEncodeError):
        oc.get_vital_info("\ud800")


def test_compute_buffer_config_argument():
    with pytest.raises(
        TypeError,
        match="^argument 'config': 'BufferConfig' object cannot be converted to 'SessionConfig'$",
    ):
        oc.compute_buffer_config(oc.compute_buffer_config(cfg()))
    assert isinstance(oc.compute_buffer_config(config=cfg()), oc.BufferConfig)


@pytest.mark.parametrize(
    "call,name",
    [
        (lambda p: p.poll([], 0.0, "Stream", False, False), "mode"),
        (lambda p: p.poll([], 0.0, 0, False, False), "mode"),
        (lambda p: p.poll([], 0.0, oc.BufferActionType.Create, False, False), "mode"),
        (lambda p: p.poll([RECT], 0.0, oc.InferenceMode.Stream, False, False), "active_buffers"),
        (lambda p: p.poll("ab", 0.0, oc.InferenceMode.Stream, False, False), "active_buffers"),
        (lambda p: p.poll([], "0", oc.InferenceMode.Stream, False, False), "current_time"),
        (lambda p: p.poll([], 0.0, oc.InferenceMode.Stream, 0, False), "has_state"),
        (lambda p: p.poll([], 0.0, oc.InferenceMode.Stream, False, None), "flush"),
        (lambda p: p.evaluate_target((0, 0, 1, 1), 0.0, []), "target_roi"),
        (lambda p: p.evaluate_target(RECT, None, []), "timestamp"),
        (lambda p: p.evaluate_target(RECT, 0.0, [RECT]), "active_buffers"),
        (lambda p: p.evaluate_target(RECT, 0.0, None), "active_buffers"),
    ],
)
def test_planner_argument_errors(call, name):
    with pytest.raises(TypeError) as info:
        call(PLANNER)
    assert str(info.value).startswith(f"argument '{name}': ")


def test_planner_mode_error_text():
    with pytest.raises(TypeError) as info:
        PLANNER.poll([], 0.0, "Stream", False, False)
    assert str(info.value) == "argument 'mode': 'str' object cannot be converted to 'InferenceMode'"
    with pytest.raises(TypeError) as info:
        PLANNER.evaluate_target(RECT, 0.0, [RECT])
    assert str(info.value) == (
        "argument 'active_buffers': 'Rect' object cannot be converted to 'BufferMetadata'"
    )


def test_process_input_must_be_a_session_input():
    with pytest.raises(TypeError) as info:
        SESSION.process(oc.SignalInput([], []), "Global")
    assert str(info.value) == "argument 'input': 'SignalInput' object cannot be converted to 'SessionInput'"
    # The input is converted before the mode.
    with pytest.raises(TypeError):
        SESSION.process(None, "bad mode")
