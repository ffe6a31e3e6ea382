"""The replay tool's signal quality of live rate estimates."""

import csv
import json
import math
import sys
from pathlib import Path

import numpy as np
import pytest

import orvane_core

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


def test_report_marks_the_noise_and_not_the_clean_pulse(noisy_run, capsys):
    status, out_dir = noisy_run
    assert status == 0
    report = json.loads((out_dir / "report.json").read_text(encoding="utf-8"))
    section = report["signal_quality"]
    assert section["min_quality"] == quality.MIN_QUALITY
    hr = section["vitals"]["heart_rate"]
    live = hr["live"]
    assert len(live) == hr["estimates"] > 0
    window = 10.0  # heart rate's preferred window
    clean = [e for e in live if e["time_s"] < CLEAN_S]
    noise = [e for e in live if e["time_s"] - window >= CLEAN_S]
    assert clean and noise
    assert all(not e["low_quality"] and e["quality"] > quality.MIN_QUALITY for e in clean)
    assert all(e["low_quality"] and e["quality"] < quality.MIN_QUALITY for e in noise)
    # One stretch, covering the estimates made from noise only.
    stretches = hr["low_stretches"]
    assert stretches
    assert stretches[0]["start_s"] < CLEAN_S + window
    assert stretches[-1]["end_s"] >= noise[-1]["time_s"]
    # Over the whole recording the noise adds counted beats: the Global rate is flagged.
    whole = report["whole_recording"]["values"]["heart_rate"]
    assert whole["low_quality"] is True and whole["count_rate"] > whole["value"] * (1 + quality.MAX_DISAGREEMENT)
    # The last live estimate carries its quality too.
    last = report["vitals"]["values"]["heart_rate"]
    assert last["low_quality"] is True and last["quality"] == live[-1]["quality"]


def test_summary_lines_and_csv_show_the_quality(noisy_run):
    _, out_dir = noisy_run
    with open(out_dir / "live_vitals.csv", encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle))
    assert {"heart_rate_quality", "heart_rate_low_quality"} <= set(rows[0])
    flagged = [r for r in rows if r["heart_rate_low_quality"] == "1"]
    assert flagged and all(float(r["time"]) >= CLEAN_S for r in flagged)


def test_console_output_flags_low_quality_and_explains_confidence_once(tmp_path, capsys):
    recording = tmp_path / "r.csv"
    _write_recording(recording)
    assert main([str(recording), "--vitals", "heart_rate", "--out", str(tmp_path / "o"), "--verbose"]) == 0
    out = capsys.readouterr().out
    lines = out.splitlines()
    def seconds(clock):
        minutes, secs = clock.split(":")
        return 60 * int(minutes) + int(secs)

    live = [line for line in lines if line.strip()[:1].isdigit() and ":" in line.split()[0]]
    late = [line for line in live if seconds(line.split()[0]) >= CLEAN_S + 10 and "--" not in line]
    assert late and all(line.rstrip().endswith("!") for line in late)
    assert "LOW QUALITY" in out
    assert sum("no confidence column for ppg" in line for line in lines) == 1


def test_clean_recording_with_confidences(tmp_path, capsys):
    recording = tmp_path / "r.csv"
    _write_recording(recording, with_confidence=True, noise_s=0.0)
    assert main([str(recording), "--vitals", "heart_rate", "--out", str(tmp_path / "o"), "-q"]) == 0
    out = capsys.readouterr().out
    assert "no confidence column" not in out
    assert "0 of " in out and "LOW QUALITY" not in out
    report = json.loads((tmp_path / "o" / "report.json").read_text(encoding="utf-8"))
    whole = report["whole_recording"]["values"]["heart_rate"]
    assert whole["low_quality"] is False
    assert whole["count_rate"] == pytest.approx(72.0, abs=1.0)


