"""A few timings of the Python layer, measured side by side when the site is built.

The native benchmarks (Google Benchmark, under ``bench/``) take minutes to build
and run, so the page gives their command; these quick ratios come from this
build machine and are only as steady as it is.
"""

from __future__ import annotations

import platform
import timeit
from pathlib import Path
from typing import Callable, List, Tuple

import numpy as np

import orvane_core as oc


def _median_us(fn: Callable[[], object], repeat: int = 7, number: int = 0) -> float:
    timer = timeit.Timer(fn)
    if number == 0:
        number, _ = timer.autorange()
        number = max(1, number // 4)
    runs = timer.repeat(repeat=repeat, number=number)
    return float(np.median(runs) / number * 1e6)


def _session_call() -> Callable[[], object]:
    vitals = ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd", "hrv_lfhf", "hrv_pnn50", "hrv_sd1sd2",
              "stress_index", "ie_ratio", "sbp", "dbp", "map", "pulse_pressure"]
    config = oc.SessionConfig("bench", vitals, 30.0, 40, 4, "face",
                              return_waveforms=["ppg", "resp", "abp"])
    session = oc.Session(config)
    fps, n = 30.0, 1800
    t = np.arange(n) / fps
    ppg = np.sin(2 * np.pi * 1.2 * t)
    resp = np.sin(2 * np.pi * 0.25 * t)
    abp = 95 + 20 * np.sin(2 * np.pi * 1.2 * t)
    ones = [1.0] * n
    face = oc.FaceInput([[200, 120, 180, 220]] * n, ones)
    session.process(oc.SessionInput(face, {"ppg": oc.SignalInput(ppg.tolist(), ones),
                                           "resp": oc.SignalInput(resp.tolist(), ones),
                                           "abp": oc.SignalInput(abp.tolist(), ones)}, t.tolist()), "Incremental")
    state = {"t": t[-1]}

    def one_frame():
        state["t"] += 1 / fps
        x = state["t"]
        batch = oc.SessionInput(oc.FaceInput([[200, 120, 180, 220]], [1.0]),
                                {"ppg": oc.SignalInput([float(np.sin(7.5 * x))], [1.0]),
                                 "resp": oc.SignalInput([float(np.sin(1.57 * x))], [1.0]),
                                 "abp": oc.SignalInput([float(95 + 20 * np.sin(7.5 * x))], [1.0])}, [x])
        return session.process(batch, "Incremental")

    return one_frame


def run(figures: Path) -> str:
    rng = np.random.default_rng(0)
    hr_sig = rng.standard_normal(300).astype(np.float32)  # 10 s at 30 Hz
    rr_sig = rng.standard_normal(900).astype(np.float32)  # 30 s at 30 Hz
    padded = np.zeros(8192, np.float32)
    padded[:300] = hr_sig
    rows: List[Tuple[str, float, str]] = []
    hr = _median_us(lambda: oc.estimate_heart_rate(hr_sig, 30.0))
    rfft = _median_us(lambda: np.fft.rfft(padded))
    rr = _median_us(lambda: oc.estimate_respiratory_rate(rr_sig, 30.0))
    call = _median_us(_session_call(), repeat=5, number=200)
    rows.append(("`estimate_heart_rate`, 10 s at 30 Hz", hr, f"{hr / rfft:.1f}× NumPy `rfft` of 8192 points ({rfft:.0f} µs)"))
    rows.append(("`estimate_respiratory_rate`, 30 s at 30 Hz", rr, ""))
    rows.append(("`Session.process`, 1 new frame, 13 vitals, 3 waveforms, 60 s history", call,
                 f"{call / 33333 * 100:.2f} % of a 33 ms frame"))
    lines = [
        f"Measured on the machine that built this page ({platform.machine()}, Python "
        f"{platform.python_version()}, NumPy {np.__version__}); medians of several runs.",
        "",
        "| call | median | compared with |",
        "|---|---|---|",
    ]
    for name, us, note in rows:
        lines.append(f"| {name} | {us:.0f} µs | {note} |")
    return "\n".join(lines) + "\n"
