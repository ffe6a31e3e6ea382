"""compute_buffer_config and the BufferPlanner through Python."""

import pytest

import orvane_core as oc

FIELDS = ("min_no_state", "min_with_state", "stream_max", "file_max", "overlap")


def session_config(input_size=40, n_inputs=4, **kwargs):
    return oc.SessionConfig("m", ["heart_rate"], 30.0, input_size, n_inputs, "face", **kwargs)


def values(bc):
    return tuple(getattr(bc, f) for f in FIELDS)


def buffer_config(*limits):
    """A BufferConfig with chosen values: computed, then assigned."""
    bc = oc.compute_buffer_config(session_config())
    for name, value in zip(FIELDS, limits):
        setattr(bc, name, value)
    return bc


def meta(id, count, created_at=0.0, last_seen=0.0, roi=(0, 0, 100, 100)):
    return oc.BufferMetadata(id, oc.Rect(*roi), count, created_at, last_seen)


STREAM = oc.InferenceMode.Stream
FILE = oc.InferenceMode.File


class TestComputeBufferConfig:
    @pytest.mark.parametrize(
        "input_size,file_max,stream_max",
        [
            (40, 900, 150),
            (64, 351, 150),
            (112, 114, 114),
            (128, 87, 87),
            (224, 28, 28),
            (1200, 1, 1),
            (1201, 0, 0),
            (0, 4294967295, 150),
        ],
    )
    def test_frame_limits_by_input_size(self, input_size, file_max, stream_max):
        bc = oc.compute_buffer_config(session_config(input_size=input_size))
        assert (bc.file_max, bc.stream_max) == (file_max, stream_max)

    @pytest.mark.parametrize(
        "n_inputs,expected",
        [(4, (16, 4, 3)), (20, (20, 20, 19)), (0, (16, 0, 0)), (2**32 + 5, (16, 5, 4))],
    )
    def test_thresholds_by_frame_count(self, n_inputs, expected):
        bc = oc.compute_buffer_config(session_config(n_inputs=n_inputs))
        assert (bc.min_no_state, bc.min_with_state, bc.overlap) == expected

    def test_example_and_unused_fields(self):
        base = values(oc.compute_buffer_config(session_config()))
        assert base == (16, 4, 150, 900, 3)
        other = oc.SessionConfig(
            "other", [], -1.0, 40, 4, "forehead", return_waveforms=["ppg"],
            estimate_rolling_vitals=True,
        )
        assert values(oc.compute_buffer_config(other)) == base

    def test_result_is_a_writable_copy(self):
        bc = oc.compute_buffer_config(session_config())
        bc.file_max = 7
        assert bc.file_max == 7
        assert oc.compute_buffer_config(session_config()).file_max == 900


class TestEvaluateTarget:
    def setup_method(self):
        self.planner = oc.BufferPlanner(buffer_config(16, 4, 150, 900, 3))

    def test_empty_list_creates(self):
        target = oc.Rect(5, 6, 7, 8)
        for empty in ([], ()):
            action = self.planner.evaluate_target(target, 1.0, empty)
            assert action.action == oc.BufferActionType.Create
            assert action.matched_id is None
            assert (action.roi.x, action.roi.y, action.roi.width, action.roi.height) == (5, 6, 7, 8)

    def test_identical_region_keeps_alive(self):
        action = self.planner.evaluate_target(
            oc.Rect(0, 0, 100, 100), 3.0, [meta("a", 1, last_seen=3.0)]
        )
        assert action.action == oc.BufferActionType.KeepAlive
        assert action.matched_id == "a"
        assert action.roi is None

    @pytest.mark.parametrize(
        "width,expected",
        # Against a 100 x 100 box at the origin a box of width w has IoU w / 100.
        [(60, oc.BufferActionType.KeepAlive), (59, oc.BufferActionType.Create)],
    )
    def test_iou_threshold_is_inclusive(self, width, expected):
        action = self.planner.evaluate_target(oc.Rect(0, 0, width, 100), 0.0, [meta("a", 1)])
        assert action.action == expected

    def test_first_of_equal_matches_wins_and_idle_buffers_are_skipped(self):
        buffers = [meta("idle", 1, last_seen=-5.001), meta("a", 1), meta("b", 1)]
        action = self.planner.evaluate_target(oc.Rect(0, 0, 100, 100), 0.0, buffers)
        assert action.matched_id == "a"
        only_idle = self.planner.evaluate_target(oc.Rect(0, 0, 100, 100), 0.0, buffers[:1])
        assert only_idle.action == oc.BufferActionType.Create
        # Exactly 5 s ago still takes part.
        edge = self.planner.evaluate_target(oc.Rect(0, 0, 100, 100), 5.0, [meta("e", 1)])
        assert edge.matched_id == "e"