def test_quality_is_computed_on_the_window_the_session_used(tmp_path):
    # Missing samples and overlapping batches: the periodogram of the tracked
    # window must give exactly the session's live value at every call.
    recording_path = tmp_path / "r.csv"
    _write_recording(recording_path, nan_every=11)
    recording = read_csv(str(recording_path))
    settings = host.HostSettings(fps=FPS, vitals=["heart_rate"], waveforms=[], batch_size=25, overlap=7)
    live = host.LiveHost(recording, settings)
    tracker = quality.Tracker(recording, settings.vitals, FPS)
    original = live._quality
    windows = []

    class Recorder:
        def store(self, frames):
            original.store(frames)
            tracker.store(frames)

        def assess(self, vitals):
            if "heart_rate" in vitals:
                _, series, length = tracker.signals["heart_rate"]
                start = max(0, tracker.count - length)
                fs = quality.window_fs(tracker.times[start : tracker.count], FPS)
                windows.append((series[start : tracker.count].copy(), fs, vitals["heart_rate"][0]))
            return original.assess(vitals)

    live._quality = Recorder()
    result = live.run()
    assert windows
    for window, fs, value in windows:
        assert not np.isnan(window).any()
        spectral, _ = orvane_core.estimate_heart_rate(window, fs)
        assert spectral == pytest.approx(value, abs=1e-3)
    assert sum("heart_rate" in tick.quality for tick in result.ticks) == len(windows)


@pytest.mark.parametrize(
    "value, concentration, count_rate, low",
    [
        (72.0, 0.7, 71.0, False),  # clean and agreeing
        (72.0, 0.39, 72.0, True),  # spread spectrum
        (144.0, 0.6, 72.0, True),  # periodogram on a harmonic
        (4.5, 0.8, 15.0, True),  # slow drift instead of breathing
        (72.0, 0.7, 89.0, False),  # within 25 %
        (72.0, 0.7, 91.0, True),  # beyond 25 %
        (72.0, 0.7, None, True),  # nothing to count
        (72.0, float("nan"), 72.0, True),
        # The documented thresholds, at the value and on either side: "quality
        # below 0.4", "count rate differs by more than 25 %" (of 72: 18).
        (72.0, 0.4, 72.0, False),
        (72.0, math.nextafter(0.4, 0.0), 72.0, True),
        (72.0, math.nextafter(0.4, 1.0), 72.0, False),
        (72.0, 0.7, 90.0, False),
        (72.0, 0.7, math.nextafter(90.0, 0.0), False),
        (72.0, 0.7, math.nextafter(90.0, 100.0), True),
        (72.0, 0.7, 54.0, False),
        (72.0, 0.7, math.nextafter(54.0, 100.0), False),
        (72.0, 0.7, math.nextafter(54.0, 0.0), True),
        (0.0, 0.7, 0.0, True),  # no rate to compare with
        (-1.0, 0.7, -1.0, True),
    ],
)
def test_low_quality_rule(value, concentration, count_rate, low):
    assert quality.is_low(value, concentration, count_rate) is low


def test_held_repeats_the_last_value_like_the_session():
    nan = float("nan")
    got = quality.held(np.array([nan, nan, 1.0, nan, 3.0, nan], dtype=np.float32))
    assert got.tolist() == [0.0, 0.0, 1.0, 1.0, 3.0, 3.0]
    assert got.dtype == np.float32


def test_noise_on_a_breathing_wave_is_not_counted_as_breaths():
    # 15 breaths per minute with sample noise strong enough to add local maxima
    # near every crest: the count must still agree with the rate.
    fs = 30.0
    t = np.arange(int(30 * fs)) / fs
    rng = np.random.default_rng(7)
    wave = np.sin(2 * np.pi * 0.25 * t) + 0.25 * rng.standard_normal(t.size)
    window = wave.astype(np.float32)
    q = quality.rate_quality(window, fs, "respiratory_rate", 15.0)
    assert q.count_rate is not None and abs(q.count_rate - 15.0) < 2.0
    assert not q.low
    smoothed = quality.smooth_for_count(window, fs, 60.0)
    assert smoothed.dtype == np.float32 and smoothed.shape == window.shape
