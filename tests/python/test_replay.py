"""The replay tool: a recording streamed through a live session, with a report."""

import csv
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import orvane_core

try:
    import orvane_replay
except ImportError:  # running from the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import orvane_replay

from orvane_replay import host, names, synthetic
from orvane_replay.cli import main
from orvane_replay.recording import Face, read_csv, write_csv


def _run(capsys, *args):
    status = main([str(a) for a in args])
    out, err = capsys.readouterr()
    return status, out, err


def _report(folder):
    with open(folder / "report.json", encoding="utf-8") as handle:
        return json.load(handle)


@pytest.fixture(scope="module")
def synthetic_run(tmp_path_factory):
    """One end-to-end synthetic run shared by the tests that inspect its output."""
    folder = tmp_path_factory.mktemp("synthetic")
    out_dir = folder / "report"
    saved = folder / "synthetic.csv"
    status = main(["--synthetic", "--duration", "75", "--seed", "1", "--save-csv", str(saved), "--out", str(out_dir)])
    return status, out_dir, saved


def test_synthetic_run_writes_a_report_with_small_error(synthetic_run):
    status, out_dir, _ = synthetic_run
    assert status == 0
    report = _report(out_dir)

    assert report["recording"]["frames"] == 75 * 30
    assert report["replay"]["frames_processed"] == 75 * 30
    assert report["replay"]["frames_dropped"] == 0

    hr = report["vitals"]["values"]["heart_rate"]
    assert hr["unit"] == "bpm"
    assert 40 <= hr["value"] <= 220 and 0 <= hr["confidence"] <= 1
    assert hr["note"].startswith("Latest estimate of Heart Rate")
    assert report["whole_recording"]["values"]["heart_rate"]["note"].startswith("Global estimate of Heart Rate")
    assert report["message"]

    # The generator keeps its heart rate within 60..100 and its breathing within 12..20.
    assert 60 <= report["truth"]["heart_rate"]["min"] <= report["truth"]["heart_rate"]["max"] <= 100
    assert 12 <= report["truth"]["respiratory_rate"]["min"] <= report["truth"]["respiratory_rate"]["max"] <= 20

    errors = report["errors"]["vitals"]
    assert errors["heart_rate"]["estimates"] > 50
    assert errors["heart_rate"]["mae"] < 3.0
    assert errors["respiratory_rate"]["mae"] < 2.0

    figure = out_dir / "report.png"
    if importlib.util.find_spec("matplotlib") is not None:
        assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert not figure.exists() and any("matplotlib" in note for note in report["notes"])

    with open(out_dir / "live_vitals.csv", newline="", encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle))
    assert len(rows) == report["replay"]["batches"]
    times = [float(r["time"]) for r in rows]
    assert times == sorted(times) and times[-1] == pytest.approx(75, abs=0.1)
    assert rows[-1]["heart_rate"] != ""


def test_saved_csv_replays_to_the_same_estimates(synthetic_run, tmp_path, capsys):
    # The CSV carries every value exactly (and the truth as reference columns), so at
    # the same frame rate the file replays to the very same live vitals.
    _, out_dir, saved = synthetic_run
    status, out, _ = _run(capsys, saved, "--fps", "30", "--out", tmp_path)
    assert status == 0
    again = _report(tmp_path)
    first = _report(out_dir)
    assert again["vitals"]["values"] == first["vitals"]["values"]
    assert again["errors"]["vitals"]["heart_rate"] == first["errors"]["vitals"]["heart_rate"]
    assert "Error against the reference" in out


@pytest.mark.parametrize("extra, batch, overlap", [((), 30, 3), (("--batch-size", "45", "--overlap", "10"), 45, 10)])
def test_batches_overlap_as_planned(tmp_path, capsys, extra, batch, overlap):
    rec = synthetic.generate(duration=30, seed=2)
    path = tmp_path / "rec.csv"
    write_csv(rec, path)
    status, _, _ = _run(capsys, path, "--fps", "30", "--out", tmp_path / "r", "--no-figure", *extra)
    assert status == 0
    replay = _report(tmp_path / "r")["replay"]
    settings = _report(tmp_path / "r")["settings"]
    assert (settings["batch_size"], settings["overlap"]) == (batch, overlap)
    # Every batch after the first starts with the frames kept back from the one before.
    assert replay["frames_sent"] == rec.frames + overlap * (replay["batches"] - 1)
    assert replay["frames_processed"] == rec.frames


def test_overlapping_batches_give_the_estimates_of_one_pass():
    # Repeated frames are merged into the frames they repeat; if the host sent the
    # wrong frames again, the merged means (and so the estimates) would differ.
    rec = synthetic.generate(duration=40, seed=4)
    settings = host.HostSettings(fps=30.0, vitals=["heart_rate", "respiratory_rate"], waveforms=["ppg"])
    result = host.replay(rec, settings, rolling=False)
    assert result.batches > 10

    session = orvane_core.Session(host.session_config(settings))
    signals = {
        sid: orvane_core.SignalInput(sig.data.tolist(), sig.confidence.tolist()) for sid, sig in rec.signals.items()
    }
    once = session.process(orvane_core.SessionInput(None, signals, rec.timestamps.tolist()), "Incremental")
    assert set(once.vitals) == {"heart_rate", "respiratory_rate"}
    for vid, vital in once.vitals.items():
        assert result.final_vitals[vid]["value"] == pytest.approx(vital.value, rel=1e-6)
        assert result.final_vitals[vid]["confidence"] == pytest.approx(vital.confidence, rel=1e-6)


