"""The replay tool's signal quality of live rate estimates: the verdicts of orvane_quality."""

import csv
import json
import math
import sys
from pathlib import Path

import numpy as np
import pytest

import orvane_core
import orvane_quality

try:
    import orvane_replay  # noqa: F401
except ImportError:  # running from the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from orvane_replay import host, quality
from orvane_replay.cli import main
from orvane_replay.recording import read_csv

FPS = 30.0
CLEAN_S = 30.0
NOISE_S = 30.0


def _write_recording(path, with_confidence=False, nan_every=0, noise_s=NOISE_S):
    """A pulse wave at 72 per minute for CLEAN_S seconds, then white noise for noise_s seconds."""
    rng = np.random.default_rng(3)
    n = int((CLEAN_S + noise_s) * FPS)
    t = np.arange(n) / FPS
    ppg = np.sin(2 * math.pi * 1.2 * t) + 0.3 * np.sin(4 * math.pi * 1.2 * t + 0.5)
    noisy = t >= CLEAN_S
    ppg[noisy] = rng.normal(0.0, 1.0, noisy.sum())
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle)
        writer.writerow(["timestamp", "ppg"] + (["ppg_confidence"] if with_confidence else []))
        for i in range(n):
            value = "" if nan_every and i % nan_every == 7 else f"{ppg[i]:.6f}"
            writer.writerow([f"{t[i]:.4f}", value] + (["0.8"] if with_confidence else []))


@pytest.fixture(scope="module")
def noisy_run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("quality")
    recording = folder / "half_noise.csv"
    _write_recording(recording)
    out_dir = folder / "report"
    status = main([str(recording), "--vitals", "heart_rate", "--out", str(out_dir), "--verbose"])
    return status, out_dir


def test_report_marks_the_noise_and_not_the_clean_pulse(noisy_run):
    status, out_dir = noisy_run
    assert status == 0
    report = json.loads((out_dir / "report.json").read_text(encoding="utf-8"))
    hr = report["signal_quality"]["vitals"]["heart_rate"]
    live = hr["live"]
    assert len(live) == hr["estimates"] == hr["good"] + hr["uncertain"] + hr["bad"] > 0
    window = 10.0  # heart rate's preferred window
    clean = [e for e in live if e["time_s"] < CLEAN_S]
    noise = [e for e in live if e["time_s"] - window >= CLEAN_S]
    assert clean and noise
    assert all(e["verdict"] == "good" and e["reason"] == "none" and not e["low_quality"] for e in clean)
    assert not any(e["verdict"] == "good" for e in noise)
    assert sum(e["verdict"] == "bad" for e in noise) > len(noise) / 2
    assert all(set(e["figures"]) == set(quality.FIGURES) for e in live)
    # The flagged stretch covers the estimates made from noise only, none of the clean ones.
    stretches = hr["low_stretches"]
    assert stretches
    assert CLEAN_S <= stretches[0]["start_s"] < CLEAN_S + window
    # The last live estimate carries its verdict too.
    last = report["vitals"]["values"]["heart_rate"]
    assert last["verdict"] == live[-1]["verdict"] and last["quality"] == live[-1]["quality"]
    # The whole-recording rate is rated on every processed frame.
    whole = report["whole_recording"]["values"]["heart_rate"]
    assert whole["verdict"] in quality.VERDICTS
    assert whole["figures"]["seconds"] == pytest.approx(CLEAN_S + NOISE_S, abs=0.1)


def test_summary_lines_and_csv_show_the_verdicts(noisy_run):
    _, out_dir = noisy_run
    with open(out_dir / "live_vitals.csv", encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle))
    assert {"heart_rate_quality", "heart_rate_low_quality", "heart_rate_verdict", "heart_rate_reason"} <= set(rows[0])
    flagged = [r for r in rows if r["heart_rate_low_quality"] == "1"]
    assert flagged and all(float(r["time"]) >= CLEAN_S and r["heart_rate_verdict"] == "bad" for r in flagged)
    assert {r["heart_rate_verdict"] for r in rows if r["heart_rate_verdict"]} <= set(quality.VERDICTS)


