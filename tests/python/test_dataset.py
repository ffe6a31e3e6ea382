"""replay-eval: a dataset of recordings evaluated in one process, a local pool or on Dask."""

import csv
import json
import math
import os
import shutil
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

from orvane_replay import dataset, scoring, synthetic
from orvane_replay.cli import main as replay_main
from orvane_replay.dataset_cli import main
from orvane_replay.recording import read_csv, write_csv

DURATION = 40.0  # long enough for a scored respiratory rate after its 30 s warm-up
CORRUPT = "site_b/corrupt.csv"
NO_REFERENCES = "site_b/no_refs.csv"
# (name, seed, frame rate, extra pulse noise)
RECORDINGS = [
    ("site_a/s1.csv", 1, 30.0, 0.0),
    ("site_a/s2.csv", 2, 25.0, 0.5),
    ("site_a/deeper/s3.csv", 3, 20.0, 1.5),
    ("site_b/s4.csv", 4, 30.0, 3.0),
]


def _make_recording(seed, fps, noise):
    rec = synthetic.generate(duration=DURATION, fps=fps, seed=seed)
    if noise:
        ppg = rec.signals["ppg_waveform"]
        rng = np.random.default_rng(100 + seed)
        ppg.data = (ppg.data + rng.normal(0.0, noise, rec.frames)).astype(np.float32)
    return rec


def _write_dataset(root):
    for name, seed, fps, noise in RECORDINGS:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        write_csv(_make_recording(seed, fps, noise), path)
    rec = _make_recording(5, 30.0, 0.0)
    rec.references, rec.reference_columns = {}, {}
    write_csv(rec, root / NO_REFERENCES)
    (root / CORRUPT).write_text("timestamp,ppg\n0.0,1\n0.033,abc\n", encoding="utf-8")
    # Not recordings: a hidden folder and a text file are left out of a folder search.
    (root / ".cache").mkdir()
    write_csv(rec, root / ".cache" / "copy.csv")
    (root / "notes.txt").write_text("not a recording\n", encoding="utf-8")


ALL_NAMES = sorted([name for name, *_ in RECORDINGS] + [CORRUPT, NO_REFERENCES])


def _evaluate(*args):
    return main([str(a) for a in args] + ["--quiet"])


def _results(folder):
    with open(folder / "results.csv", newline="", encoding="utf-8") as handle:
        return list(csv.DictReader(handle))


def _without_timing(rows):
    return [{k: v for k, v in row.items() if k != "processing_s"} for row in rows]


def _estimates_text(folder):
    return (folder / "estimates.csv").read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    root = tmp_path_factory.mktemp("dataset")
    _write_dataset(root)
    return root


@pytest.fixture(scope="module")
def pool_run(data, tmp_path_factory):
    """The dataset evaluated on a local pool of two worker processes."""
    out = tmp_path_factory.mktemp("pool") / "out"
    status = _evaluate(data, "--out", out, "--jobs", "2")
    return status, out


def test_every_recording_has_rows_and_the_corrupt_one_an_error(pool_run):
    status, out = pool_run
    assert status == 1  # one recording failed
    rows = _results(out)
    assert sorted({row["recording"] for row in rows}) == ALL_NAMES
    # Rows follow the dataset's order: recording names sorted, vitals in display order.
    names_in_order = [row["recording"] for row in rows]
    assert names_in_order == sorted(names_in_order, key=ALL_NAMES.index)

    corrupt = [row for row in rows if row["recording"] == CORRUPT]
    assert len(corrupt) == 1
    assert corrupt[0]["error"] == "row 3, column 'ppg': 'abc' is not a number"
    assert corrupt[0]["vital"] == "" and corrupt[0]["mae"] == ""

    for name in ALL_NAMES:
        if name == CORRUPT:
            continue
        by_vital = {row["vital"]: row for row in rows if row["recording"] == name}
        assert {"heart_rate", "respiratory_rate"} <= set(by_vital)
        hr = by_vital["heart_rate"]
        assert hr["error"] == ""
        assert int(hr["frames"]) > 0 and float(hr["duration_s"]) == pytest.approx(DURATION, abs=0.2)
        assert int(hr["calls"]) >= int(hr["estimates"]) > 20
        assert float(hr["coverage"]) == pytest.approx(int(hr["estimates"]) / int(hr["calls"]))
        assert 0 < float(hr["mean_confidence"]) <= 1
        if name == NO_REFERENCES:
            # Coverage and confidence without reference values, but no error metrics.
            assert hr["scored"] == "" and hr["mae"] == "" and hr["within_tolerance"] == ""
        else:
            assert int(hr["scored"]) == int(hr["estimates"])
            assert float(hr["mae"]) <= float(hr["rmse"])
            assert hr["tolerance"] == "5 bpm"
            assert by_vital["respiratory_rate"]["tolerance"] == "3 bpm"
            assert int(by_vital["respiratory_rate"]["scored"]) > 0