def test_face_boxes_route_frames_to_buffers():
    rec = synthetic.generate(duration=12, seed=5)
    n = rec.frames
    boxes = np.tile(np.array([200, 100, 160, 200], dtype=np.float32), (n, 1))
    boxes[100:, 0] += 150  # the face moves away at frame 100: a new buffer
    boxes[:5] = np.nan  # no detection yet: the first box is used
    boxes[40:60] = np.nan  # detector drop-out: the last box is held
    rec.face = Face(boxes=boxes, confidence=np.ones(n, dtype=np.float32))
    settings = host.HostSettings(fps=30.0, vitals=["heart_rate"], waveforms=["ppg"])
    result = host.replay(rec, settings, rolling=False)
    assert result.buffers_created == 2
    # Batches of 30 with 3 kept: the old buffer was sent up to frame 83 (29 + 27 + 27);
    # frames 84..99 were still in it when the planner dropped it for the new one.
    assert result.frames_dropped == 16
    assert result.frames_processed == n - 16


def test_verbose_prints_one_line_per_second(tmp_path, capsys):
    status, out, _ = _run(capsys, "--synthetic", "--duration", "20", "--verbose", "--no-figure", "--out", tmp_path)
    assert status == 0
    lines = [line.split() for line in out.splitlines()]
    seconds = [int(p[0].split(":")[1]) for p in lines if p and p[0].count(":") == 1 and p[0][0].isdigit()]
    assert seconds == list(range(20))


def test_aliases_confidences_and_nan_cells(tmp_path, capsys):
    rec = synthetic.generate(duration=30, seed=6)
    path = tmp_path / "aliases.csv"
    ppg = rec.signals["ppg_waveform"]
    resp = rec.signals["respiratory_waveform"]
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle)
        writer.writerow(["Time", "PPG", "ppg_confidence", "resp_waveform", "resp_waveform_confidence", "hr", "ecg"])
        for i in range(rec.frames):
            ppg_cell = "" if i == 100 else ("nan" if i == 101 else f"{ppg.data[i]:.9g}")
            writer.writerow(
                [
                    repr(float(rec.timestamps[i])),
                    ppg_cell,
                    f"{ppg.confidence[i]:.9g}",
                    f"{resp.data[i]:.9g}",
                    f"{resp.confidence[i]:.9g}",
                    f"{rec.references['heart_rate'][i]:.6g}",
                    "0.5",
                ]
            )
    loaded = read_csv(path)
    assert list(loaded.signals) == ["ppg_waveform", "respiratory_waveform"]
    assert loaded.signals["ppg_waveform"].column == "PPG"
    np.testing.assert_array_equal(loaded.signals["ppg_waveform"].confidence, ppg.confidence)
    np.testing.assert_array_equal(loaded.signals["respiratory_waveform"].confidence, resp.confidence)
    assert np.isnan(loaded.signals["ppg_waveform"].data[[100, 101]]).all()
    assert list(loaded.references) == ["heart_rate"]
    assert loaded.ignored_columns == ["ecg"]
    assert loaded.face is None

    status, _, err = _run(capsys, path, "--out", tmp_path / "r", "--no-figure")
    assert status == 0
    assert "ignoring column 'ecg'" in err
    report = _report(tmp_path / "r")
    assert report["recording"]["signals"]["ppg_waveform"] == {
        "column": "PPG",
        "confidence_column": "ppg_confidence",
        "missing_values": 2,
    }
    assert "heart_rate" in report["errors"]["vitals"]
    assert report["replay"]["buffers_created"] == 1


def test_default_vitals_follow_the_signals():
    assert names.default_vitals(["ppg_waveform"])[:2] == ["heart_rate", "respiratory_rate"]
    assert "hrv_sdnn" in names.default_vitals(["ppg_waveform"])
    assert "ie_ratio" not in names.default_vitals(["ppg_waveform"])
    assert "ie_ratio" in names.default_vitals(["respiratory_waveform"])
    assert {"sbp", "dbp", "map", "pulse_pressure"} <= set(names.default_vitals(["sbp", "dbp"]))
    assert "map" not in names.default_vitals(["sbp"])