def test_console_output_marks_flagged_estimates_and_explains_confidence_once(tmp_path, capsys):
    recording = tmp_path / "r.csv"
    _write_recording(recording)
    assert main([str(recording), "--vitals", "heart_rate", "--out", str(tmp_path / "o"), "--verbose"]) == 0
    out = capsys.readouterr().out
    lines = out.splitlines()

    def seconds(clock):
        minutes, secs = clock.split(":")
        return 60 * int(minutes) + int(secs)

    live = [line for line in lines if line.strip()[:1].isdigit() and ":" in line.split()[0]]
    early = [line for line in live if seconds(line.split()[0]) < CLEAN_S and "--" not in line]
    late = [line for line in live if seconds(line.split()[0]) >= CLEAN_S + 10 and "--" not in line]
    assert early and not any(line.rstrip()[-1] in "!?" for line in early)
    assert late and all(line.rstrip()[-1] in "!?" for line in late)
    assert any(line.rstrip().endswith("!") for line in late)
    assert sum("no confidence column for ppg" in line for line in lines) == 1


def test_clean_recording_with_confidences(tmp_path, capsys):
    recording = tmp_path / "r.csv"
    _write_recording(recording, with_confidence=True, noise_s=0.0)
    assert main([str(recording), "--vitals", "heart_rate", "--out", str(tmp_path / "o"), "-q"]) == 0
    out = capsys.readouterr().out
    assert "no confidence column" not in out
    assert " 0 bad of " in out and "do not trust" not in out
    report = json.loads((tmp_path / "o" / "report.json").read_text(encoding="utf-8"))
    whole = report["whole_recording"]["values"]["heart_rate"]
    assert whole["verdict"] == "good" and whole["low_quality"] is False
    assert whole["count_rate"] == pytest.approx(72.0, abs=1.0)


def test_the_verdicts_are_those_of_a_monitor_fed_the_same_batches(tmp_path):
    # Missing samples and overlapping batches: the tool's verdicts are exactly
    # what a QualityMonitor built from the session's config gives for the
    # batches the session got and the values it returned.
    recording_path = tmp_path / "r.csv"
    _write_recording(recording_path, nan_every=11)
    recording = read_csv(str(recording_path))
    settings = host.HostSettings(fps=FPS, vitals=["heart_rate"], waveforms=[], batch_size=25, overlap=7)
    live = host.LiveHost(recording, settings)
    monitor = orvane_quality.QualityMonitor(host.session_config(settings))
    session_process = live.session.process
    expected = []

    class Session:
        def process(self, batch, mode):
            result = session_process(batch, mode)
            hr = result.vitals.get("heart_rate")
            report = monitor.process(batch, None if hr is None else hr.value)
            expected.append(None if report.heart_rate is None else quality.Quality.of(report.heart_rate))
            return result

    live.session = Session()
    result = live.run()
    got = [tick.quality.get("heart_rate") for tick in result.ticks]
    assert any(q is not None for q in got)
    assert [None if q is None else q.as_dict() for q in got] == [
        None if q is None else q.as_dict() for q in expected
    ]


def test_held_repeats_the_last_value_like_the_session():
    nan = float("nan")
    got = quality.held(np.array([nan, nan, 1.0, nan, 3.0, nan], dtype=np.float32))
    assert got.tolist() == [0.0, 0.0, 1.0, 1.0, 3.0, 3.0]
    assert got.dtype == np.float32


def test_a_harmonic_lock_is_flagged_with_the_fundamental():
    # Sharp pulses at 62 per minute rated at twice their rate, as a periodogram
    # locked on the second harmonic reports them.
    fs = 30.0
    t = np.arange(int(20 * fs)) / fs
    phase = (t * 62.0 / 60.0) % 1.0
    pulses = np.exp(-(((phase - 0.15) / 0.05) ** 2)) + 0.35 * np.exp(-(((phase - 0.45) / 0.06) ** 2))
    q = quality.Quality.of(orvane_quality.assess_rate(pulses.astype(np.float32), fs, "heart_rate", 124.0))
    assert (q.verdict, q.reason) == ("bad", "harmonic") and q.low
    assert q.suggested_rate == pytest.approx(62.0, abs=5.0)
    assert q.as_dict()["figures"]["seconds"] == pytest.approx(20.0)