def test_noise_shows_in_the_error(pool_run):
    _, out = pool_run
    mae = {row["recording"]: float(row["mae"]) for row in _results(out) if row["vital"] == "heart_rate" and row["mae"]}
    # Heavy extra noise on the pulse wave (s4) against none (s1), same kind of recording.
    assert mae["site_b/s4.csv"] > 2 * mae["site_a/s1.csv"]


def test_summary_counts_metrics_and_plots(pool_run):
    _, out = pool_run
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    counts = summary["recordings"]
    assert (counts["total"], counts["evaluated"], counts["failed"]) == (6, 5, 1)
    assert (counts["with_references"], counts["without_references"]) == (4, 1)
    assert summary["failures"] == [{"recording": CORRUPT, "error": "row 3, column 'ppg': 'abc' is not a number"}]

    hr = summary["vitals"]["heart_rate"]
    rows = [r for r in _results(out) if r["vital"] == "heart_rate" and r["scored"]]
    assert hr["scored"] == sum(int(r["scored"]) for r in rows)
    assert hr["recordings_scored"] == len(rows) == 4
    assert hr["mean_over_recordings"]["mae"] == pytest.approx(np.mean([float(r["mae"]) for r in rows]))
    # Pooled over the scored estimates of estimates.csv.
    with open(out / "estimates.csv", newline="", encoding="utf-8") as handle:
        pairs = [p for p in csv.DictReader(handle) if p["vital"] == "heart_rate"]
    err = np.array([float(p["estimate"]) - float(p["reference"]) for p in pairs])
    assert hr["scored"] == len(pairs)
    assert hr["pooled"]["mae"] == pytest.approx(np.mean(np.abs(err)))
    assert hr["bland_altman"]["upper"] == pytest.approx(err.mean() + 1.96 * err.std(ddof=1))
    assert sum(b["scored"] for b in hr["by_confidence"]) == len(pairs)
    worst = [w["mae"] for w in hr["worst_recordings"]]
    assert worst == sorted(worst, reverse=True) and worst[0] == max(float(r["mae"]) for r in rows)

    text = (out / "summary.md").read_text(encoding="utf-8")
    assert "Failed recordings" in text and CORRUPT in text
    if "plots" in hr:
        for path in hr["plots"].values():
            assert f"]({path})" in text
            assert (out / path).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_one_process_gives_the_same_tables(pool_run, data, tmp_path):
    _, pooled = pool_run
    status = _evaluate(data, "--out", tmp_path, "--jobs", "1", "--no-plots")
    assert status == 1
    assert _without_timing(_results(tmp_path)) == _without_timing(_results(pooled))
    assert _estimates_text(tmp_path) == _estimates_text(pooled)


def test_dask_cluster_gives_the_same_tables(pool_run, data, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    # The worker processes import orvane_replay and orvane_core from where this process does.
    paths = [os.path.dirname(os.path.dirname(orvane_replay.__file__)), os.path.dirname(orvane_core.__file__)]
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(paths + [os.environ.get("PYTHONPATH", "")]))
    _, pooled = pool_run
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        status = _evaluate(data, "--out", tmp_path, "--scheduler", cluster.scheduler_address, "--no-plots")
    assert status == 1
    assert _without_timing(_results(tmp_path)) == _without_timing(_results(pooled))
    assert _estimates_text(tmp_path) == _estimates_text(pooled)
    summary = json.loads((tmp_path / "summary.json").read_text(encoding="utf-8"))
    assert summary["run"]["engine"].startswith(f"the Dask cluster at {cluster.scheduler_address}")


