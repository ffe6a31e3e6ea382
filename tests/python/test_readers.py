"""Recordings of other instruments: WFDB, EDF, text at a known rate and .npz, on one frame clock;
bad inputs as one line; replay-eval stopped by real signals; replay into a closed pipe."""

import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from orvane_replay import synthetic
from orvane_replay.readers import ReadOptions, frameclock, open_recording
from orvane_replay.recording import write_csv

wfdb = pytest.importorskip("wfdb")
pyedflib = pytest.importorskip("pyedflib")

FS = 125.0
SECONDS = 40.0
HR = 72.0  # beats per minute of the generated pulse and ECG


def _pulse(fs, seconds=SECONDS, rate=HR):
    t = np.arange(int(seconds * fs)) / fs
    return np.sin(2 * np.pi * rate / 60 * t) + 0.3 * np.sin(4 * np.pi * rate / 60 * t)


def _ecg(fs, seconds=SECONDS, rate=HR):
    """Narrow spikes at every beat, on a little noise."""
    t = np.arange(int(seconds * fs)) / fs
    phase = (t * rate / 60) % 1.0
    rng = np.random.default_rng(1)
    return np.exp(-(((phase - 0.5) / 0.012) ** 2)) + 0.02 * rng.normal(size=t.size)


def _wfdb_record(folder, annotate):
    folder.mkdir(parents=True, exist_ok=True)
    ecg, pleth = _ecg(2 * FS), _pulse(FS)
    # Two samples per frame for the ECG, one for the Pleth and respiration: two rates in one record.
    wfdb.wrsamp(
        "rec", fs=FS, units=["mV", "NU", "Ohm"], sig_name=["II", "Pleth", "Resp"],
        e_p_signal=[ecg, pleth, np.sin(2 * np.pi * 0.25 * np.arange(pleth.size) / FS)],
        samps_per_frame=[2, 1, 1], fmt=["16", "16", "16"], write_dir=str(folder),
    )
    if annotate:
        beats = (np.arange(0.5, SECONDS * HR / 60) * 60 / HR * FS).astype(int)
        wfdb.wrann("rec", "atr", beats, symbol=["N"] * beats.size, write_dir=str(folder), fs=FS)
    return folder / "rec.hea"


def _edf(path, sample_rate=FS, ecg=True):
    labels = ["Pleth", "ECG"] if ecg else ["Pleth"]
    signals = [_pulse(sample_rate), _ecg(2 * sample_rate)][: len(labels)]
    headers = [
        pyedflib.highlevel.make_signal_header(label, sample_frequency=rate, physical_min=-5, physical_max=5)
        for label, rate in zip(labels, (sample_rate, 2 * sample_rate))
    ]
    pyedflib.highlevel.write_edf(str(path), signals, headers)
    return path


def _hr_reference_mean(rec):
    return float(np.nanmean(rec.references["heart_rate"]))


@pytest.mark.parametrize("annotate", [True, False], ids=["annotations", "ecg"])
def test_wfdb_record_several_rates_and_the_heart_rate_reference(tmp_path, annotate):
    rec = open_recording(_wfdb_record(tmp_path / "w", annotate), ReadOptions(fps=25.0))
    assert set(rec.signals) == {"ppg_waveform", "respiratory_waveform"}
    assert np.allclose(np.diff(rec.timestamps), 1 / 25.0)
    assert rec.duration == pytest.approx(SECONDS, abs=0.1)
    assert _hr_reference_mean(rec) == pytest.approx(HR, abs=0.5)
    assert ("atr" in rec.reference_columns["heart_rate"]) == annotate
    # The record opens by its name too.
    assert open_recording(tmp_path / "w" / "rec").frames == open_recording(tmp_path / "w" / "rec.hea").frames


def test_edf_npz_and_headerless_text_give_the_same_frames(tmp_path):
    edf = open_recording(_edf(tmp_path / "a.edf"))
    np.savez(tmp_path / "a.npz", fs=np.array(FS), Pleth=_pulse(FS))
    npz = open_recording(tmp_path / "a.npz")
    np.savetxt(tmp_path / "a.csv", _pulse(FS)[:, None], fmt="%.9g")
    text = open_recording(tmp_path / "a.csv", ReadOptions(fs=FS, columns=(("1", "ppg"),)))
    for rec in (edf, npz, text):
        assert rec.frames == edf.frames and list(rec.signals) == ["ppg_waveform"]
        np.testing.assert_allclose(rec.signals["ppg_waveform"].data, edf.signals["ppg_waveform"].data, atol=1e-3)
    assert _hr_reference_mean(edf) == pytest.approx(HR, abs=0.5)
    assert "heart_rate" not in npz.references


