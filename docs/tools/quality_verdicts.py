"""The quality verdicts on public example recordings, replayed at build time.

Each live heart and respiratory rate of the replay host carries the verdict of
``orvane_quality`` (a QualityMonitor fed the session's batches); the figure
shows the estimates coloured by verdict against a reference, and the table
the error by verdict. The recordings are looked for as in ``accuracy.py``;
without them the page says so.
"""

from __future__ import annotations

from pathlib import Path
from typing import Dict, List

import numpy as np

import accuracy

COLORS = {"good": "#2bb673", "uncertain": "#f0b429", "bad": "#e62100"}
TOLERANCE = {"heart_rate": 5.0, "respiratory_rate": 3.0}


def _live(result, vital: str):
    """Times, values, verdicts, reasons and suggested rates of the live estimates of one vital."""
    ticks = [k for k in result.ticks if vital in k.vitals and vital in k.quality]
    t = np.array([k.time for k in ticks])
    v = np.array([k.vitals[vital][0] for k in ticks])
    q = [k.quality[vital] for k in ticks]
    suggested = np.array([np.nan if x.suggested_rate is None else x.suggested_rate for x in q])
    return t, v, [x.verdict for x in q], [x.reason for x in q], suggested


def _by_verdict(vital: str, est, ref, verdicts) -> List[str]:
    """Table rows: per verdict, the count, MAE and share within tolerance, where a reference exists."""
    rows = []
    ok = ~np.isnan(ref)
    verdicts = np.array(verdicts)
    limit = TOLERANCE[vital]
    for name in ("good", "uncertain", "bad"):
        mask = ok & (verdicts == name)
        if not mask.any():
            rows.append(f"| {name} | 0 | -- | -- |")
            continue
        err = np.abs(est[mask] - ref[mask])
        rows.append(f"| {name} | {int(mask.sum())} | {err.mean():.2f} | {np.mean(err <= limit) * 100:.0f} % |")
    return rows


def _plot(ax, t, v, verdicts, suggested, ref_t, ref, label: str, unit: str) -> None:
    if ref is not None:
        ax.plot(ref_t, ref, color="k", lw=1.1, label="reference")
    colors = [COLORS[x] for x in verdicts]
    ax.scatter(t, v, c=colors, s=9, zorder=3)
    has = ~np.isnan(suggested)
    if has.any():
        ax.plot(t[has], suggested[has], "x", color="#6a4c93", ms=4, label="suggested rate")
    for name, color in COLORS.items():
        ax.scatter([], [], c=color, s=9, label=name)
    ax.set_ylabel(unit)
    ax.set_title(label, fontsize=9, loc="left")
    ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize=7)
    ax.grid(alpha=0.3)


def _neurokit(folder: Path):
    from scipy import signal as sps

    path = folder / "neurokit_resting5min" / "bio_resting_5min_100hz.csv"
    raw = np.genfromtxt(path, delimiter=",", names=True)
    fs = 100.0
    t = np.arange(raw.shape[0]) / fs
    rec = accuracy._open(path, fs=fs, columns=(("ECG", "ignore"),))
    result = accuracy._replay(rec, rec.measured_fps(), ["heart_rate", "respiratory_rate"])
    b, a = sps.butter(3, [5.0, 25.0], btype="band", fs=fs)
    ecg = sps.filtfilt(b, a, raw["ECG"])
    peaks, _ = sps.find_peaks(ecg, distance=int(0.33 * fs), prominence=np.percentile(np.abs(ecg), 99) * 0.4)
    b, a = sps.butter(2, 0.7, btype="low", fs=fs)
    belt = sps.filtfilt(b, a, raw["RSP"])
    bpk, _ = sps.find_peaks(belt, distance=int(1.5 * fs), prominence=0.3 * np.std(belt))
    return result, {"heart_rate": (t[peaks], 10.0), "respiratory_rate": (t[bpk], 30.0)}


def _heartpy_data2(folder: Path):
    from scipy import signal as sps

    path = folder / "heartpy_examples" / "data2.csv"
    rec = accuracy._open(path, time_unit="ms", columns=(("timer", "time"), ("hr", "ppg")))
    result = accuracy._replay(rec, rec.measured_fps(), ["heart_rate"])
    # The reference is counted on the recording's own samples and clock.
    raw = np.genfromtxt(path, delimiter=",", names=True)
    t = raw["timer"] / 1000.0
    t = t - t[0] + float(rec.timestamps[0])
    ppg = raw["hr"].astype(np.float64)
    fs = float(1.0 / np.median(np.diff(t)))
    # A peer count of the beats: maxima of the PPG band-passed to 0.5-2.5 Hz (which leaves the
    # dicrotic notch out) at least 0.4 s apart.
    b, a = sps.butter(2, [0.5, 2.5], btype="band", fs=fs)
    clean = sps.filtfilt(b, a, ppg)
    peaks, _ = sps.find_peaks(clean, distance=int(0.4 * fs), prominence=0.5 * np.std(clean))
    return result, {"heart_rate": (t[peaks], 10.0)}


def run(figures: Path) -> str:
    folder = accuracy.data_dir()
    if folder is None:
        return (
            ":::{note}\nThe public recordings were not found when this site was built (they are not part of "
            "the repository, and CI does not have them), so this section has no figures. Build the site with "
            "`ORVANE_DATA_DIR` pointing at them to see the verdicts on real signals.\n:::\n"
        )
    import matplotlib.pyplot as plt

    nk, nk_refs = _neurokit(folder)
    hp, hp_refs = _heartpy_data2(folder)
    panels = [
        (nk, "heart_rate", nk_refs, "NeuroKit2 resting: heart rate from the finger PPG (reference: ECG R-R)",
         "bpm"),
        (nk, "respiratory_rate", nk_refs, "NeuroKit2 resting: respiratory rate from the belt "
         "(reference: belt maxima)", "breaths/min"),
        (hp, "heart_rate", hp_refs, "HeartPy data2: heart rate from a noisy finger PPG "
         "(reference: beats of the PPG band-passed to 0.5-2.5 Hz)", "bpm"),
    ]
    fig, axes = plt.subplots(len(panels), 1, figsize=(9.0, 7.2))
    tables: Dict[str, List[str]] = {}
    for ax, (result, vital, refs, label, unit) in zip(axes, panels):
        t, v, verdicts, reasons, suggested = _live(result, vital)
        events, window = refs[vital]
        ref = accuracy._events_rate(events, t, window)
        _plot(ax, t, v, verdicts, suggested, t, ref, label, unit)
        counts = {r: reasons.count(r) for r in sorted(set(reasons)) if r != "none"}
        why = ", ".join(f"{n} {r}" for r, n in counts.items()) or "none"
        tables[label] = [f"Reasons of the verdicts that are not good: {why}.", "",
                         "| verdict | estimates with a reference | MAE | within tolerance |",
                         "|---|---|---|---|", *_by_verdict(vital, v, ref, verdicts)]
    axes[-1].set_xlabel("time (s)")
    fig.tight_layout()
    fig.savefig(figures / "quality_verdicts.png", dpi=110, bbox_inches="tight")
    plt.close(fig)

    lines = [
        "![Live rates coloured by their quality verdict](/_generated/figures/quality_verdicts.png)",
        "",
    ]
    for label, rows in tables.items():
        lines += [f"**{label}.**", "", *rows, ""]
    lines.append(
        "Tolerance: 5 bpm for heart rate, 3 breaths/min for respiratory rate. References are the trailing "
        "mean over the vital's window (10 s heart, 30 s breathing) ending at each call."
    )
    return "\n".join(lines) + "\n"