def test_parquet_tables_match_the_csv_tables(pool_run):
    pq = pytest.importorskip("pyarrow.parquet")
    _, out = pool_run
    table = pq.read_table(out / "results.parquet").to_pylist()
    rows = _results(out)
    assert len(table) == len(rows)
    for got, row in zip(table, rows):
        for key, value in row.items():
            if value == "":
                assert got[key] is None
            elif isinstance(got[key], float):
                assert got[key] == float(value)
            else:
                assert str(got[key]) == value
    assert pq.read_table(out / "estimates.parquet").num_rows == _estimates_text(out).count("\n") - 1


def _truth_window(times, reference, at, window):
    """Mean reference over the frames in (at - window, at], by a plain loop."""
    picked = [r for t, r in zip(times, reference) if at - window < t <= at and not math.isnan(r)]
    return sum(picked) / len(picked) if picked else math.nan


def test_metrics_match_an_independent_computation(data, tmp_path, capsys):
    # The live estimates come from the replay command's own live_vitals.csv; the truth,
    # warm-up and metrics are computed here from the recording's reference column.
    name = "site_a/s2.csv"
    source = data / name
    assert replay_main([str(source), "--out", str(tmp_path / "replay"), "--no-figure", "--quiet"]) == 0
    status = _evaluate(source, "--out", tmp_path / "eval", "--jobs", "1", "--reports")
    capsys.readouterr()
    assert status == 0

    with open(source, newline="", encoding="utf-8") as handle:
        frames = list(csv.DictReader(handle))
    times = [float(f["timestamp"]) for f in frames]
    start = times[0]
    with open(tmp_path / "replay" / "live_vitals.csv", newline="", encoding="utf-8") as handle:
        calls = list(csv.DictReader(handle))
    # live_vitals.csv rounds call times to milliseconds; a call ends on a frame, so take that frame's time.
    call_times = [min(times, key=lambda t: abs(t - start - float(c["time"]))) for c in calls]

    rows = {row["vital"]: row for row in _results(tmp_path / "eval")}
    for vital, window, tol in (("heart_rate", 10.0, lambda ref: 5.0), ("respiratory_rate", 30.0, lambda ref: 3.0)):
        reference = [float(f[vital]) for f in frames]
        after = [(t, c) for t, c in zip(call_times, calls) if t - start >= window]
        with_estimate = [(t, c) for t, c in after if c[vital] != ""]
        est = [float(c[vital]) for _, c in with_estimate]
        ref = [_truth_window(times, reference, t, window) for t, _ in with_estimate]
        conf = [float(c[f"{vital}_confidence"]) for _, c in with_estimate]
        err = [e - r for e, r in zip(est, ref)]
        n = len(err)
        me, mr = sum(est) / n, sum(ref) / n
        cov = sum((e - me) * (r - mr) for e, r in zip(est, ref))
        r_value = cov / math.sqrt(sum((e - me) ** 2 for e in est) * sum((r - mr) ** 2 for r in ref))
        expected = {
            "calls": len(after),
            "estimates": n,
            "scored": n,
            "coverage": n / len(after),
            "mae": sum(abs(e) for e in err) / n,
            "rmse": math.sqrt(sum(e * e for e in err) / n),
            "mape": 100 * sum(abs(e) / r for e, r in zip(err, ref)) / n,
            "pearson_r": r_value,
            "bias": sum(err) / n,
            "within_tolerance": sum(abs(e) <= tol(r) for e, r in zip(err, ref)) / n,
            "mean_confidence": sum(conf) / n,
        }
        row = rows[vital]
        for key, value in expected.items():
            # live_vitals.csv keeps six significant digits of estimates and four of confidences.
            assert float(row[key]) == pytest.approx(value, rel=1e-4, abs=1e-4), (vital, key)

        # The report written with --reports is the replay command's own, and scores alike.
        report = json.loads((tmp_path / "eval" / "reports" / "s2.csv" / "report.json").read_text(encoding="utf-8"))
        assert report["errors"]["vitals"][vital]["mae"] == pytest.approx(float(row["mae"]), rel=1e-12)
        assert report["errors"]["vitals"][vital]["estimates"] == n