def test_time_column_in_milliseconds(tmp_path):
    t = np.cumsum(np.full(int(SECONDS * 100), 10.0)) + np.random.default_rng(0).uniform(-1, 1, int(SECONDS * 100))
    np.savetxt(tmp_path / "ms.csv", np.c_[t, _pulse(100.0)], delimiter=",", header="timer,sensor", comments="")
    rec = open_recording(tmp_path / "ms.csv", ReadOptions(time_unit="ms", columns=(("timer", "time"), ("sensor", "PPG"))))
    assert rec.measured_fps() == pytest.approx(frameclock.DEFAULT_FPS)
    assert rec.duration == pytest.approx((t[-1] - t[0]) / 1000, abs=0.05)


def test_the_anti_alias_filter_removes_what_the_frame_clock_cannot_hold():
    fs, fps = 250.0, 30.0
    t = np.arange(int(20 * fs)) / fs
    frames = frameclock.frame_times(19.0, fps, 0.5)
    slow = frameclock.to_frames(np.sin(2 * np.pi * 1.2 * t), fs, frames)
    np.testing.assert_allclose(slow, np.sin(2 * np.pi * 1.2 * frames), atol=0.01)  # the pulse band passes
    fast = frameclock.to_frames(np.sin(2 * np.pi * 29.0 * t), fs, frames)  # would alias to 1 Hz
    assert np.max(np.abs(fast)) < 0.01


def _run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "orvane_replay", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=300)