HEADER = "timestamp,ppg\n"
BAD_FILES = [
    # (file content, expected message after "replay: error: <path>")
    ("", ": the file is empty"),
    ("\n  \n", ": the file is empty"),
    (HEADER, ": no data rows after the header"),
    ("x,ppg\n1,2\n", ", row 1: no timestamp column"),
    ("timestamp,time,ppg\n0,0,1\n", ", row 1: several timestamp columns ('timestamp' and 'time')"),
    ("timestamp,foo\n0,1\n", ", row 1: no signal columns"),
    (HEADER + "0.0,1\n0.033,abc\n", ", row 3, column 'ppg': 'abc' is not a number"),
    (HEADER + "0.0,1\n0.033,inf\n", ", row 3, column 'ppg': 'inf' is not a finite number"),
    (HEADER + "0.0,1\n0.033, -1e39\n", ", row 3, column 'ppg': '-1e39' is beyond the 32-bit float range"),
    ("timestamp,ppg,ppg_confidence\n0.0,1,1\n0.033,2,1e39\n",
     ", row 3, column 'ppg_confidence': confidence '1e39' is outside 0 to 1"),
    ("timestamp,ppg,ppg_confidence\n0.0,1,1\n0.033,2,1.5\n",
     ", row 3, column 'ppg_confidence': confidence '1.5' is outside 0 to 1"),
    ("timestamp,ppg,ppg_confidence\n0.0,1,-0.5\n0.033,2,1\n",
     ", row 2, column 'ppg_confidence': confidence '-0.5' is outside 0 to 1"),
    ("timestamp,ppg,face_x,face_y,face_w,face_h\n0.0,1,1,1,1,1\n0.033,2,1,3.5e38,1,1\n",
     ", row 3, column 'face_y': '3.5e38' is beyond the 32-bit float range"),
    (HEADER + "0.0,1\nzero,2\n", ", row 3, column 'timestamp': 'zero' is not a number"),
    (HEADER + "0.0,1\n,2\n", ", row 3, column 'timestamp': the timestamp is missing"),
    (HEADER + "0.0,1\n0.1,2\n0.05,3\n", ", row 4, column 'timestamp': timestamps go backwards (0.05 s after 0.1 s)"),
    (HEADER + "0.0,1\n0.1,2\n0.1,3\n", ", row 4, column 'timestamp': timestamp 0.1 s repeats the previous row"),
    (HEADER + "0.0,1\n0.003,2\n", ", row 3, column 'timestamp': timestamp 0.003 s is only 3 ms after"),
    (HEADER + "0.0,1\n0.033,2,3\n", ", row 3: has 3 cells, the header has 2"),
    ("timestamp,ppg,ppg_waveform\n0,1,2\n", ", row 1: columns 'ppg' and 'ppg_waveform' both name ppg_waveform"),
    ("timestamp,ppg,resp_confidence\n0,1,1\n", ", row 1: confidence column 'resp_confidence' has no signal column"),
    ("timestamp,ppg,face_x,face_y\n0,1,2,3\n", ", row 1: face box columns are incomplete: face_w, face_h missing"),
]


@pytest.mark.parametrize("content, message", BAD_FILES)
def test_bad_recording_is_one_line_error(tmp_path, capsys, content, message):
    path = tmp_path / "bad.csv"
    path.write_text(content, encoding="utf-8")
    status, _, err = _run(capsys, path, "--out", tmp_path / "r")
    assert status == 2
    assert err.count("\n") == 1
    assert err.startswith(f"replay: error: {path}{message}")
    assert not (tmp_path / "r").exists()


def test_missing_file_is_one_line_error(tmp_path, capsys):
    path = tmp_path / "absent.csv"
    status, _, err = _run(capsys, path)
    assert status == 2
    assert err == f"replay: error: {path}: cannot open: No such file or directory\n"


@pytest.mark.parametrize(
    "args, message",
    [
        (
            ("--batch-size", "200"),
            "--batch-size 200 is above the planner's stream limit of 150 frames for --input-size 40",
        ),
        (("--batch-size", "20", "--overlap", "20"), "the batch size (20) must be larger than the overlap (20)"),
        (("--vitals", "heart_rate,pulse_rate"), "--vitals: unknown name 'pulse_rate'"),
        (("--waveforms", "ppgg"), "--waveforms: unknown name 'ppgg'"),
        (("--waveforms", "ppg,hr"), "--waveforms: 'hr' is a vital computed by the session, not a waveform"),
        (("--input-size", "2000"), "--input-size 2000 leaves no room for a single frame in a buffer"),
    ],
)
def test_bad_settings_are_one_line_errors(tmp_path, capsys, args, message):
    status, _, err = _run(capsys, "--synthetic", "--duration", "5", "--out", tmp_path, *args)
    assert status == 2
    assert err == f"replay: error: {message}\n"


def test_module_entry_point_exits_2_without_traceback(tmp_path):
    bad = tmp_path / "bad.csv"
    bad.write_text(HEADER + "0.0,1\n0.033,oops\n", encoding="utf-8")
    paths = [os.path.dirname(os.path.dirname(orvane_replay.__file__)), os.path.dirname(orvane_core.__file__)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths + [os.environ.get("PYTHONPATH", "")]))
    for args, expected in (
        ([str(bad)], f"replay: error: {bad}, row 3, column 'ppg': 'oops' is not a number\n"),
        ([], "replay: error: give a RECORDING to replay, or --synthetic\n"),
    ):
        proc = subprocess.run(
            [sys.executable, "-m", "orvane_replay", *args], capture_output=True, text=True, env=env, cwd=tmp_path
        )
        assert proc.returncode == 2
        assert proc.stderr.endswith(expected)
        assert "Traceback" not in proc.stderr