def test_interrupted_run_resumes_where_it_stopped(data, tmp_path, monkeypatch, capsys):
    full = tmp_path / "full"
    assert _evaluate(data, "--out", full, "--jobs", "1", "--no-plots") == 1

    evaluate = dataset.evaluate_recording
    seen = []

    def interrupted(index, item, options):
        if len(seen) == 4:  # the corrupt recording was the fourth
            raise KeyboardInterrupt
        seen.append(item.name)
        return evaluate(index, item, options)

    out = tmp_path / "out"
    monkeypatch.setattr(dataset, "evaluate_recording", interrupted)
    assert _evaluate(data, "--out", out, "--jobs", "1", "--no-plots") == 130
    assert "--resume" in capsys.readouterr().err
    assert [row["recording"] for row in _results(out)][-1] == seen[-1]
    assert not (out / "summary.json").exists()
    # A run killed while appending leaves part of a recording's rows (the fifth here).
    fifth = [line for line in (full / "results.csv").read_text().splitlines() if line.startswith(NO_REFERENCES)]
    with open(out / "results.csv", "a", encoding="utf-8") as handle:
        handle.write("\n".join(fifth[:3]) + "\n" + fifth[3][:40])

    def counted(index, item, options):
        seen.append(item.name)
        return evaluate(index, item, options)

    monkeypatch.setattr(dataset, "evaluate_recording", counted)
    first = list(seen)
    seen.clear()
    assert _evaluate(data, "--out", out, "--jobs", "1", "--no-plots", "--resume") == 1
    # The rest ran, and the corrupt file again (failed recordings are retried); nothing twice.
    assert sorted(seen) == sorted(set(ALL_NAMES) - (set(first) - {CORRUPT}))
    assert _without_timing(_results(out)) == _without_timing(_results(full))
    assert _estimates_text(out) == _estimates_text(full)
    summary = json.loads((out / "summary.json").read_text(encoding="utf-8"))
    assert summary["recordings"]["resumed"] == len(set(first) - {CORRUPT})

    # Resuming with other settings would mix two evaluations.
    status = main([str(data), "--out", str(out), "--resume", "--jobs", "1", "--batch-size", "40"])
    assert status == 2
    assert "other settings (batch_size)" in capsys.readouterr().err


def _only(tmp_path, files):
    root = tmp_path / "data"
    root.mkdir()
    for name, content in files.items():
        path = root / name
        if isinstance(content, str):
            path.write_text(content, encoding="utf-8")
        else:
            write_csv(content, path)
    return root


@pytest.mark.parametrize(
    "files, status, message",
    [
        ({"a.csv": "timestamp,ppg\n0.0,1\n0.033,2\n"}, 0, None),
        ({"a.csv": "", "b.csv": "t,ppg\n0,x\n"}, 2, None),
        ({"a.txt": "x"}, 2, "no recordings (.csv, "),
    ],
)
def test_exit_status(tmp_path, capsys, files, status, message):
    root = _only(tmp_path, files)
    assert _evaluate(root, "--out", tmp_path / "out", "--jobs", "1") == status
    err = capsys.readouterr().err
    if message:
        assert err.startswith("replay-eval: error: ") and message in err and err.count("\n") == 1
    else:
        assert (tmp_path / "out" / "summary.json").exists()