@pytest.fixture(scope="module")
def bad_inputs(tmp_path_factory):
    root = tmp_path_factory.mktemp("bad")
    head = _wfdb_record(root / "nodat", annotate=False)
    (root / "nodat" / "rec.dat").unlink()
    edf = _edf(root / "cut.edf", ecg=False)
    data = edf.read_bytes()
    (root / "cut.edf").write_bytes(data[: len(data) // 2])
    np.savetxt(root / "cols.csv", np.c_[_pulse(FS)], delimiter=",", header="sensor", comments="")
    np.savez(root / "nan.npz", fs=np.array(np.nan), ppg=_pulse(FS))
    return root, head


@pytest.mark.parametrize(
    "name, options, message",
    [
        ("nodat/rec.hea", [], "the signal file 'rec.dat' named by the header is missing"),
        ("cut.edf", [], "not a readable EDF/BDF file"),
        ("cols.csv", ["--fs", FS], "no channel the session can use"),
        ("cols.csv", ["--fs", FS, "--column", "pulse_ox=ppg"], "--column pulse_ox=ppg: there is no column 'pulse_ox'"),
        ("nan.npz", [], "the sample rate is nan"),
        ("cols.csv", ["--fs", "0"], "--fs: '0' is not a positive number"),
        ("cols.csv", ["--fs", "-100"], "--fs: '-100' is not a positive number"),
        ("cols.csv", ["--fs", "nan"], "--fs: 'nan' is not a positive number"),
        ("cols.csv", ["--column", "sensor=nothing"], "'nothing' is not a signal"),
    ],
)
def test_every_bad_input_is_one_line_naming_the_file(bad_inputs, tmp_path, name, options, message):
    root, _ = bad_inputs
    done = _run(root / name, *options, "--out", tmp_path / "r", "--no-figure")
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert done.stderr.startswith("replay: error: ") and message in done.stderr
    if not name.startswith("cols") or "--column" in options[2:3]:
        assert name.split("/")[-1] in done.stderr or "--" in message


def test_replay_into_a_closed_pipe_exits_quietly_with_the_report_written(tmp_path):
    rec = synthetic.generate(duration=60.0, seed=3)
    write_csv(rec, tmp_path / "s.csv")
    proc = subprocess.Popen([sys.executable, "-m", "orvane_replay", str(tmp_path / "s.csv"), "--verbose", "--no-figure",
                             "--out", str(tmp_path / "r")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.stdout.readline()
    proc.stdout.close()  # as `| head -1` does
    err = proc.stderr.read()
    assert proc.wait(timeout=120) == 0 and err == ""
    assert (tmp_path / "r" / "report.json").exists()


def _descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


@pytest.mark.parametrize("signals", [[signal.SIGINT, signal.SIGINT, signal.SIGINT], [signal.SIGTERM]],
                         ids=["three-sigint", "sigterm"])
def test_signals_end_the_pool_and_every_worker_and_resume_carries_on(tmp_path, signals):
    data = tmp_path / "data"
    data.mkdir()
    # Enough work that the pool is still busy when the signals come (a 4-minute
    # recording takes a fraction of a second): copies of a few recordings.
    for seed in range(4):
        write_csv(synthetic.generate(duration=240.0, seed=seed), data / f"s{seed}.csv")
    for k in range(4, 200):
        shutil.copyfile(data / f"s{k % 4}.csv", data / f"s{k}.csv")
    out = tmp_path / "out"
    command = [sys.executable, "-c", "import sys; from orvane_replay.entry import replay_eval; sys.exit(replay_eval())",
               str(data), "--out", str(out), "--jobs", "2", "--no-plots", "--quiet"]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    workers = []
    while time.monotonic() < deadline and not (out / "results.csv").exists() or len(workers) < 2:
        time.sleep(0.2)
        workers = _descendants(proc.pid)
        assert time.monotonic() < deadline
    time.sleep(1.0)
    workers = _descendants(proc.pid)
    for number in signals:
        proc.send_signal(number)
        time.sleep(0.05)
    started = time.monotonic()
    assert proc.wait(timeout=10) == 130
    # The workers, and the pool's helper processes (fork server, resource tracker), end within 5 s.
    while time.monotonic() - started < 5 and [pid for pid in workers if _alive(pid)]:
        time.sleep(0.1)
    assert not [pid for pid in workers if _alive(pid)]
    assert "--resume" in proc.stderr.read()
    done = subprocess.run(command + ["--resume"], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0
    rows = (out / "results.csv").read_text().splitlines()[1:]
    assert sorted({row.split(",")[0] for row in rows}) == sorted(f"s{k}.csv" for k in range(200))


def test_replay_eval_over_a_folder_mixing_formats_gives_a_row_per_recording_and_vital(tmp_path):
    import pyarrow as pa
    import pyarrow.parquet as pq

    from orvane_replay.dataset_cli import main

    data = tmp_path / "data"
    _wfdb_record(data / "physionet", annotate=True)
    _edf(data / "lab.edf", ecg=False)
    write_csv(synthetic.generate(duration=40.0, seed=1), data / "camera.csv")
    rec = synthetic.generate(duration=40.0, seed=2)
    pq.write_table(pa.table({"timestamp": rec.timestamps, "ppg": rec.signals["ppg_waveform"].data}), data / "c.parquet")
    assert main([str(data), "--out", str(tmp_path / "out"), "--jobs", "1", "--no-plots", "--quiet",
                 "--vitals", "hr,rr"]) == 0
    rows = (tmp_path / "out" / "results.csv").read_text().splitlines()[1:]
    pairs = [tuple(row.split(",")[:2]) for row in rows]
    names = ["c.parquet", "camera.csv", "lab.edf", "physionet/rec.hea"]
    assert pairs == [(name, vital) for name in names for vital in ("heart_rate", "respiratory_rate")]
    by = {pair: row.split(",") for pair, row in zip(pairs, rows)}
    # Respiratory-rate coverage only where the recording has a respiratory signal.
    assert by[("lab.edf", "respiratory_rate")][7] == "" and by[("physionet/rec.hea", "respiratory_rate")][7] != ""


def test_without_the_beat_detector_an_ecg_gives_a_note_not_a_failure(tmp_path, monkeypatch):
    from orvane_replay.readers import beats

    monkeypatch.setattr(beats, "detector_available", lambda: False)
    rec = open_recording(_edf(tmp_path / "a.edf"))
    assert "heart_rate" not in rec.references and list(rec.signals) == ["ppg_waveform"]
    assert any("orvane_core[wfdb]" in note for note in rec.notes)
