"""The module and its classes: registration, documentation, text forms,
attribute access, copy semantics and the enumeration rules."""

import gc
import math
import subprocess
import sys
import types
import weakref
from decimal import ROUND_HALF_EVEN, Decimal

import numpy as np
import pytest

import orvane_core as oc

ALL_NAMES = [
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
CLASS_NAMES = ALL_NAMES[:19]
FUNCTION_NAMES = ALL_NAMES[19:]

# Class: (text signature or None, docstring).
CLASS_DOCS = {
    "Rect": ("(x, y, width, height)", "A simple bounding box definition."),
    "FaceInput": (
        "(coordinates, confidence)",
        "Input payload representing tracked face bounding boxes over a sequence of frames.",
    ),
    "SignalInput": (
        "(data, confidence)",
        "A generic wrapper for a single physical signal and its corresponding confidence array.",
    ),
    "SessionInput": (
        "(face, signals, timestamp)",
        "The core batch input object submitted to the session engine for processing.",
    ),
    "SessionConfig": (
        "(model_name, supported_vitals, fps_target, input_size, n_inputs, roi_method, "
        "return_waveforms=None, estimate_rolling_vitals=None)",
        "Configuration for initializing a Orvane session.",
    ),
    "BufferMetadata": (
        "(id, roi, count, created_at, last_seen)",
        "Identifiable state metadata attached to a specific processing buffer.",
    ),
    "Session": (
        "(config)",
        "A thread-safe, stateful session object for processing continuous frame data "
        "natively across FFI and Wasm.",
    ),
    "BufferPlanner": (
        "(config)",
        "Manages the tracking, matching, and lifecycle of video frame buffers across a session.",
    ),
    "BufferConfig": (None, "Capacity constraints and threshold configuration for buffers."),
    "BufferAction": (None, "The concrete instruction resulting from evaluating a target."),
    "InferenceCommand": (
        None,
        "Command returned by the BufferPlanner indicating how many frames to extract.",
    ),
    "ExecutionPlan": (
        None,
        "Aggregated output from the BufferPlanner dictating next steps for all buffers.",
    ),
    "VitalInfo": (None, "Extracted UI/display properties for a specific vital sign."),
    "WaveformResult": (None, "Derived continuous waveform data alongside unit metadata."),
    "VitalResult": (None, "Derived scalar physiological value."),
    "FaceResult": (None, "Filtered/smoothed output face coordinates."),
    "SessionResult": (None, "The final payload aggregated from a session processing tick."),
    "InferenceMode": (None, "Operational paradigm dictating buffer fill limits."),
    "BufferActionType": (None, "Action to be taken on a target ROI after evaluation."),
}

CALLABLE_SIGNATURES = {
    "Session.process": "($self, input, mode)",
    "Session.reset": "($self)",
    "BufferPlanner.evaluate_target": "($self, target_roi, timestamp, active_buffers)",
    "BufferPlanner.poll": "($self, active_buffers, current_time, mode, has_state, flush)",
    "estimate_heart_rate": "(signal, fs)",
    "estimate_respiratory_rate": "(signal, fs)",
    "estimate_rate_from_detections": "(sequences, fs, timestamps=None, confidence=None)",
    "estimate_rolling_rate_from_detections": (
        "(sequences, fs, vital_name, total_frames, timestamps=None, confidence=None)"
    ),
    "estimate_hrv_metric": "(signal, fs, metric_name, confidence, rate_hint=None)",
    "estimate_hrv_metric_from_detections": (
        "(sequences, fs, metric_name, timestamps=None, confidence=None)"
    ),
    "estimate_rolling_hrv_metric_from_detections": (
        "(sequences, fs, metric_name, total_frames, timestamps=None, confidence=None)"
    ),
    "find_peaks": (
        "(signal, fs, refine, rate_hint=None, min_rate=40.0, max_rate=220.0, "
        "detection_threshold=0.45, window_cycles=2.5, max_rate_change=1.0)"
    ),
    "calculate_roi": "(face, method, detector=..., container=None, force_even=False)",
    "get_vital_info": "(vital_id)",
    "compute_buffer_config": "(config)",
    "detrend_lambda_for_cutoff": "(fs, cutoff)",
    "moving_average_window_for_cutoff": "(fs, cutoff_hz, force_odd)",
}

NO_CONSTRUCTOR = [name for name, (sig, _) in CLASS_DOCS.items() if sig is None]


def resolve(dotted):
    obj = oc
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


def sample_instances():
    """One instance of every class."""
    cfg = oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face")
    plan_cfg = oc.compute_buffer_config(cfg)
    planner = oc.BufferPlanner(plan_cfg)
    rect = oc.Rect(1, 2, 3, 4)
    buf = oc.BufferMetadata("a", rect, 400, 1.0, 1.0)
    plan = planner.poll([buf], 1.0, oc.InferenceMode.Stream, False, False)
    session = oc.Session(cfg)
    result = session.process(
        oc.SessionInput(
            oc.FaceInput([[0, 0, 1, 1]], [1.0]),
            {"ppg": oc.SignalInput([0.0], [1.0])},
            [0.0],
        ),
        "Incremental",
    )
    return [
        session,
        cfg,
        oc.SessionInput(None, {}, []),
        oc.SignalInput([], []),
        oc.FaceInput([], []),
        result,
        oc.get_vital_info("hr"),
        plan_cfg,
        planner.evaluate_target(rect, 0.0, []),
        buf,
        plan,
        plan.command,
        rect,
        oc.InferenceMode.File,
        oc.BufferActionType.Create,
        planner,
        result.face,
    ]


class TestModule:
    def test_all_lists_the_names_in_registration_order(self):
        assert oc.__all__ == ALL_NAMES
        for name in ALL_NAMES:
            assert hasattr(oc, name)

    def test_docstring_is_empty_and_nothing_else_is_exported(self):
        assert oc.__doc__ == ""
        extra = {n for n in dir(oc) if not n.startswith("__")} - set(ALL_NAMES)
        assert extra == set()

    def test_functions_are_builtins_bound_to_the_module(self):
        for name in FUNCTION_NAMES:
            fn = getattr(oc, name)
            assert isinstance(fn, types.BuiltinFunctionType)
            assert fn.__module__ == "orvane_core"
            assert fn.__doc__ is None  # signature only, no docstring

    def test_imports_and_runs_without_numpy(self):
        code = (
            "import sys\n"
            "sys.modules['numpy'] = None  # any import of numpy fails\n"
            "import orvane_core as oc\n"
            "s = oc.Session(oc.SessionConfig('m', ['hr'], 30, 40, 4, 'face'))\n"
            "r = s.process(oc.SessionInput(None, {'ppg': oc.SignalInput([1.0], [1.0])}, [0.0]),"
            " 'Global')\n"
            "print(r.timestamp, oc.Rect(1, 2, 3, 4))\n"
        )
        out = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout
        assert out == "[0.0] Rect(x=1.00, y=2.00, w=3.00, h=4.00)\n"

    def test_second_initialisation_raises_import_error(self):
        code = (
            "import sys, orvane_core\n"
            "del sys.modules['orvane_core']\n"
            "try:\n"
            "    import orvane_core\n"
            "except ImportError as e:\n"
            "    print('ImportError', e)\n"
        )
        out = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout
        assert out.startswith("ImportError")
        assert "once per process" in out


class TestClassProperties:
    @pytest.mark.parametrize("name", CLASS_NAMES)
    def test_documentation(self, name):
        cls = getattr(oc, name)
        sig, doc = CLASS_DOCS[name]
        assert cls.__doc__ == doc
        assert cls.__text_signature__ == sig

    @pytest.mark.parametrize("dotted,sig", sorted(CALLABLE_SIGNATURES.items()))
    def test_callable_text_signatures(self, dotted, sig):
        fn = resolve(dotted)
        assert fn.__text_signature__ == sig
        assert fn.__doc__ is None  # the signature alone, no docstring

    @pytest.mark.parametrize("name", CLASS_NAMES)
    def test_attributes_have_no_docstrings(self, name):
        cls = getattr(oc, name)
        for attr, descriptor in vars(cls).items():
            if type(descriptor).__name__ == "getset_descriptor" and not attr.startswith("__"):
                assert descriptor.__doc__ is None

    @pytest.mark.parametrize("name", CLASS_NAMES)
    def test_bare_name_in_builtins(self, name):
        cls = getattr(oc, name)
        assert cls.__module__ == "builtins"
        assert cls.__name__ == name
        assert cls.__qualname__ == name
        assert repr(cls) == f"<class '{name}'>"

    @pytest.mark.parametrize("name", CLASS_NAMES)
    def test_cannot_be_subclassed(self, name):
        with pytest.raises(TypeError):
            type("Sub", (getattr(oc, name),), {})

    @pytest.mark.parametrize("name", NO_CONSTRUCTOR)
    def test_classes_without_constructor(self, name):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            getattr(oc, name)()

    def test_instances_have_no_dict_no_weakref_and_no_gc(self):
        for obj in sample_instances():
            assert obj is not None
            assert not hasattr(obj, "__dict__")
            with pytest.raises(TypeError):
                weakref.ref(obj)
            assert not gc.is_tracked(obj)
            with pytest.raises(AttributeError):
                obj.not_an_attribute = 1

    def test_records_compare_and_hash_by_identity(self):
        a = oc.Rect(1, 2, 3, 4)
        b = oc.Rect(1, 2, 3, 4)
        assert (a == b) is False
        assert a != b
        assert a == a
        assert hash(a) != hash(b)
        assert len({a, b, a}) == 2
        with pytest.raises(TypeError):
            a < b  # noqa: B015

    def test_default_representation_for_other_classes(self):
        for obj in sample_instances():
            if isinstance(obj, (oc.Rect, oc.VitalInfo, oc.InferenceMode, oc.BufferActionType)):
                continue
            name = type(obj).__name__
            assert repr(obj).startswith(f"<{name} object at 0x")
            assert str(obj) == repr(obj)


class TestRectText:
    @pytest.mark.parametrize(
        "values,text",
        [
            ((1, 2.5, 3, 4), "Rect(x=1.00, y=2.50, w=3.00, h=4.00)"),
            # The f32 value nearest 2.675 lies just below it.
            ((-0.004, 2.675, 0.5, 0.25), "Rect(x=-0.00, y=2.67, w=0.50, h=0.25)"),
            # Exact binary ties go to the even digit.
            ((0.125, 0.375, -0.125, 2.625), "Rect(x=0.12, y=0.38, w=-0.12, h=2.62)"),
            # As f32, 1.005 is 1.00499999523... (below the tie) and 0.995 is
            # 0.99500000476... (above it).
            ((1.005, 0.015625, 0.995, 0), "Rect(x=1.00, y=0.02, w=1.00, h=0.00)"),
            # 16777217 is not an f32; 1e10 is exact.
            ((16777217, 1e10, -1e-9, 0.5), "Rect(x=16777216.00, y=10000000000.00, w=-0.00, h=0.50)"),
            ((math.nan, math.inf, -math.inf, -math.nan), "Rect(x=NaN, y=inf, w=-inf, h=NaN)"),
            # Beyond the f32 range a double rounds to infinity.
            ((1e39, -1e39, 3.4028234663852886e38, 0), None),
        ],
    )
    def test_two_decimal_text(self, values, text):
        r = oc.Rect(*values)
        if text is None:
            assert math.isinf(r.x) and math.isinf(r.y)
            assert repr(r).startswith("Rect(x=inf, y=-inf, w=340282346638528859811704183484516925440.00")
        else:
            assert repr(r) == text
            assert str(r) == text

    def test_matches_exact_decimal_rounding(self):
        # Oracle: the exact decimal value of the f32, rounded half to even.
        rng = np.random.default_rng(7)
        values = np.concatenate(
            [
                rng.uniform(-1000, 1000, 400),
                rng.integers(-4000, 4000, 400) / 8.0 + 0.005,  # near two-decimal ties
                np.arange(-64, 64) / 8.0,  # exact ties at the third decimal
            ]
        ).astype(np.float32)
        for group in values.reshape(-1, 4):
            r = oc.Rect(*(float(v) for v in group))
            expected = ", ".join(
                f"{k}={Decimal(float(v)).quantize(Decimal('0.01'), ROUND_HALF_EVEN)}"
                for k, v in zip("xywh", group)
            )
            # Decimal writes a negative zero as "-0.00" too.
            assert repr(r) == f"Rect({expected})"

    def test_values_widen_exactly_from_f32(self):
        r = oc.Rect(0.1, 0, 0, 0)
        assert r.x == 0.10000000149011612
        assert r.x == float(np.float32(0.1))


class TestVitalInfoText:
    def test_text_form_uses_id_and_display_name(self):
        info = oc.get_vital_info("hr")
        assert repr(info) == "VitalInfo(id='heart_rate', name='Heart Rate')"
        assert str(info) == repr(info)

    def test_values_are_inserted_unescaped(self):
        info = oc.get_vital_info("hr")
        info.id = "it's"
        info.display_name = "a\nb"
        assert repr(info) == "VitalInfo(id='it's', name='a\nb')"


class TestAttributes:
    def test_read_write_round_trip(self):
        cfg = oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face")
        cfg.model_name = "other"
        cfg.supported_vitals = ("hr", "rr")
        cfg.return_waveforms = ["ppg"]
        cfg.fps_target = 25
        cfg.input_size = 2**64 - 1
        cfg.n_inputs = 0
        cfg.roi_method = "anything at all"
        cfg.estimate_rolling_vitals = False
        assert cfg.model_name == "other"
        assert cfg.supported_vitals == ["hr", "rr"]
        assert cfg.return_waveforms == ["ppg"]
        assert cfg.fps_target == 25.0 and isinstance(cfg.fps_target, float)
        assert cfg.input_size == 2**64 - 1
        assert cfg.n_inputs == 0
        assert cfg.roi_method == "anything at all"
        assert cfg.estimate_rolling_vitals is False
        cfg.return_waveforms = None
        cfg.estimate_rolling_vitals = None
        assert cfg.return_waveforms is None
        assert cfg.estimate_rolling_vitals is None

    def test_optional_attributes_accept_none(self):
        info = oc.get_vital_info("hr")
        assert info.min_value == 40.0
        info.min_value = None
        info.max_value = 2.5
        assert info.min_value is None
        assert info.max_value == 2.5
        config = oc.compute_buffer_config(oc.SessionConfig("m", [], 30, 40, 4, ""))
        planner = oc.BufferPlanner(config)
        empty = planner.poll([], 0.0, oc.InferenceMode.Stream, False, False)
        assert empty.command is None
        buffer = oc.BufferMetadata("b", oc.Rect(0, 0, 1, 1), 20, 0.0, 0.0)
        ready = planner.poll([buffer], 0.0, oc.InferenceMode.Stream, False, False)
        empty.command = ready.command
        assert empty.command.buffer_id == "b"
        empty.command = None
        assert empty.command is None

    @pytest.mark.parametrize(
        "factory,attr",
        [
            (lambda: oc.Rect(1, 2, 3, 4), "x"),
            (lambda: oc.SessionConfig("m", [], 30, 40, 4, ""), "return_waveforms"),
            (lambda: oc.SessionInput(None, {}, []), "face"),
            (lambda: oc.get_vital_info("hr"), "min_value"),
        ],
    )
    def test_deleting_a_read_write_attribute(self, factory, attr):
        obj = factory()
        before = getattr(obj, attr)
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(obj, attr)
        assert getattr(obj, attr) == before

    def test_output_records_are_read_only(self):
        session = oc.Session(oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face"))
        result = session.process(
            oc.SessionInput(oc.FaceInput([[0, 0, 1, 1]], [1.0]), {}, [0.0]), "Incremental"
        )
        for obj, attrs in [
            (result, ["timestamp", "face", "waveforms", "vitals", "rolling_vitals", "fps", "message"]),
            (result.face, ["coordinates", "confidence", "note"]),
        ]:
            for attr in attrs:
                with pytest.raises(AttributeError):
                    setattr(obj, attr, getattr(obj, attr))
                with pytest.raises(AttributeError):
                    delattr(obj, attr)

    def test_failed_write_keeps_the_old_value(self):
        cfg = oc.SessionConfig("m", ["a", "b"], 30, 40, 4, "face")
        with pytest.raises(TypeError):
            cfg.supported_vitals = ["ok", 3]
        assert cfg.supported_vitals == ["a", "b"]
        with pytest.raises(OverflowError):
            cfg.n_inputs = -1
        assert cfg.n_inputs == 4


class TestCopySemantics:
    def test_lists_read_are_new_objects(self):
        cfg = oc.SessionConfig("m", ["heart_rate"], 30, 40, 4, "face")
        vitals = cfg.supported_vitals
        vitals.append("x")
        assert cfg.supported_vitals == ["heart_rate"]
        assert cfg.supported_vitals is not cfg.supported_vitals

    def test_nested_records_are_copies(self):
        inp = oc.SessionInput(oc.FaceInput([[0, 0, 10, 10]], [0.9]), {}, [0.0])
        inp.face.confidence = [0.1]
        assert inp.face.confidence == [0.8999999761581421]
        face = inp.face
        face.confidence = [0.5]
        assert inp.face.confidence == [0.8999999761581421]
        inp.face = face
        assert inp.face.confidence == [0.5]
        face.confidence = [0.25]
        assert inp.face.confidence == [0.5]

    def test_dict_values_are_copies(self):
        sig = oc.SignalInput([1.0], [1.0])
        inp = oc.SessionInput(None, {"ppg": sig}, [0.0])
        sig.data = [2.0]
        assert inp.signals["ppg"].data == [1.0]
        signals = inp.signals
        signals["ppg"].data = [3.0]
        signals["other"] = sig
        assert list(inp.signals) == ["ppg"]
        assert inp.signals["ppg"].data == [1.0]

    def test_record_arguments_are_copied(self):
        rect = oc.Rect(1, 2, 3, 4)
        meta = oc.BufferMetadata("id", rect, 1, 0.0, 0.0)
        rect.x = 100
        assert meta.roi.x == 1.0
        meta.roi.x = 50
        assert meta.roi.x == 1.0

    def test_enumeration_reads_are_new_objects(self):
        planner = oc.BufferPlanner(oc.compute_buffer_config(oc.SessionConfig("m", [], 30, 40, 4, "")))
        action = planner.evaluate_target(oc.Rect(0, 0, 1, 1), 0.0, [])
        assert action.action == oc.BufferActionType.Create
        assert action.action is not oc.BufferActionType.Create
        action.action = oc.BufferActionType.Ignore
        assert action.action == oc.BufferActionType.Ignore
        assert action.roi.width == 1.0
        action.roi = None
        assert action.roi is None


class TestEnumerations:
    @pytest.mark.parametrize(
        "variant,value,text",
        [
            (oc.InferenceMode.Stream, 0, "InferenceMode.Stream"),
            (oc.InferenceMode.File, 1, "InferenceMode.File"),
            (oc.BufferActionType.Create, 0, "BufferActionType.Create"),
            (oc.BufferActionType.KeepAlive, 1, "BufferActionType.KeepAlive"),
            (oc.BufferActionType.Ignore, 2, "BufferActionType.Ignore"),
        ],
    )
    def test_values_and_text(self, variant, value, text):
        assert int(variant) == value
        assert repr(variant) == text
        assert str(variant) == text
        assert variant == value and value == variant
        assert variant != value + 1
        assert not (variant != value)

    class Indexable:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    class BadIndex:
        def __index__(self):
            raise ValueError("no")

    @pytest.mark.parametrize(
        "other,equal",
        [
            (1, True),
            (True, True),
            (False, False),
            (0, False),
            (np.int64(1), True),
            (np.uint8(1), True),
            (Indexable(1), True),
            (Indexable(5), False),
            (1.0, False),  # a float has no __index__
            ("File", False),
            (None, False),
            (2**70, False),  # does not fit in 64 bits
            (BadIndex(), False),
        ],
    )
    def test_equality_with_other_objects(self, other, equal):
        assert (oc.InferenceMode.File == other) is equal
        assert (oc.InferenceMode.File != other) is (not equal)

    def test_equality_between_variants(self):
        assert oc.InferenceMode.Stream == oc.InferenceMode.Stream
        assert oc.InferenceMode.Stream != oc.InferenceMode.File
        # Different classes fall back to identity although both values are 0.
        assert oc.InferenceMode.Stream != oc.BufferActionType.Create
        assert not (oc.InferenceMode.Stream == oc.BufferActionType.Create)

    @pytest.mark.parametrize(
        "other", [oc.InferenceMode.File, 1, 0.5, "x"], ids=["variant", "int", "float", "str"]
    )
    def test_ordering_is_unsupported(self, other):
        for op in ("__lt__", "__le__", "__gt__", "__ge__"):
            assert getattr(oc.InferenceMode.Stream, op)(other) is NotImplemented
        with pytest.raises(TypeError):
            oc.InferenceMode.Stream < other  # noqa: B015
        with pytest.raises(TypeError):
            oc.InferenceMode.Stream >= other  # noqa: B015

    def test_unhashable(self):
        for variant in (oc.BufferActionType.Create, oc.InferenceMode.Stream):
            with pytest.raises(TypeError):
                hash(variant)
            with pytest.raises(TypeError):
                {variant: 1}
        assert oc.InferenceMode.__hash__ is None

    def test_class_attributes_are_single_instances(self):
        assert oc.InferenceMode.File is oc.InferenceMode.File
        assert type(oc.InferenceMode.File) is oc.InferenceMode
        assert type(oc.BufferActionType.KeepAlive) is oc.BufferActionType