def test_inputs_folder_glob_and_manifest(data, tmp_path):
    # A folder: searched recursively, hidden folders and the output folder left out.
    inside = data / "site_a" / "eval-out"
    inside.mkdir()
    write_csv(synthetic.generate(duration=5, seed=0), inside / "results.csv")
    try:
        assert [item.name for item in dataset.find_recordings(data, exclude=inside)] == ALL_NAMES
    finally:
        shutil.rmtree(inside)
    # A glob pattern: names relative to the pattern's fixed folders.
    found = dataset.find_recordings(f"{data}/site_a/**/*.csv")
    assert [item.name for item in found] == ["deeper/s3.csv", "s1.csv", "s2.csv"]
    # A manifest: paths relative to its folder, comments, blank lines and repeats skipped.
    manifest = data / "list.txt"
    manifest.write_text("# evaluation split\nsite_b/s4.csv\n\nsite_a/s1.csv\nsite_b/s4.csv\nmissing.csv\n")
    try:
        found = dataset.find_recordings(manifest)
        assert [(item.name, item.path) for item in found] == [
            ("site_b/s4.csv", str(data / "site_b/s4.csv")),
            ("site_a/s1.csv", str(data / "site_a/s1.csv")),
            ("missing.csv", str(data / "missing.csv")),
        ]
        status = _evaluate(manifest, "--out", tmp_path, "--jobs", "1", "--no-plots")
    finally:
        manifest.unlink()
    assert status == 1
    missing = [row for row in _results(tmp_path) if row["recording"] == "missing.csv"]
    assert missing[0]["error"] == "cannot open: No such file or directory"

    empty = tmp_path / "empty.lst"
    empty.write_text("# nothing yet\n")
    other = tmp_path / "meta.json"
    other.write_text("{}")
    for source, message in (
        (data / "nothing-*.csv", "no files match"),
        (data / "absent", "no such file or folder"),
        (empty, "the manifest lists no recordings"),
        (other, "neither a recording"),
    ):
        with pytest.raises(dataset.DatasetError, match=message):
            dataset.find_recordings(source)