class TestPoll:
    def setup_method(self):
        self.planner = oc.BufferPlanner(buffer_config(16, 4, 150, 900, 3))

    def test_no_buffers(self):
        for empty in ([], ()):
            plan = self.planner.poll(empty, 0.0, STREAM, False, False)
            assert plan.command is None
            assert plan.buffers_to_drop == []

    def test_idle_ready_buffer_is_dropped(self):
        plan = self.planner.poll([meta("a", 500, last_seen=0.0)], 10.0, STREAM, False, False)
        assert plan.command is None
        assert plan.buffers_to_drop == ["a"]

    def test_newest_ready_buffer_is_chosen_and_older_ones_dropped(self):
        buffers = [meta("old", 100, created_at=1.0), meta("new", 100, created_at=2.0)]
        plan = self.planner.poll(buffers, 0.0, STREAM, False, False)
        assert plan.command.buffer_id == "new"
        assert plan.buffers_to_drop == ["old"]

    @pytest.mark.parametrize(
        "limits,count,has_state,flush,take,keep",
        [
            ((16, 4, 150, 900, 3), 400, False, False, 150, 3),
            ((16, 4, 150, 900, 3), 400, False, True, 400, 3),
            ((16, 2, 150, 900, 3), 2, True, False, 2, 2),
        ],
    )
    def test_take_and_keep_counts(self, limits, count, has_state, flush, take, keep):
        planner = oc.BufferPlanner(buffer_config(*limits))
        plan = planner.poll([meta("a", count)], 0.0, STREAM, has_state, flush)
        cmd = plan.command
        assert isinstance(cmd, oc.InferenceCommand)
        assert (cmd.buffer_id, cmd.take_count, cmd.keep_count) == ("a", take, keep)

    @pytest.mark.parametrize(
        "count,mode,has_state,flush,ready",
        [
            (3, STREAM, True, False, False),
            (4, STREAM, True, False, True),
            (4, FILE, True, False, False),
            (4, FILE, True, True, True),
            (900, FILE, False, False, True),
            (15, STREAM, False, True, False),
            (15, FILE, False, True, False),
        ],
    )
    def test_readiness(self, count, mode, has_state, flush, ready):
        plan = self.planner.poll([meta("a", count)], 0.0, mode, has_state, flush)
        assert (plan.command is not None) is ready

    def test_idle_and_older_buffer_is_listed_once(self):
        buffers = [
            meta("idle_old", 0, created_at=0.0, last_seen=0.0),
            meta("older", 0, created_at=1.0, last_seen=9.0),
            meta("chosen", 100, created_at=2.0, last_seen=9.0),
        ]
        plan = self.planner.poll(buffers, 10.0, STREAM, False, False)
        assert plan.command.buffer_id == "chosen"
        assert plan.buffers_to_drop == ["idle_old", "older"]

    def test_planner_does_not_change(self):
        buffers = [meta("a", 100)]
        first = self.planner.poll(buffers, 0.0, FILE, False, True)
        again = self.planner.poll(buffers, 0.0, FILE, False, True)
        assert (first.command.take_count, again.command.take_count) == (100, 100)
        bc = buffer_config(16, 4, 150, 900, 3)
        planner = oc.BufferPlanner(bc)
        bc.min_no_state = 1000  # the planner holds its own copy
        assert planner.poll(buffers, 0.0, STREAM, False, False).command is not None

    def test_numpy_bool_flags(self):
        np = pytest.importorskip("numpy")
        plan = self.planner.poll([meta("a", 4)], 0.0, FILE, np.bool_(True), np.bool_(True))
        assert plan.command.take_count == 4
