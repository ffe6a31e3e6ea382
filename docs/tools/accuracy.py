"""Estimates against references on the public example recordings, replayed at build time.

The recordings are not part of the repository. They are looked for in
``$ORVANE_DATA_DIR`` and in ``shared/data`` beside the checkout; when they are
absent (as in CI) the page says so and the build goes on.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import List, Optional

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def data_dir() -> Optional[Path]:
    """$ORVANE_DATA_DIR when set (only there), else shared/data beside the checkout."""
    if os.environ.get("ORVANE_DATA_DIR"):
        candidates = [os.environ["ORVANE_DATA_DIR"]]
    else:
        candidates = [ROOT.parent / "shared" / "data", ROOT.parent.parent / "shared" / "data"]
    for c in candidates:
        if (Path(c) / "neurokit_resting5min").is_dir() and (Path(c) / "heartpy_examples").is_dir():
            return Path(c)
    return None


def _open(path: Path, **options):
    """The recording as `replay` opens it (on its 30 fps frame clock)."""
    from orvane_replay.readers import ReadOptions, open_recording

    return open_recording(path, ReadOptions(**options))


def _replay(rec, fps: float, vitals: List[str]):
    from orvane_replay.host import HostSettings, replay

    settings = HostSettings(fps=fps, vitals=vitals, waveforms=[], model_name="public-recording")
    return replay(rec, settings, rolling=False)


def _ticks(result, vital: str):
    t = np.array([k.time for k in result.ticks if vital in k.vitals])
    v = np.array([k.vitals[vital][0] for k in result.ticks if vital in k.vitals])
    return t, v


def _events_rate(times: np.ndarray, at: np.ndarray, window: float) -> np.ndarray:
    """Events per minute over the trailing window ending at each time (from event intervals)."""
    out = np.full(at.shape, np.nan)
    for i, end in enumerate(at):
        inside = times[(times > end - window) & (times <= end)]
        if inside.size >= 3:
            out[i] = 60.0 / np.mean(np.diff(inside))
    return out


def _metrics(est: np.ndarray, ref: np.ndarray, tolerance: float) -> dict:
    ok = ~np.isnan(ref) & ~np.isnan(est)
    err = est[ok] - ref[ok]
    return {
        "n": int(ok.sum()),
        "mae": float(np.mean(np.abs(err))),
        "bias": float(np.mean(err)),
        "within": float(np.mean(np.abs(err) <= tolerance)) * 100.0,
    }


def _neurokit(folder: Path, figures: Path) -> tuple:
    import matplotlib.pyplot as plt
    from scipy import signal as sps

    import orvane_core as oc

    path = folder / "neurokit_resting5min" / "bio_resting_5min_100hz.csv"
    raw = np.genfromtxt(path, delimiter=",", names=True)
    fs = 100.0
    t = np.arange(raw.shape[0]) / fs
    rec = _open(path, fs=fs, columns=(("ECG", "ignore"),))
    result = _replay(rec, rec.measured_fps(), ["heart_rate", "respiratory_rate"])

    # Heart rate reference: R peaks of the ECG (band-passed, prominent maxima at least 0.33 s apart).
    b, a = sps.butter(3, [5.0, 25.0], btype="band", fs=fs)
    ecg = sps.filtfilt(b, a, raw["ECG"])
    peaks, _ = sps.find_peaks(ecg, distance=int(0.33 * fs), prominence=np.percentile(np.abs(ecg), 99) * 0.4)
    r_times = t[peaks]
    # Breathing reference: maxima of the low-passed belt signal at least 1.5 s apart.
    b, a = sps.butter(2, 0.7, btype="low", fs=fs)
    belt = sps.filtfilt(b, a, raw["RSP"])
    bpk, _ = sps.find_peaks(belt, distance=int(1.5 * fs), prominence=0.3 * np.std(belt))
    breath_times = t[bpk]

    hr_t, hr_v = _ticks(result, "heart_rate")
    rr_t, rr_v = _ticks(result, "respiratory_rate")
    hr_ref = _events_rate(r_times, hr_t, oc.get_vital_info("heart_rate").preferred_window_seconds)
    rr_ref = _events_rate(breath_times, rr_t, oc.get_vital_info("respiratory_rate").preferred_window_seconds)
    hr_m, rr_m = _metrics(hr_v, hr_ref, 5.0), _metrics(rr_v, rr_ref, 3.0)

    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(8.4, 4.6), sharex=True)
    ax1.plot(hr_t, hr_ref, color="k", lw=1.2, label="reference: ECG R-R intervals, trailing 10 s")
    ax1.plot(hr_t, hr_v, "o", ms=2.5, color="#E62100", label="live heart rate from the PPG")
    ax1.set_ylabel("heart rate (bpm)")
    ax1.legend(loc="lower left", fontsize=8)
    ax2.plot(rr_t, rr_ref, color="k", lw=1.2, label="reference: breath maxima of the belt, trailing 30 s")
    ax2.plot(rr_t, rr_v, "o", ms=2.5, color="#00A3FC", label="live respiratory rate from the belt signal")
    ax2.set_ylabel("breaths/min")
    ax2.set_xlabel("time (s)")
    ax2.legend(loc="lower left", fontsize=8)
    fig.suptitle("NeuroKit2 resting recording (300 s, 100 Hz)", fontsize=9)
    fig.tight_layout()
    fig.savefig(figures / "accuracy_neurokit.png")
    plt.close(fig)
    return hr_m, rr_m, len(r_times), len(breath_times)


def _heartpy(folder: Path, figures: Path) -> List[tuple]:
    import matplotlib.pyplot as plt

    import orvane_core as oc

    rows = []
    fig, axes = plt.subplots(1, 2, figsize=(8.4, 2.9))
    for ax, name in zip(axes, ["data.csv", "data2.csv"]):
        path = folder / "heartpy_examples" / name
        if name == "data.csv":
            rec = _open(path, fs=100.0, columns=(("1", "ppg"),))
        else:
            rec = _open(path, time_unit="ms", columns=(("timer", "time"), ("hr", "ppg")))
        t = rec.timestamps
        ppg = rec.signals["ppg_waveform"].data
        fs = rec.measured_fps()
        result = _replay(rec, fs, ["heart_rate"])
        hr_t, hr_v = _ticks(result, "heart_rate")
        quality = []
        for end in hr_t:
            sl = (t > end - 10.0) & (t <= end)
            quality.append(oc.estimate_heart_rate(np.ascontiguousarray(ppg[sl], dtype=np.float32), fs)[1])
        quality = np.asarray(quality)
        rows.append((name, t[-1] - t[0], fs, len(hr_v), float(np.median(hr_v)) if hr_v.size else float("nan"),
                     float(np.median(quality)) if quality.size else float("nan")))
        sc = ax.scatter(hr_t, hr_v, c=quality, cmap="RdYlGn", vmin=0, vmax=1, s=10)
        ax.set_title(f"HeartPy {name}", fontsize=9)
        ax.set_xlabel("time (s)")
    axes[0].set_ylabel("live heart rate (bpm)")
    fig.colorbar(sc, ax=axes, label="spectral concentration")
    fig.savefig(figures / "accuracy_heartpy.png", bbox_inches="tight")
    plt.close(fig)
    return rows


# One `replay` command per public recording: no conversion step, only the options the file needs.
COMMANDS = (
    ("wfdb_mixedsignals/mixedsignals.hea", ()),
    ("neurokit_resting5min/bio_resting_5min_100hz.csv", ("--fs", "100")),
    ("heartpy_examples/data.csv", ("--fs", "100", "--column", "1=ppg")),
    ("heartpy_examples/data2.csv", ("--time-unit", "ms", "--column", "timer=time", "--column", "hr=ppg")),
    ("heartpy_examples/data3.csv", ("--fs", "100", "--column", "hr=ppg")),
)


def _commands(folder: Path) -> List[str]:
    """Runs every command as a user would and tabulates what it printed."""
    import json
    import subprocess
    import sys
    import tempfile

    lines = [
        "## Every public recording with one command",
        "",
        "The site build ran each of these (`replay` opens WFDB, EDF, `.npz` and plain columns itself):",
        "",
        "| command | exit | frames | live heart rate | error against the reference |",
        "|---|---|---|---|---|",
    ]
    for relative, options in COMMANDS:
        path = folder / relative
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run(
                [sys.executable, "-m", "orvane_replay", str(path), *options, "--quiet", "--no-figure", "--out", out],
                capture_output=True, text=True,
            )
            shown = " ".join(["replay", relative, *options])
            if done.returncode != 0:
                lines.append(f"| `{shown}` | {done.returncode} | | | {done.stderr.strip()} |")
                continue
            report = json.loads(Path(out, "report.json").read_text(encoding="utf-8"))
        hr = report["vitals"]["values"].get("heart_rate") or {}
        err = report.get("errors", {}).get("vitals", {}).get("heart_rate") or {}
        value = f"{hr['value']:.1f} bpm" if hr.get("value") is not None else "--"
        mae = f"MAE {err['mae']:.2f} bpm ({report['truth']['heart_rate']['column']})" if err.get("mae") is not None else "no reference"
        lines.append(f"| `{shown}` | 0 | {report['recording']['frames']} | {value} | {mae} |")
    return lines + [""]


def run(figures: Path) -> str:
    folder = data_dir()
    if folder is None:
        return (
            ":::{note}\nThe public recordings were not found when this site was built (they are not part of "
            "the repository, and CI does not have them), so this page has no figures. Build the site on a "
            "machine that has them, with `ORVANE_DATA_DIR` pointing at the folder (or with the folder at `shared/data` beside the checkout), to see the comparison.\n:::\n"
        )
    hr_m, rr_m, beats, breaths = _neurokit(folder, figures)
    hp = _heartpy(folder, figures)
    lines = _commands(folder) + [
        "## NeuroKit2 resting recording",
        "",
        f"Replayed from `{folder.name}/neurokit_resting5min/bio_resting_5min_100hz.csv` with `--fs 100` (on the 30 fps frame clock). "
        f"The ECG gave {beats} R peaks and the belt {breaths} breath maxima for the references.",
        "",
        "![Live estimates against the references](_generated/figures/accuracy_neurokit.png)",
        "",
        "| vital | live estimates scored | MAE | bias | within tolerance |",
        "|---|---|---|---|---|",
        f"| heart rate (PPG) | {hr_m['n']} | {hr_m['mae']:.2f} bpm | {hr_m['bias']:+.2f} bpm | "
        f"{hr_m['within']:.0f} % within 5 bpm |",
        f"| respiratory rate (belt) | {rr_m['n']} | {rr_m['mae']:.2f} /min | {rr_m['bias']:+.2f} /min | "
        f"{rr_m['within']:.0f} % within 3 /min |",
        "",
        "## HeartPy examples (no reference)",
        "",
        "These files hold a raw finger PPG and nothing to compare with. The figure shows the live heart rate, "
        "coloured by the spectral concentration of the same 10 s window (`estimate_heart_rate`'s second value): "
        "red points are estimates not to believe.",
        "",
        "![Live heart rate on the HeartPy examples](_generated/figures/accuracy_heartpy.png)",
        "",
        "| file | duration | rate | live estimates | median estimate | median concentration |",
        "|---|---|---|---|---|---|",
    ]
    for name, dur, fs, n, med, q in hp:
        lines.append(f"| `{name}` | {dur:.1f} s | {fs:.0f} Hz | {n} | {med:.1f} bpm | {q:.2f} |")
    return "\n".join(lines) + "\n"