def test_parquet_recording_evaluates_like_its_csv(data, tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    source = data / "site_a" / "s1.csv"
    with open(source, newline="", encoding="utf-8") as handle:
        header = next(csv.reader(handle))
    rec = read_csv(source)
    columns = {"timestamp": pa.array(rec.timestamps)}
    for sig in rec.signals.values():
        columns[sig.column] = pa.array(sig.data)
        columns[sig.confidence_column] = pa.array(sig.confidence)
    for k, key in enumerate(("face_x", "face_y", "face_w", "face_h")):
        columns[key] = pa.array(rec.face.boxes[:, k])
    columns["face_confidence"] = pa.array(rec.face.confidence)
    for vid, values in rec.references.items():
        columns[vid] = pa.array(values)
    assert sorted(columns) == sorted(header)
    folder = tmp_path / "pq"
    folder.mkdir()
    pq.write_table(pa.table(columns), folder / "s1.parquet")
    shutil.copy(source, folder / "s1.csv")

    out = tmp_path / "out"
    assert _evaluate(folder, "--out", out, "--jobs", "1", "--no-plots", "--reports") == 0
    rows = _without_timing(_results(out))
    as_csv = [{**row, "recording": ""} for row in rows if row["recording"] == "s1.csv"]
    as_parquet = [{**row, "recording": ""} for row in rows if row["recording"] == "s1.parquet"]
    assert as_csv == as_parquet and as_csv
    # The replay command reads the Parquet file too, to the same report.
    reports = [json.loads((out / "reports" / name / "report.json").read_text()) for name in ("s1.csv", "s1.parquet")]
    assert reports[0]["vitals"] == reports[1]["vitals"] and reports[0]["errors"] == reports[1]["errors"]


@pytest.mark.parametrize(
    "columns, message",
    [
        ({"timestamp": [0.0, 0.04], "ppg": ["a", "b"]}, "column 'ppg': holds string values, not numbers"),
        ({"timestamp": [0.0, 0.04], "ppg": [1.0, math.inf]}, "row 2, column 'ppg': 'inf' is not a finite number"),
        ({"timestamp": [0.0, None], "ppg": [1, 2]}, "row 2, column 'timestamp': the timestamp is missing"),
        ({"timestamp": [0.0, 0.04], "foo": [1.0, 2.0]}, "no signal columns"),
        ({"timestamp": [], "ppg": []}, "no data rows"),
        (b"PAR1 but not really", "not a readable Parquet file"),
    ],
)
def test_bad_parquet_recording_is_one_line_error(tmp_path, columns, message):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    path = tmp_path / "bad.parquet"
    if isinstance(columns, bytes):
        path.write_bytes(columns)
    else:
        # Empty columns are given a number type; the others take the type of their values.
        table = pa.table({k: pa.array(v, type=None if v else pa.float64()) for k, v in columns.items()})
        pq.write_table(table, path)
    outcome = dataset.evaluate_recording(0, dataset.Item("bad.parquet", str(path)), dataset.Options())
    assert message in outcome.error
    assert "\n" not in outcome.error and outcome.estimates == []


# The documented tolerances: 5 bpm, 3 breaths/min, 5 mmHg for MAP and pulse
# pressure, 10 % of the reference for every other vital. Each row is an error
# at the tolerance itself and just inside and outside it, above and below
# (values whose difference is exact in binary floating point).
TOLERANCES = [
    ("heart_rate", 72.0, 5.0, "5 bpm"),
    ("respiratory_rate", 15.0, 3.0, "3 /min"),
    ("map", 90.0, 5.0, "5 mmHg"),
    ("pulse_pressure", 40.0, 5.0, "5 mmHg"),
    ("hrv_sdnn", 50.0, 5.0, "10 %"),
    ("sbp", 120.0, 12.0, "10 %"),
    ("ie_ratio", 0.625, 0.0625, "10 %"),
    ("hrv_lfhf", -2.5, 0.25, "10 %"),  # relative to the size of a negative reference
]


@pytest.mark.parametrize("vital_id, reference, allowed, text", TOLERANCES, ids=[t[0] for t in TOLERANCES])
def test_tolerance_boundaries(vital_id, reference, allowed, text):
    unit = orvane_core.get_vital_info(vital_id).unit
    assert scoring.tolerance_text(vital_id, unit) == text.replace("/min", unit)
    eps = 1e-9 * max(1.0, abs(reference))
    for sign in (1.0, -1.0):
        for error, within in ((allowed - eps, 1.0), (allowed, 1.0), (allowed + eps, 0.0)):
            estimate = reference + sign * error
            if error == allowed:  # the values are chosen so that the row at the tolerance is exact
                assert estimate - reference == sign * error
            got = scoring.agreement(vital_id, [estimate], [reference])["within_tolerance"]
            assert got == within, f"{vital_id}: estimate {estimate!r} against {reference!r}"


@pytest.mark.parametrize(
    "files, status",
    [
        ({"a.csv": "timestamp,ppg\n0.0,1\n0.033,2\n", "b.csv": ""}, 1),  # one of two failed
        ({"a.csv": "timestamp,ppg\n0.0,1\n0.033,2\n", "b.csv": "timestamp,ppg\n0.0,1\n0.033,2\n"}, 0),
    ],
)
def test_exit_status_some_failed(tmp_path, capsys, files, status):
    root = _only(tmp_path, files)
    assert _evaluate(root, "--out", tmp_path / "out", "--jobs", "1") == status
    summary = json.loads((tmp_path / "out" / "summary.json").read_text(encoding="utf-8"))
    assert summary["recordings"]["failed"] == (1 if status else 0)


def test_exit_status_130_when_interrupted(tmp_path):
    from test_replay import interrupted

    root = tmp_path / "data"
    root.mkdir()
    # Enough work that the run is still going when Ctrl-C comes (a 10-minute
    # recording takes a fraction of a second): copies of one recording.
    write_csv(synthetic.generate(duration=600, seed=0), root / "long0.csv")
    for k in range(1, 100):
        shutil.copyfile(root / "long0.csv", root / f"long{k}.csv")
    proc = interrupted("dataset_cli", [root, "--out", tmp_path / "out", "--jobs", "1", "--quiet", "--no-plots"],
                       tmp_path, delay=2.0)
    assert proc.returncode == 130, proc.stderr
    assert "interrupted; run again with --resume to continue" in proc.stderr
    assert "Traceback" not in proc.stderr
